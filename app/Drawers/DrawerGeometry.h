#pragma once

#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

#include "Environment/HUDSafeInsets.h"

namespace kivo {

// How a drawer looks when closed. A persistent drawer keeps a strip of `tabSize` points inside the
// widget area along its edge; a modal one lies wholly outside and is hidden.
struct DrawerBehavior {
  bool persistent = false;
  qreal tabSize = 0;

  static constexpr DrawerBehavior modal() { return {}; }
  static constexpr DrawerBehavior persistentWithTab(qreal tabSize) { return {true, tabSize}; }
  friend constexpr bool operator==(const DrawerBehavior&, const DrawerBehavior&) = default;
};

// The drawer's size is the same open or closed. A persistent drawer stops short of the corner
// widgets on the side across from its edge; a modal one takes the whole area.
QSizeF drawerSize(QSizeF area, DrawerEdge edge, DrawerBehavior behavior, const HUDSafeInsets& insets);

// The drawer's frame in the widget area's coordinates (origin top-left, y downward).
QRectF drawerFrame(QSizeF area, DrawerEdge edge, DrawerBehavior behavior, const HUDSafeInsets& insets,
                   bool expanded);

// The part of an open drawer its content covers: never the tab strip, and for top and bottom
// drawers never the corner-widget columns on either side (at least 20 points each). Empty while
// closed; negative sizes become 0.
QRectF drawerContentRect(const QRectF& frame, DrawerEdge edge, DrawerBehavior behavior,
                         const HUDSafeInsets& insets, bool expanded);

// The same functions for QML, which keeps only the animation and the hosting of content.
class DrawerGeometry : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  enum Edge { Top = int(DrawerEdge::top), Bottom = int(DrawerEdge::bottom), Left = int(DrawerEdge::left),
              Right = int(DrawerEdge::right) };
  Q_ENUM(Edge)

  using QObject::QObject;

  // tabSize 0 means a modal drawer.
  Q_INVOKABLE QRectF frame(qreal width, qreal height, kivo::DrawerGeometry::Edge edge, qreal tabSize,
                           const kivo::HUDSafeInsets& insets, bool expanded) const;
  Q_INVOKABLE QRectF contentRect(const QRectF& frame, kivo::DrawerGeometry::Edge edge, qreal tabSize,
                                 const kivo::HUDSafeInsets& insets, bool expanded) const;
};

}  // namespace kivo
