/*
 * Builds and hashes scopes, and works out what remains of the trail when one is revisited.
 */
#include "LifeMap/GraphScope.h"

#include <QHashFunctions>

namespace kivo {

GraphScope GraphScope::node(QString id, QString kind, QString name) {
  GraphScope scope;
  // The flag alone marks a node, so one with empty texts still differs from the global scope.
  scope.isNode_ = true;
  scope.id_ = std::move(id);
  scope.kind_ = std::move(kind);
  scope.name_ = std::move(name);
  return scope;
}

QString GraphScope::title() const { return isNode_ ? name_ : QStringLiteral("Life Map"); }

size_t qHash(const GraphScope& scope, size_t seed) noexcept {
  QtPrivate::QHashCombine combine;
  seed = combine(seed, scope.isGlobal() ? 0 : 1);
  if (!scope.isGlobal()) {
    seed = combine(seed, scope.id());
    seed = combine(seed, scope.kind());
    seed = combine(seed, scope.name());
  }
  return seed;
}

std::optional<ScopeNavigation> navigateInHistory(const QList<GraphScope>& history, const GraphScope& target) {
  if (target.isGlobal()) return ScopeNavigation{{}, target, 0};
  // In a trail of global, Work, Home, going to Home finds index 2 and keeps global and Work.
  const qsizetype index = history.indexOf(target);
  if (index < 0) return std::nullopt;
  return ScopeNavigation{history.first(index), target, index};
}

}  // namespace kivo
