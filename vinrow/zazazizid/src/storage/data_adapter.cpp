#include "zazazizid/storage/data_adapter.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fmt/core.h>
#include <set>
#include <span>

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/time.hpp"

namespace zazazizid::storage {

using persistent::StorageDriver;

namespace {

constexpr std::string_view kTarget = "vinrow::zazazizid::storage::data_adapter";
constexpr std::string_view kProviderPrefix = "catalog_provider_";

bool keep_byte(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <class T>
std::unexpected<std::string> fail_with(const T& e) {
  return std::unexpected(e.display());
}

}  // namespace

std::string normalize_graph_path(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 4);
  if (path.starts_with('/')) path.remove_prefix(1);
  else out.push_back('~');
  static constexpr char hex[] = "0123456789ABCDEF";
  for (unsigned char c : path) {
    if (c == '/') out.push_back('_');
    else if (keep_byte(c)) out.push_back(static_cast<char>(c));
    else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> graph_path_from_name(std::string_view name) {
  std::string out;
  if (name.starts_with('~')) name.remove_prefix(1);
  else out.push_back('/');
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '_') out.push_back('/');
    else if (c == '%') {
      if (i + 2 >= name.size()) return std::nullopt;
      const int hi = hex_value(name[i + 1]), lo = hex_value(name[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      const auto b = static_cast<unsigned char>(hi * 16 + lo);
      if (keep_byte(b) || b == '/') return std::nullopt;  // never escaped, so not a name we wrote
      out.push_back(static_cast<char>(b));
      i += 2;
    } else if (keep_byte(static_cast<unsigned char>(c))) {
      out.push_back(c);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

void encode_node_record(std::string& out, const Node& n) {
  Encoder e(out);
  n.encode(e);
}

void encode_edge_record(std::string& out, const Edge& edge) {
  Encoder e(out);
  e.text(edge.id);
  e.text(edge.label);
  e.text(edge.from_node);
  e.text(edge.to_node);
  encode_properties(e, edge.properties);
}

Decoded<Node> decode_node_record(std::string_view bytes) {
  Decoder d(bytes);
  return Node::decode(d);
}

Decoded<Edge> decode_edge_record(std::string_view bytes) {
  Decoder d(bytes);
  auto id = d.text();
  if (!id) return std::unexpected(id.error());
  auto label = d.text();
  if (!label) return std::unexpected(label.error());
  auto from = d.text();
  if (!from) return std::unexpected(from.error());
  auto to = d.text();
  if (!to) return std::unexpected(to.error());
  auto props = decode_properties(d);
  if (!props) return std::unexpected(props.error());
  Edge e(std::move(*id), std::move(*from), std::move(*to), std::move(*label));
  e.properties = std::move(*props);
  return e;
}

void encode_statistics_record(std::string& out, const GraphStatistics& s) {
  Encoder e(out);
  e.count(5);
  e.text("node_count");
  e.u64(s.node_count);
  e.text("edge_count");
  e.u64(s.edge_count);
  e.text("node_label_count");
  e.u64(s.node_label_count);
  e.text("edge_label_count");
  e.u64(s.edge_label_count);
  e.text("saved_at");
  e.text(s.saved_at);
}

Decoded<GraphStatistics> decode_statistics_record(std::string_view bytes) {
  // The record carries no type tags, so it is read by its fixed layout.
  Decoder d(bytes);
  GraphStatistics s;
  auto n = d.count();
  if (!n) return std::unexpected(n.error());
  if (*n != 5) return std::unexpected(DecodeError{fmt::format("invalid length {}, expected 5 statistics entries", *n)});
  const char* keys[] = {"node_count", "edge_count", "node_label_count", "edge_label_count"};
  uint64_t* fields[] = {&s.node_count, &s.edge_count, &s.node_label_count, &s.edge_label_count};
  for (int i = 0; i < 4; ++i) {
    auto k = d.text_view();
    if (!k) return std::unexpected(k.error());
    if (*k != keys[i]) return std::unexpected(DecodeError{fmt::format("unexpected statistics key `{}`", *k)});
    auto v = d.u64();
    if (!v) return std::unexpected(v.error());
    *fields[i] = *v;
  }
  auto k = d.text_view();
  if (!k) return std::unexpected(k.error());
  if (*k != "saved_at") return std::unexpected(DecodeError{fmt::format("unexpected statistics key `{}`", *k)});
  auto t = d.text();
  if (!t) return std::unexpected(t.error());
  s.saved_at = std::move(*t);
  return s;
}

AdapterResult<void> DataAdapter::save_graph_by_path(StorageDriver& driver, const GraphCache& graph, std::string_view path) const {
  const std::string g = normalize_graph_path(path);
  auto txn = driver.begin_write({"nodes_" + g, "edges_" + g, "metadata_" + g});
  if (!txn) return fail_with(txn.error());
  auto& t = **txn;
  if (auto r = t.clear(0); !r) return fail_with(r.error());
  if (auto r = t.clear(1); !r) return fail_with(r.error());
  std::string buf;
  for (const auto& [id, n] : graph.nodes()) {
    buf.clear();
    graph.encode_node_record(buf, n);
    if (auto r = t.put(0, id, buf); !r) return fail_with(r.error());
  }
  for (const auto& [id, e] : graph.edges()) {
    buf.clear();
    graph.encode_edge_record(buf, e);
    if (auto r = t.put(1, id, buf); !r) return fail_with(r.error());
  }
  buf.clear();
  encode_statistics_record(buf, GraphStatistics{graph.node_count(), graph.edge_count(), graph.node_label_count(), graph.edge_label_count(),
                                                base::rfc3339_now()});
  if (auto r = t.put(2, "stats", buf); !r) return fail_with(r.error());
  // The commit is the durability point: it returns once the data is on disk.
  if (auto r = t.commit(); !r) return fail_with(r.error());
  return {};
}

AdapterResult<void> DataAdapter::save_graph_changes(StorageDriver& driver, const GraphCache& before, const GraphCache& graph,
                                                   std::string_view path, const std::vector<std::string>& node_ids,
                                                   const std::vector<std::string>& edge_ids) const {
  const std::string g = normalize_graph_path(path);
  auto txn = driver.begin_write({"nodes_" + g, "edges_" + g, "metadata_" + g});
  if (!txn) return fail_with(txn.error());
  auto& t = **txn;
  std::string buf, old;
  // Writes the record the graph now holds (unless it is stored already) or removes a gone one.
  auto write = [&](size_t tree, const std::string& id, auto now, auto was, auto encode) -> AdapterResult<void> {
    if (!now) {
      if (!was) return {};  // added and removed again: never stored
      if (auto r = t.remove(tree, id); !r) return fail_with(r.error());
      return {};
    }
    buf.clear();
    encode(graph, buf, *now);
    if (was) {
      old.clear();
      encode(before, old, *was);
      if (old == buf) return {};  // taken out and put back unchanged
    }
    if (auto r = t.put(tree, id, buf); !r) return fail_with(r.error());
    return {};
  };
  for (const auto& id : node_ids)
    if (auto r = write(0, id, graph.get_node(id), before.get_node(id),
                       [](const GraphCache& x, std::string& out, NodeRef n) { x.encode_node_record(out, n); });
        !r)
      return r;
  for (const auto& id : edge_ids)
    if (auto r = write(1, id, graph.get_edge(id), before.get_edge(id),
                       [](const GraphCache& x, std::string& out, EdgeRef e) { x.encode_edge_record(out, e); });
        !r)
      return r;
  buf.clear();
  encode_statistics_record(buf, GraphStatistics{graph.node_count(), graph.edge_count(), graph.node_label_count(), graph.edge_label_count(),
                                                base::rfc3339_now()});
  if (auto r = t.put(2, "stats", buf); !r) return fail_with(r.error());
  if (auto r = t.commit(); !r) return fail_with(r.error());
  return {};
}

namespace {
bool missing_tree(const persistent::StorageDriverError& e) {
  const std::string d = e.display();
  return d.find("does not exist") != std::string::npos || d.find("Column family") != std::string::npos;
}
}  // namespace

namespace {

// Room reserved from the statistics record is only a hint: a damaged record must not make the load
// reserve absurd amounts of memory.
constexpr uint64_t kMaxReserve = uint64_t{1} << 24;

size_t hint(uint64_t n) { return static_cast<size_t>(std::min(n, kMaxReserve)); }

}  // namespace

AdapterResult<GraphCache> DataAdapter::load_graph_by_path(StorageDriver& driver, std::string_view path) const {
  const std::string g = normalize_graph_path(path);
  auto nodes = driver.open_tree("nodes_" + g);
  if (!nodes) {
    if (missing_tree(nodes.error())) return GraphCache();
    return fail_with(nodes.error());
  }
  auto edges = driver.open_tree("edges_" + g);
  if (!edges) {
    if (missing_tree(edges.error())) return GraphCache();
    return fail_with(edges.error());
  }
  GraphCache graph;
  auto it = (*nodes)->iter();
  if (!it) return fail_with(it.error());
  std::string_view k, v;
  auto more = (*it)->next(k, v);
  if (!more) return fail_with(more.error());
  if (*more) {
    // A graph with nodes was saved with its statistics: size the containers once from them. (Read
    // only then, so loading a graph that was never saved creates no metadata tree.)
    if (auto stats = load_statistics(driver, path); stats && *stats) {
      const GraphStatistics& s = **stats;
      graph.reserve(hint(s.node_count), hint(s.edge_count), hint(s.node_label_count), hint(s.edge_label_count));
    }
  }
  // Records in their regular form go straight from the stored pages into the graph; any other is
  // decoded fully, which gives its element or reports its fault. The first fault in key order is
  // the one reported.
  for (; more && *more; more = (*it)->next(k, v)) {
    auto r = graph.add_node_record(v);
    if (!r) {
      auto full = decode_node_record(v);
      if (!full) return std::unexpected(full.error().message);
      r = graph.add_node(*full);
    }
    if (!*r) return fail_with(r->error());
  }
  if (!more) return fail_with(more.error());
  it = (*edges)->iter();
  if (!it) return fail_with(it.error());
  // Edges go in by batches of record views (valid while the read lasts): the graph starts
  // fetching what a batch will touch before the batch is added, one record after another.
  constexpr size_t kBatch = 32;
  std::string_view batch[kBatch];
  size_t filled = 0;
  auto add_batch = [&]() -> AdapterResult<void> {
    graph.prefetch_edge_records(std::span<const std::string_view>(batch, filled));
    for (size_t i = 0; i < filled; ++i) {
      auto r = graph.add_edge_record(batch[i]);
      if (!r) {
        auto full = decode_edge_record(batch[i]);
        if (!full) return std::unexpected(full.error().message);
        r = graph.add_edge(*full);
      }
      if (!*r) return fail_with(r->error());
    }
    filled = 0;
    return {};
  };
  for (more = (*it)->next(k, v); more && *more; more = (*it)->next(k, v)) {
    batch[filled++] = v;
    if (filled == kBatch)
      if (auto r = add_batch(); !r) return std::unexpected(r.error());
  }
  if (auto r = add_batch(); !r) return std::unexpected(r.error());
  if (!more) return fail_with(more.error());
  return graph;
}

AdapterResult<void> DataAdapter::delete_graph(StorageDriver& driver, std::string_view path) const {
  const std::string g = normalize_graph_path(path);
  // All three trees are emptied in one transaction, so a failure leaves the graph whole.
  auto txn = driver.begin_write({"nodes_" + g, "edges_" + g, "metadata_" + g});
  if (!txn) return fail_with(txn.error());
  for (size_t i = 0; i < 3; ++i)
    if (auto r = (*txn)->clear(i); !r) return fail_with(r.error());
  if (auto r = (*txn)->commit(); !r) return fail_with(r.error());
  base::log::debug(kTarget, "Cleared nodes tree for graph '{}'", path);
  base::log::debug(kTarget, "Cleared edges tree for graph '{}'", path);
  base::log::debug(kTarget, "Cleared metadata tree for graph '{}'", path);
  base::log::info(kTarget, "Successfully deleted all data for graph '{}'", path);
  return {};
}

AdapterResult<std::vector<std::string>> DataAdapter::list_graphs(StorageDriver& driver) const {
  auto trees = driver.list_trees();
  if (!trees) return fail_with(trees.error());
  std::set<std::string> names;
  for (const auto& t : *trees) {
    if (!std::string_view(t).starts_with("metadata_")) continue;
    // A deleted graph keeps its (empty) trees; only graphs with a statistics record are stored.
    auto tree = driver.open_tree(t);
    if (!tree) return fail_with(tree.error());
    auto has = (*tree)->contains_key("stats");
    if (!has) return fail_with(has.error());
    if (*has) names.insert(t.substr(9));
  }
  return std::vector<std::string>(names.begin(), names.end());
}

AdapterResult<std::optional<GraphStatistics>> DataAdapter::load_statistics(StorageDriver& driver, std::string_view path) const {
  auto tree = driver.open_tree("metadata_" + normalize_graph_path(path));
  if (!tree) return fail_with(tree.error());
  auto v = (*tree)->get("stats");
  if (!v) return fail_with(v.error());
  if (!*v) return std::optional<GraphStatistics>();
  auto s = decode_statistics_record(**v);
  if (!s) return std::unexpected(s.error().message);
  return std::optional<GraphStatistics>(std::move(*s));
}

AdapterResult<bool> DataAdapter::has_data(StorageDriver& driver) const {
  auto nodes = driver.open_tree("nodes");
  if (!nodes) return fail_with(nodes.error());
  auto edges = driver.open_tree("edges");
  if (!edges) return fail_with(edges.error());
  auto ne = (*nodes)->is_empty();
  if (!ne) return fail_with(ne.error());
  if (!*ne) return true;
  auto ee = (*edges)->is_empty();
  if (!ee) return fail_with(ee.error());
  return !*ee;
}

AdapterResult<void> DataAdapter::clear(StorageDriver& driver) const {
  std::vector<std::unique_ptr<persistent::StorageTree>> trees;
  for (const char* name : {"nodes", "edges", "metadata", "catalog"}) {
    auto t = driver.open_tree(name);
    if (!t) return fail_with(t.error());
    trees.push_back(std::move(*t));
  }
  for (auto& t : trees)
    if (auto r = t->clear(); !r) return fail_with(r.error());
  if (auto r = driver.flush(); !r) return fail_with(r.error());
  return {};
}

AdapterResult<void> DataAdapter::shutdown(StorageDriver& driver) const {
  std::vector<std::unique_ptr<persistent::StorageTree>> trees;
  for (const char* name : {"nodes", "edges", "metadata", "catalog"}) {
    auto t = driver.open_tree(name);
    if (!t) return fail_with(t.error());
    trees.push_back(std::move(*t));
  }
  for (auto& t : trees)
    if (auto r = t->flush(); !r) return fail_with(r.error());
  if (auto r = driver.flush(); !r) return fail_with(r.error());
  return {};
}

AdapterResult<bool> DataAdapter::has_catalog_data(StorageDriver& driver) const {
  auto t = driver.open_tree("catalog");
  if (!t) return fail_with(t.error());
  auto r = (*t)->contains_key("catalog_data");
  if (!r) return fail_with(r.error());
  return *r;
}

AdapterResult<bool> DataAdapter::has_catalog_provider(StorageDriver& driver, std::string_view provider) const {
  auto t = driver.open_tree("catalog");
  if (!t) return fail_with(t.error());
  auto r = (*t)->contains_key(std::string(kProviderPrefix) + std::string(provider));
  if (!r) return fail_with(r.error());
  return *r;
}

AdapterResult<std::string> DataAdapter::load_catalog_provider(StorageDriver& driver, std::string_view provider) const {
  auto t = driver.open_tree("catalog");
  if (!t) return fail_with(t.error());
  auto r = (*t)->get(std::string(kProviderPrefix) + std::string(provider));
  if (!r) return fail_with(r.error());
  if (!*r) return std::unexpected(fmt::format("Catalog provider '{}' not found", provider));
  return std::move(**r);
}

AdapterResult<void> DataAdapter::save_catalog_provider(StorageDriver& driver, std::string_view provider, std::string_view bytes) const {
  auto t = driver.open_tree("catalog");
  if (!t) return fail_with(t.error());
  if (auto r = (*t)->insert(std::string(kProviderPrefix) + std::string(provider), bytes); !r) return fail_with(r.error());
  if (auto r = driver.flush(); !r) return fail_with(r.error());
  return {};
}

AdapterResult<std::vector<std::string>> DataAdapter::list_catalog_providers(StorageDriver& driver) const {
  auto t = driver.open_tree("catalog");
  if (!t) return fail_with(t.error());
  auto it = (*t)->iter();
  if (!it) return fail_with(it.error());
  std::vector<std::string> out;
  std::string_view k, v;
  while (true) {
    auto more = (*it)->next(k, v);
    if (!more) return fail_with(more.error());
    if (!*more) break;
    if (!base::is_valid_utf8(k)) return std::unexpected(std::string("invalid utf-8 sequence in catalog key"));
    if (k.size() >= kProviderPrefix.size() && k.starts_with(kProviderPrefix)) out.emplace_back(k.substr(kProviderPrefix.size()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

AdapterResult<void> DataAdapter::save_catalog(catalog::CatalogRegistry& registry) const {
  if (auto r = registry.save_all(); !r) return std::unexpected("Failed to persist catalogs: " + r.error().display());
  return {};
}

AdapterResult<void> DataAdapter::load_catalog(catalog::CatalogRegistry& registry) const {
  if (auto r = registry.load_all(); !r) return std::unexpected("Failed to load catalogs: " + r.error().display());
  return {};
}

}  // namespace zazazizid::storage
