#pragma once
// Where a command may touch the device (pixels): the backend culls a command per band with it, and
// a list built for the frame leaves out what it shows to miss the frame. Both reckon the same way.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "skiv/lifemap/scene/display_list.hpp"

namespace skiv::lifemap::scene {

// Cairo keeps coordinates in 24.8 fixed point: far beyond the frame they wrap, and what a command
// then draws no longer follows from its geometry. A command reaching that far is never culled.
inline constexpr double kCullableReach = 1 << 20;
// Antialiasing reaches into the pixel next to an edge, and arcs of joins and caps are flattened
// within a tenth of a pixel: two pixels cover both.
inline constexpr double kCoverageMargin = 2.0;

struct DeviceBox {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // Whether it meets the frame of w x h pixels.
  bool meets(double w, double h) const { return x1 >= 0 && x0 < w && y1 >= 0 && y0 < h; }
};

// The box [lo, hi] widened by `r` on every side.
inline std::pair<Point, Point> widened(Point lo, Point hi, double r) {
  return {{lo.x - r, lo.y - r}, {hi.x + r, hi.y + r}};
}

// The box of the box [lo, hi] under `m`, widened by `margin`; the whole plane when it is not
// finite or a corner reaches `far` or beyond.
inline DeviceBox device_box(const Affine& m, Point lo, Point hi, double far = kCullableReach,
                            double margin = kCoverageMargin) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  DeviceBox b{inf, inf, -inf, -inf};
  for (const Point p : {lo, hi, Point{lo.x, hi.y}, Point{hi.x, lo.y}}) {
    const double x = m.a * p.x + m.c * p.y + m.e, y = m.b * p.x + m.d * p.y + m.f;
    if (!(std::fabs(x) < far && std::fabs(y) < far)) return {-inf, -inf, inf, inf};
    b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
  }
  return {b.x0 - margin, b.y0 - margin, b.x1 + margin, b.y1 + margin};
}

// The box glyphs whose origins fill `origins` may draw in, in glyph units: widened by how far
// from its origin any glyph of the font may draw.
inline std::pair<Point, Point> glyph_box(const types::GlyphBox& origins, double glyph_reach) {
  return widened({origins.x0, origins.y0}, {origins.x1, origins.y1}, glyph_reach);
}

}  // namespace skiv::lifemap::scene
