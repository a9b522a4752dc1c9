// Applying a registry answer of 2,000 models (with their catalogue rows) and 500 agents, against
// the baseline of the same rows inserted with plain statements in one transaction. Both report
// time and the file syncs SQLite asked for (counted by a VFS shim around the default one).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <string>

#include "base/http_client.hpp"
#include "core/credentials/store.hpp"
#include "core/db/pool.hpp"
#include "core/db/sync/apply.hpp"
#include "testing/temp_dir.hpp"

using namespace kivo::db;
using namespace kivo::db::sync;

namespace {

// Running total for the whole process, raised in xSync and never reset. Each benchmark reads it
// before and after an iteration and adds up the differences, so syncs from opening the database
// stay out of the figures.
std::atomic<uint64_t> g_syncs{0};
sqlite3_vfs* g_real = nullptr;

// What SQLite sees as its file handle. `base` has to stay the first member, because SQLite passes
// a sqlite3_file* and R casts it back to ShimFile. `real` points into the same allocation, so it
// needs no free of its own.
struct ShimFile {
  sqlite3_file base;
  sqlite3_file* real;
};
// Valid only after shim_open has set `real`; the forwarding functions below all rely on it.
sqlite3_file* R(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f)->real; }

int xClose(sqlite3_file* f) { return R(f)->pMethods->xClose(R(f)); }
int xRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return R(f)->pMethods->xRead(R(f), b, n, o); }
int xWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) { return R(f)->pMethods->xWrite(R(f), b, n, o); }
int xTruncate(sqlite3_file* f, sqlite3_int64 s) { return R(f)->pMethods->xTruncate(R(f), s); }
// Counts the request before passing it on, so a sync that fails is counted too, whatever its
// flags.
int xSync(sqlite3_file* f, int flags) {
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  return R(f)->pMethods->xSync(R(f), flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* s) { return R(f)->pMethods->xFileSize(R(f), s); }
int xLock(sqlite3_file* f, int l) { return R(f)->pMethods->xLock(R(f), l); }
int xUnlock(sqlite3_file* f, int l) { return R(f)->pMethods->xUnlock(R(f), l); }
int xCheck(sqlite3_file* f, int* o) { return R(f)->pMethods->xCheckReservedLock(R(f), o); }
int xFileControl(sqlite3_file* f, int op, void* a) { return R(f)->pMethods->xFileControl(R(f), op, a); }
int xSectorSize(sqlite3_file* f) { return R(f)->pMethods->xSectorSize(R(f)); }
int xDevChar(sqlite3_file* f) { return R(f)->pMethods->xDeviceCharacteristics(R(f)); }
int xShmMap(sqlite3_file* f, int p, int s, int e, void volatile** o) { return R(f)->pMethods->xShmMap(R(f), p, s, e, o); }
int xShmLock(sqlite3_file* f, int o, int n, int fl) { return R(f)->pMethods->xShmLock(R(f), o, n, fl); }
void xShmBarrier(sqlite3_file* f) { R(f)->pMethods->xShmBarrier(R(f)); }
int xShmUnmap(sqlite3_file* f, int d) { return R(f)->pMethods->xShmUnmap(R(f), d); }
int xFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return R(f)->pMethods->xFetch(R(f), o, n, p); }
int xUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return R(f)->pMethods->xUnfetch(R(f), o, p); }

// The initialiser is positional and must follow the member order of sqlite3_io_methods. Version 3
// tells SQLite that the shared-memory methods, which WAL uses, and the xFetch pair are present.
const sqlite3_io_methods kShimMethods = {3,        xClose,   xRead,    xWrite,       xTruncate,   xSync,     xFileSize,
                                         xLock,    xUnlock,  xCheck,   xFileControl, xSectorSize, xDevChar,  xShmMap,
                                         xShmLock, xShmBarrier, xShmUnmap, xFetch,   xUnfetch};

// SQLite hands over one block of szOsFile bytes. The ShimFile takes the front and the real VFS's
// own file object starts right behind it. The real xOpen is given g_real, not the shim, whose
// pAppData has been cleared.
int shim_open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  auto* shim = reinterpret_cast<ShimFile*>(f);
  shim->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + sizeof(ShimFile));
  const int rc = g_real->xOpen(g_real, name, shim->real, flags, out_flags);
  // SQLite calls xClose after an open, even a failed one, if pMethods is set. Copying the null
  // case from the real file keeps xClose from forwarding through a null method table.
  shim->base.pMethods = shim->real->pMethods ? &kShimMethods : nullptr;
  return rc;
}

