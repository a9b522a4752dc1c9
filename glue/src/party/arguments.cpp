/*
 * Turns a C string into an owned, trimmed std::string or an error text, testing for null before
 * reading it and for valid UTF-8 before trimming.
 */
#include "party/arguments.hpp"

#include "base/text.hpp"
#include "common/call.hpp"

namespace glue::party_args {

std::expected<std::string, std::string> required_trimmed(const char* text, std::string_view name) {
  if (!text) return std::unexpected(std::string(name) + " is null");
  if (!glue::valid_text(text)) return std::unexpected("Invalid UTF-8 in " + std::string(name));
  std::string trimmed(base::trim_unicode(text));
  if (trimmed.empty()) return std::unexpected(std::string(name) + " is empty");
  return trimmed;
}

}  // namespace glue::party_args
