// /cli/agents and /cli/party over one kivo.db: exact envelopes, the edge cases of each route, the
// registry synchronisation against a loopback backend, and the all-or-nothing session changes.
#include <fstream>
#include <sstream>

#include "core/db/party/store.hpp"
#include "data_fixture.hpp"

namespace cli_data_test {
namespace {

// Adds nothing to DataRoutes; the name only groups these tests, which run with the configuration
// that the base fixture sets up.
class Agents : public DataRoutes {};

TEST_F(Agents, CreateReadUpdateDeleteFollowTheirFieldRules) {
  // Only a name is sent, so the checks that follow pin the default of the other fields. The same
  // agent serves the whole test and is deleted last.
  auto a = ok("POST", "/agents", R"({"name":"Ada"})");
  const std::string id = a["id"];
  EXPECT_EQ(a["avatar_ref"], "kivo://content/default-agent.png");
  EXPECT_EQ(a["level"], 1);
  EXPECT_EQ(a["xp"], 0.0);
  EXPECT_TRUE(a["accent_color"].is_null());
  EXPECT_EQ(a["avatar_tintable"], false);
  EXPECT_EQ(a["provider_id"], "ambrel");
  EXPECT_EQ(a["source"], "user");
  EXPECT_EQ(a["evolution_tier"], 1);
  EXPECT_TRUE(a["party_slot"].is_null());
  // Creating an agent also inserts an active loadout called Default. The reply is not checked for
  // it, so the table is read directly; the count at the end shows that deleting the agent removes
  // it again.
  EXPECT_EQ(value<std::string>("SELECT name FROM agent_loadouts WHERE agent_id = '" + id + "' AND is_active = 1"), "Default");

  struct Create {
    std::string body;
    std::string key;
    ordered_json expected;
  };
  // Creation is lenient: a value of the wrong type or range falls back instead of being refused.
  // Both 2.5 and 2147483648, one above the largest 32-bit integer, give level 1, while the integer
  // 7 is accepted as an xp of 7.0. backend_type is a second name for provider_id and is used when
  // provider_id is absent or, like 5, not a string.
  for (const auto& c : std::vector<Create>{{R"({"name":"b","level":2.5})", "level", 1},
                                           {R"({"name":"b","level":2147483648})", "level", 1},
                                           {R"({"name":"b","xp":7})", "xp", 7.0},
                                           {R"({"name":"b","backend_type":"x"})", "provider_id", "x"},
                                           {R"({"name":"b","provider_id":5,"backend_type":"y"})", "provider_id", "y"},
                                           {R"({"name":"b","accent_color":5})", "accent_color", nullptr}}) {
    EXPECT_EQ(ok("POST", "/agents", c.body)[c.key], c.expected) << c.body;
  }
  // An array has no members, so it is reported as a missing name rather than as a wrong body type.
  EXPECT_EQ(err("POST", "/agents", "[]"), "Invalid argument: Missing or invalid 'name'");

  // An unknown id reads as null in a successful envelope, not as an error.
  EXPECT_EQ(call("GET", "/agents/nobody").body, R"({"ok":true,"data":null})");
  EXPECT_EQ(ok("GET", "/agents/" + id)["name"], "Ada");

  // Two fields are set so that the next request can show the difference between null, which clears
  // a field, and absence, which keeps it.
  ok("PUT", "/agents/" + id, R"({"accent_color":"#fff","backend_model":"m"})");
  auto cleared = ok("PUT", "/agents/" + id, R"({"accent_color":null})");
  EXPECT_TRUE(cleared["accent_color"].is_null());
  EXPECT_EQ(cleared["backend_model"], "m");
  struct Bad {
    std::string body, error;
  };
  // Updates are strict where creation is lenient: a member that is present with the wrong type is
  // refused. 2.0 fails for level because it is written as a float, and a bad backend_type is
  // reported under the name provider_id.
  for (const auto& c : std::vector<Bad>{{R"({"level":2.0})", "Invalid argument: Missing or invalid 'level'"},
                                        {R"({"name":null})", "Invalid argument: Missing or invalid 'name'"},
                                        {R"({"backend_type":5})", "Invalid argument: Missing or invalid 'provider_id'"},
                                        {R"({"xp":"1"})", "Invalid argument: Missing or invalid 'xp'"},
                                        {R"({"avatar_tintable":1})", "Invalid argument: Missing or invalid 'avatar_tintable'"}}) {
    EXPECT_EQ(err("PUT", "/agents/" + id, c.body), c.error) << c.body;
  }
  // The body is invalid too, so this error shows that the agent is looked up before its fields are
  // checked.
  EXPECT_EQ(err("PUT", "/agents/nobody", R"({"level":"x"})"), "Invalid argument: Agent 'nobody' not found");

  // Deletion gives the same answer whether or not the agent exists, so repeating it does no harm.
  EXPECT_EQ(call("DELETE", "/agents/nobody").body, R"({"ok":true,"data":{"deleted":true}})");
  EXPECT_EQ(call("DELETE", "/agents/" + id).body, R"({"ok":true,"data":{"deleted":true}})");
  EXPECT_EQ(value<int64_t>("SELECT COUNT(*) FROM agent_loadouts WHERE agent_id = '" + id + "'"), 0);
}

TEST_F(Agents, BackendEndpointIsStoredAndReadBackOrRefusedWithNothingStored) {
  const std::string id = ok("POST", "/agents", R"({"name":"Ada","provider_id":"openai-compatible","backend_model":"m"})")["id"];
  // Surrounding blanks are trimmed before storing, which is why the reply and the later read both
  // show the bare address.
  EXPECT_EQ(ok("PUT", "/agents/" + id, R"({"backend_endpoint":" http://127.0.0.1:8080/v1 "})")["backend_endpoint"], "http://127.0.0.1:8080/v1");
  EXPECT_EQ(ok("GET", "/agents/" + id)["backend_endpoint"], "http://127.0.0.1:8080/v1");
  // A body without it keeps it.
  EXPECT_EQ(ok("PUT", "/agents/" + id, R"({"level":2})")["backend_endpoint"], "http://127.0.0.1:8080/v1");

  // Takes the whole agent as the read route shows it. Each refused update below also carries a new
  // name, so comparing the full text catches a name that was written before the endpoint was
  // rejected.
  const auto row = [&] { return ok("GET", "/agents/" + id).dump(); };
  const std::string before = row();
  struct Bad {
    std::string endpoint, error;
  };
  const std::string prefix = "Invalid argument: Invalid endpoint URL ";
  for (const auto& c : std::vector<Bad>{
           {R"("127.0.0.1:8080")", prefix + "'127.0.0.1:8080': it is not an absolute http or https address"},
           {R"("ftp://h/v1")", prefix + "'ftp://h/v1': only http and https are supported"},
           {R"("http://user:pw@h")", prefix + "'http://user:pw@h': it may not carry credentials"},
           {R"("http://h:0")", prefix + "'http://h:0': its port is not a number from 1 to 65535"},
           {R"("http://h:65536/v1")", prefix + "'http://h:65536/v1': its port is not a number from 1 to 65535"},
           {R"("http://h:/v1")", prefix + "'http://h:/v1': its port is not a number from 1 to 65535"},
           {R"("http:///v1")", prefix + "'http:///v1': it has no host"},
           {R"("http://h/v1?x=1")", prefix + "'http://h/v1?x=1': it may not have a query or a fragment"},
           {R"("http://h /v1")", prefix + "'http://h /v1': it holds a blank or a control character"},
           {"5", "Invalid argument: Missing or invalid 'backend_endpoint'"}}) {
    EXPECT_EQ(err("PUT", "/agents/" + id, R"({"name":"Changed","backend_endpoint":)" + c.endpoint + "}"), c.error) << c.endpoint;
    EXPECT_EQ(row(), before) << c.endpoint;
  }
  // Accepted addresses come back exactly as sent: the capitals in HTTP stay, an IPv6 host keeps
  // its brackets, and 65535 is the highest port.
  for (const char* accepted : {"https://gateway.example/v1", "http://[::1]:1234", "HTTP://localhost:65535"})
    EXPECT_EQ(ok("PUT", "/agents/" + id, std::string(R"({"backend_endpoint":")") + accepted + "\"}")["backend_endpoint"], accepted);
  // Blanks alone clear the endpoint, just as null does. It is set again in between so that the
  // null has something to clear.
  EXPECT_TRUE(ok("PUT", "/agents/" + id, R"({"backend_endpoint":"  "})")["backend_endpoint"].is_null());
  ok("PUT", "/agents/" + id, R"({"backend_endpoint":"https://gateway.example/v1"})");
  EXPECT_TRUE(ok("PUT", "/agents/" + id, R"({"backend_endpoint":null})")["backend_endpoint"].is_null());
}

TEST_F(Agents, FixedPathsWinAndDefaultsMoveSeats) {
  const std::string a = ok("POST", "/agents", R"({"name":"A"})")["id"];
  const std::string b = ok("POST", "/agents", R"({"name":"B"})")["id"];
  // "/defaults" is never read as an agent id.
  EXPECT_EQ(call("GET", "/agents/defaults").body, R"({"ok":true,"data":[]})");
  // A repeated query key is refused with status 400 instead of one of the two values being picked.
  EXPECT_EQ(call("GET", "/agents/defaults?scope=x&scope=y").status, 400);

  // The middle of a request body: it starts by closing the quote of the agent id and stops before
  // the position, so a caller adds the number and the closing brace, as in a + seat + "1}".
  const std::string seat = R"(","role":"lead","scope":"party","position":)";
  EXPECT_EQ(err("POST", "/agents/defaults", R"({"scope":"party","role":"lead","agent_id":")" + a + R"(","position":3.0})"),
            "Invalid argument: Missing or invalid 'position'");
  EXPECT_EQ(err("POST", "/agents/defaults", R"({"role":"lead"})"), "Invalid argument: Missing or invalid 'scope'");
  EXPECT_EQ(call("POST", "/agents/defaults", R"({"agent_id":")" + a + seat + "1}").body, R"({"ok":true,"data":{"updated":true}})");
  // Posting the same agent, role and scope again must move the existing entry from position 1 to
  // -1 and keep its id, not add a second one.
  const std::string seat_id = ok("GET", "/agents/defaults")[0]["id"];
  ok("POST", "/agents/defaults", R"({"agent_id":")" + a + seat + "-1}");
  auto moved = ok("GET", "/agents/defaults?scope=party");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0]["id"], seat_id);
  EXPECT_EQ(moved[0]["position"], -1);
  // B takes A's seat.
  ok("POST", "/agents/defaults", R"({"agent_id":")" + b + seat + "-1}");
  auto taken = ok("GET", "/agents/defaults");
  // B was posted with the scope, role and position that A held, so A's entry gives way and the
  // list stays at one.
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0]["agent_id"], b);
  // An agent that holds no seat is still reported as removed.
  EXPECT_EQ(call("DELETE", "/agents/defaults", R"({"scope":"party","role":"lead","agent_id":"none"})").body,
            R"({"ok":true,"data":{"removed":true}})");
}

// Points the synchronisation at a local fake backend. backend_ is a member, so it exists before
// SetUp runs and its address can go into the configuration.
class AgentSync : public DataRoutes {
 protected:
  void adjust_config(config::KivoConfig& cfg) override {
    cfg.sync.base_url = backend_.base_url();
    cfg.sync.anon_key = "anon";
    // A fixed time in the past gives the synchronisation a value to send as since, and lets the
    // reset test see that it was replaced.
    cfg.sync.last_sync = "2020-01-01T00:00:00+00:00";
  }
  testing_support::FakeBackend backend_;
};

TEST_F(AgentSync, SyncReloadsHarnessesAndWritesTheTimesBack) {
  std::ifstream in(std::filesystem::path(KIVO_SOURCE_DIR) / "core/tests/db_sync/fixtures/full_response.json");
  std::stringstream body;
  body << in.rdbuf();
  // The answer has to be in place before the route is called, because the synchronisation fetches
  // it during that request.
  backend_.answer(std::string(db::sync::kRegistrySyncPath), {.body = body.str()});
  // Without this empty start, the harnesses found later would not prove that the synchronisation
  // brought them.
  EXPECT_TRUE(ok("GET", "/harnesses").empty());

  auto r = ok("POST", "/agents/sync");
  // r is an object, so this counts its members: a member added to or dropped from the summary
  // fails here.
  EXPECT_EQ(r.size(), 10u);
  EXPECT_GE(r["agents_upserted"].get<int>(), 1);
  const auto reqs = backend_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // last_sync was set in adjust_config, so the request must ask only for changes since then.
  EXPECT_NE(reqs[0].query.find("since="), std::string::npos);
  // The definitions the synchronisation wrote are live in the manager before the route answers.
  auto harnesses = ok("GET", "/harnesses");
  // The loop below would pass on an empty list, so the list must be shown to hold something first.
  ASSERT_FALSE(harnesses.empty());
  for (const auto& h : harnesses) EXPECT_FALSE(h["status"].is_null()) << h.dump();
  // The time is checked in the file and in the shared configuration in memory, which must not
  // drift apart.
  EXPECT_EQ(file_config().sync.last_checked_at, r["last_checked_at"].get<std::string>());
  EXPECT_EQ(shared_->get()->sync.last_checked_at, r["last_checked_at"].get<std::string>());
}

TEST_F(AgentSync, ResetWithoutLastSyncStoresNowAndSyncKeepsIt) {
  backend_.answer(std::string(db::sync::kRegistrySyncPath), {.body = "{}"});
  ok("POST", "/agents/sync");
  // The empty reply brings no new time, so an ordinary synchronisation leaves the old one
  // standing.
  EXPECT_EQ(file_config().sync.last_sync, "2020-01-01T00:00:00+00:00");
  ok("POST", "/agents/reset");
  const auto reset_sync = file_config().sync.last_sync;
  // The optional is dereferenced on the next line, so the test has to stop here when it is empty.
  ASSERT_TRUE(reset_sync);
  EXPECT_NE(*reset_sync, "2020-01-01T00:00:00+00:00");
  // A reset asks for everything: its request carries no since, although the file still held a
  // last_sync when it began.
  EXPECT_EQ(backend_.requests().back().query.find("since="), std::string::npos);
}

TEST_F(Agents, SyncWithoutAnonKeyChangesNothing) {
  // The file is compared as text, so even a rewrite that changed only a time would show.
  const auto before = base::read_file(root() / "config.json").value();
  EXPECT_EQ(err("POST", "/agents/sync"), "Invalid argument: sync.anon_key is required");
  EXPECT_EQ(base::read_file(root() / "config.json").value(), before);
}

class Party : public DataRoutes {
 protected:
  // Creates a new agent on each call and returns its id.
  std::string agent() { return ok("POST", "/agents", R"({"name":"P"})")["id"]; }
};

TEST_F(Party, SessionsListReadChangeDelete) {
  const std::string s1 = ok("POST", "/party/sessions", R"({"title":"one"})")["id"];
  const std::string hidden = ok("POST", "/party/sessions", R"({"visibility":"hidden"})")["id"];
  EXPECT_EQ(ok("POST", "/party/sessions", R"({"visibility":"Hidden"})")["visibility"], "normal");
  // Three sessions exist but the hidden one is left out. The third counts because "Hidden" with a
  // capital is not a known visibility and became normal.
  EXPECT_EQ(ok("GET", "/party/sessions").size(), 2u);
  EXPECT_EQ(call("GET", "/party/sessions?limit=0").body, R"({"ok":true,"data":[]})");
  // A leading plus is accepted. Two sessions would be listed without a limit, so the single entry
  // shows that it took effect.
  EXPECT_EQ(ok("GET", "/party/sessions?limit=+1").size(), 1u);
  struct Refused {
    std::string query, text;
  };
  // These are refused while the query string is read, so the body is plain text and not the JSON
  // envelope. 4294967296 is 2 to the power 32, one more than an unsigned 32-bit integer holds.
  for (const auto& c : std::vector<Refused>{
           {"limit=-1", "Failed to deserialize query string: invalid digit found in string"},
           {"limit=", "Failed to deserialize query string: cannot parse integer from empty string"},
           {"limit=4294967296", "Failed to deserialize query string: number too large to fit in target type"},
           {"include_archived=1", "Failed to deserialize query string: provided string was not `true` or `false`"},
           {"limit=1&limit=2", "Failed to deserialize query string: duplicate field `limit`"}}) {
    auto a = call("GET", "/party/sessions?" + c.query);
    EXPECT_EQ(a.status, 400) << c.query;
    EXPECT_EQ(a.body, c.text);
  }
  // Hidden only affects the list; reading by id still finds the session.
  EXPECT_EQ(ok("GET", "/party/sessions/" + hidden)["id"], hidden);
  EXPECT_EQ(call("GET", "/party/sessions/none").body, R"({"ok":true,"data":null})");
  // Updating an unknown session answers null, unlike agents, where it is an error.
  EXPECT_EQ(call("PUT", "/party/sessions/none", R"({"title":"x"})").body, R"({"ok":true,"data":null})");

  // metadata is sent as a string that happens to contain JSON. Archiving takes the session off the
  // plain list, so the count drops from 2 to 1 until archived ones are asked for.
  ok("PUT", "/party/sessions/" + s1, R"({"metadata":"{\"a\":1}","archived":true})");
  EXPECT_EQ(ok("GET", "/party/sessions").size(), 1u);
  EXPECT_EQ(ok("GET", "/party/sessions?include_archived=true").size(), 2u);
  // Wrong types are not refused here: the text "true" does not pin the session, and an object
  // given as metadata ends up as null.
  auto s = ok("PUT", "/party/sessions/" + s1, R"({"pinned":"true","title":null,"metadata":{"a":1}})");
  EXPECT_EQ(s["pinned"], false);
  EXPECT_TRUE(s["title"].is_null());
  EXPECT_TRUE(s["metadata"].is_null());

  // A failing change leaves every earlier member unwritten too.
  ok("PUT", "/party/sessions/" + s1, R"({"title":"kept"})");
  // The trigger makes SQLite abort the metadata write, so the request fails at that field while
  // title and pinned are valid changes that must not survive.
  exec("CREATE TRIGGER refuse_meta BEFORE UPDATE OF metadata ON conversations BEGIN SELECT RAISE(ABORT, 'no metadata'); END");
  const std::string e = err("PUT", "/party/sessions/" + s1, R"({"title":"lost","pinned":true,"metadata":"m"})");
  EXPECT_NE(e.find("no metadata"), std::string::npos) << e;
  auto after = ok("GET", "/party/sessions/" + s1);
  EXPECT_EQ(after["title"], "kept");
  EXPECT_EQ(after["pinned"], false);

  EXPECT_EQ(call("DELETE", "/party/sessions/" + s1).body, R"({"ok":true,"data":{"deleted":true}})");
  EXPECT_EQ(call("DELETE", "/party/sessions/" + s1).body, R"({"ok":true,"data":{"deleted":true}})");
}

TEST_F(Party, ParticipantsBelongToTheirOwnSession) {
  const std::string a = agent();
  const std::string s1 = ok("POST", "/party/sessions", "{}")["id"];
  const std::string s2 = ok("POST", "/party/sessions", "{}")["id"];
  EXPECT_EQ(call("POST", "/party/sessions/" + s1 + "/participants", "{}").body,
            R"({"ok":false,"error":"Invalid argument: Missing or invalid 'agent_id'"})");
  auto p = ok("POST", "/party/sessions/" + s1 + "/participants", R"({"agent_id":")" + a + R"("})");
  EXPECT_EQ(p["role"], "participant");
  const std::string pid = p["id"];
  EXPECT_EQ(ok("GET", "/party/sessions/" + s1 + "/participants").size(), 2u);  // the user's own seat too

  // Through another session's path the participant is not found, and stays.
  EXPECT_EQ(call("DELETE", "/party/sessions/" + s2 + "/participants/" + pid).body, R"({"ok":false,"error":"Participant not found"})");
  // An unknown participant gets the same error as one from another session.
  EXPECT_EQ(call("DELETE", "/party/sessions/" + s1 + "/participants/nobody").body,
            R"({"ok":false,"error":"Participant not found"})");
  EXPECT_EQ(ok("GET", "/party/sessions/" + s1 + "/participants").size(), 2u);
  EXPECT_EQ(call("DELETE", "/party/sessions/" + s1 + "/participants/" + pid).body, R"({"ok":true,"data":{"removed":true}})");
  EXPECT_EQ(ok("GET", "/party/sessions/" + s1 + "/participants").size(), 1u);
  // An unknown session has an empty list, without even the user's own seat.
  EXPECT_EQ(ok("GET", "/party/sessions/none/participants").size(), 0u);
}

TEST_F(Party, MessagesAreTheNewestOldestFirst) {
  const std::string s = ok("POST", "/party/sessions", "{}")["id"];
  {
    // Items are written through the store because the test needs 250 of them. The block ends the
    // connection's use before the routes are called.
    auto db = pool_->get();
    ASSERT_TRUE(db);
    for (int i = 0; i < 250; ++i) {
      ASSERT_TRUE(db::party::add_message_item(*db, s, std::nullopt, db::party::ItemRole::user, "m" + std::to_string(i), std::nullopt,
                                              std::nullopt, std::nullopt));
    }
  }
  auto items = ok("GET", "/party/sessions/" + s + "/messages");
  // Without a limit the newest 200 are returned. Of m0 to m249 these begin at 250 - 200, so m50
  // comes first and m249 last; a limit of 3 begins at m247.
  ASSERT_EQ(items.size(), 200u);
  EXPECT_EQ(items[0]["content"], "m50");
  EXPECT_EQ(items[199]["content"], "m249");
  EXPECT_EQ(ok("GET", "/party/sessions/" + s + "/messages?limit=3")[0]["content"], "m247");
  EXPECT_EQ(call("GET", "/party/sessions/" + s + "/messages?limit=0").body, R"({"ok":true,"data":[]})");
  // An unknown format has an empty role list rather than an error.
  EXPECT_EQ(call("GET", "/party/formats/none/roles").body, R"({"ok":true,"data":[]})");
  EXPECT_TRUE(ok("GET", "/party/formats").is_array());
}

}  // namespace
}  // namespace cli_data_test
