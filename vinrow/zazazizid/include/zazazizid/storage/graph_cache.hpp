#pragma once
// One whole graph in memory: nodes and edges by identifier, label indexes and adjacency lists.
// Enforces unique identifiers, existing endpoints and no duplicate relationship (same endpoints,
// label and equal properties). A plain value: one thread at a time, no lock.
//
// Layout: every record lives in a few flat arrays and one byte arena per graph. A record's
// identifier and its properties, in their stored binary form, sit side by side in the arena, with a
// small table of (interned key, value offset) pairs; labels and property keys are interned once per
// graph; identifiers and relationships are found through open-addressing tables of 8-byte slots;
// adjacency lists are chains of record numbers inside the edge array. Nothing inside refers to an
// address, so a copy is a copy of the arrays and a graph is freed with a handful of releases.
// Property values are decoded when read.
//
// Records are reached through NodeRef and EdgeRef handles: a graph and a record number. A handle
// stays valid while its record is in the graph, across any number of additions and other removals.
#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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

class GraphCache;

namespace graph_detail {

inline constexpr uint32_t kNil = 0xFFFFFFFFu;

// Large blocks come straight from the kernel, 2 MiB aligned and marked for huge pages: filling a
// large graph (loading or copying it) then takes one page fault per 2 MiB instead of one per
// 4 KiB, and freeing it hands whole mappings back. Small blocks come from the heap.
void* big_allocate(size_t bytes);
void big_free(void* p, size_t bytes) noexcept;

template <class T>
struct BigAllocator {
  using value_type = T;
  BigAllocator() = default;
  template <class U>
  BigAllocator(const BigAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(big_allocate(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { big_free(p, n * sizeof(T)); }
  friend bool operator==(const BigAllocator&, const BigAllocator&) { return true; }
};
template <class T>
using BigVector = std::vector<T, BigAllocator<T>>;

// Bytes in chunks that never move, so views into them stay valid while the graph grows. A position
// is the chunk number (high half) and the offset in it (low half).
class Arena {
 public:
  Arena() = default;
  Arena(const Arena& o);
  Arena& operator=(const Arena& o);
  Arena(Arena&& o) noexcept = default;
  Arena& operator=(Arena&& o) noexcept = default;
  ~Arena() { clear(); }

  // Room for n bytes, 8-aligned.
  uint64_t allocate(size_t n);
  char* at(uint64_t pos) { return chunks_[pos >> 32].data.get() + static_cast<uint32_t>(pos); }
  const char* at(uint64_t pos) const { return chunks_[pos >> 32].data.get() + static_cast<uint32_t>(pos); }
  void clear() { chunks_.clear(); }
  size_t bytes_used() const;
  size_t bytes_reserved() const;

 private:
  struct Release {
    Release() noexcept : size(0) {}
    explicit Release(uint32_t n) noexcept : size(n) {}
    uint32_t size;
    void operator()(char* p) const noexcept { big_free(p, size); }
  };
  struct Chunk {
    std::unique_ptr<char[], Release> data;
    uint32_t used = 0;
    uint32_t size = 0;
  };
  static Chunk make_chunk(uint32_t size);
  std::vector<Chunk> chunks_;
};

// Record numbers by 64-bit hash: open addressing with linear probing over 8-byte slots (the hash's
// high half and the record number). Equal hashes may repeat; the caller's predicate tells records
// apart. A slot's home follows from its stored half, so growing and erasing need no record reads.
class SlotTable {
 public:
  void clear() {
    slots_.clear();
    size_ = 0;
  }
  void reserve(size_t n);
  void insert(uint64_t hash, uint32_t rec);
  void erase(uint64_t hash, uint32_t rec);
  template <class F>
  uint32_t find_if(uint64_t hash, F&& match) const {
    if (slots_.empty()) return kNil;
    const uint32_t tag = tag_of(hash);
    const size_t mask = slots_.size() - 1;
    for (size_t i = tag & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.rec == kNil) return kNil;
      if (s.tag == tag && match(s.rec)) return s.rec;
    }
  }
  void prefetch(uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[tag_of(hash) & (slots_.size() - 1)]);
  }
  // Calls fn(rec) for every record stored with this hash's tag (unconfirmed: equal tags may come
  // from different hashes).
  template <class F>
  void for_each(uint64_t hash, F&& fn) const {
    (void)find_if(hash, [&](uint32_t rec) {
      fn(rec);
      return false;
    });
  }
  // The first record stored with this hash's tag, unconfirmed (for prefetching).
  uint32_t first_candidate(uint64_t hash) const {
    return find_if(hash, [](uint32_t) { return true; });
  }
  size_t size() const { return size_; }
  size_t capacity() const { return slots_.size(); }

 private:
  struct Slot {
    uint32_t tag = 0;
    uint32_t rec = kNil;
  };
  static uint32_t tag_of(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }
  void grow(size_t capacity);
  BigVector<Slot> slots_;
  size_t size_ = 0;
};

struct PropertyIndexes;

}  // namespace graph_detail

// A node of a graph. Cheap to copy; reads go to the graph.
class NodeRef {
 public:
  std::string_view id() const;
  size_t label_count() const;
  std::string_view label(size_t i) const;
  std::vector<std::string> labels() const;
  bool has_label(std::string_view label) const;
  size_t property_count() const;
  std::optional<Value> get_property(std::string_view name) const;
  bool has_property(std::string_view name) const;
  PropertyMap properties() const;
  // The node as a plain value.
  Node to_node() const;
  operator Node() const { return to_node(); }
  uint32_t index() const { return rec_; }
  const GraphCache& graph() const { return *g_; }
  const NodeRef* operator->() const { return this; }
  // A read by the graph's number for a property name (GraphCache::symbol_of), for callers that read
  // one property of many nodes: the stored form of its value (its bytes, from the value's start to
  // the end of the node's properties), absent when the node has none. A node whose stored forms do
  // not give back its values exactly (stored_exactly() false) is read with get_property instead.
  std::optional<std::string_view> stored_property(uint32_t symbol) const;
  bool stored_exactly() const;
  // Starts fetching the node's record, or (once the record is near) its stored properties, so that
  // a walk over many nodes waits for several of them at once. Changes nothing.
  void prefetch_record() const;
  void prefetch_properties() const;
  // Same graph, same record.
  friend bool operator==(const NodeRef& a, const NodeRef& b) { return a.g_ == b.g_ && a.rec_ == b.rec_; }

