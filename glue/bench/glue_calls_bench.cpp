// Calls per second through the C interface against the same core calls made directly in C++, in
// one run: glue_agent_count against the agent registry's count, and glue_get_nodes over 10,000
// actions against Graph::get_nodes with the same JSON writing. 1 and 8 threads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/agents/registry.hpp"
#include "core/halvory/halvory.hpp"
#include "glue.h"
#include "vinrow/graph.hpp"
#include "vinrow/records.hpp"
#include "vinrow/shared_graph.hpp"

namespace {

constexpr int kNodes = 10'000;

// The core of this process, started once through glue_init on a temporary root with 10,000
// actions; the two sides' answers are compared once before any timing.
std::shared_ptr<kivo::halvory::Halvory> core() {
  static std::shared_ptr<kivo::halvory::Halvory> instance = [] {
    char folder[] = "/tmp/glue-bench-XXXXXX";
    if (!::mkdtemp(folder)) std::abort();
    const std::filesystem::path root(folder);
    std::filesystem::create_directories(root / "home");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("KIVO_MCP_REGISTRY_URL", "http://127.0.0.1:1", 1);
    ::setenv("KIVO_CREDENTIAL_STORE", "memory", 1);
    if (glue_init((root / "data").c_str()) != HV_SUCCESS) std::abort();
    for (int i = 0; i < kNodes; ++i) {
      const std::string fields =
          fmt::format(R"({{"id":"a{:05}","kind":"action","name":"Action {:05}","phase":{},"description":"d"}})", i, i, i % 3 - 1);
      if (glue_create_node(fields.c_str()) != HV_SUCCESS) std::abort();
    }
    return kivo::halvory::Halvory::instance();
  }();
  return instance;
}

// The direct C++ side of glue_get_nodes: the same read and the same JSON text.
std::string core_nodes_json(const kivo::halvory::Halvory& h) {
  auto guard = h.graph()->lock();
  if (!guard) std::abort();
  auto nodes = (**guard).get_nodes("action", nlohmann::json());
  if (!nodes) std::abort();
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& n : *nodes) out.push_back(nlohmann::ordered_json(n));
  return out.dump();
}

void check_same_answers() {
  static const bool checked = [] {
    auto h = core();
    char* text = glue_get_nodes("action", nullptr);
    if (!text || core_nodes_json(*h) != text) {
      std::fprintf(stderr, "glue_get_nodes and Graph::get_nodes differ\n");
      std::abort();
    }
    glue_free_string(text);
    if (glue_agent_count() != h->agent_registry()->running_count()) std::abort();
    return true;
  }();
  (void)checked;
}

void BM_GlueAgentCount(benchmark::State& state) {
  check_same_answers();
  for (auto _ : state) benchmark::DoNotOptimize(glue_agent_count());
  state.SetItemsProcessed(state.iterations());
}

void BM_CoreAgentCount(benchmark::State& state) {
  check_same_answers();
  auto h = core();
  for (auto _ : state) benchmark::DoNotOptimize(h->agent_registry()->running_count());
  state.SetItemsProcessed(state.iterations());
}

void BM_GlueGetNodes(benchmark::State& state) {
  check_same_answers();
  for (auto _ : state) {
    char* text = glue_get_nodes("action", nullptr);
    benchmark::DoNotOptimize(text);
    glue_free_string(text);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(fmt::format("{} nodes", kNodes));
}

void BM_CoreGetNodes(benchmark::State& state) {
  check_same_answers();
  auto h = core();
  for (auto _ : state) benchmark::DoNotOptimize(core_nodes_json(*h));
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(fmt::format("{} nodes", kNodes));
}

BENCHMARK(BM_GlueAgentCount)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_CoreAgentCount)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_GlueGetNodes)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreGetNodes)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
