#include "vinrow/recent.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <variant>

#include "base/time.hpp"
#include "graph_scan.hpp"
#include "vinrow/analysis/graph_analysis.hpp"
#include "vinrow/edges.hpp"
#include "vinrow/gql.hpp"
#include "vinrow/nodes.hpp"

namespace vinrow {

using zazazizid::Value;

namespace {


// A sort key for an activity time: instants first (newest first), then unreadable texts bytewise
// (largest first). One key per item keeps the comparison a strict weak order.
struct TimeKey {
  std::optional<base::SysTime> instant;
  std::string text;
  explicit TimeKey(std::string t) : text(std::move(t)) {
    if (auto p = base::parse_rfc3339(text)) instant = p->instant;
  }
};

bool newer(const TimeKey& a, const TimeKey& b) {
  if (a.instant && b.instant) return *a.instant > *b.instant;
  if (a.instant || b.instant) return a.instant.has_value();
  return a.text > b.text;
}

std::optional<std::string> present(const std::string& s) { return s; }

// Whether `x.id IN $ids` holds: a text id among the scope's ids.
template <class Ref>
bool in_scope(const Ref& r, const std::set<std::string>* ids) {
  if (!ids) return true;
  auto id = scan::field(r, "id");
  return id && id->kind() == Value::Kind::String && ids->contains(id->as_string());
}

struct NewestRows {
  std::vector<zazazizid::NodeRef> entries, nodes;
  struct EdgeRow {
    zazazizid::EdgeRef edge;
    std::optional<Value> from_id, to_id;
  };
  std::vector<EdgeRow> edges;
};

// Whether the element has no value under `name` (absent or null): such keys sort after every text.
template <class Ref>
bool unkeyed(const Ref& r, std::string_view name) {
  auto v = r.get_property(name);
  return !v || v->is_null();
}

// The rows of the three statements of get_recent_activity, read through the graph's ordered
// indexes: the first n in the statements' order (texts byte by byte, largest first; absent keys
// last; equal keys in reading order: entries as the ENTRY list holds them; typed nodes in record
// order; edges by their start node's record, then as its outgoing edges come). Only what is kept
// is read, unless fewer than n keys are texts: the rest then come from a walk in reading order.
// None when some key is neither a text nor absent, for the statements to answer.
std::optional<NewestRows> newest_rows(const zazazizid::GraphCache& g, size_t n, const std::set<std::string>* ids) {
  NewestRows rows;
  auto entry_kinds = g.visit_texts_descending("ENTRY", "created_at", [&](std::string_view, const zazazizid::NodeRef& e) {
    if (in_scope(e, ids)) rows.entries.push_back(e);
    return rows.entries.size() < n;
  });
  if (entry_kinds.numbers || entry_kinds.others) return std::nullopt;
  if (rows.entries.size() < n)
    for (const auto& e : g.get_nodes_by_label("ENTRY"))
      if (unkeyed(e, "created_at") && in_scope(e, ids) && (rows.entries.push_back(e), rows.entries.size() == n)) break;

  // Each kind's index gives its own first n; the first n of all are among them. A node is taken
  // from the index of its first label only, so it comes once.
  std::vector<std::pair<std::string, zazazizid::NodeRef>> typed;
  for (std::string_view kind : scan::kGraphKinds) {
    size_t taken = 0;
    auto kinds = g.visit_texts_descending(kind, "updated_at", [&](std::string_view key, const zazazizid::NodeRef& node) {
      if (node.label(0) != kind || !in_scope(node, ids)) return true;
      // A node listed twice under its label is met twice in a row.
      if (taken && typed.back().second == node) return true;
      typed.emplace_back(std::string(key), node);
      return ++taken < n;
    });
    if (kinds.numbers || kinds.others) return std::nullopt;
  }
  std::sort(typed.begin(), typed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second.index() < b.second.index();
  });
  if (typed.size() > n) typed.erase(typed.begin() + static_cast<std::ptrdiff_t>(n), typed.end());
  for (auto& [key, node] : typed) rows.nodes.push_back(node);
  if (rows.nodes.size() < n)
    for (const auto& node : scan::labelled(g, scan::kGraphKinds))
      if (scan::first_label_is_graph_kind(node) && unkeyed(node, "updated_at") && in_scope(node, ids) &&
          (rows.nodes.push_back(node), rows.nodes.size() == n))
        break;

  std::vector<zazazizid::EdgeRef> edges;
  auto edge_kinds = g.visit_edge_texts_descending("created_at", [&](std::string_view, const zazazizid::EdgeRef& e) {
    if (in_scope(e.from(), ids) && in_scope(e.to(), ids)) edges.push_back(e);
    return edges.size() < n;
  });
  if (edge_kinds.numbers || edge_kinds.others) return std::nullopt;
  for (auto it = g.nodes().begin(); edges.size() < n && it != g.nodes().end(); ++it) {
    const auto& [sid, a] = *it;
    if (!in_scope(a, ids)) continue;
    for (const auto& e : g.get_outgoing_edges(sid))
      if (unkeyed(e, "created_at") && in_scope(e.to(), ids) && (edges.push_back(e), edges.size() == n)) break;
  }
  for (const auto& e : edges) rows.edges.push_back({e, scan::field(e.from(), "id"), scan::field(e.to(), "id")});
  return rows;
}

}  // namespace

std::string ids_as_in_list(const std::set<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += ", ";
    out += '\'';
    out += escape_gql(id);
    out += '\'';
  }
  return out;
}

