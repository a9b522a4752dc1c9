#include "Cockpit/WidgetSnapshotCoordinator.h"

#include <QPainter>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace kivo::cockpit {

namespace {

const QString timelineId = QStringLiteral("timeline");
const QString lifeMapId = QStringLiteral("lifeMap");

struct Registry {
  QPointer<TimelineEntrySource> entries;
  QPointer<InboundMoveSource> moves;
  QPointer<GraphLoadSource> graph;
  QPointer<TimelineSnapshotStore> timeline;
};

Registry& registry() {
  static Registry r;
  return r;
}

class QtCaptureTimer final : public CaptureTimer {
 public:
  QtCaptureTimer() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto fire = std::exchange(fire_, {});
      if (fire) fire();
    });
  }
  void start(std::chrono::milliseconds delay, std::function<void()> fire) override {
    fire_ = std::move(fire);
    timer_.start(delay);
  }
  void stop() override {
    timer_.stop();
    fire_ = {};
  }

 private:
  QTimer timer_;
  std::function<void()> fire_;
};

bool matchesWithinAPoint(const QRectF& a, const QRectF& b) {
  return std::abs(a.x() - b.x()) <= 1 && std::abs(a.y() - b.y()) <= 1 && std::abs(a.width() - b.width()) <= 1 &&
         std::abs(a.height() - b.height()) <= 1;
}

// Places a span of `length` centred in [low, low + room], kept inside it.
std::pair<double, double> centredSpan(double length, double low, double room) {
  if (length > room) return {low, room};
  const double start = std::clamp(low + (room - length) * 0.5, low, low + room - length);
  return {start, length};
}

void collectContent(QQuickItem* item, QQuickItem* view, QList<QRectF>& out) {
  for (QQuickItem* child : item->childItems()) {
    if (!child->isVisible() || child->opacity() <= 0) continue;
    if (child->flags() & QQuickItem::ItemHasContents)
      out << child->mapRectToItem(view, QRectF(0, 0, child->width(), child->height()));
    collectContent(child, view, out);
  }
}

template <class Match>
QQuickItem* firstInTree(QQuickItem* item, const Match& match) {
  if (!item) return nullptr;
  if (match(item)) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = firstInTree(child, match)) return found;
  return nullptr;
}

}  // namespace

void setWidgetSnapshotSources(const WidgetSnapshotSources& sources) {
  registry() = {sources.entries, sources.moves, sources.graph, sources.timeline};
}

WidgetSnapshotSources widgetSnapshotSources() {
  const Registry& r = registry();
  return {r.entries.data(), r.moves.data(), r.graph.data(), r.timeline.data()};
}

QRectF timelineContentRect(const QList<QRectF>& contentRects, const QRectF& bounds) {
  QRectF content;
  for (const QRectF& r : contentRects) {
    if (r.isNull() || r.isEmpty() || matchesWithinAPoint(r, bounds)) continue;
    content = content.isNull() ? r : content.united(r);
  }
  const QRectF base = content.isNull() || content.isEmpty() ? bounds : content;
  const QRectF area = base.adjusted(-24, -24, 24, 24).intersected(bounds);
  QRectF result = bounds;
  if (area.width() > 0 && area.height() > 0) {
    const double w = std::min(std::max(area.width() * 0.45, 1.0), bounds.width());
    const double h = std::min(std::max(area.height(), w / 1.75), bounds.height());
    const auto [x, width] = centredSpan(w, bounds.x(), bounds.width());
    const auto [y, height] = centredSpan(h, bounds.y(), bounds.height());
    const QRectF window = QRectF(x, y, width, height).intersected(bounds);
    if (!window.isNull() && !window.isEmpty()) result = window;
  }
  return QRectF(result.toAlignedRect());
}

QRectF timelineContentRect(QQuickItem* view) {
  const QRectF bounds(0, 0, view->width(), view->height());
  QList<QRectF> content;  // the view's own content would fill its bounds: a backdrop
  collectContent(view, view, content);
  return timelineContentRect(content, bounds);
}

double timelineSnapshotScale(const QRectF& crop) {
  return std::min(timelineSnapshotHeight / crop.height(), timelineSnapshotWidth / crop.width());
}

QImage timelineSnapshotImage(const QImage& grabbed, const QSizeF& viewSize, const QRectF& crop) {
  if (grabbed.isNull() || viewSize.isEmpty() || crop.isEmpty()) return {};
  const double s = timelineSnapshotScale(crop);
  const QRectF target((timelineSnapshotWidth - crop.width() * s) * 0.5,
                      (timelineSnapshotHeight - crop.height() * s) * 0.5, crop.width() * s, crop.height() * s);
  const double kx = grabbed.width() / viewSize.width();
  const double ky = grabbed.height() / viewSize.height();
  const QRectF source(crop.x() * kx, crop.y() * ky, crop.width() * kx, crop.height() * ky);

  QImage picture(timelineSnapshotWidth, timelineSnapshotHeight, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  QImage pixels = grabbed;
  pixels.setDevicePixelRatio(1);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, pixels, source);
  return picture;
}

