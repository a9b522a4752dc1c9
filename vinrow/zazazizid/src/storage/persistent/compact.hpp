#pragma once
// Giving back what the data file no longer uses.
//
// LMDB never shrinks its file: pages freed by commits stay in it (holding stale bytes), and keys that
// arrive in random order leave the pages of their trees about two thirds full (a full page splits
// in half). When a clean close finds that a copy filling every page would give back a large share
// of the file, the store is rewritten: every tree's records, in key order, appended into a new file
// beside the old one (so that each page fills before the next starts), which is synced and then
// renamed over the old. Before that the redo log is made clean and empty, so that a crash at any
// point leaves the folder with the old file or the new one, whole, and a log that uses it as it is.
// The stored format does not change: the new file is an LMDB file like the old one.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <lmdb.h>

#include "zazazizid/storage/persistent/driver.hpp"

namespace zazazizid::storage::persistent {

// The address space reserved for the map. Pages are only backed by the file as they are used, so
// this is a ceiling, not an allocation.
inline constexpr size_t kStoreMapSize = size_t{1} << 40;
// Each stored graph takes three trees.
inline constexpr unsigned kStoreMaxTrees = 8192;

namespace compact {

// The new file while it is written; one left by a crash is removed by the next open alone.
inline constexpr const char* kTempName = "data.mdb.compacting";

// Whether a file of `file_bytes` whose pages hold `used_bytes` is worth rewriting: it would give
// back more than a third of the file and more than a few MiB.
bool worth_it(uint64_t file_bytes, uint64_t used_bytes);

// Writes every tree of the snapshot `from` into the new file `file`, each page filled before the
// next, and syncs it. The sums of the records go along when they are current in `from` (stamped
// with the new file's last transaction); otherwise the next open makes them. `open_tree` gives
// the handle of a tree of `from` by name (0 or an LMDB error).
using OpenTree = std::function<int(const std::string& name, MDB_dbi* out)>;
DriverResult<void> write_dense(MDB_txn* from, const std::filesystem::path& file, const OpenTree& open_tree);

// The points of a rewrite at which a test stops the process (to kill it there).
enum class Step { BeforeSync, AfterSync, BeforeRename, AfterRename };
// Called at each step when set (tests only).
void set_step_hook(std::function<void(Step)> hook);
void reached(Step step);

}  // namespace compact
}  // namespace zazazizid::storage::persistent
