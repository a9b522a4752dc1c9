/*
 * Turns JSON-RPC message text into typed values and typed values back into text. Incoming text
 * goes through wire::classify, which sorts it into a server request, a notification, a response or
 * an error. A response keeps its result as raw JSON, and the caller later hands that to the
 * payload reader matching the method it called. The node readers share one pattern: a StructReader
 * walks the object's keys, a callback stores each value, then the required keys are checked.
 * Writers build text by hand and splice stored JSON fragments in unchanged. Read failures travel
 * back as std::expected errors, and no mutable state is shared between calls.
 */
#include "core/mcp_client/protocol.hpp"

#include <fmt/core.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "base/json_reader.hpp"
#include "wire.hpp"

namespace kivo::mcp_client {

namespace bj = base::json;
using OJson = nlohmann::ordered_json;

namespace {

// One message covers each way an id can be rejected: the wrong kind of value, or an integer
// outside the int64 range.
constexpr std::string_view kBadRequestId = "data did not match any variant of untagged enum RequestId";

// Returns the string as a JSON literal, surrounding quotes included, so callers must not add their
// own. The replace handler matters: with the default one, dump throws on invalid UTF-8, while here
// the bad bytes become the replacement character.
std::string quote(std::string_view s) {
  return OJson(std::string(s)).dump(-1, ' ', false, OJson::error_handler_t::replace);
}

std::string err_text(const bj::ReadError& e) { return e.to_string(); }

Json raw_of(const bj::Node& n) { return Json::from(bj::to_value(n)); }

// Parses a value held as text into a node tree.
ReadResult<bj::Document> parse_value(const Json& value) {
  auto doc = bj::parse(value.text);
  if (!doc) return std::unexpected(err_text(doc.error()));
  return std::move(*doc);
}

// Accepts a string or an integer that fits in int64. Null, fractions, booleans and containers end
// in the error below, so a response with a null id does not read.
bj::ReadResult<RequestId> read_id_node(const bj::Node& n) {
  switch (n.kind) {
    case bj::Kind::String:
      return RequestId::text(n.text);
    case bj::Kind::PosInt:
      // Positive integers arrive unsigned, so the range is checked before the cast.
      // 9223372036854775807 passes, while 9223372036854775808 breaks out to the error instead of
      // wrapping to a negative id.
      if (n.uint <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return RequestId::integer(static_cast<int64_t>(n.uint));
      break;
    case bj::Kind::NegInt:
      return RequestId::integer(n.sint);
    default:
      break;
  }
  return std::unexpected(bj::custom_error(std::string(kBadRequestId), bj::type_error_pos(n)));
}

bj::ReadResult<JsonRpcError> read_error_node(const bj::Node& n) {
  JsonRpcError out;
  bj::StructReader r(n, "JsonRpcError", {"code", "message", "data"});
  // The index passed to the callback is the key's position in the name list above, so the list,
  // the case labels and the indexes given to require must change together. The other readers rely
  // on the same link.
  auto ok = r.read([&](size_t i, const bj::Node& v) -> bj::ReadResult<void> {
    switch (i) {
      case 0: {
        auto c = bj::read_i32(v);
        if (!c) return std::unexpected(c.error());
        out.code = *c;
        return {};
      }
      case 1: {
        auto m = bj::read_string(v);
        if (!m) return std::unexpected(m.error());
        out.message = std::move(*m);
        return {};
      }
      default:
        // A null data is stored as no data at all, so the two cannot be told apart afterwards.
        if (!v.is_null()) out.data = raw_of(v);
        return {};
    }
  });
  if (!ok) return std::unexpected(ok.error());
  if (auto req = r.require({0, 1}); !req) return std::unexpected(req.error());
  return out;
}

// Only jsonrpc and id are required. A null result or error counts as missing, so a response may
// come back with neither of them set, and callers have to test for both.
bj::ReadResult<JsonRpcResponse> read_response_node(const bj::Node& n) {
  JsonRpcResponse out;
  bj::StructReader r(n, "JsonRpcResponse", {"jsonrpc", "id", "result", "error"});
  auto ok = r.read([&](size_t i, const bj::Node& v) -> bj::ReadResult<void> {
    switch (i) {
      case 0: {
        auto s = bj::read_string(v);
        if (!s) return std::unexpected(s.error());
        out.jsonrpc = std::move(*s);
        return {};
      }
      case 1: {
        auto id = read_id_node(v);
        if (!id) return std::unexpected(id.error());
        out.id = std::move(*id);
        return {};
      }
      case 2:
        // The result stays raw because its shape depends on the method that was called, which the
        // response itself does not name. The payload readers parse it once the caller knows what
        // to expect.
        if (!v.is_null()) out.result = raw_of(v);
        return {};
      default: {
        if (v.is_null()) return {};
        auto e = read_error_node(v);
        if (!e) return std::unexpected(e.error());
        out.error = std::move(*e);
        return {};
      }
    }
  });
  if (!ok) return std::unexpected(ok.error());
  if (auto req = r.require({0, 1}); !req) return std::unexpected(req.error());
  return out;
}

// A boolean that reads as false when missing; present, it must be a boolean.
bj::ReadResult<void> read_flag(const bj::Node& v, bool& out) {
  auto b = bj::read_bool(v);
  if (!b) return std::unexpected(b.error());
  out = *b;
  return {};
}

bj::ReadResult<void> read_string_into(const bj::Node& v, std::string& out) {
  auto s = bj::read_string(v);
  if (!s) return std::unexpected(s.error());
  out = std::move(*s);
  return {};
}

// Null and a missing key give the same outcome: the optional is left untouched, hence empty in a
// freshly built value. Any other non-string is an error.
bj::ReadResult<void> read_opt_string_into(const bj::Node& v, std::optional<std::string>& out) {
  if (v.is_null()) return {};
  auto s = bj::read_string(v);
  if (!s) return std::unexpected(s.error());
  out = std::move(*s);
  return {};
}

// Reads the modelled part of a tool's input schema; only type is required. The complete schema
// text is attached by read_tool_node, not here.
bj::ReadResult<ToolInput> read_tool_input_node(const bj::Node& n) {
  ToolInput out;
  bj::StructReader r(n, "ToolInput", {"type", "properties", "required"});
  auto ok = r.read([&](size_t i, const bj::Node& v) -> bj::ReadResult<void> {
    switch (i) {
      case 0:
        return read_string_into(v, out.type);
      case 1:
        if (!v.is_null()) out.properties = raw_of(v);
        return {};
      default: {
        if (v.is_null()) return {};
        // Names are gathered aside and stored only after the whole array has read. An empty array
        // therefore yields a set but empty list, distinct from null or a missing key, and
        // append_tool writes it back as an empty array.
        std::vector<std::string> names;
        auto seq = bj::read_seq(v, [&](size_t, const bj::Node& item) -> bj::ReadResult<void> {
          auto s = bj::read_string(item);
          if (!s) return std::unexpected(s.error());
          names.push_back(std::move(*s));
          return {};
        });
        if (!seq) return std::unexpected(seq.error());
        out.required = std::move(names);
        return {};
      }
    }
  });
  if (!ok) return std::unexpected(ok.error());
  if (auto req = r.require({0}); !req) return std::unexpected(req.error());
  return out;
}

bj::ReadResult<Tool> read_tool_node(const bj::Node& n) {
  Tool out;
  bj::StructReader r(n, "Tool", {"name", "description", "inputSchema", "title", "annotations", "outputSchema"});
  auto ok = r.read([&](size_t i, const bj::Node& v) -> bj::ReadResult<void> {
    switch (i) {
      case 0:
        return read_string_into(v, out.name);
      case 1:
        return read_opt_string_into(v, out.description);
      case 2: {
        auto in = read_tool_input_node(v);
        if (!in) return std::unexpected(in.error());
        out.input_schema = std::move(*in);
        // Must follow the move above, which replaces the whole input_schema and would wipe a
        // schema stored earlier. The raw copy keeps schema keys that ToolInput has no field for,
        // and append_tool prefers it when writing.
        out.input_schema.schema = raw_of(v);
        return {};
      }
      case 3:
        return read_opt_string_into(v, out.title);
      case 4:
        if (!v.is_null()) out.annotations = raw_of(v);
        return {};
      default:
        if (!v.is_null()) out.output_schema = raw_of(v);
        return {};
    }
  });
  if (!ok) return std::unexpected(ok.error());
  if (auto req = r.require({0, 2}); !req) return std::unexpected(req.error());
  return out;
}

// Only uri is required. Text and blob are both optional and are not checked against each other, so
// a resource may carry both or neither.
bj::ReadResult<EmbeddedResource> read_resource_node(const bj::Node& n) {
  EmbeddedResource out;
  bj::StructReader r(n, "EmbeddedResource", {"uri", "mimeType", "text", "blob"});
  auto ok = r.read([&](size_t i, const bj::Node& v) -> bj::ReadResult<void> {
    switch (i) {
      case 0: return read_string_into(v, out.uri);
      case 1: return read_opt_string_into(v, out.mime_type);
      case 2: return read_opt_string_into(v, out.text);
      default: return read_opt_string_into(v, out.blob);
    }
  });
  if (!ok) return std::unexpected(ok.error());
  if (auto req = r.require({0}); !req) return std::unexpected(req.error());
  return out;
}

// Picks the content type from the item's "type" key, then reads the remaining keys for that type.
// A known type with a missing or wrong field is an error; only an unknown type falls through to
// OtherContent.
bj::ReadResult<ToolContent> read_content_node(const bj::Node& n) {
  if (n.kind != bj::Kind::Object) return std::unexpected(bj::invalid_type(n, "internally tagged enum ToolContent"));
  const bj::Member* type = nullptr;
  // The type is looked up before anything else because it may stand anywhere in the object. The
  // loop does not stop at a match, so with duplicate keys the last one decides.
  for (const bj::Member& m : n.members)
    if (m.key == "type") type = &m;
  if (type == nullptr) return std::unexpected(bj::custom_error("missing field `type`", n.end));
  auto kind = bj::read_string(type->value);
  if (!kind) return std::unexpected(kind.error());

  // Reads the item's own keys, skipping "type".
  auto fields = [&](std::initializer_list<std::string_view> names, auto&& fn) -> bj::ReadResult<void> {
    std::vector<std::string_view> all(names);
    bj::StructReader r(n, "ToolContent", std::span<const std::string_view>(all));
    auto ok = r.read([&](size_t i, const bj::Node& v) -> bj::ReadResult<void> { return fn(i, v); });
    if (!ok) return ok;
    // Each name passed in is mandatory: an image without mimeType fails rather than reading with
    // an empty one.
    return r.require_all();
  };

  if (*kind == "text") {
    TextContent t;
    auto ok = fields({"text"}, [&](size_t, const bj::Node& v) { return read_string_into(v, t.text); });
    if (!ok) return std::unexpected(ok.error());
    return t;
  }
  if (*kind == "image") {
    ImageContent img;
    auto ok = fields({"data", "mimeType"}, [&](size_t i, const bj::Node& v) {
      return read_string_into(v, i == 0 ? img.data : img.mime_type);
    });
    if (!ok) return std::unexpected(ok.error());
    return img;
  }
  if (*kind == "resource") {
    ResourceContent res;
    auto ok = fields({"resource"}, [&](size_t, const bj::Node& v) -> bj::ReadResult<void> {
      auto e = read_resource_node(v);
      if (!e) return std::unexpected(e.error());
      res.resource = std::move(*e);
      return {};
    });
    if (!ok) return std::unexpected(ok.error());
    return res;
  }
  // A kind this client does not model: kept whole.
  return OtherContent{*kind, raw_of(n)};
}

// Content is required but may be an empty array. The first item that fails to read fails the whole
// result, so no partial list reaches the caller.
bj::ReadResult<CallToolResult> read_call_result_node(const bj::Node& n) {
  CallToolResult out;
  bj::StructReader r(n, "CallToolResult", {"content", "isError"});
  auto ok = r.read([&](size_t i, const bj::Node& v) -> bj::ReadResult<void> {
    if (i == 1) return read_flag(v, out.is_error);
    return bj::read_seq(v, [&](size_t, const bj::Node& item) -> bj::ReadResult<void> {
      auto c = read_content_node(item);
      if (!c) return std::unexpected(c.error());
      out.content.push_back(std::move(*c));
      return {};
    });
  });
  if (!ok) return std::unexpected(ok.error());
  if (auto req = r.require({0}); !req) return std::unexpected(req.error());
  return out;
}

// A tool list's reader errors carry no position: the list is a value already read off the wire.
template <class T, class F>
ReadResult<T> read_payload(const Json& value, F&& fn, bool with_position = true) {
  auto doc = parse_value(value);
  if (!doc) return std::unexpected(doc.error());
  auto v = fn(doc->root);
  // The flag affects only errors from fn. If the text itself does not parse, parse_value has
  // already formatted the error and it is returned in full.
  if (!v) return std::unexpected(with_position ? err_text(v.error()) : v.error().message);
  return std::move(*v);
}

// Appends one tool as a JSON object. The name is written first and unconditionally, which lets
// each later field start with its own comma.
void append_tool(std::string& out, const Tool& t) {
  out += "{\"name\":";
  out += quote(t.name);
  if (t.title) {
    out += ",\"title\":";
    out += quote(*t.title);
  }
  if (t.description) {
    out += ",\"description\":";
    out += quote(*t.description);
  }
  // With the raw schema at hand it is copied out verbatim, so keys unknown to ToolInput survive a
  // read and write round trip. Stored text is spliced without escaping or checking and must
  // already be valid JSON.
  if (t.input_schema.schema) {
    out += ",\"inputSchema\":";
    out += t.input_schema.schema->text;
    if (t.annotations) out += ",\"annotations\":" + t.annotations->text;
    if (t.output_schema) out += ",\"outputSchema\":" + t.output_schema->text;
    out += '}';
    return;
  }
  // A tool built in code rather than read has no raw schema, so one is assembled from the modelled
  // fields. The final two braces close the schema and then the tool.
  out += ",\"inputSchema\":{\"type\":";
  out += quote(t.input_schema.type);
  if (t.input_schema.properties) {
    out += ",\"properties\":";
    out += t.input_schema.properties->text;
  }
  if (t.input_schema.required) {
    out += ",\"required\":[";
    for (size_t i = 0; i < t.input_schema.required->size(); ++i) {
      if (i) out += ',';
      out += quote((*t.input_schema.required)[i]);
    }
    out += ']';
  }
  out += "}}";
}

}  // namespace

// Keeps the two kinds of id apart in the output: the text id 7 is written with quotes and the
// integer 7 without, so the peer gets back the kind that was used.
std::string RequestId::to_json_text() const {
  if (const auto* s = std::get_if<std::string>(&value)) return quote(*s);
  return std::to_string(std::get<int64_t>(value));
}

JsonRpcRequest JsonRpcRequest::make(int64_t id, std::string method, std::optional<Json> params) {
  JsonRpcRequest r;
  r.id = RequestId::integer(id);
  r.method = std::move(method);
  r.params = std::move(params);
  return r;
}

// Params are spliced in as stored and left out entirely when unset. wire::serialize normalizes
// them first; calling this directly skips that step.
std::string JsonRpcRequest::to_json_text() const {
  std::string out = "{\"jsonrpc\":" + quote(jsonrpc) + ",\"id\":" + id.to_json_text() + ",\"method\":" + quote(method);
  if (params) {
    out += ",\"params\":";
    out += params->text;
  }
  out += '}';
  return out;
}

// Same layout as a request but without an id, and the absence of an id is also how classify
// recognizes a notification.
std::string JsonRpcNotification::to_json_text() const {
  std::string out = "{\"jsonrpc\":" + quote(jsonrpc) + ",\"method\":" + quote(method);
  if (params) {
    out += ",\"params\":";
    out += params->text;
  }
  out += '}';
  return out;
}

InitializeParams InitializeParams::for_client() {
  return InitializeParams{std::string(kProtocolVersion), {}, {std::string(kClientName), std::string(kClientVersion)}};
}

Json InitializeParams::to_json() const {
  std::string caps = "{";
  if (capabilities.roots) caps += std::string("\"roots\":{\"listChanged\":") + (capabilities.roots->list_changed ? "true" : "false") + "}";
  if (capabilities.sampling) {
    // The comma belongs between the two entries, so it is needed only if roots was written. With
    // both set the text is {"roots":{"listChanged":true},"sampling":{}}; with sampling alone it is
    // {"sampling":{}}.
    if (capabilities.roots) caps += ',';
    caps += "\"sampling\":{}";
  }
  caps += '}';
  return Json{"{\"protocolVersion\":" + quote(protocol_version) + ",\"capabilities\":" + caps + ",\"clientInfo\":{\"name\":" +
              quote(client_info.name) + ",\"version\":" + quote(client_info.version) + "}}"};
}

Json CallToolParams::to_json() const {
  std::string out = "{\"name\":" + quote(name);
  if (arguments) {
    out += ",\"arguments\":";
    out += arguments->text;
  }
  out += '}';
  return Json{std::move(out)};
}

std::string to_json_text(const Tool& tool) {
  std::string out;
  append_tool(out, tool);
  return out;
}

std::string tools_to_json_text(const std::vector<Tool>& tools) {
  std::string out = "[";
  for (size_t i = 0; i < tools.size(); ++i) {
    if (i) out += ',';
    append_tool(out, tools[i]);
  }
  out += ']';
  return out;
}

// Writes each content item in the shape read_content_node reads, so modelled items survive a round
// trip. The isError flag is written even when false.
std::string to_json_text(const CallToolResult& result) {
  std::string out = "{\"content\":[";
  for (size_t i = 0; i < result.content.size(); ++i) {
    if (i) out += ',';
    std::visit(
        [&](const auto& c) {
          using T = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<T, TextContent>) {
            out += "{\"type\":\"text\",\"text\":" + quote(c.text) + "}";
          } else if constexpr (std::is_same_v<T, ImageContent>) {
            out += "{\"type\":\"image\",\"data\":" + quote(c.data) + ",\"mimeType\":" + quote(c.mime_type) + "}";
          } else if constexpr (std::is_same_v<T, ResourceContent>) {
            const EmbeddedResource& r = c.resource;
            out += "{\"type\":\"resource\",\"resource\":{\"uri\":" + quote(r.uri);
            if (r.mime_type) out += ",\"mimeType\":" + quote(*r.mime_type);
            if (r.text) out += ",\"text\":" + quote(*r.text);
            if (r.blob) out += ",\"blob\":" + quote(*r.blob);
            out += "}}";
          } else {
            // The remaining alternative is OtherContent, whose raw text is the complete item
            // including its "type", so nothing is added around it.
            out += c.raw.text;
          }
        },
        result.content[i]);
  }
  out += "],\"isError\":";
  out += result.is_error ? "true" : "false";
  out += '}';
  return out;
}

ReadResult<RequestId> read_request_id(std::string_view json_text) {
  auto doc = bj::parse(json_text);
  if (!doc) return std::unexpected(err_text(doc.error()));
  auto id = read_id_node(doc->root);
  if (!id) return std::unexpected(err_text(id.error()));
  return std::move(*id);
}

ReadResult<JsonRpcResponse> read_response(std::string_view json_text) {
  auto r = bj::read_text(json_text, read_response_node);
  if (!r) return std::unexpected(err_text(r.error()));
  return std::move(*r);
}

// Requires all three top-level keys, and both name and version inside serverInfo. Each single
// capability is optional.
ReadResult<InitializeResult> read_initialize_result(const Json& value) {
  return read_payload<InitializeResult>(value, [](const bj::Node& n) -> bj::ReadResult<InitializeResult> {
    InitializeResult out;
    bj::StructReader r(n, "InitializeResult", {"protocolVersion", "capabilities", "serverInfo"});
    auto ok = r.read([&](size_t i, const bj::Node& v) -> bj::ReadResult<void> {
      if (i == 0) return read_string_into(v, out.protocol_version);
      if (i == 1) {
        bj::StructReader c(v, "ServerCapabilities", {"tools", "resources", "prompts"});
        return c.read([&](size_t k, const bj::Node& cv) -> bj::ReadResult<void> {
          // Presence carries meaning here: null leaves the capability unset, while an empty object
          // sets it with its flags at their defaults.
          if (cv.is_null()) return {};
          if (k == 0) {
            ToolsCapability t;
            bj::StructReader tr(cv, "ToolsCapability", {"listChanged"});
            auto tok = tr.read([&](size_t, const bj::Node& x) { return read_flag(x, t.list_changed); });
            if (!tok) return tok;
            out.capabilities.tools = t;
          } else if (k == 1) {
            ResourcesCapability rc;
            bj::StructReader rr(cv, "ResourcesCapability", {"subscribe", "listChanged"});
            auto rok = rr.read([&](size_t j, const bj::Node& x) { return read_flag(x, j == 0 ? rc.subscribe : rc.list_changed); });
            if (!rok) return rok;
            out.capabilities.resources = rc;
          } else {
            PromptsCapability p;
            bj::StructReader pr(cv, "PromptsCapability", {"listChanged"});
            auto pok = pr.read([&](size_t, const bj::Node& x) { return read_flag(x, p.list_changed); });
            if (!pok) return pok;
            out.capabilities.prompts = p;
          }
          return {};
        });
      }
      bj::StructReader s(v, "ServerInfo", {"name", "version"});
      auto sok = s.read([&](size_t k, const bj::Node& sv) {
        return read_string_into(sv, k == 0 ? out.server_info.name : out.server_info.version);
      });
      if (!sok) return sok;
      return s.require_all();
    });
    if (!ok) return std::unexpected(ok.error());
    if (auto req = r.require_all(); !req) return std::unexpected(req.error());
    return out;
  });
}

// One unreadable tool fails the whole list. A missing or null nextCursor leaves next_cursor empty.
ReadResult<ListToolsResult> read_list_tools_result(const Json& value) {
  return read_payload<ListToolsResult>(value, [](const bj::Node& n) -> bj::ReadResult<ListToolsResult> {
    ListToolsResult out;
    bj::StructReader r(n, "ListToolsResult", {"tools", "nextCursor"});
    auto ok = r.read([&](size_t i, const bj::Node& v) -> bj::ReadResult<void> {
      if (i == 1) return read_opt_string_into(v, out.next_cursor);
      return bj::read_seq(v, [&](size_t, const bj::Node& item) -> bj::ReadResult<void> {
        auto t = read_tool_node(item);
        if (!t) return std::unexpected(t.error());
        out.tools.push_back(std::move(*t));
        return {};
      });
    });
    if (!ok) return std::unexpected(ok.error());
    if (auto req = r.require({0}); !req) return std::unexpected(req.error());
    return out;
  }, /*with_position=*/false);
}

ReadResult<CallToolResult> read_call_tool_result(const Json& value) {
  return read_payload<CallToolResult>(value, read_call_result_node);
}

ReadResult<Tool> read_tool(const Json& value) { return read_payload<Tool>(value, read_tool_node); }

namespace wire {

namespace {

// What a message holds at two places, found by one pass over its text that builds nothing (the
// insides of strings skipped): the text of its top-level "id", and the number of items of the
// array at "result"."content". The text is not judged here: the parse that follows does that.
struct ResultShape {
  // A view into the scanned text, so it is valid only as long as that text. A string id includes
  // its quotes, ready to be parsed; an id that is an object or array is not recorded.
  std::optional<std::string_view> id;
  size_t content_items = 0;
};

// Tracks nesting in a single pass. In {"id":7,"result":{"content":[{},{}]}} the 7 is met at depth
// 1 under key id and recorded, the array opens at depth 3 as Content, and each inner brace counts
// as an item, giving 2.
ResultShape result_shape(std::string_view t) {
  ResultShape out;
  // The containers open at depths 1 to 3, and the key last read in each object among them.
  enum Role : uint8_t { Other, Root, Result, Content };
  struct Level {
    char kind = 0;
    Role role = Other;
    bool expect_key = false;
    std::string key;
  };
  // Indexed by depth, so slot 0 means outside any container and keeps the role Other. Containers
  // deeper than 3 only move the depth counter and must not touch this array.
  Level levels[4];
  size_t depth = 0;
  const auto key_is = [&](size_t d, std::string_view k) { return levels[d].key == k; };
  // A value starts here, at `depth`; `end` is where it ends when it is a string or a scalar.
  const auto value_at = [&](size_t start, size_t end) {
    if (depth == 3 && levels[3].role == Content) ++out.content_items;
    if (depth == 1 && levels[1].role == Root && key_is(1, "id") && end != std::string_view::npos) out.id = t.substr(start, end - start);
  };
  size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '"') {
      size_t j = i + 1;
      bool escaped = false;
      // A backslash also skips the character after it, so an escaped quote does not end the
      // string.
      for (; j < t.size() && t[j] != '"'; ++j) {
        if (t[j] != '\\') continue;
        escaped = true;
        ++j;
      }
      // Clamped because an unterminated string runs to the end of the text, where there is no
      // closing quote to step over.
      const size_t end = std::min(j + 1, t.size());
      if (depth >= 1 && depth <= 3 && levels[depth].kind == '{' && levels[depth].expect_key) {
        levels[depth].expect_key = false;
        // A plain key is copied directly. One with escapes is decoded by the parser so that it
        // still compares equal to its plain spelling, and one the parser rejects is blanked so
        // that it matches nothing.
        if (!escaped) {
          levels[depth].key.assign(t.substr(i + 1, j - i - 1));
        } else if (auto k = bj::parse(t.substr(i, end - i)); k && k->root.kind == bj::Kind::String) {
          levels[depth].key = std::move(k->root.text);
        } else {
          levels[depth].key.clear();
        }
      } else {
        value_at(i, end);
      }
      i = end;
      continue;
    }
    switch (c) {
      case '{':
      case '[': {
        // Called before the depth changes, because the container is itself a value of its parent.
        // That is how an object inside the content array is counted as one item.
        value_at(i, std::string_view::npos);
        ++depth;
        if (depth <= 3) {
          Level& l = levels[depth];
          l.kind = c;
          // In an object the first string is a key; in an array strings are values from the start.
          l.expect_key = c == '{';
          l.key.clear();
          // A role depends on the whole path from the root. A content array at any other place,
          // such as under result.x, gets Other and is not counted.
          l.role = depth == 1 && c == '{'                                                        ? Root
                   : depth == 2 && c == '{' && levels[1].role == Root && key_is(1, "result")     ? Result
                   : depth == 3 && c == '[' && levels[2].role == Result && key_is(2, "content") ? Content
                                                                                                 : Other;
        }
        ++i;
        break;
      }
      case '}':
      case ']':
        // Unbalanced closing brackets may appear, since the text is not validated yet. Without the
        // guard the unsigned depth would wrap around.
        if (depth > 0) --depth;
        ++i;
        break;
      case ',':
        // After a comma the next string in an object is a key again. Without this, later keys
        // would be taken for values and "id" or "result" would be missed unless it came first.
        if (depth >= 1 && depth <= 3 && levels[depth].kind == '{') levels[depth].expect_key = true;
        ++i;
        break;
      case ':':
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        ++i;
        break;
      default: {
        // A number or a literal, up to the next delimiter.
        size_t j = i;
        while (j < t.size() && std::string_view(",}] \t\n\r:").find(t[j]) == std::string_view::npos) ++j;
        value_at(i, j);
        i = std::max(j, i + 1);
        break;
      }
    }
  }
  return out;
}

}  // namespace

