/*
 * Holds the scope, trail, selection and graph behind the map view and passes changes both ways
 * between QML and the canvas. A restore or an open-node request sets the scope at once, then waits
 * in replayPending_ until canvasReady() and a finished load let replayIfReady() send the path to
 * the canvas. appear() starts a load on a one-thread pool; its result returns as a queued call on
 * the application's thread and counts only while appearance_ is unchanged. The free functions
 * place the detail card and convert the snapshot, and cardCenter() adds the drag offset to that
 * placement.
 */
#include "LifeMap/LifeMapViewModel.h"

#include "Notifications/Notifications.h"

#include <QCoreApplication>
#include <QLineF>
#include <QRectF>
#include <QPointer>
#include <QJSEngine>
#include <QSet>
#include <algorithm>
#include <utility>

namespace kivo {

namespace {
const QString kSnapshotKind = QStringLiteral("lifeMap");

// Clamps v to lo..hi, or the middle when the room is too small.
double clampOrCentre(double v, double lo, double hi) { return lo > hi ? (lo + hi) / 2 : std::min(hi, std::max(lo, v)); }
}  // namespace

LifeMapCanvasCalls LifeMapCanvasCalls::facade() {
  return {[](qsizetype depth) { (void)GlueService::skivLifeMapPopFocus(depth); },
          [](const QString& id) { (void)GlueService::skivLifeMapFocusNode(id.toStdString()); },
          [] { return GlueService::skivLifeMapGetCamera(); }};
}

// Tries the right of the point, then the left, then centres on the point within the margins. In a
// container 1000 wide, x 500 gives 500 + 28 + 160 = 688; from x 700 the card would end at 1048,
// past 982, so it goes left to 512.
QPointF detailCardBasePosition(QPointF point, QSizeF container) {
  using namespace detailCard;
  const double x = point.x(), y = point.y(), w = container.width(), h = container.height();
  double cx = 0;
  if (x + horizontalGap + width <= w - edgeMargin) {
    cx = x + horizontalGap + width / 2;
  } else if (x - horizontalGap - width >= edgeMargin) {
    cx = x - horizontalGap - width / 2;
  } else {
    cx = clampOrCentre(x, edgeMargin + width / 2, w - edgeMargin - width / 2);
  }
  // Half the card's height: 210, or less in a low container. At height 300 it is (300 - 36) / 2 =
  // 132, and both limits for cy become 150.
  const double half = std::min(maxHeight / 2, std::max(0.0, (h - 2 * edgeMargin) / 2));
  const double cy = clampOrCentre(y, edgeMargin + half, h - edgeMargin - half);
  return {cx, cy};
}

QPointF detailCardBasePosition(QPointF point, QSizeF container, const HUDSafeInsets& hud) {
  using namespace detailCard;
  const QPointF base = detailCardBasePosition(point, container);
  const double w = container.width(), h = container.height();
  const double half = std::min(maxHeight / 2, std::max(0.0, (h - 2 * edgeMargin) / 2));
  // Each corner's room, grown by the margin the card keeps from everything.
  const auto room = [&](const HUDSafeInsets::Corner& c, bool left, bool top) {
    if (c.width <= 0 || c.height <= 0) return QRectF();
    return QRectF(left ? 0 : w - c.width, top ? 0 : h - c.height, c.width, c.height)
        .adjusted(-edgeMargin, -edgeMargin, edgeMargin, edgeMargin);
  };
  const QRectF rooms[] = {room(hud.topLeft, true, true), room(hud.topRight, false, true),
                          room(hud.bottomLeft, true, false), room(hud.bottomRight, false, false)};
  const auto cardAt = [&](QPointF c) { return QRectF(c.x() - width / 2, c.y() - half, width, 2 * half); };
  const auto fits = [&](QPointF c) {
    const QRectF r = cardAt(c);
    // Half a point of slack absorbs rounding for a card set exactly on a margin.
    if (r.left() < edgeMargin - 0.5 || r.top() < edgeMargin - 0.5 || r.right() > w - edgeMargin + 0.5 ||
        r.bottom() > h - edgeMargin + 0.5)
      return false;
    return std::none_of(std::begin(rooms), std::end(rooms), [&](const QRectF& q) {
      // QRectF::intersects does not count a shared edge, so a card placed flush against a grown
      // room still fits.
      return !q.isEmpty() && q.intersects(r);
    });
  };
  if (fits(base)) return base;
  // Places just past each corner the base place overlaps: vertically first (the card stays beside
  // its node), then horizontally; the nearest of those that fits wins.
  std::optional<QPointF> best;
  const auto consider = [&](QPointF c) {
    if (fits(c) && (!best || QLineF(base, c).length() < QLineF(base, *best).length())) best = c;
  };
  for (const QRectF& q : rooms) {
    if (q.isEmpty() || !q.intersects(cardAt(base))) continue;
    // The growth puts a top room's upper edge at -18, so the sign tells top from bottom. A top
    // corner 100 high has a room ending at 118, and a card of half height 210 moves to cy 328.
    const bool top = q.top() < 0;
    consider({base.x(), top ? q.bottom() + half : q.top() - half});
  }
  // Sideways places are tried only when no vertical one fits, even if one of them would be nearer.
  if (best) return *best;
  for (const QRectF& q : rooms) {
    if (q.isEmpty() || !q.intersects(cardAt(base))) continue;
    const bool left = q.left() < 0;
    consider({left ? q.right() + width / 2 : q.left() - width / 2, base.y()});
  }
  return best.value_or(base);
}

QPointF selectionPointFromRendererPixels(QPointF pixels, double devicePixelRatio) {
  // A ratio of zero or less counts as 1, so the division is always defined. At ratio 2 the pixel
  // (300, 200) becomes (150, 100).
  const double scale = devicePixelRatio > 0 ? devicePixelRatio : 1;
  return pixels / scale;
}

QVariant snapshotToVariant(const LifeMapSnapshot& snapshot) {
  return QVariantMap{{QStringLiteral("kind"), kSnapshotKind},
                     {QStringLiteral("snapshot"), QVariant::fromValue(snapshot)}};
}

std::optional<LifeMapSnapshot> snapshotFromVariant(const QVariant& value) {
  const QVariantMap map = value.toMap();
  if (map.value(QStringLiteral("kind")).toString() != kSnapshotKind) return std::nullopt;
  const QVariant held = map.value(QStringLiteral("snapshot"));
  // The type must match exactly: value() on another type could yield a default snapshot, which
  // would pass for a real one and reset the scope.
  if (held.metaType() != QMetaType::fromType<LifeMapSnapshot>()) return std::nullopt;
  return held.value<LifeMapSnapshot>();
}

LifeMapViewModel::LifeMapViewModel(QObject* parent)
    : LifeMapViewModel(std::nullopt, {}, GraphStore::facadeReads(), LifeMapCanvasCalls::facade(), parent) {}

LifeMapViewModel::LifeMapViewModel(std::optional<LifeMapSnapshot> restored, SaveSnapshot save,
                                   GraphStore::Reads reads, LifeMapCanvasCalls canvas, QObject* parent)
    : QObject(parent), reads_(std::move(reads)), canvas_(std::move(canvas)), save_(std::move(save)) {
  // With one thread, loads and the releases of replaced graphs run one after another.
  loadPool_.setMaxThreadCount(1);
  restore(restored);
  NotificationCenter::defaultCenter()->addObserver(notification::openNode, this,
                                                   [this](const Notification& n) { handleOpenNode(n.object); });
  // The command widget's Refresh: a map on screen reads its graph again (the canvas reloads it);
  // one off screen reads it when it next appears.
  NotificationCenter::defaultCenter()->addObserver(notification::refreshGraph, this, [this](const Notification&) {
    if (shown_) load();
  });
}

LifeMapViewModel::~LifeMapViewModel() {
  ++appearance_;
  // Blocks until a read in progress has ended. A result delivered after destruction finds its
  // QPointer null and returns.
  loadPool_.waitForDone();
}

// Without a snapshot the present state stays. A trail or a scope below the root must also reach
// the canvas, so it asks for a replay; a plain global scope needs none.
void LifeMapViewModel::restore(const std::optional<LifeMapSnapshot>& snapshot) {
  if (!snapshot) return;
  history_ = snapshot->scopeHistory;
  scope_ = snapshot->scope;
  restoredCamera_ = snapshot->cameraState;
  replayPending_ = !scope_.isGlobal() || !history_.isEmpty();
  emit scopeChanged();
  replayIfReady();
}

void LifeMapViewModel::setRestoredSnapshot(const QVariant& value) {
  restoredVariant_ = value;
  restore(snapshotFromVariant(value));
  emit restoredSnapshotChanged();
}

QJSValue LifeMapViewModel::saveSnapshotFunction() const { return saveFunction_; }

void LifeMapViewModel::setSaveSnapshotFunction(const QJSValue& function) {
  saveFunction_ = function;
  // Replaces a save function given to the constructor. The engine is looked up at each save;
  // without one, or with a value that is not callable, nothing is saved.
  save_ = [this](const LifeMapSnapshot& snapshot) {
    QJSEngine* engine = qjsEngine(this);
    if (engine != nullptr && saveFunction_.isCallable()) {
      saveFunction_.call(QJSValueList{engine->toScriptValue(snapshotToVariant(snapshot))});
    }
  };
}

QVariantList LifeMapViewModel::scopeHistoryList() const {
  QVariantList list;
  for (const auto& scope : history_) list.append(QVariant::fromValue(scope));
  return list;
}

QPointF LifeMapViewModel::selectionPoint() const {
  return selected_ ? QPointF(selected_->screenX, selected_->screenY) : QPointF();
}

// Trail and scope are both set before the one signal, as both properties notify through it and
// must be read as a pair.
void LifeMapViewModel::setScope(QList<GraphScope> history, GraphScope scope) {
  history_ = std::move(history);
  scope_ = std::move(scope);
  emit scopeChanged();
}

void LifeMapViewModel::setSelection(std::optional<LifeMapSelectedNode> node, bool resetOffsets) {
  selected_ = std::move(node);
  emit selectionChanged();
  // The anchor must go back with the offset, or the next drag would start from the old card's
  // displacement.
  if (resetOffsets && (!dragOffset_.isNull() || !dragAnchor_.isNull())) {
    dragOffset_ = dragAnchor_ = {};
    emit dragOffsetChanged();
  }
}

// A drill-down by the user pushes the current scope on the trail and closes the card: from trail
// [global] and scope A, focusing B gives trail [global, A] and scope B.
void LifeMapViewModel::drillDown(const GraphScope& scope) {
  if (!scope.isGlobal()) {
    const auto echo = std::find(expectedEchoes_.begin(), expectedEchoes_.end(), scope.id());
    if (echo != expectedEchoes_.end()) {  // the canvas answering a focus call of ours
      // One entry goes per report, so a node focused twice has its second report recognised too.
      expectedEchoes_.erase(echo);
      return;
    }
  }
  if (scope == scope_) return;
  QList<GraphScope> history = history_;
  history.append(scope_);
  setSelection(std::nullopt, true);
  setScope(std::move(history), scope);
}

void LifeMapViewModel::navigateTo(const GraphScope& scope) {
  auto navigation = navigateInHistory(history_, scope);
  if (!navigation) return;  // not in the trail: nothing to go back to
  setScope(std::move(navigation->history), navigation->scope);
  // Called once the model has its new trail, so a report the canvas makes during the call meets
  // the new state.
  if (canvas_.popFocus) canvas_.popFocus(navigation->depth);
}

void LifeMapViewModel::handleSelectionEvent(const SkivLifeMapSelectionEvent& event) {
  if (event.kind == SkivLifeMapSelectionEventKind::select && event.nodeID && event.nodeKind && event.nodeName) {
    selectNode(*event.nodeID, *event.nodeKind, *event.nodeName, event.screenX, event.screenY);
  } else {
    clearSelection();
  }
}

void LifeMapViewModel::handleSelectionEventValue(const QVariant& event) {
  // The exact type test keeps a foreign value from turning into a default event, which could clear
  // the selection.
  if (event.metaType() == QMetaType::fromType<SkivLifeMapSelectionEvent>())
    handleSelectionEvent(event.value<SkivLifeMapSelectionEvent>());
}

QVariant LifeMapViewModel::graphDataValue() const {
  return graphData_ ? QVariant::fromValue(graphData_) : QVariant();
}

QVariantMap LifeMapViewModel::leverageScoreMap() const {
  QVariantMap map;
  for (auto it = leverageScores_.begin(); it != leverageScores_.end(); ++it) map.insert(it.key(), it.value());
  return map;
}

QVariant LifeMapViewModel::restoredCameraValue() const {
  return restoredCamera_ ? QVariant::fromValue(*restoredCamera_) : QVariant();
}

void LifeMapViewModel::selectNode(const QString& id, const QString& kind, const QString& name, double x, double y) {
  setSelection(LifeMapSelectedNode{id, kind, name, static_cast<float>(x), static_cast<float>(y)}, true);
}

void LifeMapViewModel::clearSelection() { setSelection(std::nullopt, true); }

void LifeMapViewModel::selectLinkedNode(const QString& id, const QString& kind, const QString& name) {
  if (!selected_) return;
  // Keeps both the point and the drag offset, so following a link does not move the card.
  setSelection(LifeMapSelectedNode{id, kind, name, selected_->screenX, selected_->screenY}, false);
}

// An object sent from script can arrive wrapped in a QJSValue and is unwrapped first. A single
// value that is not text, say a number, rejects the whole request. The former trail is replaced,
// not extended.
void LifeMapViewModel::handleOpenNode(const QVariant& received) {
  const QVariant object =
      received.metaType() == QMetaType::fromType<QJSValue>() ? received.value<QJSValue>().toVariant() : received;
  if (object.typeId() != QMetaType::QVariantMap) return;
  const QVariantMap map = object.toMap();
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (it.value().typeId() != QMetaType::QString) return;  // only a map of texts
  }
  if (!map.contains(QStringLiteral("id")) || !map.contains(QStringLiteral("kind"))) return;
  const QString id = map.value(QStringLiteral("id")).toString();
  const QString name = map.value(QStringLiteral("name"), id).toString();
  setScope({GraphScope::global()}, GraphScope::node(id, map.value(QStringLiteral("kind")).toString(), name));
  replayPending_ = true;
  replayIfReady();
}

