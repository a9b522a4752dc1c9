/*
 * Builds the messages this MCP server exchanges, writes them as JSON, and reads incoming requests
 * into typed structs. On the way in, read_json_rpc_request takes the raw body through the strict
 * reader and converts only id and params to Json; read_tool_call_request and
 * read_initialize_params then work on such a Json value. On the way out, the factory functions
 * fill the structs and the to_json overloads nest into one another to form the wire object.
 * Readers report bad input as an error result whose text names the field or the type found. The
 * functions share no mutable state.
 */
#include "core/mcp_server/protocol.hpp"

#include "base/json_reader.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kivo::mcp_server {

// ---- Constructors ----

JsonRpcResponse JsonRpcResponse::success(std::optional<Json> id, Json result) {
  JsonRpcResponse r;
  r.id = std::move(id);
  r.result = std::move(result);
  return r;
}

// Leaves result unset, just as success leaves error unset. to_json writes whichever of the two is
// present, so a response built here carries exactly one.
JsonRpcResponse JsonRpcResponse::failure(std::optional<Json> id, int32_t code, std::string message) {
  JsonRpcResponse r;
  r.id = std::move(id);
  // With data empty, to_json leaves the "data" key out instead of writing null.
  r.error = JsonRpcError{code, std::move(message), std::nullopt};
  return r;
}

ToolCallResult ToolCallResult::text(std::string text) {
  ToolCallResult r;
  r.content.emplace_back(TextContent{std::move(text)});
  return r;
}
// The explicit std::string picks the owning overload; passing the view on unchanged would call
// this same function without end.
ToolCallResult ToolCallResult::text(std::string_view text) { return ToolCallResult::text(std::string(text)); }

// A failed tool call is still an ordinary result: the message travels as text content, and the
// flag marks it as an error. It is not a JSON-RPC error.
ToolCallResult ToolCallResult::error(std::string text) {
  ToolCallResult r = ToolCallResult::text(std::move(text));
  r.is_error = true;
  return r;
}
ToolCallResult ToolCallResult::error(std::string_view text) { return ToolCallResult::error(std::string(text)); }

ToolCallResult ToolCallResult::success(const Json& value) { return ToolCallResult::text(to_compact_text(value)); }

// Carries the value twice: as compact text in content, for clients that read only that, and as
// JSON in structuredContent. success sends the text alone.
ToolCallResult ToolCallResult::structured(const Json& value) {
  ToolCallResult r = ToolCallResult::text(to_compact_text(value));
  r.structured_content = value;
  return r;
}

ServerInfo ServerInfo::default_info() {
  return ServerInfo{"kivo", "0.1.0", "Kivo's local coordination layer - agents, graph, content, MCP tools"};
}

ServerCapabilities ServerCapabilities::default_capabilities() {
  ServerCapabilities c;
  c.tools = ToolsCapability{true};
  // Only what the server answers: no resource subscriptions and no task-augmented calls, which a
  // client trusting the capabilities would otherwise send and see refused.
  c.resources = ResourcesCapability{false, true};
  c.prompts = PromptsCapability{true};
  c.logging = EmptyCapability{};
  c.completions = EmptyCapability{};
  // An empty object is still a set optional, so the key goes out as {} and is not omitted.
  c.experimental = Json::object();
  return c;
}

InitializeResult InitializeResult::default_result() {
  return InitializeResult{std::string(kLatestProtocolVersion), ServerCapabilities::default_capabilities(),
                          ServerInfo::default_info()};
}

// ---- Writing ----

namespace {
// Unset becomes an explicit null, so the key stays in the object. This differs from the optional
// members elsewhere in these writers, which are left out when unset.
Json opt_bool(const std::optional<bool>& b) { return b ? Json(*b) : Json(nullptr); }
Json opt_empty(const std::optional<EmptyCapability>& e) { return e ? Json::object() : Json(nullptr); }
}  // namespace

Json to_json(const JsonRpcError& e) {
  Json j = Json::object();
  j["code"] = e.code;
  j["message"] = e.message;
  if (e.data) j["data"] = *e.data;
  return j;
}

Json to_json(const JsonRpcResponse& r) {
  Json j = Json::object();
  j["jsonrpc"] = r.jsonrpc;
  // JSON-RPC wants the id member in every response, so a missing id is written as null.
  j["id"] = r.id ? *r.id : Json(nullptr);
  // Tests whether a result was set, not its value: a result that is itself JSON null is still
  // written.
  if (r.result) j["result"] = *r.result;
  if (r.error) j["error"] = to_json(*r.error);
  return j;
}

