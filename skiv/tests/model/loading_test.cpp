/*
 * Checks how a loaded graph turns into canvas state, from parent links up to navigation. The
 * Hierarchy tests feed HAS edges to the parent builder, pass its map on to the root and colour
 * builders, and compare those two with slow walks kept here. The canvas tests then load a
 * FakeSource whose data and rank reads can be made to fail, drill into nodes and pop back, and
 * read the model's public fields after each step. take_events drains the queue, so an emptiness
 * check covers just what happened since the previous call.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <filesystem>
#include <iterator>
#include <set>

#include "base/log.hpp"
#include "fixtures.hpp"
#include "testing/temp_dir.hpp"
#include "skiv/lifemap/gpu/visibility.hpp"
#include "skiv/lifemap/layout/types.hpp"

namespace model_test {

namespace {

using namespace skiv::lifemap;
using namespace skiv_test;
namespace vis = gpu::visibility;
using layout::kAbout;
using layout::kHas;

// The walks written out node by node, later walks overwriting earlier entries: the oracle of the
// linear builders.
vis::StringMap naive_roots(const std::vector<GraphNode>& nodes, const vis::StringMap& parent) {
  vis::StringMap out;
  for (const auto& n : nodes) {
    std::string current = n.id;
    std::vector<std::string> path;
    std::set<std::string> visited;
    while (parent.contains(current)) {
      // A cycle ends the walk at the node it was entered by, because that is the first id met
      // twice. A start node outside the cycle therefore takes the entry node as its root, not
      // itself.
      if (visited.contains(current)) break;
      visited.insert(current);
      path.push_back(current);
      current = parent.at(current);
    }
    out[n.id] = current;
    // Writing the whole path again is what gives the last walker its say. With A and B as each
    // other's parent, the walk from A sets both roots to A, then the walk from B sets both to B.
    for (const auto& p : path) out[p] = current;
  }
  return out;
}

// Reference for inherited colours: climbs from each node, itself included, and takes the first
// category whose colour text parses. A node that finds none gets no entry, so absence in the map
// means "no colour".
std::unordered_map<std::string, types::Rgba> naive_colors(const std::vector<GraphNode>& nodes,
                                                          const vis::StringMap& parent) {
  std::unordered_map<std::string, const GraphNode*> by_id;
  // With duplicate ids the last node wins, and the generated graphs do contain duplicates. The
  // pointers stay valid because nodes is not changed during the call.
  for (const auto& n : nodes) by_id[n.id] = &n;
  std::unordered_map<std::string, types::Rgba> out;
  for (const auto& n : nodes) {
    std::string current = n.id;
    std::set<std::string> visited;
    while (true) {
      auto it = by_id.find(current);
      // A parent id can come from an edge without belonging to a node. The climb stops there, even
      // if that id has a parent of its own.
      if (it == by_id.end()) break;
      if (it->second->kind == types::kCategory && it->second->color) {
        if (auto c = vis::parse_category_color(*it->second->color)) {
          out[n.id] = *c;
          break;
        }
      }
      // The colour check comes before this cycle check, so by the time an id repeats, each node on
      // the cycle has already been tried for a colour.
      if (!visited.insert(current).second) break;
      auto p = parent.find(current);
      if (p == parent.end()) break;
      current = p->second;
    }
  }
  return out;
}

TEST(Hierarchy, FirstHasEdgeWinsAndCyclesEndAtTheLastWalker) {
  const std::vector<GraphEdge> edges{edge(kAbout, "x", "c"), edge(kHas, "p1", "c"), edge(kHas, "p2", "c"),
                                     edge(kHas, "A", "B"), edge(kHas, "B", "A")};
  const auto parents = vis::build_has_parent_by_child(edges);
  // The ABOUT edge into c comes first in the list but gives no parent. Of the two HAS edges into c
  // the earlier one counts, so c maps to p1 and p2 does not appear.
  EXPECT_EQ(parents, (vis::StringMap{{"c", "p1"}, {"B", "A"}, {"A", "B"}}));
  const std::vector<GraphNode> nodes{node("A"), node("B"), node("c"), node("p1")};
  const auto roots = vis::build_rigid_root_by_id(nodes, parents);
  EXPECT_EQ(roots.at("A"), "B");
  EXPECT_EQ(roots.at("B"), "B");
  EXPECT_EQ(roots.at("c"), "p1");
  EXPECT_EQ(roots.at("p1"), "p1");
  EXPECT_EQ(roots, naive_roots(nodes, parents));
}

TEST(Hierarchy, LinearBuildersMatchTheWalksOnGeneratedForests) {
  // A fixed seed gives the same number sequence on each run. The multiplication wraps modulo 2^64,
  // and next takes the upper 31 bits because the low bits of such a generator repeat after short
  // periods.
  std::uint64_t state = 7;
  auto next = [&](std::uint64_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % bound;
  };
  // Two texts that parse and two that do not, so a coloured category may still have to pass the
  // search on to its parent.
  const char* colours[] = {"#112233", "zz", "aabbccdd", "123"};
  for (int round = 0; round < 60; ++round) {
    const std::size_t n = 2 + next(30);
    std::vector<GraphNode> nodes;
    for (std::size_t i = 0; i < n; ++i) {
      const bool category = next(4) == 0;
      // Ids are drawn from n + 3 values for n nodes, so some repeat and some are used by edges
      // without being a node. With n = 5 the ids run from v0 to v7.
      nodes.push_back(node("v" + std::to_string(next(n + 3)), category ? types::kCategory : types::kEvent, "",
                           category && next(3) != 0 ? std::optional<std::string>(colours[next(4)]) : std::nullopt));
    }
    std::vector<GraphEdge> edges;
    // m is drawn once, in the loop's initialiser, and lies between 0 and 2n - 1. Both ends are
    // drawn freely, so self edges, cycles and competing parents can turn up, and about one edge in
    // five is an ABOUT edge that must not affect the parents.
    for (std::size_t e = 0, m = next(2 * n); e < m; ++e)
      edges.push_back(edge(next(5) == 0 ? kAbout : kHas, "v" + std::to_string(next(n + 3)), "v" + std::to_string(next(n + 3))));
    const auto parents = vis::build_has_parent_by_child(edges);
    ASSERT_EQ(vis::build_rigid_root_by_id(nodes, parents), naive_roots(nodes, parents)) << round;
    ASSERT_EQ(vis::build_inherited_category_colors(nodes, parents), naive_colors(nodes, parents)) << round;
  }
}

TEST(Hierarchy, ColourTextsAndInheritance) {
  struct Case {
    std::optional<std::string> text;
    std::optional<types::Rgba> rgba;
  };
  // Six hex digits give an opaque colour and eight carry alpha in the last pair: 80 is 128, so
  // alpha is 128/255. Outer spaces and one leading # are accepted; a second #, a wrong length or a
  // non-hex digit gives no colour.
  const Case cases[] = {
      {"6366F1", types::Rgba{99 / 255.0f, 102 / 255.0f, 241 / 255.0f, 1.0f}},
      {"  #0A0B0C80 ", types::Rgba{10 / 255.0f, 11 / 255.0f, 12 / 255.0f, 128 / 255.0f}},
      {"abc", std::nullopt},
      {"##abcdef", std::nullopt},
      {"12345g", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(vis::parse_category_color(*c.text), c.rgba) << *c.text;

  // A category colours what is below it until a lower category with its own colour takes over.
  const std::vector<GraphNode> nodes{node("top", types::kCategory, "", "#FF0000"), node("mid", types::kAction),
                                     node("sub", types::kCategory, "", "00FF00"), node("leaf", types::kEntity),
                                     node("bad", types::kCategory, "", "123"), node("under_bad"),
                                     node("A"), node("B")};
  const std::vector<GraphEdge> edges{edge(kHas, "top", "mid"), edge(kHas, "mid", "sub"), edge(kHas, "sub", "leaf"),
                                     edge(kHas, "top", "bad"), edge(kHas, "bad", "under_bad"),
                                     edge(kHas, "A", "B"), edge(kHas, "B", "A")};
  const auto colors = vis::build_inherited_category_colors(nodes, vis::build_has_parent_by_child(edges));
  const types::Rgba red{1, 0, 0, 1}, green{0, 1, 0, 1};
  EXPECT_EQ(colors.at("mid"), red);
  EXPECT_EQ(colors.at("leaf"), green);
  // The text "123" does not parse, so bad counts as having no colour of its own and the search
  // goes on to top, which is red.
  EXPECT_EQ(colors.at("under_bad"), red);
  EXPECT_FALSE(colors.contains("A"));
  EXPECT_FALSE(colors.contains("B"));
}

// Separate climbs from all 30000 nodes would take about 450 million parent steps (30000 * 29999 /
// 2), so this size suits builders that reuse earlier results. It also puts c29999 a full 29999
// links below its root.
TEST(Hierarchy, LongHasChainResolvesInOnePass) {
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  const std::size_t n = 30000;
  nodes.push_back(node("c0", types::kCategory, "", "#102030"));
  for (std::size_t i = 1; i < n; ++i) {
    nodes.push_back(node("c" + std::to_string(i)));
    edges.push_back(edge(kHas, "c" + std::to_string(i - 1), "c" + std::to_string(i)));
  }
  const auto parents = vis::build_has_parent_by_child(edges);
  const auto roots = vis::build_rigid_root_by_id(nodes, parents);
  const auto colors = vis::build_inherited_category_colors(nodes, parents);
  EXPECT_EQ(roots.at("c29999"), "c0");
  EXPECT_EQ(colors.size(), n);
}

// GoogleTest builds a new fixture object for each test, so no focus, events or positions carry
// over from one test to the next.
struct LoadedCanvas : ::testing::Test {
  CanvasModel canvas{800, 600, std::nullopt};
};

TEST_F(LoadedCanvas, LoadInstallsScoresLayoutAndFits) {
  FakeSource src = ranked_graph(5);
  ASSERT_TRUE(canvas.load_graph(src).has_value());
  // A load asks for one ranking, without a scope. Scoped rankings are requested separately through
  // query_pagerank2.
  EXPECT_EQ(src.scopes, (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_EQ(canvas.visible_nodes.size(), 5u);
  EXPECT_EQ(canvas.positions.size(), 5u);
  EXPECT_EQ(canvas.node_visuals.size(), 5u);
  EXPECT_EQ(canvas.settle_frames, 0u);
  EXPECT_TRUE(canvas.glow_dirty);
  EXPECT_GE(canvas.target_zoom, canvas.min_zoom);
  EXPECT_TRUE(canvas.take_events().empty());
}

TEST_F(LoadedCanvas, FailedReadsChangeNothing) {
  FakeSource src = ranked_graph(5);
  ASSERT_TRUE(canvas.load_graph(src).has_value());
  // Moves the canvas away from its freshly loaded state, so that a failed load which reset the
  // focus or the view would show in the comparisons below.
  canvas.drill_down_to_node_id("n1");
  canvas.take_events();
  const auto positions = canvas.positions;
  const auto visible = canvas.visible_nodes;
  const auto pan = canvas.target_pan;

  FakeSource other = ranked_graph(9);
  other.data_error = "disk gone";
  EXPECT_EQ(canvas.load_graph(other).error(), "failed to load life map data: disk gone");
  // The data error has to be cleared first, since load_graph reports it ahead of the rank error.
  // The next load then gets its nine nodes and fails afterwards, which shows that new data may be
  // installed just when both reads have succeeded.
  other.data_error.reset();
  other.rank_error = "no scope";
  EXPECT_EQ(canvas.load_graph(other).error(), "failed to run pagerank2: no scope");
  EXPECT_EQ(canvas.query_pagerank2(other, std::string("n1")).error(), "failed to run pagerank2: no scope");
  EXPECT_EQ(other.scopes.back(), std::optional<std::string>("n1"));

  EXPECT_EQ(canvas.graph_data->nodes.size(), 5u);
  EXPECT_EQ(canvas.positions, positions);
  EXPECT_EQ(canvas.visible_nodes, visible);
  EXPECT_EQ(canvas.target_pan, pan);
  EXPECT_EQ(canvas.focus_stack, std::vector<std::string>{"n1"});
}

TEST_F(LoadedCanvas, DrillPopAndStaleFocus) {
  FakeSource src = ranked_graph(6);
  src.data.edges = {edge(kAbout, "n0", "n1"), edge(kAbout, "n1", "n2"), edge(kAbout, "n3", "n1")};
  ASSERT_TRUE(canvas.load_graph(src).has_value());

  canvas.drill_down_to_node_id("missing");
  EXPECT_TRUE(canvas.focus_stack.empty());
  canvas.drill_down_to_node_id("n1");
  canvas.drill_down_to_node_id("n1");  // already the focus: nothing
  canvas.drill_down_to_node_id("n2");
  auto events = canvas.take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<LifeMapNavigationEvent>(events[0]),
            (LifeMapNavigationEvent{"n1", {"n1"}, 1, LifeMapNavigationKind::drill_down}));
  EXPECT_EQ(std::get<LifeMapNavigationEvent>(events[1]),
            (LifeMapNavigationEvent{"n2", {"n1", "n2"}, 2, LifeMapNavigationKind::drill_down}));
  // The focus comes first, whatever its score, followed by its neighbour. The edge runs from n1 to
  // n2, so an incoming edge makes a neighbour too.
  EXPECT_EQ(canvas.visible_nodes, (std::vector<std::size_t>{2, 1}));

  const auto before = canvas.visible_nodes;
  // The stack holds two entries, so a depth of 2 or more leaves nothing to pop and must leave both
  // the focus and the visible list alone.
  canvas.pop_focus_to_depth(2);
  canvas.pop_focus_to_depth(7);
  EXPECT_EQ(canvas.focus_stack.size(), 2u);
  EXPECT_EQ(canvas.visible_nodes, before);
  canvas.pop_focus_to_depth(1);
  EXPECT_EQ(canvas.focus_stack, std::vector<std::string>{"n1"});
  EXPECT_EQ(canvas.visible_nodes, (std::vector<std::size_t>{1, 0, 2, 3}));
  // Popping queues no navigation event. The two drill events were already drained above, so
  // anything found here would come from the pops.
  EXPECT_TRUE(canvas.take_events().empty());

  // Reload while focused on a node that still exists keeps the scope.
  ASSERT_TRUE(canvas.load_graph(src).has_value());
  EXPECT_EQ(canvas.focus_stack, std::vector<std::string>{"n1"});
  EXPECT_EQ(canvas.visible_nodes.front(), 1u);

  // Reload after the focus was deleted drops it and falls back to the scope below.
  canvas.drill_down_to_node_id("n2");
  // Removes n2, the current focus, and shifts the indexes of the nodes after it. The edge from n1
  // to n2 stays in the data and now points at no node.
  src.data.nodes.erase(src.data.nodes.begin() + 2);
  ASSERT_TRUE(canvas.load_graph(src).has_value());
  EXPECT_EQ(canvas.focus_stack, std::vector<std::string>{"n1"});
  EXPECT_EQ(canvas.graph_data->nodes[canvas.visible_nodes.front()].id, "n1");
  canvas.pop_focus_to_depth(0);
  EXPECT_EQ(canvas.visible_nodes.size(), 5u);
}

TEST_F(LoadedCanvas, NarrowingWeights) {
  struct Case {
    double in;
    float out;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // FLT_MAX is 0x1.fffffep127 and the next step would be 2^128. The halfway point 0x1.ffffffp127
  // rounds to infinity, while 0x1.fffffefp127 lies just below it and rounds down to FLT_MAX. 1e-50
  // is far below the smallest subnormal float and becomes 0.
  const Case cases[] = {{0.5, 0.5f}, {1e300, inf}, {-1e300, -inf}, {0x1.fffffe8p127, FLT_MAX},
                        {0x1.ffffffp127, inf}, {0x1.fffffefp127, FLT_MAX}, {1e-50, 0.0f}};
  for (const auto& c : cases) EXPECT_EQ(narrow_weight(c.in), c.out) << c.in;
  // NaN compares unequal to itself, so it cannot sit in the table above.
  EXPECT_TRUE(std::isnan(narrow_weight(std::nan(""))));
}

}  // namespace

namespace {

TEST(CanvasLog, LoadAndMissingFontLines) {
  testing_support::TempDir dir;
  // Must exist before the load and the font lookup, whose log lines it is to collect.
  base::log::Capture log;
  FakeSource src = ranked_graph(20);
  src.data.edges = {edge(kAbout, "n0", "n1"), edge(kHas, "n1", "n2")};
  CanvasModel canvas(800, 600, std::nullopt);
  ASSERT_TRUE(canvas.load_graph(src).has_value());
  EXPECT_FALSE(text::load_label_font(std::filesystem::path(dir / "missing.ttf")).has_value());
  const std::string all = log.text();
  // The counts differ on purpose: 20 nodes are loaded and scored, but the top level shows at most
  // 16. Searching for a substring leaves room for other log output around the line.
  EXPECT_NE(all.find("skiv::lifemap::gpu: skiv lifemap loaded graph nodes=20 edges=2 pagerank_values=20 visible_nodes=16"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("skiv::lifemap::text: skiv lifemap could not load a system font for node labels"), std::string::npos)
      << all;
}

}  // namespace

}  // namespace model_test
