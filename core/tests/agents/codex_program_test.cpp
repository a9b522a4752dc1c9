// The Codex transport through the harness manager's real WebSocket connection to `codex
// app-server`, which talks to the fake model API: two transports' turns at once on one connection.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "../harness_manager/fixture.hpp"
#include "base/process.hpp"
#include "core/agents/harness_link.hpp"
#include "core/agents/ws_transports.hpp"
#include "testing/fake_model_api.hpp"

namespace core_agents_test {

namespace {

using namespace hm_test;
namespace fs = std::filesystem;
using namespace kivo::transport;

const fs::path kCodex = fs::path(KIVO_SOURCE_DIR) / "testing/npm/node_modules/.bin/codex";

class CodexProgram : public ManagerTest {
 protected:
  void SetUp() override {
    // Skipping returns from SetUp at once, so no server is started and the test body does not run.
    if (!fs::exists(kCodex)) GTEST_SKIP() << "codex is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
    ManagerTest::SetUp();
    fs::create_directories(dir_ / "codex");
    fs::create_directories(dir_ / "tmp");
    // The stream is a temporary, so the file is flushed and closed by the end of this statement,
    // before codex starts and reads it. The provider's base URL is the fake API's, and
    // approval_policy "never" keeps a turn from waiting for an answer nobody would give.
    std::ofstream(dir_ / "codex/config.toml") << "model = \"gpt-5.5\"\nmodel_provider = \"fake\"\napproval_policy = \"never\"\n"
                                                 "[features]\nplugins = false\n[analytics]\nenabled = false\n"
                                                 "[model_providers.fake]\nname = \"fake\"\nbase_url = \""
                                              << api_.base_url() << "/v1\"\nwire_api = \"responses\"\nenv_key = \"FAKE_API_KEY\"\n";
    // Picked before the spawn because the server is told where to listen on its command line; the
    // test registers the same port for the harness.
    port_ = testing_support::free_loopback_port();
    base::ProcessOptions o;
    o.argv = {kCodex.string(), "app-server", "--listen", "ws://127.0.0.1:" + std::to_string(port_)};
    // HOME and CODEX_HOME lie in the temporary directory, so the user's own codex settings stay
    // out of the test. FAKE_API_KEY is the variable that env_key names in the configuration.
    o.env_set = {{"HOME", dir_.path().string()}, {"CODEX_HOME", (dir_ / "codex").string()}, {"FAKE_API_KEY", "dummy"},
                 {"TMPDIR", (dir_ / "tmp").string()}};
    o.cwd = dir_.path();
    // Nothing here reads the server's output, and an undrained pipe could fill up and block it.
    o.stdout_mode = o.stderr_mode = base::Stdio::Null;
    auto p = base::Process::spawn(o);
    ASSERT_TRUE(p) << p.error().message;
    server_ = std::move(*p);
  }
  void tune(kivo::harness_manager::ConnectionSettings& s) override {
    s.connect_timeout = 5s;
    s.handshake_timeout = 10s;
  }
  testing_support::FakeModelApi api_;
  uint16_t port_ = 0;
  std::optional<base::Process> server_;
};

TEST_F(CodexProgram, TwoTransportsTurnsAtOnceGetTheirOwnReplies) {
  add_harness("codex", "Codex", "websocket", "127.0.0.1", port_);
  // spawn returns before the server is listening, so early attempts may be refused; connecting is
  // retried for up to 30 seconds.
  ASSERT_TRUE(eventually([&] { return manager().connect("codex").has_value(); }, 30s));
  // Each reply names the prompt its request carried.
  api_.set_reply([](const std::string& body) {
    // The first match wins: if both prompts ended up in one request, the answer would be "reply 0"
    // and the check of replies[1] would fail.
    for (int i = 0; i < 2; ++i)
      if (body.find("prompt number " + std::to_string(i)) != std::string::npos) return "reply " + std::to_string(i);
    return std::string("other");
  });
  auto conn = connections_of(manager_);
  std::string replies[2];
  std::vector<std::thread> ts;
  for (int i = 0; i < 2; ++i) {
    // i is captured by value because the loop changes it while the threads run. Each thread has
    // its own transport over the shared conn and writes just its own element of replies, so no
    // lock is needed before the joins.
    ts.emplace_back([&, i] {
      CodexTransport t("codex", conn);
      auto s = t.invoke({.prompt = "prompt number " + std::to_string(i)});
      // A failed ASSERT here leaves the lambda and not the test, so the other thread still
      // finishes and is joined.
      ASSERT_TRUE(s) << s.error().message;
      auto r = collect_reply(**s, Millis(60'000));
      ASSERT_TRUE(r) << r.error();
      replies[i] = *r;
      // The stream is released before the transport that produced it is shut down.
      s->reset();
      EXPECT_TRUE(t.shutdown());
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(replies[0], "reply 0");
  EXPECT_EQ(replies[1], "reply 1");
}

}  // namespace

}  // namespace core_agents_test
