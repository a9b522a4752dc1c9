#pragma once
// What a pick on the timeline strip does: a pending move comes into the spotlight and its detail
// opens on it alone; a made move opens the detail on the made moves of its creation day; an entry
// closes the move card and opens the entry browser on its day. The services are reached through
// hooks, so the same actions run against the application's services or a test's.
#include <QList>
#include <QTimeZone>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Models/Move.h"
#include "Models/TimelineEntry.h"
#include "Notifications/Notifications.h"

namespace kivo::timeline {

struct TimelineServices {
  std::function<void(const Move&)> selectMove;  // into the spotlight from the pending queue
  std::function<void(const Move&)> viewMove;    // into the spotlight to look at
  std::function<void()> dismissMove;
  std::function<std::optional<Move>()> spotlightMove;
  // The service's own list, not a copy: a click reads only the picked day's moves out of it.
  std::function<const std::vector<Move>&()> resolvedMoves;
  // Counts the writes to that list: the same count, the same list.
  std::function<std::uint64_t()> resolvedRevision;
  std::function<QList<TimelineEntry>()> timelineEntries;

  // The application's move service and entry service (GUI thread).
  static TimelineServices application();
};

class TimelineActions {
 public:
  explicit TimelineActions(TimelineServices services, QTimeZone zone = QTimeZone::systemTimeZone());

  // Each posts its overlay notification after the spotlight changed, on the calling (GUI) thread.
  void openPendingMove(const Move& move) const;
  void openResolvedMove(const Move& move) const;
  void openEntryBrowser(const TimelineEntry& entry) const;

  std::vector<Move> resolvedMovesForDay(const Move& move) const;
  QList<TimelineEntry> entriesForDay(const TimelineEntry& entry) const;

 private:
  // The day's made moves as the browser last got them: opened again on the same list and day, the
  // same stack is given, not a new copy of a day's moves.
  MoveStack dayStack(const Move& move) const;

  TimelineServices services_;
  QTimeZone zone_;
  struct DayStack {
    std::uint64_t revision = 0;
    QDate day;
    MoveStack stack;
  };
  mutable DayStack lastStack_;
};

}  // namespace kivo::timeline
