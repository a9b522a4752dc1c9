#pragma once
// The check of an LMDB store folder at open: a damaged data.mdb is refused with an error naming it
// and is left as it is, rather than mapped (a file shorter than its pages kills the process with
// SIGBUS on first touch), taken for a new store (an emptied file), or served with records missing.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <lmdb.h>

#include "zazazizid/storage/persistent/driver.hpp"

namespace zazazizid::storage::persistent {

// Before the file is mapped: an existing data.mdb must hold a valid meta page whose pages all lie
// within the file.
DriverResult<void> check_store_file(const std::filesystem::path& dir);

// Once the environment is open: every page of every tree, read from the file, is what its tree's
// record says (kind, bounds, counts, depth) with its keys in order, and the records of each tree
// add up to the sum the store keeps of them (record_sums.hpp), with the names of the trees; the
// list of trees reads back whole, every tree in it opens, and the small trees (catalogs,
// statistics) and the nodes read back whole through LMDB. A store whose sums were kept by another
// transaction than its last (a copy, a replayed log, a writer that keeps none) is checked without
// them. Answers the bytes the checked pages hold (the trees' pages but the part of their free gaps a
// copy filling its pages would fill, the list of trees, the meta pages): about what such a copy
// would take. None when the pages could
// not be read as of the open's transaction (writers of other processes went on meanwhile).
DriverResult<std::optional<uint64_t>> check_store_trees(MDB_env* env, const std::filesystem::path& dir);

// Begins a read transaction. A process that ends with a read open (killed, crashed, or gone through
// _exit with the store open) leaves its reader slot taken, and LMDB clears such slots only when
// asked: when the table is full, the slots of processes no longer alive are cleared once and the
// begin is tried again, so a store whose slots leaked while it was open keeps serving.
int begin_read_txn(MDB_env* env, MDB_txn** out);

// What an LMDB meta page says of its snapshot; none when `page` is not a valid meta page (its
// kind, mark, version and page size).
struct MetaFacts {
  uint64_t txn = 0, last_page = 0;
  uint32_t page_size = 0;
};
std::optional<MetaFacts> meta_facts(std::string_view page);

// "Graph store {file} is damaged ({why}); it was left as it is".
StorageDriverError store_damaged(const std::filesystem::path& file, std::string_view why);

// How a damage report ends: the store was not touched, or the open had already put its meta
// pages back from the redo log (each to the checkpoint's sound value) before the damage was found.
inline constexpr std::string_view kLeftAsItIs = "; it was left as it is";
inline constexpr std::string_view kMetaPagesRestored =
    "; its header pages were restored from the redo log, and nothing else was changed";
// The same report, saying that the open restored the meta pages.
StorageDriverError after_meta_pages_restored(StorageDriverError error);

// Up to `n` bytes of the file from `offset` (fewer at its end or on a failed read).
std::string read_at(int fd, uint64_t offset, size_t n);

// LMDB's view of bytes it only reads (a key or value handed to a put, a get or a cursor).
inline MDB_val val(std::string_view s) { return MDB_val{s.size(), const_cast<char*>(s.data())}; }

// An LMDB failure in its own words.
inline StorageDriverError lmdb_error(int rc) { return StorageDriverError::backend(mdb_strerror(rc)); }

// Whether a record read from the mapped file lies inside it: touching a byte past the file's end
// would be a SIGBUS rather than an error. LMDB does not give its map's address, but a key always
// lies in its leaf page, whose header names the page's number. Safe to share between threads.
class RecordBounds {
 public:
  RecordBounds(std::filesystem::path file, size_t page_size) : file_(std::move(file)), page_size_(page_size) {}
  // A record a cursor gave: its key lies in the map too.
  bool inside(const MDB_val& key, const MDB_val& value) const { return inside_at(key, key, value); }
  // A value a plain get gave (its key is the caller's own).
  bool value_inside(const MDB_val& value) const { return inside_at(value, value, value); }
  const std::filesystem::path& file() const { return file_; }

 private:
  // `anchor` lies in the map, in the page that holds the record or starts its value.
  bool inside_at(const MDB_val& anchor, const MDB_val& a, const MDB_val& b) const;
  bool inside_size(const MDB_val& anchor, const MDB_val& a, const MDB_val& b, uint64_t size) const;
  std::filesystem::path file_;
  uintptr_t page_size_;
  // The file only grows while the store is open: a record past the size seen last is checked
  // again against the file's size now before it counts as outside.
  mutable std::atomic<uint64_t> size_{0};
  mutable std::atomic<uintptr_t> map_begin_{0};
};

}  // namespace zazazizid::storage::persistent
