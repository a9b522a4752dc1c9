#pragma once
// The interface of a tool surface served by the local MCP server: the workspace surface under
// /kivo and the party surface under /party implement it. A surface is shared by every request of
// its routes and is called from several threads at once.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/mcp_server/protocol.hpp"

namespace kivo::mcp_server {

class McpToolSurface {
 public:
  virtual ~McpToolSurface() = default;

  // A fixed text naming the surface ("kivo", "party").
  virtual std::string name() const = 0;
  // A fixed text that begins the session ids the server hands out on this surface
  // ("kivo-session-", "party-session-").
  virtual std::string session_prefix() const = 0;
  // True for the workspace surface: an agent's token proves its identity there only when it was
  // issued with the workspace tools (AgentIdentity::workspace_tools).
  virtual bool is_workspace() const { return false; }
  // What `initialize` answers with.
  virtual ServerInfo server_info() const = 0;
  // A copy of the tool list, in the order `tools/list` shows it.
  virtual std::vector<ToolDefinition> all_tools() const = 0;

  using ToolCallDone = std::function<void(ToolCallResult)>;
  // Runs one tool. `agent_id` and `participant_id` are present only when the caller proved them
  // with its bearer token. Never fails: a failing call is a result with isError true. `done` must
  // be called exactly once, from any thread, possibly before this returns; the server holds no
  // lock meanwhile. Blocking work belongs on the caller's own threads, not inline.
  virtual void handle_tool_call(ToolCallRequest request, std::optional<std::string> agent_id,
                                std::optional<std::string> participant_id, ToolCallDone done) = 0;
  // Runs one tool for a caller that sent X-Kivo-Participant-Id without a bearer token proving it;
  // `why` says what is wrong with the token. A surface that serves no participant runs the call as
  // it runs any call without one (the default); the party surface refuses it with `why`.
  virtual void handle_unproven_participant_call(ToolCallRequest request, std::optional<std::string> agent_id, std::string why,
                                                ToolCallDone done) {
    handle_tool_call(std::move(request), std::move(agent_id), std::nullopt, std::move(done));
  }
};

}  // namespace kivo::mcp_server
