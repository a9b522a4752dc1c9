#pragma once
// The two request shapes the client accepts and their pure conversions: a Responses-style request
// (plain text or typed input items, tools, tool choice, sampling overrides) and a chat request's
// sampling settings; chat messages for the prompt formatter, normalised tool schemas, the tool
// choice text. Also `ClientError`, the error of the client's request operations.
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ambrel/prompt/error.hpp"
#include "ambrel/engine/response_events.hpp"

namespace ambrel::client {

using responses::RawJson;

// A chat message: a JSON object with "role", "content" and, when present, "tool_calls" and
// "tool_call_id"; consumers look keys up by name.
using ChatMessage = nlohmann::ordered_json;

namespace responses {

struct InputMessage {
  std::string role;
  RawJson content;  // a string, a list of content parts, or any other JSON
  std::optional<std::vector<RawJson>> tool_calls;
  std::optional<std::string> tool_call_id;
};
struct InputFunctionCall {
  std::string call_id;
  std::string name;
  std::string arguments;  // JSON text
};
struct InputFunctionCallOutput {
  std::string call_id;
  std::string output;
};
struct InputReasoning {
  std::optional<std::vector<RawJson>> summary;
  std::optional<std::string> encrypted_content;
};
using ResponseInputItem = std::variant<InputMessage, InputFunctionCall, InputFunctionCallOutput, InputReasoning>;

struct ResponsesRequest {
  std::variant<std::string, std::vector<ResponseInputItem>> input;
  std::optional<double> temperature;
  std::optional<double> top_p;
  std::optional<double> min_p;
  std::optional<double> frequency_penalty;
  std::optional<double> presence_penalty;
  std::vector<RawJson> tools;
  std::optional<std::string> instructions;
  std::optional<std::string> reasoning_effort;
  std::optional<RawJson> tool_choice;
  std::optional<RawJson> response_format;
  std::optional<int32_t> top_k;
  std::optional<int32_t> max_output_tokens;
  std::optional<int32_t> top_logprobs;
  std::optional<int32_t> max_tool_calls;
  std::map<std::string, std::string> metadata;

  // The input as chat messages, in input order; reasoning items give none. Never fails.
  std::vector<ChatMessage> to_messages() const;
};

// Rewrites one function tool ({"type":"function","name":<string>,"parameters":...}) into the
// schema of a tool-call object; any other value comes back unchanged.
nlohmann::ordered_json normalize_response_tool_schema(const nlohmann::ordered_json& tool);
// "auto" when absent or null, a string as it is, anything else as compact JSON text.
std::string tool_choice_to_string(const std::optional<RawJson>& choice);
// A string's own text; any other value's compact JSON text.
std::string value_to_string(const nlohmann::ordered_json& value);

}  // namespace responses

struct SamplingParams {
  std::vector<std::string> stop_sequences;
  std::vector<RawJson> tools;
  std::optional<std::string> reasoning_effort;
  std::optional<std::string> instructions;
  std::optional<std::string> task_name;
  std::optional<RawJson> tool_choice;
  std::optional<RawJson> response_format;
  std::optional<int32_t> best_of;
  std::optional<int32_t> final_candidates;
  std::optional<int32_t> max_tool_calls;
  std::map<int32_t, double> logit_bias;
  double temperature = 1.0;
  double top_p = 1.0;
  double min_p = 0.0;
  uint64_t seed = 0;  // 0: a random seed is drawn for the request
  double frequency_penalty = 0.0;
  double presence_penalty = 0.0;
  double repetition_penalty = 1.0;
  int32_t max_tokens = 1024;
  int32_t top_k = -1;
  int32_t repetition_context_size = 60;
  int32_t n = 1;
  int32_t top_logprobs = 0;
  bool reasoning = false;
};

// The error of the client's request operations: one text per kind.
struct ClientError {
  enum class Kind : uint8_t { ModelNotFound, ModelNotReady, Ipc, Formatter, Multimodal, RequestFailed };
  Kind kind = Kind::RequestFailed;
  std::string text;

  std::string display() const;
  static ClientError from(const error::Error& e);
};

}  // namespace ambrel::client
