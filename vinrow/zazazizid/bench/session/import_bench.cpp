// An import through statements, as an importer writes one: the nodes in batches of
// `INSERT (:Person {...}), (:Project {...}), ...`, then the edges in batches of one statement that
// binds every end point of the batch by id and inserts the edges between them,
// `MATCH (v0:Person {id: 'person-000107'}), (v1:Project {id: 'project-000409'}), ... INSERT
// (v0)-[:HAS {weight: 0.79, created_at: '...'}]->(v1), ...`. The same rows go into SQLite with
// batched inserts (one transaction, prepared statements), in the same run.
//
// Two engine cases: every statement its own durable commit, and every statement inside one
// transaction. Each reports the load's seconds, the mean milliseconds of the first and of the last
// tenth of its edge statements (a cost that grows with the graph shows as a growing ratio), and
// both stores' sizes after the load: the files' apparent size and the disk blocks they hold.
//
// The case that commits every statement also loads SQLite the way it commits: one transaction per
// batch of nodes and per batch of edges, the indexes there from the start since the rows arrive
// over time (sqlite_commits_*), and, outside its timing, each side's load in one transaction (for
// SQLite with its indexes there from the start too). It reports each side's cost of a commit, the
// load's seconds one commit a batch less those in one transaction, by the number of commits
// (engine_commit_ms, sqlite_commit_ms), the first and last tenth of SQLite's edge commits beside the
// engine's (sqlite_first_tenth_ms, sqlite_last_tenth_ms), beside what one
// flush of a 4 KiB write costs the disk under the same folder in the same run (fdatasync_ms), and
// the engine's store once closed against SQLite's after those commits (ratio_size_commits).
//
// Both cases also give SQLite the same batches as SQL text, one multi-row INSERT per batch run as it
// comes, its indexes there from the start, in one transaction or each statement its own commit as
// the case commits (sqlite_statements_s, ratio_statements): SQLite taking the import statement by
// statement, as the engine takes it.
//
// SQLite runs in WAL mode with synchronous=FULL, so that its commit is durable like the engine's;
// its sizes are taken after a checkpoint that empties its log.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <tuple>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sqlite_file.hpp"
#include "zazazizid/session/session.hpp"

