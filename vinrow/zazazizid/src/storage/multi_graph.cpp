/*
 * Keeps named graphs in memory for many readers or one writer at a time. publish, remove_graph and
 * clear take the exclusive lock, stop if an earlier change failed, and alter the map inside
 * exclusive(). Lookups hold the lock shared just long enough to find an entry; get_snapshot hands
 * out the shared pointer, so a graph lives on for its holders after it is replaced or removed.
 * union_graphs stands apart and works on its arguments alone.
 */
#include "zazazizid/storage/multi_graph.hpp"

#include <mutex>
#include <shared_mutex>

#include "base/log.hpp"

namespace zazazizid::storage {

namespace {
constexpr std::string_view kTarget = "vinrow::zazazizid::storage::multi_graph";
constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";
}  // namespace

struct MultiGraphManager::State {
  mutable std::shared_mutex mu;
  // Entries are swapped whole and not edited in place here, which lets get_graph copy one after
  // the lock is gone.
  StringMap<std::shared_ptr<GraphCache>> graphs;
  // Set when an exclusive holder ended by an exception; the map may then be half-changed.
  bool poisoned = false;
};

MultiGraphManager::MultiGraphManager() : s_(std::make_shared<State>()) {}

namespace {
// Runs a change of the map for a caller that already holds the exclusive lock and has checked the
// flag. The flag is set before the exception unwinds that lock, so the next holder sees it.
// Nothing here sets it back.
template <class F>
auto exclusive(bool& poisoned, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    poisoned = true;
    throw;
  }
}
}  // namespace

size_t MultiGraphManager::graph_count() const {
  std::shared_lock l(s_->mu);
  // A poisoned state also counts as 0, so 0 does not prove the map empty; get_graph_names returns
  // the error instead.
  return s_->poisoned ? 0 : s_->graphs.size();
}

StorageResult<void> MultiGraphManager::add_graph(std::string key, GraphCache graph) {
  auto r = publish(std::move(key), std::make_shared<GraphCache>(std::move(graph)));
  if (!r) return std::unexpected(r.error());
  return {};
}

StorageResult<std::shared_ptr<GraphCache>> MultiGraphManager::publish(std::string key, std::shared_ptr<GraphCache> graph) {
  base::log::debug(kTarget, "Adding graph: '{}' (key length: {})", key, key.size());
  // Outlives the locked block, so the old graph is not destroyed under the lock: that falls to
  // whoever drops the result. Stays null when the key was new.
  std::shared_ptr<GraphCache> replaced;
  {
    std::unique_lock l(s_->mu);
    if (s_->poisoned) return std::unexpected(StorageError::lock_error(std::string("Failed to acquire write lock: ") + std::string(kPoisoned)));
    exclusive(s_->poisoned, [&] {
      auto it = s_->graphs.find(key);
      if (it != s_->graphs.end()) {
        base::log::debug(kTarget, "Graph {} already exists in memory, replacing", key);
        replaced = std::exchange(it->second, std::move(graph));
      } else {
        // The key is copied, not moved, as the last log line still reads it.
        s_->graphs.emplace(key, std::move(graph));
      }
    });
  }
  base::log::debug(kTarget, "Successfully added graph '{}' to memory", key);
  return replaced;
}

StorageResult<std::shared_ptr<const GraphCache>> MultiGraphManager::get_snapshot(std::string_view key) const {
  std::shared_lock l(s_->mu);
  if (s_->poisoned) return std::unexpected(StorageError::lock_error(std::string("Failed to acquire read lock: ") + std::string(kPoisoned)));
  auto it = s_->graphs.find(key);
  // A missing key is a success holding a null pointer; an error means a poisoned state.
  if (it == s_->graphs.end()) return std::shared_ptr<const GraphCache>();
  return std::shared_ptr<const GraphCache>(it->second);
}

