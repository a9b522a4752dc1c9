#include "Components/Glow.h"

#include <QCache>
#include <QMutex>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

namespace kivo {

namespace glow {

int extent(qreal radius) { return radius <= 0 ? 0 : int(std::ceil(radius * 1.5)) + 1; }

namespace {

// One box pass of width 2 * r + 1 along lines of `count` pixels, `stride` apart, on 4 channels.
// The line is copied between r transparent pixels on each side (and one more after it, which the
// last step reads), so the running sums need no bounds check at each step.
void boxLine(uchar* line, int count, int stride, int r, std::vector<int>& buffer) {
  if (r <= 0 || count <= 0) return;
  buffer.assign(size_t(count + 2 * r + 1) * 4, 0);
  int* const padded = buffer.data() + size_t(r) * 4;
  for (int i = 0; i < count; ++i)
    for (int c = 0; c < 4; ++c) padded[i * 4 + c] = line[i * stride + c];
  const int width = 2 * r + 1;
  int sum[4] = {0, 0, 0, 0};
  for (int i = -r; i <= r; ++i)
    for (int c = 0; c < 4; ++c) sum[c] += padded[i * 4 + c];
  for (int i = 0; i < count; ++i) {
    uchar* const out = line + i * stride;
    const int* const entering = padded + (i + r + 1) * 4;
    const int* const leaving = padded + (i - r) * 4;
    for (int c = 0; c < 4; ++c) {
      out[c] = uchar((sum[c] + width / 2) / width);
      sum[c] += entering[c] - leaving[c];
    }
  }
}

}  // namespace

void blurInPlace(QImage& image, qreal sigma) {
  if (sigma <= 0 || image.isNull()) return;
  if (image.format() != QImage::Format_ARGB32_Premultiplied)
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // Three boxes of width w have the variance of a Gaussian when w ≈ sqrt(4 σ² + 1).
  const int r = std::max(1, int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
  std::vector<int> buffer;
  const int w = image.width();
  const int h = image.height();
  const int bpl = int(image.bytesPerLine());
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < h; ++y) boxLine(image.scanLine(y), w, 4, r, buffer);
    uchar* bits = image.bits();
    for (int x = 0; x < w; ++x) boxLine(bits + x * 4, h, bpl, r, buffer);
  }
}

QImage blurred(const QPainterPath& shape, const QColor& color, qreal radius, const QString& key) {
  static QMutex mutex;
  static QCache<QString, QImage> cache(96);
  const QRectF bounds = shape.boundingRect();
  const QString fullKey = QStringLiteral("%1|%2x%3|%4|%5")
                              .arg(key)
                              .arg(bounds.width())
                              .arg(bounds.height())
                              .arg(color.rgba(), 0, 16)
                              .arg(radius);
  {
    QMutexLocker lock(&mutex);
    if (const QImage* hit = cache.object(fullKey)) return *hit;
  }
  const int margin = extent(radius);
  QImage image(int(std::ceil(bounds.width())) + 2 * margin, int(std::ceil(bounds.height())) + 2 * margin,
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(margin - bounds.left(), margin - bounds.top());
    painter.fillPath(shape, color);
  }
  blurInPlace(image, radius / 2);
  QMutexLocker lock(&mutex);
  cache.insert(fullKey, new QImage(image));
  return image;
}

}  // namespace glow

GlowItem::GlowItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &GlowItem::changed, this, [this] { update(); });
}

template <typename T>
void GlowItem::set(T& field, const T& value) {
  if (field == value) return;
  field = value;
  emit changed();
}

void GlowItem::setShape(Shape shape) { set(shape_, shape); }
void GlowItem::setCornerRadius(qreal radius) { set(cornerRadius_, radius); }
void GlowItem::setColor(const QColor& color) { set(color_, color); }
void GlowItem::setRadius(qreal radius) { set(radius_, std::max<qreal>(0, radius)); }
void GlowItem::setOffsetX(qreal offset) { set(offsetX_, offset); }
void GlowItem::setOffsetY(qreal offset) { set(offsetY_, offset); }

int GlowItem::extent() const {
  return glow::extent(radius_) + int(std::ceil(std::max(std::abs(offsetX_), std::abs(offsetY_))));
}

void GlowItem::paint(QPainter* painter) {
  const int margin = extent();
  const QRectF rect = QRectF(0, 0, width(), height()).adjusted(margin, margin, -margin, -margin);
  if (rect.width() <= 0 || rect.height() <= 0 || color_.alpha() == 0) return;
  QPainterPath path;
  if (shape_ == Ellipse)
    path.addEllipse(QRectF(QPointF(0, 0), rect.size()));
  else
    path.addRoundedRect(QRectF(QPointF(0, 0), rect.size()), cornerRadius_, cornerRadius_);
  const QImage image = glow::blurred(path, color_, radius_,
                                     QStringLiteral("item%1/%2").arg(int(shape_)).arg(cornerRadius_));
  const int reach = glow::extent(radius_);
  painter->drawImage(QPointF(rect.left() - reach + offsetX_, rect.top() - reach + offsetY_), image);
}

}  // namespace kivo
