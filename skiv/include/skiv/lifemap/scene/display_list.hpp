#pragma once
// What a pass draws, independent of any rasteriser: paths in world units under one camera
// transform, filled with a colour or a gradient, stroked, or glyph runs. Paths share flat arrays so
// that a pass allocates nothing once the arrays have grown.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "skiv/lifemap/types.hpp"

namespace skiv::lifemap::scene {

struct Point {
  double x = 0.0, y = 0.0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Row-major 2x3 affine map: x' = a x + c y + e, y' = b x + d y + f.
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  Affine then(const Affine& outer) const;  // outer ∘ this
  static Affine translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
  static Affine scale(double s) { return {s, 0, 0, s, 0, 0}; }
  friend bool operator==(const Affine&, const Affine&) = default;
};

enum class Verb : std::uint8_t { move, line, quad, close };

// A path's verbs and points, and the box (in world units) holding every point it was given,
// control points included, so the curve too; empty when it has no points, unbounded when one is not
// finite.
struct PathRange {
  std::uint32_t verb_begin = 0, verb_count = 0, point_begin = 0;
  Point lo{kNoBound, kNoBound}, hi{-kNoBound, -kNoBound};
  static constexpr double kNoBound = __builtin_huge_val();
  friend bool operator==(const PathRange&, const PathRange&) = default;
};

struct GradientStop {
  float offset = 0.0f;
  types::Rgba color{};
  friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

enum class PaintKind : std::uint8_t { solid, linear, radial };

struct Paint {
  PaintKind kind = PaintKind::solid;
  types::Rgba color{};            // solid
  Point p0{}, p1{};               // linear: from p0 to p1; radial: centre p0
  double radius = 0.0;            // radial
  std::uint32_t stop_begin = 0, stop_count = 0;
  friend bool operator==(const Paint&, const Paint&) = default;
};

struct StrokeStyle {
  double width = 1.0;
  std::uint32_t dash_begin = 0, dash_count = 0;
  double dash_offset = 0.0;
  friend bool operator==(const StrokeStyle&, const StrokeStyle&) = default;
};

struct GlyphRun {
  std::uint32_t glyph_begin = 0, glyph_count = 0;
  types::GlyphBox origins;  // of the run's glyphs, in glyph space
  Affine transform;  // glyph space (font size 12, y down) to world
  types::Rgba color{};
  friend bool operator==(const GlyphRun&, const GlyphRun&) = default;
};

enum class CommandKind : std::uint8_t { fill, stroke, glyphs };

struct Command {
  CommandKind kind = CommandKind::fill;
  PathRange path;
  Paint paint;         // fill and stroke (strokes are solid)
  StrokeStyle stroke;  // stroke
  GlyphRun glyphs;     // glyphs
  friend bool operator==(const Command&, const Command&) = default;
};

class DisplayList {
 public:
  void reset(const Affine& camera);

  // Paths: begin, add verbs, then `finish` gives the range.
  void begin_path();
  void move_to(Point p);
  void line_to(Point p);
  void quad_to(Point control, Point p);
  void close();
  // Adds the verbs and points of a path made before, whose points fill the box [lo, hi].
  void add_path_items(std::span<const Verb> v, std::span<const Point> p, Point lo, Point hi);
  PathRange finish_path();
  // Takes the verbs and points of `path`, the last path added, back out of the list.
  void drop_path(const PathRange& path);

  void fill(PathRange path, const types::Rgba& color);
  void fill_gradient(PathRange path, Paint paint, std::span<const GradientStop> stops);
  void stroke(PathRange path, const types::Rgba& color, double width, std::span<const double> dashes = {},
              double dash_offset = 0.0);
  // `origins`: the box of the glyphs' origins (as `text::glyph_origin_box` gives it).
  void glyph_run(std::span<const types::LabelGlyph> glyphs, const types::GlyphBox& origins, const Affine& transform,
                 const types::Rgba& color);

  // Same camera and the same commands over the same data: the pass draws the same pixels.
  bool same_drawing(const DisplayList& o) const {
    return camera == o.camera && commands == o.commands && verbs == o.verbs && points == o.points &&
           stops == o.stops && dashes == o.dashes && glyphs == o.glyphs;
  }
  // Command i of this list and command j of `o` draw the same under the same camera: the same
  // fields and the same verbs, points, stops, dashes and glyphs, wherever each list holds them.
  bool same_command(std::uint32_t i, const DisplayList& o, std::uint32_t j) const;

  Affine camera;
  std::vector<Verb> verbs;
  std::vector<Point> points;
  std::vector<GradientStop> stops;
  std::vector<double> dashes;
  std::vector<types::LabelGlyph> glyphs;
  std::vector<Command> commands;

 private:
  void grow(Point p);
  PathRange open_{};
};

}  // namespace skiv::lifemap::scene
