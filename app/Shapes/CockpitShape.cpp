/*
 * Paints the shape chosen by kind_ into the item's own rectangle. paint fills and strokes what
 * shapePath returns; shapePath builds the matching shape value from the item's fields and lets it
 * make the path. Two helpers translate the item's corner values into the types the shapes take.
 */
#include "Shapes/CockpitShape.h"

#include <QPainter>
#include <QPen>

#include "Shapes/Shapes.h"

namespace kivo {

namespace {

HUDPanelShape::Sides sidesFromBits(int bits) {
  using enum HUDPanelShape::PanelSide;
  HUDPanelShape::Sides sides;
  const std::pair<int, HUDPanelShape::PanelSide> corners[] = {{CockpitShape::TopLeft, topLeft},
                                                               {CockpitShape::TopRight, topRight},
                                                               {CockpitShape::BottomLeft, bottomLeft},
                                                               {CockpitShape::BottomRight, bottomRight}};
  unsigned set = 0;
  // TopLeft | BottomRight is 1 | 8 = 9 and becomes 1 << 0 | 1 << 3, again 9; the table keeps
  // either enum from relying on the other's numbering.
  for (const auto& [bit, side] : corners) {
    if ((bits & bit) != 0) {
      set |= 1U << unsigned(side);
    }
  }
  return HUDPanelShape::Sides::fromBits(set);
}

PanelCorner panelCorner(CockpitShape::Corner corner) {
  switch (corner) {
    case CockpitShape::TopRight:
      return PanelCorner::topRight;
    case CockpitShape::BottomLeft:
      return PanelCorner::bottomLeft;
    case CockpitShape::BottomRight:
      return PanelCorner::bottomRight;
    default:
      return PanelCorner::topLeft;
  }
}

}  // namespace

CockpitShape::CockpitShape(QQuickItem* parent) : ShownPaintedItem(parent) { setAntialiasing(true); }

QPainterPath CockpitShape::shapePath(const QRectF& rect, qreal insetForStroke) const {
  const qreal half = insetForStroke / 2;
  const QRectF inner = rect.adjusted(half, half, -half, -half);
  switch (kind_) {
    case HUDPanel:
      // Insettable shapes take the full rect and apply half themselves; given inner they would be
      // inset twice.
      return HUDPanelShape{chamfer_, inset_, sidesFromBits(sides_)}.inset(half).path(rect);
    case TechCorner:
      // Within this class the bare name TechCorner is the Kind enumerator, so the type needs its
      // namespace.
      return kivo::TechCorner{panelCorner(corner_), size_}.path(inner);
    case TopEdgeTab:
      return TopEdgeTabShape{radius_}.inset(half).path(rect);
    case InsetTopEdgeTab:
      return InsetTopEdgeTabShape{radius_, inset_}.inset(half).path(rect);
    case TopRoundedRectangle:
      return kivo::TopRoundedRectangle{radius_}.path(inner);
    case BottomRoundedRectangle:
      return kivo::BottomRoundedRectangle{radius_}.path(inner);
  }
  return {};
}

void CockpitShape::paint(QPainter* painter) {
  const QRectF rect(0, 0, width(), height());
  painter->setRenderHint(QPainter::Antialiasing, antialiasing());
  if (fill_.alpha() > 0) {
    painter->fillPath(shapePath(rect), fill_);
  }
  if (stroke_.alpha() > 0 && stroke_width_ > 0) {
    // The flat cap ends an open bracket's arms exactly at their length.
    QPen pen(stroke_, stroke_width_, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    painter->strokePath(shapePath(rect, stroke_inside_ ? stroke_width_ : 0), pen);
  }
}

}  // namespace kivo