 private:
  friend class GraphCache;
  friend class EdgeRef;
  NodeRef(const GraphCache* g, uint32_t rec) : g_(g), rec_(rec) {}
  const GraphCache* g_;
  uint32_t rec_;
};

// An edge of a graph. Cheap to copy; reads go to the graph.
class EdgeRef {
 public:
  std::string_view id() const;
  std::string_view from_node() const;
  std::string_view to_node() const;
  std::string_view label() const;
  NodeRef from() const;
  NodeRef to() const;
  size_t property_count() const;
  std::optional<Value> get_property(std::string_view name) const;
  bool has_property(std::string_view name) const;
  PropertyMap properties() const;
  bool goes_from_to(std::string_view from, std::string_view to) const { return from_node() == from && to_node() == to; }
  bool connects(std::string_view a, std::string_view b) const { return goes_from_to(a, b) || goes_from_to(b, a); }
  // The edge as a plain value.
  Edge to_edge() const;
  operator Edge() const { return to_edge(); }
  uint32_t index() const { return rec_; }
  const GraphCache& graph() const { return *g_; }
  const EdgeRef* operator->() const { return this; }
  friend bool operator==(const EdgeRef& a, const EdgeRef& b) { return a.g_ == b.g_ && a.rec_ == b.rec_; }

