// The prompt and tuning controllers on a hand-driven clock: what is saved, when, and what the
// editor and the slider show meanwhile.
#include "Widgets/Roster/AgentDetail/PromptController.h"
#include "Widgets/Roster/AgentDetail/TuningController.h"
#include "loadouts_support.hpp"

namespace {

using namespace loadouts_test;

// Each case puts a controller on a FakeClock and a FakeBackend, feeds it agent records and user
// input, then compares the backend's log with the exact lines expected. A log line starts with the
// clock's time in milliseconds, so it proves when a call was made as well as which one. Records
// arrive through setAgent, and saves and reloads go out through the backend. Pauses pass only when
// a test advances the clock, so a test must step past a pause before it reads the log.
AgentConfig promptAgent(const QString& loadoutId, const QString& prompt) {
  return agentWith(loadoutId, [&](AgentFields& f) { f.systemPrompt = prompt; });
}

// One scripted run: start is handed to the controller before steps run, calls is the whole log
// afterwards, and text is what the editor shows at the end.
struct PromptCase {
  const char* name;
  AgentConfig start;
  std::function<void(PromptController&, FakeClock&, FakeBackend&)> steps;
  Log calls;
  QString text;
};

TEST(PromptController, SavesOnceAfterTheLastKeyAndKeepsTypedText) {
  // Advances 100 ms after each key, the last one included. Three keys fall at 0, 100 and 200, and
  // the clock then stands at 300; the save is due 500 ms after the last key, which gives the 700
  // in the burst case.
  const auto type = [](PromptController& c, FakeClock& clock, std::initializer_list<const char*> keys) {
    for (const char* k : keys) {
      c.edit(k);
      clock.advance(100);
    }
  };
  const std::vector<PromptCase> cases = {
      {"a burst gives one save 0.5 s after the last key", promptAgent("l1", "old"),
       [&](auto& c, auto& clock, auto&) { type(c, clock, {"o", "ol", "old!"}); clock.advance(1000); },
       {"700 save l1 system_prompt \"old!\"", "700 refresh"}, "old!"},
      {"retyping the stored text saves nothing", promptAgent("l1", "old"),
       [&](auto& c, auto& clock, auto&) { type(c, clock, {"old!", "old"}); clock.advance(1000); }, {}, "old"},
      {"clearing saves null", promptAgent("l1", "old"),
       [](auto& c, auto& clock, auto&) { c.edit(""); clock.advance(1000); },
       {"500 save l1 system_prompt null", "500 refresh"}, ""},
      {"blanks and line breaks are saved as typed", promptAgent("l1", ""),
       [](auto& c, auto& clock, auto&) { c.edit(" a\n"); clock.advance(1000); },
       {"500 save l1 system_prompt \" a\\n\"", "500 refresh"}, " a\n"},
      {"leaving the tab flushes at once, and only once", promptAgent("l1", "old"),
       [](auto& c, auto& clock, auto&) { c.edit("new"); clock.advance(200); c.flush(); clock.advance(1000); c.flush(); },
       {"200 save l1 system_prompt \"new\"", "200 refresh"}, "new"},
      {"leaving with nothing waiting calls nothing", promptAgent("l1", "old"),
       [](auto& c, auto& clock, auto&) { c.flush(); clock.advance(1000); }, {}, "old"},
      {"a change of active loadout drops the waiting edit", promptAgent("l1", "old"),
       [](auto& c, auto& clock, auto&) { c.edit("new"); clock.advance(200); c.setAgent(promptAgent("l2", "other")); c.flush(); clock.advance(1000); },
       {}, "other"},
      {"a reload with another prompt while typing keeps the text", promptAgent("l1", "old"),
       [](auto& c, auto& clock, auto&) { c.edit("mine"); clock.advance(200); c.setAgent(promptAgent("l1", "theirs")); clock.advance(1000); },
       {"500 save l1 system_prompt \"mine\"", "500 refresh"}, "mine"},
      {"a stored prompt changed while nothing waits is shown", promptAgent("l1", "old"),
       [](auto& c, auto&, auto&) { c.setAgent(promptAgent("l1", "theirs")); }, {}, "theirs"},
      {"a reload during the section's own save keeps the text", promptAgent("l1", "old"),
       [](auto& c, auto& clock, auto& backend) {
         // A held save is logged when it is made but does not end until release, which leaves room
         // for a reload to arrive in between.
         backend.held = {"save"};
         c.edit("mine");
         clock.advance(500);
         // The pause is over but the save has not ended, so the typed text must still win over the
         // record's "theirs".
         c.setAgent(promptAgent("l1", "theirs"));
         // Ends the first held call with success. The clock has not moved since the save, so the
         // reload is also stamped 500.
         backend.release(0, true);
       },
       {"500 save l1 system_prompt \"mine\"", "500 refresh"}, "mine"},
      {"no active loadout never saves", promptAgent("", ""),
       [](auto& c, auto& clock, auto&) { c.edit("x"); clock.advance(1000); c.flush(); }, {}, "x"},
      {"a refused save keeps the text and reloads nothing", promptAgent("l1", "old"),
       [](auto& c, auto& clock, auto& backend) { backend.refused = {"save"}; c.edit("new"); clock.advance(1000); },
       {"500 save l1 system_prompt \"new\""}, "new"},
  };
  // Every case gets its own clock and backend, so times count from 0 and held or refused calls do
  // not leak into the next case.
  for (const PromptCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The order of these three matters: the controller is destroyed first, and its going away can
    // still save through the backend.
    FakeClock clock;
    FakeBackend backend(clock);
    PromptController prompt(backend, clock);
    prompt.setAgent(c.start);
    c.steps(prompt, clock, backend);
    // The whole log is compared, so a surplus save or reload fails the case just as a missing one
    // does.
    EXPECT_EQ(backend.take(), c.calls);
    EXPECT_EQ(prompt.text(), c.text);
    // Holds for the refused save and for the agent without a loadout too: neither may leave the
    // controller waiting.
    EXPECT_FALSE(prompt.hasPendingSave());
  }
}

// Two saves overlap here: "a" is typed at 0 and saved at 500, "ab" is typed at 500 and saved at
// 1000, and neither has ended by then.
TEST(PromptController, AnOlderSaveEndingLeavesTheNewerOnePending) {
  FakeClock clock;
  FakeBackend backend(clock);
  backend.held = {"save"};
  PromptController prompt(backend, clock);
  prompt.setAgent(promptAgent("l1", "old"));
  prompt.edit("a");
  clock.advance(500);
  prompt.edit("ab");
  clock.advance(500);
  // Stops the test here if a save is absent, because the releases below pick the held calls by
  // index.
  ASSERT_EQ(backend.heldFlags.size(), 2u);
  backend.release(0, true);
  // The end of save 0 must not clear the state that belongs to save 1, or the reload below would
  // be free to replace the text.
  EXPECT_TRUE(prompt.hasPendingSave());
  prompt.setAgent(promptAgent("l1", "a"));  // the first save's reload
  // The record carries "a", which is older than the text on screen; taking it would lose the typed
  // "b".
  EXPECT_EQ(prompt.text(), "ab");
  backend.release(1, true);
  EXPECT_FALSE(prompt.hasPendingSave());
  // Each successful save brings its own reload. Both are stamped 1000 because the clock stands
  // still during the releases.
  EXPECT_EQ(backend.take(), (Log{"500 save l1 system_prompt \"a\"", "1000 save l1 system_prompt \"ab\"", "1000 refresh",
                                 "1000 refresh"}));
}

// In the quit run the controller is destroyed as well, after the signal, so the single save line
// also shows that the two exits do not save twice.
TEST(PromptController, GoingAwayOrQuittingSavesTheWaitingEdit) {
  for (const bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "quit" : "closed (Escape, window close)");
    FakeClock clock;
    FakeBackend backend(clock);
    auto prompt = std::make_unique<PromptController>(backend, clock);
    prompt->setAgent(promptAgent("l1", "old"));
    prompt->edit("new");
    clock.advance(100);
    // Emits the signal by name without ending the test process; the direct connection runs the
    // call before the next line.
    if (quit) QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
    // The clock stands at 100, well before the pause ends at 500, so the save cannot come from the
    // timer.
    prompt.reset();
    settle();
    EXPECT_EQ(backend.take(), (Log{"100 save l1 system_prompt \"new\"", "100 refresh"}));
    // A timer left armed would fire for a controller that no longer exists.
    EXPECT_EQ(clock.armed(), 0u);
  }
}

