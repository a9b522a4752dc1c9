/*
 * Folds a node record into flat Qt values and carries them to and from a QVariantMap. The record
 * constructor and fromVariantMap both end in the ten-field constructor, the one place here that
 * derives the status from the phase. The fields are public, so assigning `phase` later leaves the
 * status as it was; build a new DisplayNode to change both.
 */
#include "Models/DisplayNode.h"

#include "Services/Glue/Core/GraphRecords.h"

namespace kivo {

namespace {
// Keeps absent and empty apart: an empty std::string gives a present, empty QString.
std::optional<QString> maybeText(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return QString::fromStdString(*value);
}

// Strict on type, because toString would turn the number 5 into "5"; here a number counts as no
// text.
std::optional<QString> textIn(const QVariantMap& map, const QString& key) {
  const auto it = map.constFind(key);
  if (it == map.cend() || it->typeId() != QMetaType::QString) return std::nullopt;
  return it->toString();
}

// Takes what QVariant can convert, so the text "1" gives 1, but refuses values that are not whole.
std::optional<int64_t> integerIn(const QVariantMap& map, const QString& key) {
  const auto it = map.constFind(key);
  if (it == map.cend() || !it->isValid() || it->isNull()) return std::nullopt;
  bool ok = false;
  const double asDouble = it->toDouble(&ok);
  if (!ok) return std::nullopt;
  // toLongLong rounds a double: 1.5 becomes 2, which differs from 1.5 and is refused, while 2.0
  // gives 2.
  const qlonglong asInteger = it->toLongLong(&ok);
  if (!ok || static_cast<double>(asInteger) != asDouble) return std::nullopt;
  return asInteger;
}
}  // namespace

DisplayNode::DisplayNode(const GlueService::Node& node)
    : DisplayNode(QString::fromStdString(node.id()), QString::fromStdString(node.name()),
                  QString::fromStdString(node.kind()), maybeText(node.description()), maybeText(node.color()),
                  maybeText(node.icon()), node.phase(), maybeText(node.occurs_at()), QString::fromStdString(node.created_at()),
                  QString::fromStdString(node.updated_at())) {}

// Parameters share the members' names, so each std::move empties the parameter. `phase` is copied,
// which leaves it readable for the status; without one the status is draft.
DisplayNode::DisplayNode(QString id, QString name, QString kind, std::optional<QString> description,
                         std::optional<QString> colorHex, std::optional<QString> icon, std::optional<int64_t> phase,
                         std::optional<QString> occursAt, std::optional<QString> createdAt,
                         std::optional<QString> updatedAt)
    : id(std::move(id)),
      name(std::move(name)),
      kind(std::move(kind)),
      description(std::move(description)),
      colorHex(std::move(colorHex)),
      icon(std::move(icon)),
      phase(phase),
      occursAt(std::move(occursAt)),
      createdAt(std::move(createdAt)),
      updatedAt(std::move(updatedAt)),
      status_(EntityStatus::fromPhase(phase)) {}

QVariantMap DisplayNode::toVariantMap() const {
  QVariantMap map{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("kind"), kind}};
  // Absent values get no key instead of a null one, so fromVariantMap finds them absent again.
  const auto put = [&map](const char* key, const std::optional<QString>& value) {
    if (value) map.insert(QLatin1String(key), *value);
  };
  put("description", description);
  put("colorHex", colorHex);
  put("icon", icon);
  // The cast fixes the stored type as qlonglong, whatever type int64_t names on the platform.
  if (phase) map.insert(QStringLiteral("phase"), static_cast<qlonglong>(*phase));
  put("occursAt", occursAt);
  put("createdAt", createdAt);
  put("updatedAt", updatedAt);
  // These three keys are for display and are not read back. Phase 0 gives "active", "accent" and
  // 1.0.
  const PaletteTint color = status_.uiColor();
  map.insert(QStringLiteral("statusLabel"), status_.label());
  map.insert(QStringLiteral("statusColor"), QLatin1String(color.name));
  map.insert(QStringLiteral("statusOpacity"), color.opacity);
  return map;
}

// A missing or non-text name or kind becomes an empty text. With id "a" and phase 1.5 the record
// is still built, without a phase and so as draft.
std::optional<DisplayNode> DisplayNode::fromVariantMap(const QVariantMap& map) {
  const auto id = textIn(map, QStringLiteral("id"));
  if (!id) return std::nullopt;
  return DisplayNode(*id, textIn(map, QStringLiteral("name")).value_or(QString()),
                     textIn(map, QStringLiteral("kind")).value_or(QString()), textIn(map, QStringLiteral("description")),
                     textIn(map, QStringLiteral("colorHex")), textIn(map, QStringLiteral("icon")),
                     integerIn(map, QStringLiteral("phase")), textIn(map, QStringLiteral("occursAt")),
                     textIn(map, QStringLiteral("createdAt")), textIn(map, QStringLiteral("updatedAt")));
}

}  // namespace kivo
