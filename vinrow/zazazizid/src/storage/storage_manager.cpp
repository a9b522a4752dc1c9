#include "zazazizid/storage/storage_manager.hpp"

#include <algorithm>
#include <fmt/core.h>
#include <atomic>
#include <iterator>
#include <set>

#include "base/log.hpp"
#include "zazazizid/storage/persistent/driver.hpp"

namespace zazazizid::storage {

namespace {
constexpr std::string_view kTarget = "vinrow::zazazizid::storage::storage_manager";

std::string quoted_path(const std::filesystem::path& p) { return fmt::format("\"{}\"", p.string()); }
}  // namespace

std::string debug_name(StorageMethod m) {
  switch (m) {
    case StorageMethod::DiskOnly: return "DiskOnly";
    case StorageMethod::MemoryOnly: return "MemoryOnly";
    case StorageMethod::DiskAndMemory: return "DiskAndMemory";
  }
  return "";
}

std::expected<std::shared_ptr<StorageManager>, std::string> StorageManager::create(const std::filesystem::path& path, StorageMethod method,
                                                                                  persistent::StorageType type) {
  base::log::info(kTarget, "Creating storage manager with method: {}, storage type: {}", debug_name(method), persistent::debug_name(type));
  switch (method) {
    case StorageMethod::DiskOnly: return init_disk_only(path, type);
    case StorageMethod::MemoryOnly:
      base::log::info(kTarget, "Initializing memory-only storage with {}", persistent::debug_name(type));
      return std::unexpected(std::string("Memory-only storage not yet implemented"));
    case StorageMethod::DiskAndMemory:
      base::log::info(kTarget, "Initializing disk and memory storage with {} at path: {}", persistent::to_string(type), quoted_path(path));
      return init_disk_only(path, type);
  }
  return std::unexpected(std::string("unknown storage method"));
}

std::expected<std::shared_ptr<StorageManager>, std::string> StorageManager::init_disk_only(const std::filesystem::path& path,
                                                                                          persistent::StorageType type) {
  base::log::info(kTarget, "Initializing disk-only storage with {} at path: {}", persistent::to_string(type), quoted_path(path));
  auto driver = persistent::create_storage_driver(type, path);
  if (!driver) return std::unexpected(driver.error().display());
  return with_driver(std::shared_ptr<persistent::StorageDriver>(std::move(*driver)));
}

std::expected<std::shared_ptr<StorageManager>, std::string> StorageManager::with_driver(std::shared_ptr<persistent::StorageDriver> driver) {
  for (const char* name : {"nodes", "edges", "metadata", "catalog", "auth"}) {
    auto t = driver->open_tree(name);
    if (!t) return std::unexpected(t.error().display());
    base::log::debug(kTarget, "Pre-created tree: {}", name);
  }
  base::log::info(kTarget, "Storage driver initialized with {} pre-created trees", 5);
  std::shared_ptr<StorageManager> m(new StorageManager());
  m->storage_type_ = driver->storage_type();
  m->driver_ = std::move(driver);
  m->persistent_store_ = std::make_shared<DataAdapter>();
  m->index_manager_ = std::make_shared<indexes::IndexManager>();
  return m;
}

StorageManager::~StorageManager() { wait_for_background_load(); }

void StorageManager::load_in_background(std::string_view path, std::function<void()> reading) {
  if (!persistent_store_ || !driver_ || cache_.has_graph(path)) return;
  std::lock_guard l(background_mu_);
  if (background_.joinable()) return;
  background_ = std::thread([this, path = std::string(path), reading = std::move(reading)] {
    try {
      auto s = slot(path);
      std::lock_guard held(s->mu);
      if (reading) reading();
      // A failure is left for the statement that needs the graph to meet and report.
      if (auto g = load_whole_locked(path, *s); !g)
        base::log::debug(kTarget, "Reading graph '{}' at open failed: {}", path, g.error().display());
    } catch (const std::exception& e) {
      base::log::debug(kTarget, "Reading graph '{}' at open failed: {}", path, e.what());
    }
  });
}

void StorageManager::wait_for_background_load() {
  std::lock_guard l(background_mu_);
  if (background_.joinable()) background_.join();
}

std::shared_ptr<StorageManager::GraphSlot> StorageManager::slot(std::string_view path) {
  std::lock_guard l(slots_mu_);
  auto& s = slots_[std::string(path)];
  if (!s) s = std::make_shared<GraphSlot>();
  return s;
}

StorageResult<std::shared_ptr<const GraphCache>> StorageManager::get_graph_snapshot(std::string_view path) { return current_graph(path, nullptr); }

StorageResult<std::shared_ptr<const GraphCache>> StorageManager::current_graph(std::string_view path, GraphSlot* turn) {
  base::log::debug(kTarget, "Getting graph '{}' from storage manager", path);
  const bool stored = persistent_store_ && driver_;
  std::shared_ptr<GraphSlot> held;
  GraphSlot* s = turn;
  if (stored && !s) {
    held = slot(path);
    s = held.get();
  }
  // Nothing committed anywhere since the published graph was last found current: it still is, and
  // so is any graph published after it. Asked before the graph is taken: a graph taken first may
  // be one that a follow of another thread replaced between the two, its mark then the new one's.
  const bool current = stored && s->checked.load(std::memory_order_acquire) && s->checked_mark.load(std::memory_order_acquire) == driver_->commit_mark();
  auto cached = cache_.get_snapshot(path);
  if (!cached) {
    base::log::error(kTarget, "Error checking cache for graph '{}': {}", path, cached.error().display());
    return std::unexpected(cached.error());
  }
  if (*cached) {
    base::log::debug(kTarget, "Graph '{}' found in local cache", path);
    if (!stored || current) return cached;
    // A graph brought up to date takes the place of the spare when the writer turn is free (or the
    // caller's): a writer of this process in the middle of a change holds it, and a copy serves.
    std::unique_lock<std::mutex> free_turn;
    if (!turn) free_turn = std::unique_lock(s->write_mu, std::try_to_lock);
    std::lock_guard l(s->mu);
    return follow_store_locked(path, *s, turn || free_turn.owns_lock());
  }
  base::log::debug(kTarget, "Graph '{}' not found in local cache", path);
  base::log::debug(kTarget, "Graph '{}' not in memory, checking persistent storage", path);
  if (!stored) return std::shared_ptr<const GraphCache>();
  // Loading under the graph's lock keeps a concurrent save from being overtaken by an older load.
  std::lock_guard l(s->mu);
  // Another statement, or the read at open, may have read the graph into memory while this one
  // waited for the lock, from the store as it stood when that read began: it is followed as any
  // graph in memory (read now when it is still not there).
  return follow_store_locked(path, *s, turn != nullptr);
}

StorageResult<std::shared_ptr<const GraphCache>> StorageManager::follow_store_locked(std::string_view path, GraphSlot& sl, bool turn) {
  const uint64_t mark = driver_->commit_mark();
  auto cached = cache_.get_snapshot(path);
  if (!cached) return std::unexpected(cached.error());
  // Dropped from memory meanwhile: read as any graph not in memory.
  if (!*cached) return load_whole_locked(path, sl);
  if (sl.checked.load(std::memory_order_relaxed) && sl.checked_mark.load(std::memory_order_relaxed) == mark) return std::move(*cached);
  const auto found_current = [&](const GraphStamp& stamp) {
    sl.stamp = stamp;
    sl.checked_mark.store(mark, std::memory_order_release);
    sl.checked.store(true, std::memory_order_release);
  };
  const auto failed = [&](const std::string& why) {
    base::log::debug(kTarget, "Failed to follow the stored graph '{}': {}", path, why);
    return std::unexpected(StorageError::persistence(why));
  };
  // Commits of the graph that land between reading what they changed and the stamp read after are
  // read once more, with what they changed too.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto now = persistent_store_->load_stamp(*driver_, path);
    if (!now) return failed(now.error());
    if (*now == sl.stamp) {
      found_current(*now);
      return std::move(*cached);
    }
    if (!now->stored) {
      // Deleted by another process: gone here too.
      base::log::debug(kTarget, "Graph '{}' was deleted by another process", path);
      if (auto r = cache_.remove_graph(path); !r) return std::unexpected(r.error());
      ++sl.version;
      found_current(*now);
      return std::shared_ptr<const GraphCache>();
    }
    auto changes = persistent_store_->changes_since(*driver_, path, sl.stamp, *now);
    if (!changes) return failed(changes.error());
    if (!*changes) break;
    auto records = persistent_store_->read_records(*driver_, path, **changes);
    if (!records) return failed(records.error());
    auto after = persistent_store_->load_stamp(*driver_, path);
    if (!after) return failed(after.error());
    if (*after != *now) continue;
    // The working graph: the spare when nobody reads it (with the writer turn, which guards it),
    // brought up to date by its journal, else a copy.
    std::shared_ptr<GraphCache> work;
    if (turn) {
      if (sl.spare && sl.spare_of.lock() == *cached && sl.spare.use_count() == 1) {
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sl.spare->replay(sl.spare_log)) work = std::move(sl.spare);
      }
      sl.spare.reset();
      sl.spare_log = GraphJournal{};
      sl.spare_of.reset();
    }
    if (!work) {
      work = std::make_shared<GraphCache>(**cached);
      graph_copies_.fetch_add(1, std::memory_order_relaxed);
    }
    GraphJournal journal;
    work->set_journal(&journal);
    auto applied = DataAdapter::apply_records(*work, **changes, *records);
    work->set_journal(nullptr);
    if (!applied) {
      // A whole read reports what cannot be read.
      base::log::debug(kTarget, "Graph '{}' could not take another process's changes ({}); reading it whole", path, applied.error());
      break;
    }
    auto replaced = publish_locked(std::string(path), sl, work);
    if (!replaced) return std::unexpected(replaced.error());
    if (turn && *replaced && replaced->get() == cached->get()) {
      sl.spare = std::move(*replaced);
      sl.spare_log = std::move(journal);
      sl.spare_of = work;
    }
    found_current(*now);
    catch_ups_.fetch_add(1, std::memory_order_relaxed);
    base::log::debug(kTarget, "Graph '{}' took {} nodes and {} edges another process changed", path, (*changes)->nodes.size(),
                     (*changes)->edges.size());
    return std::shared_ptr<const GraphCache>(std::move(work));
  }
  if (turn) {
    sl.spare.reset();
    sl.spare_log = GraphJournal{};
    sl.spare_of.reset();
  }
  return load_whole_locked(path, sl, true);
}

