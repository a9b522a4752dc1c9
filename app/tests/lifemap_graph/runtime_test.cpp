// The layer runtime with a recording renderer: layers made once per id and hidden when their id
// leaves the plan, edges placed only between existing node layers, renderer swaps, bounds, fades,
// drags, remounts and the order of the renderer's calls.
#include <gtest/gtest.h>

#include "LifeMap/Shared/Graph/GraphLayerRuntime.h"
#include "recording_renderer.hpp"

namespace kivo::graphmode {
namespace {

using T = LifeMapNodeType;
using Renderer = testing::RecordingRenderer;

// Builds a plan node whose display name is the upper-cased id, so "a" is shown as "A", which
// CallOrder checks. The id stays bare, while the position graph uses keys with the type in front,
// such as "action:a". A test that fills both has to use matching types.
GraphScenePlan::NodeItem nodeItem(const QString& id, QPointF at, T type = T::action) {
  return {id, type, at, id.toUpper(), EntityStatus(EntityStatus::Case::active), {}};
}
// The ends are bare node ids and nothing here checks them, so a test can name an end that has no
// node at all.
GraphScenePlan::EdgeItem edgeItem(const QString& id, const QString& from, const QString& to) {
  return {id, from, to, EdgeRenderType::has, {}};
}

// One mounted runtime plus the state carried between updates. The constructor mounts the
// containers before any plan arrives. Each update takes the positions the last one returned, so
// shifts made by the runtime carry over to the next call, as they would in a running view.
struct RuntimeScene {
  std::shared_ptr<Renderer> renderer = std::make_shared<Renderer>();
  std::shared_ptr<Layer> root = std::make_shared<Layer>();
  GraphLayerRuntime runtime;
  QRectF bounds{0, 0, 800, 600};
  PositionGraph positions;

