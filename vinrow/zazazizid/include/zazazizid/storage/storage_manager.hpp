#pragma once
// The facade through which the database reads and writes whole graphs and catalog blobs: the
// in-memory tier (read-through), the data adapter over one storage driver, and the index registry.
//
// Saves are serialised per graph and atomic: one write transaction replaces the stored graph, and
// only after it succeeded does the in-memory tier take the new graph. Every graph handed out
// carries the version it was read at; saving a copy older than the stored graph fails instead of
// silently overwriting another session's change.
//
// Other processes may have the store open and commit to the same graphs. Each stored graph keeps a
// stamp that every commit moves on (see GraphStamp): before a graph in memory is handed out it is
// checked against the store (free while the driver's commit mark stays as it was), and brought up
// to date from the records the other processes' commits changed. A write stores nothing unless the
// stored graph is still the one it was built on; a statement built on a graph another process
// changed meanwhile fails as changed_meanwhile, and is made again by its caller.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zazazizid/storage/catalog_registry.hpp"
#include "zazazizid/storage/data_adapter.hpp"
#include "zazazizid/storage/indexes/index_manager.hpp"
#include "zazazizid/storage/multi_graph.hpp"
#include "zazazizid/storage/persistent/driver.hpp"

namespace zazazizid::storage {

enum class StorageMethod { DiskOnly, MemoryOnly, DiskAndMemory };
std::string debug_name(StorageMethod m);

class StorageManager;
class TransactionWrites;

// One change of one graph: its writer's turn (only one per graph at a time, held from begin to
// commit or to the end of the object), the graph as published when the change began (or, in a
// transaction that changed it already, the transaction's own version), and the working graph to
// change. The working graph journals every change, so that committing stores only
// the records that changed. Dropping it without commit stores nothing and leaves the published
// graph as it was.
class GraphWrite {
 public:
  GraphWrite(GraphWrite&&) noexcept;
  GraphWrite& operator=(GraphWrite&&) noexcept;
  ~GraphWrite();

  // Whether the graph was found (in memory or stored); when not, graph() starts empty.
  bool found() const;
  GraphCache& graph();
  // The graph the change began from (null when not found). Outside a transaction's in-place change
  // it is never changed while it is held; changed in place, it is graph() itself.
  const GraphCache* began_from() const;

