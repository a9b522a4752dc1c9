/*
 * Checks how agent rows react to registry data, either through a direct upsert or through a stored
 * offer that is accepted field by field or dismissed. The fixture seeds two models and the user
 * agent a1 before each test; registry_row builds an incoming row, and offer writes raw JSON as
 * a1's pending update. The tests then read the agent back through agent or plain SQL and compare
 * its columns, what is left of the offer and the exact error texts.
 */
#include <gtest/gtest.h>

#include "core/db/roster/agents.hpp"
#include "core/db/roster/loadouts.hpp"
#include "fixture.hpp"

namespace core_db_roster_test {

using namespace kivo::db;
using namespace kivo::db::roster;
using roster_test::RosterDb;

namespace {

class RegistryAgents : public RosterDb {
 protected:
  void SetUp() override {
    RosterDb::SetUp();
    // Models go in before the agent because an agent's model_id must name an existing model. a1
    // starts on mv1; registry rows and offers move it to mv2.
    sql("INSERT INTO models (id, provider, family, display_name) VALUES ('mv1', 'openai', 'gpt', 'GPT'), ('mv2', 'openai', 'gpt', 'GPT 2')");
    sql("INSERT INTO agents (id, name, accent_color, avatar_tintable, source, backend_model, model_id) "
        "VALUES ('a1', 'Mine', '#111', 0, 'user', 'old-model', 'mv1')");
  }
  // Unwraps the query result and then the optional agent, so it suits ids known to exist; a check
  // for absence needs get_agent itself.
  Agent agent(const std::string& id) { return get_agent(db(), id).value().value(); }
  // A failed assertion here returns from this helper alone; the calling test is marked failed but
  // runs on.
  void offer(const std::string& json) { ASSERT_TRUE(set_agent_pending_update(db(), "a1", json)); }
};

// Leaves level, xp and updated_at unset, which the upsert treats differently from given values.
RegistryAgent registry_row(std::string id) {
  RegistryAgent r;
  r.id = std::move(id);
  r.name = "Registry";
  r.accent_color = "#abc";
  r.avatar_tintable = true;
  r.provider_id = "openai";
  r.backend_model = "mv2";
  r.model_id = "mv2";
  return r;
}

}  // namespace

TEST_F(RegistryAgents, UpsertCreatesOneActiveLoadoutOnce) {
  auto row = registry_row("cdn1");
  ASSERT_TRUE(upsert_cdn_agent_from_registry(db(), row));
  // Repeating the upsert must succeed without adding a second loadout.
  ASSERT_TRUE(upsert_cdn_agent_from_registry(db(), row));
  auto a = agent("cdn1");
  EXPECT_EQ(a.source, "cdn");
  EXPECT_EQ(a.level, 1);
  EXPECT_EQ(a.xp, 0.0);
  EXPECT_EQ(a.avatar_ref, "");
  auto l = get_loadouts(db(), "cdn1").value();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_TRUE(l[0].is_active);
  EXPECT_EQ(l[0].name, "Default");
}

TEST_F(RegistryAgents, UpsertKeepsUserOnlyColumnsAndUnsetProgress) {
  // These values differ from those of a new agent, so a column wrongly reset by the upsert would
  // show.
  sql("UPDATE agents SET avatar_ref = 'kivo://content/me.png', party_slot = 2, evolution_tier = 4, level = 9, xp = 77.5, "
      "backend_endpoint = 'http://127.0.0.1:9', created_at = '2020-01-01T00:00:00+00:00', pending_update = '{}' WHERE id = 'a1'");
  auto row = registry_row("a1");
  row.updated_at = "2030-01-01T00:00:00+00:00";
  ASSERT_TRUE(upsert_cdn_agent_from_registry(db(), row));
  auto a = agent("a1");
  EXPECT_EQ(a.name, "Registry");
  EXPECT_EQ(a.source, "cdn");
  EXPECT_EQ(a.model_id, "mv2");
  EXPECT_EQ(a.avatar_ref, "kivo://content/me.png");
  EXPECT_EQ(a.party_slot, 2);
  EXPECT_EQ(a.evolution_tier, 4);
  EXPECT_EQ(a.level, 9);
  EXPECT_EQ(a.xp, 77.5);
  EXPECT_EQ(a.backend_endpoint, "http://127.0.0.1:9");
  EXPECT_EQ(a.created_at, "2020-01-01T00:00:00+00:00");
  EXPECT_EQ(a.updated_at, "2030-01-01T00:00:00+00:00");
  EXPECT_TRUE(get_pending_agent_updates(db()).value().empty());
  // Progress survives only while the row leaves it unset: 9 and 77.5 were kept above, but an
  // explicit 5 and 1.0 replace them although they are lower.
  row.level = 5;
  row.xp = 1.0;
  ASSERT_TRUE(upsert_cdn_agent_from_registry(db(), row));
  EXPECT_EQ(agent("a1").level, 5);
  EXPECT_EQ(agent("a1").xp, 1.0);
}

TEST_F(RegistryAgents, UpsertOfAnUnknownModelChangesNothing) {
  auto row = registry_row("cdn2");
  row.model_id = "no-such-model";
  auto r = upsert_cdn_agent_from_registry(db(), row);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Upsert agent error: FOREIGN KEY constraint failed");
  EXPECT_FALSE(get_agent(db(), "cdn2").value());
}

TEST_F(RegistryAgents, PendingUpdatesAreListedAndDismissed) {
  offer(R"({"name":"New name"})");
  auto list = get_pending_agent_updates(db());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  // The extra parentheses stop the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ((*list)[0], (PendingAgentUpdate{"a1", R"({"name":"New name"})"}));
  ASSERT_TRUE(clear_agent_pending_update(db(), "a1"));
  EXPECT_TRUE(get_pending_agent_updates(db()).value().empty());
  // Dismissing for an unknown id is an error, not an update that silently matches no row.
  auto missing = clear_agent_pending_update(db(), "ghost");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Agent not found: ghost");
}

TEST_F(RegistryAgents, AcceptingChosenFields) {
  struct Case {
    std::string pending;
    std::vector<std::string> fields;
    // An empty color stands for a cleared column, because the check below reads accent_color
    // through value_or.
    std::string name, color;
    bool tint;
    std::optional<std::string> model_id, backend_model;
    std::optional<std::string> still_pending;  // what is left of the offer
  };
  // still_pending is compared as text, so member order and spacing count. In the last row slot 0,
  // the name, is taken and becomes null, while slot 2 keeps "#333"; the array is written back
  // without the spaces it came with.
  const Case cases[] = {
      // Nothing chosen: the whole offer stays.
      {R"({"name":"N","accent_color":"#222"})", {}, "Mine", "#111", false, "mv1", "old-model", R"({"name":"N","accent_color":"#222"})"},
      {R"({"id":"a1","name":"N","accent_color":"#222","avatar_tintable":true,"harness_id":null})", {"name", "avatar_tintable"}, "N",
       "#111", true, "mv1", "old-model", R"({"id":"a1","accent_color":"#222","harness_id":null})"},
      // A blank custom model falls back to the model version; model_id stays.
      {R"({"model_version_id":"mv2","custom_model":"  "})", {"custom_model"}, "Mine", "#111", false, "mv1", "mv2",
       R"({"model_version_id":"mv2"})"},
      {R"({"model_version_id":"mv2","custom_model":"my-tune"})", {"custom_model", "model_version_id"}, "Mine", "#111", false, "mv2",
       "my-tune", std::nullopt},
      // An absent model version clears both columns.
      {R"({"name":"N"})", {"model_version_id"}, "Mine", "#111", false, std::nullopt, std::nullopt, R"({"name":"N"})"},
      // Only null members left: nothing is offered any more.
      {R"({"name":"N","accent_color":null})", {"name"}, "N", "#111", false, "mv1", "old-model", std::nullopt},
      // The five-element array form; an absent colour clears it.
      {R"(["N", null, null, null, null])", {"accent_color", "name"}, "N", "", false, "mv1", "old-model", std::nullopt},
      {R"(["N", null, "#333", null, null])", {"name"}, "N", "#111", false, "mv1", "old-model", R"([null,null,"#333",null,null])"},
  };
  for (const auto& c : cases) {
    // The cases share a1, so the columns they check are reset first; offer replaces the pending
    // update itself.
    sql("UPDATE agents SET name = 'Mine', accent_color = '#111', avatar_tintable = 0, model_id = 'mv1', backend_model = 'old-model' "
        "WHERE id = 'a1'");
    offer(c.pending);
    auto r = accept_agent_pending_fields(db(), "a1", c.fields);
    ASSERT_TRUE(r) << c.pending << ": " << r.error().to_string();
    auto a = agent("a1");
    EXPECT_EQ(a.name, c.name) << c.pending;
    EXPECT_EQ(a.accent_color.value_or(""), c.color) << c.pending;
    EXPECT_EQ(a.avatar_tintable, c.tint) << c.pending;
    EXPECT_EQ(a.model_id, c.model_id) << c.pending;
    EXPECT_EQ(a.backend_model, c.backend_model) << c.pending;
    // The inner optional is the nullable column; value_or folds the outer one into it, so NULL
    // compares equal to std::nullopt.
    EXPECT_EQ(value<std::optional<std::string>>("SELECT pending_update FROM agents WHERE id = 'a1'").value_or(std::nullopt),
              c.still_pending)
        << c.pending;
  }
}

TEST_F(RegistryAgents, AcceptRefusalsKeepTheOffer) {
  auto no_offer = accept_agent_pending_fields(db(), "a1", {"name"});
  ASSERT_FALSE(no_offer);
  EXPECT_EQ(no_offer.error().to_string(), "No pending update for agent: a1");
  // An unknown agent is reported even when no field is chosen.
  EXPECT_EQ(accept_agent_pending_fields(db(), "ghost", {}).error().to_string(), "Agent not found: ghost");

  struct Case {
    std::string pending;
    std::vector<std::string> fields;
    std::string error;
  };
  // The first row pairs a valid field with an unsupported one: the name must stay "Mine", so
  // nothing is applied before the whole list is accepted. In the duplicate case column 18 is the
  // closing quote of the second key.
  const Case cases[] = {
      {R"({"name":"N"})", {"name", "color"}, "Invalid argument: Unsupported pending update field: color"},
      {R"({"name":"   "})", {"name"}, "Pending update is missing name for agent: a1"},
      {R"({"name":"N"})", {"avatar_tintable"}, "Pending update is missing avatar_tintable for agent: a1"},
      {R"(not json)", {"name"}, "Invalid pending update JSON: expected ident at line 1 column 2"},
      {R"({"name":"a","name":"b"})", {"name"}, "Invalid pending update JSON: duplicate field `name` at line 1 column 18"},
      {R"(["N"])", {"name"},
       "Invalid pending update JSON: invalid length 1, expected struct PendingMasterRosterUpdate with 5 elements at line 1 column 5"},
  };
  for (const auto& c : cases) {
    offer(c.pending);
    auto r = accept_agent_pending_fields(db(), "a1", c.fields);
    ASSERT_FALSE(r) << c.pending;
    EXPECT_EQ(r.error().to_string(), c.error);
    // Listing does not parse the offer, so even malformed JSON still counts as one pending update.
    EXPECT_EQ(get_pending_agent_updates(db()).value().size(), 1u);
    EXPECT_EQ(agent("a1").name, "Mine");
  }
}

}  // namespace core_db_roster_test
