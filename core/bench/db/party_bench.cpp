// Appends from 1, 8 and 16 writers (into one conversation, or one conversation per writer); get_items
// and search on a large store (KIVO_BENCH_ITEMS items over KIVO_BENCH_ITEMS/100 conversations,
// default 1,000,000; the count is shown as the `items` counter), each against the raw SQLite insert
// and query in the same run. Appends report the database pages each commit writes (to the WAL);
// searches are checked once to return the same ids as their baseline.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <random>

#include "base/ids.hpp"
#include "base/time.hpp"
#include "core/db/party/store.hpp"
#include "core/db/schema.hpp"
#include "testing/temp_dir.hpp"

using namespace kivo::db;
using namespace kivo::db::party;

namespace {

int64_t big_items() {
  const char* e = std::getenv("KIVO_BENCH_ITEMS");
  return e ? std::max<int64_t>(1000, std::atoll(e)) : 1'000'000;
}

const char* kWords[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliet",
                        "kilo", "lima", "mike", "november", "oscar", "papa", "quebec", "romeo", "sierra", "tango"};

// Pages this connection has written to the database (its WAL) so far.
int pages_written(sqlite3* db) {
  int cur = 0, high = 0;
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_WRITE, &cur, &high, 0);
  return cur;
}

// ---- Appends -----------------------------------------------------------------------------------

struct AppendFixture {
  testing_support::TempDir dir;
  std::optional<KivoDbPool> pool;
  std::vector<std::string> convs;
  explicit AppendFixture(int n_convs) {
    pool.emplace(std::move(*KivoDbPool::open(dir / "kivo.db", 8)));
    auto db = pool->get();
    for (int i = 0; i < n_convs; ++i) convs.push_back(create_conversation(*db, "c", std::nullopt, Visibility::normal)->id);
  }
};

AppendFixture* g_append = nullptr;

// range(0): number of conversations the threads spread over (1 = all into one).
void BM_Append_Store(benchmark::State& st) {
  if (st.thread_index() == 0) g_append = new AppendFixture(static_cast<int>(st.range(0)));
  double pages = 0;
  for (auto _ : st) {
    // A checkout per append, as the callers do.
    auto db = g_append->pool->get();
    const auto& conv = g_append->convs[st.thread_index() % g_append->convs.size()];
    const int before = pages_written(db->conn().raw());
    auto r = add_message_item(*db, conv, std::nullopt, ItemRole::assistant, std::string("hello bravo charlie"), std::nullopt,
                              std::nullopt, std::nullopt);
    if (!r) st.SkipWithError(r.error().to_string().c_str());
    pages += pages_written(db->conn().raw()) - before;
  }
  st.SetItemsProcessed(st.iterations());
  st.counters["pages_per_append"] = benchmark::Counter(pages, benchmark::Counter::kAvgIterations);
  if (st.thread_index() == 0) {
    delete g_append;
    g_append = nullptr;
  }
}
BENCHMARK(BM_Append_Store)->Arg(1)->Threads(1)->Threads(8)->Threads(16)->UseRealTime();
BENCHMARK(BM_Append_Store)->Arg(8)->Threads(8)->UseRealTime();
BENCHMARK(BM_Append_Store)->Arg(16)->Threads(16)->UseRealTime();

// Baseline: the bare INSERT of the same row with the index triggers, autocommit, one raw
// connection per thread, numbers from a shared counter (no conversation counters, no transaction
// around a read of the next number, the index changes left queued).
struct RawAppend {
  testing_support::TempDir dir;
  std::atomic<int64_t> seq{0};
  std::vector<std::string> convs;
};
RawAppend* g_raw = nullptr;