void LifeMapViewModel::canvasReady() {
  canvasReady_ = true;
  replayIfReady();
}

// Called wherever the last missing condition may be met: a restore, an open request, canvasReady()
// and the end of a load. dataLoaded_ is never set back, so later requests replay against the graph
// in hand without waiting for another read.
void LifeMapViewModel::replayIfReady() {
  if (!replayPending_ || !canvasReady_ || !dataLoaded_) return;
  // Cleared before the signal and canvas calls below, so a call back into this function during
  // them does not replay twice.
  replayPending_ = false;
  QSet<QString> known;
  if (graphData_) {
    for (const auto& node : graphData_->nodes) known.insert(QString::fromStdString(node.id()));
  }
  // The path below the root: the trail after its first entry, then the scope.
  QList<GraphScope> path = history_.mid(1);
  path.append(scope_);
  // Nodes absent from the graph are dropped and the rest closes up. Trail [global, A, B] with
  // scope C and B absent keeps [A, C]: the trail becomes [global, A], the scope stays C, and two
  // focus calls give the depth 2 that matches the trail's length.
  QList<GraphScope> kept;
  for (const auto& scope : path) {
    if (!scope.isGlobal() && known.contains(scope.id())) kept.append(scope);
  }
  QList<GraphScope> history;
  GraphScope scope;
  if (!kept.isEmpty()) {
    history.append(GraphScope::global());
    history.append(kept.mid(0, kept.size() - 1));
    scope = kept.last();
  }
  if (history != history_ || scope != scope_) setScope(history, scope);
  if (canvas_.popFocus) canvas_.popFocus(0);
  for (const auto& node : kept) {
    // Recorded before the call because the canvas may report the focus during it; unrecorded, the
    // report could count as a drill-down by the user and lengthen the trail.
    expectedEchoes_.push_back(node.id());
    if (canvas_.focusNode) canvas_.focusNode(node.id());
  }
}

