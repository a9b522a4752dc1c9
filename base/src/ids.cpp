/*
 * Makes random identifiers and bytes, hex and base64 text, SHA-256 digests, Ed25519 signature
 * checks and keyed 64-bit SipHash-1-3 values. OpenSSL and libuuid do the random and cryptographic
 * work, while the text codecs and SipHash are computed here. Both hashes stream: construct, update
 * as often as needed, then finish; sha256_hex and siphash13 do those steps for a single buffer.
 * The base64url form is derived from the plain base64 one.
 */
#include "base/ids.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>
#include <uuid/uuid.h>

namespace base {

std::string uuid_v4() {
  uuid_t u;
  uuid_generate_random(u);
  // 36 characters plus the terminating NUL that libuuid writes; the returned string leaves the NUL
  // out.
  char text[37];
  uuid_unparse_lower(u, text);
  return std::string(text, 36);
}

std::string random_bytes(size_t n) {
  std::string out(n, '\0');
  // RAND_bytes counts in int, so n has to fit one. A failure throws, so the zero-filled buffer is
  // not returned as if it were random.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("random source failed");
  return out;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.resize(bytes.size() * 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Without the unsigned cast, a byte from 0x80 up could be a negative char and index before the
    // table. 0xAF gives 'a' (10), then 'f' (15).
    const auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = digits[b >> 4];
    out[2 * i + 1] = digits[b & 15];
  }
  return out;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}
Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size()); }
// Ends the OpenSSL context, and nothing here starts it again, so one object yields one digest and
// takes no update afterwards.
std::array<uint8_t, 32> Sha256::finish() {
  std::array<uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &len);
  return out;
}
std::string Sha256::finish_hex() {
  auto d = finish();
  return to_hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature) {
  if (public_key.size() != 32 || signature.size() != 64) return false;
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                              reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size());
  if (key == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 does its own hashing, so the digest argument stays null and the message goes in whole.
  // Just 1 means verified: 0 is a mismatch and other values are errors.
  const bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                   reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish_hex();
}

static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The single byte 0xFF is "/w==" in base64 and "_w" here. base64_decode does not read this form
// back, as it wants full groups of four and the + and / alphabet.
std::string base64url_encode(std::string_view bytes) {
  std::string s = base64_encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return s;
}

std::string base64_encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs under two bytes.
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  // One byte left over fills two characters and two bytes fill three, with zero bits below. With
  // nothing left over, or empty input, neither branch runs.
  if (i + 1 == in.size()) {
    uint32_t v = uint8_t(in[i]) << 16;
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

Result<std::string> base64_decode(std::string_view in) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (in.size() % 4 != 0) return fail("Invalid base64 length");
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    const bool last = i + 4 == in.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = in[i + k];
      // Padding counts only in the last two places of the final group; elsewhere '=' falls through
      // and is refused.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return fail("Invalid base64 padding");
      v[k] = val(c);
      if (v[k] < 0) return fail("Invalid base64 character");
    }
    const uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    // The bits that padding discards must be zero, so a byte string has one accepted spelling:
    // "/w==" decodes to 0xFF, but "/x==" is refused because 'x' is 49 and 49 & 15 is 1.
    if (pad == 2 && (v[1] & 15) != 0) return fail("Invalid base64 padding");
    if (pad == 1 && (v[2] & 3) != 0) return fail("Invalid base64 padding");
    out += char(n >> 16);
    if (pad < 2) out += char((n >> 8) & 255);
    if (pad < 1) out += char(n & 255);
  }
  return out;
}

}  // namespace base

namespace base {
namespace {
// b must lie in 1 to 63, since shifting a 64-bit value by 64 is undefined.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
inline void sip_round(uint64_t* v) {
  v[0] += v[1];
  v[1] = rotl(v[1], 13);
  v[1] ^= v[0];
  v[0] = rotl(v[0], 32);
  v[2] += v[3];
  v[3] = rotl(v[3], 16);
  v[3] ^= v[2];
  v[0] += v[3];
  v[3] = rotl(v[3], 21);
  v[3] ^= v[0];
  v[2] += v[1];
  v[1] = rotl(v[1], 17);
  v[1] ^= v[2];
  v[2] = rotl(v[2], 32);
}
}  // namespace

SipHash13::SipHash13(uint64_t k0, uint64_t k1)
    : v_{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL} {}

void SipHash13::compress(uint64_t m) {
  v_[3] ^= m;
  sip_round(v_);
  v_[0] ^= m;
}

void SipHash13::update_byte(uint8_t b) {
  // Bytes fill the word from the low end: with length_ at 2, the next one is shifted by 16. The
  // word must be cleared once compressed, because bytes are ORed in.
  tail_ |= static_cast<uint64_t>(b) << (8 * (length_ & 7));
  ++length_;
  if ((length_ & 7) == 0) {
    compress(tail_);
    tail_ = 0;
  }
}

void SipHash13::update(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  // Fill a pending partial word byte by byte, then take whole words directly.
  while (n > 0 && (length_ & 7) != 0) {
    update_byte(*p++);
    --n;
  }
  while (n >= 8) {
    uint64_t m = 0;
    // Reading from p[7] down leaves p[0] in the low byte, the same layout update_byte builds, so
    // the result does not depend on how input is split between calls.
    for (int i = 7; i >= 0; --i) m = (m << 8) | p[i];
    compress(m);
    p += 8;
    n -= 8;
    length_ += 8;
  }
  while (n > 0) {
    update_byte(*p++);
    --n;
  }
}

uint64_t SipHash13::finish() const {
  // Works on a copy, so more input can follow and finish can be called again.
  uint64_t v[4] = {v_[0], v_[1], v_[2], v_[3]};
  // At most seven tail bytes are pending, which leaves the top byte free for the length modulo
  // 256; 259 bytes put 3 there.
  const uint64_t b = tail_ | (length_ << 56);
  v[3] ^= b;
  sip_round(v);
  v[0] ^= b;
  v[2] ^= 0xff;
  sip_round(v);
  sip_round(v);
  sip_round(v);
  return v[0] ^ v[1] ^ v[2] ^ v[3];
}

uint64_t siphash13(std::string_view bytes, uint64_t k0, uint64_t k1) {
  SipHash13 h(k0, k1);
  h.update(bytes);
  return h.finish();
}

}  // namespace base