namespace {

using namespace zazazizid;
using Clock = std::chrono::steady_clock;

using bench::die;

// ---- the generated graph

const char* const kKinds[] = {"Person", "Project", "Topic", "Place", "Event"};
const char* const kPrefixes[] = {"person", "project", "topic", "place", "event"};
const char* const kEdgeLabels[] = {"HAS", "KNOWS", "WORKS_ON", "MENTIONS", "LOCATED_IN"};
constexpr int kEdgesPerNode = 5;
constexpr size_t kNodesPerStatement = 18;
// End points bound by one edge statement: an edge statement takes edges while its distinct end
// points stay within this.
constexpr size_t kEndPointsPerStatement = 30;

struct GenNode {
  std::string id, kind, name, created_at;
  int rank;
};
struct GenEdge {
  size_t src, dst;
  const char* label;
  double weight;
  std::string created_at;
};
struct Graph {
  std::vector<GenNode> nodes;
  std::vector<GenEdge> edges;
};

std::string stamp(std::mt19937& rng) {
  return fmt::format("2026-{:02}-{:02}T{:02}:{:02}:{:02}Z", 1 + rng() % 12, 1 + rng() % 28, rng() % 24, rng() % 60, rng() % 60);
}

Graph generate(int n) {
  std::mt19937 rng(135);
  Graph g;
  for (int i = 0; i < n; ++i) {
    const size_t k = static_cast<size_t>(i) % 5;
    g.nodes.push_back({fmt::format("{}-{:06}", kPrefixes[k], i), kKinds[k], fmt::format("{} {}", kKinds[k], i), stamp(rng), static_cast<int>(rng() % 100)});
  }
  for (int i = 0; i < n; ++i)
    for (int e = 0; e < kEdgesPerNode; ++e) {
      const size_t dst = rng() % static_cast<size_t>(n);
      g.edges.push_back({static_cast<size_t>(i), dst, kEdgeLabels[rng() % 5], static_cast<double>(rng() % 100) / 100.0, stamp(rng)});
    }
  // Edges in a random order, as an export lists them: a batch's end points are scattered.
  std::shuffle(g.edges.begin(), g.edges.end(), rng);
  return g;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Batches of rows, as [first, end) ranges.
using Batches = std::vector<std::pair<size_t, size_t>>;

// The nodes' batches: kNodesPerStatement each.
Batches node_batches(const Graph& g) {
  Batches out;
  for (size_t at = 0; at < g.nodes.size(); at += kNodesPerStatement) out.emplace_back(at, std::min(g.nodes.size(), at + kNodesPerStatement));
  return out;
}

// The edges' batches: each takes edges while its distinct end points stay within
// kEndPointsPerStatement.
Batches edge_batches(const Graph& g) {
  Batches out;
  size_t at = 0;
  while (at < g.edges.size()) {
    std::set<size_t> seen;
    size_t end = at;
    for (; end < g.edges.size(); ++end) {
      const auto& e = g.edges[end];
      const size_t more = (seen.count(e.src) ? 0 : 1) + (seen.count(e.dst) || e.dst == e.src ? 0 : 1);
      if (seen.size() + more > kEndPointsPerStatement) break;
      seen.insert({e.src, e.dst});
    }
    out.emplace_back(at, end);
    at = end;
  }
  return out;
}

// One statement per batch, appended to `out`: `head(first, end)`, then `row(i)` for each of its
// rows, separated by ", ".
template <class Head, class Row>
void per_batch(std::vector<std::string>& out, const Batches& batches, Head head, Row row) {
  for (const auto& [at, end] : batches) {
    std::string q = head(at, end);
    for (size_t i = at; i < end; ++i) {
      if (i > at) q += ", ";
      q += row(i);
    }
    out.push_back(std::move(q));
  }
}

std::vector<std::string> node_statements(const Graph& g, const Batches& batches) {
  std::vector<std::string> out;
  per_batch(out, batches, [](size_t, size_t) { return std::string("INSERT "); }, [&](size_t i) {
    const auto& v = g.nodes[i];
    return fmt::format("(:{} {{id: {}, name: {}, rank: {}, created_at: {}}})", v.kind, quoted(v.id), quoted(v.name), v.rank, quoted(v.created_at));
  });
  return out;
}

std::vector<std::string> edge_statements(const Graph& g, const Batches& batches) {
  std::vector<std::string> out;
  std::map<size_t, size_t> var;  // node index -> variable number, for the batch being written
  const auto head = [&](size_t at, size_t end) {
    var.clear();
    for (size_t i = at; i < end; ++i) {
      const auto& e = g.edges[i];
      if (!var.count(e.src)) var.emplace(e.src, var.size());
      if (!var.count(e.dst)) var.emplace(e.dst, var.size());
    }
    std::vector<std::pair<size_t, size_t>> order(var.begin(), var.end());
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    std::string q = "MATCH ";
    for (const auto& [node, v] : order) {
      if (v) q += ", ";
      q += fmt::format("(v{}:{} {{id: {}}})", v, g.nodes[node].kind, quoted(g.nodes[node].id));
    }
    return q + " INSERT ";
  };
  per_batch(out, batches, head, [&](size_t i) {
    const auto& e = g.edges[i];
    return fmt::format("(v{})-[:{} {{weight: {}, created_at: {}}}]->(v{})", var[e.src], e.label, e.weight, quoted(e.created_at), var[e.dst]);
  });
  return out;
}

// The same batches as SQL text for SQLite: one multi-row INSERT per node batch and per edge batch,
// the edges naming their end points by id as the engine's statements do.
std::string sql_text(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

std::vector<std::string> sqlite_statements(const Graph& g, const Batches& nodes, const Batches& edges) {
  std::vector<std::string> out;
  per_batch(out, nodes, [](size_t, size_t) { return std::string("INSERT INTO nodes VALUES "); }, [&](size_t i) {
    const auto& v = g.nodes[i];
    return fmt::format("({}, {}, {}, {}, {})", sql_text(v.id), sql_text(v.kind), sql_text(v.name), v.rank, sql_text(v.created_at));
  });
  per_batch(out, edges, [](size_t, size_t) { return std::string("INSERT INTO edges(src, dst, label, weight, created_at) VALUES "); },
            [&](size_t i) {
              const auto& e = g.edges[i];
              return fmt::format("({}, {}, {}, {}, {})", sql_text(g.nodes[e.src].id), sql_text(g.nodes[e.dst].id), sql_text(e.label),
                                 e.weight, sql_text(e.created_at));
            });
  return out;
}

struct Workload {
  Graph graph;
  Batches node_batches, edge_batches;
  std::vector<std::string> nodes, edges, sqlite;
};

const Workload& workload(int n) {
  static std::map<int, std::unique_ptr<Workload>> all;
  auto& w = all[n];
  if (!w) {
    w = std::make_unique<Workload>();
    w->graph = generate(n);
    w->node_batches = node_batches(w->graph);
    w->edge_batches = edge_batches(w->graph);
    w->nodes = node_statements(w->graph, w->node_batches);
    w->edges = edge_statements(w->graph, w->edge_batches);
    w->sqlite = sqlite_statements(w->graph, w->node_batches, w->edge_batches);
  }
  return *w;
}

// ---- sizes

struct Size {
  double apparent = 0, blocks = 0;  // bytes
};
Size size_under(const std::filesystem::path& p) {
  Size s;
  std::error_code ec;
  auto add = [&](const std::filesystem::path& f) {
    struct stat st {};
    if (::stat(f.c_str(), &st) != 0) return;
    s.apparent += static_cast<double>(st.st_size);
    s.blocks += static_cast<double>(st.st_blocks) * 512.0;
  };
  if (std::filesystem::is_regular_file(p, ec)) {
    add(p);
    return s;
  }
  for (const auto& e : std::filesystem::recursive_directory_iterator(p, ec))
    if (e.is_regular_file(ec)) add(e.path());
  return s;
}

std::filesystem::path fresh_dir(const char* what, int n) {
  static int runs = 0;
  auto dir = std::filesystem::temp_directory_path() / fmt::format("zz_import_bench_{}_{}_{}_{}", ::getpid(), what, n, runs++);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

void report_sizes(benchmark::State& st, const char* who, Size s) {
  st.counters[fmt::format("{}_MiB", who)] = s.apparent / 1048576.0;
  st.counters[fmt::format("{}_du_MiB", who)] = s.blocks / 1048576.0;
}

// ---- SQLite

using Sql = bench::SqliteFile;

// The rows' inserts, each statement prepared once and bound for every row.
struct SqliteRows {
  Sql& s;
  sqlite3_stmt* node = s.prepare("INSERT INTO nodes VALUES(?1, ?2, ?3, ?4, ?5)");
  sqlite3_stmt* edge = s.prepare("INSERT INTO edges(src, dst, label, weight, created_at) VALUES(?1, ?2, ?3, ?4, ?5)");
  explicit SqliteRows(Sql& db) : s(db) {}
  ~SqliteRows() {
    sqlite3_finalize(node);
    sqlite3_finalize(edge);
  }
  SqliteRows(const SqliteRows&) = delete;
  SqliteRows& operator=(const SqliteRows&) = delete;
  static void text(sqlite3_stmt* st, int i, const std::string& v) { sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC); }
  void add_node(const GenNode& v) {
    text(node, 1, v.id);
    text(node, 2, v.kind);
    text(node, 3, v.name);
    sqlite3_bind_int(node, 4, v.rank);
    text(node, 5, v.created_at);
    if (sqlite3_step(node) != SQLITE_DONE) die("sqlite node");
    sqlite3_reset(node);
  }
  void add_edge(const Graph& g, const GenEdge& e) {
    text(edge, 1, g.nodes[e.src].id);
    text(edge, 2, g.nodes[e.dst].id);
    sqlite3_bind_text(edge, 3, e.label, -1, SQLITE_STATIC);
    sqlite3_bind_double(edge, 4, e.weight);
    text(edge, 5, e.created_at);
    if (sqlite3_step(edge) != SQLITE_DONE) die("sqlite edge");
    sqlite3_reset(edge);
  }
};

constexpr const char* kSqliteTables =
    "CREATE TABLE nodes(id TEXT PRIMARY KEY, kind TEXT NOT NULL, name TEXT, rank INTEGER, created_at TEXT);"
    "CREATE TABLE edges(id INTEGER PRIMARY KEY, src TEXT NOT NULL, dst TEXT NOT NULL, label TEXT NOT NULL, weight REAL, created_at TEXT);";
constexpr const char* kSqliteEdgeIndexes = "CREATE INDEX edges_src ON edges(src); CREATE INDEX edges_dst ON edges(dst);";

// The same rows as the engine holds, counted as it counts its own (check_counts); then the log is
// emptied into the file, whose size is what is reported.
void check_sqlite(Sql& s, const Workload& w) {
  auto count = [&](const char* q) {
    sqlite3_stmt* c = s.prepare(q);
    if (sqlite3_step(c) != SQLITE_ROW) die(std::string("no count from ") + q);
    const auto n = static_cast<size_t>(sqlite3_column_int64(c, 0));
    sqlite3_finalize(c);
    return n;
  };
  if (count("SELECT count(*) FROM nodes") != w.graph.nodes.size()) die("SQLite lacks nodes");
  if (count("SELECT count(*) FROM edges") != w.graph.edges.size()) die("SQLite lacks edges");
  s.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// The same rows, batched: one transaction, each statement prepared once and bound for every row,
// and the edges' indexes built once the rows are in (SQLite's fastest bulk load), inside the timed
// transaction, as the engine keeps its indexes within its load. With `indexes_first`, the indexes
// are there before the rows, as in the load a commit per batch: the two then differ only in their
// commits.
double load_sqlite(const Workload& w, const std::filesystem::path& file, bool indexes_first = false) {
  Sql s(file);
  s.exec(kSqliteTables);
  if (indexes_first) s.exec(kSqliteEdgeIndexes);
  const auto t = Clock::now();
  s.exec("BEGIN");
  {
    SqliteRows rows(s);
    for (const auto& v : w.graph.nodes) rows.add_node(v);
    for (const auto& e : w.graph.edges) rows.add_edge(w.graph, e);
  }
  if (!indexes_first) s.exec(kSqliteEdgeIndexes);
  s.exec("COMMIT");
  const double secs = std::chrono::duration<double>(Clock::now() - t).count();
  check_sqlite(s, w);
  return secs;
}

// The same rows committed as the engine's import commits them: each batch of nodes (as many as one
// node statement inserts) and each batch of edges (those of one edge statement) its own durable
// transaction, every index there from the start.
// The mean milliseconds of the first and of the last tenth of `ms`.
std::pair<double, double> tenths(const std::vector<double>& ms) {
  const size_t tenth = std::max<size_t>(1, ms.size() / 10);
  auto mean = [&](size_t from) {
    double sum = 0;
    for (size_t i = from; i < from + tenth && i < ms.size(); ++i) sum += ms[i];
    return sum / static_cast<double>(tenth);
  };
  return {mean(0), mean(ms.size() > tenth ? ms.size() - tenth : 0)};
}

// With `edge_tenths`, the first and last tenth of its edge batches' commits (each batch's BEGIN to
// its COMMIT), as the engine's edge statements are reported.
double load_sqlite_each_batch(const Workload& w, const std::filesystem::path& file, std::pair<double, double>* edge_tenths = nullptr) {
  Sql s(file);
  s.exec(kSqliteTables);
  s.exec(kSqliteEdgeIndexes);
  sqlite3_stmt* begin = s.prepare("BEGIN");
  sqlite3_stmt* commit = s.prepare("COMMIT");
  auto run = [&](sqlite3_stmt* st) {
    if (sqlite3_step(st) != SQLITE_DONE) die(std::string("sqlite: ") + sqlite3_errmsg(s.db));
    sqlite3_reset(st);
  };
  const auto t = Clock::now();
  {
    SqliteRows rows(s);
    for (const auto& [at, end] : w.node_batches) {
      run(begin);
      for (size_t i = at; i < end; ++i) rows.add_node(w.graph.nodes[i]);
      run(commit);
    }
    std::vector<double> edge_ms;
    edge_ms.reserve(w.edge_batches.size());
    for (const auto& [at, end] : w.edge_batches) {
      const auto b = Clock::now();
      run(begin);
      for (size_t i = at; i < end; ++i) rows.add_edge(w.graph, w.graph.edges[i]);
      run(commit);
      edge_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - b).count());
    }
    if (edge_tenths) *edge_tenths = tenths(edge_ms);
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t).count();
  sqlite3_finalize(begin);
  sqlite3_finalize(commit);
  check_sqlite(s, w);
  return secs;
}

// The same batches as SQL text (`Workload::sqlite`), each statement parsed and run as it comes,
// every index there from the start: SQLite taking the import as the engine takes it, statement by
// statement, in one transaction or each statement its own durable commit.
double load_sqlite_statements(const Workload& w, const std::filesystem::path& file, bool one_transaction) {
  Sql s(file);
  s.exec(kSqliteTables);
  s.exec(kSqliteEdgeIndexes);
  const auto t = Clock::now();
  if (one_transaction) s.exec("BEGIN");
  for (const auto& q : w.sqlite) s.exec(q);
  if (one_transaction) s.exec("COMMIT");
  const double secs = std::chrono::duration<double>(Clock::now() - t).count();
  check_sqlite(s, w);
  return secs;
}

// ---- the disk

// The median time of one fdatasync after a 4 KiB write, in milliseconds, in a file under `dir`
// written in place at successive offsets of a range made first (as the engine's log is), so that
// each flush writes data only.
double fdatasync_ms(const std::filesystem::path& dir) {
  constexpr size_t kWrite = 4096, kFlushes = 200;
  const auto file = dir / "fdatasync_probe";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) die("fdatasync probe: open");
  const std::string zeros(kWrite * kFlushes, '\0'), page(kWrite, 'x');
  if (::pwrite(fd, zeros.data(), zeros.size(), 0) != static_cast<ssize_t>(zeros.size()) || ::fsync(fd) != 0) die("fdatasync probe: grow");
  std::vector<double> ms;
  for (size_t i = 0; i < kFlushes; ++i) {
    const auto t = Clock::now();
    if (::pwrite(fd, page.data(), page.size(), static_cast<off_t>(i * kWrite)) != static_cast<ssize_t>(page.size()) || ::fdatasync(fd) != 0)
      die("fdatasync probe: write");
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
  }
  ::close(fd);
  std::filesystem::remove(file);
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// ---- the engine

struct Engine {
  std::shared_ptr<session::QueryCoordinator> qc;
  std::string sid;
  explicit Engine(const std::filesystem::path& dir) {
    auto c = session::QueryCoordinator::from_path(dir);
    if (!c) die(c.error());
    qc = *c;
    auto s = qc->create_session("bench", {});
    if (!s) die(s.error());
    sid = *s;
  }
  executor::QueryResult run(std::string_view q) {
    auto r = qc->process_query(q, sid);
    if (!r) die(std::string(q) + " -> " + r.error());
    return std::move(*r);
  }
};

struct EngineLoad {
  double seconds = 0, first_tenth_ms = 0, last_tenth_ms = 0;
};

EngineLoad load_engine(Engine& db, const Workload& w, bool one_transaction) {
  for (auto q : {"CREATE SCHEMA /import", "CREATE GRAPH /import/g", "SESSION SET GRAPH /import/g"}) db.run(q);
  std::vector<double> edge_ms;
  edge_ms.reserve(w.edges.size());
  const auto t = Clock::now();
  if (one_transaction) db.run("START TRANSACTION");
  for (const auto& q : w.nodes) db.run(q);
  for (const auto& q : w.edges) {
    const auto s = Clock::now();
    db.run(q);
    edge_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
  }
  if (one_transaction) db.run("COMMIT");
  EngineLoad out;
  out.seconds = std::chrono::duration<double>(Clock::now() - t).count();
  std::tie(out.first_tenth_ms, out.last_tenth_ms) = tenths(edge_ms);
  return out;
}

void check_counts(Engine& db, const Workload& w) {
  auto count = [&](const char* q) {
    auto r = db.run(q);
    if (r.rows.size() != 1) die(std::string("no count from ") + q);
    const auto& row = r.rows[0];
    const Value* v = !row.positional_values.empty() ? &row.positional_values[0] : row.get_value(r.variables.at(0));
    return v ? v->display() : std::string();
  };
  // Every edge of the generated graph has a different weight or stamp, or ends: none is merged away.
  if (count("MATCH (n) RETURN count(n)") != std::to_string(w.graph.nodes.size())) die("the loaded graph lacks nodes");
  if (count("MATCH (a)-[e]->(b) RETURN count(e)") != std::to_string(w.graph.edges.size())) die("the loaded graph lacks edges");
}

// The engine's load into a fresh folder `dir`, its rows checked after it; timed by the bench when
// `st` is given.
EngineLoad engine_into(const std::filesystem::path& dir, const Workload& w, bool one_transaction, benchmark::State* st) {
  Engine db(dir / "engine");
  if (st) st->ResumeTiming();
  EngineLoad load = load_engine(db, w, one_transaction);
  if (st) st->PauseTiming();
  check_counts(db, w);
  return load;
}

// One iteration: SQLite's load, then the engine's, each into a fresh folder; with a commit per
// statement, then SQLite's load a commit per batch and in one transaction with its indexes first,
// the engine's in one transaction and the disk's flush, untimed.
void import_case(benchmark::State& st, bool one_transaction) {
  const int n = static_cast<int>(st.range(0));
  const Workload& w = workload(n);
  const double commits = static_cast<double>(w.nodes.size() + w.edges.size());
  for (auto _ : st) {
    st.PauseTiming();
    const auto sql_dir = fresh_dir("sqlite", n);
    const double sql_s = load_sqlite(w, sql_dir / "import.db");
    const auto dir = fresh_dir(one_transaction ? "txn" : "each", n);
    const EngineLoad load = engine_into(dir, w, one_transaction, &st);
    st.counters["engine_s"] = load.seconds;
    st.counters["sqlite_s"] = sql_s;
    st.counters["ratio"] = load.seconds / sql_s;
    st.counters["first_tenth_ms"] = load.first_tenth_ms;
    st.counters["last_tenth_ms"] = load.last_tenth_ms;
    st.counters["statements"] = commits;
    const Size engine_size = size_under(dir / "engine");
    report_sizes(st, "engine", engine_size);
    report_sizes(st, "sqlite", size_under(sql_dir / "import.db"));
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(sql_dir);
    {
      const auto text_dir = fresh_dir("sqlite_statements", n);
      const double text_s = load_sqlite_statements(w, text_dir / "import.db", one_transaction);
      std::filesystem::remove_all(text_dir);
      st.counters["sqlite_statements_s"] = text_s;
      st.counters["ratio_statements"] = load.seconds / text_s;
    }
    if (!one_transaction) {
      const auto batch_dir = fresh_dir("sqlite_commits", n);
      std::pair<double, double> sqlite_tenths;
      const double batch_s = load_sqlite_each_batch(w, batch_dir / "import.db", &sqlite_tenths);
      st.counters["sqlite_first_tenth_ms"] = sqlite_tenths.first;
      st.counters["sqlite_last_tenth_ms"] = sqlite_tenths.second;
      const Size batch_size = size_under(batch_dir / "import.db");
      report_sizes(st, "sqlite_commits", batch_size);
      // The store the import left (closed) against SQLite's after the same commits.
      st.counters["ratio_size_commits"] = engine_size.apparent / batch_size.apparent;
      std::filesystem::remove_all(batch_dir);
      const auto sql_txn_dir = fresh_dir("sqlite_txn", n);
      const double sql_txn_s = load_sqlite(w, sql_txn_dir / "import.db", true);
      std::filesystem::remove_all(sql_txn_dir);
      const auto txn_dir = fresh_dir("txn", n);
      const double txn_s = engine_into(txn_dir, w, true, nullptr).seconds;
      std::filesystem::remove_all(txn_dir);
      const auto probe_dir = fresh_dir("probe", n);
      st.counters["fdatasync_ms"] = fdatasync_ms(probe_dir);
      std::filesystem::remove_all(probe_dir);
      st.counters["sqlite_commits_s"] = batch_s;
      st.counters["ratio_commits"] = load.seconds / batch_s;
      st.counters["engine_txn_s"] = txn_s;
      st.counters["engine_commit_ms"] = 1000.0 * (load.seconds - txn_s) / commits;
      st.counters["sqlite_commit_ms"] = 1000.0 * (batch_s - sql_txn_s) / commits;
    }
    st.ResumeTiming();
  }
}

// The stores' sizes once the import is in, and once they are stopped and started again: the
// engine loaded one statement a commit, SQLite one transaction a batch (the same grouping). The
// engine's start may rewrite the data file (what its pages hold is then much less than the file);
// `restart_s` is the start and the first statement after it, counting every node and edge; a
// second start (`second_restart_*`) finds nothing more to give back.
// SQLite's sizes after the load are taken once its log is emptied into its file.
void BM_StoreSizeAfterRestart(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  const Workload& w = workload(n);
  for (auto _ : st) {
    const auto dir = fresh_dir("size", n);
    {
      Engine db(dir / "engine");
      load_engine(db, w, false);
      report_sizes(st, "engine_loaded", size_under(dir / "engine"));
    }
    report_sizes(st, "engine_stopped", size_under(dir / "engine"));
    // Started twice: the first start finds the store as the load's close left it (rewritten then),
    // the second as the first left it (nothing more to give back). `*_open_s` is the open alone.
    for (const char* start : {"restart", "second_restart"}) {
      const auto t = Clock::now();
      Engine db(dir / "engine");
      st.counters[fmt::format("{}_open_s", start)] = std::chrono::duration<double>(Clock::now() - t).count();
      db.run("SESSION SET GRAPH /import/g");
      check_counts(db, w);
      st.counters[fmt::format("{}_s", start)] = std::chrono::duration<double>(Clock::now() - t).count();
      if (start == std::string_view("restart")) report_sizes(st, "engine_restarted", size_under(dir / "engine"));
    }
    const auto sql_dir = fresh_dir("size_sqlite", n);
    load_sqlite_each_batch(w, sql_dir / "import.db");
    const Size sql_loaded = size_under(sql_dir), engine_restarted = size_under(dir / "engine");
    report_sizes(st, "sqlite_loaded", sql_loaded);
    {
      Sql again(sql_dir / "import.db");
      check_sqlite(again, w);
    }
    const Size sql_restarted = size_under(sql_dir);
    report_sizes(st, "sqlite_restarted", sql_restarted);
    st.counters["ratio_restarted"] = engine_restarted.apparent / sql_restarted.apparent;
    st.counters["ratio_restarted_du"] = engine_restarted.blocks / sql_restarted.blocks;
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(sql_dir);
  }
}

void BM_ImportEachStatementCommits(benchmark::State& st) { import_case(st, false); }
void BM_ImportOneTransaction(benchmark::State& st) { import_case(st, true); }
BENCHMARK(BM_ImportEachStatementCommits)->Arg(10'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportOneTransaction)->Arg(10'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreSizeAfterRestart)->Arg(10'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
