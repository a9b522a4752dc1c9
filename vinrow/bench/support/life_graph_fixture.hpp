/*
 * Works in two steps: make_life_graph draws nodes and edges in memory, and store_life_graph turns
 * them into a GraphCache and saves that in one call. The two share only the fixture, where edges
 * name nodes by position. Each step seeds its own generator, so storing the same fixture again
 * gives the same phases.
 */
#pragma once
// A synthetic life graph for the analysis benchmarks: `n` typed nodes with about three typed edges
// each (VINROW_BENCH_EDGES_PER_NODE sets another number), written straight into the graph's storage
// in one save (a statement per node would reload the whole graph every time). Deterministic for a
// given n and number.
#include <fmt/core.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "vinrow/graph.hpp"
#include "zazazizid/session/session.hpp"
#include "zazazizid/storage/graph_cache.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace bench_support {

// `from` and `to` are indexes into LifeGraphFixture::ids. `label` points at a string literal, so
// nothing has to free it.
struct FixtureEdge {
  size_t from;
  size_t to;
  const char* label;
  double weight;
};

// `ids` and `labels` run in parallel: entry i of both describes node i.
struct LifeGraphFixture {
  std::vector<std::string> ids;
  std::vector<const char*> labels;
  std::vector<FixtureEdge> edges;
};

inline LifeGraphFixture make_life_graph(size_t n) {
  LifeGraphFixture f;
  std::mt19937_64 rng(42);
  // Repeated entries set the odds: 4 in 10 nodes are an ACTION, 2 in 10 an ENTITY.
  static const char* kinds[] = {"ACTION", "ACTION", "ACTION", "ACTION", "ENTITY", "ENTITY",
                                "CATEGORY", "EVENT", "CONDITION", "CONCEPT"};
  std::vector<size_t> actions;
  for (size_t i = 0; i < n; ++i) {
    f.labels.push_back(kinds[rng() % 10]);
    f.ids.push_back(fmt::format("{}-{}", f.labels.back(), i));
    if (f.labels.back() == std::string_view("ACTION")) actions.push_back(i);
  }
  const char* env = std::getenv("VINROW_BENCH_EDGES_PER_NODE");
  // Unset or empty gives 3; "0", a negative number or text without a leading number gives 1.
  const int per_node = env && *env ? std::max(1, std::atoi(env)) : 3;
  static const char* edge_labels[] = {"HAS", "HAS", "HAS", "NEEDS", "NEEDS", "MAKES", "FOR", "FOR", "IMPACTS", "DYNAMIC"};
  for (size_t i = 0; i < n; ++i) {
    for (int k = 0; k < per_node; ++k) {
      const char* label = edge_labels[rng() % 10];
      size_t from = i, to = rng() % n;
      if (label == std::string_view("NEEDS")) {  // between actions, so the cascade has work
        from = actions[rng() % actions.size()];
        to = actions[rng() % actions.size()];
      }
      // A self-loop is dropped, not redrawn, so there can be fewer than n * per_node edges.
      if (from == to) continue;
      // The draw becomes an int before 4 is taken off, as an unsigned value would wrap below zero.
      // Weights run from -2.0 to 2.0 in halves: a draw of 7 gives 1.5.
      double weight = label == std::string_view("IMPACTS") || label == std::string_view("DYNAMIC")
                          ? static_cast<double>(static_cast<int>(rng() % 9) - 4) * 0.5
                          : 1.0;
      f.edges.push_back({from, to, label, weight});
    }
  }
  return f;
}

// Writes the fixture into the graph's storage, replacing what is there.
inline void store_life_graph(const vinrow::Graph& graph, const LifeGraphFixture& f) {
  using zazazizid::Value;
  auto storage = graph.coordinator->storage();
  zazazizid::GraphCache cache;
  cache.reserve(f.ids.size(), f.edges.size());
  std::mt19937_64 rng(7);
  for (size_t i = 0; i < f.ids.size(); ++i) {
    zazazizid::Node node = zazazizid::Node::with_labels(f.ids[i], {f.labels[i]});
    node.properties.emplace("id", Value::string(f.ids[i]));
    node.properties.emplace("name", Value::string(fmt::format("Node {}", i)));
    node.properties.emplace("created_at", Value::string("2026-01-01T00:00:00+00:00"));
    node.properties.emplace("updated_at", Value::string("2026-01-01T00:00:00+00:00"));
    // Phases are -1, 0 or 1, drawn for actions only. The cast to double comes before the
    // subtraction, so a draw of 0 gives -1.
    if (f.labels[i] == std::string_view("ACTION")) node.properties.emplace("phase", Value::number(static_cast<double>(rng() % 3) - 1));
    (void)cache.add_node(node);
  }
  for (size_t e = 0; e < f.edges.size(); ++e) {
    const auto& fe = f.edges[e];
    // Ids follow the edge's position, so parallel edges between the same two nodes keep distinct
    // ids.
    zazazizid::Edge edge(fmt::format("e{}", e), f.ids[fe.from], f.ids[fe.to], fe.label);
    edge.properties.emplace("id", Value::string(fmt::format("e{}", e)));
    edge.properties.emplace("created_at", Value::string("2026-01-01T00:00:00+00:00"));
    if (fe.label == std::string_view("IMPACTS") || fe.label == std::string_view("DYNAMIC"))
      edge.properties.emplace("weight", Value::number(fe.weight));
    (void)cache.add_edge(edge);
  }
  auto saved = storage->save_graph("/life/graph", std::move(cache));
  if (!saved) throw std::runtime_error("saving the benchmark graph failed");
}

}  // namespace bench_support
