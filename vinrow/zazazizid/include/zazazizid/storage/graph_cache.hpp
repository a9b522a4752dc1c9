#pragma once
// One whole graph in memory: nodes and edges by identifier, label indexes and adjacency lists.
// Enforces unique identifiers, existing endpoints and no duplicate relationship (same endpoints,
// label and equal properties). A plain value: one thread at a time, no lock.
#include <cstdint>
#include <optional>
#include <span>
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

// A node as the graph keeps it: the node itself and the edges leaving and entering it, in the order
// they were added. Used as a Node everywhere outside the graph.
struct GraphNode : Node {
  GraphNode() = default;
  std::vector<const Edge*> out;
  std::vector<const Edge*> in;
};

class GraphCache {
 public:
  GraphCache() = default;
  GraphCache(const GraphCache& o);
  GraphCache(GraphCache&&) noexcept = default;
  GraphCache& operator=(const GraphCache& o);
  GraphCache& operator=(GraphCache&&) noexcept = default;

  void clear();
  // Room for this many elements, so a load does not rehash as it goes.
  void reserve(size_t nodes, size_t edges, size_t node_labels = 0, size_t edge_labels = 0);

  GraphResult<void> add_node(Node node);
  GraphResult<void> add_edge(Edge edge);
  // Adds the edges in order, exactly as add_edge one after another, stopping at the first one that
  // breaks a rule (those before it stay added). Works in small batches: the lookups of a batch's
  // endpoints and identifiers are made before any of its edges is linked, so their memory reads
  // overlap instead of waiting one after another. Leaves the given edges moved from.
  GraphResult<void> add_edges(std::span<Edge> edges);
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
  const StringMap<GraphNode>& nodes() const { return nodes_; }
  const StringMap<Edge>& edges() const { return edges_; }

  // The stored version this copy was read at, stamped by the storage manager; absent for a graph
  // built from scratch. Saving checks it so that a stale copy cannot overwrite newer data.
  std::optional<uint64_t> version() const { return version_; }
  void set_version(std::optional<uint64_t> v) { version_ = v; }

  // Same nodes and edges (indexes follow from them; the version is not compared).
  friend bool operator==(const GraphCache& a, const GraphCache& b) { return a.nodes_ == b.nodes_ && a.edges_ == b.edges_; }

 private:
  using NodeMap = StringMap<GraphNode>;
  using EdgeLabelMap = StringMap<std::vector<const Edge*>>;

  // Edges by a hash of their (from, to, label) entries, so the duplicate-relationship rule costs one
  // probe instead of a scan of every edge. Open addressing with linear probing; one slot per edge,
  // so edges sharing a hash (same endpoints and label, different properties) sit side by side.
  class RelationIndex {
   public:
    void clear();
    void reserve(size_t edges);
    void insert(uint64_t hash, const Edge* e);
    void erase(uint64_t hash, const Edge* e);
    // Starts fetching the slot a key probes first, so a later insert or probe finds it cached.
    void prefetch(uint64_t hash) const {
      if (!slots_.empty()) __builtin_prefetch(&slots_[hash & mask_]);
    }
    template <class F>
    bool any_of(uint64_t hash, F&& match) const {
      if (slots_.empty()) return false;
      for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
        const Slot& s = slots_[i];
        if (!s.edge) return false;
        if (s.hash == hash && match(*s.edge)) return true;
      }
    }

   private:
    struct Slot {
      uint64_t hash = 0;
      const Edge* edge = nullptr;
    };
    void grow(size_t capacity);
    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t size_ = 0;
  };

  // The key mixes the addresses of the endpoints' entries and of the label's index entry:
  // they are stable while the edge exists and equal exactly when the texts are, so no text is
  // hashed again.
  static uint64_t relation_key(const NodeMap::value_type& from, const NodeMap::value_type& to,
                               const EdgeLabelMap::value_type& label);
  uint64_t relation_key_of(const Edge& e) const;
  // Rebuilds every index from nodes_ and edges_ in the order of `order`'s indexes (a copy keeps
  // the order of the original's lists).
  void rebuild_indexes(const GraphCache& order);
  // Applies the rules after the identifier one and links the edge; from and to are the endpoints'
  // entries or nodes_.end(). Erases `pos` on failure.
  GraphResult<void> link_edge(StringMap<Edge>::iterator pos, Edge&& edge, NodeMap::iterator from, NodeMap::iterator to);

  // The edge lists of nodes and labels point into nodes_ and edges_ (whose elements never move);
  // every element is unlinked from them before it is erased.
  NodeMap nodes_;
  StringMap<Edge> edges_;
  StringMap<std::vector<const Node*>> node_label_index_;
  EdgeLabelMap edge_label_index_;
  RelationIndex relations_;
  std::optional<uint64_t> version_;
};

}  // namespace zazazizid
