// Opening a stored database and reading one node by its id reads that node from the store, not the
// whole graph; the statements of a transaction are stored in one durable write at COMMIT; a store
// damaged inside its records still reports the damage where they are read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <tuple>

#include <fmt/core.h>
#include <map>
#include <random>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "testing/temp_dir.hpp"
#include "zazazizid/session/session.hpp"
#include "zazazizid/storage/data_adapter.hpp"
#include "zazazizid/storage/graph_cache.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace zazazizid::session {
namespace {

using Params = std::unordered_map<std::string, Value>;

struct StoreOpenDb {
  std::filesystem::path dir;
  std::shared_ptr<QueryCoordinator> qc;
  std::string sid;
  explicit StoreOpenDb(std::filesystem::path d, bool create = false) : dir(std::move(d)) {
    auto c = QueryCoordinator::from_path(dir);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
    if (!c) return;
    qc = *c;
    sid = *qc->create_session("vinrow", {});
    if (create) {
      run("CREATE SCHEMA /s");
      run("CREATE GRAPH /s/g");
    }
    run("SESSION SET GRAPH /s/g");
  }
  std::expected<executor::QueryResult, std::string> query(std::string_view q, Params p = {}) { return qc->process_query(q, sid, std::move(p)); }
  executor::QueryResult run(std::string_view q, Params p = {}) {
    auto r = query(q, std::move(p));
    EXPECT_TRUE(r.has_value()) << q << " -> " << (r ? "" : r.error());
    return r ? *r : executor::QueryResult{};
  }
  storage::StorageManager& storage() { return *qc->storage(); }
  // The graph as the store holds it, read past the in-memory graph.
  GraphCache stored() {
    auto g = storage::DataAdapter().load_graph_by_path(*storage().storage_driver(), "/s/g");
    EXPECT_TRUE(g.has_value()) << (g ? "" : g.error());
    return g ? std::move(*g) : GraphCache();
  }
};

// A small graph with nodes found by `id`: one id shared by two nodes, one node without an id
// property, one whose id is not a text, and edges between them.
void fill(StoreOpenDb& db) {
  for (int i = 0; i < 6; ++i)
    db.run("INSERT (:ACTION {id: $id, name: $name})", {{"id", Value::string("a" + std::to_string(i))}, {"name", Value::string("task " + std::to_string(i))}});
  db.run("INSERT (:EVENT {id: 'a3', name: 'twin'})");
  db.run("INSERT (:EVENT {name: 'no id'})");
  db.run("INSERT (:EVENT {id: 7, name: 'number'})");
  db.run("MATCH (a {id: 'a1'}), (b {id: 'a2'}) INSERT (a)-[:R]->(b)");
}

// A statement that reads every edge, so that only the whole graph answers it.
constexpr const char* kReadWhole = "MATCH (a)-[e]->(b) RETURN count(e)";

// The first column of the first row.
Value first(const executor::QueryResult& r) {
  const Value* v = r.rows.empty() || r.variables.empty() ? nullptr : r.rows[0].get_value(r.variables[0]);
  EXPECT_TRUE(v);
  return v ? *v : Value::null();
}

std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Statements that read only the nodes of one id, each with its parameters.
const std::vector<std::pair<std::string, Params>> kLookups = {
    {"MATCH (n:ACTION) WHERE n.id = $id RETURN n.name", {{"id", Value::string("a4")}}},
    {"MATCH (n {id: $id}) RETURN n.name, labels(n)[0] ORDER BY n.name", {{"id", Value::string("a3")}}},
    {"MATCH (n) WHERE n.id = 'a3' RETURN n", {}},
    {"MATCH (n) WHERE n.id = $id AND n.name = 'x' RETURN n.name", {{"id", Value::string("a1")}}},
    {"MATCH (n) WHERE n.id = $id RETURN count(n)", {{"id", Value::string("missing")}}},
    {"MATCH (n:EVENT {id: $id}) RETURN n.name", {{"id", Value::string("a3")}}},
};

// Copies a store kept compressed in the tree (each file gzipped) into `to`.
void unpack(const std::filesystem::path& from, const std::filesystem::path& to) {
  for (const char* name : {"data.mdb", "redo.log"}) {
    gzFile in = gzopen((from / (std::string(name) + ".gz")).c_str(), "rb");
    ASSERT_TRUE(in) << from / name;
    std::string bytes;
    char buf[65536];
    for (int n; (n = gzread(in, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
    gzclose(in);
    std::ofstream(to / name, std::ios::binary) << bytes;
  }
}

// Stores written by the build before commits could wait outside LMDB and time texts were kept as
// seconds: one closed cleanly (its log two headers), one whose process ended without closing it
// (its last commits only in the log, numbered by LMDB's transactions). Each opens with every
// element as written, takes writes, and opens again with them.
TEST(StoreOpen, StoresOfThePreviousFormatOpenAndTakeWrites) {
  for (const char* which : {"clean", "crashed"}) {
    SCOPED_TRACE(which);
    testing_support::TempDir dir;
    unpack(std::filesystem::path(kivo_test::in_source_dir("vinrow/zazazizid/tests/session/data/previous_store")) / which, dir.path());
    auto check = [&](StoreOpenDb& db, int added) {
      EXPECT_EQ(first(db.run("MATCH (n:Task) RETURN count(n)")).as_number(), 6 + added);
      EXPECT_EQ(first(db.run("MATCH (a)-[e:NEXT]->(b) RETURN count(e)")).as_number(), 5 + added);
      EXPECT_EQ(first(db.run("MATCH (n {id: 't3'}) RETURN n.created_at")), Value::string("2026-04-13T08:30:03Z"));
      EXPECT_EQ(first(db.run("MATCH (n {id: 't3'}) RETURN n.note")), Value::string("2026-02-30T00:00:00Z"));
      EXPECT_EQ(first(db.run("MATCH ({id: 't1'})-[e]->() RETURN e.stamp")), Value::string("2026-12-02T10:00:00Z"));
      if (added) {
        EXPECT_EQ(first(db.run("MATCH ({id: 't5'})-[e]->({id: 'new'}) RETURN e.stamp")), Value::string("2027-01-02T00:00:00Z"));
      }
    };
    {
      StoreOpenDb db(dir.path());
      check(db, 0);
      db.run("INSERT (:Task {id: 'new', created_at: '2027-01-01T00:00:00Z'})");
      db.run("MATCH (a {id: 't5'}), (b {id: 'new'}) INSERT (a)-[:NEXT {stamp: '2027-01-02T00:00:00Z'}]->(b)");
      check(db, 1);
    }
    StoreOpenDb again(dir.path());
    check(again, 1);
  }
}

TEST(StoreOpen, ALookupByIdReadsOnlyThatIdsNodesWithTheSameAnswers) {
  testing_support::TempDir dir;
  {
    StoreOpenDb db(dir.path(), true);
    fill(db);
  }
  // The answers from the whole graph.
  std::vector<executor::QueryResult> whole;
  {
    StoreOpenDb db(dir.path());
    db.run(kReadWhole);
    EXPECT_EQ(db.storage().graph_loads(), 1u);
    for (const auto& [q, p] : kLookups) whole.push_back(db.run(q, p));
  }
  StoreOpenDb db(dir.path());
  for (size_t i = 0; i < kLookups.size(); ++i) {
    auto r = db.run(kLookups[i].first, kLookups[i].second);
    EXPECT_EQ(r.variables, whole[i].variables) << kLookups[i].first;
    EXPECT_EQ(r.rows, whole[i].rows) << kLookups[i].first;
  }
  EXPECT_EQ(whole[1].rows.size(), 2u);
  EXPECT_EQ(db.storage().graph_loads(), 0u) << "a lookup by id must not read the whole graph";
  // Anything else still reads the whole graph, once.
  EXPECT_EQ(db.run("MATCH (a:ACTION)-[:R]->(b) WHERE a.id = 'a1' RETURN b.id").rows.size(), 1u);
  EXPECT_EQ(db.storage().graph_loads(), 1u);
}

TEST(StoreOpen, AStoreWithoutAnIdIndexLoadsWholeUntilItsNextWrite) {
  testing_support::TempDir dir;
  {
    StoreOpenDb db(dir.path(), true);
    fill(db);
    // As a store written before the index: the marker that vouches for the index is gone.
    auto meta = db.storage().storage_driver()->open_tree("metadata_s_g");
    ASSERT_TRUE(meta);
    ASSERT_TRUE((*meta)->remove("ids"));
  }
  const std::string lookup = "MATCH (n {id: $id}) RETURN n.name";
  const Params a2{{"id", Value::string("a2")}};
  {
    StoreOpenDb db(dir.path());
    EXPECT_EQ(db.run(lookup, a2).rows.size(), 1u);
    EXPECT_EQ(db.storage().graph_loads(), 1u);
    // The next write rebuilds the index whole.
    db.run("MATCH (n {id: 'a5'}) SET n.id = 'a9'");
  }
  StoreOpenDb db(dir.path());
  EXPECT_EQ(db.run(lookup, a2).rows.size(), 1u);
  EXPECT_EQ(db.run(lookup, {{"id", Value::string("a9")}}).rows.size(), 1u);
  EXPECT_EQ(db.run(lookup, {{"id", Value::string("a5")}}).rows.size(), 0u);
  EXPECT_EQ(db.storage().graph_loads(), 0u);
}

// Statements that scan one label (in the pattern, or asked for by the condition), each with its
// parameters; some fail, on a node of that label.
const std::vector<std::pair<std::string, Params>> kLabelReads = {
    {"MATCH (n:ACTION) RETURN n.id ORDER BY n.name DESC LIMIT 3", {}},
    {"MATCH (n:EVENT) RETURN count(n)", {}},
    {"MATCH (n:EVENT) RETURN n.id, n.name", {}},
    {"MATCH (n:TAG) RETURN labels(n)[0], n.name", {}},
    {"MATCH (n) WHERE labels(n)[0] = 'EVENT' RETURN n.name", {}},
    {"MATCH (n) WHERE labels(n)[0] IN $kinds RETURN labels(n)[0] AS kind, count(n) AS c", {{"kinds", Value::list({Value::string("TAG"), Value::string("EVENT")})}}},
    {"MATCH (n) WHERE n:ACTION AND n.name <> 'task 1' RETURN n.name", {}},
    {"MATCH (n) WHERE n IS TAG|EVENT RETURN n.name", {}},
    {"MATCH (n:ACTION {name: $name}) RETURN n.id", {{"name", Value::string("task 2")}}},
    {"MATCH (n:EVENT) WHERE n.id > 'a' RETURN n.name", {}},
    {"MATCH (n:EVENT) RETURN n.name ORDER BY n.id + 1", {}},
    {"MATCH (n:NOTHING) RETURN count(n)", {}},
};

// The answer or error text of each statement of a table.
std::vector<std::string> answers(StoreOpenDb& db, const std::vector<std::pair<std::string, Params>>& table) {
  std::vector<std::string> out;
  for (const auto& [q, p] : table) {
    auto r = db.query(q, p);
    std::string a = r ? "" : "error: " + r.error();
    if (r)
      for (const auto& row : r->rows)
        for (const auto& v : r->variables) a += (row.get_value(v) ? row.get_value(v)->debug() : "-") + ";";
    out.push_back(std::move(a));
  }
  return out;
}

// The answers of a table from the whole graph of a new process, then from another new process that
// must answer them without reading the whole graph. Some of them fail.
void expect_reads_without_whole_graph(const std::filesystem::path& dir, const std::vector<std::pair<std::string, Params>>& table,
                                      const std::string& when) {
  std::vector<std::string> whole;
  {
    StoreOpenDb db(dir);
    db.run(kReadWhole);
    ASSERT_EQ(db.storage().graph_loads(), 1u);
    whole = answers(db, table);
  }
  StoreOpenDb db(dir);
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(answers(db, {table[i]})[0], whole[i]) << when << ": " << table[i].first;
    EXPECT_EQ(db.storage().graph_loads(), 0u) << when << ": " << table[i].first << " must not read the whole graph";
  }
  EXPECT_TRUE(std::any_of(whole.begin(), whole.end(), [](const std::string& a) { return a.starts_with("error: "); })) << when;
}

// The same on a graph as `write` makes it, then after the `changes`, the last `committed` of them
// made in one transaction.
void expect_reads_follow_changes(const std::filesystem::path& dir, const std::vector<std::pair<std::string, Params>>& table,
                                 const std::function<void(StoreOpenDb&)>& write, std::initializer_list<const char*> changes,
                                 std::initializer_list<const char*> committed) {
  {
    StoreOpenDb db(dir, true);
    write(db);
  }
  expect_reads_without_whole_graph(dir, table, "as written");
  {
    StoreOpenDb db(dir);
    for (const char* q : changes) db.run(q);
    db.run("START TRANSACTION");
    for (const char* q : committed) db.run(q);
    db.run("COMMIT");
  }
  expect_reads_without_whole_graph(dir, table, "after changes");
}

// A store large enough that its open checks its trees several at once: the first answers of a new
// process, read from the store before the graph's copy is built, are those it gives once the copy is
// built: lookups by id, counts per kind and per property, one kind's top names.
TEST(StoreOpen, ALargeStoresFirstAnswersAreThoseOfItsWholeCopy) {
  testing_support::TempDir dir;
  {
    StoreOpenDb db(dir.path(), true);
    const char* const kinds[] = {"ACTION", "ENTITY", "EVENT", "CONDITION"};
    const char* const status[] = {"open", "done", "waiting"};
    GraphCache g;
    constexpr int kNodes = 12000;
    for (int i = 0; i < kNodes; ++i) {
      Node n = i % 97 == 0 ? Node("n" + std::to_string(i)) : Node::with_labels("n" + std::to_string(i), {kinds[i % 4]});
      n.set_property("id", Value::string("n" + std::to_string(i)));
      n.set_property("name", Value::string("item " + std::to_string(i)));
      if (i % 11 != 0) n.set_property("status", Value::string(status[(i * 7) % 3]));
      n.set_property("priority", Value::number((i * 13) % 10));
      ASSERT_TRUE(g.add_node(n));
    }
    for (int i = 0; i < kNodes; ++i)
      for (int k = 1; k <= 3; ++k) ASSERT_TRUE(g.add_edge(Edge("e" + std::to_string(i * 3 + k), "n" + std::to_string(i), "n" + std::to_string((i * 31 + k * 7) % kNodes), "R")));
    ASSERT_TRUE(db.storage().save_graph("/s/g", std::move(g)));
  }
  ASSERT_GT(std::filesystem::file_size(dir.path() / "data.mdb"), 512u * 4096) << "the open walks the trees of such a store at once";
  const std::vector<std::pair<std::string, Params>> table = {
      {"MATCH (n:ACTION) WHERE n.id = $id RETURN n.name", {{"id", Value::string("n4")}}},
      {"MATCH (n {id: $id}) RETURN n.name, n.priority", {{"id", Value::string("n9701")}}},
      {"MATCH (n) RETURN labels(n)[0] AS kind, COUNT(n) AS cnt GROUP BY kind", {}},
      {"MATCH (n) RETURN labels(n)[0] AS kind, count(n) AS c", {}},
      {"MATCH (n) WHERE labels(n)[0] = 'EVENT' RETURN n.id ORDER BY n.name DESC LIMIT 10", {}},
      {"MATCH (n) RETURN n.status AS status, count(n) AS c", {}},
  };
  StoreOpenDb db(dir.path());
  std::vector<std::string> first;
  for (const auto& row : table) {
    first.push_back(answers(db, {row})[0]);
    EXPECT_EQ(db.storage().graph_loads(), 0u) << row.first << " must be answered from the store";
  }
  db.run(kReadWhole);
  ASSERT_EQ(db.storage().graph_loads(), 1u);
  EXPECT_EQ(answers(db, table), first);
  EXPECT_NE(first[2].find("Null;"), std::string::npos) << first[2];
}

// Statements whose only constraint is an edge label, each with its parameters; one fails, on an
// edge of that label.
const std::vector<std::pair<std::string, Params>> kEdgeLabelReads = {
    {"MATCH (a)-[e:R]->(b) RETURN a.id, b.id, e.w", {}},
    {"MATCH (a)<-[e:R]-(b) RETURN a.name, b.name", {}},
    {"MATCH (a)-[e:S]-(b) RETURN a.id, b.id", {}},
    {"MATCH (a)-[e:R|S]->(b) RETURN a.id, labels(b)[0], e.w", {}},
    {"MATCH ()-[e:S]->() RETURN count(e)", {}},
    {"MATCH (a)-[e:R {w: $w}]->(b) RETURN a.id, b.id", {{"w", Value::number(2)}}},
    {"MATCH (a)-[e:R]->(b) RETURN b.name ORDER BY e.w DESC LIMIT 2", {}},
    {"MATCH (a)-[e:S]->(b) RETURN a.name ORDER BY a.id + 1", {}},
    {"MATCH (a)-[e:NOTHING]->(b) RETURN count(e)", {}},
};

// Edges of three labels between the nodes `fill` writes, one a loop.
void fill_edges(StoreOpenDb& db) {
  for (auto [from, to, label, w] : {std::tuple{"a1", "a3", "R", 2}, {"a4", "a1", "R", 5}, {"a0", "a0", "R", 1}, {"a2", "a5", "S", 3},
                                    {"a5", "a0", "S", 4}, {"a0", "a4", "T", 6}})
    db.run(fmt::format("MATCH (a {{id: '{}'}}), (b {{id: '{}'}}) INSERT (a)-[:{} {{w: {}}}]->(b)", from, to, label, w));
}

TEST(StoreOpen, AScanOfOneEdgeLabelReadsOnlyItsEdgesAndTheirEndsAndFollowsEveryChange) {
  testing_support::TempDir dir;
  // Edges added, changed and deleted, a node deleted with its edges, one change in a transaction.
  expect_reads_follow_changes(
      dir.path(), kEdgeLabelReads,
      [](StoreOpenDb& db) {
        fill(db);
        fill_edges(db);
      },
      {"MATCH (a {id: 'a4'})-[e:R]->(b) SET e.w = 9", "MATCH (a {id: 'a0'})-[e:R]->(b) DELETE e", "MATCH (n {id: 'a5'}) DETACH DELETE n",
       "MATCH (a {id: 'a2'}), (b {id: 'a4'}) INSERT (a)-[:S {w: 7}]->(b)"},
      {"MATCH (a {id: 'a0'})-[e:T]->(b) DELETE e", "MATCH (a {id: 'a0'}), (b {id: 'a2'}) INSERT (a)-[:R {w: 2}]->(b)"});
  // A condition or an end that constrains more still reads the whole graph.
  StoreOpenDb db(dir.path());
  EXPECT_EQ(db.run("MATCH (a:ACTION)-[e:R]->(b) RETURN count(e)").rows.size(), 1u);
  EXPECT_EQ(db.storage().graph_loads(), 1u);
}

TEST(StoreOpen, AScanOfOneLabelReadsOnlyThatLabelsNodesAndFollowsEveryChange) {
  testing_support::TempDir dir;
  // Labels added and removed, nodes deleted and added, one change made in a transaction.
  expect_reads_follow_changes(
      dir.path(), kLabelReads,
      [](StoreOpenDb& db) {
        fill(db);
        db.run("INSERT (:TAG:EVENT {id: 't1', name: 'both'})");
        db.run("INSERT (:EVENT:TAG {id: 't2', name: 'both again'})");
      },
      {"MATCH (n {id: 'a2'}) SET n:TAG", "MATCH (n {id: 't1'}) REMOVE n:EVENT", "MATCH (n {id: 'a3'}) DETACH DELETE n",
       "INSERT (:EVENT {id: 'e9', name: 'late'})"},
      {"MATCH (n {id: 'a4'}) SET n:EVENT", "MATCH (n {id: 'e9'}) REMOVE n:EVENT"});
}

// Statements that read only nodes, of any label, each with its parameters; some fail on a node.
const std::vector<std::pair<std::string, Params>> kNodeReads = {
    {"MATCH (n) RETURN count(n)", {}},
    {"MATCH (n) RETURN labels(n)[0] AS kind, count(*) AS c", {}},
    {"MATCH (n) RETURN labels(n)[0] AS kind, count(n) AS c ORDER BY c DESC, kind", {}},
    {"MATCH (n) RETURN n.name ORDER BY n.name DESC LIMIT 3", {}},
    {"MATCH (n) RETURN n", {}},
    {"MATCH (n) WHERE n:TAG OR n.name = 'twin' RETURN n.id, labels(n)", {}},
    {"MATCH (n {name: $name}) RETURN n.id", {{"name", Value::string("task 2")}}},
    {"MATCH (n) WHERE n.id > 'a' RETURN n.name", {}},
    {"MATCH (n) RETURN n.name ORDER BY n.id + 1", {}},
};

TEST(StoreOpen, AReadOfNodesOfAnyLabelReadsNoEdgeAndFollowsEveryChange) {
  testing_support::TempDir dir;
  // Properties and labels changed, nodes deleted and added, one change made in a transaction.
  expect_reads_follow_changes(
      dir.path(), kNodeReads,
      [](StoreOpenDb& db) {
        fill(db);
        fill_edges(db);
        db.run("INSERT (:TAG:EVENT {id: 't1', name: 'both'})");
      },
      {"MATCH (n {id: 'a2'}) SET n:TAG", "MATCH (n {id: 'a2'}) SET n.name = 'renamed'", "MATCH (n {id: 't1'}) REMOVE n:TAG",
       "MATCH (n {id: 'a3'}) DETACH DELETE n", "INSERT (:TAG {id: 'e9', name: 'late'})"},
      {"MATCH (n {id: 'a4'}) SET n.name = 'task 2'", "MATCH (n {id: 'a0'}) DETACH DELETE n"});
  // Every such statement shares one read of the nodes while the store stays the same.
  StoreOpenDb db(dir.path());
  EXPECT_EQ(first(db.run("MATCH (n) RETURN count(n)")).as_number(), 8);
  EXPECT_EQ(db.run("MATCH (n) RETURN n.id ORDER BY n.name LIMIT 2").rows.size(), 2u);
  EXPECT_EQ(db.storage().part_loads(), 1u);
  EXPECT_EQ(db.storage().graph_loads(), 0u);
}

// Statements that read nothing of a node but its labels (first), then node reads that need more;
// some fail, on a node.
const std::vector<std::pair<std::string, Params>> kNodeLabelReads = {
    {"MATCH (n) RETURN count(n)", {}},
    {"MATCH (n) RETURN labels(n)[0] AS kind, count(n) AS c", {}},
    {"MATCH (n) RETURN labels(n)[0] AS kind, count(*) AS c ORDER BY c DESC, kind", {}},
    {"MATCH (n) RETURN labels(n)[1] AS second, count(n) AS c", {}},
    {"MATCH (n) RETURN labels(n)[0] AS kind, COUNT(n) AS cnt GROUP BY kind", {}},
    {"MATCH (n) RETURN labels(n)[1] AS second, count(*) AS c GROUP BY second HAVING c > 1", {}},
    {"MATCH (n) RETURN labels(n) AS all, count(n) AS c ORDER BY c, all", {}},
    {"MATCH (n) WHERE labels(n)[0] IS NULL OR labels(n)[1] = $k RETURN labels(n), count(n)", {{"k", Value::string("TAG")}}},
    {"MATCH (n) RETURN DISTINCT labels(n)[0] AS kind ORDER BY kind DESC LIMIT 2", {}},
    {"MATCH (n) RETURN count(DISTINCT labels(n)[0])", {}},
    {"MATCH (n) RETURN labels(n)[0] - 1", {}},
    {"MATCH (n) RETURN labels(n)[0] AS kind, count(n.name) AS c", {}},
    {"MATCH (n) RETURN labels(n)[0] AS kind, n.name ORDER BY n.name", {}},
    {"MATCH (n) RETURN n ORDER BY n.name", {}},
    {"MATCH (n {name: 'twin'}) RETURN count(n)", {}},
    {"MATCH (n) WHERE n.id > 'a' RETURN count(n)", {}},
};

// Multi-label and label-less nodes besides those of `fill`.
void fill_mixed_labels(StoreOpenDb& db) {
  fill(db);
  fill_edges(db);
  db.run("INSERT (:TAG:EVENT {id: 't1', name: 'both'})");
  db.run("INSERT (:EVENT:TAG:ACTION {id: 't2', name: 'three'})");
  db.run("INSERT ({id: 'bare', name: 'no label'})");
}

TEST(StoreOpen, AReadOfNodeLabelsAloneAnswersAsTheWholeGraphAndFollowsEveryChange) {
  testing_support::TempDir dir;
  expect_reads_follow_changes(dir.path(), kNodeLabelReads, fill_mixed_labels,
                              {"MATCH (n {id: 'a2'}) SET n:TAG", "MATCH (n {id: 't1'}) REMOVE n:TAG", "MATCH (n {id: 'a3'}) DETACH DELETE n",
                               "INSERT ({id: 'bare2'})", "MATCH (n {id: 't2'}) REMOVE n:EVENT"},
                              {"MATCH (n {id: 'bare'}) SET n:ACTION", "MATCH (n {id: 'a0'}) DETACH DELETE n"});
}

TEST(StoreOpen, AReadOfNodeLabelsAloneIsNeverGivenToAStatementThatReadsProperties) {
  testing_support::TempDir dir;
  {
    StoreOpenDb db(dir.path(), true);
    fill_mixed_labels(db);
  }
  StoreOpenDb db(dir.path());
  auto count = [&](const std::string& q) { return first(db.run(q)).as_number(); };
  EXPECT_EQ(count("MATCH (n) RETURN count(n)"), 12);
  EXPECT_EQ(db.run("MATCH (n) RETURN labels(n)[0] AS kind, count(n) AS c").rows.size(), 4u);
  EXPECT_EQ(db.storage().node_label_loads(), 1u) << "the labels are read once";
  EXPECT_EQ(db.storage().part_loads(), 0u);
  // Rows of the nodes kept under a sort are charged by their size, properties included: such a
  // statement reads the nodes whole.
  EXPECT_EQ(db.run("MATCH (n) RETURN labels(n) AS l ORDER BY l").rows.size(), 12u);
  EXPECT_EQ(db.storage().part_loads(), 1u);
  // A statement that reads a property, or returns the node, reads the nodes whole.
  EXPECT_EQ(first(db.run("MATCH (n) RETURN n.name ORDER BY n.name LIMIT 1")).as_string(), "both");
  EXPECT_EQ(count("MATCH (n) WHERE n.name = 'three' RETURN count(n)"), 1);
  const auto whole = db.run("MATCH (n) WHERE labels(n)[0] IS NULL RETURN n");
  ASSERT_EQ(whole.rows.size(), 1u);
  EXPECT_EQ(whole.rows[0].get_value(whole.variables[0])->as_node().get_property("name")->as_string(), "no label");
  EXPECT_EQ(db.storage().part_loads(), 1u);
  // Which then serves the labels too.
  EXPECT_EQ(count("MATCH (n) RETURN count(n)"), 12);
  EXPECT_EQ(db.storage().node_label_loads(), 1u);
  EXPECT_EQ(db.storage().graph_loads(), 0u);
  // The part that holds properties was not replaced by the labels alone.
  EXPECT_EQ(first(db.run("MATCH (n) RETURN n.name ORDER BY n.name DESC LIMIT 1")).as_string(), "twin");
  EXPECT_EQ(db.storage().part_loads(), 1u);
}

TEST(StoreOpen, AStoreWithoutALabelIndexLoadsWholeUntilItsNextWrite) {
  // Per index: the marker that vouches for it, a scan it answers (and its count), a write that does
  // not touch what the index lists, and a statement with its first answer after the rebuild.
  struct Case {
    const char* marker;
    const char* scan;
    int count;
    const char* write;
    const char* then;
    const char* answer;
  };
  for (const Case& c : {Case{"labels", "MATCH (n:ACTION) RETURN count(n)", 6, "MATCH (n {id: 'a5'}) SET n:TAG", "MATCH (n:TAG) RETURN n.id", "a5"},
                        Case{"edge_labels", "MATCH (a)-[e:S]->(b) RETURN count(e)", 2, "MATCH (n {id: 'a5'}) SET n.name = 'renamed'",
                             "MATCH (a)-[e:T]->(b) RETURN b.id", "a4"}}) {
    SCOPED_TRACE(c.marker);
    testing_support::TempDir dir;
    {
      StoreOpenDb db(dir.path(), true);
      fill(db);
      fill_edges(db);
      // As a store written before that index: the marker that vouches for it is gone.
      auto meta = db.storage().storage_driver()->open_tree("metadata_s_g");
      ASSERT_TRUE(meta);
      ASSERT_TRUE((*meta)->remove(c.marker));
    }
    {
      StoreOpenDb db(dir.path());
      EXPECT_EQ(first(db.run(c.scan)).as_number(), c.count);
      EXPECT_EQ(db.storage().graph_loads(), 1u);
      // The next write rebuilds the index whole; the other indexes, still current, are only kept.
      db.run(c.write);
    }
    StoreOpenDb db(dir.path());
    EXPECT_EQ(first(db.run(c.scan)).as_number(), c.count);
    EXPECT_EQ(first(db.run(c.then)).as_string(), c.answer);
    EXPECT_EQ(first(db.run("MATCH (n {id: 'a5'}) RETURN n.id")).as_string(), "a5");
    EXPECT_EQ(db.storage().graph_loads(), 0u);
  }
}

TEST(StoreOpen, ALabelsNodesAreReadOnceWhileTheStoreStaysTheSame) {
  testing_support::TempDir dir;
  {
    StoreOpenDb db(dir.path(), true);
    fill(db);
  }
  StoreOpenDb db(dir.path());
  auto count = [&](const std::string& q) { return first(db.run(q)).as_number(); };
  EXPECT_EQ(count("MATCH (n:ACTION) RETURN count(n)"), 6);
  EXPECT_EQ(count("MATCH (n) WHERE labels(n)[0] = 'ACTION' RETURN count(n)"), 6);
  EXPECT_EQ(db.storage().part_loads(), 1u) << "the same label again reads nothing";
  EXPECT_EQ(count("MATCH (n:EVENT) RETURN count(n)"), 3);
  EXPECT_EQ(count("MATCH (n:ACTION) RETURN count(n)"), 6);
  EXPECT_EQ(db.storage().part_loads(), 3u) << "only the last labels read are kept";
  // A write that reaches the store past this process's graph is seen.
  auto driver = db.storage().storage_driver();
  auto stored = storage::DataAdapter().load_graph_by_path(*driver, "/s/g");
  ASSERT_TRUE(stored.has_value());
  ASSERT_TRUE(stored->add_node(Node::with_labels("late", {"ACTION"})).has_value());
  ASSERT_TRUE(storage::DataAdapter().save_graph_by_path(*driver, *stored, "/s/g").has_value());
  EXPECT_EQ(count("MATCH (n:ACTION) RETURN count(n)"), 7);
  EXPECT_EQ(db.storage().part_loads(), 4u);
  // Once the whole graph is read, label reads use it.
  EXPECT_EQ(count(kReadWhole), 1);
  EXPECT_EQ(count("MATCH (n) RETURN count(n)"), 10);
  EXPECT_EQ(count("MATCH (n:ACTION) RETURN count(n)"), 7);
  EXPECT_EQ(db.storage().part_loads(), 4u);
  EXPECT_EQ(db.storage().graph_loads(), 1u);
}

TEST(StoreTransactions, ManyStatementsAreOneDurableWriteAndRollBackWhole) {
  testing_support::TempDir dir;
  StoreOpenDb db(dir.path(), true);
  fill(db);
  const GraphCache before = db.stored();
  for (const char* end : {"COMMIT", "ROLLBACK"}) {
    const uint64_t writes = db.storage().durable_writes();
    const GraphCache start = db.stored();
    db.run("START TRANSACTION");
    for (int i = 0; i < 20; ++i) db.run("INSERT (:ACTION {id: $id})", {{"id", Value::string(std::string(end) + std::to_string(i))}});
    db.run("MATCH (n {id: 'a1'}) SET n.name = 'renamed'");
    db.run("MATCH (n {id: $id}) DETACH DELETE n", {{"id", Value::string(std::string(end) == "COMMIT" ? "a0" : "a4")}});
    // The statements see their own changes; the store holds none of them yet, as after a crash.
    EXPECT_EQ(first(db.run("MATCH (n) RETURN count(n)")).as_number(), start.node_count() + 20 - 1);
    EXPECT_EQ(db.storage().durable_writes(), writes) << end;
    EXPECT_EQ(db.stored(), start) << end;
    db.run(end);
    const GraphCache published = **db.storage().get_graph_snapshot("/s/g");
    EXPECT_EQ(db.stored(), published) << end;
    if (std::string(end) == "COMMIT") {
      EXPECT_EQ(db.storage().durable_writes(), writes + 1);
      EXPECT_EQ(published.node_count(), before.node_count() + 19);
      EXPECT_EQ(db.run("MATCH (n {id: 'COMMIT7'}) RETURN n.id").rows.size(), 1u);
    } else {
      EXPECT_EQ(published, start);
      EXPECT_EQ(db.run("MATCH (n {id: 'ROLLBACK7'}) RETURN n.id").rows.size(), 0u);
    }
  }
  // The id index followed the committed changes.
  db.qc.reset();
  StoreOpenDb again(dir.path());
  EXPECT_EQ(again.run("MATCH (n {id: 'COMMIT3'}) RETURN n.id").rows.size(), 1u);
  EXPECT_EQ(again.run("MATCH (n {id: 'a0'}) RETURN n.id").rows.size(), 0u);
  EXPECT_EQ(first(again.run("MATCH (n {id: 'a1'}) RETURN n.name")).as_string(), "renamed");
  EXPECT_EQ(again.storage().graph_loads(), 0u);
}

// Loads `nodes` nodes of three kinds and `edges_each` edges from each to nodes found by id, every
// statement in one transaction or each a commit of its own.
void load_graph(StoreOpenDb& db, int nodes, int edges_each, bool one_transaction) {
  const char* const kinds[] = {"ACTION", "EVENT", "ENTITY"};
  std::mt19937 rng(11);
  if (one_transaction) db.run("START TRANSACTION");
  for (int i = 0; i < nodes; ++i)
    db.run(fmt::format("INSERT (:{} {{id: $id, name: $name, n: $n}})", kinds[i % 3]),
           {{"id", Value::string("n" + std::to_string(i))}, {"name", Value::string("item " + std::to_string(i))}, {"n", Value::number(i % 10)}});
  for (int i = 0; i < nodes; ++i)
    for (int k = 0; k < edges_each; ++k)
      db.run(k % 2 ? "MATCH (a {id: $a}), (b {id: $b}) INSERT (a)-[:USES]->(b)" : "MATCH (a {id: $a}), (b {id: $b}) INSERT (a)-[:PART_OF {w: $w}]->(b)",
             {{"a", Value::string("n" + std::to_string(i))}, {"b", Value::string("n" + std::to_string(rng() % nodes))}, {"w", Value::number(k)}});
  if (one_transaction) db.run("COMMIT");
}

// Every node and edge by the ids at their ends, with labels and properties, sorted: storage
// identifiers differ from one load to another.
std::vector<std::string> by_ids(const GraphCache& g) {
  std::vector<std::string> out;
  auto props = [](const PropertyMap& m) {
    std::string t;
    for (const auto& [k, v] : m) t += " " + k + "=" + v.display();
    return t;
  };
  for (const auto& [id, n] : g.nodes()) {
    std::string labels;
    for (const auto& l : n.labels()) labels += ":" + l;
    out.push_back("node" + labels + props(n.properties()));
  }
  for (const auto& [id, e] : g.edges())
    out.push_back("edge " + e.from().get_property("id")->as_string() + "-" + std::string(e.label()) + "->" +
                  e.to().get_property("id")->as_string() + props(e.properties()));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(StoreTransactions, ABulkLoadStoresTheGraphThatRowByRowCommitsStore) {
  testing_support::TempDir bulk_dir, rows_dir;
  {
    StoreOpenDb bulk(bulk_dir.path(), true), rows(rows_dir.path(), true);
    load_graph(bulk, 150, 3, true);
    load_graph(rows, 150, 3, false);
  }
  // Read back by new processes: the stores, their indexes and the answers agree.
  StoreOpenDb bulk(bulk_dir.path()), rows(rows_dir.path());
  const auto loaded = by_ids(bulk.stored());
  EXPECT_GT(loaded.size(), 500u);
  EXPECT_EQ(loaded, by_ids(rows.stored()));
  for (const char* q : {"MATCH (a {id: 'n7'})-[e]->(b) RETURN b.id ORDER BY b.id", "MATCH (n:EVENT) WHERE n.n = 4 RETURN n.id ORDER BY n.id",
                        "MATCH (a)-[e:USES]->(b {id: 'n20'}) RETURN a.id ORDER BY a.id"}) {
    const auto want = rows.run(q).rows;
    EXPECT_EQ(bulk.run(q).rows, want) << q;
  }
}

// A load in one transaction writes each new tree's keys in order: its pages are filled as a whole
// save fills them, not split in half (the edge label index's chunks took twice the pages).
TEST(StoreTransactions, ABulkLoadGrowsTheStoreNoMoreThanAWholeSaveOfItsGraph) {
  testing_support::TempDir bulk_dir, whole_dir;
  auto data_size = [](const std::filesystem::path& dir) { return std::filesystem::file_size(dir / "data.mdb"); };
  GraphCache loaded;
  uintmax_t bulk = 0, whole = 0;
  {
    StoreOpenDb db(bulk_dir.path(), true);
    const auto before = data_size(bulk_dir.path());
    load_graph(db, 3000, 5, true);
    bulk = data_size(bulk_dir.path()) - before;
    loaded = db.stored();
  }
  {
    StoreOpenDb db(whole_dir.path(), true);
    const auto before = data_size(whole_dir.path());
    ASSERT_TRUE(db.storage().save_graph("/s/g", loaded));
    whole = data_size(whole_dir.path()) - before;
  }
  EXPECT_GT(whole, 0u);
  EXPECT_LE(bulk, whole + whole / 50) << bulk << " bytes against " << whole;
}

// The id and label indexes follow a transaction's changes of ids and labels: a new process looks
// each node up by its id alone, finding it under its new id and label and never under an old one.
TEST(StoreTransactions, TheIndexesFollowTheIdsAndLabelsATransactionChanges) {
  testing_support::TempDir dir;
  {
    StoreOpenDb db(dir.path(), true);
    fill(db);
    db.run("START TRANSACTION");
    for (int i = 0; i < 50; ++i) db.run("INSERT (:ACTION {id: $id, name: 'bulk'})", {{"id", Value::string("b" + std::to_string(i))}});
    for (const char* q : {"MATCH (n {id: 'a1'}) SET n.id = 'moved'", "MATCH (n {id: 'b7'}) SET n.id = 'b7x'", "MATCH (n {id: 'b8'}) DELETE n",
                          "MATCH (n {id: 'a2'}) SET n:TAG", "MATCH (n {id: 'b9'}) REMOVE n:ACTION", "MATCH (n {id: 'b9'}) SET n:EVENT",
                          "MATCH (n {id: 'a5'}) SET n.id = 5"})
      db.run(q);
    db.run("COMMIT");
  }
  StoreOpenDb db(dir.path());
  struct Case {
    const char* id;
    const char* label;  // the node's label now, none when no node has the id
  };
  const Case cases[] = {{"a1", nullptr}, {"moved", "ACTION"}, {"b7", nullptr}, {"b7x", "ACTION"}, {"b8", nullptr}, {"b9", "EVENT"},
                        {"b10", "ACTION"}, {"b49", "ACTION"}, {"a5", nullptr}, {"a0", "ACTION"}};
  for (const auto& c : cases) {
    const auto r = db.run("MATCH (n {id: $id}) RETURN labels(n)", {{"id", Value::string(c.id)}});
    ASSERT_EQ(r.rows.size(), c.label ? 1u : 0u) << c.id;
    if (c.label) {
      EXPECT_EQ(first(r).as_list().back().as_string(), c.label) << c.id;
    }
  }
  EXPECT_EQ(db.storage().graph_loads(), 0u) << "the id index alone must answer";
  // The label index: the ACTION nodes are the bulk less the deleted, relabelled and re-identified.
  EXPECT_EQ(first(db.run("MATCH (n:ACTION) WHERE n.name = 'bulk' RETURN count(n)")).as_number(), 48);
  EXPECT_EQ(first(db.run("MATCH (n:TAG) RETURN n.id")).as_string(), "a2");
  EXPECT_EQ(db.storage().graph_loads(), 0u) << "the label index alone must answer";
  // No entry is left behind: each index holds exactly the entries of the stored nodes.
  uint64_t text_ids = 0, labels = 0;
  const GraphCache stored = db.stored();
  for (const auto& [id, n] : stored.nodes()) {
    const auto v = n.get_property("id");
    text_ids += v && v->kind() == Value::Kind::String;
    labels += n.labels().size();
  }
  auto entries = [&](const std::string& tree) {
    auto t = db.storage().storage_driver()->open_tree(tree + storage::normalize_graph_path("/s/g"));
    EXPECT_TRUE(t.has_value()) << tree;
    uint64_t n = 0;
    if (!t) return n;
    auto it = (*t)->iter();
    std::string_view k, v;
    while (it && (*it)->next(k, v).value_or(false)) ++n;
    return n;
  };
  EXPECT_EQ(entries("ids_"), text_ids);
  EXPECT_EQ(entries("labels_"), labels);
}

// The numbers of the leaf pages that hold the records of tree `name`: a key lies in its leaf page,
// whose header starts with the page's number.
std::set<uint64_t> leaf_pages(StoreOpenDb& db, const std::string& name) {
  std::set<uint64_t> pages;
  // Commits that wait outside LMDB go there first: their records are then in its pages.
  EXPECT_TRUE(db.storage().storage_driver()->flush());
  auto tree = db.storage().storage_driver()->open_tree(name);
  EXPECT_TRUE(tree);
  if (!tree) return pages;
  auto it = (*tree)->iter();
  EXPECT_TRUE(it);
  std::string_view k, v;
  while (it && *(*it)->next(k, v)) {
    uint64_t number;
    std::memcpy(&number, reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(k.data()) & ~uintptr_t{4095}), 8);
    pages.insert(number);
  }
  return pages;
}

// Pages of a graph's edges whose kind is wiped: LMDB would take them for what they are not when
// the edges are read; the store is refused at open, and kept.
TEST(StoreOpen, DamagedEdgePagesAreRefusedAtOpen) {
  testing_support::TempDir dir;
  std::set<uint64_t> edge_pages;
  {
    StoreOpenDb db(dir.path(), true);
    for (int i = 0; i < 200; ++i)
      db.run("INSERT (:ACTION {id: $id, name: 'a name'})", {{"id", Value::string("n" + std::to_string(i))}});
    db.run("MATCH (a:ACTION), (b:ACTION) WHERE a.id < b.id AND b.id < 'n12' INSERT (a)-[:R {note: 'a fairly long note to fill the pages'}]->(b)");
  }
  // Read in an open of its own: the close after the writes may have rewritten the data file densely
  // (which moves the pages), the next close finds nothing to give back.
  {
    StoreOpenDb db(dir.path());
    edge_pages = leaf_pages(db, "edges_s_g");
  }
  ASSERT_GT(edge_pages.size(), 2u);
  const auto file = dir.path() / "data.mdb";
  std::string bytes = file_bytes(file);
  for (uint64_t page : edge_pages) bytes[page * 4096 + 10] = bytes[page * 4096 + 11] = 0;
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;

  auto opened = QueryCoordinator::from_path(dir.path());
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().find("Graph store " + file.string() + " is damaged (tree 'edges_s_g': page "), std::string::npos) << opened.error();
  EXPECT_EQ(file_bytes(file), bytes);
}

// A store of 50 nodes with bits flipped where a read would not notice (a leaf page that says it
// holds fewer records, the free list a write takes pages from, the older meta page) is refused at
// open, and kept: never served with nodes missing, never a write that aborts the process.
TEST(StoreOpen, ANodeTreeOrFreeListThatDisagreesWithItselfIsRefusedAtOpen) {
  struct Case {
    const char* what;
    std::string why;
  };
  const std::vector<Case> cases = {{"node leaf", "tree 'nodes_s_g' holds "},
                                   {"free list", "free list: "},
                                   {"tree name", "the trees of graph 'c_g' lack their edges tree"},
                                   {"node page kind", "tree 'nodes_s_g': page "},
                                   {"older meta page mark", "MDB_INVALID"},
                                   {"older meta page version", "MDB_VERSION_MISMATCH"}};
  for (const auto& c : cases) {
    testing_support::TempDir dir;
    std::set<uint64_t> node_pages;
    {
      StoreOpenDb db(dir.path(), true);
      for (int i = 0; i < 50; ++i) db.run("INSERT (:ACTION {id: $id, name: 'task'})", {{"id", Value::string("n" + std::to_string(i))}});
      node_pages = leaf_pages(db, "nodes_s_g");
      EXPECT_EQ(first(db.run("MATCH (n) RETURN count(n)")), Value::number(50));
    }
    const auto file = dir.path() / "data.mdb";
    std::string bytes = file_bytes(file);
    auto u64 = [&](size_t offset) {
      uint64_t v;
      std::memcpy(&v, bytes.data() + offset, 8);
      return v;
    };
    const size_t meta = u64(144) >= u64(4096 + 144) ? 0 : 4096;  // the newer meta page
    if (std::string_view(c.what) == "tree name") {
      // One bit of the nodes tree's name in the list of trees (the page the meta names as its
      // root; older copies lie in free pages): "nodes_s_g" becomes "nodes_c_g". The name is the key
      // of the tree's record, whose value starts with zero bytes (the key of the tree's sum beside
      // it goes on with a NUL and a tag).
      const size_t root = u64(meta + 128) * 4096;
      const size_t at = bytes.find(std::string("nodes_s_g\0\0\0\0", 13), root);
      ASSERT_LT(at, root + 4096);
      bytes[at + 6] = static_cast<char>(bytes[at + 6] ^ 0x10);
    } else if (std::string_view(c.what) == "node page kind") {
      // A leaf whose kind and bounds are scribbled: LMDB's cursor would read outside the page.
      const size_t page = *node_pages.begin() * 4096;
      for (size_t i = 10; i < 16; ++i) bytes[page + i] = static_cast<char>(0xFF);
    } else if (std::string_view(c.what).starts_with("older meta page")) {
      // LMDB checks the mark and version of both meta pages, the older one too.
      const size_t older = meta == 0 ? 4096 : 0;
      const size_t at = older + (std::string_view(c.what).ends_with("mark") ? 16 : 20);
      bytes[at] = static_cast<char>(bytes[at] ^ 0x04);
    } else if (std::string_view(c.what) == "node leaf") {
      ASSERT_FALSE(node_pages.empty());
      // The page's lower bound (bytes 12-13) with bits cleared: it then lists one record.
      const size_t at = *node_pages.begin() * 4096 + 12;
      bytes[at] = static_cast<char>(16 + 2);
      bytes[at + 1] = 0;
    } else {
      // The free list's first leaf, down from the root the newer meta page names, and its first
      // record's first page.
      uint64_t root = u64(meta + 80);
      ASSERT_NE(root, ~uint64_t{0});
      while (bytes[root * 4096 + 10] & 0x01) {  // a branch: its first child
        uint16_t at, child[3];
        std::memcpy(&at, bytes.data() + root * 4096 + 16, 2);
        std::memcpy(child, bytes.data() + root * 4096 + at, 6);
        root = child[0] | uint64_t{child[1]} << 16 | uint64_t{child[2]} << 32;
      }
      ASSERT_EQ(bytes[root * 4096 + 10] & 0x02, 0x02) << "a leaf page";
      uint16_t node;
      std::memcpy(&node, bytes.data() + root * 4096 + 16, 2);
      // Node header (8 bytes), its key (a transaction number, 8 bytes), the count, then the pages.
      const size_t first_page = root * 4096 + node + 8 + 8 + 8;
      bytes[first_page + 3] = static_cast<char>(bytes[first_page + 3] ^ 0x5A);
      bytes[first_page + 4] = static_cast<char>(bytes[first_page + 4] ^ 0xA5);
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    auto opened = QueryCoordinator::from_path(dir.path());
    ASSERT_FALSE(opened.has_value()) << c.what;
    EXPECT_NE(opened.error().find("Graph store " + file.string() + " is damaged (" + c.why), std::string::npos) << c.what << ": " << opened.error();
    EXPECT_EQ(file_bytes(file), bytes) << c.what;
  }
}

// Sixteen bits flipped anywhere in a store of 50 nodes: the store is refused at open, or a read or a
// write reports the damage, or the flips hit nothing that is read; never are nodes missing without
// an error, never does the process die. Each try runs in a child process of its own.
TEST(StoreOpen, SixteenFlippedBitsNeverServeMissingNodesNorKillTheProcess) {
  testing_support::TempDir made;
  {
    StoreOpenDb db(made.path(), true);
    for (int i = 0; i < 50; ++i) db.run("INSERT (:ACTION {id: $id, name: 'task'})", {{"id", Value::string("n" + std::to_string(i))}});
    db.run("MATCH (a:ACTION), (b:ACTION) WHERE a.id = 'n1' AND b.id < 'n3' INSERT (a)-[:R]->(b)");
  }
  const std::string original = file_bytes(made.path() / "data.mdb");
  enum Outcome { kRefused = 10, kReadReported = 20, kWrong = 30, kWriteReported = 40, kSound = 50 };
  std::map<int, int> outcomes;
  for (unsigned seed = 1; seed <= 200; ++seed) {
    std::mt19937_64 rng(seed);
    std::string bytes = original;
    for (int flip = 0; flip < 16; ++flip) {
      const size_t bit = rng() % (bytes.size() * 8);
      bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
    }
    testing_support::TempDir dir;
    std::ofstream(dir.path() / "data.mdb", std::ios::binary) << bytes;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto c = QueryCoordinator::from_path(dir.path());
      if (!c) _exit(c.error().find(" is damaged (") != std::string::npos ? kRefused : kWrong);
      auto sid = (*c)->create_session("vinrow", {});
      if (!sid || !(*c)->process_query("SESSION SET GRAPH /s/g", *sid, {})) _exit(kReadReported);
      auto r = (*c)->process_query("MATCH (n) RETURN count(n)", *sid, {});
      if (!r) _exit(kReadReported);
      const Value* v = r->rows.empty() ? nullptr : r->rows[0].get_value(r->variables[0]);
      if (!v || !(*v == Value::number(50))) _exit(kWrong);
      if (!(*c)->process_query("INSERT (:ACTION {id: 'new', name: 'x'})", *sid, {})) _exit(kWriteReported);
      _exit(kSound);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "seed " << seed << ": the process died of signal " << WTERMSIG(status);
    EXPECT_NE(WEXITSTATUS(status), kWrong) << "seed " << seed << ": nodes missing without an error";
    ++outcomes[WEXITSTATUS(status)];
  }
  EXPECT_GT(outcomes[kRefused], 0);
}

}  // namespace
}  // namespace zazazizid::session
