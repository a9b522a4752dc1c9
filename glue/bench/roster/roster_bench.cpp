// The roster's C functions against the same store calls made directly in C++ on a pooled
// connection with the same JSON writing, from 1 and 8 threads, in one run on one core: reading 50
// agents as JSON, and setting one loadout tuning column from its JSON text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json_reader.hpp"
#include "common/call.hpp"
#include "core/db/roster/agents.hpp"
#include "core/db/roster/loadouts.hpp"
#include "core/halvory/halvory.hpp"
#include "glue.h"

namespace {

constexpr int kAgents = 50;
constexpr int kMaxThreads = 8;

struct Setup {
  std::vector<std::string> loadouts;  // one per thread
  kivo::db::KivoDbPool pool;
};

std::string take(char* text) {
  std::string out = text ? text : "";
  glue_free_string(text);
  return out;
}

std::string field(const std::string& json, const std::string& key) {
  const std::string pattern = "\"" + key + "\":\"";
  auto at = json.find(pattern);
  if (at == std::string::npos) return {};
  at += pattern.size();
  return json.substr(at, json.find('"', at) - at);
}

// One core on a fresh root with 50 agents; the outputs of both sides compared once.
Setup& setup() {
  static Setup* s = [] {
    char tmpl[] = "/tmp/glue-roster-bench-XXXXXX";
    const std::filesystem::path root = ::mkdtemp(tmpl);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("KIVO_MCP_REGISTRY_URL", "http://127.0.0.1:9/", 1);
    ::setenv("KIVO_CREDENTIAL_STORE", "memory", 1);
    if (glue_init((root / "data").c_str()) != HV_SUCCESS) std::abort();
    auto* out = new Setup{{}, glue::core().value()->db_pool()};
    for (int i = 0; i < kAgents; ++i) {
      const std::string config = "{\"name\":\"Agent " + std::to_string(i) + "\",\"avatar_ref\":\"kivo://content/a.png\",\"accent_color\":\"#" +
                                 std::to_string(100000 + i) + "\",\"level\":" + std::to_string(i % 7 + 1) + "}";
      const std::string agent = take(glue_create_agent(config.c_str()));
      if (i < 6) glue_set_party_slot(field(agent, "id").c_str(), i + 1);
      if (i < kMaxThreads) out->loadouts.push_back(field(take(glue_get_active_loadout(field(agent, "id").c_str())), "id"));
    }
    auto db = out->pool.get().value();
    const std::string direct = kivo::db::to_json_text(kivo::db::roster::get_all_agents(db).value());
    if (direct != take(glue_get_all_agents()) || direct.size() < 1000) {
      std::fprintf(stderr, "the two sides disagree\n");
      std::abort();
    }
    std::printf("sizes: %d agents, %zu bytes of JSON; update: one REAL column of one loadout per thread\n", kAgents, direct.size());
    return out;
  }();
  return *s;
}

void BM_GetAllAgents_C(benchmark::State& state) {
  setup();
  for (auto _ : state) {
    char* text = glue_get_all_agents();
    benchmark::DoNotOptimize(text);
    glue_free_string(text);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_GetAllAgents_Store(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    auto db = s.pool.get().value();
    std::string text = kivo::db::to_json_text(kivo::db::roster::get_all_agents(db).value());
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_UpdateLoadoutField_C(benchmark::State& state) {
  auto& s = setup();
  const std::string& id = s.loadouts[state.thread_index()];
  for (auto _ : state) {
    if (!glue_update_loadout_field(id.c_str(), "temperature", "0.5")) {
      state.SkipWithError("update failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_UpdateLoadoutField_Store(benchmark::State& state) {
  auto& s = setup();
  const std::string& id = s.loadouts[state.thread_index()];
  for (auto _ : state) {
    // The same work as the C side: read the JSON value, then one write on a pooled connection.
    auto doc = base::json::parse("0.5");
    auto value = base::json::read_f64(doc->root);
    auto db = s.pool.get().value();
    auto done = kivo::db::roster::update_loadout_field(db, id, "temperature", *value);
    if (!done) {
      state.SkipWithError(done.error().to_string().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_GetAllAgents_C)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_GetAllAgents_Store)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_UpdateLoadoutField_C)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_UpdateLoadoutField_Store)->Threads(1)->Threads(8)->UseRealTime();
