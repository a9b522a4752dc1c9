/*
 * Turns the lists of moves and entries into placed nodes in three steps: items are grouped by
 * local day, groups become nodes with a distance, width and caption, and each side is packed
 * outwards from the today line. The result of group feeds pack, which runs the other two steps for
 * both sides and measures how far each reaches. Node ids tie the steps together, since measured
 * widths and packed distances are both looked up by id. The free functions at the end work on that
 * result, giving view coordinates, the nodes near a visible range, and the width map for the next
 * pack.
 */
#include "Timeline/TimelineLayout.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>

#include "Timeline/TimelineDays.h"

namespace kivo::timeline {

namespace {

// The id depends on the side, day and zone but not on the items, so a stack keeps its measured
// width while items join or leave it.
QString dayNodeId(const char* prefix, const QDate& day, const QTimeZone& zone) {
  return QLatin1String(prefix) + QString::number(startOfDay(day, zone).toSecsSinceEpoch());
}

// FNV-1a over the bytes of each value, with a separator between values so that ("ab", "c") and
// ("a", "bc") differ.
class Hasher {
 public:
  void bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      h_ ^= p[i];
      h_ *= 0x100000001b3ULL;
    }
  }
  void add(double value) { bytes(&value, sizeof value); }
  void add(qint64 value) { bytes(&value, sizeof value); }
  void add(const QString& text) {
    // Numbers have a fixed size, so only text needs its length in front to mark where it ends.
    add(qint64(text.size()));
    bytes(text.constData(), std::size_t(text.size()) * sizeof(QChar));
  }
  void add(const std::string& text) { add(QString::fromStdString(text)); }
  // An absent text and an empty one hash alike, so a change from one to the other goes unnoticed.
  void add(const std::optional<QString>& text) { add(text.value_or(QString())); }
  void add(const QDateTime& time) { add(double(time.toMSecsSinceEpoch()) / 1000.0); }
  void add(base::SysTime time) {
    add(std::chrono::duration<double>(time.time_since_epoch()).count());
  }
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_ = 0xcbf29ce484222325ULL;
};

// The side is hashed so that a move passing from the pending list to the resolved one changes the
// value even when its own fields stay the same. A further field shown on a card must be added
// here, or a change to it would not alter dataSignature.
void addMove(Hasher& hash, const char* side, const Move& move) {
  hash.add(QString::fromLatin1(side));
  hash.add(move.id);
  hash.add(move.createdAt);
  hash.add(move.title);
  hash.add(move.lede);
  hash.add(QString::fromLatin1(move.status == MoveStatus::made ? "made" : "pending"));
}

// A missing or non-finite width gives the fallback of 260, and a stored width below 1, even a
// negative one, counts as 1, so packing works with finite, positive widths.
double nodeWidth(const WidthMap& widths, const QString& id) {
  const auto it = widths.constFind(id);
  const double width = (it != widths.constEnd() && std::isfinite(*it)) ? *it : fallbackNodeWidth;
  return std::max(width, 1.0);
}

// A node reaches half its width beyond its centre: one packed at 210 and 260 wide gives 340. A
// side without nodes has extent 0.
double sideExtent(const std::vector<LayoutNode>& nodes, const DistanceMap& packed) {
  double extent = 0;
  for (const LayoutNode& node : nodes)
    extent = std::max(extent, packed.value(node.id, node.idealDistance) + node.width / 2);
  return extent;
}

// The items of one day of one side, in the order grouping appends them.
struct DayItems {
  std::vector<Move> moves;  // by creation time, ascending
  // In input order, with each timestamp read once: entries are copied only into their group,
  // after sorting.
  std::vector<std::pair<qint64, const TimelineEntry*>> entries;
};

