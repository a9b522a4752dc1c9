// The real Codex app server (pinned npm package) as the peer: initialize, a thread start, a launch
// command that starts it, and reconnection after it is killed and started again.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "core/harness/process.hpp"
#include "fixture.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace core_harness_manager_test {

namespace {

using namespace hm_test;
namespace fs = std::filesystem;

const fs::path kCodex = fs::path(KIVO_SOURCE_DIR) / "testing/npm/node_modules/.bin/codex";

class Codex : public ManagerTest {
 protected:
  void SetUp() override {
    if (!fs::exists(kCodex)) GTEST_SKIP() << "testing/npm/node_modules is absent (run scripts/test-deps.sh)";
    ManagerTest::SetUp();
    fs::create_directories(dir_ / "codex");
    fs::create_directories(dir_ / "tmp");
    std::ofstream(dir_ / "codex/config.toml") << "model = \"gpt-5.5\"\nmodel_provider = \"fake\"\napproval_policy = \"never\"\n"
                                                 "[features]\nplugins = false\n[analytics]\nenabled = false\n"
                                                 "[model_providers.fake]\nname = \"fake\"\nbase_url = \"http://127.0.0.1:9/v1\"\n"
                                                 "wire_api = \"responses\"\nenv_key = \"FAKE_API_KEY\"\n";
    port_ = testing_support::free_loopback_port();
  }
  void tune(kivo::harness_manager::ConnectionSettings& s) override {
    s.launch_wait = 60s;  // the program needs a few seconds to listen, longer on a busy machine
    s.connect_timeout = 5s;
    s.handshake_timeout = 10s;
  }
  std::map<std::string, std::string> env() const {
    return {{"HOME", dir_.path().string()}, {"CODEX_HOME", (dir_ / "codex").string()}, {"FAKE_API_KEY", "dummy"},
            {"TMPDIR", (dir_ / "tmp").string()}};
  }
  std::string listen() const { return "ws://127.0.0.1:" + std::to_string(port_); }
  // What the registry ships: the program by name; the harness's own path says where it is.
  std::string launch_command() const { return "codex app-server --listen " + listen(); }

  uint16_t port_ = 0;
};

TEST_F(Codex, LaunchedConnectedThreadStartedAndReconnectedAfterARestart) {
  add_harness("codex", "Codex", "websocket", "127.0.0.1", port_, std::nullopt, launch_command(), "http_get:/readyz");
  {
    auto db = pool_->get();
    ASSERT_TRUE(db);
    ASSERT_TRUE(kivo::db::harness::set_harness_configured_binary_path(*db, "codex", kCodex.string()));
  }
  // Started from its path, not looked up by name: no codex on the search path (node stays).
  testing_support::ScopedEnv scope;
  for (const auto& [k, v] : env()) scope.set(k.c_str(), v.c_str());
  scope.set("PATH", "/usr/bin:/bin");
  const auto started = std::chrono::steady_clock::now();
  auto r = manager().connect("codex");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(state("codex"), "connected");
  // Connected as soon as it was ready, not after a fixed wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  auto pid = kivo::harness::find_pid_by_local_port(port_);
  ASSERT_TRUE(pid);

  auto pending = manager().register_thread("codex", "pending-thread-1");
  ASSERT_TRUE(pending);
  Json start = {{"id", 1},
                {"method", "thread/start"},
                {"params", {{"cwd", dir_.path().string()}, {"approvalPolicy", "never"}, {"sandbox", "read-only"}}}};
  ASSERT_TRUE(manager().send_message("codex", start));
  auto reply = pending->recv(20s);
  ASSERT_TRUE(reply);
  ASSERT_TRUE((*reply)["result"]["thread"]["id"].is_string()) << reply->dump();

  // Kill the server that the launch command started; the connection comes back once a new one runs.
  ::kill(*pid, SIGKILL);
  // What was routed there before the loss is still delivered, then the channel ends.
  std::expected<Json, base::RecvError> next;
  while ((next = pending->recv(10s))) {
  }
  EXPECT_EQ(next.error(), base::RecvError::Closed);
  ASSERT_TRUE(eventually([&] { return clock_->sleeps().size() >= 3; }, 10s));
  EXPECT_NE(state("codex"), "connected");

  // Started again as Kivo starts it, with the token Kivo keeps for it.
  base::ProcessOptions o;
  o.argv = {kCodex.string(), "app-server", "--listen", listen(), "--ws-auth", "capability-token", "--ws-token-file",
            (dir_ / "secrets/codex.ws-token").string()};
  o.env_set = env();
  o.stdout_mode = base::Stdio::Null;
  o.stderr_mode = base::Stdio::Null;
  auto server = base::Process::spawn(o);
  ASSERT_TRUE(server);
  ASSERT_TRUE(eventually([&] { return state("codex") == "connected"; }, 30s));
  auto sleeps = clock_->sleeps();
  std::vector<std::chrono::milliseconds> expected = {1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 30000ms, 30000ms};
  sleeps.resize(std::min(sleeps.size(), expected.size()));
  expected.resize(sleeps.size());
  EXPECT_EQ(sleeps, expected);
  manager().shutdown();
  server->terminate(SIGTERM, 5s);
}

// A server on the port that Kivo did not start with its token is not used, and the user is told
// why: one that lets anyone in, and one that takes another token. Nothing is launched over them.
TEST_F(Codex, AServerNotStartedWithKivosTokenIsNotUsed) {
  testing_support::TempDir other;
  ASSERT_TRUE(base::write_file_atomic(other / "token", std::string(64, 'a'), 0600));
  struct Case {
    std::vector<std::string> auth;
    std::string said;
  } cases[] = {
      {{}, "lets any user of this machine in (it was not started with Kivo's token), so Kivo does not use it"},
      {{"--ws-auth", "capability-token", "--ws-token-file", (other / "token").string()}, "refused Kivo's token: it was started by someone else"},
  };
  testing_support::ScopedEnv scope;
  for (const auto& [k, v] : env()) scope.set(k.c_str(), v.c_str());
  add_harness("codex", "Codex", "websocket", "127.0.0.1", port_, std::nullopt, launch_command(), "http_get:/readyz");
  {
    auto db = pool_->get();
    ASSERT_TRUE(db);
    ASSERT_TRUE(kivo::db::harness::set_harness_configured_binary_path(*db, "codex", kCodex.string()));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    base::ProcessOptions o;
    o.argv = {kCodex.string(), "app-server", "--listen", listen()};
    o.argv.insert(o.argv.end(), c.auth.begin(), c.auth.end());
    o.env_set = env();
    o.stdout_mode = base::Stdio::Null;
    o.stderr_mode = base::Stdio::Null;
    auto server = base::Process::spawn(o);
    ASSERT_TRUE(server);
    ASSERT_TRUE(eventually([&] { return kivo::harness::find_pid_by_local_port(port_).has_value(); }, 60s));
    const auto pid = kivo::harness::find_pid_by_local_port(port_);
    auto r = manager().connect("codex");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find(c.said), std::string::npos) << r.error().to_string();
    EXPECT_EQ(state("codex"), "error");
    EXPECT_EQ(kivo::harness::find_pid_by_local_port(port_), pid);  // nothing launched over it
    server->terminate(SIGTERM, 5s);
    ASSERT_TRUE(eventually([&] { return !kivo::harness::find_pid_by_local_port(port_).has_value(); }, 10s));
  }
}

}  // namespace

}  // namespace core_harness_manager_test
