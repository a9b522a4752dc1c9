// The canvas item on the real canvas over the fixture graph: the frame it shows, a click that
// selects the node under it (reported at the node, in item points), a double click that drills in,
// failing graph reads, and the minimap read-back.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QStyleHints>

#include "LifeMap/LifeMapCanvasView.h"
#include "glue_testing.h"
#include "../support/glue_log_lines.hpp"
#include "canvas_real_support.hpp"

namespace {

using namespace kivo;
using Lines = std::vector<std::string>;

// A category with two actions; the canvas puts the category in the middle.
constexpr const char* kGraph = R"({"nodes": [
  {"id": "c1", "kind": "category", "name": "Health", "color": "#55aa77"},
  {"id": "a1", "kind": "action", "name": "Run", "phase": 1},
  {"id": "a2", "kind": "action", "name": "Sleep early", "phase": 2}],
 "edges": [{"kind": "HAS", "from_id": "c1", "to_id": "a1"}, {"kind": "HAS", "from_id": "c1", "to_id": "a2"}]})";

LifeMapDataRef itemData(bool withSecond) {
  auto data = std::make_shared<GlueService::LifeMapData>();
  GlueService::CategoryNodePayload health;
  health.id = "c1";
  health.name = "Health";
  data->nodes.emplace_back(health);
  if (withSecond) {
    GlueService::ActionNodePayload run;
    run.id = "a1";
    run.name = "Run";
    data->nodes.emplace_back(run);
  }
  return data;
}

TEST(FixtureCanvas, ShowsTheFrameSelectsAndDrillsAtTheNodeAndGoesOnWhenReadsFail) {
  ASSERT_TRUE(glue_testing_set_lifemap_graph(kGraph));
  kivo_test::GlueLogLines lines;
  lines.install();
  canvas_real::Harness h;
  auto item = h.makeItem({320, 240}, 1);
  item->setGraphData(itemData(false));
  h.settle(*item);
  ASSERT_TRUE(item->isOwner());
  EXPECT_EQ(item->canvasSize(), QSize(320, 240));
  const QImage shown = item->shownFrame();
  ASSERT_EQ(shown.size(), QSize(320, 240));
  if (qEnvironmentVariableIsSet("KIVO_CANVAS_DUMP")) shown.save(qEnvironmentVariable("KIVO_CANVAS_DUMP"));
  // Not one flat colour: the middle (the category's card) differs from the corner.
  EXPECT_NE(shown.pixel(160, 100), shown.pixel(2, 2));

  QSignalSpy selections(item.get(), &LifeMapCanvasView::selectionEvent);
  QSignalSpy drills(item.get(), &LifeMapCanvasView::drillDown);
  const double interval = QGuiApplication::styleHints()->mouseDoubleClickInterval() / 1000.0;
  h.click({160, 120}, 1000);
  QCoreApplication::processEvents();
  EXPECT_EQ(selections.count(), 0);  // the release waits for the double-click interval
  h.clock->advance(interval);
  QCoreApplication::processEvents();
  ASSERT_EQ(selections.count(), 1);
  const auto selected = selections[0][0].value<QVariant>().value<SkivLifeMapSelectionEvent>();
  EXPECT_EQ(selected.kind, SkivLifeMapSelectionEventKind::select);
  EXPECT_EQ(selected.nodeID, QString("c1"));
  EXPECT_EQ(selected.nodeKind, QString("category"));
  EXPECT_NEAR(selected.screenX, 160, 40);  // the node's own position
  EXPECT_NEAR(selected.screenY, 120, 40);
  h.settle(*item);

  h.click({160, 120}, 5000);
  h.click({160, 120}, 5100);
  h.clock->advance(2 * interval);
  QCoreApplication::processEvents();
  EXPECT_EQ(selections.count(), 1);  // a double click selects nothing
  ASSERT_EQ(drills.count(), 1);
  EXPECT_EQ(drills[0][0].value<GraphScope>(), GraphScope::node("c1", "category", "Health"));
  h.settle(*item);
  EXPECT_EQ(lines.take(), Lines{});

  // The graph cannot be read: the reload says why, the item still draws what it has.
  glue_testing_fail_lifemap_reads("disk gone");
  item->setGraphData(itemData(true));
  kivo::LifeMapCanvasView::waitForLoads();  // the reload runs on its worker
  EXPECT_TRUE(item->framePending());
  const Lines failed = lines.take();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed[0].starts_with("[GlueService] glue_skiv_lifemap_reload failed: ")) << failed[0];
  EXPECT_NE(failed[0].find("disk gone"), std::string::npos) << failed[0];
  h.frame();
  EXPECT_FALSE(item->shownFrame().isNull());
  glue_testing_fail_lifemap_reads(nullptr);

  // The minimap: the canvas's frame at its own size.
  h.minimaps.clear();
  item->scheduleMinimapCaptureDebounced();
  h.clock->advance(0.4);
  item->waitForCaptures();
  QCoreApplication::processEvents();
  ASSERT_EQ(h.minimaps.size(), 1u);
  EXPECT_EQ(h.minimaps[0].size(), QSize(320, 240));
  EXPECT_EQ(lines.take(), Lines{});
  item.reset();
  lines.remove();
  glue_testing_set_lifemap_graph(nullptr);
}

}  // namespace
