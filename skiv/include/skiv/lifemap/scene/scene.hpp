#pragma once
// Turns the canvas's visible layout into the display list of one pass: the glow pass (blurred
// later) or the main pass. Edges first, then nodes in visible order, with hover and selection
// emphasis.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "skiv/lifemap/canvas.hpp"
#include "skiv/lifemap/scene/display_list.hpp"

namespace skiv::lifemap::scene {

enum class Pass : std::uint8_t { glow = 0, main = 1 };

struct NodeShape {
  PathRange path;                   // in the pass's display list
  std::vector<Vec2> outline_points;  // relative to `center`
  Vec2 center{};
  float half_width = 0.0f, half_height = 0.0f;
  std::uint8_t kind = 0;
  // The base radius and corner radius the outline was made for (negative: none yet); a node of
  // the same kind and radius in the next pass keeps it.
  float radius = -1.0f, corner_radius = 0.0f;
  // The path last made for this outline and the centre it was made at (bit for bit): a node that
  // has not moved copies it.
  std::vector<Verb> path_verbs;
  std::vector<Point> path_points;
  Point path_lo{}, path_hi{};
  std::uint64_t path_center = 0;
  bool path_valid = false;
};

struct Bend {
  float factor = 0.0f;
  float sign = 1.0f;
};

// An edge of the graph data whose ends are both visible: visible indices, the edge's index and the
// bend of its curve (which follows from the two indices alone).
struct CollectedEdge {
  std::size_t source = 0, target = 0, edge = 0;
  Bend bend{};
};

// Buffers kept between passes. The emphasis memory itself lives in the model (loading clears it).
struct SceneScratch {
  // On: the list holds only what may touch the model's frame (width x height under the camera):
  // nodes, edges and labels wholly off it are left out, the rest kept in order, so the pixels are
  // those of the whole list. `glyph_reach`: how far from its origin any glyph may draw, in glyph
  // units (as the backend reckons it).
  bool frame_only = false;
  double glyph_reach = 0.0;
  std::vector<NodeShape> node_shapes;
  // Per visible node: drawn (its shape is known, edges may end on it); shown (its outline may
  // touch the frame, so its commands are in the list).
  std::vector<std::uint8_t> node_drawn, node_shown;
  std::vector<std::optional<types::Rgba>> node_colors;
  std::vector<float> node_alpha;
  // Edges between visible nodes, kept until the visible layout is rebuilt.
  std::uint64_t edges_generation = ~std::uint64_t{0};
  const void* edges_data = nullptr;
  std::vector<CollectedEdge> edges;
  // Per collected edge: the ends last worked out and every input they came from, bit for bit.
  struct EdgeEnds {
    std::array<std::uint32_t, 11> key{};
    Vec2 a{}, b{};
    bool valid = false;
  };
  std::vector<EdgeEnds> edge_ends;
  std::vector<std::uint32_t> fan_count, fan_index;
};


// Node colour: the kind's default or the inherited category colour (99/102/241 counts as none),
// then the action phase's tint.
types::Rgba default_node_color(std::uint8_t kind);
types::Rgba node_base_color(const types::GraphNode& node, const std::optional<types::Rgba>& inherited);

// The emphasis of one pass, worked out from the model (and its memory updated).
struct Emphasis {
  bool nodes = false, edges = false;
  std::size_t focus = 0;
  float dim = 1.0f;  // factor of what is not emphasised
};
Emphasis update_emphasis(CanvasModel& model, std::size_t n);

// Builds the display list of one pass, the emphasis worked out first (and its memory updated).
void populate_scene(CanvasModel& model, SceneScratch& scratch, Pass pass, DisplayList& out);
// The same with the emphasis given (as `update_emphasis` gave it for this model): the model is only
// read, so passes with scratch of their own may be built at the same time.
void populate_scene(const CanvasModel& model, const Emphasis& emph, SceneScratch& scratch, Pass pass, DisplayList& out);

// Shape of a node of `kind` with base radius r (outline points relative to the centre).
struct ShapeGeometry {
  float w = 0.0f, h = 0.0f;
  std::vector<Vec2> outline;
  float corner_radius = 0.0f;  // 0: sharp polygon
};
ShapeGeometry node_shape_geometry(std::uint8_t kind, float r);

void local_polygon_path(DisplayList& out, std::span<const Vec2> points, Vec2 center);
void rounded_local_polygon_path(DisplayList& out, std::span<const Vec2> points, Vec2 center, float radius);

// Edge styles.
struct EdgeStyle {
  float width = 0.0f;  // screen points
  types::Rgba color{};  // colour with the pass's alpha
  bool curved = true, arrow = false, needs = false;
  std::array<double, 2> dash{};  // on, off (needs only)
  // Flow dot of a needs edge.
  float dot_speed = 0.0f, dot_radius = 0.0f;  // radius in screen points
  types::Rgba dot_color{};
};
EdgeStyle edge_style(std::uint8_t kind, std::optional<bool> met, double weight, float zoom, Pass pass);
// The edge's weight as the styles read it: `weight` for impacts and dynamic edges, else 1.
double edge_style_weight(const types::GraphEdge& edge);

// Bend of a curved edge between visible indices s and t: the factor f and the side (+1 / -1).
Bend edge_bend(std::size_t s, std::size_t t);
std::uint32_t fnv1a32(std::span<const unsigned char> bytes, std::uint32_t h = 2166136261u);

// Point on the outline of `shape` for the k-th of n edges fanned around the direction to `target`.
Vec2 fanned_boundary_point(const NodeShape& shape, std::uint32_t k, std::uint32_t n, Vec2 target);

}  // namespace skiv::lifemap::scene