// SQLite keeps the pointer it is given at registration, so this has static storage.
sqlite3_vfs g_shim;

// Must run before a database is opened, since a connection takes its VFS at open. Each Env calls
// it, and the guard matters: a second pass would find the shim as the default, make g_real point
// to it, and shim_open would then call itself without end.
void install_counting_vfs() {
  if (g_real) return;
  g_real = sqlite3_vfs_find(nullptr);
  g_shim = *g_real;
  g_shim.zName = "kivo-counting";
  // Room for both objects in one allocation: if ShimFile is 16 bytes and the real file needs 120,
  // SQLite allocates 136.
  g_shim.szOsFile = static_cast<int>(sizeof(ShimFile)) + g_real->szOsFile;
  g_shim.xOpen = shim_open;
  g_shim.pAppData = nullptr;
  // The 1 makes the shim the default VFS, so opens that name no VFS pass through it.
  sqlite3_vfs_register(&g_shim, 1);
}

// Builds the same input for both benchmarks. The ids line up across the lists: i = 7 gives
// model-7, its catalogue row with model-7-api, and agent-7 on model-7. With 500 agents and 2,000
// models, every agent names a model that is present.
RegistrySyncResponse make_response() {
  RegistrySyncResponse r;
  r.compute_providers.push_back({.id = "openai", .name = "OpenAI"});
  r.model_families.push_back({.id = "gpt", .display_name = "GPT", .updated_at = "2025-01-01T00:00:00Z"});
  for (int i = 0; i < 2000; ++i) {
    const std::string id = "model-" + std::to_string(i);
    r.model_versions.push_back({.id = id,
                                .family_id = "gpt",
                                .display_name = "Model " + std::to_string(i),
                                .context_window = 128000,
                                .capabilities = R"({"vision":true,"tools":true})",
                                .updated_at = "2025-01-02T00:00:00Z"});
    r.model_catalog.push_back({.model_version_id = id, .provider_id = "openai", .api_model_id = id + "-api", .pricing_input = 1.5});
  }
  for (int i = 0; i < 500; ++i)
    r.master_roster.push_back({.id = "agent-" + std::to_string(i),
                               .name = "Agent " + std::to_string(i),
                               .model_version_id = "model-" + std::to_string(i),
                               .level = 2,
                               .xp = 10.0,
                               .accent_color = "#123456",
                               .updated_at = "2025-01-03T00:00:00Z"});
  return r;
}

// `dir` is declared before `pool`, so the pool is destroyed first, while its folder still exists.
// `pool` is optional because it can be opened only in the constructor body, after the VFS is
// installed.
struct Env {
  testing_support::TempDir dir;
  std::optional<KivoDbPool> pool;
  Env() {
    install_counting_vfs();
    auto p = KivoDbPool::open(dir / "kivo.db", 1);
    if (!p) throw std::runtime_error(p.error().to_string());
    pool.emplace(std::move(*p));
  }
};

// The same response is applied to the same database in every iteration, so only the first can meet
// tables without these rows; later ones measure applying an unchanged answer again. `db` is taken
// from the pool of one once, outside the timing.
void BM_ApplyRegistryAnswer(benchmark::State& state) {
  Env env;
  const RegistrySyncResponse response = make_response();
  kivo::credentials::MemoryCredentialStore creds;
  base::http::Client http;
  auto db = env.pool->get();
  uint64_t syncs = 0;
  for (auto _ : state) {
    const uint64_t before = g_syncs.load();
    ApplyContext ctx{.db = *db, .data_root = env.dir.path(), .http = http, .credentials = creds};
    auto r = apply_registry_response(ctx, response);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    syncs += g_syncs.load() - before;
  }
  state.counters["fsyncs_per_run"] = benchmark::Counter(static_cast<double>(syncs) / static_cast<double>(state.iterations()));
  // 2,000 models plus 500 agents. The catalogue rows are left out here and in the baseline alike,
  // so the two rates compare.
  state.SetItemsProcessed(state.iterations() * 2500);
}

