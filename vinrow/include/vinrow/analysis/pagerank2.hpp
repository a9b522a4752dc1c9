#pragma once
// The activation model: importance starts at each node as the size of its HAS subtree, flows along
// the typed edges in fixed directions, is damped each step, and is shaped by the node's stored
// activation function.
#include <cstdint>
#include <vector>

#include "vinrow/analysis/extended_graph.hpp"

namespace vinrow::analysis {

struct PageRank2Result {
  ScoreMap scores;      // one entry per member of graph.nodes
  ExtendedGraph graph;  // the graph the scores were computed on
  uint64_t iterations = 0;
};

// Never fails: absent entries count as 0 (a base value as 1.0), a non-positive out-weight passes
// nothing on, and every score leaves clamped into [0, 1000].
PageRank2Result compute_pagerank2_model(ExtendedGraph graph);

// The size of the HAS subtree under `key`: 1 plus the sizes of its children, a child reached along
// two paths counted on each, a HAS cycle closing with 1.0. Memoised across calls through `memo`;
// `on_path` holds the keys of the current path (empty between calls). Walks with an explicit stack,
// so chains of any length fit; an overflowing size is +inf.
double compute_has_subtree_size(const NodeKey& key, const KeyMap<std::vector<NodeKey>>& children,
                                KeyMap<double>& memo, KeySet& on_path);

}  // namespace vinrow::analysis
