#pragma once
// Turning the engine's deltas for one streaming request into the ordered response events its
// caller reads: opening events, the translation of each delta's state events into item, part and
// text events, usage and finish reason, and the closing events (completed, incomplete or failed,
// then Done).
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ambrel/engine/delta.hpp"
#include "ambrel/engine/response_events.hpp"
#include "base/channel.hpp"

namespace ambrel::client::responses {

// `prefix` followed by 22 characters drawn uniformly from A-Z, a-z and 0-9.
std::string generate_id(std::string_view prefix);
// Whole seconds since 1970-01-01 UTC; 0 when the clock is earlier.
uint64_t current_timestamp();

struct StreamingOutputItem {
  std::string id;
  std::string item_type;  // "message", "reasoning", "tool_call" or another text
  std::string text;
  std::string arguments;
  std::string call_id;
  std::string name;
  bool finished = false;
  // Bytes of a multi-byte character whose rest has not arrived yet; held back from the delta
  // events so that no event carries half a character.
  std::string pending_text;
  std::string pending_arguments;

  ResponseOutputItem to_skeleton() const;
  ResponseOutputItem to_completed() const;
};

struct ResponseStreamState {
  std::string response_id;
  std::string model_id;
  uint64_t created_at = 0;
  std::optional<uint64_t> completed_at;
  OutputStatus status = OutputStatus::InProgress;
  std::optional<IncompleteDetails> incomplete_details;
  std::optional<ResponseUsage> usage;
  std::map<uint32_t, StreamingOutputItem> items;
  uint64_t sequence = 0;

  static ResponseStreamState create(std::string response_id, std::string model_id);
  // The current number; the counter then grows by one, stopping at the largest value.
  uint64_t next_sequence();
  ResponseSnapshot snapshot() const;
};

void process_state_event_for_streaming(const ipc::ResponseStateEvent& event, ResponseStreamState& state,
                                       std::vector<ResponseEvent>& out);
void emit_stream_fallback_item_done(ResponseStreamState& state, std::vector<ResponseEvent>& out);
void update_usage_from_delta(const ipc::ResponseDelta& delta, ResponseUsage& usage);
std::optional<IncompleteDetails> finish_reason_to_incomplete(const std::optional<std::string>& finish_reason);

// ---- The collecting counterpart, for requests answered as one complete response.

struct AggregatedOutputItem {
  std::string item_type;
  std::string text;
  std::string arguments;
  std::string identifier;
};

void process_state_event_for_output(const ipc::ResponseStateEvent& event, std::map<uint32_t, AggregatedOutputItem>& items);
// One completed item per entry in output-index order, with fresh ids; an empty map gives one
// empty assistant message.
std::vector<ResponseOutputItem> build_output_items(const std::map<uint32_t, AggregatedOutputItem>& items);

inline constexpr std::string_view kNoFinalDeltaText = "Engine stream ended without a final delta";

struct StreamOptions {
  // Longest wait for the engine's next delta; then the stream fails with "Request timeout".
  std::chrono::milliseconds idle_timeout{std::chrono::minutes(10)};
  // Longest wait for room in the event channel; then the task ends as if the reader had gone.
  std::chrono::milliseconds send_timeout{std::chrono::minutes(10)};
  // Stopping ends the task at its next wait, without further events.
  std::stop_token stop;
};

// The body of one request's streaming task. Ends after Done, or at once when the reader is gone.
// A delta channel that closes without a final delta ends the stream as failed.
void stream_response_events(std::string response_id, std::string model_id,
                            base::Receiver<ipc::ResponseDelta> deltas, base::Sender<ResponseEvent> events,
                            StreamOptions options = {});

}  // namespace ambrel::client::responses
