#include <gtest/gtest.h>

#include <QPromise>
#include <memory>

#include "Moves/Card/MoveCardState.h"
#include "../support/event_wait.hpp"

namespace kivo {
namespace {

using kivo_test::waitFor;

Move cardMove(const char* blocksJson, std::optional<std::map<std::string, std::string>> response = std::nullopt) {
  Move move{.id = "m1", .title = "T"};
  move.blocks = MoveBlock::parseBlocks(blocksJson);
  move.response = std::move(response);
  return move;
}

// Stands in for the move service's callback: each call waits until the test finishes it.
struct CallbackCalls {
  struct Call {
    QString block, value, move;
    std::shared_ptr<QPromise<MoveCallbackOutcome>> promise;
  };
  std::vector<Call> calls;

  MoveCardState::Runner runner() {
    return [this](const QString& block, const QString& value, const QString& move) {
      auto promise = std::make_shared<QPromise<MoveCallbackOutcome>>();
      promise->start();
      calls.push_back({block, value, move, promise});
      return promise->future();
    };
  }
  void finish(size_t i, MoveCallbackOutcome outcome) {
    calls.at(i).promise->addResult(outcome);
    calls.at(i).promise->finish();
  }
  std::vector<QString> values() const {
    std::vector<QString> out;
    for (const Call& c : calls) out.push_back(c.value);
    return out;
  }
};

// A card on a fake clock and fake callbacks, shown and armed.
struct ShownCard {
  MoveCardState state;
  CallbackCalls callbacks;
  std::chrono::milliseconds now{0};

