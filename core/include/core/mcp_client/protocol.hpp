#pragma once
// The records the MCP client exchanges with outside MCP servers: the JSON-RPC 2.0 envelope and the
// payloads of "initialize", "tools/list" and "tools/call". Records are written with their keys in
// the order declared here, compact, leaving absent optional values out. Readers ignore keys they do
// not know; the envelope is read straight from the server's text, where a repeated key fails.
//
// JSON values that pass through unchanged (params, results, schemas, arguments) are held as compact
// JSON text with object members in the order received, the same representation the inference
// request uses, so that no header here needs the full JSON library.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/inference/types.hpp"

namespace kivo::mcp_client {

// Any JSON value, as compact text.
using Json = inference::JsonValue;

// A read failure: the reader's text ("missing field `id` at line 1 column 20").
template <class T>
using ReadResult = std::expected<T, std::string>;

inline constexpr std::string_view kProtocolVersion = "2025-11-25";
inline constexpr std::string_view kClientName = "Kivo";
inline constexpr std::string_view kClientVersion = "0.1.0";
// The JSON-RPC error code for a method the receiver does not serve.
inline constexpr int32_t kMethodNotFound = -32601;

// A request id: a text or a signed 64-bit integer. A text "1" and the integer 1 are different ids.
struct RequestId {
  std::variant<std::string, int64_t> value;

  static RequestId integer(int64_t v) { return RequestId{v}; }
  static RequestId text(std::string v) { return RequestId{std::move(v)}; }
  bool operator==(const RequestId&) const = default;
  // As JSON: a string, or a decimal integer.
  std::string to_json_text() const;
};

struct JsonRpcRequest {
  std::string jsonrpc = "2.0";
  RequestId id;
  std::string method;
  std::optional<Json> params;

  // The only constructor callers use: "2.0", an integer id, the method and optional params.
  static JsonRpcRequest make(int64_t id, std::string method, std::optional<Json> params = std::nullopt);
  std::string to_json_text() const;
};

struct JsonRpcNotification {
  std::string jsonrpc = "2.0";
  std::string method;
  std::optional<Json> params;
  std::string to_json_text() const;
};

struct JsonRpcError {
  int32_t code = 0;
  std::string message;
  std::optional<Json> data;
};

struct JsonRpcResponse {
  std::string jsonrpc;
  RequestId id;
  std::optional<Json> result;  // a JSON null reads as absent
  std::optional<JsonRpcError> error;
  // Set by this client, never read off the wire: why the answer was not read (then neither
  // `result` nor `error` is), as "a tool result of N content items, ...".
  std::optional<std::string> unread;
};

// ---- initialize ----

struct RootsCapability {
  bool list_changed = false;
};
struct SamplingCapability {};
struct ClientCapabilities {
  std::optional<RootsCapability> roots;
  std::optional<SamplingCapability> sampling;
};
struct ClientInfo {
  std::string name;
  std::string version;
};
struct InitializeParams {
  std::string protocol_version;
  ClientCapabilities capabilities;
  ClientInfo client_info;
  // The client's own handshake values: "2025-11-25", no capabilities, Kivo 0.1.0.
  static InitializeParams for_client();
  Json to_json() const;
};

struct ToolsCapability {
  bool list_changed = false;
};
struct PromptsCapability {
  bool list_changed = false;
};
struct ResourcesCapability {
  bool subscribe = false;
  bool list_changed = false;
};
struct ServerCapabilities {
  std::optional<ToolsCapability> tools;
  std::optional<ResourcesCapability> resources;
  std::optional<PromptsCapability> prompts;
};
struct ServerInfo {
  std::string name;
  std::string version;
};
struct InitializeResult {
  std::string protocol_version;
  ServerCapabilities capabilities;
  ServerInfo server_info;
};

// ---- tools ----

struct ToolInput {
  std::string type;
  std::optional<Json> properties;  // a JSON null reads as absent
  std::optional<std::vector<std::string>> required;
  // The whole schema as the server sent it ($defs, $ref, additionalProperties, oneOf, $schema
  // and the rest kept): what the model is given and what the tool list shows. None for a tool
  // made here rather than read off the wire; then the three fields above are the schema.
  std::optional<Json> schema;
  bool operator==(const ToolInput&) const = default;
};

// A tool as an outside server lists it: its fields kept as the server sent them.
struct Tool {
  std::string name;
  std::optional<std::string> description;
  ToolInput input_schema;
  std::optional<std::string> title;
  std::optional<Json> annotations;
  std::optional<Json> output_schema;
  bool operator==(const Tool&) const = default;
};

struct ListToolsResult {
  std::vector<Tool> tools;
  // The cursor of the next page, when the server has more.
  std::optional<std::string> next_cursor;
};

struct CallToolParams {
  std::string name;
  std::optional<Json> arguments;
  Json to_json() const;
};

struct EmbeddedResource {
  std::string uri;
  std::optional<std::string> mime_type;
  std::optional<std::string> text;
  std::optional<std::string> blob;
  bool operator==(const EmbeddedResource&) const = default;
};

struct TextContent {
  std::string text;
  bool operator==(const TextContent&) const = default;
};
struct ImageContent {
  std::string data;  // base64
  std::string mime_type;
  bool operator==(const ImageContent&) const = default;
};
struct ResourceContent {
  EmbeddedResource resource;
  bool operator==(const ResourceContent&) const = default;
};
// A content item of a kind this client does not model (audio, resource links, kinds added to the
// protocol later), kept whole and written back unchanged.
struct OtherContent {
  std::string type;
  Json raw;
  bool operator==(const OtherContent&) const = default;
};
using ToolContent = std::variant<TextContent, ImageContent, ResourceContent, OtherContent>;

struct CallToolResult {
  std::vector<ToolContent> content;
  bool is_error = false;
  bool operator==(const CallToolResult&) const = default;
};

// The most content items a tool result is read with. Each item read costs far more than its bytes
// (an empty text item is 26 bytes, and a few hundred once read), so an answer with more is not
// read at all: the call fails, naming the server.
inline constexpr size_t kMaxToolResultItems = 10'000;

// ---- writing ----

std::string to_json_text(const Tool& tool);
// A JSON array of tools.
std::string tools_to_json_text(const std::vector<Tool>& tools);
std::string to_json_text(const CallToolResult& result);

// ---- reading ----

// A request id from JSON text: a string or an integer that fits 64 signed bits; anything else fails
// with "data did not match any variant of untagged enum RequestId".
ReadResult<RequestId> read_request_id(std::string_view json_text);
ReadResult<JsonRpcResponse> read_response(std::string_view json_text);
ReadResult<InitializeResult> read_initialize_result(const Json& value);
ReadResult<ListToolsResult> read_list_tools_result(const Json& value);
ReadResult<CallToolResult> read_call_tool_result(const Json& value);
ReadResult<Tool> read_tool(const Json& value);

}  // namespace kivo::mcp_client

template <>
struct std::hash<kivo::mcp_client::RequestId> {
  size_t operator()(const kivo::mcp_client::RequestId& id) const noexcept;
};
