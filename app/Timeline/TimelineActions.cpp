/*
 * Turns a pick into a change in the services followed by a notification that carries what the
 * overlay shows. The service call comes first, so the payload is built from the state it leaves
 * behind. The stack of a day's made moves is kept in lastStack_, the one member these const
 * methods change, and is shared with the payload by pointer.
 */
#include "Timeline/TimelineActions.h"

#include "Notifications/Notifications.h"
#include "Services/Entries/EntryService.h"
#include "Services/Moves/MoveListModel.h"
#include "Services/Moves/MoveService.h"
#include "Timeline/TimelineDays.h"

namespace kivo::timeline {

namespace {

// The moves themselves: the browser reads the few it shows.
void postMoveDetail(MoveStack moves, const std::string& initialId) {
  NotificationCenter::defaultCenter()->post(notification::openMoveDetail,
                                            QVariant::fromValue(MoveDetailPayload(std::move(moves), QString::fromStdString(initialId))));
}

}  // namespace

TimelineServices TimelineServices::application() {
  TimelineServices services;
  services.selectMove = [](const Move& move) { MoveService::shared()->selectMove(move); };
  services.viewMove = [](const Move& move) { MoveService::shared()->viewMove(move); };
  services.dismissMove = [] { MoveService::shared()->dismissMove(); };
  services.spotlightMove = [] { return MoveService::shared()->store().spotlightMove(); };
  // The return type must be spelled out: without it the lambda would return a copy, and the hook's
  // reference would dangle.
  services.resolvedMoves = []() -> const std::vector<Move>& { return MoveService::shared()->store().resolvedMoves(); };
  services.resolvedRevision = [] { return MoveService::shared()->store().resolvedRevision(); };
  services.timelineEntries = [] { return EntryService::shared()->timelineEntries(); };
  return services;
}

TimelineActions::TimelineActions(TimelineServices services, QTimeZone zone)
    : services_(std::move(services)), zone_(std::move(zone)) {}

void TimelineActions::openPendingMove(const Move& move) const {
  services_.selectMove(move);
  // The move is read back from the service, so the detail shows what the spotlight now holds, not
  // the argument. With an empty spotlight nothing is posted.
  const std::optional<Move> spotlight = services_.spotlightMove();
  if (!spotlight) return;
  postMoveDetail(std::make_shared<const std::vector<Move>>(1, *spotlight), spotlight->id);
}

void TimelineActions::openResolvedMove(const Move& move) const {
  services_.viewMove(move);
  postMoveDetail(dayStack(move), move.id);
}

MoveStack TimelineActions::dayStack(const Move& move) const {
  const std::uint64_t revision = services_.resolvedRevision();
  const QDate day = DayIndex(zone_).dayOf(move.createdAt);
  // After a pick on 3 May at revision 7, another on that day gets the same pointer; revision 8 or
  // a pick on 4 May builds a new stack. The old vector is replaced, never edited, so a holder of
  // the earlier stack keeps its list unchanged.
  if (!lastStack_.stack || lastStack_.revision != revision || lastStack_.day != day)
    lastStack_ = {revision, day, std::make_shared<const std::vector<Move>>(resolvedMovesForDay(move))};
  return lastStack_.stack;
}

void TimelineActions::openEntryBrowser(const TimelineEntry& entry) const {
  services_.dismissMove();
  QVariantList list;
  for (const TimelineEntry& dayEntry : entriesForDay(entry)) list.append(dayEntry.toVariantMap());
  NotificationCenter::defaultCenter()->post(notification::openEntryBrowser,
                                            QVariant::fromValue(EntryBrowserPayload(list, entry.id)));
}

std::vector<Move> TimelineActions::resolvedMovesForDay(const Move& move) const {
  // The qualifier is needed: the bare name would find this member, not the free function.
  return timeline::resolvedMovesForDay(services_.resolvedMoves(), move, zone_);
}

QList<TimelineEntry> TimelineActions::entriesForDay(const TimelineEntry& entry) const {
  return timeline::entriesForDay(services_.timelineEntries(), entry, zone_);
}

}  // namespace kivo::timeline