 private:
  friend class GraphCache;
  friend bool operator==(const GraphCache& a, const GraphCache& b);
  EdgeRef(const GraphCache* g, uint32_t rec) : g_(g), rec_(rec) {}
  const GraphCache* g_;
  uint32_t rec_;
};

// The changes made to a graph while a journal was attached, in the order they were made: enough to
// store only the records that changed and to make the same changes to another equal copy. Removing
// a node lists the removal of each of its edges first, as the graph performs them.
struct GraphJournal {
  enum class Op : uint8_t { AddNode, AddEdge, RemoveNode, RemoveEdge, SetNodeProperties };
  struct Entry {
    Op op;
    std::string id;
    std::optional<Node> node;  // AddNode, SetNodeProperties (the node after); RemoveNode when removals are kept
    std::optional<Edge> edge;  // AddEdge; RemoveEdge when removals are kept
    std::optional<Node> before;  // SetNodeProperties when removals are kept: the node before
  };
  std::vector<Entry> entries;
  // Whether removals keep the element removed, so that the changes can be taken back
  // (GraphCache::undo).
  bool keeps_removed = false;

  bool empty() const { return entries.empty(); }
  // Identifiers of the nodes and of the edges the entries touch, each once, in order of first touch.
  std::vector<std::string> touched_nodes() const;
  std::vector<std::string> touched_edges() const;
};

class GraphCache {
 public:
  GraphCache();
  // A copy of the arrays and the arena; a graph with many removed records is compacted instead.
  GraphCache(const GraphCache& o);
  GraphCache(GraphCache&& o) noexcept;
  GraphCache& operator=(const GraphCache& o);
  GraphCache& operator=(GraphCache&& o) noexcept;
  ~GraphCache();

  void clear();
  // Room for this many elements, so a load does not rehash as it goes.
  void reserve(size_t nodes, size_t edges, size_t node_labels = 0, size_t edge_labels = 0);

  GraphResult<void> add_node(const Node& node);
  // The same, the node moved into the journal rather than copied.
  GraphResult<void> add_node(Node&& node);
  GraphResult<void> add_edge(const Edge& edge);
  // The same, the edge moved into the journal rather than copied.
  GraphResult<void> add_edge(Edge&& edge);
  // Adds the edges in order, exactly as add_edge one after another, stopping at the first one that
  // breaks a rule (those before it stay added).
  GraphResult<void> add_edges(std::span<Edge> edges);
  GraphResult<Edge> remove_edge(std::string_view id);
  GraphResult<Node> remove_node(std::string_view id);
  // Gives the node `node.id` the properties of `node`, whose labels must be the node's own, in the
  // same order: its record, edges and place among the nodes stay as they are (a removal and a new
  // add would unlink and link again every edge it has, and again in each copy the change is made to).
  GraphResult<void> set_node_properties(const Node& node);

  // Adds a stored node or edge record as it is read from disk, its texts and property bytes copied
  // straight into the graph. Returns false, adding nothing, when the record is not in the regular
  // form this reads directly (damaged, or holding values whose stored form is not their only
  // form); the caller then decodes it fully, which reports the exact fault or gives the element.
  // The element's own rule failures come back as errors, as from add_node and add_edge.
  // Without `with_properties` the node goes in with its labels and no property (its property map is
  // still read and checked, so that the same records are taken or refused): a graph only for
  // statements that read nothing but nodes' labels. With `new_id` the caller vouches that no node
  // of the graph has the record's id, which is then not looked up.
  std::optional<GraphResult<void>> add_node_record(std::string_view bytes, bool with_properties = true, bool new_id = false);
  std::optional<GraphResult<void>> add_edge_record(std::string_view bytes);
  // Starts fetching what adding these edge records will read (their endpoints' entries and
  // identifiers, the chains they join), so that the reads of a batch overlap instead of waiting
  // one after another. Changes nothing.
  void prefetch_edge_records(std::span<const std::string_view> records) const;
  // The edges one prefetch covers at the most.
  static constexpr size_t kPrefetchedEdges = 64;
  // Likewise for edges about to be added, each given by its identifier and end points.
  void prefetch_edges(std::span<const std::array<std::string_view, 3>> edges) const;
  // Likewise for node records: starts fetching the id index entries their ids go to.
  void prefetch_node_records(std::span<const std::string_view> records) const;
  // Appends the stored record of a node or edge (the layouts of encode_node_record and
  // encode_edge_record).
  void encode_node_record(std::string& out, NodeRef n) const;
  void encode_edge_record(std::string& out, EdgeRef e) const;

