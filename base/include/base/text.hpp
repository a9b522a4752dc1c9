#pragma once
// Text helpers shared by every library: UTF-8 checks, trimming, the quoted debug form of strings,
// a command line as a shell shows it, the shortest float text of error messages, and JSON string
// escaping.
#include <string>
#include <string_view>
#include <vector>

namespace base {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view s);

// `s` with each byte that does not start a well-formed UTF-8 sequence replaced by U+FFFD (one
// replacement per bad byte); valid text is returned as it is.
std::string utf8_lossy(std::string_view s);

// `s` with the ASCII letters A-Z lower-cased; every other byte kept.
std::string ascii_lower(std::string_view s);

// Equal but for the case of ASCII letters.
bool iequals_ascii(std::string_view a, std::string_view b);

// `text` with every occurrence of `from` (not empty) replaced by `to`, left to right; what is
// inserted is not searched again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// The value of a hex digit (either case), -1 for any other byte.
int hex_digit_value(char c);

// Percent-decoding: each '%' and two hex digits become that byte; a '%' not followed by two hex
// digits stays as it is. With `plus_is_space`, form encoding's '+' is a space.
std::string percent_decode(std::string_view s, bool plus_is_space = false);

// Whether a Content-Type value names JSON: application/json or application/<anything>+json, in any
// case, parameters allowed.
bool is_json_content_type(std::string_view content_type);

// `s` without leading and trailing ASCII white space (blank, \t, \n, \v, \f, \r).
std::string_view trim_ascii(std::string_view s);

// `s` without leading and trailing white space as Unicode defines it (the White_Space property).
// Bytes that are not UTF-8 white space are kept as they are.
std::string_view trim_unicode(std::string_view s);

// The debug form of a string: in double quotes, with \" \\ \n \r \t \0 escaped, the other ASCII
// control characters and DEL as \u{hex}, every other byte copied unchanged.
std::string debug_quoted(std::string_view s);

// A command's words as a POSIX shell shows them: a word of only letters, digits and `@%+=:,./_-`
// stays bare; any other (an empty one included) goes in single quotes, a quote inside as '\''.
std::string shell_join(const std::vector<std::string>& words);

// The shortest text that reads back as `v`, laid out as serde_json writes floats: plain notation
// for magnitudes from 1e-5 up to below 1e16 (whole numbers keep ".0"), an exponent without sign
// or padding beyond ("1e300", "1.5e-7"); "NaN", "inf", "-inf".
std::string format_float(double v);

// Appends `s` as a quoted JSON string the way serde_json escapes: quote, reverse solidus and
// control characters escaped (\n \r \t \b \f, else \u00xx), every other character written as
// UTF-8; each byte that is not part of a well-formed UTF-8 sequence becomes U+FFFD.
void append_json_string(std::string& out, std::string_view s);

}  // namespace base
