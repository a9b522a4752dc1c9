#pragma once
// A bound on how deeply outside JSON may nest (a provider's answer, a program's frame, an MCP
// message, a registry's or catalog's entry), checked before anything parses it. nlohmann's parser
// keeps its own stack, but its dump, its copies and every walk of a value recurse once per level:
// a value nested 100,000 deep (a few hundred KiB) ends the process on its stack. Text past the
// bound is refused as a syntax error is, with an error that says why.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base::json {

// The deepest nesting of arrays and objects outside JSON may have.
inline constexpr size_t kMaxNesting = 128;

// "JSON nested deeper than 128 levels (at byte 129)" when an array or object in `text` opens
// deeper than `limit` levels (the inside of strings skipped, escapes too); none otherwise. Only the
// nesting is judged: anything else wrong with the text is the parser's to say. A text of several
// values (a stream's lines) is judged as one.
std::optional<std::string> nesting_error(std::string_view text, size_t limit = kMaxNesting);

// nlohmann's J::parse of outside text, refused first when nested past kMaxNesting: with
// `allow_exceptions`, by throwing J::parse_error with nesting_error's words; without, by giving a
// discarded value, as the parser does for text that is not JSON.
template <class J = nlohmann::json>
J parse_outside(std::string_view text, bool allow_exceptions = true, bool ignore_comments = false) {
  if (auto deep = nesting_error(text)) {
    if (allow_exceptions) throw nlohmann::detail::parse_error::create(101, 0, *deep, nullptr);
    return J(J::value_t::discarded);
  }
  return J::parse(text.begin(), text.end(), nullptr, allow_exceptions, ignore_comments);
}

}  // namespace base::json
