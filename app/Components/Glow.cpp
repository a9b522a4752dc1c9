#include "Components/Glow.h"

#include <QCache>
#include <QMutex>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "Components/ChangedField.h"

namespace kivo {

namespace glow {

int extent(qreal radius) { return radius <= 0 ? 0 : int(std::ceil(radius * 1.5)) + 1; }

namespace {

// (sum + width / 2) / width for every sum a box `width` pixels wide can hold: a look-up instead of
// a division for each channel of each pixel.
std::vector<uchar> roundedQuotients(int width) {
  std::vector<uchar> quotients(size_t(255) * size_t(width) + 1);
  for (size_t sum = 0; sum < quotients.size(); ++sum) quotients[sum] = uchar((int(sum) + width / 2) / width);
  return quotients;
}

// One box pass of width 2 * r + 1 along each row, on 4 channels. The row is copied between r
// transparent pixels on each side (and one more after it, which the last step reads), so the
// running sums need no bounds check at each step.
void boxRows(QImage& image, int r, const uchar* quotient, std::vector<int>& padded) {
  const int w = image.width();
  padded.assign(size_t(w + 2 * r + 1) * 4, 0);
  int* const line = padded.data() + size_t(r) * 4;
  for (int y = 0; y < image.height(); ++y) {
    uchar* const row = image.scanLine(y);
    for (int i = 0; i < w * 4; ++i) line[i] = row[i];
    int sum[4] = {0, 0, 0, 0};
    for (int i = -r; i <= r; ++i)
      for (int c = 0; c < 4; ++c) sum[c] += line[i * 4 + c];
    for (int i = 0; i < w; ++i) {
      const int* const entering = line + (i + r + 1) * 4;
      const int* const leaving = line + (i - r) * 4;
      for (int c = 0; c < 4; ++c) {
        row[i * 4 + c] = quotient[sum[c]];
        sum[c] += entering[c] - leaving[c];
      }
    }
  }
}

// The same pass down each column, a row at a time so that memory is read in order (a column at a
// time strides across every row, and a large glow took most of a frame): the sums of all columns
// advance together, and the last r + 1 rows are kept as they were before being overwritten, for
// the sums to take them out again.
void boxColumns(QImage& image, int r, const uchar* quotient, std::vector<int>& sums, std::vector<uchar>& kept) {
  const int h = image.height();
  const size_t n = size_t(image.width()) * 4;
  sums.assign(n, 0);
  for (int y = 0; y <= std::min(r, h - 1); ++y) {
    const uchar* const row = image.constScanLine(y);
    for (size_t k = 0; k < n; ++k) sums[k] += row[k];
  }
  kept.resize(size_t(r + 1) * n);
  for (int y = 0; y < h; ++y) {
    uchar* const row = image.scanLine(y);
    std::memcpy(kept.data() + size_t(y % (r + 1)) * n, row, n);
    for (size_t k = 0; k < n; ++k) row[k] = quotient[sums[k]];
    if (y + r + 1 < h) {
      const uchar* const entering = image.constScanLine(y + r + 1);
      for (size_t k = 0; k < n; ++k) sums[k] += entering[k];
    }
    if (y >= r) {
      const uchar* const leaving = kept.data() + size_t((y - r) % (r + 1)) * n;
      for (size_t k = 0; k < n; ++k) sums[k] -= leaving[k];
    }
  }
}

void boxPasses(QImage& image, int r) {
  const std::vector<uchar> quotient = roundedQuotients(2 * r + 1);
  std::vector<int> buffer;
  std::vector<uchar> kept;
  for (int pass = 0; pass < 3; ++pass) {
    boxRows(image, r, quotient.data(), buffer);
    boxColumns(image, r, quotient.data(), buffer, kept);
  }
}

// The longest run of equal neighbours among `count` lines, as [first, last]; `equal(i)` tells
// whether line i equals line i - 1.
template <typename Equal>
std::pair<int, int> longestRun(int count, Equal&& equal) {
  std::pair<int, int> best{0, 0};
  int start = 0;
  for (int i = 1; i <= count; ++i) {
    if (i < count && equal(i)) continue;
    if (i - 1 - start > best.second - best.first) best = {start, i - 1};
    start = i;
  }
  return best;
}

// Which lines of a long run of equal ones the blur can leave out: every pixel the blur gives
// depends only on the pixels within `reach` of it along each axis, so a run of equal lines gives
// the same output line wherever the window lies wholly inside it. The run is kept 2 * reach + 1
// lines long, the `dropped` lines after `first + 2 * reach` are taken out, and afterwards the
// output line at `first + reach` stands for them.
struct Collapse {
  int first = 0;
  int reach = 0;
  int dropped = 0;
  int keptEnd() const { return first + 2 * reach; }
  // The line of the reduced image that reads output line i of the full one.
  int source(int i) const {
    if (i <= first + reach) return i;
    return i <= first + reach + dropped ? first + reach : i - dropped;
  }
  // The line of the full image that reduced line i comes from.
  int original(int i) const { return i <= keptEnd() ? i : i + dropped; }
};

Collapse collapseOf(std::pair<int, int> run, int reach) {
  return Collapse{run.first, reach, std::max(0, run.second - run.first + 1 - (2 * reach + 1))};
}

}  // namespace

void blurInPlace(QImage& image, qreal sigma) {
  if (sigma <= 0 || image.isNull()) return;
  if (image.format() != QImage::Format_ARGB32_Premultiplied)
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // Three boxes of width w have the variance of a Gaussian when w ≈ sqrt(4 σ² + 1).
  const int r = std::max(1, int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
  // A glow's shape is mostly flat: its long runs of equal rows and columns are blurred once, not
  // line by line (a glow behind a large panel took most of a frame).
  const int w = image.width(), h = image.height();
  const auto pixels = [&](int y) { return reinterpret_cast<const quint32*>(image.constScanLine(y)); };
  std::vector<char> columnEqual(size_t(w), 1);
  for (int y = 0; y < h; ++y) {
    const quint32* const row = pixels(y);
    for (int x = 1; x < w; ++x) columnEqual[size_t(x)] &= char(row[x] == row[x - 1]);
  }
  const Collapse columns = collapseOf(longestRun(w, [&](int x) { return columnEqual[size_t(x)] != 0; }), 3 * r);
  const Collapse rows = collapseOf(
      longestRun(h, [&](int y) { return std::memcmp(pixels(y), pixels(y - 1), size_t(w) * 4) == 0; }), 3 * r);
  if (columns.dropped == 0 && rows.dropped == 0) {
    boxPasses(image, r);
    return;
  }
  QImage reduced(w - columns.dropped, h - rows.dropped, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < reduced.height(); ++y) {
    const quint32* const from = pixels(rows.original(y));
    quint32* const to = reinterpret_cast<quint32*>(reduced.scanLine(y));
    const int head = std::min(reduced.width(), columns.keptEnd() + 1);
    std::copy(from, from + head, to);
    std::copy(from + head + columns.dropped, from + w, to + head);
  }
  boxPasses(reduced, r);
  for (int y = 0; y < h; ++y) {
    const quint32* const from = reinterpret_cast<const quint32*>(reduced.constScanLine(rows.source(y)));
    quint32* const to = reinterpret_cast<quint32*>(image.scanLine(y));
    const int head = std::min(w, columns.first + columns.reach + 1);
    std::copy(from, from + head, to);
    std::fill(to + head, to + head + columns.dropped, from[head - 1]);
    std::copy(from + head, from + reduced.width(), to + head + columns.dropped);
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

GlowItem::GlowItem(QQuickItem* parent) : ShownPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &GlowItem::changed, this, [this] { update(); });
}

template <typename T>
void GlowItem::set(T& field, const T& value) {
  setChangedField(this, field, value, &GlowItem::changed);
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
