/*
 * Turns the canvas model into the display list of one pass: edges first, then node bodies over
 * them, then, in the main pass, labels. populate_scene() settles each node's shape, colour and
 * path before draw_edges() runs, because edges end on the node outlines and share out places
 * around them. The scratch carries shapes, paths, collected edges and edge ends from call to call,
 * each rebuilt when the values it was made from change, so a scratch must not serve two passes at
 * once. The emphasis has to be worked out beforehand, since the const overload only reads it.
 */
#include "skiv/lifemap/scene/scene.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

#include "skiv/lifemap/layout/types.hpp"
#include "skiv/lifemap/scene/device_box.hpp"

namespace skiv::lifemap::scene {
namespace {

using types::Rgba;
// Lengths, radii and emphasis values at or below this are treated as zero.
constexpr float kEps = 1.1920929e-7f;
// An arrow head's length back along the edge and its width across it, in world units, at most.
constexpr float kArrowMaxLength = 28.0f, kArrowMaxWidth = 22.0f;
// A node's outline stroke in screen points, in the main pass and (wider) in the glow.
constexpr float kOutlineWidth = 1.0f, kGlowOutlineWidth = 2.2f;

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
Rgba rgb(int r, int g, int b, float a = 1.0f) { return {r / 255.0f, g / 255.0f, b / 255.0f, a}; }
Rgba with_alpha(Rgba c, float a) {
  c[3] = clamp01(a);
  return c;
}
// Mixes towards white and keeps alpha: a channel of 0.5 with t = 0.28 becomes 0.5 * 0.72 + 0.28 =
// 0.64.
Rgba lighten(const Rgba& c, float t) {
  return {c[0] * (1.0f - t) + t, c[1] * (1.0f - t) + t, c[2] * (1.0f - t) + t, c[3]};
}
Rgba scaled(const Rgba& c, float k) { return {c[0] * k, c[1] * k, c[2] * k, c[3]}; }
Point at(Vec2 center, float dx, float dy) {
  return {static_cast<double>(center.x) + dx, static_cast<double>(center.y) + dy};
}
Point to_point(Vec2 v) { return {v.x, v.y}; }

// A circle as eight quadratic arcs (well within a pixel at the sizes drawn here).
PathRange circle_path(DisplayList& out, Point c, double r) {
  out.begin_path();
  constexpr int kSegments = 8;
  const double step = 2.0 * std::numbers::pi / kSegments;
  // A control point lies where the tangents at its arc's two ends meet: arcs of 45 degrees put it
  // at r / cos(22.5 degrees), about 1.082 r. On the circle itself it would flatten the arc.
  const double k = r / std::cos(step / 2.0);
  out.move_to({c.x + r, c.y});
  for (int i = 0; i < kSegments; ++i) {
    const double mid = step * (i + 0.5), end = step * (i + 1);
    out.quad_to({c.x + k * std::cos(mid), c.y + k * std::sin(mid)}, {c.x + r * std::cos(end), c.y + r * std::sin(end)});
  }
  out.close();
  return out.finish_path();
}

// Rounded rectangle around c, corners flattened to lines within `tolerance`.
void rounded_rect_path(DisplayList& out, Vec2 c, float hw, float hh, float radius, double tolerance) {
  // Adds to the path the caller has begun and leaves finishing it to the caller, unlike
  // circle_path. The radius must not exceed either half extent, or the corner centres would cross
  // over.
  const double rr = std::max(0.0f, radius);
  int steps = 1;
  // A chord spanning 2 * acos(1 - tolerance / rr) strays from its arc by just the tolerance. For
  // rr = 10 and 0.2 that is 0.40 radians, so a quarter turn takes 4 steps. The test before it
  // keeps the argument of acos in range.
  if (rr > tolerance) steps = std::max(1, static_cast<int>(std::ceil((std::numbers::pi / 2) / (2.0 * std::acos(1.0 - tolerance / rr)))));
  // Indexed top right, top left, bottom left, bottom right; `order` walks them clockwise.
  const double cx[4] = {c.x + hw - rr, c.x - hw + rr, c.x - hw + rr, c.x + hw - rr};
  const double cy[4] = {c.y - hh + rr, c.y - hh + rr, c.y + hh - rr, c.y + hh - rr};
  // Corners clockwise on screen (y down): top right, bottom right, bottom left, top left.
  const int order[4] = {0, 3, 2, 1};
  // Start angles by place in the walk (`oi`), not by corner index (`q`): the top right corner
  // starts pointing up, at -90 degrees.
  const double from[4] = {-std::numbers::pi / 2, 0.0, std::numbers::pi / 2, std::numbers::pi};
  bool first = true;
  for (int oi = 0; oi < 4; ++oi) {
    const int q = order[oi];
    for (int s = 0; s <= steps; ++s) {
      const double a = from[oi] + (std::numbers::pi / 2) * s / steps;
      const Point p{cx[q] + rr * std::cos(a), cy[q] + rr * std::sin(a)};
      if (first) {
        out.move_to(p);
        first = false;
      } else {
        out.line_to(p);
      }
    }
  }
  out.close();
}

// Share of the node's width and height a label may fill, by kind.
std::pair<float, float> fit_fractions(std::uint8_t k) {
  // Indexed by kind code, so the entries have to stay in the order of the codes; a code past the
  // end takes the concept's.
  static constexpr std::pair<float, float> f[7] = {{0.54f, 0.52f}, {0.58f, 0.52f}, {0.57f, 0.55f}, {0.5f, 0.5f},
                                                   {0.56f, 0.54f}, {0.56f, 0.54f}, {0.6f, 0.56f}};
  return k < 7 ? f[k] : f[types::kConcept];
}

// `m` is the node's share of full strength under the emphasis and `P` the pass's gain; both go
// into the stops' alpha, which is clamped to 1. The colours are translucent throughout: what lies
// beneath the node shows through unless something opaque is drawn first.
void fill_node(DisplayList& out, const NodeShape& sh, const Rgba& c, float m, float P) {
  const Vec2 p = sh.center;
  const float w = sh.half_width, h = sh.half_height, q = std::min(w, h);
  auto stop = [&](float off, const Rgba& col, float a) { return GradientStop{off, with_alpha(col, a)}; };
  Paint paint;
  paint.kind = PaintKind::radial;
  paint.p0 = to_point(p);
  switch (sh.kind) {
    case types::kCategory: {
      // Slightly more than the half diagonal, so the fade to nothing ends just past the
      // rectangle's corners: half extents of 30 by 18.6 give a radius of about 36.7.
      paint.radius = 1.04f * std::sqrt(w * w + h * h);
      const GradientStop s[] = {stop(0, lighten(c, 0.28f), 0.18f * P * m), stop(0.72f, c, 0.1f * P * m), stop(1, c, 0)};
      out.fill_gradient(sh.path, paint, s);
      return;
    }
    case types::kAction: {
      paint.kind = PaintKind::linear;
      paint.p0 = at(p, -w, 0);
      paint.p1 = at(p, w, 0);
      const GradientStop s[] = {stop(0, scaled(c, 0.56f), 0.08f * P * m), stop(0.62f, c, 0.15f * P * m),
                                stop(1, lighten(c, 0.22f), 0.21f * P * m)};
      out.fill_gradient(sh.path, paint, s);
      return;
    }
    case types::kEntity: {
      paint.radius = 0.94f * q;
      const GradientStop s[] = {stop(0, lighten(c, 0.24f), 0.17f * P * m), stop(0.66f, c, 0.09f * P * m),
                                stop(1, scaled(c, 0.5f), 0.02f * P * m)};
      out.fill_gradient(sh.path, paint, s);
      return;
    }
    case types::kEvent: {
      paint.radius = 0.86f * q;
      // Two lobes share one set of stops and one path, centred left and right of the middle. Each
      // is wide enough to pass the centre, so they overlap there and their alphas add up.
      const GradientStop s[] = {stop(0, lighten(c, 0.3f), 0.17f * P * m), stop(1, c, 0)};
      paint.p0 = at(p, -0.66f * w, 0);
      out.fill_gradient(sh.path, paint, s);
      paint.p0 = at(p, 0.66f * w, 0);
      out.fill_gradient(sh.path, paint, s);
      return;
    }
    case types::kCondition: {
      paint.kind = PaintKind::linear;
      paint.p0 = at(p, -w, -0.2f * h);
      paint.p1 = at(p, w, 0.2f * h);
      // The two middle stops lie only 4% of the axis apart, which turns the blend into a visible
      // seam between a bright and a dark half.
      const GradientStop s[] = {stop(0, lighten(c, 0.16f), 0.17f * P * m), stop(0.48f, c, 0.11f * P * m),
                                stop(0.52f, scaled(c, 0.45f), 0.03f * P * m), stop(1, scaled(c, 0.34f), 0.04f * P * m)};
      out.fill_gradient(sh.path, paint, s);
      return;
    }
    case types::kEntry: {
      paint.radius = 0.98f * q;
      const GradientStop s[] = {stop(0, lighten(c, 0.32f), 0.2f * P * m), stop(0.72f, c, 0.1f * P * m), stop(1, c, 0)};
      out.fill_gradient(sh.path, paint, s);
      return;
    }
    default: {  // concept, and kinds beyond the known ones
      paint.radius = 0.95f * q;
      // The outer stop leaves out `P`, so the rim is equally faint in both passes.
      const GradientStop s[] = {stop(0, lighten(c, 0.22f), 0.16f * P * m), stop(1, c, 0.03f * m)};
      out.fill_gradient(sh.path, paint, s);
      return;
    }
  }
}

// Which boxes may touch the frame a list is built for: those whose device box meets it, reckoned
// as the backend reckons a command's, with room to spare so that a rounding between the box here
// and the backend's can never cull what the backend would draw: a wider margin, and boxes kept
// (as the backend draws them in every band) from half its cullable reach on.
class FrameWindow {
 public:
  FrameWindow(const CanvasModel& model, const SceneScratch& sc, const Affine& camera)
      : all_(!sc.frame_only), camera_(camera), w_(model.width), h_(model.height) {}

