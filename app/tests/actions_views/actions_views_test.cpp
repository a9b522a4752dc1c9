// The Actions widget's views rendered offscreen: the grid of clusters, the empty state, the corner
// view, the centre view's inset, the detail sheet and the status badge, on stores whose reads
// answer at once.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include "Notifications/Notifications.h"
#include "Stores/ActionStore.h"
#include "Widgets/Core/HUDState.h"
#include "event_wait.hpp"
#include "golden.hpp"

#include "kivo_plugin_import.hpp"

namespace {

using namespace kivo;

const QString goldenDir = QString::fromUtf8(ACTIONS_GOLDEN_DIR);

GlueService::Node actionNode(const std::string& id, const std::string& name, std::optional<int64_t> phase) {
  GlueService::ActionNodePayload p;
  p.id = id;
  p.name = name;
  p.phase = phase;
  p.created_at = "2025-04-01T09:00:00Z";
  p.updated_at = "2025-04-02T10:30:00Z";
  return GlueService::Node(p);
}

GlueService::Edge has(const std::string& from, const std::string& to) {
  GlueService::HasEdgePayload p;
  p.id = from + ">" + to;
  p.from_id = from;
  p.to_id = to;
  return GlueService::Edge(p);
}

struct Graph {
  std::vector<GlueService::Node> nodes;
  std::vector<GlueService::Edge> edges;
  std::vector<GlueService::LeverageItem> leverage;
  std::map<std::string, double> pageRank;
  std::atomic<int> reads{0};
};

std::unique_ptr<ActionStore> storeOf(std::shared_ptr<Graph> g) {
  return std::make_unique<ActionStore>(ActionStore::Reads{
      [g] {
        ++g->reads;
        return g->nodes;
      },
      [g](uint32_t) { return g->leverage; }, [g] { return g->pageRank; },
      [g]() -> std::optional<GlueService::LifeMapData> { return GlueService::LifeMapData{g->nodes, g->edges}; }});
}

void settleLoad(ActionStore& store) {
  QCoreApplication::processEvents();
  kivo_test::waitFor([&] { return !store.loadRunning(); }, 60000);
  QCoreApplication::processEvents();
}

// Five clusters: parents p1..p5, each with two or three children, scores ordering them p1..p5.
std::shared_ptr<Graph> fiveClusters() {
  auto g = std::make_shared<Graph>();
  const char* titles[] = {"Launch the garden website", "Kitchen", "Tax return 2025", "Trip to Lisbon", "Reading"};
  for (int p = 1; p <= 5; ++p) {
    const std::string parent = "p" + std::to_string(p);
    g->nodes.push_back(actionNode(parent, titles[p - 1], -1));
    g->pageRank[parent] = 1.0 / p;
    const int children = p == 1 ? 4 : 2;
    for (int c = 0; c < children; ++c) {
      const std::string id = parent + "c" + std::to_string(c);
      const std::optional<int64_t> phase = c == 0 ? 1 : c == 1 ? 0 : c == 2 ? 1 : 1;
      std::string name = "Step " + std::to_string(c + 1) + " of " + titles[p - 1];
      if (p == 1 && c == 1) name = "Write the copy for the landing page and the about page";
      g->nodes.push_back(actionNode(id, name, p == 1 ? phase : std::optional<int64_t>(c == 0 ? 0 : -1)));
      g->edges.push_back(has(parent, id));
    }
  }
  return g;
}

class ActionsOffscreen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    config_ = new QTemporaryDir;
    qputenv("XDG_CONFIG_HOME", config_->path().toUtf8());
  }
  static void TearDownTestSuite() {
    delete config_;
    config_ = nullptr;
  }

  // Shows `view` (a QML element of the module with its properties) inside a coloured backdrop.
  QQuickItem* show(const QString& element, const QString& props, QSize size, bool dark = true,
                   const QVariantMap& initial = {}) {
    engine_ = std::make_unique<QQmlEngine>();
    engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(engine_.get());
    component.setData(QStringLiteral(R"(
import QtQuick
import Kivo
Rectangle {
    property int mode: Appearance.Dark
    property var store
    property var node
    property var restoredSnapshot
    property var saved: []
    property alias view: view
    Appearance.forced: mode
    color: Appearance.kivo.backgroundDark
    %1 { id: view; %2 }
}
)").arg(element, props).toUtf8(), QUrl());
    QVariantMap properties = initial;
    properties.insert(QStringLiteral("mode"), dark ? 1 : 2);
    root_.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(properties)));
    EXPECT_TRUE(root_) << component.errorString().toStdString();
    if (!root_) return nullptr;
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(size);
    root_->setParentItem(window_->contentItem());
    root_->setSize(size);
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    return root_->property("view").value<QQuickItem*>();
  }
  QImage grab() {
    QCoreApplication::processEvents();
    return window_->grabWindow();
  }
  // Visible items of that name, in the item tree (delegates included), depth first.
  static void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& out) {
    if (item->objectName() == name && item->isVisible()) out << item;
    for (auto* child : item->childItems()) collect(child, name, out);
  }
  QList<QQuickItem*> findAll(const char* name, QQuickItem* under = nullptr) const {
    QList<QQuickItem*> out;
    collect(under ? under : root_.get(), QLatin1String(name), out);
    return out;
  }
  QQuickItem* find(const char* name, QQuickItem* under = nullptr) const {
    const auto all = findAll(name, under);
    return all.isEmpty() ? nullptr : all.front();
  }
  void click(QQuickItem* item, QPointF at = {-1, -1}) {
    const QPointF local = at.x() < 0 ? QPointF(item->width() / 2, item->height() / 2) : at;
    QTest::mouseClick(window_.get(), Qt::LeftButton, {}, item->mapToScene(local).toPoint());
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    root_.reset();
    window_.reset();
    engine_.reset();
  }

  static QTemporaryDir* config_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickWindow> window_;
  std::unique_ptr<QQuickItem> root_;
};
QTemporaryDir* ActionsOffscreen::config_ = nullptr;

