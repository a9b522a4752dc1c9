// /cli/harnesses: definitions with their states, setup ids, the stored path, running a program,
// and connecting: a transport without a connection is refused, a launch command starts the real
// Codex app server for the second attempt, a disconnect during the launch wait ends idle, and a
// launched server ends with the manager.

#include <fstream>
#include <future>

#include "core/db/harness/harnesses.hpp"
#include "core/harness/process.hpp"
#include "data_fixture.hpp"
#include "testing/fake_zeroclaw_gateway.hpp"
#include "testing/free_port.hpp"
#include "testing/processes.hpp"
#include "testing/wait.hpp"

#include "testing/scoped_env.hpp"

namespace cli_data_test {
namespace {

const std::string kSleep("sleep\0" "31.4159", 13);
const std::filesystem::path kCodex = std::filesystem::path(KIVO_SOURCE_DIR) / "testing/npm/node_modules/.bin/codex";

class Harnesses : public DataRoutes {
 protected:
  void add(const std::string& id, const std::string& name, const std::string& transport, std::optional<int32_t> port = std::nullopt,
           std::optional<std::string> launch = std::nullopt, std::optional<std::string> path = std::nullopt,
           const std::string& binary = "sh") {
    auto db = pool_->get();
    ASSERT_TRUE(db);
    db::harness::RegistryHarness h{.id = id, .name = name, .binary_name = binary, .transport = transport};
    h.configured_binary_path = path;
    ASSERT_TRUE(db::harness::upsert_harness_from_registry(*db, h));
    if (port) {
      db::HarnessTransportConfig t{.id = id, .host = "127.0.0.1", .port = port, .protocol = std::nullopt,
                                   .launch_command = launch, .detection_strategy = std::nullopt};
      ASSERT_TRUE(db::harness::set_harness_transport_config(*db, t, db::harness::kTransportFromUser));
    }
  }
  void reload() { ASSERT_TRUE(manager_->reload()); }
  std::string state(const std::string& id) { return ok("GET", "/harnesses/" + id + "/status").value("state", std::string()); }
  static bool running(const std::string& marker) {
    for (const auto& cmd : testing_support::descendant_command_lines())
      if (cmd.find(marker) != std::string::npos) return true;
    return false;
  }
};

TEST_F(Harnesses, ListStatusSetupPathAndRun) {
  add("b-ws", "B", "websocket", 1);
  add("a-cli", "A", "cli");
  EXPECT_EQ(call("GET", "/harnesses/a-cli/status").body.find(R"("ok":true)"), 1u);
  reload();
  add("c-late", "C", "cli");  // not in the manager yet
  auto list = ok("GET", "/harnesses");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["harness"]["id"], "a-cli");
  EXPECT_EQ(list[1]["status"]["state"], "idle");
  EXPECT_TRUE(list[2]["status"].is_null());
  EXPECT_EQ(call("GET", "/harnesses/none/status").body, R"({"ok":true,"data":null})");

  EXPECT_EQ(err("POST", "/harnesses/claude/configure"), "Invalid argument: Unknown harness id 'claude'");
  EXPECT_EQ(err("POST", "/harnesses/Codex/unconfigure"), "Invalid argument: Unknown harness id 'Codex'");
  EXPECT_EQ(err("POST", "/harnesses/codex/configure"), "Codex configuration not yet implemented");
  EXPECT_EQ(err("POST", "/harnesses/discover", R"({"harness_id":"x"})"), "Invalid argument: Unknown harness id 'x'");
  EXPECT_EQ(ok("POST", "/harnesses/discover", R"({"harness_id":"codex"})")["harness_id"], "codex");
  auto all = ok("POST", "/harnesses/discover", R"({"harness_id":5})");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["harness_id"], "claude-code");

  // The connection routes act on WebSocket harnesses only.
  EXPECT_EQ(err("POST", "/harnesses/a-cli/connect"), "Harness 'a-cli' uses transport 'cli', which has no connection to open");
  EXPECT_EQ(state("a-cli"), "idle");
  EXPECT_EQ(err("POST", "/harnesses/none/connect"), "Harness not found: none");
  EXPECT_EQ(err("POST", "/harnesses/none/disconnect"), "Harness not found: none");
  EXPECT_EQ(call("POST", "/harnesses/a-cli/disconnect").body, R"({"ok":true,"data":{"connected":false}})");

  for (const auto& body : {R"({"configured_binary_path":"   "})", "{}", R"({"configured_binary_path":5})"}) {
    ok("PUT", "/harnesses/a-cli/path", R"({"configured_binary_path":"/x"})");
    EXPECT_EQ(call("PUT", "/harnesses/a-cli/path", body).body, R"({"ok":true,"data":{"updated":true}})");
    EXPECT_TRUE(ok("GET", "/harnesses")[0]["harness"]["configured_binary_path"].is_null()) << body;
  }
  // A harness without a definition gets the not-found error of the routes, and no row appears.
  for (const auto& body : {R"({"configured_binary_path":"/x"})", "{}"})
    EXPECT_EQ(err("PUT", "/harnesses/none/path", body), "Invalid argument: Harness 'none' not found") << body;
  EXPECT_EQ(ok("GET", "/harnesses").size(), 3u);

