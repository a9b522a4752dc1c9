/*
 * Checks how instants fall into the calendar days of a zone, and which entries and resolved moves
 * share the day of a picked one. The first test covers the day arithmetic, the other two the
 * membership and order of a day's list. Times are Berlin's around 30 March 2025, when clocks skip
 * an hour, so counting a day as 24 hours gives wrong results.
 */
#include <gtest/gtest.h>

#include "timeline_fixtures.hpp"

using namespace timeline_test;
using kivo::Move;
using kivo::TimelineEntry;

TEST(TimelineDays, DayOfAndStartsInTheZone) {
  struct Case {
    QDateTime instant;
    QDate day;
    QDateTime nextStart;
  };
  // Adding 24 hours to the start of the 30th would land on 01:00 of the 31st, not on midnight.
  const Case cases[] = {
      {at(3, 29, 23, 59), QDate(2025, 3, 29), at(3, 30, 0)},
      {at(3, 30, 0, 1), QDate(2025, 3, 30), at(3, 31, 0)},
      {at(3, 30, 23, 59), QDate(2025, 3, 30), at(3, 31, 0)},
      // 22:30 UTC on the 30th is already the 31st in Berlin.
      {QDateTime(QDate(2025, 3, 30), QTime(22, 30), QTimeZone::utc()), QDate(2025, 3, 31), at(4, 1, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kivo::timeline::dayOf(c.instant, berlin()), c.day);
    // The same instant as a system time must give the same day.
    EXPECT_EQ(kivo::timeline::dayOf(kivo::timeline::toSysTime(c.instant), berlin()), c.day);
    EXPECT_EQ(kivo::timeline::nextDayStart(c.instant, berlin()), c.nextStart);
  }
  // The 23-hour day.
  EXPECT_EQ(kivo::timeline::startOfDay(QDate(2025, 3, 30), berlin()).secsTo(at(3, 31, 0)), 23 * 3600);
}

TEST(TimelineDays, EntriesForDayNewestFirst) {
  const QList<TimelineEntry> entries{entry("nine", at(3, 20, 9)),         entry("late", at(3, 20, 17, 30)),
                                     entry("other", at(3, 21, 0, 1)),     entry("noon", at(3, 20, 12)),
                                     entry("before", at(3, 19, 23, 59)),  entry("noon2", at(3, 20, 12))};
  // Whichever entry of the day is picked, the list is the same. The two noon entries tie and keep
  // their input order.
  for (const TimelineEntry& picked : {entries[0], entries[1], entries[3]}) {
    QStringList ids;
    for (const auto& e : kivo::timeline::entriesForDay(entries, picked, berlin())) ids << e.id;
    EXPECT_EQ(ids, (QStringList{"late", "noon", "noon2", "nine"}));
  }
  // These two lie within a minute or so of midnight, outside the 20th, and each is alone on its
  // day.
  EXPECT_EQ(kivo::timeline::entriesForDay(entries, entries[2], berlin()).size(), 1);
  EXPECT_EQ(kivo::timeline::entriesForDay(entries, entries[4], berlin()).size(), 1);
}

TEST(TimelineDays, ResolvedMovesForDayByMadeTime) {
  // The creation time decides the day, the made time only the order, newest first: 08:00 on the
  // 21st, then 11:00, 10:30, 10:00 and 09:00. The last move is left out although it was made on
  // the 20th.
  const std::vector<Move> resolved{
      made("nine", at(3, 20, 8), at(3, 20, 9)),
      made("eleven", at(3, 20, 8, 30), at(3, 20, 11)),
      made("ten", at(3, 20, 7), at(3, 20, 10)),
      made("unmade-time", at(3, 20, 10, 30)),             // sorts by its creation time
      made("made-next-day", at(3, 20, 23), at(3, 21, 8)),  // still the 20th's
      made("made-that-day", at(3, 19, 23), at(3, 20, 12)), // the 19th's
  };
  std::vector<std::string> ids;
  for (const Move& m : kivo::timeline::resolvedMovesForDay(resolved, resolved[0], berlin())) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"made-next-day", "eleven", "unmade-time", "ten", "nine"}));
  EXPECT_TRUE(kivo::timeline::resolvedMovesForDay({}, resolved[0], berlin()).empty());
}