  std::optional<NodeRef> get_node(std::string_view id) const;
  std::optional<EdgeRef> get_edge(std::string_view id) const;
  bool contains_node(std::string_view id) const { return find_node(id) != graph_detail::kNil; }
  bool contains_edge(std::string_view id) const { return find_edge(id) != graph_detail::kNil; }
  GraphResult<bool> has_node(std::string_view id) const { return contains_node(id); }
  GraphResult<bool> has_edge(std::string_view id) const { return contains_edge(id); }
  // Nodes and edges in the order they were added.
  std::vector<NodeRef> get_all_nodes() const;
  // The same nodes by record number, without a list made: records run from 0 to
  // node_record_end(), node_at gives a live record's node and none for a removed one. Several
  // threads may read a graph nobody changes this way at once.
  uint32_t node_record_end() const { return static_cast<uint32_t>(nodes_.size()); }
  std::optional<NodeRef> node_at(uint32_t rec) const {
    if (rec >= nodes_.size() || !nodes_[rec].live) return std::nullopt;
    return NodeRef(this, rec);
  }
  std::vector<EdgeRef> get_all_edges() const;
  GraphResult<std::vector<Node>> get_all_nodes_owned() const;
  GraphResult<std::vector<Edge>> get_all_edges_owned() const;
  std::vector<std::string_view> node_ids() const;
  std::vector<std::string_view> edge_ids() const;
  std::vector<NodeRef> get_nodes_by_label(std::string_view label) const;
  // The nodes whose property `key` holds exactly the text `value` (a String), in the order they
  // were added. The first call for a key indexes that key's text values; later changes keep the
  // index up to date, and a copy starts without it. Several threads may call it at once on a
  // graph nobody changes.
  std::vector<NodeRef> find_nodes_by_text(std::string_view key, std::string_view value) const;
  // The nodes of `label` whose value under `property` is a number or a text within the bounds,
  // by value then record; a node listed twice under the label comes twice. A bound is absent (no
  // limit) or a number (not NaN) or a text; both bounds, when given, are of one kind, and only
  // values of that kind match. Also tells which kinds of value the label's nodes hold there (null
  // and absent count as none). The first call for a label and property makes an ordered index of
  // them; later changes keep it up to date and a copy takes it along. Several threads may call it
  // at once on a graph nobody changes.
  struct RangeBound {
    const Value* value = nullptr;
    bool open = false;
  };
  struct RangeMatches {
    std::vector<NodeRef> nodes;
    bool numbers = false, texts = false, others = false;
  };
  RangeMatches find_nodes_in_range(std::string_view label, std::string_view property, RangeBound low, RangeBound high) const;
  // Which kinds of value the indexed elements hold under the property (null and absent count as
  // none).
  struct ValueKinds {
    bool numbers = false, texts = false, others = false;
  };
  // Hands `visit` the nodes of `label` whose value under `property` is a text, largest text first
  // (byte order) and equal texts in record order, until it returns false: the first k visited are
  // what "ORDER BY x.<property> DESC LIMIT k" keeps among them. Reads the same ordered index as
  // find_nodes_in_range (made on first use). `visit` must not ask this graph for an index.
  ValueKinds visit_texts_descending(std::string_view label, std::string_view property,
                                    const std::function<bool(std::string_view, NodeRef)>& visit) const;
  // The same over every edge, equal texts in the order a walk over the nodes' outgoing edges meets
  // them (start node's record, then the edge's). The edges' ordered index on a property is made on
  // first use, then kept up to date through every change for the graph's life; copies take it along.
  ValueKinds visit_edge_texts_descending(std::string_view property, const std::function<bool(std::string_view, EdgeRef)>& visit) const;
  // Data a reader worked out from the graph's nodes (the values of one property of every node,
  // say), kept with the graph under `key` until a node is added or removed, which drops all of it
  // (as does clearing the graph; a copy starts without). `make` runs when the key holds nothing,
  // and what it answers (none too) is kept. Several threads may ask at once on a graph nobody
  // changes: one makes it while the others wait.
  std::shared_ptr<const void> node_derived(std::string_view key, const std::function<std::shared_ptr<const void>()>& make) const;
  // Drops the ordered indexes for which `keep` says no, so changes no longer maintain them.
  template <class Keep>
  void retain_ordered_indexes(Keep&& keep) {
    retain_ordered_indexes_impl([&](std::string_view label, std::string_view property) { return keep(label, property); });
  }
  std::vector<EdgeRef> get_edges_by_label(std::string_view label) const;
  // This graph's number for a label or property name, for NodeRef's reads by number; none when no
  // element of the graph uses the text. A number stays the same text's while the graph lives.
  std::optional<uint32_t> symbol_of(std::string_view text) const;
  std::vector<EdgeRef> get_outgoing_edges(std::string_view node) const;
  std::vector<EdgeRef> get_incoming_edges(std::string_view node) const;
  std::vector<EdgeRef> get_connected_edges(std::string_view node) const;
  std::vector<NodeRef> get_neighbors(std::string_view node) const;
  std::vector<NodeRef> get_all_neighbors(std::string_view node) const;

