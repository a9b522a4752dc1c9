// A life-graph-like workload through QueryCoordinator::process_query (query text with `$name`
// parameters, as the life graph sends it) against SQLite holding the same rows in indexed node and
// edge tables, in the same run. Fixtures of 10,000 and 100,000 nodes (and 1,000,000 with
// KIVO_BENCH_MILLION=1): six node kinds, seven edge labels, five edges leaving each node. Each pair's results are checked equal once before timing;
// every case reports p50 and p99 latency (microseconds) beside Google Benchmark's mean and
// throughput, and once all ran, each engine case's p50 against SQLite's of the same run.
//
// SQLite runs on a file in WAL mode with synchronous=FULL, so that its commits are durable like the
// engine's (LMDB commits sync to disk).
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <expected>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <tuple>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sqlite_file.hpp"
#include "zazazizid/session/session.hpp"
#include "zazazizid/storage/graph_cache.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace {

using namespace zazazizid;
using Params = std::unordered_map<std::string, Value>;
using Clock = std::chrono::steady_clock;

const char* const kKinds[] = {"ACTION", "ENTITY", "EVENT", "CONDITION", "CONCEPT", "CATEGORY"};
const char* const kLabels[] = {"DEPENDS_ON", "PART_OF", "RELATES_TO", "CAUSES", "MENTIONS", "BLOCKS", "FOLLOWS"};
const char* const kStatus[] = {"open", "done", "waiting", "dropped"};
constexpr int kEdgesPerNode = 5;

std::string nid(int i) { return "n" + std::to_string(i); }

using bench::die;

struct Sql : bench::SqliteFile {
  using SqliteFile::SqliteFile;
  // The rows' first column, as text.
  std::vector<std::string> column(const std::string& q, const std::vector<std::string>& args) {
    sqlite3_stmt* st = prepare(q);
    for (size_t i = 0; i < args.size(); ++i) sqlite3_bind_text(st, static_cast<int>(i + 1), args[i].c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::string> out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      const auto* t = sqlite3_column_text(st, 0);
      out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
    }
    if (rc != SQLITE_DONE) die("step " + q);
    sqlite3_finalize(st);
    return out;
  }
};

// Bytes of a file, or of every file under a folder.
uint64_t bytes_under(const std::filesystem::path& p) {
  uint64_t total = 0;
  std::error_code ec;
  if (std::filesystem::is_regular_file(p, ec)) return std::filesystem::file_size(p, ec);
  for (const auto& e : std::filesystem::recursive_directory_iterator(p, ec))
    if (e.is_regular_file(ec)) total += e.file_size(ec);
  return total;
}

// What this process has handed to write calls so far (the "wchar" line of /proc/self/io): both
// stores write their pages and logs through them.
uint64_t bytes_written() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t v = 0;
  while (io >> key >> v)
    if (key == "wchar:") return v;
  return 0;
}

struct Fixture {
  int n = 0;
  std::filesystem::path dir;
  std::shared_ptr<session::QueryCoordinator> qc;
  std::string sid;
  std::unique_ptr<Sql> sql;
  int next_insert = 0;
  // Both stores' sizes once the graph is in them, before any write case.
  std::pair<uint64_t, uint64_t> built_sizes;

  explicit Fixture(int nodes) : n(nodes) {
    dir = std::filesystem::temp_directory_path() / ("zz_life_bench_" + std::to_string(::getpid()) + "_" + std::to_string(nodes));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "engine");
    auto c = session::QueryCoordinator::from_path(dir / "engine");
    if (!c) die(c.error());
    qc = *c;
    sid = *qc->create_session("bench", {});
    for (auto q : {"CREATE SCHEMA /life", "CREATE GRAPH /life/g", "SESSION SET GRAPH /life/g"}) run(q);
    sql = std::make_unique<Sql>(dir / "sqlite.db");
    sql->exec(
        "CREATE TABLE nodes(id TEXT PRIMARY KEY, kind TEXT NOT NULL, name TEXT, status TEXT, priority INTEGER);"
        "CREATE TABLE edges(id TEXT PRIMARY KEY, src TEXT NOT NULL, dst TEXT NOT NULL, label TEXT NOT NULL);");
    std::mt19937 rng(29);
    GraphCache g;
    g.reserve(nodes, static_cast<size_t>(nodes) * kEdgesPerNode, 6, 7);
    sql->exec("BEGIN");
    sqlite3_stmt* ins_node = nullptr;
    sqlite3_stmt* ins_edge = nullptr;
    sqlite3_prepare_v2(sql->db, "INSERT INTO nodes VALUES(?,?,?,?,?)", -1, &ins_node, nullptr);
    sqlite3_prepare_v2(sql->db, "INSERT INTO edges VALUES(?,?,?,?)", -1, &ins_edge, nullptr);
    for (int i = 0; i < nodes; ++i) {
      const std::string id = nid(i), kind = kKinds[i % 6], name = "item " + std::to_string(i), status = kStatus[rng() % 4];
      const int priority = static_cast<int>(rng() % 10);
      Node node = Node::with_labels(id, {kind});
      node.set_property("id", Value::string(id));
      node.set_property("name", Value::string(name));
      node.set_property("status", Value::string(status));
      node.set_property("priority", Value::number(priority));
      if (!g.add_node(node)) die("add node");
      sqlite3_bind_text(ins_node, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins_node, 2, kind.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins_node, 3, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins_node, 4, status.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(ins_node, 5, priority);
      if (sqlite3_step(ins_node) != SQLITE_DONE) die("sqlite insert node");
      sqlite3_reset(ins_node);
    }
    int e = 0;
    for (int i = 0; i < nodes; ++i)
      for (int k = 0; k < kEdgesPerNode; ++k) {
        const std::string id = "e" + std::to_string(e++), src = nid(i), dst = nid(static_cast<int>(rng() % nodes)),
                          label = kLabels[rng() % 7];
        if (!g.add_edge(Edge(id, src, dst, label))) continue;  // the graph keeps one such edge
        sqlite3_bind_text(ins_edge, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins_edge, 2, src.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins_edge, 3, dst.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins_edge, 4, label.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(ins_edge) != SQLITE_DONE) die("sqlite insert edge");
        sqlite3_reset(ins_edge);
      }
    sqlite3_finalize(ins_node);
    sqlite3_finalize(ins_edge);
    sql->exec("COMMIT; CREATE INDEX nodes_kind ON nodes(kind, priority); CREATE INDEX edges_src ON edges(src); CREATE INDEX edges_dst ON edges(dst);");
    if (auto r = qc->storage()->save_graph("/life/g", std::move(g)); !r) die(r.error().display());
    sql->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    built_sizes = {bytes_under(dir / "engine"), bytes_under(dir / "sqlite.db")};
    // The first change after the graph is read makes the working copy that later changes reuse: a
    // one-off cost, paid here so that the write cases time the steady state.
    run("MATCH (n {id: 'n0'}) SET n.priority = 0");
    // The property index the filtered label scans can use, as SQLite's (kind, priority) index.
    // KIVO_BENCH_NO_INDEX=1 leaves it out, to time the same scans without it. A build without
    // index statements reports its refusal once and scans.
    if (!std::getenv("KIVO_BENCH_NO_INDEX"))
      for (auto kind : kKinds)
        if (auto r = qc->process_query(fmt::format("CREATE INDEX {}_priority ON {} (priority)", kind, kind), sid); !r)
          std::fprintf(stderr, "bench: %s\n", r.error().c_str());
  }
  // One process must not open the same database twice: the cold-open case closes the fixture's.
  void close() { qc.reset(); }
  void reopen() {
    auto c = session::QueryCoordinator::from_path(dir / "engine");
    if (!c) die(c.error());
    qc = *c;
    sid = *qc->create_session("bench", {});
    run("SESSION SET GRAPH /life/g");
  }
  ~Fixture() {
    sql.reset();
    qc.reset();
    std::filesystem::remove_all(dir);
  }