StorageResult<std::shared_ptr<const GraphCache>> StorageManager::load_whole_locked(std::string_view path, GraphSlot& s, bool again) {
  if (!again) {
    auto cached = cache_.get_snapshot(path);
    if (!cached) return std::unexpected(cached.error());
    if (*cached) return cached;
  }
  // The stamp read before the graph: the graph read is at it or later, and a later one is followed
  // from the records changed since (which then read the same again).
  const uint64_t mark = driver_->commit_mark();
  auto stamp = persistent_store_->load_stamp(*driver_, path);
  if (!stamp) {
    base::log::debug(kTarget, "Failed to load graph '{}' from persistent storage: {}", path, stamp.error());
    return std::unexpected(StorageError::persistence(stamp.error()));
  }
  auto loaded = persistent_store_->load_graph_by_path(*driver_, path);
  if (!loaded) {
    base::log::debug(kTarget, "Failed to load graph '{}' from persistent storage: {}", path, loaded.error());
    // A read that failed is reported, never read as a missing graph (a graph with no trees loads
    // as an empty one): a change begun on a missing graph is saved whole, and would replace every
    // record the failed read could not reach.
    return std::unexpected(StorageError::persistence(loaded.error()));
  }
  graph_loads_.fetch_add(1, std::memory_order_relaxed);
  // The records are in memory now: the store's pages that the read mapped in would otherwise stay
  // counted in this process's memory, as large as the file.
  driver_->forget_read_pages();
  {
    // Label reads now go to the whole graph.
    std::lock_guard lock(label_part_mu_);
    for (auto* part : {&label_part_, &node_label_part_})
      if (*part && (*part)->path == path) part->reset();
  }
  {
    // Edges at a node are now read from the whole graph too.
    std::lock_guard lock(ends_mu_);
    if (ends_ && ends_->path == path) ends_.reset();
  }
  base::log::debug(kTarget, "Graph '{}' loaded from persistent storage", path);
  auto g = std::make_shared<GraphCache>(std::move(*loaded));
  if (again || *stamp != s.stamp) {
    // A version of its own, also when no graph was in memory (dropped from it, say): a change or
    // a transaction built on the graph that was there before, of that version, must not take this
    // one, which holds another process's commits since, for the graph it was built on.
    if (auto r = publish_locked(std::string(path), s, g); !r) return std::unexpected(r.error());
  } else {
    // The stored graph the last one of this version equalled: read again, it is that graph.
    g->set_version(s.version);
    if (auto r = cache_.publish(std::string(path), g); !r) return std::unexpected(r.error());
  }
  s.stamp = *stamp;
  s.checked_mark.store(mark, std::memory_order_release);
  s.checked.store(true, std::memory_order_release);
  return std::shared_ptr<const GraphCache>(std::move(g));
}

