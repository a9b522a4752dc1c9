#include "Timeline/TimelineLayoutState.h"

#include <algorithm>

#include "Timeline/TimelineDays.h"

namespace kivo::timeline {

TimelineLayoutState::TimelineLayoutState(TimelineLayoutEngine engine, Clock clock, QObject* parent)
    : QObject(parent), engine_(std::move(engine)), clock_(std::move(clock)) {
  midnight_.setSingleShot(true);
  midnight_.setTimerType(Qt::CoarseTimer);
  connect(&midnight_, &QTimer::timeout, this, [this] { rebuild(); });
  rebuild();
}

void TimelineLayoutState::setInputs(std::vector<Move> resolvedMoves, std::vector<Move> pendingMoves,
                                    QList<TimelineEntry> entries) {
  resolved_ = std::move(resolvedMoves);
  pending_ = std::move(pendingMoves);
  entries_ = std::move(entries);
  if (built_ && engine_.dataSignature(resolved_, pending_, entries_, clock_()) == dataSignature_) return;
  rebuild();
}

void TimelineLayoutState::reportWidths(const WidthMap& reports) {
  if (!applyWidthReports(measured_, reports, nodeIds())) return;
  repack();
  emit layoutChanged(false);
}

void TimelineLayoutState::rebuild() {
  const QDateTime now = clock_();
  dataSignature_ = engine_.dataSignature(resolved_, pending_, entries_, now);
  grouped_ = engine_.group(resolved_, pending_, entries_, now);
  built_ = true;
  repack();
  // Widths of nodes gone are dropped; the rest stay, to be corrected by the next report.
  const QSet<QString> live = nodeIds();
  for (auto it = measured_.begin(); it != measured_.end();) it = live.contains(it.key()) ? std::next(it) : measured_.erase(it);
  armMidnight();
  emit layoutChanged(true);
}

void TimelineLayoutState::repack() { packed_ = engine_.pack(grouped_, measured_, clock_()); }

void TimelineLayoutState::armMidnight() {
  const QDateTime now = clock_();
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
