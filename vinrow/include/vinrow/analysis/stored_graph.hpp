#pragma once
// The published life graph, read in one step and shared (no copy), with its nodes indexed by the id that
// queries see. The analyses read their snapshot from it, and tools that look up many nodes and
// edges in one call use it instead of one full query per lookup; both give what the equivalent
// queries give on the same stored graph.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vinrow/graph.hpp"

namespace zazazizid {
class GraphCache;
class NodeRef;
}  // namespace zazazizid

namespace vinrow::analysis {

class StoredGraph {
 public:
  // The graph /life/graph as published now (empty when there is none yet).
  static Result<StoredGraph> read(const Graph& graph);

  const zazazizid::GraphCache& cache() const { return *cache_; }

  // What `x.id` answers for a stored node: its id property when it has one (only a non-empty text
  // counts), else its storage id.
  static std::optional<std::string> id_of(const zazazizid::NodeRef& node);
  // The node's first label, or the empty text.
  static std::string_view first_label(const zazazizid::NodeRef& node);

  // As Graph::get_node_by_id: the first node with that id that reads as a typed node.
  std::optional<TypedNode> node_by_id(std::string_view id) const;
  // As Graph::get_edges(id, "from"), in stored order: the typed edges leaving the nodes with that
  // id, each edge id once.
  std::vector<TypedEdge> edges_from(std::string_view id) const;

 private:
  void index() const;
  std::shared_ptr<const zazazizid::GraphCache> cache_;
  // Storage ids of the nodes by the id queries see, in stored order; built on first lookup.
  mutable std::unordered_map<std::string, std::vector<std::string>> by_id_;
  mutable bool indexed_ = false;
};

}  // namespace vinrow::analysis
