// The life graph's node, edge and entry operations through the real query coordinator, against the
// same data in two indexed SQLite tables (nodes, edges) used with prepared statements. Sizes: 10k and
// 100k stored nodes (a tenth of them entries), three edges per graph node and one ABOUT edge per
// entry. Each pair's read results are checked equal once before timing.
//
// Statements per operation on the life graph: create_node 2 (existence check, INSERT); add_edge 4
// (two existence checks, duplicate check, MATCH ... INSERT); get_entries 1; get_all_edges 1; the
// node listing, a node's edges and recent activity read the published graph.
// SQLite: create_node 2 (SELECT, INSERT); add_edge 4 (two SELECTs, duplicate SELECT, INSERT);
// get_nodes 1 (whole records); get_entries 1 (a join); all edges 1.
//
// The analyses behind kivo_overview (the activation model) and kivo_prioritize (leverage) run on
// the same graph, and report the process's peak resident memory after them (counter peak_rss_mib).
// VINROW_BENCH_EDGES_PER_NODE (3 by default) sets the typed edges per graph node: 5 gives 100k
// nodes and about 460k edges at 100k.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <cstdlib>
#include <map>
#include <variant>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <sys/resource.h>

#include "testing/temp_dir.hpp"
#include "vinrow/analysis/graph_analysis.hpp"
#include "vinrow/graph.hpp"
#include "vinrow/recent.hpp"
#include "vinrow/shared_graph.hpp"
#include "zazazizid/session/session.hpp"
#include "zazazizid/storage/graph_cache.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace {

using nlohmann::json;
using zazazizid::Value;

constexpr const char* kLabels[] = {"CATEGORY", "ACTION", "ENTITY", "EVENT", "CONDITION", "CONCEPT"};
constexpr const char* kEdgeLabels[] = {"NEEDS", "IMPACTS", "HAS"};
const std::string kStamp = "2025-01-01T00:00:00+00:00";

std::string node_id(int i) { return "n" + std::to_string(i); }

int edges_per_node() {
  const char* env = std::getenv("VINROW_BENCH_EDGES_PER_NODE");
  return env && *env ? std::max(1, std::atoi(env)) : 3;
}
std::string entry_stamp(int i) { return fmt::format("2025-01-01T00:{:02}:{:02}.{:06}+00:00", (i / 60) % 60, i % 60, i); }

