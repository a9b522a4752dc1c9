#pragma once
// Walking UTF-8 text one character at a time. A byte that does not begin a valid sequence reads as
// U+FFFD with length 1, so every walk over arbitrary bytes makes progress.
#include <cstddef>
#include <string_view>

namespace zazazizid::detail {

struct Utf8Char {
  char32_t cp;
  std::size_t len;
  bool valid;
};

inline Utf8Char decode_utf8(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) { need = 1; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { need = 2; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { need = 3; cp = b0 & 0x07; min = 0x10000; }
  else return {0xFFFD, 1, false};
  if (i + need >= s.size()) return {0xFFFD, 1, false};
  for (std::size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1, false};
  return {cp, need + 1, true};
}

}  // namespace zazazizid::detail
