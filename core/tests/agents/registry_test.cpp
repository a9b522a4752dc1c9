// The agent registry: operations table, the JSON form and registration by PID through the MCP
// server.
#include "core/agents/registry.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <thread>

#include "core/mcp_server/agent_tokens.hpp"
#include "core/mcp_server/server.hpp"
#include "core/mcp_server/tool_surface.hpp"

namespace core_agents_test {

using namespace kivo::agents;
using nlohmann::json;

// One registry is carried through the whole test, so each block depends on the state left by the
// one before; inserting or reordering steps changes the counts and states checked later.
TEST(AgentRegistry, OperationsTable) {
  AgentRegistry r;
  EXPECT_EQ(r.register_by_pid(100, std::filesystem::path("/w/a")), "kivo-agent-100");
  // Registering the same pid again is idempotent: the id comes back unchanged and the first
  // workdir, /w/a, is kept over /w/b.
  EXPECT_EQ(r.register_by_pid(100, std::filesystem::path("/w/b")), "kivo-agent-100");
  EXPECT_EQ(r.get("kivo-agent-100")->workdir, "/w/a");
  EXPECT_EQ(r.lookup_by_pid(100), "kivo-agent-100");
  EXPECT_EQ(r.lookup_by_pid(7), std::nullopt);

  // With no pid to build the id from, the registry generates eight lowercase hex digits, so the
  // test has to find the id through the harness id.
  EXPECT_TRUE(r.register_user_agent("sess-1", "claude", std::nullopt, std::nullopt));
  const std::string random_id = *r.lookup_by_harness_id("sess-1");
  EXPECT_TRUE(std::regex_match(random_id, std::regex("kivo-agent-[0-9a-f]{8}")));
  // Pid 100 already belongs to an agent, so this is refused; the harness details are attached to
  // the existing entry with update_harness_id instead.
  EXPECT_FALSE(r.register_user_agent("sess-2", "claude", 100, std::nullopt));
  r.update_harness_id(100, "sess-2", "codex");
  EXPECT_EQ(r.get("kivo-agent-100")->harness, "codex");
  r.update_harness_id(999, "x", "y");  // unknown: nothing

  // The timestamp is copied before the sleep, and the pause lets the clock advance so that the
  // strict greater-than check below can hold.
  const auto before = *r.get("kivo-agent-100")->last_activity;
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  r.update_from_event("kivo-agent-100", std::nullopt, std::nullopt, 700, std::nullopt);
  // A token count replaces the previous one: 700 followed by 500 gives 500, not the sum 1200 or
  // the maximum 700.
  r.update_from_event("kivo-agent-100", std::nullopt, std::nullopt, 500, std::nullopt);
  EXPECT_EQ(r.get("kivo-agent-100")->tokens_used, 500u);
  EXPECT_GT(*r.get("kivo-agent-100")->last_activity, before);

  r.set_waiting_for_move(random_id);
  EXPECT_EQ(r.running_count(), 1u);
  EXPECT_EQ(r.waiting_count(), 1u);
  r.set_running(random_id);
  EXPECT_EQ(r.running_count(), 2u);
  // Waiting can go back to running, but Completed is final: neither set_running nor mark_exited
  // changes it.
  r.update_from_event(random_id, "done", std::nullopt, std::nullopt, AgentState::Completed);
  r.set_running(random_id);
  EXPECT_EQ(r.get(random_id)->state, AgentState::Completed);
  r.mark_exited(random_id);  // completed stays completed
  EXPECT_EQ(r.get(random_id)->state, AgentState::Completed);

  // Exiting clears the pid, and repeating the call must leave the record equal to the copy taken
  // in between.
  r.mark_exited_by_pid(100);
  auto exited = *r.get("kivo-agent-100");
  EXPECT_EQ(exited.state, AgentState::Exited);
  EXPECT_EQ(exited.pid, std::nullopt);
  r.mark_exited_by_pid(100);
  EXPECT_EQ(*r.get("kivo-agent-100"), exited);

  // The agent exited moments ago, so a one-hour age limit keeps it.
  r.prune_terminal(std::chrono::hours(1));
  EXPECT_TRUE(r.contains("kivo-agent-100"));
  r.prune_terminal(std::chrono::nanoseconds(std::numeric_limits<int64_t>::max()));  // too far back: kept
  EXPECT_TRUE(r.contains("kivo-agent-100"));
  // At age zero the exited agent is dropped while the completed one survives, which is why that
  // one needs an explicit remove before the list is empty.
  r.prune_terminal(std::chrono::nanoseconds(0));
  EXPECT_FALSE(r.contains("kivo-agent-100"));
  EXPECT_TRUE(r.contains(random_id));
  EXPECT_TRUE(r.remove(random_id));
  EXPECT_TRUE(r.list().empty());
}

TEST(AgentRegistry, JsonForm) {
  AgentStatus s;
  s.id = s.session_name = "kivo-agent-5";
  s.workdir = "/w";
  s.pid = 5;
  s.state = AgentState::WaitingForMove;
  // This is 2025-03-01T09:30:00Z. Whole seconds print without a fraction, while the extra 123456
  // microseconds below print as .123456.
  s.created_at = base::SysTime(std::chrono::seconds(1740821400));
  s.last_activity = s.created_at + std::chrono::microseconds(123456);
  s.current_tool = "ls \u2713";
  s.tokens_used = 12;
  const std::string golden =
      R"({"id":"kivo-agent-5","harness":"","harness_id":null,"session_name":"kivo-agent-5","workdir":"/w","pid":5,)"
      R"("state":"waiting_for_move","created_at":"2025-03-01T09:30:00Z","last_activity":"2025-03-01T09:30:00.123456Z",)"
      R"("status_message":null,"current_tool":"ls ✓","tokens_used":12})";
  // The comparison is on exact text, so it pins key order, null for unset optionals, the empty
  // string for harness and the check mark written unescaped.
  EXPECT_EQ(to_json(s), golden);
  EXPECT_EQ(to_json(std::vector<AgentStatus>{s, s}), "[" + golden + "," + golden + "]");
  auto back = agent_status_from_json(golden);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
  EXPECT_NE(agent_status_from_json(R"({"id":"x"})").error().find("struct AgentStatus"), std::string::npos);
}

namespace {

// Echoes the agent id that the server passes with a call, which lets the test observe over HTTP
// whom the server took the caller to be.
struct WhoAmI : kivo::mcp_server::McpToolSurface {
  std::string name() const override { return "party"; }
  std::string session_prefix() const override { return "party-session-"; }
  kivo::mcp_server::ServerInfo server_info() const override { return {"party", "0.1.0", std::nullopt}; }
  std::vector<kivo::mcp_server::ToolDefinition> all_tools() const override {
    using J = kivo::mcp_server::Json;
    return {kivo::mcp_server::ToolDefinition{"whoami", std::nullopt, "who", J::object(), J{{"type", "object"}}, std::nullopt}};
  }
  void handle_tool_call(kivo::mcp_server::ToolCallRequest, std::optional<std::string> agent, std::optional<std::string>,
                        ToolCallDone done) override {
    using J = kivo::mcp_server::Json;
    done(kivo::mcp_server::ToolCallResult::structured(J{{"agent", agent ? J(*agent) : J(nullptr)}}));
  }
};

// Fixed answers make every connection appear to come from pid 4242, so the expected id and workdir
// don't depend on real processes.
struct Probe : kivo::mcp_server::ProcessProbe {
  std::optional<int32_t> find_pid_by_local_port(uint16_t, const std::string&) override { return 4242; }
  std::optional<std::filesystem::path> working_directory(int32_t) override { return "/work/project"; }
};

}  // namespace

TEST(AgentRegistry, RegistrationByPidThroughTheMcpServer) {
  auto registry = std::make_shared<AgentRegistry>();
  auto tokens = std::make_shared<kivo::mcp_server::AgentTokenRegistry>();
  kivo::mcp_server::McpServerOptions o;
  o.party_surface = std::make_shared<WhoAmI>();
  o.tokens = tokens;
  o.processes = std::make_shared<Probe>();
  o.agents = registry;
  o.diagnostics_to_stderr = false;
  kivo::mcp_server::McpServer server(o);
  // Port 0 lets the system pick a free port; the client then uses the base address that start
  // returns.
  auto started = server.start(0);
  ASSERT_TRUE(started);
  const std::string base = *started;
  httplib::Client c(base);
  auto body = [](const std::string& m) { return json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", m}, {"params", {{"name", "whoami"}}}}.dump(); };
  auto init = c.Post("/party/mcp", body("initialize"), "application/json");
  ASSERT_TRUE(init);
  // Only initialize has been sent so far, so the handshake alone must have registered the agent,
  // using the pid and directory from the probe.
  auto status = registry->get("kivo-agent-4242");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->workdir, "/work/project");
  EXPECT_EQ(status->state, AgentState::Running);
  EXPECT_EQ(registry->running_count(), 1u);
  const std::string token = tokens->issue({"kivo-agent-4242", std::nullopt});
  // The call continues the session opened by initialize and carries a token issued for the same
  // agent id.
  auto who = c.Post("/party/mcp",
                    httplib::Headers{{"Mcp-Session-Id", init->get_header_value("Mcp-Session-Id")}, {"Authorization", "Bearer " + token}},
                    body("tools/call"), "application/json");
  ASSERT_TRUE(who);
  EXPECT_EQ(json::parse(who->body)["result"]["structuredContent"]["agent"], "kivo-agent-4242");
  server.stop();
}

}  // namespace core_agents_test
