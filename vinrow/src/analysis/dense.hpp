#pragma once
// Dense form of an ExtendedGraph for the iterative models: every key gets an index (the members of
// `nodes` first, then keys that only appear as edge ends), and every adjacency entry reads as one
// edge of index pairs, in the outgoing map's order. The iterations then run over arrays in one
// fixed order instead of building a new map per step.
#include <cstdint>
#include <functional>
#include <utility>
#include <unordered_map>
#include <vector>

#include "vinrow/analysis/extended_graph.hpp"
#include "zazazizid/storage/graph_cache.hpp"

namespace vinrow::analysis::detail {

// Index of keys that live elsewhere (in a graph or a map) for as long as the index is used: key
// numbers in insertion order, found through the graph store's own open-addressing table of record
// numbers by hash.
class KeyIndex {
 public:
  static constexpr uint32_t kAbsent = zazazizid::graph_detail::kNil;
  uint32_t find(const NodeKey& key) const { return find(key, NodeKeyHash{}(key)); }
  uint32_t add(const NodeKey& key) {
    const uint64_t h = NodeKeyHash{}(key);
    if (const uint32_t i = find(key, h); i != kAbsent) return i;
    const uint32_t i = size();
    table_.insert(h, i);
    keys_.push_back(&key);
    return i;
  }
  const NodeKey& key(uint32_t i) const { return *keys_[i]; }
  uint32_t size() const { return static_cast<uint32_t>(keys_.size()); }
  void reserve(size_t n) {
    keys_.reserve(n);
    table_.reserve(n);
  }

 private:
  uint32_t find(const NodeKey& key, uint64_t h) const {
    return table_.find_if(h, [&](uint32_t i) { return keys_[i] == &key || *keys_[i] == key; });
  }

  zazazizid::graph_detail::SlotTable table_;
  std::vector<const NodeKey*> keys_;
};

struct DenseEdge {
  uint32_t from = 0;
  uint32_t to = 0;
  double weight = 1.0;
  EdgeType type = EdgeType::Has;
};

// Compressed rows: the items of row i are items[begin[i] .. begin[i + 1]).
template <class T>
struct Rows {
  std::vector<uint32_t> begin;
  std::vector<T> items;
  size_t size(uint32_t i) const { return begin[i + 1] - begin[i]; }
  const T* row(uint32_t i) const { return items.data() + begin[i]; }
  const T* row_end(uint32_t i) const { return items.data() + begin[i + 1]; }
};

// Rows from the (row, item) pairs that `each(emit)` passes to `emit`, keeping their order inside
// each row. `each` runs twice, a count and then the fill, so no list of the pairs is held beside
// the rows. place_rows leaves the items to the caller, who may keep their parts in separate
// arrays: `resize(count)` once they are counted, then `place(position, item)` for each; it returns
// the rows' begin offsets.
template <class T, class Each, class Resize, class Place>
std::vector<uint32_t> place_rows(uint32_t row_count, Each&& each, Resize&& resize, Place&& place) {
  std::vector<uint32_t> begin(row_count + 1, 0);
  each([&](uint32_t row, const T&) { ++begin[row + 1]; });
  for (uint32_t i = 0; i < row_count; ++i) begin[i + 1] += begin[i];
  resize(begin[row_count]);
  std::vector<uint32_t> fill(begin.begin(), begin.end() - 1);
  each([&](uint32_t row, const T& item) { place(fill[row]++, item); });
  return begin;
}

template <class T, class Each>
Rows<T> build_rows(uint32_t row_count, Each&& each) {
  Rows<T> rows;
  rows.begin = place_rows<T>(
      row_count, each, [&](uint32_t count) { rows.items.resize(count); },
      [&](uint32_t position, const T& item) { rows.items[position] = item; });
  return rows;
}

// Groups (row, item) pairs into rows, keeping the pairs' order inside each row.
template <class T>
Rows<T> group_rows(uint32_t row_count, const std::vector<std::pair<uint32_t, T>>& pairs) {
  return build_rows<T>(row_count, [&](auto&& emit) {
    for (const auto& p : pairs) emit(p.first, p.second);
  });
}

struct DenseGraph {
  KeyIndex index;
  uint32_t node_count = 0;          // indexes below this are members of `nodes`
  std::vector<uint8_t> is_action;   // per index
  std::vector<uint8_t> done;        // per index: an action with phase exactly 1
  std::vector<const Activation*> activation;  // per node index, null for identity