template <class Load>
StorageResult<std::shared_ptr<const GraphCache>> StorageManager::get_part_of_graph(std::string_view path, Load load) {
  auto cached = cache_.get_snapshot(path);
  if (!cached) return std::unexpected(cached.error());
  if (*cached || !persistent_store_ || !driver_) return get_graph_snapshot(path);
  AdapterResult<std::shared_ptr<const GraphCache>> part = load();
  if (!part) {
    if (persistent::is_damage_report(part.error())) return std::unexpected(StorageError::persistence(part.error()));
    // Anything else (a record that does not decode) is left to the whole load to report as it does.
    return get_graph_snapshot(path);
  }
  if (!*part) return get_graph_snapshot(path);
  return std::move(*part);
}

namespace {

// A part read from the store, shared; null when the store could not give it.
AdapterResult<std::shared_ptr<const GraphCache>> shared_part(AdapterResult<std::optional<GraphCache>> part) {
  if (!part) return std::unexpected(std::move(part.error()));
  if (!*part) return std::shared_ptr<const GraphCache>();
  return std::shared_ptr<const GraphCache>(std::make_shared<const GraphCache>(std::move(**part)));
}

}  // namespace

StorageResult<std::shared_ptr<const GraphCache>> StorageManager::get_graph_for_id(std::string_view path, std::string_view id) {
  return get_part_of_graph(path, [&] { return shared_part(persistent_store_->load_nodes_with_id(*driver_, path, id)); });
}

StorageResult<std::shared_ptr<const GraphCache>> StorageManager::get_graph_around_id(std::string_view path, std::string_view id) {
  return get_part_of_graph(path, [&]() -> AdapterResult<std::shared_ptr<const GraphCache>> {
    auto ends = edge_ends(path);
    if (!ends) return std::unexpected(std::move(ends.error()));
    if (!*ends) return std::shared_ptr<const GraphCache>();
    return shared_part(persistent_store_->load_around_id(*driver_, path, id, **ends));
  });
}

AdapterResult<std::shared_ptr<const EdgeEnds>> StorageManager::edge_ends(std::string_view path) {
  auto stats = persistent_store_->load_statistics(*driver_, path);
  if (!stats) return std::unexpected(stats.error());
  const auto kept = [&]() -> std::shared_ptr<const EdgeEnds> {
    std::lock_guard lock(ends_mu_);
    if (ends_ && *stats && ends_->path == path && ends_->stats == **stats) return ends_->ends;
    return nullptr;
  };
  if (auto ends = kept()) return ends;
  std::lock_guard build(ends_build_mu_);
  // Another reader may have read them meanwhile.
  if (auto ends = kept()) return ends;
  auto loaded = persistent_store_->load_edge_ends(*driver_, path);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (!*loaded) return std::shared_ptr<const EdgeEnds>();
  edge_end_loads_.fetch_add(1, std::memory_order_relaxed);
  auto ends = std::make_shared<const EdgeEnds>(std::move(**loaded));
  // Once the whole graph is in memory nothing reads them again: they are not kept.
  if (auto whole = cache_.get_snapshot(path); whole && *whole) return ends;
  std::lock_guard lock(ends_mu_);
  if (*stats) ends_ = KeptEnds{std::string(path), std::move(**stats), ends};
  else ends_.reset();
  return ends;
}

StorageResult<std::shared_ptr<const GraphCache>> StorageManager::get_graph_for_labels(std::string_view path, const std::vector<std::string>& labels) {
  return get_label_part(path, labels, PartKind::NodeLabels);
}

StorageResult<std::shared_ptr<const GraphCache>> StorageManager::get_graph_for_edge_labels(std::string_view path,
                                                                                           const std::vector<std::string>& labels) {
  return get_label_part(path, labels, PartKind::EdgeLabels);
}

StorageResult<std::shared_ptr<const GraphCache>> StorageManager::get_graph_for_all_nodes(std::string_view path) {
  return get_label_part(path, {}, PartKind::AllNodes);
}

StorageResult<std::shared_ptr<const GraphCache>> StorageManager::get_graph_for_node_labels(std::string_view path) {
  return get_label_part(path, {}, PartKind::AllNodeLabels);
}

StorageResult<std::shared_ptr<const GraphCache>> StorageManager::get_label_part(std::string_view path, const std::vector<std::string>& labels,
                                                                               PartKind kind) {
  return get_part_of_graph(path, [&]() -> AdapterResult<std::shared_ptr<const GraphCache>> {
    // The last label part read is kept while the store's statistics record, rewritten with a new
    // stamp by every write, stays the same: the store then holds the same elements.
    auto stats = persistent_store_->load_statistics(*driver_, path);
    if (!stats) return std::unexpected(stats.error());
    std::vector<std::string> key = labels;
    std::sort(key.begin(), key.end());
    key.erase(std::unique(key.begin(), key.end()), key.end());
    const bool labels_only = kind == PartKind::AllNodeLabels;
    {
      std::lock_guard lock(label_part_mu_);
      auto holds = [&](const std::optional<LabelPart>& part, PartKind k) {
        return part && *stats && part->path == path && part->kind == k && part->labels == key && part->stats == **stats;
      };
      // Every node with its properties holds every node's labels too.
      if (holds(label_part_, labels_only ? PartKind::AllNodes : kind)) return label_part_->graph;
      if (labels_only && holds(node_label_part_, kind)) return node_label_part_->graph;
    }
    auto part = shared_part(kind == PartKind::EdgeLabels ? persistent_store_->load_edges_with_labels(*driver_, path, labels)
                            : kind == PartKind::NodeLabels ? persistent_store_->load_nodes_with_labels(*driver_, path, labels)
                                                           : persistent_store_->load_all_nodes(*driver_, path, !labels_only));
    if (part && *part) {
      (labels_only ? node_label_loads_ : part_loads_).fetch_add(1, std::memory_order_relaxed);
      std::lock_guard lock(label_part_mu_);
      std::optional<LabelPart>& kept = labels_only ? node_label_part_ : label_part_;
      if (*stats) kept = LabelPart{std::string(path), kind, std::move(key), std::move(**stats), *part};
      else kept.reset();
    }
    return part;
  });
}

