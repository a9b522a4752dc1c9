// A small scene drawn by the pipeline into the surface item, grabbed from an offscreen window:
// a category region, three nodes with their names, edges cut where they pass under nodes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQuickWindow>

#include "LifeMap/Shared/Graph/GraphModePipeline.h"
#include "LifeMap/Shared/Graph/LayerSurfaceItem.h"
#include "golden.hpp"
#include "recording_renderer.hpp"

namespace kivo::graphmode {
namespace {

// Built from the source directory set at compile time, so the picture is found whatever directory
// the test runs in.
const QString goldenDir = QString(KIVO_SOURCE_DIR) + "/app/tests/lifemap_graph/golden";

TEST(LayerSurfaceTest, PaintsASmallScene) {
  using GlueService::NodeKind;
  auto data = std::make_shared<GlueService::LifeMapData>();
  data->nodes = {testing::node(NodeKind::category, "c", "Health"), testing::node(NodeKind::action, "a1", "Run"),
                 testing::node(NodeKind::action, "a2", "Sleep"), testing::node(NodeKind::action, "a3", "Read")};
  data->edges = {testing::hasEdge("e1", "c", "a1"), testing::hasEdge("e2", "c", "a2"),
                 testing::hasEdge("e3", "a1", "a2"), testing::hasEdge("e4", "c", "a3")};
  // The places are given by hand, so the picture does not depend on a layout algorithm. The
  // offsets put a1 at (40, 50) and a2 at (140, 50).
  LayoutResult layout;
  layout.positionGraph.addRoot("category:c", {90, 110});
  layout.positionGraph.addChild("action:a1", "category:c", {-50, -60});
  layout.positionGraph.addChild("action:a2", "category:c", {50, -60});
  layout.positionGraph.addRoot("action:a3", {230, 110});
  QPainterPath blob;
  // The outline is relative to the region's parent at (90, 110). Its centre lands at (90, 80), and
  // it covers x from 5 to 175 and y from 10 to 150, inside the window.
  blob.addEllipse(QPointF(0, -30), 85, 70);
  layout.regions["category:c"] = {"category:c", blob, "category:c", 0};

  QQuickWindow window;
  window.setColor(Qt::white);
  window.resize(300, 180);
  // Declared after the window and so destroyed before it. As a child of the content item on the
  // stack, it must be gone before the window deletes its own items.
  LayerSurfaceItem surface(window.contentItem());
  surface.setSize({300, 180});
  auto root = std::make_shared<Layer>();
  root->setFrame({0, 0, 300, 180});
  surface.setRootLayer(root);

  LifeMapGraphModePipeline pipeline(std::make_shared<testing::FixedLayout>(layout),
                                    std::make_shared<testing::RecordingRenderer>());
  pipeline.mount({&surface, root});
  const auto actions =
      pipeline.render({data, {}, GraphScope::global(), {0, 0, 300, 180}, {0, 0, 300, 180}});
  // The point is the middle of the 300 by 180 area.
  EXPECT_EQ(actions, (std::vector<LifeMapModeAction>{CenterViewport{{150, 90}}}));
  surface.update();
  window.show();
  // Lets the window handle its pending show events before the picture is grabbed.
  QCoreApplication::processEvents();
  EXPECT_EQ(kivo::testing::compare_with_golden(window.grabWindow(), goldenDir, "lifemap_layer_scene"), "");
}

}  // namespace
}  // namespace kivo::graphmode
