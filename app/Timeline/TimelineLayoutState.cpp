/*
 * Keeps the grouped and packed layout in step with the inputs, the measured widths and the clock.
 * New data and the midnight timer go through rebuild, which regroups, repacks, prunes widths and
 * rearms the timer, while a width report only repacks the existing groups. Both paths emit
 * layoutChanged last, when the caches agree.
 */
#include "Timeline/TimelineLayoutState.h"

#include <algorithm>

#include "Timeline/TimelineDays.h"

namespace kivo::timeline {

TimelineLayoutState::TimelineLayoutState(TimelineLayoutEngine engine, Clock clock, QObject* parent)
    : QObject(parent), engine_(std::move(engine)), clock_(std::move(clock)) {
  midnight_.setSingleShot(true);
  midnight_.setTimerType(Qt::CoarseTimer);
  connect(&midnight_, &QTimer::timeout, this, [this] { rebuildNow(); });
  // Building with empty lists starts the midnight timer before any input arrives.
  rebuildNow();
}

void TimelineLayoutState::setInputs(std::vector<Move> resolvedMoves, std::vector<Move> pendingMoves,
                                    QList<TimelineEntry> entries) {
  resolved_ = std::move(resolvedMoves);
  pending_ = std::move(pendingMoves);
  entries_ = std::move(entries);
  const QDateTime now = clock_();
  const std::uint64_t signature = engine_.dataSignature(resolved_, pending_, entries_, now);
  if (built_ && signature == dataSignature_) return;
  rebuild(signature, now);
}

void TimelineLayoutState::reportWidths(const WidthMap& reports) {
  if (!applyWidthReports(measured_, reports, nodeIds())) return;
  repack(clock_());
  emit layoutChanged(false);
}

void TimelineLayoutState::rebuildNow() {
  const QDateTime now = clock_();
  rebuild(engine_.dataSignature(resolved_, pending_, entries_, now), now);
}

void TimelineLayoutState::rebuild(std::uint64_t signature, const QDateTime& now) {
  dataSignature_ = signature;
  grouped_ = engine_.group(resolved_, pending_, entries_, now);
  built_ = true;
  repack(now);
  // Widths of nodes gone are dropped; the rest stay, to be corrected by the next report.
  const QSet<QString> live = nodeIds();
  // Pruning after the repack is harmless, since packing looks up widths only by live ids.
  for (auto it = measured_.begin(); it != measured_.end();) it = live.contains(it.key()) ? std::next(it) : measured_.erase(it);
  armMidnight(now);
  emit layoutChanged(true);
}

void TimelineLayoutState::repack(const QDateTime& now) { packed_ = engine_.pack(grouped_, measured_, now); }

void TimelineLayoutState::armMidnight(const QDateTime& now) {
  // At 22:30 before an ordinary midnight this waits 5,400,000 ms. Starting a running timer
  // replaces its deadline, so one timeout is pending at most; if it fires slightly early, the
  // rebuild arms it again for the remainder.
  const qint64 ms = std::max<qint64>(now.msecsTo(nextDayStart(now, engine_.zone())), 0);
  midnight_.start(std::chrono::milliseconds(ms));
}

QSet<QString> TimelineLayoutState::nodeIds() const {
  QSet<QString> ids;
  for (const auto* side : {&grouped_.pastGroups, &grouped_.futureGroups})
    for (const DayGroup& group : *side) ids.insert(group.id);
  return ids;
}

}  // namespace kivo::timeline
