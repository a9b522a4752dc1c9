#pragma once
// Helpers shared by the leverage analysis and the activation model: typed edge counts at a node,
// per-type weighting factors from score mass, and dropping edges from a snapshot.
#include <array>
#include <tuple>
#include <vector>

#include "vinrow/analysis/extended_graph.hpp"

namespace vinrow::analysis {

// One factor per edge type except ABOUT, in the order HAS, NEEDS, MAKES, FOR, IMPACTS, DYNAMIC.
// Non-negative; they add up to 6 when the graph carries score mass, else all are 1.0.
struct GradientMultipliers {
  double has = 1.0, needs = 1.0, makes = 1.0, for_ = 1.0, impacts = 1.0, dynamic = 1.0;
  friend bool operator==(const GradientMultipliers&, const GradientMultipliers&) = default;
};

// (source, target, type) of an edge to drop.
using EdgeToRemove = std::tuple<NodeKey, NodeKey, EdgeType>;

size_t incoming_count_by_type(const ExtendedGraph& graph, const NodeKey& key, EdgeType type);
size_t outgoing_count_by_type(const ExtendedGraph& graph, const NodeKey& key, EdgeType type);
GradientMultipliers derive_gradient_multipliers(const ExtendedGraph& graph, const ScoreMap& scores);
Adjacency rebuild_incoming_from_outgoing(const Adjacency& outgoing);
void remove_specific_edges_from_outgoing(Adjacency& outgoing, const std::vector<EdgeToRemove>& edges);

// The building blocks of derive_gradient_multipliers, for callers that hold scores densely:
// the mass one edge adds to its type's sum, and the factors from the six sums.
class MultiplierSums {
 public:
  void add(EdgeType type, double weight, double source_score, double target_score);
  GradientMultipliers finish() const;

 private:
  std::array<double, 6> sums_{};
};

}  // namespace vinrow::analysis