 private:
  friend class StorageManager;
  struct State;
  explicit GraphWrite(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

class StorageManager {
 public:
  // Errors are display texts.
  static std::expected<std::shared_ptr<StorageManager>, std::string> create(const std::filesystem::path& path, StorageMethod method,
                                                                             persistent::StorageType type);
  static std::expected<std::shared_ptr<StorageManager>, std::string> init_disk_only(const std::filesystem::path& path,
                                                                                     persistent::StorageType type);
  // Starts over a driver made elsewhere (the same steps as init_disk_only after the driver).
  static std::expected<std::shared_ptr<StorageManager>, std::string> with_driver(std::shared_ptr<persistent::StorageDriver> driver);

  // Waits for the read load_in_background started.
  ~StorageManager();

  // Reads the whole graph into the in-memory tier on a thread of its own, as get_graph_snapshot
  // would: a statement that needs it meanwhile waits for this read instead of making its own, and
  // one that comes later finds it in memory. Reads of parts (a node by id, one label) do not wait.
  // Does nothing while a read it started is still running, or when the graph is in memory.
  // `reading` is called on that thread once it holds the graph, before it reads.
  void load_in_background(std::string_view path, std::function<void()> reading = {});
  // Waits until the read load_in_background started has ended.
  void wait_for_background_load();

  // A copy of the graph (absent when it is not found).
  StorageResult<std::optional<GraphCache>> get_graph(std::string_view path);
  // The graph as the in-memory tier holds it, shared and read-only: no copy is made, and the view
  // stays valid and unchanged however long it is held (a later change publishes a new graph).
  // Loaded from disk on first use, like get_graph; null when it is not found.
  StorageResult<std::shared_ptr<const GraphCache>> get_graph_snapshot(std::string_view path);
  // For a statement that can only read nodes whose `id` is this text: the published graph when it
  // is in memory, else a graph read from the store through its id index holding just those nodes
  // (the node stored under that key too), which is neither kept nor published. When the store has
  // no current id index, the whole graph is loaded as get_graph_snapshot does.
  StorageResult<std::shared_ptr<const GraphCache>> get_graph_for_id(std::string_view path, std::string_view id);
  // Likewise for a statement that can only read nodes carrying one of these labels: a graph read
  // through the store's label index holding just the nodes that carry them (see
  // DataAdapter::load_nodes_with_labels). The last one read is kept, and given again for the same
  // labels while the store is unchanged, until the whole graph is loaded.
  StorageResult<std::shared_ptr<const GraphCache>> get_graph_for_labels(std::string_view path, const std::vector<std::string>& labels);
  // Likewise for a statement that can only read edges of one of these labels and the nodes at their
  // ends (see DataAdapter::load_edges_with_labels); kept as the last label part is.
  StorageResult<std::shared_ptr<const GraphCache>> get_graph_for_edge_labels(std::string_view path, const std::vector<std::string>& labels);
  // For a read of the nodes whose `id` is this text and the edges at them (a node's edges, both
  // ways): the published graph when it is in memory, else a graph read from the store holding
  // those nodes, every edge leaving or entering them and the nodes at those edges' other ends (see
  // DataAdapter::load_around_id), which is neither kept nor published. The edges are found through
  // the ends of every stored edge, read once and shared by every reader until the store changes or
  // the whole graph is loaded. When the store has no current id index, the whole graph is loaded.
  StorageResult<std::shared_ptr<const GraphCache>> get_graph_around_id(std::string_view path, std::string_view id);
  // How many times the ends of every stored edge were read for get_graph_around_id.
  uint64_t edge_end_loads() const { return edge_end_loads_.load(std::memory_order_relaxed); }
  // Likewise for a statement that reads nothing but nodes, of any label: a graph holding every
  // stored node and no edge (see DataAdapter::load_all_nodes); kept as the last label part is.
  StorageResult<std::shared_ptr<const GraphCache>> get_graph_for_all_nodes(std::string_view path);
  // Likewise for a statement that reads nothing of a node but its labels (a count, a count per
  // label): a graph holding every stored node with its labels and no property (see
  // DataAdapter::load_all_nodes), kept apart from the parts above and handed to no other statement;
  // the part get_graph_for_all_nodes keeps serves too while the store is unchanged.
  StorageResult<std::shared_ptr<const GraphCache>> get_graph_for_node_labels(std::string_view path);
  // How many times the nodes (or edges) of some labels were read from the store for
  // get_graph_for_labels (or get_graph_for_edge_labels), or every node for get_graph_for_all_nodes.
  uint64_t part_loads() const { return part_loads_.load(std::memory_order_relaxed); }
  // How many times every node's labels were read from the store for get_graph_for_node_labels.
  uint64_t node_label_loads() const { return node_label_loads_.load(std::memory_order_relaxed); }
  // How many times a whole graph was read from the store into memory.
  uint64_t graph_loads() const { return graph_loads_.load(std::memory_order_relaxed); }
  // How many durable writes of graph records (one store commit each) were made.
  uint64_t durable_writes() const { return durable_writes_.load(std::memory_order_relaxed); }
  // How many times a graph in memory was brought up to date with another process's commits from
  // the records they changed (a whole read again counts in graph_loads).
  uint64_t catch_ups() const { return catch_ups_.load(std::memory_order_relaxed); }
  // How many times a statement's working graph was a whole copy of a graph (not the spare brought
  // up to date, nor a transaction's own version changed in place).
  uint64_t graph_copies() const { return graph_copies_.load(std::memory_order_relaxed); }
  // Held in memory or stored.
  StorageResult<bool> graph_exists(std::string_view path);
  // Starts a change of the graph: waits for the graph's writer turn, then hands out a working graph
  // equal to the published one. The working graph is made without copying when the copy a previous
  // change left behind is no longer read by anybody (it is brought up to date by repeating that
  // change's journal); otherwise it is a copy. While an explicit transaction of another session
  // holds the graph, it waits for that transaction's end, at most transaction_wait(), and then
  // fails saying who holds it.
  StorageResult<GraphWrite> begin_graph_write(std::string_view path);
  // The same for a statement of an explicit transaction: the working graph equals the
  // transaction's own version of the graph once it changed it, else the published one.
  // Fails once the transaction has ended (a ROLLBACK or its session's close on another thread), and
  // as changed_meanwhile once the published graph is no longer the one the transaction first
  // changed: another process committed to the graph since (followed here, or already by a
  // statement of another session), or it was saved whole or deleted by other means (its COMMIT
  // would fail too: the transaction is to be run again).
  StorageResult<GraphWrite> begin_graph_write(std::string_view path, const std::shared_ptr<TransactionWrites>& transaction);
  // Stores the change in one write transaction holding only the records it touched (the stored
  // records then equal those of a whole save), and publishes the working graph. Fails, storing
  // nothing, like save_graph when the graph was saved or deleted by other means since the change
  // began, or changed by another process: then as changed_meanwhile, a Conflict ("... was changed
  // by another process meanwhile: run the statement again"). The write ends either way. A change
  // begun for a transaction is kept there instead,
  // neither stored nor published: the transaction holds the graph from then on, and the records it
  // touched wait for commit_transaction. A change that altered the graph is not kept, and fails as
  // changed_meanwhile, when the published graph moved on since the transaction began on it (for its
  // first change, since the change began): a read of another session needs no writer turn to
  // follow another process's commit.
  StorageResult<void> commit_graph_write(GraphWrite write);
  // Stores the records the transaction touched, as its versions of the graphs hold them, in one
  // durable write, then publishes those versions, each graph's at once, and gives the graphs back.
  // Fails, storing and publishing nothing, when the store fails, and as changed_meanwhile when one
  // of the graphs moved on since the transaction began on it (another process's commit, followed
  // or not, a whole save, a deletion); the transaction keeps its versions then, for a ROLLBACK
  // (TransactionWrites::release) to drop. Either way the transaction takes no change after it.
  StorageResult<void> commit_transaction(TransactionWrites& transaction);
  // How long a writer waits for a graph another session's explicit transaction holds (30 s unless
  // set).
  std::chrono::milliseconds transaction_wait() const { return transaction_wait_.load(std::memory_order_relaxed); }
  void set_transaction_wait(std::chrono::milliseconds bound) { transaction_wait_.store(bound, std::memory_order_relaxed); }
  StorageResult<std::optional<GraphCache>> get_graph_mut(std::string_view path);
  // Fails as changed_meanwhile (a Conflict) when the graph was read at an older version than the
  // stored one ("Graph '{}' was changed by another session; read it again before saving"), or
  // another process committed to it since. A graph built
  // from scratch (no version) replaces the stored one unconditionally. After a save, read the
  // graph again before changing it further.
  StorageResult<void> save_graph(std::string_view path, GraphCache graph);
  StorageResult<void> delete_graph(std::string_view path);
  StorageResult<std::vector<std::string>> get_graph_names();
  StorageResult<std::vector<std::string>> list_graphs() { return get_graph_names(); }
  StorageResult<GraphCache> create_graph_union(const std::vector<std::string>& paths);
  StorageResult<void> clear_cache();
  StorageResult<void> clear_all_data();
  std::pair<size_t, size_t> get_cache_stats() const;
  bool has_text_index(std::string_view name) const;

  StorageResult<std::optional<std::string>> load_catalog_provider(std::string_view provider);
  StorageResult<void> save_catalog_provider(std::string_view provider, std::string_view bytes);
  StorageResult<bool> has_catalog_provider(std::string_view provider);
  StorageResult<bool> has_catalog_data();
  StorageResult<std::vector<std::string>> list_catalog_providers();
  StorageResult<void> load_catalog(catalog::CatalogRegistry& registry);
  StorageResult<void> save_catalog(catalog::CatalogRegistry& registry);

  StorageResult<void> shutdown();

  std::string debug() const;
  persistent::StorageType storage_type() const { return storage_type_; }
  const std::shared_ptr<indexes::IndexManager>& index_manager() const { return index_manager_; }
  const MultiGraphManager& cache() const { return cache_; }
  const std::shared_ptr<persistent::StorageDriver>& storage_driver() const { return driver_; }

 private:
  StorageManager() = default;
  struct GraphSlot {
    std::mutex mu;
    uint64_t version = 0;
    // The writer's turn (GraphWrite), taken before `mu`.
    std::mutex write_mu;
    // The graph published before the last change, and that change's journal: once nobody reads it
    // any more, repeating the journal on it gives the published graph without a copy. Valid only
    // while the graph that change published (`spare_of`) is still the published one. Guarded by
    // write_mu.
    std::shared_ptr<GraphCache> spare;
    GraphJournal spare_log;
    std::weak_ptr<const GraphCache> spare_of;
    // The explicit transaction that changed the graph and has not ended (null when none), and where
    // other writers wait for its end. Guarded by write_mu.
    const TransactionWrites* held_by = nullptr;
    std::condition_variable released;
    // The stamp of the stored graph that the published graph equals (guarded by `mu`), and the
    // driver's commit mark when that was last found to hold: while the mark stays, the published
    // graph is current (`checked`: it was found so at all).
    GraphStamp stamp;
    std::atomic<uint64_t> checked_mark{0};
    std::atomic<bool> checked{false};
  };
  friend class GraphWrite;
  friend class TransactionWrites;
  StorageResult<GraphWrite> begin_write(std::string_view path, const std::shared_ptr<TransactionWrites>& transaction);
  // Waits, at most transaction_wait(), until no transaction but `transaction` holds the graph.
  StorageResult<void> wait_for_holder(GraphSlot& sl, std::unique_lock<std::mutex>& turn, std::string_view path,
                                      const TransactionWrites* transaction) const;
  std::shared_ptr<GraphSlot> slot(std::string_view path);
  // Publishes the stored `graph` as the graph's next version, under the slot's `mu`: the graph it
  // replaced (null when none), or the error, the graph then dropped from memory.
  StorageResult<std::shared_ptr<GraphCache>> publish_locked(const std::string& path, GraphSlot& sl, const std::shared_ptr<GraphCache>& graph);
  // get_graph_snapshot's read of the whole graph, under the slot's `mu`; `again`: read from the
  // store even when the graph is in memory, and published as its next version.
  StorageResult<std::shared_ptr<const GraphCache>> load_whole_locked(std::string_view path, GraphSlot& s, bool again = false);
  // The published graph, current with the store: as get_graph_snapshot gives it. `turn`: the slot
  // whose writer turn the caller holds (its spare may then serve a graph brought up to date).
  StorageResult<std::shared_ptr<const GraphCache>> current_graph(std::string_view path, GraphSlot* turn);
  // Under the slot's `mu`: when the store's stamp of the graph moved past the published graph's,
  // the graph brought up to date and published (null when it is no longer stored).
  StorageResult<std::shared_ptr<const GraphCache>> follow_store_locked(std::string_view path, GraphSlot& s, bool turn);
  // The published graph when it is in memory, else the part `load` reads from the store (the whole
  // graph when the store cannot give that part).
  template <class Load>
  StorageResult<std::shared_ptr<const GraphCache>> get_part_of_graph(std::string_view path, Load load);
  // What a label part holds: the nodes of some labels, the edges of some labels and their ends,
  // every node, or every node's labels alone.
  enum class PartKind { NodeLabels, EdgeLabels, AllNodes, AllNodeLabels };
  StorageResult<std::shared_ptr<const GraphCache>> get_label_part(std::string_view path, const std::vector<std::string>& labels, PartKind kind);

  MultiGraphManager cache_;
  std::shared_ptr<persistent::StorageDriver> driver_;
  std::shared_ptr<DataAdapter> persistent_store_;
  std::shared_ptr<indexes::IndexManager> index_manager_;
  persistent::StorageType storage_type_ = persistent::StorageType::Disk;
  std::mutex slots_mu_;
  std::unordered_map<std::string, std::shared_ptr<GraphSlot>> slots_;
  std::atomic<uint64_t> graph_loads_{0};
  std::atomic<uint64_t> part_loads_{0};
  std::atomic<uint64_t> node_label_loads_{0};
  // The last part get_graph_for_labels, get_graph_for_edge_labels or get_graph_for_all_nodes read:
  // the graph's path, what it holds, the labels (sorted, distinct) and the statistics record the
  // store held when it was read.
  struct LabelPart {
    std::string path;
    PartKind kind = PartKind::NodeLabels;
    std::vector<std::string> labels;
    GraphStatistics stats;
    std::shared_ptr<const GraphCache> graph;
  };
  std::mutex label_part_mu_;
  std::optional<LabelPart> label_part_;
  // Likewise the last get_graph_for_node_labels read, apart, so that it never takes the place of a
  // part that holds properties. Guarded by label_part_mu_.
  std::optional<LabelPart> node_label_part_;
  std::atomic<uint64_t> durable_writes_{0};
  std::atomic<uint64_t> catch_ups_{0};
  std::atomic<uint64_t> graph_copies_{0};
  // The ends of every stored edge of one graph, as the store held them when its statistics record
  // was `stats`. Readers share it; building it holds ends_build_mu_, so that readers who arrive
  // together wait for one read of the store instead of each making their own.
  struct KeptEnds {
    std::string path;
    GraphStatistics stats;
    std::shared_ptr<const EdgeEnds> ends;
  };
  std::mutex ends_build_mu_;
  std::mutex ends_mu_;
  std::optional<KeptEnds> ends_;  // guarded by ends_mu_
  std::atomic<uint64_t> edge_end_loads_{0};
  // The thread of load_in_background, which runs once a manager (a later call does nothing); joined
  // at shutdown and at the end.
  std::mutex background_mu_;
  std::thread background_;
  // The kept ends of `path` when the store still holds what they were read from, else read now.
  AdapterResult<std::shared_ptr<const EdgeEnds>> edge_ends(std::string_view path);
  std::atomic<std::chrono::milliseconds> transaction_wait_{std::chrono::seconds(30)};
};

// The graphs one explicit transaction changed, as it sees them: for each, the graph published when
// the transaction first changed it and the transaction's own version, which only its own session
// reads, changed by each of its statements in turn. A statement changes that version in place
// while nobody reads it, and takes its changes back when it fails, so that a transaction costs what
// it changes rather than a copy of the graph (when a reader holds the version, the statement works
// on the previous version kept as a spare, brought up to date by the last statement's journal, or
// on a copy). From its first change of a graph to its end the transaction holds that graph: no
// other writer of this process changes it in between, and a commit of another process to it makes
// the transaction's next statement and its COMMIT fail, so committing loses no other session's
// change. Dropping the object, or release(), gives every graph back and leaves the published graphs
// as they were.
class TransactionWrites {
 public:
  // `holder` names who holds the graphs in the errors of writers that wait for them.
  explicit TransactionWrites(std::string holder) : holder_(std::move(holder)) {}
  ~TransactionWrites() { release(); }
  TransactionWrites(const TransactionWrites&) = delete;
  TransactionWrites& operator=(const TransactionWrites&) = delete;

  // The transaction's version of the graph; null when it has not changed it. While a statement of
  // another thread changes the version in place, waits for it to end. What is handed out is
  // counted by thread: a statement changes the version in place only while no other thread holds
  // it (a reader of its own thread, the statement's own context, reads the change as it is made).
  std::shared_ptr<const GraphCache> graph(std::string_view path) const;
  // Drops every version and gives the graphs back, waking the writers that wait for them; the
  // transaction takes no change after it.
  void release();

 private:
  friend class StorageManager;
  friend class GraphWrite;
  // The versions handed out by graph() and not yet let go, by thread.
  struct Readers {
    std::mutex mu;
    std::map<std::thread::id, size_t> by_thread;
    size_t total = 0;
  };
  struct Held;
  // Adds a statement's changes to what `h` keeps of them (moved from `journal` when `take`).
  static void keep_in_log(Held& h, GraphJournal& journal, bool take);
  struct Held {
    std::shared_ptr<StorageManager::GraphSlot> slot;
    // The version of the published graph the transaction started from (and the stamp of the
    // stored graph it equals, which its COMMIT stores over), and its own version now.
    std::optional<uint64_t> base_version;
    GraphStamp base_stamp;
    std::shared_ptr<GraphCache> view;
    // The version before the last statement's, with that statement's journal (when that statement
    // could not change the version in place).
    std::shared_ptr<GraphCache> spare;
    GraphJournal spare_log;
    // Every statement's changes, in order, from the graph published when the transaction began on
    // it: at COMMIT that graph, brought up to date by them, is the spare of the one published. Let
    // go (`whole` false) once it grows past what a copy would cost.
    GraphJournal log;
    bool log_whole = true;
    // The thread of the statement changing `view` in place meanwhile, when one does: other threads
    // wait to read it.
    std::optional<std::thread::id> changing;
    std::shared_ptr<Readers> readers = std::make_shared<Readers>();
    // The records the statements touched, an identifier as often as a change touched it.
    std::vector<std::string> nodes, edges;
  };
  const std::string holder_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::map<std::string, Held, std::less<>> graphs_;
  bool ended_ = false;
};

}  // namespace zazazizid::storage
