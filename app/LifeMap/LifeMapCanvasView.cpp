#include "LifeMap/LifeMapCanvasView.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QNativeGestureEvent>
#include <QPointer>
#include <QQuickWindow>
#include <QSGSimpleTextureNode>
#include <QStyleHints>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Notifications/Notifications.h"
#include "Widgets/Core/HUDState.h"

namespace kivo {

namespace {

constexpr double kSubtleFrameDelay = 1.0 / 12.0;
constexpr double kHoverDelay = 0.25;
constexpr double kMinimapDelay = 0.4;
constexpr int kMinimumCanvasPixels = 16;

// The item that made the renderer last (GUI thread only).
LifeMapCanvasView* rendererOwner = nullptr;

// The one worker for the renderer's makes and reloads (the renderer is one per process), and the
// loads started and not yet reported back (GUI thread only).
QThreadPool& loadPool() {
  static QThreadPool* const pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(1);
    p->setObjectName(QStringLiteral("com.vantorel.kivo.lifemap.load"));
    return p;
  }();
  return *pool;
}
int loadsInFlight = 0;
int makesInFlight = 0;

// Runs `work` on the load worker, then `done` with its result on the GUI thread while `item` lives.
template <class Work, class Done>
void runLoad(LifeMapCanvasView* item, Work work, Done done) {
  ++loadsInFlight;
  loadPool().start([item = QPointer(item), work = std::move(work), done = std::move(done)]() mutable {
    auto result = work();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [item, done = std::move(done), result = std::move(result)]() mutable {
          --loadsInFlight;
          if (item) done(*item, std::move(result));
        },
        Qt::QueuedConnection);
  });
}

LifeMapCanvasView::Services& currentServices() {
  static LifeMapCanvasView::Services services{
      [] { return systemCanvasClock(); }, {}, [] { return HUDState::shared(); }};
  return services;
}

// The node that shows the frame; it owns its texture, which is replaced whole each frame.
class FrameNode : public QSGSimpleTextureNode {
 public:
  void replaceTexture(QSGTexture* texture) {
    setTexture(texture);
    owned_.reset(texture);
  }

 private:
  std::unique_ptr<QSGTexture> owned_;
};

QImage rgbaImageOf(const SkivLifeMapFrame& frame) {
  if (frame.width == 0 || frame.height == 0) return {};
  const size_t needed = static_cast<size_t>(frame.width) * frame.height * 4;
  if (frame.pixels.size() < needed) return {};
  QImage image(static_cast<int>(frame.width), static_cast<int>(frame.height), QImage::Format_RGBA8888_Premultiplied);
  if (image.isNull()) return {};
  const size_t row = static_cast<size_t>(frame.width) * 4;
  for (int y = 0; y < image.height(); ++y)
    std::memcpy(image.scanLine(y), frame.pixels.data() + static_cast<size_t>(y) * row, row);
  return image;
}

}  // namespace

std::optional<GraphScope> scopeForNodeID(const GlueService::LifeMapData* data, const QString& id) {
  if (data == nullptr) return std::nullopt;
  const std::string wanted = id.toStdString();
  for (const auto& node : data->nodes) {
    if (node.id() == wanted)
      return GraphScope::node(id, QString::fromStdString(node.kind()), QString::fromStdString(node.name()));
  }
  return std::nullopt;
}

QPointF wheelScrollPoints(QPoint pixelDelta, QPoint angleDelta) {
  if (!pixelDelta.isNull()) return QPointF(pixelDelta);
  return QPointF(angleDelta) * (15.0 / 120.0);
}

uint32_t ClickCounter::press(uint64_t timestampMs, QPointF position, int intervalMs, double distance) {
  const bool continues = lastTime_ && timestampMs >= *lastTime_ &&
                         timestampMs - *lastTime_ <= static_cast<uint64_t>(std::max(0, intervalMs)) &&
                         std::hypot(position.x() - lastPosition_.x(), position.y() - lastPosition_.y()) <= distance;
  count_ = continues && count_ < UINT32_MAX ? count_ + 1 : 1;
  lastTime_ = timestampMs;
  lastPosition_ = position;
  return count_;
}

