#include "inference/request_json.hpp"

#include <fmt/core.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace glue::inference_json {

namespace inf = kivo::inference;
using nlohmann::json;

namespace {

// A reading failure; its text is the error handed back.
struct Bad : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const json& field(const json& object, const char* name) {
  if (!object.is_object()) throw Bad(fmt::format("expected an object holding `{}`", name));
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) throw Bad(fmt::format("missing field `{}`", name));
  return *it;
}

const json* optional_field(const json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::string text(const json& value, const char* name) {
  if (!value.is_string()) throw Bad(fmt::format("invalid type for `{}`, expected a string", name));
  return value.get<std::string>();
}

std::optional<std::string> optional_text(const json& object, const char* name) {
  const json* v = optional_field(object, name);
  if (!v) return std::nullopt;
  return text(*v, name);
}

template <class Int>
std::optional<Int> optional_int(const json& object, const char* name) {
  const json* v = optional_field(object, name);
  if (!v) return std::nullopt;
  if (!v->is_number_integer()) throw Bad(fmt::format("invalid type for `{}`, expected an integer", name));
  if (v->is_number_unsigned()) {
    const auto u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<Int>::max())) throw Bad(fmt::format("`{}` out of range", name));
    return static_cast<Int>(u);
  }
  const auto i = v->get<int64_t>();
  if (i < static_cast<int64_t>(std::numeric_limits<Int>::min()) || (i > 0 && static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<Int>::max())))
    throw Bad(fmt::format("`{}` out of range", name));
  return static_cast<Int>(i);
}

std::optional<double> optional_number(const json& object, const char* name) {
  const json* v = optional_field(object, name);
  if (!v) return std::nullopt;
  if (!v->is_number()) throw Bad(fmt::format("invalid type for `{}`, expected a number", name));
  return v->get<double>();
}

inf::JsonValue raw(const json& value) { return inf::JsonValue::from(value); }

inf::ModelId read_model(const json& m) {
  const std::string backend = text(field(m, "backend"), "backend");
  inf::ModelId id;
  if (backend == "ambrel") id.api_format = inf::ApiFormat::Responses;
  else if (backend == "anthropic") id.api_format = inf::ApiFormat::Messages;
  else if (backend == "openai") id.api_format = inf::ApiFormat::Responses;
  else if (backend == "google") id.api_format = inf::ApiFormat::GenerateContent;
  else if (backend == "xai") id.api_format = inf::ApiFormat::ChatCompletions;
  else throw Bad(fmt::format("unknown backend `{}`, expected one of `ambrel`, `anthropic`, `openai`, `google`, `xai`", backend));
  id.name = text(field(m, "name"), "name");
  id.endpoint = optional_text(m, "endpoint");
  id.auth_provider = optional_text(m, "auth_provider").value_or(backend);
  return id;
}

inf::ContentBlock read_block(const json& b) {
  const std::string type = text(field(b, "type"), "type");
  if (type == "text") return inf::TextBlock{text(field(b, "text"), "text")};
  if (type == "image") {
    const json& source = field(b, "source");
    const std::string kind = text(field(source, "type"), "type");
    if (kind == "base64") return inf::ImageBlock{inf::ImageBase64{text(field(source, "media_type"), "media_type"), text(field(source, "data"), "data")}};
    if (kind == "url") return inf::ImageBlock{inf::ImageUrl{text(field(source, "url"), "url")}};
    throw Bad("Unknown image source type: " + kind);
  }
  if (type == "tool_use") {
    inf::ToolUseBlock use;
    use.id = text(field(b, "id"), "id");
    use.name = text(field(b, "name"), "name");
    const json* input = optional_field(b, "input");
    use.input = raw(input ? *input : json::object());
    return use;
  }
  if (type == "tool_result") {
    inf::ToolResultBlock result;
    result.tool_use_id = text(field(b, "tool_use_id"), "tool_use_id");
    result.content = text(field(b, "content"), "content");
    if (const json* e = optional_field(b, "is_error")) {
      if (!e->is_boolean()) throw Bad("invalid type for `is_error`, expected a boolean");
      result.is_error = e->get<bool>();
    }
    return result;
  }
  throw Bad("Unknown content block type: " + type);
}

inf::Message read_message(const json& m) {
  inf::Message message;
  const std::string role = text(field(m, "role"), "role");
  if (role == "user") message.role = inf::Role::User;
  else if (role == "assistant") message.role = inf::Role::Assistant;
  else if (role == "system") message.role = inf::Role::System;
  else throw Bad(fmt::format("unknown role `{}`, expected one of `user`, `assistant`, `system`", role));
  message.name = optional_text(m, "name");
  const json& content = field(m, "content");
  if (!content.is_array()) throw Bad("invalid type for `content`, expected an array");
  for (const auto& b : content) message.content.push_back(read_block(b));
  return message;
}

