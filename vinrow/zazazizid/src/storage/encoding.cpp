#include "zazazizid/storage/encoding.hpp"

#include <fmt/core.h>

#include "base/text.hpp"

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
