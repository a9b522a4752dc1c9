#pragma once
// The batch request message: one or more prompts for one model, as a length-prefixed compact JSON
// header followed by a binary section of 16-byte-aligned regions (prompt text, image size table,
// image data, capability data, layout table), all integers little-endian.
//
// `PromptPayload` is what the prompt layer fills in: the rendered text, the image bytes, the
// capability inputs and the layout of segments (`LayoutEntry`: "text", "image" or "capability"
// with its byte length), plus the sampling settings.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ambrel/prompt/error.hpp"
#include "ambrel/prompt/tool_calling.hpp"

namespace ambrel::ipc {

struct CapabilityEntry {
  std::string name;
  std::string payload;  // raw bytes
  uint64_t position = 0;
};

struct LayoutEntry {
  std::string kind;  // "text", "image", "capability"
  uint64_t length = 0;  // bytes of the segment's own data
};

// The model's tool-call delimiters, as the formatter reads them from the profile.
using formatter::ToolCallFormat;
using formatter::ToolCallingTokens;

enum class SegmentType : uint8_t { Text = 0, Image = 1, Capability = 2 };

struct PromptPayload {
  std::string text;  // UTF-8 bytes of the rendered prompt
  std::vector<std::string> image_buffers;
  std::vector<CapabilityEntry> capabilities;
  std::vector<LayoutEntry> layout;
  std::vector<std::string> stop_sequences;
  std::string tool_schemas_json;
  ToolCallingTokens tool_calling_tokens;
  std::string tool_choice = "auto";
  std::string response_format_json;
  std::optional<std::string> task_name;
  std::optional<std::string> reasoning_effort;
  std::optional<int32_t> best_of;
  std::optional<int32_t> final_candidates;
  std::map<int32_t, double> logit_bias;
  double temperature = 1.0;
  double top_p = 1.0;
  double min_p = 0.0;
  uint64_t rng_seed = 0;
  double frequency_penalty = 0.0;
  double presence_penalty = 0.0;
  double repetition_penalty = 1.0;
  int32_t max_generated_tokens = 0;
  int32_t top_k = -1;
  int32_t num_candidates = 1;
  int32_t repetition_context_size = 60;
  int32_t top_logprobs = 0;
  int32_t max_tool_calls = 0;
};

// The message bytes, or Serialization ("At least one prompt is required", the layout checks,
// "Metadata exceeds 4-byte length prefix capacity") / Json errors.
error::Result<std::string> build_batch_request_payload(uint64_t request_id, const std::string& model_id,
                                                       const std::string& model_path, uint32_t request_type,
                                                       uint64_t response_channel_id,
                                                       const std::vector<PromptPayload>& prompts);

// 16 bytes per entry: the type code, seven zero bytes, the length as u64 little-endian.
std::string encode_layout(const std::vector<std::pair<SegmentType, uint64_t>>& entries);

// "auto"
std::string default_tool_choice();

// Final deltas a request of these prompts ends after: per prompt its final_candidates, else its
// best_of, else num_candidates (each at least 1), summed; at least 1.
uint64_t expected_final_count(const std::vector<PromptPayload>& prompts);

}  // namespace ambrel::ipc