StorageResult<std::optional<GraphCache>> StorageManager::get_graph(std::string_view path) {
  auto g = get_graph_snapshot(path);
  if (!g) return std::unexpected(g.error());
  if (!*g) return std::optional<GraphCache>();
  return std::optional<GraphCache>(**g);
}

StorageResult<bool> StorageManager::graph_exists(std::string_view path) {
  if (cache_.has_graph(path)) {
    if (!persistent_store_ || !driver_) return true;
    // Another process may have deleted it: the graph in memory is checked first.
    auto g = get_graph_snapshot(path);
    if (!g) return std::unexpected(g.error());
    if (*g) return true;
  }
  auto names = get_graph_names();
  if (!names) return std::unexpected(names.error());
  return std::find(names->begin(), names->end(), path) != names->end();
}

// ---- Changes through a GraphWrite

struct GraphWrite::State {
  std::string path;
  std::shared_ptr<StorageManager::GraphSlot> slot;
  // The explicit transaction the change belongs to, when it does. Dropped after the turn: when
  // this is its last reference, giving its graphs back takes their turns.
  std::shared_ptr<TransactionWrites> transaction;
  std::unique_lock<std::mutex> turn;
  std::shared_ptr<const GraphCache> before;
  GraphJournal journal;
  std::shared_ptr<GraphCache> work;
  // The working graph is the transaction's own version itself, changed in place: the journal keeps
  // what it removes, so that a change that does not commit is taken back.
  bool in_place = false;
};

GraphWrite::GraphWrite(std::unique_ptr<State> s) : s_(std::move(s)) {}
GraphWrite::GraphWrite(GraphWrite&&) noexcept = default;
GraphWrite& GraphWrite::operator=(GraphWrite&&) noexcept = default;
GraphWrite::~GraphWrite() {
  // An abandoned working graph is dropped with its journal; the published graph is untouched.
  if (!s_ || !s_->work) return;
  s_->work->set_journal(nullptr);
  if (!s_->in_place) return;
  // The transaction's version changed in place goes back to what it was, under the writer turn
  // still held, and the session's other threads may read it again.
  TransactionWrites& t = *s_->transaction;
  std::lock_guard l(t.mu_);
  if (auto r = s_->work->undo(s_->journal); !r) {
    // Never expected: the transaction cannot go on from a version it cannot name.
    base::log::error(kTarget, "A failed statement's changes of graph '{}' could not be taken back: {}; the transaction ends", s_->path,
                     r.error().display());
    t.ended_ = true;
  }
  if (auto it = t.graphs_.find(s_->path); it != t.graphs_.end()) it->second.changing.reset();
  t.changed_.notify_all();
}
bool GraphWrite::found() const { return s_->before != nullptr; }
GraphCache& GraphWrite::graph() { return *s_->work; }
const GraphCache* GraphWrite::began_from() const { return s_->before.get(); }

StorageResult<GraphWrite> StorageManager::begin_graph_write(std::string_view path) { return begin_write(path, nullptr); }

StorageResult<GraphWrite> StorageManager::begin_graph_write(std::string_view path, const std::shared_ptr<TransactionWrites>& transaction) {
  return begin_write(path, transaction);
}

namespace {
StorageError ended_transaction() { return StorageError::invalid_operation("The transaction ended while the statement ran; nothing of it was kept"); }
// The published graph moved past the one a transaction built on: brought up to date with another
// process's commit (by any statement of this process), or saved whole or deleted by other means.
StorageError overtaken_transaction(std::string_view path, std::string_view then) {
  return StorageError::changed_meanwhile(
      fmt::format("Graph '{}' was changed by another process or session meanwhile, after this transaction first changed it: {}", path, then));
}
}  // namespace

StorageResult<void> StorageManager::wait_for_holder(GraphSlot& sl, std::unique_lock<std::mutex>& turn, std::string_view path,
                                                    const TransactionWrites* transaction) const {
  // The holder gives the graph back under write_mu (and clears held_by before it goes), so while
  // held_by names it here it is alive.
  if (sl.released.wait_for(turn, transaction_wait(), [&] { return !sl.held_by || sl.held_by == transaction; })) return {};
  return std::unexpected(StorageError::lock_error(
      fmt::format("Graph '{}' is being changed by an open transaction of {}; it is free again at that transaction's COMMIT or ROLLBACK",
                  path, sl.held_by->holder_)));
}

