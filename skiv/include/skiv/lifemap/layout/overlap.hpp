#pragma once
// Moves discs apart until every two are at least their radii plus a gap of 120 apart, optionally
// holding one disc fixed; gives up after a bounded number of sweeps with one warning.
#include <cstddef>
#include <optional>
#include <span>

#include "skiv/lifemap/layout/types.hpp"

namespace skiv::lifemap::layout::overlap {

inline constexpr const char* kLogTarget = "skiv::lifemap::layout::overlap";

// Works on the first min(positions, radii) discs; a pin at or beyond that count is ignored.
void resolve_no_overlap(std::span<Vec2> positions, std::span<const float> radii, std::optional<std::size_t> pinned);

// One sweep over all pairs in order, reading the positions as they are updated; whether any moved.
bool resolve_no_overlap_pass(std::span<Vec2> positions, std::span<const float> radii, bool pin_active,
                             std::size_t pinned);

// Number of pairs still closer than they need to be.
std::size_t count_overlapping_pairs(std::span<const Vec2> positions, std::span<const float> radii);

namespace detail {
// The sweeps with or without testing each row's pairs side by side to find the next pair that
// moves; the plain pair-by-pair form is the oracle.
void resolve(std::span<Vec2> positions, std::span<const float> radii, std::optional<std::size_t> pinned,
             bool scan_rows);
}  // namespace detail

}  // namespace skiv::lifemap::layout::overlap
