#pragma once
// The LifeMap canvas lives in the core (drawn on the CPU, one per process). These calls drive it:
// create and size it, render a frame and learn whether more are wanted, forward input, read and
// set the camera, move the focus, and take the frame as pixels. A failed call leaves one line
// "[GlueService] <operation> failed: <error or unknown error>" and changes nothing else.
//
// The canvas reports selections and focus changes through two callbacks; they copy what they get
// and post it as a notification on the GUI thread, always queued (also from the GUI thread), so
// observers run after the canvas call returned and see the reports in the order they came.
#include <QImage>
#include <QMetaType>
#include <QSize>
#include <QString>
#include <QStringList>
#include <Qt>
#include <cstdint>
#include <optional>
#include <vector>

#include "Services/Glue/Core/GlueService.h"

namespace kivo {

namespace notification {
// Posted with a SkivLifeMapSelectionEvent / SkivLifeMapNavigationEvent as the object.
inline const QString skivLifeMapSelectionEvent = QStringLiteral("skivLifeMapSelectionEvent");
inline const QString skivLifeMapNavigationEvent = QStringLiteral("skivLifeMapNavigationEvent");
}  // namespace notification

// What the canvas wants after a frame.
enum class SkivLifeMapRedrawHint : uint32_t {
  idle = 0,             // draw again only after input or a change
  animatingSubtle = 1,  // keep drawing at the low rate
  animatingFull = 2,    // keep drawing at the full rate
};
std::optional<SkivLifeMapRedrawHint> redrawHintFromRaw(uint32_t raw);

struct SkivLifeMapCameraState {
  double panX = 0;
  double panY = 0;
  double zoom = 1;
  bool operator==(const SkivLifeMapCameraState&) const = default;
};

enum class SkivLifeMapSelectionEventKind : uint32_t { select = 1, deselect = 2 };
enum class SkivLifeMapNavigationEventKind : uint32_t { drillDown = 1, popFocus = 2 };

struct SkivLifeMapSelectionEvent {
  SkivLifeMapSelectionEventKind kind = SkivLifeMapSelectionEventKind::select;
  std::optional<QString> nodeID;
  std::optional<QString> nodeKind;
  std::optional<QString> nodeName;
  float screenX = 0;
  float screenY = 0;
  bool operator==(const SkivLifeMapSelectionEvent&) const = default;
};

struct SkivLifeMapNavigationEvent {
  SkivLifeMapNavigationEventKind kind = SkivLifeMapNavigationEventKind::drillDown;
  std::optional<QString> nodeID;
  QStringList breadcrumb;  // the focus path after the change, innermost last
  int64_t depth = 0;
  bool operator==(const SkivLifeMapNavigationEvent&) const = default;
};

// One captured frame: width x height x 4 bytes, RGBA, rows packed.
struct SkivLifeMapFrame {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The magnify phase bits the canvas reads (1 began, 4 changed, 8 ended, 16 cancelled) for a Qt
// gesture state.
uint32_t magnifyPhase(Qt::GestureState state);

namespace GlueService {

// Sizes are pixels, rounded up, at least 1. A size that is not finite or not below 2^32 is refused
// before the core (with the call's line): it would otherwise wrap or be undefined on conversion.
Result<bool> skivLifeMapInitialize(double width, double height);
void skivLifeMapShutdown();
Result<bool> skivLifeMapResize(double width, double height);
// The hint, or none with "glue_skiv_lifemap_render_frame failed: <error>" (-1) or
// "glue_skiv_lifemap_render_frame returned unknown redraw hint: <value as unsigned>".
std::optional<SkivLifeMapRedrawHint> skivLifeMapRenderFrame();
Result<bool> skivLifeMapReload();
Result<bool> skivLifeMapMouseDown(double x, double y, uint32_t clickCount);
Result<bool> skivLifeMapMouseUp(double x, double y, uint32_t clickCount);
Result<bool> skivLifeMapMouseMoved(double x, double y);
Result<bool> skivLifeMapMouseDragged(double x, double y);
Result<bool> skivLifeMapMouseExited();
Result<bool> skivLifeMapPan(double deltaX, double deltaY);
Result<bool> skivLifeMapZoom(double delta, double focusX, double focusY);
Result<bool> skivLifeMapZoom(double delta, double focusX, double focusY, uint32_t gesturePhaseRaw);
Result<bool> skivLifeMapSetCamera(const SkivLifeMapCameraState& state);
std::optional<SkivLifeMapCameraState> skivLifeMapGetCamera();
Result<bool> skivLifeMapResetCamera();
// depth below 0 is 0, above 4,294,967,295 that.
Result<bool> skivLifeMapPopFocus(int64_t toDepth);
Result<bool> skivLifeMapFocusNode(const std::string& id);
// The last main pass; none on failure (with the line) or when the core gave no pixels (no line).
// The core's buffer is released once, right after the copy.
std::optional<SkivLifeMapFrame> skivLifeMapCaptureFrameRGBA();
// The presented frame (main pass and glow) as an RGBA8888 image of the canvas's size; none with
// "glue_skiv_lifemap_copy_presented_frame failed: <error>".
std::optional<QImage> skivLifeMapCopyPresentedFrame(QSize canvasSize);
// The same into an image of the canvas's size (4 bytes a pixel), reused from frame to frame; false
// with the same line on failure.
bool skivLifeMapCopyPresentedFrame(QImage& into);
Result<bool> skivLifeMapRegisterSelectionCallback();
Result<bool> skivLifeMapUnregisterSelectionCallback();
Result<bool> skivLifeMapRegisterNavigationCallback();
Result<bool> skivLifeMapUnregisterNavigationCallback();

// The callbacks handed to the core (tests call them directly).
void glueSkivLifeMapSelectionCallback(uint32_t kindRaw, const char* nodeIdPtr, const char* nodeKindPtr,
                                      const char* nodeNamePtr, float screenX, float screenY) noexcept;
void glueSkivLifeMapNavigationCallback(uint32_t kindRaw, const char* nodeIdPtr, const char* breadcrumbPtr,
                                       uint32_t depth) noexcept;

}  // namespace GlueService
}  // namespace kivo

Q_DECLARE_METATYPE(kivo::SkivLifeMapSelectionEvent)
Q_DECLARE_METATYPE(kivo::SkivLifeMapNavigationEvent)
