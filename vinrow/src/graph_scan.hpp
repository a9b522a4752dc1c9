#pragma once
// Whole-graph reads shared by the LifeMap data and search: one scan of every stored node, sorted
// in memory into what each reader wants.
#include "vinrow/error.hpp"
#include "vinrow/graph.hpp"

namespace vinrow::scan {

// Every stored node of the graph, as the rows of "MATCH (n) RETURN n".
Result<QueryResult> all_nodes(const Graph& graph);

// The node a row carries in `column`, or null.
const zazazizid::Node* node_in(const zazazizid::executor::Row& row, std::string_view column);

// Whether the node's first label is one of the six graph kinds, spelled exactly as stored
// (CATEGORY, ACTION, ENTITY, EVENT, CONDITION, CONCEPT): what "labels(n)[0] IN [...]" selects.
bool first_label_is_graph_kind(const zazazizid::Node& node);

}  // namespace vinrow::scan
