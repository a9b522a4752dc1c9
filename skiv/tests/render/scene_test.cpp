// Display-list tables: edge widths and styles, arrowheads, dashes, bends, fans, emphasis, colours.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "../model/fixtures.hpp"
#include "skiv/lifemap/scene/scene.hpp"

namespace {

using namespace skiv::lifemap;
using namespace skiv::lifemap::scene;
using skiv_test::edge;
using skiv_test::node;

// Two visible nodes at (-100, 0) and (100, 0), radius 10, and the given edges.
CanvasModel two_nodes(std::uint8_t ka, std::uint8_t kb, std::vector<types::GraphEdge> edges, float zoom = 1.0f) {
  // Fills the model by hand, without loading or layout, so the tests know each coordinate.
  // Positions, radii and half extents run parallel to visible_nodes, and visible edges refer to
  // nodes by that same index.
  CanvasModel m(400, 300, std::nullopt);
  types::LifeMapData d;
  d.nodes = {node("a", ka), node("b", kb)};
  d.edges = std::move(edges);
  m.graph_data = d;
  m.visible_nodes = {0, 1};
  m.positions = {{-100, 0}, {100, 0}};
  m.radii = {10, 10};
  m.half_extents = {{10, 10}, {10, 10}};
  m.visible_index_by_id = {{"a", 0}, {"b", 1}};
  for (const auto& e : d.edges) {
    layout::VisibleEdge ve;
    // An id other than "a" counts as "b", so edges passed in may name only these two nodes.
    ve.source = e.from_id == "a" ? 0 : 1;
    ve.target = e.to_id == "a" ? 0 : 1;
    ve.kind = e.kind;
    m.visible_edges.push_back(ve);
  }
  ++m.layout_generation;
  m.zoom = m.target_zoom = zoom;
  return m;
}

// Copies the stroke commands in drawing order. Their path and dash ranges still index the arrays
// of the list they came from, so that list must be kept unchanged while they are used.
std::vector<Command> strokes(const DisplayList& l) {
  std::vector<Command> out;
  for (const auto& c : l.commands)
    if (c.kind == CommandKind::stroke) out.push_back(c);
  return out;
}

TEST(SceneEdges, WidthsByKindAndZoom) {
  struct Case {
    std::uint8_t kind;
    double weight;
    float zoom;
    float width;
  } cases[] = {
      {layout::kHas, 1, 1.0f, 6.4f},
      {layout::kHas, 1, 0.2f, 6.0f},
      {layout::kAbout, 1, 1.0f, 4.0f},
      {layout::kNeeds, 1, 1.0f, 5.4f},
      {layout::kMakes, 1, 1.0f, 4.6f},
      {layout::kImpacts, 3, 1.0f, 7.0f},
      {layout::kImpacts, 0.2, 1.0f, 5.244f},
      {layout::kHas, 1, 3.0f, 7.0f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(edge_style(c.kind, std::nullopt, c.weight, c.zoom, Pass::main).width, c.width, 1e-4)
        << int(c.kind) << " " << c.zoom;
  }
  // In the list, widths are divided by max(zoom, 0.35): 0.35 at zoom 0.2.
  auto m = two_nodes(types::kConcept, types::kConcept, {edge(layout::kHas, "a", "b")}, 0.2f);
  SceneScratch sc;
  DisplayList l;
  populate_scene(m, sc, Pass::main, l);
  // The floor of 0.35 keeps lines from growing without limit as the view zooms out: 6.0 / 0.35 is
  // about 17.14 in world units, where dividing by the zoom of 0.2 itself would give 30.
  EXPECT_NEAR(strokes(l).front().stroke.width, 6.0 / 0.35, 1e-4);
}

TEST(SceneEdges, ArrowheadsDashesAndDots) {
  // A needs edge without a known state (nullopt) is expected to look like an unmet one: the same
  // dash and offset as `false`.
  struct Case {
    std::uint8_t kind;
    std::optional<bool> met;
    bool arrow;
    std::vector<double> dash;
    double offset;
  } cases[] = {
      {layout::kHas, {}, false, {}, 0},
      {layout::kAbout, {}, false, {}, 0},
      {layout::kNeeds, true, true, {9, 10}, -12},
      {layout::kNeeds, false, true, {10, 8}, -24},
      {layout::kNeeds, std::nullopt, true, {10, 8}, -24},
      {layout::kMakes, {}, true, {}, 0},
      {layout::kFor, {}, true, {}, 0},
      {layout::kImpacts, {}, true, {}, 0},
      {layout::kDynamic, {}, false, {}, 0},
  };
  for (const auto& c : cases) {
    auto m = two_nodes(types::kConcept, types::kConcept, {edge(c.kind, "a", "b", std::nullopt, c.met)});
    // The dash offset moves with this clock; at 1.0 the expected offsets are -12 for a met need
    // and -24 for an unmet one, while at 0 a missing movement could go unnoticed.
    m.pulse_clock = 1.0f;
    SceneScratch sc;
    DisplayList l;
    populate_scene(m, sc, Pass::main, l);
    // Edge stroke first, then its arrowhead and dot fills, then the nodes (black underfill first).
    const auto& first = l.commands.front();
    ASSERT_EQ(first.kind, CommandKind::stroke);
    // Dashes of all strokes share one array in the list; a stroke holds only its start and count,
    // and a count of 0 gives the empty vector expected of solid lines.
    std::vector<double> dash(l.dashes.begin() + first.stroke.dash_begin,
                             l.dashes.begin() + first.stroke.dash_begin + first.stroke.dash_count);
    EXPECT_EQ(dash, c.dash) << int(c.kind);
    EXPECT_NEAR(first.stroke.dash_offset, c.offset, 1e-5);
    // An arrowhead is known by its four path verbs, as a closed triangle has. Without one, the
    // second command belongs to something else, such as a node's underfill, and must not match.
    const bool arrow = l.commands[1].kind == CommandKind::fill && l.commands[1].path.verb_count == 4;
    EXPECT_EQ(arrow, c.arrow) << int(c.kind);
    if (arrow) {  // the tip is the anchor on b's outline, on the way from b toward a
      const auto tip = l.points[l.commands[1].path.point_begin];
      EXPECT_LT(tip.x, 100.0);
      EXPECT_GT(tip.x, 60.0);
    }
    // The glow pass draws no dashes.
    populate_scene(m, sc, Pass::glow, l);
    EXPECT_EQ(l.commands.front().stroke.dash_count, 0u);
  }
}

TEST(SceneEdges, BendFollowsHashParity) {
  // The published FNV-1a values for no input and for "a" pin the hash itself, before the bends
  // derived from it are checked.
  EXPECT_EQ(fnv1a32({}), 2166136261u);
  const unsigned char a[] = {'a'};
  EXPECT_EQ(fnv1a32(a), 0xe40c292cu);
  static constexpr float factors[6] = {0.62f, 0.78f, 0.94f, 1.10f, 1.28f, 1.44f};
  for (std::size_t s = 0; s < 4; ++s)
    for (std::size_t t = 0; t < 4; ++t) {
      // The hashed key is 16 bytes: the source index in the first eight and the target index in
      // the last eight, low byte first. Indices below 4 fit in one byte, so the others stay zero.
      unsigned char bytes[16] = {};
      bytes[0] = static_cast<unsigned char>(s);
      bytes[8] = static_cast<unsigned char>(t);
      const std::uint32_t h = fnv1a32(bytes);
      const Bend b = edge_bend(s, t);
      EXPECT_EQ(b.sign, (h & 1) ? 1.0f : -1.0f);
      // The lowest bit gives the side and the remaining bits the strength: a hash of 9 is odd, so
      // the sign is +1, and 9 / 2 = 4 picks 1.28.
      EXPECT_EQ(b.factor, factors[(h / 2) % 6]);
    }
  // Opposite directions with different parity bend to opposite sides; a duplicate overlaps.
  auto m = two_nodes(types::kConcept, types::kConcept,
                     {edge(layout::kAbout, "a", "b"), edge(layout::kAbout, "b", "a"), edge(layout::kAbout, "a", "b")});
  SceneScratch sc;
  DisplayList l;
  populate_scene(m, sc, Pass::main, l);
  const auto st = strokes(l);
  // The second point of an edge's path is the control point of its curve. Both nodes lie on y = 0,
  // so the sign of its y tells the side the edge bends to.
  auto control_y = [&](const Command& c) { return l.points[c.path.point_begin + 1].y; };
  const bool differ = edge_bend(0, 1).sign != edge_bend(1, 0).sign;
  // The reverse edge's normal flips too, so differing signs put both bends on the same world side.
  EXPECT_EQ(differ, (control_y(st[0]) > 0) == (control_y(st[1]) > 0));
  // A flat edge would make the comparison of sides above meaningless.
  EXPECT_NE(control_y(st[0]), 0.0);
}

TEST(SceneEdges, FanOfThreeSpreads044Radians) {
  // Centred on the origin, so atan2 of a boundary point is directly the angle of its ray.
  NodeShape sh;
  sh.center = {0, 0};
  sh.half_width = 20;
  sh.half_height = 20;
  sh.outline_points = {{-20, -20}, {20, -20}, {20, 20}, {-20, 20}};
  float angles[3];
  for (std::uint32_t k = 0; k < 3; ++k) {
    const Vec2 p = fanned_boundary_point(sh, k, 3, {100, 0});
    angles[k] = std::atan2(p.y, p.x);
  }
  // The three rays share the direction toward the target: the middle one keeps it, and the outer
  // two turn 0.22 radians to either side, 0.44 apart.
  EXPECT_NEAR(angles[0], -0.22f, 1e-5);
  EXPECT_NEAR(angles[1], 0.0f, 1e-5);
  EXPECT_NEAR(angles[2], 0.22f, 1e-5);
  // A lone edge isn't turned: its ray along the diagonal meets the square at the corner (20, 20).
  const Vec2 single = fanned_boundary_point(sh, 0, 1, {100, 100});
  EXPECT_NEAR(single.x, 20.0f, 1e-4);
  EXPECT_NEAR(single.y, 20.0f, 1e-4);
  // Without outline points the box bounds the ray.
  sh.outline_points.clear();
  const Vec2 box = fanned_boundary_point(sh, 0, 1, {0, -50});
  EXPECT_NEAR(box.y, -20.0f, 1e-4);
}

TEST(SceneNodes, HoverDimsOthersTo015) {
  CanvasModel m(400, 300, std::nullopt);
  types::LifeMapData d;
  d.nodes = {node("a"), node("b"), node("c")};
  d.edges = {edge(layout::kAbout, "a", "b")};
  m.graph_data = d;
  m.visible_nodes = {0, 1, 2};
  m.positions = {{-100, 0}, {0, 0}, {100, 0}};
  m.radii = {10, 10, 10};
  m.visible_index_by_id = {{"a", 0}, {"b", 1}, {"c", 2}};
  layout::VisibleEdge ve;
  ve.source = 0, ve.target = 1, ve.kind = layout::kAbout;
  m.visible_edges = {ve};
  SceneScratch sc;
  DisplayList l;
  populate_scene(m, sc, Pass::main, l);
  // Alphas are indexed like visible_nodes, and nothing is dimmed while no node is hovered.
  EXPECT_EQ(sc.node_alpha, (std::vector<float>{1, 1, 1}));
  // Node 0 is hovered and its neighbour 1 stays bright with it; node 2 shares no edge with it and
  // is dimmed.
  m.hovered_node = 0;
  m.emphasis = m.emphasis_target = 1.0f;
  populate_scene(m, sc, Pass::main, l);
  EXPECT_EQ(sc.node_alpha[0], 1.0f);
  EXPECT_EQ(sc.node_alpha[1], 1.0f);
  EXPECT_NEAR(sc.node_alpha[2], 0.15f, 1e-6);
  // The pointer leaves: the same nodes stay emphasised while the emphasis fades, then it ends.
  m.hovered_node.reset();
  m.emphasis_target = 0.0f;
  m.emphasis = 0.5f;
  populate_scene(m, sc, Pass::main, l);
  // Dimming scales with the emphasis: at 0.5 the alpha is 1 - 0.425 = 0.575.
  EXPECT_NEAR(sc.node_alpha[2], 1.0f - 0.85f * 0.5f, 1e-6);
  m.emphasis = 0.0f;
  populate_scene(m, sc, Pass::main, l);
  EXPECT_EQ(sc.node_alpha[2], 1.0f);
  EXPECT_TRUE(m.emphasis_memory.saved_emphasized.empty());
}

TEST(SceneNodes, ColoursPlaceholderAndPhases) {
  const auto cat = node("c", types::kCategory);
  // This one stored colour counts as a placeholder and gives way to the kind's default, even with
  // an alpha of 0.5; the red below is kept as it is, alpha included.
  EXPECT_EQ(node_base_color(cat, types::Rgba{99 / 255.0f, 102 / 255.0f, 241 / 255.0f, 0.5f}),
            default_node_color(types::kCategory));
  const types::Rgba red{1, 0, 0, 0.5f};
  EXPECT_EQ(node_base_color(cat, red), red);
  auto act = node("x", types::kAction);
  const auto base = default_node_color(types::kAction);  // 255, 160, 50
  struct Case {
    std::optional<std::int64_t> phase;
    types::Rgba want;
  } cases[] = {
      {std::nullopt, base},
      {0, base},
      {-1, {base[0] * 0.5f, base[1] * 0.5f, base[2] * 0.5f, 1}},
      {2, {0.78f * base[0] + 0.18721570f, 0.78f * base[1] + 0.07937255f, 0.78f * base[2] + 0.039686274f, 1}},
  };
  for (const auto& c : cases) {
    act.phase = c.phase;
    const auto got = node_base_color(act, std::nullopt);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.want[i], 1e-6);
  }
  act.phase = 1;
  const auto grey = node_base_color(act, std::nullopt);
  // Phase 1 mixes 60% of the colour with 40% of its luma: blue starts at 50 / 255 = 0.196, the
  // luma is about 0.69, and the result is about 0.394.
  const float g = (0.299f * base[0] + 0.587f * base[1] + 0.114f * base[2]) * 0.4f;
  EXPECT_NEAR(grey[2], 0.6f * base[2] + g, 1e-6);
  EXPECT_GT(grey[2], base[2]);  // greyer: blue rises toward the mean
}

TEST(SceneNodes, CategoryWashPeaksAt018) {
  auto m = two_nodes(types::kCategory, types::kConcept, {});
  SceneScratch sc;
  DisplayList l;
  populate_scene(m, sc, Pass::main, l);
  float peak = 0;
  // The peak is taken over the gradient stops of the whole list, so a stronger stop from any other
  // gradient in the scene would fail this too.
  for (const auto& s : l.stops) peak = std::max(peak, s.color[3]);
  EXPECT_NEAR(peak, 0.18f, 1e-6);
  // From a radius of 10, the category's shape comes out 3 times as wide and 1.86 times as high on
  // each side of its centre.
  EXPECT_NEAR(sc.node_shapes[0].half_width, 30.0f, 1e-5);
  EXPECT_NEAR(sc.node_shapes[0].half_height, 18.6f, 1e-5);
}

// Scratch kept between passes holds node paths and edge ends: after each change its lists equal
// those of fresh scratch, and the change shows in them.
TEST(SceneScratchReuse, MovesRadiiAndZoomRebuildWhatTheyTouch) {
  auto m = two_nodes(types::kEntry, types::kAction, {edge(layout::kNeeds, "a", "b", std::nullopt, false)});
  SceneScratch kept;
  DisplayList before, after, fresh_list;
  populate_scene(m, kept, Pass::main, before);
  // The changes add up, as none is undone. None of them raises layout_generation either, so the
  // kept scratch has to notice the changed values by itself.
  const std::function<void(CanvasModel&)> changes[] = {
      [](CanvasModel& c) { c.positions[0] = {-90.0f, 12.5f}; },
      [](CanvasModel& c) { c.positions[1] = {60.0f, -40.0f}; },
      [](CanvasModel& c) { c.radii[1] = 16.0f; },
      [](CanvasModel& c) { c.radii[0] = 7.0f; },
      [](CanvasModel& c) { c.zoom = 2.5f; },
  };
  for (const auto& change : changes) {
    change(m);
    populate_scene(m, kept, Pass::main, after);
    SceneScratch fresh;
    populate_scene(m, fresh, Pass::main, fresh_list);
    EXPECT_TRUE(after.same_drawing(fresh_list));
    // Without this, a change that alters nothing in the drawing would pass the comparison above
    // and prove nothing about reuse.
    EXPECT_FALSE(after.same_drawing(before));
    // The drawing just made becomes the one that the next change is compared with.
    std::swap(before, after);
  }
}

}  // namespace