  // The index numbers of the outgoing lists' ends, in the outgoing map's order: one per list
  // (its source) and one per entry (its target). The weights and types stay in the lists.
  std::vector<uint32_t> sources;
  std::vector<uint32_t> targets;

  explicit DenseGraph(const ExtendedGraph& graph);
  // Every outgoing entry of `graph` (the graph this was built from) as a dense edge, in the
  // outgoing map's order. The edges are walked again where needed, never held whole beside the
  // snapshot's own lists.
  template <class Visit>
  void each_edge(const ExtendedGraph& graph, Visit&& visit) const {
    size_t list_number = 0, entry_number = 0;
    for (const auto& [source, list] : graph.outgoing) {
      const uint32_t from = sources[list_number++];
      for (const auto& e : list) visit(DenseEdge{from, targets[entry_number++], e.weight, e.edge_type()});
    }
  }
  uint32_t size() const { return index.size(); }
  bool is_node(uint32_t i) const { return i < node_count; }
  bool open_action(uint32_t i) const { return is_action[i] && !done[i]; }
};

// The NEEDS cascade over dense indexes.
struct DenseCascade {
  std::vector<uint32_t> unmet;   // per index; 0 when not blocked
  Rows<uint32_t> dependents;     // per index, in discovery order
};

DenseCascade build_dense_cascade(const ExtendedGraph& graph, const DenseGraph& dense);

// Plays completions forward through one cascade, many times: each run touches only the counts it
// changes and puts them back afterwards, never copying the whole count array.
class CascadeSimulator {
 public:
  explicit CascadeSimulator(const DenseCascade& cascade);
  // Runs from `start`; `scores` (per index, may be null) weights partial progress. Returns the
  // progress; unblocked() then lists (index, depth) in discovery order.
  double run(uint32_t start, const double* scores);
  const std::vector<std::pair<uint32_t, int32_t>>& unblocked() const { return unblocked_; }

 private:
  const DenseCascade& cascade_;
  std::vector<uint32_t> remaining_;
  std::vector<uint8_t> freed_;
  std::vector<uint32_t> touched_;
  std::vector<std::pair<uint32_t, int32_t>> unblocked_;  // doubles as the queue
};

// Frees what `x` holds.
template <class T>
void release(T& x) {
  T empty;
  std::swap(x, empty);
}

// The Laplacian model's values per index, before they become maps: scores per index (0 beyond
// the nodes), leverage per node index.
struct LaplacianValues {
  DenseGraph dense;
  std::vector<double> scores;
  std::vector<double> leverage;
  std::vector<uint32_t> unlocks;  // per node index: the actions its completion unblocks (open actions)
};
// The two solves and the leverage pass over a snapshot with at least one node.
LaplacianValues solve_laplacian_values(const ExtendedGraph& graph);

// Leverage items from values per index of `dense` (built from `graph`): best first, equal scores
// in index order (the node set's order).
std::vector<LeverageItem> leverage_items(const ExtendedGraph& graph, const DenseGraph& dense,
                                         const std::vector<double>& scores, const std::vector<double>& leverage,
                                         const std::vector<uint32_t>& unlocks, bool leaf_only);

// The model's leverage items of a snapshot straight from its values per index (none for an empty
// snapshot): the score maps a LeverageResult holds are never built.
std::vector<LeverageItem> model_items(const ExtendedGraph& graph, bool leaf_only);

// Per node index of `dense` (built from `graph`): how many actions completing it unblocks through
// the NEEDS cascade (open actions only; 0 for every other index).
std::vector<uint32_t> unlock_counts(const ExtendedGraph& graph, const DenseGraph& dense);

// Scores per index from a map (absent: `missing`).
std::vector<double> dense_scores(const DenseGraph& dense, const ScoreMap& scores, double missing = 0.0);

}  // namespace vinrow::analysis::detail
