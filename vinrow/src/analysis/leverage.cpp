/*
 * Turns scores and leverage into ranked action items, lists the open prerequisites behind a node,
 * and compares two such rankings for a what-if question. Both ways of making items meet in
 * detail::leverage_items: build_leverage_items starts from a stored LeverageResult, while
 * detail::model_items solves the graph itself and uses the arrays directly. The sorts by score,
 * contribution and delta share score_before and are stable, so ties keep the order in which the
 * entries were produced.
 */
#include "vinrow/analysis/leverage.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "analysis/dense.hpp"

namespace vinrow::analysis {

namespace {
double score_or_zero(const ScoreMap& m, const NodeKey& k) {
  auto it = m.find(k);
  return it == m.end() ? 0.0 : it->second;
}
}  // namespace

// Descending order with NaN last: 0.9, NaN, 0.3 sorts to 0.9, 0.3, NaN. Two NaNs compare as equal,
// which keeps this a valid ordering for the sorts; a plain a > b would not be one.
bool score_before(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a > b;
}

bool is_done_action(const NodeKey& key, const std::unordered_map<std::string, std::optional<int32_t>>& phases) {
  if (key.kind != NodeType::Action) return false;
  auto it = phases.find(key.id);
  // An id without an entry and an entry with an empty optional both count as not done.
  return it != phases.end() && it->second == 1;
}

namespace {
// True unless the node has an outgoing HAS edge to an action.
bool leaf_action(const ExtendedGraph& graph, const NodeKey& key) {
  auto it = graph.outgoing.find(key);
  if (it == graph.outgoing.end()) return true;
  return std::none_of(it->second.begin(), it->second.end(), [](const ExtendedEdgeInfo& e) {
    return e.edge_type() == EdgeType::Has && e.endpoint()->kind == NodeType::Action;
  });
}
}  // namespace

bool is_leaf_action(const LeverageResult& result, const NodeKey& key) { return leaf_action(result.graph, key); }

std::vector<LeverageItem> build_leverage_items(const LeverageResult& result, bool leaf_only) {
  // The result holds maps keyed by node, so they are spread over a fresh dense index first. It
  // carries no unlock counts, which are therefore worked out again from the graph.
  detail::DenseGraph dense(result.graph);
  return detail::leverage_items(result.graph, dense, detail::dense_scores(dense, result.scores),
                                detail::dense_scores(dense, result.leverage), detail::unlock_counts(result.graph, dense), leaf_only);
}

std::vector<LeverageItem> detail::model_items(const ExtendedGraph& graph, bool leaf_only) {
  if (graph.nodes.empty()) return {};
  LaplacianValues values = solve_laplacian_values(graph);
  return leverage_items(graph, values.dense, values.scores, values.leverage, values.unlocks, leaf_only);
}

std::vector<LeverageItem> detail::leverage_items(const ExtendedGraph& g, const DenseGraph& dense,
                                                 const std::vector<double>& scores, const std::vector<double>& leverage,
                                                 const std::vector<uint32_t>& unlocks, bool leaf_only) {
  std::vector<LeverageItem> items;
  // Index order of the nodes is the node set's order.
  for (uint32_t k = 0; k < dense.node_count; ++k) {
    const NodeKey& key = dense.index.key(k);
    if (!dense.open_action(k)) continue;
    if (leaf_only && !leaf_action(g, key)) continue;
    double a = scores[k];
    double b = leverage[k];
    // The second term keeps an item alive when one factor is 0. With a = 0.5 and b = 2 the score
    // is 1 + 2.5 * kDamping; with b = 0 it is still 0.5 * kDamping.
    double v = a * b + (a + b) * kDamping;
    double score = v > 0.0 ? v : 0.0;
    // A NaN has already become 0 above, so it is dropped here together with the negligible scores.
    if (score <= 1e-12) continue;
    LeverageItem item;
    item.kind = key.kind;
    item.node_id = key.id;
    // Incoming NEEDS edges start at the nodes that wait for this one; only those in the graph's
    // blocked set are listed.
    if (auto in = g.incoming.find(key); in != g.incoming.end())
      for (const auto& e : in->second)
        if (e.edge_type() == EdgeType::Needs && g.blocked.contains(e.endpoint())) item.directly_blocks.push_back(node_label(e.endpoint()));
    item.transitive_unlocks = unlocks[k];
    item.score = score;
    items.push_back(std::move(item));
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const LeverageItem& x, const LeverageItem& y) { return score_before(x.score, y.score); });
  return items;
}