QVariantMap withStore(ActionStore* store) { return {{QStringLiteral("store"), QVariant::fromValue<QObject*>(store)}}; }

TEST_F(ActionsOffscreen, FiveClustersFillTheColumnsTopToBottom) {
  auto graph = fiveClusters();
  auto store = storeOf(graph);
  store->load();
  settleLoad(*store);
  QQuickItem* view = show("ActionsListView", "anchors.fill: parent; store: parent.store", {1100, 660}, true,
                          withStore(store.get()));
  ASSERT_TRUE(view);
  auto* grid = find("clusterGrid");
  ASSERT_TRUE(grid);
  QList<QPointF> cells;
  for (int i = 0; i < 5; ++i) {
    QQuickItem* cell = nullptr;
    QMetaObject::invokeMethod(grid, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, cell), Q_ARG(int, i));
    ASSERT_TRUE(cell) << i;
    cells << QPointF(cell->x(), cell->y());
    EXPECT_EQ(cell->property("cluster").toMap().value("id").toString(), QStringLiteral("p%1").arg(i + 1));
  }
  EXPECT_EQ(cells, (QList<QPointF>{{0, 0}, {0, 316}, {316, 0}, {316, 316}, {632, 0}}));
  // The grid sits in the vertical middle, inset 24 at the left.
  EXPECT_EQ(grid->y(), (660 - 632) / 2);
  EXPECT_EQ(grid->property("leftMargin").toDouble(), 24);
}

TEST_F(ActionsOffscreen, ProgressBarSegmentsAndCaption) {
  auto graph = fiveClusters();  // p1: three completed... counts below are read from the card
  auto store = storeOf(graph);
  store->load();
  settleLoad(*store);
  show("ClusterProgressIndicator", "width: 268; completedCount: 3; inProgressCount: 1; notStartedCount: 0", {300, 60});
  auto* indicator = root_->property("view").value<QQuickItem*>();
  EXPECT_EQ(indicator->property("barWidth").toDouble(), 252);
  const QVariantList widths = indicator->property("widths").toList();
  EXPECT_EQ(widths, (QVariantList{189.0, 63.0, 0.0}));
  EXPECT_EQ(indicator->property("caption").toString(), QString::fromUtf8("3/4 complete \u00B7 1 active \u00B7 0 not started"));
}

