// Which nodes a scope shows, where they stand, their status and hints, which edges join them, and
// how edges of each label are described.
#include <gtest/gtest.h>

#include "LifeMap/Shared/Graph/SceneAssembly.h"
#include "recording_renderer.hpp"

namespace kivo::graphmode {
namespace {

using GlueService::NodeKind;
using testing::hasEdge;
using testing::node;

// c (category) has a1, a2; a1 needs a3 (two hops from c); x has no edges; "ghost" has no position.
GlueService::LifeMapData sceneData() {
  GlueService::LifeMapData data;
  data.nodes = {node(NodeKind::category, "c", "Health"), node(NodeKind::action, "a1", "Run"),
                node(NodeKind::action, "a2", "Sleep"),   node(NodeKind::action, "a3", "Shoes"),
                node(NodeKind::entity, "x", "Lonely"),   node(NodeKind::action, "ghost")};
  // The edge e3 joins two neighbours of c, which tests that a node scope also takes edges not
  // touching the chosen node. The edge e5 leads to the node without a position, so it must
  // disappear along with it.
  data.edges = {hasEdge("e1", "c", "a1"), hasEdge("e2", "c", "a2"), hasEdge("e3", "a1", "a2"),
                GlueService::Edge(GlueService::NeedsEdgePayload{"e4", "a1", "a3", true, "", ""}), hasEdge("e5", "a1", "ghost")};
  return data;
}

// Children hold offsets: a1 stands at (150, 100) and a2 at (100, 150). The ghost node is left out
// on purpose, and that absence is what removes it from a scene.
PositionGraph samplePositions() {
  PositionGraph g;
  g.addRoot("category:c", {100, 100});
  g.addChild("action:a1", "category:c", {50, 0});
  g.addChild("action:a2", "category:c", {0, 50});
  g.addRoot("action:a3", {300, 300});
  g.addRoot("entity:x", {400, 0});
  return g;
}

// Keeps the order of the plan, so comparing the result with a list checks the order of the nodes
// as well as the choice.
std::vector<QString> nodeIds(const GraphScenePlan& plan) {
  std::vector<QString> out;
  for (const auto& n : plan.nodes) out.push_back(n.id);
  return out;
}
std::vector<QString> edgeIds(const GraphScenePlan& plan) {
  std::vector<QString> out;
  for (const auto& e : plan.edges) out.push_back(e.id);
  return out;
}

TEST(SceneAssemblyTest, ScopesChooseNodesAndEdges) {
  struct Case {
    const char* name;
    GraphScope scope;
    std::vector<QString> nodes;
    std::vector<QString> edges;
  };
  // The expected ids follow the order of the data, not that of the graph search. An id that is not
  // in the data falls back to the whole graph, while a known node without edges gives a scene of
  // one.
  const Case cases[] = {
      {"global; ghost has no position, so neither it nor e5", GraphScope::global(),
       {"c", "a1", "a2", "a3", "x"}, {"e1", "e2", "e3", "e4"}},
      {"node c: its neighbours and the edge between them, not a3", GraphScope::node("c", "category", "Health"),
       {"c", "a1", "a2"}, {"e1", "e2", "e3"}},
      {"a node without edges shows itself", GraphScope::node("x", "entity", "Lonely"), {"x"}, {}},
      {"an unknown node shows everything", GraphScope::node("zz", "action", "?"),
       {"c", "a1", "a2", "a3", "x"}, {"e1", "e2", "e3", "e4"}},
  };
  testing::RecordingRenderer renderer;
  for (const auto& c : cases) {
    const auto plan = DefaultGraphSceneAssembler().assemble(sceneData(), c.scope, samplePositions(), {}, {}, renderer);
    EXPECT_EQ(nodeIds(plan), c.nodes) << c.name;
    EXPECT_EQ(edgeIds(plan), c.edges) << c.name;
    EXPECT_EQ(plan.scope, c.scope);
    EXPECT_TRUE(plan.tethers.empty());
  }
  // Assembling only describes the scene. It takes a renderer but must not make it draw or measure,
  // so nothing was recorded in any scope.
  EXPECT_TRUE(renderer.calls.isEmpty());
  const auto plan = DefaultGraphSceneAssembler().assemble(sceneData(), GraphScope::global(), samplePositions(), {}, {},
                                                          renderer);
  // The second node is a1: its parent at (100, 100) plus the offset (50, 0).
  EXPECT_EQ(plan.nodes[1].position, QPointF(150, 100));  // absolute, through its parent
  EXPECT_EQ(plan.nodes[1].nodeType, LifeMapNodeType::action);
  EXPECT_EQ(plan.nodes[1].displayName, "Run");
}

// For impacts edges the weight sets the hints: 1.0 gives none, 1.25 makes the edge critical, and
// 2.0 makes it critical and animated. The other labels have strength 1.0 and no weight. Only a has
// edge is hierarchical.
TEST(SceneAssemblyTest, EdgeHintsByLabel) {
  using namespace GlueService;
  // An empty optional here is an expectation too: the hint must be unset, not filled with a
  // default.
  struct Case {
    Edge edge;
    EdgeRenderType type;
    bool critical, animated, hierarchical;
    double strength;
    std::optional<EntityStatus> status;
    std::optional<double> weight;
    std::optional<bool> met;
    std::optional<QString> description;
  };
  // A needs edge turns its met flag into a status: true gives completed, false gives blocked.
  // Edges of other labels carry neither a flag nor a status.
  const auto completed = EntityStatus(EntityStatus::Case::completed);
  const auto blocked = EntityStatus(EntityStatus::Case::blocked);
  const Case cases[] = {
      {Edge(ImpactsEdgePayload{"i", "a", "b", 1.0, "", ""}), EdgeRenderType::impacts, false, false, false, 1.0, {}, 1.0, {}, {}},
      {Edge(ImpactsEdgePayload{"i", "a", "b", 1.25, "", ""}), EdgeRenderType::impacts, true, false, false, 1.25, {}, 1.25, {}, {}},
      {Edge(ImpactsEdgePayload{"i", "a", "b", 2.0, "", ""}), EdgeRenderType::impacts, true, true, false, 2.0, {}, 2.0, {}, {}},
      {Edge(HasEdgePayload{"h", "a", "b", "", ""}), EdgeRenderType::has, false, false, true, 1.0, {}, {}, {}, {}},
      {Edge(NeedsEdgePayload{"n", "a", "b", true, "", ""}), EdgeRenderType::needs, false, false, false, 1.0, completed, {}, true, {}},
      {Edge(NeedsEdgePayload{"n", "a", "b", false, "", ""}), EdgeRenderType::needs, false, false, false, 1.0, blocked, {}, false, {}},
      {Edge(DynamicEdgePayload{"d", "a", "b", "grows", "", ""}), EdgeRenderType::dynamic, false, false, false, 1.0, {}, {}, {}, "grows"},
      {Edge(ForEdgePayload{"f", "a", "b", "", ""}), EdgeRenderType::forType, false, false, false, 1.0, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    const auto item = DefaultGraphSceneAssembler::edgeItem(c.edge);
    const auto& m = item.metadata;
    // Names the case in a failure message. The three impacts edges share a label, so the weight is
    // added to tell them apart, with 0 for edges that have none.
    const std::string what = c.edge.label() + " " + std::to_string(c.edge.weight().value_or(0));
    EXPECT_EQ(item.edgeType, c.type) << what;
    EXPECT_EQ(m.isCritical, c.critical) << what;
    EXPECT_EQ(m.isAnimated, c.animated) << what;
    EXPECT_EQ(m.isHierarchical, c.hierarchical) << what;
    EXPECT_EQ(m.strength, c.strength) << what;
    EXPECT_EQ(m.status, c.status) << what;
    EXPECT_EQ(m.weight, c.weight) << what;
    EXPECT_EQ(m.met, c.met) << what;
    EXPECT_EQ(m.edgeDescription, c.description) << what;
    EXPECT_EQ(m.edgeId, QString::fromStdString(c.edge.id()));
    EXPECT_EQ(m.label, c.edge.labelValue());
  }
}

// Only an action's phase changes the status. Phase 1 means completed, no phase means active, and a
// number without a known meaning such as 2 is kept as an unknown status with the text "2".
// Category and event nodes are active.
TEST(SceneAssemblyTest, NodeStatusAndHints) {
  using namespace GlueService;
  struct Case {
    Node node;
    EntityStatus status;
    std::optional<int64_t> phase;
    std::optional<QString> color, occursAt;
  };
  const Case cases[] = {
      {Node(ActionNodePayload{"n", "N", 2, "d", "", ""}), EntityStatus::unknown("2"), 2, {}, {}},
      {Node(ActionNodePayload{"n", "N", std::nullopt, "d", "", ""}), EntityStatus(EntityStatus::Case::active), {}, {}, {}},
      {Node(ActionNodePayload{"n", "N", 1, "d", "", ""}), EntityStatus(EntityStatus::Case::completed), 1, {}, {}},
      {Node(CategoryNodePayload{"n", "N", "red", "star", "d", "", ""}), EntityStatus(EntityStatus::Case::active), {}, "red", {}},
      {Node(EventNodePayload{"n", "N", "2026-01-01T00:00:00Z", "d", "", ""}), EntityStatus(EntityStatus::Case::active), {}, {},
       "2026-01-01T00:00:00Z"},
  };
  // The second entry belongs to no node under test. It must not affect the score of n, which stays
  // 0.5.
  const LeverageScores scores{{"n", 0.5}, {"unrelated", 9}};
  for (const auto& c : cases) {
    const auto item = DefaultGraphSceneAssembler::nodeItem(c.node, {1, 2}, scores);
    EXPECT_EQ(item.status, c.status) << c.node.kind();
    EXPECT_EQ(item.metadata.phase, c.phase) << c.node.kind();
    EXPECT_EQ(item.metadata.categoryColor, c.color) << c.node.kind();
    // Of these cases only the category has a colour, and it is also the only one with an icon, so
    // the colour tells which icon to expect.
    EXPECT_EQ(item.metadata.icon, c.color ? std::optional<QString>("star") : std::nullopt);
    EXPECT_EQ(item.metadata.occursAt, c.occursAt) << c.node.kind();
    EXPECT_EQ(item.metadata.nodeDescription, QString("d"));
    EXPECT_EQ(item.metadata.leverageScore, 0.5);
    EXPECT_EQ(item.metadata.nodeKind, c.node.kindValue());
    EXPECT_FALSE(item.metadata.isHub || item.metadata.tintColor);
  }
  // Without an entry in the table the score is unset. A zero would wrongly read as a measured
  // score.
  EXPECT_EQ(DefaultGraphSceneAssembler::nodeItem(cases[0].node, {}, {}).metadata.leverageScore, std::nullopt);
}

// The map sorts by key, so r1 comes first although r2 is written first. A region takes its place
// from its parent's key in the position graph, and that works even when the data holds no nodes.
TEST(SceneAssemblyTest, RegionsInKeyOrderWithTheirParentsPosition) {
  std::map<QString, Region> regions{{"r2", {"r2", {}, "entity:x", 4}}, {"r1", {"r1", {}, "category:c", 2}},
                                    {"r3", {"r3", {}, "action:missing", 1}}};
  testing::RecordingRenderer renderer;
  // Empty data: no nodes, no edges, regions still mapped.
  const auto plan = DefaultGraphSceneAssembler().assemble({}, GraphScope::global(), samplePositions(), regions, {}, renderer);
  EXPECT_TRUE(plan.nodes.empty());
  EXPECT_TRUE(plan.edges.empty());
  // Stops the test here if a region is missing, since the lines below index the list.
  ASSERT_EQ(plan.regions.size(), 3u);
  EXPECT_EQ(plan.regions[0].id, "r1");
  EXPECT_EQ(plan.regions[0].regionName, "r1");
  EXPECT_EQ(plan.regions[0].position, QPointF(100, 100));
  EXPECT_EQ(plan.regions[1].position, QPointF(400, 0));
  // The parent of r3 is not in the position graph. The region stays in the plan without a
  // position, and it is left to the runtime how to place it.
  EXPECT_EQ(plan.regions[2].position, std::nullopt);
}

}  // namespace
}  // namespace kivo::graphmode
