#pragma once
// The debug rendering of scalar values that reaches users inside error texts: quoted text with
// backslash escapes and floats as the shortest text that reads back as the same value.
#include <string>
#include <string_view>

namespace zazazizid {

// Appends `text` in double quotes: backslash, double quote, tab, carriage return, line feed and NUL
// are written as \\, \", \t, \r, \n and \0; other characters that do not print (controls, format
// and separator characters other than the blank, unassigned and private-use code points, combining
// marks) as \u{hex}. Bytes that are not valid UTF-8 are written as \u{fffd}.
void append_debug_quoted(std::string& out, std::string_view text);
std::string debug_quoted(std::string_view text);

// Shortest decimal text that reads back as `v`: 1.0, 2.5, -0.0, 1e20, 1.5e-7, NaN, inf, -inf.
// Plain notation for magnitudes from 1e-4 up to below 1e16, exponent notation outside.
void append_debug_float(std::string& out, double v);
std::string debug_float(double v);

}  // namespace zazazizid
