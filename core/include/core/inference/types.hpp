#pragma once
// The provider-neutral inference request: which model, reached through which wire format, with
// which conversation, tools and sampling settings. Read from the application's JSON text with the
// strict reader's error texts, or built in code; never written back as a whole (each wire format
// writes a body of its own).
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ambrel/engine/response_events.hpp"

namespace kivo::inference {

// A JSON value carried unchanged (tool inputs and schemas, provider metadata, response formats),
// held as compact JSON text with its object members in the order received.
using JsonValue = ambrel::client::responses::RawJson;

enum class ApiFormat : uint8_t { Responses, ChatCompletions, Messages, GenerateContent };
// The name used in log records: "Responses", "ChatCompletions", "Messages", "GenerateContent".
std::string_view to_string(ApiFormat format);

enum class Role : uint8_t { User, Assistant, System };
// "user", "assistant", "system".
std::string_view to_string(Role role);

struct ImageBase64 {
  std::string media_type;
  std::string data;
  bool operator==(const ImageBase64&) const = default;
};
struct ImageUrl {
  std::string url;
  bool operator==(const ImageUrl&) const = default;
};
using ImageSource = std::variant<ImageBase64, ImageUrl>;

struct TextBlock {
  std::string text;
  bool operator==(const TextBlock&) const = default;
};
struct ImageBlock {
  ImageSource source;
  bool operator==(const ImageBlock&) const = default;
};
struct ToolUseBlock {
  std::string id;
  std::string name;
  JsonValue input;
  std::optional<JsonValue> provider_metadata;
  bool operator==(const ToolUseBlock&) const = default;
};
struct ToolResultBlock {
  std::string tool_use_id;
  std::string content;
  bool is_error = false;
  bool operator==(const ToolResultBlock&) const = default;
};
using ContentBlock = std::variant<TextBlock, ImageBlock, ToolUseBlock, ToolResultBlock>;

struct ToolChoice {
  enum class Kind : uint8_t { Auto, Required, None, Tool };
  Kind kind = Kind::Auto;
  std::string name;  // for Tool only
  static ToolChoice automatic() { return {Kind::Auto, {}}; }
  static ToolChoice required() { return {Kind::Required, {}}; }
  static ToolChoice none() { return {Kind::None, {}}; }
  static ToolChoice tool(std::string name) { return {Kind::Tool, std::move(name)}; }
  bool operator==(const ToolChoice&) const = default;
};

struct Message {
  Role role = Role::User;
  std::optional<std::string> name;
  std::vector<ContentBlock> content;
  // A user message holding one text block.
  static Message user(std::string text);
  bool operator==(const Message&) const = default;
};

struct Tool {
  std::string name;
  std::string description;
  JsonValue input_schema;
  bool operator==(const Tool&) const = default;
};

struct ModelId {
  ApiFormat api_format = ApiFormat::ChatCompletions;
  std::string name;
  std::optional<std::string> endpoint;       // base URL replacing the provider's default
  std::optional<std::string> auth_provider;  // credential id; "ambrel" in any case: the local engine
  std::optional<JsonValue> request_config;
  bool operator==(const ModelId&) const = default;
};

inline constexpr uint32_t kDefaultMaxTokens = 4096;

struct InferenceRequest {
  ModelId model;
  std::vector<Message> messages;
  std::optional<std::string> system;
  uint32_t max_tokens = kDefaultMaxTokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<int32_t> top_k;
  std::optional<double> min_p;
  std::optional<double> frequency_penalty;
  std::optional<double> presence_penalty;
  std::optional<double> repetition_penalty;
  std::optional<int32_t> repetition_context_size;
  std::optional<std::vector<std::string>> stop_sequences;
  std::optional<std::map<int32_t, double>> logit_bias;
  std::optional<uint64_t> seed;
  std::optional<int32_t> n;
  std::optional<int32_t> best_of;
  std::optional<int32_t> final_candidates;
  std::optional<std::vector<Tool>> tools;
  std::optional<ToolChoice> tool_choice;
  std::optional<JsonValue> response_format;
  std::optional<bool> reasoning;
  std::optional<std::string> reasoning_effort;
  std::optional<std::string> task_name;
  std::optional<int32_t> top_logprobs;

  static InferenceRequest make(ModelId model, std::vector<Message> messages);

  InferenceRequest with_tools(std::vector<Tool> v) &&;
  InferenceRequest with_logit_bias(std::map<int32_t, double> v) &&;
  InferenceRequest with_tool_choice(ToolChoice v) &&;
  InferenceRequest with_stop_sequences(std::vector<std::string> v) &&;
  InferenceRequest with_response_format(JsonValue v) &&;

  bool operator==(const InferenceRequest&) const = default;
};

// The generation parameters a model takes, from its catalog entry's request configuration
// (`ModelId::request_config`):
//   {"unsupported_parameters": ["temperature", "top_p"], "max_tokens_parameter": "max_completion_tokens"}
// Parameter names are the request's own field names (temperature, top_p, top_k, min_p,
// frequency_penalty, presence_penalty, stop_sequences, seed, reasoning_effort). A model without
// that configuration takes everything.
std::vector<std::string> unsupported_parameters(const ModelId& model);
// True when the model takes the named parameter.
bool takes_parameter(const ModelId& model, std::string_view parameter);
// The chat-completions field that carries the token limit: "max_completion_tokens" for the
// models that refuse "max_tokens", else "max_tokens".
std::string max_tokens_parameter(const ModelId& model);
// Clears every parameter the request's model refuses, so that a setting made for another model
// never ends a turn with "Unsupported parameter".
void drop_unsupported_parameters(InferenceRequest& request);

// Reads a request from the application's JSON text. The error is the reader's message with its
// position: "missing field `model` at line 1 column 2".
std::expected<InferenceRequest, std::string> read_request(std::string_view json_text);

// Readers of the single types from JSON text, for callers that hold only a block or a choice.
std::expected<ContentBlock, std::string> read_content_block(std::string_view json_text);
std::expected<ToolChoice, std::string> read_tool_choice(std::string_view json_text);

}  // namespace kivo::inference
