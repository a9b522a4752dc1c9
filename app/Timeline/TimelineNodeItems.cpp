/*
 * Turns a node's moves and entries into one list of card items, newest first, and derives from
 * them the node's colour, the number of cards not shown and the item a click opens. A TimelineItem
 * holds just a pointer to its move or entry, so the containers given to orderedItems must outlive
 * the items it returns and stay unchanged meanwhile. nodeColorName looks at the front item alone
 * and so relies on a list already in that order. pickNode returns copies, which stay valid after
 * its inputs are gone.
 */
#include "Timeline/TimelineNodeItems.h"

#include <algorithm>
#include <utility>

#include "Timeline/TimelineDays.h"

namespace kivo::timeline {

QString TimelineItem::id() const { return isMove() ? QString::fromStdString(move()->id) : entry()->id; }

QDateTime TimelineItem::timestamp() const { return isMove() ? toDateTime(move()->createdAt) : entry()->timestamp; }

QString TimelineItem::title() const {
  if (isMove()) return QString::fromStdString(move()->title);
  const auto& title = entry()->title;
  // The raw title decides and the normalised one is shown: a missing title, or one of blanks
  // alone, gives an empty string even if normalizedTitle holds text.
  return title && !title->trimmed().isEmpty() ? entry()->normalizedTitle : QString();
}

QString TimelineItem::subtitle() const {
  return isMove() ? QString::fromStdString(move()->lede) : entry()->normalizedPreview;
}

std::optional<QString> TimelineItem::badge() const {
  if (isMove()) return std::nullopt;
  return entry()->entryType.toUpper();
}

QString TimelineItem::colorName(bool isResolved) const {
  if (isMove()) return isResolved ? QStringLiteral("success") : QStringLiteral("accent");
  const QString& type = entry()->entryType;
  if (type == u"decision") return QStringLiteral("success");
  if (type == u"note") return QStringLiteral("textTertiary");
  if (type == u"reference") return QStringLiteral("accent");
  if (type == u"issue") return QStringLiteral("blocked");
  return QStringLiteral("info");  // "update", "metric", "takeaway" and anything else
}

std::vector<TimelineItem> orderedItems(const std::vector<Move>& moves, const QList<TimelineEntry>& entries) {
  // Each timestamp is made once, not at each comparison (a day of a thousand moves sorted on every
  // click took milliseconds).
  std::vector<std::pair<QDateTime, TimelineItem>> keyed;
  keyed.reserve(moves.size() + std::size_t(entries.size()));
  for (const Move& move : moves) keyed.emplace_back(toDateTime(move.createdAt), TimelineItem(move));
  for (const TimelineEntry& entry : entries) keyed.emplace_back(entry.timestamp, TimelineItem(entry));
  // Comparing with > puts later times first, and the stable sort leaves equal times as they were
  // added: a move at 10:00 comes before an entry at 10:00.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<TimelineItem> items;
  items.reserve(keyed.size());
  for (auto& [time, item] : keyed) items.push_back(std::move(item));
  return items;
}

int hiddenCount(TimelineNodeKind kind, std::size_t itemCount) {
  if (kind == TimelineNodeKind::unmadeMove) return 0;
  // The count becomes an int before the subtraction, since an unsigned 2 - 3 would wrap: 5 items
  // give 2 hidden, while 2 items give -1, which is raised to 0.
  return std::max(int(itemCount) - maxFanItems, 0);
}

namespace {
bool isResolvedItem(const TimelineItem& item, const QSet<QString>& resolvedMoveIds) {
  return !item.isMove() || resolvedMoveIds.contains(item.id());
}
}  // namespace

QString nodeColorName(const std::vector<TimelineItem>& items, const QSet<QString>& resolvedMoveIds) {
  if (items.empty()) return QStringLiteral("accent");
  return items.front().colorName(isResolvedItem(items.front(), resolvedMoveIds));
}

std::optional<NodePick> pickNode(TimelineNodeKind kind, const std::vector<Move>& moves,
                                 const QList<TimelineEntry>& entries, const QSet<QString>& resolvedMoveIds) {
  // Handled before the items are merged, so a newer entry in the same node does not win the click.
  // A stack without moves falls through to the general choice below.
  if (kind == TimelineNodeKind::madeMoveStack && !moves.empty()) {
    // The first of the latest creation time, as a stable newest-first sort would put it.
    const auto latest = std::max_element(moves.begin(), moves.end(),
                                         [](const Move& a, const Move& b) { return a.createdAt < b.createdAt; });
    const auto first = std::find_if(moves.begin(), moves.end(),
                                    [&](const Move& m) { return m.createdAt == latest->createdAt; });
    return NodePick{NodePick::Route::resolved, *first, std::nullopt};
  }
  const std::vector<TimelineItem> items = orderedItems(moves, entries);
  if (items.empty()) return std::nullopt;
  const TimelineItem& newest = items.front();
  if (!newest.isMove()) return NodePick{NodePick::Route::entry, std::nullopt, *newest.entry()};
  const auto route = isResolvedItem(newest, resolvedMoveIds) ? NodePick::Route::resolved : NodePick::Route::pending;
  return NodePick{route, *newest.move(), std::nullopt};
}

DateFormatter cardClockFormatter(const QLocale& locale, const QTimeZone& zone) {
  return DateFormatter::withPattern(QStringLiteral("h:mm a"), locale, zone);
}

QString cardTimeText(const QDateTime& timestamp, bool showRelativeTime, bool showCardTime, const QDateTime& now,
                     const DateFormatter& clock, const QLocale& locale) {
  // Relative time wins when both flags are set.
  if (showRelativeTime) return DateFormatter::relative(timestamp, now, DateFormatter::Style::shortStyle, locale);
  return showCardTime ? clock.format(timestamp) : QString();
}

}  // namespace kivo::timeline
