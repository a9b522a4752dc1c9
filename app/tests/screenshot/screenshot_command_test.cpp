// The screenshot command: the canvas rectangle in image pixels (flipped and not), the output path,
// a missing folder's text, and an offscreen window with a stand-in canvas item and a scripted frame.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>

#include "LifeMap/ScreenshotCommand.h"

namespace {

using namespace kivo;

// The canvas is given in points within the window's bounds, and the wanted result is in image
// pixels from the top left. Each case varies one thing: scale, direction of the y axis, clipping,
// rounding, or nothing left to show.
TEST(Screenshot, CanvasRectangleInImagePixels) {
  struct Case {
    QSize pixels;
    QRectF bounds;
    bool flipped;
    QRectF canvas;
    QRect want;  // top-left origin
  };
  // Unflipped, y counts from the bottom: at 2x the rectangle starts 100 pixels up and is 200 high,
  // so its top is 1200 - 100 - 200 = 900. In the clipped case 700 to 1000 is cut at 800 and 500 to
  // 800 at 600, leaving 100 x 100. Fractions round outwards: 10.5 to 20.5 covers 10 to 21, which
  // is 11 pixels. A canvas outside the bounds, or bounds without width, gives an empty rectangle.
  const Case cases[] = {
      // 800 x 600 points drawn at 2x; (100, 50, 200, 100): (200, 100, 400, 200) from the bottom left.
      {{1600, 1200}, {0, 0, 800, 600}, false, {100, 50, 200, 100}, {200, 900, 400, 200}},
      {{1600, 1200}, {0, 0, 800, 600}, true, {100, 50, 200, 100}, {200, 100, 400, 200}},
      {{800, 600}, {0, 0, 800, 600}, true, {0, 0, 400, 300}, {0, 0, 400, 300}},            // top half stays on top
      {{800, 600}, {0, 0, 800, 600}, true, {700, 500, 300, 300}, {700, 500, 100, 100}},    // cut at the bounds
      {{800, 600}, {0, 0, 800, 600}, true, {10.5, 10.5, 10, 10}, {10, 10, 11, 11}},       // integral cover
      {{800, 600}, {0, 0, 800, 600}, true, {900, 0, 10, 10}, {}},
      {{800, 600}, {0, 0, 0, 600}, true, {0, 0, 10, 10}, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lifeMapTargetRectInPixels(c.pixels, c.bounds, c.flipped, c.canvas), c.want) << c.canvas.x() << "," << c.canvas.y();
}

TEST(Screenshot, OutputPathAndWriteFailures) {
  // Surrounding blanks and the newline are trimmed before the leading tilde becomes the home
  // folder.
  EXPECT_EQ(screenshotOutputPath({{"output", " ~/shots/a.png\n"}}).value(), QDir::homePath() + "/shots/a.png");
  // A value that is not a string falls back to a generated path in the temporary folder, while a
  // blank string further down is an error.
  const QString temp = screenshotOutputPath({{"output", 5}}).value();
  EXPECT_TRUE(temp.startsWith(QDir::tempPath() + "/kivo-screenshot-")) << temp.toStdString();
  EXPECT_TRUE(temp.endsWith(".png"));
  auto blank = screenshotOutputPath({{"output", "  "}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "Invalid parameter: 'output' must be a non-empty path");

  QImage base(10, 10, QImage::Format_ARGB32);
  base.fill(Qt::white);
  const QString missing = QDir::tempPath() + "/kivo-no-such-folder-for-shots/a.png";
  // The write fails because the folder does not exist. The message must name the path, followed by
  // the reason.
  auto written = composeAndWriteScreenshot({base, {0, 0, 10, 10}, true, std::nullopt}, {}, missing);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().message().startsWith("Invalid payload: Failed to write screenshot to " + missing + ": "))
      << written.error().message().toStdString();
}

TEST(Screenshot, CanvasFrameLandsWhereTheCanvasSits) {
  QQuickWindow window;
  window.setColor(Qt::white);
  window.resize(400, 300);
  QQuickItem canvas(window.contentItem());
  canvas.setObjectName("lifeMapCanvas");
  canvas.setPosition({100, 50});
  canvas.setSize({200, 100});
  window.show();

  QTemporaryDir dir;
  // The frame is 20 x 10 while the canvas is 200 x 100, so it has to be scaled up to reach the
  // sampled point.
  const FrameSource red = [] {
    QImage frame(20, 10, QImage::Format_RGBA8888_Premultiplied);
    frame.fill(Qt::red);
    return std::optional<QImage>(frame);
  };
  // The hidden pass uses the same window and frame source, so a white centre there shows that an
  // invisible canvas gets no frame drawn.
  for (bool hidden : {false, true}) {
    canvas.setVisible(!hidden);
    const QString path = dir.filePath(hidden ? "hidden.png" : "shown.png");
    auto reply = captureScreenshot({{"output", path}}, [&] { return &window; }, red);
    ASSERT_TRUE(reply.has_value()) << reply.error().message().toStdString();
    EXPECT_EQ((*reply)["path"].toString(), path);
    QImage shot(path);
    ASSERT_FALSE(shot.isNull());
    const QSize size = shot.size();
    // The window is 400 points wide, so this is the number of image pixels per point. The canvas
    // covers x 100 to 300 and y 50 to 150: (200, 100) is its centre and (50, 250) lies outside. At
    // 2x they are read at (400, 200) and (100, 500).
    const double scale = size.width() / 400.0;
    const QColor inside = shot.pixelColor(int(200 * scale), int(100 * scale));
    const QColor outside = shot.pixelColor(int(50 * scale), int(250 * scale));
    EXPECT_EQ(outside, QColor(Qt::white));
    EXPECT_EQ(inside, hidden ? QColor(Qt::white) : QColor(Qt::red)) << (hidden ? "hidden" : "shown");
  }
}

}  // namespace
