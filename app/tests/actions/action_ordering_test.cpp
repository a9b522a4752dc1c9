// The action sort, the leverage ranking and the clusters, as tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Services/Glue/Core/GraphRecords.h"
#include "Widgets/Actions/ActionOrdering.h"

namespace {

using namespace kivo;
using namespace kivo::actions;
using GlueService::Edge;
using GlueService::LifeMapData;

// Builds a node of type "action". In these tests phase 0 is an action in progress and 1 a
// completed one; no phase, or another number such as -1 or 5, counts as not started.
DisplayNode action(const char* id, const char* name, std::optional<int64_t> phase = std::nullopt) {
  return DisplayNode(id, name, "action", {}, {}, {}, phase, {}, {}, {});
}

// The payload type decides the edge's label, "has" unless another is named. The id is made from
// both ends, as in "P>C1", so repeating a pair repeats the id as well.
template <class Payload = GlueService::HasEdgePayload>
Edge edge(const char* from, const char* to) {
  Payload p;
  p.id = std::string(from) + ">" + to;
  p.from_id = from;
  p.to_id = to;
  return Edge(p);
}
Edge has(const char* from, const char* to) { return edge(from, to); }

QStringList ids(const std::vector<DisplayNode>& nodes) {
  QStringList out;
  for (const auto& n : nodes) out << n.id;
  return out;
}

// The part of a cluster that the tables compare: its id and its members' ids in order. Names,
// titles and counts are not in it, so they need checks of their own.
struct ShownCluster {
  QString id;
  QStringList members;
  bool operator==(const ShownCluster&) const = default;
};
std::vector<ShownCluster> shown(const std::vector<ActionCluster>& clusters) {
  std::vector<ShownCluster> out;
  for (const auto& c : clusters) out.push_back({c.id, ids(c.actions)});
  return out;
}
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ShownCluster. A failure then reads like "P:C1,C2" instead of raw bytes.
void PrintTo(const ShownCluster& s, std::ostream* os) { *os << s.id.toStdString() << ":" << s.members.join(',').toStdString(); }

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Completed (1) comes first, then in progress (0), and -1 and 5 last. Within phase 0, "Alpha"
// precedes "beta" and "gamma" whatever the case of the letters.
TEST(ActionSort, StatusThenNameCaseInsensitive) {
  std::vector<DisplayNode> actions{action("b", "beta", 0),  action("z", "zeta", 1),   action("a", "Alpha", 0),
                                   action("g", "gamma", 0), action("d", "draft", -1), action("u", "odd", 5),
                                   action("B", "Beta", 0)};
  sortActions(actions);
  // Names equal but for case keep the facade's order (beta before Beta).
  EXPECT_EQ(ids(actions), QStringList({"z", "a", "b", "B", "g", "d", "u"}));
}

// One action in progress is enough to shut out the others: in the first row c is completed and
// drops out despite its score of 5. With none in progress everything is ranked, and d and p,
// without scores, count as 0 and land between 0.5 and -1. Treating NaN as 0 also matters for the
// sort itself, since NaN compares false with every number and would break a comparator's ordering.
TEST(LeverageRanking, Cases) {
  struct Row {
    const char* name;
    std::vector<DisplayNode> actions;
    Scores scores;
    QStringList expected;
  };
  const std::vector<Row> rows{
      {"active only, highest first", {action("a", "a", 0), action("b", "b", 0), action("c", "c", 1)},
       {{"a", 0.1}, {"b", 0.9}, {"c", 5}}, {"b", "a"}},
      {"no active: all, completed too; absent 0 between positive and negative",
       {action("c", "c", 1), action("d", "d"), action("n", "n"), action("p", "p")},
       {{"c", 0.5}, {"n", -1}}, {"c", "d", "p", "n"}},
      {"a score that is not finite counts as 0",
       {action("x", "x", 0), action("y", "y", 0), action("z", "z", 0)},
       {{"x", inf}, {"y", nan}, {"z", 0.2}}, {"z", "x", "y"}},
      {"nothing", {}, {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ids(leverageRanked(row.actions, row.scores)), row.expected);
  }
}

// A parent needs two different children that are themselves actions, joined by "has" edges, before
// it forms a cluster. Actions that are neither a parent nor a member go to the catch-all. There P
// leads as the one in progress and the rest follow by name: entity-like, loose, one, two, which
// gives P, E, X, C1, C2.
TEST(ActionClusters, Cases) {
  const std::vector<DisplayNode> base{action("P", "Plan", 0), action("C1", "one"), action("C2", "two"),
                                      action("X", "loose"), action("E", "entity-like")};
  struct Row {
    const char* name;
    std::vector<DisplayNode> actions;
    std::vector<Edge> edges;
    // False passes a null pointer in place of the data, which is a different input from data
    // without edges.
    bool withData;
    std::vector<ShownCluster> expected;
  };
  const std::vector<Row> rows{
      {"no LifeMap data: one catch-all", base, {}, false, {{kCatchAllId, {"P", "E", "X", "C1", "C2"}}}},
      {"two children form a cluster; the parent is in neither",
       base, {has("P", "C1"), has("P", "C2")}, true, {{"P", {"C1", "C2"}}, {kCatchAllId, {"E", "X"}}}},
      {"one child twice makes no cluster", base, {has("P", "C1"), has("P", "C1")}, true,
       {{kCatchAllId, {"P", "E", "X", "C1", "C2"}}}},
      {"other labels and edges to non-actions change nothing", base,
       {edge<GlueService::NeedsEdgePayload>("P", "C1"), edge<GlueService::NeedsEdgePayload>("P", "C2"),
        edge<GlueService::ImpactsEdgePayload>("P", "X"), edge<GlueService::DynamicEdgePayload>("P", "E"),
        has("P", "entity-1"), has("P", "C1")},
       true, {{kCatchAllId, {"P", "E", "X", "C1", "C2"}}}},
      {"every action grouped: no catch-all", {action("P", "p"), action("A", "a"), action("B", "b")},
       {has("P", "A"), has("P", "B")}, true, {{"P", {"A", "B"}}}},
      {"no actions: nothing, edges or not", {}, {has("P", "A"), has("P", "B")}, true, {}},
      {"flat nesting; a child of two parents is in both",
       {action("A", "a"), action("B", "b"), action("C", "c"), action("D", "d"), action("E", "e")},
       {has("A", "B"), has("A", "C"), has("B", "D"), has("B", "E"), has("A", "D")}, true,
       {{"A", {"B", "C", "D"}}, {"B", {"D", "E"}}}},
      {"two actions with one id: the first stands for it",
       {action("A", "first", 0), action("A", "second", 1), action("B", "b"), action("C", "c")},
       {has("B", "A"), has("B", "C")}, true, {{"B", {"A", "C"}}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LifeMapData data{{}, row.edges};
    const auto clusters = actionClusters(row.actions, {}, {}, row.withData ? &data : nullptr);
    EXPECT_EQ(shown(clusters), row.expected);
    // The flag and the reserved id must agree on each cluster, real or catch-all.
    for (const auto& c : clusters) EXPECT_EQ(c.isCatchAll, c.id == kCatchAllId);
  }
  // The duplicate case keeps the first record itself.
  LifeMapData data{{}, {has("B", "A"), has("B", "C")}};
  const auto clusters =
      actionClusters({action("A", "first", 0), action("A", "second", 1), action("B", "b"), action("C", "c")}, {}, {},
                     &data);
  // Both records have the id "A", so the table above cannot tell which one was kept; only the name
  // can.
  EXPECT_EQ(clusters.front().actions.front().name, "first");
}

// The second argument of actionClusters scores the members. "done" has the highest score, 9, yet
// stays last because it is completed, while "lev" with 0.5 leads those not started. "a five" and
// "b none" have no score and fall back to their names.
TEST(ActionClusters, MemberOrderAndCounts) {
  const std::vector<DisplayNode> actions{action("P", "parent"), action("done", "done", 1), action("run", "run", 0),
                                         action("none", "b none"), action("five", "a five", 5),
                                         action("lev", "z lev", -1)};
  LifeMapData data{{}, {has("P", "done"), has("P", "run"), has("P", "none"), has("P", "five"), has("P", "lev")}};
  const auto clusters = actionClusters(actions, {{"lev", 0.5}, {"done", 9}}, {}, &data);
  // An ASSERT stops the test here, so front() is not called on an empty list.
  ASSERT_EQ(clusters.size(), 1u);
  const auto& c = clusters.front();
  // Running first, then the rest by leverage then name, completed last.
  EXPECT_EQ(ids(c.actions), QStringList({"run", "lev", "five", "none", "done"}));
  EXPECT_EQ(c.title, "parent");
  EXPECT_EQ(c.completedCount, 1);
  EXPECT_EQ(c.inProgressCount, 1);
  // The three are none, five (phase 5) and lev (phase -1). The parent has no phase either but is
  // not counted, or this would be 4.
  EXPECT_EQ(c.notStartedCount, 3);
}

// The third argument scores the clusters by parent id. F has 100 but both its children are
// completed, so it goes behind the unfinished clusters; the catch-all is last even with 1000. The
// edges name b before a, so "alpha" ahead of "Beta" shows that titles are compared without regard
// to case.
TEST(ActionClusters, ClusterOrder) {
  // Parents: F (finished, top score), H (high score), L (low), a and Beta (no score, by title).
  std::vector<DisplayNode> actions{action("F", "finished"), action("H", "high"), action("L", "low"),
                                   action("b", "Beta"),     action("a", "alpha"), action("loose", "loose")};
  std::vector<Edge> edges;
  int n = 0;
  for (const char* parent : {"F", "H", "L", "b", "a"}) {
    // Two children for each parent, the fewest that make a cluster, with ids running from c0 to c9
    // so that no child is shared.
    for (int k = 0; k < 2; ++k) {
      const std::string id = std::string("c") + std::to_string(n++);
      actions.push_back(DisplayNode(QString::fromStdString(id), QString::fromStdString(id), "action", {}, {}, {},
                                    parent == std::string("F") ? std::optional<int64_t>(1) : std::nullopt, {}, {}, {}));
      edges.push_back(has(parent, actions.back().id.toUtf8().constData()));
    }
  }
  LifeMapData data{{}, edges};
  const Scores pageRank{{"F", 100}, {"H", 0.9}, {"L", 0.1}, {kCatchAllId, 1000}};
  QStringList order;
  for (const auto& c : actionClusters(actions, {}, pageRank, &data)) order << c.id;
  EXPECT_EQ(order, QStringList({"H", "L", "a", "b", "F", kCatchAllId}));
  // A score that is not finite counts as 0: an infinite score ranks with the unscored.
  QStringList withInf;
  for (const auto& c : actionClusters(actions, {}, {{"L", inf}, {"H", 0.9}}, &data)) withInf << c.id;
  EXPECT_EQ(withInf, QStringList({"H", "a", "b", "L", "F", kCatchAllId}));
}

// The first edges of the parents come in the order p3, p1, p2, while the actions are listed as p1,
// p2, p3, so the result cannot come from the action list. Repeating the call would expose an order
// that varies from run to run.
TEST(ActionClusters, EqualClustersKeepTheOrderOfTheirFirstEdge) {
  // Same title, no scores: every run gives the order of the parents' first "has" edges.
  std::vector<DisplayNode> actions{action("p1", "same"), action("p2", "same"), action("p3", "same"),
                                   action("a", "x"), action("b", "x"), action("c", "x")};
  LifeMapData data{{}, {has("p3", "a"), has("p1", "a"), has("p2", "b"), has("p3", "b"), has("p1", "c"),
                        has("p2", "c"), has("p3", "c")}};
  for (int run = 0; run < 5; ++run) {
    const auto clusters = actionClusters(actions, {}, {}, &data);
    EXPECT_EQ(shown(clusters), (std::vector<ShownCluster>{{"p3", {"a", "b", "c"}}, {"p1", {"a", "c"}}, {"p2", {"b", "c"}}}));
  }
}

// The last number counts what is neither in progress nor completed: c without a phase and d with
// phase 5.
TEST(Progress, Breakdown) {
  EXPECT_EQ(progressBreakdown({action("a", "a", 0), action("b", "b", 1), action("c", "c"), action("d", "d", 5)}),
            (Progress{1, 1, 2}));
  EXPECT_EQ(progressBreakdown({}), (Progress{0, 0, 0}));
}

// Names and ids beyond ASCII: case folding, equal names, ids matched against the edges' UTF-8 bytes.
TEST(ActionText, NamesEqualButForCaseKeepTheirOrder) {
  struct Row {
    const char* name;
    std::vector<DisplayNode> actions;
    QStringList expected;
  };
  const std::vector<Row> rows{
      {"accented capitals", {action("e1", "ÉCLAIR"), action("a", "alpha"), action("e2", "éclair")}, {"a", "e1", "e2"}},
      {"accented small first", {action("e2", "éclair"), action("a", "alpha"), action("e1", "Éclair")}, {"a", "e2", "e1"}},
      {"ASCII", {action("b2", "BETA"), action("b1", "beta"), action("a", "Alpha")}, {"a", "b2", "b1"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto actions = row.actions;
    // The ranks follow the sorted order, not the input. In the second row the input order would
    // give the pattern 1, 0, 1 and fail the checks below. Folding only ASCII letters would fail
    // too, as É and é would then get different ranks.
    const NameRanks ranks = sortActions(actions);
    EXPECT_EQ(ids(actions), row.expected);
    ASSERT_EQ(ranks.size(), 3u);
    EXPECT_LT(ranks[0], ranks[1]);
    EXPECT_EQ(ranks[1], ranks[2]);
  }
}

// "Beta" and "beta" count as equal names, so the edges decide which member comes first. In the
// reversed row the third edge repeats "über", which neither moves it nor adds it twice. The second
// record with that id does not turn up in the catch-all either, which holds only "loose".
TEST(ActionText, ClustersMatchIdsBeyondAsciiAndKeepEdgeOrderForEqualNames) {
  const std::vector<DisplayNode> actions{action("Plan-ü", "plan"), action("子", "Beta"), action("über", "beta"),
                                         action("über", "second"), action("loose", "loose")};
  struct Row {
    const char* name;
    std::vector<Edge> edges;
    QStringList members;
  };
  const std::vector<Row> rows{
      {"edge order", {has("Plan-ü", "子"), has("Plan-ü", "über")}, {"子", "über"}},
      {"reversed", {has("Plan-ü", "über"), has("Plan-ü", "子"), has("Plan-ü", "über")}, {"über", "子"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LifeMapData data{{}, row.edges};
    const auto clusters = actionClusters(actions, {}, {}, &data);
    ASSERT_EQ(clusters.size(), 2u);
    EXPECT_EQ(clusters[0].id, "Plan-ü");
    EXPECT_EQ(ids(clusters[0].actions), row.members);
    for (const auto& member : clusters[0].actions) EXPECT_NE(member.name, "second");  // the first "über" stands
    EXPECT_EQ(ids(clusters[1].actions), QStringList({"loose"}));
  }
}

}  // namespace
