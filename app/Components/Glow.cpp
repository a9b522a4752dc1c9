#include "Components/Glow.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "Components/ChangedField.h"
#include "Components/DrawnImages.h"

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

// Three boxes of width w have the variance of a Gaussian when w ≈ sqrt(4 σ² + 1).
int boxRadius(qreal sigma) { return std::max(1, int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2))); }

// How far along an axis the three box passes of a blur of `sigma` read around a pixel.
int blurReach(qreal sigma) { return 3 * boxRadius(sigma); }

// The blur of a shape filled with `color`, kept under `key` with the size, colour and radius added
// (`make` blurs it on a miss).
template <typename Make>
QImage cached(const QString& key, QSizeF size, const QColor& color, qreal radius, Make&& make) {
  static DrawnImages blurs(16 << 20);
  return blurs.get(
      QStringLiteral("%1|%2x%3|%4|%5").arg(key).arg(size.width()).arg(size.height()).arg(color.rgba(), 0, 16).arg(radius),
      std::forward<Make>(make));
}

QImage blurredUncached(const QPainterPath& shape, const QColor& color, qreal radius) {
  const QRectF bounds = shape.boundingRect();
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
  return image;
}

QPainterPath roundedRect(QSizeF size, qreal corner) {
  QPainterPath path;
  path.addRoundedRect(QRectF(QPointF(0, 0), size), corner, corner);
  return path;
}

// Along one axis of a rounded rectangle `length` long: the pixel lines of its glow's image that lie
// wholly on the straight side, one more kept clear of each corner, are the same line, of which the
// blur leaves some out (see Collapse).
Collapse straightOf(qreal length, qreal corner, int margin, int reach) {
  // Qt rounds a corner down to half the side.
  const qreal c = std::clamp<qreal>(corner, 0, length / 2);
  return collapseOf({margin + int(std::ceil(c)) + 1, margin + int(std::floor(length - c)) - 2}, reach);
}

}  // namespace

void blurInPlace(QImage& image, qreal sigma) {
  if (sigma <= 0 || image.isNull()) return;
  if (image.format() != QImage::Format_ARGB32_Premultiplied)
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int r = boxRadius(sigma);
  const int reach = blurReach(sigma);
  // A glow's shape is mostly flat: its long runs of equal rows and columns are blurred once, not
  // line by line (a glow behind a large panel took most of a frame).
  const int w = image.width(), h = image.height();
  const auto pixels = [&](int y) { return reinterpret_cast<const quint32*>(image.constScanLine(y)); };
  std::vector<char> columnEqual(size_t(w), 1);
  for (int y = 0; y < h; ++y) {
    const quint32* const row = pixels(y);
    for (int x = 1; x < w; ++x) columnEqual[size_t(x)] &= char(row[x] == row[x - 1]);
  }
  const Collapse columns = collapseOf(longestRun(w, [&](int x) { return columnEqual[size_t(x)] != 0; }), reach);
  const Collapse rows = collapseOf(
      longestRun(h, [&](int y) { return std::memcmp(pixels(y), pixels(y - 1), size_t(w) * 4) == 0; }), reach);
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
  return cached(key, shape.boundingRect().size(), color, radius, [&] { return blurredUncached(shape, color, radius); });
}

Slices roundedRect(QSizeF size, qreal corner, const QColor& color, qreal radius, const QString& key) {
  const int margin = extent(radius);
  const int reach = blurReach(radius / 2);
  const Collapse across = straightOf(size.width(), corner, margin, reach);
  const Collapse down = straightOf(size.height(), corner, margin, reach);
  if (across.dropped == 0 && down.dropped == 0) return Slices{blurred(roundedRect(size, corner), color, radius, key), {}, {}};
  const QImage image = cached(key + QStringLiteral("|sliced"), size, color, radius, [&] {
    return blurredUncached(roundedRect(size - QSizeF(across.dropped, down.dropped), corner), color, radius);
  });
  return Slices{image, {across.first + across.reach, down.first + down.reach}, {across.dropped, down.dropped}};
}

