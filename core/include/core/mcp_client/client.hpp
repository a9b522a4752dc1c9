#pragma once
// One session with an outside MCP server over one transport: numbered requests, the handshake,
// the tool list (followed page by page), tool calls. Safe to share between threads once
// `initialize` has run.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/mcp_client/protocol.hpp"
#include "core/mcp_client/transport.hpp"

namespace kivo::mcp_client {

// At most this many "tools/list" pages are fetched; a server that keeps handing out cursors past
// it has its list cut there.
inline constexpr int kMaxToolPages = 100;
// The default cap of a server's tool list; a longer one fails ("MCP server listed more than {} tools")
// and what was read of it is dropped.
inline constexpr size_t kDefaultMaxTools = 10'000;

class McpClient {
 public:
  explicit McpClient(std::unique_ptr<Transport> transport, size_t max_tools = kDefaultMaxTools)
      : transport_(std::move(transport)), max_tools_(max_tools) {}

  // "initialize", then "notifications/initialized".
  HvExpected<InitializeResult> initialize();
  // Every tool of the server, following "nextCursor" for up to kMaxToolPages pages.
  HvExpected<std::vector<Tool>> list_tools();
  HvExpected<CallToolResult> call_tool(const std::string& name, std::optional<Json> arguments);
  // One request; the response's result, or "MCP error ({code}): {message}" / "Empty response", or
  // for an answer not read "The MCP server "<its name>" sent <why>" (see kMaxToolResultItems).
  HvExpected<Json> request(std::string method, std::optional<Json> params);
  HvExpected<void> close() { return transport_->close(); }

  Transport& transport() { return *transport_; }

 private:
  std::unique_ptr<Transport> transport_;
  size_t max_tools_;
  std::string server_name_;  // as the server named itself in its answer to "initialize"
  std::atomic<int64_t> next_id_{0};
};

}  // namespace kivo::mcp_client