// ---- Tuning ----

AgentConfig tuned(const QString& loadoutId, std::optional<double> temperature) {
  // An empty temperature stands for a loadout that stores none, which the slider shows as 0.7.
  return agentWith(loadoutId, [&](AgentFields& f) { f.temperature = temperature; });
}

// Three records in a row, including a change of loadout, must move the slider without a single
// save: only the user's moves are written.
TEST(TuningController, HydrationShowsWithoutSavingAndFormatsOneDecimal) {
  FakeClock clock;
  FakeBackend backend(clock);
  TuningController tuning(backend, clock);
  tuning.setAgent(tuned("l1", std::nullopt));
  EXPECT_EQ(tuning.temperature(), 0.7);
  EXPECT_EQ(tuning.temperatureText(), "0.7");
  tuning.setAgent(tuned("l1", 1.25));
  tuning.setAgent(tuned("l2", std::nullopt));
  clock.advance(1000);
  EXPECT_EQ(backend.take(), Log{});
  // One decimal is always shown, so 2 becomes "2.0" and 1.04 rounds to "1.0".
  for (const auto& [value, text] : std::vector<std::pair<double, const char*>>{{0.7, "0.7"}, {2, "2.0"}, {0, "0.0"}, {1.04, "1.0"}})
    EXPECT_EQ(TuningController::format(value), text) << value;
}

