// Regroup and pack of the timeline: `Engine` is the layout engine (one pass that buckets the items
// by day); `PlainTranscription` follows the steps as written: each item's day found once and the
// items grouped by it, then, building the nodes, each day's groups filtered again from all of the
// side's groups and each caption formatted for its node.
// Two inputs: 10,000 entries and 2,000 moves spread over two years, and 10,000 entries on one day.
// Both paths give the same nodes, distances and extents (checked once before timing).
#include <benchmark/benchmark.h>

#include <QTimeZone>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "Timeline/TimelineDays.h"
#include "Timeline/TimelineLayout.h"

namespace {

using kivo::Move;
using kivo::TimelineEntry;
using namespace kivo::timeline;

// `now` below is built from this zone, so the two must stay in this order. Both are fixed, so the
// layout does not depend on the machine's clock or time zone.
const QTimeZone zone(QByteArrayLiteral("Europe/Berlin"));
const QDateTime now(QDate(2025, 6, 30), QTime(12, 0), zone);

// `plainLayout` treats a move as made when its id is in `resolved`; it does not look at the
// status.
struct Input {
  std::vector<Move> resolved, pending;
  QList<TimelineEntry> entries;
};

Input makeInput(int entries, int moves, qint64 spanSeconds) {
  Input in;
  // The range ends three days after `now`, so both sides of the timeline get items: with 730 days
  // it runs from 727 days before `now` to 3 days after.
  const QDateTime start = now.addSecs(-spanSeconds + 86400 * 3);
  // Steps of 7,919 seconds (about 2.2 hours) wrap at the end of the span. Over two years entry
  // 7964 is near the end and entry 7965 lands 2,835 seconds after the start, so the list is not in
  // time order.
  for (int i = 0; i < entries; ++i)
    in.entries.append(TimelineEntry(QStringLiteral("e%1").arg(i), QStringLiteral("t"),
                                    start.addSecs((qint64(i) * 7919) % spanSeconds).toUTC(), QStringLiteral("note"),
                                    QStringLiteral("p"), std::nullopt));
  for (int i = 0; i < moves; ++i) {
    Move m;
    m.id = "m" + std::to_string(i);
    m.createdAt = toSysTime(start.addSecs((qint64(i) * 104729) % spanSeconds));
    // Every third move, starting with the first, is pending: 667 of 2,000, leaving 1,333 resolved.
    // The same test picks the list below, so status and list agree.
    m.status = i % 3 ? kivo::MoveStatus::made : kivo::MoveStatus::pending;
    (i % 3 ? in.resolved : in.pending).push_back(m);
  }
  return in;
}

PackedLayout engineLayout(const TimelineLayoutEngine& engine, const Input& in) {
  return engine.pack(engine.group(in.resolved, in.pending, in.entries, now), {}, now);
}

// Grouping as written: each item's day found once (a zone conversion per item), the days of a side
// collected and sorted, then each day's groups appended in the stated order with the stated sorts.
std::vector<DayGroup> plainSide(const std::vector<Move>& moves, const QList<TimelineEntry>& entries,
                                const QSet<QString>& made, bool past) {
  std::map<QDate, std::vector<Move>> movesByDay;
  std::map<QDate, QList<TimelineEntry>> entriesByDay;
  for (const Move& m : moves) movesByDay[dayOf(m.createdAt, zone)].push_back(m);
  for (const TimelineEntry& e : entries) entriesByDay[dayOf(e.timestamp, zone)].append(e);
  std::vector<QDate> days;
  for (const auto& [day, _] : movesByDay) days.push_back(day);
  for (const auto& [day, _] : entriesByDay) days.push_back(day);
  // Each map gives its days in order, but the two runs joined are not sorted, and `unique` drops
  // only neighbours. Without the sort, a day with both moves and entries would come out twice.
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  std::vector<DayGroup> out;
  for (const QDate& day : days) {
    std::vector<Move> unmade, stack;
    // The lookup adds an empty list for a day that has only entries. That is harmless here, since
    // the loop walks `days` and not the map.
    for (const Move& m : movesByDay[day]) (made.contains(QString::fromStdString(m.id)) ? stack : unmade).push_back(m);
    // Unmade moves go oldest first, made moves and entries newest first. The sorts are stable
    // because `sameNodes` compares the contents in order, so items with equal times must not swap.
    std::stable_sort(unmade.begin(), unmade.end(), [](auto& a, auto& b) { return a.createdAt < b.createdAt; });
    std::stable_sort(stack.begin(), stack.end(), [](auto& a, auto& b) { return a.createdAt > b.createdAt; });
    QList<TimelineEntry> dayEntries = entriesByDay[day];
    std::stable_sort(dayEntries.begin(), dayEntries.end(), [](auto& a, auto& b) { return a.timestamp > b.timestamp; });
    // Each unmade move is a group of its own, while made moves and entries share one group each: 2
    // unmade moves, 3 made ones and 4 entries on a day give 4 groups.
    for (const Move& m : unmade)
      out.push_back({QString::fromLatin1(past ? "past-move-" : "future-move-") + QString::fromStdString(m.id), day,
                     TimelineNodeKind::unmadeMove, {m}, {}});
    if (!stack.empty())
      out.push_back({past ? pastMadeMoveStackNodeId(day, zone) : futureMadeMoveStackNodeId(day, zone), day,
                     TimelineNodeKind::madeMoveStack, stack, {}});
    if (!dayEntries.isEmpty())
      out.push_back({past ? pastEntryNodeId(day, zone) : futureEntryNodeId(day, zone), day,
                     TimelineNodeKind::entryStack, {}, dayEntries});
  }
  return out;
}

double plainIdeal(const QDate& day, bool past) {
  const QDate today = dayOf(now, zone);
  // Distance counts whole calendar days, with a minimum of one. June 20 is 10 days back, July 3 is
  // 3 ahead, and today and tomorrow both get 1.
  return double(std::max<qint64>(past ? day.daysTo(today) : today.daysTo(day), 1)) * pixelsPerDay;
}

double plainExtent(const std::vector<LayoutNode>& nodes, const DistanceMap& packed) {
  double extent = 0;
  // Half the width is added because a node's distance is to its centre. A node absent from the map
  // counts at its ideal distance, and a side with no nodes has extent 0.
  for (const LayoutNode& n : nodes) extent = std::max(extent, packed.value(n.id, n.idealDistance) + n.width / 2);
  return extent;
}

// Node building as written: for each past day, newest first, the groups of that day filtered from
// all of the side's groups; every caption formatted for its node by the two shared formatters.
PackedLayout plainLayout(const Input& in) {
  // Both formatters are built on the first call, which `checkSame` makes before the timed loop, so
  // their construction is not measured.
  static const kivo::DateFormatter dayFormat =
      kivo::DateFormatter::withPattern(QStringLiteral("MMM d"), QLocale(QLocale::English, QLocale::UnitedStates), zone);
  static const kivo::DateFormatter dayTimeFormat = kivo::DateFormatter::withPattern(
      QStringLiteral("MMM d, h:mm a"), QLocale(QLocale::English, QLocale::UnitedStates), zone);
  // The ids are collected before the two lists are merged, since `plainSide` later needs them to
  // tell made moves from unmade ones.
  QSet<QString> made;
  for (const Move& m : in.resolved) made.insert(QString::fromStdString(m.id));
  std::vector<Move> all = in.resolved;
  all.insert(all.end(), in.pending.begin(), in.pending.end());
  std::stable_sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.createdAt < b.createdAt; });
  // The sides split at local midnight, not at `now`: an item from 08:00 this morning is before
  // `now` but still goes to the future side, under today.
  const QDateTime todayStart = startOfDay(dayOf(now, zone), zone);
  std::vector<Move> pastMoves, futureMoves;
  for (const Move& m : all) (m.createdAt < toSysTime(todayStart) ? pastMoves : futureMoves).push_back(m);
  QList<TimelineEntry> pastEntries, futureEntries;
  for (const TimelineEntry& e : in.entries) (e.timestamp < todayStart ? pastEntries : futureEntries).append(e);
  const std::vector<DayGroup> pastGroups = plainSide(pastMoves, pastEntries, made, true);
  const std::vector<DayGroup> futureGroups = plainSide(futureMoves, futureEntries, made, false);

  // Label and time flags are left for the two loops below, which set them differently for past and
  // future.
  auto node = [](const DayGroup& g, double ideal) {
    LayoutNode n;
    n.id = g.id;
    n.idealDistance = ideal;
    n.width = fallbackNodeWidth;
    n.kind = g.kind;
    n.moves = g.moves;
    n.entries = g.entries;
    return n;
  };
  PackedLayout out;
  std::vector<QDate> days;
  // The groups arrive sorted by day, so comparing with the last day kept is enough to drop
  // repeats.
  for (const DayGroup& g : pastGroups)
    if (days.empty() || days.back() != g.day) days.push_back(g.day);
  std::reverse(days.begin(), days.end());
  for (const QDate& day : days) {
    // This rescan is the cost being measured: the two-year input has 727 past days with at least
    // one group each, so over half a million day comparisons.
    for (const DayGroup& g : pastGroups) {
      if (g.day != day) continue;
      LayoutNode n = node(g, plainIdeal(day, true));
      // Only a lone unmade move gets a time in its caption, as in "Jun 20, 2:30 PM"; a stack reads
      // "Jun 20", even with one move in it.
      const bool single = g.kind == TimelineNodeKind::unmadeMove && g.itemCount() == 1 && !g.moves.empty();
      n.label = single ? dayTimeFormat.format(toDateTime(g.moves.front().createdAt))
                       : dayFormat.format(startOfDay(day, zone));
      n.showCardTime = g.itemCount() > 1;
      out.pastNodes.push_back(std::move(n));
    }
  }
  const QDate today = dayOf(now, zone);
  for (const DayGroup& g : futureGroups) {
    LayoutNode n = node(g, plainIdeal(g.day, false));
    const bool isToday = g.day == today;
    n.label = isToday ? QStringLiteral("Today") : dayFormat.format(startOfDay(g.day, zone));
    n.showRelativeTime = isToday;
    // A lone item today shows no card time; two items today, or any group on a later day, do.
    n.showCardTime = g.itemCount() > 1 || !isToday;
    out.futureNodes.push_back(std::move(n));
  }
  // The extents below read these packed distances, so packing comes first.
  out.packedPast = packNodes(out.pastNodes);
  out.packedFuture = packNodes(out.futureNodes);
  out.pastExtent = plainExtent(out.pastNodes, out.packedPast);
  out.futureExtent = plainExtent(out.futureNodes, out.packedFuture);
  return out;
}

