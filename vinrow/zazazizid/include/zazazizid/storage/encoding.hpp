#pragma once
// The compact binary encoding of stored records: little-endian fixed-width integers, 8-byte lengths
// and counts, 4-byte variant indexes, no header, no field names. Records written by earlier builds
// must stay readable, so every byte here is part of the on-disk format.
#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>

namespace zazazizid::storage {

struct DecodeError {
  std::string message;
  const std::string& display() const { return message; }
};

template <class T>
using Decoded = std::expected<T, DecodeError>;

class Encoder {
 public:
  explicit Encoder(std::string& out) : out_(out) {}

  void u8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u16(uint16_t v) { le(v); }
  void u32(uint32_t v) { le(v); }
  void u64(uint64_t v) { le(v); }
  void i32(int32_t v) { le(static_cast<uint32_t>(v)); }
  void i64(int64_t v) { le(static_cast<uint64_t>(v)); }
  void f32(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    le(b);
  }
  void f64(double v) {
    uint64_t b;
    std::memcpy(&b, &v, 8);
    le(b);
  }
  void boolean(bool v) { u8(v ? 1 : 0); }
  void text(std::string_view s) {
    u64(s.size());
    out_.append(s);
  }
  void count(size_t n) { u64(n); }
  void variant(uint32_t index) { u32(index); }
  std::string& out() { return out_; }

 private:
  template <class U>
  void le(U v) {
    char b[sizeof(U)];
    for (size_t i = 0; i < sizeof(U); ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    out_.append(b, sizeof(U));
  }
  std::string& out_;
};

// LEB128 numbers: seven bits a byte, the lowest first, the top bit set on every byte but the last.
inline void put_leb128(std::string& out, uint64_t v) {
  for (; v >= 0x80; v >>= 7) out.push_back(static_cast<char>((v & 0x7F) | 0x80));
  out.push_back(static_cast<char>(v));
}
// Reads one from `in` at `at`, moving `at` past it; false when `in` ends first or it holds more
// than 64 bits.
inline bool read_leb128(std::string_view in, size_t& at, uint64_t& v) {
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
// The value of a lower-case hex digit, -1 for any other byte.
inline constexpr auto kLowerHexValue = [] {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (int c = '0'; c <= '9'; ++c) t[static_cast<size_t>(c)] = static_cast<int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[static_cast<size_t>(c)] = static_cast<int8_t>(c - 'a' + 10);
  return t;
}();
inline int lower_hex_digit(char c) { return kLowerHexValue[static_cast<unsigned char>(c)]; }

// Reads front to back. Every read fails cleanly on input that ends early; the caller stops at the
// first failure and discards what it had built.
class Decoder {
 public:
  explicit Decoder(std::string_view in) : in_(in) {}

  Decoded<uint8_t> u8();
  Decoded<uint16_t> u16() { return le<uint16_t>(); }
  Decoded<uint32_t> u32() { return le<uint32_t>(); }
  Decoded<uint64_t> u64() { return le<uint64_t>(); }
  Decoded<int32_t> i32();
  Decoded<int64_t> i64();
  Decoded<float> f32();
  Decoded<double> f64();
  Decoded<bool> boolean();
  // Length-prefixed UTF-8 text; invalid UTF-8 fails.
  Decoded<std::string> text();
  // Length-prefixed text as a view into the input, UTF-8 checked.
  Decoded<std::string_view> text_view();
  Decoded<uint64_t> count() { return u64(); }
  // One byte 0 (absent) or 1 (present); anything else fails.
  Decoded<bool> option_tag();

  size_t position() const { return pos_; }
  size_t remaining() const { return in_.size() - pos_; }

 private:
  template <class U>
  Decoded<U> le() {
    if (remaining() < sizeof(U)) return std::unexpected(eof());
    U v = 0;
    for (size_t i = 0; i < sizeof(U); ++i) v |= static_cast<U>(static_cast<unsigned char>(in_[pos_ + i])) << (8 * i);
    pos_ += sizeof(U);
    return v;
  }
  static DecodeError eof();
  std::string_view in_;
  size_t pos_ = 0;
};

}  // namespace zazazizid::storage
