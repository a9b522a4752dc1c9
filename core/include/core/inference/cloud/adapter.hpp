#pragma once
// Provider-neutral pieces of a cloud stream, and the adapter that turns them into the numbered
// Responses-style event sequence (with snapshots, usage and a completed, incomplete or failed end)
// that every consumer reads, whatever the provider.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/inference/types.hpp"

namespace kivo::inference {

namespace events = ambrel::client::responses;
using events::ResponseEvent;

// How a provider's answer ended. Refusal: the model declined; ContextWindow: the conversation
// filled the model's context; Other: any other early end, named by the provider's own reason.
enum class ChunkFinishReason : uint8_t { Stop = 0, MaxTokens = 1, ToolCalls = 2, ContentFilter = 3, Refusal = 4, ContextWindow = 5, Other = 6 };

namespace chunk {
struct TextDelta {
  std::string text;
  bool operator==(const TextDelta&) const = default;
};
struct ToolCallStart {
  std::string call_id;
  std::string name;
  std::optional<JsonValue> metadata;
  bool operator==(const ToolCallStart&) const = default;
};
struct ToolCallDelta {
  std::string call_id;
  std::string arguments_delta;
  bool operator==(const ToolCallDelta&) const = default;
};
struct ToolCallEnd {
  std::string call_id;
  bool operator==(const ToolCallEnd&) const = default;
};
struct Finish {
  uint64_t input_tokens = 0;
  uint64_t output_tokens = 0;
  ChunkFinishReason reason = ChunkFinishReason::Stop;
  // The provider's own reason for an Other end, lower-cased ("malformed_function_call").
  std::string provider_reason;
  bool operator==(const Finish&) const = default;
};
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};
}  // namespace chunk

using ProviderChunk =
    std::variant<chunk::TextDelta, chunk::ToolCallStart, chunk::ToolCallDelta, chunk::ToolCallEnd, chunk::Finish, chunk::Error>;

// "prefix" followed by a fresh random UUID as 32 lower-case hex digits.
std::string generate_id(std::string_view prefix);

class ResponseEventAdapter {
 public:
  explicit ResponseEventAdapter(std::string model);

  // ResponseCreated and ResponseInProgress; called once, before the first chunk.
  std::vector<ResponseEvent> start_events();
  // Zero or more events for one chunk; nothing once a Finish or Error has been taken in.
  std::vector<ResponseEvent> ingest(ProviderChunk chunk);
  // Appending form of `ingest`, for callers that reuse one buffer.
  void ingest_into(ProviderChunk chunk, std::vector<ResponseEvent>& out);
  events::ResponseSnapshot snapshot() const;
  bool finished() const { return finished_; }
  const std::string& id() const { return id_; }

 private:
  struct MessageState {
    std::string item_id;
    std::string text;
    uint32_t output_index = 0;
    bool done = false;
  };
  struct ToolCallState {
    std::string item_id;
    std::string call_id;
    std::string name;
    std::string arguments;
    std::optional<JsonValue> metadata;
    uint32_t output_index = 0;
    bool done = false;
  };

  uint64_t next_seq();
  void on_tool_call_start(std::string call_id, std::string name, std::optional<JsonValue> metadata, std::vector<ResponseEvent>& out);
  void finalize_tool_call(const std::string& call_id, std::vector<ResponseEvent>& out);
  void finalize_message(std::vector<ResponseEvent>& out);
  void finalize_all(std::vector<ResponseEvent>& out);
  events::OutputMessage message_item() const;
  static events::OutputFunctionCall call_item(const ToolCallState& call);

  std::string id_;
  std::string model_;
  int64_t created_at_;
  std::optional<int64_t> completed_at_;
  events::OutputStatus status_ = events::OutputStatus::InProgress;
  std::optional<std::string> incomplete_reason_;
  std::optional<events::ResponseUsage> usage_;
  uint64_t next_sequence_number_ = 0;
  uint32_t next_output_index_ = 0;
  std::optional<MessageState> message_;
  std::map<std::string, ToolCallState> tool_calls_;
  bool finished_ = false;
};

}  // namespace kivo::inference