// Appends one group per unmade move, then one stack of made moves, then one stack of entries.
// Later steps keep this order within a day, so it also decides which node lies nearer the today
// line. The moves are moved out of items, which must not be read for them afterwards.
void appendDayGroups(std::vector<DayGroup>& out, const QDate& day, DayItems& items,
                     const QSet<QString>& madeIds, bool past, const QTimeZone& zone) {
  std::vector<Move> made;
  for (Move& move : items.moves) {
    // The resolved ids decide what counts as made, not the move's status, so a pending move whose
    // id is also in the resolved list joins the stack.
    if (madeIds.contains(QString::fromStdString(move.id))) {
      made.push_back(std::move(move));
    } else {
      // The side is part of the id: a move created today is a future node, and after midnight it
      // becomes a past node under a new id, whose width has to be measured again.
      const QString id = QLatin1String(past ? "past-move-" : "future-move-") + QString::fromStdString(move.id);
      out.push_back(DayGroup{id, day, TimelineNodeKind::unmadeMove, {std::move(move)}, {}});
    }
  }
  if (!made.empty()) {
    // The moves arrive oldest first. A stable sort, unlike a plain reversal, leaves moves with
    // equal times in the order they came in.
    std::stable_sort(made.begin(), made.end(), [](const Move& a, const Move& b) { return a.createdAt > b.createdAt; });
    const QString id = past ? pastMadeMoveStackNodeId(day, zone) : futureMadeMoveStackNodeId(day, zone);
    out.push_back(DayGroup{id, day, TimelineNodeKind::madeMoveStack, std::move(made), {}});
  }
  if (!items.entries.empty()) {
    std::stable_sort(items.entries.begin(), items.entries.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<TimelineEntry> entries;
    entries.reserve(qsizetype(items.entries.size()));
    for (const auto& [time, entry] : items.entries) entries.append(*entry);
    const QString id = past ? pastEntryNodeId(day, zone) : futureEntryNodeId(day, zone);
    out.push_back(DayGroup{id, day, TimelineNodeKind::entryStack, {}, std::move(entries)});
  }
}

// Whole calendar days between today and each day (never seconds divided by a day's length, which
// a 23- or 25-hour day would break), at least one, times the day's width.
QHash<QDate, double> idealOffsets(const std::vector<QDate>& days, const QDate& today, bool past) {
  QHash<QDate, double> offsets;
  for (const QDate& day : days) {
    // Today lies 0 days off and is raised to 1, a day three days away gives 3 * 210 = 630, and an
    // invalid date counts as one day.
    const qint64 n = day.isValid() && today.isValid() ? (past ? day.daysTo(today) : today.daysTo(day)) : 1;
    offsets.insert(day, double(std::max<qint64>(n, 1)) * pixelsPerDay);
  }
  return offsets;
}

}  // namespace

QString pastMadeMoveStackNodeId(const QDate& day, const QTimeZone& zone) {
  return dayNodeId("past-made-move-", day, zone);
}
QString futureMadeMoveStackNodeId(const QDate& day, const QTimeZone& zone) {
  return dayNodeId("future-made-move-", day, zone);
}
QString pastEntryNodeId(const QDate& day, const QTimeZone& zone) { return dayNodeId("past-entry-", day, zone); }
QString futureEntryNodeId(const QDate& day, const QTimeZone& zone) { return dayNodeId("future-entry-", day, zone); }

// The formatters read the member zone_ because the parameter has been moved from by then. This
// relies on zone_ being declared before them in the class.
TimelineLayoutEngine::TimelineLayoutEngine(QTimeZone zone, QLocale locale)
    : zone_(std::move(zone)),
      dayFormatter_(DateFormatter::withPattern(QStringLiteral("MMM d"), locale, zone_)),
      dayTimeFormatter_(DateFormatter::withPattern(QStringLiteral("MMM d, h:mm a"), locale, zone_)) {}

QDate TimelineLayoutEngine::today(const QDateTime& now) const { return dayOf(now, zone_); }

