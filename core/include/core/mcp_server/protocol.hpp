#pragma once
// The records the local MCP server reads from and writes to the wire, and the constructors tool
// surfaces build their results with. Every record writes its members in the order declared here
// (peers and tests compare the exact JSON text), with the omission rules noted per member.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The records hold JSON values by value, so the full JSON header is needed here; only the files
// that build or read MCP records include this header (server.hpp does not).
#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace kivo::mcp_server {

using Json = nlohmann::ordered_json;

// The protocol version the server answers with in its headers, and the newest it negotiates.
inline constexpr std::string_view kLatestProtocolVersion = "2025-11-25";
// Every version the server knows, newest first. Negotiation answers only one of these.
inline constexpr std::string_view kKnownProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                             "2024-11-05"};

// ---- JSON-RPC ----

struct JsonRpcRequest {
  std::string jsonrpc;
  std::optional<Json> id;  // a JSON null reads as absent
  std::string method;
  std::optional<Json> params;
};

struct JsonRpcError {
  int32_t code = 0;
  std::string message;
  std::optional<Json> data;  // omitted when absent
};

struct JsonRpcResponse {
  std::string jsonrpc = "2.0";
  std::optional<Json> id;  // always written, null when absent
  std::optional<Json> result;  // omitted when absent
  std::optional<JsonRpcError> error;  // omitted when absent

  static JsonRpcResponse success(std::optional<Json> id, Json result);
  static JsonRpcResponse failure(std::optional<Json> id, int32_t code, std::string message);
};

// ---- Tools ----

struct ToolDefinition {
  std::string name;
  std::optional<std::string> title;  // omitted when absent
  std::string description;
  Json annotations;  // always written
  Json input_schema;  // "inputSchema"
  std::optional<Json> output_schema;  // "outputSchema", omitted when absent
};

struct ToolCallRequest {
  std::string name;
  std::optional<Json> arguments;
};

struct TextContent {
  std::string text;
};
// Written as "type":"image","data":...,"mimeType":... (MCP clients reject the item otherwise).
struct ImageContent {
  std::string data;  // base64
  std::string mime_type;
};
struct ResourceContent {
  Json resource;
};
using ToolContent = std::variant<TextContent, ImageContent, ResourceContent>;

struct ToolCallResult {
  std::vector<ToolContent> content;  // always written
  std::optional<Json> structured_content;  // "structuredContent", omitted when absent
  std::optional<bool> is_error;  // "isError", omitted when absent

  static ToolCallResult text(std::string text);
  static ToolCallResult text(std::string_view text);
  static ToolCallResult text(const char* text) { return ToolCallResult::text(std::string(text)); }
  static ToolCallResult error(std::string text);
  static ToolCallResult error(std::string_view text);
  static ToolCallResult error(const char* text) { return ToolCallResult::error(std::string(text)); }
  // One text item with the value as compact JSON.
  static ToolCallResult success(const Json& value);
  // The same, with the value itself as structuredContent.
  static ToolCallResult structured(const Json& value);
};

// ---- Initialize ----

struct InitializeParams {
  std::optional<std::string> protocol_version;
};

struct ServerInfo {
  std::string name;
  std::string version;
  std::optional<std::string> description;  // omitted when absent

  static ServerInfo default_info();  // the workspace surface's: "kivo", "0.1.0", with description
};

struct EmptyCapability {};  // written as {}

struct ToolsCapability {
  std::optional<bool> list_changed;  // always written
};
struct PromptsCapability {
  std::optional<bool> list_changed;  // always written
};
struct ResourcesCapability {
  std::optional<bool> subscribe;  // always written
  std::optional<bool> list_changed;  // always written
};
struct TasksRequestsToolsCapability {
  std::optional<EmptyCapability> call;  // always written
};
struct TasksRequestsCapability {
  std::optional<TasksRequestsToolsCapability> tools;  // omitted when absent
};
struct TasksCapability {
  std::optional<EmptyCapability> list;  // always written
  std::optional<EmptyCapability> cancel;  // always written
  std::optional<TasksRequestsCapability> requests;  // omitted when absent
};

// Every member omitted when absent.
struct ServerCapabilities {
  std::optional<ToolsCapability> tools;
  std::optional<ResourcesCapability> resources;
  std::optional<PromptsCapability> prompts;
  std::optional<EmptyCapability> logging;
  std::optional<EmptyCapability> completions;
  std::optional<TasksCapability> tasks;
  std::optional<Json> experimental;

  static ServerCapabilities default_capabilities();
};

struct InitializeResult {
  std::string protocol_version;
  ServerCapabilities capabilities;
  ServerInfo server_info;

  static InitializeResult default_result();
};

// ---- Writing ----

Json to_json(const JsonRpcError& e);
Json to_json(const JsonRpcResponse& r);
Json to_json(const ToolDefinition& d);
Json to_json(const ToolContent& c);
Json to_json(const ToolCallResult& r);
Json to_json(const ServerInfo& i);
Json to_json(const ToolsCapability& c);
Json to_json(const ServerCapabilities& c);
Json to_json(const InitializeResult& r);
// Compact JSON text of a value (the form every answer is sent in).
std::string to_compact_text(const Json& value);

// ---- Reading ----
// Reading errors name what was expected ("invalid type: sequence, expected struct JsonRpcRequest",
// "missing field `method`", "duplicate field `name`").

// A value as reading errors name it: "string \"x\"", "integer `5`", "floating point `1.5`",
// "boolean `true`", "null", "map", "sequence".
std::string describe_json(const Json& value);

// Parses one JSON-RPC request from body text. Duplicate members anywhere in the body are refused.
base::Result<JsonRpcRequest> read_json_rpc_request(std::string_view body);
base::Result<ToolCallRequest> read_tool_call_request(const Json& params);
base::Result<InitializeParams> read_initialize_params(const Json& params);

}  // namespace kivo::mcp_server
