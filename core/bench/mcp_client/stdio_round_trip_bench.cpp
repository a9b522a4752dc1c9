// Round trips per second over stdio against server-everything's "echo" tool, with 1 and 100
// requests in flight, for this client and, as the baseline in the same run, the MCP SDK's own
// TypeScript client (core/bench/mcp_client/sdk_round_trips.mjs) against the same server.
//
// Needs node and testing/npm/node_modules (scripts/test-deps.sh); skips otherwise.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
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

// `concurrency` threads, started once, that share the calls of each round, so that thread start-up
// is not counted as round-trip time.
class Workers {
 public:
  Workers(McpClient& client, int concurrency) : client_(client) {
    for (int w = 0; w < concurrency; ++w) threads_.emplace_back([this] { loop(); });
  }
  ~Workers() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    start_.notify_all();
    for (auto& t : threads_) t.join();
  }
  // Runs `count` echo calls; false when one failed.
  bool round(int count) {
    std::unique_lock lk(mu_);
    next_ = 0;
    count_ = count;
    busy_ = static_cast<int>(threads_.size());
    ok_ = true;
    ++generation_;
    start_.notify_all();
    done_.wait(lk, [&] { return busy_ == 0; });
    return ok_;
  }

 private:
  void loop() {
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock lk(mu_);
        start_.wait(lk, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
      }
      bool ok = true;
      while (next_.fetch_add(1) < count_)
        if (!client_.call_tool("echo", Json{R"({"message":"ping"})"})) ok = false;
      std::lock_guard lk(mu_);
      ok_ = ok_ && ok;
      if (--busy_ == 0) done_.notify_one();
    }
  }

  McpClient& client_;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable start_, done_;
  uint64_t generation_ = 0;
  bool stop_ = false;
  std::atomic<int> next_{0};
  int count_ = 0;
  int busy_ = 0;
  bool ok_ = true;
};

void BM_Kivo(benchmark::State& state) {
  if (!ready()) return state.SkipWithError("node or server-everything missing (run scripts/test-deps.sh)");
  const int concurrency = static_cast<int>(state.range(0));
  auto transport = StdioTransport::start("node", {everything().string(), "stdio"}, {});
  if (!transport) return state.SkipWithError(transport.error().to_string().c_str());
  McpClient client(std::move(*transport));
  if (!client.initialize()) return state.SkipWithError("initialize failed");
  Workers workers(client, concurrency);
  workers.round(kCallsPerRound);  // warm-up
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!workers.round(kCallsPerRound)) return state.SkipWithError("a call failed");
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
