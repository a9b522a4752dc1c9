/*
 * Computes the rectangles of a sliding drawer, open and closed, from the widget area, the edge,
 * the tab size and the corner insets. drawerFrame takes its size from drawerSize and only picks
 * the origin, so opening moves the drawer without resizing it. drawerContentRect then cuts a given
 * frame down to the usable part. The DrawerGeometry methods turn their plain arguments into the
 * C++ types and forward; no state is kept.
 */
#include "Drawers/DrawerGeometry.h"

#include <algorithm>

namespace kivo {

QSizeF drawerSize(QSizeF area, DrawerEdge edge, DrawerBehavior behavior, const HUDSafeInsets& insets) {
  if (!behavior.persistent) return area;
  // A left drawer in a 1000 × 800 area with a trailing inset of 180 is 820 × 800.
  const qreal across = insets.opposite(edge);
  switch (edge) {
    case DrawerEdge::top:
    case DrawerEdge::bottom:
      return {area.width(), area.height() - across};
    case DrawerEdge::left:
    case DrawerEdge::right:
      return {area.width() - across, area.height()};
  }
  return area;
}

QRectF drawerFrame(QSizeF area, DrawerEdge edge, DrawerBehavior behavior, const HUDSafeInsets& insets,
                   bool expanded) {
  const QSizeF size = drawerSize(area, edge, behavior, insets);
  const qreal w = size.width(), h = size.height(), W = area.width(), H = area.height();
  // How much of the drawer stays inside the area when closed.
  const qreal showing = behavior.persistent ? behavior.tabSize : 0;
  QPointF origin;
  switch (edge) {
    case DrawerEdge::left:
      // With width 820 and a 40-point tab the closed x is -780, so the last 40 points still show.
      // A modal drawer shows 0 and lies just outside.
      origin = expanded ? QPointF(0, 0) : QPointF(-(w - showing), 0);
      break;
    case DrawerEdge::right:
      origin = expanded ? QPointF(W - w, 0) : QPointF(W - showing, 0);
      break;
    case DrawerEdge::top:
      origin = expanded ? QPointF(0, 0) : QPointF(0, -(h - showing));
      break;
    case DrawerEdge::bottom:
      origin = expanded ? QPointF(0, H - h) : QPointF(0, H - showing);
      break;
  }
  return {origin, size};
}

QRectF drawerContentRect(const QRectF& f, DrawerEdge edge, DrawerBehavior behavior, const HUDSafeInsets& insets,
                         bool expanded) {
  if (!expanded) return {};
  const qreal L = std::max(insets.leading(), qreal(20));
  const qreal T = std::max(insets.trailing(), qreal(20));
  const qreal t = behavior.persistent ? behavior.tabSize : 0;
  const bool horizontal = edge == DrawerEdge::top || edge == DrawerEdge::bottom;
  qreal x = f.x(), y = f.y(), w = f.width(), h = f.height();
  if (horizontal) {
    x += L;
    w -= L + T;
    h -= t;
    // A bottom drawer's tab is its upper strip, so the content starts below it; a top drawer's tab
    // is at the lower end, where the smaller height suffices.
    if (edge == DrawerEdge::bottom) y += t;
  } else {
    w -= t;
    // Likewise a right drawer has its tab on its left side.
    if (edge == DrawerEdge::right) x += t;
  }
  return {x, y, std::max(w, qreal(0)), std::max(h, qreal(0))};
}

namespace {
DrawerBehavior behaviorFor(qreal tabSize) {
  // Zero or a negative size means no tab, hence a modal drawer.
  return tabSize > 0 ? DrawerBehavior::persistentWithTab(tabSize) : DrawerBehavior::modal();
}
}  // namespace

QRectF DrawerGeometry::frame(qreal width, qreal height, Edge edge, qreal tabSize, const HUDSafeInsets& insets,
                             bool expanded) const {
  // The cast holds because each Edge value is defined from its DrawerEdge counterpart.
  return drawerFrame({width, height}, DrawerEdge(edge), behaviorFor(tabSize), insets, expanded);
}

QRectF DrawerGeometry::contentRect(const QRectF& frame, Edge edge, qreal tabSize, const HUDSafeInsets& insets,
                                   bool expanded) const {
  return drawerContentRect(frame, DrawerEdge(edge), behaviorFor(tabSize), insets, expanded);
}

}  // namespace kivo
