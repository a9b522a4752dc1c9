#pragma once
// Shortening long texts for agents. Lengths are counted in characters (UTF-8 sequences; a byte
// that starts no well-formed sequence counts as one character), never in bytes, and every cut
// falls between characters.
#include <cstddef>
#include <string>
#include <string_view>

namespace vinrow::text {

// The number of characters of `s`.
size_t char_count(std::string_view s);

// The first `n` characters followed by "..." when `s` is longer than `n` characters; otherwise `s`.
std::string truncate_prefix(std::string_view s, size_t n);

// `s` when it has at most `n` characters; empty for `n` 0; otherwise three slices of
// k = max(n / 3, 1) characters (head, middle, tail) joined by " ... ". The result can be longer
// than `n`: it keeps 3k characters of the text plus the two separators.
std::string truncate_three_slice_preview(std::string_view s, size_t n);

}  // namespace vinrow::text
