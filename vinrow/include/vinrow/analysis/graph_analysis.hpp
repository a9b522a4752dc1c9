#pragma once
// The analyses as operations on the life graph: reading the analysis snapshot (the whole graph or
// the neighbourhood of a scope node within 20 hops), the stored activation functions, the activation
// model, leverage, blocker chains and the what-if comparison.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vinrow/analysis/leverage.hpp"
#include "vinrow/analysis/pagerank2.hpp"
#include "vinrow/graph.hpp"

namespace vinrow::analysis {

// A scope takes in nodes up to this many hops away from the scope node, edges in either direction.
inline constexpr int kScopeHops = 20;

// One stored activation function.
struct NodeActivation {
  NodeType kind = NodeType::Action;
  std::string node_id;
  Activation activation;
  friend bool operator==(const NodeActivation&, const NodeActivation&) = default;
};

Result<ExtendedGraph> build_extended_graph(const Graph& graph, std::optional<std::string_view> scope);

Result<std::vector<NodeActivation>> get_node_activations(const Graph& graph);
// Replaces the activation stored for (kind text, node id): the new one is stored first and only
// then the key's older ones are deleted, so a failure keeps the previous activation.
Result<void> set_node_activation(const Graph& graph, std::string_view kind, std::string_view node_id,
                                 const Activation& activation);
Result<void> remove_node_activation(const Graph& graph, std::string_view kind, std::string_view node_id);

Result<PageRank2Result> run_pagerank2(const Graph& graph, std::optional<std::string_view> scope);
Result<PageRank2Result> run_pagerank2_without_edges(const Graph& graph, const std::vector<EdgeToRemove>& edges,
                                                    std::optional<std::string_view> scope);

Result<std::vector<LeverageItem>> find_leverage(const Graph& graph, std::optional<std::string_view> scope, bool leaf_only);
// "Unknown node type: {}" (invalid argument) for a kind text that names no kind, before any query.
Result<std::vector<BlockerChainItem>> find_leverage_for(const Graph& graph, std::string_view kind, std::string_view node_id,
                                                        std::optional<std::string_view> scope);
Result<WhatIfResult> what_if_completed(const Graph& graph, std::string_view kind, std::string_view node_id, size_t limit,
                                       std::optional<std::string_view> scope);

}  // namespace vinrow::analysis
