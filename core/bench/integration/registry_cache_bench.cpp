// The registry cache against bare prepared statements on the same schema: storing 10,000 servers
// (INSERT OR REPLACE in one transaction) and reading one search page over them (substring search,
// update order, 50 rows). Both sides run on their own kivo.db with the same settings; their results
// are compared once before timing.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/credentials/store.hpp"
#include "core/db/pool.hpp"
#include "core/integration/manager.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace kivo;
using kivo::integration::RegistryEntry;

// The benchmark labels spell out this number, so change them along with it.
constexpr int kServers = 10'000;
// Matches through the description "A tool <i> ...", for each i whose digits begin with 12: 12
// itself, 120 to 129 and 1200 to 1299. That is 111 rows, more than one page of 50, so the sort
// decides which rows are returned.
const std::string kQuery = "tool 12";

// Names end in the index, so all 10,000 primary keys differ. icon_url and website_url stay unset
// and are stored as NULL by the bare side.
std::vector<RegistryEntry> make_entries() {
  std::vector<RegistryEntry> out;
  out.reserve(kServers);
  for (int i = 0; i < kServers; ++i) {
    RegistryEntry e;
    e.name = "io.github.owner" + std::to_string(i % 97) + "/server-" + std::to_string(i);
    e.title = "Server " + std::to_string(i);
    e.description = "A tool " + std::to_string(i) + " that talks to things over MCP";
    e.version = "1.0." + std::to_string(i % 13);
    e.repository_url = "https://github.com/owner" + std::to_string(i % 97) + "/server-" + std::to_string(i);
    e.packages_json = R"([{"registryType":"npm","identifier":"server-)" + std::to_string(i) + R"(","version":"1.0.0"}])";
    e.remotes_json = "[]";
    e.categories = i % 3 ? "dev,tools" : "data";
    e.keywords = "mcp,server" + std::to_string(i % 10);
    e.author = "owner" + std::to_string(i % 97);
    e.published_at = "2025-01-" + std::to_string(10 + i % 18) + "T00:00:00Z";
    // Days run from 10 to 27, always two digits, so text order is date order: i = 12 gives
    // 2025-02-22. With only 18 dates for 10,000 rows there are many ties, which the title and name
    // sort keys must settle.
    e.updated_at = "2025-02-" + std::to_string(10 + i % 18) + "T00:00:00Z";
    out.push_back(std::move(e));
  }
  return out;
}

// Built once, on the first call, which check_once() makes before any timing. The entries live
// until the program ends, so the bare side can bind their text without copying it.
const std::vector<RegistryEntry>& entries() {
  static const std::vector<RegistryEntry> e = make_entries();
  return e;
}

// ---- Baseline: bare sqlite3 prepared statements --------------------------------------------------

