#pragma once
// The key-value layer under graph storage: named trees of byte keys and byte values, with a disk
// driver (LMDB) and an in-memory driver. What trees and keys mean is the data adapter's business.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zazazizid::storage::persistent {

enum class StorageType { Lsm = 0, Disk = 1, Memory = 2 };

// "lsm", "lmdb", "memory"
std::string to_string(StorageType t);
// The variant name: "Lsm", "Disk", "Memory".
std::string debug_name(StorageType t);
// Case-insensitive; fails with "Unknown storage type: {}. Valid options: lsm, lmdb, memory".
std::expected<StorageType, std::string> parse_storage_type(std::string_view text);

class StorageDriverError {
 public:
  enum class Kind { IoError, SerializationError, DeserializationError, NotFound, InvalidKey, BackendSpecific };
  StorageDriverError(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
  static StorageDriverError backend(std::string t) { return {Kind::BackendSpecific, std::move(t)}; }
  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::string display() const;
  std::string debug() const;

 private:
  Kind kind_;
  std::string text_;
};

template <class T>
using DriverResult = std::expected<T, StorageDriverError>;

struct IndexTreeOptions {
  std::optional<uint64_t> memory_budget_bytes = 67108864;
  std::optional<uint64_t> buffer_budget_bytes = 16777216;
  std::string index_type = "generic";
  std::optional<uint32_t> tuning_level = 10;
  std::map<std::string, std::string> extra_options;
  bool general_purpose = true;

  static IndexTreeOptions default_options() { return {}; }
  static IndexTreeOptions for_graph_index();
};

struct TreeStats {
  uint64_t entry_count = 0;
  uint64_t size_bytes = 0;
  uint64_t storage_bytes = 0;
  std::optional<uint64_t> extra;
  uint32_t level = 0;
};

// Walks entries. The views handed out stay valid until the next call or the iterator's end.
class TreeIterator {
 public:
  virtual ~TreeIterator() = default;
  // true with an entry, false at the end.
  virtual DriverResult<bool> next(std::string_view& key, std::string_view& value) = 0;
};

class StorageTree {
 public:
  virtual ~StorageTree() = default;
  virtual DriverResult<void> insert(std::string_view key, std::string_view value) = 0;
  virtual DriverResult<std::optional<std::string>> get(std::string_view key) = 0;
  virtual DriverResult<void> remove(std::string_view key) = 0;
  virtual DriverResult<bool> contains_key(std::string_view key) = 0;
  virtual DriverResult<void> clear() = 0;
  virtual DriverResult<bool> is_empty() = 0;
  virtual DriverResult<std::unique_ptr<TreeIterator>> iter() = 0;
  virtual DriverResult<std::unique_ptr<TreeIterator>> scan_prefix(std::string_view prefix) = 0;
  // The entry with the greatest key at or before `key` among those starting with `prefix`, as
  // (key, value); nothing when there is none. The disk driver finds it with one search; the
  // default walks the prefix.
  virtual DriverResult<std::optional<std::pair<std::string, std::string>>> last_at_or_before(std::string_view prefix, std::string_view key);
  // Each key's value (nothing when absent), in the keys' order, from one consistent read.
  DriverResult<std::vector<std::optional<std::string>>> batch_get(const std::vector<std::string>& keys);
  // Hands `f` each key's value (nothing when absent), in the keys' order, from one consistent read,
  // without a copy: a view lives until `f` returns. `f` returning false ends the walk. Keys in
  // ascending order read fastest: the disk driver then steps along its pages.
  virtual DriverResult<void> visit_values(std::span<const std::string> keys,
                                          const std::function<bool(std::optional<std::string_view>)>& f) = 0;
  virtual DriverResult<void> batch_insert(const std::vector<std::pair<std::string, std::string>>& pairs) = 0;
  virtual DriverResult<void> batch_remove(const std::vector<std::string>& keys) = 0;
  virtual DriverResult<void> flush() = 0;
};

// Changes to several trees that become visible, and durable, together on commit or not at all.
// Dropping the object without commit discards them. Trees are addressed by their position in the
// list given to begin_write. The thread that begins it must not start another write until it ends.
class WriteTransaction {
 public:
  virtual ~WriteTransaction() = default;
  virtual DriverResult<void> clear(size_t tree) = 0;
  virtual DriverResult<void> put(size_t tree, std::string_view key, std::string_view value) = 0;
  virtual DriverResult<void> remove(size_t tree, std::string_view key) = 0;
  virtual DriverResult<void> commit() = 0;
};

class StorageDriver {
 public:
  virtual ~StorageDriver() = default;
  virtual DriverResult<std::unique_ptr<StorageTree>> open_tree(std::string_view name) = 0;
  virtual DriverResult<std::vector<std::string>> list_trees() = 0;
  virtual DriverResult<void> flush() = 0;
  virtual StorageType storage_type() const = 0;
  virtual DriverResult<std::unique_ptr<StorageTree>> open_index_tree(std::string_view name, IndexTreeOptions options) = 0;
  virtual DriverResult<std::vector<std::string>> list_indexes() = 0;
  virtual DriverResult<void> drop_index(std::string_view name) = 0;
  virtual std::optional<TreeStats> tree_stats(std::string_view name) = 0;
  virtual DriverResult<void> shutdown() = 0;
  // Opens (creating) the named trees and starts one atomic write over them.
  virtual DriverResult<std::unique_ptr<WriteTransaction>> begin_write(const std::vector<std::string>& trees) = 0;
  // Walks of the whole of each of `trees`, opened from this driver, from one consistent read: what
  // a commit changed in several of them shows in each of their walks or in none, whoever commits
  // meanwhile (another thread, another process). Walking them one after another could show an
  // edge whose nodes a commit added between the two walks.
  virtual DriverResult<std::vector<std::unique_ptr<TreeIterator>>> iter_together(std::span<StorageTree* const> trees) = 0;
  // Writes a consistent copy of the committed store into the existing empty directory `dir`, from
  // one read transaction, while the store stays open and usable. Drivers without files refuse.
  virtual DriverResult<void> copy_to(const std::filesystem::path& dir) {
    (void)dir;
    return std::unexpected(StorageDriverError::backend("this storage keeps no files to copy"));
  }
  // Gives back the pages of the store's file that this process read through a mapping, once what
  // it needed from them is held elsewhere (a whole graph read into memory): they stay in the
  // system's page cache, and a later read maps them again. Nothing for a driver without a mapping.
  virtual void forget_read_pages() {}
  // A number that another process's commit to the store always changes, and only once what it
  // committed can be read (the disk driver's is the LMDB transaction a read begun now sees): while
  // it stays as it was, nothing another process committed since then can be missing from what this
  // process read after taking it. Zero, always, for a driver no other process opens.
  virtual uint64_t commit_mark() const { return 0; }
  // Whether `name`, a file in the store's folder, is one of the driver's own (its data, its lock, its
  // log): copy_to's copy stands for them, so a copy of the folder leaves them out.
  virtual bool owns_file(std::string_view name) const {
    (void)name;
    return false;
  }
};

// Whether an error's text reports a damaged store ("Graph store {file} is damaged ({why}); it was
// left as it is", or "...; its header pages were restored from the redo log, and nothing else was
// changed" when the open had put them back first): such an error must reach the caller, never read
// as a missing graph.
bool is_damage_report(std::string_view text);

DriverResult<std::unique_ptr<StorageDriver>> create_storage_driver(StorageType type, const std::filesystem::path& path);

}  // namespace zazazizid::storage::persistent
