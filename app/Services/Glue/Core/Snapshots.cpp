/*
 * Turns the core's snapshot calls into typed results and log lines. The daily snapshot and the
 * listing answer with JSON, which goes through the `read` functions here, while creation answers
 * with plain text. Restore, delete and prune answer with a number that decides between success and
 * failure. Apart from listing, which leaves everything to jsonListCall, each call builds its
 * Failure silently and writes its own lines. Nothing is kept between calls.
 */
#include "Services/Glue/Core/Snapshots.h"

namespace kivo::GlueService {

base::json::ReadResult<SnapshotInfo> SnapshotInfo::read(const base::json::Node& n) {
  SnapshotInfo r;
  // The names and the fields after them run in the same order, so a new key needs the same place
  // in both lists.
  auto done = readObject(n, "SnapshotInfo", {"path", "filename", "timestamp", "size_bytes"}, {0, 1, 2, 3}, r.path,
                         r.filename, r.timestamp, r.size_bytes);
  if (!done) return std::unexpected(done.error());
  return r;
}

base::json::ReadResult<AutoSnapshotResult> AutoSnapshotResult::read(const base::json::Node& n) {
  AutoSnapshotResult r;
  auto done = readObject(n, "AutoSnapshotResult", {"created", "pruned"}, {0, 1}, r.created, r.pruned);
  if (!done) return std::unexpected(done.error());
  return r;
}

namespace {

// The NULL of a call that names its own lines: "<function> returned null", then the core's error
// when it has one.
Failure returnedNull(std::string_view function) {
  // Written before the failure is built, so that an "Error: " line can only follow it.
  log(std::string(function) + " returned null");
  Failure failure = failedCall(function, Logging::Silent);
  if (failure.error) log("Error: " + *failure.error);
  return failure;
}

}  // namespace

Result<AutoSnapshotResult> autoSnapshot() {
  CoreString text(glue_auto_snapshot());
  if (!text) return std::unexpected(returnedNull("glue_auto_snapshot"));
  auto result = decodeRecord<AutoSnapshotResult>(text.view());
  if (!result) return std::unexpected(failedDecode("auto-snapshot result", std::move(result.error())));
  // The two outcomes are independent: created false with pruned 3 logs only the pruning line, and
  // false with 0 logs nothing.
  if (result->created) log("Auto-snapshot: created daily snapshot");
  if (result->pruned > 0) log("Auto-snapshot: pruned " + std::to_string(result->pruned) + " old snapshots");
  return *result;
}

Result<std::string> createSnapshot() {
  CoreString text(glue_create_snapshot());
  if (!text) return std::unexpected(returnedNull("glue_create_snapshot"));
  // The answer is the path itself, so it is used as it stands, without JSON decoding.
  log("Created snapshot at: " + text.str());
  return text.str();
}

Result<std::vector<SnapshotInfo>> listSnapshots() {
  return jsonListCall<SnapshotInfo>("glue_list_snapshots", "snapshots", [] { return glue_list_snapshots(); });
}

Result<bool> restoreSnapshot(const std::string& path) {
  const ::HvResult code = glue_restore_snapshot(path.c_str());
  if (code == HV_SUCCESS) {
    log("Restored from snapshot: " + path);
    return true;
  }
  // The code travels in the Failure and is also printed below. Silent leaves the wording of the
  // lines to this function.
  Failure failure = failedCall("glue_restore_snapshot", Logging::Silent, code);
  log("Failed to restore snapshot: " + std::to_string(code));
  if (failure.error) log("Error: " + *failure.error);
  return std::unexpected(std::move(failure));
}

Result<bool> deleteSnapshot(const std::string& path) {
  const ::HvResult code = glue_delete_snapshot(path.c_str());
  if (code == HV_SUCCESS) {
    log("Deleted snapshot: " + path);
    return true;
  }
  Failure failure = failedCall("glue_delete_snapshot", Logging::Silent, code);
  // Unlike a failed restore, this is a single line, with the failure's text in place of the code.
  log("Failed to delete snapshot: " + failure.text());
  return std::unexpected(std::move(failure));
}

Result<int32_t> pruneSnapshots(int32_t keeping) {
  const int32_t pruned = glue_prune_snapshots(keeping);
  // Only a negative count is a failure. An answer of 0 is a success that logs nothing; 3 is
  // returned and logged.
  if (pruned < 0) {
    Failure failure = failedCall("glue_prune_snapshots", Logging::Silent, pruned);
    log("Failed to prune snapshots");
    return std::unexpected(std::move(failure));
  }
  if (pruned > 0) log("Pruned " + std::to_string(pruned) + " old snapshots");
  return pruned;
}

}  // namespace kivo::GlueService
