#pragma once
// The bridge command "screenshot.capture": the application's window as a PNG file, with the LifeMap
// canvas's own last frame drawn where the canvas sits (the window grab does not hold the canvas's
// pixels). The window part runs on the GUI thread under the dispatcher's bounded wait; the frame,
// the composition and the writing run off it. Canvas trouble is no error: the plain window image
// is written then.
#include <QImage>
#include <QJsonObject>
#include <QRect>
#include <QRectF>
#include <QString>
#include <functional>
#include <optional>

#include "Services/Glue/Qt/GlueBridge.h"

class QQuickItem;
class QQuickWindow;

namespace kivo {

// What the GUI-thread part hands to the writing part.
struct ScreenshotCaptureContext {
  QImage baseImage;                            // the window's content, in pixels
  QRectF contentBounds;                        // the content's bounds, in points
  bool contentIsFlipped = true;                // Qt's items grow downwards
  std::optional<QRectF> lifeMapFrameInContent;  // the visible canvas, in content points
};

// The canvas item of a window: the first visible item named "lifeMapCanvas" (depth first).
QQuickItem* findLifeMapCanvas(QQuickItem* root);
// The visible canvas rectangle in the content's points, or none (absent, hidden, transparent, or
// outside the content).
std::optional<QRectF> visibleLifeMapFrame(QQuickWindow* window);

// The payload's "output" (trimmed, a leading "~" expanded) or a new temporary file name.
GlueService::BridgeResult<QString> screenshotOutputPath(const QJsonObject& payload);
// Where the canvas frame goes in the base image, in pixels with the origin at the image's top left:
// computed in a bottom-left space and converted once. Empty when nothing of the canvas is visible.
QRect lifeMapTargetRectInPixels(QSize basePixels, const QRectF& contentBounds, bool contentIsFlipped,
                                const QRectF& lifeMapFrameInContent);
// The base image with the frame drawn over the target (the base alone when the frame or target is
// unusable), written as PNG through a file that replaces the target only when complete.
using FrameSource = std::function<std::optional<QImage>()>;
GlueService::BridgeResult<QString> composeAndWriteScreenshot(const ScreenshotCaptureContext& context,
                                                             const FrameSource& frame, const QString& path);
// The canvas's last frame from the core, as an image.
std::optional<QImage> coreLifeMapFrame();

// The command body: the window of `window()` (the first top-level Quick window when it gives none).
GlueService::BridgeResult<QJsonObject> captureScreenshot(const QJsonObject& payload,
                                                         const std::function<QQuickWindow*()>& window = {},
                                                         const FrameSource& frame = coreLifeMapFrame);
// Installs the body as "screenshot.capture".
void registerScreenshotCommand();

}  // namespace kivo
