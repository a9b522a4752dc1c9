#pragma once
// Feeding helpers shared by the caches' hashes: unsigned 64-bit integers little-endian, texts as
// their bytes followed by 0xFF; and random keys for the tables' own hashers.
#include <cstdint>
#include <random>
#include <string_view>

#include "base/ids.hpp"

namespace zazazizid::cache::detail {

inline void feed_u64(base::SipHash13& h, uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
  h.update(std::string_view(b, 8));
}

inline void feed_text(base::SipHash13& h, std::string_view s) {
  h.update(s);
  h.update_byte(0xFF);
}

inline uint64_t random_u64() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  return gen();
}

}  // namespace zazazizid::cache::detail
