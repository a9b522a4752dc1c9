#pragma once
// The batch request the package pushes to the engine: a 4-byte little-endian header length, the
// header (compact JSON, keys sorted at every level) and the blob area holding each prompt's text,
// image sizes, image data, capability payloads and layout, every region starting on a multiple of
// 16 bytes. This form carries no tool-calling fields.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace app::ambrel {

enum class SegmentType : uint8_t { text = 0, image = 1, capability = 2 };
std::optional<SegmentType> segmentTypeFromByte(uint8_t b);

enum class RequestType : uint32_t { generate = 0 };

struct SerializationError {
  enum class Kind : uint8_t { unsupportedSegmentType, layoutMismatch, noPrompts, metadataTooLarge, invalidValue };
  Kind kind = Kind::noPrompts;
  std::string text;  // the segment type, the layout kind, or what is invalid
  int64_t expected = 0;
  int64_t got = 0;
  std::string description() const;
  bool operator==(const SerializationError&) const = default;
};

struct CapabilityInput {
  std::string name;
  std::string payload;
  int64_t position = 0;
};

struct LayoutInput {
  std::optional<std::string> type;  // "text" when absent; compared without letter case
  std::optional<int64_t> length;    // 0 when absent
};

// One prompt of a batch. Unset members take the defaults of the header (see buildRequestPayload).
struct PromptInput {
  std::optional<std::string> prompt_bytes;  // preferred over `prompt`
  std::optional<std::string> prompt;
  std::vector<std::string> image_buffers;
  std::vector<CapabilityInput> capabilities;
  std::vector<LayoutInput> layout;
  struct Sampling {
    std::optional<double> temperature, top_p, min_p;
    std::optional<int64_t> top_k, rng_seed;
  } sampling_params;
  struct Logits {
    std::optional<double> frequency_penalty, presence_penalty, repetition_penalty;
    std::optional<int64_t> top_logprobs, repetition_context_size;
    // Keys that read as decimal integers ("42", "+7", "-1") become token ids; others are skipped.
    std::vector<std::pair<std::string, double>> logit_bias;
  } logits_params;
  std::optional<int64_t> max_generated_tokens, num_candidates, best_of, final_candidates;
  std::vector<std::string> stop_sequences;
  std::optional<std::string> tool_schemas_json, response_format_json;
  std::optional<std::string> task_name, reasoning_effort;
};

struct Serialization {
  // The header's request_id is `parentRequestId` when given, else `requestId`.
  static std::expected<std::string, SerializationError> buildRequestPayload(
      uint64_t requestId, const std::string& modelId, const std::string& modelPath, RequestType requestType,
      uint64_t responseChannelId, const std::vector<PromptInput>& prompts, uint64_t requestChannelId = 0,
      std::optional<uint64_t> parentRequestId = std::nullopt);
};

}  // namespace app::ambrel
