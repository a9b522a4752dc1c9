// How one load turns the core's records into agent records: the loadout cases, the catalogue,
// pending updates, providers, models, colours and last-check times.
#include <QSignalSpy>

#include "agent_store_support.hpp"

namespace {

using namespace store_test;

// The store tests script the core's JSON answers, let the store load once, and read the agent
// records it built. The fake also records calls, which shows that the store asks for a loadout's
// links only when it has an id to ask with. The RosterRules tests call the conversion functions
// directly, without a store, and the last test checks the record type alone. The values set in
// this helper are the ones the loadout cases expect to find again.
AgentLoadout loadout(std::string id, std::string name) {
  AgentLoadout l;
  l.id = std::move(id);
  l.agent_id = "a";
  l.name = std::move(name);
  l.is_active = true;
  l.temperature = 0.5;
  l.max_tokens = 512;
  l.reasoning = true;
  l.system_prompt = "Be brief.";
  l.created_at = l.updated_at = "2025-01-01T00:00:00Z";
  return l;
}

// The first fields are the core's answers, the rest what the built record must hold. An empty
// active means that no active loadout is scripted at all.
struct LoadoutCase {
  const char* what;
  std::optional<AgentLoadout> active;
  std::string integrations;  // answers when asked
  std::string skills;
  std::string catalogue;
  // Expected:
  QString loadoutId, loadoutName;
  std::optional<double> temperature;
  QStringList mcpIds, skillIds;
  // Either 0 or 2: without a loadout id neither list is fetched, otherwise each is fetched once.
  size_t linkCalls;  // integration and skill list calls
};

TEST_F(StoreTest, BuildsEachAgentFromItsActiveLoadout) {
  // The order differs from the catalogue's on purpose. "gone" has no catalogue entry and is
  // dropped, and the others keep the loadout's order: s2, then s1.
  const std::string two = R"([{"skill_id":"s2","eager":true},{"skill_id":"gone","eager":false},{"skill_id":"s1","eager":false}])";
  const std::string catalogue = R"([{"id":"s1","name":"One"},{"id":"s2","name":"Two","description":"second"}])";
  const std::string mcps = R"([{"id":"i1","name":"Files","slug":"files","auth_type":"none","transport":"stdio","status":"available","created_at":"x"}])";
  // In the second case the loadout has a name and settings but no id. Those are still used, while
  // its integrations and skills stay empty although answers are scripted for them.
  const std::vector<LoadoutCase> cases = {
      {"no loadout", std::nullopt, "", "", catalogue, "", "Default", std::nullopt, {}, {}, 0},
      {"empty loadout id", loadout("", "Preset"), mcps, two, catalogue, "", "Preset", 0.5, {}, {}, 0},
      {"skill not in the catalogue", loadout("l1", "Main"), mcps, two, catalogue, "l1", "Main", 0.5, {"i1"}, {"s2", "s1"}, 2},
      {"no catalogue", loadout("l1", "Main"), "[]", two, "[]", "l1", "Main", 0.5, {}, {}, 2},
  };
  for (const LoadoutCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the scripts and recorded calls of the case before; otherwise the call counts below
    // would add up across cases.
    glue_fake::reset();
    glue_fake::script("glue_get_all_agents", answer(list(std::vector{agent("a")})));
    glue_fake::script("glue_get_pending_agent_updates", answer("[]"));
    glue_fake::script("glue_get_config", answer("{}"));
    glue_fake::script("glue_get_all_skills", answer(c.catalogue));
    if (c.active) glue_fake::script("glue_get_active_loadout", answer(c.active->encode().value()));
    glue_fake::script("glue_get_loadout_integrations", answer(c.integrations));
    glue_fake::script("glue_get_loadout_skills", answer(c.skills));
    settleFuture(store.refresh());
    ASSERT_EQ(store.agents().size(), 1);
    const AgentConfig& a = store.agents().front();
    EXPECT_EQ(a.loadoutId(), c.loadoutId);
    EXPECT_EQ(a.loadoutName(), c.loadoutName);
    EXPECT_EQ(a.fields().temperature, c.temperature);
    // 512 comes from the loadout helper, so the value shows that the loadout's settings reached
    // the record.
    EXPECT_EQ(a.fields().maxTokens, c.active ? std::optional<int64_t>(512) : std::nullopt);
    EXPECT_EQ(a.reasoning(), c.active.has_value());
    EXPECT_EQ(a.systemPrompt(), c.active ? QString("Be brief.") : QString());
    QStringList mcpIds, skillIds;
    for (const MCPConfig& m : a.fields().equippedMCPs) {
      mcpIds << m.id();
      EXPECT_EQ(m.icon(), "puzzlepiece.extension");
    }
    for (const SkillConfig& s : a.fields().equippedSkills) skillIds << s.id();
    EXPECT_EQ(mcpIds, c.mcpIds);
    EXPECT_EQ(skillIds, c.skillIds);
    // Only the case with two known skills gets here. Skill 0 is s2: its eager flag comes from the
    // loadout's link and its description from the catalogue, so both sources must be joined.
    if (skillIds.size() == 2) {
      EXPECT_TRUE(a.fields().equippedSkills[0].eager());
      EXPECT_EQ(a.fields().equippedSkills[0].description(), QString("second"));
    }
    EXPECT_EQ(glue_fake::calls_of("glue_get_loadout_integrations").size() + glue_fake::calls_of("glue_get_loadout_skills").size(),
              c.linkCalls);
    EXPECT_EQ(a.maxSkillSlots(), 8);
    EXPECT_TRUE(a.a2aPeers().isEmpty());
    EXPECT_FALSE(a.fields().partyPrompt.has_value());
    take_lines();
  }
}

// Agent "a" has two pending rows and "b" one with an empty text, which together test the order of
// rows and the difference between empty and absent.
TEST_F(StoreTest, ALaterPendingUpdateWinsAndTheLastCheckIsRead) {
  Agent spaced = agent("b");
  // Provider ids are trimmed and put in lower case; one made only of blanks falls back to the
  // default.
  spaced.provider_id = " OpenAI ";
  Agent blank = agent("c");
  blank.provider_id = "   ";
  glue_fake::script("glue_get_all_agents", answer(list(std::vector{agent("a"), spaced, blank})));
  // pending_update is itself JSON held as text, so its quotes are escaped inside the row and come
  // out unescaped in the record.
  glue_fake::script("glue_get_pending_agent_updates",
                    answer(R"([{"agent_id":"a","pending_update":"{\"name\":\"old\"}"},{"agent_id":"b","pending_update":""},)"
                           R"({"agent_id":"a","pending_update":"{\"name\":\"new\"}"}])"));
  glue_fake::script("glue_get_config", answer(R"({"sync":{"last_checked_at":"2025-01-02T03:04:05.678Z"}})"));
  glue_fake::script("glue_get_all_skills", answer("[]"));
  settleFuture(store.load());
  ASSERT_EQ(store.agents().size(), 3);
  EXPECT_EQ(store.agents()[0].pendingUpdateJson(), QString(R"({"name":"new"})"));
  EXPECT_TRUE(store.agents()[1].hasPendingUpdate());  // an empty text still waits for review
  EXPECT_FALSE(store.agents()[2].hasPendingUpdate());
  // Counts agents, not rows: three rows name only two agents.
  EXPECT_EQ(store.pendingRegistryUpdateCount(), 2);
  EXPECT_EQ(store.agents()[1].providerId(), "openai");
  EXPECT_EQ(store.agents()[2].providerId(), "ambrel");
  ASSERT_TRUE(store.lastRegistrySyncAt().has_value());
  EXPECT_EQ(store.lastRegistrySyncAt()->toMSecsSinceEpoch(), QDateTime::fromString("2025-01-02T03:04:05.678Z", Qt::ISODateWithMs).toMSecsSinceEpoch());
}

