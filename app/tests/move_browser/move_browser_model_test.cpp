// The move browser's logic: order, selection, resets and reports, the read-only answer texts, the
// sections shown, the header's names and dates, and the empty stack.
#include <gtest/gtest.h>


#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QLocale>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTimeZone>
#include <tuple>

#include "Cockpit/OverlayLayer/OverlayController.h"
#include "Moves/DotRow.h"
#include "Moves/MoveBrowserModel.h"
#include "Services/Moves/MoveListModel.h"

#include "kivo_plugin_import.hpp"

namespace {

using kivo::BlockRow;
using kivo::Move;
using kivo::MoveBrowserModel;
using kivo::MoveBrowserRows;
using kivo::MoveBrowserServices;
namespace browser = kivo::browser;

// The dates below are read in UTC and US English, set before any formatter is made.
const bool kBrowserClock = [] {
  qputenv("TZ", "UTC");
  // The expected texts depend on this locale: "3:01 PM" needs its 12-hour clock and "Mar 5, 2025"
  // its month names and order.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  return true;
}();

// Times in these tests are small minute counts from one base: minute(1) is 1741183260 seconds and
// minute(61) is 15:01.
base::SysTime minute(int m) {
  return base::SysTime(std::chrono::seconds(1741183200 + 60 * m));  // 2025-03-05 14:00 UTC
}

// An answer time and the state "made" are set together, so a move without the third argument is
// pending and has no answer time. The title comes from the id: "a" gives "Move a".
Move stacked(const std::string& id, int created, std::optional<int> made = std::nullopt, const std::string& blocks = "[]") {
  Move m;
  m.id = id;
  m.title = "Move " + id;
  m.createdAt = minute(created);
  if (made) {
    m.madeAt = minute(*made);
    m.status = kivo::MoveStatus::made;
  }
  m.blocks = kivo::MoveBlock::parseBlocks(blocks);
  return m;
}

// Knows one agent and returns nothing for other ids, so both ways of naming an agent can be
// tested: the name looked up and the name made from the id.
MoveBrowserServices agents() {
  MoveBrowserServices s;
  s.agentName = [](const QString& id) -> std::optional<QString> {
    if (id == "agent-ada") return QString("Ada the Planner");
    return std::nullopt;
  };
  return s;
}

QStringList ids(const std::vector<Move>& moves) {
  QStringList out;
  for (const Move& m : moves) out << QString::fromStdString(m.id);
  return out;
}

// Reads the ids from the recorded signals in the order they were sent. The first argument of a
// report is the move's record as a map.
QStringList reported(const QSignalSpy& spy) {
  QStringList out;
  for (const auto& args : spy) out << args.at(0).toMap().value("id").toString();
  return out;
}

// The sort key is the answer time if there is one, otherwise the creation time. The keys here are
// a 5, d 4, c 3, b 3 and e 0, although a was created before b, c and d.
TEST(MoveBrowserModel, NewestFirstByAnswerTimeTiesKeepTheHostsOrder) {
  // a: created first, answered last; b and c share a key (b pending at 3, c answered at 3).
  const std::vector<Move> moves = {stacked("c", 2, 3), stacked("a", 1, 5), stacked("b", 3), stacked("d", 4),
                                   stacked("e", 0, 0)};
  EXPECT_EQ(ids(browser::sortedMoves(moves)), QStringList({"a", "d", "c", "b", "e"}));
  // The same tied pair given the other way round comes out the other way round, which holds only
  // if the sort is stable.
  const std::vector<Move> swapped = {stacked("b", 3), stacked("c", 2, 3)};
  EXPECT_EQ(ids(browser::sortedMoves(swapped)), QStringList({"b", "c"}));
}

// The sorted order is new (6), mid (4), old (2). A reset reports the selected move once; if the
// initial move is not in the first row, the selection also moves, which is a report of its own. So
// "old" in row 2 is reported twice and "new" in row 0 once. An initial id that is not in the stack
// falls back to row 0.
TEST(MoveBrowserModel, InitialMoveIsSelectedAndReportedAResetThatMovesReportsTwice) {
  const std::vector<Move> moves = {stacked("old", 1, 2), stacked("new", 5, 6), stacked("mid", 3, 4)};
  struct Row {
    std::optional<QString> initial;
    int selected;
    QStringList reports;
  };
  const Row rows[] = {
      {std::nullopt, 0, {"new"}},
      {QString("nowhere"), 0, {"new"}},
      {QString("new"), 0, {"new"}},
      {QString("old"), 2, {"old", "old"}},
  };
  for (const Row& r : rows) {
    MoveBrowserModel model(agents());
    QSignalSpy spy(&model, &MoveBrowserModel::selectionReported);
    // The rows are built once, with the initial move's row selected as they are reset: no row is
    // told afterwards that its selection changed, and the view's state changes once.
    std::vector<int> selectedAtReset;
    // Reads the selected role inside the reset signal, as an attached view would. If the selection
    // were set only after the reset, this would find row 0 even when the initial move is in row 2.
    QObject::connect(model.rowModel(), &QAbstractItemModel::modelReset, [&] {
      for (int i = 0; i < model.rowModel()->rowCount(); ++i)
        if (model.rowModel()->index(i).data(MoveBrowserRows::SelectedRole).toBool()) selectedAtReset.push_back(i);
    });
    // Both spies are made before setMoves so that they see what the first load sends.
    QSignalSpy told(model.rowModel(), &QAbstractItemModel::dataChanged);
    QSignalSpy state(&model, &MoveBrowserModel::stateChanged);
    model.setMoves(moves, r.initial);
    EXPECT_EQ(model.safeSelectedIndex(), r.selected);
    EXPECT_EQ(reported(spy), r.reports) << r.initial.value_or("none").toStdString();
    EXPECT_EQ(selectedAtReset, std::vector<int>{r.selected});
    EXPECT_EQ(told.count(), 0);
    EXPECT_EQ(state.count(), 1);
  }
}

// The signature decides whether a new list is another stack. If it differs, the selection goes
// back to the initial move and is reported; if it is the same, the records are replaced quietly.
TEST(MoveBrowserModel, SignatureChangesResetAndReportAgainOthersKeepTheSelection) {
  MoveBrowserModel model(agents());
  QSignalSpy spy(&model, &MoveBrowserModel::selectionReported);
  std::vector<Move> moves = {stacked("a", 1, 2), stacked("b", 3), stacked("c", 5)};
  // Each move gives its id, creation time in seconds and state, in the order the list was given.
  // The answer time is not part of the text: "a" was answered at minute 2 but shows only its
  // creation at minute 1, 1741183260.0.
  EXPECT_EQ(browser::movesSignature(moves), "a-1741183260.0-made|b-1741183380.0-pending|c-1741183500.0-pending");
  model.setMoves(moves, QString("b"));
  // The sorted order is c, b, a, so going on from b reaches a in row 2. The two reports of b
  // before it come from the first load.
  model.goNext();
  EXPECT_EQ(reported(spy), QStringList({"b", "b", "a"}));
  spy.clear();

  // Same ids, times and states: the records change, the selection stays, nothing is reported.
  moves[0].title = "Renamed";
  // The initial id is passed again but must not take effect, or the selection would jump from a
  // back to b.
  model.setMoves(moves, QString("b"));
  EXPECT_EQ(model.safeSelectedIndex(), 2);
  EXPECT_EQ(model.rows().at(2).toMap().value("title"), "Renamed");
  EXPECT_TRUE(spy.isEmpty());

  struct Change {
    const char* what;
    std::function<void(std::vector<Move>&)> apply;
  };
  // The changes build on one another, since each works on the list the last one left. By
  // "reordered" the list is b, c, z with the sort keys 9, 5 and 0, so swapping its ends leaves the
  // sorted order as it was and only the order given differs. Move b stays in the list throughout,
  // as the checks need it.
  const Change changes[] = {
      {"answered", [](std::vector<Move>& m) { m[1].status = kivo::MoveStatus::made; m[1].madeAt = minute(9); }},
      {"added", [](std::vector<Move>& m) { m.push_back(stacked("z", 0)); }},
      {"removed", [](std::vector<Move>& m) { m.erase(m.begin()); }},
      {"reordered", [](std::vector<Move>& m) { std::swap(m.front(), m.back()); }},
      {"created again", [](std::vector<Move>& m) { m.back().createdAt += std::chrono::milliseconds(250); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    model.goNext();  // away from the initial move where possible
    spy.clear();
    c.apply(moves);
    model.setMoves(moves, QString("b"));
    // Stops here if nothing was reported, because last() needs a list that is not empty.
    ASSERT_FALSE(spy.isEmpty());
    // Looks at the last report only, since their number depends on whether the selection had to
    // move.
    EXPECT_EQ(reported(spy).last(), "b");
    EXPECT_EQ(model.currentMove()->id, "b");
  }
  Move fraction = stacked("x", 0);
  fraction.createdAt += std::chrono::milliseconds(250);
  // A part of a second is kept in the signature: 250 ms gives .25, while whole seconds end in .0.
  // Two moves created within the same second therefore still differ.
  EXPECT_EQ(browser::movesSignature({fraction}), "x-1741183200.25-pending");
}

TEST(MoveBrowserModel, PagerStopsAtBothEndsAndAnEmptyStackShowsZeroOfZero) {
  MoveBrowserModel model(agents());
  QSignalSpy spy(&model, &MoveBrowserModel::selectionReported);
  // Move b is the newer one, so it is in row 0 and a in row 1.
  model.setMoves({stacked("a", 1), stacked("b", 2)}, std::nullopt);
  spy.clear();
  EXPECT_EQ(model.positionText(), "1 of 2");
  EXPECT_FALSE(model.canGoPrevious());
  EXPECT_TRUE(model.canGoNext());
  // A step past an end changes nothing and reports nothing; it does not wrap round.
  model.goPrevious();
  EXPECT_TRUE(spy.isEmpty());
  model.goNext();
  EXPECT_EQ(model.positionText(), "2 of 2");
  EXPECT_FALSE(model.canGoNext());
  model.goNext();
  // Selecting the row that is already selected sends no report, so the single "a" comes from the
  // first goNext.
  model.select(1);
  EXPECT_EQ(reported(spy), QStringList({"a"}));
  model.select(0);
  EXPECT_EQ(reported(spy), QStringList({"a", "b"}));

  MoveBrowserModel single(agents());
  single.setMoves({stacked("only", 1)}, std::nullopt);
  EXPECT_FALSE(single.canGoPrevious());
  EXPECT_FALSE(single.canGoNext());

  MoveBrowserModel empty(agents());
  QSignalSpy none(&empty, &MoveBrowserModel::selectionReported);
  // An initial id with no moves to match must not select anything, and the calls after it must
  // leave the empty stack as it is.
  empty.setMoves({}, QString("x"));
  empty.goNext();
  empty.goPrevious();
  empty.select(0);
  EXPECT_EQ(empty.positionText(), "0 of 0");
  EXPECT_FALSE(empty.hasCurrent());
  EXPECT_FALSE(empty.canGoPrevious());
  EXPECT_FALSE(empty.canGoNext());
  EXPECT_TRUE(empty.rows().isEmpty());
  EXPECT_TRUE(empty.currentValue().isEmpty());
  EXPECT_TRUE(none.isEmpty());
}

// Goes from a stored answer text to what the panel shows. An answer that cannot be read as its
// kind is shown as it was stored, so nothing the user gave is lost from view.
TEST(MoveBrowserModel, RecordedAnswersReadAsText) {
  struct Row {
    std::string block;
    std::optional<std::string> stored;
    const char* prompt;
    const char* shown;
  };
  const char* missing = "No response recorded.";
  // A list answer is read as a JSON list of texts or else split at commas, with blank items
  // dropped. With the options "x,y", "z" and "x", the answer "x,y,z" gives "x,y" and "z", because
  // a whole option wins over a split; "x, y" has a space the option lacks, so it splits into x and
  // y. "[1, 2]" is no list of texts and falls to the comma split. If no item is left, as with ",
  // ,,", the stored text stays.
  const Row rows[] = {
      {R"({"type":"choice","question":"Pick","options":["A","B"]})", "  B \n", "Pick", "B"},
      {R"({"type":"freeform","question":"Why?"})", std::nullopt, "Why?", missing},
      {R"({"type":"freeform","question":"Why?"})", " \n\t", "Why?", missing},
      {R"({"type":"numeric","question":"How many?"})", "7.0", "How many?", "7.0"},
      {R"({"type":"multi_choice","question":"Which?","options":["a","b"]})", R"(["a", "  b ", ""])", "Which?", "• a\n• b"},
      {R"({"type":"multi_choice","question":"Which?","options":["a","b"]})", "a, ,b,", "Which?", "• a\n• b"},
      {R"({"type":"multi_choice","question":"Which?","options":[]})", ", ,,", "Which?", ", ,,"},
      {R"({"type":"multi_choice","question":"Which?","options":[]})", "[]", "Which?", "[]"},
      {R"({"type":"multi_choice","question":"Which?","options":["x,y","z","x"]})", "x,y,z", "Which?", "• x,y\n• z"},
      {R"({"type":"multi_choice","question":"Which?","options":["x,y","x"]})", "x, y", "Which?", "• x\n• y"},
      {R"({"type":"multi_choice","question":"Which?","options":[]})", "[1, 2]", "Which?", "• [1\n• 2]"},
      {R"({"type":"ranking","question":"Order","items":["a","b"]})", R"(["b","a"])", "Order", "1. b\n2. a"},
      {R"({"type":"ranking","question":"Order","items":["a","b"]})", "b,a", "Order", "1. b\n2. a"},
      {R"({"type":"toggle","question":"Notify?"})", "YES", "Notify?", "On"},
      {R"({"type":"toggle","question":"Notify?"})", "0", "Notify?", "Off"},
      {R"({"type":"toggle","question":"Notify?"})", "maybe", "Notify?", "maybe"},
      {R"({"type":"confirmation","message":"Delete?"})", "true", "Delete?", "Confirmed"},
      {R"({"type":"confirmation","message":"Delete?"})", "Off", "Delete?", "Cancelled"},
      {R"({"type":"confirmation","message":"Delete?","confirm_label":"Wipe","cancel_label":"Keep"})", "on", "Delete?", "Wipe"},
      {R"({"type":"confirmation","message":"Delete?","cancel_label":"Keep"})", "no", "Delete?", "Keep"},
      {R"({"type":"confirmation","message":"Delete?"})", "later", "Delete?", "later"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.block + " / " + r.stored.value_or("(none)"));
    Move m = stacked("m", 1, 2, "[" + r.block + "]");
    // The JSON above gives no ids, and answers are looked up by block id, so the block gets the id
    // that the stored answer uses.
    m.blocks.front().id = "q";
    // Without a stored text the move has no response map at all, though it counts as made.
    if (r.stored) m.response = std::map<std::string, std::string>{{"q", *r.stored}};
    const QVariantList shown = browser::displayBlocks(m.blocks, m);
    ASSERT_EQ(shown.size(), 1);
    const QVariantMap item = shown.front().toMap();
    EXPECT_EQ(item.value("display"), "response");
    EXPECT_EQ(item.value("prompt"), r.prompt);
    EXPECT_EQ(item.value("response"), r.shown);
    // The flag tells the placeholder from a real answer, so a view need not compare the text. A
    // stored answer of blanks counts as missing too.
    EXPECT_EQ(item.value("missing").toBool(), QString(r.shown) == missing);
  }
}

// A condition is tested against the stored answer of another block. A section that fails it is
// left out together with its children.
TEST(MoveBrowserModel, SectionsShowWhenTheStoredAnswerMeetsTheirCondition) {
  // The condition is placed in the middle of the object and brings its own trailing comma, so an
  // empty text still leaves valid JSON.
  const auto section = [](const std::string& condition) {
    return R"({"type":"section","id":"s","label":"Details","collapsed":true,)" + condition +
           R"("children":[{"type":"text","id":"t","content":"inside"},{"type":"freeform","id":"f","question":"Note"}]})";
  };
  struct Row {
    std::string condition;
    std::optional<std::map<std::string, std::string>> response;
    bool shown;
  };
  // The space after "yes" is there to show that conditions compare the stored text untrimmed,
  // while the spaces around "noted" are trimmed when that answer is displayed.
  const std::map<std::string, std::string> answers{{"q", "yes "}, {"f", " noted "}};
  // "yes " is not equal to "yes", so eq hides the section and neq shows it. The search is
  // case-sensitive, and an operator not known here, gt, hides the section. Without an answer to
  // compare with, the section stays hidden even for neq.
  const Row rows[] = {
      {"", std::nullopt, true},
      {R"("condition":{"block_id":"q","operator":"eq","value":"yes "},)", answers, true},
      {R"("condition":{"block_id":"q","operator":"eq","value":"yes"},)", answers, false},
      {R"("condition":{"block_id":"q","operator":"neq","value":"yes"},)", answers, true},
      {R"("condition":{"block_id":"q","operator":"contains","value":"es"},)", answers, true},
      {R"("condition":{"block_id":"q","operator":"contains","value":"YES"},)", answers, false},
      {R"("condition":{"block_id":"q","operator":"not_contains","value":"no"},)", answers, true},
      {R"("condition":{"block_id":"q","operator":"gt","value":"a"},)", answers, false},
      {R"("condition":{"block_id":"other","operator":"neq","value":"x"},)", answers, false},
      {R"("condition":{"block_id":"q","operator":"neq","value":"x"},)", std::map<std::string, std::string>{}, false},
      {R"("condition":{"block_id":"q","operator":"neq","value":"x"},)", std::nullopt, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.condition);
    // The warning after the section is always shown, so the list has an entry to check even when
    // the section is hidden.
    Move m = stacked("m", 1, 2, "[" + section(r.condition) + R"(,{"type":"warning","id":"w","message":"after"}])");
    m.response = r.response;
    const QVariantList shown = browser::displayBlocks(m.blocks, m);
    ASSERT_EQ(shown.size(), r.shown ? 2 : 1);
    EXPECT_EQ(shown.back().toMap().value("display"), "block");
    EXPECT_EQ(shown.back().toMap().value("block").toMap().value("kind"), "warning");
    if (!r.shown) continue;
    const QVariantMap s = shown.front().toMap();
    EXPECT_EQ(s.value("display"), "section");
    EXPECT_EQ(s.value("label"), "Details");
    const QVariantList children = s.value("children").toList();
    ASSERT_EQ(children.size(), 2);
    EXPECT_EQ(children[0].toMap().value("block").toMap().value("content"), "inside");
    // The first row has no response yet shows its section, so its freeform child has to fall back
    // to the placeholder.
    EXPECT_EQ(children[1].toMap().value("response"), r.response && r.response->contains("f") ? "noted" : "No response recorded.");
  }
}

// Covers the texts made from a move for its sidebar row and for the header of the detail panel,
// which follow different rules for dates and blanks.
TEST(MoveBrowserModel, HeaderNamesTitlesAndDates) {
  struct NameRow {
    std::optional<std::string> agent;
    const char* shown;
  };
  // An id the services do not know is split at its hyphens, and each word gets a capital first
  // letter and small letters after it, so "MIXED-case-ID" becomes "Mixed Case Id". A move without
  // an agent belongs to "System".
  const NameRow names[] = {{"agent-ada", "Ada the Planner"},
                           {"code-reviewer", "Code Reviewer"},
                           {"MIXED-case-ID", "Mixed Case Id"},
                           {std::nullopt, "System"}};
  for (const NameRow& n : names) EXPECT_EQ(browser::agentDisplayName(n.agent, agents()), n.shown);

  Move blank = stacked("blank", 1, 2);
  blank.title = " \n\t ";
  blank.lede = "  \n";
  // Created first but answered at minute 61, so it sorts above the blank move answered at minute
  // 2.
  Move full = stacked("full", 0, 61, R"([{"type":"text","content":"x"},{"type":"choice","question":"q","options":[]}])");
  full.title = "  Ship the release \n";
  full.lede = "  Two fixes and a note. ";
  full.agentId = "agent-ada";
  MoveBrowserModel model(agents());
  model.setMoves({blank, full}, QString("blank"));

  const QVariantList rows = model.rows();
  ASSERT_EQ(rows.size(), 2);
  const QVariantMap first = rows[0].toMap();
  EXPECT_EQ(first.value("title"), "Ship the release");
  EXPECT_EQ(first.value("time"), "3:01 PM");  // answered at 15:01
  EXPECT_EQ(first.value("dots"), 2);
  EXPECT_EQ(first.value("selected"), false);
  EXPECT_EQ(rows[1].toMap().value("title"), "Untitled Move");
  EXPECT_EQ(rows[1].toMap().value("selected"), true);

  QVariantMap current = model.currentValue();
  EXPECT_EQ(current.value("title"), "Untitled Move");
  // A lede of blanks is left out of the map altogether, so a view can test for the key.
  EXPECT_FALSE(current.contains("lede"));
  EXPECT_EQ(current.value("agentName"), "System");
  model.select(0);
  current = model.currentValue();
  // The lede keeps its outer spaces, unlike the title, which is trimmed.
  EXPECT_EQ(current.value("lede"), "  Two fixes and a note. ");
  // The header shows the creation time while the sidebar row shows the answer time, so one move
  // reads 2:00 PM here and 3:01 PM there.
  EXPECT_EQ(current.value("date"), "Mar 5, 2025 at 2:00 PM");  // created at 14:00
  EXPECT_EQ(current.value("agentName"), "Ada the Planner");
  // The blocks are not part of this value; the detail panel gets them from blockRows().
  EXPECT_FALSE(current.contains("blocks"));
  EXPECT_EQ(model.blockRows()->count(), 2);
}

TEST(MoveBrowserModel, TheOverlaysContentIsReadAndItsOwnRecordsReported) {
  Move made = stacked("m1", 1, 2, R"([{"type":"location","id":"l","lat":40,"lng":-74}])");
  made.response = std::map<std::string, std::string>{{"x", "y"}};
  QVariantMap given = kivo::moveToVariant(made);
  // A key the model does not know, put in to show that the report hands back the given map itself
  // and not one rebuilt from the parsed move.
  given.insert("extra", "kept");
  MoveBrowserModel model(agents());
  QSignalSpy spy(&model, &MoveBrowserModel::selectionReported);
  // The second record has no id and is dropped. An empty variant as the initial id means there is
  // none.
  model.setContent({{"moves", QVariantList{given, QVariantMap{{"title", "no id"}}}}, {"initialMoveId", QVariant()}});
  // The row counts the blocks it read when first asked; the record then holds all of them.
  EXPECT_EQ(model.row(0).value("dots"), 1);
  ASSERT_EQ(model.sorted().size(), 1u);
  // Comparing whole moves covers the full way through the map form, including the response and the
  // blocks.
  EXPECT_EQ(model.sorted().front(), made);
  ASSERT_EQ(spy.size(), 1);
  EXPECT_EQ(spy.front().at(0).toMap(), given);
  ASSERT_EQ(model.blockRows()->count(), 1);
  const QVariantMap block = model.blockRows()->rows().front().entry;
  EXPECT_EQ(block.value("block").toMap().value("lat"), 40.0);
}

TEST(MoveBrowserModel, TheDetailPanelsRowsFlattenSectionsWithTheRoomAboveEach) {
  Move m = stacked("m", 1, 2, R"([{"type":"text","id":"a","content":"x"},
      {"type":"section","id":"s","label":"Outer","children":[
        {"type":"warning","id":"b","message":"w"},
        {"type":"section","id":"inner","label":"Inner","children":[{"type":"freeform","id":"c","question":"Q"}]},
        {"type":"section","id":"none","label":"Empty","children":[]}]},
      {"type":"section","id":"gone","label":"G","condition":{"block_id":"c","operator":"eq","value":"x"},"children":[]},
      {"type":"text","id":"d","content":"y"}])");
  // The nested list becomes one flat list in reading order, each section's row followed by those
  // of its children. The 20 is the inset above the first row.
  const std::vector<BlockRow> rows = browser::displayRows(browser::displayBlocks(m.blocks, m), 20);
  std::vector<std::tuple<QString, QString, int>> shown;
  // Keeps the id, the kind of row and the gap, enough to check order and spacing in a single
  // comparison.
  for (const BlockRow& row : rows) shown.emplace_back(row.entry.value("blockId").toString(), row.entry.value("display").toString(), row.gap);
  // Below the inset, 12 between a label and its first child, 16 between siblings; a hidden
  // section has no row.
  const std::vector<std::tuple<QString, QString, int>> expected{
      {"a", "block", 20},   {"s", "section", 16},    {"b", "block", 12},    {"inner", "section", 16},
      {"c", "response", 12}, {"none", "section", 16}, {"d", "block", 16}};
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(rows[1].entry.value("label"), "Outer");
  // The children have rows of their own, so leaving them in the section's entry would give them
  // twice.
  EXPECT_FALSE(rows[1].entry.contains("children"));
}

TEST(MoveBrowserModel, TheSidebarsRowsAreMadeOnDemandAndASelectionTellsTwo) {
  MoveBrowserModel model(agents());
  // The sorted order is b, c, a.
  model.setMoves({stacked("a", 1), stacked("b", 3), stacked("c", 2)}, std::nullopt);
  MoveBrowserRows* rows = model.rowModel();
  ASSERT_EQ(rows->rowCount(), 3);
  const QHash<int, QByteArray> names = rows->roleNames();
  // Looks the role numbers up by name, which is how a QML delegate reaches them.
  const int title = names.key("title"), selected = names.key("selected");
  EXPECT_EQ(rows->data(rows->index(0), title), model.row(0).value("title"));
  EXPECT_EQ(model.row(0).value("id"), "b");
  EXPECT_EQ(rows->data(rows->index(0), selected), true);
  // Connected after the first load, so that load is not counted.
  int resets = 0;
  std::vector<int> told;
  QObject::connect(rows, &QAbstractItemModel::modelReset, [&] { ++resets; });
  QObject::connect(rows, &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& first, const QModelIndex&) { told.push_back(first.row()); });
  model.select(2);
  EXPECT_EQ(resets, 0);
  // A new selection touches two rows, the one that loses it and the one that gains it, in that
  // order. The rest of the list need not be drawn again.
  EXPECT_EQ(told, (std::vector<int>{0, 2}));
  EXPECT_EQ(rows->data(rows->index(0), selected), false);
  EXPECT_EQ(rows->data(rows->index(2), selected), true);
  // Another stack resets the rows.
  model.setMoves({stacked("d", 1)}, std::nullopt);
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(rows->rowCount(), 1);
}

// The host's records of `count` moves "m<i>", answered a minute apart (m0 newest), two blocks each.
QVariantList records(int count) {
  QVariantList out;
  for (int i = 0; i < count; ++i) {
    // The answer times fall from 1000 by one for each move, so the list is already in its sorted
    // order and m<i> stands in row i.
    out << kivo::moveToVariant(stacked("m" + std::to_string(i), 0, 1000 - i,
                                       R"([{"type":"text","id":"t","content":"x"},{"type":"text","id":"u","content":"y"}])"));
  }
  return out;
}

QVariantMap stack(const QVariantList& moves) { return {{"moves", moves}, {"initialMoveId", QVariant()}}; }

// A record that does not read among 40 that do, at the second place (its row in sight) or the
// 36th (a row never built): one without an id text is left out of the stack wherever it stands;
// one whose blocks do not read keeps its place, shows no dots and no blocks, and its line is
// written once, when its row is first read or it is shown, never before.
TEST(MoveBrowserModel, ARecordThatDoesNotReadIsLeftOutOrShownEmptyWhenLookedAt) {
  // The number of rows read as if they were on screen. Of the two places tried, 1 lies inside it
  // and 35 outside.
  constexpr int kInSight = 12;
  struct Case {
    const char* what;
    std::function<void(QVariantMap&)> spoil;
    bool kept;
    const char* line;
  };
  const Case cases[] = {
      {"no id", [](QVariantMap& m) { m.remove("id"); }, false, nullptr},
      {"a number for an id", [](QVariantMap& m) { m.insert("id", 7); }, false, nullptr},
      {"blocks not JSON", [](QVariantMap& m) { m.insert("blocks", "[{"); }, true, "[MoveBlock] Failed to decode blocks"},
      {"blocks not a list", [](QVariantMap& m) { m.insert("blocks", R"({"type":"text"})"); }, true,
       "[MoveBlock] Failed to decode blocks"},
  };
  for (const Case& c : cases) {
    for (const int place : {1, 35}) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(place));
      QVariantList moves = records(40);
      // Shares its answer time with the move it is put in front of: at place 1 both have 999. The
      // stable sort then keeps the bad record exactly at that place.
      QVariantMap bad = kivo::moveToVariant(stacked("bad", 0, 1000 - place, "[]"));
      bad.insert("title", "Bad");
      c.spoil(bad);
      moves.insert(place, bad);
      MoveBrowserModel model(agents());
      ::testing::internal::CaptureStdout();
      model.setContent(stack(moves));
      // Stands in for a view that builds its visible rows, the moment at which a row's blocks are
      // first read.
      for (int i = 0; i < kInSight; ++i) model.row(i);
      const std::string seen = ::testing::internal::GetCapturedStdout();
      ASSERT_EQ(model.count(), c.kept ? 41 : 40);
      EXPECT_EQ(model.row(1).value("title"), c.kept && place == 1 ? "Bad" : "Move m1");
      if (!c.kept) {
        for (const QVariant& row : model.rows()) EXPECT_NE(row.toMap().value("title"), "Bad");
        // A record left out has no row to select, so the rest does not apply.
        continue;
      }
      // At place 1 the line is written while the rows are read; at place 35 nobody has looked yet,
      // so it must be absent.
      EXPECT_EQ(seen.find(c.line) != std::string::npos, place < kInSight) << seen;
      ::testing::internal::CaptureStdout();
      model.select(place);
      const std::string shown = ::testing::internal::GetCapturedStdout();
      // The reverse of the check above: selecting place 35 writes the line for the first time,
      // while the record at place 1 was already read and must not write it again.
      EXPECT_EQ(shown.find(c.line) != std::string::npos, place >= kInSight) << shown;
      EXPECT_EQ(model.currentValue().value("title"), "Bad");
      EXPECT_EQ(model.row(place).value("dots"), 0);
      EXPECT_EQ(model.blockRows()->count(), 0);
      // The neighbour still has its two blocks, so one bad record does not spoil the next.
      EXPECT_EQ(model.row(place + 1).value("dots"), 2);
    }
  }
}