  // The box [lo, hi] of item space under `to_device` (item space to device pixels).
  bool shows(const Affine& to_device, Point lo, Point hi) const {
    return all_ || device_box(to_device, lo, hi, kFar, kMargin).meets(w_, h_);
  }
  // A world box widened by `reach` world units on every side.
  bool shows_world(Point lo, Point hi, double reach) const {
    // The reach is in world units and grows with the zoom along with the box, as the strokes drawn
    // in item space do.
    const auto [wlo, whi] = widened(lo, hi, reach);
    return shows(camera_, wlo, whi);
  }

 private:
  static constexpr double kMargin = 4 * kCoverageMargin;  // device pixels
  static constexpr double kFar = kCullableReach / 2;      // device pixels
  bool all_;
  Affine camera_;
  double w_, h_;
};

// Needs graph data, and this call's node_shapes and node_drawn already filled in. Goes over the
// edges twice: once to count how many end on each node, once to give each edge its place in those
// fans and draw it.
void draw_edges(const CanvasModel& model, SceneScratch& sc, Pass pass, const Emphasis& emph, const FrameWindow& frame,
                DisplayList& out) {
  const auto& edges = model.graph_data->edges;
  // The collected edges name nodes by visible index, which holds for one layout generation only.
  // The ends are cleared with them because they are matched by position in the list.
  if (sc.edges_generation != model.layout_generation) {
    sc.edges.clear();
    for (std::size_t e = 0; e < edges.size(); ++e) {
      const auto s = model.visible_index_by_id.find(edges[e].from_id);
      const auto t = model.visible_index_by_id.find(edges[e].to_id);
      if (s != model.visible_index_by_id.end() && t != model.visible_index_by_id.end())
        sc.edges.push_back({s->second, t->second, e, edge_bend(s->second, t->second)});
    }
    sc.edges_generation = model.layout_generation;
    sc.edge_ends.assign(sc.edges.size(), {});
  }
  const std::size_t drawn = sc.node_drawn.size();
  sc.fan_count.assign(drawn, 0);
  sc.fan_index.assign(drawn, 0);
  // Both loops below must apply the same test: an edge counted in one but not the other would
  // leave a gap in a fan or run past its count.
  auto usable = [&](const CollectedEdge& ce) {
    return ce.edge < edges.size() && ce.source < drawn && ce.target < drawn && sc.node_drawn[ce.source] &&
           sc.node_drawn[ce.target];
  };
  for (const auto& ce : sc.edges) {
    if (!usable(ce)) continue;
    ++sc.fan_count[ce.source];
    ++sc.fan_count[ce.target];
  }
  // Screen sizes are divided by this to give world units. Above a zoom of 0.35 a stroke so keeps
  // its width on screen; below, it shrinks with the picture: at 0.2 it has 0.2 / 0.35, about 57%,
  // of it.
  const float z = std::max(model.zoom, 0.35f);
  // An arrow head's corners lie at most this far from the edge's end.
  const double arrow_reach = std::hypot(kArrowMaxLength, kArrowMaxWidth / 2);
  sc.edge_ends.resize(sc.edges.size());
  for (std::size_t ei = 0; ei < sc.edges.size(); ++ei) {
    const auto& ce = sc.edges[ei];
    if (!usable(ce)) continue;
    const auto s = ce.source, t = ce.target;
    const NodeShape& ss = sc.node_shapes[s];
    const NodeShape& ts = sc.node_shapes[t];
    // The ends depend only on both centres, both outlines (set by kind and radius) and the fan
    // places: unchanged inputs give the ends worked out last time.
    auto& ends = sc.edge_ends[ei];
    // Floats are compared by their bits, so a NaN coordinate matches itself and does not force the
    // ends to be worked out every frame.
    const std::array<std::uint32_t, 11> key{
        std::bit_cast<std::uint32_t>(ss.center.x), std::bit_cast<std::uint32_t>(ss.center.y),
        std::bit_cast<std::uint32_t>(ts.center.x), std::bit_cast<std::uint32_t>(ts.center.y),
        std::bit_cast<std::uint32_t>(ss.radius),   std::bit_cast<std::uint32_t>(ts.radius),
        static_cast<std::uint32_t>(ss.kind) | static_cast<std::uint32_t>(ts.kind) << 8,
        sc.fan_index[s], sc.fan_count[s], sc.fan_index[t], sc.fan_count[t]};
    if (!ends.valid || ends.key != key) {
      ends.a = fanned_boundary_point(ss, sc.fan_index[s], sc.fan_count[s], ts.center);
      ends.b = fanned_boundary_point(ts, sc.fan_index[t], sc.fan_count[t], ss.center);
      ends.key = key;
      ends.valid = true;
    }
    const Vec2 A = ends.a, B = ends.b;
    // The places are taken before the edge is tested against the frame: were culled edges to skip
    // this, the remaining ones would shift around the node as others scroll out of view.
    ++sc.fan_index[s];
    ++sc.fan_index[t];
    const auto& edge = edges[ce.edge];
    EdgeStyle st = edge_style(edge.kind, edge.met, edge_style_weight(edge), model.zoom, pass);
    Vec2 C = A;
    if (st.curved) {
      const float dx = B.x - A.x, dy = B.y - A.y;
      const float d = std::sqrt(dx * dx + dy * dy);
      Vec2 N{};
      // With both ends on one spot the normal stays zero, which avoids a division by zero and puts
      // the control point on that spot.
      if (d > kEps) N = {-dy / d, dx / d};
      const Bend& bend = ce.bend;
      // The offset grows with the length and then levels off: for d = 100 and a factor of 1.44 it
      // is min(28, 22) * 1.44 = 31.7. The curve itself bulges half as far, about 15.8.
      const float o = bend.sign * std::min(std::min(0.28f * d, 22.0f) * bend.factor, 0.45f * d);
      C = {(A.x + B.x) * 0.5f + N.x * o, (A.y + B.y) * 0.5f + N.y * o};
    }
    out.begin_path();
    out.move_to(to_point(A));
    if (st.curved) {
      out.quad_to(to_point(C), to_point(B));
    } else {
      out.line_to(to_point(B));
    }
    const PathRange path = out.finish_path();
    // The curve lies within the box of its ends and control point; the stroke, the arrow head and
    // the flow dot reach past it.
    const double reach = std::max({static_cast<double>(st.width / z), arrow_reach, static_cast<double>(st.dot_radius / z)});
    // The box is known only once the path is finished, so a path off the frame is built first and
    // then taken back out.
    if (!frame.shows_world(path.lo, path.hi, reach)) {
      out.drop_path(path);
      continue;
    }
    // Edges touching the focus keep their full strength; the others fade, and their flow dots with
    // them.
    if (emph.edges && s != emph.focus && t != emph.focus) {
      st.color[3] = clamp01(st.color[3] * emph.dim);
      st.dot_color[3] = clamp01(st.dot_color[3] * emph.dim);
    }
    if (st.needs && pass == Pass::main) {
      const double dash[2] = {st.dash[0] / z, st.dash[1] / z};
      const float speed = edge.met.value_or(false) ? 12.0f : 24.0f;
      // The offset falls as the clock runs, so the dashes march from source to target, at 24
      // screen points a second while the need is unmet and 12 once it is met. The glow pass draws
      // a solid line instead.
      out.stroke(path, st.color, st.width / z, dash, -static_cast<double>(model.pulse_clock) * speed / z);
    } else {
      out.stroke(path, st.color, st.width / z);
    }
    if (st.arrow) {
      // A quadratic curve arrives at B along the line from its control point, so the head points
      // along B - C. If the two coincide there is no direction, and no head is drawn.
      const float ux0 = B.x - C.x, uy0 = B.y - C.y;
      const float len = std::sqrt(ux0 * ux0 + uy0 * uy0);
      if (len > kEps) {
        const Vec2 u{ux0 / len, uy0 / len}, up{-u.y, u.x};
        const float q = std::clamp(st.width / z, 1.0f, 8.0f);
        // Both sizes follow the stroke: a width of 5.4 gives a head 15.1 across and 18.4 long. The
        // upper limits are the ones `arrow_reach` is built from, so a head cannot poke past the
        // box tested against the frame.
        const float a = std::clamp(2.8f * q, 10.0f, kArrowMaxWidth), l = std::clamp(3.4f * q, 12.0f, kArrowMaxLength);
        out.begin_path();
        out.move_to(to_point(B));
        out.line_to(at(B, -l * u.x + a / 2 * up.x, -l * u.y + a / 2 * up.y));
        out.line_to(at(B, -l * u.x - a / 2 * up.x, -l * u.y - a / 2 * up.y));
        out.close();
        out.fill(out.finish_path(), st.color);
      }
    }
    if (st.needs) {
      // The dot's starting place comes from the two ids, so the dots of different edges are spread
      // out, yet each keeps its place from frame to frame. Both passes arrive at the same `phi`,
      // which holds the glow under its dot.
      std::uint32_t g = fnv1a32({reinterpret_cast<const unsigned char*>(edge.from_id.data()), edge.from_id.size()});
      g = fnv1a32({reinterpret_cast<const unsigned char*>(edge.to_id.data()), edge.to_id.size()}, g);
      float phi = st.dot_speed * model.pulse_clock + static_cast<float>(g % 10000u) / 10000.0f;
      phi -= std::floor(phi);
      const float r = st.dot_radius / z;
      if (r > 0.01f) {
        const float om = 1.0f - phi;
        // The point at `phi` on the same quadratic curve the edge was drawn with, so the dot stays
        // on the line.
        const Point P{om * om * A.x + 2 * phi * om * C.x + phi * phi * B.x,
                      om * om * A.y + 2 * phi * om * C.y + phi * phi * B.y};
        out.fill(circle_path(out, P, r), st.dot_color);
      }
    }
  }
}

}  // namespace

types::Rgba default_node_color(std::uint8_t kind) {
  switch (kind) {
    case types::kAction: return rgb(255, 160, 50);
    case types::kCategory: return rgb(140, 100, 255);
    case types::kEntity: return rgb(50, 210, 130);
    case types::kEvent: return rgb(220, 80, 160);
    case types::kCondition: return rgb(80, 160, 240);
    case types::kEntry: return rgb(140, 150, 165);
    default: return rgb(60, 200, 190);  // concept
  }
}

types::Rgba node_base_color(const types::GraphNode& node, const std::optional<types::Rgba>& inherited) {
  Rgba c = default_node_color(node.kind);
  if (inherited) {
    // Compares in whole 8-bit steps, so a colour that was once bytes matches despite float
    // rounding. An inherited colour equal to the placeholder is ignored in favour of the kind's
    // own.
    auto q = [](float v) { return std::lround(clamp01(v) * 255.0f); };
    const bool placeholder = q((*inherited)[0]) == 99 && q((*inherited)[1]) == 102 && q((*inherited)[2]) == 241;
    if (!placeholder) c = *inherited;
  }
  if (node.kind == types::kAction && node.phase) {
    if (*node.phase == -1) {
      c = {c[0] * 0.5f, c[1] * 0.5f, c[2] * 0.5f, c[3]};
    } else if (*node.phase == 2) {
      // Keeps 78% of the colour and adds a fixed warm share. A channel at 1 reaches at most 0.967,
      // so no clamping is needed.
      c = {0.78f * c[0] + 0.18721570f, 0.78f * c[1] + 0.07937255f, 0.78f * c[2] + 0.039686274f, c[3]};
    } else if (*node.phase == 1) {
      // Mixes in 40% of the colour's own grey: it loses saturation but keeps its luma, since 0.6 Y
      // + 0.4 Y = Y.
      const float g = (0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]) * 0.4f;
      c = {0.6f * c[0] + g, 0.6f * c[1] + g, 0.6f * c[2] + g, c[3]};
    }
  }
  return c;
}

