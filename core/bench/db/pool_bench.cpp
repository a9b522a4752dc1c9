// Open-to-ready time of kivo.db (fresh and existing) and checkout latency under 16 threads, each
// against raw SQLite doing the same work in the same run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>

#include "core/db/pool.hpp"
#include "core/db/schema.hpp"
#include "testing/temp_dir.hpp"

using namespace kivo::db;

namespace {

// Baseline: one raw connection with the same settings and the schema batches, no pool.
void raw_open(const std::filesystem::path& p) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_exec(db, std::string(kConnectionInitBatch).c_str(), nullptr, nullptr, nullptr);
  for (auto b : {schema::kRosterBatch, schema::kPartyBatch, schema::kIntegrationsBatch, schema::kRegistryBatch}) {
    sqlite3_exec(db, std::string(b).c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
}

void BM_OpenFresh_Pool(benchmark::State& st) {
  for (auto _ : st) {
    st.PauseTiming();
    testing_support::TempDir dir;
    st.ResumeTiming();
    auto pool = KivoDbPool::open(dir / "kivo.db", 8);
    if (!pool) st.SkipWithError(pool.error().to_string().c_str());
  }
}
BENCHMARK(BM_OpenFresh_Pool)->Unit(benchmark::kMillisecond);

void BM_OpenFresh_RawSqlite(benchmark::State& st) {
  for (auto _ : st) {
    st.PauseTiming();
    testing_support::TempDir dir;
    st.ResumeTiming();
    raw_open(dir / "kivo.db");
  }
}
BENCHMARK(BM_OpenFresh_RawSqlite)->Unit(benchmark::kMillisecond);

// An existing database with `n` message items.
void BM_OpenExisting_Pool(benchmark::State& st) {
  testing_support::TempDir dir;
  {
    auto pool = KivoDbPool::open(dir / "kivo.db", 1);
    auto db = pool->get();
    auto& c = db->conn();
    (void)c.exec("BEGIN; INSERT INTO conversations(id, created_at, updated_at) VALUES ('c', 't', 't');");
    for (int64_t i = 1; i <= st.range(0); ++i) {
      (void)c.execute("INSERT INTO items(id, conversation_id, type, sequence_number, role, content, created_at) VALUES (?, 'c', 'message', ?, 'user', ?, 't')",
                      "i" + std::to_string(i), i, "message number " + std::to_string(i) + " with some words");
    }
    (void)fts::flush(c);
    (void)c.exec("COMMIT");
  }
  for (auto _ : st) {
    auto pool = KivoDbPool::open(dir / "kivo.db", 8);
    if (!pool) st.SkipWithError(pool.error().to_string().c_str());
  }
}
BENCHMARK(BM_OpenExisting_Pool)->Arg(0)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_OpenExisting_RawSqlite(benchmark::State& st) {
  testing_support::TempDir dir;
  raw_open(dir / "kivo.db");
  for (auto _ : st) raw_open(dir / "kivo.db");
}
BENCHMARK(BM_OpenExisting_RawSqlite)->Unit(benchmark::kMillisecond);

// Checkout and give back under contention: 16 threads over 8 connections.
KivoDbPool* g_pool = nullptr;
testing_support::TempDir* g_dir = nullptr;

void BM_Checkout_Pool(benchmark::State& st) {
  if (st.thread_index() == 0) {
    g_dir = new testing_support::TempDir();
    g_pool = new KivoDbPool(std::move(*KivoDbPool::open(*g_dir / "kivo.db", 8)));
  }
  // Google Benchmark syncs threads at the start of the loop.
  for (auto _ : st) {
    auto db = g_pool->get();
    benchmark::DoNotOptimize(db);
  }
  if (st.thread_index() == 0) {
    delete g_pool;
    delete g_dir;
  }
}
BENCHMARK(BM_Checkout_Pool)->Threads(1)->Threads(16)->UseRealTime();

// Baseline: opening a raw connection per use, the cost a pool saves.
void BM_Checkout_RawOpenPerUse(benchmark::State& st) {
  static testing_support::TempDir* dir = nullptr;
  if (st.thread_index() == 0) {
    dir = new testing_support::TempDir();
    raw_open(*dir / "kivo.db");
  }
  for (auto _ : st) {
    sqlite3* db = nullptr;
    sqlite3_open_v2((*dir / "kivo.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_exec(db, std::string(kConnectionInitBatch).c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  if (st.thread_index() == 0) delete dir;
}
BENCHMARK(BM_Checkout_RawOpenPerUse)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace
