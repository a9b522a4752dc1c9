// Round trips per second over stdio against server-everything's "echo" tool, with 1 and 100
// requests in flight, for this client and, as the baseline in the same run, the MCP SDK's own
// TypeScript client (core/bench/mcp_client/sdk_round_trips.mjs) against the same server.
//
// Wall time on a shared machine is noisy, so each side also reports, per call, the CPU time of the
// client process (all its threads) and of the server, and the server's read and write system calls
// (fewer reads per call: the client's lines reach the server in fewer, larger pieces).
//
// Needs node and testing/npm/node_modules (scripts/test-deps.sh); skips otherwise.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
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

struct Usage {
  double cpu_s = 0;  // user + system
  double reads = 0;
  double writes = 0;
};

// The server's CPU time and read/write system calls so far (from /proc; 100 clock ticks a second).
Usage process_usage(pid_t pid) {
  Usage u;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 0; i < 13 && fields >> field; ++i)
    if (i == 11 || i == 12) u.cpu_s += std::stod(field) / 100.0;
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string key; io >> key;) {
    double v = 0;
    io >> v;
    if (key == "syscr:") u.reads = v;
    if (key == "syscw:") u.writes = v;
  }
  return u;
}

double own_cpu_seconds() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return sec(ru.ru_utime) + sec(ru.ru_stime);
}

void set_usage_counters(benchmark::State& state, double calls, double client_cpu_s, double server_cpu_s, double reads,
                        double writes) {
  state.counters["client_us/call"] = client_cpu_s * 1e6 / calls;
  state.counters["server_us/call"] = server_cpu_s * 1e6 / calls;
  state.counters["server_reads/call"] = reads / calls;
  state.counters["server_writes/call"] = writes / calls;
}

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
  const pid_t server = (*transport)->pid();
  McpClient client(std::move(*transport));
  if (!client.initialize()) return state.SkipWithError("initialize failed");
  Workers workers(client, concurrency);
  workers.round(kCallsPerRound);  // warm-up
  const Usage server0 = process_usage(server);
  const double client0 = own_cpu_seconds();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!workers.round(kCallsPerRound)) return state.SkipWithError("a call failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  const double client_cpu = own_cpu_seconds() - client0;
  const Usage server1 = process_usage(server);
  state.SetItemsProcessed(state.iterations() * kCallsPerRound);
  set_usage_counters(state, static_cast<double>(state.iterations() * kCallsPerRound), client_cpu, server1.cpu_s - server0.cpu_s,
                     server1.reads - server0.reads, server1.writes - server0.writes);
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
  const auto report = nlohmann::json::parse(out->stdout_text);
  const auto& seconds = report.at("seconds");
  size_t i = 0;
  for (auto _ : state) state.SetIterationTime(seconds.at(i++ % seconds.size()).get<double>());
  state.SetItemsProcessed(state.iterations() * kCallsPerRound);
  set_usage_counters(state, static_cast<double>(seconds.size() * kCallsPerRound), report.at("client_cpu_s").get<double>(),
                     report.at("server_cpu_s").get<double>(), report.at("server_reads").get<double>(),
                     report.at("server_writes").get<double>());
  state.SetLabel("MCP SDK TypeScript client (baseline)");
}

BENCHMARK(BM_SdkBaseline)->Arg(1)->Arg(100)->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kivo)->Arg(1)->Arg(100)->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