// Three cases: a focused node lights itself and its neighbours; after the focus is gone, the last
// lit set is kept while the emphasis fades out; otherwise the memory is emptied. `n` must be the
// visible node count, as the lit set is indexed by visible node. A selection takes precedence over
// hovering.
Emphasis update_emphasis(CanvasModel& model, std::size_t n) {
  auto& mem = model.emphasis_memory;
  Emphasis e;
  // Runs from 1 with no emphasis down to 0.15 at full emphasis, so dimmed items never vanish.
  e.dim = 1.0f - 0.85f * clamp01(model.emphasis);
  const auto focus = model.selected_node ? model.selected_node : model.hovered_node;
  if (focus && *focus < n) {
    mem.emphasized.assign(n, 0);
    mem.emphasized[*focus] = 1;
    for (const auto& ve : model.visible_edges) {
      if (ve.source != *focus && ve.target != *focus) continue;
      if (ve.source < n) mem.emphasized[ve.source] = 1;
      if (ve.target < n) mem.emphasized[ve.target] = 1;
    }
    mem.saved_emphasized = mem.emphasized;
    mem.last_emphasis_active = true;
    mem.last_emphasis_focus = *focus;
    e.nodes = e.edges = true;
    e.focus = *focus;
  } else if (!model.hovered_node && !model.selected_node && model.emphasis_target <= kEps && model.emphasis > kEps &&
             mem.saved_emphasized.size() == n) {
    // Without the saved set the dimmed nodes would jump to full strength when the pointer leaves.
    // It is used only if its size still matches, since its entries are tied to visible indices.
    mem.emphasized = mem.saved_emphasized;
    e.nodes = true;
    e.edges = mem.last_emphasis_active && mem.last_emphasis_focus < n;
    e.focus = mem.last_emphasis_focus;
  } else {
    // Also reached when the focus index is out of range. Dropping the saved set here keeps a later
    // fade from bringing back an old highlight.
    mem.emphasized.clear();
    mem.saved_emphasized.clear();
    mem.last_emphasis_active = false;
  }
  return e;
}

