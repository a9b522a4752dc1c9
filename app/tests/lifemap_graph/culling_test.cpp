// Viewport culling: nodes and edges beyond the margin are hidden with their clocks paused, and come
// back resumed where they stopped.
#include <gtest/gtest.h>

#include "LifeMap/Shared/ViewportCuller.h"

namespace kivo::graphmode {
namespace {

// Drives the layers' clocks by hand: time stands still until a test assigns `now`, so pauses can
// be checked to the exact value.
class CullingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MediaClock::set([this] { return now; });
  }
  // The clock function is shared by all layers and captures this fixture, so it must be replaced
  // before the fixture is destroyed.
  void TearDown() override { MediaClock::set({}); }

  std::shared_ptr<NodeContainerLayer> nodeAt(const QString& id, QPointF at) {
    auto layer = std::make_shared<NodeContainerLayer>(id, LifeMapNodeType::action);
    layer->position = at;
    layer->boundsSize = {20, 20};
    return layer;
  }
  double now = 10;
};

TEST_F(CullingTest, NodeBeyondTheMarginPausesAndResumesWhereItStopped) {
  ViewportCuller culler;
  culler.updateViewport({0, 0, 400, 300});
  // The node's left edge lies 150 beyond the viewport's right edge.
  auto far = nodeAt("far", {560, 100});
  auto near = nodeAt("near", {100, 100});
  auto spinner = std::make_shared<Layer>();
  far->addSublayer(spinner);
  EXPECT_EQ(spinner->localTime(now), 10);

  // The margin is 100, so nodes show up to x = 500 and "far", starting at 550, is hidden. The
  // pause reaches its sublayer, the spinner.
  culler.updateNodeVisibility({far.get(), near.get()});
  EXPECT_TRUE(far->hidden);
  EXPECT_FALSE(near->hidden);
  EXPECT_EQ(spinner->speed, 0);
  EXPECT_EQ(culler.visibleNodeIDs(), std::set<QString>{"near"});
  now = 25;
  EXPECT_EQ(spinner->localTime(now), 10);  // stopped

  // A second pass with the same viewport changes nothing.
  culler.updateNodeVisibility({far.get(), near.get()});
  EXPECT_EQ(spinner->timeOffset, 10);

  // The visible range becomes x 100 to 700. "near" spans 90 to 110 and still overlaps it.
  culler.updateViewport({200, 0, 400, 300});
  culler.updateNodeVisibility({far.get(), near.get()});
  EXPECT_FALSE(far->hidden);
  EXPECT_EQ(spinner->speed, 1);
  EXPECT_EQ(spinner->localTime(now), 10);  // resumed where it stopped
  now = 30;
  // Local time runs on from 10, leaving out the 15 spent paused: 10 + (30 - 25) = 15.
  EXPECT_EQ(spinner->localTime(now), 15);
  EXPECT_EQ(culler.visibleNodeIDs(), (std::set<QString>{"far", "near"}));

  // The visible set is made afresh from the nodes passed in, so an empty pass clears it.
  culler.updateNodeVisibility({});
  EXPECT_TRUE(culler.visibleNodeIDs().empty());
}

TEST_F(CullingTest, EdgesByPathBoxOrFrame) {
  ViewportCuller culler;
  culler.updateViewport({0, 0, 400, 300});
  struct Case {
    const char* name;
    QString layerName;
    QPainterPath path;
    QRectF frame;
    bool wasHidden;
    bool hidden;
    bool listed;
  };
  // A horizontal line has a bounding box of zero height, which QRectF::intersects never counts as
  // overlapping, so the culler needs a test that accepts flat boxes.
  QPainterPath crossing({-500, 150});
  crossing.lineTo(900, 150);  // both ends far outside, a straight line through the viewport
  QPainterPath away({900, 900});
  away.lineTo(1000, 900);
  // A path takes precedence, and the frame serves when the path is empty. The unnamed edge lies as
  // far out as e2 but is neither hidden nor listed.
  const Case cases[] = {
      {"path crossing the viewport", "e1", crossing, {}, true, false, true},
      {"path far away", "e2", away, {}, false, true, false},
      {"no path: the frame", "e3", {}, {10, 10, 5, 5}, true, false, true},
      {"unnamed: left alone", "", away, {}, false, false, false},
  };
  for (const auto& c : cases) {
    ShapeLayer edge;
    edge.name = c.layerName;
    edge.path = c.path;
    edge.setFrame(c.frame);
    edge.hidden = c.wasHidden;
    culler.updateEdgeVisibility({&edge});
    EXPECT_EQ(edge.hidden, c.hidden) << c.name;
    // Clock and visibility go together: a hidden edge has speed 0, a shown one does not.
    EXPECT_EQ(edge.speed == 0, c.hidden) << c.name;
    EXPECT_EQ(culler.visibleEdgeIDs().contains(c.layerName), c.listed) << c.name;
  }
}

TEST_F(CullingTest, ResetAndVisibleRect) {
  ViewportCuller culler;
  culler.updateViewport({0, 0, 10, 10});
  // 100 is added on each side, 10 + 2 * 100 = 210, so the right edge is at 110: a frame at 105 is
  // visible, one at 111 is not.
  EXPECT_EQ(culler.visibleRect(), QRectF(-100, -100, 210, 210));
  EXPECT_TRUE(culler.isVisible({105, 105, 1, 1}));
  EXPECT_FALSE(culler.isVisible({111, 0, 1, 1}));
  culler.reset();
  EXPECT_EQ(culler.viewport(), QRectF());
}

}  // namespace
}  // namespace kivo::graphmode
