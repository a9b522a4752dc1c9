#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>
#include <vector>

#include "Components/ShownPaintedItem.h"

namespace kivo {

namespace glow {

// How far a blur of `radius` reaches past the shape it blurs, in pixels.
int extent(qreal radius);

// `shape` filled with `color` and blurred by `radius` (a Gaussian of deviation radius / 2), as an
// image `extent(radius)` larger than the shape's bounds on every side: the shape's top-left corner
// sits at (extent, extent). Images are cached under `key` (with the size, colour and radius added),
// so a view that draws the same glow every frame blurs it once; any thread may call it.
QImage blurred(const QPainterPath& shape, const QColor& color, qreal radius, const QString& key);

// A blurred shape as drawn in pieces: `image`, whose line `split` along each axis stands for
// itself and the `dropped` lines after it. A rectangle's glow is the same line all along the middle
// of each side, so it is blurred shortened to its corners and each middle line is drawn stretched,
// the same pixels as the whole image: a panel's glow costs its corners, not its area.
struct Slices {
  QImage image;
  QPoint split;
  QSize dropped;
  struct Piece {
    QRect source;  // in `image`
    QRect target;  // in the whole glow; wider or taller than `source` where a line is stretched
  };
  // Up to nine: three along each axis with lines left out (up to the split line, the split line
  // stretched over the dropped ones, the rest), one along another.
  std::vector<Piece> pieces() const;
};

// blurred() of a rectangle of `size` rounded by `corner`, as slices (cached likewise).
Slices roundedRect(QSizeF size, qreal corner, const QColor& color, qreal radius, const QString& key);

// Blurs a premultiplied ARGB image in place: three box passes each way, which approximate a
// Gaussian of deviation `sigma`.
void blurInPlace(QImage& image, qreal sigma);

}  // namespace glow

// A soft shadow or glow: the blurred shape of a rectangle (rounded by `cornerRadius`) or an ellipse,
// drawn in `color`, moved by (`offsetX`, `offsetY`). The shape is the item's rectangle shrunk by
// `extent` on every side, so a view puts the glow behind itself with `anchors.margins: -glow.extent`.
// It draws the pieces of a cached image as textured nodes (no item-sized buffer to fill, copy and
// paint each time its size changes): the same on the software and the hardware scene graph, blurred
// at the window's pixel ratio; hidden, it is not drawn (nor blurred).
class GlowItem : public QQuickItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(Glow)
  Q_PROPERTY(Shape shape READ shape WRITE setShape NOTIFY changed)
  Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY changed)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
  Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY changed)
  Q_PROPERTY(qreal offsetX READ offsetX WRITE setOffsetX NOTIFY changed)
  Q_PROPERTY(qreal offsetY READ offsetY WRITE setOffsetY NOTIFY changed)
  Q_PROPERTY(int extent READ extent NOTIFY changed)

 public:
  enum Shape { Rectangle, Ellipse };
  Q_ENUM(Shape)

  explicit GlowItem(QQuickItem* parent = nullptr);

  Shape shape() const { return shape_; }
  void setShape(Shape shape);
  qreal cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(qreal radius);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  qreal radius() const { return radius_; }
  void setRadius(qreal radius);
  qreal offsetX() const { return offsetX_; }
  void setOffsetX(qreal offset);
  qreal offsetY() const { return offsetY_; }
  void setOffsetY(qreal offset);
  // The margin around the shape: the blur's reach plus the offset.
  int extent() const;

 signals:
  void changed();

 protected:
  QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
  // The glow's node, built anew (`oldNode` reused when it can be); only while shown.
  virtual QSGNode* updateShownNode(QSGNode* oldNode);

 private:
  template <typename T>
  void set(T& field, const T& value);

  Shape shape_ = Rectangle;
  qreal cornerRadius_ = 0;
  QColor color_ = Qt::black;
  qreal radius_ = 8;
  qreal offsetX_ = 0;
  qreal offsetY_ = 0;
  ShownGate shown_;
};

}  // namespace kivo