  executor::QueryResult run(std::string_view q, Params p = {}) {
    auto r = qc->process_query(q, sid, std::move(p));
    if (!r) die(std::string(q) + " -> " + r.error());
    return std::move(*r);
  }
  // The first column of each row, as text; the error's text when the statement fails.
  // With `pairs`, the first two columns joined by "=" (a whole number as SQLite writes it).
  std::expected<std::vector<std::string>, std::string> texts(std::string_view q, Params p = {}, bool pairs = false) {
    auto got = qc->process_query(q, sid, std::move(p));
    if (!got) return std::unexpected(got.error());
    auto& r = *got;
    std::vector<std::string> out;
    auto text = [](const Value* v) {
      if (!v) return std::string();
      if (v->kind() == Value::Kind::String) return v->as_string();
      if (v->kind() == Value::Kind::Number) return fmt::format("{}", static_cast<int64_t>(v->as_number()));
      return v->display();
    };
    for (const auto& row : r.rows) {
      const Value* v = !row.positional_values.empty() ? &row.positional_values[0] : r.variables.empty() ? nullptr : row.get_value(r.variables[0]);
      if (!pairs) {
        out.push_back(!v ? "" : v->kind() == Value::Kind::String ? v->as_string() : v->display());
        continue;
      }
      const Value* w = r.variables.size() < 2 ? nullptr : row.get_value(r.variables[1]);
      out.push_back(text(v) + "=" + text(w));
    }
    return out;
  }
};

// The fixtures' sizes: 10,000 and 100,000 nodes, and 1,000,000 with KIVO_BENCH_MILLION=1 (its
// fixture takes a few GiB and minutes to build).
void life_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10'000)->Arg(100'000);
  if (const char* m = std::getenv("KIVO_BENCH_MILLION"); m && std::string_view(m) == "1") b->Arg(1'000'000);
}

// Closed explicitly before the program ends (see main), while everything they use still exists.
std::map<int, std::unique_ptr<Fixture>>& fixtures() {
  static std::map<int, std::unique_ptr<Fixture>> all;
  return all;
}

Fixture& fixture(int n) {
  auto& f = fixtures()[n];
  if (!f) f = std::make_unique<Fixture>(n);
  return *f;
}

// Per-iteration latencies, reported as p50 and p99 counters.
struct Latency {
  std::vector<double> us;
  template <class F>
  void time(F&& f) {
    const auto t = Clock::now();
    f();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
  }
  void report(benchmark::State& st) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    st.counters["p50_us"] = us[us.size() / 2];
    st.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
  }
};

void check(std::vector<std::string> a, std::vector<std::string> b, const char* what) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  if (a != b) die(std::string(what) + ": results differ (" + std::to_string(a.size()) + " vs " + std::to_string(b.size()) + " rows)");
}

std::string pick(Fixture& f, uint64_t i) { return nid(static_cast<int>((i * 7919) % static_cast<uint64_t>(f.n))); }

// ---- the cases: each has the engine's text and SQLite's query

struct Case {
  const char* gql;
  const char* sql;
  // The parameter: an ACTION node's id (ids n0, n6, ... are ACTIONs).
  bool action_id = false;
};

const Case kLookupById{"MATCH (n:ACTION) WHERE n.id = $id RETURN n.name", "SELECT name FROM nodes WHERE id = ?1 AND kind = 'ACTION'", true};
const Case kLookupByMap{"MATCH (n {id: $id}) RETURN n.name", "SELECT name FROM nodes WHERE id = ?1"};
const Case kLabelFilter{"MATCH (n:EVENT) WHERE n.priority = 7 AND n.status = 'open' RETURN n.id",
                        "SELECT id FROM nodes WHERE kind = 'EVENT' AND priority = 7 AND status = 'open'"};
const Case kLabelRange{"MATCH (n:EVENT) WHERE n.priority >= 8 RETURN n.id", "SELECT id FROM nodes WHERE kind = 'EVENT' AND priority >= 8"};
const Case kOneHop{"MATCH (a)-[r]->(b) WHERE a.id = $id RETURN b.id", "SELECT dst FROM edges WHERE src = ?1"};
const Case kTwoHop{"MATCH (a)-[r]->(b)-[s]->(c) WHERE a.id = $id RETURN c.id",
                   "SELECT e2.dst FROM edges e1 JOIN edges e2 ON e2.src = e1.dst WHERE e1.src = ?1"};

void read_case(benchmark::State& st, const Case& c, bool engine) {
  auto& f = fixture(static_cast<int>(st.range(0)));
  auto arg = [&](uint64_t i) {
    std::string id = pick(f, i);
    if (c.action_id) id = nid(static_cast<int>(((i * 7919) % static_cast<uint64_t>(f.n)) / 6 * 6));
    return id;
  };
  const bool param = std::string(c.gql).find("$id") != std::string::npos;
  // A count's check: the SQLite side gives "key=count", the engine's first two columns are joined
  // the same way.
  const bool pairs = std::string_view(c.sql).find("|| '=' ||") != std::string_view::npos;
  auto gql = [&](uint64_t i) { return f.texts(c.gql, param ? Params{{"id", Value::string(arg(i))}} : Params{}, pairs); };
  auto sql = [&](uint64_t i) { return f.sql->column(c.sql, param ? std::vector<std::string>{arg(i)} : std::vector<std::string>{}); };
  auto first = gql(1);
  if (!first) {
    // Reported, not hidden: the engine could not answer at this size.
    st.SkipWithError(first.error().c_str());
    for (auto _ : st) {
    }
    return;
  }
  check(*first, sql(1), c.gql);
  Latency lat;
  uint64_t i = 0;
  for (auto _ : st) {
    ++i;
    lat.time([&] {
      if (engine) {
        auto r = gql(i);
        if (!r) die(r.error());
        benchmark::DoNotOptimize(r);
      } else {
        benchmark::DoNotOptimize(sql(i));
      }
    });
  }
  lat.report(st);
}

