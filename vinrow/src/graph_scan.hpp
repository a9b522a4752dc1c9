#pragma once
// Whole-graph reads shared by the LifeMap data, search and recent activity: one scan of the nodes
// of the labels a reader wants, sorted in memory into what it wants.
#include "vinrow/error.hpp"
#include "vinrow/graph.hpp"

namespace vinrow::scan {

// The six graph kinds' labels as the items of a list literal.
inline constexpr std::string_view kGraphKindLabels = "'CATEGORY', 'ACTION', 'ENTITY', 'EVENT', 'CONDITION', 'CONCEPT'";

// The stored nodes whose first label is a graph kind, in stored order, as the rows (column "n") of
// "MATCH (n) WHERE labels(n)[0] IN [...] RETURN n": the database reads only those labels' nodes.
Result<QueryResult> graph_kind_nodes(const Graph& graph);

// The stored nodes carrying a graph kind or ENTRY among their labels, in stored order (column "n"):
// every node a typed node or an entry can be read from.
Result<QueryResult> typed_nodes_and_entries(const Graph& graph);

// The node a row carries in `column`, or null.
const zazazizid::Node* node_in(const zazazizid::executor::Row& row, std::string_view column);

// Whether the node's first label is one of the six graph kinds, spelled exactly as stored
// (CATEGORY, ACTION, ENTITY, EVENT, CONDITION, CONCEPT): what "labels(n)[0] IN [...]" selects.
bool first_label_is_graph_kind(const zazazizid::Node& node);

}  // namespace vinrow::scan