// The caller owns the cache and passes the same one for a whole build, so several nodes of one day
// share one formatting call.
QString TimelineLayoutEngine::dayLabel(QHash<QDate, QString>& labels, const QDate& day) const {
  auto it = labels.find(day);
  if (it == labels.end()) it = labels.insert(day, dayFormatter_.format(startOfDay(day, zone_)));
  return *it;
}

GroupedLayout TimelineLayoutEngine::group(const std::vector<Move>& resolvedMoves,
                                          const std::vector<Move>& pendingMoves,
                                          const QList<TimelineEntry>& entries, const QDateTime& now) const {
  GroupedLayout result;
  // These ids must be complete before any day is grouped, because appendDayGroups uses them to
  // tell made moves from unmade ones.
  for (const Move& move : resolvedMoves) result.resolvedMoveIds.insert(QString::fromStdString(move.id));

  // Sorting pointers avoids copying whole moves; each move is copied once, into its day. With
  // equal creation times, resolved moves stay ahead of pending ones.
  std::vector<const Move*> all;
  all.reserve(resolvedMoves.size() + pendingMoves.size());
  for (const Move& move : resolvedMoves) all.push_back(&move);
  for (const Move& move : pendingMoves) all.push_back(&move);
  std::stable_sort(all.begin(), all.end(), [](const Move* a, const Move* b) { return a->createdAt < b->createdAt; });

  // The split is at the start of today, not at now: at 15:00 an item from 09:00 today still goes
  // to the future side, while one from 23:59 yesterday goes to the past.
  const QDateTime todayStart = startOfDay(today(now), zone_);
  const base::SysTime todayStartInstant = toSysTime(todayStart);
  DayIndex days(zone_);
  // The maps are ordered by date, so the groups of both sides come out with ascending days.
  // buildFutureNodes relies on that order, and buildPastNodes reverses it.
  std::map<QDate, DayItems> past;
  std::map<QDate, DayItems> future;
  for (const Move* move : all) {
    auto& side = move->createdAt < todayStartInstant ? past : future;
    side[days.dayOf(move->createdAt)].moves.push_back(*move);
  }
  const qint64 todayStartMs = todayStart.toMSecsSinceEpoch();
  for (const TimelineEntry& entry : entries) {
    const qint64 ms = entry.timestamp.toMSecsSinceEpoch();
    auto& side = ms < todayStartMs ? past : future;
    // Keeps a pointer into the caller's list, which stays unchanged until appendDayGroups copies
    // the entry into its group.
    side[days.dayOf(ms)].entries.emplace_back(ms, &entry);
  }

  for (auto& [day, items] : past) appendDayGroups(result.pastGroups, day, items, result.resolvedMoveIds, true, zone_);
  for (auto& [day, items] : future)
    appendDayGroups(result.futureGroups, day, items, result.resolvedMoveIds, false, zone_);
  // Every past day yields at least one group, so the days with groups are exactly the past days.
  result.uniquePastDays.reserve(past.size());
  for (const auto& entry : past) result.uniquePastDays.push_back(entry.first);
  return result;
}

QHash<QDate, double> TimelineLayoutEngine::pastIdealOffsets(const std::vector<QDate>& uniquePastDays,
                                                             const QDateTime& now) const {
  return idealOffsets(uniquePastDays, today(now), true);
}

QHash<QDate, double> TimelineLayoutEngine::futureIdealOffsets(const std::vector<QDate>& uniqueFutureDays,
                                                               const QDateTime& now) const {
  return idealOffsets(uniqueFutureDays, today(now), false);
}

