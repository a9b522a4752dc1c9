#pragma once
// The screened Laplacian system over the undirected, conductance-weighted snapshot, and the NEEDS
// cascade that plays an action's completion forward.
#include <cstdint>
#include <optional>
#include <vector>

#include "vinrow/analysis/extended_graph.hpp"

namespace vinrow::analysis {

struct LaplacianTerms {
  KeyMap<ScoreMap> adjacency;  // symmetric conductances, parallel edges summed
  ScoreMap degree;             // per member of nodes; 0 when not positive
};

struct LaplacianSolve {
  ScoreMap scores;
  uint64_t iterations = 0;
};

struct NeedsCascadeIndex {
  KeyMap<uint64_t> unmet_counts;          // blocked action -> its NEEDS edges to open actions
  KeyMap<std::vector<NodeKey>> dependents;  // open action -> blocked actions needing it, per edge
};

struct UnblockSimulation {
  KeyMap<int32_t> unblocked;  // freed action -> depth (0: freed by the start itself)
  double progress = 0.0;
};

struct LeverageResult {
  ScoreMap scores;    // Laplacian score per member of nodes
  ScoreMap leverage;  // leverage value per member of nodes; 0 unless an open action
  ExtendedGraph graph;
};

LaplacianTerms build_laplacian_terms(const ExtendedGraph& graph);
// Jacobi iteration of (D + 0.618 I - A) x = b; at most 100 iterations, every value clamped.
LaplacianSolve solve_laplacian_jacobi(const ExtendedGraph& graph, const KeyMap<ScoreMap>& adjacency, const ScoreMap& degree,
                                      const ScoreMap& source, bool apply_activations);
NeedsCascadeIndex build_needs_cascade_index(const ExtendedGraph& graph);
// Breadth first through the cascade from `start`; `scores` (when given) weights the partial
// progress on actions that still need more.
UnblockSimulation simulate_needs_unblock_progress(const NeedsCascadeIndex& cascade, const NodeKey& start,
                                                  const ScoreMap* scores);
// Two solves, then one leverage value per open action. Never fails.
LeverageResult run_laplacian_model(ExtendedGraph graph);

}  // namespace vinrow::analysis
