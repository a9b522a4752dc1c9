/*
 * Carries MCP calls over a transport: a call builds its params, request() sends them under a fresh
 * id and reduces the reply to a value or an error, and a read_* function parses that value into
 * its type. initialize() belongs before the other calls, because it stores the server name that
 * request() quotes in an error and gives the transport the protocol version for the messages after
 * it.
 */
#include "core/mcp_client/client.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "base/log.hpp"

namespace kivo::mcp_client {

HvExpected<Json> McpClient::request(std::string method, std::optional<Json> params) {
  // fetch_add returns the value before the addition, so a counter at 0 gives id 1, and concurrent
  // calls get different ids.
  const int64_t id = next_id_.fetch_add(1) + 1;
  auto response = transport_->send(JsonRpcRequest::make(id, std::move(method), std::move(params)));
  if (!response) return std::unexpected(response.error());
  if (response->unread) {
    // The name the server gave itself, quoted as JSON: it is the server's own text.
    const std::string name = nlohmann::json(server_name_).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return hv_message(fmt::format("The MCP server {} sent {}", name, *response->unread));
  }
  // The error is looked at before the result, so a reply that carries both counts as failed.
  if (response->error)
    return hv_message("MCP error (" + std::to_string(response->error->code) + "): " + response->error->message);
  if (response->result) return std::move(*response->result);
  return hv_message("Empty response");
}

HvExpected<InitializeResult> McpClient::initialize() {
  auto value = request("initialize", InitializeParams::for_client().to_json());
  if (!value) return std::unexpected(value.error());
  auto result = read_initialize_result(*value);
  if (!result) return hv_message("Failed to parse initialize result: " + result.error());
  server_name_ = result->server_info.name;
  // Every later message over HTTP names the version settled on.
  transport_->set_protocol_version(result->protocol_version);
  // Sent after the version is set, so this notification already travels with it. If it cannot be
  // sent, initialize() fails although the name and version stay stored.
  if (auto sent = transport_->send_notification(JsonRpcNotification{"2.0", "notifications/initialized", std::nullopt}); !sent)
    return std::unexpected(sent.error());
  return std::move(*result);
}

HvExpected<std::vector<Tool>> McpClient::list_tools() {
  std::vector<Tool> tools;
  std::optional<std::string> cursor;
  // The page limit ends the loop even when a server hands out cursors without end.
  for (int page = 0; page < kMaxToolPages; ++page) {
    std::optional<Json> params;
    if (cursor) params = Json::from(nlohmann::ordered_json{{"cursor", *cursor}});
    auto value = request("tools/list", std::move(params));
    if (!value) return std::unexpected(value.error());
    auto result = read_list_tools_result(*value);
    if (!result) return hv_message("Failed to parse tools list: " + result.error());
    // The subtraction cannot wrap: a page is appended only after passing this check, so tools
    // never outgrows max_tools_. With a limit of 100 and 90 held, a page of 10 passes and one of
    // 11 fails the whole call.
    if (result->tools.size() > max_tools_ - tools.size())
      return hv_message("MCP server listed more than " + std::to_string(max_tools_) + " tools");
    tools.insert(tools.end(), std::make_move_iterator(result->tools.begin()), std::make_move_iterator(result->tools.end()));
    // An empty cursor means the last page, just as a missing one does.
    if (!result->next_cursor || result->next_cursor->empty()) return tools;
    cursor = std::move(result->next_cursor);
  }
  // Unlike too many tools, too many pages is no error: the caller gets the tools gathered so far.
  base::log::warn("mcp_client::client", "MCP server still had more tools after {} pages; the list stops there", kMaxToolPages);
  return tools;
}

HvExpected<CallToolResult> McpClient::call_tool(const std::string& name, std::optional<Json> arguments) {
  auto value = request("tools/call", CallToolParams{name, std::move(arguments)}.to_json());
  if (!value) return std::unexpected(value.error());
  auto result = read_call_tool_result(*value);
  if (!result) return hv_message("Failed to parse tool result: " + result.error());
  return std::move(*result);
}

}  // namespace kivo::mcp_client
