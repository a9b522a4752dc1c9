// The first calls after the life graph's store opens, on a graph of 10k or 100k typed nodes (the
// analysis fixture; VINROW_BENCH_EDGES_PER_NODE sets its edges per node, 3 by default), with the
// whole graph read into memory at open (copy_at_open 1) or only when a call first needs it (0):
// each iteration opens the store, waits `delay_ms` (0, or a few seconds as a person's first call
// comes), then times a node's read with its edges both ways (what kivo_get reads) and a search
// (which reads the whole graph), and after them the overview's and prioritisation's analyses.
//
// Counters: get_ms and search_ms (medians), and the process's resident memory after the analyses,
// split into anonymous memory (the graph's copy, the analyses' snapshot, the heap) and file pages
// (the store's map: LMDB reads its pages through mmap, and those count as resident without being
// the process's own).
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/life_graph_fixture.hpp"
#include "testing/temp_dir.hpp"
#include "vinrow/analysis/graph_analysis.hpp"
#include "vinrow/search.hpp"

namespace {

struct Store {
  testing_support::TempDir dir;
  std::string node;  // an action, for the node's read
  explicit Store(size_t n) {
    auto g = vinrow::Graph::open(dir / "life.db", {.copy_at_open = false});
    if (!g) throw std::runtime_error(g.error().display());
    const auto fixture = bench_support::make_life_graph(n);
    for (size_t i = 0; i < fixture.ids.size() && node.empty(); ++i)
      if (fixture.labels[i] == std::string_view("ACTION")) node = fixture.ids[i];
    bench_support::store_life_graph(*g, fixture);
  }
};

Store& store(size_t n) {
  static std::map<size_t, std::unique_ptr<Store>> all;
  auto& s = all[n];
  if (!s) s = std::make_unique<Store>(n);
  return *s;
}

double status_mib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string want = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(want, 0) == 0) return std::stod(line.substr(want.size())) / 1024.0;
  return 0;
}

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_FirstCallsAfterOpen(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto delay = std::chrono::milliseconds(state.range(1));
  const bool at_open = state.range(2) != 0;
  Store& s = store(n);
  std::map<std::string, std::vector<double>> figures;
  for (auto _ : state) {
    auto g = vinrow::Graph::open(s.dir / "life.db", {.copy_at_open = at_open});
    if (!g) return state.SkipWithError(g.error().display().c_str());
    std::this_thread::sleep_for(delay);
    auto t = std::chrono::steady_clock::now();
    auto node = g->get_node_by_id(s.node);
    auto edges = g->get_edges(s.node, "both");
    figures["get_ms"].push_back(ms_since(t));
    if (!node || !*node || !edges) return state.SkipWithError("the node's read failed");
    t = std::chrono::steady_clock::now();
    auto hits = g->search("Node 1", std::nullopt, 20);
    figures["search_ms"].push_back(ms_since(t));
    if (!hits || hits->empty()) return state.SkipWithError("the search failed");
    state.SetIterationTime(figures["get_ms"].back() / 1000.0);
    auto overview = vinrow::analysis::run_pagerank2(*g, std::nullopt);
    auto leverage = vinrow::analysis::find_leverage(*g, std::nullopt, false);
    if (!overview || !leverage) return state.SkipWithError("an analysis failed");
    ::malloc_trim(0);
    figures["rss_after_analyses_mib"].push_back(status_mib("VmRSS"));
    figures["anon_after_analyses_mib"].push_back(status_mib("RssAnon"));
    figures["file_after_analyses_mib"].push_back(status_mib("RssFile"));
  }
  for (auto& [name, values] : figures) state.counters[name] = median(values);
  state.SetLabel(fmt::format("{} nodes, first call {} ms after the open, copy at open: {}", n, delay.count(), at_open ? "yes" : "no"));
}

}  // namespace

BENCHMARK(BM_FirstCallsAfterOpen)
    ->ArgNames({"nodes", "delay_ms", "copy_at_open"})
    ->ArgsProduct({{10'000, 100'000}, {0, 3000}, {0, 1}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