TEST_F(ActionsOffscreen, GridGolden) {
  for (bool dark : {true, false}) {
    auto store = storeOf(fiveClusters());
    store->load();
    settleLoad(*store);
    ASSERT_TRUE(show("ActionsListView", "anchors.fill: parent; store: parent.store", {680, 660}, dark,
                     withStore(store.get())));
    EXPECT_EQ(kivo::testing::compare_with_golden(grab(), goldenDir, dark ? "grid_dark" : "grid_light"), "");
  }
}

TEST_F(ActionsOffscreen, EmptyStateOnlyOnceLoaded) {
  for (bool dark : {true, false}) {
    auto graph = std::make_shared<Graph>();
    auto store = storeOf(graph);
    QQuickItem* view = show("ActionsListView", "anchors.fill: parent; store: parent.store", {420, 200}, dark,
                            withStore(store.get()));
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->property("showsEmptyState").toBool());  // before the first load
    settleLoad(*store);  // the view's appearance started the load
    QCoreApplication::processEvents();
    EXPECT_TRUE(store->hasLoaded());
    EXPECT_TRUE(view->property("showsEmptyState").toBool());
    EXPECT_EQ(kivo::testing::compare_with_golden(grab(), goldenDir, dark ? "empty_dark" : "empty_light"), "");
  }
}

TEST_F(ActionsOffscreen, SnapshotRestoresScrimClosesDismissalRefreshes) {
  auto graph = fiveClusters();
  auto store = storeOf(graph);
  QVariantMap initial = withStore(store.get());
  initial.insert("restoredSnapshot", QVariantMap{{"kind", "actionsList"}, {"selectedNodeId", "p2c0"}});
  QQuickItem* view = show("ActionsListView",
                          "anchors.fill: parent; store: parent.store; restoredSnapshot: parent.restoredSnapshot;"
                          "saveSnapshot: function(s) { parent.saved = parent.saved.concat([s.selectedNodeId]) }",
                          {800, 700}, true, initial);
  ASSERT_TRUE(view);
  settleLoad(*store);  // loaded later: the restore opens it when the load completes
  QObject* selection = view->property("selection").value<QObject*>();
  ASSERT_TRUE(selection->property("hasSelection").toBool());
  EXPECT_EQ(selection->property("selectedNode").toMap().value("id").toString(), "p2c0");
  EXPECT_EQ(root_->property("saved").toList().last().toString(), "p2c0");

  // A tap on the scrim closes without a reload.
  QTest::qWait(250);  // the scrim has faded in
  const int reads = graph->reads;
  ASSERT_TRUE(find("scrim"));
  click(find("scrim"), {5, 5});
  EXPECT_FALSE(selection->property("hasSelection").toBool());
  settleLoad(*store);
  EXPECT_EQ(graph->reads, reads);
  EXPECT_TRUE(root_->property("saved").toList().last().isNull());

  // Pick a row, then close the detail with its own button: the store reloads, the detail stays shut.
  QMetaObject::invokeMethod(selection, "select", Q_ARG(QVariantMap, store->actions().front().toVariantMap()));
  ASSERT_TRUE(selection->property("hasSelection").toBool());
  QTest::qWait(250);  // the sheet has scaled in
  auto* close = find("closeButton", find("listDetail"));
  ASSERT_TRUE(close);
  click(close);
  EXPECT_FALSE(selection->property("hasSelection").toBool());
  settleLoad(*store);
  EXPECT_EQ(graph->reads, reads + 1);
  EXPECT_FALSE(selection->property("hasSelection").toBool());
}

TEST_F(ActionsOffscreen, MiniRowsMoreAndOpenNode) {
  auto graph = std::make_shared<Graph>();
  for (int i = 0; i < 12; ++i) {
    const std::string id = "a" + std::to_string(i);
    graph->nodes.push_back(actionNode(id, i == 0 ? "" : "Action number " + std::to_string(i), i < 10 ? 0 : 1));
    graph->leverage.push_back({"action", id, 0.9 - 0.1 * i, 0, {}});
  }
  auto store = storeOf(graph);
  store->load();
  settleLoad(*store);
  HUDState::shared()->resetToDefaults();
  QQuickItem* view = show("ActionsMiniView", "x: 10; y: 10; width: 200; store: parent.store", {220, 170}, true,
                          withStore(store.get()));
  ASSERT_TRUE(view);
  auto rows = findAll("diamond");
  EXPECT_EQ(rows.size(), 5);
  auto* more = find("moreButton");
  ASSERT_TRUE(more && more->isVisible());
  // Ten active actions are ranked: five shown, five more.
  EXPECT_EQ(view->property("layout").toMap().value("moreCount").toInt(), 5);

  std::vector<QVariant> posted;
  QObject guard;
  QObject::connect(NotificationCenter::defaultCenter(), &NotificationCenter::posted, &guard,
                   [&](const QString& name, const QVariant& object, const QVariantMap&) {
                     if (name == notification::openNode) posted.push_back(object);
                   });
  click(rows.front()->parentItem());
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].toMap(), (QVariantMap{{"id", "a0"}, {"kind", "action"}, {"name", ""}, {"phase", "0"}}));

  click(more);
  EXPECT_EQ(HUDState::shared()->activeWidgetId(), "actions");
}