// The outline is a closed polygon around (0, 0), clockwise with y down; callers add the centre, so
// a node can move without a new shape. It must surround the origin, because
// fanned_boundary_point() looks for the border along rays from there.
ShapeGeometry node_shape_geometry(std::uint8_t kind, float r) {
  ShapeGeometry g;
  auto& o = g.outline;
  switch (kind) {
    case types::kCategory:
      g.w = 3.0f * r, g.h = 1.86f * r;
      o = {{-g.w, -g.h}, {g.w, -g.h}, {g.w, g.h}, {-g.w, g.h}};
      break;
    case types::kAction: {
      g.w = 1.58f * r, g.h = 1.18f * r;
      // The top edge slides right and the bottom edge left by `s`, so the corners reach 1.2 times
      // g.w from the centre: with r = 10, g.w is 15.8 and the far corner lies at 18.96.
      const float s = 0.2f * g.w;
      o = {{s - g.w, -g.h}, {g.w + s, -g.h}, {g.w - s, g.h}, {-g.w - s, g.h}};
      g.corner_radius = std::max(0.2f * g.h, 2.0f);
      break;
    }
    case types::kEntity:
      g.w = 1.94f * r, g.h = 1.62f * r;
      o = {{-0.62f * g.w, -g.h}, {0.62f * g.w, -g.h}, {g.w, 0}, {0.62f * g.w, g.h}, {-0.62f * g.w, g.h}, {-g.w, 0}};
      g.corner_radius = std::max(0.17f * g.h, 2.0f);
      break;
    case types::kEvent:
      g.w = 1.52f * r, g.h = 1.32f * r;
      o = {{0, -g.h}, {g.w, 0}, {0, g.h}, {-g.w, 0}};
      g.corner_radius = std::max(0.2f * g.h, 2.0f);
      break;
    case types::kCondition:
      g.w = 1.56f * r, g.h = 1.26f * r;
      o = {{-g.w, -g.h}, {g.w, -g.h}, {0.72f * g.w, 0.18f * g.h}, {0.4f * g.w, g.h}, {-0.4f * g.w, g.h}, {-0.72f * g.w, 0.18f * g.h}};
      g.corner_radius = std::max(0.16f * g.h, 2.0f);
      break;
    case types::kEntry: {
      g.w = r, g.h = 0.68f * r;
      // A pill with round ends of radius `b`: for r = 10 that is 6.8, with the ends' centres 3.2
      // either side of the middle. These points serve the edge ends; the drawn path comes from
      // rounded_rect_path().
      const float b = std::max(std::min(g.h, r), 0.5f);
      const float pi = std::numbers::pi_v<float>;
      o.reserve(42);
      for (int i = 0; i <= 20; ++i) {
        const float t = -pi / 2 + pi * static_cast<float>(i) / 20.0f;
        o.push_back({(r - b) + b * std::cos(t), b * std::sin(t)});
      }
      for (int i = 0; i <= 20; ++i) {
        const float t = pi / 2 + pi * static_cast<float>(i) / 20.0f;
        o.push_back({b * std::cos(t) - (r - b), b * std::sin(t)});
      }
      break;
    }
    default: {  // concept, and kinds beyond the known ones
      g.w = 1.84f * r, g.h = 2.3f * r;
      o.reserve(96);
      for (int k = 0; k < 96; ++k) {
        const float th = 2.0f * std::numbers::pi_v<float> * static_cast<float>(k) / 96.0f;
        // `t` goes from 0 at the top to 1 at the bottom and widens the outline on the way, giving
        // an egg that is fuller below. At mid height, t = 0.5, it reaches 0.9 * 1.015 = 0.9135 of
        // g.w.
        const float t = (std::sin(th) + 1.0f) / 2.0f;
        o.push_back({g.w * std::cos(th) * (0.74f + 0.32f * t) * (1.0f + 0.06f * t * (1.0f - t)), g.h * std::sin(th)});
      }
      break;
    }
  }
  return g;
}