// Unlike the prompt, a move is saved without a pause; only the reload waits, until 300 ms after
// the last move.
TEST(TuningController, MovesSaveNumbersAtOnceAndReloadOnceAfterRest) {
  struct Case {
    const char* name;
    std::function<void(TuningController&, FakeClock&, FakeBackend&)> steps;
    Log calls;
    double shown;
  };
  const std::vector<Case> cases = {
      {"0 and 2 are stored as numbers",
       [](auto& t, auto& clock, auto&) { t.move(0); clock.advance(1000); t.move(2); clock.advance(1000); },
       {"0 save l1 temperature 0", "300 refresh", "1000 save l1 temperature 2", "1300 refresh"}, 2},
      {"three moves 0.1 s apart: three saves, one reload 0.3 s after the third",
       [](auto& t, auto& clock, auto&) {
         // Moves fall at 0, 100 and 200, each putting the reload off again, so it comes at 200 +
         // 300 = 500. The value 1.0 is logged as 1.
         for (double v : {0.8, 0.9, 1.0}) {
           t.move(v);
           clock.advance(100);
         }
         clock.advance(1000);
       },
       {"0 save l1 temperature 0.8", "100 save l1 temperature 0.9", "200 save l1 temperature 1", "500 refresh"}, 1.0},
      {"a loadout switch cancels the waiting reload",
       [](auto& t, auto& clock, auto&) { t.move(1.5); clock.advance(100); t.setAgent(tuned("l2", 0.3)); clock.advance(1000); },
       {"0 save l1 temperature 1.5"}, 0.3},
      {"no active loadout saves nothing",
       [](auto& t, auto& clock, auto&) { t.setAgent(tuned("", std::nullopt)); t.move(1.1); clock.advance(1000); }, {}, 1.1},
      {"a refused save during a drag shows the stored value when the drag ends",
       [](auto& t, auto& clock, auto& backend) {
         // The save is refused while the drag is still on. The slider keeps 1.5 under the pointer
         // and falls back to the stored value when the drag ends; no reload follows a refused
         // save.
         backend.refused = {"save"};
         t.setDragging(true);
         t.move(1.5);
         clock.advance(100);
         EXPECT_EQ(t.temperature(), 1.5);
         t.setDragging(false);
         clock.advance(1000);
       },
       {"0 save l1 temperature 1.5"}, 0.7},
      {"a refused keyboard move shows the stored value at once",
       [](auto& t, auto& clock, auto& backend) { backend.refused = {"save"}; t.move(1.5); clock.advance(1000); },
       {"0 save l1 temperature 1.5"}, 0.7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    FakeBackend backend(clock);
    TuningController tuning(backend, clock);
    // The start record stores no temperature, which is why the refused moves fall back to 0.7.
    tuning.setAgent(tuned("l1", std::nullopt));
    c.steps(tuning, clock, backend);
    settle();
    EXPECT_EQ(backend.take(), c.calls);
    EXPECT_DOUBLE_EQ(tuning.temperature(), c.shown);
  }
}

// The backend's list of refused fields decides whether the slider applies; the record's harnessId
// decides which note explains it.
TEST(TuningController, TheTemperatureAppliesUnlessTheAgentsModelRefusesIt) {
  struct Case {
    const char* name;
    QStringList refused;
    bool harness;
    QString note;  // empty: the temperature applies
  };
  const Case cases[] = {
      {"a model that takes every setting", {}, false, ""},
      {"a model that refuses another setting", {"reasoning_effort"}, false, ""},
      {"a model that refuses the temperature", {"temperature", "top_p"}, false, "This model sets its own temperature."},
      {"a harness agent", {"temperature", "max_tokens"}, true, "This agent's program sets its own temperature."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    FakeBackend backend(clock);
    backend.refusedByAgent["agent-1"] = c.refused;
    TuningController tuning(backend, clock);
    tuning.setAgent(agentWith("l1", [&](AgentFields& f) {
      // The last two cases both refuse the temperature, so this field is what tells their notes
      // apart.
      if (c.harness) f.harnessId = "claude-code";
    }));
    settle();
    // One question per agent record, asked by agent id. It is kept apart from the call log, which
    // must stay empty below.
    EXPECT_EQ(backend.refusedAsked, QStringList{"agent-1"});
    EXPECT_EQ(tuning.temperatureApplies(), c.note.isEmpty());
    EXPECT_EQ(tuning.temperatureNote(), c.note);
    EXPECT_EQ(backend.take(), Log{});
  }
}

// The answer is kept for as long as the record names the same model version, so saving a loadout
// value does not cause another question.
TEST(TuningController, AnotherModelIsAskedAgainAndAReloadOfTheSameIsNot) {
  FakeClock clock;
  FakeBackend backend(clock);
  backend.refusedByAgent["agent-1"] = {"temperature"};
  TuningController tuning(backend, clock);
  // Two changes are expected: to false for the first model and to true for the second. The reload
  // in between must not signal.
  int changes = 0;
  QObject::connect(&tuning, &TuningController::temperatureAppliesChanged, [&] { ++changes; });
  tuning.setAgent(agentWith("l1", [](AgentFields& f) { f.modelVersionId = "gpt-5"; }));
  settle();
  EXPECT_FALSE(tuning.temperatureApplies());
  // A roster reload (a saved loadout value) keeps the model: nothing is asked.
  tuning.setAgent(agentWith("l1", [](AgentFields& f) { f.modelVersionId = "gpt-5"; f.temperature = 1.0; }));
  settle();
  EXPECT_EQ(backend.refusedAsked.size(), 1);
  // The user picked a model that takes a temperature: the slider comes back.
  backend.refusedByAgent["agent-1"] = {};
  // The agent id is unchanged; the new model version alone must trigger the second question.
  tuning.setAgent(agentWith("l1", [](AgentFields& f) { f.modelVersionId = "gpt-4.1"; }));
  settle();
  EXPECT_EQ(backend.refusedAsked.size(), 2);
  EXPECT_TRUE(tuning.temperatureApplies());
  EXPECT_EQ(tuning.temperatureNote(), "");
  EXPECT_EQ(changes, 2);
}

}  // namespace