Incoming classify(std::string_view text) {
  Incoming in;
  // A response whose tool result holds more items than are read is told by its id, before its
  // tree is built (an item shorter than two bytes there cannot be).
  if (text.size() > 2 * kMaxToolResultItems) {
    // Short texts skip the scan. With a limit of 3, four one-byte items and their commas already
    // take 7 bytes, more than 2 * 3.
    const ResultShape shape = result_shape(text);
    if (shape.content_items > kMaxToolResultItems) {
      std::optional<RequestId> id;
      if (shape.id)
        if (auto doc = bj::parse(*shape.id); doc && !doc->trailing)
          if (auto read = read_id_node(doc->root)) id = std::move(*read);
      // Without an id the caller could not tell which request was answered, so this is reported as
      // an error instead of a response.
      if (!id) {
        in.error = fmt::format("a tool result of {} content items without a readable id", shape.content_items);
        return in;
      }
      in.kind = Kind::Response;
      in.response.jsonrpc = "2.0";
      in.response.id = std::move(*id);
      // The response carries an id and this reason but no result, so callers should look at unread
      // before they interpret a missing result.
      in.response.unread =
          fmt::format("a tool result of {} content items, more than the {} one is read with", shape.content_items, kMaxToolResultItems);
      return in;
    }
  }
  auto doc = bj::parse(text);
  if (!doc) {
    in.error = err_text(doc.error());
    return in;
  }
  // Text after the first JSON value is reported by the parser separately from a failure, so it has
  // to be checked here; one message must hold exactly one value.
  if (doc->trailing) {
    in.error = err_text(*doc->trailing);
    return in;
  }
  const bj::Node& root = doc->root;
  if (root.kind == bj::Kind::Object) {
    const bj::Node* method = nullptr;
    const bj::Node* id = nullptr;
    // Both keys are collected before deciding, as they may come in any order. With duplicates the
    // last one counts.
    for (const bj::Member& m : root.members) {
      if (m.key == "method") method = &m.value;
      if (m.key == "id") id = &m.value;
    }
    // A string method makes the message a request or notification whatever other keys it has. If
    // method is missing or not a string, the message is read as a response below.
    if (method != nullptr && method->kind == bj::Kind::String) {
      in.method = method->text;
      if (id != nullptr && !id->is_null()) {
        in.kind = Kind::ServerRequest;
        // The id is kept as JSON text and not passed through read_id_node, so a reply can echo ids
        // that RequestId would reject, such as 1.5. A null id is treated like a missing one and
        // makes a notification.
        in.id_json = bj::to_value(*id).dump(-1, ' ', false, OJson::error_handler_t::replace);
      } else {
        in.kind = Kind::Notification;
      }
      return in;
    }
  }
  auto r = read_response_node(root);
  if (!r) {
    in.error = err_text(r.error());
    return in;
  }
  in.kind = Kind::Response;
  in.response = std::move(*r);
  return in;
}