LifeMapCanvasView::Services LifeMapCanvasView::services() { return currentServices(); }

void LifeMapCanvasView::setServices(Services services) { currentServices() = std::move(services); }

LifeMapCanvasView::LifeMapCanvasView(QQuickItem* parent)
    : QQuickItem(parent),
      services_(currentServices()),
      clock_(services_.clock ? services_.clock() : systemCanvasClock()),
      subtleFrame_(clock_),
      minimapCapture_(clock_),
      hover_(clock_),
      select_(clock_) {
  setFlag(ItemHasContents, true);
  setAcceptedMouseButtons(Qt::LeftButton);
  setAcceptHoverEvents(true);
  captures_.setMaxThreadCount(1);
  captures_.setObjectName(QStringLiteral("com.vantorel.kivo.lifemap.minimap-capture"));

  auto* center = NotificationCenter::defaultCenter();
  observerTokens_.push_back(center->addObserver(notification::recenter, this, [this](const Notification&) {
    if (isOwner()) resetCamera();
  }));
  observerTokens_.push_back(center->addObserver(notification::skivLifeMapNavigationEvent, this,
                                                [this](const Notification& n) { handleNavigation(n.object); }));
  observerTokens_.push_back(center->addObserver(notification::skivLifeMapSelectionEvent, this,
                                                [this](const Notification& n) { handleSelection(n.object); }));
  hud_ = services_.hudState ? services_.hudState() : nullptr;
  if (hud_ != nullptr)
    connect(hud_, &HUDState::pendingNavigationChanged, this, [this] { consumePendingNavigationIfNeeded(); });
}

LifeMapCanvasView::~LifeMapCanvasView() {
  subtleFrame_.cancel();
  minimapCapture_.cancel();
  hover_.cancel();
  select_.cancel();
  for (int token : observerTokens_) NotificationCenter::defaultCenter()->removeObserver(token);
  if (initializing_) {
    // A make of ours still runs: its renderer has no other owner to shut it down unless a later
    // make replaces it.
    loadPool().waitForDone();
    if (--makesInFlight == 0 && rendererOwner == nullptr) GlueService::skivLifeMapShutdown();
  }
  if (rendererOwner == this) {
    rendererOwner = nullptr;
    (void)GlueService::skivLifeMapUnregisterNavigationCallback();
    (void)GlueService::skivLifeMapUnregisterSelectionCallback();
    GlueService::skivLifeMapShutdown();
  }
  // A read-back already running finishes first.
  captures_.waitForDone();
}

bool LifeMapCanvasView::isOwner() const { return initialized_ && rendererOwner == this; }

double LifeMapCanvasView::pixelRatio() const {
  if (pixelRatioOverride_ > 0) return pixelRatioOverride_;
  if (QQuickWindow* w = window()) return w->effectiveDevicePixelRatio();
  return qApp ? qApp->devicePixelRatio() : 1.0;
}

void LifeMapCanvasView::setPixelRatioOverride(double ratio) {
  pixelRatioOverride_ = ratio;
  if (initialized_) {
    geometryChange(boundingRect(), boundingRect());
  } else {
    ensureInitialized();
  }
}

QSize LifeMapCanvasView::pixelSizeOfItem() const {
  const double r = pixelRatio();
  const double w = std::ceil(width() * r - 1e-9), h = std::ceil(height() * r - 1e-9);
  if (!(w > 0) || !(h > 0) || w > 1e6 || h > 1e6) return {};
  return QSize(static_cast<int>(w), static_cast<int>(h));
}

QPointF LifeMapCanvasView::toRendererPixels(QPointF itemPoint) const { return itemPoint * pixelRatio(); }

QImage LifeMapCanvasView::shownFrame() const {
  if (frame_.isNull() || shownPixels_.isEmpty()) return {};
  return frame_.copy(QRect(QPoint(0, 0), shownPixels_));
}

// Inputs ----------------------------------------------------------------------------------------

void LifeMapCanvasView::setGraphData(LifeMapDataRef data) {
  const bool same = (!data && !graphData_) || (data && graphData_ && (data == graphData_ || *data == *graphData_));
  if (same) return;
  graphData_ = std::move(data);
  emit graphDataChanged();
  if (initializing_) {
    reloadAfterInitialize_ = true;
    return;
  }
  if (!isOwner()) return;
  reloadGraph();
}

