#pragma once
// What one node of the timeline strip shows and does: its moves and entries as one list of cards
// (a move and an entry look alike to a card), newest first; how many cards show and how many are
// counted as hidden; the node's colour; and which one item a click on any of its cards opens.
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>
#include <variant>
#include <vector>

#include "Models/DateFormatter.h"
#include "Models/Move.h"
#include "Models/TimelineEntry.h"
#include "Timeline/TimelineLayout.h"

namespace kivo::timeline {

// One card's item: a move or an entry, read through the same members.
class TimelineItem {
 public:
  explicit TimelineItem(const Move& move) : payload_(&move) {}
  explicit TimelineItem(const TimelineEntry& entry) : payload_(&entry) {}

  bool isMove() const { return std::holds_alternative<const Move*>(payload_); }
  const Move* move() const { return isMove() ? std::get<const Move*>(payload_) : nullptr; }
  const TimelineEntry* entry() const { return isMove() ? nullptr : std::get<const TimelineEntry*>(payload_); }

  QString id() const;
  // A move's creation time (never its made time), an entry's timestamp.
  QDateTime timestamp() const;
  // A move's title; an entry's normalised title when its own title has text, else empty (the
  // preview is never shown as a title).
  QString title() const;
  // A move's lede, an entry's normalised preview.
  QString subtitle() const;
  // An entry's type in upper case; none for a move.
  std::optional<QString> badge() const;
  // The palette name of the item's colour: a move is "success" when resolved, else "accent"; an
  // entry's type decides (exact, case-sensitive), "info" for any type not listed.
  QString colorName(bool isResolved) const;

 private:
  std::variant<const Move*, const TimelineEntry*> payload_;
};

// Cards a node fans at most.
inline constexpr int maxFanItems = 3;

// The node's moves then its entries, sorted newest first; equal times keep that order. The items
// point into `moves` and `entries`.
std::vector<TimelineItem> orderedItems(const std::vector<Move>& moves, const QList<TimelineEntry>& entries);
// Items beyond the fanned ones; an unmade move's node never counts any.
int hiddenCount(TimelineNodeKind kind, std::size_t itemCount);
// The colour of the newest item ("accent" for a node without items); a move is resolved when its id
// is among the made ids, an entry always.
QString nodeColorName(const std::vector<TimelineItem>& items, const QSet<QString>& resolvedMoveIds);

// What a click on a node opens: exactly one item through one of three routes, or nothing.
struct NodePick {
  enum class Route { pending, resolved, entry };
  Route route;
  std::optional<Move> move;
  std::optional<TimelineEntry> entry;
};
// A made-move stack opens its latest created move as made (whatever the made ids say); any other
// node its newest item: an entry as an entry, a move as made or pending by the made ids.
std::optional<NodePick> pickNode(TimelineNodeKind kind, const std::vector<Move>& moves,
                                 const QList<TimelineEntry>& entries, const QSet<QString>& resolvedMoveIds);

// The clock time of a card ("h:mm a"); made once and shared by every card.
DateFormatter cardClockFormatter(const QLocale& locale, const QTimeZone& zone);
// The time on a front card: relative to now (abbreviated units) with `showRelativeTime`, else the
// clock time with `showCardTime`, else none.
QString cardTimeText(const QDateTime& timestamp, bool showRelativeTime, bool showCardTime, const QDateTime& now,
                     const DateFormatter& clock, const QLocale& locale);

}  // namespace kivo::timeline
