#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QtQml/qqmlregistration.h>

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

// Blurs a premultiplied ARGB image in place: three box passes each way, which approximate a
// Gaussian of deviation `sigma`.
void blurInPlace(QImage& image, qreal sigma);

}  // namespace glow

// A soft shadow or glow: the blurred shape of a rectangle (rounded by `cornerRadius`) or an ellipse,
// drawn in `color`, moved by (`offsetX`, `offsetY`). The shape is the item's rectangle shrunk by
// `extent` on every side, so a view puts the glow behind itself with `anchors.margins: -glow.extent`.
// It draws with QPainter from a cached image: the same on the software and the hardware scene graph;
// hidden, it is not drawn (nor blurred).
class GlowItem : public ShownPaintedItem {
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
  void paint(QPainter* painter) override;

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

 private:
  template <typename T>
  void set(T& field, const T& value);

  Shape shape_ = Rectangle;
  qreal cornerRadius_ = 0;
  QColor color_ = Qt::black;
  qreal radius_ = 8;
  qreal offsetX_ = 0;
  qreal offsetY_ = 0;
};

}  // namespace kivo
