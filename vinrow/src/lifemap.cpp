// LifeMap data (the six graph kinds and the edges between them) and the whole-graph data assembled
// from the listings.
//
// The LifeMap reads every node with one statement and the edges leaving the nodes of each graph
// kind with one statement per kind, then joins them in memory through the storage ids an edge
// carries. That gives exactly "nodes whose first label is a graph kind, edges whose two ends are
// such nodes", without the database evaluating the label test and the end nodes' properties once
// per edge (several times the cost of the scans), and keeps each statement's rows a sixth of the
// edges, well inside the database's per-statement memory budget.
#include <fmt/core.h>

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "graph_scan.hpp"
#include "vinrow/edges.hpp"
#include "vinrow/nodes.hpp"

namespace vinrow {

namespace scan {

Result<QueryResult> graph_kind_nodes(const Graph& graph) {
  return graph.query(fmt::format("MATCH (n) WHERE labels(n)[0] IN [{}] RETURN n", kGraphKindLabels));
}

Result<QueryResult> typed_nodes_and_entries(const Graph& graph) {
  return graph.query("MATCH (n) WHERE n IS CATEGORY|ACTION|ENTITY|EVENT|CONDITION|CONCEPT|ENTRY RETURN n");
}

const zazazizid::Node* node_in(const zazazizid::executor::Row& row, std::string_view column) {
  const zazazizid::Value* v = row.get_value(column);
  return v && v->kind() == zazazizid::Value::Kind::Node ? &v->as_node() : nullptr;
}

bool first_label_is_graph_kind(const zazazizid::Node& node) {
  if (node.labels.empty()) return false;
  for (auto k : NodeType::all)
    if (k != NodeType::Entry && node.labels.front() == NodeType(k).label()) return true;
  return false;
}

}  // namespace scan

namespace {

// What "x.id" answers for an edge's end: its `id` property (absent when that is not a text), or
// the storage id when it has no such property.
std::optional<std::string> end_id(const zazazizid::Node& node) {
  const zazazizid::Value* id = node.get_property("id");
  if (!id) return node.id;
  if (id->kind() != zazazizid::Value::Kind::String) return std::nullopt;
  return id->as_string();
}

// A stable sort that moves each record once: the records are large, their positions are not.
template <class T, class Less>
void stable_sort_by(std::vector<T>& items, Less less) {
  std::vector<size_t> order(items.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return less(items[a], items[b]); });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

}  // namespace

Result<LifeMapData> Graph::get_lifemap_data() const {
  LifeMapData data;
  std::unordered_set<std::string> node_ids, edge_ids;
  // Storage id of every graph-kind node whose id reads as text -> that id.
  std::unordered_map<std::string, std::string> ends;
  {
    auto nodes = scan::graph_kind_nodes(*this);  // released before the edges are read
    if (!nodes) return std::unexpected(nodes.error());
    ends.reserve(nodes->rows.size());
    for (const auto& row : nodes->rows) {
      const zazazizid::Node* n = scan::node_in(row, "n");
      if (!n || !scan::first_label_is_graph_kind(*n)) continue;
      if (auto id = end_id(*n)) ends.emplace(n->id, std::move(*id));
      if (auto node = node_from_storage(*n); node && node_ids.insert(node->id()).second) data.nodes.push_back(std::move(*node));
    }
  }
  // A node carrying two kind labels is a source in two of these statements; the edge id set keeps
  // its edges once, as it keeps one of two stored edges sharing an id.
  for (auto kind : NodeType::all) {
    if (kind == NodeType::Entry) continue;
    auto edges = query(fmt::format("MATCH (a:{})-[e]->() RETURN e", NodeType(kind).label()));
    if (!edges) return std::unexpected(edges.error());
    for (auto& row : edges->rows) {
      auto it = row.values.find("e");
      if (it == row.values.end() || it->second.kind() != zazazizid::Value::Kind::Edge) continue;
      const zazazizid::Edge& e = it->second.as_edge();
      const auto from = ends.find(e.from_node), to = ends.find(e.to_node);
      if (from == ends.end() || to == ends.end()) continue;
      zazazizid::executor::Row edge_row;
      edge_row.values.emplace("from_id", zazazizid::Value::string(from->second));
      edge_row.values.emplace("to_id", zazazizid::Value::string(to->second));
      edge_row.values.emplace("e", std::move(it->second));
      if (auto edge = typed_edge_from_row(edge_row); edge && edge_ids.insert(edge->id()).second)
        data.edges.push_back(std::move(*edge));
    }
  }

  // By name, then id, byte by byte; edges newest first, unstamped ones last.
  stable_sort_by(data.nodes, [](const TypedNode& a, const TypedNode& b) {
    if (const int c = a.name().compare(b.name()); c != 0) return c < 0;
    return a.id() < b.id();
  });
  stable_sort_by(data.edges, [](const TypedEdge& a, const TypedEdge& b) { return a.created_at() > b.created_at(); });
  return data;
}

Result<GraphData> Graph::get_graph_data() const {
  auto nodes = get_nodes();
  if (!nodes) return std::unexpected(nodes.error());
  auto entries = get_entries();
  if (!entries) return std::unexpected(entries.error());
  auto edges = get_all_edges();
  if (!edges) return std::unexpected(edges.error());
  return GraphData{std::move(*nodes), std::move(*entries), std::move(*edges)};
}

}  // namespace vinrow
