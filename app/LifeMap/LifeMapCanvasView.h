#pragma once
// The Qt Quick item that shows the core's LifeMap canvas (drawn on the CPU) and drives it.
//
// - The canvas is made at the item's pixel size (points times the window's pixel ratio, rounded
//   up, at least 16 each way: the canvas's own minimum) once the item is in a window with a
//   positive size. A smaller item shows the canvas's top-left part.
// - Frames are drawn on demand: a request polishes the item; updatePolish renders, copies the
//   presented frame into a reused buffer, and the texture node shows it. After a frame the canvas
//   says whether it still animates: idle (nothing more), subtle (one frame after 1/12 s) or full
//   (the next frame after the window's swap). Nothing is drawn while hidden or windowless; the
//   request waits.
// - Input goes to the canvas in renderer pixels: item points times the pixel ratio, from the
//   top-left. Click counts come from the events' timestamps and positions (the platform's
//   double-click interval and distance). A single click's release waits for the double-click
//   interval, so a double click never selects first; the next press settles it: a press that
//   continues the click (count 2 or more) cancels it, any other sends it first. Hover positions
//   are sent only once the pointer rests for 0.25 s.
// - The canvas's reports come back as notifications; this item turns a drill-down or pop into a
//   scope of its graph data, a selection into item points, and tells its owner by signals.
// - The renderer is one per process. It belongs to the item that made it last: only that item
//   talks to it, hears its reports and, at tear-down, unregisters the callbacks and shuts it down.
//   An item whose renderer was taken by a newer one stays quiet.
// - Making the renderer and reloading its graph both read the whole life graph, so they run on one
//   worker (one at a time, in the order asked) and the window never waits for them: until the
//   renderer is made the item shows nothing (the map's loading state), and a reload keeps the
//   frame shown until the new graph is in. The renderer reads the graph when it is made, so a
//   reload follows only for data that came while it was being made.
// - Minimap images are read back off the GUI thread, 0.4 s after the last change asking for one.
//
// All timing runs on an injected clock (CanvasClock); the application's is the system clock.
#include <QImage>
#include <QPointF>
#include <QQuickItem>
#include <QThreadPool>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>

#include "LifeMap/CanvasClock.h"
#include "LifeMap/GraphScope.h"
#include "LifeMap/LifeMapCanvas.h"
#include "Services/Glue/Core/GraphRecords.h"

class QSGTexture;

namespace kivo {

class HUDState;

// The LifeMap data as items pass it around: shared and never changed once made.
using LifeMapDataRef = std::shared_ptr<const GlueService::LifeMapData>;

// The scope of a node of `data` (the first with that id), none when it is not there.
std::optional<GraphScope> scopeForNodeID(const GlueService::LifeMapData* data, const QString& id);

// A wheel event's scroll in points: the pixel delta when the device gives one, else the angle
// delta at 15 points per notch (120 eighths of a degree).
QPointF wheelScrollPoints(QPoint pixelDelta, QPoint angleDelta);

// Click counting from press timestamps (milliseconds) and positions (points): a press within the
// interval of the previous press and within the distance of it continues the click.
class ClickCounter {
 public:
  uint32_t press(uint64_t timestampMs, QPointF position, int intervalMs, double distance);