void LifeMapCanvasView::reloadGraph() {
  runLoad(
      this, [] { return GlueService::skivLifeMapReload().value_or(false); },
      [](LifeMapCanvasView& item, bool) {
        if (item.isOwner()) item.requestFrame();
      });
}

void LifeMapCanvasView::waitForLoads() {
  while (loadsInFlight > 0) {
    loadPool().waitForDone();
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
  }
}

QVariant LifeMapCanvasView::graphDataValue() const { return graphData_ ? QVariant::fromValue(graphData_) : QVariant(); }

void LifeMapCanvasView::setGraphDataValue(const QVariant& value) {
  setGraphData(value.metaType() == QMetaType::fromType<LifeMapDataRef>() ? value.value<LifeMapDataRef>()
                                                                         : LifeMapDataRef());
}

void LifeMapCanvasView::setLeverageScores(const QVariantMap& scores) {
  if (scores == leverageScores_) return;
  leverageScores_ = scores;
  emit leverageScoresChanged();
}

void LifeMapCanvasView::setMinimapCaptureTrigger(int trigger) {
  if (trigger == minimapCaptureTrigger_) return;
  minimapCaptureTrigger_ = trigger;
  emit minimapCaptureTriggerChanged();
  scheduleMinimapCaptureDebounced(kMinimapDelay);
}

void LifeMapCanvasView::setScope(const GraphScope& scope) {
  const bool changed = scope != scope_;
  scope_ = scope;
  if (changed) emit scopeChanged();
  requestFrame();
}

void LifeMapCanvasView::setRestoredCameraState(const std::optional<SkivLifeMapCameraState>& state) {
  if (state == restoredCamera_) return;  // the same value is applied once only
  restoredCamera_ = state;
  restoredCameraApplied_ = false;
  emit restoredCameraStateChanged();
  applyRestoredCameraIfWaiting();
}

QVariant LifeMapCanvasView::restoredCameraValue() const {
  return restoredCamera_ ? QVariant::fromValue(*restoredCamera_) : QVariant();
}

void LifeMapCanvasView::setRestoredCameraValue(const QVariant& value) {
  if (value.metaType() == QMetaType::fromType<SkivLifeMapCameraState>()) {
    setRestoredCameraState(value.value<SkivLifeMapCameraState>());
  } else {
    setRestoredCameraState(std::nullopt);
  }
}

void LifeMapCanvasView::applyRestoredCameraIfWaiting() {
  if (!isOwner() || restoredCameraApplied_ || !restoredCamera_) return;
  (void)GlueService::skivLifeMapSetCamera(*restoredCamera_);
  restoredCameraApplied_ = true;
  requestFrame();
}

// Renderer life cycle -----------------------------------------------------------------------------

void LifeMapCanvasView::ensureInitialized() {
  if (initialized_) {
    consumePendingNavigationIfNeeded();
    return;
  }
  if (initializing_ || window() == nullptr) return;
  const QSize pixels = pixelSizeOfItem();
  if (pixels.isEmpty()) return;
  const QSize canvas(std::max(pixels.width(), kMinimumCanvasPixels), std::max(pixels.height(), kMinimumCanvasPixels));
  initializing_ = true;
  ++makesInFlight;
  runLoad(
      this,
      [canvas] {
        const auto made = GlueService::skivLifeMapInitialize(canvas.width(), canvas.height());
        return made && *made;
      },
      [canvas](LifeMapCanvasView& item, bool made) { item.finishInitialize(made, canvas); });
}

void LifeMapCanvasView::finishInitialize(bool made, QSize canvas) {
  initializing_ = false;
  --makesInFlight;
  const bool reload = std::exchange(reloadAfterInitialize_, false);
  if (!made) return;  // tried again at the next size change or frame
  initialized_ = true;
  canvasSize_ = canvas;
  LifeMapCanvasView* previous = std::exchange(rendererOwner, this);
  if (previous != nullptr && previous != this) emit previous->rendererReadyChanged();
  (void)GlueService::skivLifeMapRegisterNavigationCallback();
  (void)GlueService::skivLifeMapRegisterSelectionCallback();
  if (reload) reloadGraph();
  applyRestoredCameraIfWaiting();
  // The item may have changed size while the renderer was made.
  geometryChange(boundingRect(), boundingRect());
  requestFrame();
  scheduleMinimapCaptureDebounced(kMinimapDelay);
  consumePendingNavigationIfNeeded();
  emit rendererReadyChanged();
}