void LifeMapViewModel::appear() {
  shown_ = true;
  load();
}

void LifeMapViewModel::load() {
  // Each load takes a new number, so of several started only the last is accepted. The worker
  // reads through its own copy of reads_ and leaves the model's state to the queued call.
  const int appearance = ++appearance_;
  loadPool_.start([reads = reads_, model = QPointer(this), appearance] {
    GraphStore::Loaded loaded = GraphStore::readAll(reads);
    LifeMapDataRef data = loaded.data ? std::make_shared<const GlueService::LifeMapData>(std::move(*loaded.data)) : nullptr;
    // The application object is the target, not the model, so the call is still delivered when the
    // model has gone.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [model, appearance, data = std::move(data), scores = std::move(loaded.scores)]() mutable {
          if (!model) return;  // a view gone since
          // A view shown again since keeps the graph it has; the graph not taken is released on
          // the worker.
          if (model->appearance_ == appearance) std::swap(model->graphData_, data);
          model->loadPool_.start([released = std::move(data)] {});
          if (model->appearance_ != appearance) return;
          // Graph, scores and trigger must all be in place before loaded(), since their properties
          // notify through it.
          model->leverageScores_ = std::move(scores);
          ++model->minimapCaptureTrigger_;
          model->dataLoaded_ = true;
          emit model->loaded();
          model->replayIfReady();
        },
        Qt::QueuedConnection);
  });
}

