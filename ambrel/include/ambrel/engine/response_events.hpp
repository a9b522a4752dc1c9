#pragma once
// The stream events of one model answer, in the shape of a Responses-style API, and the records
// they carry. Every producer of model output (the local engine stream, the cloud providers) emits
// these, and every consumer (party orchestration, the C bridge) reads them. All types are plain
// values; copying one copies everything it holds.
//
// JSON form: compact, keys in declaration order, optional fields left out when absent (never
// null), lists always written. `ResponseEvent` is written as {"<Variant>": payload}, except `Done`,
// which is the bare string "Done".
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace ambrel::client::responses {

// One JSON value carried unchanged (annotations, log probabilities, metadata), held as its compact
// JSON text so that the records stay cheap to copy and need no JSON library in their users.
struct RawJson {
  std::string text = "null";

  static RawJson from(const nlohmann::json& value);
  static RawJson from(const nlohmann::ordered_json& value);
  nlohmann::ordered_json value() const;
  bool operator==(const RawJson&) const = default;
};

enum class OutputStatus : uint8_t { Completed, Incomplete, InProgress, Failed };
std::string_view to_string(OutputStatus status);

struct IncompleteDetails {
  std::string reason;
  bool operator==(const IncompleteDetails&) const = default;
};

struct InputTokensDetails {
  uint32_t cached_tokens = 0;
  bool operator==(const InputTokensDetails&) const = default;
};

struct OutputTokensDetails {
  uint32_t reasoning_tokens = 0;
  bool operator==(const OutputTokensDetails&) const = default;
};

struct ResponseUsage {
  uint32_t input_tokens = 0;
  uint32_t output_tokens = 0;
  uint32_t total_tokens = 0;
  std::optional<InputTokensDetails> input_tokens_details;
  std::optional<OutputTokensDetails> output_tokens_details;
  bool operator==(const ResponseUsage&) const = default;
};

// A message's part: "output_text" with its text, or "refusal" with the model's refusal as `text`
// (the API names that member "refusal"; written and read so).
struct OutputTextContent {
  std::string type;
  std::string text;
  std::vector<RawJson> annotations;
  std::vector<RawJson> logprobs;
  bool operator==(const OutputTextContent&) const = default;
};

struct ReasoningContent {
  std::string type;
  std::string text;
  bool operator==(const ReasoningContent&) const = default;
};

struct ReasoningSummaryTextContent {
  std::string type;
  std::string text;
  bool operator==(const ReasoningSummaryTextContent&) const = default;
};

// Alternatives in order: OutputText, Reasoning.
using ResponseContentPart = std::variant<OutputTextContent, ReasoningContent>;

struct OutputMessage {
  std::string type;
  std::string id;
  OutputStatus status = OutputStatus::InProgress;
  std::string role;
  std::vector<OutputTextContent> content;
  bool operator==(const OutputMessage&) const = default;
};

struct OutputFunctionCall {
  std::string type;
  std::string id;
  std::string call_id;
  std::string name;
  std::string arguments;  // the arguments as JSON text, not parsed
  std::optional<RawJson> metadata;
  OutputStatus status = OutputStatus::InProgress;
  bool operator==(const OutputFunctionCall&) const = default;
};

struct OutputReasoning {
  std::string type;
  std::string id;
  OutputStatus status = OutputStatus::Completed;
  std::vector<ReasoningSummaryTextContent> summary;
  std::vector<ReasoningContent> content;
  std::optional<std::string> encrypted_content;
  bool operator==(const OutputReasoning&) const = default;
};

// Written bare, with no tag: each record's own `type` tells them apart.
using ResponseOutputItem = std::variant<OutputMessage, OutputFunctionCall, OutputReasoning>;

struct ResponseSnapshot {
  std::string id;
  std::string object;
  // Seconds since 1970-01-01 UTC; a time before it is negative.
  int64_t created_at = 0;
  std::optional<int64_t> completed_at;
  OutputStatus status = OutputStatus::InProgress;
  std::optional<IncompleteDetails> incomplete_details;
  std::string model;
  std::vector<ResponseOutputItem> output;
  std::optional<ResponseUsage> usage;
  bool operator==(const ResponseSnapshot&) const = default;
};

struct StreamErrorDetail {
  std::string message;
  std::string type;
  bool operator==(const StreamErrorDetail&) const = default;
};

// Payload records, one per event kind.
struct ResponseCreatedEvent { uint64_t sequence_number = 0; ResponseSnapshot response; bool operator==(const ResponseCreatedEvent&) const = default; };
struct ResponseInProgressEvent { uint64_t sequence_number = 0; ResponseSnapshot response; bool operator==(const ResponseInProgressEvent&) const = default; };
struct ResponseCompletedEvent { uint64_t sequence_number = 0; ResponseSnapshot response; bool operator==(const ResponseCompletedEvent&) const = default; };
struct ResponseFailedEvent { uint64_t sequence_number = 0; ResponseSnapshot response; bool operator==(const ResponseFailedEvent&) const = default; };
struct ResponseIncompleteEvent { uint64_t sequence_number = 0; ResponseSnapshot response; bool operator==(const ResponseIncompleteEvent&) const = default; };

struct OutputItemAddedEvent { uint64_t sequence_number = 0; uint32_t output_index = 0; ResponseOutputItem item; bool operator==(const OutputItemAddedEvent&) const = default; };
struct OutputItemDoneEvent { uint64_t sequence_number = 0; uint32_t output_index = 0; ResponseOutputItem item; bool operator==(const OutputItemDoneEvent&) const = default; };

struct ContentPartAddedEvent {
  uint64_t sequence_number = 0;
  std::string item_id;
  uint32_t output_index = 0;
  uint32_t content_index = 0;
  ResponseContentPart part;
  bool operator==(const ContentPartAddedEvent&) const = default;
};
struct ContentPartDoneEvent {
  uint64_t sequence_number = 0;
  std::string item_id;
  uint32_t output_index = 0;
  uint32_t content_index = 0;
  ResponseContentPart part;
  bool operator==(const ContentPartDoneEvent&) const = default;
};

struct OutputTextDeltaEvent {
  uint64_t sequence_number = 0;
  std::string item_id;
  uint32_t output_index = 0;
  uint32_t content_index = 0;
  std::string delta;
  std::vector<RawJson> logprobs;
  bool operator==(const OutputTextDeltaEvent&) const = default;
};
struct OutputTextDoneEvent {
  uint64_t sequence_number = 0;
  std::string item_id;
  uint32_t output_index = 0;
  uint32_t content_index = 0;
  std::string text;
  std::vector<RawJson> logprobs;
  bool operator==(const OutputTextDoneEvent&) const = default;
};

struct FunctionCallArgumentsDeltaEvent { uint64_t sequence_number = 0; std::string item_id; uint32_t output_index = 0; std::string delta; bool operator==(const FunctionCallArgumentsDeltaEvent&) const = default; };
struct FunctionCallArgumentsDoneEvent { uint64_t sequence_number = 0; std::string item_id; uint32_t output_index = 0; std::string arguments; bool operator==(const FunctionCallArgumentsDoneEvent&) const = default; };

struct ReasoningDeltaEvent { uint64_t sequence_number = 0; std::string item_id; uint32_t output_index = 0; uint32_t content_index = 0; std::string delta; bool operator==(const ReasoningDeltaEvent&) const = default; };
struct ReasoningDoneEvent { uint64_t sequence_number = 0; std::string item_id; uint32_t output_index = 0; uint32_t content_index = 0; std::string text; bool operator==(const ReasoningDoneEvent&) const = default; };

struct ReasoningSummaryTextDeltaEvent { uint64_t sequence_number = 0; std::string item_id; uint32_t output_index = 0; uint32_t summary_index = 0; std::string delta; bool operator==(const ReasoningSummaryTextDeltaEvent&) const = default; };
struct ReasoningSummaryTextDoneEvent { uint64_t sequence_number = 0; std::string item_id; uint32_t output_index = 0; uint32_t summary_index = 0; std::string text; bool operator==(const ReasoningSummaryTextDoneEvent&) const = default; };

// A refusal streamed in place of a message's text (the Responses API's response.refusal.delta and
// response.refusal.done); the message's part is an OutputTextContent of type "refusal".
struct RefusalDeltaEvent { uint64_t sequence_number = 0; std::string item_id; uint32_t output_index = 0; uint32_t content_index = 0; std::string delta; bool operator==(const RefusalDeltaEvent&) const = default; };
struct RefusalDoneEvent { uint64_t sequence_number = 0; std::string item_id; uint32_t output_index = 0; uint32_t content_index = 0; std::string refusal; bool operator==(const RefusalDoneEvent&) const = default; };

struct StreamErrorEvent { uint64_t sequence_number = 0; StreamErrorDetail error; bool operator==(const StreamErrorEvent&) const = default; };

struct Done {
  bool operator==(const Done&) const = default;
};

// The one stream-event type. Alternatives in their fixed order; `event_name` gives each one's tag.
using ResponseEvent = std::variant<ResponseCreatedEvent, ResponseInProgressEvent, ResponseCompletedEvent,
                                   ResponseFailedEvent, ResponseIncompleteEvent, OutputItemAddedEvent,
                                   OutputItemDoneEvent, ContentPartAddedEvent, ContentPartDoneEvent,
                                   OutputTextDeltaEvent, OutputTextDoneEvent, FunctionCallArgumentsDeltaEvent,
                                   FunctionCallArgumentsDoneEvent, ReasoningDeltaEvent, ReasoningDoneEvent,
                                   ReasoningSummaryTextDeltaEvent, ReasoningSummaryTextDoneEvent,
                                   RefusalDeltaEvent, RefusalDoneEvent, StreamErrorEvent, Done>;

// "ResponseCreated", ..., "RefusalDelta", "RefusalDone", "Error", "Done".
std::string_view event_name(const ResponseEvent& event);
// The event's sequence number; none for Done.
std::optional<uint64_t> sequence_number(const ResponseEvent& event);

// ---- Writing: compact JSON text. Never fails; invalid UTF-8 in a text is written as U+FFFD. ----
std::string to_json_text(const ResponseEvent& event);
std::string to_json_text(const ResponseSnapshot& snapshot);
std::string to_json_text(const ResponseOutputItem& item);
std::string to_json_text(const ResponseContentPart& part);
std::string to_json_text(const ResponseUsage& usage);
// Appending forms, for callers that build a larger document around an event.
void append_json(std::string& out, const ResponseEvent& event);
void append_json(std::string& out, const ResponseSnapshot& snapshot);
void append_json(std::string& out, const ResponseOutputItem& item);
// The same form as a JSON tree (for nesting an event inside another document).
nlohmann::ordered_json to_json_value(const ResponseEvent& event);

// ---- Reading from an already-parsed value (the cloud Responses-API parser). ----
// Errors are message-only, in the JSON reader's words: "missing field `output`",
// "unknown variant `done`, expected one of ...", "invalid length 6, expected struct ...".
base::Result<OutputStatus> read_output_status(const nlohmann::json& value);
base::Result<ResponseOutputItem> read_output_item(const nlohmann::json& value);
base::Result<ResponseSnapshot> read_snapshot(const nlohmann::json& value);
base::Result<ResponseUsage> read_usage(const nlohmann::json& value);
base::Result<ResponseContentPart> read_content_part(const nlohmann::json& value);
base::Result<ContentPartAddedEvent> read_content_part_added(const nlohmann::json& value);
base::Result<ContentPartDoneEvent> read_content_part_done(const nlohmann::json& value);
base::Result<OutputTextContent> read_output_text_content(const nlohmann::json& value);
base::Result<ReasoningContent> read_reasoning_content(const nlohmann::json& value);
base::Result<ReasoningSummaryTextContent> read_reasoning_summary_text_content(const nlohmann::json& value);
base::Result<IncompleteDetails> read_incomplete_details(const nlohmann::json& value);

}  // namespace ambrel::client::responses
