#include <gtest/gtest.h>

#include <QCoreApplication>
#include <functional>

#include "LifeMap/LifeMapViewModel.h"
#include "Notifications/Notifications.h"

using kivo::GraphScope;
using kivo::LifeMapSnapshot;
using kivo::LifeMapViewModel;
namespace gs = kivo::GlueService;

namespace {

const GraphScope Root = GraphScope::global();
const GraphScope ScopeA = GraphScope::node("a", "action", "Alpha");
const GraphScope ScopeB = GraphScope::node("b", "concept", "Beta");
const GraphScope C = GraphScope::node("c", "entity", "Gamma");

// A model over recorded canvas calls and a graph holding the given node ids.
struct Harness {
  QStringList calls;
  std::optional<kivo::SkivLifeMapCameraState> camera;
  std::optional<LifeMapSnapshot> saved;
  std::optional<std::vector<std::string>> nodeIds = std::vector<std::string>{};

  std::unique_ptr<LifeMapViewModel> make(std::optional<LifeMapSnapshot> restored = {}) {
    kivo::LifeMapCanvasCalls canvas{[this](qsizetype depth) { calls << QStringLiteral("pop %1").arg(depth); },
                                    [this](const QString& id) { calls << "focus " + id; },
                                    [this] { return camera; }};
    kivo::GraphStore::Reads reads{[ids = nodeIds]() -> std::optional<gs::LifeMapData> {
                                    if (!ids) return std::nullopt;
                                    gs::LifeMapData data;
                                    for (const auto& id : *ids) data.nodes.emplace_back(gs::EntityNodePayload{.id = id});
                                    return data;
                                  },
                                  [](uint32_t) { return std::vector<gs::LeverageItem>{{.node_id = "a", .score = 3}}; }};
    return std::make_unique<LifeMapViewModel>(
        std::move(restored), [this](const LifeMapSnapshot& s) { saved = s; }, std::move(reads), std::move(canvas));
  }
};

void finishLoad(LifeMapViewModel& model) {
  model.waitForLoads();
  QCoreApplication::processEvents();
}

TEST(LifeMapViewModel, EventTable) {
  using Act = std::function<void(LifeMapViewModel&)>;
  struct Row {
    const char* event;
    Act act;
    std::optional<QString> card;  // the card's node, none when closed
    QPointF offset;
    QList<GraphScope> history;
    GraphScope scope;
    QStringList calls;
  };
  const QList<GraphScope> start{Root, ScopeA};
  const QPointF dragged(5, 7);
  const Row rows[] = {
      {"select", [](auto& m) { m.selectNode("n", "event", "N", 400, 200); }, "n", {}, start, ScopeB, {}},
      {"deselect", [](auto& m) { m.handleSelectionEvent({.kind = kivo::SkivLifeMapSelectionEventKind::deselect}); },
       std::nullopt, {}, start, ScopeB, {}},
      {"selection lacking a name",
       [](auto& m) { m.handleSelectionEvent({.nodeID = "n", .nodeKind = "event", .screenX = 1, .screenY = 2}); },
       std::nullopt, {}, start, ScopeB, {}},
      {"close", [](auto& m) { m.clearSelection(); }, std::nullopt, {}, start, ScopeB, {}},
      {"linked node", [](auto& m) { m.selectLinkedNode("l", "entry", "L"); }, "l", dragged, start, ScopeB, {}},
      {"drill into another scope", [](auto& m) { m.drillDown(C); }, std::nullopt, {}, {Root, ScopeA, ScopeB}, C, {}},
      {"drill into the current scope", [](auto& m) { m.drillDown(ScopeB); }, "s", dragged, start, ScopeB, {}},
      {"root", [](auto& m) { m.navigateTo(Root); }, "s", dragged, {}, Root, {"pop 0"}},
      {"entry A", [](auto& m) { m.navigateTo(ScopeA); }, "s", dragged, {Root}, ScopeA, {"pop 1"}},
      {"pop to a node not in the trail", [](auto& m) { m.navigateTo(C); }, "s", dragged, start, ScopeB, {}},
      {"openNode without a name",
       [](auto& m) { m.handleOpenNode(QVariantMap{{"id", "x"}, {"kind", "event"}}); }, "s", dragged, {Root},
       GraphScope::node("x", "event", "x"), {}},
      {"openNode without a kind", [](auto& m) { m.handleOpenNode(QVariantMap{{"id", "x"}}); }, "s", dragged, start,
       ScopeB, {}},
      {"openNode with a number", [](auto& m) { m.handleOpenNode(QVariantMap{{"id", "x"}, {"kind", 3}}); }, "s",
       dragged, start, ScopeB, {}},
      {"openNode with a text", [](auto& m) { m.handleOpenNode(QStringLiteral("x")); }, "s", dragged, start, ScopeB, {}},
  };
  for (const auto& row : rows) {
    Harness harness;
    auto model = harness.make(LifeMapSnapshot{ScopeB, start, std::nullopt});
    model->selectNode("s", "entity", "S", 100, 300);
    model->dragChanged(5, 7);
    model->dragEnded();
    row.act(*model);
    EXPECT_EQ(model->hasSelection(), row.card.has_value()) << row.event;
    if (row.card) {
      EXPECT_EQ(model->selectedId(), *row.card) << row.event;
      EXPECT_EQ(model->selectionPoint(), (row.event == std::string("select") ? QPointF(400, 200) : QPointF(100, 300)))
          << row.event;
    }
    EXPECT_EQ(model->dragOffset(), row.offset) << row.event;
    EXPECT_EQ(model->scopeHistory(), row.history) << row.event;
    EXPECT_EQ(model->scope(), row.scope) << row.event;
    EXPECT_EQ(harness.calls, row.calls) << row.event;
  }
}

TEST(LifeMapViewModel, CardPlacement) {
  struct Case {
    QPointF point;
    QSizeF container;
    QPointF centre;
  } cases[] = {
      {{100, 300}, {1000, 800}, {288, 300}}, {{900, 100}, {1000, 800}, {712, 228}},
      {{634, 100}, {1000, 800}, {822, 228}}, {{654, 50}, {1000, 800}, {466, 228}},
      {{500, 700}, {1000, 800}, {688, 572}}, {{150, 150}, {300, 300}, {150, 150}},
      {{100, 50}, {250, 30}, {125, 15}},
  };
  for (const auto& c : cases) EXPECT_EQ(kivo::detailCardBasePosition(c.point, c.container), c.centre) << c.point.x();
  // The canvas host delivers renderer pixels from the top-left: (200, 1300) at 2x is 650 points down.
  const QPointF point = kivo::selectionPointFromRendererPixels({200, 1300}, 2);
  EXPECT_EQ(kivo::detailCardBasePosition(point, {1000, 800}).y(), 572);
}

// Kept clear of the corner widgets' room: below a top corner, above a bottom one, beside a corner
// when there is no room above or below, and at the base place when nothing is clear.
TEST(LifeMapViewModel, CardPlacementKeepsClearOfTheCornerWidgets) {
  using Corner = kivo::HUDSafeInsetsCorner;
  struct Case {
    QPointF point;
    QSizeF container;
    kivo::HUDSafeInsets hud;
    QPointF centre;
  } const cases[] = {
      {{100, 300}, {1000, 800}, {}, {288, 300}},
      {{900, 100}, {1000, 800}, {Corner{}, Corner{220, 160}, Corner{}, Corner{160, 120}}, {712, 388}},
      {{100, 700}, {1000, 800}, {Corner{}, Corner{}, Corner{200, 150}, Corner{}}, {288, 422}},
      {{100, 250}, {1000, 500}, {Corner{200, 100}, Corner{}, Corner{}, Corner{}}, {378, 250}},
      {{100, 250}, {1000, 500}, kivo::HUDSafeInsets::fromSides(250, 500, 500, 250), {288, 250}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kivo::detailCardBasePosition(c.point, c.container, c.hud), c.centre) << c.point.x() << "," << c.point.y();
}

TEST(LifeMapViewModel, SnapshotRoundTrip) {
  Harness harness;
  harness.camera = kivo::SkivLifeMapCameraState{1, 2, 3};
  auto model = harness.make(LifeMapSnapshot{ScopeB, {Root, ScopeA}, kivo::SkivLifeMapCameraState{4, 5, 6}});
  EXPECT_EQ(model->scope(), ScopeB);
  EXPECT_EQ(model->scopeHistory(), (QList<GraphScope>{Root, ScopeA}));
  EXPECT_FALSE(model->hasSelection());
  EXPECT_EQ(model->restoredCameraState(), (kivo::SkivLifeMapCameraState{4, 5, 6}));
  model->disappear();
  ASSERT_TRUE(harness.saved);
  EXPECT_EQ(harness.saved->scope, ScopeB);
  EXPECT_EQ(harness.saved->scopeHistory, (QList<GraphScope>{Root, ScopeA}));
  EXPECT_EQ(harness.saved->cameraState, harness.camera);
  harness.camera.reset();
  model->disappear();
  EXPECT_FALSE(harness.saved->cameraState);

  // As the cockpit keeps it; a value of another kind is no snapshot.
  const auto back = kivo::snapshotFromVariant(kivo::snapshotToVariant(*harness.saved));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->scope, ScopeB);
  EXPECT_FALSE(kivo::snapshotFromVariant(QVariantMap{{"kind", "timeline"}}));
  EXPECT_FALSE(kivo::snapshotFromVariant(QVariantMap{{"kind", "lifeMap"}, {"snapshot", 3}}));
}

TEST(LifeMapViewModel, RestoredPathIsReplayedOnceReadyAndLoaded) {
  struct Case {
    const char* name;
    std::vector<std::string> known;
    QList<GraphScope> history;
    GraphScope scope;
    QStringList calls;
  } cases[] = {
      {"all known", {"a", "b"}, {Root, ScopeA}, ScopeB, {"pop 0", "focus a", "focus b"}},
      {"trail node missing", {"b"}, {Root}, ScopeB, {"pop 0", "focus b"}},
      {"scope missing", {"a"}, {Root}, ScopeA, {"pop 0", "focus a"}},
      {"none known", {}, {}, Root, {"pop 0"}},
  };
  for (const auto& c : cases) {
    Harness harness;
    harness.nodeIds = c.known;
    auto model = harness.make(LifeMapSnapshot{ScopeB, {Root, ScopeA}, std::nullopt});
    model->canvasReady();
    EXPECT_TRUE(harness.calls.isEmpty()) << c.name << ": not before the graph has loaded";
    model->appear();
    finishLoad(*model);
    EXPECT_EQ(harness.calls, c.calls) << c.name;
    EXPECT_EQ(model->scopeHistory(), c.history) << c.name;
    EXPECT_EQ(model->scope(), c.scope) << c.name;
    // The canvas reports the focus calls as drill-downs: nothing changes.
    for (const auto& call : c.calls) {
      if (call.startsWith("focus ")) model->drillDown(call.mid(6) == "a" ? ScopeA : ScopeB);
    }
    EXPECT_EQ(model->scopeHistory(), c.history) << c.name;
    EXPECT_EQ(model->scope(), c.scope) << c.name;
    // A drill-down of the user's own is taken again.
    model->drillDown(C);
    EXPECT_EQ(model->scope(), C) << c.name;
  }
}

TEST(LifeMapViewModel, OpenNodeIsSentToAReadyCanvas) {
  Harness harness;
  harness.nodeIds = std::vector<std::string>{"a", "x"};
  auto model = harness.make();
  model->appear();
  finishLoad(*model);
  model->canvasReady();
  EXPECT_TRUE(harness.calls.isEmpty());
  kivo::NotificationCenter::defaultCenter()->post(kivo::notification::openNode,
                                                  QVariantMap{{"id", "x"}, {"kind", "event"}, {"name", "X"}});
  const GraphScope x = GraphScope::node("x", "event", "X");
  EXPECT_EQ(model->scopeHistory(), (QList<GraphScope>{Root}));
  EXPECT_EQ(model->scope(), x);
  EXPECT_EQ(harness.calls, (QStringList{"pop 0", "focus x"}));
  model->drillDown(x);  // the echo
  EXPECT_EQ(model->scopeHistory(), (QList<GraphScope>{Root}));
  model->navigateTo(Root);
  EXPECT_EQ(harness.calls.last(), "pop 0");
}

TEST(LifeMapViewModel, LoadsRaiseTheTriggerAndStaleResultsAreDropped) {
  Harness harness;
  harness.nodeIds.reset();  // the read fails
  auto model = harness.make();
  model->appear();
  finishLoad(*model);
  EXPECT_EQ(model->minimapCaptureTrigger(), 1);
  EXPECT_FALSE(model->hasGraphData());
  EXPECT_EQ(model->leverageScores().value("a"), 3);

  model->appear();
  model->disappear();  // the load now belongs to an appearance that ended
  finishLoad(*model);
  EXPECT_EQ(model->minimapCaptureTrigger(), 1);
}

}  // namespace