Json to_json(const ToolDefinition& d) {
  Json j = Json::object();
  j["name"] = d.name;
  if (d.title) j["title"] = *d.title;
  j["description"] = d.description;
  j["annotations"] = d.annotations;
  j["inputSchema"] = d.input_schema;
  if (d.output_schema) j["outputSchema"] = *d.output_schema;
  return j;
}

Json to_json(const ToolContent& c) {
  Json j = Json::object();
  if (const auto* t = std::get_if<TextContent>(&c)) {
    j["type"] = "text";
    j["text"] = t->text;
  } else if (const auto* i = std::get_if<ImageContent>(&c)) {
    j["type"] = "image";
    j["data"] = i->data;
    j["mimeType"] = i->mime_type;
  } else {
    j["type"] = "resource";
    // Reached for whatever is neither text nor image. A further alternative added to ToolContent
    // without its own branch would make std::get throw here.
    j["resource"] = std::get<ResourceContent>(c).resource;
  }
  return j;
}

Json to_json(const ToolCallResult& r) {
  Json j = Json::object();
  Json content = Json::array();
  for (const auto& c : r.content) content.push_back(to_json(c));
  // Written even when there are no items, as [], so clients can rely on the array.
  j["content"] = std::move(content);
  if (r.structured_content) j["structuredContent"] = *r.structured_content;
  if (r.is_error) j["isError"] = *r.is_error;
  return j;
}

Json to_json(const ServerInfo& i) {
  Json j = Json::object();
  j["name"] = i.name;
  j["version"] = i.version;
  if (i.description) j["description"] = *i.description;
  return j;
}

Json to_json(const ToolsCapability& c) {
  Json j = Json::object();
  j["listChanged"] = opt_bool(c.list_changed);
  return j;
}

Json to_json(const ServerCapabilities& c) {
  Json j = Json::object();
  if (c.tools) j["tools"] = to_json(*c.tools);
  if (c.resources) {
    Json r = Json::object();
    r["subscribe"] = opt_bool(c.resources->subscribe);
    r["listChanged"] = opt_bool(c.resources->list_changed);
    j["resources"] = std::move(r);
  }
  if (c.prompts) {
    Json p = Json::object();
    p["listChanged"] = opt_bool(c.prompts->list_changed);
    j["prompts"] = std::move(p);
  }
  // These capabilities have no settings; the presence of the key is the whole message.
  if (c.logging) j["logging"] = Json::object();
  if (c.completions) j["completions"] = Json::object();
  if (c.tasks) {
    Json t = Json::object();
    t["list"] = opt_empty(c.tasks->list);
    t["cancel"] = opt_empty(c.tasks->cancel);
    // Each level is written only if set: requests without tools gives "requests": {}, while tools
    // without call gives "tools": {"call": null}.
    if (c.tasks->requests) {
      Json req = Json::object();
      if (c.tasks->requests->tools) {
        Json tools = Json::object();
        tools["call"] = opt_empty(c.tasks->requests->tools->call);
        req["tools"] = std::move(tools);
      }
      t["requests"] = std::move(req);
    }
    j["tasks"] = std::move(t);
  }
  if (c.experimental) j["experimental"] = *c.experimental;
  return j;
}

Json to_json(const InitializeResult& r) {
  Json j = Json::object();
  j["protocolVersion"] = r.protocol_version;
  j["capabilities"] = to_json(r.capabilities);
  j["serverInfo"] = to_json(r.server_info);
  return j;
}

