// The host program as a person runs it, a fresh process per iteration, on a root holding a life
// graph of 10k or 100k typed nodes (about three typed edges each): the wall time of its first tool
// call after the start (kivo_get of one action with its children and entries) against its first
// MCP ping on the same connection (the floor), and its resident memory (VmRSS) after that call,
// after kivo_overview and kivo_prioritize, and after 32 clients each ran one kivo_search at once.
//
// Counters: first_call_ms, first_ping_ms, rss_first_call_mib, rss_after_analyses_mib,
// rss_after_searches_mib (medians), and first_call_first_start_ms: the first call of the first start,
// while the day's automatic snapshot copies the graph. The manual time is the first tool call's.
#include <benchmark/benchmark.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "../../../vinrow/bench/support/life_graph_fixture.hpp"
#include "../mcp_server/load_client.hpp"
#include "bench_options.hpp"
#include "core/halvory/halvory.hpp"
#include "testing/free_port.hpp"
#include "testing/temp_dir.hpp"
#include "vinrow/shared_graph.hpp"

namespace {

using namespace kivo;

using halvory_bench::bench_options;

// A data root the host has run on once, its life graph replaced by the fixture of `n` nodes.
struct Root {
  testing_support::TempDir dir;
  std::string action;  // an action's id, for kivo_get
  explicit Root(size_t n) {
    ::setenv("HOME", (dir.path() / "home").c_str(), 1);
    auto h = halvory::Halvory::build(dir.path(), bench_options());
    if (!h) throw std::runtime_error("the core did not start");
    const auto fixture = bench_support::make_life_graph(n);
    for (size_t i = 0; i < fixture.ids.size() && action.empty(); ++i)
      if (fixture.labels[i] == std::string_view("ACTION")) action = fixture.ids[i];
    {
      auto g = (*h)->graph()->lock();
      if (!g) throw std::runtime_error("graph lock");
      bench_support::store_life_graph(**g, fixture);
    }
    (*h)->begin_termination_teardown();
    (*h)->wait_for_teardown(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  }
};

Root& root(size_t n) {
  static std::map<size_t, std::unique_ptr<Root>> roots;
  auto& r = roots[n];
  if (!r) r = std::make_unique<Root>(n);
  return *r;
}

double rss_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// The host as a child process on the root; ended (SIGTERM, then reaped) on destruction.
struct Host {
  pid_t pid = -1;
  uint16_t port = 0;
  explicit Host(const std::filesystem::path& data_root) : port(testing_support::free_port()) {
    pid = ::fork();
    if (pid == 0) {
      ::setenv("KIVO_DATA_ROOT", data_root.c_str(), 1);
      ::setenv("KIVO_PORT", std::to_string(port).c_str(), 1);
      ::setenv("KIVO_MCP_REGISTRY_URL", "http://127.0.0.1:1", 1);
      ::freopen("/dev/null", "w", stdout);
      ::freopen("/dev/null", "w", stderr);
      ::execl(KIVO_HOST_PATH, KIVO_HOST_PATH, nullptr);
      ::_exit(127);
    }
  }
  ~Host() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  // A client with its session, once the server answers.
  std::unique_ptr<mcp_bench::LoadClient> client() const {
    for (int i = 0; i < 20000; ++i) {
      try {
        auto c = std::make_unique<mcp_bench::LoadClient>(port, "/kivo/mcp");
        if (c->initialize()) return c;
      } catch (const std::exception&) {
      }
      ::usleep(500);
    }
    return nullptr;
  }
};

std::string call(const std::string& name, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + name + R"(","arguments":)" + arguments + "}}";
}

bool answered(const boost::beast::http::response<boost::beast::http::string_body>& res) {
  return res.result_int() == 200 && res.body().find("\"isError\":true") == std::string::npos && res.body().find("\"result\"") != std::string::npos;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_HostFirstCallAndMemory(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  Root* r = nullptr;
  try {
    r = &root(n);
  } catch (const std::exception& e) {
    return state.SkipWithError(e.what());
  }
  std::map<std::string, std::vector<double>> figures;
  for (auto _ : state) {
    Host host(r->dir.path());
    auto c = host.client();
    if (!c) return state.SkipWithError("the host did not serve");
    auto t0 = std::chrono::steady_clock::now();
    if (c->post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})").result_int() != 200) return state.SkipWithError("ping");
    figures["first_ping_ms"].push_back(ms_since(t0));
    t0 = std::chrono::steady_clock::now();
    const auto got = c->post(call("kivo_get", R"({"entity_type":"action","id":")" + r->action + R"("})"));
    const double first = ms_since(t0);
    if (!answered(got)) return state.SkipWithError("kivo_get failed");
    figures["first_call_ms"].push_back(first);
    figures["rss_first_call_mib"].push_back(rss_mib(host.pid));
    for (auto [name, args] : {std::pair{"kivo_overview", R"({"limit":20,"depth":2})"}, std::pair{"kivo_prioritize", R"({"limit":10})"}})
      if (!answered(c->post(call(name, args)))) return state.SkipWithError("an analysis failed");
    figures["rss_after_analyses_mib"].push_back(rss_mib(host.pid));
    std::atomic<int> failures{0};
    auto clients = mcp_bench::open_clients(host.port, "/kivo/mcp", 32, failures);
    mcp_bench::LoadStats stats;
    stats.run(32, 1, [&](int i, int) { return answered(clients[i]->post(call("kivo_search", R"({"query":"node","limit":20})"))); }, failures);
    if (failures) return state.SkipWithError("a search failed");
    figures["rss_after_searches_mib"].push_back(rss_mib(host.pid));
    state.SetIterationTime(first / 1000.0);
  }
  // The first start on the root is the day's first: the host takes its automatic snapshot then,
  // beside the first call.
  if (!figures["first_call_ms"].empty()) state.counters["first_call_first_start_ms"] = figures["first_call_ms"].front();
  for (auto& [name, values] : figures) {
    std::sort(values.begin(), values.end());
    state.counters[name] = values[values.size() / 2];
  }
  state.SetLabel(fmt::format("{} nodes; counters are medians of the iterations", n));
}

}  // namespace

BENCHMARK(BM_HostFirstCallAndMemory)->Arg(10'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