// Only the moves looked at are read whole: a stack of 300 whose blocks all fail to read writes a
// line for each row read and the one shown, and none for the rest.
TEST(MoveBrowserModel, OnlyTheMovesLookedAtAreReadWhole) {
  QVariantList moves = records(300);
  for (QVariant& m : moves) {
    QVariantMap map = m.toMap();
    map.insert("blocks", "not blocks");
    // toMap() returns a copy, so the changed map has to be put back into the list.
    m = map;
  }
  MoveBrowserModel model(agents());
  ::testing::internal::CaptureStdout();
  model.setContent({{"moves", moves}, {"initialMoveId", "m200"}});
  for (int i = 0; i < 10; ++i) model.row(i);
  // Reads row 3 a second time, which must not add a line.
  model.row(3);
  const std::string seen = ::testing::internal::GetCapturedStdout();
  size_t lines = 0;
  for (size_t at = seen.find("[MoveBlock]"); at != std::string::npos; at = seen.find("[MoveBlock]", at + 1)) ++lines;
  // Ten for rows 0 to 9 and one for m200, which is read because it is selected.
  EXPECT_EQ(lines, 11u) << seen;
  EXPECT_EQ(model.currentMove()->id, "m200");
  EXPECT_EQ(model.count(), 300);
}

// A creation time that does not read sorts as the time the stack was taken, and the move keeps
// that time (and its place) when it is read whole.
TEST(MoveBrowserModel, AnUnreadableCreationTimeKeepsThePlaceItWasSortedInto) {
  QVariantList moves = records(3);
  QVariantMap undated = kivo::moveToVariant(stacked("undated", 0));
  undated.insert("createdAt", "not a time");
  moves.append(undated);
  // Taken before the model gets the stack, so the time it falls back on cannot be earlier. The
  // other moves were answered in March 2025, which puts the undated one first.
  const base::SysTime before = kivo::moveClockNow();
  MoveBrowserModel model(agents());
  model.setContent(stack(moves));
  ASSERT_EQ(model.row(0).value("id"), "undated");
  const base::SysTime sortedAt = model.moveAt(0).createdAt;
  EXPECT_GE(sortedAt, before);
  // Reading the move whole must reuse the time it was sorted by. A second look at the clock would
  // give another time and could disagree with its place.
  EXPECT_EQ(model.sorted().front().createdAt, sortedAt);
  EXPECT_EQ(ids(model.sorted()), QStringList({"undated", "m0", "m1", "m2"}));
}