// The id goes in as it is and must already be JSON text, such as the id_json set by classify. The
// method is plain text and gets quoted here.
std::string method_not_found_reply(std::string_view id_json, std::string_view method) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::string(id_json) + ",\"error\":{\"code\":" + std::to_string(kMethodNotFound) +
         ",\"message\":" + quote("Method not found: " + std::string(method)) + "}}";
}

// Parses and dumps again in compact form, which removes line breaks and spacing between tokens;
// line breaks inside strings stay escaped. Invalid JSON or text after the value is an error.
std::expected<std::string, std::string> normalize_json(std::string_view text) {
  auto doc = bj::parse(text);
  if (!doc) return std::unexpected(err_text(doc.error()));
  if (doc->trailing) return std::unexpected(err_text(*doc->trailing));
  return bj::to_value(doc->root).dump(-1, ' ', false, OJson::error_handler_t::replace);
}

// Takes the message by value so that rewriting params changes only this copy. Params are the part
// supplied as ready-made JSON text, so checking them here keeps a malformed fragment from breaking
// the message around it.
template <class M>
std::expected<std::string, std::string> serialize_message(M message) {
  if (message.params) {
    auto n = normalize_json(message.params->text);
    if (!n) return std::unexpected(n.error());
    message.params->text = std::move(*n);
  }
  return message.to_json_text();
}

std::expected<std::string, std::string> serialize(const JsonRpcRequest& request) { return serialize_message(request); }
std::expected<std::string, std::string> serialize(const JsonRpcNotification& notification) {
  return serialize_message(notification);
}

}  // namespace wire
}  // namespace kivo::mcp_client

// The constant is mixed into string hashes only, so that a text id and an integer id whose plain
// hashes coincide still get different results.
size_t std::hash<kivo::mcp_client::RequestId>::operator()(const kivo::mcp_client::RequestId& id) const noexcept {
  if (const auto* s = std::get_if<std::string>(&id.value)) return std::hash<std::string>{}(*s) ^ 0x9e3779b97f4a7c15ULL;
  return std::hash<int64_t>{}(std::get<int64_t>(id.value));
}
