#pragma once
// Helpers shared by the formatter's sources.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "ambrel/prompt/error.hpp"

namespace ambrel::formatter::prompt_util {

// Full Unicode lower-casing.
std::string lower_unicode(std::string_view s);
// Reads a whole file as UTF-8 text; failures are Io errors.
error::Result<std::string> read_utf8(const std::filesystem::path& file);
// Parses JSON, throwing on syntax errors and on a key repeated within one object.
nlohmann::ordered_json parse_json_strict(std::string_view text);

}  // namespace ambrel::formatter::prompt_util
