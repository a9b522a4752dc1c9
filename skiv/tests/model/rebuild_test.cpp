/*
 * Checks what CanvasModel derives from a graph on load and on each change of focus: the visible
 * nodes, one edge per pair, the group leaders, and the sizes and positions. Each test fills a
 * FakeSource, loads it, drills if needed and reads the resulting fields. Two kinds of index are in
 * play: visible_nodes holds indexes into the graph's nodes, while group_parent holds positions
 * within visible_nodes. They coincide when nodes are listed in score order, so a test that must
 * tell them apart lists its nodes in another order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "../layout/fixtures.hpp"
#include "fixtures.hpp"
#include "skiv/lifemap/layout/layout.hpp"

namespace model_test {

namespace {

using namespace skiv::lifemap;
using namespace skiv_test;
using layout::VisibleEdge;

// Translates graph indexes into ids, keeping the visible order, so that expectations stay readable
// when that order differs from the graph's.
std::vector<std::string> visible_ids(const CanvasModel& c) {
  std::vector<std::string> out;
  for (std::size_t n : c.visible_nodes) out.push_back(c.graph_data->nodes[n].id);
  return out;
}

std::vector<std::string> ids(std::initializer_list<int> xs) {
  std::vector<std::string> out;
  for (int x : xs) out.push_back("n" + std::to_string(x));
  return out;
}

TEST(VisibleChoice, TopLevelAndScopes) {
  struct Case {
    std::size_t nodes;
    std::size_t neighbours_of_n0;  // edges n0 - n1..nk, alternating direction
    std::optional<std::string> focus;
    bool equal_scores;
    std::size_t visible;
    std::vector<std::string> first;  // leading visible ids
  };
  // The top level stops at 16 nodes and a focus scope at 24, the focus included. Focusing n0 with
  // 30 neighbours gives 31 candidates, of which n0 to n23 remain. A focus without edges shows
  // itself alone, and n5 shows itself and n0.
  const Case cases[] = {
      {10, 0, std::nullopt, false, 10, ids({0, 1, 2})},
      {40, 0, std::nullopt, false, 16, ids({0, 1, 2})},
      {40, 0, std::nullopt, true, 16, ids({0, 1, 2, 3})},  // ties by graph index
      {5, 0, "n3", false, 1, ids({3})},
      {40, 30, "n0", false, 24, ids({0, 1, 2})},
      {40, 30, "n5", false, 2, ids({5, 0})},
  };
  for (const auto& c : cases) {
    FakeSource src = ranked_graph(c.nodes);
    if (c.equal_scores)
      for (auto& [id, s] : src.scores) s = 0.25;
    for (std::size_t k = 1; k <= c.neighbours_of_n0; ++k) {
      const std::string other = "n" + std::to_string(k);
      // Odd neighbours are reached by an outgoing ABOUT edge and even ones by an incoming MAKES
      // edge, so the scope must follow both directions and more than one kind.
      src.data.edges.push_back(k % 2 ? edge(layout::kAbout, "n0", other) : edge(layout::kMakes, other, "n0"));
    }
    // Loading has to accept this edge, and ghost takes no place in the expected counts.
    src.data.edges.push_back(edge(layout::kAbout, "n0", "ghost"));  // an end that is no node
    CanvasModel canvas(800, 600, std::nullopt);
    ASSERT_TRUE(canvas.load_graph(src).has_value());
    if (c.focus) canvas.drill_down_to_node_id(*c.focus);
    const auto got = visible_ids(canvas);
    // This must stop the test on a wrong size: std::equal below gets no end for got and would read
    // past it if got were shorter than c.first.
    ASSERT_EQ(got.size(), c.visible) << c.nodes << " " << c.focus.value_or("-");
    EXPECT_TRUE(std::equal(c.first.begin(), c.first.end(), got.begin())) << c.nodes;
    if (c.visible == 24) { EXPECT_EQ(got.back(), "n23"); }
  }
}

TEST(VisibleChoice, NegativeAndMissingScoresRankByTotalOrder) {
  FakeSource src = ranked_graph(4);
  src.scores = {{"n0", -0.0}, {"n1", 0.5}, {"n2", -1.0}};  // n3 has none: 0
  CanvasModel canvas(800, 600, std::nullopt);
  ASSERT_TRUE(canvas.load_graph(src).has_value());
  // The total order puts +0 above -0, so n3 with its default 0 comes before n0. An ordinary
  // comparison would call them equal, and the tie by graph index would put n0 first.
  EXPECT_EQ(visible_ids(canvas), ids({1, 3, 0, 2}));
}

// Edges between the same two nodes merge whatever their direction. HAS replaces ABOUT in either
// order, the heavier of two IMPACTS edges wins, and between ABOUT and MAKES the first one stays.
// The surviving record keeps its own source and target, so HAS from n1 to n0 is expected as 1, 0.
TEST(VisibleEdges, OneRecordPerPair) {
  using layout::kAbout, layout::kHas, layout::kImpacts, layout::kMakes, layout::kNeeds, layout::kDynamic;
  struct Case {
    const char* label;
    std::vector<GraphEdge> edges;
    std::vector<VisibleEdge> expected;
  };
  auto rec = [](std::uint8_t kind, std::size_t s, std::size_t t, std::optional<float> w = std::nullopt,
                std::uint8_t met = layout::kMetNotApplicable) { return skiv_test::visible_edge(s, t, kind, w, met); };
  // has_weight is compared apart from weight, so that a missing weight is not taken for a stored
  // one with the same number.
  const auto eq = [](const VisibleEdge& a, const VisibleEdge& b) {
    return a.kind == b.kind && a.source == b.source && a.target == b.target && a.has_weight == b.has_weight &&
           a.weight == b.weight && a.met == b.met;
  };
  // In the last case the records come out by ascending source, not in edge order. The MAKES edge
  // loses its weight of 5, the DYNAMIC edge keeps one that narrows from 1e300 to infinity, and the
  // met flag is 1 for true and 2 when absent.
  const Case cases[] = {
      {"has after about", {edge(kAbout, "n0", "n1"), edge(kHas, "n1", "n0")}, {rec(kHas, 1, 0)}},
      {"has before about", {edge(kHas, "n0", "n1"), edge(kAbout, "n1", "n0")}, {rec(kHas, 0, 1)}},
      {"heavier impacts", {edge(kImpacts, "n0", "n1", 0.5), edge(kImpacts, "n0", "n1", 2.0)}, {rec(kImpacts, 0, 1, 2.0f)}},
      {"heavier first", {edge(kImpacts, "n0", "n1", 2.0), edge(kImpacts, "n1", "n0", 0.5)}, {rec(kImpacts, 0, 1, 2.0f)}},
      {"about then makes", {edge(kAbout, "n1", "n0"), edge(kMakes, "n0", "n1")}, {rec(kAbout, 1, 0)}},
      {"self edge", {edge(kAbout, "n2", "n2")}, {}},
      {"needs flags and weight kinds",
       {edge(kNeeds, "n2", "n0", std::nullopt, true), edge(kNeeds, "n1", "n2"), edge(kDynamic, "n0", "n1", 1e300),
        edge(kMakes, "n3", "n1", 5.0)},
       {rec(kDynamic, 0, 1, std::numeric_limits<float>::infinity()), rec(kNeeds, 1, 2), rec(kNeeds, 2, 0, std::nullopt, 1),
        rec(kMakes, 3, 1)}},
  };
  for (const auto& c : cases) {
    FakeSource src = ranked_graph(4);
    src.data.edges = c.edges;
    CanvasModel canvas(800, 600, std::nullopt);
    ASSERT_TRUE(canvas.load_graph(src).has_value());
    ASSERT_EQ(canvas.visible_edges.size(), c.expected.size()) << c.label;
    for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_TRUE(eq(canvas.visible_edges[i], c.expected[i])) << c.label << " " << i;
  }
  // A needs edge without a flag keeps "absent".
  EXPECT_EQ(layout::kMetNotApplicable, 2);
}

TEST(VisibleGroups, RepresentativesAndPositionsToTheBit) {
  // r (visible) holds a and b; hidden h holds c and d, which group with the first of them shown.
  FakeSource src;
  src.data.nodes = {node("a", types::kAction, "Write notes"), node("r", types::kCategory, "Work life"),
                    node("c", types::kEvent, "Offsite"), node("d", types::kEntry, ""),
                    node("b", types::kEntity, "Alice"), node("h", types::kConcept, "Hidden")};
  src.data.edges = {edge(layout::kHas, "r", "a"), edge(layout::kHas, "r", "b"), edge(layout::kHas, "h", "c"),
                    edge(layout::kHas, "h", "d"), edge(layout::kAbout, "a", "c")};
  src.scores = {{"a", 6}, {"r", 5}, {"c", 4}, {"d", 3}, {"b", 2}, {"h", 1}};
  CanvasModel canvas(800, 600, std::nullopt);
  ASSERT_TRUE(canvas.load_graph(src).has_value());
  canvas.pop_focus_to_depth(0);
  // All six are visible (fewer than 16), in score order a r c d b h.
  ASSERT_EQ(canvas.visible_nodes, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
  // Each entry is the visible position of the node's topmost HAS ancestor. a and b point to r at
  // 1, c and d to h at 5, and the two roots point to themselves.
  EXPECT_EQ(canvas.group_parent, (std::vector<std::size_t>{1, 1, 5, 5, 1, 5}));

  // Fallback visuals: text width from the character count, box 27 high.
  auto half_width = [](std::size_t chars) {
    // Eleven characters give 73.92, plus 68 of padding is 141.92, so half is 70.96. One character
    // is raised to 12, and 12 + 68 = 80 is below the minimum box of 96, so half is 48. The
    // comparisons below are exact, so the order of the float operations matters.
    return std::fmin(std::fmax(std::fmax(static_cast<float>(chars) * 12.0f * 0.56f, 12.0f) + 68.0f, 96.0f), 225.6f) * 0.5f;
  };
  const std::size_t chars[] = {11, 9, 7, 1, 5, 6};  // "d" displays its id
  // Width and height factors per node kind, listed in visible order: action, category, event,
  // entry, entity, concept.
  const float fx[] = {1.58f, 3.0f, 1.52f, 1.0f, 1.94f, 1.84f};
  const float fy[] = {1.18f, 1.86f, 1.32f, 0.68f, 1.62f, 2.3f};
  std::vector<float> sizes;
  for (int i = 0; i < 6; ++i) {
    // The half width is at least 48, so it outweighs the half height of 27 and sets the radius for
    // all six nodes.
    const float r = std::fmax(std::fmax(half_width(chars[i]), 27.0f), 1.0f);
    EXPECT_EQ(canvas.radii[i], r) << i;
    const Vec2 h{std::fmax(r * fx[i], 1.0f), std::fmax(r * fy[i], 1.0f)};
    EXPECT_EQ(canvas.half_extents[i], h) << i;
    // The layout takes half the diagonal of the node's box as its size, not the radius.
    sizes.push_back(::sqrtf(h.x * h.x + h.y * h.y));
  }
  const std::vector<std::string> order{"a", "r", "c", "d", "b", "h"};
  // Fed with the same ids, edges, sizes and groups, the layout must repeat the canvas positions
  // exactly, so it may not depend on earlier state or on chance.
  const auto expected = layout::compute_layout(order, canvas.visible_edges, sizes, canvas.group_parent);
  EXPECT_EQ(canvas.positions, expected.positions);
  EXPECT_EQ(canvas.visible_index_by_id.at("h"), 5u);

  // Inside a's scope c's root is hidden, so c stands for its own group.
  canvas.drill_down_to_node_id("a");
  EXPECT_EQ(visible_ids(canvas), (std::vector<std::string>{"a", "r", "c"}));
  EXPECT_EQ(canvas.group_parent, (std::vector<std::size_t>{1, 1, 2}));

  // Inside d's scope: its HAS parent h is visible and leads the group.
  canvas.drill_down_to_node_id("d");
  // Direct neighbours of the focus come in and nothing further: c shares the parent h with d but
  // has no edge to d.
  EXPECT_EQ(visible_ids(canvas), (std::vector<std::string>{"d", "h"}));
  EXPECT_EQ(canvas.group_parent, (std::vector<std::size_t>{1, 1}));
}

TEST(VisibleGroups, MembersOfAHiddenRootJoinTheFirstShown) {
  FakeSource src;
  src.data.nodes = {node("x"), node("c"), node("d"), node("h"), node("e")};
  src.data.edges = {edge(layout::kHas, "h", "c"), edge(layout::kHas, "h", "d"), edge(layout::kAbout, "x", "d"),
                    edge(layout::kAbout, "x", "c"), edge(layout::kAbout, "e", "x")};
  // x and h have no score. x still leads its scope because it is the focus, and h stays out
  // because no edge joins it to x.
  src.scores = {{"d", 3}, {"e", 2}, {"c", 1}};
  CanvasModel canvas(800, 600, std::nullopt);
  ASSERT_TRUE(canvas.load_graph(src).has_value());
  canvas.drill_down_to_node_id("x");
  EXPECT_EQ(visible_ids(canvas), (std::vector<std::string>{"x", "d", "e", "c"}));
  // d leads the group of the hidden h because it comes first in the visible order, although c has
  // the lower graph index and the earlier HAS edge. c therefore points to position 1, while x and
  // e, without a HAS parent, stand for themselves.
  EXPECT_EQ(canvas.group_parent, (std::vector<std::size_t>{0, 1, 2, 1}));
}

}  // namespace

}  // namespace model_test