// The same list told again changes nothing; a copy of it takes the records and keeps the
// selection; a list whose moves changed resets and reports.
TEST(MoveBrowserModel, TheSameStackAgainChangesNothingAChangedOneResets) {
  const QVariantList moves = records(5);
  MoveBrowserModel model(agents());
  QSignalSpy spy(&model, &MoveBrowserModel::selectionReported);
  int resets = 0;
  QObject::connect(model.rowModel(), &QAbstractItemModel::modelReset, [&] { ++resets; });
  model.setContent(stack(moves));
  // Moves away from the first row, so a selection that was kept can be told from one that was
  // reset.
  model.select(3);
  spy.clear();
  resets = 0;

  model.setContent(stack(moves));
  EXPECT_EQ(resets, 0);
  EXPECT_TRUE(spy.isEmpty());
  EXPECT_EQ(model.safeSelectedIndex(), 3);

  QVariantList renamed = moves;
  QVariantMap first = renamed[0].toMap();
  first.insert("title", "Renamed");
  renamed[0] = first;
  model.setContent(stack(renamed));
  // The rows are reset because the records differ, but the title is not part of the signature, so
  // the selection stays in row 3 and nothing is reported.
  EXPECT_EQ(resets, 1);
  EXPECT_TRUE(spy.isEmpty());
  EXPECT_EQ(model.safeSelectedIndex(), 3);
  EXPECT_EQ(model.row(0).value("title"), "Renamed");

  QVariantList answered = renamed;
  QVariantMap last = answered[4].toMap();
  // Changes the state alone, which is enough to change the signature.
  last.insert("status", "pending");
  answered[4] = last;
  model.setContent(stack(answered));
  EXPECT_EQ(resets, 2);
  // The selection moves back to the first: reported as it moves and as the stack resets.
  EXPECT_EQ(reported(spy), QStringList({"m0", "m0"}));
  EXPECT_EQ(model.safeSelectedIndex(), 0);
}

