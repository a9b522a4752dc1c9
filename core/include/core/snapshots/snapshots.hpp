#pragma once
// Workspace snapshots: gzip-compressed tar archives (".kivo") of the data root's `graph`
// directory, `kivo.db` and `config.json`, kept in <data root>/snapshots and named by the UTC time
// of their making ("2026-03-01T08-05-09.kivo"; "pre-restore-<time>.kivo" for the backup written
// before a restore).
//
// The archived kivo.db is a copy made with SQLite's online backup, so it holds every committed
// transaction even while the database is open and its changes still sit in the write-ahead log.
//
// A restore unpacks the archive into a folder beside the data root, refusing anything that is not
// `graph/...`, `kivo.db` or `config.json` as plain files and directories, and only then swaps the
// pieces into the data root by renames. A restore that fails leaves the data root as it was.
// While the core runs, a restore is staged instead (stage_restore) and apply_staged_restore puts it
// in place at the next start, before anything opens the database.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/config/config.hpp"
#include "core/error.hpp"

namespace kivo::snapshots {

struct SnapshotInfo {
  std::string path;      // full path (invalid UTF-8 replaced)
  std::string filename;  // empty when the name is not valid UTF-8
  std::string timestamp; // file name without ".kivo" ("pre-restore-" kept)
  uint64_t size_bytes = 0;

  bool operator==(const SnapshotInfo&) const = default;
};

struct AutoSnapshotResult {
  bool created = false;
  uint32_t pruned = 0;

  bool operator==(const AutoSnapshotResult&) const = default;
};

// {"path","filename","timestamp","size_bytes"} and {"created","pruned"}, in that order.
void to_json(nlohmann::ordered_json& j, const SnapshotInfo& info);
void to_json(nlohmann::ordered_json& j, const AutoSnapshotResult& result);
// Compact JSON texts for the C interface: an array of snapshot objects, and the auto-snapshot result.
std::string to_json_text(const std::vector<SnapshotInfo>& list);
std::string to_json_text(const AutoSnapshotResult& result);

std::filesystem::path snapshots_dir(const std::filesystem::path& data_root);

// Writes a consistent copy of the live graph store into `dir` (an existing empty directory), the
// way the running core does it: under the graph's lock, through the store itself. Without one the
// `graph` folder's files are archived as they lie, which is only sound when nothing has the graph
// open.
using GraphCopy = std::function<HvExpected<void>(const std::filesystem::path& dir)>;

// Writes a new snapshot and returns its path. The archive is written under a temporary name and
// renamed into place when complete, so a failed creation leaves no partial snapshot behind.
HvExpected<std::filesystem::path> create_snapshot(const std::filesystem::path& data_root, const GraphCopy& graph_copy = {});

// The ".kivo" files of the snapshot directory, by file name descending (newest first, the
// "pre-restore-" backups before all dated ones). Empty when the directory does not exist.
HvExpected<std::vector<SnapshotInfo>> list_snapshots(const std::filesystem::path& data_root);

// The newest dated snapshot (a "pre-restore-" backup is never one), or none.
HvExpected<std::optional<SnapshotInfo>> latest_snapshot(const std::filesystem::path& data_root);

// A way out of a graph store that cannot be opened, for a data root nothing has open: moves the
// `graph` folder aside to "graph-damaged-<UTC time>" in the data root (never deleted), so the next
// start makes an empty graph. Returns the folder it now lies in.
HvExpected<std::filesystem::path> set_graph_aside(const std::filesystem::path& data_root);

// The same way out for a kivo.db that cannot be opened: moves it, with its write-ahead log,
// shared-memory and journal files, aside to "kivo.db-damaged-<UTC time>" ("...-wal" and so on) in
// the data root (never deleted), so the next start makes an empty database. Returns the path it
// now has.
HvExpected<std::filesystem::path> set_database_aside(const std::filesystem::path& data_root);

// Removes one ".kivo" file that lies inside the snapshot directory.
HvExpected<void> delete_snapshot(const std::filesystem::path& data_root, const std::filesystem::path& snapshot);

// Keeps the first `retention_count` listed snapshots and removes the later dated ones; backups are
// never removed. Returns the number of files removed.
HvExpected<uint32_t> prune_snapshots(const std::filesystem::path& data_root, uint32_t retention_count);

// The daily automatic snapshot, governed by the `snapshots` section of config.json
// (`auto_create`, `retention_count`).
HvExpected<AutoSnapshotResult> auto_snapshot(const std::filesystem::path& data_root, const config::KivoConfig& config,
                                             const GraphCopy& graph_copy = {});
HvExpected<AutoSnapshotResult> auto_snapshot(const std::filesystem::path& data_root, bool auto_create,
                                             uint32_t retention_count, const GraphCopy& graph_copy = {});

// What a restore may unpack. An archive must hold kivo.db and config.json (as every snapshot does)
// and unpack to no more than `max_extracted_bytes`, nor more than the data root's file system has
// free; otherwise it is refused with "Failed to extract snapshot: ..." and nothing is kept.
// Restored folders get mode 0700 and files 0600, whatever the archive says.
struct RestoreLimits {
  uint64_t max_extracted_bytes = uint64_t{64} << 30;
};

// Why the kivo.db at `path` cannot be used: SQLite does not take it for a database, finds it
// corrupt or fails its quick check, or it is empty (0 bytes). None when it is sound or missing.
// Only for a database nothing has open.
std::optional<std::string> database_damage(const std::filesystem::path& path);

// Which of the data root's items a restore replaces; the others stay as they are (a kept kivo.db
// keeps its write-ahead log). A restore the user asks for replaces all three; a way out of damage
// only what is damaged.
struct RestoreParts {
  bool graph = true;
  bool database = true;
  bool config = true;

