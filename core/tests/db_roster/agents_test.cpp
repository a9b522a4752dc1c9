/*
 * Checks the agent calls against a real schema, where much of the behaviour comes from the tables:
 * seat limits, cascading deletes and foreign keys. Tests create agents through the API, then use
 * raw SQL to set up states the calls do not offer, to count rows in dependent tables, or to
 * install triggers that force a failure halfway. The repeated theme is that a refused or failed
 * call leaves the rows as they were. Agents made by create_agent_full come with a loadout and
 * those made by create_agent do not, so the choice of call matters to later counts.
 */
#include <gtest/gtest.h>

#include "core/db/roster/agents.hpp"
#include "core/db/roster/catalogue.hpp"
#include "core/db/roster/loadouts.hpp"
#include "fixture.hpp"

namespace core_db_roster_test {

using namespace kivo::db;
using namespace kivo::db::roster;
using roster_test::RosterDb;

namespace {

// Fills the optional fields too, so a test can reset single ones and see them come back empty.
AgentFields fields(std::string name) {
  AgentFields f;
  f.name = std::move(name);
  f.avatar_ref = "kivo://content/a.png";
  f.accent_color = "#ff0000";
  f.level = 3;
  f.xp = 12.5;
  f.avatar_tintable = true;
  f.provider_id = "openai";
  f.backend_model = "gpt-x";
  return f;
}

class Agents : public RosterDb {};

}  // namespace

TEST_F(Agents, CreateFullStoresAgentAndOneActiveDefaultLoadout) {
  auto a = create_agent_full(db(), fields("Ada"));
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(a->id.size(), 36u);
  EXPECT_EQ(a->source, "user");
  EXPECT_EQ(a->evolution_tier, 1);
  EXPECT_EQ(a->created_at, a->updated_at);
  EXPECT_NE(a->created_at.find("+00:00"), std::string::npos);
  auto stored = get_agent(db(), a->id);
  ASSERT_TRUE(stored && *stored);
  // Comparing the whole struct proves that the returned agent matches the stored row, including
  // values the caller never passed, such as the evolution tier.
  EXPECT_EQ(**stored, *a);
  auto loadouts = get_loadouts(db(), a->id);
  ASSERT_TRUE(loadouts);
  ASSERT_EQ(loadouts->size(), 1u);
  EXPECT_EQ((*loadouts)[0].name, "Default");
  EXPECT_TRUE((*loadouts)[0].is_active);
}

TEST_F(Agents, CreateFullLeavesNothingWhenTheLoadoutCannotBeWritten) {
  // A trigger stands in for a loadout insert that fails after the agent row went in.
  sql("CREATE TRIGGER refuse_loadout BEFORE INSERT ON agent_loadouts BEGIN SELECT RAISE(ABORT, 'no loadouts today'); END");
  auto a = create_agent_full(db(), fields("Ada"));
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().to_string(), "Insert loadout error: no loadouts today");
  // The agent insert had already succeeded, so a count of zero shows that it was rolled back
  // together with the failed loadout.
  EXPECT_EQ(count("SELECT COUNT(*) FROM agents"), 0);
}

TEST_F(Agents, CreateAgentMakesNoLoadout) {
  auto a = create_agent(db(), "Bo", "", "cdn", "ambrel");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->source, "cdn");
  EXPECT_FALSE(a->party_slot);
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_loadouts"), 0);
  auto stored = get_agent(db(), a->id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, *a);
}

