#pragma once
// Field checks shared by the node and entry operations.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "vinrow/error.hpp"
#include "zazazizid/storage/value.hpp"

namespace vinrow::detail {

// The property's text when it holds text.
const std::string* required_text(const zazazizid::Node& node, std::string_view name);
std::string compact_json(const nlohmann::json& v);
// A number or a boolean where text belongs: "'<key>' must be a string, got '<value>'".
Result<void> check_text_field(std::string_view key, const nlohmann::json& v);
// A JSON integer in the 32-bit range, else "'<key>' must be an integer, got '<value>'".
Result<int32_t> check_integer_field(std::string_view key, const nlohmann::json& v);
Result<void> check_phase(int32_t n);
// A stored phase: text parsed as a decimal 32-bit integer; a number truncated toward zero and
// saturated (NaN gives 0); anything else, or no value, none.
std::optional<int32_t> phase_value(const zazazizid::Value* v);

}  // namespace vinrow::detail
