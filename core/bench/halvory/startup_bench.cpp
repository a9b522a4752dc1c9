// Start to serving on an existing root holding 10,000 party items and a life graph of 10,000
// nodes: the core object built and its server answering /cli/system/health, and the host program
// doing the same as a child process, against opening kivo.db (pool of 8 and the schema) and the
// graph alone on the same root.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "base/fs.hpp"
#include "core/db/pool.hpp"
#include "bench_options.hpp"
#include "core/halvory/halvory.hpp"
#include "vinrow/shared_graph.hpp"
#include <nlohmann/json.hpp>
#include "testing/free_port.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace kivo;
namespace fs = std::filesystem;

constexpr int kNodes = 10000;

using halvory_bench::bench_options;

size_t node_count(vinrow::Graph& g) {
  auto nodes = g.get_nodes(std::string_view("action"));
  return nodes ? nodes->size() : 0;
}

struct Root {
  testing_support::TempDir dir;
  Root() {
    // The session watcher's folder and the local engine's caches stay in the bench's folder.
    ::setenv("HOME", (dir.path() / "home").c_str(), 1);
    auto h = halvory::Halvory::build(dir.path(), bench_options());
    if (!h) std::abort();
    {
      auto g = (*h)->graph()->lock();
      if (!g) std::abort();
      for (int i = 0; i < kNodes; ++i) {
        const nlohmann::json node = {{"id", "a" + std::to_string(i)}, {"name", "Action " + std::to_string(i)}, {"kind", "action"}, {"phase", 0}};
        if (auto r = (*g)->create_node(node); !r) {
          std::fprintf(stderr, "create_node: %s\n", r.error().display().c_str());
          std::abort();
        }
      }
    }
    auto conn = (*h)->kivo_db();
    std::string sql = "BEGIN; INSERT INTO conversations (id, created_at, updated_at) VALUES ('c', 'now', 'now');";
    for (int i = 0; i < 10000; ++i)
      sql += "INSERT INTO items (id, conversation_id, type, sequence_number, role, content, created_at) VALUES ('i" +
             std::to_string(i) + "', 'c', 'message', " + std::to_string(i) + ", 'user', 'hello there', 'now');";
    sql += "COMMIT;";
    if (!conn->conn().exec(sql)) std::abort();
    (*h)->begin_termination_teardown();
    (*h)->wait_for_teardown(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  }
};

Root& root() {
  static Root r;
  return r;
}

bool health(uint16_t port, const std::string& token) {
  httplib::Client c("127.0.0.1", port);
  auto r = c.Get("/cli/system/health", {{"Authorization", "Bearer " + token}});
  return r && r->status == 200;
}

void BM_PoolSchemaAndGraphAlone(benchmark::State& state) {
  root();  // the prepared root is made before timing
  {
    // Both sides see the same root: the graph opened alone holds what the core object sees.
    auto alone = vinrow::Graph::open(root().dir.path() / "graph");
    if (!alone || node_count(*alone) != kNodes) state.SkipWithError("graph alone");
  }
  for (auto _ : state) {
    auto pool = db::KivoDbPool::open(root().dir.path() / "kivo.db", 8);
    if (!pool) state.SkipWithError("pool");
    auto graph = vinrow::Graph::open(root().dir.path() / "graph");
    if (!graph) state.SkipWithError("graph");
    benchmark::DoNotOptimize(pool);
    benchmark::DoNotOptimize(graph);
    // Closing (the last connection folds the log in) is not part of starting.
    state.PauseTiming();
    pool = std::unexpected(HvError::message("closed"));
    graph = std::unexpected(vinrow::VinrowError::graph("closed"));
    state.ResumeTiming();
  }
}

void BM_HalvoryBuildAndServe(benchmark::State& state) {
  root();  // the prepared root is made before timing
  {
    auto h = halvory::Halvory::build(root().dir.path(), bench_options());
    if (!h) state.SkipWithError("start");
    else if (node_count(**(*h)->graph()->lock()) != kNodes) state.SkipWithError("graph nodes");
    if (h) {
      (*h)->begin_termination_teardown();
      (*h)->wait_for_teardown(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    }
  }
  for (auto _ : state) {
    auto h = halvory::Halvory::build(root().dir.path(), bench_options());
    if (!h || !(*h)->start_mcp_server(0)) state.SkipWithError("start");
    auto token = base::read_file(root().dir.path() / "cli-token");
    if (!token || !health((*h)->get_mcp_port(), *token)) state.SkipWithError("health");
    state.PauseTiming();
    (*h)->begin_termination_teardown();
    (*h)->wait_for_teardown(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    h->reset();
    state.ResumeTiming();
  }
}

void BM_HostProcessToHealth(benchmark::State& state) {
  root();  // the prepared root is made before timing
  for (auto _ : state) {
    const std::string port = std::to_string(testing_support::free_port());
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("KIVO_DATA_ROOT", root().dir.path().c_str(), 1);
      ::setenv("KIVO_PORT", port.c_str(), 1);
      ::setenv("KIVO_MCP_REGISTRY_URL", "http://127.0.0.1:1", 1);
      ::freopen("/dev/null", "w", stdout);
      ::freopen("/dev/null", "w", stderr);
      ::execl(KIVO_HOST_PATH, KIVO_HOST_PATH, nullptr);
      ::_exit(127);
    }
    // The token file appears once the server is about to listen; then poll health.
    bool up = false;
    for (int i = 0; i < 20000 && !up; ++i) {
      auto token = base::read_file(root().dir.path() / "cli-token");
      if (token) up = health(static_cast<uint16_t>(std::stoi(port)), *token);
      if (!up) ::usleep(200);
    }
    if (!up) state.SkipWithError("host did not serve");
    state.PauseTiming();
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_PoolSchemaAndGraphAlone)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_HalvoryBuildAndServe)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_HostProcessToHealth)->Unit(benchmark::kMillisecond)->Iterations(10);
