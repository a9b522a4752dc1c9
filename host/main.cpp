// kivo-host: the core without the desktop application. Lays out the data root, reads or creates
// config.json, sets up the log, says where everything is, and runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/core.h>
#include <pthread.h>
#include <unistd.h>

#include "base/log.hpp"
#include "core/config/config.hpp"
#include "core/db/pool.hpp"
#include "core/logging.hpp"
#include "core/mcp_server/agent_tokens.hpp"
#include "core/mcp_server/server.hpp"
#include "core/snapshots/snapshots.hpp"

#include <thread>

namespace fs = std::filesystem;

namespace {

fs::path data_root() {
  if (const char* r = std::getenv("KIVO_DATA_ROOT"); r && *r) return fs::absolute(r);
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/") / "Kivo";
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
  const fs::path root = data_root();
  const bool first_run = kivo::config::is_first_run(root);
  if (auto r = kivo::config::ensure_directory_structure(root); !r) return fail(r.error().to_string());
  // A restore requested while the core last ran is put in place before anything opens the store.
  if (auto restored = kivo::snapshots::apply_staged_restore(root); !restored) {
    base::log::warn("kivo_host", "staged restore not applied: {}", restored.error().to_string());
    fmt::print(stderr, "kivo-host: staged restore not applied: {}\n", restored.error().to_string());
  } else if (*restored) {
    fmt::print("restored a staged snapshot\n");
  }
  auto config = kivo::config::load_or_create_config(root);
  if (!config) return fail(config.error().to_string());
  // The relational store with its pool of 8 connections; the schema is applied at every start.
  auto db = kivo::db::KivoDbPool::open(root / "kivo.db", 8);
  if (!db) return fail(db.error().to_string());
  base::log::info("kivo_host", "core started data_root={} first_run={}", root.string(), first_run);

  // The local MCP server, as the application starts it: KIVO_PORT or the default, with the
  // server's own fallback ports when that one is taken.
  kivo::mcp_server::McpServerOptions server_options;
  server_options.tokens = std::make_shared<kivo::mcp_server::AgentTokenRegistry>();
  kivo::mcp_server::McpServer mcp_server(std::move(server_options));
  auto address = mcp_server.start(kivo::mcp_server::port_from_environment());
  if (!address) return fail(address.error().to_string());

  fmt::print("data root: {}\n", root.string());
  fmt::print("config: {}\n", (root / "config.json").string());
  fmt::print("database: {}\n", (root / "kivo.db").string());
  fmt::print("graph: {}\n", (root / "graph").string());
  fmt::print("log: {}\n", (kivo::core_cache_dir() / "glue.log").string());
  fmt::print("device id: {}\n", config->device_id);
  fmt::print("mcp server: {}\n", *address);
  fmt::print("ready (first run: {}); stop with SIGINT or SIGTERM\n", first_run ? "yes" : "no");
  std::fflush(stdout);

  // The automatic snapshot runs beside the core, as the application starts it.
  std::jthread auto_snapshot([root, cfg = *config] {
    if (auto r = kivo::snapshots::auto_snapshot(root, cfg); !r)
      base::log::warn("kivo_host", "automatic snapshot failed: {}", r.error().to_string());
  });

  int sig = 0;
  sigwait(&stop, &sig);
  base::log::info("kivo_host", "stopping signal={}", sig);
  mcp_server.stop();
  fmt::print("stopping\n");
  std::fflush(stdout);
  base::log::flush();
  return 0;
}
