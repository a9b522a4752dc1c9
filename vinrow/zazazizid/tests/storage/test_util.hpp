#pragma once
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"
#include "zazazizid/storage/graph_cache.hpp"
#include "zazazizid/storage/value.hpp"

namespace zz_test {

// Lower-case hex without separators.
inline std::string hex(std::string_view b) {
  static constexpr char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// A little-endian u64 in hex, as lengths and counts are written.
inline std::string u64(uint64_t v) {
  std::string b;
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return hex(b);
}

inline std::string text(std::string_view s) { return u64(s.size()) + hex(s); }

// The ids of a graph's nodes, or edges, in the graph's order.
inline std::vector<std::string> node_order(const zazazizid::GraphCache& g) {
  std::vector<std::string> out;
  for (const auto& [id, n] : g.nodes()) out.emplace_back(id);
  return out;
}

inline std::vector<std::string> edge_order(const zazazizid::GraphCache& g) {
  std::vector<std::string> out;
  for (const auto& [id, e] : g.edges()) out.emplace_back(id);
  return out;
}

inline zazazizid::Instant at(std::string_view rfc3339) {
  auto p = base::parse_rfc3339(rfc3339);
  return zazazizid::Instant(p->instant.time_since_epoch());
}

}  // namespace zz_test