  explicit ShownCard(const Move& move) {
    state.setRunner(callbacks.runner());
    state.setClock([this] { return now; });
    state.setMove(move);
    state.appear();
    waitFor([this] { return state.armed(); });
  }
  void advance(int ms) {
    now += std::chrono::milliseconds(ms);
    state.sendSettledTexts();
  }
  QString statusText(const QString& id) const { return state.status(id).value("text").toString(); }
  QString statusState(const QString& id) const { return state.status(id).value("state").toString(); }
};

constexpr const char* kImmediate = R"("on_response":{"mode":"immediate","callback":{"type":"http","url":"http://h/"}})";

TEST(MoveCardAnswers, EncodeAndReadBackEveryKind) {
  EXPECT_EQ(card::joinChoices({"b", "a"}), "a,b");
  EXPECT_EQ(card::joinChoices({"a", "B"}), "B,a");
  EXPECT_EQ(card::joinChoices({}), "");
  // Code point order: U+1F600 (a surrogate pair) sorts after U+FF01, unlike UTF-16 order.
  EXPECT_EQ(card::joinChoices({QString::fromUtf8("\xF0\x9F\x98\x80"), QString::fromUtf8("\xEF\xBC\x81")}),
            QString::fromUtf8("\xEF\xBC\x81,\xF0\x9F\x98\x80"));

  struct Split {
    QString stored;
    QStringList options, chosen;
  };
  for (const Split& c : {Split{"a,,b", {"a", "b"}, {"a", "b"}},
                         Split{"", {"a"}, {}},
                         Split{"x,y,z", {"x,y", "z"}, {"x,y", "z"}},
                         Split{"x,y", {"x", "x,y", "y"}, {"x,y"}},
                         Split{"x,y", {"x", "y"}, {"x", "y"}},
                         Split{" a,b ", {"a", "b"}, {" a", "b "}},
                         Split{"gone,a", {"a"}, {"gone", "a"}}}) {
    SCOPED_TRACE(c.stored.toStdString());
    EXPECT_EQ(card::splitChoices(c.stored, c.options), c.chosen);
  }

  struct Number {
    double value;
    const char* text;
  };
  for (const Number& c : {Number{7, "7.0"}, Number{5, "5.0"}, Number{2.5, "2.5"}, Number{1e-5, "1e-05"},
                          Number{0.1 + 0.2, "0.30000000000000004"}, Number{-3, "-3.0"}, Number{1e20, "1e+20"},
                          Number{100000, "100000.0"}}) {
    EXPECT_EQ(card::numberText(c.value), c.text);
    EXPECT_EQ(card::numberFrom(QString(c.text)), c.value);
  }
  struct Read {
    std::optional<QString> stored;
    double value;
  };
  for (const Read& c : {Read{"5", 5}, Read{"-2.5", -2.5}, Read{"1e3", 1000}, Read{"abc", 0}, Read{std::nullopt, 0},
                        Read{"", 0}, Read{"5x", 0}, Read{"+4", 4}}) {
    EXPECT_EQ(card::numberFrom(c.stored), c.value) << c.stored.value_or("(none)").toStdString();
  }
}

TEST(MoveCardAnswers, TheCardReadsAndWritesThroughItsBindings) {
  ShownCard card(cardMove(R"([{"type":"multi_choice","id":"m","question":"Q","options":["x,y","z","a"]},
                              {"type":"numeric","id":"n","question":"Q"},
                              {"type":"toggle","id":"t","question":"Q","default_value":true},
                              {"type":"freeform","id":"f","question":"Q"}])"));
  card.state.flipOption("m", "z");
  card.state.flipOption("m", "x,y");
  EXPECT_EQ(card.state.responses().at("m"), "x,y,z");
  EXPECT_EQ(card.state.chosenOptions("m"), (QStringList{"x,y", "z"}));
  card.state.flipOption("m", "x,y");
  card.state.flipOption("m", "z");
  EXPECT_EQ(card.state.responses().at("m"), "");

  EXPECT_EQ(card.state.number("n"), 0);
  card.state.writeNumber("n", 7, true);
  EXPECT_EQ(card.state.responses().at("n"), "7.0");

  EXPECT_TRUE(card.state.isOn("t", true));
  card.state.writeToggle("t", true);
  card.state.writeToggle("t", false);
  EXPECT_EQ(card.state.responses().at("t"), "false");
  card.state.writeText("f", "");
  EXPECT_EQ(card.state.responses().at("f"), "");
}

TEST(MoveCardSections, ConditionsTable) {
  struct Case {
    const char* op;
    std::optional<QString> answer;
    bool shown;
  };
  for (const Case& c : {Case{"eq", "yes", true}, Case{"eq", "no", false}, Case{"neq", "no", true},
                        Case{"neq", "yes", false}, Case{"contains", "a,yes,b", true}, Case{"contains", "YES", false},
                        Case{"not_contains", "a,b", true}, Case{"not_contains", "xyesx", false},
                        Case{"eq", std::nullopt, false}, Case{"neq", std::nullopt, false},
                        Case{"not_contains", std::nullopt, false}, Case{"gt", "yes", false}}) {
    SCOPED_TRACE(std::string(c.op) + " " + c.answer.value_or("(none)").toStdString());
    card::Answers answers{{"other", "yes"}};
    if (c.answer) answers["q"] = *c.answer;
    EXPECT_EQ(card::conditionHolds(BlockCondition{"q", c.op, "yes"}, answers), c.shown);
  }
  EXPECT_TRUE(card::conditionHolds(std::nullopt, {}));

  // On the card: shown and hidden as the answer changes; collapse seeded from every section at any
  // depth, hidden ones included, then changed only by the header.
  ShownCard card(cardMove(R"([{"type":"choice","id":"c","question":"Q","options":["yes","no"]},
      {"type":"section","id":"s","label":"S","collapsible":true,"collapsed":true,
       "condition":{"block_id":"c","operator":"eq","value":"yes"},
       "children":[{"type":"section","id":"inner","label":"I","collapsed":true,"children":[]}]},
      {"type":"section","id":"open","label":"O","collapsible":true,"children":[]}])"));
  EXPECT_FALSE(card.state.sectionShown("s"));
  card.state.writeChoice("c", "yes");
  EXPECT_TRUE(card.state.sectionShown("s"));
  card.state.writeChoice("c", "no");
  EXPECT_FALSE(card.state.sectionShown("s"));
  EXPECT_TRUE(card.state.sectionShown("open"));
  EXPECT_TRUE(card.state.isCollapsed("s"));
  EXPECT_TRUE(card.state.isCollapsed("inner"));
  EXPECT_FALSE(card.state.isCollapsed("open"));
  card.state.flipCollapsed("s");
  card.state.flipCollapsed("open");
  EXPECT_FALSE(card.state.isCollapsed("s"));
  EXPECT_TRUE(card.state.isCollapsed("open"));
}

TEST(MoveCardSections, TheBlockIndexKeepsTheFirstDepthFirst) {
  const Move move = cardMove(R"([{"type":"text","id":"a","content":"top a"},
      {"type":"section","id":"s1","label":"","children":[
         {"type":"section","id":"s2","label":"","children":[{"type":"text","id":"x","content":"deep"}]},
         {"type":"text","id":"y","content":"in s1"}]},
      {"type":"text","id":"x","content":"top x"},
      {"type":"text","id":"y","content":"top y"}])");
  struct Case {
    const char* id;
    const char* content;  // nullptr: a section; "": none found
  };
  const card::BlockIndex index = card::indexBlocks(move.blocks);
  EXPECT_EQ(index.size(), 5);
  for (const Case& c : {Case{"a", "top a"}, Case{"x", "deep"}, Case{"y", "in s1"}, Case{"s2", nullptr},
                        Case{"nope", ""}}) {
    SCOPED_TRACE(c.id);
    const MoveBlock* found = index.value(c.id);
    if (c.content && !*c.content) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->id, c.id);
    if (c.content) {
      EXPECT_EQ(std::get<block::Text>(found->kind).content, c.content);
    }
  }
}