bool sameNodes(const std::vector<LayoutNode>& a, const std::vector<LayoutNode>& b) {
  // Passing both ends makes lists of different length unequal instead of reading past the shorter
  // one. Distances are compared exactly, so the plain path must do its arithmetic to the same last
  // bit.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const LayoutNode& x, const LayoutNode& y) {
    return x.id == y.id && x.idealDistance == y.idealDistance && x.width == y.width && x.label == y.label &&
           x.showRelativeTime == y.showRelativeTime && x.showCardTime == y.showCardTime && x.kind == y.kind &&
           x.moves == y.moves && x.entries == y.entries;
  });
}

// Both paths must give the same nodes, distances and extents; the run stops otherwise.
void checkSame(const TimelineLayoutEngine& engine, const Input& in) {
  const PackedLayout a = engineLayout(engine, in);
  const PackedLayout b = plainLayout(in);
  const bool same = sameNodes(a.pastNodes, b.pastNodes) && sameNodes(a.futureNodes, b.futureNodes) &&
                    a.packedPast == b.packedPast && a.packedFuture == b.packedFuture &&
                    a.pastExtent == b.pastExtent && a.futureExtent == b.futureExtent;
  // Two empty results would compare equal, so an empty past side also stops the run; both inputs
  // have past items.
  if (!same || a.pastNodes.empty()) {
    std::fprintf(stderr, "the engine and the plain transcription differ\n");
    std::abort();
  }
}