std::vector<BlockerChainItem> blocker_chain(const LeverageResult& result, const NodeKey& target) {
  const ExtendedGraph& g = result.graph;
  std::vector<BlockerChainItem> items;
  auto start = g.nodes.find(target);
  if (start == g.nodes.end()) return items;

  // Labels of every node with a NEEDS edge into a prerequisite, computed once per prerequisite.
  std::unordered_map<const NodeKey*, std::vector<std::string>> blocks_of;
  auto blocks = [&](const NodeKey& t) -> const std::vector<std::string>& {
    auto [it, inserted] = blocks_of.try_emplace(&t);
    if (inserted)
      if (auto in = g.incoming.find(t); in != g.incoming.end())
        for (const auto& e : in->second)
          if (e.edge_type() == EdgeType::Needs) it->second.push_back(node_label(e.endpoint()));
    return it->second;
  };

  // One pending step of the depth-first walk. `carry` is the product of the edge weights from the
  // target down to `key`, and `path` holds the keys on that way, copied per frame so that sibling
  // branches do not affect each other.
  struct Frame {
    const NodeKey* key;
    uint64_t depth;
    double carry;
    std::vector<const NodeKey*> path;
  };
  std::vector<Frame> stack;
  stack.push_back({&*start, 0, 1.0, {&*start}});
  // The item cap applies to items as they are found, before the sort, so it bounds the walk and
  // does not pick the highest contributions.
  while (!stack.empty() && items.size() < kMaxBlockerItems) {
    Frame f = std::move(stack.back());
    stack.pop_back();
    if (f.depth >= kMaxBlockerDepth) continue;
    auto out = g.outgoing.find(*f.key);
    if (out == g.outgoing.end()) continue;
    for (const auto& e : out->second) {
      const NodeKey& t = e.endpoint();
      // A prerequisite that is done or not an action is not listed, and the walk does not go on
      // through it.
      if (e.edge_type() != EdgeType::Needs || t.kind != NodeType::Action || g.is_done_action(t)) continue;
      // Only a repeat on the current path is cut, which ends cycles. A prerequisite reached by two
      // separate paths appears twice, each time with its own depth and contribution.
      if (std::any_of(f.path.begin(), f.path.end(), [&](const NodeKey* p) { return *p == t; })) continue;
      BlockerChainItem item;
      item.kind = t.kind;
      item.node_id = t.id;
      item.depth = f.depth + 1;
      // With weights 0.5 and then 0.8, a second-level prerequisite scoring 0.6 contributes 0.8 *
      // 0.5 * 0.6 = 0.24.
      double c = std::max(e.weight, 0.0) * f.carry * score_or_zero(result.scores, t);
      item.contribution = std::isnan(c) ? 0.0 : c;
      item.blocks = blocks(t);
      items.push_back(std::move(item));
      if (items.size() >= kMaxBlockerItems) break;
      Frame next{&t, f.depth + 1, f.carry * e.weight, f.path};
      next.path.push_back(&t);
      stack.push_back(std::move(next));
    }
  }
  std::stable_sort(items.begin(), items.end(), [](const BlockerChainItem& x, const BlockerChainItem& y) {
    return score_before(x.contribution, y.contribution);
  });
  return items;
}

// Each edge runs from the node that needs `target` to `target` itself, in the order of the
// incoming list; without such edges the result is empty.
std::vector<EdgeToRemove> incoming_needs_edges(const ExtendedGraph& graph, const NodeKey& target) {
  std::vector<EdgeToRemove> edges;
  if (auto in = graph.incoming.find(target); in != graph.incoming.end())
    for (const auto& e : in->second)
      if (e.edge_type() == EdgeType::Needs) edges.emplace_back(e.endpoint(), target, EdgeType::Needs);
  return edges;
}

WhatIfSide what_if_side(ExtendedGraph graph) {
  WhatIfSide side;
  // The items must be built before `blocked` is moved out, because building them reads that set.
  side.items = detail::model_items(graph, false);
  side.blocked = std::move(graph.blocked);
  return side;
}

WhatIfResult compare_what_if(const LeverageResult& before, const LeverageResult& after, std::string target_label,
                             size_t limit) {
  return compare_what_if(WhatIfSide{before.graph.blocked, build_leverage_items(before, false)},
                         WhatIfSide{after.graph.blocked, build_leverage_items(after, false)}, std::move(target_label), limit);
}

WhatIfResult compare_what_if(WhatIfSide before, WhatIfSide after, std::string target_label, size_t limit) {
  WhatIfResult out;
  out.target = std::move(target_label);
  // This is a plain set difference, so a blocked node that is absent from the later graph is
  // listed as well. The list is sorted by label and not cut to `limit`.
  for (const auto& k : before.blocked)
    if (!after.blocked.contains(k)) out.newly_unblocked.push_back(node_label(k));
  std::sort(out.newly_unblocked.begin(), out.newly_unblocked.end());

  out.before = std::move(before.items);
  out.after = std::move(after.items);
  std::unordered_map<std::string, double> before_scores;
  for (const auto& item : out.before) before_scores.emplace(node_label({item.kind, item.node_id}), item.score);
  for (const auto& item : out.after) {
    std::string label = node_label({item.kind, item.node_id});
    auto it = before_scores.find(label);
    // An item absent from the earlier list starts from 0, so its whole score counts as gain. Only
    // gains are kept: 0.4 to 0.7 is reported with delta 0.3, while a drop is left out.
    double b = it == before_scores.end() ? 0.0 : it->second;
    double delta = item.score - b;
    if (delta > 0.0) out.score_changes.push_back({std::move(label), b, item.score, delta});
  }
  std::stable_sort(out.score_changes.begin(), out.score_changes.end(),
                   [](const ScoreChange& x, const ScoreChange& y) { return score_before(x.delta, y.delta); });
  // The lists are cut only now, since the score comparison needs both in full; cut earlier, an
  // item just past the limit would look new.
  if (out.before.size() > limit) out.before.resize(limit);
  if (out.after.size() > limit) out.after.resize(limit);
  if (out.score_changes.size() > limit) out.score_changes.resize(limit);
  return out;
}

}  // namespace vinrow::analysis
