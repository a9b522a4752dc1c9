// The graph-mode pipeline as sequences of inputs and pointer events, and the actions it answers.
#include <gtest/gtest.h>

#include "LifeMap/Shared/Graph/GraphModePipeline.h"
#include "recording_renderer.hpp"

namespace kivo::graphmode {
namespace {

using GlueService::NodeKind;

// Builds a new object on each call, so two renders with equal content still receive different
// pointers. Only a1 is tied to the category by an edge; a2 stands alone.
std::shared_ptr<const GlueService::LifeMapData> sampleData() {
  auto data = std::make_shared<GlueService::LifeMapData>();
  data->nodes = {testing::node(NodeKind::category, "c", "Health"), testing::node(NodeKind::action, "a1", "Run"),
                 testing::node(NodeKind::action, "a2", "Sleep")};
  data->edges = {testing::hasEdge("e1", "c", "a1")};
  return data;
}

// Positions are keyed by type and id, while the data and its edges use bare ids. The child a1
// stores an offset, so its absolute place is (400, 300) + (0, 100) = (400, 400).
LayoutResult sampleLayout() {
  LayoutResult result;
  result.positionGraph.addRoot("category:c", {400, 300});
  result.positionGraph.addChild("action:a1", "category:c", {0, 100});
  result.positionGraph.addRoot("action:a2", {100, 100});
  return result;
}

struct PipelineScene {
  std::shared_ptr<testing::FixedLayout> layout = std::make_shared<testing::FixedLayout>(sampleLayout());
  std::shared_ptr<testing::RecordingRenderer> renderer = std::make_shared<testing::RecordingRenderer>();
  // Built from the two members above, which must stay declared before it because members are
  // initialised in declaration order. The tests keep their own handles to both, to count layouts
  // or swap the result.
  LifeMapGraphModePipeline pipeline{layout, renderer};
  std::shared_ptr<Layer> root = std::make_shared<Layer>();