  // A blank stored path runs binary_name (sh); arguments and variables keep only their texts.
  auto run = ok("POST", "/harnesses/a-cli/run", R"({"args":["-c",5,null,"echo \"$K$N\"; exit 2"],"env":{"K":"v","N":1}})");
  EXPECT_EQ(run["stdout"], "v\n");
  EXPECT_EQ(run["exit_status"], 2);
  EXPECT_EQ(err("POST", "/harnesses/none/run", "{}"), "Invalid argument: Harness 'none' not found");
  {
    auto db = pool_->get();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->conn().exec("UPDATE harnesses SET binary_name = '  ' WHERE id = 'a-cli'"));
  }
  EXPECT_EQ(err("POST", "/harnesses/a-cli/run", "{}"), "Invalid argument: Harness 'a-cli' has no configured binary path");
}

// Disconnect stops what Kivo launched for the harness.
TEST_F(Harnesses, DisconnectDuringTheLaunchWaitEndsIdleAndStopsTheLaunch) {
  const uint16_t port = testing_support::free_loopback_port();
  // The harness's program (sh, found on the search path) with the command's arguments.
  add("w", "W", "websocket", port, "sh -c 'exec sleep 31.4159'");
  reload();
  auto connecting = std::async(std::launch::async, [&] { return call("POST", "/harnesses/w/connect"); });
  ASSERT_TRUE(testing_support::eventually([&] { return running(kSleep); }));
  EXPECT_EQ(call("POST", "/harnesses/w/disconnect").body, R"({"ok":true,"data":{"connected":false}})");
  auto a = connecting.get();
  EXPECT_FALSE(a.json.value("ok", true)) << a.body;
  EXPECT_EQ(state("w"), "idle");
  EXPECT_FALSE(running(kSleep));
  stop();
}

class HarnessLaunch : public Harnesses {
 protected:
  HarnessLaunch() { launch_wait_ = 10000ms; }  // codex needs a few seconds to listen, longer on a busy machine
};

TEST_F(HarnessLaunch, TheLaunchCommandStartsThePeerForTheSecondAttempt) {
  if (!std::filesystem::exists(kCodex)) GTEST_SKIP() << "testing/npm/node_modules is absent (run scripts/test-deps.sh)";
  std::filesystem::create_directories(root() / "codex");
  std::filesystem::create_directories(root() / "tmp");
  std::ofstream(root() / "codex/config.toml") << "model = \"gpt-5.5\"\nmodel_provider = \"fake\"\napproval_policy = \"never\"\n"
                                                 "[features]\nplugins = false\n[analytics]\nenabled = false\n"
                                                 "[model_providers.fake]\nname = \"fake\"\nbase_url = \"http://127.0.0.1:9/v1\"\n"
                                                 "wire_api = \"responses\"\nenv_key = \"FAKE_API_KEY\"\n";
  const uint16_t port = testing_support::free_loopback_port();
  // The program from the harness's path; what it needs from the environment, from this process's.
  testing_support::ScopedEnv env;
  for (const auto& [k, v] : std::map<std::string, std::string>{{"HOME", root().string()},
                                                               {"CODEX_HOME", (root() / "codex").string()},
                                                               {"FAKE_API_KEY", "dummy"},
                                                               {"TMPDIR", (root() / "tmp").string()}})
    env.set(k.c_str(), v.c_str());
  const std::string listen = "ws://127.0.0.1:" + std::to_string(port);
  add("codex-ws", "Codex", "websocket", port, "codex app-server --listen " + listen, kCodex.string(), "codex");
  reload();
  EXPECT_EQ(call("POST", "/harnesses/codex-ws/connect").body, R"({"ok":true,"data":{"connected":true}})");
  EXPECT_EQ(state("codex-ws"), "connected");
  EXPECT_TRUE(running(listen));
  stop();
  EXPECT_TRUE(testing_support::eventually([&] { return !running(listen); }, 10s));
}

// ZeroClaw's gateway has a connection to open: the record is connected while its gateway answers
// GET /health, and one that does not answer, with no launch command, is said.
TEST_F(Harnesses, AZeroClawGatewayConnectsWhileItAnswersItsHealthCheck) {
  testing_support::FakeZeroClawGateway gateway({"ada"}, std::nullopt);
  add("zeroclaw", "ZeroClaw", "zeroclaw-gateway", gateway.port(), std::nullopt, std::nullopt, "zeroclaw");
  add("zc-silent", "Silent", "zeroclaw-gateway", testing_support::free_port(), std::nullopt, std::nullopt, "zeroclaw");
  reload();
  EXPECT_EQ(call("POST", "/harnesses/zeroclaw/connect").body, R"({"ok":true,"data":{"connected":true}})");
  EXPECT_EQ(state("zeroclaw"), "connected");
  const auto requests = gateway.requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), "GET /health"), requests.end());
  EXPECT_EQ(call("POST", "/harnesses/zeroclaw/disconnect").body, R"({"ok":true,"data":{"connected":false}})");
  EXPECT_EQ(state("zeroclaw"), "idle");
  EXPECT_NE(err("POST", "/harnesses/zc-silent/connect").find("ZeroClaw's gateway does not answer at 127.0.0.1:"), std::string::npos);
  EXPECT_EQ(state("zc-silent"), "error");
}

}  // namespace
}  // namespace cli_data_test
