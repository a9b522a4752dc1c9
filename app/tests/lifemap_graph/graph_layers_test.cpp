// Node layers' names and copies, edges following their end nodes, and the edge mask's holes.
#include <gtest/gtest.h>

#include "LifeMap/Shared/Graph/GraphLayers.h"
#include "recording_renderer.hpp"

namespace kivo::graphmode {
namespace {

TEST(GraphLayersTest, NodeLayerNamesAndCopies) {
  struct Case {
    LifeMapNodeType type;
    QString id;
    QString name;
  };
  // The second id contains a colon itself, and the layer name is still type, colon, id, giving
  // "entry:a:b". Whoever takes such a name apart has to split at the first colon, or the id loses
  // its front part.
  const Case cases[] = {{LifeMapNodeType::event, "e1", "event:e1"}, {LifeMapNodeType::entry, "a:b", "entry:a:b"}};
  for (const auto& c : cases) EXPECT_EQ(NodeContainerLayer(c.id, c.type).name, c.name);

  NodeContainerLayer node("n1", LifeMapNodeType::concept_);
  EXPECT_EQ(node.status, EntityStatus(EntityStatus::Case::queued));
  node.status = EntityStatus(EntityStatus::Case::blocked);
  node.displayName = "Idea";
  node.isHub = node.isSelected = node.isHovered = true;
  // copyOf accepts a bare Layer reference, so the copy has to recover the node's own fields from
  // whatever layer it is handed. The flags set above are compared through flagsMetadata as one
  // value.
  const auto copy = NodeContainerLayer::copyOf(node);
  EXPECT_EQ(copy->entityId(), "n1");
  EXPECT_EQ(copy->nodeType(), LifeMapNodeType::concept_);
  EXPECT_EQ(copy->status, node.status);
  EXPECT_EQ(copy->displayName, "Idea");
  EXPECT_EQ(copy->flagsMetadata(), node.flagsMetadata());
  // A layer that is no node still gives a usable copy, with an empty id and the type action
  // instead of a null result.
  const auto plain = NodeContainerLayer::copyOf(Layer());
  EXPECT_EQ(plain->entityId(), "");
  EXPECT_EQ(plain->nodeType(), LifeMapNodeType::action);
}

TEST(GraphLayersTest, EdgeFollowsItsEndsUntilOneIsReleased) {
  auto from = std::make_shared<Layer>();
  auto to = std::make_shared<Layer>();
  from->position = {1, 2};
  to->position = {30, 40};
  EdgeShapeLayer edge;
  EXPECT_FALSE(edge.fillColor.has_value());
  edge.updatePath();  // no builder, no ends: nothing
  EXPECT_TRUE(edge.path.isEmpty());
  edge.fromNode = from;
  edge.toNode = to;
  // The builder receives the two positions and not the nodes, from first and to second. The line
  // therefore ends at the to node, which is what currentPosition reads below.
  edge.pathBuilder = [](QPointF a, QPointF b) {
    QPainterPath p(a);
    p.lineTo(b);
    return p;
  };
  auto glow = getOrCreateSublayer<ShapeLayer>(edge, "glow");
  edge.updatePath();
  EXPECT_EQ(edge.path.currentPosition(), QPointF(30, 40));
  EXPECT_EQ(glow->path, edge.path);
  // This test held the only strong reference to the from node. With one end gone updatePath leaves
  // the old path alone, so it still ends at (30, 40) although the other end has moved to (99, 99).
  from.reset();  // the edge held it weakly: released
  to->position = {99, 99};
  edge.updatePath();
  EXPECT_EQ(edge.path.currentPosition(), QPointF(30, 40));
}

struct MaskScene {
  testing::RecordingRenderer renderer;
  std::shared_ptr<Layer> container = std::make_shared<Layer>();
  NodeContainerLayer a{"a", LifeMapNodeType::action};
  NodeContainerLayer b{"b", LifeMapNodeType::action};
  EdgeMaskUpdater mask;
  MaskScene() {
    renderer.size = {20, 20};
    a.position = {50, 50};
    b.position = {150, 50};
    // No renderer configures these nodes, so their bounds are set by hand. Frames are centred on
    // the position: a covers 40 to 60 on both axes, and b covers 140 to 160 across and 40 to 60
    // down.
    a.boundsSize = b.boundsSize = renderer.size;
  }
  // True means that edges show at p, and false means that p lies in a node's hole.
  bool filledAt(QPointF p) const { return mask.maskPath().contains(p); }
};

TEST(GraphLayersTest, MaskHolesFollowMovesAndCompactAt257) {
  MaskScene s;
  s.mask.updatePositions({&s.a});  // before any rebuild: nothing
  EXPECT_EQ(s.mask.updateCount(), 0);
  s.mask.rebuild(*s.container, {0, 0, 400, 200}, {&s.a, &s.b}, s.renderer);
  EXPECT_EQ(s.container->mask(), s.mask.maskLayer());
  EXPECT_EQ(s.mask.maskLayer()->frame(), QRectF(0, 0, 400, 200));
  EXPECT_FALSE(s.filledAt({50, 50}));
  EXPECT_FALSE(s.filledAt({150, 50}));
  EXPECT_TRUE(s.filledAt({100, 50}));
  const int before = s.mask.maskPath().elementCount();

  struct Step {
    int moves;
    long updateCount;
  };
  // Threshold max(256, 4 x 2): the 257th move compacts.
  const Step steps[] = {{256, 256}, {1, 0}, {43, 43}};
  int moved = 0;
  for (const auto& step : steps) {
    for (int i = 0; i < step.moves; ++i) {
      ++moved;
      // Each step shifts a by one unit, far less than its width of 20, so successive holes overlap
      // heavily and a place left open would show. After 300 moves x is 50 + 300 % 200 = 150,
      // straight below b, whose hole at y 50 stays clear of a's row at y 120.
      s.a.position = {50.0 + moved % 200, 120};
      s.mask.updatePositions({&s.a});
    }
    EXPECT_EQ(s.mask.updateCount(), step.updateCount) << moved;
  }
  // Exactly two holes: under a's last place and under b; a's earlier places are filled again.
  EXPECT_FALSE(s.filledAt(s.a.position));
  EXPECT_FALSE(s.filledAt({150, 50}));
  EXPECT_TRUE(s.filledAt({50, 50}));
  for (int x = 5; x < 400; x += 10)
    for (int y = 5; y < 200; y += 10) {
      // Points within one unit of either current frame are skipped, because a hole follows the
      // node's outline and need not fill its frame. Everywhere else the mask has to be filled.
      const bool inA = s.a.frame().adjusted(-1, -1, 1, 1).contains(QPointF(x, y));
      const bool inB = s.b.frame().adjusted(-1, -1, 1, 1).contains(QPointF(x, y));
      if (!inA && !inB) {
        EXPECT_TRUE(s.filledAt({double(x), double(y)})) << x << "," << y;
      }
    }
  // After compaction the path holds the rectangle, two outlines and the 43 later pairs.
  EXPECT_GT(s.mask.maskPath().elementCount(), before);
  s.mask.rebuild(*s.container, {0, 0, 400, 200}, {}, s.renderer);
  EXPECT_EQ(s.container->mask(), nullptr);  // edges fully visible
  EXPECT_TRUE(s.mask.nodeStates().empty());
}

}  // namespace
}  // namespace kivo::graphmode
