// kivo-host: the core without the desktop application. Opens the core object on the data root,
// starts the local MCP server and the automatic snapshot, says where everything is, and runs until
// SIGINT or SIGTERM, then tears the core down within a bound.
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
#include "core/cli_api/cli.hpp"
#include "core/credentials/store.hpp"
#include "core/halvory/halvory.hpp"
#include "glue/lifemap_graph.hpp"
#include "core/logging.hpp"
#include "core/mcp_server/server.hpp"
#include "core/snapshots/snapshots.hpp"

#include <atomic>
#include <chrono>
#include <thread>

namespace fs = std::filesystem;

namespace {

// How long the teardown may take after SIGINT or SIGTERM (KIVO_TEARDOWN_SECONDS, default 10).
std::chrono::milliseconds teardown_bound() {
  if (const char* v = std::getenv("KIVO_TEARDOWN_SECONDS"); v && *v) {
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (end && *end == 0 && n > 0 && n <= 3600) return std::chrono::seconds(n);
  }
  return std::chrono::seconds(10);
}

int fail(const std::string& what) {
  std::fprintf(stderr, "kivo-host: %s\n", what.c_str());
  base::log::error("kivo_host", "start-up failed: {}", what);
  base::log::flush();
  return 1;
}

}  // namespace

int main() {
  // Block the stop signals in every thread; the main thread waits for them below.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  if (auto r = kivo::setup_file_logging(); !r) return fail(r.error().to_string());
  const fs::path root = kivo::config::data_root_from_environment();
  const bool first_run = kivo::config::is_first_run(root);
  if (auto r = kivo::config::ensure_directory_structure(root); !r) return fail(r.error().to_string());
  // A restore requested while the core last ran is put in place before anything opens the store.
  if (auto restored = kivo::snapshots::apply_staged_restore(root); !restored) {
    base::log::warn("kivo_host", "staged restore not applied: {}", restored.error().to_string());
    fmt::print(stderr, "kivo-host: staged restore not applied: {}\n", restored.error().to_string());
  } else if (*restored) {
    fmt::print("restored a staged snapshot\n");
  }
  kivo::halvory::HalvoryOptions options;
  if (const char* url = std::getenv("KIVO_MCP_REGISTRY_URL"); url && *url) options.registry.base_url = url;
  // Secrets kept in this process's memory only (lost at exit), for machines without the desktop's
  // Secret Service; anything else is refused rather than silently falling back.
  if (const char* store = std::getenv("KIVO_CREDENTIAL_STORE"); store && *store) {
    if (std::string_view(store) != "memory")
      return fail(fmt::format("unknown credential store \"{}\" (KIVO_CREDENTIAL_STORE accepts \"memory\")", store));
    options.credentials = std::make_shared<kivo::credentials::MemoryCredentialStore>();
  }
  auto core = kivo::halvory::Halvory::open(root, std::move(options));
  if (!core) return fail(core.error().to_string());
  auto& h = **core;
  const auto config = h.config();
  base::log::info("kivo_host", "core started data_root={} first_run={}", root.string(), first_run);
  // The LifeMap canvas of this process reads the core's life graph; removed before the teardown.
  glue::lifemap::set_graph_provider(glue::lifemap::life_graph_provider(h.graph()));

  // The local MCP server, as the application starts it: KIVO_PORT or the default, with the
  // server's own fallback ports when that one is taken.
  if (auto r = h.start_mcp_server(kivo::mcp_server::port_from_environment()); !r) {
    h.begin_termination_teardown();
    h.wait_for_teardown(std::chrono::steady_clock::now() + teardown_bound());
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
  std::thread auto_snapshot([root, cfg = config, core = *core, &snapshot_done] {
    const auto copy = [&core](const fs::path& dir) { return core->copy_graph(dir); };
    if (auto r = kivo::snapshots::auto_snapshot(root, cfg, copy); !r)
      base::log::warn("kivo_host", "automatic snapshot failed: {}", r.error().to_string());
    snapshot_done = true;
  });

  int sig = 0;
  sigwait(&stop, &sig);
  base::log::info("kivo_host", "stopping signal={}", sig);
  fmt::print("stopping\n");
  std::fflush(stdout);
  const auto deadline = std::chrono::steady_clock::now() + teardown_bound();
  glue::lifemap::set_graph_provider(nullptr);
  h.begin_termination_teardown();
  const bool finished = h.wait_for_teardown(deadline);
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

