#pragma once

#include <QMarginsF>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kivo {

// The room one HUD corner widget takes: `width` from the left or right edge of the widget area,
// `height` from the top or bottom edge.
struct HUDSafeInsetsCorner {
  Q_GADGET
  QML_VALUE_TYPE(hudSafeInsetsCorner)
  Q_PROPERTY(qreal width MEMBER width)
  Q_PROPERTY(qreal height MEMBER height)

 public:
  qreal width = 0;
  qreal height = 0;

  static constexpr HUDSafeInsetsCorner zero() { return {}; }

  // Exact, field by field: a receiver that skips equal values must still see a change of one point.
  friend constexpr bool operator==(const HUDSafeInsetsCorner&, const HUDSafeInsetsCorner&) = default;
};

// The edge a drawer panel slides in from.
enum class DrawerEdge { top, bottom, left, right };

// How much of the widget area the four HUD corner widgets take, corner by corner. Corners rather
// than edges because the corner widgets differ in size: a drawer along the top edge only has to keep
// clear of the two top corners.
class HUDSafeInsets {
  Q_GADGET
  QML_VALUE_TYPE(hudSafeInsets)
  Q_PROPERTY(kivo::HUDSafeInsetsCorner topLeft MEMBER topLeft)
  Q_PROPERTY(kivo::HUDSafeInsetsCorner topRight MEMBER topRight)
  Q_PROPERTY(kivo::HUDSafeInsetsCorner bottomLeft MEMBER bottomLeft)
  Q_PROPERTY(kivo::HUDSafeInsetsCorner bottomRight MEMBER bottomRight)
  Q_PROPERTY(qreal leading READ leading)
  Q_PROPERTY(qreal trailing READ trailing)
  Q_PROPERTY(qreal top READ top)
  Q_PROPERTY(qreal bottom READ bottom)

 public:
  using Corner = HUDSafeInsetsCorner;

  // The kinds of drawer, each keeping clear of different corners (see forDrawer).
  enum DrawerContext { topPersistent, bottomPersistent, fullScreen };
  Q_ENUM(DrawerContext)

  Corner topLeft;
  Corner topRight;
  Corner bottomLeft;
  Corner bottomRight;

  constexpr HUDSafeInsets() = default;
  constexpr HUDSafeInsets(Corner topLeft, Corner topRight, Corner bottomLeft, Corner bottomRight)
      : topLeft(topLeft), topRight(topRight), bottomLeft(bottomLeft), bottomRight(bottomRight) {}

  // Corners from four side values: each corner takes the widths and heights of its two sides.
  static constexpr HUDSafeInsets fromSides(qreal top, qreal leading, qreal trailing, qreal bottom) {
    return {{leading, top}, {trailing, top}, {leading, bottom}, {trailing, bottom}};
  }

  // Every corner 180 × 120: what every holder starts from until the first measurement arrives.
  static constexpr HUDSafeInsets defaultInsets() { return fromSides(120, 180, 180, 120); }
  // Every corner 0 × 0: where a measurement starts.
  static constexpr HUDSafeInsets zero() { return {}; }

  // Each side is the larger of its two corners.
  qreal leading() const;
  qreal trailing() const;
  qreal top() const;
  qreal bottom() const;
  // The four sides as margins (left = leading, right = trailing).
  QMarginsF edgeInsets() const;

  // The insets a drawer of `context` has to keep: every height kept, both left corners given one
  // width and both right corners another. A drawer along the top edge sees only the widths of the
  // top corners, one along the bottom only those of the bottom corners, and one over the whole area
  // the wider corner of each side.
  Q_INVOKABLE kivo::HUDSafeInsets forDrawer(kivo::HUDSafeInsets::DrawerContext context) const;

  // The inset on the side across from a drawer's edge.
  qreal opposite(DrawerEdge edge) const;

  friend constexpr bool operator==(const HUDSafeInsets&, const HUDSafeInsets&) = default;
};

}  // namespace kivo