// Walks the days from newest to oldest, since packNodes needs the node nearest the today line
// first. The day list must name each day once: a repeated day would repeat its nodes, and a group
// whose day is not listed gets no node.
std::vector<LayoutNode> TimelineLayoutEngine::buildPastNodes(const std::vector<DayGroup>& groups,
                                                             const std::vector<QDate>& uniquePastDays,
                                                             const WidthMap& widths, const QDateTime& now) const {
  const QHash<QDate, double> ideal = pastIdealOffsets(uniquePastDays, now);
  QHash<QDate, std::vector<const DayGroup*>> byDay;
  for (const DayGroup& group : groups) byDay[group.day].push_back(&group);
  std::vector<QDate> days = uniquePastDays;
  std::stable_sort(days.begin(), days.end(), std::greater<>());

  QHash<QDate, QString> dayLabels;  // one caption per day, however many nodes it has
  std::vector<LayoutNode> nodes;
  nodes.reserve(groups.size());
  for (const QDate& day : days) {
    const auto it = byDay.constFind(day);
    if (it == byDay.constEnd()) continue;
    for (const DayGroup* group : *it) {
      LayoutNode node;
      node.id = group->id;
      node.idealDistance = ideal.value(group->day, 0);
      node.width = nodeWidth(widths, group->id);
      // A single unmade move carries its time in the caption, as its card shows none (showCardTime
      // is off for one item). Stacks are captioned with the day alone.
      if (group->kind == TimelineNodeKind::unmadeMove && group->itemCount() == 1 && !group->moves.empty())
        node.label = dayTimeFormatter_.format(toDateTime(group->moves.front().createdAt));
      else
        node.label = dayLabel(dayLabels, group->day);
      node.showRelativeTime = false;
      node.showCardTime = group->itemCount() > 1;
      node.kind = group->kind;
      node.moves = group->moves;
      node.entries = group->entries;
      nodes.push_back(std::move(node));
    }
  }
  return nodes;
}

// Nodes keep the order of the groups, so these must already run by ascending day, as group returns
// them; packing would otherwise hold a nearer day behind a later one.
std::vector<LayoutNode> TimelineLayoutEngine::buildFutureNodes(const std::vector<DayGroup>& groups,
                                                               const WidthMap& widths, const QDateTime& now) const {
  std::vector<QDate> days;
  for (const DayGroup& group : groups) days.push_back(group.day);
  std::sort(days.begin(), days.end());
  // unique drops only neighbouring duplicates, which is why the days are sorted first.
  days.erase(std::unique(days.begin(), days.end()), days.end());
  const QHash<QDate, double> ideal = futureIdealOffsets(days, now);
  const QDate todayDate = today(now);

  QHash<QDate, QString> dayLabels;
  std::vector<LayoutNode> nodes;
  nodes.reserve(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const DayGroup& group = groups[i];
    const bool isToday = group.day == todayDate;
    LayoutNode node;
    node.id = group.id;
    node.idealDistance = ideal.value(group.day, double(i + 1) * pixelsPerDay);
    node.width = nodeWidth(widths, group.id);
    node.label = isToday ? QStringLiteral("Today") : dayLabel(dayLabels, group.day);
    node.showRelativeTime = isToday;
    // A lone item of today shows relative time instead of a card time. A lone item of a later day
    // needs the card time, because its caption names only the day.
    node.showCardTime = group.itemCount() > 1 || !isToday;
    node.kind = group.kind;
    node.moves = group.moves;
    node.entries = group.entries;
    nodes.push_back(std::move(node));
  }
  return nodes;
}

// The groups are already split at the start of a day, so now should fall on the same day as the
// now given to group. The extents come last because they read the packed distances.
PackedLayout TimelineLayoutEngine::pack(const GroupedLayout& grouped, const WidthMap& widths,
                                        const QDateTime& now) const {
  PackedLayout result;
  result.pastNodes = buildPastNodes(grouped.pastGroups, grouped.uniquePastDays, widths, now);
  result.futureNodes = buildFutureNodes(grouped.futureGroups, widths, now);
  result.packedPast = packNodes(result.pastNodes);
  result.packedFuture = packNodes(result.futureNodes);
  result.pastExtent = sideExtent(result.pastNodes, result.packedPast);
  result.futureExtent = sideExtent(result.futureNodes, result.packedFuture);
  return result;
}

