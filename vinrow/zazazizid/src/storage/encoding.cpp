#include "zazazizid/storage/encoding.hpp"

#include <fmt/core.h>

#include "base/text.hpp"

namespace zazazizid::storage {

void put_leb128(std::string& out, uint64_t v) {
  for (; v >= 0x80; v >>= 7) out.push_back(static_cast<char>((v & 0x7F) | 0x80));
  out.push_back(static_cast<char>(v));
}

bool read_leb128(std::string_view in, size_t& at, uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (at >= in.size()) return false;
    const auto b = static_cast<unsigned char>(in[at++]);
    // The tenth byte holds the top bit only.
    if (shift == 63 && b > 1) return false;
    v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

int lower_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

DecodeError Decoder::eof() { return DecodeError{"io error: unexpected end of file"}; }

Decoded<uint8_t> Decoder::u8() {
  if (remaining() < 1) return std::unexpected(eof());
  return static_cast<uint8_t>(in_[pos_++]);
}

Decoded<int32_t> Decoder::i32() {
  auto v = u32();
  if (!v) return std::unexpected(v.error());
  return static_cast<int32_t>(*v);
}

Decoded<int64_t> Decoder::i64() {
  auto v = u64();
  if (!v) return std::unexpected(v.error());
  return static_cast<int64_t>(*v);
}

Decoded<float> Decoder::f32() {
  auto v = u32();
  if (!v) return std::unexpected(v.error());
  float f;
  uint32_t b = *v;
  std::memcpy(&f, &b, 4);
  return f;
}

Decoded<double> Decoder::f64() {
  auto v = u64();
  if (!v) return std::unexpected(v.error());
  double f;
  uint64_t b = *v;
  std::memcpy(&f, &b, 8);
  return f;
}

Decoded<bool> Decoder::boolean() {
  auto v = u8();
  if (!v) return std::unexpected(v.error());
  if (*v > 1) return std::unexpected(DecodeError{fmt::format("invalid value: integer `{}`, expected a boolean", *v)});
  return *v == 1;
}

Decoded<bool> Decoder::option_tag() {
  auto v = u8();
  if (!v) return std::unexpected(v.error());
  if (*v > 1) return std::unexpected(DecodeError{fmt::format("invalid value: integer `{}`, expected an option tag", *v)});
  return *v == 1;
}

Decoded<std::string_view> Decoder::text_view() {
  auto n = u64();
  if (!n) return std::unexpected(n.error());
  if (*n > remaining()) return std::unexpected(eof());
  std::string_view s = in_.substr(pos_, *n);
  if (!base::is_valid_utf8(s)) return std::unexpected(DecodeError{"invalid UTF-8 in string"});
  pos_ += *n;
  return s;
}

Decoded<std::string> Decoder::text() {
  auto v = text_view();
  if (!v) return std::unexpected(v.error());
  return std::string(*v);
}

}  // namespace zazazizid::storage