void LifeMapViewModel::disappear() {
  shown_ = false;
  ++appearance_;  // a load still running belongs to the appearance that ended
  const auto camera = canvas_.camera ? canvas_.camera() : std::nullopt;
  if (save_) save_(LifeMapSnapshot{scope_, history_, camera});
}

QPointF LifeMapViewModel::cardCenter(double containerWidth, double containerHeight) const {
  if (!selected_) return {};
  // The offset is added after the placement, so the margins do not bound a dragged card.
  return detailCardBasePosition(selectionPoint(), {containerWidth, containerHeight}) + dragOffset_;
}

QPointF LifeMapViewModel::cardCenter(double containerWidth, double containerHeight, const HUDSafeInsets& hud) const {
  if (!selected_) return {};
  return detailCardBasePosition(selectionPoint(), {containerWidth, containerHeight}, hud) + dragOffset_;
}

// dx and dy are the whole distance since the drag began, not steps. After a drag that ended at
// (30, 10), a new one of (5, 0) gives (35, 10).
void LifeMapViewModel::dragChanged(double dx, double dy) {
  dragOffset_ = dragAnchor_ + QPointF(dx, dy);
  emit dragOffsetChanged();
}

void LifeMapViewModel::dragEnded() { dragAnchor_ = dragOffset_; }

}  // namespace kivo