void local_polygon_path(DisplayList& out, std::span<const Vec2> pts, Vec2 c) {
  if (pts.empty()) return;
  out.move_to(at(c, pts[0].x, pts[0].y));
  for (std::size_t i = 1; i < pts.size(); ++i) out.line_to(at(c, pts[i].x, pts[i].y));
  out.close();
}

// Each corner becomes a quadratic curve with the corner as its control point, joined to the next
// by a straight line. The caller begins and finishes the path.
void rounded_local_polygon_path(DisplayList& out, std::span<const Vec2> pts, Vec2 c, float radius) {
  if (pts.size() < 3 || radius <= kEps) {
    local_polygon_path(out, pts, c);
    return;
  }
  const std::size_t n = pts.size();
  bool first = true;
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 v = pts[i], a = pts[(i + n - 1) % n], b = pts[(i + 1) % n];
    const float la = std::hypot(a.x - v.x, a.y - v.y), lb = std::hypot(b.x - v.x, b.y - v.y);
    // A corner lying on its neighbour has no side to measure along; skipping it avoids a division
    // by zero.
    if (la <= 0.0001f || lb <= 0.0001f) continue;
    // Two corners together use at most 0.9 of the side between them, so their curves cannot cross:
    // a side of 10 with radius 6 gives 4.5 to each and leaves 1 straight.
    const float rr = std::min({radius, 0.45f * la, 0.45f * lb});
    const Point p0 = at(c, v.x + (a.x - v.x) / la * rr, v.y + (a.y - v.y) / la * rr);
    const Point p1 = at(c, v.x + (b.x - v.x) / lb * rr, v.y + (b.y - v.y) / lb * rr);
    if (first) {
      out.move_to(p0);
      first = false;
    } else {
      out.line_to(p0);
    }
    out.quad_to(at(c, v.x, v.y), p1);
  }
  // If every corner was skipped, no path was started and there is nothing to close.
  if (!first) out.close();
}

