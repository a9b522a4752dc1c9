#pragma once
// Identifiers, digests and signatures: UUID version 4 text, random bytes, SHA-256, Ed25519
// verification, SipHash-1-3, base64.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace base {

// A new random UUID version 4 in hyphenated lower-case text.
std::string uuid_v4();

// Cryptographically strong random bytes.
std::string random_bytes(size_t n);

// Lower-case hexadecimal text of bytes.
std::string to_hex(std::string_view bytes);

// Incremental SHA-256.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  std::array<uint8_t, 32> finish();
  std::string finish_hex();

 private:
  void* ctx_;
};

std::string sha256_hex(std::string_view bytes);

// True when `signature` (64 bytes) is a valid Ed25519 signature of `message` by the raw 32-byte
// `public_key`. Wrong sizes are simply not valid.
bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature);

// Incremental SipHash-1-3 (one compression round, three finalization rounds) with a 128-bit key,
// zero by default. Content-derived identifiers hash with the zero key, so they are stable across
// processes and builds; the result equals a one-shot hash of all bytes fed, however they were split.
class SipHash13 {
 public:
  explicit SipHash13(uint64_t k0 = 0, uint64_t k1 = 0);
  void update(std::string_view bytes);
  void update_byte(uint8_t b);
  uint64_t finish() const;

 private:
  void compress(uint64_t m);
  uint64_t v_[4];
  uint64_t tail_ = 0;  // pending bytes, little-endian
  uint64_t length_ = 0;
};

uint64_t siphash13(std::string_view bytes, uint64_t k0 = 0, uint64_t k1 = 0);

// Standard base64 with padding.
std::string base64_encode(std::string_view bytes);
// Strict standard base64: canonical padding, no white space. The error text names the fault.
Result<std::string> base64_decode(std::string_view text);
// The URL- and file-safe alphabet ("-" and "_"), without padding.
std::string base64url_encode(std::string_view bytes);

}  // namespace base
