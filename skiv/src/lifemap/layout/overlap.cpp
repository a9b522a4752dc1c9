#include "skiv/lifemap/layout/overlap.hpp"

#include <algorithm>
#include <cmath>

#include "base/log.hpp"

namespace skiv::lifemap::layout::overlap {

namespace {

constexpr std::size_t kFirstPasses = 220;
constexpr std::size_t kSecondPasses = 110;

// True when the pair is certainly at least `need` apart, judged without the square root: the
// square of an f32 is exact in double, and rounding the root keeps the order against an f32.
inline bool surely_far(float q, float need) {
  return static_cast<double>(q) >= static_cast<double>(need) * static_cast<double>(need);
}

template <bool SkipFar>
bool pass(std::span<Vec2> p, std::span<const float> radii, std::size_t m, bool pin_active, std::size_t pinned) {
  bool moved = false;
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = i + 1; j < m; ++j) {
      const float need = (radii[i] + radii[j]) + 120.0f;
      const float dx = p[j].x - p[i].x;
      const float dy = p[j].y - p[i].y;
      const float q = dx * dx + dy * dy;
      if constexpr (SkipFar) {
        if (surely_far(q, need)) continue;
      }
      const float dist = ::sqrtf(q);
      if (dist >= need) continue;
      float ux, uy;
      if (dist > 0.001f) {
        ux = dx / dist;
        uy = dy / dist;
      } else {
        // Coincident discs part in a fixed direction that depends only on the two indices.
        const float theta =
            ::sinf(static_cast<float>(i) * 12.9898f + static_cast<float>(j) * 78.233f) * 3.1415927f;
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
      p[i].x = p[i].x - mx * share_i;
      p[i].y = p[i].y - my * share_i;
      p[j].x = mx * share_j + p[j].x;
      p[j].y = my * share_j + p[j].y;
      moved = true;
    }
  }
  return moved;
}

template <bool SkipFar>
std::size_t count(std::span<const Vec2> p, std::span<const float> radii, std::size_t m) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = i + 1; j < m; ++j) {
      const float need = (radii[i] + radii[j]) + 120.0f;
      const float dx = p[j].x - p[i].x;
      const float dy = p[j].y - p[i].y;
      const float q = dx * dx + dy * dy;
      if constexpr (SkipFar) {
        if (surely_far(q, need)) continue;
      }
      if (::sqrtf(q) < need) ++n;
    }
  }
  return n;
}

template <bool SkipFar>
void resolve_impl(std::span<Vec2> positions, std::span<const float> radii, std::optional<std::size_t> pinned) {
  const std::size_t m = std::min(positions.size(), radii.size());
  if (m < 2) return;
  const bool pin_active = pinned.has_value() && *pinned < m;
  const std::size_t pin = pin_active ? *pinned : 0;
  for (std::size_t k = 0; k < kFirstPasses && pass<SkipFar>(positions, radii, m, pin_active, pin); ++k) {
  }
  if (count<SkipFar>(positions, radii, m) == 0) return;
  for (std::size_t k = 0; k < kSecondPasses && pass<SkipFar>(positions, radii, m, pin_active, pin); ++k) {
  }
  const std::size_t left = count<SkipFar>(positions, radii, m);
  if (left == 0) return;
  base::log::warn(kLogTarget, "skiv lifemap overlap resolution exhausted overlap_pairs={} node_count={} pinned={}",
                  left, m, pin_active);
}

}  // namespace

namespace detail {
void resolve(std::span<Vec2> positions, std::span<const float> radii, std::optional<std::size_t> pinned,
             bool skip_far_pairs) {
  if (skip_far_pairs)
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
  return pass<true>(positions, radii, std::min(positions.size(), radii.size()), pin_active, pinned);
}

std::size_t count_overlapping_pairs(std::span<const Vec2> positions, std::span<const float> radii) {
  return count<true>(positions, radii, std::min(positions.size(), radii.size()));
}

}  // namespace skiv::lifemap::layout::overlap
