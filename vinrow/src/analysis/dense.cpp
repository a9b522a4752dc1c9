/*
 * Numbers a snapshot's keys, lays its edges out as arrays over those numbers and plays completions
 * through the NEEDS cascade. DenseGraph comes first; build_dense_cascade uses its index to count
 * each blocked action's open needs and to list who waits on each need. CascadeSimulator then uses
 * up a private copy of those counts, and unlock_counts runs it once per open action. The index and
 * the activation pointers refer into the graph, which has to outlive them.
 */
#include "analysis/dense.hpp"

#include <algorithm>
#include <cmath>

namespace vinrow::analysis::detail {

DenseGraph::DenseGraph(const ExtendedGraph& graph) {
  index.reserve(graph.nodes.size());
  for (const auto& key : graph.nodes) index.add(key);
  // Taken before any edge end is added, so indexes below it are exactly the node set; ends found
  // only in edges are numbered from here up.
  node_count = index.size();
  size_t entry_count = 0;
  for (const auto& [source, list] : graph.outgoing) entry_count += list.size();
  sources.reserve(graph.outgoing.size());
  targets.reserve(entry_count);
  for (const auto& [source, list] : graph.outgoing) {
    sources.push_back(index.add(source));
    for (const auto& e : list) targets.push_back(index.add(e.endpoint()));
  }

  is_action.assign(size(), 0);
  done.assign(size(), 0);
  for (uint32_t i = 0; i < size(); ++i) {
    const NodeKey& k = index.key(i);
    if (k.kind != NodeType::Action) continue;
    is_action[i] = 1;
    done[i] = graph.is_done_action(k) ? 1 : 0;
  }
  activation.assign(node_count, nullptr);
  for (const auto& [key, act] : graph.activations) {
    uint32_t i = index.find(key);
    // The array covers nodes only, so an activation stored for any other key is dropped.
    if (i != KeyIndex::kAbsent && i < node_count) activation[i] = &act;
  }
}

DenseCascade build_dense_cascade(const ExtendedGraph& graph, const DenseGraph& dense) {
  DenseCascade cascade;
  cascade.unmet.assign(dense.size(), 0);
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (const auto& b : graph.blocked) {
    if (b.kind != NodeType::Action) continue;
    // The key's outgoing list, in the order its dense edges have.
    auto out = graph.outgoing.find(b);
    if (out == graph.outgoing.end()) continue;  // a blocked key without edges blocks nothing
    // Always found, since the constructor added each outgoing source to the index.
    const uint32_t bi = dense.index.find(b);
    for (const auto& e : out->second) {
      if (e.edge_type() != EdgeType::Needs) continue;
      const uint32_t to = dense.index.find(e.endpoint());
      if (!dense.open_action(to)) continue;
      // Parallel edges to one need each add a pair and a count, so completing that need still
      // takes the count to 0.
      pairs.emplace_back(to, bi);
      ++cascade.unmet[bi];
    }
  }
  cascade.dependents = group_rows(dense.size(), pairs);
  return cascade;
}

CascadeSimulator::CascadeSimulator(const DenseCascade& cascade)
    : cascade_(cascade), remaining_(cascade.unmet), freed_(cascade.unmet.size(), 0) {}

double CascadeSimulator::run(uint32_t start, const double* scores) {
  for (uint32_t i : touched_) remaining_[i] = cascade_.unmet[i];
  for (const auto& [i, d] : unblocked_) freed_[i] = 0;
  touched_.clear();
  unblocked_.clear();
  double progress = 0.0;
  if (cascade_.dependents.size(start) == 0) return progress;

  // The queue is `unblocked_` itself, preceded by the start at depth -1.
  size_t head = 0;
  uint32_t x = start;
  int32_t d = -1;
  for (;;) {
    // The start's depth of -1 gives exponent 0, hence factor 1; dependents of an action freed at
    // depth 0 get kDamping to the power 1.
    double factor = std::pow(kDamping, static_cast<double>(std::max(d + 1, 0)));
    for (const uint32_t* p = cascade_.dependents.row(x); p != cascade_.dependents.row_end(x); ++p) {
      uint32_t dep = *p;
      uint32_t c = remaining_[dep];
      if (c == 0) continue;
      // Only a need that leaves others open earns partial progress: with a score of 6 and 3 open
      // needs the first adds 2 and the second 3 (before damping), while the last frees the action
      // instead.
      if (scores && c != 1) progress += factor * (scores[dep] / static_cast<double>(c));
      remaining_[dep] = c - 1;
      touched_.push_back(dep);
      // In a cycle the start can lose its own last need; it must not be listed as unblocked by
      // itself.
      if (c - 1 == 0 && dep != start && !freed_[dep]) {
        freed_[dep] = 1;
        unblocked_.emplace_back(dep, d + 1);
      }
    }
    if (head == unblocked_.size()) break;
    // Copied out by value, because appending to the queue may move its storage.
    x = unblocked_[head].first;
    d = unblocked_[head].second;
    ++head;
  }
  return progress;
}

std::vector<uint32_t> unlock_counts(const ExtendedGraph& graph, const DenseGraph& dense) {
  const DenseCascade cascade = build_dense_cascade(graph, dense);
  CascadeSimulator sim(cascade);
  std::vector<uint32_t> out(dense.node_count, 0);
  for (uint32_t k = 0; k < dense.node_count; ++k) {
    if (!dense.open_action(k)) continue;
    sim.run(k, nullptr);
    out[k] = static_cast<uint32_t>(sim.unblocked().size());
  }
  return out;
}

std::vector<double> dense_scores(const DenseGraph& dense, const ScoreMap& scores, double missing) {
  std::vector<double> out(dense.size(), missing);
  for (uint32_t i = 0; i < dense.size(); ++i) {
    auto it = scores.find(dense.index.key(i));
    if (it != scores.end()) out[i] = it->second;
  }
  return out;
}

}  // namespace vinrow::analysis::detail
