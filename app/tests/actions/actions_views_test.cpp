// What the Actions views compute: detail rows, corner rows, progress segments, the centre inset,
// the saved state and the list's selection rules.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "Cockpit/OverlayLayer/OverlayController.h"
#include "Notifications/Notifications.h"
#include "Stores/ActionStore.h"
#include "Widgets/Actions/ActionsViews.h"
#include "event_wait.hpp"

namespace {

using namespace kivo;
using namespace kivo::actions;

DisplayNode node(const char* id, const char* name, std::optional<int64_t> phase = std::nullopt,
                 const char* kind = "action") {
  return DisplayNode(id, name, kind, {}, {}, {}, phase, {}, {}, {});
}

TEST(DetailRows, PerKind) {
  struct Row {
    const char* name;
    DisplayNode node;
    std::vector<std::pair<QString, QString>> extra;  // after Name, Kind, Status, Node ID
    QString status;
  };
  DisplayNode event("e", "Launch", "event", QString(" "), {}, {}, std::nullopt, QString("2025-03-05 14:07 local"),
                    QString("c"), QString(""));
  DisplayNode concept_("k", "Idea", "concept", QString(""), {}, {}, std::nullopt, {}, {}, {});
  // The Phase row shows the raw number while Status shows the label drawn from it: phase 0 reads
  // "0" and "active". Phase 2 has no named status, so both read "2". An empty text gives no row,
  // but a single space does.
  const std::vector<Row> rows{
      {"concept without description or times", concept_, {}, "draft"},
      {"phase -1", node("a", "A", -1), {{"Phase", "-1"}}, "draft"},
      {"phase 0", node("a", "A", 0), {{"Phase", "0"}}, "active"},
      {"phase 2", node("a", "A", 2), {{"Phase", "2"}}, "2"},
      {"event: occurrence verbatim, one-space description kept, empty update left out",
       event, {{"Occurs At", "2025-03-05 14:07 local"}, {"Description", " "}, {"Created", "c"}}, "draft"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The four fixed rows come first and the extras follow. The whole vector is compared, so a row
    // out of order fails as surely as a missing one.
    std::vector<std::pair<QString, QString>> expected{
        {"Name", row.node.name}, {"Kind", row.node.kind}, {"Status", row.status}, {"Node ID", row.node.id}};
    expected.insert(expected.end(), row.extra.begin(), row.extra.end());
    EXPECT_EQ(detailRows(row.node), expected);
  }
}

TEST(MiniLayout, RowsScoresAndMore) {
  std::vector<DisplayNode> ranked;
  // The ids are "0" to "11", which the score maps use as keys. The equal names play no part in the
  // layout.
  for (int i = 0; i < 12; ++i) ranked.push_back(node(qPrintable(QString::number(i)), "n"));
  struct Row {
    const char* name;
    size_t count;
    Scores scores;
    double maxScore;
    std::vector<double> diamonds;
    std::vector<NameWeight> weights;
    int more;
  };
  using W = NameWeight;
  // A side is 3 plus 3 times the score's share of the highest: 0.4 of 0.8 is half, so 4.5, and 0.1
  // of 0.8 is 0.125, so 3.375. Shares of exactly 0.7 and 0.3 get the lighter weight, so both
  // limits lie above those values. When the highest score is 0 there is nothing to divide by, and
  // the sides stay at 3. In the row of twelve, the 50 belongs to the tenth node and is ignored; as
  // reference it would shrink the first side to 3.03.
  const std::vector<Row> rows{
      {"scores 0.8, 0.4, 0.1", 3, {{"0", 0.8}, {"1", 0.4}, {"2", 0.1}}, 0.8, {6, 4.5, 3.375},
       {W::bold, W::semibold, W::regular}, 0},
      {"no scores", 2, {}, 1.0, {3, 3}, {W::regular, W::regular}, 0},
      {"all scores 0", 2, {{"0", 0}, {"1", 0}}, 0, {3, 3}, {W::regular, W::regular}, 0},
      {"ratios exactly 0.7 and 0.3", 3, {{"0", 1}, {"1", 0.7}, {"2", 0.3}}, 1, {6, 5.1, 3.9},
       {W::bold, W::semibold, W::regular}, 0},
      {"five: no more", 5, {}, 1.0, {3, 3, 3, 3, 3}, {W::regular, W::regular, W::regular, W::regular, W::regular}, 0},
      {"six: one more", 6, {}, 1.0, {3, 3, 3, 3, 3}, {W::regular, W::regular, W::regular, W::regular, W::regular}, 1},
      {"twelve: seven more; scores beyond the fifth are not the reference", 12, {{"0", 0.5}, {"9", 50}}, 0.5,
       {6, 3, 3, 3, 3}, {W::bold, W::regular, W::regular, W::regular, W::regular}, 7},
      {"none", 0, {}, 1.0, {}, {}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto layout =
        miniLayout(std::vector<DisplayNode>(ranked.begin(), ranked.begin() + static_cast<long>(row.count)), row.scores);
    EXPECT_EQ(layout.maxScore, row.maxScore);
    EXPECT_EQ(layout.moreCount, row.more);
    // This stops the test on a wrong row count, since the loop below indexes the expected vectors
    // by the layout's rows.
    ASSERT_EQ(layout.rows.size(), row.diamonds.size());
    for (size_t i = 0; i < layout.rows.size(); ++i) {
      EXPECT_DOUBLE_EQ(layout.rows[i].diamondSide, row.diamonds[i]) << i;
      EXPECT_EQ(layout.rows[i].weight, row.weights[i]) << i;
    }
  }
}

TEST(ProgressIndicator, SegmentsAndCaption) {
  struct Row {
    int64_t c, i, n;
    std::array<double, 3> widths;
    const char* caption;
  };
  // Each segment takes its count's share of the 252 width: 3 of 4 gives 189 and 1 of 4 gives 63.
  // With no actions at all the total is 0, and the widths must be 0 rather than the result of a
  // division by zero.
  const Row rows[] = {
      {3, 1, 0, {189, 63, 0}, "3/4 complete \u00B7 1 active \u00B7 0 not started"},
      {0, 0, 0, {0, 0, 0}, "0/0 complete \u00B7 0 active \u00B7 0 not started"},
      {1, 1, 1, {84, 84, 84}, "1/3 complete \u00B7 1 active \u00B7 1 not started"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(progressWidths(row.c, row.i, row.n, 252), row.widths) << row.caption;
    EXPECT_EQ(progressCaption(row.c, row.i, row.n), QString::fromUtf8(row.caption));
  }
}

// Empty corners leave the bare margin of 24. With widths 220, 180 and 260 the widest wins, giving
// 260 + 24 = 284. The 500 in the last corner has no effect.
TEST(FullView, InsetIsTheWidestCornerPlus24) {
  HUDSafeInsets insets;
  EXPECT_EQ(horizontalInset(insets), 24);
  insets.topLeft.width = 220;
  insets.topRight.width = 180;
  insets.bottomRight = {260, 500};
  EXPECT_EQ(horizontalInset(insets), 284);
}

TEST(ListSnapshot, RoundTripAndOtherStates) {
  EXPECT_EQ(snapshotSelectedId(listSnapshot(QStringLiteral("n1"))), QStringLiteral("n1"));
  EXPECT_EQ(snapshotSelectedId(listSnapshot(std::nullopt)), std::nullopt);
  // No selection is stored as a null value under the key, which reads back as none.
  EXPECT_TRUE(listSnapshot(std::nullopt).value("selectedNodeId").isNull());
  // A state of another kind is refused even though it holds a node id under the same key. An
  // invalid variant and a bare string, which are no maps, also give none.
  EXPECT_EQ(snapshotSelectedId(QVariantMap{{"kind", "timeline"}, {"selectedNodeId", "n1"}}), std::nullopt);
  EXPECT_EQ(snapshotSelectedId(QVariant()), std::nullopt);
  EXPECT_EQ(snapshotSelectedId(QStringLiteral("n1")), std::nullopt);
}

TEST(OpenNode, CarriesThePhaseSoTheDetailShowsTheRowsStatus) {
  struct Case {
    std::optional<int64_t> phase;
    QVariantMap expected;
  };
  const QVariantMap keys{{"id", "n1"}, {"kind", "action"}, {"name", ""}};
  const auto with = [&](const char* phase) {
    QVariantMap map = keys;
    // The phase travels as text. A node without one has no such key at all, which differs from the
    // key "-1" although both read as draft.
    map.insert("phase", phase);
    return map;
  };
  const std::vector<Case> cases{
      {std::nullopt, keys}, {-1, with("-1")}, {0, with("0")}, {1, with("1")}, {7, with("7")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase ? std::to_string(*c.phase) : "no phase");
    std::vector<QVariant> objects;
    // The notification centre outlives this loop, while the lambda refers to this round's vector.
    // The guard is declared after the vector and so destroyed first, which ends the connection
    // before the vector goes.
    QObject guard;
    QObject::connect(NotificationCenter::defaultCenter(), &NotificationCenter::posted, &guard,
                     [&](const QString& name, const QVariant& object, const QVariantMap& info) {
                       if (name == notification::openNode) objects.push_back(object);
                       EXPECT_TRUE(info.isEmpty());
                     });
    ActionsViews views;
    const DisplayNode picked = node("n1", "", c.phase);
    views.openNode(picked.toVariantMap());
    // No event loop runs between the call and this check, so the notification has to be delivered
    // within openNode itself.
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].toMap(), c.expected);
    // The cockpit's node detail shows the status of the node the row showed.
    const auto shown = displayNodeFrom(objects[0]);
    ASSERT_TRUE(shown);
    // Were the phase lost on the way, the phases 0, 1 and 7 would all show as draft here.
    EXPECT_EQ(DisplayNode::fromVariantMap(*shown).value_or(DisplayNode()).status().label(), picked.status().label());
  }
}

// ---- the list's selection, on a store whose reads answer at once

GlueService::Node actionNode(const char* id, const char* name, std::optional<int64_t> phase) {
  GlueService::ActionNodePayload p;
  p.id = id;
  p.name = name;
  p.phase = phase;
  return GlueService::Node(p);
}

// The test and the store's read functions share this graph, so a test can change the nodes between
// loads and count how often they were read.
struct ActionGraph {
  std::vector<GlueService::Node> nodes;
  int reads = 0;
};

// The node read alone is counted, so one load adds one. The lambda holds its own share of the
// graph, which keeps it alive as long as the store can call it.
ActionStore::Reads readsOf(std::shared_ptr<ActionGraph> graph) {
  return {[graph] {
            ++graph->reads;
            return graph->nodes;
          },
          [](uint32_t) { return std::vector<GlueService::LeverageItem>{}; },
          [] { return std::map<std::string, double>{}; },
          []() -> std::optional<GlueService::LifeMapData> { return GlueService::LifeMapData{}; }};
}

// The wait ends when the load does or after 60 seconds. The events are then processed so that
// results still queued reach the store and the selection before a test looks at them.
void settle(ActionStore& store) {
  kivo_test::waitFor([&] { return !store.loadRunning(); }, 60000);
  QCoreApplication::processEvents();
}

// The order of the members matters: the graph must exist before the store is built from it, and
// the selection, which is given a pointer to the store, is destroyed before it.
struct SelectionCase : ::testing::Test {
  std::shared_ptr<ActionGraph> graph = std::make_shared<ActionGraph>();
  ActionStore store{readsOf(graph)};
  ActionsListSelection selection;
  // Each save request is kept as the id it decodes to, with nullopt for a saved state that has no
  // selection.
  std::vector<std::optional<QString>> saved;

  void SetUp() override {
    graph->nodes = {actionNode("a", "A", 0), actionNode("b", "B", 1)};
    selection.setStore(&store);
    QObject::connect(&selection, &ActionsListSelection::saveRequested, &selection,
                     [this](const QVariant& s) { saved.push_back(snapshotSelectedId(s)); });
  }
  std::optional<QString> selectedId() const {
    return selection.selectedNode() ? std::optional(selection.selectedNode()->id) : std::nullopt;
  }
};

TEST_F(SelectionCase, PresentAtOnce) {
  store.load();
  settle(store);
  // The store is already loaded, so the id finds its node during the restore itself, before the
  // view appears.
  selection.restore(listSnapshot(QStringLiteral("b")));
  EXPECT_EQ(selectedId(), QStringLiteral("b"));
  selection.appear();
  EXPECT_EQ(saved.back(), QStringLiteral("b"));
}

TEST_F(SelectionCase, LoadedLater) {
  selection.restore(listSnapshot(QStringLiteral("b")));
  selection.appear();  // not loaded: saves none, starts the load
  EXPECT_EQ(selectedId(), std::nullopt);
  EXPECT_EQ(saved.back(), std::nullopt);
  settle(store);
  EXPECT_EQ(selectedId(), QStringLiteral("b"));
  EXPECT_EQ(saved.back(), QStringLiteral("b"));
}

TEST_F(SelectionCase, GoneStaysClosedAndRetriesOnEveryLoad) {
  selection.restore(listSnapshot(QStringLiteral("gone")));
  selection.appear();
  settle(store);
  EXPECT_EQ(selectedId(), std::nullopt);
  // The one entry comes from appear(). A load that does not find the id asks for no further save,
  // yet the id stays pending, so the later refresh can still open it.
  EXPECT_EQ(saved, (std::vector<std::optional<QString>>{std::nullopt}));
  graph->nodes.push_back(actionNode("gone", "back", 0));
  store.refresh();
  settle(store);
  EXPECT_EQ(selectedId(), QStringLiteral("gone"));
}

TEST_F(SelectionCase, SpentAfterDismissalAlsoAfterTheRefresh) {
  store.load();
  settle(store);
  selection.restore(listSnapshot(QStringLiteral("a")));
  selection.appear();
  // The count is taken before the dismissal so that the one read it causes shows up below.
  const int reads = graph->reads;
  selection.dismissDetail();
  EXPECT_EQ(selectedId(), std::nullopt);
  settle(store);
  EXPECT_EQ(graph->reads, reads + 1);  // the dismissal refreshed the store
  // Node "a" is still in the refreshed graph, so an id that was not spent would open the detail
  // again here.
  EXPECT_EQ(selectedId(), std::nullopt);
  EXPECT_EQ(saved.back(), std::nullopt);
}

TEST_F(SelectionCase, ScrimClosesWithoutRefresh) {
  store.load();
  settle(store);
  selection.select(node("b", "B", 1).toVariantMap());
  EXPECT_EQ(saved.back(), QStringLiteral("b"));
  const int reads = graph->reads;
  selection.clearSelection();
  // Settling first gives a load started by mistake the time to be counted.
  settle(store);
  EXPECT_EQ(graph->reads, reads);
  EXPECT_EQ(selectedId(), std::nullopt);
  EXPECT_EQ(saved.back(), std::nullopt);
  // Closing this way also uses up the restored id, so a later load cannot reopen it.
  EXPECT_TRUE(selection.restoredIdSpent());
}

}  // namespace