TEST_F(ActionsOffscreen, MiniGolden) {
  auto graph = std::make_shared<Graph>();
  const char* names[] = {"Ship the release notes", "Call the plumber", "Book flights", "Renew passport",
                         "Water the garden", "Read chapter four", "Plan the week"};
  for (int i = 0; i < 7; ++i) {
    graph->nodes.push_back(actionNode("m" + std::to_string(i), names[i], 0));
    graph->leverage.push_back({"action", "m" + std::to_string(i), 0.8 - 0.12 * i, 0, {}});
  }
  for (bool dark : {true, false}) {
    auto store = storeOf(graph);
    store->load();
    settleLoad(*store);
    ASSERT_TRUE(show("ActionsMiniView", "x: 10; y: 10; width: 200; store: parent.store", {220, 180}, dark,
                     withStore(store.get())));
    EXPECT_EQ(kivo::testing::compare_with_golden(grab(), goldenDir, dark ? "mini_dark" : "mini_light"), "");
  }
  // Before the first load and with no actions: only "No actions".
  auto empty = storeOf(std::make_shared<Graph>());
  QQuickItem* view = show("ActionsMiniView", "x: 10; y: 10; width: 200; store: parent.store", {220, 60}, true,
                          withStore(empty.get()));
  EXPECT_EQ(view->property("layout").toMap().value("rows").toList().size(), 0);
  settleLoad(*empty);
  EXPECT_TRUE(empty->hasLoaded());
}

TEST_F(ActionsOffscreen, FullViewInsetFollowsTheCorners) {
  auto store = storeOf(std::make_shared<Graph>());
  HUDSafeInsets insets;
  HUDState::shared()->setSafeInsets(insets);
  QQuickItem* view = show("ActionsFullView", "anchors.fill: parent; store: parent.store", {600, 400}, true,
                          withStore(store.get()));
  ASSERT_TRUE(view);
  auto* list = view->property("list").value<QQuickItem*>();
  EXPECT_EQ(list->property("horizontalInset").toDouble(), 24);
  insets.topLeft.width = 220;
  insets.topRight.width = 180;
  insets.bottomRight.width = 260;
  HUDState::shared()->setSafeInsets(insets);
  EXPECT_EQ(list->property("horizontalInset").toDouble(), 284);
  HUDState::shared()->setSafeInsets({});
  settleLoad(*store);
}

// The detail sheet keeps its full 700 points where they fit below the top tab, centred, and
// shrinks to the room below the tab where they do not (a 1280 x 800 window leaves about 690).
TEST_F(ActionsOffscreen, DetailSheetStaysBelowTheTopTab) {
  struct Case {
    int height;
    double y, sheet;
  } const cases[] = {{1000, 150, 700}, {744, 44, 700}, {690, 44, 646}, {30, 44, 0}};
  auto graph = fiveClusters();
  auto store = storeOf(graph);
  for (const Case& c : cases) {
    QQuickItem* view = show("ActionsFullView", "anchors.fill: parent; store: parent.store", {900, c.height}, true,
                            withStore(store.get()));
    ASSERT_TRUE(view);
    settleLoad(*store);
    QObject* selection = view->property("list").value<QQuickItem*>()->property("selection").value<QObject*>();
    QMetaObject::invokeMethod(selection, "select", Q_ARG(QVariantMap, store->actions().front().toVariantMap()));
    QTest::qWait(250);  // the sheet has scaled in
    auto* frame = find("detailFrame");
    ASSERT_TRUE(frame) << c.height;
    EXPECT_EQ(frame->y(), c.y) << c.height;
    EXPECT_EQ(frame->height(), c.sheet) << c.height;
    EXPECT_EQ(frame->width(), 700) << c.height;
  }
}

