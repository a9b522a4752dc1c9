/*
 * Keeps named trees as hash maps in process memory, with nothing written to disk. A registry maps
 * names to shared tree data, and tree handles and transactions hold their own references to that
 * data. Two levels of reader-writer lock guard this state: one on the registry's name map, one on
 * each tree's contents. Iterators walk copies taken under the lock, so a walk neither blocks
 * writers nor sees their later changes. Transactions stage changes without locking any tree's
 * contents and take the tree locks together at commit.
 */
#include "zazazizid/storage/persistent/memory.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace zazazizid::storage::persistent {

namespace {

struct TreeData {
  std::shared_mutex mu;
  std::unordered_map<std::string, std::string> map;
};

// The views handed out point into items_, which is not modified after construction, so they stay
// valid as long as the iterator lives. At the end, next returns false and leaves k and v
// untouched.
class SnapshotIterator final : public TreeIterator {
 public:
  explicit SnapshotIterator(std::vector<std::pair<std::string, std::string>> items) : items_(std::move(items)) {}
  DriverResult<bool> next(std::string_view& k, std::string_view& v) override {
    if (pos_ >= items_.size()) return false;
    k = items_[pos_].first;
    v = items_[pos_].second;
    ++pos_;
    return true;
  }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
  size_t pos_ = 0;
};

class MemoryTree final : public StorageTree {
 public:
  explicit MemoryTree(std::shared_ptr<TreeData> d) : d_(std::move(d)) {}

  DriverResult<void> insert(std::string_view k, std::string_view v) override {
    std::unique_lock l(d_->mu);
    d_->map.insert_or_assign(std::string(k), std::string(v));
    return {};
  }
  DriverResult<std::optional<std::string>> get(std::string_view k) override {
    std::shared_lock l(d_->mu);
    auto it = d_->map.find(std::string(k));
    if (it == d_->map.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  DriverResult<void> remove(std::string_view k) override {
    std::unique_lock l(d_->mu);
    d_->map.erase(std::string(k));
    return {};
  }
  DriverResult<bool> contains_key(std::string_view k) override {
    std::shared_lock l(d_->mu);
    return d_->map.count(std::string(k)) > 0;
  }
  DriverResult<void> clear() override {
    std::unique_lock l(d_->mu);
    d_->map.clear();
    return {};
  }
  DriverResult<bool> is_empty() override {
    std::shared_lock l(d_->mu);
    return d_->map.empty();
  }
  // An empty prefix matches every key, so this copies the whole tree.
  DriverResult<std::unique_ptr<TreeIterator>> iter() override { return scan_prefix({}); }
  // Costs a pass over the entire map whatever the prefix, since hashing keeps no key order; the
  // items come out unordered too.
  DriverResult<std::unique_ptr<TreeIterator>> scan_prefix(std::string_view prefix) override {
    std::vector<std::pair<std::string, std::string>> items;
    {
      std::shared_lock l(d_->mu);
      for (const auto& [k, v] : d_->map)
        if (std::string_view(k).starts_with(prefix)) items.emplace_back(k, v);
    }
    return std::unique_ptr<TreeIterator>(std::make_unique<SnapshotIterator>(std::move(items)));
  }
  // The callback runs under the shared lock and gets views straight into the map. It must not
  // write to this tree, which would wait on its own lock, nor keep a view after returning.
  // Returning false stops the visit early, and that still counts as success.
  DriverResult<void> visit_values(std::span<const std::string> keys, const std::function<bool(std::optional<std::string_view>)>& f) override {
    std::shared_lock l(d_->mu);
    for (const auto& k : keys) {
      auto it = d_->map.find(k);
      if (!f(it == d_->map.end() ? std::nullopt : std::optional<std::string_view>(it->second))) break;
    }
    return {};
  }
  // One lock covers the whole batch, so readers never see part of it. For a repeated key the last
  // pair wins.
  DriverResult<void> batch_insert(const std::vector<std::pair<std::string, std::string>>& pairs) override {
    std::unique_lock l(d_->mu);
    for (const auto& [k, v] : pairs) d_->map.insert_or_assign(k, v);
    return {};
  }
  DriverResult<void> batch_remove(const std::vector<std::string>& keys) override {
    std::unique_lock l(d_->mu);
    for (const auto& k : keys) d_->map.erase(k);
    return {};
  }
  DriverResult<void> flush() override { return {}; }
  const std::shared_ptr<TreeData>& data() const { return d_; }

 private:
  std::shared_ptr<TreeData> d_;
};

// Each of `trees` locked (shared for readers, exclusive for a commit), in address order and each
// once, so two holders of the same trees cannot deadlock.
template <class Lock>
std::vector<Lock> lock_in_order(const std::vector<std::shared_ptr<TreeData>>& trees) {
  std::vector<TreeData*> order;
  order.reserve(trees.size());
  for (const auto& t : trees) order.push_back(t.get());
  std::sort(order.begin(), order.end());
  // The same tree may be listed twice, and locking one shared_mutex twice from a single thread is
  // undefined. Trees {a, b, a} yield two locks.
  order.erase(std::unique(order.begin(), order.end()), order.end());
  std::vector<Lock> locks;
  locks.reserve(order.size());
  // The locks refer to mutexes inside the tree data, so the caller's shared pointers must outlive
  // the returned vector.
  for (TreeData* t : order) locks.emplace_back(t->mu);
  return locks;
}

// Stages every change, then applies all of them while holding every touched tree's lock, so
// readers see all of a transaction or none of it.
class MemoryWriteTxn final : public WriteTransaction {
 public:
  // staged_ is sized from trees_, not from the moved-from parameter, so trees_ must stay declared
  // before it.
  explicit MemoryWriteTxn(std::vector<std::shared_ptr<TreeData>> trees) : trees_(std::move(trees)), staged_(trees_.size()) {}

  // Here and in put and remove, t is a position in the list given to begin_write and is not
  // range-checked. Earlier staged operations are dropped because commit clears first and then
  // replays: put a, clear, put b leaves just b.
  DriverResult<void> clear(size_t t) override {
    staged_[t].cleared = true;
    staged_[t].ops.clear();
    return {};
  }
  DriverResult<void> put(size_t t, std::string_view k, std::string_view v) override {
    staged_[t].ops.emplace_back(std::string(k), std::optional<std::string>(std::string(v)));
    return {};
  }
  DriverResult<void> remove(size_t t, std::string_view k) override {
    staged_[t].ops.emplace_back(std::string(k), std::nullopt);
    return {};
  }
  DriverResult<void> commit() override {
    const auto locks = lock_in_order<std::unique_lock<std::shared_mutex>>(trees_);
    for (size_t i = 0; i < trees_.size(); ++i) {
      auto& m = trees_[i]->map;
      if (staged_[i].cleared) m.clear();
      for (auto& [k, v] : staged_[i].ops) {
        if (v) m.insert_or_assign(std::move(k), std::move(*v));
        else m.erase(k);
      }
    }
    // Leaves one empty stage per tree, so the transaction can be used again and a second commit
    // does not replay the first.
    staged_.assign(trees_.size(), {});
    return {};
  }

 private:
  struct Staged {
    bool cleared = false;
    std::vector<std::pair<std::string, std::optional<std::string>>> ops;
  };
  std::vector<std::shared_ptr<TreeData>> trees_;
  std::vector<Staged> staged_;
};

}  // namespace

struct MemoryRegistry {
  std::shared_mutex mu;
  std::unordered_map<std::string, std::shared_ptr<TreeData>> trees;

