#pragma once
// The timeline's layout: the made moves, pending moves and entries grouped into day nodes on each
// side of the today line (the past to the left, today and the future to the right), each node given
// an ideal distance from the line, a width and a caption, then packed so that no two nodes overlap
// while staying as near their days as they can. Pure functions of their inputs, the current instant
// and a time zone, so a test pins all three.
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QSet>
#include <QString>
#include <QTimeZone>
#include <cstdint>
#include <optional>
#include <vector>

#include "Models/DateFormatter.h"
#include "Models/Move.h"
#include "Models/TimelineEntry.h"

namespace kivo::timeline {

// Geometry of the strip, in logical pixels.
inline constexpr double pixelsPerDay = 210;
inline constexpr double centerGutter = 44;     // least gap between the today line and a node's edge
inline constexpr double neighborGutter = 28;   // least gap between two neighbouring nodes' edges
inline constexpr double edgePadding = 180;     // room beyond the outermost node on each side
inline constexpr double fallbackNodeWidth = 260;  // width of a node not measured yet

enum class TimelineNodeKind { unmadeMove, madeMoveStack, entryStack };

// One node before layout: the items of one day (or one unmade move).
struct DayGroup {
  QString id;
  QDate day;
  TimelineNodeKind kind = TimelineNodeKind::unmadeMove;
  std::vector<Move> moves;
  QList<TimelineEntry> entries;

  qsizetype itemCount() const { return qsizetype(moves.size()) + entries.size(); }
  bool operator==(const DayGroup&) const = default;
};

// One node ready to pack and draw.
struct LayoutNode {
  QString id;
  double idealDistance = 0;
  double width = fallbackNodeWidth;
  QString label;
  bool showRelativeTime = false;
  bool showCardTime = false;
  TimelineNodeKind kind = TimelineNodeKind::unmadeMove;
  std::vector<Move> moves;
  QList<TimelineEntry> entries;
};

using DistanceMap = QHash<QString, double>;
using WidthMap = QHash<QString, double>;

struct GroupedLayout {
  QSet<QString> resolvedMoveIds;
  std::vector<DayGroup> pastGroups;
  std::vector<QDate> uniquePastDays;  // ascending
  std::vector<DayGroup> futureGroups;
};

struct PackedLayout {
  std::vector<LayoutNode> pastNodes;  // nearest day first
  std::vector<LayoutNode> futureNodes;
  DistanceMap packedPast;
  DistanceMap packedFuture;
  double pastExtent = 0;  // how far each side's outermost node edge lies from the today line
  double futureExtent = 0;
};

// Node ids of a day's stacks: the prefix and the day's start in whole seconds since 1970.
QString pastMadeMoveStackNodeId(const QDate& day, const QTimeZone& zone);
QString futureMadeMoveStackNodeId(const QDate& day, const QTimeZone& zone);
QString pastEntryNodeId(const QDate& day, const QTimeZone& zone);
QString futureEntryNodeId(const QDate& day, const QTimeZone& zone);

// Groups and nodes in one time zone and locale; `now` decides which day is today.
class TimelineLayoutEngine {
 public:
  explicit TimelineLayoutEngine(QTimeZone zone = QTimeZone::systemTimeZone(), QLocale locale = QLocale());

  const QTimeZone& zone() const { return zone_; }

  GroupedLayout group(const std::vector<Move>& resolvedMoves, const std::vector<Move>& pendingMoves,
                      const QList<TimelineEntry>& entries, const QDateTime& now) const;

  // Ideal distance of each day: whole calendar days to (or from) today, at least one, times
  // `pixelsPerDay`. Today and tomorrow both lie one day out.
  QHash<QDate, double> pastIdealOffsets(const std::vector<QDate>& uniquePastDays, const QDateTime& now) const;
  QHash<QDate, double> futureIdealOffsets(const std::vector<QDate>& uniqueFutureDays, const QDateTime& now) const;

  std::vector<LayoutNode> buildPastNodes(const std::vector<DayGroup>& groups, const std::vector<QDate>& uniquePastDays,
                                         const WidthMap& widths, const QDateTime& now) const;
  std::vector<LayoutNode> buildFutureNodes(const std::vector<DayGroup>& groups, const WidthMap& widths,
                                           const QDateTime& now) const;

  // Nodes of both sides, packed, with each side's extent.
  PackedLayout pack(const GroupedLayout& grouped, const WidthMap& widths, const QDateTime& now) const;

  // Cheap: today's start and each list's count, first and last id. Decides when to regroup.
  std::uint64_t layoutInputSignature(const std::vector<Move>& resolvedMoves, const std::vector<Move>& pendingMoves,
                                     const QList<TimelineEntry>& entries, const QDateTime& now) const;
  // Everything the nodes show; a change of any title, preview or date changes it.
  std::uint64_t dataSignature(const std::vector<Move>& resolvedMoves, const std::vector<Move>& pendingMoves,
                              const QList<TimelineEntry>& entries, const QDateTime& now) const;

 private:
  QDate today(const QDateTime& now) const;
  // The caption of a day, formatted once per day into `labels`.
  QString dayLabel(QHash<QDate, QString>& labels, const QDate& day) const;

  QTimeZone zone_;
  DateFormatter dayFormatter_;
  DateFormatter dayTimeFormatter_;
};

// Distances for one side's nodes (in order from the today line outwards) that keep the order, leave
// `centerGutter` before the first node and `neighborGutter` between neighbours, and are otherwise as
// near the ideal distances as possible in the least-squares sense.
DistanceMap packNodes(const std::vector<LayoutNode>& nodes);
// The non-decreasing sequence, never below `lowerBound`, nearest the values in the least-squares
// sense (equal weights).
std::vector<double> pooledAdjacentViolators(const std::vector<double>& values, double lowerBound);

// The strip's geometry in content coordinates for a view `viewWidth` wide.
double todayX(double viewWidth, double pastExtent);
double contentWidth(double viewWidth, double pastExtent, double futureExtent);
// The centre of a node: its packed distance (its ideal one when it has none) from the today line.
double nodeCenterX(const LayoutNode& node, const DistanceMap& packed, double todayX, bool isPast);
// The nodes worth building for a visible range (all of them without one): those whose centre lies
// within the range widened by its own length on both sides, ends included. A range that is not
// finite counts as none.
std::vector<LayoutNode> visibleNodes(const std::vector<LayoutNode>& nodes, const DistanceMap& packed, double todayX,
                                     bool isPast, std::optional<std::pair<double, double>> visibleRange);

// Folds reported node widths into the measured ones: a finite width above 0 that differs from the
// stored one (0 when none) by more than 0.5 replaces it; ids outside `liveIds` are dropped. True when
// anything changed, so the caller repacks.
bool applyWidthReports(WidthMap& measured, const WidthMap& reports, const QSet<QString>& liveIds);

}  // namespace kivo::timeline
