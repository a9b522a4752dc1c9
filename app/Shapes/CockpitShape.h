#pragma once

#include <QColor>
#include <QPainterPath>
#include <QtQml/qqmlregistration.h>

#include "Components/ChangedField.h"
#include "Components/ShownPaintedItem.h"

namespace kivo {

// One of the cockpit's outline shapes, filled and stroked, drawn with QPainter into the item's
// rectangle so it looks the same on the software and the hardware scene graph. `kind` picks the
// shape; the parameters not used by it are ignored:
//   HUDPanel                chamfer, insetAmount, sides (CockpitShape.TopLeft | ...; all four by default)
//   TechCorner              corner, size (an open bracket: give it a stroke)
//   TopEdgeTab              cornerRadius
//   InsetTopEdgeTab         cornerRadius, insetAmount
//   TopRoundedRectangle     cornerRadius
//   BottomRoundedRectangle  cornerRadius
// With `strokeInside` the stroke stays inside the item: the insettable shapes are inset by half the
// line width, the others drawn in the rectangle inset by as much. Hidden, it is not drawn.
class CockpitShape : public ShownPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(Kind kind READ kind WRITE setKind NOTIFY shapeChanged)
  Q_PROPERTY(qreal chamfer READ chamfer WRITE setChamfer NOTIFY shapeChanged)
  Q_PROPERTY(qreal insetAmount READ insetAmount WRITE setInsetAmount NOTIFY shapeChanged)
  Q_PROPERTY(int sides READ sides WRITE setSides NOTIFY shapeChanged)
  Q_PROPERTY(Corner corner READ corner WRITE setCorner NOTIFY shapeChanged)
  Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY shapeChanged)
  Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY shapeChanged)
  Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor NOTIFY styleChanged)
  Q_PROPERTY(QColor strokeColor READ strokeColor WRITE setStrokeColor NOTIFY styleChanged)
  Q_PROPERTY(qreal strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY styleChanged)
  Q_PROPERTY(bool strokeInside READ strokeInside WRITE setStrokeInside NOTIFY styleChanged)

 public:
  enum Kind { HUDPanel, TechCorner, TopEdgeTab, InsetTopEdgeTab, TopRoundedRectangle, BottomRoundedRectangle };
  Q_ENUM(Kind)
  // A corner; as bits, a set of corners for `sides`.
  enum Corner { TopLeft = 1, TopRight = 2, BottomLeft = 4, BottomRight = 8, AllCorners = 15 };
  Q_ENUM(Corner)

  explicit CockpitShape(QQuickItem* parent = nullptr);

  void paint(QPainter* painter) override;

  // The outline in `rect` with this item's parameters; with `insetForStroke` > 0 the outline a stroke
  // of that width stays inside of.
  [[nodiscard]] QPainterPath shapePath(const QRectF& rect, qreal insetForStroke = 0) const;

  [[nodiscard]] Kind kind() const { return kind_; }
  void setKind(Kind kind) { set(kind_, kind, &CockpitShape::shapeChanged); }
  [[nodiscard]] qreal chamfer() const { return chamfer_; }
  void setChamfer(qreal chamfer) { set(chamfer_, chamfer, &CockpitShape::shapeChanged); }
  [[nodiscard]] qreal insetAmount() const { return inset_; }
  void setInsetAmount(qreal inset) { set(inset_, inset, &CockpitShape::shapeChanged); }
  [[nodiscard]] int sides() const { return sides_; }
  void setSides(int sides) { set(sides_, sides & AllCorners, &CockpitShape::shapeChanged); }
  [[nodiscard]] Corner corner() const { return corner_; }
  void setCorner(Corner corner) { set(corner_, corner, &CockpitShape::shapeChanged); }
  [[nodiscard]] qreal size() const { return size_; }
  void setSize(qreal size) { set(size_, size, &CockpitShape::shapeChanged); }
  [[nodiscard]] qreal cornerRadius() const { return radius_; }
  void setCornerRadius(qreal radius) { set(radius_, radius, &CockpitShape::shapeChanged); }
  [[nodiscard]] QColor fillColor() const { return fill_; }
  void setFillColor(const QColor& color) { set(fill_, color, &CockpitShape::styleChanged); }
  [[nodiscard]] QColor strokeColor() const { return stroke_; }
  void setStrokeColor(const QColor& color) { set(stroke_, color, &CockpitShape::styleChanged); }
  [[nodiscard]] qreal strokeWidth() const { return stroke_width_; }
  void setStrokeWidth(qreal width) { set(stroke_width_, width, &CockpitShape::styleChanged); }
  [[nodiscard]] bool strokeInside() const { return stroke_inside_; }
  void setStrokeInside(bool inside) { set(stroke_inside_, inside, &CockpitShape::styleChanged); }

 signals:
  void shapeChanged();
  void styleChanged();

 private:
  template <typename T>
  void set(T& field, const T& value, void (CockpitShape::*changed)()) {
    if (setChangedField(this, field, value, changed)) update();
  }

  Kind kind_ = HUDPanel;
  qreal chamfer_ = 12;
  qreal inset_ = 0;
  int sides_ = AllCorners;
  Corner corner_ = TopLeft;
  qreal size_ = 16;
  qreal radius_ = 12;
  QColor fill_ = Qt::transparent;
  QColor stroke_ = Qt::transparent;
  qreal stroke_width_ = 1;
  bool stroke_inside_ = false;
};

}  // namespace kivo
