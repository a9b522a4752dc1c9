// A party turn of a harness-backed agent against each real coding-agent program, all talking to the
// loopback fake model API: `claude` as a child per turn, `codex app-server` over the harness
// manager's WebSocket connection, `opencode serve` over HTTP. The reply is stored once, the agent's
// events end with agent_done, the turn's bearer token is revoked and no turn child is left behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "../harness_manager/fixture.hpp"
#include "../party/party_test_support.hpp"
#include "base/process.hpp"
#include "core/agents/harness_link.hpp"
#include "core/mcp_server/agent_tokens.hpp"
#include "core/party/dispatcher.hpp"
#include "core/party/format.hpp"
#include "testing/fake_backend.hpp"
#include "testing/fake_model_api.hpp"
#include "testing/free_port.hpp"
#include "testing/scoped_env.hpp"

namespace {

using namespace party_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using PE = party::PartyEvent;

fs::path npm_bin(const std::string& name) { return fs::path(KIVO_SOURCE_DIR) / "testing/npm/node_modules/.bin" / name; }

// Children of this test process whose command line holds `needle`.
int children_running(const std::string& needle) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid != ::getpid() || state == "Z") continue;
    std::ifstream cmd(entry.path() / "cmdline");
    std::string all((std::istreambuf_iterator<char>(cmd)), {});
    if (all.find(needle) != std::string::npos) ++n;
  }
  return n;
}

class HarnessProgramTurn : public PartyDb {
 protected:
  // A harness agent still names its model; the program's own configuration decides what it calls.
  void SetUp() override {
    PartyDb::SetUp();
    sql("INSERT INTO compute_providers (id, name) VALUES ('openai', 'OpenAI');"
        "INSERT INTO compute_access_modes (id, provider_id, name, api_format) VALUES ('openai-api', 'openai', 'api', 'Responses');"
        "UPDATE compute_providers SET active_mode_id = 'openai-api' WHERE id = 'openai';"
        "INSERT INTO models (id, provider, family, display_name, capabilities) VALUES ('gpt-v1', 'openai', 'gpt', 'GPT', '{}');"
        "INSERT INTO model_catalog (model_version_id, provider_id, api_model_id) VALUES ('gpt-v1', 'openai', 'gpt-5');"
        "UPDATE agents SET provider_id = 'openai', model_id = 'gpt-v1';");
  }
  void seat_harness(const std::string& id, const std::string& transport, const std::optional<std::string>& binary,
                    std::optional<int> port = std::nullopt) {
    sql("INSERT INTO harnesses (id, name, binary_name, transport, configured_binary_path) VALUES ('" + id + "', '" + id + "', '" + id + "', '" +
        transport + "', " + (binary ? "'" + *binary + "'" : std::string("NULL")) + ");");
    if (port) sql("INSERT INTO harness_transport_config (id, host, port) VALUES ('" + id + "', '127.0.0.1', " + std::to_string(*port) + ");");
    sql("UPDATE agents SET harness_id = '" + id + "' WHERE id = 'a-ada';");
  }
  std::vector<PE> run_ada(std::shared_ptr<transport::HarnessConnections> connections = nullptr) {
    // Only Ada is harness-backed; the moderator's follow-up (a model agent) finds no model.
    auto no_model = []() -> HvExpected<party::StreamStarter> {
      return party::StreamStarter([](inference::InferenceRequest, std::stop_token) -> inference::InferenceResult<inference::InferenceStream> {
        return std::unexpected(inference::InferenceError::internal("no model streams here"));
      });
    };
    party::PartyDispatcherResources r{*pool_, nullptr, no_model, {}};
    r.agent_tokens = tokens_;
    r.harness_connections = std::move(connections);
    r.turn_timeout = std::chrono::seconds(120);
    party::PartyDispatcher d(std::move(r));
    auto invocations = party::fanout_user_message(db(), party_, "say hi", {}, party::formats::resolve("forum"));
    EXPECT_TRUE(invocations);
    auto [tx, rx] = base::make_channel<PE>();
    d.submit(party_, {invocations->front()}, *party::session_state_from_db(db(), party_), std::move(tx), party::PartyRoundOptions{}, "");
    std::vector<PE> ada;
    while (auto e = rx.recv(std::chrono::seconds(150)))
      if (e->agent() == std::optional<std::string_view>("a-ada")) ada.push_back(std::move(*e));
    return ada;
  }
  // What every program's turn must leave: the reply stored once, events that start and end the turn
  // with text in between, and no bearer token still valid.
  void expect_one_clean_turn(const std::vector<PE>& events, const std::string& reply) {
    ASSERT_FALSE(events.empty());
    std::string text;
    for (const auto& e : events) {
      const auto j = nlohmann::json::parse(e.to_json());
      EXPECT_NE(j.value("type", ""), "agent_error") << e.to_json();
      if (j.value("type", "") == "text_delta") text += j.value("delta", j.value("text", ""));
    }
    EXPECT_EQ(nlohmann::json::parse(events.front().to_json()).value("type", ""), "agent_invoke_started");
    EXPECT_EQ(nlohmann::json::parse(events.back().to_json()).value("type", ""), "agent_done");
    EXPECT_NE(text.find(reply), std::string::npos) << text;
    EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE role = 'assistant' AND content = '" + reply + "'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE role = 'assistant'"), 1);
    EXPECT_EQ(tokens_->size(), 0u);
  }

