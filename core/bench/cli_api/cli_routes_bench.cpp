// Requests per second and p99 latency of command-API routes through the real server, against the
// server's own /health (the HTTP floor) and the database call made directly on a pooled connection.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/cli_api/cli.hpp"
#include "core/config/config.hpp"
#include "core/db/roster/compute.hpp"
#include "core/db/sqlite.hpp"
#include "core/mcp_server/server.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace kivo;

// Members are destroyed in reverse order, so the server goes first, then the API, the pool and
// last the directory holding the database file. Keep this order when adding members.
struct Fixture {
  testing_support::TempDir dir;
  std::optional<db::KivoDbPool> pool;
  std::shared_ptr<cli_api::CliApi> api;
  std::unique_ptr<mcp_server::McpServer> server;
  uint16_t port = 0;

  Fixture() {
    (void)config::ensure_directory_structure(dir.path());
    auto cfg = config::new_config();
    (void)config::write_config(dir.path(), cfg);
    pool.emplace(*db::KivoDbPool::open(dir.path() / "kivo.db"));
    auto conn = pool->get();
    std::string sql;
    // Fills 50 providers, p0 to p49, each with one mode named 'api' that is then made the active
    // one. The statements go in this order because each refers to a row made before it. The count
    // and the last id are expected by the benchmarks below.
    for (int i = 0; i < 50; ++i) {
      sql += "INSERT INTO compute_providers (id, name) VALUES ('p" + std::to_string(i) + "', 'n');";
      sql += "INSERT INTO compute_access_modes (id, provider_id, name) VALUES ('m" + std::to_string(i) + "', 'p" +
             std::to_string(i) + "', 'api');";
      sql += "UPDATE compute_providers SET active_mode_id = 'm" + std::to_string(i) + "' WHERE id = 'p" + std::to_string(i) + "';";
    }
    (void)conn->conn().exec(sql);
    cli_api::CliState state{.data_dir = dir.path(), .db = *pool, .config = std::make_shared<config::SharedConfig>(cfg)};
    api = *cli_api::CliApi::start(std::move(state));
    server = std::make_unique<mcp_server::McpServer>(mcp_server::McpServerOptions{.cli_router = api, .diagnostics_to_stderr = false});
    (void)server->start(0);
    // The server is started on port 0, which lets the system pick a free port, so the number can
    // be read only after the start.
    port = server->port();
  }
};

// Built on the first call. When 32 threads arrive together, the language lets one construct it
// while the others wait.
Fixture& fixture() {
  static Fixture f;
  return f;
}

std::mutex g_latency_mutex;
std::vector<double> g_latencies;


// Thread 0 empties the shared samples before its loop. The other threads add theirs after the
// loop, whose common start comes later than that clearing, so samples of an earlier run do not mix
// in.
void run_get(benchmark::State& state, const std::string& path, bool with_token, std::string_view expect) {
  Fixture& f = fixture();
  if (state.thread_index() == 0) {
    std::lock_guard lock(g_latency_mutex);
    g_latencies.clear();
  }
  httplib::Client client("127.0.0.1", f.port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  httplib::Headers headers;
  if (with_token) headers.emplace("Authorization", "Bearer " + f.api->token());
  {
    // One untimed request opens the connection and checks the body as well as the status, so a 200
    // with the wrong content is not measured.
    auto r = client.Get(path, headers);
    if (!r || r->status != 200 || r->body.find(expect) == std::string::npos) {
      state.SkipWithError("unexpected answer");
      return;
    }
  }
  // Samples stay local to the thread during the loop, so the lock is not contended while requests
  // are timed.
  std::vector<double> mine;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = client.Get(path, headers);
    mine.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (!r || r->status != 200) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations());
  std::lock_guard lock(g_latency_mutex);
  g_latencies.insert(g_latencies.end(), mine.begin(), mine.end());
  std::sort(g_latencies.begin(), g_latencies.end());
  // With 1000 samples the index is 990, and with one it is 0, so it stays within the vector.
  // Benchmark adds counters up over threads; kAvgThreads divides the sum by their number.
  if (!g_latencies.empty()) state.counters["p99_us"] = benchmark::Counter(g_latencies[g_latencies.size() * 99 / 100], benchmark::Counter::kAvgThreads);
}

void BM_ServerHealth(benchmark::State& s) { run_get(s, "/health", false, "ok"); }
void BM_CliSystemHealth(benchmark::State& s) { run_get(s, "/cli/system/health", true, "\"status\":\"ok\""); }
void BM_CliProviders50(benchmark::State& s) { run_get(s, "/cli/providers", true, "\"provider\":\"p49\""); }

// The checkout is inside the loop, so its cost is timed along with the query.
void BM_DirectApiKeyProviders50(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto conn = f.pool->get();
    auto list = db::roster::get_api_key_providers(*conn);
    if (!list || list->size() != 50) state.SkipWithError("unexpected list");
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(state.iterations());
}

// Wall time is used because the work happens on server threads, which the client thread's CPU time
// would not show.
BENCHMARK(BM_ServerHealth)->Threads(1)->Threads(32)->UseRealTime();
BENCHMARK(BM_CliSystemHealth)->Threads(1)->Threads(32)->UseRealTime();
BENCHMARK(BM_CliProviders50)->Threads(1)->Threads(32)->UseRealTime();
BENCHMARK(BM_DirectApiKeyProviders50)->Threads(1)->Threads(32)->UseRealTime();

}  // namespace