TEST(MoveCardMakeItSo, TheMapHoldsExactlyWhatWasWritten) {
  ShownCard card(cardMove(R"([{"type":"choice","id":"c","question":"Q","options":["a","b"],"default_option":1},
      {"type":"toggle","id":"t","question":"Q","default_value":false},
      {"type":"toggle","id":"plain","question":"Q"},
      {"type":"numeric","id":"n","question":"Q"},
      {"type":"ranking","id":"r","question":"Q","items":["1","2"]},
      {"type":"section","id":"s","label":"S","condition":{"block_id":"c","operator":"eq","value":"a"},
       "children":[{"type":"freeform","id":"f","question":"Q"}]},
      {"type":"section","id":"box","label":"B","collapsible":true,
       "children":[{"type":"toggle","id":"it","question":"Q","default_value":true}]}])"));
  // The choice's default was stored when first drawn; the toggles' defaults are only shown, never
  // the user's answer.
  card.state.writeChoice("c", "a");
  card.state.writeText("f", "typed");
  card.state.writeChoice("c", "b");  // hides the section; its answer stays
  EXPECT_FALSE(card.state.sectionShown("s"));
  const QVariantMap expected{{"c", "b"}, {"f", "typed"}};
  EXPECT_EQ(card.state.responsesValue(), expected);
  // A toggle's default never overwrites an answer, however often its row is drawn again.
  card.state.writeToggle("it", false);
  card.state.flipCollapsed("box");
  card.state.flipCollapsed("box");
  EXPECT_EQ(card.state.responses().at("it"), "false");
}

// Ids of the rows the card draws, in order, with the room above each.
std::vector<std::pair<QString, int>> drawnRows(const MoveCardState& state) {
  std::vector<std::pair<QString, int>> out;
  for (int i = 0; i < state.rows()->count(); ++i)
    out.emplace_back(state.rows()->entryAt(i).value("id").toString(), state.rows()->rows()[static_cast<size_t>(i)].gap);
  return out;
}

