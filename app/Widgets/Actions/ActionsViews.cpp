/*
 * Turns node records, scores and counts into the values the Actions QML shows, and keeps the
 * list's selection. The free functions in `actions` compute on plain types; the `ActionsViews`
 * methods convert QML maps or the store into those types, call them and pack the results as
 * variants. `ActionsListSelection` holds the state: a restored id waits until the store has a node
 * with that id, and `setSelected` is the one path by which the selection changes. Saving only
 * emits a snapshot built by `listSnapshot`, which `snapshotSelectedId` reads back when the view is
 * built again.
 */
#include "Widgets/Actions/ActionsViews.h"

#include <algorithm>
#include <cmath>

#include <QJSValue>

#include "Notifications/Notifications.h"
#include "Stores/ActionStore.h"

namespace kivo {
namespace actions {

std::vector<std::pair<QString, QString>> detailRows(const DisplayNode& node) {
  std::vector<std::pair<QString, QString>> rows{{QStringLiteral("Name"), node.name},
                                                {QStringLiteral("Kind"), node.kind},
                                                {QStringLiteral("Status"), node.status().label()},
                                                {QStringLiteral("Node ID"), node.id}};
  if (node.phase) rows.emplace_back(QStringLiteral("Phase"), QString::number(*node.phase));
  // An absent text and an empty one both drop the row, so the sheet shows no title without a
  // value.
  const auto optional = [&rows](const char* title, const std::optional<QString>& value) {
    if (value && !value->isEmpty()) rows.emplace_back(QLatin1String(title), *value);
  };
  optional("Occurs At", node.occursAt);
  optional("Description", node.description);
  optional("Created", node.createdAt);
  optional("Updated", node.updatedAt);
  return rows;
}

MiniLayout miniLayout(const std::vector<DisplayNode>& ranked, const Scores& leverage) {
  MiniLayout layout;
  const size_t shown = std::min<size_t>(ranked.size(), kMiniRowLimit);
  layout.moreCount = static_cast<int>(ranked.size() - shown);
  std::optional<double> max;
  for (size_t i = 0; i < shown; ++i) {
    // `scoreOf` reads an absent id as 0, which would count as a real maximum. Skipping it leaves
    // `max` empty when no shown action has a score, and `maxScore` then falls back to 1.0.
    if (!leverage.contains(ranked[i].id)) continue;
    const double score = scoreOf(leverage, ranked[i].id);
    max = max ? std::max(*max, score) : score;
  }
  layout.maxScore = max.value_or(1.0);
  for (size_t i = 0; i < shown; ++i) {
    MiniRow row{ranked[i], scoreOf(leverage, ranked[i].id), 3, NameWeight::regular};
    // A maximum of zero or below gives no usable ratio, so the rows keep side 3 and regular
    // weight; this also avoids dividing by zero.
    if (layout.maxScore > 0) {
      const double ratio = row.leverageScore / layout.maxScore;
      row.diamondSide = ratio * 3 + 3;
      row.weight = ratio > 0.7 ? NameWeight::bold : ratio > 0.3 ? NameWeight::semibold : NameWeight::regular;
    }
    layout.rows.push_back(std::move(row));
  }
  return layout;
}

std::array<double, 3> progressWidths(int64_t completed, int64_t inProgress, int64_t notStarted, double width) {
  // Each count is converted before adding, so that large counts cannot overflow an integer sum.
  const double total = static_cast<double>(completed) + static_cast<double>(inProgress) + static_cast<double>(notStarted);
  if (total < 1) return {0, 0, 0};
  // Counts 2, 1 and 1 in a width of 200 give 100, 50 and 50. A count below 1 takes no width.
  const auto segment = [&](int64_t n) { return n < 1 ? 0.0 : width * static_cast<double>(n) / total; };
  return {segment(completed), segment(inProgress), segment(notStarted)};
}

// Counts 2, 1 and 1 read "2/4 complete · 1 active · 1 not started"; the total is the sum of the
// three.
QString progressCaption(int64_t completed, int64_t inProgress, int64_t notStarted) {
  return QStringLiteral("%1/%2 complete \u00B7 %3 active \u00B7 %4 not started")
      .arg(completed)
      .arg(completed + inProgress + notStarted)
      .arg(inProgress)
      .arg(notStarted);
}

double horizontalInset(const HUDSafeInsets& insets) {
  return std::max({insets.topLeft.width, insets.topRight.width, insets.bottomLeft.width, insets.bottomRight.width}) +
         24;
}

QVariantMap listSnapshot(const std::optional<QString>& selectedNodeId) {
  // With no selection the key stays in the map with an explicit null, which `snapshotSelectedId`
  // rejects by its type.
  return {{QStringLiteral("kind"), kListSnapshotKind},
          {QStringLiteral("selectedNodeId"), selectedNodeId ? QVariant(*selectedNodeId) : QVariant::fromValue(nullptr)}};
}

std::optional<QString> snapshotSelectedId(const QVariant& snapshot) {
  if (snapshot.typeId() != QMetaType::QVariantMap) return std::nullopt;
  const QVariantMap map = snapshot.toMap();
  if (map.value(QStringLiteral("kind")).toString() != kListSnapshotKind) return std::nullopt;
  const QVariant id = map.value(QStringLiteral("selectedNodeId"));
  // The type is checked rather than converted, because `toString` would turn a null into an empty
  // text that looks like an id.
  if (id.typeId() != QMetaType::QString) return std::nullopt;
  return id.toString();
}

}  // namespace actions

namespace {
// A record that cannot be read becomes a default node, so the callers below need no failure path
// of their own.
DisplayNode nodeOf(const QVariantMap& map) {
  return DisplayNode::fromVariantMap(map).value_or(DisplayNode());
}
}  // namespace

// ---- ActionsViews

QVariantMap ActionsViews::status(const QVariantMap& node) const {
  const EntityStatus status = nodeOf(node).status();
  const PaletteTint color = status.uiColor();
  return {{QStringLiteral("label"), status.label()},
          {QStringLiteral("color"), QLatin1String(color.name)},
          {QStringLiteral("opacity"), color.opacity}};
}

QVariantList ActionsViews::detailRows(const QVariantMap& node) const {
  QVariantList rows;
  for (const auto& [title, value] : actions::detailRows(nodeOf(node)))
    rows.push_back(QVariantMap{{QStringLiteral("title"), title}, {QStringLiteral("value"), value}});
  return rows;
}

QVariantMap ActionsViews::miniLayout(QObject* object) const {
  auto* store = qobject_cast<ActionStore*>(object);
  // The empty result has the same keys as a full one, so QML can read them before a store is set.
  if (!store) return {{QStringLiteral("rows"), QVariantList()}, {QStringLiteral("maxScore"), 1.0},
                      {QStringLiteral("moreCount"), 0}};
  const auto layout = actions::miniLayout(store->leverageRankedActions(), store->leverageScores());
  // Indexed by the value of `NameWeight`, so the order must follow the enum's.
  static const char* const weights[] = {"regular", "semibold", "bold"};
  QVariantList rows;
  for (const auto& row : layout.rows)
    rows.push_back(QVariantMap{{QStringLiteral("node"), row.node.toVariantMap()},
                               {QStringLiteral("leverageScore"), row.leverageScore},
                               {QStringLiteral("diamondSide"), row.diamondSide},
                               {QStringLiteral("weight"), QLatin1String(weights[static_cast<int>(row.weight)])}});
  return {{QStringLiteral("rows"), rows},
          {QStringLiteral("maxScore"), layout.maxScore},
          {QStringLiteral("moreCount"), layout.moreCount}};
}

QVariantList ActionsViews::progressWidths(qlonglong completed, qlonglong inProgress, qlonglong notStarted,
                                          double width) const {
  const auto widths = actions::progressWidths(completed, inProgress, notStarted, width);
  return {widths[0], widths[1], widths[2]};
}

QString ActionsViews::progressCaption(qlonglong completed, qlonglong inProgress, qlonglong notStarted) const {
  return actions::progressCaption(completed, inProgress, notStarted);
}

double ActionsViews::horizontalInset(const HUDSafeInsets& insets) const { return actions::horizontalInset(insets); }

void ActionsViews::openNode(const QVariantMap& node) const {
  QVariantMap object{{QStringLiteral("id"), node.value(QStringLiteral("id")).toString()},
                     {QStringLiteral("kind"), node.value(QStringLiteral("kind")).toString()},
                     {QStringLiteral("name"), node.value(QStringLiteral("name")).toString()}};
  // The overlay derives the status it shows from the phase alone: without it an active action
  // would read as a draft.
  if (const auto phase = nodeOf(node).phase) object.insert(QStringLiteral("phase"), QString::number(*phase));
  NotificationCenter::defaultCenter()->post(notification::openNode, object);
}

// ---- ActionsListSelection

ActionsListSelection::ActionsListSelection(QObject* parent) : QObject(parent) {}

void ActionsListSelection::setStore(ActionStore* store) {
  if (store_ == store) return;
  // Without this, a load of the previous store would still trigger a restore here.
  if (loaded_) disconnect(loaded_);
  store_ = store;
  if (store_)
    loaded_ = connect(store_, &ActionStore::hasLoadedChanged, this, [this] {
      // The signal also fires for a change back to not loaded, and the guarded pointer may have
      // become null, so both are checked.
      if (store_ && store_->hasLoaded()) restoreIfNeeded();
    });
  emit storeChanged();
  if (onScreen_) appear();  // a store given after the view came on screen
}

QObject* ActionsListSelection::storeObject() const { return store_; }

void ActionsListSelection::setStoreObject(QObject* store) { setStore(qobject_cast<ActionStore*>(store)); }

void ActionsListSelection::restore(const QVariant& snapshot) {
  // A state from QML arrives as a script value.
  const QVariant plain =
      snapshot.metaType() == QMetaType::fromType<QJSValue>() ? snapshot.value<QJSValue>().toVariant() : snapshot;
  restoredId_ = actions::snapshotSelectedId(plain);
  restoreIfNeeded();
}

void ActionsListSelection::restoreIfNeeded() {
  // A current selection, or a restored id already spent, wins over the saved state. When no node
  // matches, nothing is changed here and the next finished load tries again.
  if (selected_ || !restoredId_ || spent_ || !store_) return;
  for (const auto& node : store_->actions()) {
    if (node.id == *restoredId_) {
      // The node is copied into the by-value parameter before any signal is emitted, and the
      // return ends the walk over the store's list right after.
      setSelected(node);
      return;
    }
  }
}

void ActionsListSelection::appear() {
  onScreen_ = true;
  // Comes before `save()` so that a node already in the store is selected by the time the snapshot
  // is built.
  restoreIfNeeded();
  save();
  if (store_ && !store_->hasLoaded()) store_->load();  // joins a running load
}

void ActionsListSelection::disappear() {
  onScreen_ = false;
  save();
}

void ActionsListSelection::select(const QVariantMap& node) {
  // A record that cannot be read leaves the selection and the restored id as they were.
  if (auto picked = DisplayNode::fromVariantMap(node)) setSelected(std::move(picked));
}

void ActionsListSelection::clearSelection() {
  // `setSelected` spends the id only when given a node, so clearing has to do it here; otherwise a
  // later load could reopen the node just closed.
  spent_ = true;
  setSelected(std::nullopt);
}

void ActionsListSelection::dismissDetail() {
  // Comes before the refresh, so that a load it leads to finds the restored id spent and cannot
  // bring the sheet back.
  clearSelection();
  if (store_) store_->refresh();
}

void ActionsListSelection::setSelected(std::optional<DisplayNode> node) {
  if (node) spent_ = true;
  // Compared before the move below, which empties `node` of its content. Picking the same id with
  // a new record still emits `selectedNodeChanged`, since other fields may differ, but asks for no
  // save; going from "a" to none does both.
  const bool idChanged = (selected_ ? std::optional(selected_->id) : std::nullopt) !=
                         (node ? std::optional(node->id) : std::nullopt);
  selected_ = std::move(node);
  emit selectedNodeChanged();
  if (idChanged) save();
}

void ActionsListSelection::save() {
  emit saveRequested(actions::listSnapshot(selected_ ? std::optional(selected_->id) : std::nullopt));
}

QVariant ActionsListSelection::selectedNodeValue() const {
  // No selection gives an invalid variant, which QML sees as undefined.
  return selected_ ? QVariant(selected_->toVariantMap()) : QVariant();
}

}  // namespace kivo