// An edit inside a list, such as a new title for the second of three moves, leaves this value
// unchanged; dataSignature reflects it.
std::uint64_t TimelineLayoutEngine::layoutInputSignature(const std::vector<Move>& resolvedMoves,
                                                         const std::vector<Move>& pendingMoves,
                                                         const QList<TimelineEntry>& entries,
                                                         const QDateTime& now) const {
  Hasher hash;
  // Mixing in today's start changes the value at local midnight even when the lists stay the same.
  hash.add(startOfDay(today(now), zone_));
  auto addMoveEnds = [&](const std::vector<Move>& moves) {
    hash.add(qint64(moves.size()));
    hash.add(moves.empty() ? std::string() : moves.front().id);
    hash.add(moves.empty() ? std::string() : moves.back().id);
  };
  addMoveEnds(resolvedMoves);
  addMoveEnds(pendingMoves);
  hash.add(qint64(entries.size()));
  hash.add(entries.isEmpty() ? QString() : entries.front().id);
  hash.add(entries.isEmpty() ? QString() : entries.back().id);
  return hash.value();
}

// Reads every item, so its cost grows with the lists and their texts. The order of items counts
// too.
std::uint64_t TimelineLayoutEngine::dataSignature(const std::vector<Move>& resolvedMoves,
                                                  const std::vector<Move>& pendingMoves,
                                                  const QList<TimelineEntry>& entries, const QDateTime& now) const {
  Hasher hash;
  hash.add(startOfDay(today(now), zone_));
  hash.add(qint64(resolvedMoves.size()));
  hash.add(qint64(pendingMoves.size()));
  hash.add(qint64(entries.size()));
  for (const Move& move : resolvedMoves) addMove(hash, "resolved", move);
  for (const Move& move : pendingMoves) addMove(hash, "pending", move);
  for (const TimelineEntry& entry : entries) {
    hash.add(entry.id);
    hash.add(entry.timestamp);
    hash.add(entry.entryType);
    hash.add(entry.title);
    hash.add(entry.preview);
    hash.add(entry.author);
  }
  return hash.value();
}

// Splits each distance into the tightest one the gaps allow and a slack on top. The gaps hold
// exactly when the slacks never fall below 0 and never decrease outwards, which turns packing into
// a monotone fit. Two nodes 260 wide with ideals 420 and 630 have tight distances 174 and 462 and
// slacks 246 and 168. The fit makes both slacks 207, so the nodes land at 381 and 669, each 39
// from its ideal.
DistanceMap packNodes(const std::vector<LayoutNode>& nodes) {
  DistanceMap result;
  if (nodes.empty()) return result;
  std::vector<double> tight(nodes.size());
  std::vector<double> slack(nodes.size());
  for (std::size_t j = 0; j < nodes.size(); ++j) {
    tight[j] = j == 0 ? centerGutter + nodes[0].width * 0.5
                      : tight[j - 1] + neighborGutter + (nodes[j - 1].width + nodes[j].width) * 0.5;
    slack[j] = nodes[j].idealDistance - tight[j];
  }
  const std::vector<double> pooled = pooledAdjacentViolators(slack, 0);
  result.reserve(qsizetype(nodes.size()));
  for (std::size_t j = 0; j < nodes.size(); ++j) result.insert(nodes[j].id, tight[j] + pooled[j]);
  return result;
}

