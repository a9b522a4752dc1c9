#pragma once
// Starting positions of the rigid groups: a golden spiral without group edges, otherwise a
// spectral embedding per weighted component, the components packed by weight and the groups
// without weighted neighbours on an outer ring. Deterministic: the only pseudo-random values come
// from fixed 64-bit generators seeded from group indices.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "skiv/lifemap/layout/types.hpp"

namespace skiv::lifemap::layout {

// n values in [-1, 0) from the 64-bit generator started at `seed`.
std::vector<float> random_unit_vector(std::size_t n, std::uint64_t seed);

// The eigenvector of the smallest eigenvalue of the symmetric n x n `matrix` (row-major; entries
// missing at the end count as 0) that is orthogonal to the basis vectors of length n (others are
// ignored); nothing when the matrix is (near) zero, the iteration collapses, or the result lies in
// the null space.
std::optional<std::vector<float>> power_iteration_smallest_nontrivial(std::span<const float> matrix, std::size_t n,
                                                                      std::span<const std::vector<float>> basis,
                                                                      std::uint64_t seed);

// Initial group centres for `group_count` >= 2 groups with radii `group_radius` (a missing one
// counts as 0.001) and the group edges sorted by (source, target).
std::vector<Vec2> seed_group_positions(std::size_t group_count, std::span<const float> group_radius,
                                       std::span<const VisibleEdge> group_edges);

}  // namespace skiv::lifemap::layout
