#pragma once
// The layout written step by step exactly as designed, without the fast paths: the baseline of the
// benchmarks and the oracle the fast paths are tested against. Not for production use.
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "skiv/lifemap/layout/types.hpp"

namespace skiv::lifemap::layout::reference {

LayoutResult compute_layout(std::span<const std::string> node_ids, std::span<const VisibleEdge> edges,
                            std::span<const float> radii, std::span<const std::size_t> group_parent);

void resolve_no_overlap(std::span<Vec2> positions, std::span<const float> radii, std::optional<std::size_t> pinned);

}  // namespace skiv::lifemap::layout::reference
