#pragma once
// How record readers name an unexpected JSON value in their errors, as the strict reader of base
// does: "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence", "map".
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace ambrel::detail {

std::string describe_json(const nlohmann::json& value);
std::string describe_json(const nlohmann::ordered_json& value);

}  // namespace ambrel::detail