const Input& twoYears() {
  // Built once, on the first call from `checkSame`, so the timed loop gets a reference to finished
  // data.
  static const Input in = makeInput(10000, 2000, qint64(730) * 86400);
  return in;
}
const Input& oneDay() {
  static const Input in = [] {
    Input in;
    // The last entry falls at 9,999 × 8 = 79,992 seconds, or 22:13:12, so all stay on June 20 and
    // form a single entry stack. They are listed oldest first, so the newest-first sort has to
    // reverse them.
    for (int i = 0; i < 10000; ++i)
      in.entries.append(TimelineEntry(QStringLiteral("e%1").arg(i), QStringLiteral("t"),
                                      QDateTime(QDate(2025, 6, 20), QTime(0, 0), zone).addSecs(i * 8).toUTC(),
                                      QStringLiteral("note"), QStringLiteral("p"), std::nullopt));
    return in;
  }();
  return in;
}

template <const Input& (*In)(), bool Plain>
void run(benchmark::State& state) {
  const TimelineLayoutEngine engine(zone, QLocale(QLocale::English, QLocale::UnitedStates));
  // The library may call this function several times while choosing an iteration count; the static
  // makes the check run once per instantiation, before any timing.
  static const bool checked = (checkSame(engine, In()), true);
  (void)checked;
  for (auto _ : state) benchmark::DoNotOptimize(Plain ? plainLayout(In()) : engineLayout(engine, In()));
}

// Each input is registered for both paths under a shared prefix, so the two times can be read side
// by side.
BENCHMARK(run<twoYears, false>)->Name("TwoYears/Engine")->Unit(benchmark::kMillisecond);
BENCHMARK(run<twoYears, true>)->Name("TwoYears/PlainTranscription")->Unit(benchmark::kMillisecond);
BENCHMARK(run<oneDay, false>)->Name("OneDay/Engine")->Unit(benchmark::kMillisecond);
BENCHMARK(run<oneDay, true>)->Name("OneDay/PlainTranscription")->Unit(benchmark::kMillisecond);

}  // namespace
