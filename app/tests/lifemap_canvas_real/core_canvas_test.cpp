// The LifeMap view with its canvas on the real core, offscreen: the first frame, a click that opens
// the card beside its node, and a double click that drills in with the breadcrumb following.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QStyleHints>

#include "LifeMap/LifeMapCanvasView.h"
#include "LifeMap/LifeMapViewModel.h"
#include "Services/Glue/Core/Graph.h"
#include "golden.hpp"
#include "canvas_real_support.hpp"
#include "event_wait.hpp"
#include "testing/glue_core_root.hpp"

#include "kivo_plugin_import.hpp"

namespace {

using namespace kivo;

TEST(CoreCanvas, FirstFrameThenClickOpensTheCardAndDoubleClickDrillsIn) {
  if (glue_is_initialized()) GTEST_SKIP() << "one core per process: run each test on its own (ctest does)";
  testing_support::GlueCoreRoot core;
  ASSERT_EQ(core.open(), HV_SUCCESS);
  for (auto [id, kind, name] : {std::tuple{"c1", "category", "Health"}, std::tuple{"a1", "action", "Run"},
                                 std::tuple{"a2", "action", "Sleep early"}})
    ASSERT_EQ(GlueService::statusCode(GlueService::createNode({{"id", id}, {"kind", kind}, {"name", name}})), 0);

  canvas_real::Harness h;
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport Kivo\nLifeMapView { width: 800; height: 500 }", QUrl());
  std::unique_ptr<QQuickItem> view(qobject_cast<QQuickItem*>(component.create()));
  ASSERT_NE(view, nullptr) << component.errorString().toStdString();
  view->setParentItem(h.window.contentItem());
  auto* state = view->property("state").value<LifeMapViewModel*>();
  ASSERT_NE(state, nullptr);
  auto* canvas = view->findChild<LifeMapCanvasView*>(QStringLiteral("lifeMapCanvas"));
  ASSERT_NE(canvas, nullptr);
  ASSERT_TRUE(kivo_test::waitFor([&] { return state->hasGraphData(); }));
  ASSERT_NE(canvas->graphData(), nullptr);  // bound through the host
  EXPECT_EQ(canvas->graphData()->nodes.size(), 3u);
  canvas->setPixelRatioOverride(1);
  h.settle(*canvas);
  ASSERT_TRUE(canvas->isOwner());

  const QImage first = h.frame();
  if (qEnvironmentVariableIsSet("KIVO_CANVAS_DUMP")) first.save(qEnvironmentVariable("KIVO_CANVAS_DUMP"));
  // Compared at half size: the golden stays small, a moved or missing node still shows.
  const QImage half = first.scaled(first.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  EXPECT_EQ(kivo::testing::compare_with_golden(half, KIVO_CANVAS_GOLDEN_DIR, "lifemap_first_frame"), QString());

  // A click on the category (drawn at the lower right of this layout) opens its card beside it.
  const QPointF health(595, 419);
  const double interval = QGuiApplication::styleHints()->mouseDoubleClickInterval() / 1000.0;
  auto* card = view->findChild<QQuickItem*>(QStringLiteral("detailCard"));
  ASSERT_NE(card, nullptr);
  EXPECT_FALSE(card->isVisible());
  h.click(health, 1000);
  h.clock->advance(interval);
  ASSERT_TRUE(kivo_test::waitFor([&] { return state->hasSelection(); }));
  EXPECT_EQ(state->selectedId(), QString("c1"));
  EXPECT_EQ(state->selectedName(), QString("Health"));
  EXPECT_NEAR(state->selectionPoint().x(), health.x(), 30);
  EXPECT_NEAR(state->selectionPoint().y(), health.y(), 30);
  EXPECT_TRUE(card->isVisible());
  const QRectF cardRect(card->x(), card->y(), card->width(), card->height());
  EXPECT_FALSE(cardRect.contains(state->selectionPoint()));  // beside the node, not over it
  h.settle(*canvas);

  // A double click drills into the node; the breadcrumb ends with it.
  h.click(health, 5000);
  h.click(health, 5100);
  h.clock->advance(2 * interval);
  ASSERT_TRUE(kivo_test::waitFor([&] { return !state->scope().isGlobal(); }));
  EXPECT_EQ(state->scope(), GraphScope::node("c1", "category", "Health"));
  auto* crumbs = view->findChild<QQuickItem*>(QStringLiteral("breadcrumb"));
  ASSERT_NE(crumbs, nullptr);
  EXPECT_EQ(crumbs->property("scope").value<GraphScope>(), GraphScope::node("c1", "category", "Health"));
  EXPECT_EQ(state->scopeHistory(), QList<GraphScope>{GraphScope::global()});
  h.settle(*canvas);
  view.reset();
}

}  // namespace