QQuickItem* firstFlickable(QQuickItem* root) {
  return firstInTree(root, [](QQuickItem* item) { return item->inherits("QQuickFlickable"); });
}

QQuickItem* findMinimapCapturer(QQuickItem* root) {
  return firstInTree(root, [](QQuickItem* item) {
    return item->metaObject()->indexOfMethod("captureMinimapSynchronouslyIfNeeded()") >= 0;
  });
}

WidgetSnapshotCoordinator::WidgetSnapshotCoordinator(QObject* parent)
    : WidgetSnapshotCoordinator(
          [this](const QString& id) -> QQuickItem* {
            if (!hostFunction_.isCallable()) return nullptr;
            return qobject_cast<QQuickItem*>(hostFunction_.call({QJSValue(id)}).toQObject());
          },
          [this]() -> QString {
            if (!currentFunction_.isCallable()) return {};
            const QJSValue id = currentFunction_.call();
            return id.isString() ? id.toString() : QString();
          },
          {}, parent) {}

WidgetSnapshotCoordinator::WidgetSnapshotCoordinator(HostProvider hostProvider,
                                                     CurrentWidgetIdProvider currentWidgetIdProvider,
                                                     CaptureTimerFactory timers, QObject* parent)
    : QObject(parent), hostProvider_(std::move(hostProvider)), currentProvider_(std::move(currentWidgetIdProvider)) {
  if (!timers) timers = [] { return std::make_unique<QtCaptureTimer>(); };
  timelineTimer_ = timers();
  lifeMapTimer_ = timers();
  subscribe();
}

WidgetSnapshotCoordinator::~WidgetSnapshotCoordinator() {
  tearDownScrollObservation();
  timelineTimer_->stop();
  lifeMapTimer_->stop();
}

void WidgetSnapshotCoordinator::setHostProviderFunction(const QJSValue& function) {
  hostFunction_ = function;
  emit providersChanged();
}

void WidgetSnapshotCoordinator::setCurrentWidgetIdFunction(const QJSValue& function) {
  currentFunction_ = function;
  emit providersChanged();
}

// Changes only (a signal never repeats the value a store had when the coordinator came), delivered
// on a later turn of the GUI thread's loop so a store is never re-entered while it publishes.
void WidgetSnapshotCoordinator::subscribe() {
  const WidgetSnapshotSources sources = widgetSnapshotSources();
  if (sources.entries)
    connect(sources.entries, &TimelineEntrySource::timelineEntriesChanged, this,
            &WidgetSnapshotCoordinator::scheduleTimelineCapture, Qt::QueuedConnection);
  if (sources.moves)
    connect(sources.moves, &InboundMoveSource::inboundMovesChanged, this,
            &WidgetSnapshotCoordinator::scheduleTimelineCapture, Qt::QueuedConnection);
  if (sources.graph)
    connect(
        sources.graph, &GraphLoadSource::hasLoadedChanged, this,
        [this](bool loaded) {
          if (loaded && currentWidgetId() == lifeMapId) scheduleLifeMapCapture();
        },
        Qt::QueuedConnection);
}

QString WidgetSnapshotCoordinator::currentWidgetId() const {
  return currentProvider_ ? currentProvider_() : QString();
}

QQuickItem* WidgetSnapshotCoordinator::host(const QString& id) const {
  return hostProvider_ ? hostProvider_(id) : nullptr;
}

// Each request within the delay pushes the capture back, so a burst gives one picture.
void WidgetSnapshotCoordinator::scheduleTimelineCapture() {
  if (currentWidgetId() != timelineId) return;
  timelineTimer_->start(captureDelay, [this] { captureTimelineSnapshot(false); });
}

void WidgetSnapshotCoordinator::scheduleLifeMapCapture() {
  if (currentWidgetId() != lifeMapId) return;
  lifeMapTimer_->start(captureDelay, [this] { captureLifeMapSnapshot(); });
}

void WidgetSnapshotCoordinator::widgetWillDeactivate(const QString& oldId, const QString& newId) {
  // The LifeMap's frame is read while it is still on screen.
  if (oldId == lifeMapId && newId != lifeMapId) captureLifeMapSnapshot();
}

void WidgetSnapshotCoordinator::widgetDidDeactivate(const QString& oldId, const QString& newId) {
  if (oldId != timelineId || newId == timelineId) return;
  timelineTimer_->stop();
  tearDownScrollObservation();
  setNeedsScrollObservation(false);
  // A last picture, so the corner shows the timeline as it was left (a pending debounced capture
  // would otherwise be lost). The grab is set up while the view is still shown; it is rendered on
  // the next frame even when the canvas hides the view in between.
  captureTimelineSnapshot(true);
}