// The moves themselves, as the application gives them: sorted as records are, the same stack again
// changes nothing, and the move shown is reported as its record.
TEST(MoveBrowserModel, AStackOfMovesIsBrowsedAsItsRecordsAre) {
  const std::vector<Move> moves = {stacked("a", 1, 2), stacked("b", 3), stacked("c", 5, 6)};
  // The stack is shared by pointer, so passing it through a QVariant does not copy the moves.
  const kivo::MoveStack shared = std::make_shared<const std::vector<Move>>(moves);
  QVariantList maps;
  for (const Move& m : moves) maps << kivo::moveToVariant(m);
  MoveBrowserModel fromRecords(agents());
  // The same moves given as records serve as the reference for order, rows and header.
  fromRecords.setContent({{"moves", maps}, {"initialMoveId", "b"}});
  MoveBrowserModel model(agents());
  QSignalSpy spy(&model, &MoveBrowserModel::selectionReported);
  int resets = 0;
  QObject::connect(model.rowModel(), &QAbstractItemModel::modelReset, [&] { ++resets; });
  const QVariantMap content{{"moves", QVariant::fromValue(shared)}, {"initialMoveId", "b"}};
  model.setContent(content);
  EXPECT_EQ(ids(model.sorted()), ids(fromRecords.sorted()));
  EXPECT_EQ(model.rows(), fromRecords.rows());
  EXPECT_EQ(model.currentValue(), fromRecords.currentValue());
  ASSERT_FALSE(spy.isEmpty());
  // The order is c, b, a, so the initial move b is not in the first row and may be reported more
  // than once; the last report is the one compared.
  EXPECT_EQ(spy.last().at(0).toMap(), kivo::moveToVariant(moves[1]));
  spy.clear();
  model.setContent(content);
  EXPECT_EQ(resets, 1);
  EXPECT_TRUE(spy.isEmpty());
  // A null pointer in place of a stack is read as no moves.
  model.setContent({{"moves", QVariant::fromValue(kivo::MoveStack())}, {"initialMoveId", QVariant()}});
  EXPECT_EQ(model.count(), 0);
  EXPECT_EQ(model.positionText(), "0 of 0");
}

