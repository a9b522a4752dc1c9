#pragma once
// The core's registry of live connections to outside MCP servers, one per integration id. A
// connect makes an initialized client, fetches its tools once and keeps both; later callers list
// and call those tools without reconnecting. Nothing here touches the integrations store.
//
// The map's lock is held only to look up, copy, insert or remove; never across a process start, a
// request or a close, so a slow server never holds up other connections.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/mcp_client/client.hpp"
#include "core/mcp_client/protocol.hpp"
#include "core/mcp_client/sign_ins.hpp"

namespace kivo::mcp_client {

struct ConnectedMcpInfo {
  std::string integration_id;
  uint64_t tool_count = 0;
  bool operator==(const ConnectedMcpInfo&) const = default;
  // {"integration_id":..,"tool_count":..}
  std::string to_json_text() const;
};
// A JSON array of the infos.
std::string to_json_text(const std::vector<ConnectedMcpInfo>& infos);

struct RuntimeOptions {
  // The time limit of each request to a server, over either transport.
  std::chrono::milliseconds request_timeout = kDefaultRequestTimeout;
  // The cap of one message from a server over HTTP, and of a server's tool list.
  size_t max_message_bytes = kDefaultMaxMessageBytes;
  size_t max_tools = kDefaultMaxTools;
};

class McpClientRuntimeManager {
 public:
  explicit McpClientRuntimeManager(RuntimeOptions options = {}) : options_(options) {}
  ~McpClientRuntimeManager();
  McpClientRuntimeManager(const McpClientRuntimeManager&) = delete;
  McpClientRuntimeManager& operator=(const McpClientRuntimeManager&) = delete;

  // Closes what is registered under the id, then starts the server, initializes it and lists its
  // tools. A failed connect leaves nothing registered under the id.
  HvExpected<void> connect_stdio(const std::string& integration_id, const std::string& command,
                                 const std::vector<std::string>& args, const std::map<std::string, std::string>& env);
  // With an authorizer, a server that asks for a sign-in is signed in to (oauth.hpp). A server
  // that refuses the streamable POST (400, 404 or 405) is tried as an HTTP+SSE server at the same
  // address.
  HvExpected<void> connect_http(const std::string& integration_id, const std::string& url,
                                const std::map<std::string, std::string>& headers,
                                std::shared_ptr<HttpAuthorizer> authorizer = nullptr);
  // Connects over an already made transport (the two connects above end here).
  HvExpected<void> connect_with(const std::string& integration_id, std::unique_ptr<Transport> transport);

  // The tools fetched at connect time; "MCP client is not connected: {id}" when absent.
  HvExpected<std::vector<Tool>> list_tools(const std::string& integration_id) const;
  HvExpected<CallToolResult> call_tool(const std::string& integration_id, const std::string& tool_name,
                                       std::optional<Json> arguments) const;
  // Sorted by id, byte order.
  std::vector<ConnectedMcpInfo> list_connected() const;
  bool is_connected(const std::string& integration_id) const;
  // Whatever the server answers to the close, the connection is gone afterwards: a failed close
  // is "Disconnected, but <what happened>" ("the server did not answer its close within 3 s",
  // "the server refused its close (500 Internal Server Error): <its words>").
  HvExpected<void> disconnect(const std::string& integration_id);
  HvExpected<void> disconnect_if_present(const std::string& integration_id);
  void disconnect_all();
  // Ends every connection, those still starting their server, initializing or listing its tools
  // included, and refuses every later connect ("MCP client runtime is shut down"): the core's
  // stop, so that no server started here outlives it.
  void shutdown();

  // The sign-ins waiting for the user's browser, by integration id (the authorizers of this
  // runtime's connects register there); shutdown cancels them.
  const std::shared_ptr<SignInBoard>& sign_ins() const { return sign_ins_; }

 private:
  struct ConnectedMcp {
    std::shared_ptr<McpClient> client;
    std::vector<Tool> tools;
  };
  std::shared_ptr<McpClient> client_of(const std::string& integration_id) const;
  bool is_shut_down() const;

  RuntimeOptions options_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, ConnectedMcp> clients_;
  // The clients of connects in progress (before they join clients_), which shutdown closes.
  std::vector<std::shared_ptr<McpClient>> connecting_;
  bool shut_down_ = false;
  std::shared_ptr<SignInBoard> sign_ins_ = std::make_shared<SignInBoard>();
};

}  // namespace kivo::mcp_client
