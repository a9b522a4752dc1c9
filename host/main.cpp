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
#include "glue.h"
#include "glue/core_start.hpp"
#include "core/logging.hpp"
#include "core/mcp_server/server.hpp"
#include "core/snapshots/snapshots.hpp"
#include "zazazizid/storage/persistent/driver.hpp"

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

// What the user can do about a damaged graph store, as the commands that do it.
void print_ways_out(const fs::path& root) {
  const auto latest = kivo::snapshots::latest_snapshot(root);
  std::fprintf(stderr, "kivo-host: ways out:\n");
  if (latest && *latest)
    std::fprintf(stderr,
                 "  kivo-host %s   restores the latest snapshot, %s (the current data is kept first as a pre-restore "
                 "snapshot), and starts\n",
                 std::string(kRestoreLatest).c_str(), (*latest)->filename.c_str());
  std::fprintf(stderr,
               "  kivo-host %s    moves the damaged graph to a graph-damaged-<time> folder in the data root (never "
               "deleted) and starts with an empty one\n",
               std::string(kSetGraphAside).c_str());
}

// A way out chosen on the command line, taken before the core opens anything.
int take_way_out(std::string_view way, const fs::path& root) {
  if (way == kRestoreLatest) {
    auto latest = kivo::snapshots::latest_snapshot(root);
    if (!latest) return fail(latest.error().to_string());
    if (!*latest) return fail("no snapshot to restore in " + kivo::snapshots::snapshots_dir(root).string());
    if (auto r = kivo::snapshots::stage_restore(root, (*latest)->path); !r) return fail("Failed to restore snapshot: " + r.error().to_string());
    fmt::print("restoring {}\n", (*latest)->filename);
    return 0;
  }
  if (way == kSetGraphAside) {
    auto aside = kivo::snapshots::set_graph_aside(root);
    if (!aside) return fail(aside.error().to_string());
    fmt::print("the damaged graph is now in {}; starting with an empty one\n", aside->string());
    return 0;
  }
  return fail(fmt::format("unknown option {}; the options are {} and {}", way, kRestoreLatest, kSetGraphAside));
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
    if (int r = take_way_out(argv[1], root); r != 0) return r;
  }
  auto started = glue::start_core(root);
  if (!started) {
    const std::string why = started.error().to_string();
    const int code = fail(why);
    if (zazazizid::storage::persistent::is_damage_report(why)) print_ways_out(root);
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