#define READ_BENCH(NAME, CASE)                                                          \
  void BM_##NAME##_Engine(benchmark::State& st) { read_case(st, CASE, true); }          \
  void BM_##NAME##_SQLite(benchmark::State& st) { read_case(st, CASE, false); }         \
  BENCHMARK(BM_##NAME##_Engine)->Apply(life_sizes)->Unit(benchmark::kMicrosecond); \
  BENCHMARK(BM_##NAME##_SQLite)->Apply(life_sizes)->Unit(benchmark::kMicrosecond);

// The incoming direction, as the life graph asks for a node's edges: the pinned node is on the
// right of the pattern.
const Case kOneHopIn{"MATCH (a)-[r]->(b {id: $id}) RETURN a.id", "SELECT src FROM edges WHERE dst = ?1"};
const Case kReach3{"MATCH (a)-[]{1,3}->(b) WHERE a.id = $id RETURN DISTINCT b.id",
                   "WITH RECURSIVE r(id, d) AS (SELECT ?1, 0 UNION SELECT e.dst, r.d + 1 FROM edges e JOIN r ON e.src = r.id WHERE r.d < 3) "
                   "SELECT DISTINCT id FROM r WHERE d > 0"};
// One kind, written as the life graph writes it (a label test in WHERE), newest names first.
const Case kLabelTop10{"MATCH (n) WHERE labels(n)[0] = 'EVENT' RETURN n.id ORDER BY n.name DESC LIMIT 10",
                       "SELECT id FROM nodes WHERE kind = 'EVENT' ORDER BY name DESC LIMIT 10"};
const Case kCountPerKind{"MATCH (n) RETURN labels(n)[0] AS kind, count(n) AS c", "SELECT kind, count(*) FROM nodes GROUP BY kind"};
// The same count with its grouping written out, and a count grouped by a property instead of a
// label. Their checks compare each group's count too (both sides give "key=count").
const Case kCountPerKindGroupBy{"MATCH (n) RETURN labels(n)[0] AS kind, COUNT(n) AS cnt GROUP BY kind",
                                "SELECT kind || '=' || count(*) FROM nodes GROUP BY kind"};
const Case kCountPerStatus{"MATCH (n) RETURN n.status AS status, count(n) AS c", "SELECT status || '=' || count(*) FROM nodes GROUP BY status"};
// Grouped by an expression of the node rather than one of its values (the fixture sets one node's
// priority on the engine's side only, so the expression is of the status).
const Case kCountPerStatusLength{"MATCH (n) RETURN size(n.status) AS len, count(n) AS c",
                                 "SELECT length(status) || '=' || count(*) FROM nodes GROUP BY length(status)"};

READ_BENCH(LookupById, kLookupById)
READ_BENCH(LookupByPropertyMap, kLookupByMap)
READ_BENCH(LabelScanFilter, kLabelFilter)
READ_BENCH(LabelRangeFilter, kLabelRange)
READ_BENCH(OneHop, kOneHop)
READ_BENCH(TwoHop, kTwoHop)
READ_BENCH(OneHopIncoming, kOneHopIn)
READ_BENCH(ReachWithin3, kReach3)
READ_BENCH(LabelOrderByLimit10, kLabelTop10)
READ_BENCH(CountPerKind, kCountPerKind)
READ_BENCH(CountPerKindGroupBy, kCountPerKindGroupBy)
READ_BENCH(CountPerStatus, kCountPerStatus)
READ_BENCH(CountPerStatusLength, kCountPerStatusLength)
// A WITH that only projects and filters, over one kind's nodes.
const Case kWithFilter{"MATCH (n:EVENT) WITH n.id AS id, n.priority AS p WHERE p >= 8 RETURN id",
                       "SELECT id FROM nodes WHERE kind = 'EVENT' AND priority >= 8"};
READ_BENCH(WithFilter, kWithFilter)

// ---- writes through query text: a node, an edge between two nodes found by id, a property SET by
// id, a DETACH DELETE by id. Each statement is its own durable commit on both sides.

// Times `statement(f, i)` for i = 1, 2, ...; `prepare(f, i)`, when given, runs untimed before each.
// Without one, the bytes written per statement (its pages, its log and the share of the
// checkpoints it caused) are reported as written_KiB.
template <class Statement, class Prepare = std::nullptr_t>
void timed(benchmark::State& st, Statement statement, Prepare prepare = nullptr) {
  auto& f = fixture(static_cast<int>(st.range(0)));
  Latency lat;
  uint64_t i = 0;
  const uint64_t written = bytes_written();
  for (auto _ : st) {
    ++i;
    if constexpr (!std::is_same_v<Prepare, std::nullptr_t>) {
      st.PauseTiming();
      prepare(f, i);
      st.ResumeTiming();
    }
    lat.time([&] { statement(f, i); });
  }
  lat.report(st);
  if constexpr (std::is_same_v<Prepare, std::nullptr_t>)
    if (i) st.counters["written_KiB"] = static_cast<double>(bytes_written() - written) / 1024.0 / static_cast<double>(i);
}

std::string fresh_id(Fixture& f, const char* prefix) { return prefix + std::to_string(f.next_insert++); }

void BM_InsertNode_Engine(benchmark::State& st) {
  timed(st, [](Fixture& f, uint64_t) {
    const std::string id = fresh_id(f, "new");
    f.run("INSERT (:ACTION {id: $id, name: $name, status: 'open', priority: 1})", {{"id", Value::string(id)}, {"name", Value::string("task " + id)}});
  });
}
void BM_InsertNode_SQLite(benchmark::State& st) {
  timed(st, [](Fixture& f, uint64_t) {
    const std::string id = fresh_id(f, "sqlnew");
    f.sql->column("INSERT INTO nodes VALUES(?1, 'ACTION', ?2, 'open', 1)", {id, "task " + id});
  });
}

// The pair comes from a number no earlier run of the case used: Google Benchmark runs a case
// several times, and a second run of the same pairs would ask the engine for edges it already
// keeps (one per ends and label), which it does not write again.
uint64_t fresh_pair(Fixture& f) { return static_cast<uint64_t>(f.next_insert++); }

void BM_InsertEdgeById_Engine(benchmark::State& st) {
  timed(st, [](Fixture& f, uint64_t) {
    const uint64_t i = fresh_pair(f);
    f.run("MATCH (a {id: $a}), (b {id: $b}) INSERT (a)-[:RELATES_TO {n: $n}]->(b)",
          {{"a", Value::string(pick(f, i))}, {"b", Value::string(pick(f, i * 31 + 5))}, {"n", Value::number(static_cast<double>(i))}});
  });
}
void BM_InsertEdgeById_SQLite(benchmark::State& st) {
  timed(st, [](Fixture& f, uint64_t) {
    const uint64_t i = fresh_pair(f);
    f.sql->column("INSERT INTO edges SELECT ?3, a.id, b.id, 'RELATES_TO' FROM nodes a, nodes b WHERE a.id = ?1 AND b.id = ?2",
                  {pick(f, i), pick(f, i * 31 + 5), fresh_id(f, "sqle")});
  });
}

// Every SET writes a value no node held before (the nodes picked come round again, and a case runs
// several times on one fixture): a SET of the value held changes nothing, which SQLite then writes
// no page for and the engine commits nothing for.
std::string fresh_status(Fixture& f) { return "s" + std::to_string(f.next_insert++); }

void BM_SetById_Engine(benchmark::State& st) {
  timed(st, [](Fixture& f, uint64_t i) {
    f.run("MATCH (n {id: $id}) SET n.status = $status", {{"id", Value::string(pick(f, i))}, {"status", Value::string(fresh_status(f))}});
  });
}
void BM_SetById_SQLite(benchmark::State& st) {
  timed(st, [](Fixture& f, uint64_t i) { f.sql->column("UPDATE nodes SET status = ?2 WHERE id = ?1", {pick(f, i), fresh_status(f)}); });
}
// The same SET after a WITH stage that passes the node on. SQLite runs the same UPDATE as for
// SetById.
void BM_SetByIdThroughWith_Engine(benchmark::State& st) {
  timed(st, [](Fixture& f, uint64_t i) {
    f.run("MATCH (n {id: $id}) WITH n SET n.status = $status", {{"id", Value::string(pick(f, i))}, {"status", Value::string(fresh_status(f))}});
  });
}
void BM_SetByIdThroughWith_SQLite(benchmark::State& st) { BM_SetById_SQLite(st); }
// A SET of the one node of a kind found by its name, passed on through a WITH and an UNWIND stage:
// the rows (every node of the kind read) cost more than the change.
void BM_SetByNameThroughUnwind_Engine(benchmark::State& st) {
  timed(st, [](Fixture& f, uint64_t i) {
    f.run("MATCH (n:EVENT) WHERE n.name = 'item 2' WITH collect(n) AS ns UNWIND ns AS x SET x.status = $status", {{"status", Value::string(fresh_status(f))}});
  });
}
void BM_SetByNameThroughUnwind_SQLite(benchmark::State& st) {
  timed(st, [](Fixture& f, uint64_t i) {
    f.sql->column("UPDATE nodes SET status = ?1 WHERE kind = 'EVENT' AND name = 'item 2'", {fresh_status(f)});
  });
}

// The filtered label scan right after a change of one of that label's nodes (untimed): the scan
// reads the declared index as the change left it. Every answer is checked, untimed and on the state
// the scan read, against `plain`: the same filter written so that no index serves it. Each side is
// checked against itself, not against the other store: the SET cases before this one ran a
// different number of changes on each.
template <class Scan, class Plain, class Change>
void scan_after_change(benchmark::State& st, Scan scan, Plain plain, Change change) {
  std::vector<std::string> got;
  bool unchecked = false;
  size_t rows = 0;
  auto verify = [&](Fixture& f) {
    if (!unchecked) return;
    check(got, plain(f), "filtered label scan after a change");
    rows += got.size();
    unchecked = false;
  };
  timed(
      st, [&](Fixture& f, uint64_t) { got = scan(f); unchecked = true; },
      [&](Fixture& f, uint64_t i) {
        verify(f);
        change(f, static_cast<int>((i * 7919) % static_cast<uint64_t>(f.n)) / 6 * 6 + 2, i % 10);  // an EVENT
      });
  verify(fixture(static_cast<int>(st.range(0))));
  if (st.iterations() > 0 && rows == 0) die("filtered label scan after a change: every answer was empty");
}

void BM_IndexedScanAfterSet_Engine(benchmark::State& st) {
  auto rows = [](Fixture& f, const char* q) {
    auto r = f.texts(q);
    if (!r) die(std::string(q) + " -> " + r.error());
    return std::move(*r);
  };
  scan_after_change(
      st, [&](Fixture& f) { return rows(f, kLabelFilter.gql); },
      [&](Fixture& f) { return rows(f, "MATCH (n:EVENT) WHERE n.priority + 0 = 7 AND n.status = 'open' RETURN n.id"); },
      [](Fixture& f, int node, uint64_t p) {
        f.run("MATCH (n {id: $id}) SET n.priority = $p", {{"id", Value::string(nid(node))}, {"p", Value::number(static_cast<double>(p))}});
      });
}
void BM_IndexedScanAfterSet_SQLite(benchmark::State& st) {
  scan_after_change(
      st, [](Fixture& f) { return f.sql->column(kLabelFilter.sql, {}); },
      [](Fixture& f) { return f.sql->column("SELECT id FROM nodes NOT INDEXED WHERE kind = 'EVENT' AND priority + 0 = 7 AND status = 'open'", {}); },
      [](Fixture& f, int node, uint64_t p) { f.sql->column("UPDATE nodes SET priority = ?2 WHERE id = ?1", {nid(node), std::to_string(p)}); });
}

// Deletes a node the same kind of statement inserted just before (untimed), with an edge, so the
// fixture keeps its size.
void BM_DetachDeleteById_Engine(benchmark::State& st) {
  std::string id;
  timed(
      st, [&](Fixture& f, uint64_t) { f.run("MATCH (n {id: $id}) DETACH DELETE n", {{"id", Value::string(id)}}); },
      [&](Fixture& f, uint64_t) {
        id = fresh_id(f, "gone");
        f.run("MATCH (a {id: 'n1'}) INSERT (a)-[:BLOCKS]->(:ACTION {id: $id, name: 'x'})", {{"id", Value::string(id)}});
      });
}
void BM_DetachDeleteById_SQLite(benchmark::State& st) {
  std::string id;
  timed(
      st,
      [&](Fixture& f, uint64_t) {
        f.sql->exec("BEGIN");
        f.sql->column("DELETE FROM edges WHERE src = ?1 OR dst = ?1", {id});
        f.sql->column("DELETE FROM nodes WHERE id = ?1", {id});
        f.sql->exec("COMMIT");
      },
      [&](Fixture& f, uint64_t) {
        id = fresh_id(f, "sqlgone");
        f.sql->column("INSERT INTO nodes VALUES(?1, 'ACTION', 'x', NULL, NULL)", {id});
        f.sql->column("INSERT INTO edges VALUES(?1, 'n1', ?2, 'BLOCKS')", {"e" + id, id});
      });
}

// Cold open in this process: open the database and answer one lookup by id (p50_us); its close,
// timed apart (close_p50_us), is what the next open relies on.
void BM_ColdOpen_Engine(benchmark::State& st) {
  auto& f = fixture(static_cast<int>(st.range(0)));
  const auto path = f.dir / "engine";
  f.close();
  Latency lat, close;
  for (auto _ : st) {
    std::shared_ptr<session::QueryCoordinator> open;
    lat.time([&] {
      auto qc = session::QueryCoordinator::from_path(path);
      if (!qc) die(qc.error());
      auto sid = (*qc)->create_session("bench", {});
      if (auto r = (*qc)->process_query("SESSION SET GRAPH /life/g", *sid); !r) die(r.error());
      auto r = (*qc)->process_query("MATCH (n:ACTION) WHERE n.id = $id RETURN n.name", *sid, {{"id", Value::string("n6")}});
      if (!r || r->rows.size() != 1) die("cold lookup");
      open = std::move(*qc);
    });
    close.time([&] { open.reset(); });
  }
  lat.report(st);
  std::sort(close.us.begin(), close.us.end());
  if (!close.us.empty()) st.counters["close_p50_us"] = close.us[close.us.size() / 2];
  f.reopen();
}
void BM_ColdOpen_SQLite(benchmark::State& st) {
  auto& f = fixture(static_cast<int>(st.range(0)));
  Latency lat, close;
  for (auto _ : st) {
    std::optional<Sql> s;
    lat.time([&] {
      s.emplace(f.dir / "sqlite.db");
      if (s->column("SELECT name FROM nodes WHERE id = ?1 AND kind = 'ACTION'", {"n6"}).size() != 1) die("cold sqlite lookup");
    });
    close.time([&] { s.reset(); });
  }
  lat.report(st);
  std::sort(close.us.begin(), close.us.end());
  if (!close.us.empty()) st.counters["close_p50_us"] = close.us[close.us.size() / 2];
}

// 10,000 inserts in one transaction: each iteration is one transaction, one durable commit.
constexpr int kInsertsPerTransaction = 10'000;

void BM_InsertTransaction10k_Engine(benchmark::State& st) {
  timed(st, [](Fixture& f, uint64_t) {
    f.run("START TRANSACTION");
    for (int k = 0; k < kInsertsPerTransaction; ++k) {
      const std::string id = fresh_id(f, "txn");
      f.run("INSERT (:ACTION {id: $id, name: $name, status: 'open', priority: 1})", {{"id", Value::string(id)}, {"name", Value::string("task " + id)}});
    }
    f.run("COMMIT");
  });
}
void BM_InsertTransaction10k_SQLite(benchmark::State& st) {
  timed(st, [](Fixture& f, uint64_t) {
    f.sql->exec("BEGIN");
    for (int k = 0; k < kInsertsPerTransaction; ++k) {
      const std::string id = fresh_id(f, "sqltxn");
      f.sql->column("INSERT INTO nodes VALUES(?1, 'ACTION', ?2, 'open', 1)", {id, "task " + id});
    }
    f.sql->exec("COMMIT");
  });
}

// A short transaction, START TRANSACTION then two statements then COMMIT, against the same two
// statements each its own durable commit (the graph's size should cost the transaction nothing it
// does not cost the commits): two INSERTs, and an INSERT with a MATCH ... SET of a stored node.
// SQLite runs the same transaction. Each iteration's rows are read back, untimed, on both sides.
enum class Short { TwoInserts, InsertAndSet };

void short_statements(Fixture& f, Short kind, uint64_t i, const std::string& id) {
  const Params insert{{"id", Value::string(id)}, {"name", Value::string("task " + id)}};
  f.run("INSERT (:ACTION {id: $id, name: $name, status: 'open', priority: 1})", insert);
  if (kind == Short::TwoInserts)
    f.run("INSERT (:ACTION {id: $id, name: $name, status: 'open', priority: 1})",
          {{"id", Value::string(id + "b")}, {"name", Value::string("task " + id + "b")}});
  else
    f.run("MATCH (n {id: $id}) SET n.status = $status", {{"id", Value::string(pick(f, i))}, {"status", Value::string(id)}});
}

// The rows a short transaction's statements left, as the engine and SQLite read them back.
void check_short(Fixture& f, Short kind, uint64_t i, const std::string& id, bool sqlite) {
  const std::string second = kind == Short::TwoInserts ? id + "b" : pick(f, i);
  const std::vector<std::string> want = {kind == Short::TwoInserts ? "open" : id};
  if (sqlite) {
    if (f.sql->column("SELECT status FROM nodes WHERE id = ?1", {id}) != std::vector<std::string>{"open"} ||
        f.sql->column("SELECT status FROM nodes WHERE id = ?1", {second}) != want)
      die("SQLite's short transaction left other rows");
    return;
  }
  auto first = f.texts("MATCH (n {id: $id}) RETURN n.status", {{"id", Value::string(id)}});
  auto other = f.texts("MATCH (n {id: $id}) RETURN n.status", {{"id", Value::string(second)}});
  if (!first || *first != std::vector<std::string>{"open"} || !other || *other != want) die("the engine's short transaction left other rows");
}

void short_case(benchmark::State& st, Short kind, bool transaction) {
  std::string id;
  uint64_t last = 0;
  Fixture& fx = fixture(static_cast<int>(st.range(0)));
  const uint64_t copies = fx.qc->storage()->graph_copies();
  timed(st, [&](Fixture& f, uint64_t i) {
    id = fresh_id(f, "short");
    last = i;
    if (transaction) f.run("START TRANSACTION");
    short_statements(f, kind, i, id);
    if (transaction) f.run("COMMIT");
  });
  if (!last) return;
  check_short(fx, kind, last, id, false);
  // Whole copies of the graph a statement's working graph was made from, per iteration.
  st.counters["graph_copies"] = static_cast<double>(fx.qc->storage()->graph_copies() - copies) / static_cast<double>(last);
}

void short_case_sqlite(benchmark::State& st, Short kind) {
  std::string id;
  uint64_t last = 0;
  timed(st, [&](Fixture& f, uint64_t i) {
    id = fresh_id(f, "sqlshort");
    last = i;
    f.sql->exec("BEGIN");
    f.sql->column("INSERT INTO nodes VALUES(?1, 'ACTION', ?2, 'open', 1)", {id, "task " + id});
    if (kind == Short::TwoInserts) f.sql->column("INSERT INTO nodes VALUES(?1, 'ACTION', ?2, 'open', 1)", {id + "b", "task " + id + "b"});
    else f.sql->column("UPDATE nodes SET status = ?2 WHERE id = ?1", {pick(f, i), id});
    f.sql->exec("COMMIT");
  });
  if (last) check_short(fixture(static_cast<int>(st.range(0))), kind, last, id, true);
}

void BM_ShortTransactionTwoInserts_Engine(benchmark::State& st) { short_case(st, Short::TwoInserts, true); }
void BM_ShortTransactionTwoInserts_CommittedOneByOne(benchmark::State& st) { short_case(st, Short::TwoInserts, false); }
void BM_ShortTransactionTwoInserts_SQLite(benchmark::State& st) { short_case_sqlite(st, Short::TwoInserts); }
void BM_ShortTransactionInsertAndSet_Engine(benchmark::State& st) { short_case(st, Short::InsertAndSet, true); }
void BM_ShortTransactionInsertAndSet_CommittedOneByOne(benchmark::State& st) { short_case(st, Short::InsertAndSet, false); }
void BM_ShortTransactionInsertAndSet_SQLite(benchmark::State& st) { short_case_sqlite(st, Short::InsertAndSet); }

// A whole graph through statements, as an importer writes it: every node by INSERT, then every edge
// by MATCH of its two ends by id and INSERT, all in one transaction with one durable commit, into a
// graph of its own; SQLite inserts the same rows in one transaction into tables of its own, indexed
// as the fixture's, each statement prepared from its text as the engine parses its own.
// `graph_loads` counts the iterations, so that each one writes a graph of its own.
int graph_loads = 0;

struct LoadRow {
  std::string id, kind, name, status;
  int priority;
};
struct LoadEdge {
  std::string src, dst;
  const char* label;
};

std::pair<std::vector<LoadRow>, std::vector<LoadEdge>> load_rows(int nodes) {
  std::mt19937 rng(31);
  std::vector<LoadRow> rows;
  std::vector<LoadEdge> edges;
  std::set<std::tuple<int, int, int>> kept;
  for (int i = 0; i < nodes; ++i)
    rows.push_back({nid(i), kKinds[i % 6], "item " + std::to_string(i), kStatus[rng() % 4], static_cast<int>(rng() % 10)});
  for (int i = 0; i < nodes; ++i)
    for (int k = 0; k < kEdgesPerNode; ++k) {
      const int dst = static_cast<int>(rng() % nodes), label = static_cast<int>(rng() % 7);
      // The graph keeps one edge per ends and label: SQLite gets the same edges.
      if (kept.emplace(i, dst, label).second) edges.push_back({nid(i), nid(dst), kLabels[label]});
    }
  return {std::move(rows), std::move(edges)};
}

void BM_LoadGraphThroughStatements_Engine(benchmark::State& st) {
  auto& f = fixture(10'000);
  const auto [rows, edges] = load_rows(static_cast<int>(st.range(0)));
  std::vector<std::string> edge_texts;
  for (const char* label : kLabels) edge_texts.push_back(fmt::format("MATCH (a {{id: $a}}), (b {{id: $b}}) INSERT (a)-[:{}]->(b)", label));
  Latency lat;
  for (auto _ : st) {
    st.PauseTiming();
    const std::string graph = fmt::format("/life/load{}", graph_loads++);
    f.run("CREATE GRAPH " + graph);
    f.run("SESSION SET GRAPH " + graph);
    const uint64_t before = bytes_under(f.dir / "engine");
    st.ResumeTiming();
    lat.time([&] {
      f.run("START TRANSACTION");
      for (const auto& r : rows)
        f.run("INSERT (:" + r.kind + " {id: $id, name: $name, status: $status, priority: $priority})",
              {{"id", Value::string(r.id)}, {"name", Value::string(r.name)}, {"status", Value::string(r.status)},
               {"priority", Value::number(r.priority)}});
      for (const auto& e : edges)
        f.run(edge_texts[static_cast<size_t>(std::find(std::begin(kLabels), std::end(kLabels), std::string_view(e.label)) - std::begin(kLabels))],
              {{"a", Value::string(e.src)}, {"b", Value::string(e.dst)}});
      f.run("COMMIT");
    });
    st.PauseTiming();
    st.counters["store_growth_MiB"] = static_cast<double>(bytes_under(f.dir / "engine") - before) / 1048576.0;
    auto count = f.texts("MATCH (a)-[e]->(b) RETURN count(e)");
    if (!count || count->size() != 1 || (*count)[0] != std::to_string(edges.size())) die("the loaded graph lacks edges");
    f.run("SESSION SET GRAPH /life/g");
    st.ResumeTiming();
  }
  lat.report(st);
}
// `prepared`: each of SQLite's two statements is prepared once and bound anew for every row, the
// fastest batched insert it offers; else prepared from its text for every row.
void load_sqlite(benchmark::State& st, bool prepared) {
  auto& f = fixture(10'000);
  const auto [rows, edges] = load_rows(static_cast<int>(st.range(0)));
  Latency lat;
  for (auto _ : st) {
    st.PauseTiming();
    const int g = graph_loads++;
    f.sql->exec(fmt::format(
        "CREATE TABLE nodes{0}(id TEXT PRIMARY KEY, kind TEXT NOT NULL, name TEXT, status TEXT, priority INTEGER);"
        "CREATE TABLE edges{0}(id INTEGER PRIMARY KEY, src TEXT NOT NULL, dst TEXT NOT NULL, label TEXT NOT NULL);"
        "CREATE INDEX nodes{0}_kind ON nodes{0}(kind, priority); CREATE INDEX edges{0}_src ON edges{0}(src); CREATE INDEX edges{0}_dst ON edges{0}(dst);",
        g));
    const std::string node_text = fmt::format("INSERT INTO nodes{}(id, kind, name, status, priority) VALUES(?1, ?2, ?3, ?4, ?5)", g);
    const std::string edge_text =
        fmt::format("INSERT INTO edges{0}(src, dst, label) SELECT a.id, b.id, ?3 FROM nodes{0} a, nodes{0} b WHERE a.id = ?1 AND b.id = ?2", g);
    auto stored = [&] {
      f.sql->exec("PRAGMA wal_checkpoint(TRUNCATE)");
      return bytes_under(f.dir / "sqlite.db");
    };
    const uint64_t before = stored();
    st.ResumeTiming();
    lat.time([&] {
      f.sql->exec("BEGIN");
      if (prepared) {
        sqlite3_stmt* node = nullptr;
        sqlite3_stmt* edge = nullptr;
        if (sqlite3_prepare_v2(f.sql->db, node_text.c_str(), -1, &node, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(f.sql->db, edge_text.c_str(), -1, &edge, nullptr) != SQLITE_OK)
          die("prepare load");
        auto step = [](sqlite3_stmt* s, const std::vector<std::string>& args) {
          for (size_t i = 0; i < args.size(); ++i) sqlite3_bind_text(s, static_cast<int>(i + 1), args[i].c_str(), -1, SQLITE_TRANSIENT);
          if (sqlite3_step(s) != SQLITE_DONE) die("sqlite load");
          sqlite3_reset(s);
        };
        for (const auto& r : rows) step(node, {r.id, r.kind, r.name, r.status, std::to_string(r.priority)});
        for (const auto& e : edges) step(edge, {e.src, e.dst, e.label});
        sqlite3_finalize(node);
        sqlite3_finalize(edge);
      } else {
        for (const auto& r : rows) f.sql->column(node_text, {r.id, r.kind, r.name, r.status, std::to_string(r.priority)});
        for (const auto& e : edges) f.sql->column(edge_text, {e.src, e.dst, e.label});
      }
      f.sql->exec("COMMIT");
    });
    st.PauseTiming();
    // An edge whose end is missing inserts nothing: a load that stored fewer would only look faster.
    if (f.sql->column(fmt::format("SELECT count(*) FROM edges{}", g), {}) != std::vector<std::string>{std::to_string(edges.size())})
      die("the SQLite load lacks edges");
    st.counters["store_growth_MiB"] = static_cast<double>(stored() - before) / 1048576.0;
    st.ResumeTiming();
  }
  lat.report(st);
}
void BM_LoadGraphThroughStatements_SQLite(benchmark::State& st) { load_sqlite(st, false); }
void BM_LoadGraphThroughStatements_SQLitePrepared(benchmark::State& st) { load_sqlite(st, true); }
BENCHMARK(BM_LoadGraphThroughStatements_Engine)->Apply(life_sizes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadGraphThroughStatements_SQLite)->Apply(life_sizes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadGraphThroughStatements_SQLitePrepared)->Apply(life_sizes)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- a new process: open the store and answer one lookup by id, then (reported apart) count
// every node. The child reports its own times, peak resident memory and anonymous memory; the parent
// keeps its own store open meanwhile, as another process would.

struct ChildReport {
  double lookup_us = 0, lookup_rss_kib = 0, lookup_anon_kib = 0, label_us = 0, label_rss_kib = 0, label_anon_kib = 0, scan_us = 0,
         scan_rss_kib = 0, scan_anon_kib = 0;
};

// The one-label reads of a new process, after its first lookup and before its count of everything:
// one kind's top 10 and that kind's count, as the life graph writes them.
const Case kColdLabelCount{"MATCH (n) WHERE labels(n)[0] = 'EVENT' RETURN count(n)", "SELECT count(*) FROM nodes WHERE kind = 'EVENT'"};
// Or, for the kinds ending in "-edges", one edge label's reads: the top 10 of the nodes its edges
// lead to, and its count. The kind "engine-edges-whole" reads the whole graph first, inside the
// same timing, which is what such a read cost before the store listed edges by label. (SQLite has no
// index on the label: its side scans the edge table.)
const Case kColdEdgeTop10{"MATCH (a)-[e:BLOCKS]->(b) RETURN b.name ORDER BY b.name DESC LIMIT 10",
                          "SELECT b.name FROM edges e JOIN nodes b ON b.id = e.dst WHERE e.label = 'BLOCKS' ORDER BY b.name DESC LIMIT 10"};
const Case kColdEdgeCount{"MATCH (a)-[e:BLOCKS]->(b) RETURN count(e)", "SELECT count(*) FROM edges WHERE label = 'BLOCKS'"};
// Or, for the kinds ending in "-kinds", the count per kind over all nodes. The kind
// "engine-kinds-whole" reads the whole graph first, inside the same timing, which is what the count
// cost before such reads went to the stored nodes alone.
const char* const kReadWhole = "MATCH (a)-[e]->(b) RETURN count(e)";

// A figure of /proc/self/status, in KiB: this process image's own (getrusage's peak would keep the
// forking parent's across exec).
double status_kib(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  double kib = 0;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') kib = std::strtod(line + n + 1, nullptr);
  std::fclose(f);
  return kib;
}
double peak_rss_kib() { return status_kib("VmHWM"); }
// Anonymous resident memory (heap and the graph's own blocks), apart from the store's mapped pages,
// which count as page cache.
double anon_kib() { return status_kib("RssAnon"); }

// The child's side: prints one line "lookup_us rss_kib anon_kib label_us rss_kib anon_kib scan_us
// rss_kib anon_kib".
int cold_child(const std::string& kind, const std::filesystem::path& dir) {
  ChildReport r;
  const auto t0 = Clock::now();
  const bool edges = kind.find("-edges") != std::string::npos;
  const std::vector<const Case*> reads = kind.find("-kinds") != std::string::npos ? std::vector{&kCountPerKind}
                                         : edges ? std::vector{&kColdEdgeTop10, &kColdEdgeCount}
                                                 : std::vector{&kLabelTop10, &kColdLabelCount};
  if (kind.starts_with("engine")) {
    auto qc = session::QueryCoordinator::from_path(dir / "engine");
    if (!qc) die(qc.error());
    auto sid = (*qc)->create_session("bench", {});
    if (auto x = (*qc)->process_query("SESSION SET GRAPH /life/g", *sid); !x) die(x.error());
    auto x = (*qc)->process_query("MATCH (n:ACTION) WHERE n.id = $id RETURN n.name", *sid, {{"id", Value::string("n6")}});
    if (!x || x->rows.size() != 1) die("cold lookup");
    r.lookup_us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    r.lookup_rss_kib = peak_rss_kib();
    r.lookup_anon_kib = anon_kib();
    const auto tl = Clock::now();
    if (kind.ends_with("-whole"))
      if (auto w = (*qc)->process_query(kReadWhole, *sid); !w) die(w.error());
    for (const Case* c : reads)
      if (auto y = (*qc)->process_query(c->gql, *sid); !y || y->rows.empty()) die(y ? "cold label read" : y.error());
    r.label_us = std::chrono::duration<double, std::micro>(Clock::now() - tl).count();
    r.label_rss_kib = peak_rss_kib();
    r.label_anon_kib = anon_kib();
    const auto t1 = Clock::now();
    auto all = (*qc)->process_query("MATCH (n) RETURN count(n)", *sid);
    if (!all) die(all.error());
    r.scan_us = std::chrono::duration<double, std::micro>(Clock::now() - t1).count();
    r.scan_rss_kib = peak_rss_kib();
    r.scan_anon_kib = anon_kib();
    std::printf("%.1f %.0f %.0f %.1f %.0f %.0f %.1f %.0f %.0f\n", r.lookup_us, r.lookup_rss_kib, r.lookup_anon_kib, r.label_us, r.label_rss_kib,
                r.label_anon_kib, r.scan_us, r.scan_rss_kib, r.scan_anon_kib);
    std::fflush(stdout);
    std::_Exit(0);  // the report is out; the process's end is not part of it
  }
  {
    Sql s(dir / "sqlite.db");
    if (s.column("SELECT name FROM nodes WHERE id = ?1 AND kind = 'ACTION'", {"n6"}).size() != 1) die("cold sqlite lookup");
    r.lookup_us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    r.lookup_rss_kib = peak_rss_kib();
    r.lookup_anon_kib = anon_kib();
    const auto tl = Clock::now();
    for (const Case* c : reads)
      if (s.column(c->sql, {}).empty()) die("cold sqlite label read");
    r.label_us = std::chrono::duration<double, std::micro>(Clock::now() - tl).count();
    r.label_rss_kib = peak_rss_kib();
    r.label_anon_kib = anon_kib();
    const auto t1 = Clock::now();
    s.column("SELECT count(*) FROM nodes", {});
    r.scan_us = std::chrono::duration<double, std::micro>(Clock::now() - t1).count();
    r.scan_rss_kib = peak_rss_kib();
    r.scan_anon_kib = anon_kib();
  }
  std::printf("%.1f %.0f %.0f %.1f %.0f %.0f %.1f %.0f %.0f\n", r.lookup_us, r.lookup_rss_kib, r.lookup_anon_kib, r.label_us, r.label_rss_kib,
                r.label_anon_kib, r.scan_us, r.scan_rss_kib, r.scan_anon_kib);
  return 0;
}

ChildReport run_child(const std::string& kind, const std::filesystem::path& dir) {
  int fds[2];
  if (::pipe(fds) != 0) die("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execl("/proc/self/exe", "life_graph_bench", "--cold-child", kind.c_str(), dir.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("cold child failed: " + out);
  ChildReport r;
  std::istringstream in(out);
  in >> r.lookup_us >> r.lookup_rss_kib >> r.lookup_anon_kib >> r.label_us >> r.label_rss_kib >> r.label_anon_kib >> r.scan_us >>
      r.scan_rss_kib >> r.scan_anon_kib;
  if (!in) die("cold child report: " + out);
  return r;
}

void cold_process(benchmark::State& st, const char* kind) {
  auto& f = fixture(static_cast<int>(st.range(0)));
  // "-alone": the fixture's own store is closed while the child runs, so that the child opens the
  // store alone, after a clean close, as a program's next start does.
  const bool alone = std::string_view(kind).ends_with("-alone");
  if (alone) f.close();
  Latency lat, label, scan;
  ChildReport last;
  for (auto _ : st) {
    last = run_child(kind, f.dir);
    lat.us.push_back(last.lookup_us);
    label.us.push_back(last.label_us);
    scan.us.push_back(last.scan_us);
  }
  lat.report(st);
  for (auto [name, l] : {std::pair{"label_p50_us", &label}, std::pair{"scan_p50_us", &scan}}) {
    std::sort(l->us.begin(), l->us.end());
    if (!l->us.empty()) st.counters[name] = l->us[l->us.size() / 2];
  }
  st.counters["lookup_rss_MiB"] = last.lookup_rss_kib / 1024.0;
  st.counters["lookup_anon_MiB"] = last.lookup_anon_kib / 1024.0;
  st.counters["label_rss_MiB"] = last.label_rss_kib / 1024.0;
  st.counters["label_anon_MiB"] = last.label_anon_kib / 1024.0;
  st.counters["scan_rss_MiB"] = last.scan_rss_kib / 1024.0;
  st.counters["scan_anon_MiB"] = last.scan_anon_kib / 1024.0;
  if (alone) f.reopen();
}
void BM_NewProcessOpenLookup_Engine(benchmark::State& st) { cold_process(st, "engine"); }
void BM_NewProcessOpenLookup_SQLite(benchmark::State& st) { cold_process(st, "sqlite"); }
// The same, opened while no other process has the store open.
void BM_NewProcessOpenLookupAlone_Engine(benchmark::State& st) { cold_process(st, "engine-alone"); }
void BM_NewProcessOpenLookupAlone_SQLite(benchmark::State& st) { cold_process(st, "sqlite-alone"); }
// The same children reading one edge label instead (label_p50_us): through the store's edge label
// index, through the whole graph, and SQLite.
void BM_NewProcessEdgeLabel_Engine(benchmark::State& st) { cold_process(st, "engine-edges"); }
void BM_NewProcessEdgeLabel_WholeGraph(benchmark::State& st) { cold_process(st, "engine-edges-whole"); }
void BM_NewProcessEdgeLabel_SQLite(benchmark::State& st) { cold_process(st, "sqlite-edges"); }
// And counting the nodes of each kind (label_p50_us): from the stored nodes alone, through the whole
// graph, and SQLite (through its index on the kind).
void BM_NewProcessCountPerKind_Engine(benchmark::State& st) { cold_process(st, "engine-kinds"); }
void BM_NewProcessCountPerKind_WholeGraph(benchmark::State& st) { cold_process(st, "engine-kinds-whole"); }
void BM_NewProcessCountPerKind_SQLite(benchmark::State& st) { cold_process(st, "sqlite-kinds"); }

#define WRITE_BENCH(NAME)                                                                   \
  BENCHMARK(BM_##NAME##_Engine)->Apply(life_sizes)->Unit(benchmark::kMicrosecond); \
  BENCHMARK(BM_##NAME##_SQLite)->Apply(life_sizes)->Unit(benchmark::kMicrosecond);

WRITE_BENCH(InsertNode)
WRITE_BENCH(InsertEdgeById)
WRITE_BENCH(SetById)
WRITE_BENCH(SetByIdThroughWith)
WRITE_BENCH(SetByNameThroughUnwind)
WRITE_BENCH(DetachDeleteById)
WRITE_BENCH(IndexedScanAfterSet)
WRITE_BENCH(ColdOpen)
BENCHMARK(BM_NewProcessOpenLookup_Engine)->Apply(life_sizes)->Iterations(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewProcessOpenLookup_SQLite)->Apply(life_sizes)->Iterations(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewProcessOpenLookupAlone_Engine)->Apply(life_sizes)->Iterations(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewProcessOpenLookupAlone_SQLite)->Apply(life_sizes)->Iterations(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewProcessEdgeLabel_Engine)->Apply(life_sizes)->Iterations(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewProcessEdgeLabel_WholeGraph)->Apply(life_sizes)->Iterations(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewProcessEdgeLabel_SQLite)->Apply(life_sizes)->Iterations(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewProcessCountPerKind_Engine)->Apply(life_sizes)->Iterations(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewProcessCountPerKind_WholeGraph)->Apply(life_sizes)->Iterations(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewProcessCountPerKind_SQLite)->Apply(life_sizes)->Iterations(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InsertTransaction10k_Engine)->Apply(life_sizes)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertTransaction10k_SQLite)->Apply(life_sizes)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShortTransactionTwoInserts_Engine)->Apply(life_sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShortTransactionTwoInserts_CommittedOneByOne)->Apply(life_sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShortTransactionTwoInserts_SQLite)->Apply(life_sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShortTransactionInsertAndSet_Engine)->Apply(life_sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShortTransactionInsertAndSet_CommittedOneByOne)->Apply(life_sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShortTransactionInsertAndSet_SQLite)->Apply(life_sizes)->Unit(benchmark::kMicrosecond);


// The console's report as usual, keeping each case's p50 by its name: once every case ran, each
// engine case's p50 is given against SQLite's of the same case and fixture in the same run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // As Google Benchmark's own console output: colour on a terminal only, counters on each line.
  RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("p50_us");
      if (r.run_type == Run::RT_Iteration && it != r.counters.end()) p50_[r.benchmark_name()] = it->second.value;
    }
  }
  void print_ratios() const {
    static constexpr std::string_view kEngine = "_Engine/";
    for (const auto& [name, engine] : p50_) {
      const size_t at = name.find(kEngine);
      if (at == std::string::npos) continue;
      const std::string rest = name.substr(at + kEngine.size());
      auto sqlite = p50_.find(name.substr(0, at) + "_SQLite/" + rest);
      if (sqlite == p50_.end() || sqlite->second <= 0) continue;
      std::printf("p50 engine / SQLite, %s/%s: %.2fx (%.1f against %.1f us)\n", name.substr(0, at).c_str(), rest.c_str(), engine / sqlite->second,
                  engine, sqlite->second);
    }
  }

 private:
  std::map<std::string, double> p50_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--cold-child") == 0) return cold_child(argv[2], argv[3]);
  // Another output format asked for keeps Google Benchmark's own reporter (and no ratios).
  bool console = true;
  for (int i = 1; i < argc; ++i)
    if (std::string_view a(argv[i]); a.starts_with("--benchmark_format=") && a != "--benchmark_format=console") console = false;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter ratios;
  if (console) {
    benchmark::RunSpecifiedBenchmarks(&ratios);
    ratios.print_ratios();
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  // Store sizes of each fixture the run built, and the process's peak resident memory (both
  // stores together).
  for (const auto& [n, f] : fixtures())
    if (f)
      std::printf("store size at %d nodes: engine %.1f MiB, SQLite %.1f MiB (%.2fx) as built; after the write cases: engine %.1f MiB, SQLite %.1f MiB\n",
                  n, f->built_sizes.first / 1048576.0, f->built_sizes.second / 1048576.0,
                  static_cast<double>(f->built_sizes.first) / static_cast<double>(std::max<uint64_t>(1, f->built_sizes.second)),
                  bytes_under(f->dir / "engine") / 1048576.0,
                  (bytes_under(f->dir / "sqlite.db") + bytes_under(f->dir / "sqlite.db-wal")) / 1048576.0);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak resident memory: %.1f MiB\n", ru.ru_maxrss / 1024.0);
  fixtures().clear();
  return 0;
}
