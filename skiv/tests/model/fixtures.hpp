/*
 * Builds small graphs for the canvas tests and serves them through the GraphSource interface. A
 * test fills data and scores, may set an error text to make either call fail, and can then read
 * which scopes were asked for. Results are returned as copies, so one source can be loaded
 * repeatedly.
 */
#pragma once
// Small LifeMap graphs and a graph source that serves them, or fails on request.
#include <optional>
#include <string>
#include <vector>

#include "skiv/lifemap/canvas.hpp"

namespace skiv_test {

using skiv::lifemap::types::GraphEdge;
using skiv::lifemap::types::GraphNode;
using skiv::lifemap::types::LifeMapData;
using skiv::lifemap::types::PageRankScores;

inline GraphNode node(std::string id, std::uint8_t kind = skiv::lifemap::types::kConcept, std::string name = "",
                      std::optional<std::string> color = std::nullopt) {
  GraphNode n;
  n.id = std::move(id);
  n.kind = kind;
  // Reads n.id rather than id, which has already been moved from.
  n.name = name.empty() ? n.id : std::move(name);
  n.color = std::move(color);
  return n;
}

// Takes weight before met, while GraphEdge stores met before weight; the call below swaps them.
inline GraphEdge edge(std::uint8_t kind, std::string from, std::string to, std::optional<double> weight = std::nullopt,
                      std::optional<bool> met = std::nullopt) {
  return GraphEdge{kind, std::move(from), std::move(to), met, weight};
}

struct FakeSource : skiv::lifemap::GraphSource {
  LifeMapData data;
  PageRankScores scores;
  std::optional<std::string> data_error, rank_error;
  std::vector<std::optional<std::string>> scopes;

  std::expected<LifeMapData, std::string> lifemap_data() override {
    if (data_error) return std::unexpected(*data_error);
    return data;
  }
  std::expected<PageRankScores, std::string> pagerank2(const std::optional<std::string>& scope) override {
    // Recorded before the error check, so failed requests are listed too.
    scopes.push_back(scope);
    if (rank_error) return std::unexpected(*rank_error);
    return scores;
  }
};

// n concept nodes "n0".."n{n-1}" scored so that a lower index scores higher.
inline FakeSource ranked_graph(std::size_t n) {
  FakeSource s;
  for (std::size_t i = 0; i < n; ++i) {
    s.data.nodes.push_back(node("n" + std::to_string(i)));
    // Scores 1, 1/2, 1/3 and so on are strictly falling, so the ranking has no ties.
    s.scores["n" + std::to_string(i)] = 1.0 / static_cast<double>(i + 1);
  }
  return s;
}

}  // namespace skiv_test
