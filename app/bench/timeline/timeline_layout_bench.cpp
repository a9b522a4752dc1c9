// Regroup and pack of the timeline: `Engine` is the layout engine (one pass that buckets the items
// by day); `PlainTranscription` follows the steps as one would first write them (every day's items
// filtered from the whole list, each side's groups filtered again per day when building nodes).
// Two inputs: 10,000 entries and 2,000 moves spread over two years, and 10,000 entries on one day.
// Both paths give the same nodes and distances (checked once before timing).
#include <benchmark/benchmark.h>

#include <QTimeZone>
#include <algorithm>
#include <cstdlib>

#include "Timeline/TimelineDays.h"
#include "Timeline/TimelineLayout.h"

namespace {

using kivo::Move;
using kivo::TimelineEntry;
using namespace kivo::timeline;

const QTimeZone zone(QByteArrayLiteral("Europe/Berlin"));
const QDateTime now(QDate(2025, 6, 30), QTime(12, 0), zone);

struct Input {
  std::vector<Move> resolved, pending;
  QList<TimelineEntry> entries;
};

Input makeInput(int entries, int moves, qint64 spanSeconds) {
  Input in;
  const QDateTime start = now.addSecs(-spanSeconds + 86400 * 3);
  for (int i = 0; i < entries; ++i)
    in.entries.append(TimelineEntry(QStringLiteral("e%1").arg(i), QStringLiteral("t"),
                                    start.addSecs((qint64(i) * 7919) % spanSeconds).toUTC(), QStringLiteral("note"),
                                    QStringLiteral("p"), std::nullopt));
  for (int i = 0; i < moves; ++i) {
    Move m;
    m.id = "m" + std::to_string(i);
    m.createdAt = toSysTime(start.addSecs((qint64(i) * 104729) % spanSeconds));
    m.status = i % 3 ? kivo::MoveStatus::made : kivo::MoveStatus::pending;
    (i % 3 ? in.resolved : in.pending).push_back(m);
  }
  return in;
}

PackedLayout engineLayout(const TimelineLayoutEngine& engine, const Input& in) {
  return engine.pack(engine.group(in.resolved, in.pending, in.entries, now), {}, now);
}

std::vector<DayGroup> plainSide(const std::vector<Move>& moves, const QList<TimelineEntry>& entries,
                                const QSet<QString>& made, bool past) {
  std::vector<QDate> days;
  for (const Move& m : moves) days.push_back(dayOf(m.createdAt, zone));
  for (const TimelineEntry& e : entries) days.push_back(dayOf(e.timestamp, zone));
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  std::vector<DayGroup> out;
  for (const QDate& day : days) {
    std::vector<Move> unmade, stack;
    for (const Move& m : moves)
      if (dayOf(m.createdAt, zone) == day) (made.contains(QString::fromStdString(m.id)) ? stack : unmade).push_back(m);
    std::stable_sort(unmade.begin(), unmade.end(), [](auto& a, auto& b) { return a.createdAt < b.createdAt; });
    std::stable_sort(stack.begin(), stack.end(), [](auto& a, auto& b) { return a.createdAt > b.createdAt; });
    QList<TimelineEntry> dayEntries;
    for (const TimelineEntry& e : entries)
      if (dayOf(e.timestamp, zone) == day) dayEntries.append(e);
    std::stable_sort(dayEntries.begin(), dayEntries.end(), [](auto& a, auto& b) { return a.timestamp > b.timestamp; });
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

PackedLayout plainLayout(const TimelineLayoutEngine& engine, const Input& in) {
  GroupedLayout g;
  for (const Move& m : in.resolved) g.resolvedMoveIds.insert(QString::fromStdString(m.id));
  std::vector<Move> all = in.resolved;
  all.insert(all.end(), in.pending.begin(), in.pending.end());
  std::stable_sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.createdAt < b.createdAt; });
  const QDateTime todayStart = startOfDay(dayOf(now, zone), zone);
  std::vector<Move> pastMoves, futureMoves;
  for (const Move& m : all) (m.createdAt < toSysTime(todayStart) ? pastMoves : futureMoves).push_back(m);
  QList<TimelineEntry> pastEntries, futureEntries;
  for (const TimelineEntry& e : in.entries) (e.timestamp < todayStart ? pastEntries : futureEntries).append(e);
  g.pastGroups = plainSide(pastMoves, pastEntries, g.resolvedMoveIds, true);
  g.futureGroups = plainSide(futureMoves, futureEntries, g.resolvedMoveIds, false);
  for (const DayGroup& group : g.pastGroups)
    if (g.uniquePastDays.empty() || g.uniquePastDays.back() != group.day) g.uniquePastDays.push_back(group.day);
  // Node building as written: for each day (newest first), the groups of that day filtered from all.
  PackedLayout out;
  std::vector<QDate> days = g.uniquePastDays;
  std::reverse(days.begin(), days.end());
  for (const QDate& day : days) {
    std::vector<DayGroup> ofDay;
    for (const DayGroup& group : g.pastGroups)
      if (group.day == day) ofDay.push_back(group);
    auto nodes = engine.buildPastNodes(ofDay, {day}, {}, now);
    out.pastNodes.insert(out.pastNodes.end(), nodes.begin(), nodes.end());
  }
  out.futureNodes = engine.buildFutureNodes(g.futureGroups, {}, now);
  out.packedPast = packNodes(out.pastNodes);
  out.packedFuture = packNodes(out.futureNodes);
  return out;
}

void checkSame(const TimelineLayoutEngine& engine, const Input& in) {
  const PackedLayout a = engineLayout(engine, in);
  const PackedLayout b = plainLayout(engine, in);
  auto ids = [](const std::vector<LayoutNode>& nodes) {
    QStringList out;
    for (const auto& n : nodes) out << n.id + QString::number(n.idealDistance) + n.label;
    return out;
  };
  if (ids(a.pastNodes) != ids(b.pastNodes) || ids(a.futureNodes) != ids(b.futureNodes) ||
      a.packedPast != b.packedPast || a.packedFuture != b.packedFuture)
    std::abort();
}

const Input& twoYears() {
  static const Input in = makeInput(10000, 2000, qint64(730) * 86400);
  return in;
}
const Input& oneDay() {
  static const Input in = [] {
    Input in;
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
  static const bool checked = (checkSame(engine, In()), true);
  (void)checked;
  for (auto _ : state) benchmark::DoNotOptimize(Plain ? plainLayout(engine, In()) : engineLayout(engine, In()));
}

BENCHMARK(run<twoYears, false>)->Name("TwoYears/Engine")->Unit(benchmark::kMillisecond);
BENCHMARK(run<twoYears, true>)->Name("TwoYears/PlainTranscription")->Unit(benchmark::kMillisecond);
BENCHMARK(run<oneDay, false>)->Name("OneDay/Engine")->Unit(benchmark::kMillisecond);
BENCHMARK(run<oneDay, true>)->Name("OneDay/PlainTranscription")->Unit(benchmark::kMillisecond);

}  // namespace
