/*
 * Turns rectangles into painter paths for the panel frame, the corner bracket, the tabs and the
 * rounded rectangles. The shapes with rounded bottom corners share bottomRounded and differ only
 * in the rectangle and radius they hand it. Apart from the bracket, each outline is one closed
 * subpath. The rounded outlines use the radius as given, while the chamfer and the bracket's arms
 * are cut back on small rectangles.
 */
#include "Shapes/Shapes.h"

#include <algorithm>

namespace kivo {

namespace {

QRectF insetBy(const QRectF& rect, double amount) { return rect.adjusted(amount, amount, -amount, -amount); }

// A quarter circle around `center` from angle `from` to `to`, in degrees where 0 points along +x and
// 90 along +y (down). QPainterPath counts its angles the other way round (90 is up), hence the signs.
// A zero radius has nothing to round: the corner stays square.
void arc(QPainterPath& path, QPointF center, double radius, double from, double to) {
  if (radius == 0) {
    return;
  }
  const QRectF box(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
  // From 90 to 180 this starts at Qt's -90 (the bottom) and sweeps -90, ending at the left:
  // clockwise on screen.
  path.arcTo(box, -from, -(to - from));
}

// Square top, bottom corners rounded by `radius`.
QPainterPath bottomRounded(const QRectF& r, double radius) {
  QPainterPath path;
  path.moveTo(r.left(), r.top());
  path.lineTo(r.right(), r.top());
  // For a 100 x 40 rectangle at the origin with radius 12 the side stops at (100, 28), the arc
  // around (88, 28) ends at (88, 40), and the bottom edge runs on to (12, 40). With radius 0 this
  // line already reaches the corner.
  path.lineTo(r.right(), r.bottom() - radius);
  arc(path, {r.right() - radius, r.bottom() - radius}, radius, 0, 90);
  path.lineTo(r.left() + radius, r.bottom());
  arc(path, {r.left() + radius, r.bottom() - radius}, radius, 90, 180);
  path.lineTo(r.left(), r.top());
  path.closeSubpath();
  return path;
}

}  // namespace

QPainterPath HUDPanelShape::path(const QRectF& rect) const {
  using enum PanelSide;
  const QRectF r = insetBy(rect, insetAmount);
  // On a 200 x 30 rectangle the limit is 9, so a chamfer of 12 becomes 9; at 200 x 100 the limit
  // is 30 and 12 stays.
  const double c = std::min(0.3 * std::min(r.width(), r.height()), chamfer);
  QPainterPath path;
  // Starting in the middle of the top edge keeps the start clear of both top corners, so each
  // corner is handled whole; closing the path draws the rest of that edge.
  path.moveTo(r.center().x(), r.top());
  if (sides.contains(topRight)) {
    path.lineTo(r.right() - c, r.top());
    path.lineTo(r.right(), r.top() + c);
  } else {
    path.lineTo(r.right(), r.top());
  }
  if (sides.contains(bottomRight)) {
    path.lineTo(r.right(), r.bottom() - c);
    path.lineTo(r.right() - c, r.bottom());
  } else {
    path.lineTo(r.right(), r.bottom());
  }
  if (sides.contains(bottomLeft)) {
    path.lineTo(r.left() + c, r.bottom());
    path.lineTo(r.left(), r.bottom() - c);
  } else {
    path.lineTo(r.left(), r.bottom());
  }
  if (sides.contains(topLeft)) {
    path.lineTo(r.left(), r.top() + c);
    path.lineTo(r.left() + c, r.top());
  } else {
    path.lineTo(r.left(), r.top());
  }
  path.closeSubpath();
  return path;
}

QPainterPath TechCorner::path(const QRectF& r) const {
  // With this limit, brackets at both ends of the shorter side can meet but not overlap.
  const double s = std::min(0.5 * std::min(r.width(), r.height()), size);
  QPainterPath path;
  switch (corner) {
    case PanelCorner::topLeft:
      path.moveTo(r.left(), r.top() + s);
      path.lineTo(r.left(), r.top());
      path.lineTo(r.left() + s, r.top());
      break;
    case PanelCorner::topRight:
      path.moveTo(r.right() - s, r.top());
      path.lineTo(r.right(), r.top());
      path.lineTo(r.right(), r.top() + s);
      break;
    case PanelCorner::bottomLeft:
      path.moveTo(r.left(), r.bottom() - s);
      path.lineTo(r.left(), r.bottom());
      path.lineTo(r.left() + s, r.bottom());
      break;
    case PanelCorner::bottomRight:
      path.moveTo(r.right() - s, r.bottom());
      path.lineTo(r.right(), r.bottom());
      path.lineTo(r.right(), r.bottom() - s);
      break;
  }
  // The path is left open: closing it would add a diagonal between the ends of the arms to the
  // stroke.
  return path;
}

QPainterPath TopEdgeTabShape::path(const QRectF& rect) const { return bottomRounded(rect, cornerRadius); }

QPainterPath InsetTopEdgeTabShape::path(const QRectF& rect) const {
  // Taking the same amount off the radius keeps the arcs' centres in place: radius 12 with inset 4
  // gives 8 around the same point. From inset 12 on the corners are square.
  return bottomRounded(insetBy(rect, insetAmount), std::max(cornerRadius - insetAmount, 0.0));
}

QPainterPath BottomRoundedRectangle::path(const QRectF& rect) const { return bottomRounded(rect, cornerRadius); }

QPainterPath TopRoundedRectangle::path(const QRectF& r) const {
  const double radius = cornerRadius;
  QPainterPath path;
  path.moveTo(r.left(), r.bottom());
  path.lineTo(r.left(), r.top() + radius);
  arc(path, {r.left() + radius, r.top() + radius}, radius, 180, 270);
  path.lineTo(r.right() - radius, r.top());
  arc(path, {r.right() - radius, r.top() + radius}, radius, 270, 360);
  path.lineTo(r.right(), r.bottom());
  path.lineTo(r.left(), r.bottom());
  path.closeSubpath();
  return path;
}

}  // namespace kivo
