#include "fast_raster.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace skiv::lifemap::gpu::detail {
namespace {

// Beyond this (in device pixels) a coordinate is out of cairo's fixed-point range as well.
constexpr double kCoordinateLimit = 8388608.0;

// How far a flattened curve may stray from the curve, in device pixels. Cairo allows a tenth of a
// pixel; a fifth changes no pixel a person could tell. A point left out for lying close to the last
// (FastRaster::kShapeSpacing) cuts the outline by its chord's sagitta, s^2 / 8r for spacing s on
// a curve of radius r: a fortieth of a pixel where r is 2.5 pixels.
constexpr double kCurveTolerance = 0.2;
// Coverage below this adds less than half a step to any channel.
constexpr float kLeastCoverage = 1.0f / 512.0f;

// Premultiplied 0..1 components to a native ARGB32 pixel.
inline std::uint32_t pack(float a, float r, float g, float b) {
  auto q = [](float v) { return static_cast<std::uint32_t>(std::clamp(v * 255.0f + 0.5f, 0.0f, 255.0f)); };
  return q(a) << 24 | q(r) << 16 | q(g) << 8 | q(b);
}

// Each 8-bit channel of a pixel times m / 255, rounded, two channels per multiply.
inline std::uint32_t scale_pixel(std::uint32_t p, std::uint32_t m) {
  std::uint32_t rb = (p & 0x00ff00ffu) * m + 0x00800080u;
  rb = ((rb + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
  std::uint32_t ag = ((p >> 8) & 0x00ff00ffu) * m + 0x00800080u;
  ag = (ag + ((ag >> 8) & 0x00ff00ffu)) & 0xff00ff00u;
  return rb | ag;
}

// Source-over of a premultiplied source seen through coverage c (0..1).
inline void blend(std::uint32_t& d, std::uint32_t src, float c) {
  const auto m = static_cast<std::uint32_t>(c * 255.0f + 0.5f);
  if (m == 255 && src >= 0xff000000u) {
    d = src;
    return;
  }
  const std::uint32_t s = scale_pixel(src, m);
  d = s + scale_pixel(d, 255 - (s >> 24));
}

}  // namespace

bool FastRaster::flatten(const scene::DisplayList& list, const scene::PathRange& path, const scene::Affine& m,
                         double spacing) {
  xs_.clear();
  ys_.clear();
  contours_.clear();
  auto dev = [&](const scene::Point& p, double& x, double& y) {
    x = m.a * p.x + m.c * p.y + m.e;
    y = m.b * p.x + m.d * p.y + m.f;
  };
  // A point the rasteriser can place: finite and within cairo's own fixed-point range (24.8 bits),
  // so that every later cast of a coordinate, a row or a step count to int is defined. A path
  // with one beyond it is left out, as one with a point that is not a number.
  auto placeable = [](double x, double y) { return std::fabs(x) < kCoordinateLimit && std::fabs(y) < kCoordinateLimit; };
  double cx = 0, cy = 0, sx = 0, sy = 0;  // current point and the contour's start, device
  bool open = false, skipped = false;
  double skip_x = 0, skip_y = 0;
  auto end_contour = [&] {
    if (!open) return;
    if (skipped) xs_.push_back(skip_x), ys_.push_back(skip_y);
    contours_.back().count = static_cast<std::uint32_t>(xs_.size()) - contours_.back().begin;
    open = skipped = false;
  };
  auto start = [&](double x, double y) {
    end_contour();
    contours_.push_back({static_cast<std::uint32_t>(xs_.size()), 0, false});
    xs_.push_back(x), ys_.push_back(y);
    open = true;
  };
  auto add = [&](double x, double y) {
    if (!open) start(cx, cy);
    const double dx = x - xs_.back(), dy = y - ys_.back();
    if (dx * dx + dy * dy < spacing * spacing) {
      skipped = true, skip_x = x, skip_y = y;
      return;
    }
    xs_.push_back(x), ys_.push_back(y);
    skipped = false;
  };
  std::uint32_t pi = path.point_begin;
  for (std::uint32_t v = 0; v < path.verb_count; ++v) {
    switch (list.verbs[path.verb_begin + v]) {
      case scene::Verb::move: {
        dev(list.points[pi++], cx, cy);
        if (!placeable(cx, cy)) return false;
        start(cx, cy);
        sx = cx, sy = cy;
        break;
      }
      case scene::Verb::line: {
        double x, y;
        dev(list.points[pi++], x, y);
        if (!placeable(x, y)) return false;
        if (!open) sx = cx, sy = cy;
        add(x, y);
        cx = x, cy = y;
        break;
      }
      case scene::Verb::quad: {
        double qx, qy, x, y;
        dev(list.points[pi++], qx, qy);
        dev(list.points[pi++], x, y);
        if (!placeable(qx, qy) || !placeable(x, y)) return false;
        if (!open) sx = cx, sy = cy;
        // A quadratic's chord error over a parameter step h is h^2 |p0 - 2c + p1| / 4.
        const double ex = cx - 2 * qx + x, ey = cy - 2 * qy + y, dd = std::sqrt(ex * ex + ey * ey);
        const int n = std::clamp(static_cast<int>(std::ceil(std::sqrt(dd / (4 * kCurveTolerance)))), 1, 128);
        for (int i = 1; i <= n; ++i) {
          const double t = static_cast<double>(i) / n, u = 1 - t;
          add(u * u * cx + 2 * u * t * qx + t * t * x, u * u * cy + 2 * u * t * qy + t * t * y);
        }
        cx = x, cy = y;
        break;
      }
      case scene::Verb::close:
        if (open) {
          contours_.back().closed = true;
          end_contour();
        }
        cx = sx, cy = sy;
        break;
    }
  }
  end_contour();
  return true;
}

// One edge of a fill into the accumulation cells (local pixels; x within [0, bw]): each cell gets
// the signed area the edge adds to its pixel and takes from the pixels to its right, so that a
// row's running sum is the coverage.
void FastRaster::cell_line(double x0, double y0, double x1, double y1, int bw, int bh) {
  if (y0 == y1) return;
  float dir = 1.0f;
  if (y0 > y1) std::swap(x0, x1), std::swap(y0, y1), dir = -1.0f;
  if (y1 <= 0 || y0 >= bh) return;
  // x along the edge at height yy, by its share of the edge's height: no infinite slope for an
  // edge that rises by a denormal amount.
  auto at = [&](double yy) { return x0 + (x1 - x0) * ((yy - y0) / (y1 - y0)); };
  const double ys = std::max(y0, 0.0);
  double x = at(ys);
  const int row0 = static_cast<int>(ys), row1 = std::min(bh, static_cast<int>(std::ceil(y1)));
  const std::size_t row_cells = static_cast<std::size_t>(bw) + 2;
  const double top = bw;
  for (int y = row0; y < row1; ++y) {
    float* a = cells_.data() + static_cast<std::size_t>(y) * row_cells;
    const double dy = std::min(y + 1.0, y1) - std::max(static_cast<double>(y), ys);
    const double xnext = std::clamp(at(std::min(y + 1.0, y1)), 0.0, top);
    x = std::clamp(x, 0.0, top);
    const float d = static_cast<float>(dy) * dir;
    const double xa = std::min(x, xnext), xb = std::max(x, xnext);
    const double xa_floor = std::floor(xa);
    const int xai = static_cast<int>(xa_floor);
    const double xb_ceil = std::ceil(xb);
    const int xbi = static_cast<int>(xb_ceil);
    touch(y, xai, xbi + 1);
    if (xbi <= xai + 1) {
      const float xmf = static_cast<float>(0.5 * (x + xnext) - xa_floor);
      a[xai] += d - d * xmf;
      a[xai + 1] += d * xmf;
    } else {
      const float s = static_cast<float>(1.0 / (xb - xa));
      const float x0f = static_cast<float>(xa - xa_floor);
      const float a0 = 0.5f * s * (1.0f - x0f) * (1.0f - x0f);
      const float x1f = static_cast<float>(xb - xb_ceil + 1.0);
      const float am = 0.5f * s * x1f * x1f;
      a[xai] += d * a0;
      if (xbi == xai + 2) {
        a[xai + 1] += d * (1.0f - a0 - am);
      } else {
        const float a1 = s * (1.5f - x0f);
        a[xai + 1] += d * (a1 - a0);
        for (int xi = xai + 2; xi < xbi - 1; ++xi) a[xi] += d * s;
        const float a2 = a1 + static_cast<float>(xbi - xai - 3) * s;
        a[xbi - 1] += d * (1.0f - a2 - am);
      }
      a[xbi] += d * am;
    }
    x = xnext;
  }
}

void FastRaster::fill_coverage(int x0, int y0, int bw, int bh) {
  const std::size_t row_cells = static_cast<std::size_t>(bw) + 2;
  cells_.assign(row_cells * bh, 0.0f);
  reset_rows(bw, bh);
  const double top = bw;
  // An edge's parts left of the box add to every pixel of the row (as at its left side); parts
  // right of it add to none: each piece between x = 0 and x = bw is clamped there.
  auto edge = [&](double ax, double ay, double bx, double by) {
    ax -= x0, bx -= x0, ay -= y0, by -= y0;
    double ts[4] = {0, 0, 0, 1};
    int n = 1;
    for (const double edge_x : {0.0, top}) {
      if ((ax < edge_x) != (bx < edge_x)) {
        const double t = (edge_x - ax) / (bx - ax);
        if (t > 0 && t < 1) ts[n++] = t;
      }
    }
    ts[n++] = 1;
    if (n == 4 && ts[2] < ts[1]) std::swap(ts[1], ts[2]);
    double px = ax, py = ay;
    for (int i = 1; i < n; ++i) {
      const double qx = i == n - 1 ? bx : ax + (bx - ax) * ts[i], qy = i == n - 1 ? by : ay + (by - ay) * ts[i];
      cell_line(std::clamp(px, 0.0, top), py, std::clamp(qx, 0.0, top), qy, bw, bh);
      px = qx, py = qy;
    }
  };
  for (const Contour& c : contours_) {
    if (c.count < 2) continue;
    for (std::uint32_t i = 0; i < c.count; ++i) {
      const std::uint32_t j = i + 1 < c.count ? i + 1 : 0;
      edge(xs_[c.begin + i], ys_[c.begin + i], xs_[c.begin + j], ys_[c.begin + j]);
    }
  }
  cover_.resize(static_cast<std::size_t>(bw) * bh);
  // Left of a row's first touched cell the sum is 0; from its last one on, the row is closed.
  for (int y = 0; y < bh; ++y) {
    const float* a = cells_.data() + static_cast<std::size_t>(y) * row_cells;
    float* out = cover_.data() + static_cast<std::size_t>(y) * bw;
    row_hi_[y] = std::min(row_hi_[y], bw - 1);
    float sum = 0;
    for (int x = row_lo_[y]; x <= row_hi_[y]; ++x) {
      sum += a[x];
      out[x] = std::min(1.0f, std::fabs(sum));
    }
  }
}

// The nearest distance (squared) of each pixel centre within `reach` of the segment, into cover_.
void FastRaster::add_segment(double ax, double ay, double bx, double by, int bw, int bh, double reach) {
  const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
  const double inv = len2 > 0 ? 1.0 / len2 : 0.0;
  const float fdx = static_cast<float>(dx), fdy = static_cast<float>(dy), finv = static_cast<float>(inv);
  const int r0 = std::max(0, static_cast<int>(std::ceil(std::min(ay, by) - reach - 0.5)));
  const int r1 = std::min(bh - 1, static_cast<int>(std::floor(std::max(ay, by) + reach - 0.5)));
  // A short segment (most of an outline's) takes its whole box: working out each row's span
  // would cost more than the few pixels it saves.
  const int c0 = std::max(0, static_cast<int>(std::ceil(std::min(ax, bx) - reach - 0.5)));
  const int c1 = std::min(bw - 1, static_cast<int>(std::floor(std::max(ax, bx) + reach - 0.5)));
  const bool whole_box = (c1 - c0 + 1) * (r1 - r0 + 1) <= 48;
  for (int j = r0; j <= r1; ++j) {
    const double yc = j + 0.5;
    double xlo, xhi;
    if (whole_box) {
      xlo = xhi = 0;
    } else if (std::fabs(dy) < 1e-9) {
      xlo = std::min(ax, bx), xhi = std::max(ax, bx);
    } else {
      double t0 = std::clamp((yc - reach - ay) / dy, 0.0, 1.0), t1 = std::clamp((yc + reach - ay) / dy, 0.0, 1.0);
      if (t0 > t1) std::swap(t0, t1);
      xlo = std::min(ax + dx * t0, ax + dx * t1), xhi = std::max(ax + dx * t0, ax + dx * t1);
    }
    const int i0 = whole_box ? c0 : std::max(0, static_cast<int>(std::ceil(xlo - reach - 0.5)));
    const int i1 = whole_box ? c1 : std::min(bw - 1, static_cast<int>(std::floor(xhi + reach - 0.5)));
    if (i0 > i1) continue;
    touch(j, i0, i1);
    float* row = cover_.data() + static_cast<std::size_t>(j) * bw;
    const float py = static_cast<float>(yc - ay), px0 = static_cast<float>(0.5 - ax), pyd = py * fdy;
    for (int i = i0; i <= i1; ++i) {
      const float px = static_cast<float>(i) + px0;
      float t = (px * fdx + pyd) * finv;
      t = t < 0.0f ? 0.0f : t;
      t = t > 1.0f ? 1.0f : t;
      const float ex = px - t * fdx, ey = py - t * fdy;
      const float d2 = ex * ex + ey * ey;
      row[i] = d2 < row[i] ? d2 : row[i];
    }
  }
}

void FastRaster::stroke_coverage(int x0, int y0, int bw, int bh, double hw, const double* dashes, std::uint32_t dash_count,
                                 double dash_offset, double scale) {
  const double reach = hw + 0.5;
  const float far = static_cast<float>((reach + 1) * (reach + 1));
  cover_.assign(static_cast<std::size_t>(bw) * bh, far);
  reset_rows(bw, bh);
  // The dash pattern in device pixels (an odd count repeats once more, as cairo reads it).
  double pattern[16];
  std::uint32_t np = 0;
  double period = 0;
  if (dash_count > 0 && dash_count <= 8) {
    for (int rep = 0; rep < (dash_count % 2 ? 2 : 1); ++rep)
      for (std::uint32_t i = 0; i < dash_count; ++i) pattern[np++] = std::max(0.0, dashes[i] * scale), period += pattern[np - 1];
  }
  const bool dashed = np > 0 && period > 0 && std::isfinite(period);
  for (const Contour& c : contours_) {
    if (c.count < 2) continue;
    const std::uint32_t segs = c.closed ? c.count : c.count - 1;
    // Dash state at the contour's start: the offset into the pattern.
    std::uint32_t di = 0;
    double left = 0;
    bool on = true;
    if (dashed) {
      double off = std::fmod(dash_offset * scale, period);
      if (off < 0) off += period;
      if (!std::isfinite(off)) off = 0;
      while (off >= pattern[di] && off > 0) {
        off -= pattern[di];
        di = (di + 1) % np;
        on = !on;
      }
      left = pattern[di] - off;
    }
    for (std::uint32_t s = 0; s < segs; ++s) {
      const std::uint32_t i = c.begin + s, j = c.begin + (s + 1 < c.count ? s + 1 : 0);
      const double ax = xs_[i] - x0, ay = ys_[i] - y0, bx = xs_[j] - x0, by = ys_[j] - y0;
      if (!dashed) {
        add_segment(ax, ay, bx, by, bw, bh, reach);
        continue;
      }
      const double len = std::sqrt((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
      double at = 0;
      while (at < len || (len == 0 && at == 0)) {
        const double step = std::min(left, len - at);
        if (on) {
          const double t0 = len > 0 ? at / len : 0, t1 = len > 0 ? (at + step) / len : 0;
          add_segment(ax + (bx - ax) * t0, ay + (by - ay) * t0, ax + (bx - ax) * t1, ay + (by - ay) * t1, bw, bh, reach);
        }
        at += step;
        left -= step;
        if (left <= 0) {
          di = (di + 1) % np;
          on = !on;
          left = pattern[di];
        }
        if (len == 0) break;
      }
    }
  }
  const float h = static_cast<float>(hw);
  for (int y = 0; y < bh; ++y) {
    float* row = cover_.data() + static_cast<std::size_t>(y) * bw;
    for (int x = row_lo_[y]; x <= row_hi_[y]; ++x) {
      const float d = std::sqrt(row[x]);
      const float hi = d + 0.5f < h ? d + 0.5f : h, lo = d - 0.5f > -h ? d - 0.5f : -h;
      const float c = hi - lo;
      row[x] = c < 0.0f ? 0.0f : c > 1.0f ? 1.0f : c;
    }
  }
}

void FastRaster::composite(const Pixmap& dst, int x0, int y0, int bw, int bh, const scene::DisplayList& list,
                           const scene::Paint& paint, const scene::Affine& m) {
  if (paint.kind == scene::PaintKind::solid) {
    const float a = std::clamp(paint.color[3], 0.0f, 1.0f);
    const std::uint32_t src = pack(a, std::clamp(paint.color[0], 0.0f, 1.0f) * a,
                                   std::clamp(paint.color[1], 0.0f, 1.0f) * a, std::clamp(paint.color[2], 0.0f, 1.0f) * a);
    for (int y = 0; y < bh; ++y) {
      const float* cov = cover_.data() + static_cast<std::size_t>(y) * bw;
      std::uint32_t* row = dst.px + static_cast<std::size_t>(y0 + y) * dst.stride + x0;
      for (int x = row_lo_[y]; x <= row_hi_[y]; ++x) {
        const float c = cov[x];
        if (c < kLeastCoverage) continue;
        blend(row[x], src, c);
      }
    }
    return;
  }
  // Gradients as pixman draws them with cairo's default pad extend: the stops' colours and alphas
  // interpolated apart, then premultiplied; sampled at pixel centres mapped back to item space.
  stops_.clear();
  for (std::uint32_t i = 0; i < paint.stop_count; ++i) {
    const auto& s = list.stops[paint.stop_begin + i];
    stops_.push_back({std::clamp(s.offset, 0.0f, 1.0f), std::clamp(s.color[0], 0.0f, 1.0f),
                      std::clamp(s.color[1], 0.0f, 1.0f), std::clamp(s.color[2], 0.0f, 1.0f),
                      std::clamp(s.color[3], 0.0f, 1.0f)});
  }
  if (stops_.empty()) return;
  // Stops come in order nearly always; sorting only then spares the sort's buffer on each fill.
  const auto by_offset = [](const Stop& p, const Stop& q) { return p.offset < q.offset; };
  if (!std::is_sorted(stops_.begin(), stops_.end(), by_offset)) std::stable_sort(stops_.begin(), stops_.end(), by_offset);
  const double det = m.a * m.d - m.b * m.c;
  if (!(std::fabs(det) > 0) || !std::isfinite(det)) return;
  const bool linear = paint.kind == scene::PaintKind::linear;
  const double vx = paint.p1.x - paint.p0.x, vy = paint.p1.y - paint.p0.y;
  const double vlen2 = vx * vx + vy * vy;
  const bool degenerate = linear ? !(vlen2 > 0) : !(paint.radius > 0);
  // The gradient's parameter at a pixel centre (X, Y) of the box: the pixel mapped back to item
  // space, as an affine map of the box's coordinates (floats: they stay small).
  const double ia = m.d / det, ib = -m.b / det, ic = -m.c / det, id = m.a / det;
  const double ox = ia * (x0 + 0.5 - m.e) + ic * (y0 + 0.5 - m.f) - paint.p0.x;
  const double oy = ib * (x0 + 0.5 - m.e) + id * (y0 + 0.5 - m.f) - paint.p0.y;
  float tx = 0, ty = 0, t0 = 0;  // linear: t = t0 + tx X + ty Y
  if (linear && !degenerate) {
    tx = static_cast<float>((ia * vx + ib * vy) / vlen2), ty = static_cast<float>((ic * vx + id * vy) / vlen2);
    t0 = static_cast<float>((ox * vx + oy * vy) / vlen2);
  }
  float rx0 = 0, ry0 = 0, rxx = 0, rxy = 0, ryx = 0, ryy = 0;  // radial: item offset / radius
  if (!linear && !degenerate) {
    const double k = 1.0 / paint.radius;
    rx0 = static_cast<float>(ox * k), ry0 = static_cast<float>(oy * k);
    rxx = static_cast<float>(ia * k), rxy = static_cast<float>(ic * k), ryx = static_cast<float>(ib * k),
    ryy = static_cast<float>(id * k);
  }

  const Stop* st = stops_.data();
  const std::size_t ns = stops_.size();
  for (int y = 0; y < bh; ++y) {
    const float* cov = cover_.data() + static_cast<std::size_t>(y) * bw;
    std::uint32_t* row = dst.px + static_cast<std::size_t>(y0 + y) * dst.stride + x0;
    const float Y = static_cast<float>(y);
    for (int x = row_lo_[y]; x <= row_hi_[y]; ++x) {
      const float c = cov[x];
      if (c < kLeastCoverage) continue;
      const float X = static_cast<float>(x);
      float t = 1.0f;
      if (!degenerate) {
        if (linear) {
          t = t0 + tx * X + ty * Y;
        } else {
          const float wx = rx0 + rxx * X + rxy * Y, wy = ry0 + ryx * X + ryy * Y;
          t = std::sqrt(wx * wx + wy * wy);
        }
      }
      float r, g, b, a;
      if (t <= st[0].offset) {
        r = st[0].r, g = st[0].g, b = st[0].b, a = st[0].a;
      } else if (t >= st[ns - 1].offset) {
        r = st[ns - 1].r, g = st[ns - 1].g, b = st[ns - 1].b, a = st[ns - 1].a;
      } else {
        std::size_t k = 0;
        while (k + 2 < ns && t >= st[k + 1].offset) ++k;
        const float span = st[k + 1].offset - st[k].offset;
        const float f = span > 0 ? (t - st[k].offset) / span : 1.0f, u = 1.0f - f;
        r = st[k].r * u + st[k + 1].r * f, g = st[k].g * u + st[k + 1].g * f, b = st[k].b * u + st[k + 1].b * f,
        a = st[k].a * u + st[k + 1].a * f;
      }
      blend(row[x], pack(a, r * a, g * a, b * a), c);
    }
  }
}

void FastRaster::draw(const Pixmap& dst, const scene::DisplayList& list, const scene::Command& cmd,
                      const scene::Affine& cam, double spacing) {
  if (cmd.kind == scene::CommandKind::glyphs || dst.w <= 0 || dst.h <= 0) return;
  const bool stroke = cmd.kind == scene::CommandKind::stroke;
  if (!stroke && last_.valid && last_.list == &list && last_.path == cmd.path && last_.cam == cam && last_.px == dst.px) {
    if (last_.bw > 0) composite(dst, last_.x0, last_.y0, last_.bw, last_.bh, list, cmd.paint, cam);
    return;
  }
  last_.valid = false;
  if (!flatten(list, cmd.path, cam, spacing) || contours_.empty()) return;
  // A uniform camera scales widths and dashes by its scale; a skewed one by its mean.
  const double scale = std::sqrt(std::fabs(cam.a * cam.d - cam.b * cam.c));
  const double hw = stroke ? std::fabs(cmd.stroke.width) * scale / 2 : 0.0;
  if (stroke && !(hw > 0 && hw < kCoordinateLimit)) return;
  double lx = std::numeric_limits<double>::infinity(), ly = lx, hx = -lx, hy = -lx;
  for (std::size_t i = 0; i < xs_.size(); ++i) {
    lx = std::min(lx, xs_[i]), hx = std::max(hx, xs_[i]);
    ly = std::min(ly, ys_[i]), hy = std::max(hy, ys_[i]);
  }
  const double pad = stroke ? hw + 1 : 0;
  const int x0 = static_cast<int>(std::clamp(std::floor(lx - pad), 0.0, static_cast<double>(dst.w)));
  const int x1 = static_cast<int>(std::clamp(std::ceil(hx + pad), 0.0, static_cast<double>(dst.w)));
  const int y0 = static_cast<int>(std::clamp(std::floor(ly - pad), 0.0, static_cast<double>(dst.h)));
  const int y1 = static_cast<int>(std::clamp(std::ceil(hy + pad), 0.0, static_cast<double>(dst.h)));
  const int bw = std::max(0, x1 - x0), bh = std::max(0, y1 - y0);
  if (!stroke) last_ = {&list, cmd.path, cam, dst.px, x0, y0, bw > 0 && bh > 0 ? bw : 0, bh, true};
  if (bw <= 0 || bh <= 0) return;
  if (stroke) {
    stroke_coverage(x0, y0, bw, bh, hw, list.dashes.data() + cmd.stroke.dash_begin, cmd.stroke.dash_count,
                    cmd.stroke.dash_offset, scale);
  } else {
    fill_coverage(x0, y0, bw, bh);
  }
  composite(dst, x0, y0, bw, bh, list, cmd.paint, cam);
}

}  // namespace skiv::lifemap::gpu::detail
