// glue_get_messages (500 of 100,000 items, as JSON text) against the store call it wraps (the same
// read into records, no JSON), on one real kivo.db.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <string>

#include "core/db/party/store.hpp"
#include "core/halvory/halvory.hpp"
#include "glue.h"
#include "testing/temp_dir.hpp"

namespace {

constexpr int kItems = 100'000;
constexpr uint32_t kRead = 500;

struct Fixture {
  testing_support::TempDir dir;
  std::string conversation;

  Fixture() {
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    ::setenv("KIVO_CREDENTIAL_STORE", "memory", 1);
    ::setenv("KIVO_MCP_REGISTRY_URL", "http://127.0.0.1:9", 1);
    if (glue_init((dir / "data").c_str()) != HV_SUCCESS) std::abort();
    char* created = glue_create_conversation("bench", nullptr, nullptr);
    if (!created) std::abort();
    conversation = nlohmann::json::parse(created).at("id").get<std::string>();
    glue_free_string(created);
    auto db = kivo::halvory::Halvory::instance()->db_pool().get();
    if (!db) std::abort();
    auto& conn = db->conn();
    auto tx = conn.transaction();
    if (!tx) std::abort();
    for (int i = 1; i <= kItems; ++i) {
      auto r = conn.execute(
          "INSERT INTO items (id, conversation_id, type, sequence_number, role, content, created_at)"
          " VALUES (?, ?, 'message', ?, 'user', ?, '2026-01-01T00:00:00Z')",
          fmt::format("item-{}", i), conversation, static_cast<int64_t>(i), fmt::format("message number {} of the benchmark", i));
      if (!r) std::abort();
    }
    if (!tx->commit()) std::abort();
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

void BM_GlueGetMessages(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    char* out = glue_get_messages(f.conversation.c_str(), kRead);
    if (!out) state.SkipWithError("glue_get_messages failed");
    benchmark::DoNotOptimize(out);
    glue_free_string(out);
  }
  state.SetItemsProcessed(state.iterations() * kRead);
}
BENCHMARK(BM_GlueGetMessages)->Unit(benchmark::kMicrosecond);

// The baseline: a connection from the pool and the store's read, as the bridge does, without the
// JSON text.
void BM_StoreGetItems(benchmark::State& state) {
  auto& f = fixture();
  const auto& pool = kivo::halvory::Halvory::instance()->db_pool();
  for (auto _ : state) {
    auto db = pool.get();
    auto items = kivo::db::party::get_items(*db, f.conversation, kRead);
    if (!items || items->size() != kRead) state.SkipWithError("get_items failed");
    benchmark::DoNotOptimize(items);
  }
  state.SetItemsProcessed(state.iterations() * kRead);
}
BENCHMARK(BM_StoreGetItems)->Unit(benchmark::kMicrosecond);

}  // namespace
