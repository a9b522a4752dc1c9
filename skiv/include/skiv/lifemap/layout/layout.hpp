#pragma once
// World positions of the visible LifeMap nodes in one pure, deterministic call: rigid groups laid
// out locally, the groups seeded spectrally, relaxed by 560 force steps, improved by swapping
// positions while that removes crossings, scaled and made overlap-free. f32 throughout, evaluated
// in a fixed order: the same inputs in the same order give the same bits on every call and thread.
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "skiv/lifemap/layout/types.hpp"

namespace skiv::lifemap::layout {

// `radii`: a missing or non-number radius counts as the 0.001 floor. `group_parent`: the rigid
// parent of each node; a missing entry counts as the node itself. Edges with an end beyond the
// nodes are ignored.
LayoutResult compute_layout(std::span<const std::string> node_ids, std::span<const VisibleEdge> edges,
                            std::span<const float> radii, std::span<const std::size_t> group_parent);

// Number of properly crossing pairs among `edges` (ends index `positions`; others are skipped).
std::size_t count_group_crossings(std::span<const Vec2> positions, std::span<const VisibleEdge> edges);

// Puts the tree children of `node` on a ring around it, then theirs, depth first; `visiting`
// (one flag per node) guards against parent cycles. Iterative, so a long chain needs no stack.
void place_group_descendants(std::size_t node, const std::vector<std::vector<std::size_t>>& children,
                             std::span<const float> radii, std::span<Vec2> offsets, std::vector<bool>& visiting);

namespace detail {
// Whether the segments a-b and c-d cross properly by the f32 orientation test of the crossing
// count; symmetric in the two segments.
bool segments_cross(Vec2 a, Vec2 b, Vec2 c, Vec2 d);
}  // namespace detail

}  // namespace skiv::lifemap::layout