// A backend model that differs from the version is shown as it is. Otherwise the version is looked
// up for its provider, and the version itself is shown when the lookup gives nothing useful.
TEST(RosterRules, DisplayModel) {
  struct Case {
    const char* what;
    std::optional<std::string> backend, version;
    std::string provider;
    std::optional<std::string> mapping;
    std::string shown;
    // Whether the lookup may be called at all: it needs both a version and a provider that are not
    // blank.
    bool asks;
  };
  // Values are trimmed before they are judged: " m " is shown as "m", a mapping of blanks counts
  // as none and gives "y", and a version of blanks gives "unknown".
  const std::vector<Case> cases = {
      {"own backend model", "x", "y", "p", "m", "x", false},
      {"backend without version", " x ", std::nullopt, "p", "m", "x", false},
      {"neither", std::nullopt, "  ", "p", "m", "unknown", false},
      {"same as version, mapped", "y", "y", "p", " m ", "m", true},
      {"version only, mapped", std::nullopt, "y", "p", "m", "m", true},
      {"mapping blank", std::nullopt, "y", "p", "  ", "y", true},
      {"no mapping", std::nullopt, "y", "p", std::nullopt, "y", true},
      {"no provider", std::nullopt, "y", "  ", "m", "y", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Agent a = agent("a");
    a.backend_model = c.backend;
    a.model_id = c.version;
    a.provider_id = c.provider;
    bool asked = false;
    // Stands in for the mapping lookup and checks its argument order: version first, provider
    // second.
    auto shown = roster::resolveDisplayModelId(a, [&](const std::string& version, const std::string& provider) {
      asked = true;
      EXPECT_EQ(version, "y");
      EXPECT_EQ(provider, "p");
      return c.mapping;
    });
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(asked, c.asks);
  }
}

// Text that cannot be read as a colour gives the application's accent colour and no error.
TEST(RosterRules, AccentColours) {
  const QColor accent = roster::applicationAccent();
  // After "#" the leading hex digits are read as one number and its low 24 bits are used. "#12zz"
  // therefore stops at 0x12, which lands in the blue byte, and "#zz" has no digits and falls back.
  // A trailing line break is accepted but leading blanks are not. Names ignore case, yet "teal"
  // falls back although Qt knows it.
  const std::vector<std::pair<std::optional<std::string>, QColor>> cases = {
      {"#ff8800", QColor(255, 136, 0)},
      {"#FF8800\n", QColor(255, 136, 0)},
      {"#80ff8800", QColor(255, 136, 0)},  // eight digits: the alpha byte is not read
      {"#0x00ff00", QColor(0, 255, 0)},
      {"#12zz", QColor(0, 0, 0x12)},
      {"  #ff8800", accent},
      {"Purple", QColor("purple")},
      {"YELLOW", QColor("yellow")},
      {"#zz", accent},
      {"teal", accent},
      {std::nullopt, accent},
  };
  for (const auto& [text, colour] : cases) {
    SCOPED_TRACE(text.value_or("<none>"));
    EXPECT_EQ(roster::colorFromString(text), colour);
  }
}

// A time is accepted only with a zone, as Z or an offset; a date alone or a local time is refused,
// since it names no exact instant.
TEST(RosterRules, LastCheckTimes) {
  // The fraction is optional and adds its 678 ms. 04:04:05 at +01:00 is the same instant as
  // 03:04:05Z, so both give 1735787045000.
  const std::vector<std::pair<std::optional<std::string>, std::optional<qint64>>> cases = {
      {"2025-01-02T03:04:05.678Z", 1735787045678},
      {"2025-01-02T03:04:05Z", 1735787045000},
      {"2025-01-02T04:04:05+01:00", 1735787045000},
      {"2025-01-02", std::nullopt},
      {"2025-01-02T03:04:05", std::nullopt},
      {"soon", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [text, ms] : cases) {
    SCOPED_TRACE(text.value_or("<none>"));
    auto parsed = roster::parseLastCheck(text);
    // Compares milliseconds since the epoch, so the zone in which the parsed value is kept does
    // not matter.
    EXPECT_EQ(parsed ? std::optional<qint64>(parsed->toMSecsSinceEpoch()) : std::nullopt, ms);
  }
}

// Only four fields are given, so the values checked first are the record's own defaults.
TEST(AgentRecord, DefaultsAndDerivedFlags) {
  AgentConfig plain(AgentFields{.id = "a", .name = "A", .avatarRef = "", .accentColor = Qt::red});
  EXPECT_EQ(plain.loadoutName(), "Default");
  EXPECT_EQ(plain.providerId(), "ambrel");
  EXPECT_EQ(plain.modelId(), "unknown");
  EXPECT_EQ(plain.maxSkillSlots(), 8);
  EXPECT_FALSE(plain.isInParty());
  EXPECT_FALSE(plain.hasPendingUpdate());
  // Without a slot the QVariant is invalid, not 0, so it cannot be mistaken for a seat.
  EXPECT_FALSE(plain.partySlotValue().isValid());
  AgentFields waiting = plain.fields();
  // A null string still fills the optional, and being filled is what counts as a pending update,
  // whatever the text.
  waiting.pendingUpdateJson = QString();
  EXPECT_TRUE(AgentConfig(waiting).hasPendingUpdate());
  // Gives back a changed copy; the check on plain below shows that the source keeps its empty
  // slot.
  const AgentConfig seated = plain.withPartySlot(2);
  EXPECT_TRUE(seated.isInParty());
  EXPECT_FALSE(plain.isInParty());
  // The record must survive a trip through QVariant, with its slot still held as a 64-bit integer.
  EXPECT_EQ(QVariant::fromValue(seated).value<AgentConfig>().partySlotValue(), QVariant::fromValue<int64_t>(2));
}

}  // namespace
