#pragma once
// Workspace snapshots: one archive of the graph, the database and the configuration each. The core
// writes, lists, restores, deletes and prunes them; these calls report what happened.
#include <cstdint>
#include <string>
#include <vector>

#include "Services/Glue/Core/GlueService.h"

namespace kivo::GlueService {

// One snapshot file as the core lists it.
struct SnapshotInfo {
  std::string path;       // absolute path of the file
  std::string filename;   // with its ".kivo"
  std::string timestamp;  // the name without ".kivo": the UTC time of creation or a backup's name
  uint64_t size_bytes = 0;

  static base::json::ReadResult<SnapshotInfo> read(const base::json::Node& n);
};

// The outcome of the daily snapshot.
struct AutoSnapshotResult {
  bool created = false;  // a snapshot was written now
  int64_t pruned = 0;    // the core's prune count of this run

  static base::json::ReadResult<AutoSnapshotResult> read(const base::json::Node& n);
};

// The daily snapshot. Lines: "Auto-snapshot: created daily snapshot" when one was written,
// "Auto-snapshot: pruned <n> old snapshots" when n > 0; on NULL "glue_auto_snapshot returned null"
// then "Error: <error>" when the core has one; "Failed to decode auto-snapshot result: <why>".
Result<AutoSnapshotResult> autoSnapshot();
// Writes a snapshot now; its path. "Created snapshot at: <path>", or the two lines of a NULL.
Result<std::string> createSnapshot();
// Every snapshot, newest first (backups before the dated ones).
Result<std::vector<SnapshotInfo>> listSnapshots();
// Restores a snapshot (put in place at the next start): "Restored from snapshot: <path>", or
// "Failed to restore snapshot: <code>" then "Error: <error>" when the core has one.
Result<bool> restoreSnapshot(const std::string& path);
// Deletes a snapshot of the snapshots folder: "Deleted snapshot: <path>", or "Failed to delete
// snapshot: <error or unknown error>".
Result<bool> deleteSnapshot(const std::string& path);
// Deletes the listed snapshots after the first `keeping` (backups stay): the core's count, with
// "Pruned <n> old snapshots" when above 0; a negative answer is a failure with "Failed to prune
// snapshots" (value_or(-1) gives the Part's failure value).
Result<int32_t> pruneSnapshots(int32_t keeping);

}  // namespace kivo::GlueService
