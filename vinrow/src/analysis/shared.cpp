/*
 * Counts a node's edges by type, weighs six edge types against each other by the scores of their
 * ends, and reverses or prunes adjacency lists. The weighting feeds the outgoing edges into a
 * MultiplierSums, whose slots follow multiplier_slot, and finish() scales the sums into
 * multipliers. ABOUT edges take no part in it.
 */
#include "vinrow/analysis/shared.hpp"

#include <algorithm>
#include <cmath>

namespace vinrow::analysis {

namespace {
size_t count_by_type(const Adjacency& adjacency, const NodeKey& key, EdgeType type) {
  auto it = adjacency.find(key);
  if (it == adjacency.end()) return 0;
  return static_cast<size_t>(std::count_if(it->second.begin(), it->second.end(),
                                           [&](const ExtendedEdgeInfo& e) { return e.edge_type() == type; }));
}

// Position of a type in the multiplier order, or -1 for ABOUT.
int multiplier_slot(EdgeType type) {
  switch (type) {
    case EdgeType::Has: return 0;
    case EdgeType::Needs: return 1;
    case EdgeType::Makes: return 2;
    case EdgeType::For: return 3;
    case EdgeType::Impacts: return 4;
    case EdgeType::Dynamic: return 5;
    case EdgeType::About: break;
  }
  return -1;
}
}  // namespace

size_t incoming_count_by_type(const ExtendedGraph& graph, const NodeKey& key, EdgeType type) {
  return count_by_type(graph.incoming, key, type);
}

size_t outgoing_count_by_type(const ExtendedGraph& graph, const NodeKey& key, EdgeType type) {
  return count_by_type(graph.outgoing, key, type);
}

void MultiplierSums::add(EdgeType type, double weight, double source_score, double target_score) {
  int slot = multiplier_slot(type);
  if (slot < 0) return;
  double f = 1.0;
  if (type == EdgeType::Impacts || type == EdgeType::Dynamic) f = std::max(std::fabs(weight), 0.0);
  // The outer max also drops NaN: std::max(0.0, NaN) yields 0.0, so one NaN score or weight cannot
  // spoil the total.
  sums_[slot] += std::max(0.0, (source_score + target_score) * f);
}

GradientMultipliers MultiplierSums::finish() const {
  double total = 0.0;
  for (double s : sums_) total += s;
  if (!(total > 0.0)) return {};
  // The six results add up to 6, so their mean is 1. Sums of 3 and 1 with four zeros give a scale
  // of 1.5 and multipliers of 4.5, 1.5 and zeros.
  double scale = 6.0 / total;
  return {sums_[0] * scale, sums_[1] * scale, sums_[2] * scale, sums_[3] * scale, sums_[4] * scale, sums_[5] * scale};
}

GradientMultipliers derive_gradient_multipliers(const ExtendedGraph& graph, const ScoreMap& scores) {
  MultiplierSums sums;
  if (scores.empty()) return sums.finish();
  auto score_of = [&](const NodeKey& k) {
    auto it = scores.find(k);
    return it == scores.end() ? 0.0 : it->second;
  };
  for (const auto& [source, list] : graph.outgoing) {
    double s = score_of(source);
    for (const auto& e : list) sums.add(e.edge_type(), e.weight, s, score_of(e.endpoint()));
  }
  return sums.finish();
}

// A node that no edge points to gets no entry in the result. The lists follow the walk order of
// `outgoing`.
Adjacency rebuild_incoming_from_outgoing(const Adjacency& outgoing) {
  Adjacency incoming(outgoing.pool());
  for (const auto& [source, list] : outgoing)
    for (const auto& e : list) incoming[e.endpoint()].push_back({source, e.weight, e.edge_type()});
  return incoming;
}

void remove_specific_edges_from_outgoing(Adjacency& outgoing, const std::vector<EdgeToRemove>& edges) {
  if (edges.empty() || outgoing.empty()) return;
  for (const auto& [source, target, type] : edges) {
    auto it = outgoing.find(source);
    if (it == outgoing.end()) continue;
    // Parallel edges that match all go at once; the source keeps its entry even when its list ends
    // up empty.
    std::erase_if(it->second, [&](const ExtendedEdgeInfo& e) { return e.endpoint() == target && e.edge_type() == type; });
  }
}

}  // namespace vinrow::analysis