double edge_style_weight(const types::GraphEdge& e) {
  if (e.kind == layout::kImpacts || e.kind == layout::kDynamic) return e.weight.value_or(1.0);
  return 1.0;
}

// Widths, dashes and dot radii are in screen points; draw_edges() divides them by the floored
// zoom.
EdgeStyle edge_style(std::uint8_t kind, std::optional<bool> met, double weight, float zoom, Pass pass) {
  // Lets widths follow the zoom only faintly: from about 0.91 at a zoom of 0.55 to 1.13 at 2.1,
  // and constant beyond.
  const float S = std::pow(std::clamp(zoom, 0.55f, 2.1f), 0.16f);
  // std::clamp passes NaN through, so a NaN weight is sent to the low end by hand.
  const float U = std::isnan(weight) ? 0.2f : static_cast<float>(std::clamp(weight, 0.2, 3.0));
  const float V = std::clamp((U - 0.2f) / 2.8f, 0.0f, 1.0f);
  const bool main = pass == Pass::main;
  EdgeStyle st;
  switch (kind) {
    case layout::kHas:
      st.width = std::clamp(6.4f * S, 6.0f, 7.0f);
      st.color = rgb(170, 152, 132, main ? 144 / 255.0f : 0.5f);
      st.curved = false;
      break;
    case layout::kAbout:
      st.width = std::clamp(4.0f * S, 4.0f, 4.5f);
      st.color = rgb(160, 146, 132, main ? 58 / 255.0f : 0.32f);
      break;
    case layout::kNeeds: {
      const bool is_met = met.value_or(false);
      st.width = std::clamp(5.4f * S, 5.0f, 6.2f);
      st.arrow = st.needs = true;
      const Rgba main_color = is_met ? rgb(132, 186, 144, 168 / 255.0f) : rgb(230, 150, 78, 186 / 255.0f);
      st.color = main ? main_color : (is_met ? rgb(156, 214, 168, 144 / 255.0f) : rgb(252, 182, 106, 158 / 255.0f));
      st.dash = is_met ? std::array<double, 2>{9, 10} : std::array<double, 2>{10, 8};
      // Needs edges carry no weight: U = 1.
      const float v1 = (1.0f - 0.2f) / 2.8f;
      // In edge lengths per second: about 0.21 when met, a crossing in 4.7 s, and 0.29 when not,
      // in 3.4 s. It is set alike for both passes, since the glow's dot has to travel with the
      // main one.
      st.dot_speed = (is_met ? 0.18f : 0.26f) + 0.12f * v1;
      Rgba L{0.34f + 0.66f * main_color[0], 0.34f + 0.66f * main_color[1], 0.34f + 0.66f * main_color[2], 1};
      if (main) {
        st.dot_radius = 1.5f + 0.8f * v1;
        st.dot_color = {0.2f + 0.8f * L[0], 0.2f + 0.8f * L[1], 0.2f + 0.8f * L[2], 0.86f};
      } else {
        st.dot_radius = 4.1f + 1.7f * v1;
        st.dot_color = with_alpha(L, 0.62f + 0.2f * v1);
      }
      break;
    }
    case layout::kImpacts: {
      // Heavier edges are wider until the cap: at S = 1 a weight of 1 gives 5.82, while a weight
      // of 3 gives 7.26 and is held at 7.
      st.width = std::clamp((0.72f * U + 5.1f) * S, 4.8f, 7.0f);
      st.arrow = true;
      const Rgba c = rgb(232, 176, 90, 156 / 255.0f);
      st.color = main ? c : with_alpha(lighten(c, std::clamp(0.2f + 0.24f * V, 0.0f, 1.0f)), 0.72f);
      break;
    }
    default:  // makes, for, dynamic, and codes beyond the known kinds
      st.width = std::clamp(4.6f * S, 4.2f, 5.4f);
      st.color = rgb(178, 162, 148, main ? 122 / 255.0f : 0.46f);
      st.arrow = kind == layout::kMakes || kind == layout::kFor;
      break;
  }
  return st;
}

// Passing an earlier result as `h` continues that hash over more bytes. The product is meant to
// wrap modulo 2^32.
std::uint32_t fnv1a32(std::span<const unsigned char> bytes, std::uint32_t h) {
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 16777619u;
  }
  return h;
}

