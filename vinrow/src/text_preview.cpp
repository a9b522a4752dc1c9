#include "vinrow/text_preview.hpp"

#include <algorithm>
#include <vector>

#include "vinrow/records.hpp"

namespace vinrow::text {

namespace {

// Length in bytes of the character starting at s[i]: a well-formed UTF-8 sequence, else 1.
size_t char_len(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  size_t len = 0;
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) len = 2;
  else if (b >= 0xE0 && b <= 0xEF) len = 3;
  else if (b >= 0xF0 && b <= 0xF4) len = 4;
  else return 1;
  if (i + len > s.size()) return 1;
  for (size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  // Overlong three- and four-byte forms, surrogates and code points past U+10FFFF.
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 > 0x9F) || (b == 0xF0 && b1 < 0x90) || (b == 0xF4 && b1 > 0x8F))
    return 1;
  return len;
}

// Byte offset of the `n`-th character (the size when `s` has fewer).
size_t offset_of(std::string_view s, size_t n) {
  size_t i = 0;
  for (; n > 0 && i < s.size(); --n) i += char_len(s, i);
  return i;
}

}  // namespace

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += char_len(s, i)) ++n;
  return n;
}

std::string truncate_prefix(std::string_view s, size_t n) {
  const size_t cut = offset_of(s, n);
  if (cut >= s.size()) return std::string(s);
  std::string out(s.substr(0, cut));
  out += "...";
  return out;
}

std::string truncate_three_slice_preview(std::string_view s, size_t n) {
  // Short texts are answered before their characters are indexed.
  if (offset_of(s, n) >= s.size()) return std::string(s);
  if (n == 0) return {};
  std::vector<size_t> starts;  // byte offset of every character, then the size
  starts.reserve(s.size() + 1);
  for (size_t i = 0; i < s.size(); i += char_len(s, i)) starts.push_back(i);
  const size_t count = starts.size();
  starts.push_back(s.size());
  const size_t k = std::max<size_t>(n / 3, 1);
  const size_t half = count / 2, mid_start = half >= k / 2 ? half - k / 2 : 0;
  const auto slice = [&](size_t from, size_t chars) {
    const size_t to = std::min(from + chars, count);
    return s.substr(starts[from], starts[to] - starts[from]);
  };
  std::string out;
  out += slice(0, k);
  out += " ... ";
  out += slice(mid_start, k);
  out += " ... ";
  out += slice(count - k, k);
  return out;
}

}  // namespace vinrow::text

namespace vinrow {

void Entry::truncate(size_t n) { content = text::truncate_three_slice_preview(content, n); }

void TypedNode::truncate(size_t n) {
  std::visit(
      [n](auto& record) {
        if constexpr (std::is_same_v<std::decay_t<decltype(record)>, Entry>) {
          record.truncate(n);
        } else if (record.description) {
          record.description = text::truncate_three_slice_preview(*record.description, n);
        }
      },
      variant());
}

}  // namespace vinrow
