#pragma once
// JSON-RPC handling for one surface, independent of the HTTP machinery: the session and version
// gate, caller identification, method dispatch and session registration. The server hands in a
// whole request and frames the outcome.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/mcp_server/agent_tokens.hpp"
#include "core/mcp_server/caller_processes.hpp"
#include "core/mcp_server/cli_router.hpp"
#include "core/mcp_server/protocol.hpp"
#include "core/mcp_server/tool_surface.hpp"

namespace kivo::mcp_server::detail {

inline constexpr std::string_view kLogTarget = "halvory::mcp::server";
// Random digits after a surface's prefix in the session ids it makes.
inline constexpr size_t kSessionIdHexDigits = 32;

// Writes one "[MCP] ..." line to the log, and to standard error when enabled.
struct Diagnostics {
  bool enabled = true;
  void line(std::string_view text) const;
};

struct SessionInfo {
  std::string protocol_version;
  // The agent found from the caller's process at initialize; honoured only with its token.
  std::optional<std::string> agent_id;
  // The least severity of log message the client asked for with "logging/setLevel".
  std::optional<std::string> log_level;
};

struct Dependencies {
  std::shared_ptr<AgentTokenRegistry> tokens;
  std::shared_ptr<ProcessProbe> processes;
  std::shared_ptr<AgentDirectory> agents;
  Diagnostics diag;
};

// One surface as the server holds it, built once per start.
struct SurfaceState {
  SurfaceState(uint16_t port, std::shared_ptr<McpToolSurface> surface, std::string mcp_path, std::string sse_path,
               size_t max_sessions);

  uint16_t port;
  std::shared_ptr<McpToolSurface> surface;
  std::string mcp_path;  // "/kivo/mcp"
  std::string sse_path;  // "/kivo/sse"
  std::string session_prefix;
  ServerInfo server_info;
  std::vector<ToolDefinition> tools;
  std::string tools_list_json;  // {"tools":[...]} as compact text, built once

  // Sessions by id, the most recently used first in `recent`; past `max_sessions` the one idle
  // longest is dropped.
  struct SessionEntry {
    SessionInfo info;
    std::list<std::string>::iterator place;
  };
  size_t max_sessions;
  std::mutex sessions_mutex;
  std::unordered_map<std::string, SessionEntry> sessions;
  std::list<std::string> recent;

  // A found session counts as used now.
  std::optional<SessionInfo> find_session(const std::string& id);
  void store_session(const std::string& id, SessionInfo info);
  // Keeps a session's log level; false when the session is unknown.
  bool set_log_level(const std::string& id, std::string level);
  size_t session_count();
  // A fresh session id: the prefix and 128 random bits in hexadecimal.
  std::string new_session_id() const;
  // True when an id can be one this surface made: the prefix and at most 32 more characters.
  bool plausible_session_id(std::string_view id) const;
};

// What a POST comes to.
struct MessageOutcome {
  // A refusal, or the 202 of a notification: sent as it is.
  std::optional<HttpResponse> plain;
  // Otherwise the JSON-RPC response as compact text...
  std::string json;
  // ...with the Mcp-Session-Id to set (initialize answers only).
  std::optional<std::string> session_id;
  // The request speaks a protocol version whose clients take a priming event on a stream.
  bool prime = false;
};

// The session a POST of the older SSE transport belongs to (from its endpoint URL's query).
struct MessageContext {
  std::optional<std::string> sse_session_id;
};

// Handles one POSTed message. `done` is called exactly once, possibly on another thread.
void handle_message(const std::shared_ptr<SurfaceState>& state, const std::shared_ptr<const Dependencies>& deps,
                    HttpRequest request, MessageContext context, std::function<void(MessageOutcome)> done);

// How long a client waits before it reconnects to an event stream that closed ("retry:").
inline constexpr int kStreamRetryMs = 1000;
// The first event of an event stream: an id and no data, so a client can resume it
// (Last-Event-ID), with the reconnection delay. Sent only to clients of 2025-11-25 or later:
// older ones read an event without data as a broken message.
std::string priming_event();
bool takes_priming_event(std::string_view protocol_version);

// The answer framings.
HttpResponse build_plain_http_response(int status, std::string body);
HttpResponse build_jsonrpc_http_response(const MessageOutcome& outcome, bool accepts_sse);

// True when a header value is made of tab or visible ASCII only.
bool is_visible_ascii(std::string_view value);
// The negotiated version for a requested one: the requested version when the server knows it,
// else the latest.
std::string negotiate_protocol_version(const std::optional<std::string>& requested);
bool is_known_protocol_version(std::string_view version);

}  // namespace kivo::mcp_server::detail