  testing_support::FakeModelApi api_;
  testing_support::TempDir home_;
  std::shared_ptr<mcp_server::AgentTokenRegistry> tokens_ = std::make_shared<mcp_server::AgentTokenRegistry>();
};

TEST_F(HarnessProgramTurn, Claude) {
  if (!fs::exists(npm_bin("claude"))) GTEST_SKIP() << "claude is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  testing_support::ScopedEnv env;
  env.set("HOME", home_.path().c_str());
  env.set("ANTHROPIC_BASE_URL", api_.base_url().c_str());
  env.set("ANTHROPIC_API_KEY", "dummy");
  env.set("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
  env.set("ENABLE_TOOL_SEARCH", "false");
  api_.set_default_text("Hello from the claude model");
  seat_harness("claude", "process", npm_bin("claude").string());
  expect_one_clean_turn(run_ada(), "Hello from the claude model");
  EXPECT_EQ(children_running("claude"), 0);
}

TEST_F(HarnessProgramTurn, CodexAppServer) {
  if (!fs::exists(npm_bin("codex"))) GTEST_SKIP() << "codex is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  fs::create_directories(home_ / "codex");
  fs::create_directories(home_ / "tmp");
  std::ofstream(home_ / "codex/config.toml") << "model = \"gpt-5.5\"\nmodel_provider = \"fake\"\napproval_policy = \"never\"\n"
                                                "[features]\nplugins = false\n[analytics]\nenabled = false\n"
                                                "[model_providers.fake]\nname = \"fake\"\nbase_url = \""
                                             << api_.base_url() << "/v1\"\nwire_api = \"responses\"\nenv_key = \"FAKE_API_KEY\"\n";
  const uint16_t port = testing_support::free_loopback_port();
  base::ProcessOptions o;
  o.argv = {npm_bin("codex").string(), "app-server", "--listen", "ws://127.0.0.1:" + std::to_string(port)};
  o.env_set = {{"HOME", home_.path().string()}, {"CODEX_HOME", (home_ / "codex").string()}, {"FAKE_API_KEY", "dummy"},
               {"TMPDIR", (home_ / "tmp").string()}};
  o.cwd = home_.path();
  o.stdout_mode = o.stderr_mode = base::Stdio::Null;
  auto server = base::Process::spawn(o);
  ASSERT_TRUE(server) << server.error().message;
  api_.set_default_text("Hello from the codex model");
  seat_harness("codex", "websocket", std::nullopt, port);

  harness_manager::ConnectionSettings s;
  s.connect_timeout = 5s;
  s.handshake_timeout = 10s;
  s.credentials = std::make_shared<credentials::MemoryCredentialStore>();
  auto manager = harness_manager::HarnessManager::create(*pool_, s);
  ASSERT_TRUE(manager) << manager.error().to_string();
  ASSERT_TRUE(testing_support::eventually([&] { return (*manager)->connect("codex").has_value(); }, 30s));
  expect_one_clean_turn(run_ada(transport::connections_of(*manager)), "Hello from the codex model");
  (*manager)->shutdown();
}

TEST_F(HarnessProgramTurn, OpenCodeServe) {
  if (!fs::exists(npm_bin("opencode"))) GTEST_SKIP() << "opencode is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  testing_support::FakeBackend registry;  // answers 404 to the plugin install
  testing_support::TempDir work;
  std::ofstream(work / "opencode.json") << R"({"provider":{"fake":{"npm":"@ai-sdk/openai-compatible","name":"Fake",)"
                                        << R"("options":{"baseURL":")" << api_.base_url() << R"(/v1","apiKey":"dummy"},)"
                                        << R"("models":{"fake-model":{"name":"Fake Model"}}}},"model":"fake/fake-model"})";
  const int port = testing_support::free_loopback_port();
  base::ProcessOptions o;
  o.argv = {npm_bin("opencode").string(), "serve", "--port", std::to_string(port), "--hostname", "127.0.0.1"};
  o.cwd = work.path();
  o.env_set = {{"HOME", home_.path().string()}, {"OPENCODE_DISABLE_MODELS_FETCH", "1"}, {"npm_config_registry", registry.base_url()}};
  o.env_unset = {"OPENCODE_SERVER_USERNAME", "OPENCODE_SERVER_PASSWORD"};
  o.stdout_mode = base::Stdio::Pipe;
  o.stderr_mode = base::Stdio::Null;
  auto server = base::Process::spawn(o);
  ASSERT_TRUE(server) << server.error().message;
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (out.find("listening on") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    char buf[512];
    const ssize_t n = ::read(server->stdout_fd(), buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  ASSERT_NE(out.find("listening on"), std::string::npos) << out;
  api_.set_default_text("Hello from the opencode model");
  seat_harness("opencode", "opencode", std::nullopt, port);
  testing_support::ScopedEnv env;
  env.set("OPENCODE_SERVER_USERNAME", nullptr);
  env.set("OPENCODE_SERVER_PASSWORD", nullptr);
  expect_one_clean_turn(run_ada(), "Hello from the opencode model");
}

}  // namespace
