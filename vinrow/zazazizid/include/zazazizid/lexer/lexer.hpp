#pragma once
// Turns one query text into the token list the parser reads. Pure: no state between calls, no
// positions; safe on any number of threads at once.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zazazizid/lexer/token.hpp"

namespace zazazizid::lexer {

// A failing lexer error quotes at most this many characters of the text where it failed, and never
// reaches into a string literal, so a statement's secrets are not echoed back.
inline constexpr std::size_t kErrorExcerptChars = 24;

// The token list, always ending in one Eof token, or the error text ("Lexer error: ...").
// White space and comments are dropped. Long texts are fine: the only step guard fires when a step
// makes no progress.
std::expected<std::vector<Token>, std::string> tokenize(std::string_view text);
// The same list put into `tokens`, which it empties first, so that a caller lexing one text after
// another keeps the room of the last; on an error `tokens` holds a part of the list.
std::expected<void, std::string> tokenize_into(std::string_view text, std::vector<Token>& tokens);

// One keyword or symbol at the start of `text`, with the rest of the text after it.
std::optional<std::pair<Token, std::string_view>> simple_patterns(std::string_view text);

// Resolves \n, \r, \t, \\, \" and \' in a string literal's content; any other backslash stays.
std::string unescape_string(std::string_view text);

// True when `text` begins with `keyword` (ASCII case folded) and the keyword is followed by the end
// of the text or a character for which is_word_boundary holds.
bool is_keyword_match(std::string_view text, std::string_view keyword);

// True when `c` is neither alphabetic nor numeric (Unicode properties) and is not an underscore.
bool is_word_boundary(char32_t c);

}  // namespace zazazizid::lexer
