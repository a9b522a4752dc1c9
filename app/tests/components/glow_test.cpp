#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "Components/Glow.h"
#include "Shapes/CockpitShape.h"
#include "golden.hpp"

namespace {

qint64 alphaSum(const QImage& image) {
  qint64 sum = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) sum += qAlpha(image.pixel(x, y));
  return sum;
}

TEST(Glow, BlurSpreadsWithoutLosingInk) {
  QPainterPath square;
  square.addRect(0, 0, 20, 20);
  const QImage image = kivo::glow::blurred(square, Qt::white, 8, "test-square");
  const int reach = kivo::glow::extent(8);
  ASSERT_EQ(image.size(), QSize(20 + 2 * reach, 20 + 2 * reach));
  // The ink of the square (400 pixels of full alpha) is kept within rounding.
  EXPECT_NEAR(double(alphaSum(image)), 400.0 * 255, 400.0 * 255 * 0.03);
  // Soft at the square's edge, faint at the image's edge, symmetric.
  const int c = image.width() / 2;
  EXPECT_GT(qAlpha(image.pixel(c, c)), 200);
  EXPECT_LT(qAlpha(image.pixel(reach, c)), qAlpha(image.pixel(c, c)));
  EXPECT_GT(qAlpha(image.pixel(reach, c)), 60);
  EXPECT_LT(qAlpha(image.pixel(0, c)), 8);
  EXPECT_EQ(qAlpha(image.pixel(reach - 4, c)), qAlpha(image.pixel(image.width() - 1 - (reach - 4), c)));
}

// The blur's definition, pixel by pixel: three passes each way (along the rows, then down the
// columns) of the mean of the 2r + 1 pixels around each, rounded to the nearest, transparent past
// the edges.
QImage definitionBlur(QImage image, int r) {
  const int width = 2 * r + 1;
  for (int pass = 0; pass < 6; ++pass) {
    const QImage source = image;
    const bool alongRows = pass % 2 == 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        for (int c = 0; c < 4; ++c) {
          int sum = 0;
          for (int k = -r; k <= r; ++k) {
            const int sx = alongRows ? x + k : x, sy = alongRows ? y : y + k;
            if (sx >= 0 && sy >= 0 && sx < image.width() && sy < image.height()) sum += source.constScanLine(sy)[sx * 4 + c];
          }
          image.scanLine(y)[x * 4 + c] = uchar((sum + width / 2) / width);
        }
  }
  return image;
}

// Images smaller than the box, and larger, with every channel varied: the blur gives the bytes of
// its definition.
TEST(Glow, BlurIsItsDefinitionToTheByte) {
  struct Case {
    QSize size;
    qreal sigma;
    int r;  // the box's half width that sigma gives
  };
  const Case cases[] = {{{1, 1}, 2, 2}, {{3, 17}, 0.5, 1}, {{40, 5}, 15, 15}, {{64, 48}, 5, 5}, {{33, 70}, 2, 2}};
  for (const Case& c : cases) {
    QImage image(c.size, QImage::Format_ARGB32_Premultiplied);
    uint32_t seed = 12345;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        seed = seed * 1664525 + 1013904223;
        const int alpha = int(seed >> 24);
        image.setPixel(x, y, qRgba(int(seed >> 4) % (alpha + 1), int(seed >> 12) % (alpha + 1), int(seed >> 18) % (alpha + 1), alpha));
      }
    const QImage expected = definitionBlur(image, c.r);
    kivo::glow::blurInPlace(image, c.sigma);
    EXPECT_EQ(image, expected) << c.size.width() << "x" << c.size.height() << " sigma " << c.sigma;
  }
}

// Glows of panels are mostly flat: long runs of equal rows and columns, which the blur takes a
// shortcut through. Rounded panels of whole and fractional sizes, a panel with square corners, an
// ellipse (no run), and a noisy picture whose rows and columns repeat in bands: the blur still
// gives the bytes of its definition.
TEST(Glow, FlatShapesBlurToTheirDefinition) {
  struct Case {
    QSizeF size;
    qreal corner;  // < 0: an ellipse
    qreal radius;
  };
  const Case cases[] = {{{180, 90}, 12, 20}, {{185.734, 68}, 8, 8}, {{95.5, 140.25}, 0, 6},
                        {{60, 40}, -1, 8},   {{400, 12}, 4, 4},     {{14, 14}, 3, 8}};
  for (const Case& c : cases) {
    const int margin = kivo::glow::extent(c.radius);
    QImage image(int(std::ceil(c.size.width())) + 2 * margin, int(std::ceil(c.size.height())) + 2 * margin,
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 200, 120, 180));
    const QRectF shape(QPointF(margin, margin), c.size);
    if (c.corner < 0)
      painter.drawEllipse(shape);
    else
      painter.drawRoundedRect(shape, c.corner, c.corner);
    painter.end();
    const int r = std::max(1, int(std::lround((std::sqrt(c.radius * c.radius + 1) - 1) / 2)));
    const QImage expected = definitionBlur(image, r);
    kivo::glow::blurInPlace(image, c.radius / 2);
    EXPECT_EQ(image, expected) << c.size.width() << "x" << c.size.height() << " corner " << c.corner;
  }
  // Bands: a noisy 9 x 7 picture whose 4th column is repeated 60 times and 2nd row 50 times.
  QImage noise(9, 7, QImage::Format_ARGB32_Premultiplied);
  uint32_t seed = 99;
  for (int y = 0; y < noise.height(); ++y)
    for (int x = 0; x < noise.width(); ++x) {
      seed = seed * 1664525 + 1013904223;
      const int alpha = int(seed >> 24);
      noise.setPixel(x, y, qRgba(int(seed >> 4) % (alpha + 1), int(seed >> 12) % (alpha + 1), 0, alpha));
    }
  QImage banded(9 + 59, 7 + 49, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < banded.height(); ++y)
    for (int x = 0; x < banded.width(); ++x)
      banded.setPixel(x, y, noise.pixel(x < 3 ? x : x < 63 ? 3 : x - 59, y < 1 ? y : y < 51 ? 1 : y - 49));
  for (const qreal sigma : {2.0, 5.0}) {
    QImage image = banded;
    const int r = std::max(1, int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    const QImage expected = definitionBlur(image, r);
    kivo::glow::blurInPlace(image, sigma);
    EXPECT_EQ(image, expected) << "bands, sigma " << sigma;
  }
}