struct Bare {
  sqlite3* db = nullptr;
  explicit Bare(const std::string& path) {
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 5000;", nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE IF NOT EXISTS mcp_registry (name TEXT PRIMARY KEY, title TEXT, description TEXT, version TEXT, icon_url TEXT, "
                 "website_url TEXT, repository_url TEXT, packages_json TEXT, remotes_json TEXT, categories TEXT, keywords TEXT, author TEXT, "
                 "published_at TEXT, updated_at TEXT, cached_at TEXT NOT NULL); "
                 "CREATE INDEX IF NOT EXISTS idx_mcp_registry_cached_at ON mcp_registry(cached_at);",
                 nullptr, nullptr, nullptr);
  }
  // sqlite3_close refuses to close while a prepared statement remains, so callers must finalize
  // the one from prepare_page() before this object goes away.
  ~Bare() { sqlite3_close(db); }

  // SQLITE_STATIC makes SQLite keep the pointer instead of a copy, so the string must stay alive
  // and unchanged until the parameter is bound again or the statement is finalized. An absent
  // value becomes NULL, while an empty string stays an empty string.
  static void bind(sqlite3_stmt* st, int i, const std::optional<std::string>& v) {
    if (v) sqlite3_bind_text(st, i, v->data(), static_cast<int>(v->size()), SQLITE_STATIC);
    else sqlite3_bind_null(st, i);
  }

  void upsert(const std::vector<RegistryEntry>& list, const std::string& now) {
    // One transaction around the whole list means one commit instead of 10,000. IMMEDIATE takes
    // the write lock at the start rather than at the first insert.
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT OR REPLACE INTO mcp_registry (name, title, description, version, icon_url, website_url, repository_url, "
                       "packages_json, remotes_json, categories, keywords, author, published_at, updated_at, cached_at) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       -1, &st, nullptr);
    // Parameters count from 1 in the order of the column list above. All fifteen are bound for
    // every row, because a reset keeps old bindings and a skipped one would carry over the
    // previous server's value.
    for (const auto& e : list) {
      sqlite3_bind_text(st, 1, e.name.data(), static_cast<int>(e.name.size()), SQLITE_STATIC);
      bind(st, 2, e.title);
      bind(st, 3, e.description);
      bind(st, 4, e.version);
      bind(st, 5, e.icon_url);
      bind(st, 6, e.website_url);
      bind(st, 7, e.repository_url);
      bind(st, 8, e.packages_json);
      bind(st, 9, e.remotes_json);
      bind(st, 10, e.categories);
      bind(st, 11, e.keywords);
      bind(st, 12, e.author);
      bind(st, 13, e.published_at);
      bind(st, 14, e.updated_at);
      sqlite3_bind_text(st, 15, now.data(), static_cast<int>(now.size()), SQLITE_STATIC);
      // A row that fails to store ends the program, so a partly filled table is never timed.
      if (sqlite3_step(st) != SQLITE_DONE) std::abort();
      // A statement that has been stepped must be reset before it accepts new bindings for the
      // next row.
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }

  // Columns count from 0, unlike parameters. The text is copied because SQLite's pointer is valid
  // only until the next step or reset. NULL gives nullopt, and empty text gives a present, empty
  // string.
  static std::optional<std::string> col(sqlite3_stmt* st, int i) {
    if (sqlite3_column_type(st, i) != SQLITE_TEXT) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)), sqlite3_column_bytes(st, i));
  }

  // Runs the statement from prepare_page() and copies the rows out. The statement stays usable, so
  // one prepared statement serves any number of calls.
  std::vector<RegistryEntry> page(sqlite3_stmt* st, const std::string& q) {
    // Rewinds the previous run; without it the bindings below would be rejected. On a fresh
    // statement it does nothing.
    sqlite3_reset(st);
    sqlite3_bind_text(st, 1, q.data(), static_cast<int>(q.size()), SQLITE_STATIC);
    // A NULL category makes the "?2 IS NULL" test true, which turns that filter off. The limit of
    // 50 and offset of 0 below select the first page.
    sqlite3_bind_null(st, 2);
    sqlite3_bind_int64(st, 3, 50);
    sqlite3_bind_int64(st, 4, 0);
    std::vector<RegistryEntry> out;
    while (sqlite3_step(st) == SQLITE_ROW) {
      RegistryEntry e;
      // The column numbers follow the SELECT list in prepare_page(), so a change to one needs the
      // same change in the other.
      e.name = col(st, 0).value_or("");
      e.title = col(st, 1);
      e.description = col(st, 2);
      e.version = col(st, 3);
      e.icon_url = col(st, 4);
      e.website_url = col(st, 5);
      e.repository_url = col(st, 6);
      e.packages_json = col(st, 7);
      e.remotes_json = col(st, 8);
      e.categories = col(st, 9);
      e.keywords = col(st, 10);
      e.author = col(st, 11);
      e.published_at = col(st, 12);
      e.updated_at = col(st, 13);
      e.cached_at = col(st, 14).value_or("");
      out.push_back(std::move(e));
    }
    return out;
  }

  // The caller owns the statement and must finalize it. The pattern starts with a wildcard, so no
  // index can narrow the search. A missing or empty updated_at sorts last, and a missing title is
  // replaced by the name. Ending on the name, which is unique in this data, fixes the order
  // completely, so two pages can be compared row by row.
  sqlite3_stmt* prepare_page() {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(
        db,
        "SELECT name, title, description, version, icon_url, website_url, repository_url, packages_json, remotes_json, categories, "
        "keywords, author, published_at, updated_at, cached_at FROM mcp_registry "
        "WHERE (?1 IS NULL OR LOWER(name) LIKE '%' || LOWER(?1) || '%' OR LOWER(COALESCE(title, '')) LIKE '%' || LOWER(?1) || '%' "
        "OR LOWER(COALESCE(description, '')) LIKE '%' || LOWER(?1) || '%' OR LOWER(COALESCE(keywords, '')) LIKE '%' || LOWER(?1) || '%') "
        "AND (?2 IS NULL OR LOWER(COALESCE(categories, '')) LIKE '%' || LOWER(?2) || '%') "
        "ORDER BY COALESCE(NULLIF(updated_at, ''), '0000-00-00T00:00:00Z') DESC, LOWER(COALESCE(NULLIF(title, ''), name)) ASC, "
        "LOWER(name) ASC LIMIT ?3 OFFSET ?4",
        -1, &st, nullptr);
    return st;
  }
};