  PipelineScene() { pipeline.mount({nullptr, root}); }
  LifeMapModeInput input(bool withData, GraphScope scope = GraphScope::global()) const {
    return {withData ? sampleData() : nullptr, {}, std::move(scope), {0, 0, 800, 600}, {0, 0, 800, 600}};
  }
  LifeMapModeInteractionResult pointer(LifeMapPointerPhase phase, QPointF at) {
    return pipeline.handlePointer({phase, at, Qt::NoModifier});
  }
};

// The middle of the 800 x 600 canvas that input() passes. The category's root happens to lie at
// the same point.
const LifeMapModeAction centreOfCanvas = CenterViewport{{400, 300}};

TEST(GraphModePipelineTest, InputSequences) {
  struct Step {
    bool withData;
    GraphScope scope;
    std::vector<LifeMapModeAction> actions;
    // A running total since the scene was made, not the number of layouts in this step.
    int layouts;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const auto a1 = GraphScope::node("a1", "action", "Run");
  const auto a1Renamed = GraphScope::node("a1", "action", "Jog");
  const auto missing = GraphScope::node("zz", "action", "?");
  const auto g = GraphScope::global();
  // A layout is run again when the scope changes, and the name is part of the scope: Run to Jog
  // lays out a second time although the id is the same. Equal data in a new object does not
  // trigger one. A centring is answered once and then owed again after a render without data, even
  // though the layout is kept.
  const Case cases[] = {
      {"no data first, then data", {{false, g, {}, 0}, {true, g, {centreOfCanvas}, 1}}},
      {"same scope and data again", {{true, g, {centreOfCanvas}, 1}, {true, g, {}, 1}}},
      {"a gap without data keeps the layout but owes a centring",
       {{true, g, {centreOfCanvas}, 1}, {false, g, {}, 1}, {true, g, {centreOfCanvas}, 1}}},
      {"a node scope centres on its node's position (a child: absolute)", {{true, a1, {CenterViewport{{400, 400}}}, 1}}},
      {"same id, other name: a scope change",
       {{true, a1, {CenterViewport{{400, 400}}}, 1}, {true, a1Renamed, {CenterViewport{{400, 400}}}, 2}}},
      {"an id missing from the data centres the canvas", {{true, missing, {centreOfCanvas}, 1}}},
  };
  for (const auto& c : cases) {
    PipelineScene s;
    for (const auto& step : c.steps) {
      EXPECT_EQ(s.pipeline.render(s.input(step.withData, step.scope)), step.actions) << c.name;
      EXPECT_EQ(s.layout->calls, step.layouts) << c.name;
    }
  }
}

TEST(GraphModePipelineTest, PointerEvents) {
  using P = LifeMapPointerPhase;
  struct Case {
    const char* name;
    P phase;
    QPointF at;
    LifeMapModeInteractionResult result;
    bool dragging;
  };
  // Nodes are 36 units wide, so a1 at (400, 400) covers 382 to 418 and (402, 398) falls inside it,
  // while (700, 50) is clear of every node. Only a count of exactly two drills down; three is
  // treated as a press that may drag.
  const Case cases[] = {
      {"double click on a node drills down", P::pressed(2), {400, 400},
       {true, {DrillDown{GraphScope::node("a1", "action", "Run")}}}, false},
      {"double click on empty canvas", P::pressed(2), {700, 50}, LifeMapModeInteractionResult::ignored(), false},
      {"triple click on a node starts a drag", P::pressed(3), {402, 398}, {true, {}}, true},
      {"single click on empty canvas", P::pressed(1), {700, 50}, LifeMapModeInteractionResult::ignored(), false},
      {"up without a drag", {P::up, 0}, {0, 0}, LifeMapModeInteractionResult::ignored(), false},
      {"dragged without a drag", {P::dragged, 0}, {0, 0}, LifeMapModeInteractionResult::ignored(), false},
  };
  for (const auto& c : cases) {
    PipelineScene s;
    s.pipeline.render(s.input(true));
    EXPECT_EQ(s.pointer(c.phase, c.at), c.result) << c.name;
    EXPECT_EQ(s.pipeline.draggingNodeId().has_value(), c.dragging) << c.name;
  }
}

TEST(GraphModePipelineTest, DraggingAParentMovesItsSubtree) {
  PipelineScene s;
  s.pipeline.render(s.input(true));
  using P = LifeMapPointerPhase;
  // The press lands (5, 5) away from the category's centre. That grip is kept during the drag, so
  // a pointer at (505, 255) puts the centre at (500, 250) and the node does not jump to the
  // pointer.
  EXPECT_EQ(s.pointer(P::pressed(1), {405, 305}), (LifeMapModeInteractionResult{true, {}}));
  // The drag is tracked by position key, type included, whereas the layer maps below are read by
  // bare id.
  EXPECT_EQ(s.pipeline.draggingNodeId(), QString("category:c"));
  EXPECT_EQ(s.pointer({P::dragged, 0}, {505, 255}), (LifeMapModeInteractionResult{true, {}}));
  auto& runtime = s.pipeline.runtime();
  EXPECT_EQ(runtime.nodeLayers().at("c")->position, QPointF(500, 250));
  // The child keeps its offset of (0, 100) and the unrelated a2 stays put. The edge and the
  // position graph have to follow in the same event, without another render.
  EXPECT_EQ(runtime.nodeLayers().at("a1")->position, QPointF(500, 350));
  EXPECT_EQ(runtime.nodeLayers().at("a2")->position, QPointF(100, 100));
  EXPECT_EQ(runtime.edgeLayers().at("e1")->path.currentPosition(), QPointF(500, 350));
  EXPECT_EQ(s.pipeline.positionGraph().absolutePosition("action:a1"), QPointF(500, 350));
  EXPECT_EQ(s.pointer({P::up, 0}, {505, 255}), (LifeMapModeInteractionResult{true, {}}));
  EXPECT_FALSE(s.pipeline.draggingNodeId());
  // The next render keeps the dragged positions (no new layout in the same scope).
  s.pipeline.render(s.input(true));
  EXPECT_EQ(runtime.nodeLayers().at("a1")->position, QPointF(500, 350));
}

TEST(GraphModePipelineTest, ContentBounds) {
  PipelineScene s;
  EXPECT_EQ(s.pipeline.contentBounds(), std::nullopt);
  // The layout hands out whatever is stored here at the time of the render, so it has to be
  // replaced first. Only a2 gets a position; the other nodes in the data have none and do not
  // widen the box.
  s.layout->result = {};
  s.layout->result.positionGraph.addRoot("action:a2", {10, 20});
  s.pipeline.render(s.input(true));
  // A box of 300 x 300 centred on (10, 20) would start at (-140, -130). With a canvas it is
  // shifted to start at (0, 0) and keeps its size; the second scene below shows the unshifted box.
  EXPECT_EQ(s.pipeline.contentBounds(), QRectF(0, 0, 300, 300));
  // Without a canvas size the box is unchanged.
  PipelineScene t;
  t.layout->result = s.layout->result;
  auto in = t.input(true);
  in.canvasBounds = {};
  t.pipeline.render(in);
  EXPECT_EQ(t.pipeline.contentBounds(), QRectF(-140, -130, 300, 300));
}

TEST(GraphModePipelineTest, MountingTwiceUnmountsFirst) {
  PipelineScene s;
  s.pipeline.render(s.input(true));
  // Holding the layer here keeps it alive through the unmount, so that its missing superlayer can
  // be checked.
  auto firstNode = s.pipeline.runtime().nodeLayers().at("c");
  auto second = std::make_shared<Layer>();
  s.pipeline.mount({nullptr, second});
  EXPECT_EQ(firstNode->superlayer(), nullptr);
  EXPECT_TRUE(s.root->sublayers().empty());
  // The four sublayers are there straight after mounting, before any render on the new root.
  EXPECT_EQ(second->sublayers().size(), 4u);
  EXPECT_FALSE(s.pipeline.currentInput());
  EXPECT_TRUE(s.pipeline.positionGraph().isEmpty());
  // The next input lays out again and owes a centring.
  EXPECT_EQ(s.pipeline.render(s.input(true)), (std::vector<LifeMapModeAction>{centreOfCanvas}));
  EXPECT_EQ(s.layout->calls, 2);
}

}  // namespace
}  // namespace kivo::graphmode