// Where two pictures first differ, and how; empty when they are the same.
std::string firstDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.format() != b.format())
    return fmt::format("{}x{} format {} against {}x{} format {}", a.width(), a.height(), int(a.format()), b.width(),
                       b.height(), int(b.format()));
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) return fmt::format("({}, {}): {:08x} against {:08x}", x, y, a.pixel(x, y), b.pixel(x, y));
  return "";
}

// Glows drawn by the item in a window (the software scene graph, as the application's) give the
// pixels of the whole blurred image drawn there: rounded panels of whole and fractional sizes,
// corners of none, some and more than half a side, shadows moved down, an ellipse, over a light
// and a dark window; the panels with long straight sides are drawn from slices.
TEST(Glow, ItemDrawsTheWholeBlurredImage) {
  struct Case {
    QSizeF size;  // the shape's
    qreal corner;
    qreal radius;
    qreal offsetY;
    kivo::GlowItem::Shape shape;
    size_t pieces;  // drawn from slices: more than one
  };
  const Case cases[] = {
      {{860, 560}, 0, 30, 16, kivo::GlowItem::Rectangle, 9},  {{600, 400}, 16, 30, 0, kivo::GlowItem::Rectangle, 9},
      {{300.5, 120.25}, 12, 8, 4, kivo::GlowItem::Rectangle, 9},
      {{640, 24}, 6, 8, 0, kivo::GlowItem::Rectangle, 3},     // too short to slice down, long enough across
      {{400, 90}, 120, 10, 0, kivo::GlowItem::Rectangle, 3},  // corners rounded down to half the height
      {{40, 40}, 4, 30, 0, kivo::GlowItem::Rectangle, 1},     // no straight side to leave out
      {{200, 120}, 0, 12, 0, kivo::GlowItem::Ellipse, 1},
  };
  const QColor color(10, 20, 30, 128);
  for (const Case& c : cases) {
    const QString key = QStringLiteral("item%1/%2").arg(int(c.shape)).arg(c.corner);
    QPainterPath path;
    if (c.shape == kivo::GlowItem::Ellipse)
      path.addEllipse(QRectF(QPointF(0, 0), c.size));
    else
      path.addRoundedRect(QRectF(QPointF(0, 0), c.size), c.corner, c.corner);
    const QImage whole = kivo::glow::blurred(path, color, c.radius, key);
    const size_t pieces = c.shape == kivo::GlowItem::Ellipse
                              ? 1
                              : kivo::glow::roundedRect(c.size, c.corner, color, c.radius, key).pieces().size();
    EXPECT_EQ(pieces, c.pieces) << c.size.width() << "x" << c.size.height();
    for (const QColor& ground : {QColor(0xe8, 0xe4, 0xe0), QColor(0x0b, 0x0d, 0x12)}) {
      QQuickWindow window;
      window.setColor(ground);
      window.resize(int(c.size.width()) + 200, int(c.size.height()) + 200);
      kivo::GlowItem glow(window.contentItem());
      glow.setShape(c.shape);
      glow.setCornerRadius(c.corner);
      glow.setColor(color);
      glow.setRadius(c.radius);
      glow.setOffsetY(c.offsetY);
      const int e = glow.extent();
      glow.setPosition(QPointF(40 - e, 30 - e));
      glow.setSize(c.size + QSizeF(2 * e, 2 * e));
      window.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
      const QImage drawn = window.grabWindow().convertToFormat(QImage::Format_ARGB32_Premultiplied);

      QImage expected(window.size(), QImage::Format_ARGB32_Premultiplied);
      expected.fill(ground);
      QPainter painter(&expected);
      const int reach = kivo::glow::extent(c.radius);
      painter.drawImage(QPointF(40 - reach, 30 + c.offsetY - reach), whole);
      painter.end();
      EXPECT_EQ(firstDifference(drawn, expected), "") << c.size.width() << "x" << c.size.height() << " corner " << c.corner
                                                    << " on " << qPrintable(ground.name(QColor::HexArgb));
    }
  }
}