struct Sql {
  sqlite3* db = nullptr;
  std::map<std::string, sqlite3_stmt*> stmts;
  ~Sql() {
    for (auto& [k, s] : stmts) sqlite3_finalize(s);
    sqlite3_close(db);
  }
  void exec(const char* text) {
    char* e = nullptr;
    if (sqlite3_exec(db, text, nullptr, nullptr, &e) != SQLITE_OK) throw std::runtime_error(e ? e : "sqlite");
  }
  sqlite3_stmt* prep(const std::string& text) {
    auto& s = stmts[text];
    if (!s && sqlite3_prepare_v2(db, text.c_str(), -1, &s, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return s;
  }
  static void text(sqlite3_stmt* s, int i, const std::string& v) { sqlite3_bind_text(s, i, v.data(), (int)v.size(), SQLITE_TRANSIENT); }
  bool exists(const std::string& id) {
    auto* s = prep("SELECT 1 FROM nodes WHERE id = ?");
    text(s, 1, id);
    return sqlite3_step(s) == SQLITE_ROW;
  }
  void step_done(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
  }
  void insert_node(const std::string& id, const char* label, const std::string& name, int phase, const std::string& stamp,
                   const std::string& content = {}) {
    auto* s = prep("INSERT INTO nodes(id, label, name, phase, content, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)");
    text(s, 1, id);
    sqlite3_bind_text(s, 2, label, -1, SQLITE_STATIC);
    text(s, 3, name);
    if (phase >= -1) sqlite3_bind_int(s, 4, phase);
    text(s, 5, content);
    text(s, 6, stamp);
    text(s, 7, stamp);
    step_done(s);
  }
  void insert_edge(const std::string& id, const std::string& from, const std::string& to, const char* label, const std::string& stamp) {
    auto* s = prep("INSERT INTO edges(id, from_id, to_id, label, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)");
    text(s, 1, id);
    text(s, 2, from);
    text(s, 3, to);
    sqlite3_bind_text(s, 4, label, -1, SQLITE_STATIC);
    text(s, 5, stamp);
    text(s, 6, stamp);
    step_done(s);
  }
  std::vector<std::string> ids(sqlite3_stmt* s) {
    std::vector<std::string> out;
    while (sqlite3_step(s) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    return out;
  }
  // The whole records, as the life graph lists them.
  std::vector<vinrow::TypedNode> actions_in_phase(int phase) {
    auto* s = prep("SELECT id, name, phase, created_at, updated_at FROM nodes WHERE label = 'ACTION' AND phase = ? ORDER BY name, id");
    sqlite3_bind_int(s, 1, phase);
    std::vector<vinrow::TypedNode> out;
    auto col = [&](int i) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i))); };
    while (sqlite3_step(s) == SQLITE_ROW)
      out.emplace_back(vinrow::Action{col(0), col(1), sqlite3_column_int(s, 2), std::nullopt, col(3), col(4)});
    return out;
  }
  std::vector<vinrow::TypedNode> concepts_named(const std::string& name) {
    auto* s = prep("SELECT id, name, created_at, updated_at FROM nodes WHERE label = 'CONCEPT' AND name = ? ORDER BY name, id");
    text(s, 1, name);
    std::vector<vinrow::TypedNode> out;
    auto col = [&](int i) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i))); };
    while (sqlite3_step(s) == SQLITE_ROW) out.emplace_back(vinrow::Concept{col(0), col(1), std::nullopt, col(2), col(3)});
    return out;
  }
  std::vector<std::string> entries_about(const std::string& id) {
    auto* s = prep(
        "SELECT n.id FROM edges e JOIN nodes n ON n.id = e.from_id WHERE e.to_id = ? AND e.label = 'ABOUT' AND n.label = 'ENTRY' "
        "ORDER BY n.created_at DESC LIMIT 50");
    text(s, 1, id);
    return ids(s);
  }
};

// One data set in both stores.
struct World {
  int size;
  int graph_nodes;
  testing_support::TempDir dir;
  vinrow::Graph g;
  Sql sql;
  int next = 0;       // fresh ids for writes
  int next_pair = 0;  // fresh node pairs for edges
  int next_sql_pair = 0;

