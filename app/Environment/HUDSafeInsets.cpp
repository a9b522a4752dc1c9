/*
 * Derives side values and per-drawer insets from the four corners. Everything is recomputed on
 * each call, so results follow changes to the public corner fields.
 */
#include "Environment/HUDSafeInsets.h"

#include <algorithm>

namespace kivo {

qreal HUDSafeInsets::leading() const { return std::max(topLeft.width, bottomLeft.width); }
qreal HUDSafeInsets::trailing() const { return std::max(topRight.width, bottomRight.width); }
qreal HUDSafeInsets::top() const { return std::max(topLeft.height, topRight.height); }
qreal HUDSafeInsets::bottom() const { return std::max(bottomLeft.height, bottomRight.height); }

// QMarginsF takes left, top, right, bottom, hence this order.
QMarginsF HUDSafeInsets::edgeInsets() const { return {leading(), top(), trailing(), bottom()}; }

// With left widths 180 (top) and 240 (bottom), topPersistent puts 180 in both left corners,
// bottomPersistent and fullScreen 240.
HUDSafeInsets HUDSafeInsets::forDrawer(DrawerContext context) const {
  qreal left = 0;
  qreal right = 0;
  switch (context) {
    case topPersistent:
      left = topLeft.width;
      right = topRight.width;
      break;
    case bottomPersistent:
      left = bottomLeft.width;
      right = bottomRight.width;
      break;
    case fullScreen:
      left = leading();
      right = trailing();
      break;
  }
  return {{left, topLeft.height}, {right, topRight.height}, {left, bottomLeft.height}, {right, bottomRight.height}};
}

qreal HUDSafeInsets::opposite(DrawerEdge edge) const {
  switch (edge) {
    case DrawerEdge::top:
      return bottom();
    case DrawerEdge::bottom:
      return top();
    case DrawerEdge::left:
      return trailing();
    case DrawerEdge::right:
      return leading();
  }
  // Reached only for a value outside the enumerators.
  return 0;
}

}  // namespace kivo
