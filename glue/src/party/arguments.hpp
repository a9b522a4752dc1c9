#pragma once
// The argument rule of the party functions: a required text that is not blank.
#include <expected>
#include <string>
#include <string_view>

namespace glue::party_args {

// The trimmed text, or "<name> is null", "Invalid UTF-8 in <name>", "<name> is empty".
std::expected<std::string, std::string> required_trimmed(const char* text, std::string_view name);

}  // namespace glue::party_args
