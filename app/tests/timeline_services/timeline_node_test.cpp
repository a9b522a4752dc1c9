/*
 * Follows timeline data from single records to what the strip shows. Items wrap a move or an entry
 * and supply title, badge, colour and time; the node helpers order them, count the hidden ones and
 * choose what a click opens; the strip model combines these with the layout engine and exposes
 * nodes as rows. The clock is fixed and the locale is US English, so time texts are stable. In the
 * model tests the sequence of calls matters: inputs, view width, visible range and reported widths
 * each change rows or places, and some work waits for the event loop.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontMetricsF>
#include <utility>

#include "Models/DateFormatter.h"
#include "Services/Moves/MoveListModel.h"
#include "Timeline/MarkdownLine.h"
#include "Timeline/TimelineNodeItems.h"
#include "Timeline/TimelineStripModel.h"
#include "../timeline_layout/timeline_fixtures.hpp"

using namespace timeline_test;
using kivo::Move;
using kivo::TimelineEntry;
using namespace kivo::timeline;

namespace {

// The title is optional so that untitled entries can be built; the preview carries markup and the
// id, which makes it easy to tell from any title.
TimelineEntry typed(const QString& id, const QDateTime& when, const QString& type,
                    std::optional<QString> title = QStringLiteral("A title")) {
  return TimelineEntry(id, title, when.toUTC(), type, QStringLiteral("Preview **bold** of ") + id, std::nullopt);
}

QStringList ids(const std::vector<TimelineItem>& items) {
  QStringList out;
  for (const auto& item : items) out << item.id();
  return out;
}

}  // namespace

// What a card reads from an entry or a move.
TEST(TimelineItem, EntryTitlesBadgesAndColours) {
  // Titles lose their markup and outer spaces, and one that is blank comes out empty. The badge is
  // the type in capitals with its spaces kept, and an empty type still gives a badge, an empty
  // one. Colours match the type exactly: "Decision" and " note" miss their entries over a capital
  // and a space, and get info like an unknown type.
  const struct {
    std::optional<QString> title;
    QString type;
    QString expectTitle;
    QString expectBadge;
    QString expectColour;
  } cases[] = {
      {std::nullopt, "decision", "", "DECISION", "success"},
      {QString(), "update", "", "UPDATE", "info"},
      {QStringLiteral(" \t\n "), "metric", "", "METRIC", "info"},
      {QStringLiteral("  **Ship** it "), "takeaway", "Ship it", "TAKEAWAY", "info"},
      {QStringLiteral("x"), "note", "x", "NOTE", "textTertiary"},
      {QStringLiteral("x"), "reference", "x", "REFERENCE", "accent"},
      {QStringLiteral("x"), "issue", "x", "ISSUE", "blocked"},
      {QStringLiteral("x"), "Decision", "x", "DECISION", "info"},
      {QStringLiteral("x"), " note", "x", " NOTE", "info"},
      {QStringLiteral("x"), "", "x", "", "info"},
  };
  for (const auto& c : cases) {
    const TimelineEntry entry = typed("e", now(), c.type, c.title);
    const TimelineItem item(entry);
    SCOPED_TRACE(c.type.toStdString());
    EXPECT_EQ(item.title(), c.expectTitle);
    ASSERT_TRUE(item.badge().has_value());
    EXPECT_EQ(*item.badge(), c.expectBadge);
    EXPECT_EQ(item.colorName(false), c.expectColour) << "the flag never matters for an entry";
    EXPECT_EQ(item.subtitle(), entry.normalizedPreview);
    EXPECT_FALSE(item.isMove());
  }
  // Without a usable title the preview is never the title, though the normalised title holds it.
  const TimelineEntry untitled = typed("u", now(), "note", std::nullopt);
  EXPECT_FALSE(untitled.normalizedTitle.isEmpty());
  EXPECT_EQ(TimelineItem(untitled).title(), "");

  // Created and answered on different days, which shows which of the two times the item reports.
  Move m = made("m", at(3, 30, 9), at(3, 31, 10));
  m.lede = "The lede";
  const TimelineItem move(m);
  EXPECT_EQ(move.timestamp(), at(3, 30, 9)) << "creation time, not the made time";
  EXPECT_EQ(move.title(), "Move m");
  EXPECT_EQ(move.subtitle(), "The lede");
  EXPECT_FALSE(move.badge().has_value());
  // The colour follows the flag passed in and not the move's own status: this move is made, yet
  // false gives accent.
  EXPECT_EQ(move.colorName(true), "success");
  EXPECT_EQ(move.colorName(false), "accent");
}

// Cards newest first (equal times: moves before entries, each in the given order), the hidden
// count, the node's colour and where a click goes.
TEST(TimelineNodeItems, OrderHiddenCountColourAndPick) {
  const std::vector<Move> moves{pending("p", at(3, 31, 9)), made("m", at(3, 31, 10))};
  const QList<TimelineEntry> entries{typed("e1", at(3, 31, 10), "issue"), typed("e2", at(3, 31, 11), "note")};
  // The entry at 11:00 leads, then the two items of 10:00 with the move first, then the move of
  // 09:00.
  EXPECT_EQ(ids(orderedItems(moves, entries)), (QStringList{"e2", "m", "e1", "p"}));

  // Three cards of a stack can be seen, so five leave two hidden. An unmade node reports none
  // whatever its count.
  EXPECT_EQ(hiddenCount(TimelineNodeKind::entryStack, 5), 2);
  EXPECT_EQ(hiddenCount(TimelineNodeKind::madeMoveStack, 2), 0);
  EXPECT_EQ(hiddenCount(TimelineNodeKind::unmadeMove, 5), 0);

  const QSet<QString> madeIds{"m"};
  // The newest item decides the colour, and a node without items falls back to accent. With both
  // moves m is newest and in the made set, hence success; for the entries it is the note at 11:00.
  EXPECT_EQ(nodeColorName({}, madeIds), "accent");
  EXPECT_EQ(nodeColorName(orderedItems(moves, {}), madeIds), "success");
  EXPECT_EQ(nodeColorName(orderedItems({moves[0]}, {}), madeIds), "accent");
  EXPECT_EQ(nodeColorName(orderedItems({}, entries), madeIds), "textTertiary");

  using Route = NodePick::Route;
  // None of these ids is in madeIds, and b and c share the latest time, so the stack case checks
  // both the route and the tie.
  const std::vector<Move> stack{made("a", at(3, 30, 9)), made("b", at(3, 30, 11)), made("c", at(3, 30, 11))};
  const struct {
    const char* name;
    TimelineNodeKind kind;
    std::vector<Move> moves;
    QList<TimelineEntry> entries;
    std::optional<Route> route;
    QString id;
  } cases[] = {
      {"made stack: the first of the latest, made or not", TimelineNodeKind::madeMoveStack, stack, {}, Route::resolved, "b"},
      {"made stack without moves opens its newest entry", TimelineNodeKind::madeMoveStack, {}, entries, Route::entry, "e2"},
      {"pending move", TimelineNodeKind::unmadeMove, {moves[0]}, {}, Route::pending, "p"},
      {"an unmade node's move that is made", TimelineNodeKind::unmadeMove, {moves[1]}, {}, Route::resolved, "m"},
      {"equal times: the move first", TimelineNodeKind::entryStack, {moves[1]}, {entries[0]}, Route::resolved, "m"},
      {"nothing to open", TimelineNodeKind::entryStack, {}, {}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In a made stack the moves come before any entries and go by the resolved route. Elsewhere
    // the newest item is taken, and for a move the made set chooses between resolved and pending.
    const auto pick = pickNode(c.kind, c.moves, c.entries, madeIds);
    ASSERT_EQ(pick.has_value(), c.route.has_value());
    // An empty pick has already been compared above and holds nothing to read.
    if (!pick) continue;
    EXPECT_EQ(pick->route, *c.route);
    // A pick carries either a move or an entry, so the entry is read only when the move is absent.
    EXPECT_EQ(pick->move ? QString::fromStdString(pick->move->id) : pick->entry->id, c.id);
  }
}

TEST(TimelineNodeItems, CardTime) {
  const QLocale us(QLocale::English, QLocale::UnitedStates);
  const kivo::DateFormatter clock = cardClockFormatter(us, berlin());
  const QDateTime when = at(3, 31, 9, 5);
  // The first flag asks for relative time and the second for the clock time. Relative wins when
  // both are set, the clock is used when it stands alone, and with neither the text is empty.
  EXPECT_EQ(cardTimeText(when, false, true, now(), clock, us), "9:05 AM");
  EXPECT_EQ(cardTimeText(when, true, true, now(), clock, us),
            kivo::DateFormatter::relative(when, now(), kivo::DateFormatter::Style::shortStyle, us));
  EXPECT_NE(cardTimeText(when, true, false, now(), clock, us), "9:05 AM");
  EXPECT_EQ(cardTimeText(when, false, false, now(), clock, us), "");
}

// The one-line preview: runs with their styles, links as text, headings bold, cut with an ellipsis.
TEST(MarkdownLine, RunsAndElision) {
  // The blank line between heading and paragraph becomes a single space, which goes to the
  // following plain run and so is not bold. The link keeps its label and loses its target, and the
  // label merges with the plain text around it into one run.
  const auto runs = markdownRuns(QStringLiteral("# Plan\n\nShip *soon*, see [the notes](https://x.test) and `make`"));
  const std::vector<TextRun> expected{{"Plan", true, false, false},
                                      {" Ship ", false, false, false},
                                      {"soon", false, true, false},
                                      {", see the notes and ", false, false, false},
                                      {"make", false, false, true}};
  EXPECT_EQ(runs, expected);

  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(12);
  const auto all = elideRuns(runs, font, 10000);
  // Text that fits comes back unchanged, without an ellipsis.
  EXPECT_EQ(all, runs);
  const auto cut = elideRuns(runs, font, 80);
  ASSERT_FALSE(cut.empty());
  EXPECT_TRUE(cut.back().text.endsWith(QChar(0x2026)));
  // Each run is measured in its own font, since bold and code text have other widths than plain
  // text. The ellipsis is part of the last run and so has to fit within the limit too.
  double width = 0;
  for (const auto& run : cut) width += QFontMetricsF(runFont(run, font)).horizontalAdvance(run.text);
  EXPECT_LE(width, 80);
}

namespace {

struct Strip {
  // The clock is a callback that returns the fixed time, so the layout and the relative texts
  // agree on what today is.
  TimelineStripModel model{engine(), QLocale(QLocale::English, QLocale::UnitedStates), [] { return now(); }};
  QStringList nodeIds() const {
    QStringList out;
    // Reads through the model's public roles, so the ids reflect the current window and not the
    // full layout.
    for (int i = 0; i < model.rowCount(); ++i) out << model.data(model.index(i), TimelineStripModel::NodeIdRole).toString();
    return out;
  }
  QVariant value(int row, int role) const { return model.data(model.index(row), role); }
};

// The whole layout of the engine's test: a pending move A yesterday 10:00, made B (09:00) and C
// (15:00) yesterday, an entry E three days ago, a pending move F today.
void wholeLayout(TimelineStripModel& model) {
  model.setInputs({made("B", at(3, 30, 9)), made("C", at(3, 30, 15))},
                  {pending("A", at(3, 30, 10)), pending("F", at(3, 31, 9))}, {timeline_test::entry("E", at(3, 28, 9))});
}

}  // namespace

// Rows are the nodes at their places on the strip; the window follows the visible range, and a
// node that stays keeps its row.
TEST(TimelineStripModel, RowsPlacesAndWindow) {
  Strip s;
  s.model.setViewWidth(1200);
  wholeLayout(s.model);
  // Past nodes come first, nearest to today leading, and the future ones follow; row order is
  // therefore not left to right.
  EXPECT_EQ(s.nodeIds(), (QStringList{"past-move-A", "past-made-move-1743289200", "past-entry-1743116400", "future-move-F"}));
  EXPECT_DOUBLE_EQ(s.model.todayX(), 1060);
  EXPECT_DOUBLE_EQ(s.model.contentWidth(), 1660);
  QList<double> xs;
  for (int i = 0; i < 4; ++i) xs << s.value(i, TimelineStripModel::CenterXRole).toDouble();
  EXPECT_EQ(xs, (QList<double>{886, 598, 310, 1270}));
  EXPECT_EQ(s.value(0, TimelineStripModel::CardsBelowRole).toBool(), false);
  EXPECT_EQ(s.value(1, TimelineStripModel::CardsBelowRole).toBool(), true);
  EXPECT_EQ(s.value(1, TimelineStripModel::ColorNameRole).toString(), "success");
  EXPECT_EQ(s.value(1, TimelineStripModel::LabelRole).toString(), "Mar 30");

  // Connected after the first layout, so the counters see only what the window changes cause. They
  // count signals, not rows: three removals mean that the rows went one at a time.
  int removed = 0, inserted = 0, reset = 0;
  QObject::connect(&s.model, &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
  QObject::connect(&s.model, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
  QObject::connect(&s.model, &QAbstractItemModel::modelReset, [&] { ++reset; });
  // Visible 1300..1400: the window runs 1200..1500, which holds only F's centre.
  s.model.setVisibleRange(1300, 1400);
  EXPECT_EQ(s.nodeIds(), (QStringList{"future-move-F"}));
  EXPECT_EQ(removed, 3);
  // Widened by its own length on each side, the range becomes -1200..2400 and takes in all four
  // centres.
  s.model.setVisibleRange(0, 1200);
  EXPECT_EQ(s.nodeIds().size(), 4);
  EXPECT_EQ(inserted, 3) << "F kept its row";
  // A reset would make a view rebuild its delegates, including that of the node that stayed.
  EXPECT_EQ(reset, 0);

  // A measured width repacks, and the places follow.
  s.model.reportWidth("future-move-F", 200);
  EXPECT_DOUBLE_EQ(s.model.layoutState().layout().futureExtent, 210 + 100);
  // A's narrower card changes the tightest places: 44 + 50 = 94, then 94 + 50 + 28 + 130 = 302,
  // then 288 more. The past side shrinks as well, its last centre at 630 and its edge at 760,
  // which moves the today line to 940. That is why the checks below subtract from todayX() and not
  // from 1060.
  s.model.reportWidth("past-move-A", 100);
  // Tight 94, 302, 590; slacks 116, -92, 40 pool to 12, 12, 40: A at 106, its stack neighbour at 314.
  EXPECT_DOUBLE_EQ(s.value(0, TimelineStripModel::CenterXRole).toDouble(), s.model.todayX() - 106);
  EXPECT_DOUBLE_EQ(s.value(1, TimelineStripModel::CenterXRole).toDouble(), s.model.todayX() - 314);
  EXPECT_FALSE(s.model.animatesPositions()) << "a measurement moves nodes at once";
  s.model.setInputs({}, {pending("A", at(3, 30, 10))}, {});
  EXPECT_TRUE(s.model.animatesPositions()) << "a data rebuild moves them smoothly";
}

// A width measured while the model tells its views of a new layout is applied before the sync
// ends, not left for some later one.
TEST(TimelineStripModel, AWidthReportedWhileTheLayoutIsAppliedRepacksAtOnce) {
  Strip s;
  s.model.setViewWidth(1200);
  bool reported = false;
  QObject::connect(&s.model, &TimelineStripModel::layoutApplied, [&] {
    // The report causes another repack, which can raise the signal again; the flag keeps it to one
    // report.
    if (!std::exchange(reported, true)) s.model.reportWidth("future-move-F", 200);
  });
  wholeLayout(s.model);
  // Without this check a signal that never came would show up merely as a wrong extent of 340.
  ASSERT_TRUE(reported);
  EXPECT_DOUBLE_EQ(s.model.layoutState().layout().futureExtent, 210 + 100);
}

// A stack of five entries fans its three newest: the front card and two shells at (6, 5) and
// (12, 10), and two hidden; only the front card has a time; the selection marks its card.
TEST(TimelineStripModel, CardsOfAStack) {
  Strip s;
  QList<TimelineEntry> five;
  // Hours 9 to 13 in ascending order, so the model has to reverse them to put e13 in front.
  for (int h = 9; h < 14; ++h) five.append(timeline_test::entry(QStringLiteral("e%1").arg(h), at(3, 29, h)));
  s.model.setInputs({}, {}, five);
  // Set after the inputs, so the existing row has to pick up the selection.
  s.model.setSelectedId("e12");
  ASSERT_EQ(s.model.rowCount(), 1);
  // Hidden cards are counted here, while the card list below leaves them out altogether.
  EXPECT_EQ(s.value(0, TimelineStripModel::HiddenCountRole).toInt(), 2);
  const QVariantList cards = s.value(0, TimelineStripModel::CardsRole).toList();
  ASSERT_EQ(cards.size(), 3);
  const struct {
    const char* id;
    double x, y;
    bool front, selected;
    const char* time;
  } expected[] = {{"e13", 0, 0, true, false, "1:00 PM"}, {"e12", 6, 5, false, true, ""}, {"e11", 12, 10, false, false, ""}};
  for (int i = 0; i < 3; ++i) {
    const QVariantMap card = cards[i].toMap();
    SCOPED_TRACE(i);
    EXPECT_EQ(card["itemId"].toString(), expected[i].id);
    EXPECT_EQ(card["offsetX"].toDouble(), expected[i].x);
    // Each step back adds 6 across and 5 down, so the third card lies at 12, 10.
    EXPECT_EQ(card["offsetY"].toDouble(), expected[i].y);
    EXPECT_EQ(card["front"].toBool(), expected[i].front);
    EXPECT_EQ(card["selected"].toBool(), expected[i].selected);
    EXPECT_EQ(card["timeText"].toString(), expected[i].time);
    EXPECT_EQ(card["badge"].toString(), "JOURNAL");
  }
  // Two pending moves of one unmade node would lie on one another; a made move shows its block dots.
  Move m = made("m", at(3, 31, 9));
  m.blocks = kivo::MoveBlock::parseBlocks(R"([{"type":"text","id":"b1","content":"x"},{"type":"text","id":"b2","content":"y"}])");
  Move p = pending("p", at(3, 31, 10));
  // Both moves get the same two blocks, so a difference in their dots can come only from status
  // and response.
  p.blocks = m.blocks;
  // Only b2 is answered, which turns the second dot of the pending card to success and leaves the
  // first at accent. The made card shows success for both, although it was given no response.
  p.response = std::map<std::string, std::string>{{"b2", "yes"}};
  s.model.setInputs({m}, {p}, {});
  // Both moves are today's, yet they form two nodes, with the pending one in the first row.
  ASSERT_EQ(s.model.rowCount(), 2);
  const QVariantMap pendingCard = s.value(0, TimelineStripModel::CardsRole).toList()[0].toMap();
  EXPECT_EQ(pendingCard["dots"].toStringList(), (QStringList{"accent", "success"}));
  EXPECT_EQ(pendingCard["offsetX"].toDouble(), 0);
  const QVariantMap madeCard = s.value(1, TimelineStripModel::CardsRole).toList()[0].toMap();
  EXPECT_EQ(madeCard["dots"].toStringList(), (QStringList{"success", "success"}));
  // Today's nodes show relative time, unlike the clock time on the stack of 29 March above.
  EXPECT_EQ(pendingCard["timeText"].toString(),
            kivo::DateFormatter::relative(at(3, 31, 10), now(), kivo::DateFormatter::Style::shortStyle,
                                          QLocale(QLocale::English, QLocale::UnitedStates)));
}

// A click runs exactly one callback with one item; the scroll to today is asked for once per model.
TEST(TimelineStripModel, PickRoutesAndCentresOnce) {
  Strip s;
  wholeLayout(s.model);
  QStringList calls;
  // The callbacks are given in the order pending, resolved, entry.
  s.model.setCallbacks({[&](const Move& m) { calls << "pending " + QString::fromStdString(m.id); },
                        [&](const Move& m) { calls << "resolved " + QString::fromStdString(m.id); },
                        [&](const TimelineEntry& e) { calls << "entry " + e.id; }});
  // The made stack passes on its newest move, C of 15:00, and B is not reported. The unknown id
  // after the loop adds no call.
  for (const QString& id : s.nodeIds()) s.model.pick(id);
  s.model.pick("no-such-node");
  EXPECT_EQ(calls, (QStringList{"pending A", "resolved C", "entry E", "pending F"}));

  s.model.appeared();
  s.model.appeared();
  // Two appearances in one turn have queued the request but not delivered it; the count changes
  // once events are processed, and a later appearance does not raise it again.
  EXPECT_EQ(s.model.initialCenterRequest(), 0) << "asked for after the current turn";
  QCoreApplication::processEvents();
  s.model.appeared();
  QCoreApplication::processEvents();
  EXPECT_EQ(s.model.initialCenterRequest(), 1);
  Strip fresh;
  fresh.model.appeared();
  QCoreApplication::processEvents();
  // The limit of one belongs to the model and not to the process, so a new model asks for its own
  // scroll.
  EXPECT_EQ(fresh.model.initialCenterRequest(), 1);
}

// Moves given from QML read back as the records they came from; a map without an id is no move.
TEST(TimelineStripModel, MovesFromMaps) {
  // Different creation and answer times would expose a conversion that mixed them up.
  Move m = made("m", at(3, 30, 9), at(3, 31, 10));
  m.lede = "Lede";
  m.agentId = "agent";
  m.response = std::map<std::string, std::string>{{"b1", "yes"}};
  const std::optional<Move> back = kivo::moveFromVariant(kivo::moveToVariant(m));
  // The fields below are read through the optional, so an empty result has to stop the test.
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->id, m.id);
  EXPECT_EQ(back->title, m.title);
  EXPECT_EQ(back->lede, m.lede);
  EXPECT_EQ(back->agentId, m.agentId);
  EXPECT_EQ(back->status, kivo::MoveStatus::made);
  EXPECT_EQ(back->createdAt, m.createdAt);
  EXPECT_EQ(back->madeAt, m.madeAt);
  EXPECT_EQ(back->response, m.response);
  // A missing response stays missing on the way back and does not become an empty map, so an
  // unanswered move remains distinguishable.
  EXPECT_FALSE(kivo::moveFromVariant(kivo::moveToVariant(pending("p", now())))->response.has_value());
  // Blocks are accepted as JSON text inside the map, and a map with little more than an id is
  // still read as a move.
  QVariantMap withBlocks{{"id", "x"}, {"blocks", R"([{"type":"text","id":"b1","content":"a"}])"}};
  ASSERT_EQ(kivo::moveFromVariant(withBlocks)->blocks.size(), 1u);
  EXPECT_FALSE(kivo::moveFromVariant({{"title", "no id"}}).has_value());
}
