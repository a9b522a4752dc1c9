// Workspace snapshots of the running core's data root. The graph is copied through its store under
// its lock, and a restore is staged and put in place at the next start, never swapped under the
// open database and graph.
#include <fmt/core.h>
#include <optional>
#include <nlohmann/json.hpp>

#include "common/call.hpp"
#include "core/config/config.hpp"
#include "core/halvory/halvory.hpp"
#include "core/halvory/recovery.hpp"
#include "core/snapshots/snapshots.hpp"

namespace fs = std::filesystem;

namespace {

using glue::call;
using glue::fail;
namespace snapshots = kivo::snapshots;

// The running core's data root and its consistent graph copy.
struct Workspace {
  // Shared ownership keeps the core object alive for the whole call, even if another thread gives
  // up its own reference meanwhile. Both members below read through it.
  std::shared_ptr<kivo::halvory::Halvory> core;
  const fs::path& root() const { return core->data_dir(); }
  // The returned function captures its own copy of the shared pointer, so it stays usable even if
  // it outlives this Workspace.
  snapshots::GraphCopy graph_copy() const {
    return [core = core](const fs::path& dir) { return core->copy_graph(dir); };
  }
};

// The core's error is passed on without a prefix because the callers word it differently:
// glue_auto_snapshot says "Failed to load config: ", glue_create_snapshot "Failed to access data
// dir: ".
kivo::HvExpected<Workspace> workspace() {
  auto core = glue::core();
  if (!core) return std::unexpected(core.error());
  return Workspace{std::move(*core)};
}

// `prefix` + the error, without repeating a prefix the error already begins with.
std::string prefixed(std::string_view prefix, const kivo::HvError& error) {
  // With the prefix "Failed to delete snapshot: ", an error "no such file" gets the prefix, while
  // one that already reads "Failed to delete snapshot: no such file" is returned as it is.
  std::string text = error.to_string();
  return text.starts_with(prefix) ? text : std::string(prefix) + text;
}

}  // namespace

