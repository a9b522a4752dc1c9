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

  // Pointers by 64-bit hash: open addressing with linear probing, one 16-byte slot per element, so
  // a lookup reads one small array and follows a pointer only when the stored hash matches. Equal
  // hashes may repeat; the caller's predicate tells the elements apart.
  template <class T>
  class SlotIndex {
   public:
    SlotIndex() = default;
    SlotIndex(const SlotIndex&) = default;
    SlotIndex& operator=(const SlotIndex&) = default;
    // A moved-from index is empty, like the maps moved along with it.
    SlotIndex(SlotIndex&& o) noexcept : slots_(std::move(o.slots_)), mask_(o.mask_), size_(o.size_) { o.clear(); }
    SlotIndex& operator=(SlotIndex&& o) noexcept {
      slots_ = std::move(o.slots_);
      mask_ = o.mask_;
      size_ = o.size_;
      o.clear();
      return *this;
    }
    void clear() {
      slots_.clear();
      mask_ = 0;
      size_ = 0;
    }
    void reserve(size_t n) {
      size_t cap = 16;
      while (cap * 3 < n * 4 + 4) cap *= 2;  // load factor at most 3/4
      if (cap > slots_.size()) grow(cap);
    }
    void insert(uint64_t hash, T* p) {
      if ((size_ + 1) * 4 > slots_.size() * 3) grow(slots_.empty() ? 16 : slots_.size() * 2);
      size_t i = hash & mask_;
      while (slots_[i].ptr) i = (i + 1) & mask_;
      slots_[i] = Slot{hash, p};
      ++size_;
    }
    void erase(uint64_t hash, const T* p);
    // Starts fetching the slot a hash probes first, so a later probe finds it cached.
    void prefetch(uint64_t hash) const {
      if (!slots_.empty()) __builtin_prefetch(&slots_[hash & mask_]);
    }
    // Points every element at f(element): a copied index follows its graph's copied elements.
    template <class F>
    void remap(F&& f) {
      for (Slot& s : slots_)
        if (s.ptr) s.ptr = f(s.ptr);
    }
    // Starts fetching the first element stored with this hash (best after prefetch).
    void prefetch_element(uint64_t hash) const {
      if (slots_.empty()) return;
      for (size_t i = hash & mask_; slots_[i].ptr; i = (i + 1) & mask_)
        if (slots_[i].hash == hash) {
          __builtin_prefetch(slots_[i].ptr);
          return;
        }
    }
    template <class F>
    T* find_if(uint64_t hash, F&& match) const {
      if (slots_.empty()) return nullptr;
      for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
        const Slot& s = slots_[i];
        if (!s.ptr) return nullptr;
        if (s.hash == hash && match(*s.ptr)) return s.ptr;
      }
    }

   private:
    struct Slot {
      uint64_t hash = 0;
      T* ptr = nullptr;
    };
    void grow(size_t capacity) {
      std::vector<Slot> old = std::move(slots_);
      slots_.assign(capacity, Slot{});
      mask_ = capacity - 1;
      for (const Slot& s : old) {
        if (!s.ptr) continue;
        size_t i = s.hash & mask_;
        while (slots_[i].ptr) i = (i + 1) & mask_;
        slots_[i] = s;
      }
    }
    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t size_ = 0;
  };

  using NodeEntry = NodeMap::value_type;
  static uint64_t id_hash(std::string_view id) { return StringHash{}(id); }
  // The node entry with this identifier, or null.
  NodeEntry* find_node(std::string_view id, uint64_t hash) const {
    return node_index_.find_if(hash, [&](const NodeEntry& n) { return n.first == id; });
  }
  NodeEntry* find_node(std::string_view id) const { return find_node(id, id_hash(id)); }

  // The relation key: the identifier hashes of both endpoints and of the label, mixed. The lookups
  // that precede it have hashed the endpoints already.
  static uint64_t relation_key(uint64_t from_hash, uint64_t to_hash, uint64_t label_hash);
  // Builds the indexes of a copy of `o` whose nodes_ and edges_ are already copied: the same lists
  // in the same order, pointing at this graph's elements.
  void rebuild_indexes(const GraphCache& o);
  // Applies the rules after the identifier one and links the edge; from and to are the endpoints'
  // entries or null, `relation` the edge's relation key. Erases `pos` on failure.
  GraphResult<void> link_edge(StringMap<Edge>::iterator pos, Edge&& edge, NodeEntry* from, NodeEntry* to, uint64_t relation);

  // The edge lists of nodes and labels and the slot indexes point into nodes_ and edges_ (whose
  // elements never move); every element is unlinked from them before it is erased.
  NodeMap nodes_;
  // nodes_ by identifier hash: the lookups made per edge read this array, not the map's chains.
  SlotIndex<NodeEntry> node_index_;
  StringMap<Edge> edges_;
  StringMap<std::vector<const Node*>> node_label_index_;
  EdgeLabelMap edge_label_index_;
  // Edges by relation key, so the duplicate-relationship rule costs one probe instead of a scan.
  SlotIndex<const Edge> relations_;
  std::optional<uint64_t> version_;
};

}  // namespace zazazizid