// Keeps a stack of blocks with rising means; a value that breaks the order is merged downwards,
// and each block's members all get its mean. With a bound of 0, the values 3, 1, 2 first pool 3
// and 1 to a mean of 2, then leave the last 2 on its own, giving 2, 2, 2. Each merge removes a
// block, so the total work is linear.
std::vector<double> pooledAdjacentViolators(const std::vector<double>& values, double lowerBound) {
  struct Block {
    std::int64_t start;
    std::int64_t end;
    double weightedSum;
    double weight;
    double mean() const { return weightedSum / weight; }
  };
  if (values.empty()) return {};
  // The bottom block's huge weight holds the mean of anything pooled into it at the lower bound.
  constexpr double sentinelWeight = 1e12;
  std::vector<Block> stack{{-1, -1, lowerBound * sentinelWeight, sentinelWeight}};
  stack.reserve(values.size() + 1);
  for (std::size_t j = 0; j < values.size(); ++j) {
    stack.push_back({std::int64_t(j), std::int64_t(j), values[j], 1.0});
    // One merge can pull the mean below the next block down, so the check repeats. The bottom
    // block is never popped, since the loop needs two blocks.
    while (stack.size() >= 2 && stack.back().mean() < stack[stack.size() - 2].mean()) {
      const Block top = stack.back();
      stack.pop_back();
      Block& below = stack.back();
      below.end = top.end;
      below.weightedSum += top.weightedSum;
      below.weight += top.weight;
    }
  }
  std::vector<double> out(values.size(), lowerBound);
  for (const Block& block : stack) {
    // The bottom block still ends at -1 when nothing was pooled into it, and then covers no
    // output.
    if (block.end < 0) continue;
    // Pooling low values into the bottom block leaves its mean a tiny amount under the bound, and
    // max removes that remainder.
    const double value = std::max(lowerBound, block.mean());
    for (std::int64_t k = std::max<std::int64_t>(block.start, 0); k <= block.end; ++k) out[std::size_t(k)] = value;
  }
  return out;
}

// The today line sits in the middle of the view until the past needs more room: in a view of 1000,
// a past extent of 200 gives 500, and one of 900 gives 1080.
double todayX(double viewWidth, double pastExtent) { return std::max(viewWidth * 0.5, pastExtent + edgePadding); }

double contentWidth(double viewWidth, double pastExtent, double futureExtent) {
  return todayX(viewWidth, pastExtent) + std::max(viewWidth * 0.5, futureExtent + edgePadding);
}

double nodeCenterX(const LayoutNode& node, const DistanceMap& packed, double todayX, bool isPast) {
  const double distance = packed.value(node.id, node.idealDistance);
  return isPast ? todayX - distance : todayX + distance;
}

std::vector<LayoutNode> visibleNodes(const std::vector<LayoutNode>& nodes, const DistanceMap& packed, double todayX,
                                     bool isPast, std::optional<std::pair<double, double>> visibleRange) {
  if (!visibleRange || !std::isfinite(visibleRange->first) || !std::isfinite(visibleRange->second)) return nodes;
  const auto [lower, upper] = *visibleRange;
  // For a range from 1000 to 1800 the span is 800, so centres from 200 to 2600 are kept. The
  // bounds must be in ascending order, as a reversed range matches no node.
  const double span = upper - lower;
  std::vector<LayoutNode> result;
  for (const LayoutNode& node : nodes) {
    const double x = nodeCenterX(node, packed, todayX, isPast);
    if (x >= lower - span && x <= upper + span) result.push_back(node);
  }
  return result;
}

// Dropping a width that is no longer live counts as a change by itself, even with no reports.
bool applyWidthReports(WidthMap& measured, const WidthMap& reports, const QSet<QString>& liveIds) {
  bool changed = false;
  for (auto it = measured.begin(); it != measured.end();) {
    if (liveIds.contains(it.key())) {
      ++it;
    } else {
      it = measured.erase(it);
      changed = true;
    }
  }
  for (auto it = reports.constBegin(); it != reports.constEnd(); ++it) {
    const double width = it.value();
    if (!std::isfinite(width) || width <= 0 || !liveIds.contains(it.key())) continue;
    // A smaller difference leaves the stored width alone, so slow drift is still measured against
    // it: from 300, a report of 300.4 is ignored and a later 300.6 is taken.
    if (std::abs(width - measured.value(it.key(), 0)) > 0.5) {
      measured.insert(it.key(), width);
      changed = true;
    }
  }
  return changed;
}

}  // namespace kivo::timeline