void LifeMapCanvasView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickItem::geometryChange(newGeometry, oldGeometry);
  if (!initialized_) {
    ensureInitialized();
    return;
  }
  if (!isOwner()) return;
  const QSize pixels = pixelSizeOfItem();
  if (pixels.isEmpty()) return;
  const QSize canvas(std::max(pixels.width(), kMinimumCanvasPixels), std::max(pixels.height(), kMinimumCanvasPixels));
  if (canvas != canvasSize_) {
    if (GlueService::skivLifeMapResize(canvas.width(), canvas.height()).value_or(false)) canvasSize_ = canvas;
  }
  requestFrame();
}

void LifeMapCanvasView::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickItem::itemChange(change, value);
  switch (change) {
    case ItemSceneChange:
      watchWindow(value.window);
      if (value.window != nullptr) {
        ensureInitialized();
        polishIfPossible();
      }
      break;
    case ItemVisibleHasChanged:
      polishIfPossible();
      break;
    case ItemDevicePixelRatioHasChanged:
      if (initialized_) geometryChange(boundingRect(), boundingRect());
      break;
    default:
      break;
  }
}

void LifeMapCanvasView::watchWindow(QQuickWindow* window) {
  disconnect(swapConnection_);
  if (window == nullptr) return;
  // Emitted on the render thread with the threaded loop: queued to this item's thread then.
  swapConnection_ = connect(window, &QQuickWindow::frameSwapped, this, [this] {
    if (!frameAfterSwap_) return;
    frameAfterSwap_ = false;
    requestFrame();
  });
}

void LifeMapCanvasView::releaseResources() { frameChanged_ = !frame_.isNull(); }

// Frames ------------------------------------------------------------------------------------------

void LifeMapCanvasView::requestFrame() {
  subtleFrame_.cancel();
  frameAfterSwap_ = false;
  framePending_ = true;
  polishIfPossible();
}

void LifeMapCanvasView::polishIfPossible() {
  if (framePending_ && window() != nullptr && isVisible()) polish();
}

void LifeMapCanvasView::updatePolish() {
  ensureInitialized();
  if (!isOwner() || !framePending_ || window() == nullptr || !isVisible()) return;
  framePending_ = false;
  renderFrame();
}

void LifeMapCanvasView::renderFrame() {
  const auto hint = GlueService::skivLifeMapRenderFrame();
  if (frame_.size() != canvasSize_) frame_ = QImage(canvasSize_, QImage::Format_RGBA8888_Premultiplied);
  if (!frame_.isNull() && GlueService::skivLifeMapCopyPresentedFrame(frame_)) {
    const QSize pixels = pixelSizeOfItem();
    shownPixels_ = pixels.boundedTo(canvasSize_);
    frameChanged_ = true;
    update();
  }
  if (hint) scheduleNextFrame(*hint);
}

void LifeMapCanvasView::scheduleNextFrame(SkivLifeMapRedrawHint hint) {
  switch (hint) {
    case SkivLifeMapRedrawHint::idle:
      subtleFrame_.cancel();
      break;
    case SkivLifeMapRedrawHint::animatingSubtle:
      subtleFrame_.schedule(kSubtleFrameDelay, [this] { requestFrame(); });
      break;
    case SkivLifeMapRedrawHint::animatingFull:
      subtleFrame_.cancel();
      frameAfterSwap_ = true;
      break;
  }
}