// A sidebar row's block count: its dots as antialiased circles from the row's left edge, drawn the
// same the second time (the drawing is kept) and drawn anew for another count, size or colour.
TEST(DotRow, DrawsItsDotsAsCirclesTheSameEachTime) {
  struct Case {
    int count;
    qreal diameter;
    qreal spacing;
    QColor color;
  };
  // The second and third cases differ by one step of blue, so a kept drawing must be matched on
  // the exact colour. The fourth has fractional sizes and a half-transparent colour, and the last
  // draws nothing.
  const Case cases[] = {{1, 5, 3, QColor(60, 200, 120)}, {3, 5, 3, QColor(60, 200, 120)}, {3, 5, 3, QColor(60, 200, 121)},
                        {4, 4.5, 2.5, QColor(20, 40, 230, 128)}, {0, 5, 3, QColor(60, 200, 120)}};
  const auto drawing = [](const std::function<void(QPainter&)>& paint) {
    QImage image(QSize(48, 8), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared before two of them are compared.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter);
    return image;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    SCOPED_TRACE(c.color.name(QColor::HexArgb).toStdString());
    kivo::DotRow row;
    row.setCount(c.count);
    row.setDiameter(c.diameter);
    row.setSpacing(c.spacing);
    row.setColor(c.color);
    const QImage expected = drawing([&](QPainter& p) {
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(c.color);
      // The left edges are one diameter plus one spacing apart: with 5 and 3 the dots start at 0,
      // 8 and 16.
      for (int i = 0; i < c.count; ++i) p.drawEllipse(QRectF(i * (c.diameter + c.spacing), 0, c.diameter, c.diameter));
    });
    EXPECT_EQ(drawing([&](QPainter& p) { row.paint(&p); }), expected);
    EXPECT_EQ(drawing([&](QPainter& p) { row.paint(&p); }), expected);
  }
}

// The overlay finds the browser under its kind once the application registered it.
TEST(MoveBrowserModel, TheViewIsTheOverlaysMoveBrowser) {
  QQmlEngine engine;
  // Lets the engine find QML modules built into the program's resources.
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  // Stops the test if registration fails, since the lookup below depends on it.
  ASSERT_TRUE(kivo::registerMoveBrowser(&engine));
  EXPECT_NE(kivo::OverlayRegistry::shared()->component(kivo::OverlayRegistry::moveBrowser), nullptr);
}

}  // namespace