TEST(MoveCardRows, SectionsFlattenIntoRowsThatComeAndGoWithTheirSection) {
  ShownCard card(cardMove(R"([{"type":"choice","id":"c","question":"Q","options":["a","b"]},
      {"type":"section","id":"hid","label":"H","condition":{"block_id":"c","operator":"eq","value":"a"},
       "children":[{"type":"text","id":"h1","content":"x"}]},
      {"type":"section","id":"open","label":"O","collapsible":true,
       "children":[{"type":"section","id":"gone","label":"G","condition":{"block_id":"c","operator":"eq","value":"b"},
                    "children":[]},
                   {"type":"toggle","id":"o1","question":"Q","default_value":true},
                   {"type":"text","id":"o2","content":"y"}]},
      {"type":"section","id":"shut","label":"S","collapsible":true,"collapsed":true,
       "children":[{"type":"toggle","id":"s1","question":"Q","default_value":false}]}])"));
  using Rows = std::vector<std::pair<QString, int>>;
  // A hidden section keeps a row that takes no room; the first shown child of a section sits 12
  // under its label, siblings 16 apart, the first block under the top inset.
  EXPECT_EQ(drawnRows(card.state), (Rows{{"c", 16}, {"hid", 0}, {"open", 16}, {"gone", 0}, {"o1", 12}, {"o2", 16}, {"shut", 16}}));
  // A toggle's default is shown, not answered.
  EXPECT_EQ(card.state.responsesValue(), QVariantMap{});
  EXPECT_TRUE(card.state.isOn("o1", true));

  // Rows come and go without touching the others: the model tells insertions and removals only.
  int resets = 0, inserted = 0, removed = 0;
  QObject::connect(card.state.rows(), &QAbstractItemModel::modelReset, [&] { ++resets; });
  QObject::connect(card.state.rows(), &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
  QObject::connect(card.state.rows(), &QAbstractItemModel::rowsRemoved,
                   [&](const QModelIndex&, int first, int last) { removed += last - first + 1; });
  card.state.writeChoice("c", "b");  // shows the nested section: the toggle moves to a sibling's gap
  EXPECT_EQ(drawnRows(card.state), (Rows{{"c", 16}, {"hid", 0}, {"open", 16}, {"gone", 12}, {"o1", 16}, {"o2", 16}, {"shut", 16}}));
  card.state.flipCollapsed("shut");
  card.state.writeChoice("c", "a");
  EXPECT_EQ(drawnRows(card.state), (Rows{{"c", 16}, {"hid", 16}, {"h1", 12}, {"open", 16}, {"gone", 0}, {"o1", 12}, {"o2", 16},
                                         {"shut", 16}, {"s1", 12}}));
  card.state.flipCollapsed("open");
  EXPECT_EQ(drawnRows(card.state), (Rows{{"c", 16}, {"hid", 16}, {"h1", 12}, {"open", 16}, {"shut", 16}, {"s1", 12}}));
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(inserted, 2);
  EXPECT_EQ(removed, 3);
  EXPECT_EQ(card.state.responsesValue(), (QVariantMap{{"c", "a"}}));
  // A section's row carries its label but not its children (they are rows of their own).
  const QVariantMap section = card.state.rows()->entryAt(3);
  EXPECT_EQ(section.value("label"), "O");
  EXPECT_FALSE(section.contains("children"));
}

TEST(MoveCardRows, ADefaultThatShowsASectionShowsTheDefaultsInIt) {
  ShownCard card(cardMove(R"([{"type":"choice","id":"c","question":"Q","options":["a","b"],"default_option":0},
      {"type":"section","id":"s","label":"S","condition":{"block_id":"c","operator":"eq","value":"a"},
       "children":[{"type":"toggle","id":"t","question":"Q","default_value":true}]}])"));
  EXPECT_EQ(card.state.responsesValue(), (QVariantMap{{"c", "a"}}));
  EXPECT_EQ(card.state.rows()->count(), 3);
}

// An untouched toggle answers nothing (a card of defaults sends no response), yet a section that
// asks for its value sees the default it shows.
TEST(MoveCardRows, AToggleDefaultIsShownNotAnswered) {
  ShownCard card(cardMove(R"([{"type":"toggle","id":"t","question":"Q","default_value":true},
      {"type":"section","id":"s","label":"S","condition":{"block_id":"t","operator":"eq","value":"true"},
       "children":[{"type":"text","id":"x","content":"y"}]}])"));
  EXPECT_EQ(card.state.responsesValue(), QVariantMap{});
  EXPECT_TRUE(card.state.sectionShown("s"));
  EXPECT_EQ(card.state.rows()->count(), 3);
  card.state.writeToggle("t", false);
  EXPECT_EQ(card.state.responsesValue(), (QVariantMap{{"t", "false"}}));
  EXPECT_FALSE(card.state.sectionShown("s"));
}

TEST(MoveCardRows, KeptViewValuesLastAsLongAsTheMove) {
  ShownCard card(cardMove(R"([{"type":"diff","id":"d","before":"a","after":"b"}])"));
  EXPECT_FALSE(card.state.viewValue("d", "showBefore").isValid());
  card.state.keepViewValue("d", "showBefore", true);
  EXPECT_EQ(card.state.viewValue("d", "showBefore"), true);
  Move other = cardMove(R"([{"type":"diff","id":"d","before":"a","after":"b"}])");
  other.id = "m2";
  card.state.setMove(other);
  EXPECT_FALSE(card.state.viewValue("d", "showBefore").isValid());
}

TEST(MoveCardCallbacks, ImmediateCallbacksRunOncePerCommittedValue) {
  const std::string blocks = std::string(R"([{"type":"freeform","id":"f","question":"Q",)") + kImmediate +
                             R"(},{"type":"numeric","id":"n","question":"Q","min":0,"max":10,)" + kImmediate +
                             R"(},{"type":"toggle","id":"t","question":"Q","default_value":true,)" + kImmediate +
                             R"(},{"type":"multi_choice","id":"m","question":"Q","options":["a","b"],)" + kImmediate +
                             R"(},{"type":"freeform","id":"d","question":"Q","on_response":{"mode":"deferred",
                             "callback":{"type":"http","url":"http://h/"}}}])";
  ShownCard card(cardMove(blocks.c_str()));
  EXPECT_FALSE(card.state.responses().contains("t"));  // the default is shown, not answered: nothing is sent
  EXPECT_TRUE(card.state.isOn("t", true));

  // Typing: "h" then "i" within the second gives one call with "hi", a second after the last key.
  card.state.writeText("f", "h");
  card.advance(600);
  card.state.writeText("f", "hi");
  card.advance(900);
  EXPECT_TRUE(card.callbacks.calls.empty());
  card.advance(100);
  EXPECT_EQ(card.callbacks.values(), std::vector<QString>{"hi"});
  // Focus loss sends at once; a settled value that was sent already is not sent again.
  card.state.writeText("f", "hit");
  card.state.commitText("f");
  card.state.writeText("f", "hi");
  card.state.writeText("f", "hit");
  card.advance(1000);
  EXPECT_EQ(card.callbacks.values(), (std::vector<QString>{"hi", "hit"}));

  // A drag writes every step and sends the value it was let go at.
  for (double v : {1.0, 2.5, 7.6}) card.state.writeNumber("n", v, false);
  card.state.commitNumber("n");
  card.state.commitNumber("n");
  // A toggle and an option send on change; a deferred callback never runs from the card.
  card.state.writeToggle("t", false);
  card.state.flipOption("m", "b");
  card.state.writeText("d", "x");
  card.state.commitText("d");
  card.advance(2000);
  EXPECT_EQ(card.callbacks.values(), (std::vector<QString>{"hi", "hit", "7.6", "false", "b"}));
  EXPECT_EQ(card.statusState("d"), "");
  EXPECT_EQ(card.callbacks.calls[2].block, "n");
  EXPECT_EQ(card.callbacks.calls[2].move, "m1");
  EXPECT_EQ(card.statusState("n"), "executing");
  EXPECT_EQ(card.statusText("n"), "Applying...");
}

