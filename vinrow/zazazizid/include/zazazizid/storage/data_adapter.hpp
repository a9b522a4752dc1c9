#pragma once
// Maps whole graphs and catalog blobs onto the named trees of a storage driver:
//   "nodes_<name>"    node id    -> node record
//   "edges_<name>"    edge id    -> edge record
//   "metadata_<name>" "stats"    -> statistics record
//                     "ids"      -> the statistics record the id index was last written with
//                     "labels"   -> the statistics record the label index was last written with
//                     "edge_labels" -> likewise for the edge label index
//                     "commits"  -> the graph's stamp (GraphStamp): its incarnation and commit count
//                     "change" n -> the records commit n changed, for the last kKeptCommits commits
//   "ids_<name>"      hash of a node's `id` text, node key -> (empty): the nodes by `id` text
//                     (a generated node key as its number)
//   "labels_<name>"   hash of a label, node key -> (empty): the nodes by each of their labels
//   "elabels_<name>"  hash of a label, edge key -> (empty): the edges by their label
//   "catalog"         "catalog_provider_<provider>" -> the provider's bytes
// where <name> is the graph path's tree name (normalize_graph_path). Stateless: every call takes
// the driver and opens the trees it needs.
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zazazizid/storage/catalog_registry.hpp"
#include "zazazizid/storage/graph_cache.hpp"
#include "zazazizid/storage/persistent/driver.hpp"
#include "zazazizid/storage/records.hpp"

namespace zazazizid::storage {

template <class T>
using AdapterResult = std::expected<T, std::string>;  // the error's display text

// The tree-name suffix of a graph path, one-to-one: one leading "/" is dropped, every other "/"
// becomes "_", letters, digits and "-" stay, and every other byte becomes "%" and two upper-case
// hex digits. A path without the leading "/" starts with "~". So /social/people gives
// social_people, / gives the empty name, /a/b_c gives a_b%5Fc and /a_b/c gives a%5Fb_c.
std::string normalize_graph_path(std::string_view path);
// The path back from a tree-name suffix; absent when the name is not one normalize_graph_path
// writes.
std::optional<std::string> graph_path_from_name(std::string_view name);

// Record layouts (records.hpp): written in the short form, read in either form from under their key.
void encode_node_record(std::string& out, const Node& n);
void encode_edge_record(std::string& out, const Edge& e);  // id, label, from_node, to_node, properties
Decoded<Node> decode_node_record(std::string_view key, std::string_view bytes);
Decoded<Edge> decode_edge_record(std::string_view key, std::string_view bytes);
struct GraphStatistics {
  uint64_t node_count = 0, edge_count = 0, node_label_count = 0, edge_label_count = 0;
  std::string saved_at;
  friend bool operator==(const GraphStatistics&, const GraphStatistics&) = default;
};
void encode_statistics_record(std::string& out, const GraphStatistics& s);
Decoded<GraphStatistics> decode_statistics_record(std::string_view bytes);

// The ends of every stored edge of one graph, by node key: each edge's key once, and for each end
// an entry under the hash of the end's key. Found edges are candidates: a reader checks the ends it
// reads in the edge's record (hashes may collide).
class EdgeEnds {
 public:
  // Adds one edge: its key and the keys of its two ends.
  void add(std::string_view edge, std::string_view from, std::string_view to);
  // Room for this many edges.
  void reserve(size_t edges);
  // Makes the lookup table; after the last add.
  void finish();
  // The keys of the edges that may start or end at a node key, appended to `out`.
  void edges_at(std::string_view node, std::vector<std::string>& out) const;
  size_t edge_count() const { return key_at_.size(); }

