// kivo-host: the core without the desktop application. Opens the core object on the data root,
// starts the local MCP server, the automatic snapshot and the registry synchronisation's schedule
// (the shipped catalog standing in for a backend that is not configured or does not answer), says
// where everything is, and runs until SIGINT or SIGTERM, then tears the core down within a bound.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/core.h>
#include <pthread.h>
#include <string_view>
#include <unistd.h>

#include "base/log.hpp"
#include "core/config/config.hpp"
#include "core/db/sync/schedule.hpp"
#include "core/cli_api/cli.hpp"
#include "core/halvory/halvory.hpp"
#include "core/halvory/recovery.hpp"
#include "glue.h"
#include "glue/core_start.hpp"
#include "core/logging.hpp"
#include "core/mcp_server/server.hpp"
#include "core/snapshots/snapshots.hpp"

#include <atomic>
#include <chrono>
#include <thread>

namespace fs = std::filesystem;

namespace {

// One registry synchronisation through the C bridge, as the application makes it; its outcome in
// the log and on standard output.
bool sync_registry(kivo::db::sync::SyncOccasion occasion) {
  const auto event = kivo::db::sync::sync_event(occasion);
  char* result = glue_sync_registry_with_event(event ? event->c_str() : nullptr);
  if (result) {
    fmt::print("registry sync{}: {}\n", event ? " (" + *event + ")" : std::string(), result);
    glue_free_string(result);
    std::fflush(stdout);
    return true;
  }
  char* error = glue_get_last_error();
  const std::string why = error ? error : "unknown";
  glue_free_string(error);
  fmt::print(stderr, "kivo-host: registry sync{} failed: {}\n", event ? " (" + *event + ")" : std::string(), why);
  base::log::warn("kivo_host", "registry sync failed: {}", why);
  return false;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "kivo-host: %s\n", what.c_str());
  base::log::error("kivo_host", "start-up failed: {}", what);
  base::log::flush();
  return 1;
}

constexpr std::string_view kRestoreLatest = "--restore-latest-snapshot";
constexpr std::string_view kSetGraphAside = "--set-damaged-graph-aside";
constexpr std::string_view kSetDatabaseAside = "--set-damaged-database-aside";

// What the user can do about a damaged data root, as the commands that do it: the damaged items
// put back from the newest snapshot that can be restored, or each damaged store set aside.
void print_ways_out(const fs::path& root, const kivo::halvory::Damage& damage) {
  const auto good = kivo::halvory::last_good_snapshot(root);
  std::fprintf(stderr, "kivo-host: ways out:\n");
  if (good && *good) {
    const auto& snapshot = **good;
    const auto parts = damage.restore_parts();
    std::string kept;
    if (!parts.all()) {
      const kivo::snapshots::RestoreParts others{.graph = !parts.graph, .database = !parts.database, .config = !parts.config};
      const bool several = (int{others.graph} + int{others.database} + int{others.config}) > 1;
      kept = fmt::format(", keeping {} as {}", kivo::snapshots::describe(others), several ? "they are" : "it is");
    }
    std::fprintf(stderr,
                 "  kivo-host %s   replaces %s with that of the snapshot %s (made %s)%s; what it replaces is kept first as a "
                 "pre-restore snapshot; then starts\n",
                 std::string(kRestoreLatest).c_str(), kivo::snapshots::describe(parts).c_str(), snapshot.info.filename.c_str(),
                 kivo::snapshots::made_at(snapshot.info).c_str(), kept.c_str());
    for (const auto& skipped : snapshot.passed_over) std::fprintf(stderr, "    (passed over, it cannot be restored: %s)\n", skipped.c_str());
  } else if (good) {
    std::fprintf(stderr, "  (no snapshot in %s can be restored)\n", kivo::snapshots::snapshots_dir(root).c_str());
  }
  if (damage.graph)
    std::fprintf(stderr,
                 "  kivo-host %s    moves the damaged graph to a graph-damaged-<time> folder in the data root (never "
                 "deleted) and starts with an empty one\n",
                 std::string(kSetGraphAside).c_str());
  if (damage.database)
    std::fprintf(stderr,
                 "  kivo-host %s    moves the damaged kivo.db (with its -wal and -shm files) to kivo.db-damaged-<time> in the "
                 "data root (never deleted) and starts with an empty one\n",
                 std::string(kSetDatabaseAside).c_str());
}

// A way out chosen on the command line, taken before the core opens anything.
int take_way_out(std::string_view way, const fs::path& root) {
  if (way == kRestoreLatest) {
    auto good = kivo::halvory::last_good_snapshot(root);
    if (!good) return fail(good.error().to_string());
    if (!*good) return fail("no snapshot in " + kivo::snapshots::snapshots_dir(root).string() + " can be restored");
    const auto parts = kivo::halvory::find_damage(root).restore_parts();
    if (auto r = kivo::snapshots::stage_restore(root, (*good)->info.path, {}, {}, parts); !r)
      return fail("Failed to restore snapshot: " + r.error().to_string());
    fmt::print("restoring {} from {}\n", kivo::snapshots::describe(parts), (*good)->info.filename);
    return 0;
  }
  if (way == kSetGraphAside) {
    auto aside = kivo::snapshots::set_graph_aside(root);
    if (!aside) return fail(aside.error().to_string());
    fmt::print("the damaged graph is now in {}; starting with an empty one\n", aside->string());
    return 0;
  }
  if (way == kSetDatabaseAside) {
    auto aside = kivo::snapshots::set_database_aside(root);
    if (!aside) return fail(aside.error().to_string());
    fmt::print("the damaged kivo.db is now {}; starting with an empty one\n", aside->string());
    return 0;
  }
  return fail(fmt::format("unknown option {}; the options are {}, {} and {}", way, kRestoreLatest, kSetGraphAside, kSetDatabaseAside));
}

}  // namespace

