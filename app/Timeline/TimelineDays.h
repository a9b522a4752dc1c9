#pragma once
// Calendar days of the timeline: which local day an instant falls on, where that day starts, and
// the items of one day as the detail overlays list them. Every day is read in a given time zone, so
// a day of 23 or 25 hours counts as one day like any other.
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QTimeZone>
#include <cstdint>
#include <vector>

#include "Models/Move.h"
#include "Models/TimelineEntry.h"

namespace kivo::timeline {

// An instant of the move record as a QDateTime (millisecond precision, rounded down).
QDateTime toDateTime(base::SysTime instant);
// A QDateTime as an instant of the move record.
base::SysTime toSysTime(const QDateTime& instant);

// The local calendar day that contains the instant.
QDate dayOf(const QDateTime& instant, const QTimeZone& zone);
QDate dayOf(base::SysTime instant, const QTimeZone& zone);
// The first instant of a local day (a day that begins inside a gap starts at the gap's end).
QDateTime startOfDay(const QDate& day, const QTimeZone& zone);
// The start of the next local day after the one containing `now`: when "today" ends.
QDateTime nextDayStart(const QDateTime& now, const QTimeZone& zone);

// The local days of many instants in one zone: each day's bounds are found once, later instants
// within them by a search, so a long history costs one zone conversion per day, not per item.
class DayIndex {
 public:
  explicit DayIndex(QTimeZone zone) : zone_(std::move(zone)) {}
  QDate dayOf(qint64 msecsSinceEpoch);
  QDate dayOf(const QDateTime& instant) { return dayOf(instant.toMSecsSinceEpoch()); }
  QDate dayOf(base::SysTime instant);

 private:
  struct Span {
    qint64 start;  // first millisecond of the day
    qint64 end;    // first millisecond of the next day
    QDate day;
  };
  QTimeZone zone_;
  std::vector<Span> spans_;  // by start
};

// The made moves created on the picked move's creation day, newest first by made time (creation
// time for a move never made); moves with equal times keep their order.
std::vector<Move> resolvedMovesForDay(const std::vector<Move>& resolvedMoves, const Move& picked,
                                      const QTimeZone& zone);
// The entries of the picked entry's day, newest first; equal timestamps keep their order.
QList<TimelineEntry> entriesForDay(const QList<TimelineEntry>& entries, const TimelineEntry& picked,
                                   const QTimeZone& zone);

}  // namespace kivo::timeline
