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
#include "analysis/dense.hpp"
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
  // The snapshot reads the published graph (shared, not copied), as the equivalent queries would see
  // it, but in one pass: a query over every edge of a large graph runs into the executor's memory
  // limit.
  auto stored = StoredGraph::read(graph);
  if (!stored) return std::unexpected(stored.error());
  const zazazizid::GraphCache& store = stored->cache();
  std::vector<NodeRow> rows = node_rows(store, scope);

  ExtendedGraph g;
  std::unordered_map<std::string, NodeType> kind_by_id;
  std::unordered_set<std::string> ids;  // the scope's node ids; only a scope needs them
  kind_by_id.reserve(rows.size());
  if (scope) ids.reserve(rows.size());
  g.phases.reserve(rows.size());
  g.nodes.reserve(rows.size());
  g.outgoing.reserve(rows.size());
  g.incoming.reserve(rows.size());
  for (const NodeRow& row : rows) {
    if (scope) ids.insert(row.id);
    auto kind = NodeType::from_str(row.label);
    if (!kind) continue;
    kind_by_id.insert_or_assign(row.id, *kind);
    g.phases.insert_or_assign(row.id, vinrow::detail::phase_value(row.phase ? &*row.phase : nullptr));
  }
  std::vector<NodeRow>().swap(rows);  // read once; freed before the edges are

  // The node rows' keys first: the edges' ends then mostly find themselves already present.
  for (const auto& [id, kind] : kind_by_id) g.nodes.insert(NodeKey{kind, id});

  if (!scope || !ids.empty()) {
    // What each stored node reads as, worked out once per node rather than once per edge end: its
    // id, its kind, whether a scope takes it in, and where its keys' entries in the node set and
    // the adjacency maps are. The edges then meet the maps only through those entries, and the maps
    // receive their keys in the order edge-by-edge insertion would give them (their iteration
    // order, and with it the models' sums, stays the same).
    struct End {
      bool read = false;
      bool usable = false;  // a text id and a kind, and inside the scope when there is one
      const NodeKey* key = nullptr;  // in the snapshot's key pool when usable
      bool in_nodes = false;
      std::vector<ExtendedEdgeInfo>* out = nullptr;
      std::vector<ExtendedEdgeInfo>* in = nullptr;
    };
    std::vector<End> ends;
    auto read_end = [&](const zazazizid::NodeRef& n) {
      if (n.index() >= ends.size()) ends.resize(n.index() + 1);
      End& end = ends[n.index()];
      if (end.read) return;
      end.read = true;
      auto id = life_id(n);
      if (!id || (scope && !ids.contains(*id))) return;
      std::optional<NodeType> kind = NodeType::from_str(first_label(n));
      if (!kind)
        if (auto it = kind_by_id.find(*id); it != kind_by_id.end()) kind = it->second;
      if (!kind) return;
      end.usable = true;
      end.key = &*g.keys->insert(NodeKey{*kind, std::move(*id)}).first;
    };
    // Edge labels by their text: a graph has few.
    std::vector<std::pair<std::string, std::optional<EdgeType>>> edge_types;
    auto type_of = [&](std::string_view label) {
      for (const auto& [text, type] : edge_types)
        if (text == label) return type;
      return edge_types.emplace_back(std::string(label), EdgeType::from_str(label)).second;
    };
    if (store.node_count()) ends.reserve(store.node_count());
    // The typed edges between usable ends, in stored order. Walked twice: first to take in the ends
    // and count each end's edges, so that every adjacency list is allocated once, then to fill the
    // lists; nothing per edge is held between the two walks.
    auto each_typed = [&](auto&& visit) {
      for (const auto& [sid, e] : store.edges()) {
        const zazazizid::NodeRef a = e.from(), b = e.to();
        // Both ends are read before either is held: reading one may grow `ends`.
        read_end(a);
        read_end(b);
        End& from = ends[a.index()];
        End& to = ends[b.index()];
        if (!from.usable || !to.usable) continue;
        auto type = type_of(e.label());
        if (!type) continue;
        double weight = 1.0;
        if (*type == EdgeType::Impacts || *type == EdgeType::Dynamic) {
          // A stored weight that is not a finite number reads as 1.0.
          if (auto w = e.get_property("weight"); w && w->kind() == Value::Kind::Number && std::isfinite(w->as_number()))
            weight = w->as_number();
        }
        visit(from, to, a.index(), b.index(), *type, weight);
      }
    };
    std::vector<uint32_t> out_count, in_count;
    each_typed([&](End& from, End& to, uint32_t a, uint32_t b, EdgeType type, double) {
      if (type == EdgeType::Needs && from.key->kind == NodeType::Action && to.key->kind == NodeType::Action) {
        auto ph = g.phases.find(to.key->id);
        if (ph == g.phases.end() || ph->second != 1) g.blocked.insert(*from.key);
      }
      // As ExtendedGraph::add_edge: both ends join the node set; ABOUT edges go no further.
      for (End* end : {&from, &to})
        if (!end->in_nodes) {
          g.nodes.insert(*end->key);
          end->in_nodes = true;
        }
      if (type == EdgeType::About) return;
      if (ends.size() > out_count.size()) {
        out_count.resize(ends.size());
        in_count.resize(ends.size());
      }
      ++out_count[a];
      ++in_count[b];
    });
    decltype(kind_by_id)().swap(kind_by_id);  // every end has been read
    each_typed([&](End& from, End& to, uint32_t a, uint32_t b, EdgeType type, double weight) {
      if (type == EdgeType::About) return;
      if (!from.out) {
        from.out = &g.outgoing[*from.key];
        from.out->reserve(from.out->size() + out_count[a]);
      }
      if (!to.in) {
        to.in = &g.incoming[*to.key];
        to.in->reserve(to.in->size() + in_count[b]);
      }
      from.out->push_back({KeyRef(*to.key), weight, type});
      to.in->push_back({KeyRef(*from.key), weight, type});
    });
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
  return detail::model_items(*g, leaf_only);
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
  const std::vector<EdgeToRemove> removed = incoming_needs_edges(*first, *target);
  // The first snapshot is gone before the second is read.
  WhatIfSide before = what_if_side(std::move(*first));
  auto second = graph_without(graph, removed, scope);
  if (!second) return std::unexpected(second.error());
  return compare_what_if(std::move(before), what_if_side(std::move(*second)), fmt::format("{}:{}", kind, node_id), limit);
}

}  // namespace vinrow::analysis
