#pragma once
// HAS hierarchies of the loaded graph (parent, rigid root and inherited category colour per node)
// and the choice of the visible nodes by PageRank2 score.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "skiv/lifemap/types.hpp"

namespace skiv::lifemap::gpu::visibility {

using StringMap = std::unordered_map<std::string, std::string>;

// Child id -> parent id; the first HAS edge into a child decides.
StringMap build_has_parent_by_child(std::span<const types::GraphEdge> edges);

// Node id -> id of the root of its HAS hierarchy. Walks stop at a repeated id; for ids on a HAS
// cycle the last node (in node order) whose walk enters the cycle decides, as if every node were
// walked in turn and later walks overwrote earlier ones. Linear in nodes plus parent entries.
StringMap build_rigid_root_by_id(std::span<const types::GraphNode> nodes, const StringMap& parent_by_child);

// Node id -> colour of the nearest category with a colour that parses, walking up the parents.
std::unordered_map<std::string, types::Rgba> build_inherited_category_colors(std::span<const types::GraphNode> nodes,
                                                                             const StringMap& parent_by_child);

// "RRGGBB" or "RRGGBBAA" hexadecimal, surrounding white space and one leading '#' allowed.
std::optional<types::Rgba> parse_category_color(std::string_view text);

double pagerank_score_for_node(const types::PageRankScores& scores, const types::GraphNode& node);

// Indices of `candidates` ordered by score (descending, IEEE total order), then by index; at most
// `limit` of them.
std::vector<std::size_t> rank_nodes(std::vector<std::size_t> candidates, std::span<const double> scores,
                                    std::size_t limit);

// Half-extent factors of a node kind (x, y); unknown kinds use (1, 1).
struct KindFactors {
  float x;
  float y;
};
KindFactors kind_factors(std::uint8_t kind);

}  // namespace skiv::lifemap::gpu::visibility