 private:
  std::optional<uint64_t> lastTime_;
  QPointF lastPosition_;
  uint32_t count_ = 0;
};

class LifeMapCanvasView : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariant graphData READ graphDataValue WRITE setGraphDataValue NOTIFY graphDataChanged)
  Q_PROPERTY(QVariantMap leverageScores READ leverageScores WRITE setLeverageScores NOTIFY leverageScoresChanged)
  Q_PROPERTY(int minimapCaptureTrigger READ minimapCaptureTrigger WRITE setMinimapCaptureTrigger NOTIFY
                 minimapCaptureTriggerChanged)
  Q_PROPERTY(kivo::GraphScope scope READ scope WRITE setScope NOTIFY scopeChanged)
  Q_PROPERTY(QVariant restoredCameraState READ restoredCameraValue WRITE setRestoredCameraValue NOTIFY
                 restoredCameraStateChanged)
  Q_PROPERTY(bool rendererReady READ isOwner NOTIFY rendererReadyChanged)

 public:
  // What items get from the application: a clock for each new item, where minimap images go, and
  // the HUD state whose pending navigation they take.
  struct Services {
    std::function<std::shared_ptr<CanvasClock>()> clock;
    std::function<void(const QImage&)> minimapSink;
    std::function<HUDState*()> hudState;
  };
  static Services services();
  // Used by items made after the call.
  static void setServices(Services services);

  explicit LifeMapCanvasView(QQuickItem* parent = nullptr);
  ~LifeMapCanvasView() override;

  const LifeMapDataRef& graphData() const { return graphData_; }
  // A value equal to the current one changes nothing; another one (none included) reloads the
  // canvas and asks for a frame once the canvas is made.
  void setGraphData(LifeMapDataRef data);
  QVariant graphDataValue() const;
  void setGraphDataValue(const QVariant& value);
  QVariantMap leverageScores() const { return leverageScores_; }
  void setLeverageScores(const QVariantMap& scores);
  int minimapCaptureTrigger() const { return minimapCaptureTrigger_; }
  void setMinimapCaptureTrigger(int trigger);
  const GraphScope& scope() const { return scope_; }
  void setScope(const GraphScope& scope);
  const std::optional<SkivLifeMapCameraState>& restoredCameraState() const { return restoredCamera_; }
  void setRestoredCameraState(const std::optional<SkivLifeMapCameraState>& state);
  QVariant restoredCameraValue() const;
  void setRestoredCameraValue(const QVariant& value);

  // Made the renderer and still holds it.
  bool isOwner() const;
  // Renderer pixels per item point.
  double pixelRatio() const;
  // Tests: a fixed ratio instead of the window's (0 = the window's).
  void setPixelRatioOverride(double ratio);
  // The canvas's size in pixels (empty before it is made).
  QSize canvasSize() const { return canvasSize_; }
  // The last presented frame as shown (the canvas's top-left part of the item's pixel size).
  QImage shownFrame() const;
  // A frame has been asked for and not drawn yet.
  bool framePending() const { return framePending_; }

  Q_INVOKABLE void resetCamera();
  Q_INVOKABLE void scheduleMinimapCaptureDebounced(double delay = 0.4);
  Q_INVOKABLE void captureMinimapIfNeeded();
  Q_INVOKABLE void captureMinimapSynchronouslyIfNeeded();
  // Waits until queued minimap read-backs are done (their images still reach the sink queued).
  void waitForCaptures();
  // Waits until every renderer make and reload asked for has run and reported back on this
  // thread (tests, tear-down); GUI thread only.
  static void waitForLoads();

 signals:
  void graphDataChanged();
  void leverageScoresChanged();
  void minimapCaptureTriggerChanged();
  void scopeChanged();
  void restoredCameraStateChanged();
  void rendererReadyChanged();
  void drillDown(const kivo::GraphScope& scope);
  void popFocus(const kivo::GraphScope& scope);
  // The canvas's selection record, a select's point in item points (QVariant of
  // SkivLifeMapSelectionEvent, so QML can hand it on).
  void selectionEvent(const QVariant& event);
  void viewportChanged();

 protected:
  void updatePolish() override;
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;
  void releaseResources() override;
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseUngrabEvent() override;
  void hoverEnterEvent(QHoverEvent* event) override;
  void hoverMoveEvent(QHoverEvent* event) override;
  void hoverLeaveEvent(QHoverEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  QSize pixelSizeOfItem() const;
  QPointF toRendererPixels(QPointF itemPoint) const;
  void ensureInitialized();
  void finishInitialize(bool made, QSize canvas);
  void reloadGraph();
  void requestFrame();
  void polishIfPossible();
  void renderFrame();
  void scheduleNextFrame(SkivLifeMapRedrawHint hint);
  void applyRestoredCameraIfWaiting();
  void consumePendingNavigationIfNeeded();
  void handleNavigation(const QVariant& object);
  void handleSelection(const QVariant& object);
  void sendDeferredRelease();
  void watchWindow(QQuickWindow* window);

  Services services_;
  std::shared_ptr<CanvasClock> clock_;
  HUDState* hud_ = nullptr;

  LifeMapDataRef graphData_;
  QVariantMap leverageScores_;
  int minimapCaptureTrigger_ = 0;
  GraphScope scope_;
  std::optional<SkivLifeMapCameraState> restoredCamera_;
  bool restoredCameraApplied_ = false;

  bool initialized_ = false;
  bool initializing_ = false;       // a make runs on the load worker
  bool reloadAfterInitialize_ = false;  // data came while it ran
  QSize canvasSize_;
  double pixelRatioOverride_ = 0;
  bool framePending_ = false;
  bool frameAfterSwap_ = false;
  QImage frame_;          // reused buffer of the canvas's size
  bool frameChanged_ = false;
  QSize shownPixels_;     // the part of the frame the item shows

  DeferredWork subtleFrame_;
  DeferredWork minimapCapture_;
  DeferredWork hover_;
  DeferredWork select_;
  ClickCounter clicks_;
  uint32_t pressCount_ = 0;
  bool pressed_ = false;

  QThreadPool captures_;
  QMetaObject::Connection swapConnection_;
  std::vector<int> observerTokens_;
};

}  // namespace kivo

Q_DECLARE_METATYPE(kivo::LifeMapDataRef)
Q_DECLARE_METATYPE(kivo::SkivLifeMapCameraState)