TEST(MoveCardCallbacks, OutcomesFailuresAndOverlappingCalls) {
  const std::string blocks =
      std::string(R"([{"type":"choice","id":"c","question":"Q","options":["a","b"],)") + kImmediate + "}]";
  ShownCard card(cardMove(blocks.c_str()));
  auto& calls = card.callbacks;

  // A failure shows its text and lets the same value run again.
  card.state.writeChoice("c", "a");
  calls.finish(0, {false, std::nullopt, "HTTP callback request failed with status 500: boom"});
  ASSERT_TRUE(waitFor([&] { return card.statusState("c") == "error"; }));
  EXPECT_EQ(card.statusText("c"), "HTTP callback request failed with status 500: boom");
  card.state.writeChoice("c", "a");
  ASSERT_EQ(calls.calls.size(), 2u);
  EXPECT_EQ(card.statusText("c"), "Applying...");
  calls.finish(1, {true, std::nullopt, {}});
  ASSERT_TRUE(waitFor([&] { return card.statusState("c") == "success"; }));
  EXPECT_EQ(card.statusText("c"), "Applied");
  // After a success the same value is not sent twice in a row.
  card.state.writeChoice("c", "a");
  EXPECT_EQ(calls.calls.size(), 2u);

  // Two calls in flight: the newer one's outcome shows, whichever ends last.
  card.state.writeChoice("c", "b");
  card.state.writeChoice("c", "a");
  ASSERT_EQ(calls.calls.size(), 4u);
  calls.finish(3, {true, QString("Callback already ran for this answer"), {}});
  ASSERT_TRUE(waitFor([&] { return card.statusState("c") == "success"; }));
  calls.finish(2, {false, std::nullopt, "late failure"});
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(card.statusState("c"), "success");
  EXPECT_EQ(card.statusText("c"), "Callback already ran for this answer");
  card.state.writeChoice("c", "a");  // the older failure did not clear the newest value sent
  EXPECT_EQ(calls.calls.size(), 4u);
}