QSGNode* LifeMapCanvasView::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  auto* node = static_cast<FrameNode*>(old);
  if (frame_.isNull() || shownPixels_.isEmpty() || window() == nullptr) {
    delete node;
    return nullptr;
  }
  if (node == nullptr) {
    node = new FrameNode;
    node->setFiltering(QSGTexture::Linear);
    frameChanged_ = true;
  }
  if (frameChanged_) {
    node->replaceTexture(window()->createTextureFromImage(frame_));
    frameChanged_ = false;
  }
  node->setSourceRect(QRectF(QPointF(0, 0), QSizeF(shownPixels_)));
  const double r = pixelRatio();
  node->setRect(QRectF(0, 0, shownPixels_.width() / r, shownPixels_.height() / r));
  return node;
}

// Canvas reports ----------------------------------------------------------------------------------

void LifeMapCanvasView::resetCamera() {
  if (!isOwner()) return;
  (void)GlueService::skivLifeMapResetCamera();
  requestFrame();
}

void LifeMapCanvasView::consumePendingNavigationIfNeeded() {
  if (!isOwner() || hud_ == nullptr) return;
  const auto pending = hud_->pendingNavigation();
  if (!pending) return;
  hud_->setPendingNavigation(std::nullopt);
  (void)GlueService::skivLifeMapFocusNode(pending->id.toStdString());
  emit drillDown(GraphScope::node(pending->id, pending->kind, pending->name));
  requestFrame();
}

void LifeMapCanvasView::handleNavigation(const QVariant& object) {
  if (!isOwner() || object.metaType() != QMetaType::fromType<SkivLifeMapNavigationEvent>()) return;
  const auto event = object.value<SkivLifeMapNavigationEvent>();
  if (event.kind == SkivLifeMapNavigationEventKind::drillDown) {
    if (!event.nodeID) return;
    if (auto scope = scopeForNodeID(graphData_.get(), *event.nodeID)) emit drillDown(*scope);
    return;
  }
  std::optional<GraphScope> scope;
  if (!event.breadcrumb.isEmpty()) scope = scopeForNodeID(graphData_.get(), event.breadcrumb.last());
  emit popFocus(scope.value_or(GraphScope::global()));
}

void LifeMapCanvasView::handleSelection(const QVariant& object) {
  if (!isOwner() || object.metaType() != QMetaType::fromType<SkivLifeMapSelectionEvent>()) return;
  auto event = object.value<SkivLifeMapSelectionEvent>();
  if (event.kind == SkivLifeMapSelectionEventKind::select) {
    const auto r = static_cast<float>(std::max(pixelRatio(), 1e-6));
    event.screenX /= r;
    event.screenY /= r;
  }
  emit selectionEvent(QVariant::fromValue(event));
}

// Input -------------------------------------------------------------------------------------------

void LifeMapCanvasView::sendDeferredRelease() { select_.fire(); }

void LifeMapCanvasView::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (!isOwner()) return;
  const QStyleHints* hints = QGuiApplication::styleHints();
  const uint32_t count = clicks_.press(event->timestamp(), event->position(), hints->mouseDoubleClickInterval(),
                                       hints->mouseDoubleClickDistance());
  // A pending single-click release is settled first: dropped when this press continues the click,
  // sent now otherwise, so that no release reaches the canvas after a later press.
  if (count >= 2) {
    select_.cancel();
  } else {
    sendDeferredRelease();
  }
  pressCount_ = count;
  pressed_ = true;
  const QPointF p = toRendererPixels(event->position());
  (void)GlueService::skivLifeMapMouseDown(p.x(), p.y(), count);
  requestFrame();
}

void LifeMapCanvasView::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (!isOwner() || !pressed_) return;
  const QPointF p = toRendererPixels(event->position());
  (void)GlueService::skivLifeMapMouseDragged(p.x(), p.y());
  requestFrame();
  emit viewportChanged();
}

void LifeMapCanvasView::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (!isOwner() || !pressed_) return;
  pressed_ = false;
  const QPointF p = toRendererPixels(event->position());
  const uint32_t count = pressCount_;
  if (count == 1) {
    const QPointer<LifeMapCanvasView> self(this);
    select_.schedule(QGuiApplication::styleHints()->mouseDoubleClickInterval() / 1000.0, [self, p] {
      if (!self || !self->isOwner()) return;
      (void)GlueService::skivLifeMapMouseUp(p.x(), p.y(), 1);
      self->requestFrame();
    });
    return;
  }
  if (count == 0) return;
  select_.cancel();
  (void)GlueService::skivLifeMapMouseUp(p.x(), p.y(), count);
  requestFrame();
}