std::string newer_timestamp(const std::optional<std::string>& first, const std::optional<std::string>& second) {
  if (!first && !second) return {};
  if (!first) return *second;
  if (!second) return *first;
  auto a = base::parse_rfc3339(*first), b = base::parse_rfc3339(*second);
  if (a && b) return a->instant > b->instant ? *first : *second;
  return *first > *second ? *first : *second;
}

Result<std::vector<RecentActivity>> get_recent_activity(const Graph& graph, std::optional<int32_t> limit,
                                                        std::optional<std::string_view> scope) {
  const int32_t n = limit.value_or(20);
  if (n < 1) return std::vector<RecentActivity>{};

  // The scope's ids travel as one bound list, never as query text.
  QueryParams params;
  std::set<std::string> ids;
  if (scope) {
    auto g = analysis::build_extended_graph(graph, scope);
    if (!g) return std::unexpected(g.error());
    if (g->nodes.empty()) return std::vector<RecentActivity>{};
    for (const auto& k : g->nodes) ids.insert(k.id);
    std::vector<Value> items;
    for (const auto& id : ids) items.push_back(Value::string(id));
    params.emplace("ids", Value::list(std::move(items)));
  }
  const bool scoped = scope.has_value();

  // An edge waits as it is until it is among the newest items: only then are its two ends read.
  std::vector<std::pair<TimeKey, std::variant<RecentActivity, TypedEdge>>> work;
  auto add_entry = [&](const zazazizid::Node& stored) {
    auto entry = entry_from_node(stored);
    if (!entry) return;
    std::string t = newer_timestamp(present(entry->created_at), present(entry->updated_at));
    work.emplace_back(TimeKey(std::move(t)), RecentActivity(TypedNode(std::move(*entry))));
  };
  auto add_node = [&](const zazazizid::Node& stored) {
    auto node = node_from_storage(stored);
    if (!node) return;
    std::string t = newer_timestamp(present(node->created_at()), present(node->updated_at()));
    work.emplace_back(TimeKey(std::move(t)), RecentActivity(std::move(*node)));
  };
  auto add_edge = [&](std::optional<TypedEdge> edge) {
    if (!edge) return;
    std::string t = newer_timestamp(present(edge->created_at()), present(edge->updated_at()));
    work.emplace_back(TimeKey(std::move(t)), std::move(*edge));
  };

  auto published = scan::published(graph);
  if (!published) return std::unexpected(published.error());
  if (auto rows = newest_rows(**published, static_cast<size_t>(n), scoped ? &ids : nullptr)) {
    work.reserve(rows->entries.size() + rows->nodes.size() + rows->edges.size());
    for (const auto& e : rows->entries) add_entry(scan::readable(e));
    for (const auto& node : rows->nodes) add_node(scan::readable(node));
    for (const auto& r : rows->edges) {
      if (!r.from_id || r.from_id->kind() != Value::Kind::String || !r.to_id || r.to_id->kind() != Value::Kind::String) continue;
      add_edge(typed_edge(r.edge, r.from_id->as_string(), r.to_id->as_string()));
    }
  } else {
    const std::string entries_q = fmt::format("MATCH (e:ENTRY) {}RETURN e ORDER BY e.created_at DESC LIMIT {}",
                                              scoped ? "WHERE e.id IN $ids " : "", n);
    const std::string nodes_q = fmt::format("MATCH (n) WHERE labels(n)[0] IN [{}] {}RETURN n ORDER BY n.updated_at DESC LIMIT {}",
                                            scan::kGraphKindLabels, scoped ? "AND n.id IN $ids " : "", n);
    const std::string edges_q =
        fmt::format("MATCH (a)-[e]->(b) {}RETURN e, a.id AS from_id, b.id AS to_id ORDER BY e.created_at DESC LIMIT {}",
                    scoped ? "WHERE a.id IN $ids AND b.id IN $ids " : "", n);
    auto entries = graph.query(entries_q, params);
    if (!entries) return std::unexpected(entries.error());
    auto nodes = graph.query(nodes_q, params);
    if (!nodes) return std::unexpected(nodes.error());
    auto edges = graph.query(edges_q, params);
    if (!edges) return std::unexpected(edges.error());
    work.reserve(entries->rows.size() + nodes->rows.size() + edges->rows.size());
    for (const auto& row : entries->rows)
      if (const Value* v = row.get_value("e"); v && v->kind() == Value::Kind::Node) add_entry(v->as_node());
    for (const auto& row : nodes->rows)
      if (const Value* v = row.get_value("n"); v && v->kind() == Value::Kind::Node) add_node(v->as_node());
    for (const auto& row : edges->rows) add_edge(typed_edge_from_row(row));
  }
  std::stable_sort(work.begin(), work.end(), [](const auto& a, const auto& b) { return newer(a.first, b.first); });
  // An edge whose end cannot be read as a typed node is left out, and the next item takes its place.
  std::vector<RecentActivity> out;
  for (auto it = work.begin(); it != work.end() && out.size() < static_cast<size_t>(n); ++it) {
    if (auto* ready = std::get_if<RecentActivity>(&it->second)) {
      out.push_back(std::move(*ready));
      continue;
    }
    auto& edge = std::get<TypedEdge>(it->second);
    auto from = graph.get_node_by_id(edge.from_id());
    if (!from) return std::unexpected(from.error());
    auto to = graph.get_node_by_id(edge.to_id());
    if (!to) return std::unexpected(to.error());
    if (*from && *to) out.push_back(RecentEdge{std::move(edge), std::move(**from), std::move(**to)});
  }
  return out;
}

}  // namespace vinrow
