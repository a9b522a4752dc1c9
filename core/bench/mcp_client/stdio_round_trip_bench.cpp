// Round trips per second over stdio against server-everything's "echo" tool, with 1 and 100
// requests in flight, for this client and, as the baseline in the same run, the MCP SDK's own
// TypeScript client (core/bench/mcp_client/sdk_round_trips.mjs) against the same server.
//
// Needs node and testing/npm/node_modules (scripts/test-deps.sh); skips otherwise.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/process.hpp"
#include "core/mcp_client/client.hpp"
#include "core/mcp_client/transport.hpp"

namespace {

using namespace kivo::mcp_client;
namespace fs = std::filesystem;

constexpr int kCallsPerRound = 2000;
constexpr int kRounds = 5;

fs::path npm_dir() { return fs::path(KIVO_SOURCE_DIR) / "testing" / "npm"; }
fs::path everything() { return npm_dir() / "node_modules/@modelcontextprotocol/server-everything/dist/index.js"; }
bool ready() { return std::system("node --version > /dev/null 2>&1") == 0 && fs::exists(everything()); }

// Runs `count` echo calls spread over `concurrency` threads.
bool run_round(McpClient& client, int concurrency, int count) {
  std::atomic<int> next{0};
  std::atomic<bool> ok{true};
  std::vector<std::thread> workers;
  workers.reserve(concurrency);
  for (int w = 0; w < concurrency; ++w)
    workers.emplace_back([&] {
      while (next.fetch_add(1) < count)
        if (!client.call_tool("echo", Json{R"({"message":"ping"})"})) ok = false;
    });
  for (auto& t : workers) t.join();
  return ok;
}

void BM_Kivo(benchmark::State& state) {
  if (!ready()) return state.SkipWithError("node or server-everything missing (run scripts/test-deps.sh)");
  const int concurrency = static_cast<int>(state.range(0));
  auto transport = StdioTransport::start("node", {everything().string(), "stdio"}, {});
  if (!transport) return state.SkipWithError(transport.error().to_string().c_str());
  McpClient client(std::move(*transport));
  if (!client.initialize()) return state.SkipWithError("initialize failed");
  run_round(client, concurrency, kCallsPerRound);  // warm-up
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!run_round(client, concurrency, kCallsPerRound)) return state.SkipWithError("a call failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kCallsPerRound);
  state.SetLabel("kivo");
  (void)client.close();
}

void BM_SdkBaseline(benchmark::State& state) {
  if (!ready()) return state.SkipWithError("node or server-everything missing (run scripts/test-deps.sh)");
  const int concurrency = static_cast<int>(state.range(0));
  base::ProcessOptions po;
  po.argv = {"node", (fs::path(KIVO_SOURCE_DIR) / "core/bench/mcp_client/sdk_round_trips.mjs").string(), npm_dir().string(),
             everything().string(), std::to_string(concurrency), std::to_string(kCallsPerRound), std::to_string(kRounds)};
  po.stdout_mode = base::Stdio::Pipe;
  po.stderr_mode = base::Stdio::Pipe;
  auto proc = base::Process::spawn(po);
  if (!proc) return state.SkipWithError(proc.error().message.c_str());
  auto out = proc->communicate("", std::chrono::minutes(5));
  if (!out || !out->status.success()) return state.SkipWithError(out ? out->stderr_text.c_str() : out.error().message.c_str());
  auto seconds = nlohmann::json::parse(out->stdout_text)["seconds"];
  size_t i = 0;
  for (auto _ : state) state.SetIterationTime(seconds.at(i++ % seconds.size()).get<double>());
  state.SetItemsProcessed(state.iterations() * kCallsPerRound);
  state.SetLabel("MCP SDK TypeScript client (baseline)");
}

BENCHMARK(BM_SdkBaseline)->Arg(1)->Arg(100)->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kivo)->Arg(1)->Arg(100)->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
