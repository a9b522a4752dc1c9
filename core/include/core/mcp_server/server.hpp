#pragma once
// The core's local HTTP server on 127.0.0.1: MCP over streamable HTTP at /kivo/mcp and
// /party/mcp, the older HTTP+SSE transport at /kivo/sse and /party/sse, /health, and the
// command-line client's routes under /cli. Networking runs on one io_context with its own threads,
// created by start and joined by stop.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace kivo::mcp_server {

// Declared in tool_surface.hpp, cli_router.hpp, agent_tokens.hpp and caller_processes.hpp; this
// header stays light for the host that only starts and stops the server.
class McpToolSurface;
class CliRouter;
class AgentTokenRegistry;
class ProcessProbe;
class AgentDirectory;

inline constexpr uint16_t kDefaultPort = 51711;
// Where each service is served below the server's base address.
inline constexpr std::string_view kWorkspaceMcpPath = "/kivo/mcp";
inline constexpr std::string_view kPartyMcpPath = "/party/mcp";
inline constexpr std::string_view kCliPath = "/cli";
// How many ports after the requested one are tried when it is in use.
inline constexpr int kFallbackPorts = 4;
// The largest request body read.
inline constexpr size_t kBodyLimit = 1048576;

struct McpServerOptions {
  // Served under /kivo; without one, /kivo/... answers 404.
  std::shared_ptr<McpToolSurface> workspace_surface;
  // Served under /party; without one, /party/... answers 404.
  std::shared_ptr<McpToolSurface> party_surface;
  // Mounted at /cli; without one, an EmptyCliRouter.
  std::shared_ptr<CliRouter> cli_router;
  // Without one, every caller is anonymous.
  std::shared_ptr<AgentTokenRegistry> tokens;
  // Optional: tell which local process opened a new session and register it as an agent.
  std::shared_ptr<ProcessProbe> processes;
  std::shared_ptr<AgentDirectory> agents;
  // Network threads; 0 picks two.
  unsigned threads = 0;
  // The "[MCP] ..." diagnostic trail of each request goes to the log (info); this also copies it
  // to standard error.
  bool diagnostics_to_stderr = true;
  // Sessions each surface remembers; past it, the one idle longest is forgotten.
  size_t max_sessions = 10000;
  // Connections of this user's processes open at once. One more closes the connection that has
  // waited longest for its next request (none with a request or an event stream under way), or,
  // when there is none, is answered 503 and closed. Another user's connection is closed at its
  // accept and never counts.
  size_t max_connections = 1024;
  // Once a request's first byte has arrived, its whole header must arrive within this time, or the
  // connection is closed.
  std::chrono::milliseconds header_timeout{30000};
  // A new connection's first request header must be whole within this time from its accept, or
  // the connection is closed: one that sends nothing holds its place among the connections no
  // longer. (Between requests a connection may then wait for minutes.)
  std::chrono::milliseconds first_head_timeout{10000};
  // Once half of max_connections are open, a connection waiting for its next request waits no
  // longer than this, and one that has waited longer is closed as the next connection comes: idle
  // connections, however many, leave room for the clients that have work.
  std::chrono::milliseconds crowded_idle_timeout{5000};
  // Bytes an event stream may have waiting for a client that does not read; past it the stream is
  // closed.
  size_t stream_outbox_limit = 16 * 1024 * 1024;
};

class McpServer {
 public:
  explicit McpServer(McpServerOptions options);
  ~McpServer();  // stops
  McpServer(const McpServer&) = delete;
  McpServer& operator=(const McpServer&) = delete;

  // Binds 127.0.0.1:`port` (0 picks a free port); when that port is in use, the first free one of
  // the next four. Returns the bound base address, "http://127.0.0.1:<port>". A running server is
  // stopped first. Fails with the MCP error "Failed to bind to port <port>: <first error>".
  HvExpected<std::string> start(uint16_t port);
  // Stops accepting, ends every event stream, lets requests in flight finish (at most a few
  // seconds), and joins the network threads. Idempotent. Not to be called from a tool surface's
  // or router's callback.
  void stop();
  // The bound port while running, else 0.
  uint16_t port() const;

 private:
  struct Impl;
  friend class Connection;
  McpServerOptions options_;
  std::shared_ptr<Impl> impl_;
};

// The port the application asks for: KIVO_PORT when it holds a number from 1 to 65535, else 51711.
uint16_t port_from_environment();

// True exactly for "http://localhost:<port>" and "http://127.0.0.1:<port>" with the server's own
// port (case-sensitive, nothing else).
bool is_allowed_browser_origin(std::string_view origin, uint16_t port);
// True when a Host header names the loopback address or localhost with the server's own port.
bool is_allowed_host(std::string_view host, uint16_t port);

}  // namespace kivo::mcp_server
