#pragma once
// One whole graph in memory: nodes and edges by identifier, label indexes and adjacency lists.
// Enforces unique identifiers, existing endpoints and no duplicate relationship (same endpoints,
// label and equal properties). A plain value: one thread at a time, no lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zazazizid/storage/types.hpp"
#include "zazazizid/storage/value.hpp"

namespace zazazizid {

// Not noexcept on purpose: the standard library then keeps each entry's hash beside it, so lookups
// in large graphs compare stored hashes instead of chasing and comparing every key in a bucket.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

class GraphCache {
 public:
  GraphCache() = default;
  GraphCache(const GraphCache& o);
  GraphCache(GraphCache&&) noexcept = default;
  GraphCache& operator=(const GraphCache& o);
  GraphCache& operator=(GraphCache&&) noexcept = default;

  void clear();
  // Room for this many elements, so a load does not rehash as it goes.
  void reserve(size_t nodes, size_t edges);

  GraphResult<void> add_node(Node node);
  GraphResult<void> add_edge(Edge edge);
  GraphResult<Edge> remove_edge(std::string_view id);
  GraphResult<Node> remove_node(std::string_view id);

  const Node* get_node(std::string_view id) const;
  const Edge* get_edge(std::string_view id) const;
  bool contains_node(std::string_view id) const { return get_node(id) != nullptr; }
  bool contains_edge(std::string_view id) const { return get_edge(id) != nullptr; }
  GraphResult<bool> has_node(std::string_view id) const { return contains_node(id); }
  GraphResult<bool> has_edge(std::string_view id) const { return contains_edge(id); }
  std::vector<const Node*> get_all_nodes() const;
  std::vector<const Edge*> get_all_edges() const;
  GraphResult<std::vector<Node>> get_all_nodes_owned() const;
  GraphResult<std::vector<Edge>> get_all_edges_owned() const;
  std::vector<std::string_view> node_ids() const;
  std::vector<std::string_view> edge_ids() const;
  std::vector<const Node*> get_nodes_by_label(std::string_view label) const;
  std::vector<const Edge*> get_edges_by_label(std::string_view label) const;
  std::vector<const Edge*> get_outgoing_edges(std::string_view node) const;
  std::vector<const Edge*> get_incoming_edges(std::string_view node) const;
  std::vector<const Edge*> get_connected_edges(std::string_view node) const;
  std::vector<const Node*> get_neighbors(std::string_view node) const;
  std::vector<const Node*> get_all_neighbors(std::string_view node) const;

  size_t node_count() const { return nodes_.size(); }
  size_t edge_count() const { return edges_.size(); }
  size_t node_label_count() const { return node_label_index_.size(); }
  size_t edge_label_count() const { return edge_label_index_.size(); }
  const StringMap<Node>& nodes() const { return nodes_; }
  const StringMap<Edge>& edges() const { return edges_; }

  // The stored version this copy was read at, stamped by the storage manager; absent for a graph
  // built from scratch. Saving checks it so that a stale copy cannot overwrite newer data.
  std::optional<uint64_t> version() const { return version_; }
  void set_version(std::optional<uint64_t> v) { version_ = v; }

  // Same nodes and edges (indexes follow from them; the version is not compared).
  friend bool operator==(const GraphCache& a, const GraphCache& b) { return a.nodes_ == b.nodes_ && a.edges_ == b.edges_; }

 private:
  static uint64_t relation_key(std::string_view from, std::string_view to, std::string_view label);
  void rebuild_relations();
  std::vector<const Edge*> resolve_edges(const StringMap<std::vector<std::string>>& m, std::string_view key) const;

  StringMap<Node> nodes_;
  StringMap<Edge> edges_;
  StringMap<std::vector<std::string>> node_label_index_;
  StringMap<std::vector<std::string>> edge_label_index_;
  StringMap<std::vector<std::string>> outgoing_;
  StringMap<std::vector<std::string>> incoming_;
  // Edges by (from, to, label) hash, so the duplicate-relationship rule costs one lookup instead
  // of a scan of every edge. Points into edges_; rebuilt on copy.
  std::unordered_multimap<uint64_t, const Edge*> relations_;
  std::optional<uint64_t> version_;
};

}  // namespace zazazizid