inf::ToolChoice read_tool_choice(const json& c) {
  const std::string type = text(field(c, "type"), "type");
  if (type == "auto") return inf::ToolChoice::automatic();
  if (type == "none") return inf::ToolChoice::none();
  if (type == "required") return inf::ToolChoice::required();
  if (type == "tool") return inf::ToolChoice::tool(text(field(c, "name"), "name"));
  throw Bad("Unknown tool choice type: " + type);
}

inf::InferenceRequest read(const json& r) {
  if (!r.is_object()) throw Bad("invalid type, expected a request object");
  inf::InferenceRequest q;
  q.model = read_model(field(r, "model"));
  const json& messages = field(r, "messages");
  if (!messages.is_array()) throw Bad("invalid type for `messages`, expected an array");
  for (const auto& m : messages) q.messages.push_back(read_message(m));
  q.system = optional_text(r, "system");
  if (auto v = optional_int<uint32_t>(r, "max_tokens")) q.max_tokens = *v;
  if (auto v = optional_number(r, "temperature")) q.temperature = static_cast<float>(*v);
  if (auto v = optional_number(r, "top_p")) q.top_p = static_cast<float>(*v);
  q.top_k = optional_int<int32_t>(r, "top_k");
  q.min_p = optional_number(r, "min_p");
  q.frequency_penalty = optional_number(r, "frequency_penalty");
  q.presence_penalty = optional_number(r, "presence_penalty");
  q.repetition_penalty = optional_number(r, "repetition_penalty");
  q.repetition_context_size = optional_int<int32_t>(r, "repetition_context_size");
  if (const json* v = optional_field(r, "stop_sequences")) {
    if (!v->is_array()) throw Bad("invalid type for `stop_sequences`, expected an array");
    std::vector<std::string> stops;
    for (const auto& s : *v) stops.push_back(text(s, "stop_sequences"));
    q.stop_sequences = std::move(stops);
  }
  if (const json* v = optional_field(r, "logit_bias")) {
    if (!v->is_object()) throw Bad("invalid type for `logit_bias`, expected an object");
    std::map<int32_t, double> bias;
    for (const auto& [key, value] : v->items()) {
      size_t used = 0;
      long token = 0;
      try {
        token = std::stol(key, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      if (used != key.size() || token < std::numeric_limits<int32_t>::min() || token > std::numeric_limits<int32_t>::max())
        throw Bad(fmt::format("invalid token id `{}` in `logit_bias`", key));
      if (!value.is_number()) throw Bad("invalid type for `logit_bias` value, expected a number");
      bias[static_cast<int32_t>(token)] = value.get<double>();
    }
    q.logit_bias = std::move(bias);
  }
  q.seed = optional_int<uint64_t>(r, "seed");
  q.n = optional_int<int32_t>(r, "n");
  q.best_of = optional_int<int32_t>(r, "best_of");
  q.final_candidates = optional_int<int32_t>(r, "final_candidates");
  if (const json* v = optional_field(r, "tools")) {
    if (!v->is_array()) throw Bad("invalid type for `tools`, expected an array");
    std::vector<inf::Tool> tools;
    for (const auto& t : *v) {
      const json& schema = field(t, "input_schema");
      if (!schema.is_object()) throw Bad("invalid type for `input_schema`, expected an object");
      tools.push_back(inf::Tool{text(field(t, "name"), "name"), text(field(t, "description"), "description"), raw(schema)});
    }
    q.tools = std::move(tools);
  }
  if (const json* v = optional_field(r, "tool_choice")) q.tool_choice = read_tool_choice(*v);
  if (const json* v = optional_field(r, "response_format")) q.response_format = raw(*v);
  if (const json* v = optional_field(r, "reasoning")) {
    if (!v->is_boolean()) throw Bad("invalid type for `reasoning`, expected a boolean");
    q.reasoning = v->get<bool>();
  }
  q.reasoning_effort = optional_text(r, "reasoning_effort");
  q.task_name = optional_text(r, "task_name");
  q.top_logprobs = optional_int<int32_t>(r, "top_logprobs");
  return q;
}

}  // namespace

std::expected<inf::InferenceRequest, std::string> read_request(std::string_view text) {
  json value;
  try {
    value = json::parse(text);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  try {
    return read(value);
  } catch (const Bad& e) {
    return std::unexpected(std::string(e.what()));
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace glue::inference_json