  explicit World(int n) : size(n), graph_nodes(n - n / 10) {
    auto opened = vinrow::Graph::open(dir / "life.db");
    if (!opened) throw std::runtime_error(opened.error().display());
    g = std::move(*opened);
    // The stored form the life graph writes, saved in one go: labels, id/name/kind/phase/stamps,
    // edges with id and stamps.
    zazazizid::GraphCache cache;
    cache.reserve(n, graph_nodes * edges_per_node() + n / 10, 7, 4);
    if (sqlite3_open((dir / "base.sqlite").c_str(), &sql.db) != SQLITE_OK) throw std::runtime_error("sqlite open");
    sql.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    sql.exec(
        "CREATE TABLE nodes(id TEXT PRIMARY KEY, label TEXT, name TEXT, phase INTEGER, content TEXT, created_at TEXT, updated_at TEXT);"
        "CREATE INDEX nodes_label_phase ON nodes(label, phase);"
        "CREATE TABLE edges(id TEXT PRIMARY KEY, from_id TEXT, to_id TEXT, label TEXT, created_at TEXT, updated_at TEXT);"
        "CREATE INDEX edges_from ON edges(from_id, label, to_id); CREATE INDEX edges_to ON edges(to_id, label);"
        // What recent activity orders by and listings by name look up, as the life graph indexes them.
        "CREATE INDEX nodes_label_name ON nodes(label, name); CREATE INDEX nodes_label_created ON nodes(label, created_at);"
        "CREATE INDEX nodes_updated ON nodes(updated_at); CREATE INDEX edges_created ON edges(created_at);");
    sql.exec("BEGIN");
    for (int i = 0; i < n; ++i) {
      zazazizid::Node node("node_" + std::to_string(i));
      const bool entry = i >= graph_nodes;
      const char* label = entry ? "ENTRY" : kLabels[i % 6];
      node.labels = {label};
      node.set_property("id", Value::string(node_id(i)));
      const std::string stamp = entry ? entry_stamp(i) : kStamp;
      node.set_property("created_at", Value::string(stamp));
      node.set_property("updated_at", Value::string(stamp));
      int phase = -2;
      if (entry) {
        node.set_property("title", Value::string("Entry " + std::to_string(i)));
        node.set_property("entry_type", Value::string("note"));
        node.set_property("content", Value::string("content of entry " + std::to_string(i)));
        sql.insert_node(node_id(i), label, "Entry " + std::to_string(i), phase, stamp, "content");
      } else {
        const std::string name = "node " + std::to_string(i % 997);
        node.set_property("name", Value::string(name));
        node.set_property("kind", Value::string(std::string(vinrow::NodeType::from_str(label)->as_str())));
        if (i % 6 == 1) {
          phase = (i / 6) % 3 - 1;
          node.set_property("phase", Value::number(phase));
        }
        sql.insert_node(node_id(i), label, name, phase, stamp);
      }
      (void)cache.add_node(node);
    }
    int e = 0;
    auto edge = [&](int from, int to, const char* label) {
      zazazizid::Edge ed("edge_" + std::to_string(e), "node_" + std::to_string(from), "node_" + std::to_string(to), label);
      const std::string id = "e" + std::to_string(e++);
      ed.set_property("id", Value::string(id));
      ed.set_property("created_at", Value::string(kStamp));
      ed.set_property("updated_at", Value::string(kStamp));
      (void)cache.add_edge(ed);
      sql.insert_edge(id, node_id(from), node_id(to), label, kStamp);
    };
    for (int i = 0; i < graph_nodes; ++i)
      for (int k = 0; k < edges_per_node(); ++k) edge(i, (i + 1 + k * 7919) % graph_nodes, kEdgeLabels[k % 3]);
    // Entries are about the first hundredth of the graph nodes, so each of those has about ten.
    for (int i = graph_nodes; i < n; ++i) edge(i, (i * 31) % std::max(1, graph_nodes / 100), "ABOUT");
    sql.exec("COMMIT");
    if (auto saved = g.coordinator->storage()->save_graph("/life/graph", std::move(cache)); !saved) throw std::runtime_error("save failed");
    check();
  }

  std::vector<vinrow::TypedNode> graph_actions(int phase) {
    auto r = g.get_nodes("action", {{"phase", phase}});
    if (!r) throw std::runtime_error(r.error().display());
    return std::move(*r);
  }
  std::vector<std::string> graph_entries(const std::string& about) {
    std::vector<std::string> out;
    auto r = g.get_entries(about);
    if (!r) throw std::runtime_error(r.error().display());
    for (const auto& e : *r) out.push_back(e.id);
    return out;
  }
  void check();
};

World& world(int n) {
  static std::map<int, std::unique_ptr<World>> worlds;
  auto& w = worlds[n];
  if (!w) w = std::make_unique<World>(n);
  return *w;
}

void BM_CreateNode_LifeGraph(benchmark::State& st) {
  auto& w = world(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    auto r = w.g.create_node({{"kind", "concept"}, {"id", "new" + std::to_string(w.next++)}, {"name", "New"}});
    if (!r) st.SkipWithError(r.error().display().c_str());
  }
}
void BM_CreateNode_Sqlite(benchmark::State& st) {
  auto& w = world(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    const std::string id = "sqlnew" + std::to_string(w.next++);
    if (!w.sql.exists(id)) w.sql.insert_node(id, "CONCEPT", "New", -2, kStamp);
  }
}