Bend edge_bend(std::size_t s, std::size_t t) {
  unsigned char bytes[16];
  for (int i = 0; i < 8; ++i) {
    // The indices are spelled out byte by byte, low byte first, so the bend does not depend on the
    // machine's byte order or the width of size_t.
    bytes[i] = static_cast<unsigned char>(static_cast<std::uint64_t>(s) >> (8 * i));
    bytes[8 + i] = static_cast<unsigned char>(static_cast<std::uint64_t>(t) >> (8 * i));
  }
  const std::uint32_t h = fnv1a32(bytes);
  static constexpr float kFactors[6] = {0.62f, 0.78f, 0.94f, 1.10f, 1.28f, 1.44f};
  // The lowest bit picks the side and the bits above it the size. A hash of 7 gives entry 3, a
  // factor of 1.10, on the positive side.
  return {kFactors[(h / 2) % 6], (h & 1u) ? 1.0f : -1.0f};
}

Vec2 fanned_boundary_point(const NodeShape& shape, std::uint32_t k, std::uint32_t n, Vec2 target) {
  const Vec2 c = shape.center;
  const float alpha = std::atan2(target.y - c.y, target.x - c.x);
  // The fan's whole angle in radians: 0.34 for two edges, 0.1 more for each further one, and 1.2
  // at most, reached at eleven.
  const float sigma = std::min(0.34f + 0.1f * (static_cast<float>(n) - 2.0f), 1.2f);
  // Spreads the places evenly about the direction of the target: for three edges the offsets are
  // -0.22, 0 and +0.22. A lone edge goes straight there, which also avoids dividing by n - 1 = 0.
  const float beta = n < 2 ? alpha : alpha + static_cast<float>(k) / static_cast<float>(n - 1) * sigma - sigma / 2.0f;
  const Vec2 d{std::cos(beta), std::sin(beta)};
  if (std::hypot(d.x, d.y) < 0.001f) return c;
  float best = std::numeric_limits<float>::infinity();
  const auto& o = shape.outline_points;
  for (std::size_t i = 0; i < o.size(); ++i) {
    const Vec2 P = o[i], Q = o[(i + 1) % o.size()];
    // Solves for the ray from the centre meeting the side P to Q: `u` is the place along the side
    // and `lam` the distance along the ray. A determinant near zero means they run parallel.
    const float D = d.y * (Q.x - P.x) - d.x * (Q.y - P.y);
    if (std::fabs(D) <= 1e-6f) continue;
    const float u = (d.x * P.y - d.y * P.x) / D;
    const float lam = (P.y * (Q.x - P.x) - P.x * (Q.y - P.y)) / D;
    // The slack on `u` keeps a ray through a corner from slipping between two sides. Hits behind
    // the centre are refused and the nearest of the rest wins.
    if (lam >= 0.0f && u >= -0.0001f && u <= 1.0001f && lam < best) best = lam;
  }
  if (std::isfinite(best)) return {c.x + d.x * best, c.y + d.y * best};
  const float inf = std::numeric_limits<float>::infinity();
  // No side was hit: fall back to the box of the half extents, and to the centre if that gives no
  // finite distance either.
  const float lx = std::fabs(d.x) <= 0.001f ? inf : shape.half_width / std::fabs(d.x);
  const float ly = std::fabs(d.y) <= 0.001f ? inf : shape.half_height / std::fabs(d.y);
  const float lam = std::min(lx, ly);
  if (!std::isfinite(lam)) return c;
  return {c.x + d.x * lam, c.y + d.y * lam};
}

void populate_scene(CanvasModel& model, SceneScratch& sc, Pass pass, DisplayList& out) {
  const Emphasis emph = model.graph_data ? update_emphasis(model, model.visible_nodes.size()) : Emphasis{};
  populate_scene(std::as_const(model), emph, sc, pass, out);
}

