// A new client's process, found from its TCP port, names an agent only together with that agent's
// bearer token.
#include <gtest/gtest.h>

#include <mutex>

#include "core/mcp_server/caller_processes.hpp"
#include "http_support.hpp"
#include "test_support.hpp"

namespace core_mcp_server_test {

using namespace mcp_test;
using nlohmann::json;

namespace {

// One fake plays both the process lookup and the agent directory, so a single initialize request
// can be followed from the client's port to pid 4242, its working directory and its registration.
// The test starts a real server on a free port, opens a session without an agent header and then
// asks whoami in that session with different tokens. What the fake was asked is recorded under a
// mutex, and the test reads it once the response has arrived.
struct FakeProcesses : ProcessProbe, AgentDirectory {
  std::mutex m;
  std::vector<uint16_t> asked_ports;
  std::vector<int32_t> registered;
  std::optional<int32_t> find_pid_by_local_port(uint16_t port, const std::string&) override {
    std::lock_guard l(m);
    asked_ports.push_back(port);
    return 4242;
  }
  std::optional<std::filesystem::path> working_directory(int32_t) override { return "/work/project"; }
  std::string register_by_pid(int32_t pid, std::optional<std::filesystem::path> cwd) override {
    std::lock_guard l(m);
    registered.push_back(pid);
    EXPECT_EQ(cwd, std::filesystem::path("/work/project"));
    return "kivo-agent-" + std::to_string(pid);
  }
};

TEST(McpCallerProcess, CorrelatedAgentNeedsItsToken) {
  auto fake = std::make_shared<FakeProcesses>();
  auto tokens = std::make_shared<AgentTokenRegistry>();
  McpServerOptions o;
  o.workspace_surface = std::make_shared<TestSurface>();
  o.tokens = tokens;
  o.processes = fake;
  o.agents = fake;
  o.diagnostics_to_stderr = false;
  McpServer server(o);
  ASSERT_TRUE(server.start(0));
  httplib::Client c("127.0.0.1", server.port());
  auto body = [](const std::string& m, json params) {
    return json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", m}, {"params", params}}.dump();
  };

  auto init = c.Post("/kivo/mcp", body("initialize", json::object()), "application/json");
  ASSERT_TRUE(init);
  const std::string sid = init->get_header_value("Mcp-Session-Id");
  ASSERT_FALSE(sid.empty());
  // The pid found for the port reaches the directory unchanged, and exactly once for one
  // initialize.
  EXPECT_EQ(fake->registered, std::vector<int32_t>{4242});
  ASSERT_EQ(fake->asked_ports.size(), 1u);
  // The port looked up is the client's own end of the connection. The listening port would lead
  // back to the server's process.
  EXPECT_NE(fake->asked_ports[0], server.port());

  // With an agent header, nobody is asked.
  c.Post("/kivo/mcp", httplib::Headers{{"X-Kivo-Agent-Id", "a"}}, body("initialize", json::object()), "application/json");
  EXPECT_EQ(fake->asked_ports.size(), 1u);

  auto who = [&](httplib::Headers h) {
    h.emplace("Mcp-Session-Id", sid);
    auto r = c.Post("/kivo/mcp", h, body("tools/call", {{"name", "whoami"}}), "application/json");
    return json::parse(r->body)["result"]["structuredContent"]["agent"];
  };
  // The session is already tied to kivo-agent-4242, yet without a token the caller stays nameless.
  EXPECT_EQ(who({}), nullptr);
  const std::string own = tokens->issue({"kivo-agent-4242", std::nullopt});
  const std::string other = tokens->issue({"kivo-agent-1", std::nullopt});
  EXPECT_EQ(who({{"Authorization", "Bearer " + own}}), "kivo-agent-4242");
  // A valid token is not enough here: it names kivo-agent-1 while the session belongs to 4242, so
  // neither identity is given.
  EXPECT_EQ(who({{"Authorization", "Bearer " + other}}), nullptr);
}

}  // namespace

}  // namespace core_mcp_server_test