// Members are destroyed in reverse order: the connection goes before the pool it came from, and
// the temporary directory goes last, after everything that uses the database file in it.
struct Ours {
  testing_support::TempDir dir;
  std::optional<db::KivoDbPool> pool;
  std::optional<db::KivoDb> db;
  credentials::MemoryCredentialStore store;
  Ours() {
    pool.emplace(std::move(*db::KivoDbPool::open(dir / "kivo.db", 1)));
    db.emplace(std::move(*pool->get()));
  }
  // Makes a new manager over this object's connection on each call. The benchmarks call it inside
  // their timed loops, so building the manager is part of the cache's measured cost.
  integration::IntegrationManager manager() { return integration::IntegrationManager(db->conn(), store); }
};

// Icons are derived on reading in the cache; the bare side leaves them as stored, so the comparison
// ignores them and the cache timestamp.
bool same(std::vector<RegistryEntry> a, std::vector<RegistryEntry> b) {
  // Equal sizes are required first, because the loop indexes b by a's length.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Both lists were passed by value, so overwriting the two ignored fields changes only local
    // copies. Rows are compared by position, which means a different sort order fails as well.
    a[i].icon_url = b[i].icon_url;
    a[i].cached_at = b[i].cached_at;
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

// Every benchmark calls this first, so the check happens whichever of them a filter selects, and
// the work is done once per process. Setting done before the work is enough, since a failure
// aborts instead of returning.
void check_once() {
  static bool done = false;
  if (done) return;
  done = true;
  Ours ours;
  testing_support::TempDir dir;
  Bare bare((dir / "bare.db").string());
  if (!ours.manager().upsert_registry_entries(entries())) std::abort();
  bare.upsert(entries(), "2025-01-01T00:00:00+00:00");
  // These arguments ask for what page() binds on the bare side: the same query, no category,
  // update order, 50 rows from offset 0. The two must be changed together.
  auto mine = ours.manager().get_registry_entries(kQuery, std::nullopt, std::string("updated"), 50, 0);
  sqlite3_stmt* st = bare.prepare_page();
  auto theirs = bare.page(st, kQuery);
  sqlite3_finalize(st);
  // An empty page is refused because two empty results would be equal without showing anything.
  if (!mine || mine->empty() || !same(*mine, theirs)) {
    std::fprintf(stderr, "results differ\n");
    std::abort();
  }
}

// The table starts empty for each run of this function, so the first iteration inserts new rows
// and later ones replace the same 10,000 names.
void BM_CacheUpsert(benchmark::State& state) {
  check_once();
  Ours ours;
  for (auto _ : state) {
    if (!ours.manager().upsert_registry_entries(entries())) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kServers);
  state.SetLabel("10000 servers");
}

// Follows the same pattern as the cache side: the first iteration fills the table, the rest
// replace its rows. The timestamp is a constant, so no clock reading or formatting is timed here.
void BM_BareUpsert(benchmark::State& state) {
  check_once();
  testing_support::TempDir dir;
  Bare bare((dir / "bare.db").string());
  for (auto _ : state) bare.upsert(entries(), "2025-01-01T00:00:00+00:00");
  state.SetItemsProcessed(state.iterations() * kServers);
  state.SetLabel("10000 servers");
}

void BM_CacheSearchPage(benchmark::State& state) {
  check_once();
  Ours ours;
  // The table is filled before the loop, so only reading is timed.
  if (!ours.manager().upsert_registry_entries(entries())) std::abort();
  for (auto _ : state) {
    auto page = ours.manager().get_registry_entries(kQuery, std::nullopt, std::string("updated"), 50, 0);
    benchmark::DoNotOptimize(page);
  }
  state.SetLabel("page of 50 over 10000 servers");
}

void BM_BareSearchPage(benchmark::State& state) {
  check_once();
  testing_support::TempDir dir;
  Bare bare((dir / "bare.db").string());
  bare.upsert(entries(), "2025-01-01T00:00:00+00:00");
  // Prepared once outside the loop, so parsing and planning the SQL are left out of the baseline;
  // each iteration pays for the reset, the bindings, the scan with its sort, and the copying of
  // rows.
  sqlite3_stmt* st = bare.prepare_page();
  for (auto _ : state) {
    auto page = bare.page(st, kQuery);
    benchmark::DoNotOptimize(page);
  }
  // Must come before bare is destroyed, or its connection could not close.
  sqlite3_finalize(st);
  state.SetLabel("page of 50 over 10000 servers");
}

BENCHMARK(BM_CacheUpsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareUpsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheSearchPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSearchPage)->Unit(benchmark::kMillisecond);

}  // namespace