void BM_AddEdge_LifeGraph(benchmark::State& st) {
  auto& w = world(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    // DYNAMIC edges: the data set has none, and each pair is used once.
    const int i = w.next_pair++;
    auto r = w.g.add_edge(node_id(i % w.graph_nodes), node_id((i * 13 + 5000) % w.graph_nodes), "dynamic");
    if (!r) st.SkipWithError(r.error().display().c_str());
  }
}
void BM_AddEdge_Sqlite(benchmark::State& st) {
  auto& w = world(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    const int i = w.next_sql_pair++;  // the same pairs as the life graph's run
    const std::string from = node_id(i % w.graph_nodes), to = node_id((i * 13 + 5000) % w.graph_nodes);
    if (!w.sql.exists(from) || !w.sql.exists(to)) continue;
    auto* s = w.sql.prep("SELECT 1 FROM edges WHERE from_id = ? AND label = 'DYNAMIC' AND to_id = ? LIMIT 1");
    Sql::text(s, 1, from);
    Sql::text(s, 2, to);
    if (sqlite3_step(s) == SQLITE_ROW) continue;
    w.sql.insert_edge("sqle" + std::to_string(w.next++), from, to, "DYNAMIC", kStamp);
  }
}

void BM_GetNodesFiltered_LifeGraph(benchmark::State& st) {
  auto& w = world(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(w.graph_actions(1));
}
void BM_GetNodesFiltered_Sqlite(benchmark::State& st) {
  auto& w = world(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(w.sql.actions_in_phase(1));
}

void BM_GetEntriesAbout_LifeGraph(benchmark::State& st) {
  auto& w = world(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(w.graph_entries(node_id(3)));
}
void BM_GetAllEdges_LifeGraph(benchmark::State& st) {
  auto& w = world(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    auto r = w.g.get_all_edges();
    if (!r) st.SkipWithError(r.error().display().c_str());
    benchmark::DoNotOptimize(r);
  }
}
void BM_GetAllEdges_Sqlite(benchmark::State& st) {
  auto& w = world(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    auto* s = w.sql.prep("SELECT id, from_id, to_id, label, created_at, updated_at FROM edges ORDER BY created_at DESC");
    size_t n = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string id(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
      benchmark::DoNotOptimize(id);
      ++n;
    }
    benchmark::DoNotOptimize(n);
  }
}

// The workspace tools' reads of one node: the node by id, and its edges both ways (the incoming
// ones are found from the node's side of the pattern). The node is one of those entries are about,
// so it has edges both ways.
std::vector<std::string> graph_node(World& w, const std::string& id) {
  auto r = w.g.get_node_by_id(id);
  if (!r || !*r) throw std::runtime_error("get_node_by_id failed");
  return {(*r)->id(), (*r)->name()};
}
std::vector<std::string> sql_node(World& w, const std::string& id) {
  auto* s = w.sql.prep("SELECT id, name FROM nodes WHERE id = ?");
  Sql::text(s, 1, id);
  if (sqlite3_step(s) != SQLITE_ROW) throw std::runtime_error("sqlite node");
  return {reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), reinterpret_cast<const char*>(sqlite3_column_text(s, 1))};
}
std::vector<std::string> graph_edges(World& w, const std::string& id) {
  auto r = w.g.get_edges(id, "both");
  if (!r) throw std::runtime_error(r.error().display());
  std::vector<std::string> out;
  for (const auto& e : *r) out.push_back(e.id());
  std::sort(out.begin(), out.end());
  return out;
}
// The same whole records the tool returns (ids, ends and stamps by label), newest first; then their
// ids, as on the graph's side.
std::vector<std::string> sql_edges(World& w, const std::string& id) {
  auto* s = w.sql.prep(
      "SELECT id, from_id, to_id, label, created_at, updated_at FROM edges WHERE from_id = ?1 UNION ALL "
      "SELECT id, from_id, to_id, label, created_at, updated_at FROM edges WHERE to_id = ?1 AND from_id <> ?1 ORDER BY created_at DESC");
  Sql::text(s, 1, id);
  std::vector<vinrow::TypedEdge> edges;
  auto col = [&](int i) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i))); };
  while (sqlite3_step(s) == SQLITE_ROW) {
    vinrow::EdgeBase b{col(0), col(1), col(2), col(4), col(5)};
    const std::string label = col(3);
    if (label == "NEEDS") edges.emplace_back(vinrow::NeedsEdge{b, false});
    else if (label == "IMPACTS") edges.emplace_back(vinrow::ImpactsEdge{b, 1.0});
    else if (label == "ABOUT") edges.emplace_back(vinrow::AboutEdge{b});
    else edges.emplace_back(vinrow::HasEdge{b});
  }
  std::vector<std::string> out;
  for (const auto& e : edges) out.push_back(e.id());
  std::sort(out.begin(), out.end());
  return out;
}
// Recent activity: the stamps of the 20 newest items (entries here, which are newer than the rest).
std::vector<std::string> graph_recent(World& w) {
  auto r = vinrow::get_recent_activity(w.g, 20, std::nullopt);
  if (!r) throw std::runtime_error(r.error().display());
  std::vector<std::string> out;
  for (const auto& a : *r)
    out.push_back(std::holds_alternative<vinrow::TypedNode>(a) ? std::get<vinrow::TypedNode>(a).created_at()
                                                               : std::get<vinrow::RecentEdge>(a).edge.created_at());
  return out;
}
std::vector<std::string> sql_recent(World& w) {
  // The newest of each kind of item, merged; stamps of one format compare byte by byte.
  std::vector<std::string> all;
  for (const char* q : {"SELECT created_at FROM nodes WHERE label = 'ENTRY' ORDER BY created_at DESC LIMIT 20",
                        "SELECT updated_at FROM nodes WHERE label <> 'ENTRY' ORDER BY updated_at DESC LIMIT 20",
                        "SELECT created_at FROM edges ORDER BY created_at DESC LIMIT 20"})
    for (auto& t : w.sql.ids(w.sql.prep(q))) all.push_back(std::move(t));
  std::stable_sort(all.begin(), all.end(), std::greater<>());
  all.resize(std::min<size_t>(all.size(), 20));
  return all;
}

