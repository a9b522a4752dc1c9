#pragma once
// The engine's streamed answer records: one `ResponseDelta` per message on the response socket,
// with its token log-probabilities and the output-item state events it carries, and the two
// message layouts of that socket (delta messages under "resp:<channel hex>:" and engine events
// under "__QEB_EVENT__:<name>\0<json>").
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ambrel/prompt/error.hpp"
#include "ambrel/engine/response_events.hpp"

namespace ambrel::ipc {

using client::responses::RawJson;

struct TokenLogProb {
  std::string token;
  double logprob = 0.0;
  std::optional<std::vector<uint8_t>> bytes;
  bool operator==(const TokenLogProb&) const = default;
};

struct ResponseStateEvent {
  std::string event_type;
  std::string item_type;
  uint32_t output_index = 0;
  std::string identifier;
  std::string delta;
  std::optional<RawJson> value;
  bool operator==(const ResponseStateEvent&) const = default;
};

// The fields of a delta that a collected chat answer keeps (everything but the output-item state
// events and the cached and reasoning token counts).
struct DeltaRecord {
  uint64_t request_id = 0;
  std::optional<uint64_t> sequence_id;
  std::optional<uint32_t> prompt_index;
  std::optional<uint32_t> candidate_index;
  std::optional<std::string> content;
  std::optional<uint32_t> content_len;
  std::optional<uint32_t> inline_content_bytes;
  bool is_final_delta = false;
  std::optional<std::string> finish_reason;
  std::optional<std::string> error;
  std::optional<uint32_t> prompt_token_count;
  std::optional<uint32_t> num_tokens_in_delta;
  std::optional<uint32_t> generation_len;
  std::vector<int32_t> tokens;
  std::vector<TokenLogProb> top_logprobs;
  std::optional<double> cumulative_logprob;
  std::optional<std::string> modal_decoder_id;
  std::optional<std::string> modal_bytes_b64;
  bool operator==(const DeltaRecord&) const = default;
};

struct ResponseDelta : DeltaRecord {
  std::vector<ResponseStateEvent> state_events;
  std::optional<uint32_t> cached_token_count;
  std::optional<uint32_t> reasoning_tokens;
  bool operator==(const ResponseDelta&) const = default;
};

inline constexpr std::string_view kEventTopicPrefix = "__QEB_EVENT__:";
inline constexpr std::string_view kDisconnectText = "Engine process disconnected.";

// Reads one delta body (the bytes after the topic). The whole body is refused on any fault: not
// one JSON value, wrong type for a known key, a repeated key, a number out of range, or anything
// but white space after the value. Texts keep their bytes as sent, so a multi-byte character that
// the engine split across two deltas survives to be joined again.
std::expected<ResponseDelta, std::string> read_response_delta(std::string_view body);

// Parses bytes as one generic JSON value; Error::Json on failure.
error::Result<nlohmann::json> parse_response_delta(std::string_view bytes);

// "resp:<id in lower-case hex>:"
std::string response_topic(uint64_t channel_id);

// Writers, for the engine's side of the socket (the fake engine and tests).
std::string write_response_delta(const ResponseDelta& delta);
std::string delta_message(uint64_t channel_id, const ResponseDelta& delta);
std::string event_message(std::string_view name, std::string_view json_payload);

// Multi-line debug renderings, written into trace-level log records.
std::string debug_string(const ResponseDelta& delta);
std::string debug_string(const ResponseStateEvent& event);

// The delta the client makes for a request it cuts off.
ResponseDelta failure_delta(uint64_t request_id);

}  // namespace ambrel::ipc