TEST(Glow, CachedImagesAreReused) {
  QPainterPath dot;
  dot.addEllipse(0, 0, 10, 10);
  const QImage first = kivo::glow::blurred(dot, Qt::red, 4, "test-dot");
  const QImage again = kivo::glow::blurred(dot, Qt::red, 4, "test-dot");
  EXPECT_EQ(first.cacheKey(), again.cacheKey());
  const QImage other = kivo::glow::blurred(dot, Qt::blue, 4, "test-dot");
  EXPECT_NE(first.cacheKey(), other.cacheKey());
}

TEST(Glow, ItemDrawsAShadowAndAGlow) {
  QQuickWindow window;
  window.setColor(QColor(0xe8, 0xe4, 0xe0));
  window.resize(200, 100);
  kivo::GlowItem shadow(window.contentItem());
  shadow.setShape(kivo::GlowItem::Rectangle);
  shadow.setCornerRadius(8);
  shadow.setColor(QColor(0, 0, 0, 150));
  shadow.setRadius(10);
  shadow.setOffsetY(4);
  const int e = shadow.extent();
  shadow.setPosition(QPointF(25 - e, 25 - e));
  shadow.setSize(QSizeF(70 + 2 * e, 50 + 2 * e));

  kivo::GlowItem glow(window.contentItem());
  glow.setShape(kivo::GlowItem::Ellipse);
  glow.setColor(QColor(0xf0, 0x80, 0x20, 255));
  glow.setRadius(12);
  const int g = glow.extent();
  glow.setPosition(QPointF(135 - g, 35 - g));
  glow.setSize(QSizeF(30 + 2 * g, 30 + 2 * g));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  // The panel and the dot over their glows (neither reaches the other's glow).
  QImage board = window.grabWindow().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&board);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xfa, 0xf8, 0xf6));
  painter.drawRoundedRect(QRectF(25, 25, 70, 50), 8, 8);
  painter.setBrush(QColor(0xf0, 0xa0, 0x40));
  painter.drawEllipse(QRectF(135, 35, 30, 30));
  painter.end();

  EXPECT_EQ(kivo::testing::compare_with_golden(board, QString(KIVO_SOURCE_DIR) + "/app/tests/components/golden", "glow_shadow_and_glow"), "");
}

// An item that counts its drawings (a painted item's paints, a glow's nodes built).
template <class Item>
class Counted : public Item {
 public:
  void paint(QPainter* painter) override {
    ++paints;
    paintedSize = this->QQuickItem::size();  // an outline has a `size` of its own
    Item::paint(painter);
  }
  int paints = 0;
  QSizeF paintedSize;
};
template <>
class Counted<kivo::GlowItem> : public kivo::GlowItem {
 public:
  QSGNode* updateShownNode(QSGNode* oldNode) override {
    ++paints;
    paintedSize = size();
    return GlowItem::updateShownNode(oldNode);
  }
  int paints = 0;
  QSizeF paintedSize;
};

// A hidden glow or outline (a closed drawer's) is not drawn, however it changes meanwhile; shown,
// it is drawn once, as it is then.
template <class Item>
void drawnOnlyWhenShown(const std::function<void(Item&, QColor)>& paintIn) {
  QQuickWindow window;
  window.setColor(Qt::black);
  window.resize(200, 200);
  auto* holder = new QQuickItem(window.contentItem());
  holder->setSize(QSizeF(200, 200));
  holder->setVisible(false);
  auto* item = new Counted<Item>;
  item->setParentItem(holder);
  paintIn(*item, Qt::white);
  item->QQuickItem::setSize(QSizeF(100, 80));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.grabWindow();
  item->QQuickItem::setSize(QSizeF(120, 90));
  window.grabWindow();
  EXPECT_EQ(item->paints, 0);

  holder->setVisible(true);
  QImage frame = window.grabWindow();
  EXPECT_EQ(item->paints, 1);
  EXPECT_EQ(item->paintedSize, QSizeF(120, 90));
  EXPECT_EQ(frame.pixel(60, 45), qRgb(255, 255, 255));

  holder->setVisible(false);
  paintIn(*item, Qt::red);
  window.grabWindow();
  EXPECT_EQ(item->paints, 1);
  holder->setVisible(true);
  frame = window.grabWindow();
  EXPECT_EQ(item->paints, 2);
  EXPECT_EQ(frame.pixel(60, 45), qRgb(255, 0, 0));
}

TEST(Glow, HiddenGlowsAndOutlinesAreDrawnWhenShown) {
  drawnOnlyWhenShown<kivo::GlowItem>([](kivo::GlowItem& glow, QColor color) {
    glow.setColor(color);
    glow.setRadius(8);
  });
  drawnOnlyWhenShown<kivo::CockpitShape>([](kivo::CockpitShape& shape, QColor color) {
    shape.setKind(kivo::CockpitShape::TopRoundedRectangle);
    shape.setCornerRadius(8);
    shape.setFillColor(color);
  });
}

}  // namespace
