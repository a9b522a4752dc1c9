#include "zazazizid/storage/encoding.hpp"

#include <fmt/core.h>

namespace zazazizid::storage {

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
  if (!is_valid_utf8(s)) return std::unexpected(DecodeError{"invalid UTF-8 in string"});
  pos_ += *n;
  return s;
}

Decoded<std::string> Decoder::text() {
  auto v = text_view();
  if (!v) return std::unexpected(v.error());
  return std::string(*v);
}

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // Fast path over ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    i += len;
  }
  return true;
}

}  // namespace zazazizid::storage