// A listing by name: the concepts of one name (about fifteen at 100k).
const std::string kListedName = "node 5";
std::vector<vinrow::TypedNode> graph_named(World& w) {
  auto r = w.g.get_nodes("concept", {{"name", kListedName}});
  if (!r) throw std::runtime_error(r.error().display());
  return std::move(*r);
}
std::vector<vinrow::TypedNode> sql_named(World& w) { return w.sql.concepts_named(kListedName); }

const std::string kToolNode = node_id(3);

// Each pair's answers are compared once, as the data set is built: the write cases add different
// rows to the two stores afterwards, in whatever order the cases run.
void World::check() {
  if (graph_actions(1) != sql.actions_in_phase(1)) throw std::runtime_error("get_nodes differs from the baseline");
  if (graph_entries(node_id(3)) != sql.entries_about(node_id(3)) || sql.entries_about(node_id(3)).empty())
    throw std::runtime_error("get_entries differs from the baseline");
  if (graph_node(*this, kToolNode) != sql_node(*this, kToolNode)) throw std::runtime_error("get_node differs from the baseline");
  if (graph_edges(*this, kToolNode) != sql_edges(*this, kToolNode)) throw std::runtime_error("get_edges differs from the baseline");
  if (graph_recent(*this) != sql_recent(*this)) throw std::runtime_error("recent activity differs from the baseline");
  if (graph_named(*this) != sql_named(*this) || sql_named(*this).empty()) throw std::runtime_error("the listing by name differs from the baseline");
}

template <class Graph, class Base>
void tool_case(benchmark::State& st, Graph graph_side, Base sql_side, bool graph) {
  auto& w = world(static_cast<int>(st.range(0)));
  std::vector<double> us;
  for (auto _ : st) {
    const auto t = std::chrono::steady_clock::now();
    if (graph) benchmark::DoNotOptimize(graph_side(w));
    else benchmark::DoNotOptimize(sql_side(w));
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count());
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) st.counters["p50_us"] = us[us.size() / 2];
}

