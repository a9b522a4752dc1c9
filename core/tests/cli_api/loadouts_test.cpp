// /cli/loadouts: the tuning table (every accepted and refused value), all-or-nothing tuning, and the
// loadout, skill and integration routes.
#include "data_fixture.hpp"

namespace cli_data_test {
namespace {

// Gives a test one agent and one loadout of it, made through the routes. The base's SetUp runs
// first, before the two POSTs.
class Loadouts : public DataRoutes {
 protected:
  void SetUp() override {
    DataRoutes::SetUp();
    agent_ = ok("POST", "/agents", R"({"name":"L"})")["id"];
    // The name is a number, which this route takes without error: the loadout is then called "New
    // Loadout", as ARefusedTuningChangesNothing checks.
    loadout_ = ok("POST", "/loadouts", R"({"agent_id":")" + agent_ + R"(","name":7})")["id"];
  }
  std::string agent_, loadout_;
};

TEST_F(Loadouts, TuningTable) {
  struct Case {
    std::string body;
    std::string error;          // empty: accepted
    std::string column;         // then this column reads back as `stored` (SQL text form)
    std::string stored;
  };
  // The rows are applied to one loadout in turn; an accepted row is checked through its own
  // column, so what earlier rows left does not matter. Numbers are judged by JSON type and by
  // size: 40.0 is whole but a float, so top_k refuses it; 5000000000 is an integer but out of
  // range; 18446744073709551615 is 2^64-1, beyond a signed 64-bit integer, and is reported as no
  // integer at all.
  const std::vector<Case> cases = {
      {R"({"temperature":3})", "", "temperature", "3.0"},
      {R"({"temperature":-1})", "", "temperature", "-1.0"},
      {R"({"temperature":"0.5"})", "Invalid argument: temperature must be a number", "", ""},
      {R"({"top_k":-1})", "", "top_k", "-1"},
      {R"({"top_k":40.0})", "Invalid argument: top_k must be an integer", "", ""},
      {R"({"max_tokens":5000000000})", "Invalid argument: max_tokens is out of range", "", ""},
      {R"({"max_tokens":18446744073709551615})", "Invalid argument: max_tokens must be an integer", "", ""},
      {R"({"seed":-5})", "", "seed", "-5"},
      {R"({"seed":18446744073709551615})", "Invalid argument: seed must be an integer", "", ""},
      {R"({"reasoning":true})", "", "reasoning", "1"},
      {R"({"reasoning":null})", "", "reasoning", "NULL"},
      {R"({"reasoning":1})", "Invalid argument: reasoning must be boolean", "", ""},
      {R"({"stop_sequences":["###", "END"]})", "", "stop_sequences", R"(["###","END"])"},
      {R"({"stop_sequences":"x"})", "", "stop_sequences", "x"},
      {R"({"stop_sequences":5})", "Invalid argument: stop_sequences must be a string or JSON array", "", ""},
      {R"({"system_prompt":1})", "Invalid argument: system_prompt must be a string", "", ""},
      {R"({"name":null})", "Invalid argument: name must be a string", "", ""},
      {R"({"name":""})", "", "name", ""},
      {R"({"Temperature":1})", "Invalid argument: Unsupported tuning field 'Temperature'", "", ""},
      {R"({"is_active":true})", "Invalid argument: Unsupported tuning field 'is_active'", "", ""},
      {R"({"agent_id":"x"})", "Invalid argument: Unsupported tuning field 'agent_id'", "", ""},
      {"[]", "Invalid argument: Expected JSON object payload", "", ""},
  };
  for (const auto& c : cases) {
    if (!c.error.empty()) {
      EXPECT_EQ(err("PUT", "/loadouts/" + loadout_ + "/tuning", c.body), c.error) << c.body;
      continue;
    }
    auto l = ok("PUT", "/loadouts/" + loadout_ + "/tuning", c.body);
    EXPECT_EQ(l["id"], loadout_);
    // Reads the database, not the reply, so the stored type shows. A real is printed with one
    // decimal: 3 sent as temperature must come back as 3.0, while an integer left in the column
    // would give 3 and fail. CAST of NULL is NULL, which COALESCE turns into the word NULL.
    EXPECT_EQ(value<std::string>("SELECT COALESCE(CASE typeof(" + c.column + ") WHEN 'real' THEN printf('%.1f', " + c.column +
                                 ") ELSE CAST(" + c.column + " AS TEXT) END, 'NULL') FROM agent_loadouts WHERE id = '" + loadout_ + "'"),
              c.stored)
        << c.body;
  }
}

TEST_F(Loadouts, ARefusedTuningChangesNothing) {
  ok("PUT", "/loadouts/" + loadout_ + "/tuning", R"({"temperature":0.2})");
  // temperature and name are valid by themselves; max_tokens alone is at fault, and the other two
  // must not be stored either.
  EXPECT_EQ(err("PUT", "/loadouts/" + loadout_ + "/tuning", R"({"temperature":0.7,"name":"new","max_tokens":5000000000})"),
            "Invalid argument: max_tokens is out of range");
  // An empty object is accepted and changes nothing, so its reply serves to read the loadout as it
  // stands: still 0.2, not 0.7.
  auto l = ok("PUT", "/loadouts/" + loadout_ + "/tuning", "{}");
  EXPECT_EQ(l["temperature"], 0.2);
  EXPECT_EQ(l["name"], "New Loadout");
  // An unknown loadout is no error here: the reply is ok with null data. The activate route does
  // report one.
  EXPECT_EQ(call("PUT", "/loadouts/none/tuning", R"({"temperature":1})").body, R"({"ok":true,"data":null})");
}

TEST_F(Loadouts, LoadoutsSkillsAndIntegrations) {
  auto list = ok("GET", "/loadouts");
  // One entry per agent, with its loadouts inside. The second loadout is "Default", which came
  // with the agent.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["agent"]["id"], agent_);
  ASSERT_EQ(list[0]["loadouts"].size(), 2u);
  EXPECT_EQ(list[0]["loadouts"][0]["name"], "Default");  // the active one first
  EXPECT_EQ(err("POST", "/loadouts", "{}"), "Invalid argument: Missing or invalid 'agent_id'");

  EXPECT_EQ(call("PUT", "/loadouts/" + loadout_ + "/activate").body, R"({"ok":true,"data":{"active":true}})");
  EXPECT_EQ(ok("GET", "/loadouts")[0]["loadouts"][0]["id"], loadout_);
  EXPECT_NE(err("PUT", "/loadouts/none/activate").find("Loadout not found"), std::string::npos);

  // Equipping twice must succeed twice and still leave one row, as the list after it shows.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(call("POST", "/loadouts/" + loadout_ + "/skills/s1").body, R"({"ok":true,"data":{"equipped":true}})");
  EXPECT_EQ(call("GET", "/loadouts/" + loadout_ + "/skills").body, R"({"ok":true,"data":[{"skill_id":"s1","eager":false}]})");
  EXPECT_EQ(call("DELETE", "/loadouts/" + loadout_ + "/skills/s2").body, R"({"ok":true,"data":{"equipped":false}})");

  // env_meta marks TOKEN as secret, so the loadout's list must give null for it in place of "t".
  const std::string integ = ok("POST", "/integrations",
                               R"({"name":"I","slug":"i","transport_config":{"command":"x","args":[],"env":{"TOKEN":"t"},)"
                               R"("env_meta":{"TOKEN":{"is_secret":true}}}})")["id"];
  EXPECT_EQ(call("POST", "/loadouts/" + loadout_ + "/integrations/" + integ).body, R"({"ok":true,"data":{"equipped":true}})");
  auto equipped = ok("GET", "/loadouts/" + loadout_ + "/integrations");
  ASSERT_EQ(equipped.size(), 1u);
  EXPECT_TRUE(equipped[0]["transport_config"]["env"]["TOKEN"].is_null());
  // Unlike skill s1, which no call here created, an integration must exist to be equipped.
  EXPECT_FALSE(err("POST", "/loadouts/" + loadout_ + "/integrations/none").empty());
  EXPECT_EQ(call("DELETE", "/loadouts/" + loadout_ + "/integrations/" + integ).body, R"({"ok":true,"data":{"equipped":false}})");
  EXPECT_EQ(call("GET", "/loadouts/" + loadout_ + "/integrations").body, R"({"ok":true,"data":[]})");

  // loadout_ is the active one at this point, so its removal must hand the active state to the one
  // left, which the last check sees. That one cannot be deleted in turn: an agent keeps at least
  // one loadout.
  EXPECT_EQ(call("DELETE", "/loadouts/" + loadout_).body, R"({"ok":true,"data":{"deleted":true}})");
  const std::string only = ok("GET", "/loadouts")[0]["loadouts"][0]["id"];
  EXPECT_EQ(err("DELETE", "/loadouts/" + only), "Cannot delete the only loadout for an agent");
  EXPECT_EQ(ok("GET", "/loadouts")[0]["loadouts"][0]["is_active"], true);
}

}  // namespace
}  // namespace cli_data_test
