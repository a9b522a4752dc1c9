#include "zazazizid/storage/graph_cache.hpp"

#include <algorithm>
#include <fmt/core.h>

namespace zazazizid {

namespace {

uint64_t mix64(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

template <class T>
void erase_all(std::vector<const T*>& v, const T* p) {
  v.erase(std::remove(v.begin(), v.end(), p), v.end());
}

template <class M, class T>
void erase_from_label(M& index, std::string_view label, const T* p) {
  auto it = index.find(label);
  if (it == index.end()) return;
  erase_all(it->second, p);
  if (it->second.empty()) index.erase(it);
}

}  // namespace

template <class T>
void GraphCache::SlotIndex<T>::erase(uint64_t hash, const T* p) {
  if (slots_.empty()) return;
  size_t i = hash & mask_;
  while (true) {
    if (!slots_[i].ptr) return;
    if (slots_[i].ptr == p) break;
    i = (i + 1) & mask_;
  }
  // Backward-shift deletion: pull later entries of the probe run into the hole unless that would
  // move one before its home slot.
  for (size_t j = (i + 1) & mask_; slots_[j].ptr; j = (j + 1) & mask_) {
    const size_t home = slots_[j].hash & mask_;
    const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (!stays) {
      slots_[i] = slots_[j];
      i = j;
    }
  }
  slots_[i] = Slot{};
  --size_;
}

// ---- GraphCache

GraphCache::GraphCache(const GraphCache& o) : nodes_(o.nodes_), edges_(o.edges_), version_(o.version_) { rebuild_indexes(o); }

GraphCache& GraphCache::operator=(const GraphCache& o) {
  if (this != &o) {
    GraphCache copy(o);
    *this = std::move(copy);
  }
  return *this;
}

namespace {

// The address of each element of a copied graph by the address of its original: one flat table
// read per pointer to translate, instead of a lookup by identifier.
template <class T>
class AddressMap {
 public:
  explicit AddressMap(size_t n) {
    size_t cap = 16;
    while (cap < n * 2) cap *= 2;
    slots_.assign(cap, Slot{});
    mask_ = cap - 1;
  }
  void insert(const T* from, const T* to) {
    size_t i = mix64(reinterpret_cast<uintptr_t>(from)) & mask_;
    while (slots_[i].from) i = (i + 1) & mask_;
    slots_[i] = Slot{from, to};
  }
  // `from` must have been inserted.
  const T* at(const T* from) const {
    size_t i = mix64(reinterpret_cast<uintptr_t>(from)) & mask_;
    while (slots_[i].from != from) i = (i + 1) & mask_;
    return slots_[i].to;
  }

