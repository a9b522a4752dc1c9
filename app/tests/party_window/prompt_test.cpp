// The party prompt editor: what it shows, the half-second debounce on a manual clock, and what a
// save writes to the core and the store's cache.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "Party/Window/PartyWindowRules.h"
#include "Widgets/Roster/AgentDetail/PartyPromptEditor.h"
#include "store_support.hpp"

// The party store's helpers are named in this folder's own namespace: in the anonymous one they
// would hide other folders' helpers of the same name (agent, StoreTest) from the files batched after.
namespace party_window_test {
namespace {

using namespace kivo;
using Participant = GlueService::ConversationParticipant;
using party_store_test::seat;

// Timers that fire only when the test moves the clock.
struct ManualClock {
  // Milliseconds since the clock was made; it moves only in advance().
  int64_t now = 0;
  // Absolute due time and callback, in the order of scheduling. A timer that has run stays as an
  // empty function, so the indexes of the others hold.
  std::vector<std::pair<int64_t, std::function<void()>>> due;
  void after(int ms, std::function<void()> run) { due.emplace_back(now + ms, std::move(run)); }
  void advance(int64_t ms) {
    now += ms;
    // The index and the fresh size() let a callback schedule another timer, whose push may
    // reallocate the vector. Emptying the slot before the call makes each timer run once. Due
    // timers run in the order they were scheduled, and each sees the time at the end of the step,
    // not its own due time.
    for (size_t i = 0; i < due.size(); ++i)
      if (due[i].second && due[i].first <= now) std::exchange(due[i].second, {})();
  }
};

// Plays everything the prompt saver reaches outside itself and records it. The functions from
// services() capture this object's address, so it has to stay in place and outlive the saver.
struct Core {
  ManualClock clock;
  // What a write answers; false plays a core that refuses.
  bool accepts = true;
  std::optional<QString> error;
  std::vector<std::pair<int64_t, QString>> writes;  // time, overrides
  std::map<std::string, Participant> cache;
  std::vector<QString> lines;
  PartyPromptServices services() {
    return {
        .after = [this](int ms, std::function<void()> run) { clock.after(ms, std::move(run)); },
        .write = [this](const Participant&, const QString& json) {
          // Recorded before the answer is given, so refused writes are in the list too.
          writes.emplace_back(clock.now, json);
          return accepts;
        },
        .lastError = [this] { return error.value_or("unknown error"); },
        .cached = [this](const std::string& key) -> std::optional<Participant> {
          auto found = cache.find(key);
          return found == cache.end() ? std::nullopt : std::optional(found->second);
        },
        .cache = [this](const Participant& p) { cache[p.cacheKey()] = p; },
        .defaultPrompt = [](bool moderator) { return moderator ? QString("default moderator") : QString("default party"); },
        .log = [this](const QString& line) { lines.push_back(line); },
    };
  }
};

// Seat p1 of session s1 with agent a1. The tests find it in the cache under id and role, such as
// "p1:critic".
Participant partySeat(std::string role, std::optional<std::string> overrides = std::nullopt) {
  Participant p = seat("s1", "p1", std::move(role), "a1");
  p.config_overrides = std::move(overrides);
  return p;
}

QVariant agentValue(std::optional<QString> prompt = std::nullopt) {
  AgentFields f;
  f.id = "a1";
  f.name = "Ada";
  f.partyPrompt = std::move(prompt);
  return QVariant::fromValue(AgentConfig(std::move(f)));
}

// The order of the members matters: the saver takes its services from the core and the editor
// refers to the saver, so they are built in this order and destroyed in reverse.
struct Editor {
  Core core;
  PartyPromptSaver saver{core.services()};
  PartyPromptEditor editor{saver};
  // Leaves load() to the test, which can fill the cache before it.
  Editor(const Participant& p, QVariant agent = agentValue()) {
    editor.setAgent(std::move(agent));
    editor.setParticipant(party_window::participantToVariant(p));
  }
};

// The edits come at 0, 200 and 400 ms, so their half seconds would end at 500, 700 and 900. The
// clock cannot cancel a timer, so the superseded ones have to end without a write.
TEST(PartyPrompt, ThreeEditsAFifthOfASecondApartSaveOnceHalfASecondAfterTheLast) {
  Editor e(partySeat("participant"));
  e.editor.load();
  e.editor.edit("a");
  e.core.clock.advance(200);
  e.editor.edit("ab");
  e.core.clock.advance(200);
  e.editor.edit("abc");
  // Now 899: anything scheduled for 500 or 700 has run in this step, and still nothing may be
  // written.
  e.core.clock.advance(499);
  EXPECT_TRUE(e.core.writes.empty());
  e.core.clock.advance(1);
  ASSERT_EQ(e.core.writes.size(), 1u);
  EXPECT_EQ(e.core.writes[0], std::make_pair(int64_t(900), QString(R"({"party_prompt":"abc"})")));
  // A second write here would mean that an old timer is still acting.
  e.core.clock.advance(5000);
  EXPECT_EQ(e.core.writes.size(), 1u);
}

TEST(PartyPrompt, OpeningShowsThePromptAndSavesNothing) {
  struct Row {
    const char* what;
    std::string role;
    std::optional<std::string> overrides;
    std::optional<QString> agentPrompt;
    QString title, shown;
  };
  // The order of choice is the seat's override, then the agent's prompt, then the default, which
  // depends on the role, as the title does. An override counts by being there and not by having
  // text, so the last row shows "" rather than the moderator default.
  const Row rows[] = {
      {"moderator without prompt", "moderator", std::nullopt, std::nullopt, "Moderator Prompt", "default moderator"},
      {"other role without prompt", "critic", std::nullopt, std::nullopt, "Party Role Prompt", "default party"},
      {"the agent's own", "critic", std::nullopt, QString("be brief"), "Party Role Prompt", "be brief"},
      {"the seat's override wins", "critic", R"({"party_prompt":"seat"})", QString("be brief"), "Party Role Prompt", "seat"},
      {"an empty override is a prompt", "moderator", R"({"party_prompt":""})", std::nullopt, "Moderator Prompt", ""},
  };
  for (const Row& r : rows) {
    Editor e(partySeat(r.role, r.overrides), agentValue(r.agentPrompt));
    e.editor.load();
    EXPECT_EQ(e.editor.title(), r.title) << r.what;
    EXPECT_EQ(e.editor.text(), r.shown) << r.what;
    // Far beyond the half second: if load() counted as an edit, its save would have run by now.
    e.core.clock.advance(10'000);
    EXPECT_TRUE(e.core.writes.empty()) << r.what;
    EXPECT_TRUE(e.core.cache.empty()) << r.what;
  }
}

TEST(PartyPrompt, ASaveKeepsTheOtherOverridesAndReplacesWhatIsNoObject) {
  struct Row {
    std::optional<std::string> overrides;
    QJsonObject saved;
  };
  // Only the prompt's key is replaced in a valid object. Text that does not parse, an array and a
  // missing value each give a new object with the prompt alone.
  const Row rows[] = {
      {R"({"temperature":0.3,"party_prompt":"old","top_k":4})",
       QJsonObject{{"temperature", 0.3}, {"party_prompt", "new"}, {"top_k", 4}}},
      {"not json", QJsonObject{{"party_prompt", "new"}}},
      {"[1,2]", QJsonObject{{"party_prompt", "new"}}},
      {std::nullopt, QJsonObject{{"party_prompt", "new"}}},
  };
  for (const Row& r : rows) {
    const QString json = party_prompt::overridesWithPrompt(r.overrides, "new");
    // Compared as parsed objects, so the order of the keys and the spacing do not matter.
    EXPECT_EQ(QJsonDocument::fromJson(json.toUtf8()).object(), r.saved) << r.overrides.value_or("<none>");
  }
}

TEST(PartyPrompt, TheCacheTakesThePromptOnlyAfterTheCoreDid) {
  Editor e(partySeat("critic", R"({"temperature":0.3})"));
  e.editor.load();
  e.editor.edit("");  // clearing saves the empty text
  e.core.clock.advance(500);
  ASSERT_EQ(e.core.cache.count("p1:critic"), 1u);
  // QJsonObject keeps its keys sorted, so party_prompt comes before temperature in the text.
  EXPECT_EQ(e.core.cache["p1:critic"].config_overrides, R"({"party_prompt":"","temperature":0.3})");
  // Shown again: from the cache, the empty text and not the default.
  Editor again(partySeat("critic"));
  // Filled before load(). The new seat has no override of its own, so the empty text below can
  // only come from the cache.
  again.core.cache = e.core.cache;
  again.editor.load();
  EXPECT_EQ(again.editor.text(), "");

  // With the write refused, the cache must keep the last value the core took, and the reason goes
  // to the log.
  again.core.accepts = false;
  again.core.error = "database is locked";
  again.editor.edit("lost");
  again.core.clock.advance(500);
  EXPECT_EQ(again.core.cache["p1:critic"].config_overrides, R"({"party_prompt":"","temperature":0.3})");
  EXPECT_EQ(again.core.lines, std::vector<QString>{"[PartyPromptSection] Failed to save party prompt: database is locked"});
  // With no error to report, lastError answers "unknown error", and the line carries that text.
  again.core.error.reset();
  again.editor.edit("lost again");
  again.core.clock.advance(500);
  EXPECT_EQ(again.core.lines.back(), "[PartyPromptSection] Failed to save party prompt: unknown error");
}

TEST(PartyPrompt, ClosingTheEditorStillSaves) {
  Core core;
  PartyPromptSaver saver(core.services());
  {
    // The inner scope destroys the editor while its save is still waiting; the saver and the core
    // live on outside it.
    PartyPromptEditor editor(saver);
    editor.setAgent(agentValue());
    editor.setParticipant(party_window::participantToVariant(partySeat("critic")));
    editor.edit("typed");
  }
  // The save runs with the editor gone, so the pending work may hold nothing that belongs to the
  // editor.
  core.clock.advance(500);
  ASSERT_EQ(core.writes.size(), 1u);
  EXPECT_EQ(core.writes[0].second, R"({"party_prompt":"typed"})");
}

}  // namespace
}  // namespace party_window_test
