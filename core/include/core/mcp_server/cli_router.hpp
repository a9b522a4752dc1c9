#pragma once
// The REST routes of the command-line client, mounted under /cli on the MCP server's port, behind
// the same Host and Origin checks as every other route. The server owns the HTTP side; a router
// sees one whole request and answers it through a callback.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo::mcp_server {

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // path and query as sent, e.g. "/cli/agents?limit=5"
  std::string path;  // the path below the mount point, e.g. "/agents"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  uint16_t peer_port = 0;
  std::string peer_inode;  // the client socket's inode, when the server learnt it; empty otherwise

  // The first header of that name (case-insensitive), or none.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class CliRouter {
 public:
  virtual ~CliRouter() = default;
  using Done = std::function<void(HttpResponse)>;
  // Answers one request below /cli. `done` is called exactly once, from any thread.
  virtual void handle(HttpRequest request, Done done) = 0;
};

// The router as mounted until the command-line routes exist: every path is 404 Not Found.
class EmptyCliRouter final : public CliRouter {
 public:
  void handle(HttpRequest request, Done done) override;
};

}  // namespace kivo::mcp_server