StorageResult<GraphWrite> StorageManager::begin_write(std::string_view path, const std::shared_ptr<TransactionWrites>& transaction) {
  auto st = std::make_unique<GraphWrite::State>();
  st->path = std::string(path);
  st->slot = slot(path);
  st->turn = std::unique_lock(st->slot->write_mu);
  GraphSlot& sl = *st->slot;
  if (sl.held_by && sl.held_by != transaction.get())
    if (auto r = wait_for_holder(sl, st->turn, path, transaction.get()); !r) return std::unexpected(r.error());
  st->transaction = transaction;
  if (transaction && sl.held_by == transaction.get()) {
    // The transaction changed the graph already: the statement goes on from its version, which
    // only this session reads, unless the published graph is no longer the one the transaction
    // began on. Another process's commit since is followed first; one that a statement of another
    // session of this process followed already moved the published graph on before this one came.
    auto published = current_graph(path, &sl);
    if (!published) return std::unexpected(published.error());
    std::unique_lock held(sl.mu);
    std::lock_guard l(transaction->mu_);
    auto it = transaction->graphs_.find(path);
    if (transaction->ended_ || it == transaction->graphs_.end()) return std::unexpected(ended_transaction());
    if (const auto& base = it->second.base_version; base && *base != sl.version)
      return std::unexpected(overtaken_transaction(path, "ROLLBACK and run the transaction again"));
    held.unlock();
    TransactionWrites::Held& h = it->second;
    // Nobody else holds the version: only what graph() handed out, and only to this thread.
    const bool alone = [&] {
      std::lock_guard r(h.readers->mu);
      auto mine = h.readers->by_thread.find(std::this_thread::get_id());
      const size_t own = mine == h.readers->by_thread.end() ? 0 : mine->second;
      return own == h.readers->total && static_cast<size_t>(h.view.use_count()) == 1 + own;
    }();
    if (alone && !h.changing) {
      // Nobody reads the version: the statement changes it in place, and takes its changes back
      // unless it commits. The session's other threads wait meanwhile to read it.
      st->work = h.view;
      st->before = h.view;
      st->in_place = true;
      st->journal.keeps_removed = true;
      h.changing = std::this_thread::get_id();
      // The spare, with its journal, gives the version as it was before this statement: a later
      // statement taking it would lose this one's changes.
      h.spare.reset();
      h.spare_log = GraphJournal{};
    } else {
      st->before = h.view;
      if (h.spare && h.spare.use_count() == 1) {
        // As with the published graph's spare below: no reader of it is left.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (h.spare->replay(h.spare_log)) st->work = std::move(h.spare);
      }
      h.spare.reset();
      h.spare_log = GraphJournal{};
      if (!st->work) {
        st->work = std::make_shared<GraphCache>(*h.view);
        graph_copies_.fetch_add(1, std::memory_order_relaxed);
      }
    }
  } else {
    auto snap = current_graph(path, &sl);
    if (!snap) return std::unexpected(snap.error());
    st->before = std::move(*snap);
    if (st->before && sl.spare && sl.spare_of.lock() == st->before && sl.spare.use_count() == 1) {
      // Nobody reads the spare any more and nobody can reach it: the last reader's release
      // happens-before this point, so changing it in place is safe.
      std::atomic_thread_fence(std::memory_order_acquire);
      if (sl.spare->replay(sl.spare_log)) st->work = std::move(sl.spare);
    }
    sl.spare.reset();
    sl.spare_log = GraphJournal{};
    sl.spare_of.reset();
    if (!st->work) {
      st->work = st->before ? std::make_shared<GraphCache>(*st->before) : std::make_shared<GraphCache>();
      if (st->before) graph_copies_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  // The graph keeps the ordered indexes it was asked for up to date through its changes; one whose
  // index was dropped since is no longer kept.
  if (index_manager_) st->work->retain_ordered_indexes([&](std::string_view l, std::string_view p) { return index_manager_->covers(l, p); });
  st->work->set_version(st->before ? st->before->version() : std::nullopt);
  st->work->set_journal(&st->journal);
  return GraphWrite(std::move(st));
}

namespace {

// A transaction's log of changes past this many entries costs more to keep than the copy of the
// graph it spares at COMMIT.
constexpr size_t kHeldLogEntries = size_t{1} << 16;

}  // namespace

void TransactionWrites::keep_in_log(Held& h, GraphJournal& journal, bool take) {
  if (!h.log_whole) return;
  if (h.log.entries.size() + journal.entries.size() > kHeldLogEntries) {
    h.log_whole = false;
    h.log = GraphJournal{};
    return;
  }
  if (take) std::move(journal.entries.begin(), journal.entries.end(), std::back_inserter(h.log.entries));
  else h.log.entries.insert(h.log.entries.end(), journal.entries.begin(), journal.entries.end());
}

StorageResult<void> StorageManager::commit_graph_write(GraphWrite write) {
  GraphWrite::State& st = *write.s_;
  st.work->set_journal(nullptr);
  GraphSlot& sl = *st.slot;
  if (TransactionWrites* t = st.transaction.get(); t && st.before) {
    // A statement of another session may have followed another process's commit while this one
    // ran (it needs no writer turn to read): a change built on the graph as it was is not kept.
    std::unique_lock published(sl.mu);
    const uint64_t now = sl.version;
    const GraphStamp stamp_now = sl.stamp;
    published.unlock();
    std::lock_guard l(t->mu_);
    // A change made in place is taken back as the write ends.
    if (t->ended_) return std::unexpected(ended_transaction());
    auto it = t->graphs_.find(st.path);
    if (const std::optional<uint64_t> base = it != t->graphs_.end() ? it->second.base_version : st.before->version();
        !st.journal.empty() && base && *base != now)
      return std::unexpected(it != t->graphs_.end()
                                 ? overtaken_transaction(st.path, "ROLLBACK and run the transaction again")
                                 : StorageError::changed_meanwhile(fmt::format(
                                       "Graph '{}' was changed by another process or session meanwhile: run the statement again", st.path)));
    if (st.in_place) {
      if (it == t->graphs_.end()) return std::unexpected(ended_transaction());
      // The version itself changed: the change stands, and the session may read it again.
      TransactionWrites::Held& h = it->second;
      st.in_place = false;
      st.work.reset();
      h.changing.reset();
      t->changed_.notify_all();
      for (auto& id : st.journal.touched_nodes()) h.nodes.push_back(std::move(id));
      for (auto& id : st.journal.touched_edges()) h.edges.push_back(std::move(id));
      TransactionWrites::keep_in_log(h, st.journal, true);
      return {};
    }
    if (st.journal.empty()) {
      // Nothing changed: the working graph equals the one it started from and serves the next
      // change as it is.
      if (it != t->graphs_.end()) {
        it->second.spare = std::move(st.work);
      } else {
        sl.spare = std::move(st.work);
        sl.spare_of = st.before;
      }
      return {};
    }
    if (it == t->graphs_.end()) {
      // The transaction's first change of the graph: it holds the graph from now on.
      it = t->graphs_.emplace(st.path, TransactionWrites::Held{}).first;
      it->second.slot = st.slot;
      it->second.base_version = st.before->version();
      // The published graph is still the one the change began from (its version says so): the
      // stored graph it equals is the one the COMMIT stores over.
      it->second.base_stamp = stamp_now;
      sl.held_by = t;
    }
    TransactionWrites::Held& h = it->second;
    for (auto& id : st.journal.touched_nodes()) h.nodes.push_back(std::move(id));
    for (auto& id : st.journal.touched_edges()) h.edges.push_back(std::move(id));
    TransactionWrites::keep_in_log(h, st.journal, false);
    // The version this statement started from becomes the spare; the published graph never does.
    if (h.view && h.view.get() == st.before.get()) {
      h.spare = std::move(h.view);
      h.spare_log = std::move(st.journal);
    }
    h.view = std::move(st.work);
    return {};
  }
  if (st.journal.empty() && st.before) {
    // Nothing changed: nothing to store. The working graph equals the published one, so it can
    // serve the next change as it is.
    sl.spare = std::move(st.work);
    sl.spare_of = st.before;
    return {};
  }
  std::lock_guard l(sl.mu);
  const auto& path = st.path;
  if (st.before && st.before->version() && *st.before->version() != sl.version) {
    const std::string msg = fmt::format("Graph '{}' was changed by another session meanwhile: run the statement again", path);
    base::log::warn(kTarget, "{}", msg);
    return std::unexpected(StorageError::changed_meanwhile(msg));
  }
  StampCheck check;
  if (persistent_store_ && driver_) {
    // Stored only over the graph it was built on: another process's commit since then fails it.
    check.expected = sl.stamp;
    // A graph that was not found has no stored records the change could build on: save it whole.
    auto r = st.before ? persistent_store_->save_graph_changes(*driver_, *st.before, *st.work, path, st.journal.touched_nodes(),
                                                                   st.journal.touched_edges(), &check)
                       : persistent_store_->save_graph_by_path(*driver_, *st.work, path, &check);
    if (!r) {
      const std::string msg = fmt::format("Failed to persist graph '{}': {}", path, r.error());
      base::log::error(kTarget, "{}", msg);
      return std::unexpected(StorageError::persistence(msg));
    }
    if (check.conflict) {
      // The next read follows the store first.
      sl.checked.store(false, std::memory_order_release);
      const std::string msg = fmt::format("Graph '{}' was changed by another process meanwhile: run the statement again", path);
      base::log::debug(kTarget, "{}", msg);
      return std::unexpected(StorageError::changed_meanwhile(msg));
    }
    // A change that left every record as stored (a SET to the value held) made no commit.
    if (check.stored) durable_writes_.fetch_add(1, std::memory_order_relaxed);
  }
  auto replaced = publish_locked(path, sl, st.work);
  if (!replaced) return std::unexpected(replaced.error());
  if (persistent_store_ && driver_ && check.stored) sl.stamp = check.written;
  if (*replaced && st.before && replaced->get() == st.before.get()) {
    sl.spare = std::move(*replaced);
    sl.spare_log = std::move(st.journal);
    sl.spare_of = st.work;
  }
  base::log::debug(kTarget, "Successfully saved the changes of graph '{}'", path);
  return {};
}

StorageResult<std::shared_ptr<GraphCache>> StorageManager::publish_locked(const std::string& path, GraphSlot& sl,
                                                                         const std::shared_ptr<GraphCache>& graph) {
  graph->set_version(sl.version + 1);
  auto replaced = cache_.publish(path, graph);
  ++sl.version;
  if (!replaced) {
    // Stored already: the next read loads it from the store.
    base::log::error(kTarget, "Failed to add graph '{}' to cache: {}", path, replaced.error().display());
    (void)cache_.remove_graph(path);
  }
  return replaced;
}

StorageResult<void> StorageManager::commit_transaction(TransactionWrites& t) {
  // Each graph's writer turn and lock are held while its records are stored and its version
  // published, taken in path order (the map's) as no other holder takes two, and before the
  // transaction's own lock, as a statement takes them.
  std::vector<std::pair<std::string, std::shared_ptr<GraphSlot>>> held;
  {
    std::lock_guard l(t.mu_);
    // The transaction takes no change from here on, whether it commits or fails (and is then rolled
    // back): a statement of its session still running fails rather than hold a graph again for a
    // transaction nobody ends, and the graphs locked below are all it holds.
    t.ended_ = true;
    for (const auto& [path, h] : t.graphs_) held.emplace_back(path, h.slot);
  }
  if (held.empty()) return {};
  std::vector<std::unique_lock<std::mutex>> locks;
  locks.reserve(2 * held.size());
  for (auto& [path, s] : held) {
    locks.emplace_back(s->write_mu);
    locks.emplace_back(s->mu);
  }
  std::lock_guard l(t.mu_);
  std::vector<DataAdapter::TouchedGraph> touched;
  touched.reserve(t.graphs_.size());
  // Each graph is stored only over the stored graph the transaction began on.
  std::vector<StampCheck> checks(t.graphs_.size());
  for (auto& [path, h] : t.graphs_) {
    // The published graph moved on since the transaction began on it (another process's commit
    // that a statement of this process followed, a whole save, a deletion): the transaction's
    // change would undo it.
    if (h.base_version && *h.base_version != h.slot->version) {
      auto e = overtaken_transaction(path, "run the transaction again");
      base::log::debug(kTarget, "{}", e.display());
      return std::unexpected(std::move(e));
    }
    for (auto* ids : {&h.nodes, &h.edges}) {
      std::sort(ids->begin(), ids->end());
      ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
    }
    StampCheck& check = checks[touched.size()];
    check.expected = h.base_stamp;
    touched.push_back(DataAdapter::TouchedGraph{path, h.view.get(), &h.nodes, &h.edges, &check});
  }
  if (persistent_store_ && driver_) {
    // One graph (the usual transaction) is stored as a statement's change is: against the graph
    // published when the transaction first changed it, which is still the published one (its
    // version says so) and is what the store holds at the stamp checked in the write, so its
    // records need not be read from the store first. Several graphs go in one write of them all.
    std::shared_ptr<const GraphCache> began_on;
    if (touched.size() == 1 && t.graphs_.begin()->second.base_version)
      if (auto published = cache_.get_snapshot(touched[0].path); published) began_on = std::move(*published);
    const DataAdapter::TouchedGraph& one = touched[0];
    if (auto r = began_on ? persistent_store_->save_graph_changes(*driver_, *began_on, *one.graph, one.path, *one.nodes, *one.edges, one.stamp)
                          : persistent_store_->save_records(*driver_, touched);
        !r) {
      const std::string msg = fmt::format("Failed to persist the changes: {}", r.error());
      base::log::error(kTarget, "{}", msg);
      return std::unexpected(StorageError::persistence(msg));
    }
    for (const auto& tg : touched)
      if (tg.stamp->conflict) {
        t.graphs_.at(tg.path).slot->checked.store(false, std::memory_order_release);
        auto e = overtaken_transaction(tg.path, "run the transaction again");
        base::log::debug(kTarget, "{}", e.display());
        return std::unexpected(std::move(e));
      }
    if (std::any_of(checks.begin(), checks.end(), [](const StampCheck& c) { return c.stored; })) durable_writes_.fetch_add(1, std::memory_order_relaxed);
  }
  std::optional<StorageError> failed;
  size_t at = 0;
  for (auto& [path, h] : t.graphs_) {
    GraphSlot& sl = *h.slot;
    if (auto replaced = publish_locked(path, sl, h.view); !replaced) {
      failed = replaced.error();
    } else {
      if (persistent_store_ && driver_ && checks[at].stored) sl.stamp = checks[at].written;
      if (h.log_whole && *replaced) {
        // The graph published before, brought up to date by every statement's changes, is the
        // spare of the one published now.
        sl.spare = std::move(*replaced);
        sl.spare_log = std::move(h.log);
        sl.spare_of = h.view;
      } else if (h.spare) {
        // The version before the last statement's, with its journal, is the spare of the published one.
        sl.spare = std::move(h.spare);
        sl.spare_log = std::move(h.spare_log);
        sl.spare_of = h.view;
      }
    }
    ++at;
    sl.held_by = nullptr;
    sl.released.notify_all();
  }
  t.graphs_.clear();
  if (failed) return std::unexpected(std::move(*failed));
  return {};
}

std::shared_ptr<const GraphCache> TransactionWrites::graph(std::string_view path) const {
  std::unique_lock l(mu_);
  for (;;) {
    auto it = graphs_.find(path);
    if (it == graphs_.end()) return nullptr;
    // A statement of another thread changing the version in place: read once it is done.
    if (!it->second.changing || *it->second.changing == std::this_thread::get_id()) {
      // Counted while held, by thread, so that a statement knows whether it may change it in place.
      struct Handle {
        Handle(std::shared_ptr<GraphCache> v, std::shared_ptr<Readers> r) : view(std::move(v)), readers(std::move(r)) {
          std::lock_guard l(readers->mu);
          ++readers->by_thread[thread];
          ++readers->total;
        }
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;
        ~Handle() {
          std::lock_guard l(readers->mu);
          if (auto at = readers->by_thread.find(thread); at != readers->by_thread.end() && --at->second == 0) readers->by_thread.erase(at);
          --readers->total;
        }
        std::shared_ptr<GraphCache> view;
        std::shared_ptr<Readers> readers;
        std::thread::id thread = std::this_thread::get_id();
      };
      auto handle = std::make_shared<const Handle>(it->second.view, it->second.readers);
      return std::shared_ptr<const GraphCache>(handle, handle->view.get());
    }
    changed_.wait(l);
  }
}

void TransactionWrites::release() {
  std::map<std::string, Held, std::less<>> held;
  {
    std::lock_guard l(mu_);
    ended_ = true;
    held.swap(graphs_);
  }
  changed_.notify_all();
  for (auto& [path, h] : held) {
    std::lock_guard turn(h.slot->write_mu);
    if (h.slot->held_by != this) continue;
    h.slot->held_by = nullptr;
    h.slot->released.notify_all();
  }
}

StorageResult<std::optional<GraphCache>> StorageManager::get_graph_mut(std::string_view path) { return get_graph(path); }

StorageResult<void> StorageManager::save_graph(std::string_view path, GraphCache graph) {
  base::log::debug(kTarget, "Saving graph '{}' to storage manager", path);
  auto s = slot(path);
  std::lock_guard l(s->mu);
  if (graph.version() && *graph.version() != s->version) {
    const std::string msg = fmt::format("Graph '{}' was changed by another session; read it again before saving", path);
    base::log::warn(kTarget, "{}", msg);
    return std::unexpected(StorageError::changed_meanwhile(msg));
  }
  StampCheck check;
  if (persistent_store_ && driver_) {
    base::log::debug(kTarget, "Attempting to persist graph '{}' to disk", path);
    // A graph read from the store replaces only the stored graph it was read as.
    if (graph.version()) check.expected = s->stamp;
    if (auto r = persistent_store_->save_graph_by_path(*driver_, graph, path, &check); !r) {
      const std::string msg = fmt::format("Failed to persist graph '{}': {}", path, r.error());
      base::log::error(kTarget, "{}", msg);
      return std::unexpected(StorageError::persistence(msg));
    }
    if (check.conflict) {
      s->checked.store(false, std::memory_order_release);
      const std::string msg = fmt::format("Graph '{}' was changed by another process; read it again before saving", path);
      base::log::warn(kTarget, "{}", msg);
      return std::unexpected(StorageError::changed_meanwhile(msg));
    }
    s->stamp = check.written;
    durable_writes_.fetch_add(1, std::memory_order_relaxed);
    base::log::debug(kTarget, "Successfully persisted graph '{}' to disk", path);
  } else if (!persistent_store_) {
    base::log::debug(kTarget, "No persistent store available, skipping disk persistence for '{}'", path);
  } else {
    base::log::debug(kTarget, "No storage driver available, skipping disk persistence for '{}'", path);
  }
  graph.set_version(s->version + 1);
  if (auto r = cache_.add_graph(std::string(path), std::move(graph)); !r) {
    // The stored graph is already the new one; drop the cached copy so the next read loads it.
    base::log::error(kTarget, "Failed to add graph '{}' to cache: {}", path, r.error().display());
    ++s->version;
    (void)cache_.remove_graph(path);
    return std::unexpected(r.error());
  }
  ++s->version;
  base::log::debug(kTarget, "Successfully added graph '{}' to cache", path);
  base::log::debug(kTarget, "Successfully saved graph '{}' to all storage tiers", path);
  return {};
}

StorageResult<void> StorageManager::delete_graph(std::string_view path) {
  base::log::debug(kTarget, "Deleting graph '{}' from storage manager", path);
  auto s = slot(path);
  std::lock_guard l(s->mu);
  if (auto r = cache_.remove_graph(path); !r) return std::unexpected(r.error());
  if (persistent_store_ && driver_) {
    if (auto r = persistent_store_->delete_graph(*driver_, path); !r) {
      base::log::error(kTarget, "Failed to delete graph '{}' from persistent storage: {}", path, r.error());
      return std::unexpected(StorageError::persistence(fmt::format("Failed to delete graph '{}': {}", path, r.error())));
    }
    base::log::debug(kTarget, "Successfully deleted graph '{}' from persistent storage", path);
    s->stamp = GraphStamp{};
  }
  ++s->version;
  base::log::debug(kTarget, "Successfully deleted graph '{}' from all storage tiers", path);
  return {};
}

StorageResult<std::vector<std::string>> StorageManager::get_graph_names() {
  base::log::debug(kTarget, "Getting all graph names from storage manager");
  auto names = cache_.get_graph_names();
  if (!names) return std::unexpected(names.error());
  std::set<std::string> all;
  if (persistent_store_ && driver_) {
    // Stored graphs are listed by the path they were saved under, so a graph that is both cached
    // and stored appears once.
    // A list that failed is reported: the graphs it left out would read as missing ones.
    auto stored = persistent_store_->list_graphs(*driver_);
    if (!stored) return std::unexpected(StorageError::persistence(stored.error()));
    for (const auto& n : *stored)
      if (auto p = graph_path_from_name(n)) all.insert(std::move(*p));
    // A graph in memory that the store no longer lists may have been deleted by another process.
    for (auto& n : *names)
      if (!all.contains(n)) {
        auto g = get_graph_snapshot(n);
        if (!g) return std::unexpected(g.error());
        if (*g) all.insert(std::move(n));
      }
  } else {
    all.insert(names->begin(), names->end());
  }
  std::vector<std::string> out(all.begin(), all.end());
  base::log::debug(kTarget, "Found {} graphs in storage manager", out.size());
  return out;
}

StorageResult<GraphCache> StorageManager::create_graph_union(const std::vector<std::string>& paths) {
  std::vector<GraphCache> graphs;
  graphs.reserve(paths.size());
  for (const auto& p : paths) {
    auto g = get_graph(p);
    if (!g) return std::unexpected(g.error());
    if (!*g) return std::unexpected(StorageError::graph_not_found(p));
    graphs.push_back(std::move(**g));
  }
  return MultiGraphManager::union_graphs(std::move(graphs));
}

StorageResult<void> StorageManager::clear_cache() {
  base::log::debug(kTarget, "Clearing storage cache");
  if (auto r = cache_.clear(); !r) return r;
  base::log::debug(kTarget, "Successfully cleared storage cache");
  return {};
}

StorageResult<void> StorageManager::clear_all_data() {
  if (auto r = clear_cache(); !r) return r;
  if (persistent_store_ && driver_)
    if (auto r = persistent_store_->clear(*driver_); !r)
      return std::unexpected(StorageError::persistence(fmt::format("Failed to clear persistent data: {}", r.error())));
  return {};
}

std::pair<size_t, size_t> StorageManager::get_cache_stats() const {
  const size_t n = cache_.graph_count();
  return {n, n * 1024};
}

bool StorageManager::has_text_index(std::string_view name) const { return index_manager_ && index_manager_->index_exists(name); }

StorageResult<std::optional<std::string>> StorageManager::load_catalog_provider(std::string_view provider) {
  if (!persistent_store_ || !driver_) return std::optional<std::string>();
  auto r = persistent_store_->load_catalog_provider(*driver_, provider);
  if (!r) {
    base::log::debug(kTarget, "Could not load catalog provider '{}' from persistent store: {}", provider, r.error());
    return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(*r));
}

StorageResult<void> StorageManager::save_catalog_provider(std::string_view provider, std::string_view bytes) {
  if (!persistent_store_) return std::unexpected(StorageError::persistence("No storage backend available"));
  if (!driver_) return std::unexpected(StorageError::persistence("No storage driver available"));
  if (auto r = persistent_store_->save_catalog_provider(*driver_, provider, bytes); !r)
    return std::unexpected(StorageError::persistence(fmt::format("Failed to save catalog provider '{}': {}", provider, r.error())));
  return {};
}

StorageResult<bool> StorageManager::has_catalog_provider(std::string_view provider) {
  if (!persistent_store_ || !driver_) return false;
  auto r = persistent_store_->has_catalog_provider(*driver_, provider);
  if (!r) return std::unexpected(StorageError::persistence(fmt::format("Failed to check catalog provider '{}': {}", provider, r.error())));
  return *r;
}

StorageResult<bool> StorageManager::has_catalog_data() {
  if (!persistent_store_ || !driver_) return false;
  auto r = persistent_store_->has_catalog_data(*driver_);
  if (!r) return std::unexpected(StorageError::persistence(fmt::format("Failed to check catalog data: {}", r.error())));
  return *r;
}

StorageResult<std::vector<std::string>> StorageManager::list_catalog_providers() {
  if (!persistent_store_ || !driver_) return std::vector<std::string>{};
  auto r = persistent_store_->list_catalog_providers(*driver_);
  if (!r) return std::unexpected(StorageError::persistence(fmt::format("Failed to list catalog providers: {}", r.error())));
  return std::move(*r);
}

StorageResult<void> StorageManager::load_catalog(catalog::CatalogRegistry& registry) {
  if (!persistent_store_) {
    base::log::debug(kTarget, "No storage backend available for loading catalog");
    return {};
  }
  if (auto r = persistent_store_->load_catalog(registry); !r)
    return std::unexpected(StorageError::persistence(fmt::format("Failed to load catalog: {}", r.error())));
  return {};
}

StorageResult<void> StorageManager::save_catalog(catalog::CatalogRegistry& registry) {
  if (!persistent_store_) return std::unexpected(StorageError::persistence("No storage backend available"));
  if (auto r = persistent_store_->save_catalog(registry); !r)
    return std::unexpected(StorageError::persistence(fmt::format("Failed to save catalog: {}", r.error())));
  return {};
}

StorageResult<void> StorageManager::shutdown() {
  if (!persistent_store_) return {};
  // The read started at open uses the driver that the flush below ends with.
  wait_for_background_load();
  base::log::debug(kTarget, "Flushing storage manager during shutdown");
  if (driver_)
    if (auto r = persistent_store_->shutdown(*driver_); !r)
      return std::unexpected(StorageError::persistence(fmt::format("Failed to flush storage during shutdown: {}", r.error())));
  return {};
}

std::string StorageManager::debug() const {
  return fmt::format("StorageManager {{ storage_type: {}, has_storage_driver: {}, has_persistent_store: {}, has_memory_store: false, .. }}",
                     persistent::debug_name(storage_type_), driver_ != nullptr, persistent_store_ != nullptr);
}

}  // namespace zazazizid::storage