void WidgetSnapshotCoordinator::widgetDidActivate(const QString& id) {
  if (id != timelineId) return;
  needsScrollObservation_ = true;
  QMetaObject::invokeMethod(
      this, [this] { configureTimelineScrollObservationIfNeeded(); }, Qt::QueuedConnection);
}

void WidgetSnapshotCoordinator::hostingViewsDidRebuild() {
  tearDownScrollObservation();
  if (currentWidgetId() == timelineId) needsScrollObservation_ = true;
}

void WidgetSnapshotCoordinator::canvasDidLayout() { configureTimelineScrollObservationIfNeeded(); }

void WidgetSnapshotCoordinator::timelineScrollDidChange() { scheduleTimelineCapture(); }

// A view not yet in a window, not yet sized, or without its Flickable leaves the observation
// pending: the next layout of the canvas, or the next frame of the view's window (the Flickable
// may come with a later frame), tries again.
void WidgetSnapshotCoordinator::configureTimelineScrollObservationIfNeeded() {
  if (!needsScrollObservation_) return;
  if (currentWidgetId() != timelineId) {
    setNeedsScrollObservation(false);
    return;
  }
  QQuickItem* view = host(timelineId);
  if (!view || !view->window()) return;
  QQuickItem* flickable = view->width() > 1 && view->height() > 1 ? firstFlickable(view) : nullptr;
  if (!flickable) {
    if (!frameRetry_)
      frameRetry_ = connect(view->window(), &QQuickWindow::afterAnimating, this,
                            &WidgetSnapshotCoordinator::configureTimelineScrollObservationIfNeeded);
    return;
  }
  if (flickable != scrollView_) {
    tearDownScrollObservation();
    // The visible area moves when the content scrolls and when the Flickable is resized.
    for (const char* signal : {SIGNAL(contentXChanged()), SIGNAL(contentYChanged()), SIGNAL(widthChanged()),
                               SIGNAL(heightChanged())})
      scrollConnections_ << connect(flickable, signal, this, SLOT(timelineScrollDidChange()));
    scrollView_ = flickable;
  }
  setNeedsScrollObservation(false);
}

void WidgetSnapshotCoordinator::setNeedsScrollObservation(bool needed) {
  needsScrollObservation_ = needed;
  if (!needed && frameRetry_) {
    disconnect(frameRetry_);
    frameRetry_ = {};
  }
}

void WidgetSnapshotCoordinator::tearDownScrollObservation() {
  for (const QMetaObject::Connection& c : std::as_const(scrollConnections_)) disconnect(c);
  scrollConnections_.clear();
  scrollView_ = nullptr;
}

void WidgetSnapshotCoordinator::captureTimelineSnapshot(bool leaving) {
  if (!leaving && currentWidgetId() != timelineId) return;
  QQuickItem* view = host(timelineId);
  // An unshown window renders nothing (a grab there only warns).
  if (!view || !view->window() || !view->window()->isVisible() || !view->isVisible() || view->opacity() <= 0) return;
  const QSizeF viewSize = view->size();
  const QRectF crop = timelineContentRect(view);
  if (crop.width() <= 0 || crop.height() <= 0) return;

  // Rendered at the picture's own scale, so little is drawn only to be thrown away, but never finer
  // than the screen shows the view (a small crop of a large view would otherwise render it many
  // times over) and never wider or taller than 4096 pixels.
  const double screen = view->window()->effectiveDevicePixelRatio();
  const double scale =
      std::min({timelineSnapshotScale(crop), screen, 4096 / viewSize.width(), 4096 / viewSize.height()});
  const QSize size(std::max(1, int(std::ceil(viewSize.width() * scale))),
                   std::max(1, int(std::ceil(viewSize.height() * scale))));
  QSharedPointer<QQuickItemGrabResult> grab = view->grabToImage(size);
  if (!grab) return;
  QQuickItemGrabResult* result = grab.data();
  grabs_.insert(result, grab);
  connect(result, &QQuickItemGrabResult::ready, this, [this, result, viewSize, crop] {
    // Released on a later turn: the result is still inside its own event handler here.
    QSharedPointer<QQuickItemGrabResult> held = grabs_.take(result);
    QMetaObject::invokeMethod(this, [held] {}, Qt::QueuedConnection);
    const QImage picture = timelineSnapshotImage(result->image(), viewSize, crop);
    if (picture.isNull()) return;
    if (TimelineSnapshotStore* store = widgetSnapshotSources().timeline) store->updateTimelineSnapshot(picture);
  });
}

void WidgetSnapshotCoordinator::captureLifeMapSnapshot() {
  if (currentWidgetId() != lifeMapId) return;
  QQuickItem* view = host(lifeMapId);
  if (!view) return;
  view->ensurePolished();
  if (QQuickItem* canvas = findMinimapCapturer(view))
    QMetaObject::invokeMethod(canvas, "captureMinimapSynchronouslyIfNeeded");
}

}  // namespace kivo::cockpit
