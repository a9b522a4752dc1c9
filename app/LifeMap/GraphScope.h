#pragma once
// The LifeMap widget's navigation records: what the map is focused on (the whole graph or one
// node), the trail of scopes above it, the widget state kept while the widget is off screen, and
// the node whose detail card is open.
#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

#include "LifeMap/LifeMapCanvas.h"

namespace kivo {

// Either the whole map (`global`) or one node (id, kind text, display name). A default-made scope
// is `global`. Two node scopes are the same only when id, kind and name all agree.
class GraphScope {
  Q_GADGET
  QML_VALUE_TYPE(graphScope)
  Q_PROPERTY(bool isGlobal READ isGlobal CONSTANT)
  Q_PROPERTY(QString id READ id CONSTANT)
  Q_PROPERTY(QString kind READ kind CONSTANT)
  Q_PROPERTY(QString name READ name CONSTANT)
  Q_PROPERTY(QString title READ title CONSTANT)

 public:
  GraphScope() = default;
  static GraphScope global() { return {}; }
  static GraphScope node(QString id, QString kind, QString name);

  bool isGlobal() const { return !isNode_; }
  const QString& id() const { return id_; }
  const QString& kind() const { return kind_; }
  const QString& name() const { return name_; }
  // "Life Map" for the whole map; the node's name, unchanged, for a node.
  QString title() const;

  bool operator==(const GraphScope&) const = default;

 private:
  bool isNode_ = false;
  QString id_;
  QString kind_;
  QString name_;
};

// Agrees with equality: the case first (0 global, 1 node), then id, kind and name.
size_t qHash(const GraphScope& scope, size_t seed = 0) noexcept;

// Where navigating to `target` leaves the trail: the history that stays, the new scope, and the
// focus depth the canvas is asked to pop to (the length of what stays). `global` empties the
// trail; a node keeps the entries before its first occurrence; a node not in the trail gives none.
struct ScopeNavigation {
  QList<GraphScope> history;
  GraphScope scope;
  qsizetype depth = 0;
};
std::optional<ScopeNavigation> navigateInHistory(const QList<GraphScope>& history, const GraphScope& target);

// The widget state handed to the cockpit when the LifeMap widget leaves the screen and handed back
// when it is built again. Lives only in memory.
struct LifeMapSnapshot {
  GraphScope scope;
  QList<GraphScope> scopeHistory;
  std::optional<SkivLifeMapCameraState> cameraState;
};

// The node whose card is open, with the selection point as the canvas host delivered it (y from
// the top of the view).
struct LifeMapSelectedNode {
  QString id;
  QString kind;
  QString name;
  float screenX = 0;
  float screenY = 0;
  bool operator==(const LifeMapSelectedNode&) const = default;
};

// Scopes made from QML: `GraphScopes.global` and `GraphScopes.node(id, kind, name)`.
class GraphScopes : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(kivo::GraphScope global READ global CONSTANT)

 public:
  using QObject::QObject;
  static GraphScope global() { return GraphScope::global(); }
  Q_INVOKABLE static kivo::GraphScope node(const QString& id, const QString& kind, const QString& name) {
    return GraphScope::node(id, kind, name);
  }
};

}  // namespace kivo

template <>
struct std::hash<kivo::GraphScope> {
  size_t operator()(const kivo::GraphScope& scope) const noexcept { return kivo::qHash(scope); }
};

Q_DECLARE_METATYPE(kivo::LifeMapSnapshot)