TEST(MoveCardCallbacks, NothingFiresBeforeTheFirstPassEnds) {
  const std::string blocks = std::string(R"([{"type":"choice","id":"c","question":"Q","options":["a","b"],)") +
                             kImmediate + R"(},{"type":"freeform","id":"f","question":"Q",)" + kImmediate + "}]";
  MoveCardState state;
  CallbackCalls calls;
  state.setRunner(calls.runner());
  state.setMove(cardMove(blocks.c_str(), std::map<std::string, std::string>{{"f", "prefilled"}, {"gone", "x"}}));
  state.appear();
  EXPECT_EQ(state.text("f"), "prefilled");
  state.writeChoice("c", "b");  // a default applied while the card builds
  ASSERT_TRUE(waitFor([&] { return state.armed(); }));
  EXPECT_TRUE(calls.calls.empty());
  EXPECT_EQ(state.responsesValue(), (QVariantMap{{"c", "b"}, {"f", "prefilled"}, {"gone", "x"}}));
  // Once armed, a default drawn later (a section opened) runs once.
  state.writeChoice("c", "a");
  state.writeChoice("c", "a");
  EXPECT_EQ(calls.values(), std::vector<QString>{"a"});

  // The same state shown for another move starts over: its recorded answers, unarmed again.
  Move other = cardMove(blocks.c_str(), std::map<std::string, std::string>{{"c", "b"}});
  other.id = "m2";
  state.setMove(other);
  EXPECT_FALSE(state.armed());
  EXPECT_TRUE(state.responses().empty());
  state.appear();
  EXPECT_EQ(state.responsesValue(), (QVariantMap{{"c", "b"}}));
  ASSERT_TRUE(waitFor([&] { return state.armed(); }));
  state.writeChoice("c", "a");
  ASSERT_EQ(calls.calls.size(), 2u);
  EXPECT_EQ(calls.calls[1].move, "m2");
}

}  // namespace
}  // namespace kivo
