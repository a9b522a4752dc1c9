#pragma once
// Reading outside JSON (a provider's answer, a program's frame, an MCP message, a registry's or
// catalog's entry) in bounds of depth and time.
//
// Depth: checked before anything parses the text. nlohmann's parser keeps its own stack, but its
// dump, its copies and every walk of a value recurse once per level: a value nested 100,000 deep (a
// few hundred KiB) ends the process on its stack. Text past the bound is refused as a syntax error
// is, with an error that says why.
//
// Time: nlohmann's ordered_json keeps an object's members in a list and finds a key by walking it,
// so its own parse, which looks up every key it reads, costs the square of an object's size (an
// object of 400,000 keys, 5 MiB, takes minutes). parse_ordered builds the same value in time that
// grows with the text alone.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace base::json {

// The deepest nesting of arrays and objects outside JSON may have.
inline constexpr size_t kMaxNesting = 128;

// "JSON nested deeper than 128 levels (at byte 129)" when an array or object in `text` opens
// deeper than `limit` levels (the inside of strings skipped, escapes too); none otherwise. Only the
// nesting is judged: anything else wrong with the text is the parser's to say. A text of several
// values (a stream's lines) is judged as one.
std::optional<std::string> nesting_error(std::string_view text, size_t limit = kMaxNesting);

struct OrderedParse {
  // Text that is not JSON throws nlohmann's parse_error, as ordered_json::parse does; without, it
  // gives a discarded value.
  bool allow_exceptions = true;
  bool ignore_comments = false;
  // A key that one object repeats keeps its first place and takes the last value (as
  // ordered_json::parse reads it), unless this is set: then it fails the parse, with RepeatedKey
  // thrown or a discarded value.
  bool refuse_repeated_keys = false;
};

// What parse_ordered throws for a repeated key when repeats are refused: "duplicate field `k`".
struct RepeatedKey : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ordered_json::parse(text), in time and memory that grow with the text: the same value, members
// in document order. No bound on nesting (parse_outside adds it).
nlohmann::ordered_json parse_ordered(std::string_view text, const OrderedParse& how = {});

// nlohmann's J::parse of outside text (parse_ordered for an ordered_json), refused first when
// nested past kMaxNesting: with `allow_exceptions`, by throwing J::parse_error with
// nesting_error's words; without, by giving a discarded value, as the parser does for text that is
// not JSON.
template <class J = nlohmann::json>
J parse_outside(std::string_view text, bool allow_exceptions = true, bool ignore_comments = false) {
  if (auto deep = nesting_error(text)) {
    if (allow_exceptions) throw nlohmann::detail::parse_error::create(101, 0, *deep, nullptr);
    return J(J::value_t::discarded);
  }
  if constexpr (std::is_same_v<J, nlohmann::ordered_json>)
    return parse_ordered(text, OrderedParse{.allow_exceptions = allow_exceptions, .ignore_comments = ignore_comments});
  else
    return J::parse(text.begin(), text.end(), nullptr, allow_exceptions, ignore_comments);
}

}  // namespace base::json