  size_t node_count() const { return node_count_; }
  size_t edge_count() const { return edge_count_; }
  size_t node_label_count() const { return node_label_count_; }
  size_t edge_label_count() const { return edge_label_count_; }

  // (identifier, handle) pairs in the order the elements were added.
  template <class Ref>
  class Range {
   public:
    class iterator {
     public:
      using value_type = std::pair<std::string_view, Ref>;
      using difference_type = std::ptrdiff_t;
      using iterator_category = std::forward_iterator_tag;
      iterator() = default;
      value_type operator*() const {
        const Ref r(g_, rec_);
        return {r.id(), r};
      }
      iterator& operator++() {
        rec_ = g_->next_live<Ref>(rec_ + 1);
        return *this;
      }
      iterator operator++(int) {
        iterator t = *this;
        ++*this;
        return t;
      }
      friend bool operator==(const iterator& a, const iterator& b) { return a.rec_ == b.rec_; }

     private:
      friend class Range;
      iterator(const GraphCache* g, uint32_t rec) : g_(g), rec_(rec) {}
      const GraphCache* g_ = nullptr;
      uint32_t rec_ = 0;
    };
    iterator begin() const { return iterator(g_, g_->next_live<Ref>(0)); }
    iterator end() const { return iterator(g_, g_->record_end<Ref>()); }
    size_t size() const { return g_->live_count<Ref>(); }

   private:
    friend class GraphCache;
    explicit Range(const GraphCache* g) : g_(g) {}
    const GraphCache* g_;
  };
  Range<NodeRef> nodes() const { return Range<NodeRef>(this); }
  Range<EdgeRef> edges() const { return Range<EdgeRef>(this); }

  // While set, every change is appended to the journal (which must outlive the attachment). Copies
  // and moves of the graph never carry it.
  void set_journal(GraphJournal* journal) { journal_ = journal; }
  // Makes the journal's changes to this graph, in order; stops at the first that fails.
  GraphResult<void> replay(const GraphJournal& journal);
  // Takes back the changes of a journal that kept its removals, last first, on the graph they were
  // made to (no journal attached): the graph then holds the same nodes and edges as before them.
  GraphResult<void> undo(const GraphJournal& journal);

