/*
 * Renders text and doubles in an unambiguous debug form, for messages and dumps. Text is walked
 * one code point at a time, keeping what prints and escaping the rest; doubles switch between
 * plain and exponent notation by magnitude. The append functions add to the caller's buffer
 * without clearing it, and the others wrap them with a fresh string.
 */
#include "zazazizid/lexer/debug_text.hpp"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "lexer/utf8.hpp"

namespace zazazizid {
namespace {

// The plain space is let through first because its category, space separator, is refused below.
// Grapheme extenders such as combining accents are refused too, as they would merge with the
// character before them.
bool prints(char32_t c) {
  if (c == U' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR: case U_FORMAT_CHAR: case U_SURROGATE: case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED: case U_LINE_SEPARATOR: case U_PARAGRAPH_SEPARATOR: case U_SPACE_SEPARATOR:
      return false;
    default:
      break;
  }
  return !u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND);
}

}  // namespace

void append_debug_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const auto ch = detail::decode_utf8(text, i);
    switch (ch.cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (ch.cp < 0x80 && ch.cp >= 0x20 && ch.cp != 0x7F) {
          out.push_back(static_cast<char>(ch.cp));
        } else if (ch.valid && prints(ch.cp)) {
          out.append(text.substr(i, ch.len));
        } else {
          char buf[16];
          // Even eight hex digits need only 13 bytes with the terminator, so the buffer cannot
          // truncate.
          const int n = std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(ch.cp));
          out.append(buf, static_cast<std::size_t>(n));
        }
    }
    i += ch.len;
  }
  out.push_back('"');
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  append_debug_quoted(out, text);
  return out;
}

void append_debug_float(std::string& out, double v) {
  if (std::isnan(v)) { out += "NaN"; return; }
  if (std::isinf(v)) { out += v < 0 ? "-inf" : "inf"; return; }
  char buf[64];
  const double a = std::fabs(v);
  // Plain notation covers zero and 0.0001 up to but not including 1e16. Whole values gain ".0" to
  // stay recognizable as floats: 3 becomes 3.0.
  if (a == 0.0 || (a >= 1e-4 && a < 1e16)) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    out.append(s);
    if (s.find('.') == std::string_view::npos) out += ".0";
    return;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  const auto e = s.find('e');
  out.append(s.substr(0, e));
  out.push_back('e');
  // to_chars writes a signed exponent of at least two digits; the plus and the padding are
  // stripped, so 1e+16 becomes 1e16 and 1e-05 becomes 1e-5.
  std::string_view exp = s.substr(e + 1);
  if (!exp.empty() && exp[0] == '+') exp.remove_prefix(1);
  bool neg = false;
  if (!exp.empty() && exp[0] == '-') { neg = true; exp.remove_prefix(1); }
  while (exp.size() > 1 && exp[0] == '0') exp.remove_prefix(1);
  if (neg) out.push_back('-');
  out.append(exp);
}

std::string debug_float(double v) {
  std::string out;
  append_debug_float(out, v);
  return out;
}

}  // namespace zazazizid
