#include "zazazizid/storage/graph_cache.hpp"

#include <algorithm>
#include <fmt/core.h>

namespace zazazizid {

GraphCache::GraphCache(const GraphCache& o)
    : nodes_(o.nodes_),
      edges_(o.edges_),
      node_label_index_(o.node_label_index_),
      edge_label_index_(o.edge_label_index_),
      outgoing_(o.outgoing_),
      incoming_(o.incoming_),
      version_(o.version_) {
  rebuild_relations();
}

GraphCache& GraphCache::operator=(const GraphCache& o) {
  if (this != &o) {
    GraphCache copy(o);
    *this = std::move(copy);
  }
  return *this;
}

void GraphCache::rebuild_relations() {
  relations_.clear();
  relations_.reserve(edges_.size());
  for (const auto& [id, e] : edges_) relations_.emplace(relation_key(e.from_node, e.to_node, e.label), &e);
}

uint64_t GraphCache::relation_key(std::string_view from, std::string_view to, std::string_view label) {
  const std::hash<std::string_view> h;
  uint64_t k = h(from);
  k = (k ^ (h(to) + 0x9e3779b97f4a7c15ULL + (k << 6) + (k >> 2)));
  k = (k ^ (h(label) + 0x9e3779b97f4a7c15ULL + (k << 6) + (k >> 2)));
  return k;
}

void GraphCache::clear() {
  nodes_.clear();
  edges_.clear();
  node_label_index_.clear();
  edge_label_index_.clear();
  outgoing_.clear();
  incoming_.clear();
  relations_.clear();
}

void GraphCache::reserve(size_t nodes, size_t edges) {
  nodes_.reserve(nodes);
  outgoing_.reserve(nodes);
  incoming_.reserve(nodes);
  edges_.reserve(edges);
  relations_.reserve(edges);
}

GraphResult<void> GraphCache::add_node(Node node) {
  std::string key = node.id;
  auto [pos, inserted] = nodes_.try_emplace(std::move(key));
  if (!inserted) return std::unexpected(GraphError::node_already_exists(node.id));
  for (const auto& l : node.labels) {
    auto it = node_label_index_.find(l);
    if (it == node_label_index_.end()) it = node_label_index_.emplace(l, std::vector<std::string>{}).first;
    it->second.push_back(node.id);
  }
  outgoing_.insert_or_assign(node.id, std::vector<std::string>{});
  incoming_.insert_or_assign(node.id, std::vector<std::string>{});
  pos->second = std::move(node);
  return {};
}

GraphResult<void> GraphCache::add_edge(Edge edge) {
  // Insert first (one lookup decides the identifier rule); undo the insert if a later rule fails.
  std::string key = edge.id;
  auto [pos, inserted] = edges_.try_emplace(std::move(key));
  if (!inserted) return std::unexpected(GraphError::edge_already_exists(edge.id));
  auto undo = [&] { edges_.erase(pos); };
  const uint64_t rk = relation_key(edge.from_node, edge.to_node, edge.label);
  auto [lo, hi] = relations_.equal_range(rk);
  for (auto it = lo; it != hi; ++it) {
    const Edge& e = *it->second;
    if (e.from_node == edge.from_node && e.to_node == edge.to_node && e.label == edge.label && e.properties == edge.properties) {
      undo();
      return std::unexpected(GraphError::edge_already_exists(
          fmt::format("Relationship already exists: ({}) -[{}]-> ({})", edge.from_node, edge.label, edge.to_node)));
    }
  }
  // Every node, and only a node, has adjacency entries, so finding them proves both endpoints exist.
  auto out = outgoing_.find(edge.from_node);
  auto in = incoming_.find(edge.to_node);
  if (out == outgoing_.end() || in == incoming_.end()) {
    undo();
    return std::unexpected(GraphError::invalid_edge(edge.from_node, edge.to_node));
  }
  auto lit = edge_label_index_.find(edge.label);
  if (lit == edge_label_index_.end()) lit = edge_label_index_.emplace(edge.label, std::vector<std::string>{}).first;
  lit->second.push_back(edge.id);
  out->second.push_back(edge.id);
  in->second.push_back(edge.id);
  pos->second = std::move(edge);
  relations_.emplace(rk, &pos->second);
  return {};
}

namespace {
void erase_all(std::vector<std::string>& v, std::string_view id) {
  v.erase(std::remove(v.begin(), v.end(), id), v.end());
}
void erase_from_label(StringMap<std::vector<std::string>>& index, std::string_view label, std::string_view id) {
  auto it = index.find(label);
  if (it == index.end()) return;
  erase_all(it->second, id);
  if (it->second.empty()) index.erase(it);
}
}  // namespace

GraphResult<Edge> GraphCache::remove_edge(std::string_view id) {
  auto it = edges_.find(id);
  if (it == edges_.end()) return std::unexpected(GraphError::edge_not_found(std::string(id)));
  const Edge* ptr = &it->second;
  auto [lo, hi] = relations_.equal_range(relation_key(ptr->from_node, ptr->to_node, ptr->label));
  for (auto r = lo; r != hi; ++r)
    if (r->second == ptr) {
      relations_.erase(r);
      break;
    }
  Edge e = std::move(it->second);
  edges_.erase(it);
  erase_from_label(edge_label_index_, e.label, e.id);
  if (auto o = outgoing_.find(e.from_node); o != outgoing_.end()) erase_all(o->second, e.id);
  if (auto i = incoming_.find(e.to_node); i != incoming_.end()) erase_all(i->second, e.id);
  return e;
}

GraphResult<Node> GraphCache::remove_node(std::string_view id) {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return std::unexpected(GraphError::node_not_found(std::string(id)));
  Node n = std::move(it->second);
  nodes_.erase(it);
  for (const auto& l : n.labels) erase_from_label(node_label_index_, l, n.id);
  std::vector<std::string> incident;
  if (auto o = outgoing_.find(n.id); o != outgoing_.end()) incident = o->second;
  if (auto i = incoming_.find(n.id); i != incoming_.end()) incident.insert(incident.end(), i->second.begin(), i->second.end());
  for (const auto& e : incident) (void)remove_edge(e);  // a self-loop is listed twice; its second removal fails harmlessly
  outgoing_.erase(n.id);
  incoming_.erase(n.id);
  return n;
}

const Node* GraphCache::get_node(std::string_view id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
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
  std::vector<const Node*> out;
  auto it = node_label_index_.find(label);
  if (it == node_label_index_.end()) return out;
  for (const auto& id : it->second)
    if (const Node* n = get_node(id)) out.push_back(n);
  return out;
}

std::vector<const Edge*> GraphCache::resolve_edges(const StringMap<std::vector<std::string>>& m, std::string_view key) const {
  std::vector<const Edge*> out;
  auto it = m.find(key);
  if (it == m.end()) return out;
  out.reserve(it->second.size());
  for (const auto& id : it->second)
    if (const Edge* e = get_edge(id)) out.push_back(e);
  return out;
}

std::vector<const Edge*> GraphCache::get_edges_by_label(std::string_view label) const { return resolve_edges(edge_label_index_, label); }
std::vector<const Edge*> GraphCache::get_outgoing_edges(std::string_view node) const { return resolve_edges(outgoing_, node); }
std::vector<const Edge*> GraphCache::get_incoming_edges(std::string_view node) const { return resolve_edges(incoming_, node); }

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
