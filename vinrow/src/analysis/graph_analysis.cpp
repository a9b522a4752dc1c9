#include "vinrow/analysis/graph_analysis.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_set>

#include "base/ids.hpp"
#include "vinrow/analysis/shared.hpp"
#include "vinrow/analysis/stored_graph.hpp"
#include "../nodes/node_fields.hpp"
#include "zazazizid/storage/graph_cache.hpp"

namespace vinrow::analysis {

using zazazizid::Value;
using zazazizid::executor::Row;

namespace {

const Value* column(const Row& row, std::string_view name) { return row.get_value(name); }

// The node labels the snapshot takes in.
constexpr std::string_view kSnapshotLabels[] = {"CATEGORY", "ACTION", "ENTITY", "EVENT", "CONDITION", "CONCEPT", "ENTRY"};

bool snapshot_label(std::string_view label) {
  return std::find(std::begin(kSnapshotLabels), std::end(kSnapshotLabels), label) != std::end(kSnapshotLabels);
}

std::string_view first_label(const zazazizid::NodeRef& n) { return StoredGraph::first_label(n); }
std::optional<std::string> life_id(const zazazizid::NodeRef& n) { return StoredGraph::id_of(n); }

struct NodeRow {
  std::string id;
  std::string_view label;
  std::optional<Value> phase;
};

// The node rows: all nodes whose first label is one of the seven kinds, or the scope node and every
// such node within 20 hops of it, edges taken in either direction. Rows are kept per id, the first
// found winning, in ascending id order for a scope.
std::vector<NodeRow> node_rows(const zazazizid::GraphCache& g, std::optional<std::string_view> scope) {
  std::vector<NodeRow> rows;
  auto row_of = [](const zazazizid::NodeRef& n, std::string id) {
    return NodeRow{std::move(id), first_label(n), n.get_property("phase")};
  };
  if (!scope) {
    for (const auto& [sid, n] : g.nodes()) {
      if (!snapshot_label(first_label(n))) continue;
      if (auto id = life_id(n)) rows.push_back(row_of(n, std::move(*id)));
    }
    return rows;
  }
  // Nodes by the id that queries see.
  std::unordered_map<std::string, std::vector<zazazizid::NodeRef>> by_id;
  for (const auto& [sid, n] : g.nodes())
    if (auto id = life_id(n)) by_id[*id].push_back(n);
  std::map<std::string, NodeRow> kept;
  std::unordered_set<std::string> visited;
  std::vector<std::string> frontier;
  if (auto it = by_id.find(std::string(*scope)); it != by_id.end())
    for (const auto& n : it->second) {
      if (!snapshot_label(first_label(n))) continue;
      if (visited.insert(it->first).second) frontier.push_back(it->first);
      kept.try_emplace(it->first, row_of(n, it->first));
    }
  for (int hop = 1; !frontier.empty(); ++hop) {
    std::sort(frontier.begin(), frontier.end());
    std::vector<std::string> next;
    auto reach = [&](const zazazizid::NodeRef& other) {
      if (!snapshot_label(first_label(other))) return;
      auto id = life_id(other);
      if (!id || !visited.insert(*id).second) return;
      next.push_back(*id);
      kept.try_emplace(*id, row_of(other, *id));
    };
    for (bool forward : {true, false})
      for (const auto& id : frontier)
        for (const auto& n : by_id[id])
          for (const auto& e : forward ? g.get_outgoing_edges(n.id()) : g.get_incoming_edges(n.id()))
            reach(forward ? e.to() : e.from());
    if (hop >= kScopeHops) break;
    frontier = std::move(next);
  }
  rows.reserve(kept.size());
  for (auto& [id, row] : kept) rows.push_back(std::move(row));
  return rows;
}

}  // namespace

Result<ExtendedGraph> build_extended_graph(const Graph& graph, std::optional<std::string_view> scope) {
  // The snapshot reads one copy of the stored graph, as the equivalent queries would see it, but in
  // one pass: a query over every edge of a large graph runs into the executor's memory limit.
  auto stored = StoredGraph::read(graph);
  if (!stored) return std::unexpected(stored.error());
  const zazazizid::GraphCache& store = stored->cache();
  std::vector<NodeRow> rows = node_rows(store, scope);

  ExtendedGraph g;
  std::unordered_map<std::string, NodeType> kind_by_id;
  std::unordered_set<std::string> ids;
  kind_by_id.reserve(rows.size());
  ids.reserve(rows.size());
  g.phases.reserve(rows.size());
  g.nodes.reserve(rows.size());
  g.outgoing.reserve(rows.size());
  g.incoming.reserve(rows.size());
  for (const NodeRow& row : rows) {
    ids.insert(row.id);
    auto kind = NodeType::from_str(row.label);
    if (!kind) continue;
    kind_by_id.insert_or_assign(row.id, *kind);
    g.phases.insert_or_assign(row.id, vinrow::detail::phase_value(row.phase ? &*row.phase : nullptr));
  }

  // The node rows' keys first: the edges' ends then mostly find themselves already present.
  for (const auto& [id, kind] : kind_by_id) g.nodes.insert(NodeKey{kind, id});

  auto kind_of = [&](const zazazizid::NodeRef& n, const std::string& id) -> std::optional<NodeType> {
    if (auto k = NodeType::from_str(first_label(n))) return k;
    auto it = kind_by_id.find(id);
    if (it == kind_by_id.end()) return std::nullopt;
    return it->second;
  };
  if (!scope || !ids.empty()) {
    // Each stored node's id, read once rather than once per edge end.
    std::vector<std::optional<std::optional<std::string>>> id_by_record;
    auto id_of = [&](const zazazizid::NodeRef& n) -> const std::optional<std::string>& {
      if (n.index() >= id_by_record.size()) id_by_record.resize(n.index() + 1);
      auto& slot = id_by_record[n.index()];
      if (!slot) slot = life_id(n);
      return *slot;
    };
    for (const auto& [sid, e] : store.edges()) {
      zazazizid::NodeRef a = e.from(), b = e.to();
      std::optional<std::string> from_id = id_of(a);
      std::optional<std::string> to_id = id_of(b);
      if (!from_id || !to_id) continue;
      if (scope && (!ids.contains(*from_id) || !ids.contains(*to_id))) continue;
      auto from_kind = kind_of(a, *from_id);
      auto to_kind = kind_of(b, *to_id);
      if (!from_kind || !to_kind) continue;
      auto type = EdgeType::from_str(e.label());
      if (!type) continue;
      // A stored weight that is not a finite number reads as 1.0.
      double raw = 1.0;
      if (auto w = e.get_property("weight"); w && w->kind() == Value::Kind::Number && std::isfinite(w->as_number()))
        raw = w->as_number();
      NodeKey from{*from_kind, std::move(*from_id)}, to{*to_kind, std::move(*to_id)};
      double weight = (*type == EdgeType::Impacts || *type == EdgeType::Dynamic) ? raw : 1.0;
      if (*type == EdgeType::Needs && from.kind == NodeType::Action && to.kind == NodeType::Action) {
        auto ph = g.phases.find(to.id);
        if (ph == g.phases.end() || ph->second != 1) g.blocked.insert(from);
      }
      g.add_edge(from, to, *type, weight);
    }
  }

  auto activations = get_node_activations(graph);
  if (!activations) return std::unexpected(activations.error());
  for (auto& a : *activations) g.activations.insert_or_assign(NodeKey{a.kind, std::move(a.node_id)}, a.activation);
  return g;
}

Result<std::vector<NodeActivation>> get_node_activations(const Graph& graph) {
  auto r = graph.query("MATCH (a:NODEACTIVATION) RETURN a");
  if (!r) return std::unexpected(r.error());
  std::vector<NodeActivation> out;
  for (const Row& row : r->rows) {
    const Value* v = column(row, "a");
    if (!v || v->kind() != Value::Kind::Node) continue;
    const zazazizid::Node& node = v->as_node();
    const Value* kind_v = node.get_property("kind");
    if (!kind_v || kind_v->kind() != Value::Kind::String) continue;
    auto kind = NodeType::from_str(kind_v->as_string());
    if (!kind) continue;
    NodeActivation a;
    a.kind = *kind;
    if (const Value* id = node.get_property("node_id"); id && id->kind() == Value::Kind::String) a.node_id = id->as_string();
    std::string name = "identity";
    if (const Value* n = node.get_property("activation"); n && n->kind() == Value::Kind::String) name = n->as_string();
    double param = 0.5;
    if (const Value* p = node.get_property("param"); p && p->kind() == Value::Kind::Number) param = p->as_number();
    a.activation = Activation::from_name(name, param);
    out.push_back(std::move(a));
  }
  return out;
}

Result<void> set_node_activation(const Graph& graph, std::string_view kind, std::string_view node_id,
                                 const Activation& activation) {
  // Every stored activation carries a fresh revision: the insert never coincides with an older
  // node of the same content, and the delete that follows spares exactly the new one.
  std::string revision = base::uuid_v4();
  QueryParams params{{"kind", Value::string(std::string(kind))},
                     {"node_id", Value::string(std::string(node_id))},
                     {"activation", Value::string(std::string(activation.name()))},
                     {"revision", Value::string(revision)}};
  std::string insert = "INSERT (:NODEACTIVATION {kind: $kind, node_id: $node_id, activation: $activation";
  if (activation.function == Activation::Function::Threshold) {
    insert += ", param: $param";
    params.emplace("param", Value::number(activation.param));
  }
  insert += ", revision: $revision})";
  auto r = graph.query(insert, params);
  if (!r) return std::unexpected(r.error());
  // Replacing the older ones: a failure here leaves them beside the new one, which is read last.
  (void)graph.query(
      "MATCH (a:NODEACTIVATION {kind: $kind, node_id: $node_id}) WHERE a.revision IS NULL OR a.revision <> $revision "
      "DELETE a",
      {{"kind", params.at("kind")}, {"node_id", params.at("node_id")}, {"revision", params.at("revision")}});
  return {};
}

Result<void> remove_node_activation(const Graph& graph, std::string_view kind, std::string_view node_id) {
  auto r = graph.query("MATCH (a:NODEACTIVATION {kind: $kind, node_id: $node_id}) DELETE a",
                       {{"kind", Value::string(std::string(kind))}, {"node_id", Value::string(std::string(node_id))}});
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<PageRank2Result> run_pagerank2(const Graph& graph, std::optional<std::string_view> scope) {
  auto g = build_extended_graph(graph, scope);
  if (!g) return std::unexpected(g.error());
  return compute_pagerank2_model(std::move(*g));
}

namespace {
Result<ExtendedGraph> graph_without(const Graph& graph, const std::vector<EdgeToRemove>& edges,
                                    std::optional<std::string_view> scope) {
  auto g = build_extended_graph(graph, scope);
  if (!g) return std::unexpected(g.error());
  remove_specific_edges_from_outgoing(g->outgoing, edges);
  g->incoming = rebuild_incoming_from_outgoing(g->outgoing);
  g->recompute_blocked();
  return g;
}

Result<NodeKey> parse_target(std::string_view kind, std::string_view node_id) {
  auto k = NodeType::from_str(kind);
  if (!k) return std::unexpected(VinrowError::invalid_argument(fmt::format("Unknown node type: {}", kind)));
  return NodeKey{*k, std::string(node_id)};
}
}  // namespace

Result<PageRank2Result> run_pagerank2_without_edges(const Graph& graph, const std::vector<EdgeToRemove>& edges,
                                                    std::optional<std::string_view> scope) {
  auto g = graph_without(graph, edges, scope);
  if (!g) return std::unexpected(g.error());
  return compute_pagerank2_model(std::move(*g));
}

Result<std::vector<LeverageItem>> find_leverage(const Graph& graph, std::optional<std::string_view> scope, bool leaf_only) {
  auto g = build_extended_graph(graph, scope);
  if (!g) return std::unexpected(g.error());
  return build_leverage_items(run_laplacian_model(std::move(*g)), leaf_only);
}

Result<std::vector<BlockerChainItem>> find_leverage_for(const Graph& graph, std::string_view kind, std::string_view node_id,
                                                        std::optional<std::string_view> scope) {
  auto target = parse_target(kind, node_id);
  if (!target) return std::unexpected(target.error());
  auto g = build_extended_graph(graph, scope);
  if (!g) return std::unexpected(g.error());
  return blocker_chain(run_laplacian_model(std::move(*g)), *target);
}

Result<WhatIfResult> what_if_completed(const Graph& graph, std::string_view kind, std::string_view node_id, size_t limit,
                                       std::optional<std::string_view> scope) {
  auto target = parse_target(kind, node_id);
  if (!target) return std::unexpected(target.error());
  auto first = build_extended_graph(graph, scope);
  if (!first) return std::unexpected(first.error());
  LeverageResult before = run_laplacian_model(std::move(*first));
  auto second = graph_without(graph, incoming_needs_edges(before.graph, *target), scope);
  if (!second) return std::unexpected(second.error());
  LeverageResult after = run_laplacian_model(std::move(*second));
  return compare_what_if(before, after, fmt::format("{}:{}", kind, node_id), limit);
}

}  // namespace vinrow::analysis
