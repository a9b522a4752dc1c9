/*
 * Runs the layout engine in two stages over fixed dates around a 23-hour day: group sorts moves
 * and entries into past and future day groups, and pack turns those groups into nodes with labels,
 * time flags and distances from today. The same now() goes to both calls, since the first splits
 * the days by it and the second counts days and words labels from it. Other tests call the day
 * offsets, signatures and next-day start on their own. Most expected values are literals, so a
 * change to spacing, ordering or id format shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "timeline_fixtures.hpp"

using namespace timeline_test;
using kivo::Move;
using kivo::TimelineEntry;
using kivo::timeline::DayGroup;
using kivo::timeline::LayoutNode;
using kivo::timeline::TimelineNodeKind;
using kivo::timeline::WidthMap;

namespace {

// The order of the groups is kept, so comparing the result checks their sequence as well as their
// presence.
QStringList groupIds(const std::vector<DayGroup>& groups) {
  QStringList ids;
  for (const auto& g : groups) ids << g.id;
  return ids;
}

// Ids become QString so that they can be joined with entry ids and compared as one list.
QStringList moveIds(const std::vector<Move>& moves) {
  QStringList ids;
  for (const auto& m : moves) ids << QString::fromStdString(m.id);
  return ids;
}

QStringList entryIds(const QList<TimelineEntry>& entries) {
  QStringList ids;
  for (const auto& e : entries) ids << e.id;
  return ids;
}

}  // namespace

// The whole layout: a pending move and two made moves yesterday, an entry three days ago and a
// pending move today, with no measured widths.
TEST(TimelineLayout, WholeLayoutGroupsBuildsAndPacks) {
  const auto layout = engine();
  const std::vector<Move> resolved{made("B", at(3, 30, 9)), made("C", at(3, 30, 15))};
  const std::vector<Move> pendingMoves{pending("A", at(3, 30, 10)), pending("F", at(3, 31, 8))};
  const QList<TimelineEntry> entries{entry("E", at(3, 28, 14))};

  const auto grouped = layout.group(resolved, pendingMoves, entries, now());
  EXPECT_EQ(grouped.resolvedMoveIds, (QSet<QString>{"B", "C"}));
  // Groups run from the oldest day to the newest. A pending move keeps its own id in the group's
  // id, while a stack carries its day's start in Unix seconds: 1743116400 is the start of 28 March
  // in the local zone and 1743289200 that of 30 March.
  EXPECT_EQ(groupIds(grouped.pastGroups),
            (QStringList{"past-entry-1743116400", "past-move-A", "past-made-move-1743289200"}));
  // Inside a stack the newest comes first, so C at 15:00 precedes B at 09:00, the reverse of the
  // input.
  EXPECT_EQ(moveIds(grouped.pastGroups[2].moves), (QStringList{"C", "B"}));
  // Each past day is listed once, in ascending order, although 30 March holds two groups; today's
  // move adds no day here.
  EXPECT_EQ(grouped.uniquePastDays, (std::vector<QDate>{QDate(2025, 3, 28), QDate(2025, 3, 30)}));
  EXPECT_EQ(groupIds(grouped.futureGroups), (QStringList{"future-move-F"}));

  // Nodes come nearest first, unlike the groups. With the default width of 260 the first centre
  // can be no closer than 130 + 44 = 174, and the next ones follow at steps of 260 + 28 = 288,
  // giving 174, 462 and 750. The ideals 210, 210 and 630 all leave too little room, so the nodes
  // sit at those tightest places.
  const auto packed = layout.pack(grouped, {}, now());
  // The loop below indexes three nodes, so a wrong count has to end the test here.
  ASSERT_EQ(packed.pastNodes.size(), 3u);
  struct Expected {
    QString id;
    double ideal;
    QString label;
    bool cardTime;
    TimelineNodeKind kind;
    double distance;
  };
  const Expected past[] = {
      {"past-move-A", 210, "Mar 30, 10:00 AM", false, TimelineNodeKind::unmadeMove, 174},
      {"past-made-move-1743289200", 210, "Mar 30", true, TimelineNodeKind::madeMoveStack, 462},
      {"past-entry-1743116400", 630, "Mar 28", false, TimelineNodeKind::entryStack, 750},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const LayoutNode& node = packed.pastNodes[i];
    SCOPED_TRACE(past[i].id.toStdString());
    EXPECT_EQ(node.id, past[i].id);
    EXPECT_EQ(node.idealDistance, past[i].ideal);
    EXPECT_EQ(node.width, 260);
    EXPECT_EQ(node.label, past[i].label);
    EXPECT_FALSE(node.showRelativeTime);
    EXPECT_EQ(node.showCardTime, past[i].cardTime);
    EXPECT_EQ(node.kind, past[i].kind);
    EXPECT_DOUBLE_EQ(packed.packedPast.value(node.id), past[i].distance);
  }
  // The extent reaches the outer edge of the farthest card: its centre at 750 plus half of 260.
  EXPECT_DOUBLE_EQ(packed.pastExtent, 880);
  ASSERT_EQ(packed.futureNodes.size(), 1u);
  EXPECT_EQ(packed.futureNodes[0].label, "Today");
  // Today has the same ideal distance as a day one step away, so its node does not sit on the
  // today line itself.
  EXPECT_EQ(packed.futureNodes[0].idealDistance, 210);
  EXPECT_TRUE(packed.futureNodes[0].showRelativeTime);
  EXPECT_FALSE(packed.futureNodes[0].showCardTime);
  EXPECT_DOUBLE_EQ(packed.packedFuture.value("future-move-F"), 210);
  EXPECT_DOUBLE_EQ(packed.futureExtent, 340);
}

TEST(TimelineLayout, NothingGivesNoNodesAndNoExtent) {
  const auto layout = engine();
  // Extents stay at zero without nodes; no gutter or default width is added to an empty side.
  const auto packed = layout.pack(layout.group({}, {}, {}, now()), {}, now());
  EXPECT_TRUE(packed.pastNodes.empty());
  EXPECT_TRUE(packed.futureNodes.empty());
  EXPECT_EQ(packed.pastExtent, 0);
  EXPECT_EQ(packed.futureExtent, 0);
}

// One case per row: the inputs, then each node of the side it lands on, nearest first.
TEST(TimelineLayout, NodeCases) {
  struct NodeRow {
    QString id;
    double ideal;
    QString label;
    bool relative;
    bool cardTime;
    QStringList items;
  };
  struct Case {
    const char* name;
    std::vector<Move> resolved;
    std::vector<Move> pendingMoves;
    QList<TimelineEntry> entries;
    bool past;
    std::vector<NodeRow> nodes;
  };
  // The rows pin how flags and ideals are chosen. An ideal is 210 for each calendar day, with one
  // day as the least, so 27 March lies at 4 * 210 = 840. Only a pending move in the past has its
  // time in the label. Card times appear for the stacks of two or more and for the pending move
  // tomorrow; relative time belongs to today. Membership in the resolved list decides whether a
  // move is made, so the pending copy of d joins the made stack beside the resolved one and d is
  // listed twice.
  const Case cases[] = {
      {"a move at today's start is today's",
       {},
       {pending("M", at(3, 31, 0))},
       {},
       false,
       {{"future-move-M", 210, "Today", true, false, {"M"}}}},
      {"two pending moves yesterday, older first, each with its time",
       {},
       {pending("late", at(3, 30, 16, 30)), pending("early", at(3, 30, 8, 5))},
       {},
       true,
       {{"past-move-early", 210, "Mar 30, 8:05 AM", false, false, {"early"}},
        {"past-move-late", 210, "Mar 30, 4:30 PM", false, false, {"late"}}}},
      {"three made moves and two entries on one past day",
       {made("m1", at(3, 29, 9)), made("m3", at(3, 29, 18)), made("m2", at(3, 29, 12))},
       {},
       {entry("e1", at(3, 29, 7)), entry("e2", at(3, 29, 20))},
       true,
       {{"past-made-move-1743202800", 420, "Mar 29", false, true, {"m3", "m2", "m1"}},
        {"past-entry-1743202800", 420, "Mar 29", false, true, {"e2", "e1"}}}},
      {"a single made move on a past day",
       {made("m", at(3, 27, 9))},
       {},
       {},
       true,
       {{"past-made-move-1743030000", 840, "Mar 27", false, false, {"m"}}}},
      {"a pending move tomorrow lies one day out with its day",
       {},
       {pending("t", at(4, 1, 9))},
       {},
       false,
       {{"future-move-t", 210, "Apr 1", false, true, {"t"}}}},
      {"today's made stack of two shows both times",
       {made("x", at(3, 31, 9)), made("y", at(3, 31, 10))},
       {},
       {},
       false,
       {{"future-made-move-1743372000", 210, "Today", true, true, {"y", "x"}}}},
      {"a made move still listed as pending counts as made",
       {made("d", at(3, 31, 9))},
       {pending("d", at(3, 31, 9)), pending("p", at(3, 31, 10))},
       {},
       false,
       {{"future-move-p", 210, "Today", true, false, {"p"}},
        {"future-made-move-1743372000", 210, "Today", true, true, {"d", "d"}}}},
      {"entries at 23:59 and 00:01 across the 23-hour day fall on two days",
       {},
       {},
       {entry("before", at(3, 29, 23, 59)), entry("after", at(3, 30, 0, 1)), entry("last", at(3, 30, 23, 59))},
       true,
       {{"past-entry-1743289200", 210, "Mar 30", false, true, {"last", "after"}},
        {"past-entry-1743202800", 420, "Mar 29", false, false, {"before"}}}},
      {"23:59 yesterday is past, 00:01 today is today",
       {},
       {},
       {entry("y", at(3, 30, 23, 59)), entry("t", at(3, 31, 0, 1))},
       false,
       {{"future-entry-1743372000", 210, "Today", true, false, {"t"}}}},
  };
  const auto layout = engine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto grouped = layout.group(c.resolved, c.pendingMoves, c.entries, now());
    const auto packed = layout.pack(grouped, {}, now());
    // A row checks one side only; in the last row the entry of 23:59 yesterday goes to the past
    // side and is not compared.
    const auto& nodes = c.past ? packed.pastNodes : packed.futureNodes;
    ASSERT_EQ(nodes.size(), c.nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      EXPECT_EQ(nodes[i].id, c.nodes[i].id);
      EXPECT_EQ(nodes[i].idealDistance, c.nodes[i].ideal);
      EXPECT_EQ(nodes[i].label, c.nodes[i].label);
      EXPECT_EQ(nodes[i].showRelativeTime, c.nodes[i].relative);
      EXPECT_EQ(nodes[i].showCardTime, c.nodes[i].cardTime);
      // Moves and entries are joined, so an item that landed in the wrong list of a node still has
      // to match the row's order and count.
      EXPECT_EQ(moveIds(nodes[i].moves) + entryIds(nodes[i].entries), c.nodes[i].items);
    }
  }
}

TEST(TimelineLayout, WidthsAbsentTinyOrNotFinite) {
  const auto layout = engine();
  const auto grouped =
      layout.group({}, {pending("a", at(3, 31, 9)), pending("b", at(3, 31, 10)), pending("c", at(3, 31, 11))}, {},
                   now());
  // A measured width below 1 is raised to 1, while NaN is treated like a missing width and falls
  // back to 260. The third move has no width at all. A NaN let through would spread into the
  // distances of the nodes after it.
  const WidthMap widths{{"future-move-a", 0.2}, {"future-move-b", std::numeric_limits<double>::quiet_NaN()}};
  const auto packed = layout.pack(grouped, widths, now());
  ASSERT_EQ(packed.futureNodes.size(), 3u);
  EXPECT_EQ(packed.futureNodes[0].width, 1);
  EXPECT_EQ(packed.futureNodes[1].width, 260);
  EXPECT_EQ(packed.futureNodes[2].width, 260);
}

// Day counts come from the calendar: across the 23-hour day two calendar days are still two days.
TEST(TimelineLayout, IdealOffsetsCountCalendarDays) {
  const auto layout = engine();
  // The day of now() itself counts as one day on this side too, so 31 March and 30 March share
  // 210.
  const auto past = layout.pastIdealOffsets({QDate(2025, 3, 29), QDate(2025, 3, 30), QDate(2025, 3, 31)}, now());
  EXPECT_EQ(past.value(QDate(2025, 3, 29)), 420);
  EXPECT_EQ(past.value(QDate(2025, 3, 30)), 210);
  EXPECT_EQ(past.value(QDate(2025, 3, 31)), 210);
  const auto future = layout.futureIdealOffsets({QDate(2025, 3, 31), QDate(2025, 4, 1), QDate(2025, 4, 2)}, now());
  EXPECT_EQ(future.value(QDate(2025, 3, 31)), 210);
  EXPECT_EQ(future.value(QDate(2025, 4, 1)), 210);
  EXPECT_EQ(future.value(QDate(2025, 4, 2)), 420);
  // From the day after the change, the change day's start lies only 47 hours back.
  const auto fromTuesday = layout.pastIdealOffsets({QDate(2025, 3, 29)}, at(4, 1, 0, 30));
  // At 00:30 on 1 April the start of 29 March is 71.5 hours back. Dividing by 24 and rounding down
  // would give two days and 420; the calendar gives three days and 630.
  EXPECT_EQ(fromTuesday.value(QDate(2025, 3, 29)), 630);
}

// The cheap signature ignores a mid-list edit; the data signature sees it. Both move at midnight.
TEST(TimelineLayout, SignaturesSeeWhatTheyShould) {
  const auto layout = engine();
  // Three of each kind, so that index 1 is neither first nor last and an edit there leaves both
  // ends and the count alone.
  std::vector<Move> resolved{made("a", at(3, 29, 9)), made("b", at(3, 30, 9)), made("c", at(3, 30, 10))};
  QList<TimelineEntry> entries{entry("x", at(3, 28, 9)), entry("y", at(3, 29, 9)), entry("z", at(3, 30, 9))};
  const auto input = layout.layoutInputSignature(resolved, {}, entries, now());
  const auto data = layout.dataSignature(resolved, {}, entries, now());

  struct Edit {
    const char* name;
    std::function<void(std::vector<Move>&, QList<TimelineEntry>&)> apply;
    bool inputChanges;
  };
  // The cheap signature is expected to react to the count and to the last entry's id, but not to
  // any field of a middle item, not even its date. A caller that must show such edits therefore
  // has to compare the data signature, which changes for every row.
  const Edit edits[] = {
      {"a middle move's title", [](auto& m, auto&) { m[1].title = "Renamed"; }, false},
      {"a middle move's date", [](auto& m, auto&) { m[1].createdAt = made("b", at(3, 20, 9)).createdAt; }, false},
      {"a middle entry's preview", [](auto&, auto& e) { e[1].preview = "changed"; }, false},
      {"a middle entry's title", [](auto&, auto& e) { e[1].title = "changed"; }, false},
      {"a middle entry's date", [](auto&, auto& e) { e[1].timestamp = at(3, 1, 9).toUTC(); }, false},
      {"the last entry's id", [](auto&, auto& e) { e[2].id = "w"; }, true},
      {"one more move", [](auto& m, auto&) { m.push_back(made("d", at(3, 30, 11))); }, true},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.name);
    // Fresh copies keep one row's edit from reaching the next, so each is compared with the same
    // baseline.
    auto m = resolved;
    auto e = entries;
    edit.apply(m, e);
    EXPECT_EQ(layout.layoutInputSignature(m, {}, e, now()) != input, edit.inputChanges);
    EXPECT_NE(layout.dataSignature(m, {}, e, now()), data);
  }
  // The time of day plays no part: 23:59 on the same date gives the same signature, and one minute
  // later it differs.
  EXPECT_EQ(layout.layoutInputSignature(resolved, {}, entries, at(3, 31, 23, 59)), input);
  EXPECT_NE(layout.layoutInputSignature(resolved, {}, entries, at(4, 1, 0, 0)), input);
  EXPECT_NE(layout.dataSignature(resolved, {}, entries, at(4, 1, 0, 0)), data);
}

// At midnight today's node moves to the past side unprompted: regrouping at the next day's start.
TEST(TimelineLayout, MidnightMovesTodayToThePast) {
  const auto layout = engine();
  const std::vector<Move> pendingMoves{pending("t", at(3, 30, 9))};
  // The next start is found by calendar, so noon on the short day still leads to 00:00 on the
  // 31st.
  const QDateTime midnight = kivo::timeline::nextDayStart(at(3, 30, 12), berlin());
  EXPECT_EQ(midnight, at(3, 31, 0));
  // One millisecond before the boundary the move still counts as today's; the boundary itself
  // belongs to the new day.
  EXPECT_EQ(groupIds(layout.group({}, pendingMoves, {}, midnight.addMSecs(-1)).futureGroups),
            QStringList{"future-move-t"});
  const auto after = layout.group({}, pendingMoves, {}, midnight);
  EXPECT_TRUE(after.futureGroups.empty());
  // The prefix follows the side, so the node's id changes when it crosses midnight, and anything
  // keyed by the old id no longer matches.
  EXPECT_EQ(groupIds(after.pastGroups), QStringList{"past-move-t"});
}