 private:
  struct Slot {
    const T* from = nullptr;
    const T* to = nullptr;
  };
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

// Pairs each element of `copy` with its original in `orig`. A copied map iterates in its
// original's order, which is checked pair by pair; should it ever differ, elements are paired by
// identifier instead.
template <class T, class Map, class Cast>
AddressMap<T> pair_elements(const Map& orig, const Map& copy, Cast as) {
  AddressMap<T> m(orig.size());
  auto a = orig.begin();
  auto b = copy.begin();
  for (; a != orig.end() && b != copy.end() && a->first == b->first; ++a, ++b) m.insert(as(a->second), as(b->second));
  if (a != orig.end() || b != copy.end()) {
    m = AddressMap<T>(orig.size());
    for (const auto& [id, v] : orig) m.insert(as(v), as(copy.find(id)->second));
  }
  return m;
}

}  // namespace

void GraphCache::rebuild_indexes(const GraphCache& o) {
  node_index_.reserve(nodes_.size());
  for (auto& entry : nodes_) node_index_.insert(id_hash(entry.first), &entry);
  const auto nodes = pair_elements<Node>(o.nodes_, nodes_, [](const GraphNode& n) { return static_cast<const Node*>(&n); });
  const auto edges = pair_elements<Edge>(o.edges_, edges_, [](const Edge& e) { return &e; });
  node_label_index_.reserve(o.node_label_index_.size());
  for (const auto& [label, list] : o.node_label_index_) {
    auto& mine = node_label_index_[label];
    mine.reserve(list.size());
    for (const Node* p : list) mine.push_back(nodes.at(p));
  }
  edge_label_index_.reserve(o.edge_label_index_.size());
  for (const auto& [label, list] : o.edge_label_index_) {
    auto& mine = edge_label_index_[label];
    mine.reserve(list.size());
    for (const Edge* p : list) mine.push_back(edges.at(p));
  }
  // The copied nodes' edge lists still point into the other graph.
  for (auto& [id, n] : nodes_) {
    for (const Edge*& p : n.out) p = edges.at(p);
    for (const Edge*& p : n.in) p = edges.at(p);
  }
  // Relation keys depend on texts only, so the copied index needs only its pointers moved over.
  relations_ = o.relations_;
  relations_.remap([&](const Edge* p) { return edges.at(p); });
}

uint64_t GraphCache::relation_key(uint64_t from_hash, uint64_t to_hash, uint64_t label_hash) {
  uint64_t k = mix64(from_hash);
  k = mix64(k ^ (to_hash * 0x9e3779b97f4a7c15ULL));
  return mix64(k ^ (label_hash * 0xc2b2ae3d27d4eb4fULL));
}

void GraphCache::clear() {
  relations_.clear();
  node_index_.clear();
  node_label_index_.clear();
  edge_label_index_.clear();
  edges_.clear();
  nodes_.clear();
}

void GraphCache::reserve(size_t nodes, size_t edges, size_t node_labels, size_t edge_labels) {
  nodes_.reserve(nodes);
  node_index_.reserve(nodes);
  edges_.reserve(edges);
  relations_.reserve(edges);
  node_label_index_.reserve(node_labels);
  edge_label_index_.reserve(edge_labels);
}

GraphResult<void> GraphCache::add_node(Node node) {
  auto [pos, inserted] = nodes_.try_emplace(node.id);
  if (!inserted) return std::unexpected(GraphError::node_already_exists(std::move(node.id)));
  node_index_.insert(id_hash(pos->first), &*pos);
  static_cast<Node&>(pos->second) = std::move(node);
  const Node* p = &pos->second;
  for (const auto& l : p->labels) {
    auto it = node_label_index_.find(l);
    if (it == node_label_index_.end()) it = node_label_index_.try_emplace(l).first;
    it->second.push_back(p);
  }
  return {};
}

GraphResult<void> GraphCache::add_edge(Edge edge) {
  // Insert first (one lookup decides the identifier rule); undo the insert if a later rule fails.
  auto [pos, inserted] = edges_.try_emplace(edge.id);
  if (!inserted) return std::unexpected(GraphError::edge_already_exists(std::move(edge.id)));
  const uint64_t from_hash = id_hash(edge.from_node);
  const uint64_t to_hash = edge.to_node == edge.from_node ? from_hash : id_hash(edge.to_node);
  NodeEntry* from = find_node(edge.from_node, from_hash);
  NodeEntry* to = edge.to_node == edge.from_node ? from : find_node(edge.to_node, to_hash);
  const uint64_t relation = relation_key(from_hash, to_hash, id_hash(edge.label));
  return link_edge(pos, std::move(edge), from, to, relation);
}

GraphResult<void> GraphCache::add_edges(std::span<Edge> edges) {
  // Adding edges never adds or removes nodes, so endpoint lookups made ahead stay valid.
  constexpr size_t kBatch = 32;
  NodeEntry* from[kBatch];
  NodeEntry* to[kBatch];
  uint64_t from_hash[kBatch], to_hash[kBatch], relation[kBatch];
  for (size_t base = 0; base < edges.size(); base += kBatch) {
    const size_t n = std::min(kBatch, edges.size() - base);
    // Three passes over the batch, each starting the memory reads the next one needs: the index
    // slots, then the node entries, then the lookups themselves and what linking will touch.
    for (size_t i = 0; i < n; ++i) {
      const Edge& e = edges[base + i];
      from_hash[i] = id_hash(e.from_node);
      to_hash[i] = e.to_node == e.from_node ? from_hash[i] : id_hash(e.to_node);
      node_index_.prefetch(from_hash[i]);
      node_index_.prefetch(to_hash[i]);
    }
    for (size_t i = 0; i < n; ++i) {
      node_index_.prefetch_element(from_hash[i]);
      node_index_.prefetch_element(to_hash[i]);
      // Only warms the identifier's bucket for the insert below; the insert decides the rule, as
      // an identifier may also repeat within the batch.
      const auto seen = edges_.find(edges[base + i].id);
      asm volatile("" : : "r"(&seen) : "memory");
    }
    for (size_t i = 0; i < n; ++i) {
      const Edge& e = edges[base + i];
      from[i] = find_node(e.from_node, from_hash[i]);
      to[i] = e.to_node == e.from_node ? from[i] : find_node(e.to_node, to_hash[i]);
      relation[i] = relation_key(from_hash[i], to_hash[i], id_hash(e.label));
      relations_.prefetch(relation[i]);
      if (from[i] && to[i]) {
        __builtin_prefetch(&from[i]->second.out);
        __builtin_prefetch(&to[i]->second.in);
      }
    }
    for (size_t i = 0; i < n; ++i) {
      Edge& e = edges[base + i];
      auto [pos, inserted] = edges_.try_emplace(e.id);
      if (!inserted) return std::unexpected(GraphError::edge_already_exists(std::move(e.id)));
      if (auto r = link_edge(pos, std::move(e), from[i], to[i], relation[i]); !r) return r;
    }
  }
  return {};
}

GraphResult<void> GraphCache::link_edge(StringMap<Edge>::iterator pos, Edge&& edge, NodeEntry* from, NodeEntry* to, uint64_t relation) {
  // A missing endpoint also means no stored edge can match, so checking the endpoints before the
  // relationship rule reports the same error the rules' order gives.
  if (!from || !to) {
    edges_.erase(pos);
    return std::unexpected(GraphError::invalid_edge(std::move(edge.from_node), std::move(edge.to_node)));
  }
  auto lit = edge_label_index_.find(edge.label);
  if (lit != edge_label_index_.end()) {
    // Only an edge with this label can be a duplicate, so a new label skips the probe.
    const bool duplicate = relations_.find_if(relation, [&](const Edge& e) {
      return e.from_node == edge.from_node && e.to_node == edge.to_node && e.label == edge.label && e.properties == edge.properties;
    }) != nullptr;
    if (duplicate) {
      edges_.erase(pos);
      return std::unexpected(GraphError::edge_already_exists(
          fmt::format("Relationship already exists: ({}) -[{}]-> ({})", edge.from_node, edge.label, edge.to_node)));
    }
  } else {
    lit = edge_label_index_.try_emplace(edge.label).first;
  }
  pos->second = std::move(edge);
  const Edge* p = &pos->second;
  lit->second.push_back(p);
  from->second.out.push_back(p);
  to->second.in.push_back(p);
  relations_.insert(relation, p);
  return {};
}

GraphResult<Edge> GraphCache::remove_edge(std::string_view id) {
  auto it = edges_.find(id);
  if (it == edges_.end()) return std::unexpected(GraphError::edge_not_found(std::string(id)));
  const Edge* p = &it->second;
  const uint64_t from_hash = id_hash(p->from_node), to_hash = id_hash(p->to_node);
  NodeEntry* from = find_node(p->from_node, from_hash);
  NodeEntry* to = find_node(p->to_node, to_hash);
  auto lit = edge_label_index_.find(p->label);
  relations_.erase(relation_key(from_hash, to_hash, id_hash(p->label)), p);
  erase_all(from->second.out, p);
  erase_all(to->second.in, p);
  erase_all(lit->second, p);
  if (lit->second.empty()) edge_label_index_.erase(lit);
  Edge e = std::move(it->second);
  edges_.erase(it);
  return e;
}

GraphResult<Node> GraphCache::remove_node(std::string_view id) {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return std::unexpected(GraphError::node_not_found(std::string(id)));
  const GraphNode* p = &it->second;
  std::vector<std::string> incident;
  incident.reserve(p->out.size() + p->in.size());
  for (const Edge* e : p->out) incident.push_back(e->id);
  for (const Edge* e : p->in) incident.push_back(e->id);
  for (const auto& e : incident) (void)remove_edge(e);  // a self-loop is listed twice; its second removal fails harmlessly
  for (const auto& l : p->labels) erase_from_label(node_label_index_, l, static_cast<const Node*>(p));
  Node n = std::move(static_cast<Node&>(it->second));
  node_index_.erase(id_hash(it->first), &*it);
  nodes_.erase(it);
  return n;
}

const Node* GraphCache::get_node(std::string_view id) const {
  const NodeEntry* n = find_node(id);
  return n ? &n->second : nullptr;
}

const Edge* GraphCache::get_edge(std::string_view id) const {
  auto it = edges_.find(id);
  return it == edges_.end() ? nullptr : &it->second;
}

std::vector<const Node*> GraphCache::get_all_nodes() const {
  std::vector<const Node*> out;
  out.reserve(nodes_.size());
  for (const auto& [k, n] : nodes_) out.push_back(&n);
  return out;
}

std::vector<const Edge*> GraphCache::get_all_edges() const {
  std::vector<const Edge*> out;
  out.reserve(edges_.size());
  for (const auto& [k, e] : edges_) out.push_back(&e);
  return out;
}

GraphResult<std::vector<Node>> GraphCache::get_all_nodes_owned() const {
  std::vector<Node> out;
  out.reserve(nodes_.size());
  for (const auto& [k, n] : nodes_) out.push_back(n);
  return out;
}

GraphResult<std::vector<Edge>> GraphCache::get_all_edges_owned() const {
  std::vector<Edge> out;
  out.reserve(edges_.size());
  for (const auto& [k, e] : edges_) out.push_back(e);
  return out;
}

std::vector<std::string_view> GraphCache::node_ids() const {
  std::vector<std::string_view> out;
  out.reserve(nodes_.size());
  for (const auto& [k, n] : nodes_) out.emplace_back(k);
  return out;
}

std::vector<std::string_view> GraphCache::edge_ids() const {
  std::vector<std::string_view> out;
  out.reserve(edges_.size());
  for (const auto& [k, e] : edges_) out.emplace_back(k);
  return out;
}

std::vector<const Node*> GraphCache::get_nodes_by_label(std::string_view label) const {
  auto it = node_label_index_.find(label);
  return it == node_label_index_.end() ? std::vector<const Node*>{} : it->second;
}

std::vector<const Edge*> GraphCache::get_edges_by_label(std::string_view label) const {
  auto it = edge_label_index_.find(label);
  return it == edge_label_index_.end() ? std::vector<const Edge*>{} : it->second;
}

std::vector<const Edge*> GraphCache::get_outgoing_edges(std::string_view node) const {
  const NodeEntry* n = find_node(node);
  return n ? n->second.out : std::vector<const Edge*>{};
}

std::vector<const Edge*> GraphCache::get_incoming_edges(std::string_view node) const {
  const NodeEntry* n = find_node(node);
  return n ? n->second.in : std::vector<const Edge*>{};
}

std::vector<const Edge*> GraphCache::get_connected_edges(std::string_view node) const {
  auto out = get_outgoing_edges(node);
  auto in = get_incoming_edges(node);
  out.insert(out.end(), in.begin(), in.end());
  return out;
}

std::vector<const Node*> GraphCache::get_neighbors(std::string_view node) const {
  std::vector<const Node*> out;
  for (const Edge* e : get_outgoing_edges(node))
    if (const Node* n = get_node(e->to_node)) out.push_back(n);
  return out;
}

std::vector<const Node*> GraphCache::get_all_neighbors(std::string_view node) const {
  auto out = get_neighbors(node);
  for (const Edge* e : get_incoming_edges(node))
    if (const Node* n = get_node(e->from_node)) out.push_back(n);
  return out;
}

}  // namespace zazazizid
