#include "vinrow/analysis/pagerank2.hpp"

#include <cmath>

#include "analysis/dense.hpp"

namespace vinrow::analysis {

namespace {

// HAS subtree size with an explicit stack, so that a chain of any length fits. `Ops` supplies the
// children of a node, the memo and the on-path set; the sum runs in child order, 1.0 first.
template <class Node, class Ops>
double subtree_size(Node start, Ops& ops) {
  struct Frame {
    Node node;
    typename Ops::Iter next;
    typename Ops::Iter end;
    double sum;
  };
  std::vector<Frame> stack;
  // Either pushes a frame for `k` or answers at once through `result`.
  auto enter = [&](Node k, double& result) {
    if (const double* m = ops.memo_find(k)) {
      result = *m;
      return false;
    }
    if (!ops.path_insert(k)) {  // a HAS cycle closes here
      result = 1.0;
      return false;
    }
    auto [b, e] = ops.children(k);
    stack.push_back({k, b, e, 1.0});
    return true;
  };
  double result = 0.0;
  if (!enter(start, result)) return result;
  for (;;) {
    Frame& top = stack.back();
    if (top.next == top.end) {
      double size = top.sum;
      ops.path_erase(top.node);
      ops.memo_store(top.node, size);
      stack.pop_back();
      if (stack.empty()) return size;
      stack.back().sum += size;
      continue;
    }
    Node child = *top.next;
    ++top.next;
    double r = 0.0;
    if (!enter(child, r)) stack.back().sum += r;
  }
}

struct MapOps {
  using Iter = std::vector<NodeKey>::const_iterator;
  const KeyMap<std::vector<NodeKey>>& children_map;
  KeyMap<double>& memo;
  KeySet& on_path;
  static inline const std::vector<NodeKey> none{};

  const double* memo_find(const NodeKey& k) const {
    auto it = memo.find(k);
    return it == memo.end() ? nullptr : &it->second;
  }
  void memo_store(const NodeKey& k, double v) { memo[k] = v; }
  bool path_insert(const NodeKey& k) { return on_path.insert(k).second; }
  void path_erase(const NodeKey& k) { on_path.erase(k); }
  std::pair<Iter, Iter> children(const NodeKey& k) const {
    auto it = children_map.find(k);
    const auto& list = it == children_map.end() ? none : it->second;
    return {list.begin(), list.end()};
  }
};

struct DenseOps {
  using Iter = const uint32_t*;
  const detail::Rows<uint32_t>& rows;
  std::vector<double> memo;
  std::vector<uint8_t> known;
  std::vector<uint8_t> on_path;

  const double* memo_find(uint32_t k) const { return known[k] ? &memo[k] : nullptr; }
  void memo_store(uint32_t k, double v) {
    memo[k] = v;
    known[k] = 1;
  }
  bool path_insert(uint32_t k) {
    if (on_path[k]) return false;
    on_path[k] = 1;
    return true;
  }
  void path_erase(uint32_t k) { on_path[k] = 0; }
  std::pair<Iter, Iter> children(uint32_t k) const { return {rows.row(k), rows.row_end(k)}; }
};

}  // namespace

double compute_has_subtree_size(const NodeKey& key, const KeyMap<std::vector<NodeKey>>& children,
                                KeyMap<double>& memo, KeySet& on_path) {
  MapOps ops{children, memo, on_path};
  // Frames hold copies: map nodes may rehash while the walk inserts into the memo.
  return subtree_size<NodeKey>(key, ops);
}

PageRank2Result compute_pagerank2_model(ExtendedGraph graph) {
  PageRank2Result result;
  if (graph.nodes.empty()) {
    result.graph = std::move(graph);
    return result;
  }
  {
    // The edges are walked from the snapshot each time, never held as dense edges.
    detail::DenseGraph dense(graph);
    const uint32_t n = dense.size();
    const uint32_t nn = dense.node_count;

    // Base values: HAS subtree sizes, one memo for the whole call.
    std::vector<double> base(nn);
    {
      detail::Rows<uint32_t> children = detail::build_rows<uint32_t>(n, [&](auto&& emit) {
        dense.each_edge(graph, [&](const detail::DenseEdge& e) {
          if (e.type == EdgeType::Has) emit(e.from, e.to);
        });
      });
      DenseOps ops{children, std::vector<double>(n, 0.0), std::vector<uint8_t>(n, 0), std::vector<uint8_t>(n, 0)};
      for (uint32_t k = 0; k < nn; ++k) base[k] = subtree_size<uint32_t>(k, ops);
    }

    // Flow edges: importance flows from the child, the thing made, the goal served and the
    // impacted node to the source, and from the one that needs to the one needed.
    auto each_flow = [&](auto&& visit) {
      dense.each_edge(graph, [&](const detail::DenseEdge& e) {
        double f = 1.0;
        uint32_t from = e.to, to = e.from;
        switch (e.type) {
          case EdgeType::Needs: std::swap(from, to); break;
          case EdgeType::Impacts:
          case EdgeType::Dynamic:
            if (e.weight == 0.0) return;
            f = std::fabs(e.weight);
            break;
          case EdgeType::About: return;
          default: break;
        }
        visit(from, to, f);
      });
    };
    std::vector<double> out_weight(n, 0.0);
    each_flow([&](uint32_t from, uint32_t, double f) { out_weight[from] += f; });
    // Each inflow's share, f / out_weight of its source, computed once; the flows are walked again
    // rather than held in a list.
    detail::Rows<std::pair<uint32_t, double>> inflow = detail::build_rows<std::pair<uint32_t, double>>(nn, [&](auto&& emit) {
      each_flow([&](uint32_t from, uint32_t to, double f) {
        if (dense.is_node(to) && dense.is_node(from) && out_weight[from] > 0.0) emit(to, {from, f / out_weight[from]});
      });
    });

    std::vector<double> current = base, next(nn);
    uint64_t iteration = 0;
    for (;;) {
      ++iteration;
      bool converged = true;
      for (uint32_t k = 0; k < nn; ++k) {
        double sum = 0.0;
        for (auto p = inflow.row(k); p != inflow.row_end(k); ++p) sum += current[p->first] * p->second;
        double v = kDamping * sum + kRetain * base[k];
        if (!(std::fabs(v - current[k]) < kTolerance)) converged = false;  // NaN: not converged
        next[k] = v;
      }
      current.swap(next);
      if (converged || iteration >= static_cast<uint64_t>(kMaxIterations)) break;
    }
    // Freed before the score map is built.
    detail::release(inflow);
    detail::release(next);
    detail::release(base);
    detail::release(out_weight);
    result.iterations = iteration;
    result.scores.reserve(nn);
    for (uint32_t k = 0; k < nn; ++k) result.scores.emplace(dense.index.key(k), shape_score(dense.activation[k], current[k]));
  }
  result.graph = std::move(graph);
  return result;
}

}  // namespace vinrow::analysis