void BM_Append_RawSqlite(benchmark::State& st) {
  if (st.thread_index() == 0) {
    g_raw = new RawAppend();
    auto pool = KivoDbPool::open(g_raw->dir / "kivo.db", 1);
    auto db = pool->get();
    for (int i = 0; i < st.range(0); ++i) g_raw->convs.push_back(create_conversation(*db, "c", std::nullopt, Visibility::normal)->id);
  }
  // Wait for set-up through the loop barrier, then open.
  sqlite3* db = nullptr;
  sqlite3_stmt* ins = nullptr;
  bool opened = false;
  double pages = 0;
  for (auto _ : st) {
    if (!opened) {
      sqlite3_open_v2((g_raw->dir / "kivo.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
      sqlite3_exec(db, std::string(kConnectionInitBatch).c_str(), nullptr, nullptr, nullptr);
      sqlite3_prepare_v2(db,
                         "INSERT INTO items(id, conversation_id, type, sequence_number, status, role, content, include_in_context, "
                         "created_at) VALUES (?, ?, 'message', ?, 'completed', 'assistant', 'hello bravo charlie', 1, ?)",
                         -1, &ins, nullptr);
      opened = true;
    }
    int64_t n = ++g_raw->seq;
    // The same row the store writes: a random identifier, the status, the time of writing.
    const std::string id = base::uuid_v4(), now = base::rfc3339_now();
    sqlite3_bind_text(ins, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 4, now.c_str(), -1, SQLITE_TRANSIENT);
    const auto& conv = g_raw->convs[st.thread_index() % g_raw->convs.size()];
    sqlite3_bind_text(ins, 2, conv.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(ins, 3, n);
    const int before = pages_written(db);
    if (sqlite3_step(ins) != SQLITE_DONE) st.SkipWithError(sqlite3_errmsg(db));
    sqlite3_reset(ins);
    pages += pages_written(db) - before;
  }
  st.SetItemsProcessed(st.iterations());
  st.counters["pages_per_append"] = benchmark::Counter(pages, benchmark::Counter::kAvgIterations);
  sqlite3_finalize(ins);
  sqlite3_close(db);
  if (st.thread_index() == 0) {
    delete g_raw;
    g_raw = nullptr;
  }
}
BENCHMARK(BM_Append_RawSqlite)->Arg(1)->Threads(1)->Threads(8)->Threads(16)->UseRealTime();
BENCHMARK(BM_Append_RawSqlite)->Arg(8)->Threads(8)->UseRealTime();
BENCHMARK(BM_Append_RawSqlite)->Arg(16)->Threads(16)->UseRealTime();

// ---- A large store: get_items and search ---------------------------------------------------------

struct BigStore {
  testing_support::TempDir dir;
  std::optional<KivoDbPool> pool;
  int64_t items = 0, convs = 0;
  BigStore() {
    items = big_items();
    convs = std::max<int64_t>(1, items / 100);
    pool.emplace(std::move(*KivoDbPool::open(dir / "kivo.db", 8)));
    auto db = pool->get();
    auto& c = db->conn();
    std::mt19937 rng(42);
    (void)c.exec("BEGIN");
    for (int64_t k = 0; k < convs; ++k) {
      (void)c.execute("INSERT INTO conversations(id, title, message_count, created_at, updated_at) VALUES (?, ?, 100, 't', 't')",
                      "c" + std::to_string(k), "Conversation " + std::to_string(k));
    }
    auto ins = c.prepare("INSERT INTO items(id, conversation_id, type, sequence_number, role, content, created_at) VALUES (?, ?, 'message', ?, 'user', ?, 't')");
    for (int64_t i = 0; i < items; ++i) {
      std::string text;
      for (int w = 0; w < 12; ++w) {
        if (w) text += ' ';
        text += kWords[rng() % 20];
      }
      if (i % 1000 == 0) text += " zanzibar";  // a rare word: 1 in 1,000 messages
      (void)ins->bind_all("i" + std::to_string(i), "c" + std::to_string(i % convs), i / convs + 1, text);
      (void)ins->run();
      if (i % 100000 == 99999) (void)fts::flush(c);
    }
    (void)fts::flush(c);
    (void)c.exec("COMMIT");
  }
};

BigStore& big() {
  static BigStore* s = new BigStore();
  return *s;
}

void BM_GetItems_Store(benchmark::State& st) {
  auto& b = big();
  auto db = b.pool->get();
  int64_t k = 0;
  for (auto _ : st) {
    auto r = get_items(*db, "c" + std::to_string(k++ % b.convs), static_cast<uint32_t>(st.range(0)));
    if (!r) st.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  st.counters["items"] = static_cast<double>(b.items);
}
BENCHMARK(BM_GetItems_Store)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_GetItems_RawSqlite(benchmark::State& st) {
  auto& b = big();
  sqlite3* db = nullptr;
  sqlite3_open_v2((b.dir / "kivo.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM items WHERE conversation_id = ? ORDER BY sequence_number DESC LIMIT ?", -1, &q, nullptr);
  int64_t k = 0;
  for (auto _ : st) {
    std::string conv = "c" + std::to_string(k++ % b.convs);
    sqlite3_bind_text(q, 1, conv.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(q, 2, st.range(0));
    int64_t bytes = 0;
    while (sqlite3_step(q) == SQLITE_ROW) bytes += sqlite3_column_bytes(q, 7);
    sqlite3_reset(q);
    benchmark::DoNotOptimize(bytes);
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
  st.counters["items"] = static_cast<double>(b.items);
}
BENCHMARK(BM_GetItems_RawSqlite)->Arg(50)->Unit(benchmark::kMicrosecond);

// range(0): 0 = rare word (about items/1000 hits), 1 = two common words.
const char* search_text(int64_t which) { return which == 0 ? "zanzibar" : "alpha bravo"; }

// Baseline: the store's own query text, prepared once on a raw connection, every row's id and
// snippet read out. Its ids are checked once against the store's.
struct RawSearch {
  sqlite3* db = nullptr;
  sqlite3_stmt* q = nullptr;
  explicit RawSearch(const BigStore& b) {
    sqlite3_open_v2((b.dir / "kivo.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_prepare_v2(db,
                       "SELECT i.id, i.conversation_id, i.sequence_number, i.type, i.status, i.role, i.author_id, i.content, i.call_id, "
                       "i.name, i.arguments, i.output, i.parent_id, i.branch_id, i.include_in_context, i.importance, i.source_provider, "
                       "i.source_id, i.metadata, i.created_at, c.title, snippet(messages_fts, 0, '<<', '>>', '...', 32) "
                       "FROM messages_fts JOIN items i ON i.rowid = messages_fts.rowid JOIN conversations c ON c.id = i.conversation_id "
                       "WHERE messages_fts MATCH ? AND i.type = 'message' AND c.visibility = 'normal' AND c.archived = 0 "
                       "ORDER BY rank LIMIT ?",
                       -1, &q, nullptr);
  }
  ~RawSearch() {
    sqlite3_finalize(q);
    sqlite3_close(db);
  }
  std::vector<std::string> run(const std::string& match, int64_t limit) {
    std::vector<std::string> ids;
    sqlite3_bind_text(q, 1, match.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(q, 2, limit);
    while (sqlite3_step(q) == SQLITE_ROW) {
      ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
      benchmark::DoNotOptimize(sqlite3_column_text(q, 21));
    }
    sqlite3_reset(q);
    return ids;
  }
};

std::vector<std::string> store_search_ids(BigStore& b, const char* text) {
  auto db = b.pool->get();
  std::vector<std::string> ids;
  auto found = search_messages(*db, text, 20);
  if (!found) return {"search failed: " + found.error().to_string()};  // never equal to real ids
  for (auto& r : *found) ids.push_back(r.message.id);
  return ids;
}

void BM_Search_Store(benchmark::State& st) {
  auto& b = big();
  {
    RawSearch raw(b);
    if (store_search_ids(b, search_text(st.range(0))) != raw.run(fts_query_from_user_text(search_text(st.range(0))), 20))
      st.SkipWithError("the store and the raw query return different ids");
  }
  auto db = b.pool->get();
  for (auto _ : st) {
    auto r = search_messages(*db, search_text(st.range(0)), 20);
    if (!r) st.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  st.counters["items"] = static_cast<double>(b.items);
}
BENCHMARK(BM_Search_Store)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Search_RawFts5(benchmark::State& st) {
  auto& b = big();
  RawSearch raw(b);
  const std::string match = fts_query_from_user_text(search_text(st.range(0)));
  if (raw.run(match, 20) != store_search_ids(b, search_text(st.range(0)))) st.SkipWithError("the store and the raw query return different ids");
  for (auto _ : st) {
    auto ids = raw.run(match, 20);
    benchmark::DoNotOptimize(ids);
  }
  st.counters["items"] = static_cast<double>(b.items);
}
BENCHMARK(BM_Search_RawFts5)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