void populate_scene(const CanvasModel& model, const Emphasis& emph, SceneScratch& sc, Pass pass, DisplayList& out) {
  const float zoom = model.zoom;
  // The world's origin lands at the frame's middle, moved by the pan times the zoom: at width 800,
  // pan 10 and zoom 2 the offset is 420, so x = 5 appears at 430.
  out.reset({zoom, 0, 0, zoom, model.width / 2.0 + static_cast<double>(model.pan.x) * zoom,
             model.height / 2.0 + static_cast<double>(model.pan.y) * zoom});
  if (!model.graph_data) return;
  const auto& nodes = model.graph_data->nodes;
  const std::size_t n = model.visible_nodes.size();
  // Shapes are only added, never cleared, because they are the cache; the arrays below are reset
  // on each call.
  if (sc.node_shapes.size() < n) sc.node_shapes.resize(n);
  sc.node_drawn.assign(n, 0);
  sc.node_shown.assign(n, 0);
  sc.node_colors.assign(n, std::nullopt);
  sc.node_alpha.assign(n, 1.0f);

  const auto& emphasized = model.emphasis_memory.emphasized;
  const FrameWindow frame(model, sc, out.camera);
  const float z = std::max(zoom, 0.35f);
  // A node's outline stroke reaches past its path (a bound for both passes).
  const double node_reach = static_cast<double>(std::max(kOutlineWidth, kGlowOutlineWidth)) / z;

  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t gi = model.visible_nodes[j];
    // A node without a record or a position stays undrawn, and draw_edges() then leaves out its
    // edges too.
    if (gi >= nodes.size() || j >= model.positions.size()) continue;
    const auto& node = nodes[gi];
    float r = 0.0f;
    if (j < model.radii.size()) {
      r = std::fmax(model.radii[j], 0.0f);
    } else if (gi < model.node_visuals.size()) {
      r = std::fmax(model.node_visuals[gi].half_width, model.node_visuals[gi].half_height);
    }
    // std::fmax ignores a NaN operand, so a NaN radius ends up as 1, as do zero and negative ones.
    r = std::fmax(r, 1.0f);
    std::optional<types::Rgba> inherited;
    if (auto it = model.inherited_category_colors.find(node.id); it != model.inherited_category_colors.end())
      inherited = it->second;
    NodeShape& sh = sc.node_shapes[j];
    if (sh.radius != r || sh.kind != node.kind) {
      ShapeGeometry g = node_shape_geometry(node.kind, r);
      sh.half_width = g.w;
      sh.half_height = g.h;
      sh.corner_radius = g.corner_radius;
      sh.outline_points = std::move(g.outline);
      sh.kind = node.kind;
      sh.radius = r;
      sh.path_valid = false;
    }
    sh.center = model.positions[j];
    const float gw = sh.half_width, gh = sh.half_height;
    const std::uint64_t center_bits = std::bit_cast<std::uint64_t>(sh.center);
    // The kept path is in world coordinates, so moving the node makes it stale even though its
    // shape still fits.
    const bool cached = sh.path_valid && sh.path_center == center_bits;
    sc.node_drawn[j] = 1;
    sc.node_colors[j] = node_base_color(node, inherited);
    sc.node_alpha[j] = (emph.nodes && !(j < emphasized.size() && emphasized[j])) ? emph.dim : 1.0f;
    // A node off the frame keeps its shape (edges end on it) but adds no path; one whose path is
    // not made yet is made (and kept for the next pass), then taken back out.
    if (cached) {
      if (!frame.shows_world(sh.path_lo, sh.path_hi, node_reach)) continue;
      out.begin_path();
      out.add_path_items(sh.path_verbs, sh.path_points, sh.path_lo, sh.path_hi);
      sh.path = out.finish_path();
    } else {
      out.begin_path();
      if (node.kind == types::kEntry) {
        rounded_rect_path(out, sh.center, gw, gh, std::min(gh, std::min(2 * gw, 2 * gh) / 2), 0.2);
      } else if (sh.corner_radius > 0.0f) {
        rounded_local_polygon_path(out, sh.outline_points, sh.center, sh.corner_radius);
      } else {
        local_polygon_path(out, sh.outline_points, sh.center);
      }
      sh.path = out.finish_path();
      // The path is the last thing in the list, so everything from its start to the end belongs to
      // it. The copy has to be taken before drop_path().
      sh.path_verbs.assign(out.verbs.begin() + sh.path.verb_begin, out.verbs.end());
      sh.path_points.assign(out.points.begin() + sh.path.point_begin, out.points.end());
      sh.path_lo = sh.path.lo;
      sh.path_hi = sh.path.hi;
      sh.path_center = center_bits;
      sh.path_valid = true;
      if (!frame.shows_world(sh.path.lo, sh.path.hi, node_reach)) {
        out.drop_path(sh.path);
        continue;
      }
    }
    // sh.path is a range within this `out`; the flag tells the loop below that it was set for this
    // list and not left from an earlier one.
    sc.node_shown[j] = 1;
  }

  // Waits until every node has its centre and outline, and precedes the node commands so that
  // nodes cover the edge ends.
  draw_edges(model, sc, pass, emph, frame, out);

  const bool main = pass == Pass::main;
  const float P = main ? 1.0f : 1.35f;
  for (std::size_t j = 0; j < n; ++j) {
    if (!sc.node_drawn[j] || !sc.node_colors[j]) continue;
    const NodeShape& sh = sc.node_shapes[j];
    const Rgba c = *sc.node_colors[j];
    const float m = sc.node_alpha[j];
    if (sc.node_shown[j]) {
      // An opaque ground hides the edges passing beneath, as the gradient on top is translucent.
      // The glow pass goes without it.
      if (main) out.fill(sh.path, {0, 0, 0, 1});
      fill_node(out, sh, c, m, P);
      out.stroke(sh.path, with_alpha(lighten(c, 0.2f), (main ? 0.92f : 0.34f) * m),
                 (main ? kOutlineWidth : kGlowOutlineWidth) / z);
    }
    const std::size_t gi = model.visible_nodes[j];
    if (!main || !model.label_font || gi >= model.node_visuals.size()) continue;
    const auto& vis = model.node_visuals[gi];
    if (vis.glyphs.empty()) continue;
    const std::uint8_t k = sh.kind;
    const float w = sh.half_width, h = sh.half_height;
    const auto [fw, fh] = fit_fractions(k);
    float s = std::min(std::fmax(fw * 2 * w, 1.0f) / std::fmax(vis.text_width, 1.0f),
                       std::fmax(fh * 2 * h, 1.0f) / std::fmax(vis.text_height, 1.0f));
    // The lower limit can win over the fit: a share of 21.6 for a text 60 wide asks for 0.36, but
    // 0.48 makes it 28.8 wide.
    s = std::clamp(s, 0.48f, 1.18f);
    float ox = sh.center.x - vis.text_width * s / 2;
    // The slant below pushes the top of the text right by 0.18 of its height, so moving it back by
    // half of that keeps it centred.
    if (k == types::kAction) ox -= 0.09f * vis.text_height * s;
    const float oy = sh.center.y - vis.text_height * s / 2 + vis.baseline * s;
    Affine t = Affine::scale(s).then(Affine::translate(ox, oy));
    // Applied before scaling and placing, so the lean is taken about the baseline and grows with
    // the text.
    if (k == types::kAction) t = Affine{1, 0, -0.18, 1, 0, 0}.then(t);
    // A label may reach past its node: its own glyphs' box decides.
    const auto [lo, hi] = glyph_box(vis.glyph_origins, sc.glyph_reach);
    if (!frame.shows(t.then(out.camera), lo, hi)) continue;
    out.glyph_run(vis.glyphs, vis.glyph_origins, t, rgb(245, 237, 224, clamp01(m)));
  }
}

}  // namespace skiv::lifemap::scene