TEST_F(Agents, UpdateFullReplacesFieldsClearsOptionalsAndAddsDefaultLoadoutOnlyWhenNone) {
  auto bare = create_agent(db(), "Old", "x", "cdn", "ambrel");
  ASSERT_TRUE(bare);
  // Seat and tier are not part of what this test passes in the update, so they are set by SQL to
  // show that a full update leaves them alone.
  sql("UPDATE agents SET party_slot = 4, evolution_tier = 3 WHERE id = ?", bare->id);
  auto f = fields("New");
  f.accent_color.reset();
  f.backend_model.reset();
  auto u = update_agent_full(db(), bare->id, f);
  ASSERT_TRUE(u) << u.error().to_string();
  EXPECT_EQ(u->name, "New");
  // The agent started as "cdn" and fields() names no source, so the full update itself turns it
  // into a user agent.
  EXPECT_EQ(u->source, "user");
  EXPECT_FALSE(u->accent_color);
  EXPECT_FALSE(u->backend_model);
  EXPECT_EQ(u->party_slot, 4);
  EXPECT_EQ(u->evolution_tier, 3);
  auto l = get_loadouts(db(), bare->id);
  ASSERT_TRUE(l);
  ASSERT_EQ(l->size(), 1u);
  EXPECT_TRUE((*l)[0].is_active);
  // The agent has a loadout by now, so a repeated update must not add another one.
  ASSERT_TRUE(update_agent_full(db(), bare->id, f));
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_loadouts"), 1);

  // An unknown id is not caught by the agent update, which simply matches no row. The failure
  // appears when the default loadout is inserted for an agent that does not exist, hence the
  // loadout prefix in the message. Searching with rfind from position 0 tests that the text starts
  // with it.
  auto missing = update_agent_full(db(), "nope", f);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string().rfind("Insert loadout error: ", 0), 0u) << missing.error().to_string();
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_loadouts"), 1);
}

// An agent's backend endpoint follows the endpoint rules: a bidi override is refused with the agent
// unchanged, a look-alike host is stored as punycode.
TEST_F(Agents, BackendEndpointRefusesBidiAndStoresLookAlikeHostsAsPunycode) {
  auto a = create_agent(db(), "Ada", "x", "cdn", "ambrel");
  ASSERT_TRUE(a);
  auto f = fields("Ada");
  ASSERT_TRUE(update_agent_full(db(), a->id, f, std::optional<std::string>("https://api.example.com/v1")));
  // The new name travels with the bad endpoint, so finding "Ada" afterwards proves that no field
  // was written, not just that the endpoint was kept. The message spells the character out as
  // <U+202E> because printing it raw would reorder the visible text.
  auto bidi = update_agent_full(db(), a->id, fields("Changed"), std::optional<std::string>("https://api.example.com\u202E/v1"));
  ASSERT_FALSE(bidi);
  EXPECT_EQ(bidi.error().to_string(),
            "Invalid argument: Invalid endpoint URL 'https://api.example.com<U+202E>/v1': it holds an invisible formatting character (U+202E)");
  auto kept = get_agent(db(), a->id);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->name, "Ada");
  EXPECT_EQ((*kept)->backend_endpoint, "https://api.example.com/v1");
  // The first letter of the host is Cyrillic U+0430, not Latin "a". Only that label becomes
  // punycode, "xn--pi-6kc", and the spaces around the URL are trimmed.
  auto look = update_agent_full(db(), a->id, f, std::optional<std::string>(" https://\u0430pi.example.com/v1 "));
  ASSERT_TRUE(look) << look.error().to_string();
  EXPECT_EQ(look->backend_endpoint, "https://xn--pi-6kc.example.com/v1");
}

TEST_F(Agents, ListingOrderAndNameLookup) {
  auto all = get_all_agents(db());
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
  auto none = get_agent_by_name(db(), "x");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // Created in an order that matches neither seats nor names, so the expected list cannot come
  // from insertion order.
  auto s3 = create_agent(db(), "Zed", "", "user", "ambrel");
  auto s1 = create_agent(db(), "Yan", "", "user", "ambrel");
  auto b = create_agent(db(), "b", "", "user", "ambrel");
  auto A = create_agent(db(), "A", "", "user", "ambrel");
  ASSERT_TRUE(s3 && s1 && b && A);
  ASSERT_TRUE(set_party_slot(db(), s3->id, 3));
  ASSERT_TRUE(set_party_slot(db(), s1->id, 1));
  all = get_all_agents(db());
  ASSERT_TRUE(all);
  std::vector<std::string> names;
  for (const auto& a : *all) names.push_back(a.name);
  // Seated agents come first by slot (Yan 1, Zed 3), then the unseated ones by name.
  EXPECT_EQ(names, (std::vector<std::string>{"Yan", "Zed", "A", "b"}));
  auto party = get_party_agents(db());
  ASSERT_TRUE(party);
  ASSERT_EQ(party->size(), 2u);
  EXPECT_EQ((*party)[0].party_slot, 1);

  // A registry agent updated later still loses to the user's agent of the same name.
  auto cdn = create_agent(db(), "ZED", "", "cdn", "ambrel");
  ASSERT_TRUE(cdn);
  // The far-future time makes the registry agent the newest, so a lookup that preferred recent
  // rows would pick it. The lookup ignores case: "zed" matches both "Zed" and "ZED".
  sql("UPDATE agents SET updated_at = '9999-01-01T00:00:00+00:00' WHERE id = ?", cdn->id);
  auto found = get_agent_by_name(db(), "zed");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->id, s3->id);
  EXPECT_TRUE(has_any_party_slot_assignment(db()).value());
}