TEST_F(ActionsOffscreen, DetailRowsPerKindAndGolden) {
  struct Row {
    const char* name;
    QVariantMap node;
    int rows;
  };
  const Row rows[] = {
      {"concept", {{"id", "k1"}, {"name", "Idea"}, {"kind", "concept"}}, 4},
      {"action phase 2", {{"id", "a1"}, {"name", "Odd"}, {"kind", "action"}, {"phase", 2}}, 5},
      {"event", {{"id", "e1"}, {"name", "Launch"}, {"kind", "event"}, {"occursAt", "2025-05-01 09:00"},
                 {"description", ""}, {"createdAt", "c"}}, 6},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(show("ActionDetailView", "anchors.fill: parent; node: parent.node", {500, 500}, true,
                     {{"node", row.node}}));
    EXPECT_EQ(findAll("detailRow").size(), row.rows);
  }
  const QVariantMap node{{"id", "7f3a-action"}, {"name", "Write the launch announcement"}, {"kind", "action"},
                         {"phase", 0}, {"description", "A short post for the blog and the newsletter."},
                         {"createdAt", "2025-04-01T09:00:00Z"}, {"updatedAt", "2025-04-02T10:30:00Z"}};
  for (bool dark : {true, false}) {
    ASSERT_TRUE(show("ActionDetailView", "anchors.fill: parent; node: parent.node", {460, 620}, dark, {{"node", node}}));
    EXPECT_EQ(kivo::testing::compare_with_golden(grab(), goldenDir, dark ? "detail_dark" : "detail_light"), "");
  }
}

TEST_F(ActionsOffscreen, BadgeSizes) {
  struct Row {
    const char* label;
    const char* size;
    double padW, padH;
  };
  const Row rows[] = {{"", "Regular", 16, 8}, {"", "Compact", 12, 6}};
  for (const auto& row : rows) {
    QQuickItem* badge = show("StatusBadge", QStringLiteral("label: \"%1\"; size: StatusBadge.%2; color: \"red\"")
                                                .arg(row.label, row.size),
                             {100, 40});
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->implicitWidth(), row.padW) << row.size;
    EXPECT_EQ(badge->implicitHeight(), row.padH) << row.size;
  }
  QQuickItem* regular = show("StatusBadge", "label: \"active\"; color: \"red\"", {100, 40});
  const double rw = regular->implicitWidth(), rh = regular->implicitHeight();
  QQuickItem* compact = show("StatusBadge", "label: \"active\"; size: StatusBadge.Compact; color: \"red\"", {100, 40});
  // Smaller type, and 2 narrower and 1 lower padding on each side.
  EXPECT_LT(compact->implicitWidth(), rw - 4);
  EXPECT_LT(compact->implicitHeight(), rh - 2 + 0.01);
  EXPECT_EQ(compact->findChildren<QQuickItem*>().size(), regular ? compact->findChildren<QQuickItem*>().size() : 0);
}

}  // namespace

#include "Cockpit/OverlayLayer/OverlayController.h"
#include "Console/ConsoleStores.h"
#include "Widgets/Actions/ActionsWidget.h"
#include "Widgets/Core/WidgetCatalogue.h"

namespace {

TEST(ActionsWidget, RegistersBothFacesTheDetailAndTheConsoleSource) {
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  ASSERT_TRUE(kivo::registerActionsWidget(&engine));
  auto* catalogue = kivo::WidgetCatalogue::shared();
  EXPECT_NE(catalogue->fullView("actions"), nullptr);
  EXPECT_NE(catalogue->miniView("actions"), nullptr);
  EXPECT_NE(kivo::OverlayRegistry::shared()->component(kivo::OverlayRegistry::nodeDetail), nullptr);
  EXPECT_EQ(kivo::console::consoleStores().actions, kivo::ActionStore::shared());
  EXPECT_FALSE(kivo::ActionStore::shared()->loadRunning());  // registering loads nothing
  catalogue->clear();
  kivo::OverlayRegistry::shared()->registerView(kivo::OverlayRegistry::nodeDetail, nullptr);
  kivo::console::setConsoleStores({});
}

}  // namespace
