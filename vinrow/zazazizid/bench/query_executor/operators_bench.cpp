// Graph operators through execute_query against the same data in SQLite, in the same run: a
// life-graph-like fixture (people in groups, three KNOWS edges each) of 10,000 and of 100,000
// nodes. Row counts of both sides are checked equal once before timing.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <expected>
#include <map>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "zazazizid/executor/query_executor.hpp"
#include "zazazizid/parser/parser.hpp"
#include "zazazizid/storage/graph_cache.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace {

using namespace zazazizid;


class Session : public txn::UserSession {
 public:
  std::string id() const override { return "bench"; }
  std::optional<std::string> current_graph() const override { return std::string("/bench/ops"); }
};

// Holds one data set twice, as a saved graph and as in-memory SQLite tables. The constructor fills
// both in the same loops, so a change to one side's rows must be made to the other's.
struct World {
  std::filesystem::path dir;
  std::shared_ptr<storage::StorageManager> storage;
  std::shared_ptr<Session> session = std::make_shared<Session>();
  std::unique_ptr<executor::QueryExecutor> executor;
  sqlite3* db = nullptr;

  void sql_exec(const std::string& q) {
    if (sqlite3_exec(db, q.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }

  explicit World(int kNodes) {
    // The node count is part of the name because worlds of both sizes live in the same process and
    // each removes its own folder.
    dir = std::filesystem::temp_directory_path() / ("zz_ops_bench_" + std::to_string(::getpid()) + "_" + std::to_string(kNodes));
    std::filesystem::create_directories(dir);
    storage = *storage::StorageManager::create(dir, storage::StorageMethod::DiskAndMemory, storage::persistent::StorageType::Disk);
    sqlite3_open(":memory:", &db);
    sql_exec("CREATE TABLE nodes(id TEXT PRIMARY KEY, g INTEGER, v INTEGER); CREATE TABLE edges(src TEXT, dst TEXT);");
    sql_exec("BEGIN");
    // The fixed seed gives the same data on every run. Draws are taken in sequence, so adding or
    // reordering one changes all values after it.
    std::mt19937 rng(11);
    GraphCache g;
    for (int i = 0; i < kNodes; ++i) {
      Node n("n" + std::to_string(i));
      n.labels = {"Person"};
      const int grp = static_cast<int>(rng() % 50), v = static_cast<int>(rng() % 1000000);
      n.set_property("g", Value::number(grp));
      n.set_property("v", Value::number(v));
      (void)g.add_node(n);
      sql_exec("INSERT INTO nodes VALUES('" + n.id + "'," + std::to_string(grp) + "," + std::to_string(v) + ")");
    }
    // Three edges per node is an average: both ends are drawn at random, so a node may have none
    // or many, and may point to itself. An edge the graph refuses is skipped for SQLite too, which
    // keeps the counts comparable.
    for (int i = 0; i < kNodes * 3; ++i) {
      const std::string a = "n" + std::to_string(rng() % kNodes), b = "n" + std::to_string(rng() % kNodes);
      if (!g.add_edge(Edge("e" + std::to_string(i), a, b, "KNOWS"))) continue;
      sql_exec("INSERT INTO edges VALUES('" + a + "','" + b + "')");
    }
    sql_exec("COMMIT; CREATE INDEX es ON edges(src); CREATE INDEX ed ON edges(dst);");
    (void)storage->save_graph("/bench/ops", std::move(g));
    executor::ExecutorServices s;
    s.storage = storage;
    executor = std::make_unique<executor::QueryExecutor>(std::move(s));
  }
  ~World() {
    sqlite3_close(db);
    std::filesystem::remove_all(dir);
  }

  // An execution error is returned for BM_Gql to report, whereas a text that does not parse
  // aborts.
  std::expected<size_t, std::string> gql(const std::string& text) {
    auto doc = parser::parse_query(text);
    if (!doc) std::abort();
    executor::ExecutionRequest req(std::move(doc->statement));
    req = std::move(req).with_session(session);
    auto r = executor->execute_query(std::move(req));
    if (!r) return std::unexpected(r.error().display());
    return r->rows.size();
  }
  // Prepares the statement on each call, so SQLite's time includes parsing and planning as the
  // engine's does. Rows are stepped through and counted without reading their columns.
  size_t sql(const std::string& q) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr) != SQLITE_OK) std::abort();
    size_t n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++n;
    sqlite3_finalize(st);
    return n;
  }
};

