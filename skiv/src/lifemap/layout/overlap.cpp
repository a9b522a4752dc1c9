#include "skiv/lifemap/layout/overlap.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <vector>

#include "base/log.hpp"

namespace skiv::lifemap::layout::overlap {

namespace {

constexpr std::size_t kFirstPasses = 220;
constexpr std::size_t kSecondPasses = 110;

// Pairs examined side by side when looking for the next pair that must move.
constexpr std::size_t kScanBlock = 64;

// The discs as separate coordinate arrays, so that a row of pairs is tested side by side.
struct Discs {
  float* x;
  float* y;
  const float* r;
};

// Moves the pair (i, j) apart when it is closer than it needs to be; whether it moved.
inline bool separate(Discs d, std::size_t i, std::size_t j, bool pin_active, std::size_t pinned) {
  const float need = (d.r[i] + d.r[j]) + 120.0f;
  const float dx = d.x[j] - d.x[i];
  const float dy = d.y[j] - d.y[i];
  const float dist = ::sqrtf(dx * dx + dy * dy);
  if (dist >= need) return false;
  float ux, uy;
  if (dist > 0.001f) {
    ux = dx / dist;
    uy = dy / dist;
  } else {
    // Coincident discs part in a fixed direction that depends only on the two indices.
    const float theta = ::sinf(static_cast<float>(i) * 12.9898f + static_cast<float>(j) * 78.233f) * 3.1415927f;
    ux = ::cosf(theta);
    uy = ::sinf(theta);
  }
  const float push = (need - dist) + 0.01f;
  float share_i = 0.5f, share_j = 0.5f;
  if (pin_active && pinned == i) {
    share_i = 0.0f;
    share_j = 1.0f;
  } else if (pin_active && pinned == j) {
    share_i = 1.0f;
    share_j = 0.0f;
  }
  const float mx = ux * push;
  const float my = uy * push;
  d.x[i] = d.x[i] - mx * share_i;
  d.y[i] = d.y[i] - my * share_i;
  d.x[j] = mx * share_j + d.x[j];
  d.y[j] = my * share_j + d.y[j];
  return true;
}

// One sweep. With `Scan`, the pairs of row i are first tested side by side (the same distance
// test, on the same values) to find the next pair that moves; a move changes only discs i and
// j, so the rest of the row is tested again from j + 1 with the new position of i.
template <bool Scan>
bool pass(Discs d, std::size_t m, bool pin_active, std::size_t pinned) {
  bool moved = false;
  alignas(8) std::uint8_t close[kScanBlock] = {};
  for (std::size_t i = 0; i < m; ++i) {
    if constexpr (!Scan) {
      for (std::size_t j = i + 1; j < m; ++j) moved |= separate(d, i, j, pin_active, pinned);
      continue;
    }
    std::size_t j = i + 1;
    while (j < m) {
      const std::size_t end = std::min(m, j + kScanBlock);
      const float xi = d.x[i], yi = d.y[i], ri = d.r[i];
      for (std::size_t k = j; k < end; ++k) {
        const float need = (ri + d.r[k]) + 120.0f;
        const float dx = d.x[k] - xi;
        const float dy = d.y[k] - yi;
        close[k - j] = !(::sqrtf(dx * dx + dy * dy) >= need);
      }
      // The first close pair of the block, eight flags at a time (flags past the block may be
      // stale, but they only ever point at or past its end).
      static_assert(std::endian::native == std::endian::little);
      std::size_t k = j;
      for (std::size_t w = 0; w < end - j; w += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, close + w, 8);
        if (word != 0) {
          k = std::min(end, j + w + static_cast<std::size_t>(std::countr_zero(word)) / 8);
          break;
        }
        k = std::min(end, j + w + 8);
      }
      if (k == end) {
        j = end;
        continue;
      }
      moved |= separate(d, i, k, pin_active, pinned);
      j = k + 1;
    }
  }
  return moved;
}

std::size_t count(Discs d, std::size_t m) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < m; ++i) {
    std::uint32_t row = 0;
    for (std::size_t j = i + 1; j < m; ++j) {
      const float need = (d.r[i] + d.r[j]) + 120.0f;
      const float dx = d.x[j] - d.x[i];
      const float dy = d.y[j] - d.y[i];
      row += ::sqrtf(dx * dx + dy * dy) < need ? 1u : 0u;
    }
    n += row;
  }
  return n;
}

// Split copies of the first m positions, written back by store().
class Coordinates {
 public:
  Coordinates(std::span<const Vec2> p, std::span<const float> radii, std::size_t m) : x_(m), y_(m), r_(radii) {
    for (std::size_t i = 0; i < m; ++i) {
      x_[i] = p[i].x;
      y_[i] = p[i].y;
    }
  }
  Discs discs() { return {x_.data(), y_.data(), r_.data()}; }
  void store(std::span<Vec2> p) const {
    for (std::size_t i = 0; i < x_.size(); ++i) p[i] = {x_[i], y_[i]};
  }

 private:
  std::vector<float> x_, y_;
  std::span<const float> r_;
};

template <bool Scan>
void resolve_impl(std::span<Vec2> positions, std::span<const float> radii, std::optional<std::size_t> pinned) {
  const std::size_t m = std::min(positions.size(), radii.size());
  if (m < 2) return;
  const bool pin_active = pinned.has_value() && *pinned < m;
  const std::size_t pin = pin_active ? *pinned : 0;
  Coordinates c(positions, radii, m);
  for (std::size_t k = 0; k < kFirstPasses && pass<Scan>(c.discs(), m, pin_active, pin); ++k) {
  }
  if (count(c.discs(), m) == 0) return c.store(positions);
  for (std::size_t k = 0; k < kSecondPasses && pass<Scan>(c.discs(), m, pin_active, pin); ++k) {
  }
  c.store(positions);
  const std::size_t left = count(c.discs(), m);
  if (left == 0) return;
  base::log::warn(kLogTarget, "skiv lifemap overlap resolution exhausted overlap_pairs={} node_count={} pinned={}",
                  left, m, pin_active);
}

}  // namespace

namespace detail {
void resolve(std::span<Vec2> positions, std::span<const float> radii, std::optional<std::size_t> pinned,
             bool scan_rows) {
  if (scan_rows)
    resolve_impl<true>(positions, radii, pinned);
  else
    resolve_impl<false>(positions, radii, pinned);
}
}  // namespace detail

void resolve_no_overlap(std::span<Vec2> positions, std::span<const float> radii, std::optional<std::size_t> pinned) {
  resolve_impl<true>(positions, radii, pinned);
}

bool resolve_no_overlap_pass(std::span<Vec2> positions, std::span<const float> radii, bool pin_active,
                             std::size_t pinned) {
  const std::size_t m = std::min(positions.size(), radii.size());
  Coordinates c(positions, radii, m);
  const bool moved = pass<true>(c.discs(), m, pin_active, pinned);
  c.store(positions);
  return moved;
}

std::size_t count_overlapping_pairs(std::span<const Vec2> positions, std::span<const float> radii) {
  const std::size_t m = std::min(positions.size(), radii.size());
  Coordinates c(positions, radii, m);
  return count(c.discs(), m);
}

}  // namespace skiv::lifemap::layout::overlap