  RuntimeScene() { runtime.setupLayers(root, bounds); }
  // A renderer passed as the second argument serves this call only. The member stays as it was, so
  // the next plain update goes back to it.
  void update(const GraphScenePlan& plan, std::shared_ptr<Renderer> with = nullptr) {
    positions = runtime.update(plan, positions, with ? with : renderer, bounds, bounds);
  }
  // Looks the layer up with at, so the id must have been drawn before. A node that left the plan
  // is still found, because its layer is hidden and not removed.
  NodeContainerLayer& node(const QString& id) { return *runtime.nodeLayers().at(id); }
  EdgeShapeLayer& edge(const QString& id) { return *runtime.edgeLayers().at(id); }
};

GraphScenePlan twoNodes() {
  GraphScenePlan plan;
  plan.nodes = {nodeItem("a", {100, 100}), nodeItem("b", {300, 100})};
  plan.edges = {edgeItem("e", "a", "b")};
  return plan;
}

TEST(GraphLayerRuntimeTest, ContainersAndEmptyPlan) {
  RuntimeScene s;
  const auto& subs = s.root->sublayers();
  ASSERT_EQ(subs.size(), 4u);
  EXPECT_EQ(subs[0]->name, "regions");
  EXPECT_EQ(subs[3]->name, "annotations");
  EXPECT_TRUE(subs[3]->hidden);
  EXPECT_EQ(subs[1]->frame(), QRectF(0, 0, 800, 600));

  // Draws real content first, so the empty plan that follows has layers to hide. The lookups below
  // then also show that those layers still exist.
  s.update(twoNodes());
  s.update({});
  EXPECT_TRUE(s.node("a").hidden);
  EXPECT_TRUE(s.node("b").hidden);
  EXPECT_TRUE(s.edge("e").hidden);
  EXPECT_TRUE(s.runtime.scopeVisibleNodeIDs().empty());
  EXPECT_TRUE(s.runtime.scopeVisibleEdgeIDs().empty());
  EXPECT_TRUE(s.runtime.culler().visibleNodeIDs().empty());
  // With no node in scope there is nothing to cut out of the edges, so the container must end up
  // without a mask and not with the earlier holes around a and b.
  EXPECT_EQ(s.runtime.edgesContainer()->mask(), nullptr);
}

TEST(GraphLayerRuntimeTest, CallOrder) {
  RuntimeScene s;
  GraphScenePlan plan = twoNodes();
  QPainterPath square;
  square.addRect(0, 0, 10, 10);
  plan.regions = {{"r", {"r", square, "action:a", 100}, QPointF(100, 100), "r"}};
  // The tether joins the same two nodes as edge e, so the recorded calls also fix the order
  // between the two kinds of connection.
  plan.tethers = {{"t", "a", "b", TetherType::entryToNode}};
  s.update(plan);
  // Regions, nodes, tethers, edges; then the mask asks each scope node's size.
  EXPECT_EQ(s.renderer->calls, QStringList({"region r", "node a", "node b", "tether t", "edge e", "size", "size"}));
  EXPECT_FALSE(s.runtime.tetherLayers().at("t")->hidden);
  EXPECT_EQ(s.runtime.regionLayers().at("r")->position, QPointF(100, 100));
  EXPECT_EQ(s.runtime.nodeLayers().at("a")->displayName, "A");
}

// The steps share one scene and build on each other: hiding e in the third is what makes showing
// it in the fourth meaningful. Layer identity is compared by address, so a layer that was dropped
// and built again would not pass for the old one.
TEST(GraphLayerRuntimeTest, LayersPerIdAndEdgeEnds) {
  RuntimeScene s;
  s.update(twoNodes());
  NodeContainerLayer* a = &s.node("a");
  EdgeShapeLayer* e = &s.edge("e");

  struct Step {
    const char* name;
    GraphScenePlan plan;
    bool edgeShown;
  };
  GraphScenePlan typeChange;
  typeChange.nodes = {nodeItem("a", {100, 100}, T::category), nodeItem("b", {300, 100})};
  typeChange.edges = {edgeItem("e", "a", "b")};
  GraphScenePlan onlyA;  // b keeps its hidden layer: the edge to it is still placed
  onlyA.nodes = {nodeItem("a", {100, 100})};
  // Edge e still has both ends because b was drawn earlier. Edge n names an id that no plan in
  // this test contains as a node, so it never gets a layer.
  onlyA.edges = {edgeItem("e", "a", "b"), edgeItem("n", "a", "never")};
  const Step steps[] = {{"type change", typeChange, true}, {"end without a shown layer", onlyA, true},
                        {"edge leaves", GraphScenePlan{}, false}, {"edge returns", twoNodes(), true}};
  for (const auto& step : steps) {
    s.update(step.plan);
    EXPECT_EQ(&s.node("a"), a) << step.name;
    EXPECT_EQ(&s.edge("e"), e) << step.name;
    EXPECT_EQ(!e->hidden, step.edgeShown) << step.name;
  }
  EXPECT_EQ(a->nodeType(), T::action);  // the first layer's type stays
  EXPECT_FALSE(s.runtime.edgeLayers().contains("n"));  // an end that never had a layer: skipped
}

// Both cases pass a new renderer object, so the identifier decides and not the object. With the
// same identifier the drawn content survives. With another one, regions missing from the new plan
// are dropped and the sublayers of nodes and edges are replaced or removed.
TEST(GraphLayerRuntimeTest, RendererSwapWipesDrawnContent) {
  struct Case {
    QString identifier;
    bool kept;
  };
  const Case cases[] = {{"recording", true}, {"other", false}};
  for (const auto& c : cases) {
    RuntimeScene s;
    GraphScenePlan plan = twoNodes();
    plan.regions = {{"r", {"r", {}, "action:a", 1}, std::nullopt, "r"}};
    s.update(plan);
    // This shared pointer keeps the region layer alive after the runtime lets go of it, so its
    // superlayer can still be asked for below.
    auto region = s.runtime.regionLayers().at("r");
    // Holding the old core also keeps its address in use, so a newly made core cannot land there
    // and look like the same layer.
    auto core = s.node("a").sublayers().front();
    // Adds a glow by hand as a stand-alone marker of drawn edge content. After the update its
    // superlayer tells whether the edge was wiped.
    auto glow = getOrCreateSublayer<ShapeLayer>(s.edge("e"), "glow");
    s.update(twoNodes(), std::make_shared<Renderer>(c.identifier));  // without the region
    EXPECT_EQ(s.runtime.regionLayers().contains("r"), c.kept) << c.identifier.toStdString();
    EXPECT_EQ(region->superlayer() != nullptr, c.kept);
    EXPECT_EQ(glow->superlayer() != nullptr, c.kept);
    // The node was drawn again: a core sublayer is there, the old one only when kept.
    EXPECT_EQ(s.node("a").sublayers().front() == core, c.kept);
  }
}

TEST(GraphLayerRuntimeTest, BoundsFadesAndRegionsWithoutPosition) {
  RuntimeScene s;
  GraphScenePlan plan = twoNodes();
  plan.regions = {{"r", {"r", {}, "action:a", 1}, QPointF(7, 7), "r"}};
  s.update(plan);
  EXPECT_EQ(s.node("a").animation(LifeMapAnimations::fadeInKey), nullptr);  // the global scope still

  s.runtime.nodesContainer()->position = {1, 1};  // moved by hand: an unchanged size leaves it alone
  // The region stays in the plan but has no position now. Its layer must keep the last one, (7,
  // 7), and not jump to the origin.
  plan.regions[0].position.reset();
  s.update(plan);
  EXPECT_EQ(s.runtime.nodesContainer()->position, QPointF(1, 1));
  EXPECT_EQ(s.runtime.regionLayers().at("r")->position, QPointF(7, 7));

  // The size changes from 800 by 600 to 400 by 300, so the containers are laid out again and the
  // manual shift is undone. Their frames start at (0, 0): only the size of the bounds counts, not
  // the origin at (50, 50).
  s.bounds = {50, 50, 400, 300};
  // Going from the global scope to a node scope is what starts the fade. The earlier updates
  // stayed global and added none.
  plan.scope = GraphScope::node("a", "action", "A");
  // This node lies far outside the rectangle from (50, 50) to (450, 350), so it is culled and must
  // not receive a fade.
  plan.nodes.push_back(nodeItem("hidden", {5000, 5000}));
  s.update(plan);
  for (const auto& container : s.root->sublayers()) EXPECT_EQ(container->frame(), QRectF(0, 0, 400, 300));
  const auto* fade = s.node("a").animation(LifeMapAnimations::fadeInKey);
  ASSERT_NE(fade, nullptr);
  EXPECT_EQ(*fade, LifeMapAnimations::fadeIn(0.25));
  EXPECT_TRUE(s.node("hidden").hidden);  // culled before the fade
  EXPECT_EQ(s.node("hidden").animation(LifeMapAnimations::fadeInKey), nullptr);
}

TEST(GraphLayerRuntimeTest, OverlapsArePushedApartIntoThePositionGraph) {
  RuntimeScene s;
  // The runtime matches these keys to the plan's type and bare id. The coordinates equal those in
  // the plan, so any later difference comes from pushing nodes apart.
  s.positions.addRoot("action:a", {100, 100});
  s.positions.addRoot("action:b", {110, 100});
  s.positions.addChild("action:c", "action:b", {0, 200});
  GraphScenePlan plan;
  plan.nodes = {nodeItem("a", {100, 100}), nodeItem("b", {110, 100}), nodeItem("c", {110, 300})};
  plan.edges = {edgeItem("bc", "b", "c")};
  s.update(plan);
  // Reads the positions update returned. a and b start only 10 apart and must move in opposite
  // directions.
  const QPointF a = *s.positions.absolutePosition("action:a"), b = *s.positions.absolutePosition("action:b");
  EXPECT_LT(a.x(), 100);
  EXPECT_GT(b.x(), 110);
  EXPECT_EQ(s.node("a").position, a);
  // c stores an offset from b, not a place of its own. If b ended at (120, 100), c would have to
  // stand at (120, 300).
  EXPECT_EQ(s.node("c").position, b + QPointF(0, 200));  // the child followed its parent
  // The path ends at c's final place, so edges must be drawn after the nodes were pushed apart. A
  // path built from the plan's coordinates would end at (110, 300).
  EXPECT_EQ(s.edge("bc").path.currentPosition(), s.node("c").position);
}

TEST(GraphLayerRuntimeTest, DragMovesDescendantsAndRepathsOnlyTheirEdges) {
  RuntimeScene s;
  s.positions.addRoot("action:p", {100, 100});
  s.positions.addChild("action:k", "action:p", {0, 100});
  s.positions.addRoot("action:far", {600, 500});
  s.positions.addRoot("action:other", {600, 300});
  GraphScenePlan plan;
  plan.nodes = {nodeItem("p", {100, 100}), nodeItem("k", {100, 200}), nodeItem("far", {600, 500}),
                nodeItem("other", {600, 300})};
  plan.edges = {edgeItem("loop", "p", "p"), edgeItem("pk", "p", "k"), edgeItem("fo", "far", "other")};
  s.update(plan);
  // The index lists an edge once for each end. The self-loop has p at both ends and counts twice,
  // so a drag must filter out the repeat or it would build that path two times.
  EXPECT_EQ(s.runtime.edgeIndex().at("p").size(), 3u);  // the self-loop twice, pk once

  // Forgets the calls of the first draw, so the list below holds only what the drag caused.
  s.renderer->calls.clear();
  PositionGraph moved = s.positions;
  moved.move("action:p", {200, 100});
  // The caller names the child as well as the dragged parent. k keeps its offset (0, 100), so
  // moving p to (200, 100) puts k at (200, 200).
  s.positions = s.runtime.applyPositions(moved, {"action:p", "action:k"});
  EXPECT_EQ(s.node("p").position, QPointF(200, 100));
  EXPECT_EQ(s.node("k").position, QPointF(200, 200));
  // loop and pk once each; fo untouched.
  EXPECT_EQ(s.renderer->calls, QStringList({"edgePath", "edgePath"}));
  EXPECT_EQ(s.edge("pk").path.currentPosition(), QPointF(200, 200));
  // The mask moved its two holes by appending.
  EXPECT_EQ(s.runtime.edgeMaskUpdater().updateCount(), 2);
  // The mask path has a hole at p's new place, and the next check shows that the old place at
  // (100, 100) is filled again.
  EXPECT_FALSE(s.runtime.edgeMaskUpdater().maskPath().contains(QPointF(200, 100)));
  EXPECT_TRUE(s.runtime.edgeMaskUpdater().maskPath().contains(QPointF(100, 100)));
  // Nothing moved: nothing changes.
  s.renderer->calls.clear();
  s.positions = s.runtime.applyPositions(s.positions, {});
  EXPECT_TRUE(s.renderer->calls.isEmpty());
}

// An edge layer can be held by others for longer than the runtime. Its path builder must then give
// an empty path and not reach into the destroyed object.
TEST(GraphLayerRuntimeTest, PathBuilderAfterTheRuntimeIsGone) {
  auto root = std::make_shared<Layer>();
  std::shared_ptr<EdgeShapeLayer> edge;
  // Keeps both end layers alive, so the empty path below is due to the runtime being gone and not
  // to missing nodes.
  NodeLayerMap keep;
  {
    GraphLayerRuntime runtime;
    runtime.setupLayers(root, {0, 0, 100, 100});
    runtime.update(twoNodes(), {}, std::make_shared<Renderer>(), {0, 0, 100, 100}, {0, 0, 100, 100});
    edge = runtime.edgeLayers().at("e");
    keep = runtime.nodeLayers();
  }
  EXPECT_TRUE(edge->pathBuilder({0, 0}, {5, 5}).isEmpty());
}

TEST(GraphLayerRuntimeTest, RemountMovesContainers) {
  RuntimeScene s;
  s.update(twoNodes());
  auto a = s.runtime.nodeLayers().at("a");
  // Clears the node layers, the edge index and the culler's viewport together, so no id still
  // points at a layer that was taken out.
  s.runtime.removeAllLayers();
  EXPECT_EQ(a->superlayer(), nullptr);
  EXPECT_TRUE(s.runtime.nodeLayers().empty());
  EXPECT_TRUE(s.runtime.edgeIndex().empty());
  EXPECT_EQ(s.runtime.culler().viewport(), QRectF());
  EXPECT_EQ(s.root->sublayers().size(), 4u);  // the containers stay
  auto other = std::make_shared<Layer>();
  s.runtime.setupLayers(other, {0, 0, 200, 100});
  // A layer has one superlayer at a time. Mounting the same containers under the new root
  // therefore takes all four away from the old one.
  EXPECT_TRUE(s.root->sublayers().empty());
  ASSERT_EQ(other->sublayers().size(), 4u);
  EXPECT_EQ(other->sublayers()[2], s.runtime.nodesContainer());
}

}  // namespace
}  // namespace kivo::graphmode
