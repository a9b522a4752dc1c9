#pragma once
// A seat's own settings (the JSON text in its config_overrides column) and the merge of the
// generation settings into a request: the seat's value first, then the agent's active loadout.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/records.hpp"
#include "core/error.hpp"
#include "core/inference/types.hpp"

namespace kivo::party {

struct ParticipantOverrides {
  std::optional<std::string> party_prompt;
  std::optional<std::string> system_prompt;
  std::optional<double> temperature;
  std::optional<uint32_t> max_tokens;
  std::optional<double> top_p;
  std::optional<int32_t> top_k;
  std::optional<double> min_p;
  std::optional<double> frequency_penalty;
  std::optional<double> presence_penalty;
  std::optional<double> repetition_penalty;
  std::optional<int32_t> repetition_context_size;
  std::optional<std::vector<std::string>> stop_sequences;
  std::optional<uint64_t> seed;
  std::optional<bool> reasoning;
  std::optional<std::string> reasoning_effort;
  std::optional<std::string> tool_choice;
  std::optional<std::string> provider_id;    // "provider_id", else "backend_type"
  std::optional<std::string> backend_model;  // "backend_model", else "model"
  std::optional<std::string> model_id;

  // Lenient: unknown keys and unusable values are passed over. Fails only on text that is not
  // JSON ("JSON error: ...") or not an object ("Invalid argument: config_overrides must be a JSON object").
  static HvExpected<ParticipantOverrides> from_json(const std::optional<std::string>& text);
  bool operator==(const ParticipantOverrides&) const = default;
};

// A signed 32-bit integer member: a JSON integer in range, or a decimal text ("+5", "-5").
std::optional<int32_t> obj_get_i32(const nlohmann::ordered_json& object, std::string_view key);
// Stop sequences from a text (split at commas) or an array of texts; blanks dropped.
std::optional<std::vector<std::string>> parse_stop_sequences_value(const nlohmann::ordered_json& value);

// Merges the seat's and the loadout's generation settings into the request.
void apply_generation_params(inference::InferenceRequest& request, inference::ApiFormat format,
                             const std::optional<db::AgentLoadout>& loadout, const ParticipantOverrides& overrides);

}  // namespace kivo::party
