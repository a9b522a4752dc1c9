/*
 * Records drawing commands over shared arrays: a command holds start positions and counts, while
 * its verbs, points, stops, dashes and glyphs sit in the list. A path is built by begin_path, then
 * verbs, then finish_path, whose returned range goes to fill, fill_gradient or stroke; glyph_run
 * takes no path. The range under construction lives in open_, so one path is built at a time. Two
 * lists can be compared command by command on content, wherever the items are stored.
 */
#include "skiv/lifemap/scene/display_list.hpp"

#include <algorithm>
#include <cmath>

namespace skiv::lifemap::scene {

// The result applies this transform first and o second. Scaling by 2, then moving by 10 in x,
// takes x = 3 to 16; the other order would give 26.
Affine Affine::then(const Affine& o) const {
  return {o.a * a + o.c * b,     o.b * a + o.d * b,     o.a * c + o.c * d,
          o.b * c + o.d * d,     o.a * e + o.c * f + o.e, o.b * e + o.d * f + o.f};
}

namespace {
template <class T>
bool same_items(const std::vector<T>& a, std::uint32_t ab, const std::vector<T>& b, std::uint32_t bb, std::uint32_t n) {
  return std::equal(a.begin() + ab, a.begin() + ab + n, b.begin() + bb);
}
}  // namespace

// The lists' cameras are not compared, so equal commands may still land on different pixels.
bool DisplayList::same_command(std::uint32_t i, const DisplayList& o, std::uint32_t j) const {
  const Command& a = commands[i];
  const Command& b = o.commands[j];
  // Every field but the places in the shared arrays, the cheapest and likeliest to differ first.
  if (a.kind != b.kind || a.path.verb_count != b.path.verb_count || !(a.path.lo == b.path.lo) ||
      !(a.path.hi == b.path.hi))
    return false;
  const Paint &pa = a.paint, &pb = b.paint;
  if (pa.kind != pb.kind || pa.color != pb.color || !(pa.p0 == pb.p0) || !(pa.p1 == pb.p1) || pa.radius != pb.radius ||
      pa.stop_count != pb.stop_count)
    return false;
  const StrokeStyle &sa = a.stroke, &sb = b.stroke;
  if (sa.width != sb.width || sa.dash_count != sb.dash_count || sa.dash_offset != sb.dash_offset) return false;
  const GlyphRun &ga = a.glyphs, &gb = b.glyphs;
  if (ga.glyph_count != gb.glyph_count || !(ga.transform == gb.transform) || ga.color != gb.color ||
      ga.origins != gb.origins)
    return false;
  const Verb* va = verbs.data() + a.path.verb_begin;
  const Verb* vb = o.verbs.data() + b.path.verb_begin;
  // A path range stores no point count, so it is worked out from the verbs: move, line, quad,
  // close gives 1 + 1 + 2 + 0 = 4. One count serves both paths because their verbs have just been
  // found equal.
  std::uint32_t n_points = 0;
  for (std::uint32_t v = 0; v < a.path.verb_count; ++v) {
    if (va[v] != vb[v]) return false;
    n_points += va[v] == Verb::quad ? 2 : va[v] == Verb::close ? 0 : 1;
  }
  return same_items(points, a.path.point_begin, o.points, b.path.point_begin, n_points) &&
         same_items(stops, pa.stop_begin, o.stops, pb.stop_begin, pa.stop_count) &&
         same_items(dashes, sa.dash_begin, o.dashes, sb.dash_begin, sa.dash_count) &&
         same_items(glyphs, ga.glyph_begin, o.glyphs, gb.glyph_begin, ga.glyph_count);
}

// Ranges handed out earlier no longer point at their items after this. open_ is left as it was, so
// begin_path must come before the next verb.
void DisplayList::reset(const Affine& cam) {
  camera = cam;
  verbs.clear();
  points.clear();
  stops.clear();
  dashes.clear();
  glyphs.clear();
  commands.clear();
}

void DisplayList::begin_path() {
  open_ = {static_cast<std::uint32_t>(verbs.size()), 0, static_cast<std::uint32_t>(points.size())};
}
// Quads pass their control point here too: a curve stays inside the triangle of its three points,
// so the box covers it, if loosely. From (0,0) by (5,10) to (10,0) the box reaches y = 10, the
// curve only 5.
void DisplayList::grow(Point p) {
  if (std::isfinite(p.x) && std::isfinite(p.y)) {
    open_.lo = {std::min(open_.lo.x, p.x), std::min(open_.lo.y, p.y)};
    open_.hi = {std::max(open_.hi.x, p.x), std::max(open_.hi.y, p.y)};
  } else {
    // std::min and std::max would drop a NaN here and leave a box that looks sound. Later points
    // can only widen the box, so it stays open.
    open_.lo = {-PathRange::kNoBound, -PathRange::kNoBound};
    open_.hi = {PathRange::kNoBound, PathRange::kNoBound};
  }
}
void DisplayList::move_to(Point p) {
  verbs.push_back(Verb::move);
  points.push_back(p);
  grow(p);
}
void DisplayList::line_to(Point p) {
  verbs.push_back(Verb::line);
  points.push_back(p);
  grow(p);
}
void DisplayList::quad_to(Point c, Point p) {
  verbs.push_back(Verb::quad);
  points.push_back(c);
  points.push_back(p);
  grow(c);
  grow(p);
}
void DisplayList::close() { verbs.push_back(Verb::close); }
// The caller's bounds are taken as given, so they must cover p, and p must hold exactly the points
// that v calls for.
void DisplayList::add_path_items(std::span<const Verb> v, std::span<const Point> p, Point lo, Point hi) {
  verbs.insert(verbs.end(), v.begin(), v.end());
  points.insert(points.end(), p.begin(), p.end());
  open_.lo = {std::min(open_.lo.x, lo.x), std::min(open_.lo.y, lo.y)};
  open_.hi = {std::max(open_.hi.x, hi.x), std::max(open_.hi.y, hi.y)};
}
PathRange DisplayList::finish_path() {
  open_.verb_count = static_cast<std::uint32_t>(verbs.size()) - open_.verb_begin;
  return open_;
}
// Cuts both arrays back to the path's start, which also removes whatever was added after it; use
// it only on the last path, before a command refers to it.
void DisplayList::drop_path(const PathRange& path) {
  verbs.resize(path.verb_begin);
  points.resize(path.point_begin);
}

void DisplayList::fill(PathRange path, const types::Rgba& color) {
  Command c;
  c.kind = CommandKind::fill;
  c.path = path;
  c.paint.color = color;
  commands.push_back(c);
}

void DisplayList::fill_gradient(PathRange path, Paint paint, std::span<const GradientStop> s) {
  // Taken before the insert, while the size is still the index of the first new stop: with 6
  // stored and 3 added, begin is 6 and count 3. Values the caller set in these two fields are
  // overwritten.
  paint.stop_begin = static_cast<std::uint32_t>(stops.size());
  paint.stop_count = static_cast<std::uint32_t>(s.size());
  stops.insert(stops.end(), s.begin(), s.end());
  Command c;
  c.kind = CommandKind::fill;
  c.path = path;
  c.paint = paint;
  commands.push_back(c);
}

void DisplayList::stroke(PathRange path, const types::Rgba& color, double width, std::span<const double> d,
                         double dash_offset) {
  Command c;
  c.kind = CommandKind::stroke;
  c.path = path;
  c.paint.color = color;
  c.stroke.width = width;
  c.stroke.dash_begin = static_cast<std::uint32_t>(dashes.size());
  // An empty d gives a count of 0, which the rasteriser draws as an unbroken line.
  c.stroke.dash_count = static_cast<std::uint32_t>(d.size());
  c.stroke.dash_offset = dash_offset;
  dashes.insert(dashes.end(), d.begin(), d.end());
  commands.push_back(c);
}

void DisplayList::glyph_run(std::span<const types::LabelGlyph> g, const types::GlyphBox& origins,
                            const Affine& transform, const types::Rgba& color) {
  Command c;
  c.kind = CommandKind::glyphs;
  c.glyphs.origins = origins;
  c.glyphs.glyph_begin = static_cast<std::uint32_t>(glyphs.size());
  c.glyphs.glyph_count = static_cast<std::uint32_t>(g.size());
  c.glyphs.transform = transform;
  // A run's colour goes here and not in paint, which keeps its defaults, as does the path.
  c.glyphs.color = color;
  glyphs.insert(glyphs.end(), g.begin(), g.end());
  commands.push_back(c);
}

}  // namespace skiv::lifemap::scene
