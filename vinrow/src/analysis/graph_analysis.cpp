#include "vinrow/analysis/graph_analysis.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_set>

#include "base/ids.hpp"
#include "vinrow/analysis/shared.hpp"

namespace vinrow::analysis {

using zazazizid::Value;
using zazazizid::executor::Row;

namespace {

// The labels of the seven node kinds; a fixed list, written into the query text.
constexpr std::string_view kNodeLabels = "'CATEGORY', 'ACTION', 'ENTITY', 'EVENT', 'CONDITION', 'CONCEPT', 'ENTRY'";

const Value* column(const Row& row, std::string_view name) { return row.get_value(name); }

// The column's text when it holds non-empty text.
std::optional<std::string> text_column(const Row& row, std::string_view name) {
  const Value* v = column(row, name);
  if (!v || v->kind() != Value::Kind::String || v->as_string().empty()) return std::nullopt;
  return v->as_string();
}

// A decimal 32-bit integer: optional sign, then digits only.
std::optional<int32_t> parse_i32(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
    if (v > (int64_t{1} << 31)) return std::nullopt;
  }
  if (negative) v = -v;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(v);
}

// A phase value: text parsed as a 32-bit integer; a number truncated toward zero and saturated
// (NaN gives 0); anything else none.
std::optional<int32_t> phase_of(const Value* v) {
  if (!v) return std::nullopt;
  if (v->kind() == Value::Kind::String) return parse_i32(v->as_string());
  if (v->kind() != Value::Kind::Number) return std::nullopt;
  double d = v->as_number();
  if (std::isnan(d)) return 0;
  if (d <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (d >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(d);
}

Value id_list(const std::vector<std::string>& ids) {
  std::vector<Value> items;
  items.reserve(ids.size());
  for (const auto& id : ids) items.push_back(Value::string(id));
  return Value::list(std::move(items));
}

std::vector<std::string> sorted(const std::unordered_set<std::string>& ids) {
  std::vector<std::string> out(ids.begin(), ids.end());
  std::sort(out.begin(), out.end());
  return out;
}

// The node rows: all typed nodes and entries, or the scope node and every one within 20 hops of it.
Result<std::vector<Row>> node_rows(const Graph& graph, std::optional<std::string_view> scope) {
  const std::string columns = "RETURN {0}.id AS node_id, labels({0})[0] AS node_label, {0}.phase AS node_phase";
  if (!scope) {
    auto r = graph.query(fmt::format("MATCH (n) WHERE labels(n)[0] IN [{}] ", kNodeLabels) + fmt::format(fmt::runtime(columns), "n"));
    if (!r) return std::unexpected(r.error());
    return std::move(r->rows);
  }
  std::map<std::string, Row> kept;  // ordered by id, bytewise
  std::unordered_set<std::string> visited;
  std::vector<std::string> frontier;
  auto seed = graph.query(fmt::format("MATCH (s {{id: $scope}}) WHERE labels(s)[0] IN [{}] ", kNodeLabels) +
                              fmt::format(fmt::runtime(columns), "s"),
                          {{"scope", Value::string(std::string(*scope))}});
  if (!seed) return std::unexpected(seed.error());
  for (auto& row : seed->rows) {
    auto id = text_column(row, "node_id");
    if (!id) continue;
    if (visited.insert(*id).second) frontier.push_back(*id);
    kept.try_emplace(*id, std::move(row));
  }
  const std::string forward = fmt::format("MATCH (a)-[]->(b) WHERE a.id IN $ids AND labels(b)[0] IN [{}] ", kNodeLabels) +
                              fmt::format(fmt::runtime(columns), "b");
  const std::string backward = fmt::format("MATCH (a)-[]->(b) WHERE b.id IN $ids AND labels(a)[0] IN [{}] ", kNodeLabels) +
                               fmt::format(fmt::runtime(columns), "a");
  for (int hop = 1; !frontier.empty(); ++hop) {
    std::sort(frontier.begin(), frontier.end());
    Value ids = id_list(frontier);
    auto out = graph.query(forward, {{"ids", ids}});
    if (!out) return std::unexpected(out.error());
    auto in = graph.query(backward, {{"ids", ids}});
    if (!in) return std::unexpected(in.error());
    std::vector<std::string> next;
    for (auto* rows : {&out->rows, &in->rows})
      for (auto& row : *rows) {
        auto id = text_column(row, "node_id");
        if (!id || !visited.insert(*id).second) continue;
        next.push_back(*id);
        kept.try_emplace(*id, std::move(row));
      }
    if (hop >= kScopeHops) break;
    frontier = std::move(next);
  }
  std::vector<Row> rows;
  rows.reserve(kept.size());
  for (auto& [id, row] : kept) rows.push_back(std::move(row));
  return rows;
}

}  // namespace

Result<ExtendedGraph> build_extended_graph(const Graph& graph, std::optional<std::string_view> scope) {
  auto rows = node_rows(graph, scope);
  if (!rows) return std::unexpected(rows.error());

  ExtendedGraph g;
  std::unordered_map<std::string, NodeType> kind_by_id;
  std::unordered_set<std::string> ids;
  for (const Row& row : *rows) {
    auto id = text_column(row, "node_id");
    if (!id) continue;
    ids.insert(*id);
    auto label = text_column(row, "node_label");
    if (!label) continue;
    auto kind = NodeType::from_str(*label);
    if (!kind) continue;
    kind_by_id.insert_or_assign(*id, *kind);
    g.phases.insert_or_assign(*id, phase_of(column(row, "node_phase")));
  }

  const std::string edge_columns =
      "RETURN e, a.id AS from_id, labels(a)[0] AS from_label, b.id AS to_id, labels(b)[0] AS to_label";
  std::vector<Row> edge_rows;
  if (!scope) {
    auto r = graph.query("MATCH (a)-[e]->(b) " + edge_columns);
    if (!r) return std::unexpected(r.error());
    edge_rows = std::move(r->rows);
  } else if (!ids.empty()) {
    auto r = graph.query("MATCH (a)-[e]->(b) WHERE a.id IN $ids AND b.id IN $ids " + edge_columns,
                         {{"ids", id_list(sorted(ids))}});
    if (!r) return std::unexpected(r.error());
    edge_rows = std::move(r->rows);
  }

  auto kind_of = [&](const Row& row, std::string_view label_column, const std::string& id) -> std::optional<NodeType> {
    if (auto label = text_column(row, label_column))
      if (auto k = NodeType::from_str(*label)) return k;
    auto it = kind_by_id.find(id);
    if (it == kind_by_id.end()) return std::nullopt;
    return it->second;
  };
  for (const Row& row : edge_rows) {
    const Value* e = column(row, "e");
    if (!e || e->kind() != Value::Kind::Edge) continue;
    auto from_id = text_column(row, "from_id");
    auto to_id = text_column(row, "to_id");
    if (!from_id || !to_id) continue;
    auto from_kind = kind_of(row, "from_label", *from_id);
    auto to_kind = kind_of(row, "to_label", *to_id);
    if (!from_kind || !to_kind) continue;
    const zazazizid::Edge& edge = e->as_edge();
    auto type = EdgeType::from_str(edge.label);
    if (!type) continue;
    // A stored weight that is not a finite number reads as 1.0.
    double raw = 1.0;
    if (const Value* w = edge.get_property("weight"); w && w->kind() == Value::Kind::Number && std::isfinite(w->as_number()))
      raw = w->as_number();
    NodeKey from{*from_kind, *from_id}, to{*to_kind, *to_id};
    double weight = (*type == EdgeType::Impacts || *type == EdgeType::Dynamic) ? raw : 1.0;
    if (*type == EdgeType::Needs && from.kind == NodeType::Action && to.kind == NodeType::Action) {
      auto ph = g.phases.find(to.id);
      if (ph == g.phases.end() || ph->second != 1) g.blocked.insert(from);
    }
    g.add_edge(from, to, *type, weight);
  }
  for (const auto& [id, kind] : kind_by_id) g.nodes.insert(NodeKey{kind, id});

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