TEST_F(Agents, SeatsAreGuardedByTheTable) {
  auto a = create_agent(db(), "A", "", "user", "ambrel");
  auto b = create_agent(db(), "B", "", "user", "ambrel");
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(has_any_party_slot_assignment(db()).value());
  ASSERT_TRUE(set_party_slot(db(), a->id, 2));
  // The seat is held by the other agent, and the UNIQUE constraint refuses the write. Nobody is
  // moved: the first agent keeps seat 2 and the second stays without one.
  auto taken = set_party_slot(db(), b->id, 2);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().to_string(), "Update error: UNIQUE constraint failed: agents.party_slot");
  EXPECT_FALSE(get_agent(db(), b->id).value()->party_slot);
  EXPECT_EQ(get_agent(db(), a->id).value()->party_slot, 2);
  // Both values fall just outside what the table's CHECK accepts, one at each end.
  for (int bad : {0, 7}) {
    auto r = set_party_slot(db(), b->id, bad);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("CHECK constraint failed"), std::string::npos);
  }
  // An empty slot gives the seat up.
  ASSERT_TRUE(set_party_slot(db(), a->id, std::nullopt));
  EXPECT_FALSE(get_agent(db(), a->id).value()->party_slot);
  // Seating, renaming or deleting an unknown id succeeds, since a statement that matches no row is
  // not an error here. Callers cannot use the result to learn whether the agent exists.
  EXPECT_TRUE(set_party_slot(db(), "missing", 1));
  EXPECT_TRUE(update_agent(db(), "missing", "x"));
  EXPECT_TRUE(delete_agent(db(), "missing"));
}

TEST_F(Agents, DeleteCascadesAndIsRefusedWhileSeatedInAConversation) {
  auto a = create_agent_full(db(), fields("A"));
  auto b = create_agent_full(db(), fields("B"));
  ASSERT_TRUE(a && b);
  auto loadout = get_active_loadout(db(), a->id).value().value();
  sql("INSERT INTO mcp_servers (id, name, server_type) VALUES ('m1', 'fs', 'stdio')");
  ASSERT_TRUE(equip_skill(db(), loadout.id, "s1"));
  ASSERT_TRUE(equip_mcp(db(), loadout.id, "m1"));
  // Links the two agents in both directions, so the delete has to clear rows naming the agent as
  // owner and as peer.
  sql("INSERT INTO agent_a2a_peers VALUES (?, ?), (?, ?)", a->id, b->id, b->id, a->id);
  ASSERT_TRUE(set_default_assignment(db(), "roster", "member", a->id, 1));

  sql("INSERT INTO conversations (id, created_at, updated_at) VALUES ('c1', 't', 't')");
  sql("INSERT INTO conversation_participants (id, conversation_id, kind, agent_id, joined_at) VALUES ('p1', 'c1', 'agent', ?, 't')",
      a->id);
  auto refused = delete_agent(db(), a->id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Delete error: FOREIGN KEY constraint failed");
  // The refused delete must not have cascaded partway: both loadouts and both peer links are still
  // there.
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_loadouts"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_a2a_peers"), 2);

  // Removing the conversation takes its participant row along, which lifts the foreign key that
  // blocked the delete.
  sql("DELETE FROM conversations WHERE id = 'c1'");
  ASSERT_TRUE(delete_agent(db(), a->id));
  EXPECT_EQ(count("SELECT COUNT(*) FROM agents"), 1);
  // The one remaining loadout belongs to the other agent, so the cascade stayed within the deleted
  // one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_loadouts"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM loadout_skills"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM loadout_mcps"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_a2a_peers"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM default_assignments"), 0);
}