extern "C" {

char* glue_auto_snapshot(void) {
  return call("glue_auto_snapshot", (char*)nullptr, []() -> char* {
    auto ws = workspace();
    if (!ws) return fail((char*)nullptr, "Failed to load config: " + ws.error().to_string());
    // The running core's own configuration is passed in, so the call works from the settings in
    // memory and takes no arguments from the application.
    auto result = snapshots::auto_snapshot(ws->root(), ws->core->config(), ws->graph_copy());
    if (!result) return fail((char*)nullptr, "Auto-snapshot failed: " + result.error().to_string());
    return glue::c_string(snapshots::to_json_text(*result));
  });
}

char* glue_create_snapshot(void) {
  return call("glue_create_snapshot", (char*)nullptr, []() -> char* {
    auto ws = workspace();
    if (!ws) return fail((char*)nullptr, "Failed to access data dir: " + ws.error().to_string());
    auto path = snapshots::create_snapshot(ws->root(), ws->graph_copy());
    if (!path) return fail((char*)nullptr, "Failed to create snapshot: " + path.error().to_string());
    // The result is the new snapshot's path as text, in the form glue_restore_snapshot and
    // glue_delete_snapshot take it.
    return glue::c_string(path->string());
  });
}

char* glue_list_snapshots(void) {
  return call("glue_list_snapshots", (char*)nullptr, []() -> char* {
    auto ws = workspace();
    if (!ws) return fail((char*)nullptr, "Failed to access data dir: " + ws.error().to_string());
    auto list = snapshots::list_snapshots(ws->root());
    if (!list) return fail((char*)nullptr, "Failed to list snapshots: " + list.error().to_string());
    return glue::c_string(snapshots::to_json_text(*list));
  });
}

HvResult glue_restore_snapshot(const char* snapshot_path) {
  return call("glue_restore_snapshot", HvResult{HV_OTHER_ERROR}, [&]() -> HvResult {
    // The argument is checked before the core is looked up, so a null or badly encoded path gives
    // HV_INVALID_ARGUMENT whether or not a core runs.
    auto path = glue::required_text(snapshot_path, "snapshot_path");
    if (!path) return fail(HvResult{HV_INVALID_ARGUMENT}, path.error());
    auto ws = workspace();
    // A missing core comes back as HV_IO_ERROR here, the same code as a failed restore; a caller
    // that must tell them apart has to read the error text.
    if (!ws) return fail(HvResult{HV_IO_ERROR}, "Failed to restore snapshot: " + ws.error().to_string());
    // The pre-restore backup is written now; the swap happens at the next start.
    if (auto r = snapshots::stage_restore(ws->root(), fs::path(*path), {}, ws->graph_copy()); !r)
      return fail(HvResult{HV_IO_ERROR}, "Failed to restore snapshot: " + r.error().to_string());
    // Success means the restore is staged. The running core goes on serving its present graph, so
    // nodes made after the snapshot can still be read until the process is restarted.
    return HV_SUCCESS;
  });
}

HvResult glue_delete_snapshot(const char* snapshot_path) {
  return call("glue_delete_snapshot", HvResult{HV_OTHER_ERROR}, [&]() -> HvResult {
    auto path = glue::required_text(snapshot_path, "snapshot_path");
    if (!path) return fail(HvResult{HV_INVALID_ARGUMENT}, path.error());
    auto ws = workspace();
    if (!ws) return fail(HvResult{HV_IO_ERROR}, "Failed to delete snapshot: " + ws.error().to_string());
    // This error goes through prefixed() because it may already begin with the same words; plain
    // concatenation, as in the restore above, would then say them twice.
    if (auto r = snapshots::delete_snapshot(ws->root(), fs::path(*path)); !r)
      return fail(HvResult{HV_IO_ERROR}, prefixed("Failed to delete snapshot: ", r.error()));
    return HV_SUCCESS;
  });
}

// Returns how many snapshots were removed, so 0 is a success with nothing to prune and -1 is the
// failure value. A keep_count of 0 is accepted and passed on as it is.
int32_t glue_prune_snapshots(int32_t keep_count) {
  return call("glue_prune_snapshots", int32_t{-1}, [&]() -> int32_t {
    // This has to come before the cast below: -1 as uint32_t is 4294967295, which would read as a
    // request to keep practically everything instead of as a bad argument.
    if (keep_count < 0) return fail(int32_t{-1}, "keep_count must be non-negative");
    auto ws = workspace();
    if (!ws) return fail(int32_t{-1}, "Failed to access data dir: " + ws.error().to_string());
    auto removed = snapshots::prune_snapshots(ws->root(), static_cast<uint32_t>(keep_count));
    if (!removed) return fail(int32_t{-1}, "Failed to prune snapshots: " + removed.error().to_string());
    return static_cast<int32_t>(*removed);
  });
}

// ---- The ways out of a start that failed: for a data root no core has open.

namespace {
// Refused while a core runs on the data root, in this process or another: its database and graph
// are open, and these look at them and move them. The root is held (see hold_data_root) for as
// long as the returned descriptor stays open.
std::optional<base::UniqueFd> no_core_running(const char* name, const fs::path& root) {
  // The core of this process is looked for first, so that the caller gets the plain "the core is
  // running" text and the root is not touched at all.
  if (glue::core()) {
    // fail() is called here for the error text it records; its return value is dropped, and the
    // empty optional tells the caller to stop.
    glue::fail(false, std::string(name) + ": the core is running");
    return std::nullopt;
  }
  auto held = kivo::config::hold_data_root(root);
  if (!held) {
    glue::fail(false, std::string(name) + ": " + held.error().to_string());
    return std::nullopt;
  }
  return std::move(*held);
}
}  // namespace

// Has three outcomes: NULL with an error text on failure, the JSON text "null" when there is no
// snapshot, and otherwise an object describing the newest one. It does not go through
// no_core_running, so a running core is no obstacle.
char* glue_latest_snapshot(const char* data_dir) {
  return call("glue_latest_snapshot", (char*)nullptr, [&]() -> char* {
    auto dir = glue::required_text(data_dir, "data_dir");
    if (!dir) return fail((char*)nullptr, dir.error());
    auto latest = snapshots::latest_snapshot(fs::path(*dir));
    if (!latest) return fail((char*)nullptr, "Failed to list snapshots: " + latest.error().to_string());
    // The outer value says whether the listing worked, the inner one whether it found anything. An
    // empty folder is an ordinary answer, so it must not come back as a NULL pointer.
    if (!*latest) return glue::c_string("null");
    nlohmann::ordered_json j = **latest;
    return glue::c_string(j.dump());
  });
}

char* glue_start_recovery(const char* data_dir, const char* start_error) {
  return call("glue_start_recovery", (char*)nullptr, [&]() -> char* {
    auto dir = glue::required_text(data_dir, "data_dir");
    if (!dir) return fail((char*)nullptr, dir.error());
    const fs::path root(*dir);
    // The descriptor has to stay in a named local until the function returns. Dropping it earlier
    // would release the root, and a core could open the files while they are being examined.
    const auto held = no_core_running("glue_start_recovery", root);
    // no_core_running has already recorded the reason, so nothing is added here.
    if (!held) return nullptr;
    // A null start_error is turned into an empty view, since building a string_view from a null
    // pointer is undefined behaviour.
    const auto damage = kivo::halvory::find_damage(root, start_error ? std::string_view(start_error) : std::string_view());
    auto good = kivo::halvory::last_good_snapshot(root);
    if (!good) return fail((char*)nullptr, "Failed to list snapshots: " + good.error().to_string());
    // Made an object explicitly: a default-constructed JSON value is null, and with no damage
    // found the reply would then hold null where the reader expects {}.
    nlohmann::ordered_json damaged = nlohmann::ordered_json::object();
    if (damage.graph) damaged["graph"] = *damage.graph;
    if (damage.database) damaged["kivo.db"] = *damage.database;
    if (damage.config) damaged["config.json"] = *damage.config;
    // "replaces" comes from restore_parts() and not from the damage fields directly, so the two
    // lists in the reply need not name the same items.
    const auto parts = damage.restore_parts();
    // The names match those glue_stage_restore_before_start accepts, so a non-empty list can be
    // handed back to it as its parts argument.
    nlohmann::ordered_json replaces = nlohmann::ordered_json::array();
    if (parts.graph) replaces.push_back("graph");
    if (parts.database) replaces.push_back("kivo.db");
    if (parts.config) replaces.push_back("config.json");
    // The last three fields are set for the case that no good snapshot exists: null, false and an
    // empty array. Every key is therefore present in the reply, whichever way the search ended.
    nlohmann::ordered_json j{{"damaged", damaged}, {"replaces", replaces}, {"replaces_text", snapshots::describe(parts)},
                             {"snapshot", nullptr}, {"newest", false}, {"passed_over", nlohmann::ordered_json::array()}};
    if (*good) {
      nlohmann::ordered_json info = (*good)->info;
      info["made_at"] = snapshots::made_at((*good)->info);
      j["snapshot"] = info;
      j["newest"] = (*good)->newest;
      j["passed_over"] = (*good)->passed_over;
    }
    return glue::c_string(j.dump());
  });
}

HvResult glue_stage_restore_before_start(const char* data_dir, const char* snapshot_path, const char* parts) {
  return call("glue_stage_restore_before_start", HvResult{HV_OTHER_ERROR}, [&]() -> HvResult {
    auto dir = glue::required_text(data_dir, "data_dir");
    if (!dir) return fail(HvResult{HV_INVALID_ARGUMENT}, dir.error());
    auto path = glue::required_text(snapshot_path, "snapshot_path");
    if (!path) return fail(HvResult{HV_INVALID_ARGUMENT}, path.error());
    // With a null parts argument this keeps its default-constructed value, and that is what goes
    // to stage_restore.
    snapshots::RestoreParts chosen;
    if (parts) {
      // The third argument turns parse exceptions off. Malformed text then yields a discarded
      // value, which is not an array, so the one check below covers bad JSON, other JSON types and
      // an empty list.
      auto list = nlohmann::json::parse(parts, nullptr, false);
      if (!list.is_array() || list.empty()) return fail(HvResult{HV_INVALID_ARGUMENT}, "parts must be a non-empty array of item names");
      // The flags are cleared first so that the list alone decides: ["graph"] leaves the database
      // and the configuration out. A name given twice just sets its flag again.
      chosen = {.graph = false, .database = false, .config = false};
      for (const auto& item : list) {
        // An item that is not a string becomes an empty name, matches no part and is refused below
        // with its JSON text: 7 gives "unknown part 7".
        const std::string name = item.is_string() ? item.get<std::string>() : std::string();
        if (name == "graph") chosen.graph = true;
        else if (name == "kivo.db") chosen.database = true;
        else if (name == "config.json") chosen.config = true;
        else return fail(HvResult{HV_INVALID_ARGUMENT}, "unknown part " + item.dump() + " (graph, kivo.db or config.json)");
      }
    }
    const auto held = no_core_running("glue_stage_restore_before_start", fs::path(*dir));
    // Either refusal gives this code, a core in this process as well as a root that could not be
    // held; the error text says which.
    if (!held) return HvResult{HV_ALREADY_INITIALIZED};
    // Nothing has the graph open: the pre-restore backup archives its files as they lie, damage and all.
    if (auto r = snapshots::stage_restore(fs::path(*dir), fs::path(*path), {}, {}, chosen); !r)
      return fail(HvResult{HV_IO_ERROR}, "Failed to restore snapshot: " + r.error().to_string());
    return HV_SUCCESS;
  });
}

char* glue_set_graph_aside(const char* data_dir) {
  return call("glue_set_graph_aside", (char*)nullptr, [&]() -> char* {
    auto dir = glue::required_text(data_dir, "data_dir");
    if (!dir) return fail((char*)nullptr, dir.error());
    // The hold lasts until the function returns, so no core can open the root while its graph is
    // being moved.
    const auto held = no_core_running("glue_set_graph_aside", fs::path(*dir));
    if (!held) return nullptr;
    auto aside = snapshots::set_graph_aside(fs::path(*dir));
    if (!aside) return fail((char*)nullptr, aside.error().to_string());
    // The text returned is the path the graph was moved to, which the caller needs if it wants to
    // show or recover the old files.
    return glue::c_string(aside->string());
  });
}

char* glue_set_database_aside(const char* data_dir) {
  return call("glue_set_database_aside", (char*)nullptr, [&]() -> char* {
    auto dir = glue::required_text(data_dir, "data_dir");
    if (!dir) return fail((char*)nullptr, dir.error());
    const auto held = no_core_running("glue_set_database_aside", fs::path(*dir));
    if (!held) return nullptr;
    // Works as glue_set_graph_aside does, under the same hold, but on the database. The two are
    // separate calls, so one part can be put aside while the other stays.
    auto aside = snapshots::set_database_aside(fs::path(*dir));
    if (!aside) return fail((char*)nullptr, aside.error().to_string());
    return glue::c_string(aside->string());
  });
}

}  // extern "C"
