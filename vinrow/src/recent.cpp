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

// The first `keep` of a statement's rows under "ORDER BY <text key> DESC LIMIT keep", worked out
// over the published graph: keys that are texts compare byte by byte, absent ones come last, equal
// ones keep their reading order. A key of any other kind gives up (none), and the statement itself
// answers then, with the database's ordering of mixed kinds.
template <class Ref>
class NewestFirst {
 public:
  explicit NewestFirst(size_t keep) : keep_(keep) {}
  // False once a key is neither a text nor absent.
  bool offer(const Ref& ref, std::optional<zazazizid::Value> key) {
    if (key && key->kind() != Value::Kind::String && !key->is_null()) return false;
    Kept k{key && !key->is_null() ? std::optional<std::string>(key->as_string()) : std::nullopt, seq_++, ref};
    if (heap_.size() < keep_) {
      heap_.push_back(std::move(k));
      std::push_heap(heap_.begin(), heap_.end(), before);
    } else if (keep_ && before(k, heap_.front())) {
      std::pop_heap(heap_.begin(), heap_.end(), before);
      heap_.back() = std::move(k);
      std::push_heap(heap_.begin(), heap_.end(), before);
    }
    return true;
  }
  // The kept rows, first first.
  std::vector<Ref> take() {
    std::sort_heap(heap_.begin(), heap_.end(), before);
    std::vector<Ref> out;
    out.reserve(heap_.size());
    for (auto& k : heap_) out.push_back(k.ref);
    return out;
  }

 private:
  struct Kept {
    std::optional<std::string> key;
    size_t seq;
    Ref ref;
  };
  // Whether `a` comes before `b` in the statement's order (the heap keeps the last one on top).
  static bool before(const Kept& a, const Kept& b) {
    if (a.key && b.key && *a.key != *b.key) return *a.key > *b.key;
    if (a.key.has_value() != b.key.has_value()) return a.key.has_value();
    return a.seq < b.seq;
  }
  size_t keep_;
  size_t seq_ = 0;
  std::vector<Kept> heap_;
};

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

// The rows of the three statements of get_recent_activity, read from the published graph in the
// order the statements read them (entries: the ENTRY list; typed nodes: the six kinds' lists in
// record order; edges: every node in record order, then its outgoing edges); none when a key is
// not a text.
std::optional<NewestRows> newest_rows(const zazazizid::GraphCache& g, size_t n, const std::set<std::string>* ids) {
  NewestRows rows;
  NewestFirst<zazazizid::NodeRef> entries(n), nodes(n);
  for (const auto& e : g.get_nodes_by_label("ENTRY"))
    if (in_scope(e, ids) && !entries.offer(e, e.get_property("created_at"))) return std::nullopt;
  for (const auto& node : scan::labelled(g, scan::kGraphKinds))
    if (scan::first_label_is_graph_kind(node) && in_scope(node, ids) && !nodes.offer(node, node.get_property("updated_at")))
      return std::nullopt;
  NewestFirst<zazazizid::EdgeRef> edges(n);
  for (const auto& [sid, a] : g.nodes()) {
    if (!in_scope(a, ids)) continue;
    for (const auto& e : g.get_outgoing_edges(sid))
      if (in_scope(e.to(), ids) && !edges.offer(e, e.get_property("created_at"))) return std::nullopt;
  }
  rows.entries = entries.take();
  rows.nodes = nodes.take();
  for (const auto& e : edges.take()) rows.edges.push_back({e, scan::field(e.from(), "id"), scan::field(e.to(), "id")});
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

  std::vector<std::pair<TimeKey, RecentActivity>> work;
  auto add_entry = [&](const zazazizid::Node& stored) {
    auto entry = entry_from_node(stored);
    if (!entry) return;
    std::string t = newer_timestamp(present(entry->created_at), present(entry->updated_at));
    work.emplace_back(TimeKey(std::move(t)), TypedNode(std::move(*entry)));
  };
  auto add_node = [&](const zazazizid::Node& stored) {
    auto node = node_from_storage(stored);
    if (!node) return;
    std::string t = newer_timestamp(present(node->created_at()), present(node->updated_at()));
    work.emplace_back(TimeKey(std::move(t)), std::move(*node));
  };
  auto add_edge = [&](std::optional<TypedEdge> edge) -> Result<void> {
    if (!edge) return {};
    auto from = graph.get_node_by_id(edge->from_id());
    if (!from) return std::unexpected(from.error());
    auto to = graph.get_node_by_id(edge->to_id());
    if (!to) return std::unexpected(to.error());
    if (!*from || !*to) return {};
    std::string t = newer_timestamp(present(edge->created_at()), present(edge->updated_at()));
    work.emplace_back(TimeKey(std::move(t)), RecentEdge{std::move(*edge), std::move(**from), std::move(**to)});
    return {};
  };

  auto published = scan::published(graph);
  if (!published) return std::unexpected(published.error());
  if (auto rows = newest_rows(**published, static_cast<size_t>(n), scoped ? &ids : nullptr)) {
    work.reserve(rows->entries.size() + rows->nodes.size() + rows->edges.size());
    for (const auto& e : rows->entries) add_entry(scan::readable(e));
    for (const auto& node : rows->nodes) add_node(scan::readable(node));
    for (const auto& r : rows->edges) {
      if (!r.from_id || r.from_id->kind() != Value::Kind::String || !r.to_id || r.to_id->kind() != Value::Kind::String) continue;
      if (auto added = add_edge(typed_edge(r.edge, r.from_id->as_string(), r.to_id->as_string())); !added)
        return std::unexpected(added.error());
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
    for (const auto& row : edges->rows)
      if (auto added = add_edge(typed_edge_from_row(row)); !added) return std::unexpected(added.error());
  }
  std::stable_sort(work.begin(), work.end(), [](const auto& a, const auto& b) { return newer(a.first, b.first); });
  std::vector<RecentActivity> out;
  const size_t keep = std::min(work.size(), static_cast<size_t>(n));
  out.reserve(keep);
  for (size_t i = 0; i < keep; ++i) out.push_back(std::move(work[i].second));
  return out;
}

}  // namespace vinrow