std::vector<Slices::Piece> Slices::pieces() const {
  struct Span {
    int from, to;  // image lines [from, to)
    int at, length;  // drawn as `length` lines from line `at` of the whole glow
  };
  // Along an axis with lines left out: up to the split line, the split line stretched over the
  // dropped ones, the rest; along one without, the whole.
  const auto spans = [](int split, int dropped, int size) -> std::vector<Span> {
    if (dropped <= 0) return {Span{0, size, 0, size}};
    return {Span{0, split + 1, 0, split + 1}, Span{split, split + 1, split + 1, dropped},
            Span{split + 1, size, split + 1 + dropped, size - split - 1}};
  };
  std::vector<Piece> out;
  for (const Span& row : spans(split.y(), dropped.height(), image.height()))
    for (const Span& column : spans(split.x(), dropped.width(), image.width()))
      out.push_back({QRect(column.from, row.from, column.to - column.from, row.to - row.from),
                     QRect(column.at, row.at, column.length, row.length)});
  return out;
}

}  // namespace glow

namespace {

// The glow's pieces under one node, over one texture of the image they share.
class GlowNode : public QSGNode {
 public:
  ~GlowNode() override {
    // The pieces go before the texture they draw.
    while (QSGNode* piece = firstChild()) {
      removeChildNode(piece);
      delete piece;
    }
  }
  qint64 imageKey = 0;
  std::unique_ptr<QSGTexture> texture;
};

}  // namespace

GlowItem::GlowItem(QQuickItem* parent) : QQuickItem(parent) {
  setFlag(ItemHasContents);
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

void GlowItem::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickItem::itemChange(change, value);
  shown_.itemChanged(this, change, value);
  // The glow is blurred at the window's pixel ratio.
  if (change == ItemDevicePixelRatioHasChanged) update();
}

void GlowItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickItem::geometryChange(newGeometry, oldGeometry);
  if (newGeometry.size() != oldGeometry.size()) update();
}

QSGNode* GlowItem::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) {
  return shown_.draws(this) ? updateShownNode(oldNode) : oldNode;
}

QSGNode* GlowItem::updateShownNode(QSGNode* oldNode) {
  auto* node = static_cast<GlowNode*>(oldNode);
  const int margin = extent();
  const QRectF rect = QRectF(0, 0, width(), height()).adjusted(margin, margin, -margin, -margin);
  if (rect.width() <= 0 || rect.height() <= 0 || color_.alpha() == 0 || !window()) {
    delete node;
    return nullptr;
  }
  // In the window's pixels, so that each piece lands on whole pixels as the image would.
  const qreal ratio = window()->effectiveDevicePixelRatio();
  const QSizeF size = rect.size() * ratio;
  const qreal radius = radius_ * ratio;
  const QString key = QStringLiteral("item%1/%2").arg(int(shape_)).arg(cornerRadius_ * ratio);
  glow::Slices slices;
  if (shape_ == Rectangle) {
    slices = glow::roundedRect(size, cornerRadius_ * ratio, color_, radius, key);
  } else {
    QPainterPath path;
    path.addEllipse(QRectF(QPointF(0, 0), size));
    slices = glow::Slices{glow::blurred(path, color_, radius, key), {}, {}};
  }
  // Another image: a new node, the old one and its pieces taken out of the scene graph whole.
  if (node && node->imageKey != slices.image.cacheKey()) {
    delete node;
    node = nullptr;
  }
  if (!node) {
    node = new GlowNode;
    // No texture for an image too large to make: nothing is drawn, as a painter draws nothing of it.
    node->texture.reset(slices.image.isNull() ? nullptr : window()->createTextureFromImage(slices.image));
    node->imageKey = slices.image.cacheKey();
    if (!node->texture) {
      delete node;
      return nullptr;
    }
  }
  const std::vector<glow::Slices::Piece> pieces = slices.pieces();
  while (node->childCount() > int(pieces.size())) {
    QSGNode* extra = node->lastChild();
    node->removeChildNode(extra);
    delete extra;
  }
  const QPointF origin = QPointF(rect.left() + offsetX_, rect.top() + offsetY_) - QPointF(glow::extent(radius), glow::extent(radius)) / ratio;
  QSGNode* child = node->firstChild();
  for (const glow::Slices::Piece& piece : pieces) {
    // A new piece is made whole before it joins the scene graph, which reads its texture at once.
    const bool made = !child;
    auto* image = made ? window()->createImageNode() : static_cast<QSGImageNode*>(child);
    // Whole pixels drawn one to one (a stretched line repeats its pixels): no filtering to blur the seams.
    image->setFiltering(QSGTexture::Nearest);
    image->setTexture(node->texture.get());
    image->setSourceRect(piece.source);
    const QRectF target(piece.target);
    image->setRect(QRectF(origin + target.topLeft() / ratio, target.size() / ratio));
    if (made)
      node->appendChildNode(image);
    else
      child = child->nextSibling();
  }
  return node;
}

}  // namespace kivo
