#include "json_text.hpp"

#include <charconv>

namespace ambrel::detail {

void append_uint(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_int(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

size_t utf8_complete_prefix(std::string_view s) {
  // Only the last three bytes can hold the start of a sequence that is still open.
  const size_t n = s.size();
  const size_t from = n > 3 ? n - 3 : 0;
  for (size_t i = n; i-- > from;) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return n;
    if (b < 0xC0) continue;  // continuation byte: look further back for its lead byte
    if (b < 0xC2 || b > 0xF4) return n;  // never a lead byte
    const size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    const size_t have = n - i;
    if (have >= need) return n;  // complete, or invalid and passed on as it is
    if (have > 1) {
      // Second-byte limits of the lead bytes with narrower ranges: a start that can never
      // complete is passed on.
      const auto b1 = static_cast<unsigned char>(s[i + 1]);
      if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 > 0x9F) || (b == 0xF0 && b1 < 0x90) ||
          (b == 0xF4 && b1 > 0x8F))
        return n;
    }
    return i;
  }
  return n;
}

}  // namespace ambrel::detail
