#pragma once

#include <QPainterPath>
#include <QRectF>
#include <cstdint>
#include <initializer_list>

// The cockpit's outline shapes: each turns a rectangle into a path (top-left origin, y down). The
// insettable ones also give a copy inset by an amount, for stroking inside the edge.
namespace kivo {

enum class PanelCorner : std::uint8_t { topLeft, topRight, bottomLeft, bottomRight };

// A rectangle with chamfered (cut-off) corners: the frame of panels and cards.
struct HUDPanelShape {
  // Despite the name, a side is a corner to cut.
  enum class PanelSide : std::uint8_t { topLeft, topRight, bottomLeft, bottomRight };
  static constexpr PanelSide allCases[] = {PanelSide::topLeft, PanelSide::topRight, PanelSide::bottomLeft,
                                           PanelSide::bottomRight};

  // A set of corners.
  class Sides {
   public:
    constexpr Sides() = default;
    constexpr Sides(std::initializer_list<PanelSide> sides) {
      for (PanelSide side : sides) {
        bits_ |= bit(side);
      }
    }
    static constexpr Sides all() {
      return {PanelSide::topLeft, PanelSide::topRight, PanelSide::bottomLeft, PanelSide::bottomRight};
    }
    static constexpr Sides fromBits(unsigned bits) {
      Sides s;
      s.bits_ = bits & 0xFU;
      return s;
    }
    [[nodiscard]] constexpr bool contains(PanelSide side) const { return (bits_ & bit(side)) != 0; }
    [[nodiscard]] constexpr unsigned bits() const { return bits_; }
    [[nodiscard]] constexpr bool empty() const { return bits_ == 0; }
    friend constexpr bool operator==(Sides, Sides) = default;

   private:
    static constexpr unsigned bit(PanelSide side) { return 1U << unsigned(side); }
    unsigned bits_ = 0;
  };

  double chamfer = 12;
  double insetAmount = 0;
  Sides sides = Sides::all();

  // The chamfer is cut back to 30 % of the shorter side of the inset rectangle.
  [[nodiscard]] QPainterPath path(const QRectF& rect) const;
  [[nodiscard]] HUDPanelShape inset(double amount) const { return {chamfer, insetAmount + amount, sides}; }
};

// An L-shaped corner bracket, an open polyline meant to be stroked. Its arms are `size` long, at most
// half the shorter side of the rectangle.
struct TechCorner {
  PanelCorner corner;
  double size = 16;

  [[nodiscard]] QPainterPath path(const QRectF& rect) const;
};

// The tab with square top corners and rounded bottom corners, inset: the radius shrinks by the inset
// (never below zero) and the rectangle is inset on all four sides.
struct InsetTopEdgeTabShape {
  double cornerRadius;
  double insetAmount;

  [[nodiscard]] QPainterPath path(const QRectF& rect) const;
  [[nodiscard]] InsetTopEdgeTabShape inset(double amount) const { return {cornerRadius, insetAmount + amount}; }
};

// The tab that hangs below the settings drawer: square top corners, bottom corners rounded by
// `cornerRadius` (not limited to the rectangle's size).
struct TopEdgeTabShape {
  double cornerRadius = 12;

  [[nodiscard]] QPainterPath path(const QRectF& rect) const;
  [[nodiscard]] InsetTopEdgeTabShape inset(double amount) const { return {cornerRadius, amount}; }
};

// A rectangle with rounded top corners and square bottom corners.
struct TopRoundedRectangle {
  double cornerRadius;

  [[nodiscard]] QPainterPath path(const QRectF& rect) const;
};

// A rectangle with square top corners and rounded bottom corners: the tab's outline.
struct BottomRoundedRectangle {
  double cornerRadius;

  [[nodiscard]] QPainterPath path(const QRectF& rect) const;
};

}  // namespace kivo