int main(int argc, char** argv) {
  // Block the stop signals in every thread; the main thread waits for them below.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  // The same start as the application's glue_init (file logging, a staged restore put in place
  // before anything opens the store, the core, the canvas's graph).
  const fs::path root = kivo::config::data_root_from_environment();
  if (argc > 2) return fail("one option at most");
  if (argc == 2) {
    // A way out changes the data root: never under another core running on it.
    auto held = kivo::config::hold_data_root(root);
    if (!held) return fail(held.error().to_string());
    if (int r = take_way_out(argv[1], root); r != 0) return r;
  }
  auto started = glue::start_core(root);
  if (!started) {
    const std::string why = started.error().to_string();
    const int code = fail(why);
    if (const auto damage = kivo::halvory::find_damage(root, why); damage.any()) print_ways_out(root, damage);
    return code;
  }
  if (started->restore_error) fmt::print(stderr, "kivo-host: staged restore not applied: {}\n", *started->restore_error);
  if (started->restored_snapshot) fmt::print("restored a staged snapshot\n");
  const bool first_run = started->first_run;
  auto& h = *started->core;
  const auto config = h.config();

  // The local MCP server, as the application starts it: KIVO_PORT or the default, with the
  // server's own fallback ports when that one is taken.
  if (auto r = h.start_mcp_server(kivo::mcp_server::port_from_environment()); !r) {
    glue::stop_core(std::chrono::steady_clock::now() + glue::teardown_bound());
    return fail(r.error().to_string());
  }

  fmt::print("data root: {}\n", root.string());
  fmt::print("config: {}\n", (root / "config.json").string());
  fmt::print("database: {}\n", (root / "kivo.db").string());
  fmt::print("graph: {}\n", (root / "graph").string());
  fmt::print("log: {}\n", (kivo::core_cache_dir() / "glue.log").string());
  fmt::print("device id: {}\n", config.device_id);
  // Each served endpoint whole, as a client is given it.
  const std::string base_url = fmt::format("http://127.0.0.1:{}", h.get_mcp_port());
  fmt::print("mcp server: {}{}\n", base_url, kivo::mcp_server::kWorkspaceMcpPath);
  fmt::print("party mcp server: {}{}\n", base_url, kivo::mcp_server::kPartyMcpPath);
  fmt::print("cli: {}{}\n", base_url, kivo::mcp_server::kCliPath);
  // Where the command-line client finds this run's token; the token itself is never printed.
  fmt::print("cli token: {}\n", kivo::cli_api::CliApi::token_path(root).string());
  fmt::print("ready (first run: {}); stop with SIGINT or SIGTERM\n", first_run ? "yes" : "no");
  std::fflush(stdout);

  // The automatic snapshot runs beside the core, as the application starts it.
  std::atomic<bool> snapshot_done{false};
  // The graph is copied through its store under its lock, never from the open store's files.
  std::thread auto_snapshot([root, cfg = config, core = started->core, &snapshot_done] {
    const auto copy = [&core](const fs::path& dir) { return core->copy_graph(dir); };
    if (auto r = kivo::snapshots::auto_snapshot(root, cfg, copy); !r)
      base::log::warn("kivo_host", "automatic snapshot failed: {}", r.error().to_string());
    snapshot_done = true;
  });

  // The registry's rows (or the shipped catalog's) at start-up, "first_launch" after a first run's
  // first success, then daily, as the application schedules them.
  kivo::db::sync::SyncSchedule registry_sync(sync_registry, {.first_run = first_run, .daily = true});

  int sig = 0;
  sigwait(&stop, &sig);
  base::log::info("kivo_host", "stopping signal={}", sig);
  fmt::print("stopping\n");
  std::fflush(stdout);
  // The same stop as the application's glue_deinit.
  const auto deadline = std::chrono::steady_clock::now() + glue::teardown_bound();
  // A synchronisation in progress ends before the core it uses does (within the same bound).
  const bool synced = registry_sync.stop(
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
  const bool finished = glue::stop_core(deadline) && synced;
  while (!snapshot_done && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!finished || !snapshot_done) base::log::warn("kivo_host", "teardown did not finish within its bound");
  else auto_snapshot.join();
  base::log::flush();
  std::fflush(stdout);
  // The core object lives in the process-wide slot for the life of the process: leave without
  // running its destructor (or waiting on a snapshot past the bound).
  std::_Exit(0);
}