std::string to_compact_text(const Json& value) {
  // Invalid UTF-8 inside a text is replaced rather than thrown on: a tool's output must never
  // turn into a failed answer because one byte of it was bad.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ---- Reading ----

std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
    // Kept apart from the signed case because values above the int64 maximum, such as
    // 18446744073709551615, would come out negative if read as int64_t.
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case Json::value_t::string: return fmt::format("string \"{}\"", v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

namespace {

// Returns the bare unexpected so that readers with different result types can return it directly.
// For the name in {"name": 5} the text is "invalid type: integer `5`, expected a string".
std::unexpected<base::Error> invalid_type(const Json& v, std::string_view expected) {
  return base::fail(fmt::format("invalid type: {}, expected {}", describe_json(v), expected));
}

// A required text member.
base::Result<std::string> required_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return base::fail(fmt::format("missing field `{}`", key));
  // A null counts as present here, so it gives "invalid type: null" and not "missing field".
  if (!it->is_string()) return invalid_type(*it, "a string");
  return it->get<std::string>();
}

// An optional member: absent and null are the same.
std::optional<Json> optional_value(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  return *it;
}

// The first member given twice in any object of the document. Nesting is bounded by the reader's
// depth limit, so the walk's recursion is too.
const std::string* first_duplicate(const base::json::Node& n) {
  using base::json::Kind;
  if (n.kind == Kind::Array) {
    for (const auto& item : n.items)
      if (const auto* d = first_duplicate(item)) return d;
  } else if (n.kind == Kind::Object) {
    // One set per object: the same key in two different objects is no duplicate. The views point
    // into the nodes, so no key is copied.
    std::unordered_set<std::string_view> keys;
    keys.reserve(n.members.size());
    for (const auto& m : n.members) {
      // The pointer refers to the key inside the document and is valid only while that document
      // lives. The walk is depth first: {"a":{"b":1,"b":2},"a":3} reports b, because the first a's
      // value is searched before the second a is seen.
      if (!keys.insert(m.key).second) return &m.key;
      if (const auto* d = first_duplicate(m.value)) return d;
    }
  }
  return nullptr;
}

// Takes the first match, which is enough because read_json_rpc_request has already refused
// duplicates. Absent and null both give nullopt.
std::optional<Json> optional_member(const base::json::Node& obj, std::string_view key) {
  for (const auto& m : obj.members)
    if (m.key == key) return m.value.is_null() ? std::nullopt : std::optional<Json>(base::json::to_value(m.value));
  return std::nullopt;
}

base::Result<std::string> required_text_member(const base::json::Node& obj, std::string_view key) {
  for (const auto& m : obj.members) {
    if (m.key != key) continue;
    if (m.value.kind != base::json::Kind::String) {
      return base::fail(fmt::format("invalid type: {}, expected a string", base::json::describe(m.value)));
    }
    return m.value.text;
  }
  return base::fail(fmt::format("missing field `{}`", key));
}

}  // namespace

base::Result<JsonRpcRequest> read_json_rpc_request(std::string_view body) {
  // Read with the strict reader first: its depth limit stops hostile nesting before any value is
  // copied or walked. Members given twice are refused at any depth: a request whose meaning
  // depends on which duplicate a reader keeps is ambiguous.
  auto doc = base::json::parse(body);
  if (!doc) return base::fail(doc.error().to_string());
  // Parsing can succeed and still note content after the root value, so this needs its own check.
  if (doc->trailing) return base::fail(doc->trailing->to_string());
  const base::json::Node& root = doc->root;
  // Runs before the check on the root's kind, so [{"a":1,"a":2}] is reported as a duplicate field,
  // not as a wrong type.
  if (const auto* d = first_duplicate(root)) return base::fail(fmt::format("duplicate field `{}`", *d));
  if (root.kind != base::json::Kind::Object) {
    return base::fail(fmt::format("invalid type: {}, expected struct JsonRpcRequest", base::json::describe(root)));
  }
  JsonRpcRequest req;
  // Fields are checked in a fixed order and the first failure is returned: {} gives "missing field
  // `jsonrpc`" although method is missing too.
  auto jsonrpc = required_text_member(root, "jsonrpc");
  if (!jsonrpc) return std::unexpected(jsonrpc.error());
  auto method = required_text_member(root, "method");
  if (!method) return std::unexpected(method.error());
  req.jsonrpc = std::move(*jsonrpc);
  req.method = std::move(*method);
  // An explicit "id": null ends up the same as no id at all, so later code cannot tell the two
  // apart.
  req.id = optional_member(root, "id");
  req.params = optional_member(root, "params");
  return req;
}

base::Result<ToolCallRequest> read_tool_call_request(const Json& params) {
  if (!params.is_object()) return invalid_type(params, "struct ToolCallRequest");
  auto name = required_text(params, "name");
  if (!name) return std::unexpected(name.error());
  // arguments may be of any JSON type here; only null is folded into absent.
  return ToolCallRequest{std::move(*name), optional_value(params, "arguments")};
}

base::Result<InitializeParams> read_initialize_params(const Json& params) {
  if (!params.is_object()) return invalid_type(params, "struct InitializeParams");
  InitializeParams p;
  // The version is optional: when absent or null, protocol_version keeps its initial state and
  // reading still succeeds. Any other non-string value is an error.
  if (auto v = optional_value(params, "protocolVersion")) {
    if (!v->is_string()) return invalid_type(*v, "a string");
    p.protocol_version = v->get<std::string>();
  }
  return p;
}

}  // namespace kivo::mcp_server