// Builds a world the first time its size is asked for; later benchmarks of that size reuse it. The
// map owns the worlds through pointers, so returned references stay valid as it grows.
World& world(int64_t nodes) {
  static std::map<int64_t, std::unique_ptr<World>> all;
  auto& w = all[nodes];
  if (!w) w = std::make_unique<World>(static_cast<int>(nodes));
  return *w;
}

struct Case {
  const char* gql;
  const char* sql;
};
// Benchmarks pick a pair by its position, so a new entry also needs its index in both ArgsProduct
// lists. In the recursive query, UNION drops repeated (node, depth) pairs and `d < 3` ends the
// walk after three hops. `d > 0` leaves out the starting row, yet n42 still counts if a cycle
// leads back to it, for example as (n42, 2) through n42 -> n5 -> n42.
const Case kCases[] = {
    {"MATCH (a:Person)-[:KNOWS]->(b) WHERE a.id = 'n42' RETURN b.id AS b", "SELECT dst FROM edges WHERE src = 'n42'"},
    {"MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(c) WHERE a.id = 'n42' RETURN c.id AS c",
     "SELECT y.dst FROM edges x JOIN edges y ON y.src = x.dst WHERE x.src = 'n42'"},
    {"MATCH (a)-[]{1,3}->(b) WHERE a.id = 'n42' RETURN DISTINCT b.id AS b",
     "WITH RECURSIVE r(n, d) AS (SELECT 'n42', 0 UNION SELECT e.dst, r.d + 1 FROM r JOIN edges e ON e.src = r.n WHERE r.d < 3) "
     "SELECT DISTINCT n FROM r WHERE d > 0"},
    {"MATCH (a:Person)-[:KNOWS]->(b), (b)-[:KNOWS]->(c) WHERE a.g = 7 RETURN a.id AS a, c.id AS c",
     "SELECT x.src, y.dst FROM edges x JOIN edges y ON y.src = x.dst JOIN nodes a ON a.id = x.src WHERE a.g = 7"},
    {"MATCH (n:Person) RETURN n.g AS g, COUNT(n) AS c", "SELECT g, COUNT(*) FROM nodes GROUP BY g"},
    {"MATCH (n:Person) RETURN n.id AS id ORDER BY n.v DESC LIMIT 10", "SELECT id FROM nodes ORDER BY v DESC LIMIT 10"},
};

void BM_Gql(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  World& w = world(state.range(1));
  const size_t want = w.sql(c.sql);
  auto got = w.gql(c.gql);
  if (!got) {
    // Reported, not hidden: the engine could not answer at this size.
    state.SkipWithError(got.error().c_str());
    // The state is already marked as skipped, so this loop ends without running an iteration.
    for (auto _ : state) {
    }
    return;
  }
  // Only the number of rows is compared, so the ORDER BY ... LIMIT 10 pair checks that ten rows
  // come back, not which ones.
  if (want != *got) {
    std::fprintf(stderr, "row counts differ: %zu vs %zu for %s\n", *got, want, c.gql);
    std::abort();
  }
  for (auto _ : state) benchmark::DoNotOptimize(w.gql(c.gql));
}
// Makes no comparison itself; the counts are checked in BM_Gql, so a run filtered to this
// benchmark alone checks nothing.
void BM_Sqlite(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  World& w = world(state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(w.sql(c.sql));
}
// The first list becomes range(0), the case, and the second range(1), the node count: 6 x 2 = 12
// runs for each side.
BENCHMARK(BM_Gql)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {10'000, 100'000}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {10'000, 100'000}})->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
