// The integrations' and harnesses' C functions against the same module calls made directly in C++
// with the same JSON writing, from 1 and 8 threads, in one run on one core: a registry search (one
// page of 50) over 10,000 cached entries, and the statuses of 20 harness connections.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/call.hpp"
#include "core/db/harness/harnesses.hpp"
#include "core/halvory/halvory.hpp"
#include "core/harness_manager/manager.hpp"
#include "core/integration/manager.hpp"
#include "glue.h"

namespace {

constexpr int kEntries = 10'000;
constexpr int kHarnesses = 20;

std::string take(char* text) {
  std::string out = text ? text : "";
  glue_free_string(text);
  return out;
}

std::shared_ptr<kivo::halvory::Halvory> core() { return glue::core().value(); }

std::string direct_search() {
  auto c = core();
  auto db = c->db_pool().get().value();
  kivo::integration::IntegrationManager m(db.conn(), *c->credentials(), {.data_dir = c->data_dir()});
  return kivo::integration::to_json_text(m.get_registry_entries(std::string("tools"), std::nullopt, std::string("updated"), 50, 0).value());
}

std::string direct_statuses() { return kivo::harness_manager::statuses_json(core()->harness_manager()->list_statuses()); }

// One core on a fresh root with the cache and the harness rows filled; both sides compared once.
void setup() {
  static const bool ready = [] {
    char tmpl[] = "/tmp/glue-integrations-bench-XXXXXX";
    const std::filesystem::path root = ::mkdtemp(tmpl);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("KIVO_MCP_REGISTRY_URL", "http://127.0.0.1:9/", 1);
    ::setenv("KIVO_CREDENTIAL_STORE", "memory", 1);
    if (glue_init((root / "data").c_str()) != HV_SUCCESS) std::abort();
    auto c = core();
    auto db = c->db_pool().get().value();
    std::vector<kivo::integration::RegistryEntry> entries;
    for (int i = 0; i < kEntries; ++i) {
      kivo::integration::RegistryEntry e;
      e.name = "io.example/server-" + std::to_string(i);
      e.title = "Server " + std::to_string(i);
      e.description = i % 3 ? "files and search" : "developer tools for tests";
      e.categories = i % 2 ? "dev,tools" : "data";
      e.keywords = "mcp,example";
      e.updated_at = "2025-0" + std::to_string(1 + i % 9) + "-01T00:00:00Z";
      entries.push_back(std::move(e));
    }
    kivo::integration::IntegrationManager m(db.conn(), *c->credentials(), {.data_dir = c->data_dir()});
    if (!m.upsert_registry_entries(entries)) std::abort();
    for (int i = 0; i < kHarnesses; ++i) {
      kivo::db::harness::RegistryHarness h;
      h.id = "h" + std::to_string(i);
      h.name = "Harness " + std::to_string(i);
      h.binary_name = h.id;
      h.transport = i % 2 ? "websocket" : "cli";
      if (!kivo::db::harness::upsert_harness_from_registry(db, h)) std::abort();
    }
    if (!c->harness_manager()->reload()) std::abort();
    const std::string search = direct_search(), statuses = direct_statuses();
    if (search != take(glue_search_mcp_registry("tools", nullptr, "updated", 50, 0)) || statuses != take(glue_harness_list_statuses()) ||
        search.size() < 5000) {
      std::fprintf(stderr, "the two sides disagree\n");
      std::abort();
    }
    std::printf("sizes: %d cached entries, a page of 50 = %zu bytes of JSON; %d harness connections = %zu bytes\n", kEntries,
                search.size(), kHarnesses, statuses.size());
    return true;
  }();
  (void)ready;
}

void BM_SearchRegistry_C(benchmark::State& state) {
  setup();
  for (auto _ : state) {
    char* text = glue_search_mcp_registry("tools", nullptr, "updated", 50, 0);
    benchmark::DoNotOptimize(text);
    glue_free_string(text);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SearchRegistry_Module(benchmark::State& state) {
  setup();
  for (auto _ : state) {
    std::string text = direct_search();
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_HarnessStatuses_C(benchmark::State& state) {
  setup();
  for (auto _ : state) {
    char* text = glue_harness_list_statuses();
    benchmark::DoNotOptimize(text);
    glue_free_string(text);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_HarnessStatuses_Module(benchmark::State& state) {
  setup();
  for (auto _ : state) {
    std::string text = direct_statuses();
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_SearchRegistry_C)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_SearchRegistry_Module)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_HarnessStatuses_C)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_HarnessStatuses_Module)->Threads(1)->Threads(8)->UseRealTime();
