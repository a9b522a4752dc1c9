#pragma once
// Cost figures. CostModel splits the cost of a physical tree into CPU, I/O, memory and network
// parts from the trees' own row estimates (it never chooses operators); the pattern cost
// estimator (pattern.hpp) prices the strategies of comma-separated MATCH patterns.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zazazizid/planner/plan.hpp"

namespace zazazizid::plan {

struct CostEstimate {
  double cpu_cost = 0;
  double io_cost = 0;
  double memory_cost = 0;
  double network_cost = 0;  // never non-zero here
  double total_cost = 0;    // a running sum of its own (see estimate_node_cost), not the sum of the others
};

struct CostModel {
  double cpu_cost_per_row = 0.001;
  double io_cost_per_page = 0.01;
  double memory_cost_per_byte = 0.000001;

  // The estimate of a whole subtree; kinds without a rule (set operations, aggregates, subqueries,
  // mutations, ...) give zeros without looking at their children.
  CostEstimate estimate_node_cost(const PhysicalNode& node) const;
};

// What the planner keeps about indexes and data; planning reads none of it yet.
struct Statistics {
  std::vector<std::string> index_descriptions;
  std::map<std::string, std::uint64_t> label_counts;
  std::map<std::string, std::uint64_t> edge_counts;
  std::map<std::string, double> property_selectivity;
  std::uint64_t total_nodes = 0;
  std::uint64_t total_edges = 0;
};

}  // namespace zazazizid::plan