  // Takes the exclusive lock even for a lookup, because an unknown name is added. Concurrent
  // callers with one name therefore get the same data.
  std::shared_ptr<TreeData> open(std::string_view name) {
    std::unique_lock l(mu);
    auto& slot = trees[std::string(name)];
    if (!slot) slot = std::make_shared<TreeData>();
    return slot;
  }
};

MemoryStorageDriver::MemoryStorageDriver() : reg_(std::make_shared<MemoryRegistry>()) {}

// Each call builds a fresh registry, so two drivers opened with the same path share no trees.
DriverResult<std::unique_ptr<MemoryStorageDriver>> MemoryStorageDriver::open(const std::filesystem::path&) {
  return std::make_unique<MemoryStorageDriver>();
}

DriverResult<std::unique_ptr<StorageTree>> MemoryStorageDriver::open_tree(std::string_view name) {
  return std::unique_ptr<StorageTree>(std::make_unique<MemoryTree>(reg_->open(name)));
}

DriverResult<std::vector<std::string>> MemoryStorageDriver::list_trees() {
  std::shared_lock l(reg_->mu);
  std::vector<std::string> out;
  for (const auto& [k, v] : reg_->trees) out.push_back(k);
  return out;
}

// Removes just the registry's reference. Handles and transactions already open keep working on the
// old data, while opening the name again starts an empty tree.
DriverResult<void> MemoryStorageDriver::drop_index(std::string_view name) {
  std::unique_lock l(reg_->mu);
  reg_->trees.erase(std::string(name));
  return {};
}

// Unlike open_tree, an unknown name is not created. Sizes count key and value bytes without map
// overhead: "ab" with "xyz" adds 5.
std::optional<TreeStats> MemoryStorageDriver::tree_stats(std::string_view name) {
  std::shared_lock l(reg_->mu);
  auto it = reg_->trees.find(std::string(name));
  if (it == reg_->trees.end()) return std::nullopt;
  // Registry lock first, then tree lock; code that needs both must keep this order to avoid
  // deadlock.
  std::shared_lock tl(it->second->mu);
  TreeStats s;
  s.entry_count = it->second->map.size();
  for (const auto& [k, v] : it->second->map) s.size_bytes += k.size() + v.size();
  s.storage_bytes = s.size_bytes;
  return s;
}

// Names not yet known are created here, not at commit, so they exist even if the transaction is
// abandoned.
DriverResult<std::unique_ptr<WriteTransaction>> MemoryStorageDriver::begin_write(const std::vector<std::string>& trees) {
  std::vector<std::shared_ptr<TreeData>> data;
  data.reserve(trees.size());
  for (const auto& n : trees) data.push_back(reg_->open(n));
  return std::unique_ptr<WriteTransaction>(std::make_unique<MemoryWriteTxn>(std::move(data)));
}

DriverResult<std::vector<std::unique_ptr<TreeIterator>>> MemoryStorageDriver::iter_together(std::span<StorageTree* const> trees) {
  std::vector<std::shared_ptr<TreeData>> data;
  data.reserve(trees.size());
  for (StorageTree* t : trees) {
    const auto* m = dynamic_cast<const MemoryTree*>(t);
    if (!m) return std::unexpected(StorageDriverError::backend("a tree walked together is not one of this store's"));
    data.push_back(m->data());
  }
  std::vector<std::unique_ptr<TreeIterator>> out;
  out.reserve(data.size());
  // All trees are locked before the first copy, so a commit spanning them shows up in all the
  // snapshots or in none. Declared after data, the locks are released before the references go.
  const auto locks = lock_in_order<std::shared_lock<std::shared_mutex>>(data);
  for (const auto& d : data)
    out.push_back(std::make_unique<SnapshotIterator>(std::vector<std::pair<std::string, std::string>>(d->map.begin(), d->map.end())));
  return out;
}

}  // namespace zazazizid::storage::persistent