  // The stored version this copy was read at, stamped by the storage manager; absent for a graph
  // built from scratch. Saving checks it so that a stale copy cannot overwrite newer data.
  std::optional<uint64_t> version() const { return version_; }
  void set_version(std::optional<uint64_t> v) { version_ = v; }

  // Bytes held by the graph's arrays and arena: in use, and with the room reserved beyond it.
  struct MemoryUse {
    size_t used = 0;
    size_t reserved = 0;
  };
  MemoryUse memory_use() const;

  // Same nodes and edges (indexes follow from them; the version is not compared).
  friend bool operator==(const GraphCache& a, const GraphCache& b);

 private:
  friend class NodeRef;
  friend class EdgeRef;
  using Arena = graph_detail::Arena;
  using SlotTable = graph_detail::SlotTable;
  static constexpr uint32_t kNil = graph_detail::kNil;

  // The arena block of a record: its identifier, padding to 4 bytes, the property table of
  // (key symbol, value offset) pairs in key order, then the properties in their stored form (count,
  // then key and value per entry); value offsets count from the start of that form.
  struct Blob {
    uint64_t at = 0;
    uint32_t id_len = 0;
    uint32_t props_len = 0;
    uint32_t nprops = 0;
    // Into exact_, for the rare properties whose stored form does not give them back exactly.
    uint32_t exact = kNil;
  };
  struct NodeRec {
    Blob blob;
    uint32_t labels_at = 0;  // into label_pool_
    uint32_t nlabels = 0;
    uint32_t out_head = kNil, out_tail = kNil, in_head = kNil, in_tail = kNil;
    bool live = false;
  };
  struct EdgeRec {
    Blob blob;
    uint32_t from = kNil, to = kNil, label = kNil;
    // Adjacency chains: the next and previous edge leaving `from` and entering `to`.
    uint32_t next_out = kNil, prev_out = kNil, next_in = kNil, prev_in = kNil;
    bool live = false;
  };
  struct PropEntry {
    uint32_t key;
    uint32_t value_at;
  };
  // Elements listed under an interned text (label), in the order they were added. A removed
  // element's entry stays in a long list until most of the list is such entries (counted in
  // `dead_*`), then the list drops them all at once: removing one from the middle of a list of a
  // million moved the rest, at every change of a node with many edges. Readers skip them.
  struct Symbol {
    uint64_t at = 0;
    uint32_t len = 0;
    std::vector<uint32_t> nodes;
    std::vector<uint32_t> edges;
    uint32_t dead_nodes = 0, dead_edges = 0;
  };

  template <class Ref>
  uint32_t next_live(uint32_t from) const {
    if constexpr (std::is_same_v<Ref, NodeRef>) {
      while (from < nodes_.size() && !nodes_[from].live) ++from;
    } else {
      while (from < edges_.size() && !edges_[from].live) ++from;
    }
    return from;
  }
  template <class Ref>
  uint32_t record_end() const {
    if constexpr (std::is_same_v<Ref, NodeRef>) return static_cast<uint32_t>(nodes_.size());
    else return static_cast<uint32_t>(edges_.size());
  }
  template <class Ref>
  size_t live_count() const {
    if constexpr (std::is_same_v<Ref, NodeRef>) return node_count_;
    else return edge_count_;
  }