void BM_GetNode_LifeGraph(benchmark::State& st) {
  tool_case(st, [](World& w) { return graph_node(w, kToolNode); }, [](World& w) { return sql_node(w, kToolNode); }, true);
}
void BM_GetNode_Sqlite(benchmark::State& st) {
  tool_case(st, [](World& w) { return graph_node(w, kToolNode); }, [](World& w) { return sql_node(w, kToolNode); }, false);
}
void BM_GetEdgesBoth_LifeGraph(benchmark::State& st) {
  tool_case(st, [](World& w) { return graph_edges(w, kToolNode); }, [](World& w) { return sql_edges(w, kToolNode); }, true);
}
void BM_GetEdgesBoth_Sqlite(benchmark::State& st) {
  tool_case(st, [](World& w) { return graph_edges(w, kToolNode); }, [](World& w) { return sql_edges(w, kToolNode); }, false);
}
void BM_Recent_LifeGraph(benchmark::State& st) { tool_case(st, graph_recent, sql_recent, true); }
void BM_Recent_Sqlite(benchmark::State& st) { tool_case(st, graph_recent, sql_recent, false); }
void BM_ListByName_LifeGraph(benchmark::State& st) { tool_case(st, graph_named, sql_named, true); }
void BM_ListByName_Sqlite(benchmark::State& st) { tool_case(st, graph_named, sql_named, false); }

// kivo_get from many clients at once: each thread reads one node through the process's graph lock,
// taken shared (as the read tools take it) or alone (as every tool took it before). Wall time per
// read over all threads is what to compare.
std::map<int, std::unique_ptr<vinrow::SharedGraph>>& shared_graphs() {
  static std::map<int, std::unique_ptr<vinrow::SharedGraph>> all;
  return all;
}
void concurrent_get(benchmark::State& st, bool shared) {
  const int n = static_cast<int>(st.range(0));
  if (st.thread_index() == 0) {
    auto& w = world(n);
    auto& sg = shared_graphs()[n];
    if (!sg) sg = std::make_unique<vinrow::SharedGraph>(vinrow::Graph(w.g));
  }
  vinrow::SharedGraph* sg = nullptr;
  for (auto _ : st) {
    if (!sg) sg = shared_graphs().at(n).get();
    auto read = [&](const vinrow::Graph& g) {
      auto r = g.get_node_by_id(kToolNode);
      if (!r || !*r) throw std::runtime_error("get_node_by_id failed");
      return (*r)->name();
    };
    benchmark::DoNotOptimize(shared ? sg->reading(read) : sg->with(read));
  }
}
void BM_ConcurrentGet_SharedLock(benchmark::State& st) { concurrent_get(st, true); }
void BM_ConcurrentGet_ExclusiveLock(benchmark::State& st) { concurrent_get(st, false); }

