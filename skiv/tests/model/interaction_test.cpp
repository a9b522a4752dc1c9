/*
 * Drives the canvas model as a user would: camera moves, clicks, drags and the settling frames
 * that follow. Most pointer and settling tests load a graph, replace its layout with hand-set
 * boxes and convert world points to screen points for the mouse calls. Mouse calls change the
 * selection, pan and positions at once, and queue events that a test fetches with take_events.
 * While a node is dragged its whole group is held, and the other groups make way.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "fixtures.hpp"
#include "skiv/lifemap/layout/overlap.hpp"

namespace model_test {

namespace {

using namespace skiv::lifemap;
using namespace skiv_test;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// One node of a hand-made layout: centre and half size of its box in world units, and the index of
// its parent, which for a group's root is its own index.
struct Node {
  Vec2 at;
  Vec2 half;
  std::size_t parent;
};

// A loaded canvas of as many concept nodes as `layout` has, with the given positions, boxes and
// groups in place of the computed ones; camera at pan (0, 0), zoom 1 in an 800 x 600 view.
CanvasModel canvas_with(const std::vector<Node>& layout, std::vector<GraphEdge> edges = {}) {
  // layout must not be empty, since node 0 is changed right below into an entry without a name.
  FakeSource src = ranked_graph(layout.size());
  src.data.nodes[0].kind = types::kEntry;
  src.data.nodes[0].name = "";
  src.data.edges = std::move(edges);
  CanvasModel c(800, 600, std::nullopt);
  EXPECT_TRUE(c.load_graph(src).has_value());
  // Loading comes first so that nodes and edges exist; then all three per-node arrays are replaced
  // together and stay equally long.
  c.positions.clear();
  c.half_extents.clear();
  c.group_parent.clear();
  for (const auto& n : layout) {
    c.positions.push_back(n.at);
    c.half_extents.push_back(n.half);
    c.group_parent.push_back(n.parent);
  }
  c.set_camera(0, 0, 1);
  return c;
}

// World to screen for an 800 x 600 view, with zoom taken as at least 0.1. With pan (10, 0) and
// zoom 2, the world point (200, 100) lands at (820, 500).
Vec2 screen(const CanvasModel& c, Vec2 world) {
  const float z = std::fmax(c.zoom, 0.1f);
  return {400.0f + (world.x + c.pan.x) * z, 300.0f + (world.y + c.pan.y) * z};
}

float dist(Vec2 a, Vec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

TEST(Camera, OperationsTable) {
  struct Case {
    const char* label;
    std::function<void(CanvasModel&)> act;
    Vec2 pan;
    float zoom;
    bool anchor;
  };
  // A zoom step d multiplies the zoom by 1 + d, and the pan shifts so that the point under the
  // pointer stays put. For "zoom to min" the factor is 0, the zoom is clamped to 0.3, and pan x
  // becomes -300/0.3 + 300 = -700. In the pinch case the second focus is ignored: 1.5 * 1.5 = 2.25
  // is still applied around x = 500. In the last case one pan of 3e38 is accepted, and the second
  // is refused because the sum exceeds the float range.
  const Case cases[] = {
      {"set clamps up", [](CanvasModel& c) { c.set_camera(5, -3, 100); }, {5, -3}, 10.0f, false},
      {"set clamps down", [](CanvasModel& c) { c.set_camera(1, 2, 0); }, {1, 2}, 0.3f, false},
      {"zoom to min", [](CanvasModel& c) { c.zoom_at(-1, 100, 100); },
       {-300.0f / 0.3f - (-300.0f / 1.0f), -200.0f / 0.3f - (-200.0f / 1.0f)}, 0.3f, false},
      {"zoom at bound",
       [](CanvasModel& c) {
         c.set_camera(7, 7, 10);
         c.zoom_at(0.5f, 10, 10);
       },
       {7, 7}, 10.0f, false},
      {"double at centre", [](CanvasModel& c) { c.zoom_at(1, 400, 300); }, {0, 0}, 2.0f, false},
      {"pan at zoom 2",
       [](CanvasModel& c) {
         c.set_camera(0, 0, 2);
         c.pan_by(100, 0);
       },
       {50, 0}, 2.0f, false},
      {"pinch keeps its anchor",
       [](CanvasModel& c) {
         c.zoom_at_with_phase(1, 0.5f, 500, 300);
         c.zoom_at_with_phase(4, 0.5f, 0, 0);
       },
       {100.0f / 2.25f - 100.0f, 0.0f}, 2.25f, true},
      {"pinch ends",
       [](CanvasModel& c) {
         c.zoom_at_with_phase(1, 0.5f, 500, 300);
         c.zoom_at_with_phase(8, 0.0f, 0, 0);
       },
       {100.0f / 1.5f - 100.0f, 0.0f}, 1.5f, false},
      {"non-finite arguments change nothing",
       [](CanvasModel& c) {
         c.set_camera(kNaN, 0, 1);
         c.set_camera(0, 0, std::numeric_limits<float>::infinity());
         c.zoom_at(kNaN, 1, 1);
         c.zoom_at_with_phase(1, 0.5f, kNaN, 0);
         c.pan_by(std::numeric_limits<float>::infinity(), 0);
         c.pan_by(3e38f, 0);
         c.pan_by(3e38f, 0);  // would overflow the pan
       },
       {3e38f, 0}, 1.0f, false},
  };
  for (const auto& c : cases) {
    CanvasModel m(800, 600, std::nullopt);
    c.act(m);
    EXPECT_EQ(m.pan, c.pan) << c.label;
    EXPECT_EQ(m.zoom, c.zoom) << c.label;
    // Direct moves set the targets as well; otherwise the camera would be left with a target other
    // than where it was put.
    EXPECT_EQ(m.target_pan, m.pan) << c.label;
    EXPECT_EQ(m.target_zoom, m.zoom) << c.label;
    EXPECT_EQ(m.zoom_anchor_active, c.anchor) << c.label;
    EXPECT_TRUE(m.glow_dirty) << c.label;
  }
}

// At zoom 1 the screen point (600, 200) shows the world point (200, -100). The later focus points
// differ on purpose and must not shift it.
TEST(Camera, PinchHoldsTheWorldPointAndRestartsAfterItEnds) {
  CanvasModel m(800, 600, std::nullopt);
  m.zoom_at_with_phase(1, 0.25f, 600, 200);
  for (float focus : {10.0f, 700.0f, 300.0f}) m.zoom_at_with_phase(4, 0.1f, focus, focus);
  EXPECT_NEAR((600.0f - 400.0f) / m.zoom - m.pan.x, 200.0f, 1e-3);
  EXPECT_NEAR((200.0f - 300.0f) / m.zoom - m.pan.y, -100.0f, 1e-3);
  // Phase 16 drops the anchor just as phase 8 does.
  m.zoom_at_with_phase(16, 0.0f, 0, 0);
  EXPECT_FALSE(m.zoom_anchor_active);
  m.zoom_at_with_phase(4, 0.1f, 400, 300);  // a new anchor at the view's centre
  EXPECT_EQ(m.zoom_anchor_screen, (Vec2{400, 300}));
}

TEST(Camera, FitTable) {
  struct Case {
    const char* label;
    std::vector<Vec2> positions;
    std::vector<Vec2> halves;
    Vec2 target_pan;
    float target_zoom;
    float min_zoom;
  };
  // min_zoom ends up at two thirds of the target zoom in the rows with usable bounds: 2 gives
  // 1.333 and 0.3 gives 0.2. In the "wide" row the boxes reach from y = -10 to 110, so the centre
  // is 50 and the pan -50. Empty or infinite bounds fall back to pan 0 and zoom 1.
  const Case cases[] = {
      {"one node in 800 x 600", {{0, 0}}, {{30, 20}}, {0, 0}, 2.0f, 1.3333334f},
      {"empty", {}, {}, {0, 0}, 1.0f, 0.3f},
      {"not finite", {{std::numeric_limits<float>::infinity(), 0}}, {{30, 20}}, {0, 0}, 1.0f, 0.3f},
      {"wide", {{-2000, 0}, {2000, 100}}, {{10, 10}, {10, 10}}, {0, -50}, 0.3f, 0.2f},
  };
  for (const auto& c : cases) {
    CanvasModel m(800, 600, std::nullopt);
    // Gives the list the same length as the positions; all entries are node 0.
    m.visible_nodes.assign(c.positions.size(), 0);
    m.positions = c.positions;
    m.half_extents = c.halves;
    m.fit_to_visible_content();
    EXPECT_EQ(m.target_pan, c.target_pan) << c.label;
    EXPECT_EQ(m.target_zoom, c.target_zoom) << c.label;
    EXPECT_EQ(m.min_zoom, c.min_zoom) << c.label;
    EXPECT_TRUE(std::isfinite(m.target_pan.x) && std::isfinite(m.target_zoom)) << c.label;
  }
}

TEST(Camera, FitCentresTheFocusedNode) {
  FakeSource src = ranked_graph(8);
  // n0 is linked to all the others, so n3 has a neighbour to show once it is the focus.
  for (int k = 1; k < 8; ++k) src.data.edges.push_back(edge(layout::kAbout, "n0", "n" + std::to_string(k)));
  CanvasModel m(800, 600, std::nullopt);
  ASSERT_TRUE(m.load_graph(src).has_value());
  m.drill_down_to_node_id("n3");
  // visible_nodes maps a slot to a graph index, and the focus takes slot 0. positions is indexed
  // by slot, so positions[0] below belongs to n3.
  ASSERT_EQ(m.visible_nodes.front(), 3u);
  EXPECT_EQ(m.target_pan, (Vec2{-m.positions[0].x, -m.positions[0].y}));
}

TEST(Pointer, HitTestTable) {
  // Box 0 covers x from -50 to 50 and box 1 from -10 to 90, so x = 20 lies in both and x = -45
  // just in box 0.
  auto c = canvas_with({{{0, 0}, {50, 30}, 0}, {{40, 0}, {50, 30}, 1}, {{300, 200}, {20, 10}, 2}, {{-300, -200}, {10, 10}, 3}});
  struct Case {
    float zoom;
    Vec2 pan;
    Vec2 world;
    std::optional<std::size_t> hit;
  };
  const Case cases[] = {
      {1, {0, 0}, {20, 0}, 1},          // both boxes: the later index wins
      {1, {0, 0}, {-45, 0}, 0},
      {1, {0, 0}, {320, 210}, 2},       // the box's corner, outside any rounded shape
      {1, {0, 0}, {321, 200}, std::nullopt},
      {2, {10, -5}, {-305, -195}, 3},
      {0.05f, {0, 0}, {299, 199}, 2},   // zoom taken as at least 0.1
  };
  for (const auto& k : cases) {
    c.set_camera(k.pan.x, k.pan.y, k.zoom);
    // Written directly because set_camera clamps to the allowed range and would never leave 0.05
    // in place.
    c.zoom = k.zoom;
    const Vec2 s = screen(c, k.world);
    EXPECT_EQ(c.hit_test(s.x, s.y), k.hit) << k.world.x << "," << k.world.y;
  }
  EXPECT_EQ(c.hit_test(kNaN, 0), std::nullopt);
}

TEST(Pointer, SelectDeselectAndPan) {
  auto c = canvas_with({{{0, 0}, {50, 30}, 0}, {{200, 100}, {20, 10}, 1}});
  c.set_camera(10, 0, 2);
  const Vec2 at = screen(c, {200, 100});
  // Pressed 3 points right of the centre, which is 1.5 world units at zoom 2 and well inside the
  // box. The event must still report the node's centre on screen, not the pointer.
  c.mouse_down(1, at.x + 3, at.y);
  c.mouse_up(1, at.x + 3, at.y);
  auto ev = c.take_events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(std::get<LifeMapSelectionEvent>(ev[0]),
            (LifeMapSelectionEvent{"n1", "concept", "n1", at.x, at.y, LifeMapSelectionKind::select}));
  EXPECT_EQ(c.selected_node, 1u);
  EXPECT_EQ(c.emphasis_target, 1.0f);

  // Hovering and leaving.
  c.mouse_moved(at.x, at.y);
  EXPECT_EQ(c.hovered_node, 1u);
  c.mouse_moved(5, 5);
  EXPECT_EQ(c.hovered_node, std::nullopt);
  EXPECT_EQ(c.emphasis_target, 1.0f);  // still selected

  // A click on empty canvas deselects; a drag there pans and reports nothing.
  c.mouse_down(1, 5, 5);
  c.mouse_up(1, 5, 5);
  ev = c.take_events();
  ASSERT_EQ(ev.size(), 1u);
  // Deselection is reported as a default-constructed event.
  EXPECT_EQ(std::get<LifeMapSelectionEvent>(ev[0]), LifeMapSelectionEvent{});
  EXPECT_EQ(c.selected_node, std::nullopt);
  EXPECT_EQ(c.emphasis_target, 0.0f);

  const Vec2 pan0 = c.pan;
  c.mouse_down(1, 5, 5);
  c.mouse_dragged(8, 5);  // 3 points: nothing yet
  EXPECT_FALSE(c.pan_active);
  c.mouse_dragged(9, 5);  // 4 points: panning starts here, without moving
  EXPECT_TRUE(c.pan_active);
  EXPECT_EQ(c.pan, pan0);
  c.mouse_dragged(29, 15);
  // Counted from x = 9, where panning began, not from the press at 5: 20 points at zoom 2 are 10
  // world units.
  EXPECT_EQ(c.pan, (Vec2{pan0.x + 20.0f / 2.0f, pan0.y + 10.0f / 2.0f}));
  EXPECT_EQ(c.target_pan, c.pan);
  c.mouse_up(1, 29, 15);
  // A drag that panned is not a click, so its release does not deselect.
  EXPECT_TRUE(c.take_events().empty());
  EXPECT_FALSE(c.pan_pending);
}

TEST(Pointer, DragThresholdAndGroupDrag) {
  // Nodes 0-2 form one group (key 0); node 3 is its own group just within reach of the first.
  auto c = canvas_with({{{0, 0}, {20, 20}, 0}, {{60, 0}, {20, 20}, 0}, {{0, 60}, {20, 20}, 1}, {{300, 0}, {20, 20}, 3}});
  const auto before = c.positions;
  // Node 1 is not the root, which shows that any member can drag the group. Node 2 reaches root 0
  // through node 1.
  const Vec2 p1 = screen(c, before[1]);
  c.mouse_down(1, p1.x, p1.y);
  c.mouse_dragged(p1.x + 3, p1.y);
  EXPECT_EQ(c.positions, before);
  EXPECT_FALSE(c.drag_moved);
  // From 4 points on, the node follows by the full distance since the press, so it jumps to 64. A
  // pan, by contrast, starts without moving.
  c.mouse_dragged(p1.x + 4, p1.y);
  EXPECT_TRUE(c.drag_moved);
  EXPECT_EQ(c.positions[1], (Vec2{64, 0}));
  c.mouse_dragged(p1.x + 100, p1.y);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c.positions[i], (Vec2{before[i].x + 100, before[i].y})) << i;
  // The other group made way: its disc no longer overlaps the dragged group's.
  const auto groups = c.build_rigid_group_state(4);
  ASSERT_EQ(groups.roots, (std::vector<std::size_t>{0, 3}));
  // The gap between discs is 120 on top of both radii; the small allowance is for rounding.
  EXPECT_GE(dist(groups.centers[0], groups.centers[1]), groups.group_radii[0] + groups.group_radii[1] + 120.0f - 1e-3f);
  EXPECT_GT(c.positions[3].x, before[3].x);
  c.mouse_up(1, p1.x + 100, p1.y);
  EXPECT_TRUE(c.take_events().empty());
  // Releasing after a real drag starts 24 settling frames and sends no selection event.
  EXPECT_EQ(c.settle_frames, 24u);
  EXPECT_EQ(c.pointer_mode, PointerMode::idle);
}

TEST(Pointer, DoubleAndTripleClick) {
  FakeSource src = ranked_graph(5);
  // Links n2 to the four other nodes; k = 2 is redirected to n0 so that n2 gets no edge to itself.
  for (int k = 1; k < 5; ++k) src.data.edges.push_back(edge(layout::kAbout, "n2", "n" + std::to_string(k == 2 ? 0 : k)));
  CanvasModel c(800, 600, std::nullopt);
  ASSERT_TRUE(c.load_graph(src).has_value());
  c.set_camera(0, 0, 0.3f);
  const Vec2 at = screen(c, c.positions[2]);
  ASSERT_EQ(c.hit_test(at.x, at.y), 2u);
  // The first click selects, the second drills down, and the third adds nothing, hence two events.
  // The point is worked out before the drill-down changes the positions.
  for (std::uint32_t clicks : {1u, 2u, 3u}) {
    c.mouse_down(clicks, at.x, at.y);
    c.mouse_up(clicks, at.x, at.y);
  }
  auto ev = c.take_events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(std::get<LifeMapSelectionEvent>(ev[0]).node_id, "n2");
  EXPECT_EQ(std::get<LifeMapNavigationEvent>(ev[1]),
            (LifeMapNavigationEvent{"n2", {"n2"}, 1, LifeMapNavigationKind::drill_down}));
  EXPECT_EQ(c.focus_stack, std::vector<std::string>{"n2"});
  EXPECT_EQ(c.selected_node, std::nullopt);

  // Double-clicking the focus itself: only the first click's selection.
  const Vec2 f = screen(c, c.positions[0]);
  ASSERT_EQ(c.hit_test(f.x, f.y), 0u);
  c.mouse_down(1, f.x, f.y);
  c.mouse_up(1, f.x, f.y);
  c.mouse_down(2, f.x, f.y);
  c.mouse_up(2, f.x, f.y);
  ev = c.take_events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(std::get<LifeMapSelectionEvent>(ev[0]).kind, LifeMapSelectionKind::select);
  EXPECT_EQ(c.focus_stack.size(), 1u);
}

// With one group there is nothing to separate, so the remaining frames are dropped at once instead
// of counted down.
TEST(Settling, SingleGroupStopsAtOnce) {
  auto c = canvas_with({{{0, 0}, {30, 40}, 0}, {{100, 0}, {30, 40}, 0}});
  c.settle_frames = 5;
  EXPECT_FALSE(c.settle_frame());
  EXPECT_EQ(c.settle_frames, 0u);
}

// Radius 50 is the half-diagonal of a 30 by 40 box. At 400 the discs already have more than the
// required 220 between centres, yet the free group is still pushed away; at 1000 it is out of
// reach and stays.
TEST(Settling, DragReachIs440) {
  for (float gap : {1000.0f, 400.0f}) {
    // Single-node groups of radius 50 (boxes 30 by 40).
    auto c = canvas_with({{{0, 0}, {30, 40}, 0}, {{gap, 0}, {30, 40}, 1}});
    c.pointer_mode = PointerMode::node_drag;
    c.drag_node = 0;
    c.drag_moved = true;
    const bool moved = c.settle_frame();
    EXPECT_EQ(moved, gap < 440.0f) << gap;
    EXPECT_EQ(c.positions[0], (Vec2{0, 0})) << gap;
    if (gap < 440.0f) { EXPECT_GT(c.positions[1].x, gap); }
  }
}

TEST(Settling, CoincidingGroupsSeparateTheSameWayEveryRun) {
  // Groups at the same point have no direction between them, so the outcome must not depend on
  // chance: both runs have to end in identical positions.
  std::vector<Vec2> runs[2];
  for (auto& out : runs) {
    auto c = canvas_with({{{5, 5}, {30, 40}, 0}, {{5, 5}, {30, 40}, 1}});
    c.pointer_mode = PointerMode::node_drag;
    c.drag_node = 1;
    c.drag_moved = true;
    EXPECT_TRUE(c.settle_frame());
    EXPECT_EQ(c.positions[1], (Vec2{5, 5}));  // the held group
    // 50 + 50 + 120 = 220, reached in a single frame by moving the free group alone.
    EXPECT_GE(dist(c.positions[0], c.positions[1]), 220.0f - 1e-3f);
    out = c.positions;
  }
  EXPECT_EQ(runs[0], runs[1]);
}

TEST(Settling, TwentyFourFramesThenTheFinalEnforcement) {
  // Overlapping groups with no edges: nothing moves until the last frame enforces the gap.
  auto c = canvas_with({{{0, 0}, {30, 40}, 0}, {{150, 0}, {30, 40}, 1}});
  const auto before = c.positions;
  c.settle_frames = 24;
  // The centres are 150 apart where 220 is needed, yet the first 23 frames count down and return
  // false. The gap is enforced when the counter reaches 0, and a call after that does nothing.
  for (int frame = 1; frame < 24; ++frame) {
    EXPECT_FALSE(c.settle_frame()) << frame;
    EXPECT_EQ(c.settle_frames, static_cast<std::size_t>(24 - frame));
  }
  EXPECT_EQ(c.positions, before);
  EXPECT_TRUE(c.settle_frame());
  EXPECT_EQ(c.settle_frames, 0u);
  EXPECT_GE(dist(c.positions[0], c.positions[1]), 220.0f - 1e-3f);
  EXPECT_FALSE(c.settle_frame());
}

TEST(Settling, HeldGroupStaysWhileEdgesPullTheOthers) {
  // A needs edge far beyond its rest length pulls the free group toward the held one.
  auto c = canvas_with({{{0, 0}, {30, 40}, 0}, {{800, 0}, {30, 40}, 1}, {{0, 200}, {10, 10}, 0}},
                       {edge(layout::kNeeds, "n0", "n1", std::nullopt, false)});
  c.pointer_mode = PointerMode::node_drag;
  // Node 2 is dragged, but its parent is node 0, so node 0 is held as well and the edge can move
  // n1 alone.
  c.drag_node = 2;
  c.drag_moved = true;
  const auto before = c.positions;
  EXPECT_TRUE(c.settle_frame());
  EXPECT_EQ(c.positions[0], before[0]);
  EXPECT_EQ(c.positions[2], before[2]);
  EXPECT_LT(c.positions[1].x, before[1].x);
  // 7 * 12 = 84, so the free group has to come from x = 800 to 716 or closer within one frame.
  EXPECT_GE(before[1].x - c.positions[1].x, 7 * 12.0f - 1e-3f);  // 7 iterations at the full step
}

TEST(GroupHelpers, ForcesAndCentres) {
  std::vector<Vec2> pos{{0, 0}, {10, 0}, {0, 0}};
  // The first force has length 5 and is turned into a step of length 2: (1.2, 1.6). The second is
  // too small to count, and the third belongs to the held index 2 and is ignored despite its size.
  const std::vector<Vec2> forces{{3, 4}, {0.0005f, 0}, {30, 40}};
  EXPECT_TRUE(apply_group_forces(pos, forces, 2, 2.0f));
  EXPECT_EQ(pos[0], (Vec2{3.0f / 5.0f * 2.0f, 4.0f / 5.0f * 2.0f}));
  EXPECT_EQ(pos[1], (Vec2{10, 0}));
  EXPECT_EQ(pos[2], (Vec2{0, 0}));
  const auto held = pos;
  apply_group_forces(pos, forces, std::nullopt, -1.0f);  // a negative step moves nothing
  EXPECT_EQ(pos, held);
  std::vector<Vec2> none;
  // Fewer positions than forces is allowed; with none at all, nothing moves and the result is
  // false.
  EXPECT_FALSE(apply_group_forces(none, forces, std::nullopt, 1.0f));
}

}  // namespace

}  // namespace model_test