  static uint64_t text_hash(std::string_view s) { return StringHash{}(s); }
  static uint64_t relation_key(uint32_t from, uint32_t to, uint32_t label);
  std::string_view blob_id(const Blob& b) const { return {arena_.at(b.at), b.id_len}; }
  std::string_view blob_props(const Blob& b) const;
  std::span<const PropEntry> blob_table(const Blob& b) const;
  std::string_view symbol_text(uint32_t sym) const { return {arena_.at(symbols_[sym].at), symbols_[sym].len}; }
  uint32_t find_node(std::string_view id) const { return find_node(id, text_hash(id)); }
  uint32_t find_node(std::string_view id, uint64_t hash) const;
  uint32_t find_edge(std::string_view id) const { return find_edge(id, text_hash(id)); }
  uint32_t find_edge(std::string_view id, uint64_t hash) const;
  uint32_t find_symbol(std::string_view text) const;
  uint32_t intern(std::string_view text);
  // Prefetches for the first kPrefetchedEdges of `count` edges; `ends(i, id, from, to)` gives the
  // i-th one's identifier and end points (empty ones fetch nothing useful, and harm nothing).
  template <class Ends>
  void prefetch_edges(size_t count, Ends&& ends) const;
  // Copies an identifier and a property map in stored form into the arena. `keys` are the entries'
  // key texts and value offsets.
  Blob store_blob(std::string_view id, std::string_view props, std::span<const std::pair<std::string_view, uint32_t>> keys);
  std::optional<Value> blob_property(const Blob& b, std::string_view name) const;
  // Whether the property is the text `value`, read in place: no value is built.
  bool blob_text_is(const Blob& b, std::string_view name, std::string_view value) const;
  bool blob_has_property(const Blob& b, std::string_view name) const;
  PropertyMap blob_properties(const Blob& b) const;
  // Same properties, as values (not as bytes).
  bool same_properties(const Blob& a, const GraphCache& bg, const Blob& b) const;

  // `unused_hash`: the id's hash, when the caller has just found that no node has the id.
  GraphResult<void> insert_node(std::string_view id, std::span<const std::string_view> labels, const Blob* blob, const PropertyMap* props,
                                std::optional<uint64_t> unused_hash = std::nullopt);
  // Applies the rules and links the edge; the properties come as a stored blob or as a map.
  GraphResult<void> insert_edge(std::string_view id, std::string_view from, std::string_view to, std::string_view label,
                                std::string_view raw_props, std::span<const std::pair<std::string_view, uint32_t>> raw_keys,
                                const PropertyMap* props);
  void unlink_edge(uint32_t e);
  // A label's list loses `n` entries of `rec`, a record no longer live: at once from a short list,
  // else counted and dropped with the others once they are most of it. Whether the label lists no
  // live element any more.
  bool forget_listed(std::vector<uint32_t>& list, uint32_t& dead, uint32_t rec, uint32_t n, bool nodes);
  // Rebuilds `o`'s live records into this empty graph, in order (the compacting copy).
  void rebuild_from(const GraphCache& o);

  graph_detail::BigVector<NodeRec> nodes_;
  graph_detail::BigVector<EdgeRec> edges_;
  graph_detail::BigVector<uint32_t> label_pool_;
  // Property maps kept as values besides their stored form: those holding a date-time whose fixed
  // offset has seconds, which the stored form writes in whole minutes.
  std::vector<PropertyMap> exact_;
  std::vector<Symbol> symbols_;
  Arena arena_;
  SlotTable node_index_;
  SlotTable edge_index_;
  SlotTable symbol_index_;
  // Edges by (from, to, label), so the duplicate-relationship rule costs one probe instead of a scan.
  SlotTable relations_;
  size_t node_count_ = 0, edge_count_ = 0, node_label_count_ = 0, edge_label_count_ = 0;
  std::optional<uint64_t> version_;
  GraphJournal* journal_ = nullptr;
  // Built by find_nodes_by_text and find_nodes_in_range; absent only in a moved-from graph.
  std::unique_ptr<graph_detail::PropertyIndexes> indexes_;
  void index_node_values(uint32_t rec, bool add);
  void index_edge_values(uint32_t rec, bool add);
  void retain_ordered_indexes_impl(const std::function<bool(std::string_view, std::string_view)>& keep);
};

}  // namespace zazazizid