void BM_GetEntriesAbout_Sqlite(benchmark::State& st) {
  auto& w = world(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(w.sql.entries_about(node_id(3)));
}

// The size comes from VINROW_BENCH_SIZES ("10000,100000"); 10000 by default.
std::vector<int64_t> sizes() {
  std::vector<int64_t> out;
  const char* env = std::getenv("VINROW_BENCH_SIZES");
  std::string s = env ? env : "10000";
  size_t pos = 0;
  while (pos < s.size()) {
    size_t comma = s.find(',', pos);
    out.push_back(std::stoll(s.substr(pos, comma - pos)));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return out;
}

int register_all() {
  for (auto [name, fn] : {std::pair{"BM_GetNodesFiltered_LifeGraph", &BM_GetNodesFiltered_LifeGraph},
                          {"BM_GetNodesFiltered_Sqlite", &BM_GetNodesFiltered_Sqlite},
                          {"BM_GetEntriesAbout_LifeGraph", &BM_GetEntriesAbout_LifeGraph},
                          {"BM_GetEntriesAbout_Sqlite", &BM_GetEntriesAbout_Sqlite},
                          {"BM_GetAllEdges_LifeGraph", &BM_GetAllEdges_LifeGraph},
                          {"BM_GetAllEdges_Sqlite", &BM_GetAllEdges_Sqlite},
                          {"BM_CreateNode_LifeGraph", &BM_CreateNode_LifeGraph},
                          {"BM_CreateNode_Sqlite", &BM_CreateNode_Sqlite},
                          {"BM_AddEdge_LifeGraph", &BM_AddEdge_LifeGraph},
                          {"BM_AddEdge_Sqlite", &BM_AddEdge_Sqlite},
                          {"BM_GetNode_LifeGraph", &BM_GetNode_LifeGraph},
                          {"BM_GetNode_Sqlite", &BM_GetNode_Sqlite},
                          {"BM_GetEdgesBoth_LifeGraph", &BM_GetEdgesBoth_LifeGraph},
                          {"BM_GetEdgesBoth_Sqlite", &BM_GetEdgesBoth_Sqlite},
                          {"BM_Recent_LifeGraph", &BM_Recent_LifeGraph},
                          {"BM_Recent_Sqlite", &BM_Recent_Sqlite},
                          {"BM_ListByName_LifeGraph", &BM_ListByName_LifeGraph},
                          {"BM_ListByName_Sqlite", &BM_ListByName_Sqlite}})
    for (auto n : sizes()) benchmark::RegisterBenchmark(name, fn)->Arg(n)->Unit(benchmark::kMicrosecond);
  for (auto [name, fn] : {std::pair{"BM_ConcurrentGet_SharedLock", &BM_ConcurrentGet_SharedLock},
                          {"BM_ConcurrentGet_ExclusiveLock", &BM_ConcurrentGet_ExclusiveLock}})
    for (auto n : sizes()) benchmark::RegisterBenchmark(name, fn)->Arg(n)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);
  return 0;
}
// The peak resident memory since the mark was reset (Linux), in MiB: what the process holds at most
// while the analyses run, the stored graph included but not the peak of building the data sets.
void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}
std::optional<double> status_mib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field)) return std::stod(line.substr(field.size())) / 1024.0;
  return std::nullopt;
}

// The analyses' models over the whole graph, as the tools run them, with the peak resident memory.
void analysis_case(benchmark::State& st, bool leverage) {
  auto& w = world(static_cast<int>(st.range(0)));
  const auto before = status_mib("VmRSS:");
  reset_peak_rss();
  for (auto _ : st) {
    if (leverage) {
      auto r = vinrow::analysis::find_leverage(w.g, std::nullopt, false);
      if (!r) return st.SkipWithError(r.error().display().c_str());
      benchmark::DoNotOptimize(r);
    } else {
      auto r = vinrow::analysis::run_pagerank2(w.g, std::nullopt);
      if (!r) return st.SkipWithError(r.error().display().c_str());
      benchmark::DoNotOptimize(r);
    }
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  st.counters["peak_rss_mib"] = static_cast<double>(u.ru_maxrss) / 1024.0;
  if (auto hwm = status_mib("VmHWM:")) st.counters["analyses_peak_rss_mib"] = *hwm;
  if (before) st.counters["rss_before_mib"] = *before;
}
void BM_OverviewModel_LifeGraph(benchmark::State& st) { analysis_case(st, false); }
void BM_PrioritizeModel_LifeGraph(benchmark::State& st) { analysis_case(st, true); }

int register_analyses() {
  for (auto n : sizes()) {
    benchmark::RegisterBenchmark("BM_OverviewModel_LifeGraph", &BM_OverviewModel_LifeGraph)->Arg(n)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("BM_PrioritizeModel_LifeGraph", &BM_PrioritizeModel_LifeGraph)->Arg(n)->Unit(benchmark::kMillisecond)->Iterations(3);
  }
  return 0;
}

const int registered = register_all() + register_analyses();

}  // namespace
