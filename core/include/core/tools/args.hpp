#pragma once
// How the workspace tools read their argument object. A field counts only with the JSON type it
// is read as (anything else is absent and takes the field's default); arguments that are no object
// have no fields. Required texts that are absent give "Missing required field: <key>".
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/mcp_server/protocol.hpp"

namespace kivo::tools::args {

using mcp_server::Json;

// The member `key` of `arguments`, or null when absent or when `arguments` is no object.
const Json* field(const Json& arguments, std::string_view key);

std::optional<std::string> text(const Json& arguments, std::string_view key);
// A JSON integer within the signed (i64) or unsigned (u64) 64-bit range; fractions, exponents and
// out-of-range numbers are absent.
std::optional<int64_t> i64(const Json& arguments, std::string_view key);
std::optional<uint64_t> u64(const Json& arguments, std::string_view key);
std::optional<bool> boolean(const Json& arguments, std::string_view key);

// "Missing required field: <key>"
std::string missing_field(std::string_view key);
// A required text: the value, or the error result naming the key.
std::expected<std::string, mcp_server::ToolCallResult> required_text(const Json& arguments, std::string_view key);

// An object field turned into the graph's field map, or "<what> must be an object: <the reader's
// description>" ("data must be an object: invalid type: sequence, expected a map").
std::expected<nlohmann::json, std::string> field_map(const Json& value, std::string_view what);

// True when arrays and objects nest `limit` levels deep or more inside `value` (the strict JSON
// reader refuses the same), checked without recursion.
bool nests_too_deep(const Json& value, size_t limit);

}  // namespace kivo::tools::args
