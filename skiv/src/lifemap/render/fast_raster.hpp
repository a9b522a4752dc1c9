#pragma once
// The fast frames' rasteriser of fills and strokes: what cairo draws for the canvas's small shapes
// at a fraction of its cost per command, to within what a person can tell apart. Paths are
// flattened in device pixels, as finely as the pixels need; a fill is the exact area its outline
// covers in each pixel; a stroke covers what lies within half its width of the path (round joins
// and caps, as the canvas strokes), reckoned from each pixel centre's distance to it. Source-over
// onto premultiplied ARGB32.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "skiv/lifemap/scene/display_list.hpp"

namespace skiv::lifemap::gpu::detail {

// Native-endian premultiplied ARGB32 pixels, `stride` pixels a row.
struct Pixmap {
  std::uint32_t* px = nullptr;
  int w = 0, h = 0;
  std::size_t stride = 0;
};

class FastRaster {
 public:
  // Draws a fill or stroke command of `list` (glyph runs are not drawn here) under `cam`, item
  // space to the pixmap's pixels. `spacing`: how close two points of the flattened path may lie,
  // in pixels, before the second is left out (a glyph's outline, a few pixels tall, keeps them).
  static constexpr double kShapeSpacing = 0.7, kGlyphSpacing = 0.1;
  void draw(const Pixmap& dst, const scene::DisplayList& list, const scene::Command& cmd, const scene::Affine& cam,
            double spacing = kShapeSpacing);
  // Forgets the last fill's coverage: its list may change before the next draw.
  void forget() { last_.valid = false; }

 private:
  struct Contour {
    std::uint32_t begin = 0, count = 0;
    bool closed = false;
  };
  struct Stop {
    float offset = 0, r = 0, g = 0, b = 0, a = 0;
  };
  // Flattens the path into `xs`/`ys` and `contours`; false when a point is not finite.
  bool flatten(const scene::DisplayList& list, const scene::PathRange& path, const scene::Affine& cam, double spacing);
  void fill_coverage(int x0, int y0, int bw, int bh);
  void stroke_coverage(int x0, int y0, int bw, int bh, double half_width, const double* dashes, std::uint32_t dash_count,
                       double dash_offset, double scale);
  void add_segment(double ax, double ay, double bx, double by, int bw, int bh, double reach);
  void cell_line(double x0, double y0, double x1, double y1, int bw, int bh);
  void composite(const Pixmap& dst, int x0, int y0, int bw, int bh, const scene::DisplayList& list,
                 const scene::Paint& paint, const scene::Affine& cam);

  // The last fill's coverage: a fill of the same path under the same camera into the same pixels
  // (a node's ground and its gradients) takes it as it is.
  struct Last {
    const scene::DisplayList* list = nullptr;
    scene::PathRange path;
    scene::Affine cam;
    const std::uint32_t* px = nullptr;
    int x0 = 0, y0 = 0, bw = 0, bh = 0;
    bool valid = false;
  } last_;
  std::vector<double> xs_, ys_;
  std::vector<Contour> contours_;
  std::vector<float> cells_, cover_;
  // Per row of the box: the columns [lo, hi] where coverage may be non-zero (none: lo > hi).
  std::vector<int> row_lo_, row_hi_;
  void reset_rows(int bw, int bh) {
    row_lo_.assign(bh, bw);
    row_hi_.assign(bh, -1);
  }
  void touch(int y, int lo, int hi) {
    row_lo_[y] = std::min(row_lo_[y], lo);
    row_hi_[y] = std::max(row_hi_[y], hi);
  }
  std::vector<Stop> stops_;
};

}  // namespace skiv::lifemap::gpu::detail
