#include "vinrow/recent.hpp"

#include <fmt/core.h>

#include <algorithm>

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
  if (scope) {
    auto g = analysis::build_extended_graph(graph, scope);
    if (!g) return std::unexpected(g.error());
    if (g->nodes.empty()) return std::vector<RecentActivity>{};
    std::set<std::string> ids;
    for (const auto& k : g->nodes) ids.insert(k.id);
    std::vector<Value> items;
    for (const auto& id : ids) items.push_back(Value::string(id));
    params.emplace("ids", Value::list(std::move(items)));
  }
  const bool scoped = scope.has_value();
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

  std::vector<std::pair<TimeKey, RecentActivity>> work;
  work.reserve(entries->rows.size() + nodes->rows.size() + edges->rows.size());
  for (const auto& row : entries->rows) {
    const Value* v = row.get_value("e");
    if (!v || v->kind() != Value::Kind::Node) continue;
    auto entry = entry_from_node(v->as_node());
    if (!entry) continue;
    std::string t = newer_timestamp(present(entry->created_at), present(entry->updated_at));
    work.emplace_back(TimeKey(std::move(t)), TypedNode(std::move(*entry)));
  }
  for (const auto& row : nodes->rows) {
    const Value* v = row.get_value("n");
    if (!v || v->kind() != Value::Kind::Node) continue;
    auto node = node_from_storage(v->as_node());
    if (!node) continue;
    std::string t = newer_timestamp(present(node->created_at()), present(node->updated_at()));
    work.emplace_back(TimeKey(std::move(t)), std::move(*node));
  }
  for (const auto& row : edges->rows) {
    auto edge = typed_edge_from_row(row);
    if (!edge) continue;
    auto from = graph.get_node_by_id(edge->from_id());
    if (!from) return std::unexpected(from.error());
    auto to = graph.get_node_by_id(edge->to_id());
    if (!to) return std::unexpected(to.error());
    if (!*from || !*to) continue;
    std::string t = newer_timestamp(present(edge->created_at()), present(edge->updated_at()));
    work.emplace_back(TimeKey(std::move(t)), RecentEdge{std::move(*edge), std::move(**from), std::move(**to)});
  }
  std::stable_sort(work.begin(), work.end(), [](const auto& a, const auto& b) { return newer(a.first, b.first); });
  std::vector<RecentActivity> out;
  const size_t keep = std::min(work.size(), static_cast<size_t>(n));
  out.reserve(keep);
  for (size_t i = 0; i < keep; ++i) out.push_back(std::move(work[i].second));
  return out;
}

}  // namespace vinrow
