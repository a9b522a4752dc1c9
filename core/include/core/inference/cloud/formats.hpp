#pragma once
// The four cloud wire formats: request bodies built from an InferenceRequest, endpoint URLs,
// the reading of one server-sent event, and the readers of a refused answer. Nothing here does
// input/output; the inference client and the stream tasks call these.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/inference/cloud/adapter.hpp"
#include "core/inference/error.hpp"
#include "core/inference/types.hpp"

namespace kivo::inference {

// One item of a chunk-format parse: a chunk for the adapter, or an error for the caller.
using ChunkItem = std::expected<ProviderChunk, InferenceError>;
// One item of the responses format: an event as it is, or an error.
using EventItem = std::expected<ResponseEvent, InferenceError>;

// The line of an error the provider sent inside its answer, naming it: "Anthropic reported an
// error: Overloaded".
std::string reported_error(std::string_view provider, std::string_view message);

// Chat completions ("chat/completions").
namespace chat_completions {

// The body: compact JSON, members in the format's order, unset members left out.
std::string build_request(const InferenceRequest& request);
// `base` (or `default_base` when absent) without trailing "/", then "/" + path when it has a path
// of its own, else "/v1/" + path.
std::string openai_compatible_url(const std::optional<std::string>& base, std::string_view path, std::string_view default_base);

// Tool-call stream index -> call id, one per stream.
using ToolIds = std::map<uint64_t, std::string>;
std::vector<ChunkItem> parse_sse_event_with_tool_ids(std::string_view event, std::string_view data, ToolIds& tool_ids);

// Per-stream state of the chat-completions reader used by the stream task. Providers that send
// usage in a later event with empty "choices" (stream_options.include_usage) would otherwise end
// the response with zero counts: the finish is held until that usage, "[DONE]" or the end of the
// body, and its counts are taken from the usage event.
// A refusal (the choice's "refusal" text in place of "content") is streamed as text, and the
// finish after it is a refusal whatever finish_reason says.
struct StreamState {
  ToolIds tool_ids;
  std::optional<chunk::Finish> held_finish;
  bool refused = false;
  // Named in the error the stream carries (reported_error).
  std::string provider = "The provider";
};
void parse_stream_event(std::string_view event, std::string_view data, StreamState& state, std::vector<ChunkItem>& out);
// The end of the body: a held finish is released.
void finish_stream(StreamState& state, std::vector<ChunkItem>& out);
// A whole chat completion (a server that answers the streaming request with one JSON object):
// its message read as one chunk, with its finish.
std::vector<ChunkItem> parse_whole_answer(std::string_view body, StreamState& state);

// From an error body: the error code and message (either may be absent).
std::pair<std::optional<std::string>, std::optional<std::string>> parse_error_code_and_message(std::string_view body);
// "quota", "billing" or "credit" anywhere, ASCII case ignored.
bool has_quota_or_billing_message(std::string_view text);

}  // namespace chat_completions

// Responses ("responses"): the stream already speaks the system's own event model.
namespace responses {

std::string build_request(const InferenceRequest& request);
std::string openai_compatible_url(const std::optional<std::string>& base, std::string_view path, std::string_view default_base);
// At most one item; `sequence` is the stream's counter, advanced for every event that takes a number.
std::vector<EventItem> parse_sse_event(std::string_view event, std::string_view data, uint64_t& sequence);
// A whole Response object sent as the answer to a streaming request: the events a stream of it
// would have carried (each item added, its text or refusal, each item done), its terminal event
// by its status, then Done.
std::vector<EventItem> parse_whole_answer(std::string_view body, uint64_t& sequence);
// What a "response.failed" event's data says in its response's error object (error.message,
// else error.code); none when it says nothing.
std::optional<std::string> failed_response_message(std::string_view data);
std::pair<std::optional<std::string>, std::optional<std::string>> parse_error_code_and_message(std::string_view body);
bool has_quota_or_billing_message(std::string_view text);

}  // namespace responses

// Messages ("/v1/messages").
namespace messages {

std::string build_request(const InferenceRequest& request);

// Per-stream state: content-block index -> call id, and the input token count that
// "message_start" reports (the finish event carries only the output count).
struct StreamState {
  std::map<uint64_t, std::string> tool_ids;
  uint64_t input_tokens = 0;
  // Named in the error the stream carries (reported_error).
  std::string provider = "The provider";
};
std::vector<ChunkItem> parse_sse_event(std::string_view event, std::string_view data, StreamState& state);
// A whole Message object (or an error object, its line naming `provider`) sent as the answer to a
// streaming request.
std::vector<ChunkItem> parse_whole_answer(std::string_view body, std::string_view provider = "The provider");

// The first string of error.message, message, error; none for a body that is not JSON.
std::optional<std::string> parse_error_message(std::string_view body);
// "billing" or "quota", ASCII case ignored.
bool has_billing_or_quota_message(std::string_view text);

}  // namespace messages

// Generate content (":streamGenerateContent").
namespace generate_content {

std::string build_request(const InferenceRequest& request);
// Removes "additionalProperties" from a schema, its "properties" and its "items", recursively.
// `schema_json` is compact JSON text; the cleaned text is returned.
std::string strip_unsupported_schema_fields(std::string_view schema_json);

// Per-stream state: the parts seen in earlier events and a random mark made at the stream's first
// call, so that the call ids made for calls the API sends without one ("fc_<name>_<mark>_<n>") are
// unique over the whole conversation.
// `provider` is the name a refused prompt's line gives ("Google refused the prompt: safety").
struct StreamState {
  uint64_t parts_seen = 0;
  std::string call_mark;
  std::string provider = "The provider";
};
std::vector<ChunkItem> parse_sse_event(std::string_view event, std::string_view data, StreamState& state);
// A whole answer sent as JSON: one GenerateContentResponse, or the array of them the streaming
// method sends without alt=sse.
std::vector<ChunkItem> parse_whole_answer(std::string_view body, StreamState& state);

using messages::parse_error_message;
// What a RESOURCE_EXHAUSTED answer (429) says in its details (google.rpc.QuotaFailure,
// google.rpc.RetryInfo): a quota that waiting will not restore soon (a per-day limit, or a limit
// of 0 for the model), or a rate limit and the wait it asks for. Its message says "quota" either way.
struct Exhaustion {
  bool quota = false;
  std::optional<uint64_t> retry_after_ms;
};
Exhaustion read_exhaustion(std::string_view body);

}  // namespace generate_content

}  // namespace kivo::inference
