/*
 * Answers lookups by node id from a graph snapshot that is read once, without running queries.
 * read() takes the snapshot; the first lookup then builds a map from each id to the storage ids of
 * the nodes that carry it, and later lookups reuse that map. Several stored nodes can share an id,
 * so a lookup works through a list.
 */
#include "vinrow/analysis/stored_graph.hpp"

#include <unordered_set>

#include "graph_scan.hpp"
#include "vinrow/edges.hpp"
#include "vinrow/nodes.hpp"
#include "zazazizid/session/session.hpp"
#include "zazazizid/storage/graph_cache.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace vinrow::analysis {

using zazazizid::Value;

Result<StoredGraph> StoredGraph::read(const Graph& graph) {
  auto stored = scan::published(graph);
  if (!stored) return std::unexpected(stored.error());
  StoredGraph out;
  out.cache_ = std::move(*stored);
  return out;
}

// A text `id` property wins over the storage id. If the property exists but is empty or not a
// text, the node has no id at all; the storage id is used only where the property is absent.
std::optional<std::string> StoredGraph::id_of(const zazazizid::NodeRef& node) {
  if (auto v = node.get_property("id")) {
    if (v->kind() == Value::Kind::String && !v->as_string().empty()) return v->as_string();
    return std::nullopt;
  }
  if (node.id().empty()) return std::nullopt;
  return std::string(node.id());
}

std::string_view StoredGraph::first_label(const zazazizid::NodeRef& node) {
  return node.label_count() ? node.label(0) : std::string_view{};
}

void StoredGraph::index() const {
  if (indexed_) return;
  indexed_ = true;
  by_id_.reserve(cache_->node_count());
  for (const auto& [sid, n] : cache_->nodes())
    if (auto id = id_of(n)) by_id_[*id].emplace_back(sid);
}

std::optional<TypedNode> StoredGraph::node_by_id(std::string_view id) const {
  index();
  auto it = by_id_.find(std::string(id));
  if (it == by_id_.end()) return std::nullopt;
  // The first holder that converts to a typed node wins; the rest are passed over.
  for (const auto& sid : it->second)
    if (auto ref = cache_->get_node(sid))
      if (auto node = node_from_storage(ref->to_node())) return node;
  return std::nullopt;
}

std::vector<TypedEdge> StoredGraph::edges_from(std::string_view id) const {
  index();
  std::vector<TypedEdge> out;
  auto it = by_id_.find(std::string(id));
  if (it == by_id_.end()) return out;
  std::unordered_set<std::string> seen;
  for (const auto& sid : it->second)
    for (const auto& e : cache_->get_outgoing_edges(sid)) {
      auto to = id_of(e.to());
      if (!to) continue;
      // The row a query over this edge would give.
      auto row = zazazizid::executor::Row::from_values(
          {{"e", Value::edge(e.to_edge())}, {"from_id", Value::string(it->first)}, {"to_id", Value::string(*to)}});
      auto edge = typed_edge_from_row(row);
      // Only rows that parsed reach the set, and the first edge with a given id is kept.
      if (edge && seen.insert(edge->id()).second) out.push_back(std::move(*edge));
    }
  return out;
}

}  // namespace vinrow::analysis
