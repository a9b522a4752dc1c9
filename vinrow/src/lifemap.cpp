// LifeMap data (the six graph kinds and the edges between them) and the whole-graph data assembled
// from the listings.
//
// The LifeMap reads the published graph once: the nodes of the six kinds' label lists, then the
// edges leaving the nodes of each kind's list, joined to their ends by record. That gives exactly
// "nodes whose first label is a graph kind, edges whose two ends are such nodes", in the order the
// equivalent statements ("MATCH (n) WHERE labels(n)[0] IN [...] RETURN n", then
// "MATCH (a:<KIND>)-[e]->() RETURN e" per kind) read them, without building a row per node and
// edge or evaluating the label test once per edge.
#include <fmt/core.h>

#include <algorithm>
#include <unordered_set>

#include "graph_scan.hpp"
#include "vinrow/edges.hpp"
#include "vinrow/nodes.hpp"

namespace vinrow {

namespace {

// What "x.id" answers for an edge's end: its `id` property (absent when that is not a text), or
// the storage id when it has no such property.
std::optional<std::string> end_id(const zazazizid::NodeRef& node) {
  auto id = scan::field(node, "id");
  if (id->kind() != zazazizid::Value::Kind::String) return std::nullopt;
  return id->as_string();
}

}  // namespace

Result<LifeMapData> Graph::get_lifemap_data() const {
  auto published = scan::published(*this);
  if (!published) return std::unexpected(published.error());
  const zazazizid::GraphCache& g = **published;

  LifeMapData data;
  std::unordered_set<std::string> node_ids, edge_ids;
  // Per node record: the id an edge's end reads as, for graph-kind nodes whose id reads as text.
  std::vector<std::optional<std::string>> ends;
  const auto nodes = scan::labelled(g, scan::kGraphKinds);
  if (!nodes.empty()) ends.resize(nodes.back().index() + 1);
  data.nodes.reserve(nodes.size());
  node_ids.reserve(nodes.size());
  for (const zazazizid::NodeRef& n : nodes) {
    if (!scan::first_label_is_graph_kind(n)) continue;
    ends[n.index()] = end_id(n);
    if (auto node = node_from_storage(scan::readable(n)); node && node_ids.insert(node->id()).second) data.nodes.push_back(std::move(*node));
  }
  const auto end_of = [&](const zazazizid::NodeRef& n) -> const std::optional<std::string>* {
    return n.index() < ends.size() && ends[n.index()] ? &ends[n.index()] : nullptr;
  };
  // A node carrying two kind labels is a source in two kinds' lists; the edge id set keeps its
  // edges once, as it keeps one of two stored edges sharing an id.
  for (auto kind : scan::kGraphKinds)
    for (const zazazizid::NodeRef& a : g.get_nodes_by_label(kind)) {
      const auto* from = end_of(a);
      if (!from) continue;
      for (const zazazizid::EdgeRef& e : g.get_outgoing_edges(a.id())) {
        const auto* to = end_of(e.to());
        if (!to || !EdgeType::from_str(e.label())) continue;
        if (auto edge = typed_edge(e, **from, **to); edge && edge_ids.insert(edge->id()).second)
          data.edges.push_back(std::move(*edge));
      }
    }

  // By name, then id, byte by byte; edges newest first, unstamped ones last.
  scan::stable_sort_by(data.nodes, [](const TypedNode& a, const TypedNode& b) {
    if (const int c = a.name().compare(b.name()); c != 0) return c < 0;
    return a.id() < b.id();
  });
  scan::stable_sort_by(data.edges, [](const TypedEdge& a, const TypedEdge& b) { return a.created_at() > b.created_at(); });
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
