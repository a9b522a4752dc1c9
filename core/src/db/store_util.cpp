#include "store_util.hpp"

namespace kivo::db::detail {

namespace {

// Length of the white space character at the start of `s` (UTF-8), or 0.
size_t space_at(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c < 0x80) return 0;
  for (std::string_view p : {"\xC2\x85", "\xC2\xA0"})
    if (s.starts_with(p)) return 2;
  for (std::string_view p : {"\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"})
    if (s.starts_with(p)) return 3;
  if (s.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80) {
    const auto d = static_cast<unsigned char>(s[2]);
    if (d >= 0x80 && d <= 0x8A) return 3;  // U+2000..U+200A
  }
  return 0;
}

// Length of the white space character that ends `s`, or 0. A lead byte never follows inside a
// character, so a match of the right length is a whole character.
size_t space_before_end(std::string_view s) {
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    if (space_at(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trim(std::string_view s) {
  while (size_t n = space_at(s)) s.remove_prefix(n);
  while (size_t n = space_before_end(s)) s.remove_suffix(n);
  return s;
}

bool is_blank(std::string_view s) {
  while (size_t n = space_at(s)) s.remove_prefix(n);
  return s.empty();
}

}  // namespace kivo::db::detail