TEST_F(Agents, RekeyCarriesEveryReferenceIncludingSeatsInOneTransaction) {
  auto a = create_agent_full(db(), fields("A"));
  auto b = create_agent_full(db(), fields("B"));
  ASSERT_TRUE(a && b);
  sql("INSERT INTO agent_a2a_peers VALUES (?, ?), (?, ?)", a->id, b->id, b->id, a->id);
  sql("INSERT INTO conversations (id, created_at, updated_at) VALUES ('c1', 't', 't')");
  sql("INSERT INTO conversation_participants (id, conversation_id, kind, agent_id, joined_at) VALUES ('p1', 'c1', 'agent', ?, 't')",
      a->id);
  ASSERT_TRUE(set_default_assignment(db(), "roster", "member", a->id, 1));
  // Kept to show that changing the id does not count as an edit of the agent.
  const std::string updated = a->updated_at;

  ASSERT_TRUE(rekey_agent_id(db(), a->id, a->id));  // equal ids: nothing to do
  auto r = rekey_agent_id(db(), a->id, "registry-a");
  ASSERT_TRUE(r) << r.error().to_string();
  // The agent has exactly one row in each of these tables, so each query must drop to 0 for the
  // old id and give 1 for the new one. A participant row blocks a delete but is carried along by a
  // rekey.
  for (const char* q : {"SELECT COUNT(*) FROM agents WHERE id = ?1", "SELECT COUNT(*) FROM agent_loadouts WHERE agent_id = ?1",
                        "SELECT COUNT(*) FROM conversation_participants WHERE agent_id = ?1",
                        "SELECT COUNT(*) FROM default_assignments WHERE agent_id = ?1"}) {
    EXPECT_EQ(value<int64_t>(q, a->id), 0) << q;
    EXPECT_EQ(value<int64_t>(q, std::string("registry-a")), 1) << q;
  }
  EXPECT_EQ(get_agent(db(), "registry-a").value()->updated_at, updated);
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_a2a_peers WHERE agent_id = 'registry-a' OR peer_agent_id = 'registry-a'"), 2);
}

TEST_F(Agents, RekeyRefusalsAndFailuresChangeNothing) {
  auto a = create_agent_full(db(), fields("A"));
  auto b = create_agent_full(db(), fields("B"));
  ASSERT_TRUE(a && b);
  // Both conditions fail here, a missing source and an occupied target, so the message reveals
  // which check runs first.
  auto missing = rekey_agent_id(db(), "ghost", b->id);  // the source is checked first
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Cannot rekey agent id from 'ghost' to '" + b->id + "': source id not found");
  auto taken = rekey_agent_id(db(), a->id, b->id);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().to_string(), "Cannot rekey agent id from '" + a->id + "' to '" + b->id + "': target id already exists");

  // A failure in the middle (here a trigger on the agent row) rolls every table back.
  sql("CREATE TRIGGER refuse_rekey BEFORE UPDATE OF id ON agents BEGIN SELECT RAISE(ABORT, 'frozen'); END");
  auto failed = rekey_agent_id(db(), a->id, "new-id");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "Rekey agent id error: frozen");
  // The loadout still points to the old id, so no dependent table kept a half-finished rekey.
  EXPECT_EQ(value<int64_t>("SELECT COUNT(*) FROM agent_loadouts WHERE agent_id = ?", a->id), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_loadouts WHERE agent_id = 'new-id'"), 0);
  // A transaction left open after the error would catch later work on this connection.
  EXPECT_FALSE(conn().in_transaction());
}

TEST_F(Agents, AvatarUpdate) {
  auto a = create_agent(db(), "A", "", "user", "ambrel");
  ASSERT_TRUE(a);
  // The source is written together with the picture, so a user agent becomes a "cdn" one.
  ASSERT_TRUE(update_agent_avatar(db(), a->id, "kivo://content/x.png", "cdn"));
  auto s = get_agent(db(), a->id).value().value();
  EXPECT_EQ(s.avatar_ref, "kivo://content/x.png");
  EXPECT_EQ(s.source, "cdn");
  EXPECT_TRUE(update_agent_avatar(db(), "missing", "x", "cdn"));
}

TEST_F(Agents, StrictRowReading) {
  // SQLite stores 3000000000 without complaint, but it is above 2147483647, the signed 32-bit
  // maximum. Reading must fail instead of wrapping the number.
  sql("INSERT INTO agents (id, name, level) VALUES ('big', 'Big', 3000000000)");
  auto one = get_agent(db(), "big");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().to_string().rfind("Query error: ", 0), 0u);
  // One unreadable row fails the whole listing instead of being skipped, and the prefix differs
  // from that of the single read.
  auto all = get_all_agents(db());
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().to_string().rfind("Row error: ", 0), 0u);
}

}  // namespace core_db_roster_test