void LifeMapCanvasView::mouseUngrabEvent() { pressed_ = false; }

void LifeMapCanvasView::hoverEnterEvent(QHoverEvent* event) { hoverMoveEvent(event); }

void LifeMapCanvasView::hoverMoveEvent(QHoverEvent* event) {
  if (!isOwner()) return;
  const QPointF p = toRendererPixels(event->position());
  const QPointer<LifeMapCanvasView> self(this);
  hover_.schedule(kHoverDelay, [self, p] {
    if (!self || !self->isOwner()) return;
    (void)GlueService::skivLifeMapMouseMoved(p.x(), p.y());
    self->requestFrame();
  });
}

void LifeMapCanvasView::hoverLeaveEvent(QHoverEvent*) {
  hover_.cancel();
  if (!isOwner()) return;
  (void)GlueService::skivLifeMapMouseExited();
  requestFrame();
}

void LifeMapCanvasView::wheelEvent(QWheelEvent* event) {
  event->accept();
  if (!isOwner()) return;
  const QPointF scroll = wheelScrollPoints(event->pixelDelta(), event->angleDelta());
  if (event->modifiers().testFlag(Qt::AltModifier)) {
    // Some platforms turn a wheel turned with Alt held sideways: the horizontal delta stands in
    // when there is no vertical one.
    const double vertical = scroll.y() != 0 ? scroll.y() : scroll.x();
    const QPointF focus = toRendererPixels(event->position());
    (void)GlueService::skivLifeMapZoom(-0.01 * vertical, focus.x(), focus.y());
  } else {
    const double r = pixelRatio();
    (void)GlueService::skivLifeMapPan(r * scroll.x(), r * scroll.y());
  }
  requestFrame();
  emit viewportChanged();
}

bool LifeMapCanvasView::event(QEvent* event) {
  if (event->type() != QEvent::NativeGesture) return QQuickItem::event(event);
  auto* gesture = static_cast<QNativeGestureEvent*>(event);
  Qt::GestureState state = Qt::NoGesture;
  double delta = 0;
  switch (gesture->gestureType()) {
    case Qt::BeginNativeGesture: state = Qt::GestureStarted; break;
    case Qt::ZoomNativeGesture:
      state = Qt::GestureUpdated;
      delta = gesture->value();
      break;
    case Qt::EndNativeGesture: state = Qt::GestureFinished; break;
    default: return QQuickItem::event(event);
  }
  event->accept();
  if (!isOwner()) return true;
  const QPointF focus = toRendererPixels(gesture->position());
  (void)GlueService::skivLifeMapZoom(delta, focus.x(), focus.y(), magnifyPhase(state));
  requestFrame();
  emit viewportChanged();
  return true;
}

// Minimap -----------------------------------------------------------------------------------------

void LifeMapCanvasView::scheduleMinimapCaptureDebounced(double delay) {
  const QPointer<LifeMapCanvasView> self(this);
  minimapCapture_.schedule(delay, [self] {
    if (self) self->captureMinimapIfNeeded();
  });
}

void LifeMapCanvasView::captureMinimapIfNeeded() {
  if (!isOwner()) return;
  // The job needs nothing of the item; the renderer's lock orders it with rendering.
  auto sink = services_.minimapSink;
  captures_.start([sink] {
    const auto frame = GlueService::skivLifeMapCaptureFrameRGBA();
    if (!frame) return;
    QImage image = rgbaImageOf(*frame);
    if (image.isNull() || !sink) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [sink, image = std::move(image)] { sink(image); }, Qt::QueuedConnection);
  });
}

void LifeMapCanvasView::captureMinimapSynchronouslyIfNeeded() {
  if (!isOwner()) return;
  const auto frame = GlueService::skivLifeMapCaptureFrameRGBA();
  if (!frame) return;
  const QImage image = rgbaImageOf(*frame);
  if (!image.isNull() && services_.minimapSink) services_.minimapSink(image);
}

void LifeMapCanvasView::waitForCaptures() { captures_.waitForDone(); }

}  // namespace kivo
