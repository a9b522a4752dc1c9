/*
 * Wraps the core's C canvas calls so that failures are logged and returned in one way, and turns
 * the core's callbacks into notifications. Outgoing calls convert their arguments (sizes to whole
 * pixels, coordinates to float), run the core function and hand its bool to canvasCall. Reports
 * come the other way: a callback copies the core's texts into an event, and postQueued delivers it
 * once the event loop runs. The canvas state stays in the core; nothing is cached here between
 * calls.
 */
#include "LifeMap/LifeMapCanvas.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cmath>

#include "Notifications/Notifications.h"

namespace kivo {

std::optional<SkivLifeMapRedrawHint> redrawHintFromRaw(uint32_t raw) {
  // The hints run from 0 to 2 without a gap, so this one test makes the cast valid. A new hint
  // needs the limit raised with it.
  if (raw > 2) return std::nullopt;
  return static_cast<SkivLifeMapRedrawHint>(raw);
}

// Qt numbers its gesture states one after another while the canvas reads separate bits, so a plain
// cast would send 2 for an update instead of 4. A state outside the four cases gives 0, no bit at
// all.
uint32_t magnifyPhase(Qt::GestureState state) {
  switch (state) {
    case Qt::GestureStarted: return 1;
    case Qt::GestureUpdated: return 4;
    case Qt::GestureFinished: return 8;
    case Qt::GestureCanceled: return 16;
    default: return 0;
  }
}

namespace GlueService {

namespace {

constexpr double kSizeLimit = 4294967296.0;

// A pixel size as the canvas takes it: rounded up, at least 1; none when it is not finite or not
// below 2^32.
std::optional<uint32_t> pixelSize(double value) {
  // NaN and both infinities fail the first test. A negative size is not refused: it passes here
  // and comes out as 1.
  if (!std::isfinite(value) || value >= kSizeLimit) return std::nullopt;
  const double up = std::ceil(value);
  // 300.2 gives 301; 0 and -5 both give 1.
  return up < 1 ? 1u : static_cast<uint32_t>(up);
}

// Callers pass the core call itself as `ok`, so it has already run when this body starts, and
// failedCall follows directly on the call that failed.
Result<bool> canvasCall(std::string_view operation, bool ok) {
  if (ok) return true;
  return std::unexpected(failedCall(operation, Logging::Logged));
}

template <class F>
Result<bool> sizedCall(std::string_view operation, double width, double height, F&& call) {
  const auto w = pixelSize(width);
  const auto h = pixelSize(height);
  // One bad side refuses the whole call. The core is never entered, so there is no core error to
  // fetch: the failure and its log line are made here from the fixed text.
  if (!w || !h) {
    Failure failure{FailureKind::Call, "size must be finite and below 4294967296 pixels", 0};
    std::string line(operation);
    line.append(" failed: ").append(*failure.error);
    log(line);
    return std::unexpected(std::move(failure));
  }
  return canvasCall(operation, call(*w, *h));
}

// The canvas takes floats, so coordinates, deltas and camera values lose precision beyond about
// seven digits.
float point(double v) { return static_cast<float>(v); }

// Null stays apart from an empty text, and the characters are copied, so the result outlives the
// core's pointer.
std::optional<QString> copied(const char* text) {
  if (text == nullptr) return std::nullopt;
  return QString::fromUtf8(text);
}

// Posts on the GUI thread after the current call returned, in the order of the posts.
void postQueued(const QString& name, QVariant object) {
  QCoreApplication* app = QCoreApplication::instance();
  // Without an application object there is no event loop to deliver on, and the report is dropped.
  if (app == nullptr) return;
  QMetaObject::invokeMethod(
      app, [name, object = std::move(object)] { NotificationCenter::defaultCenter()->post(name, object); },
      Qt::QueuedConnection);
}

}  // namespace

Result<bool> skivLifeMapInitialize(double width, double height) {
  // The log name has no _cpu ending, unlike the function called, so search the log for the name
  // given here.
  return sizedCall("glue_skiv_lifemap_initialize", width, height,
                   [](uint32_t w, uint32_t h) { return glue_skiv_lifemap_initialize_cpu(w, h); });
}

void skivLifeMapShutdown() { glue_skiv_lifemap_shutdown(); }

Result<bool> skivLifeMapResize(double width, double height) {
  return sizedCall("glue_skiv_lifemap_resize", width, height,
                   [](uint32_t w, uint32_t h) { return glue_skiv_lifemap_resize(w, h); });
}

std::optional<SkivLifeMapRedrawHint> skivLifeMapRenderFrame() {
  const int32_t raw = glue_skiv_lifemap_render_frame();
  // Only -1 means that the call failed and is logged through failedCall. Other negative values
  // count as unknown hints below.
  if (raw == -1) {
    (void)failedCall("glue_skiv_lifemap_render_frame", Logging::Logged);
    return std::nullopt;
  }
  // Negative values are sorted out before the cast. A raw -2 gives no hint and is logged as
  // 4294967294.
  auto hint = raw < 0 ? std::nullopt : redrawHintFromRaw(static_cast<uint32_t>(raw));
  if (!hint)
    log("glue_skiv_lifemap_render_frame returned unknown redraw hint: " + std::to_string(static_cast<uint32_t>(raw)));
  return hint;
}

Result<bool> skivLifeMapReload() { return canvasCall("glue_skiv_lifemap_reload", glue_skiv_lifemap_reload()); }

Result<bool> skivLifeMapMouseDown(double x, double y, uint32_t clickCount) {
  return canvasCall("glue_skiv_lifemap_mouse_down", glue_skiv_lifemap_mouse_down(clickCount, point(x), point(y)));
}
Result<bool> skivLifeMapMouseUp(double x, double y, uint32_t clickCount) {
  return canvasCall("glue_skiv_lifemap_mouse_up", glue_skiv_lifemap_mouse_up(clickCount, point(x), point(y)));
}
Result<bool> skivLifeMapMouseMoved(double x, double y) {
  return canvasCall("glue_skiv_lifemap_mouse_moved", glue_skiv_lifemap_mouse_moved(point(x), point(y)));
}
Result<bool> skivLifeMapMouseDragged(double x, double y) {
  return canvasCall("glue_skiv_lifemap_mouse_dragged", glue_skiv_lifemap_mouse_dragged(point(x), point(y)));
}
Result<bool> skivLifeMapMouseExited() {
  return canvasCall("glue_skiv_lifemap_mouse_exited", glue_skiv_lifemap_mouse_exited());
}
Result<bool> skivLifeMapPan(double deltaX, double deltaY) {
  return canvasCall("glue_skiv_lifemap_pan", glue_skiv_lifemap_pan(point(deltaX), point(deltaY)));
}
Result<bool> skivLifeMapZoom(double delta, double focusX, double focusY) {
  return canvasCall("glue_skiv_lifemap_zoom", glue_skiv_lifemap_zoom(point(delta), point(focusX), point(focusY)));
}
// The overload with a gesture phase calls a different core function and logs under that name;
// magnifyPhase gives the bits it expects.
Result<bool> skivLifeMapZoom(double delta, double focusX, double focusY, uint32_t gesturePhaseRaw) {
  return canvasCall("glue_skiv_lifemap_zoom_with_phase",
                    glue_skiv_lifemap_zoom_with_phase(gesturePhaseRaw, point(delta), point(focusX), point(focusY)));
}
Result<bool> skivLifeMapSetCamera(const SkivLifeMapCameraState& state) {
  // Narrowed to float: a zoom of 0.1 goes out as about 0.10000000149, so a state read back with
  // skivLifeMapGetCamera need not equal the one set.
  return canvasCall("glue_skiv_lifemap_set_camera",
                    glue_skiv_lifemap_set_camera(point(state.panX), point(state.panY), point(state.zoom)));
}

std::optional<SkivLifeMapCameraState> skivLifeMapGetCamera() {
  // The core writes through these pointers. On failure they are discarded, so the starting values
  // never pass for a real camera.
  float panX = 0, panY = 0, zoom = 1;
  if (!canvasCall("glue_skiv_lifemap_get_camera", glue_skiv_lifemap_get_camera(&panX, &panY, &zoom))) return std::nullopt;
  return SkivLifeMapCameraState{panX, panY, zoom};
}

Result<bool> skivLifeMapResetCamera() {
  return canvasCall("glue_skiv_lifemap_reset_camera", glue_skiv_lifemap_reset_camera());
}

Result<bool> skivLifeMapPopFocus(int64_t toDepth) {
  // Clamped before the cast, which would otherwise wrap: -1 would become 4294967295 and 4294967296
  // would become 0.
  const auto depth = static_cast<uint32_t>(std::clamp<int64_t>(toDepth, 0, 4294967295LL));
  return canvasCall("glue_skiv_lifemap_pop_focus_to_depth", glue_skiv_lifemap_pop_focus_to_depth(depth));
}

Result<bool> skivLifeMapFocusNode(const std::string& id) {
  return canvasCall("glue_skiv_lifemap_focus_node", glue_skiv_lifemap_focus_node(id.c_str()));
}

std::optional<SkivLifeMapFrame> skivLifeMapCaptureFrameRGBA() {
  uint8_t* bytes = nullptr;
  size_t length = 0;
  uint32_t width = 0, height = 0;
  if (!canvasCall("glue_skiv_lifemap_capture_frame_rgba",
                  glue_skiv_lifemap_capture_frame_rgba(&bytes, &length, &width, &height)))
    return std::nullopt;
  if (bytes == nullptr) return std::nullopt;
  // Takes charge of the core's buffer before the copy is made, so that it is released when this
  // function is left.
  CoreBytes owned(bytes, length);
  return SkivLifeMapFrame{owned.copy(), width, height};
}

std::optional<QImage> skivLifeMapCopyPresentedFrame(QSize canvasSize) {
  if (canvasSize.isEmpty()) {
    log("glue_skiv_lifemap_copy_presented_frame failed: empty size");
    return std::nullopt;
  }
  QImage image(canvasSize, QImage::Format_RGBA8888);
  // QImage reports a failed allocation by being null rather than by throwing.
  if (image.isNull()) {
    log("glue_skiv_lifemap_copy_presented_frame failed: out of memory");
    return std::nullopt;
  }
  // The new image's pixels are uninitialised, so on failure it is dropped here and not returned.
  if (!skivLifeMapCopyPresentedFrame(image)) return std::nullopt;
  return image;
}

bool skivLifeMapCopyPresentedFrame(QImage& into) {
  // The core writes 4 bytes a pixel, so another depth would not match the row layout. Such an
  // image gets the same log line as an empty one.
  if (into.isNull() || into.depth() != 32) {
    log("glue_skiv_lifemap_copy_presented_frame failed: empty size");
    return false;
  }
  // bits() detaches a shared image first, so other copies of it keep the old frame. The row length
  // is passed along, so rows need not be packed.
  const bool ok = glue_skiv_lifemap_copy_presented_frame(into.bits(), static_cast<size_t>(into.bytesPerLine()),
                                                         static_cast<uint32_t>(into.width()),
                                                         static_cast<uint32_t>(into.height()));
  return canvasCall("glue_skiv_lifemap_copy_presented_frame", ok).has_value();
}

Result<bool> skivLifeMapRegisterSelectionCallback() {
  return canvasCall("glue_skiv_lifemap_register_selection_callback",
                    glue_skiv_lifemap_register_selection_callback(&glueSkivLifeMapSelectionCallback));
}
Result<bool> skivLifeMapUnregisterSelectionCallback() {
  return canvasCall("glue_skiv_lifemap_unregister_selection_callback", glue_skiv_lifemap_unregister_selection_callback());
}
Result<bool> skivLifeMapRegisterNavigationCallback() {
  return canvasCall("glue_skiv_lifemap_register_navigation_callback",
                    glue_skiv_lifemap_register_navigation_callback(&glueSkivLifeMapNavigationCallback));
}
Result<bool> skivLifeMapUnregisterNavigationCallback() {
  return canvasCall("glue_skiv_lifemap_unregister_navigation_callback",
                    glue_skiv_lifemap_unregister_navigation_callback());
}

void glueSkivLifeMapSelectionCallback(uint32_t kindRaw, const char* nodeIdPtr, const char* nodeKindPtr,
                                      const char* nodeNamePtr, float screenX, float screenY) noexcept {
  // Other kinds have no enumerator and are dropped without a log line.
  if (kindRaw != 1 && kindRaw != 2) return;
  try {
    // The event is read only after this function has returned, so it holds copies of the texts and
    // not the core's pointers.
    SkivLifeMapSelectionEvent event{static_cast<SkivLifeMapSelectionEventKind>(kindRaw), copied(nodeIdPtr),
                                    copied(nodeKindPtr), copied(nodeNamePtr), screenX, screenY};
    postQueued(notification::skivLifeMapSelectionEvent, QVariant::fromValue(std::move(event)));
  } catch (...) {
    // Out of memory while copying: the report is lost; the canvas goes on.
  }
}

void glueSkivLifeMapNavigationCallback(uint32_t kindRaw, const char* nodeIdPtr, const char* breadcrumbPtr,
                                       uint32_t depth) noexcept {
  if (kindRaw != 1 && kindRaw != 2) return;
  // The function is noexcept, so an exception that got out would end the process. If one is thrown
  // here, this report is lost without a log line.
  try {
    // A breadcrumb that is not a JSON array of texts is read as the top level.
    QStringList breadcrumb;
    // A null pointer reads as an empty array. Text that does not parse gives a document that is no
    // array, and the breadcrumb stays empty.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(breadcrumbPtr ? breadcrumbPtr : "[]"));
    if (doc.isArray()) {
      const QJsonArray items = doc.array();
      for (const QJsonValue& item : items) {
        // One item that is not a text voids the whole path: ["Home", 3] gives an empty breadcrumb,
        // not just Home.
        if (!item.isString()) {
          breadcrumb.clear();
          break;
        }
        breadcrumb.push_back(item.toString());
      }
    }
    // The depth is the core's own number, not the breadcrumb's length, so the two can differ when
    // the breadcrumb was cleared above.
    SkivLifeMapNavigationEvent event{static_cast<SkivLifeMapNavigationEventKind>(kindRaw), copied(nodeIdPtr),
                                     std::move(breadcrumb), static_cast<int64_t>(depth)};
    postQueued(notification::skivLifeMapNavigationEvent, QVariant::fromValue(std::move(event)));
  } catch (...) {
  }
}

}  // namespace GlueService
}  // namespace kivo
