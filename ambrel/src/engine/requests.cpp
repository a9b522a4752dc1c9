/*
 * Translates the request side of the responses interface into the shapes used further in: input
 * items become chat messages, tool definitions become schemas, and tool choices become plain
 * strings. Raw JSON is parsed without exceptions, and each caller decides what unparsable text
 * turns into. The second half maps internal errors to a small set of client error kinds, whose
 * prefixes are added only when the error is displayed.
 */
#include "ambrel/engine/requests.hpp"

#include <nlohmann/json.hpp>
#include "base/json_nesting.hpp"

namespace ambrel::client {
namespace responses {

using ojson = nlohmann::ordered_json;

namespace {
ojson parse_raw(const RawJson& raw) {
  ojson v = base::json::parse_ordered(raw.text, {.allow_exceptions = false});
  // Unparsable text becomes null, so a bad content or tool call shows up as a null value in the
  // message instead of failing the request.
  return v.is_discarded() ? ojson(nullptr) : v;
}
}  // namespace

std::vector<ChatMessage> ResponsesRequest::to_messages() const {
  std::vector<ChatMessage> out;
  if (const auto* text = std::get_if<std::string>(&input)) {
    ChatMessage m = ojson::object();
    m["role"] = "user";
    m["content"] = *text;
    out.push_back(std::move(m));
    return out;
  }
  for (const auto& item : std::get<std::vector<ResponseInputItem>>(input)) {
    if (const auto* msg = std::get_if<InputMessage>(&item)) {
      ChatMessage m = ojson::object();
      m["role"] = msg->role;
      m["content"] = parse_raw(msg->content);
      if (msg->tool_calls) {
        ojson calls = ojson::array();
        for (const auto& c : *msg->tool_calls) calls.push_back(parse_raw(c));
        m["tool_calls"] = std::move(calls);
      }
      if (msg->tool_call_id) m["tool_call_id"] = *msg->tool_call_id;
      out.push_back(std::move(m));
    } else if (const auto* call = std::get_if<InputFunctionCall>(&item)) {
      ojson fn = ojson::object();
      fn["name"] = call->name;
      // The arguments stay a string holding JSON and are not parsed into an object.
      fn["arguments"] = call->arguments;
      ojson tc = ojson::object();
      tc["id"] = call->call_id;
      tc["type"] = "function";
      tc["function"] = std::move(fn);
      ChatMessage m = ojson::object();
      m["role"] = "assistant";
      m["content"] = "";
      // Each function call becomes an assistant message of its own, so two calls in a row give two
      // messages with one tool call each. The matching output refers back to it through the call
      // id.
      m["tool_calls"] = ojson::array({std::move(tc)});
      out.push_back(std::move(m));
    } else if (const auto* result = std::get_if<InputFunctionCallOutput>(&item)) {
      ChatMessage m = ojson::object();
      m["role"] = "tool";
      m["content"] = result->output;
      m["tool_call_id"] = result->call_id;
      out.push_back(std::move(m));
    }
  }
  return out;
}

ojson normalize_response_tool_schema(const ojson& tool) {
  if (!tool.is_object()) return tool;
  const auto type = tool.find("type");
  const auto name = tool.find("name");
  // Only a flat function tool is rewritten; one without a top-level name or parameters is returned
  // unchanged.
  if (type == tool.end() || !type->is_string() || *type != "function" || name == tool.end() || !name->is_string() ||
      !tool.contains("parameters"))
    return tool;
  ojson out = ojson::object();
  out["name"] = *name;
  out["type"] = "object";
  const auto desc = tool.find("description");
  out["description"] = desc != tool.end() && desc->is_string() ? *desc : *name;
  ojson props = ojson::object();
  // The const pins the call to this tool. A tool "add" with parameters P gets the properties name,
  // which must equal "add", and arguments, described by P; both are required.
  props["name"] = ojson::object({{"const", *name}});
  props["arguments"] = tool.at("parameters");
  out["properties"] = std::move(props);
  const auto strict = tool.find("strict");
  // Strict unless the tool gives a boolean that says otherwise.
  out["strict"] = strict != tool.end() && strict->is_boolean() ? strict->get<bool>() : true;
  out["required"] = ojson::array({"name", "arguments"});
  return out;
}

std::string tool_choice_to_string(const std::optional<RawJson>& choice) {
  if (!choice) return "auto";
  const ojson v = base::json::parse_ordered(choice->text, {.allow_exceptions = false});
  // Unparsable text gives an empty string, whereas a missing choice and an explicit null both give
  // "auto".
  if (v.is_discarded()) return "";
  if (v.is_null()) return "auto";
  if (v.is_string()) return v.get<std::string>();
  return v.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

std::string value_to_string(const ojson& value) {
  // A string is returned without its quotes; other values become compact JSON text.
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

}  // namespace responses

std::string ClientError::display() const {
  switch (kind) {
    case Kind::ModelNotFound: return "Model not found: " + text;
    case Kind::ModelNotReady: return "Model not ready: " + text;
    case Kind::Ipc: return "IPC error: " + text;
    case Kind::Formatter: return "Formatter error: " + text;
    case Kind::Multimodal: return "Multimodal error: " + text;
    case Kind::RequestFailed: return "Request failed: " + text;
  }
  // Reached only for a value outside the enumerators. Leaving out a default label lets the
  // compiler warn when a new kind has no case.
  return text;
}

ClientError ClientError::from(const error::Error& e) {
  using K = error::Kind;
  switch (e.kind()) {
    case K::NotConnected: case K::InvalidResponse: case K::Nng: case K::Timeout: case K::ChannelClosed:
      // Several causes share one kind here, so display() is kept as the text to tell them apart. A
      // timeout is later shown as "IPC error: " followed by that text.
      return {Kind::Ipc, e.display()};
    case K::ModelNotFound: return {Kind::ModelNotFound, e.detail()};
    case K::ModelNotReady: return {Kind::ModelNotReady, e.detail()};
    case K::Template: return {Kind::Formatter, e.detail()};
    case K::InvalidImageUrl: case K::InvalidBase64: case K::MissingContentType: case K::InvalidContent:
    case K::PlaceholderMismatch: case K::EmptyRequest:
      return {Kind::Multimodal, e.display()};
    // A newly added error kind ends up here until it gets a case of its own.
    default: return {Kind::RequestFailed, e.display()};
  }
}

}  // namespace ambrel::client
