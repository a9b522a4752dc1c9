/*
 * Maps instants to calendar days in a given time zone and collects the moves or entries that fall
 * on a picked one's day, newest first. Both sides of a comparison must use the same zone, since
 * one instant can have different dates in two zones. DayIndex remembers the spans of days it has
 * met, so a long list of moves costs a zone conversion only for a new day.
 */
#include "Timeline/TimelineDays.h"

#include <algorithm>
#include <chrono>

namespace kivo::timeline {

QDateTime toDateTime(base::SysTime instant) {
  // Rounds down, also before 1970: half a millisecond before the epoch becomes -1, not 0, and so
  // stays on the earlier day.
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(instant.time_since_epoch());
  return QDateTime::fromMSecsSinceEpoch(ms.count(), QTimeZone::utc());
}

base::SysTime toSysTime(const QDateTime& instant) {
  return base::SysTime(std::chrono::milliseconds(instant.toMSecsSinceEpoch()));
}

QDate dayOf(const QDateTime& instant, const QTimeZone& zone) { return instant.toTimeZone(zone).date(); }

QDate dayOf(base::SysTime instant, const QTimeZone& zone) { return dayOf(toDateTime(instant), zone); }

QDateTime startOfDay(const QDate& day, const QTimeZone& zone) { return day.startOfDay(zone); }

QDateTime nextDayStart(const QDateTime& now, const QTimeZone& zone) {
  // Steps by calendar day, not by 24 hours, because a day with a clock change can last 23 or 25.
  return startOfDay(dayOf(now, zone).addDays(1), zone);
}

QDate DayIndex::dayOf(qint64 ms) {
  // Spans are sorted by start and exclude their end, so only the one before `it` can hold ms. With
  // 0-100 and 200-300 stored, 250 is found in the second; 150 misses and its day goes in between,
  // which keeps the order.
  auto it = std::upper_bound(spans_.begin(), spans_.end(), ms, [](qint64 v, const Span& s) { return v < s.start; });
  if (it != spans_.begin() && ms < std::prev(it)->end) return std::prev(it)->day;
  const QDate day = QDateTime::fromMSecsSinceEpoch(ms, zone_).date();
  const qint64 start = startOfDay(day, zone_).toMSecsSinceEpoch();
  const qint64 end = startOfDay(day.addDays(1), zone_).toMSecsSinceEpoch();
  // A span that does not contain ms is not stored, so it cannot answer later lookups; the day is
  // still returned.
  if (start <= ms && ms < end) spans_.insert(it, Span{start, end, day});
  return day;
}

QDate DayIndex::dayOf(base::SysTime instant) {
  return dayOf(std::chrono::floor<std::chrono::milliseconds>(instant.time_since_epoch()).count());
}

std::vector<Move> resolvedMovesForDay(const std::vector<Move>& resolvedMoves, const Move& picked,
                                      const QTimeZone& zone) {
  DayIndex days(zone);
  const QDate day = days.dayOf(picked.createdAt);
  // Sorted as pointers and copied out once: only the day's moves are copied, and once.
  std::vector<const Move*> sameDay;
  for (const Move& move : resolvedMoves)
    if (days.dayOf(move.createdAt) == day) sameDay.push_back(&move);
  // The day is chosen by creation, the order by when a move was made, with creation time standing
  // in if that is absent. Equal times keep their order in the list.
  std::stable_sort(sameDay.begin(), sameDay.end(), [](const Move* a, const Move* b) {
    return a->madeAt.value_or(a->createdAt) > b->madeAt.value_or(b->createdAt);
  });
  std::vector<Move> result;
  result.reserve(sameDay.size());
  for (const Move* move : sameDay) result.push_back(*move);
  return result;
}

QList<TimelineEntry> entriesForDay(const QList<TimelineEntry>& entries, const TimelineEntry& picked,
                                   const QTimeZone& zone) {
  // The picked entry only sets the day; it is in the result only if `entries` holds it.
  const QDate day = dayOf(picked.timestamp, zone);
  QList<TimelineEntry> result;
  for (const TimelineEntry& entry : entries)
    if (dayOf(entry.timestamp, zone) == day) result.append(entry);
  std::stable_sort(result.begin(), result.end(),
                   [](const TimelineEntry& a, const TimelineEntry& b) { return a.timestamp > b.timestamp; });
  return result;
}

}  // namespace kivo::timeline
