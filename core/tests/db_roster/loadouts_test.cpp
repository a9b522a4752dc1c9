/*
 * Tests an agent's loadouts: listing, activation, deletion, copying, tuning fields and their links
 * to skills, MCP servers and integrations. Creating an agent also creates its first, active
 * loadout, which SetUp records, and the tests add others around it. Two rules run through them:
 * activating or deleting leaves one loadout active, and the last one can't be deleted. Integration
 * calls take another path, through a replaceable module that the last test swaps for a recorder.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/db/roster/agents.hpp"
#include "core/db/roster/loadouts.hpp"
#include "fixture.hpp"

namespace core_db_roster_test {

using namespace kivo::db;
using namespace kivo::db::roster;
using roster_test::RosterDb;
using kivo::HvExpected;

namespace {

class Loadouts : public RosterDb {
 protected:
  void SetUp() override {
    // The base must run first, as it opens the database used below.
    RosterDb::SetUp();
    AgentFields f;
    f.name = "Ada";
    f.provider_id = "ambrel";
    auto a = create_agent_full(db(), f);
    ASSERT_TRUE(a);
    agent_ = a->id;
    first_ = get_active_loadout(db(), agent_).value().value().id;
    // The names are out of step with the order of insertion (zeta, alpha, mid), so a list sorted
    // by name can be told from one in insertion order.
    sql("INSERT INTO mcp_servers (id, name, server_type) VALUES ('m2', 'zeta', 'stdio'), ('m1', 'alpha', 'http'), ('m3', 'mid', 'x')");
  }
  // Marks the active loadout with "*", so one compare checks both the order and the flag.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    auto list = get_loadouts(db(), agent_).value();
    for (const auto& l : list) out.push_back(l.name + (l.is_active ? "*" : ""));
    return out;
  }
  // Counts the flags in the table itself: get_active_loadout returns a single loadout and would
  // not reveal a second active one.
  int64_t active_count() { return value<int64_t>("SELECT COUNT(*) FROM agent_loadouts WHERE agent_id = ? AND is_active = 1", agent_).value(); }
  std::string agent_, first_;
};

}  // namespace

TEST_F(Loadouts, ListingPutsTheActiveOneFirstThenByName) {
  // By name alone "z" would come last, so finding it first shows that the active flag outranks the
  // name.
  ASSERT_TRUE(rename_loadout(db(), first_, "z"));
  auto b = create_loadout(db(), agent_, "b");
  auto a = create_loadout(db(), agent_, "a");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(names(), (std::vector<std::string>{"z*", "a", "b"}));
  EXPECT_FALSE(a->is_active);
  EXPECT_FALSE(a->reasoning);  // as built, before the column default is read back
  EXPECT_EQ(get_loadout(db(), a->id).value()->reasoning, false);
  // Names need not be unique within an agent.
  auto same_name = create_loadout(db(), agent_, "a");
  EXPECT_TRUE(same_name);
  auto orphan = create_loadout(db(), "ghost", "x");
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().to_string(), "Insert error: FOREIGN KEY constraint failed");
}

TEST_F(Loadouts, ActivationLeavesExactlyOneActive) {
  auto b = create_loadout(db(), agent_, "b");
  ASSERT_TRUE(b);
  ASSERT_TRUE(set_active_loadout(db(), b->id));
  EXPECT_EQ(get_active_loadout(db(), agent_).value()->id, b->id);
  EXPECT_EQ(active_count(), 1);
  auto missing = set_active_loadout(db(), "ghost");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Loadout not found: Query returned no rows");
  // The failed activation must not have cleared the flag of the current loadout on the way.
  EXPECT_EQ(get_active_loadout(db(), agent_).value()->id, b->id);
  // Forces a state with nothing active; the getter then reports an empty optional, not an error.
  sql("UPDATE agent_loadouts SET is_active = 0");
  EXPECT_FALSE(get_active_loadout(db(), agent_).value());
}

TEST_F(Loadouts, DeletionRules) {
  auto only = delete_loadout(db(), first_);
  ASSERT_FALSE(only);
  EXPECT_EQ(only.error().to_string(), "Cannot delete the only loadout for an agent");
  EXPECT_EQ(delete_loadout(db(), "ghost").error().to_string(), "Loadout not found: Query returned no rows");

  auto b = create_loadout(db(), agent_, "b");
  auto c = create_loadout(db(), agent_, "c");
  ASSERT_TRUE(b && c);
  ASSERT_TRUE(delete_loadout(db(), c->id));  // inactive: the active one stays
  EXPECT_EQ(get_active_loadout(db(), agent_).value()->id, first_);

  // The links are added so that the counts below can show them going away with their loadout.
  ASSERT_TRUE(equip_skill(db(), first_, "s1"));
  ASSERT_TRUE(equip_mcp(db(), first_, "m1"));
  ASSERT_TRUE(delete_loadout(db(), first_));  // active: the flag moves to the other
  EXPECT_EQ(get_active_loadout(db(), agent_).value()->id, b->id);
  EXPECT_EQ(active_count(), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM loadout_skills"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM loadout_mcps"), 0);
}

TEST_F(Loadouts, FailedHandOverKeepsTheDeletedActiveLoadout) {
  auto b = create_loadout(db(), agent_, "b");
  ASSERT_TRUE(b);
  // The trigger aborts updates of is_active, so deleting the active loadout fails at the step that
  // hands the flag to another.
  sql("CREATE TRIGGER refuse_activation BEFORE UPDATE OF is_active ON agent_loadouts BEGIN SELECT RAISE(ABORT, 'stuck'); END");
  auto r = delete_loadout(db(), first_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Update error: stuck");
  EXPECT_EQ(get_active_loadout(db(), agent_).value()->id, first_);
  // Both rows are still there, so the delete and the hand-over stand or fall together.
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_loadouts"), 2);
}

TEST_F(Loadouts, ConcurrentDeletesNeverRemoveTheLastLoadout) {
  auto b = create_loadout(db(), agent_, "b");
  ASSERT_TRUE(b);
  // The second delete needs its own connection so that the two can compete as separate
  // transactions.
  auto other = pool_->get();
  ASSERT_TRUE(other);
  // Each thread fills its own result, so no lock is needed; r2 may be read only after the join.
  std::optional<HvExpected<void>> r1, r2;
  std::thread t([&] { r2 = delete_loadout(*other, b->id); });
  r1 = delete_loadout(db(), first_);
  t.join();
  // Exactly one delete succeeds: whichever comes second finds a single loadout left. Which one
  // wins is not fixed, so the test compares the two outcomes and names no winner.
  EXPECT_NE(r1->has_value(), r2->has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_loadouts"), 1);
  EXPECT_EQ(active_count(), 1);
}

TEST_F(Loadouts, DuplicateCopiesTuningSkillsAndMcpsButNotIntegrations) {
  ASSERT_TRUE(update_loadout_field(db(), first_, "temperature", 0.7));
  // The integer type is spelled out to pick the right kind of field value. A flag such as
  // reasoning is passed as 1 and read back as true.
  ASSERT_TRUE(update_loadout_field(db(), first_, "seed", int64_t{42}));
  ASSERT_TRUE(update_loadout_field(db(), first_, "system_prompt", std::string("Be brief.")));
  ASSERT_TRUE(update_loadout_field(db(), first_, "reasoning", int64_t{1}));
  ASSERT_TRUE(equip_skill(db(), first_, "s1"));
  ASSERT_TRUE(set_skill_eager(db(), first_, "s1", true));
  ASSERT_TRUE(equip_skill(db(), first_, "s0"));
  ASSERT_TRUE(equip_mcp(db(), first_, "m1"));
  sql("UPDATE loadout_mcps SET allowed_tools = '[\"read\"]'");
  sql("INSERT INTO integrations (id, name, slug) VALUES ('i1', 'Mail', 'mail')");
  sql("INSERT INTO loadout_integrations VALUES (?, 'i1')", first_);

  // A snapshot taken before copying, compared at the end to show that the source did not change.
  auto source = get_loadout(db(), first_).value().value();
  auto d = duplicate_loadout(db(), first_, "Copy");
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(d->agent_id, agent_);
  EXPECT_FALSE(d->is_active);
  EXPECT_EQ(d->temperature, 0.7);
  EXPECT_EQ(d->seed, 42);
  EXPECT_EQ(d->system_prompt, "Be brief.");
  EXPECT_EQ(d->reasoning, true);
  // s0 was equipped after s1 but is listed first, so the order is not that of equipping. The eager
  // flag is copied along with the link.
  EXPECT_EQ(get_loadout_skills(db(), d->id).value(), (std::vector<LoadoutSkill>{{"s0", false}, {"s1", true}}));
  EXPECT_EQ(get_loadout_mcp_allowed_tools(db(), d->id, "m1").value(), (std::vector<std::string>{"read"}));
  EXPECT_EQ(value<int64_t>("SELECT COUNT(*) FROM loadout_integrations WHERE loadout_id = ?", d->id), 0);
  EXPECT_EQ(get_loadout(db(), first_).value().value(), source);

  auto missing = duplicate_loadout(db(), "ghost", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Source loadout not found");
  // The source and its one copy; the failed call left no row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_loadouts"), 2);
}

TEST_F(Loadouts, TuningFieldsOnlyThroughTheFixedColumnList) {
  // The whole name must match an allowed field. "name" is refused although loadouts have one, and
  // a string that merely starts with "temperature" is refused too.
  for (const char* bad : {"name", "importance", "model_id", "temperature; DROP TABLE agents"}) {
    auto r = update_loadout_field(db(), first_, bad, 1.0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), std::string("Invalid argument: Unsupported loadout field: ") + bad);
  }
  ASSERT_TRUE(update_loadout_field(db(), first_, "stop_sequences", std::string("[\"END\"]")));
  EXPECT_EQ(get_loadout(db(), first_).value()->stop_sequences, "[\"END\"]");
  // std::monostate stands for SQL NULL and clears the field.
  ASSERT_TRUE(update_loadout_field(db(), first_, "stop_sequences", std::monostate{}));
  EXPECT_FALSE(get_loadout(db(), first_).value()->stop_sequences);
  // An unknown loadout id still succeeds, so success here does not prove that a row was changed.
  EXPECT_TRUE(update_loadout_field(db(), "ghost", "top_k", int64_t{5}));
}

TEST_F(Loadouts, SkillAndMcpLinks) {
  ASSERT_TRUE(equip_skill(db(), first_, "s1"));
  ASSERT_TRUE(set_skill_eager(db(), first_, "s1", true));
  ASSERT_TRUE(equip_skill(db(), first_, "s1"));  // keeps the eager flag
  EXPECT_EQ(get_loadout_skills(db(), first_).value(), (std::vector<LoadoutSkill>{{"s1", true}}));
  ASSERT_TRUE(unequip_skill(db(), first_, "s1"));
  // Taking off a skill that is no longer equipped succeeds.
  ASSERT_TRUE(unequip_skill(db(), first_, "s1"));
  EXPECT_TRUE(get_loadout_skills(db(), first_).value().empty());
  EXPECT_EQ(equip_skill(db(), "ghost", "s1").error().to_string(), "Insert error: FOREIGN KEY constraint failed");

  ASSERT_TRUE(equip_mcp(db(), first_, "m2"));
  ASSERT_TRUE(equip_mcp(db(), first_, "m1"));
  auto mcps = get_loadout_mcps(db(), first_).value();
  ASSERT_EQ(mcps.size(), 2u);
  // m2 was equipped first, yet alpha (m1) leads: the servers are listed by name.
  EXPECT_EQ(mcps[0].name, "alpha");
  EXPECT_EQ(mcps[1].name, "zeta");
  ASSERT_TRUE(unequip_mcp(db(), first_, "m2"));
  EXPECT_EQ(get_loadout_mcps(db(), first_).value().size(), 1u);
}

TEST_F(Loadouts, AllowedTools) {
  ASSERT_TRUE(equip_mcp(db(), first_, "m1"));
  // m1 is equipped without a tool list and m2 is not equipped at all; both give an empty optional,
  // so this call can't tell them apart.
  EXPECT_FALSE(get_loadout_mcp_allowed_tools(db(), first_, "m1").value());
  EXPECT_FALSE(get_loadout_mcp_allowed_tools(db(), first_, "m2").value());
  struct Case {
    std::string stored;
    std::optional<std::vector<std::string>> tools;
  };
  // Entries are trimmed and blank ones dropped, leaving just "read". "[]" gives a list with
  // nothing in it, which differs from having no list.
  const Case cases[] = {{R"(["  read  ", "", "   "])", std::vector<std::string>{"read"}}, {"[]", std::vector<std::string>{}}};
  for (const auto& c : cases) {
    sql("UPDATE loadout_mcps SET allowed_tools = ?", c.stored);
    EXPECT_EQ(get_loadout_mcp_allowed_tools(db(), first_, "m1").value(), c.tools) << c.stored;
  }
  // Valid JSON of the wrong shape is an error that names the loadout and the server. Only the
  // start of the message is compared.
  sql("UPDATE loadout_mcps SET allowed_tools = '{\"a\":1}'");
  auto bad = get_loadout_mcp_allowed_tools(db(), first_, "m1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string().rfind("Invalid allowed_tools JSON for loadout '" + first_ + "' MCP 'm1': invalid type: map", 0), 0u)
      << bad.error().to_string();
}

TEST_F(Loadouts, IntegrationForwardsNeedTheModule) {
  // The module is shared by the whole process, so it is cleared first to make the result
  // independent of what ran earlier.
  set_integration_forwards(nullptr);
  EXPECT_EQ(equip_integration(db(), first_, "i1").error().to_string(), "Integrations module is not available");

  // Notes each call with its arguments and never touches the database, so ids such as "l" need not
  // exist.
  struct Recorder : IntegrationForwards {
    std::vector<std::string> calls;
    HvExpected<IntegrationRef> add(Connection&, const NewIntegration& in) override {
      calls.push_back("add " + in.slug);
      return IntegrationRef{};
    }
    HvExpected<IntegrationRef> get(Connection&, const std::string& id) override {
      calls.push_back("get " + id);
      return IntegrationRef{};
    }
    HvExpected<void> equip_to_loadout(Connection&, const std::string& l, const std::string& i) override {
      calls.push_back("equip " + l + " " + i);
      return {};
    }
    HvExpected<void> unequip_from_loadout(Connection&, const std::string& l, const std::string& i) override {
      calls.push_back("unequip " + l + " " + i);
      return {};
    }
    HvExpected<std::vector<IntegrationRef>> loadout_integrations(Connection&, const std::string& l) override {
      calls.push_back("list " + l);
      return std::vector<IntegrationRef>{};
    }
    HvExpected<void> remove(Connection&, const std::string& i) override {
      calls.push_back("delete " + i);
      // Fails on purpose, to show that the module's error reaches the caller with its text
      // unchanged.
      return kivo::hv_message("Failed to delete integration: busy");
    }
    HvExpected<std::string> start_oauth_flow(Connection&, const std::string& i) override {
      calls.push_back("oauth " + i);
      return std::string("https://auth.example/?state=x");
    }
  };
  // The test keeps its own shared pointer, so the recorded calls can still be read after the
  // module is cleared.
  auto rec = std::make_shared<Recorder>();
  set_integration_forwards(rec);
  EXPECT_TRUE(add_integration(db(), NewIntegration{"Mail", "mail", "stdio", "{}", "none", std::nullopt}));
  EXPECT_TRUE(get_integration(db(), "i1"));
  EXPECT_TRUE(equip_integration(db(), "l", "i1"));
  EXPECT_TRUE(unequip_integration(db(), "l", "i1"));
  EXPECT_TRUE(get_loadout_integrations(db(), "l"));
  EXPECT_EQ(delete_integration(db(), "i1").error().to_string(), "Failed to delete integration: busy");
  EXPECT_EQ(start_oauth_flow(db(), "i1").value(), "https://auth.example/?state=x");
  // Clears the shared module again so that tests running later don't reach this recorder.
  set_integration_forwards(nullptr);
  EXPECT_EQ(rec->calls, (std::vector<std::string>{"add mail", "get i1", "equip l i1", "unequip l i1", "list l", "delete i1", "oauth i1"}));
}

}  // namespace core_db_roster_test