 private:
  static uint64_t hash(std::string_view key);
  std::string keys_;                  // the edge keys, one after another
  std::vector<uint64_t> key_at_;      // where each edge's key starts in keys_
  std::vector<uint64_t> end_hash_;    // per end entry: the hash of the node key
  std::vector<uint32_t> end_edge_;    // per end entry: the edge
  std::vector<uint32_t> next_;        // per end entry: the next entry of its bucket
  std::vector<uint32_t> heads_;       // per bucket: its first entry
};

// Where a stored graph stands. Every write of a graph's records, by whichever process, counts one
// more commit in the same write and keeps the keys of the records it changed, so that a process
// holding a copy of the graph tells from one read that the copy is behind, and brings it up to date
// from those records alone. The incarnation is drawn anew whenever the count starts (the first
// write of a graph, again after it was deleted), so a count that started over never matches one a
// copy was read at. A graph last written by a build that kept no count has neither (zero).
struct GraphStamp {
  bool stored = false;  // the graph has a statistics record
  uint64_t incarnation = 0;
  uint64_t commits = 0;
  friend bool operator==(const GraphStamp&, const GraphStamp&) = default;
};
// How many commits' changes a graph keeps: a copy further behind is read again whole.
inline constexpr uint64_t kKeptCommits = 128;

// The keys of the records that some commits changed (written or removed), sorted, each once.
struct GraphChanges {
  std::vector<std::string> nodes, edges;
};
// Those records as the store holds them, in their full form (none: removed), in the keys' order.
struct StoredRecords {
  std::vector<std::optional<std::string>> nodes, edges;
};

// What a write checks of the graph's stamp and tells of it: with `expected`, it stores nothing
// unless the stored graph still stands there, and says so in `conflict`; otherwise, when it stored
// something (`stored`), `written` is the stamp it left.
struct StampCheck {
  std::optional<GraphStamp> expected;
  bool conflict = false;
  bool stored = false;
  GraphStamp written;
};

class DataAdapter {
 public:
  // One atomic write: the graph's node and edge trees are replaced and its statistics written
  // together, or nothing changes.
  AdapterResult<void> save_graph_by_path(persistent::StorageDriver& driver, const GraphCache& graph, std::string_view path,
                                         StampCheck* stamp = nullptr) const;
  // One atomic write of only the records these identifiers name, given the graph's previous state
  // `before` (what is stored): each node or edge the graph holds is written as a whole save writes
  // it unless `before` holds the same record, each one it no longer holds is removed, and the
  // statistics are written. The stored records then equal those of a whole save of `graph`. When
  // every record named equals its stored one, nothing is written at all (no commit).
  AdapterResult<void> save_graph_changes(persistent::StorageDriver& driver, const GraphCache& before, const GraphCache& graph,
                                         std::string_view path, const std::vector<std::string>& node_ids,
                                         const std::vector<std::string>& edge_ids, StampCheck* stamp = nullptr) const;
  // One atomic write, over several graphs, of the records these identifiers name as each graph now
  // holds them (removed when it no longer does), with each graph's statistics. What is stored is
  // read first to keep the id index and to skip records stored already. The stored records then
  // equal those of a whole save of each graph, provided the records not named are stored already.
  // A graph whose stamp is not the one expected fails the whole write: nothing is stored.
  struct TouchedGraph {
    std::string path;
    const GraphCache* graph = nullptr;
    // Sorted, each once.
    const std::vector<std::string>* nodes = nullptr;
    const std::vector<std::string>* edges = nullptr;
    StampCheck* stamp = nullptr;
  };
  AdapterResult<void> save_records(persistent::StorageDriver& driver, const std::vector<TouchedGraph>& graphs) const;
  AdapterResult<GraphCache> load_graph_by_path(persistent::StorageDriver& driver, std::string_view path) const;
  // The graph's stamp now.
  AdapterResult<GraphStamp> load_stamp(persistent::StorageDriver& driver, std::string_view path) const;
  // The records the commits after `from` up to `to` (of one incarnation) changed; absent when the
  // graph no longer keeps all of them, or one of them rewrote the graph whole: only a whole read
  // then brings a copy read at `from` up to date.
  AdapterResult<std::optional<GraphChanges>> changes_since(persistent::StorageDriver& driver, std::string_view path, const GraphStamp& from,
                                                           const GraphStamp& to) const;
  // The stored records of those keys, each tree from one read (the caller checks that no commit of
  // the graph came between, by its stamp).
  AdapterResult<StoredRecords> read_records(persistent::StorageDriver& driver, std::string_view path, const GraphChanges& changes) const;
  // Makes `graph`, a copy of the graph as it stood before those changes, equal to the stored graph
  // with `records`: each changed edge taken out and each changed node (with its edges, which go
  // back afterwards unless they changed too), then the stored ones put in. A failure leaves
  // `graph` half changed, to be dropped.
  static AdapterResult<void> apply_records(GraphCache& graph, const GraphChanges& changes, const StoredRecords& records);
  // A graph holding only the stored nodes whose `id` property is the text `id`, and the node stored
  // under the key `id`, added in the order a whole load adds them; nothing else is read. Absent when
  // the graph's id index is not current (a store written before it): then only a whole load answers.
  AdapterResult<std::optional<GraphCache>> load_nodes_with_id(persistent::StorageDriver& driver, std::string_view path,
                                                              std::string_view id) const;
  // Likewise a graph holding only the stored nodes that carry one of these labels (through the label
  // index), in the order a whole load adds them; absent when that index is not current. A node of
  // another label may come with them (labels are found by hash), so readers go by each node's labels.
  AdapterResult<std::optional<GraphCache>> load_nodes_with_labels(persistent::StorageDriver& driver, std::string_view path,
                                                                  const std::vector<std::string>& labels) const;
  // A graph holding only the stored edges of one of these labels (through the edge label index) and
  // the nodes at their ends, each added in the order a whole load adds them; absent when that index
  // is not current. An edge of another label may come with them, so readers go by each edge's label.
  AdapterResult<std::optional<GraphCache>> load_edges_with_labels(persistent::StorageDriver& driver, std::string_view path,
                                                                  const std::vector<std::string>& labels) const;
  // Where every stored edge of the graph starts and ends, read from the edge records once (their
  // texts, not their properties): what finds the edges at a node while no graph is in memory.
  // Absent when the graph has no edge tree.
  AdapterResult<std::optional<EdgeEnds>> load_edge_ends(persistent::StorageDriver& driver, std::string_view path) const;
  // A graph holding the stored nodes whose `id` property is the text `id` (through the id index)
  // and the node stored under the key `id`, every stored edge leaving or entering one of them (the
  // ones `ends` lists at their keys) and the nodes at those edges' other ends, each added in the
  // order a whole load adds them. Absent when the id index is not current.
  AdapterResult<std::optional<GraphCache>> load_around_id(persistent::StorageDriver& driver, std::string_view path, std::string_view id,
                                                          const EdgeEnds& ends) const;
  // A graph holding every stored node and no edge, added in the order a whole load adds them, each
  // straight from the stored pages; absent when the graph has no node or edge tree (then only a
  // whole load answers, as it does for that store). Without `with_properties` each node holds its
  // labels and no property, for statements that read nothing else; such a graph is never the one
  // other statements read.
  AdapterResult<std::optional<GraphCache>> load_all_nodes(persistent::StorageDriver& driver, std::string_view path,
                                                          bool with_properties = true) const;
  AdapterResult<void> delete_graph(persistent::StorageDriver& driver, std::string_view path) const;
  // Tree names of stored graphs that hold a statistics record, sorted by bytes.
  AdapterResult<std::vector<std::string>> list_graphs(persistent::StorageDriver& driver) const;
  AdapterResult<std::optional<GraphStatistics>> load_statistics(persistent::StorageDriver& driver, std::string_view path) const;
  AdapterResult<bool> has_data(persistent::StorageDriver& driver) const;
  AdapterResult<void> clear(persistent::StorageDriver& driver) const;
  AdapterResult<void> shutdown(persistent::StorageDriver& driver) const;

  AdapterResult<bool> has_catalog_data(persistent::StorageDriver& driver) const;
  AdapterResult<bool> has_catalog_provider(persistent::StorageDriver& driver, std::string_view provider) const;
  AdapterResult<std::string> load_catalog_provider(persistent::StorageDriver& driver, std::string_view provider) const;
  AdapterResult<void> save_catalog_provider(persistent::StorageDriver& driver, std::string_view provider, std::string_view bytes) const;
  AdapterResult<std::vector<std::string>> list_catalog_providers(persistent::StorageDriver& driver) const;
  AdapterResult<void> save_catalog(catalog::CatalogRegistry& registry) const;
  AdapterResult<void> load_catalog(catalog::CatalogRegistry& registry) const;

  std::string debug() const { return "DataAdapter { .. }"; }
};

}  // namespace zazazizid::storage
