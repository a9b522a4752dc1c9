#pragma once
// What changed lately in the life graph: the most recently touched typed nodes, entries and edges,
// merged newest first, optionally inside the 20-hop neighbourhood of one node.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vinrow/graph.hpp"

namespace vinrow {

// An edge item: the edge with the typed nodes at its two ends.
struct RecentEdge {
  TypedEdge edge;
  TypedNode from_node;
  TypedNode to_node;
};

// A typed node (entries as the entry variant) or an edge item.
using RecentActivity = std::variant<TypedNode, RecentEdge>;

// At most `limit` items (20 when absent; none, without a query, below 1), newest first by the later
// of each item's created_at and updated_at. Times that read as RFC 3339 compare as instants and
// come before times that do not, which compare byte by byte; equal times keep entries, then nodes,
// then edges.
Result<std::vector<RecentActivity>> get_recent_activity(const Graph& graph, std::optional<int32_t> limit,
                                                        std::optional<std::string_view> scope);

// 'a1', 'b2': the ids sorted bytewise, each escaped and single-quoted, joined by ", ".
std::string ids_as_in_list(const std::set<std::string>& ids);

// The later of two stamps: instants when both read as RFC 3339, else the bytewise larger text; the
// second on a tie; the present one when one is absent; empty when both are.
std::string newer_timestamp(const std::optional<std::string>& first, const std::optional<std::string>& second);

}  // namespace vinrow