  bool any() const { return graph || database || config; }
  bool all() const { return graph && database && config; }
  bool operator==(const RestoreParts&) const = default;
};

// "the graph, kivo.db and config.json": the parts named as the user reads them.
std::string describe(const RestoreParts& parts);

// The time a snapshot was made, from its name, as "2026-03-01 08:05:09 UTC" (a backup's
// "pre-restore-" left off); empty for a name that holds no time.
std::string made_at(const SnapshotInfo& info);

// Whether a snapshot could be restored: unpacked into a folder beside the data root with every
// check of a restore, `graph_check` (when given) run on its unpacked graph folder, and removed
// again. Changes nothing in the data root.
using UnpackedGraphCheck = std::function<HvExpected<void>(const std::filesystem::path& graph_dir)>;
HvExpected<void> verify_snapshot(const std::filesystem::path& data_root, const std::filesystem::path& snapshot,
                                 const UnpackedGraphCheck& graph_check = {}, const RestoreLimits& limits = {});

// Restores a snapshot now. Only for a data root whose database and graph nobody has open: writes a
// pre-restore backup, then swaps the archive's items in and removes the database's side files.
HvExpected<void> restore_snapshot(const std::filesystem::path& data_root, const std::filesystem::path& snapshot,
                                  const RestoreLimits& limits = {}, const RestoreParts& parts = {});

// Restores a snapshot at the next start: checks and unpacks it beside the data root and writes the
// pre-restore backup now; apply_staged_restore swaps it in. A later request replaces an earlier one.
// `graph_copy` makes the pre-restore backup of a graph the core holds open. The backup holds the
// data root as it is; a kivo.db that cannot be read as a database goes into it as its bytes lie.
HvExpected<void> stage_restore(const std::filesystem::path& data_root, const std::filesystem::path& snapshot,
                               const RestoreLimits& limits = {}, const GraphCopy& graph_copy = {},
                               const RestoreParts& parts = {});

// Called at start-up before anything opens the database or the graph: puts a staged restore in
// place (also one that a crash interrupted half-way) and removes the replaced database's
// write-ahead log and shared-memory file. Returns true when a restore was applied, false when none
// was staged.
HvExpected<bool> apply_staged_restore(const std::filesystem::path& data_root);

}  // namespace kivo::snapshots
