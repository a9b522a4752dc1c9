/*
 * Takes a picture of a Quick window and writes it as a PNG, returning the path in a JSON object.
 * captureScreenshot does everything that touches the window in one main-thread step, and the
 * result leaves that step as a ScreenshotCaptureContext, so the later work needs no window or
 * item. The output path is settled next, and then composeAndWriteScreenshot fetches the canvas
 * frame, paints it over the grab and saves the file. Each step returns a BridgeResult, and the
 * first error ends the command.
 */
#include "LifeMap/ScreenshotCommand.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSaveFile>
#include <QUuid>
#include <cmath>

#include "LifeMap/LifeMapCanvas.h"

namespace kivo {

using GlueService::BridgeResult;
using GlueService::GlueBridgeError;

// The match is on the object name alone; whether the item can be seen is decided in
// visibleLifeMapFrame. A parent is tested before its children, so the outermost match on a branch
// wins.
QQuickItem* findLifeMapCanvas(QQuickItem* root) {
  if (root == nullptr) return nullptr;
  if (root->objectName() == QLatin1String("lifeMapCanvas")) return root;
  const auto children = root->childItems();
  for (QQuickItem* child : children)
    if (QQuickItem* found = findLifeMapCanvas(child)) return found;
  return nullptr;
}

std::optional<QRectF> visibleLifeMapFrame(QQuickWindow* window) {
  if (window == nullptr) return std::nullopt;
  QQuickItem* canvas = findLifeMapCanvas(window->contentItem());
  // isVisible() is already false when an ancestor is hidden, while opacity() is the item's own
  // value only.
  if (canvas == nullptr || canvas->window() == nullptr || !canvas->isVisible() || canvas->opacity() <= 0)
    return std::nullopt;
  // The canvas is mapped to content coordinates and then cut to the window: a canvas from x = -50
  // to 350 in a window 300 wide yields 0 to 300.
  const QRectF inContent = canvas->mapRectToItem(window->contentItem(), QRectF(0, 0, canvas->width(), canvas->height()));
  const QRectF bounds(0, 0, window->width(), window->height());
  const QRectF visible = inContent.intersected(bounds);
  if (visible.isEmpty()) return std::nullopt;
  return visible;
}

// A missing "output" or one that is not a string falls through to the temporary name; a string
// that is blank after trimming is an error instead.
BridgeResult<QString> screenshotOutputPath(const QJsonObject& payload) {
  const QJsonValue output = payload.value(QStringLiteral("output"));
  if (output.isString()) {
    QString path = output.toString().trimmed();
    if (path.isEmpty()) return std::unexpected(GlueBridgeError::invalidParameter("'output' must be a non-empty path"));
    // mid(1) drops only the tilde, so "~/a.png" keeps its slash after the home path. A form like
    // "~name/a.png" is left as it is.
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/"))) path = QDir::homePath() + path.mid(1);
    return path;
  }
  return QDir::tempPath() + QStringLiteral("/kivo-screenshot-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
         QStringLiteral(".png");
}

// With an 800x600 image, 400x300 flipped content and a canvas at (10, 20) sized 100x50, both
// scales are 2. That gives x = 20 and y = 2 * (300 - 70) = 460, so top is 560 and the result is
// (20, 40, 200, 100).
QRect lifeMapTargetRectInPixels(QSize basePixels, const QRectF& contentBounds, bool contentIsFlipped,
                                const QRectF& lifeMapFrameInContent) {
  // Both sizes are divisors below.
  if (contentBounds.width() <= 0 || contentBounds.height() <= 0) return {};
  const QRectF hit = lifeMapFrameInContent.intersected(contentBounds);
  if (hit.isEmpty()) return {};
  const double sx = basePixels.width() / contentBounds.width();
  const double sy = basePixels.height() / contentBounds.height();
  // In a space whose origin is the image's bottom left.
  const double x = sx * (hit.left() - contentBounds.left());
  const double y = contentIsFlipped ? sy * (contentBounds.bottom() - hit.bottom()) : sy * (hit.top() - contentBounds.top());
  const double w = sx * hit.width();
  const double h = sy * hit.height();
  // Rounding goes outwards so that partly covered pixels belong to the target: x = 10.5 with w =
  // 20 covers 10 to 31.
  const double left = std::floor(x), bottom = std::floor(y);
  const double right = std::ceil(x + w), top = std::ceil(y + h);
  // Once, to Qt's top-left origin.
  return QRect(static_cast<int>(left), static_cast<int>(basePixels.height() - top), static_cast<int>(right - left),
               static_cast<int>(top - bottom));
}

std::optional<QImage> coreLifeMapFrame() {
  auto frame = GlueService::skivLifeMapCaptureFrameRGBA();
  // The cast makes the byte count a size_t product. At four bytes a pixel, a 100x50 frame needs at
  // least 20000 bytes.
  if (!frame || frame->width < 1 || frame->height < 1 ||
      frame->pixels.size() < static_cast<size_t>(frame->width) * frame->height * 4)
    return std::nullopt;
  // This constructor borrows the buffer, and the stride given says that rows follow each other
  // without padding.
  QImage image(frame->pixels.data(), static_cast<int>(frame->width), static_cast<int>(frame->height),
               static_cast<qsizetype>(frame->width) * 4, QImage::Format_RGBA8888_Premultiplied);
  return image.copy();  // the pixels outlive the frame
}

BridgeResult<QString> composeAndWriteScreenshot(const ScreenshotCaptureContext& context, const FrameSource& frame,
                                                const QString& path) {
  QImage image = context.baseImage;
  if (context.lifeMapFrameInContent && frame) {
    const std::optional<QImage> canvas = frame();
    const QRect target = lifeMapTargetRectInPixels(context.baseImage.size(), context.contentBounds,
                                                   context.contentIsFlipped, *context.lifeMapFrameInContent);
    if (canvas && !canvas->isNull() && !target.isEmpty()) {
      // Converting yields a premultiplied format that QPainter can draw on; the context's own
      // image is not altered.
      image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
      QPainter painter(&image);
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      // The frame is stretched to the target when their sizes differ, hence the smooth transform
      // hint.
      painter.drawImage(QRectF(target), *canvas);
    }
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    return std::unexpected(GlueBridgeError::invalidPayload("Failed to write screenshot to " + path + ": " + file.errorString()));
  if (!image.save(&file, "PNG")) {
    // Drops the partial data, so a file already at the path stays as it was.
    file.cancelWriting();
    return std::unexpected(GlueBridgeError::invalidPayload("Failed to encode screenshot as PNG"));
  }
  // The target is replaced only here, so a failure at this point must be reported like a failed
  // open.
  if (!file.commit())
    return std::unexpected(GlueBridgeError::invalidPayload("Failed to write screenshot to " + path + ": " + file.errorString()));
  return path;
}

BridgeResult<QJsonObject> captureScreenshot(const QJsonObject& payload, const std::function<QQuickWindow*()>& window,
                                            const FrameSource& frame) {
  auto context = GlueService::runBridgeOnMainThread<ScreenshotCaptureContext>([&]() -> BridgeResult<ScreenshotCaptureContext> {
    QQuickWindow* w = window ? window() : nullptr;
    if (w == nullptr) {
      const auto windows = QGuiApplication::topLevelWindows();
      // The assignment inside the condition leaves w null when no top-level window is a Quick
      // window, which the next check reports.
      for (QWindow* candidate : windows)
        if ((w = qobject_cast<QQuickWindow*>(candidate))) break;
    }
    if (w == nullptr) return std::unexpected(GlueBridgeError::invalidPayload("No Kivo window is available"));
    if (w->contentItem() == nullptr) return std::unexpected(GlueBridgeError::invalidPayload("Kivo window has no content view"));
    QImage grabbed = w->grabWindow();
    if (grabbed.isNull()) return std::unexpected(GlueBridgeError::invalidPayload("Failed to capture screenshot image"));
    // The grab is measured in pixels and the bounds in window units; their ratio later gives the
    // scale, for example 2 on a high-density screen.
    return ScreenshotCaptureContext{std::move(grabbed),
                                    QRectF(0, 0, w->width(), w->height()), true,
                                    visibleLifeMapFrame(w)};
  });
  if (!context) return std::unexpected(context.error());
  // The payload is looked at only after the grab, so a window error is reported ahead of a bad
  // "output".
  auto path = screenshotOutputPath(payload);
  if (!path) return std::unexpected(path.error());
  auto written = GlueService::runBridgeOffMainThreadIfNeeded<QString>(
      [&]() -> BridgeResult<QString> { return composeAndWriteScreenshot(*context, frame, *path); });
  if (!written) return std::unexpected(written.error());
  return QJsonObject{{QStringLiteral("path"), *written}};
}

void registerScreenshotCommand() {
  GlueService::setBridgeCommand(QStringLiteral("screenshot.capture"),
                                [](const QJsonObject& payload) { return captureScreenshot(payload); });
}

}  // namespace kivo
