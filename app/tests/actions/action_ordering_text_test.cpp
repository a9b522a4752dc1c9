// Names and ids beyond ASCII in the action sort and the clusters: case folding, equal names, and
// ids matched against the edges' UTF-8 bytes.
#include <gtest/gtest.h>

#include "Services/Glue/Core/GraphRecords.h"
#include "Widgets/Actions/ActionOrdering.h"

namespace {

using namespace kivo;
using namespace kivo::actions;
using GlueService::Edge;
using GlueService::LifeMapData;

// Id, name and phase are the varying parts. The cases below pass no phase, so all their actions
// share one status and the name alone decides the sort.
DisplayNode action(const QString& id, const QString& name, std::optional<int64_t> phase = std::nullopt) {
  return DisplayNode(id, name, "action", {}, {}, {}, phase, {}, {}, {});
}

// The edge id is built from its two ends, so repeating a pair also repeats the id, as the
// "reversed" row below does with "über".
Edge has(const QString& from, const QString& to) {
  GlueService::HasEdgePayload p;
  p.id = (from + ">" + to).toStdString();
  p.from_id = from.toStdString();
  p.to_id = to.toStdString();
  return Edge(p);
}

QStringList ids(const std::vector<DisplayNode>& nodes) {
  QStringList out;
  for (const auto& n : nodes) out << n.id;
  return out;
}

TEST(ActionText, NamesEqualButForCaseKeepTheirOrder) {
  struct Row {
    const char* name;
    std::vector<DisplayNode> actions;
    QStringList expected;
  };
  // Each row puts two names that differ in case alone around or before "alpha", which must come
  // first. The first two rows feed the accented pair in opposite orders and expect each order
  // back, so a tie broken by id or by raw character codes would fail one of them.
  const std::vector<Row> rows{
      {"accented capitals", {action("e1", u"ÉCLAIR"_qs), action("a", "alpha"), action("e2", u"éclair"_qs)},
       {"a", "e1", "e2"}},
      {"accented small first", {action("e2", u"éclair"_qs), action("a", "alpha"), action("e1", u"Éclair"_qs)},
       {"a", "e2", "e1"}},
      {"ASCII", {action("b2", "BETA"), action("b1", "beta"), action("a", "Alpha")}, {"a", "b2", "b1"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // sortActions reorders the vector it is given, and the row is const, so it works on a copy.
    auto actions = row.actions;
    const NameRanks ranks = sortActions(actions);
    EXPECT_EQ(ids(actions), row.expected);
    ASSERT_EQ(ranks.size(), 3u);
    // The ranks run parallel to the sorted list. "alpha" gets a lower rank than the pair, and the
    // pair shares one, so later steps can treat the two names as equal.
    EXPECT_LT(ranks[0], ranks[1]);
    EXPECT_EQ(ranks[1], ranks[2]);
  }
}

TEST(ActionText, ClustersMatchIdsBeyondAsciiAndKeepEdgeOrderForEqualNames) {
  // "Beta" and "beta" tie by name, which leaves the edges to decide their order. Two nodes carry
  // the id "über" to show which of them an edge finds.
  const std::vector<DisplayNode> actions{action(u"Plan-ü"_qs, "plan"), action(u"子"_qs, "Beta"),
                                         action(u"über"_qs, "beta"), action(u"über"_qs, "second"),
                                         action("loose", "loose")};
  struct Row {
    const char* name;
    std::vector<Edge> edges;
    QStringList members;
  };
  // The second row names "über" first and again last. It is listed once, at the place of its first
  // edge.
  const std::vector<Row> rows{
      {"edge order", {has(u"Plan-ü"_qs, u"子"_qs), has(u"Plan-ü"_qs, u"über"_qs)}, {u"子"_qs, u"über"_qs}},
      {"reversed", {has(u"Plan-ü"_qs, u"über"_qs), has(u"Plan-ü"_qs, u"子"_qs), has(u"Plan-ü"_qs, u"über"_qs)},
       {u"über"_qs, u"子"_qs}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LifeMapData data{{}, row.edges};
    const auto clusters = actionClusters(actions, {}, {}, &data);
    ASSERT_EQ(clusters.size(), 2u);
    EXPECT_EQ(clusters[0].id, u"Plan-ü"_qs);
    EXPECT_EQ(ids(clusters[0].actions), row.members);
    for (const auto& member : clusters[0].actions) EXPECT_NE(member.name, "second");  // the first "über" stands
    // The last cluster holds what no edge reached. The second "über" does not turn up here either,
    // since its id already has a place.
    EXPECT_EQ(ids(clusters[1].actions), QStringList({"loose"}));
  }
}

}  // namespace