StorageResult<std::optional<GraphCache>> MultiGraphManager::get_graph(std::string_view key) const {
  base::log::debug(kTarget, "Getting graph: '{}' (key length: {})", key, key.size());
  auto g = get_snapshot(key);
  if (!g) return std::unexpected(g.error());
  if (!*g) return std::optional<GraphCache>();
  // Copied outside the lock: the published graph never changes.
  return std::optional<GraphCache>(**g);
}

StorageResult<std::optional<GraphCache>> MultiGraphManager::get_graph_mut(std::string_view key) const {
  base::log::debug(kTarget, "Getting mutable graph: {}", key);
  // This is a copy too: changes to it reach the map only when it is handed to add_graph or
  // publish.
  return get_graph(key);
}

bool MultiGraphManager::has_graph(std::string_view key) const {
  std::shared_lock l(s_->mu);
  if (s_->poisoned) {
    base::log::warn(kTarget, "Failed to check graph existence: {}", kPoisoned);
    return false;
  }
  return s_->graphs.find(key) != s_->graphs.end();
}

StorageResult<std::vector<std::string>> MultiGraphManager::get_graph_names() const {
  std::shared_lock l(s_->mu);
  if (s_->poisoned) return std::unexpected(StorageError::lock_error(std::string("Failed to acquire read lock: ") + std::string(kPoisoned)));
  std::vector<std::string> out;
  out.reserve(s_->graphs.size());
  for (const auto& [k, g] : s_->graphs) out.push_back(k);
  return out;
}

StorageResult<void> MultiGraphManager::remove_graph(std::string_view key) {
  base::log::debug(kTarget, "Removing graph: {}", key);
  std::unique_lock l(s_->mu);
  if (s_->poisoned) return std::unexpected(StorageError::lock_error(std::string("Failed to acquire write lock: ") + std::string(kPoisoned)));
  return exclusive(s_->poisoned, [&]() -> StorageResult<void> {
    auto it = s_->graphs.find(key);
    if (it != s_->graphs.end()) {
      s_->graphs.erase(it);
      base::log::debug(kTarget, "Successfully removed graph: {}", key);
    } else {
      // Removing a key that is not there still succeeds, so a repeated removal does no harm.
      base::log::warn(kTarget, "Attempted to remove non-existent graph: {}", key);
    }
    return {};
  });
}

StorageResult<void> MultiGraphManager::clear() {
  base::log::debug(kTarget, "Clearing all graphs");
  std::unique_lock l(s_->mu);
  if (s_->poisoned) return std::unexpected(StorageError::lock_error(std::string("Failed to acquire write lock: ") + std::string(kPoisoned)));
  exclusive(s_->poisoned, [&] { s_->graphs.clear(); });
  base::log::debug(kTarget, "Successfully cleared all graphs");
  return {};
}

StorageResult<GraphCache> MultiGraphManager::union_graphs(std::vector<GraphCache> graphs) {
  base::log::debug(kTarget, "Performing graph union on {} graphs", graphs.size());
  if (graphs.empty()) return std::unexpected(StorageError::invalid_operation("Cannot union empty graph list"));
  // The first graph is the base and wins each clash: nodes {a, b} joined with {b, c} keep the
  // first graph's b and gain c.
  GraphCache result = std::move(graphs[0]);
  result.set_version(std::nullopt);
  for (size_t i = 1; i < graphs.size(); ++i) {
    // Nodes go in before the edges of the same graph, so that their endpoints are present when
    // add_edge runs.
    for (const auto& [id, n] : graphs[i].nodes())
      if (!result.contains_node(id))
        if (auto r = result.add_node(n); !r) return std::unexpected(StorageError(r.error()));
    for (const auto& [id, e] : graphs[i].edges())
      if (!result.contains_edge(id))
        if (auto r = result.add_edge(e); !r) return std::unexpected(StorageError(r.error()));
  }
  base::log::debug(kTarget, "Successfully created union graph");
  return result;
}

}  // namespace zazazizid::storage