// The baseline: the same models, catalogue rows and agents (each with its loadout) written with
// plain prepared statements in one transaction.
void BM_BaselineOneTransaction(benchmark::State& state) {
  Env env;
  const RegistrySyncResponse response = make_response();
  auto db = env.pool->get();
  Connection& c = db->conn();
  uint64_t syncs = 0;
  for (auto _ : state) {
    const uint64_t before = g_syncs.load();
    auto tx = c.transaction(TxKind::Immediate);
    // `ok` chains the steps: after the first failure the && skips all later statements and the
    // commit, so nothing else is executed on `c` before last_error is read. It also keeps
    // tx->commit() from being reached without a transaction.
    bool ok = tx.has_value();
    // The provider and family go in before the models, catalogue rows and agents that name them.
    // From the second iteration on, the upserts take their DO UPDATE branch. 'now' is stored as
    // plain text, not as a time.
    ok = ok && c.execute("INSERT INTO compute_providers (id, name, category, position, source, created_at, updated_at) "
                         "VALUES ('openai', 'OpenAI', 'cloud', 0, 'cdn', 'now', 'now') ON CONFLICT(id) DO UPDATE SET name = excluded.name").has_value();
    ok = ok && c.execute("INSERT INTO model_families (id, display_name, created_at, updated_at) VALUES ('gpt', 'GPT', 'now', 'now') "
                         "ON CONFLICT(id) DO UPDATE SET display_name = excluded.display_name")
                   .has_value();
    for (const auto& m : response.model_versions)
      ok = ok && c.execute("INSERT INTO models (id, provider, family, display_name, context_window, capabilities) "
                           "VALUES (?, 'openai', ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET family = excluded.family, "
                           "display_name = excluded.display_name, context_window = excluded.context_window, "
                           "capabilities = excluded.capabilities",
                           m.id, m.family_id, m.display_name, m.context_window, m.capabilities)
                     .has_value();
    for (const auto& m : response.model_catalog)
      ok = ok && c.execute("INSERT INTO model_catalog (model_version_id, provider_id, api_model_id, pricing_input) "
                           "VALUES (?, ?, ?, ?) ON CONFLICT(model_version_id, provider_id) DO UPDATE SET "
                           "api_model_id = excluded.api_model_id, pricing_input = excluded.pricing_input",
                           m.model_version_id, m.provider_id, m.api_model_id, m.pricing_input)
                     .has_value();
    for (const auto& a : response.master_roster) {
      // Numbered parameters let one bound value fill two columns: ?6 sets both model_id and
      // backend_model, so agent-3 gets model-3 in each. On a conflict only model_id is updated.
      ok = ok && c.execute("INSERT INTO agents (id, name, avatar_ref, accent_color, level, xp, source, provider_id, model_id, "
                           "backend_model, created_at, updated_at) VALUES (?1, ?2, '', ?3, ?4, ?5, 'cdn', 'openai', ?6, ?6, 'now', 'now') "
                           "ON CONFLICT(id) DO UPDATE SET name = excluded.name, accent_color = excluded.accent_color, "
                           "level = excluded.level, xp = excluded.xp, model_id = excluded.model_id",
                           a.id, a.name, a.accent_color, a.level, a.xp, a.model_version_id)
                     .has_value();
      // Gives agent-3 the loadout agent-3-default. The check is for any loadout of that agent, so
      // repeated iterations add no rows.
      ok = ok && c.execute("INSERT INTO agent_loadouts (id, agent_id, name, is_active, created_at, updated_at) "
                           "SELECT ?1 || '-default', ?1, 'Default', 1, 'now', 'now' "
                           "WHERE NOT EXISTS (SELECT 1 FROM agent_loadouts WHERE agent_id = ?1)",
                           a.id)
                     .has_value();
    }
    // The commit lies between the two counter reads, so its syncs belong to this iteration.
    ok = ok && tx->commit().has_value();
    if (!ok) state.SkipWithError(c.last_error().message.c_str());
    syncs += g_syncs.load() - before;
  }
  state.counters["fsyncs_per_run"] = benchmark::Counter(static_cast<double>(syncs) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations() * 2500);
}

}  // namespace

// Google Benchmark may call a function several times while it settles the iteration count; each
// call builds a new Env and so starts on a new database.
BENCHMARK(BM_ApplyRegistryAnswer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineOneTransaction)->Unit(benchmark::kMillisecond);
