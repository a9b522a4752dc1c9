/*
 * Lays a JSON text of overrides over a copy of an agent's settings. Each known key goes through
 * the setter for its field's type, which writes only when the value fits, so one bad value leaves
 * just its own field at the base.
 */
#include "Party/State/EffectiveConfig.h"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace kivo {

namespace {

using Json = nlohmann::json;

// A JSON null is not a string, so it keeps the base text; an empty string does replace it.
void setText(const Json& obj, const char* key, QString& field) {
  auto it = obj.find(key);
  if (it != obj.end() && it->is_string()) field = QString::fromStdString(it->get_ref<const std::string&>());
}
void setText(const Json& obj, const char* key, std::optional<QString>& field) {
  auto it = obj.find(key);
  if (it != obj.end() && it->is_string()) field = QString::fromStdString(it->get_ref<const std::string&>());
}
// Integers count as numbers here, so 1 is stored as 1.0.
void setReal(const Json& obj, const char* key, std::optional<double>& field) {
  auto it = obj.find(key);
  if (it != obj.end() && it->is_number()) field = it->get<double>();
}
// A whole number that fits the field; a fraction, or a number beyond the field's range, is
// skipped rather than converted.
void setWhole(const Json& obj, const char* key, std::optional<int64_t>& field) {
  auto it = obj.find(key);
  if (it == obj.end()) return;
  // is_number_integer() is also true for unsigned values, which the parser uses for non-negative
  // numbers: -1 is handled here, 4096 in the next branch.
  if (it->is_number_integer() && !it->is_number_unsigned()) {
    field = it->get<int64_t>();
  } else if (it->is_number_unsigned()) {
    const uint64_t v = it->get<uint64_t>();
    if (v <= static_cast<uint64_t>(INT64_MAX)) field = static_cast<int64_t>(v);
  } else if (it->is_number_float()) {
    const double v = it->get<double>();
    // 2^63 is exactly representable; every whole double in [-2^63, 2^63) fits int64_t.
    constexpr double kLimit = 9223372036854775808.0;
    // 4096.0 becomes 4096, and 0.5 is skipped. The upper bound is strict because 2^63 is one past
    // INT64_MAX, and casting a double out of range is undefined.
    if (std::isfinite(v) && std::trunc(v) == v && v >= -kLimit && v < kLimit) field = static_cast<int64_t>(v);
  }
}

}  // namespace

AgentConfig effectiveConfig(const AgentConfig& base, const std::optional<QString>& overrides) {
  if (!overrides) return base;
  // With exceptions off, malformed text yields a discarded value, which the object check below
  // turns away.
  const Json obj = Json::parse(overrides->toStdString(), nullptr, /*allow_exceptions=*/false);
  if (!obj.is_object()) return base;
  AgentFields f = base.fields();
  setText(obj, "system_prompt", f.systemPrompt);
  setReal(obj, "temperature", f.temperature);
  setWhole(obj, "max_tokens", f.maxTokens);
  setReal(obj, "top_p", f.topP);
  setWhole(obj, "top_k", f.topK);
  setReal(obj, "min_p", f.minP);
  setReal(obj, "frequency_penalty", f.frequencyPenalty);
  setReal(obj, "presence_penalty", f.presencePenalty);
  setReal(obj, "repetition_penalty", f.repetitionPenalty);
  setText(obj, "party_prompt", f.partyPrompt);
  return AgentConfig(std::move(f));
}

}  // namespace kivo
