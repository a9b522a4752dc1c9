#pragma once
// The timeline strip's layout as it lives next to the view: the current moves and entries, the
// grouped and packed caches, and the node widths the view measured. It regroups whenever the data
// changed (anything a card shows, not only the lists' ends), repacks when a measured width changes,
// and regroups on its own at the next local midnight so that "Today" moves to the past unprompted.
#include <QObject>
#include <QTimer>
#include <functional>

#include "Timeline/TimelineLayout.h"

namespace kivo::timeline {

class TimelineLayoutState : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<QDateTime()>;

  explicit TimelineLayoutState(TimelineLayoutEngine engine, Clock clock = &QDateTime::currentDateTimeUtc,
                               QObject* parent = nullptr);

  // New inputs: a full rebuild when anything the nodes show (or the current day) changed.
  void setInputs(std::vector<Move> resolvedMoves, std::vector<Move> pendingMoves, QList<TimelineEntry> entries);
  // Widths the view measured for its nodes, by node id: repacks when one changed by more than half a
  // point; widths of nodes no longer laid out are dropped.
  void reportWidths(const WidthMap& reports);

  const std::vector<Move>& resolvedMoves() const { return resolved_; }
  const std::vector<Move>& pendingMoves() const { return pending_; }
  const QList<TimelineEntry>& entries() const { return entries_; }
  const TimelineLayoutEngine& engine() const { return engine_; }
  const GroupedLayout& grouped() const { return grouped_; }
  const PackedLayout& layout() const { return packed_; }
  const WidthMap& measuredWidths() const { return measured_; }
  std::uint64_t dataSignature() const { return dataSignature_; }
  // The timer that regroups at the next local midnight.
  const QTimer& midnightTimer() const { return midnight_; }

 signals:
  // The packed layout changed; `regrouped` when the groups were rebuilt too.
  void layoutChanged(bool regrouped);

 private:
  // Regroups with the data signature of the current inputs at `now`, computed once by the caller.
  void rebuild(std::uint64_t signature, const QDateTime& now);
  void rebuildNow();
  void repack(const QDateTime& now);
  void armMidnight(const QDateTime& now);
  QSet<QString> nodeIds() const;

  TimelineLayoutEngine engine_;
  Clock clock_;
  std::vector<Move> resolved_;
  std::vector<Move> pending_;
  QList<TimelineEntry> entries_;
  GroupedLayout grouped_;
  PackedLayout packed_;
  WidthMap measured_;
  std::uint64_t dataSignature_ = 0;
  bool built_ = false;
  QTimer midnight_;
};

}  // namespace kivo::timeline
