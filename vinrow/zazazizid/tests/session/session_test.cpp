#include <gtest/gtest.h>

#include <fmt/core.h>

#include <thread>

#include "fixture.hpp"
#include "testing/temp_dir.hpp"
#include "zazazizid/session/session.hpp"
#include "zazazizid/storage/data_adapter.hpp"
#include "zazazizid/storage/graph_cache.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace zazazizid::session {
namespace {

struct SessionDb : testing::GraphDb {
  GraphCache stored() { return std::move(**qc->storage()->get_graph("/s/g")); }
  // The graph as this session reads it: its open transaction's version once that changed it.
  GraphCache seen() {
    if (auto own = qc->session_manager()->find(sid)->transaction_graph("/s/g")) return *own;
    return stored();
  }
  std::string status(const executor::QueryResult& r) { return r.rows.at(0).get_value("status")->as_string(); }
};

TEST(Session, InsertUsesContentIdsAndReportsDuplicates) {
  SessionDb db;
  auto r = db.run("INSERT (:Person {name: 'Ann', age: 30})");
  EXPECT_EQ(db.status(r), "Created 1 node");
  EXPECT_EQ(r.rows_affected, 1u);
  auto again = db.run("INSERT (:Person {age: 30, name: 'Ann'})");
  EXPECT_EQ(again.rows_affected, 0u);
  ASSERT_EQ(again.warnings.size(), 1u);
  EXPECT_NE(again.warnings[0].find("Duplicate node detected"), std::string::npos);
  auto rel = db.run("INSERT (a:P {n: 1}), (b:P {n: 2}), (a)-[:R]->(b)");
  EXPECT_EQ(db.status(rel), "Created 2 nodes, 1 relationship");
  EXPECT_EQ(rel.rows_affected, 3u);
  auto g = db.stored();
  EXPECT_EQ(g.node_count(), 3u);
  EXPECT_EQ(g.edge_count(), 1u);
}

// The status of an INSERT counts what it created: a node pattern that names a variable met before
// is that node again, and a duplicate of a stored node is not created.
TEST(Session, InsertStatusCountsCreatedElements) {
  SessionDb db;
  const std::pair<const char*, const char*> cases[] = {
      {"INSERT (a:N {k: 1}), (b:N {k: 2}), (a)-[:R]->(b)", "Created 2 nodes, 1 relationship"},
      {"INSERT (a:N {k: 3})-[:R]->(b:N {k: 4}), (b)-[:R]->(a)", "Created 2 nodes, 2 relationships"},
      {"INSERT (a:N {k: 5}), (a), (a)", "Created 1 node"},
      {"INSERT (:N {k: 5})", "INSERT 0"},
      {"INSERT (:N {k: 5}), (:N {k: 6})", "Created 1 node"},
  };
  for (const auto& [query, status] : cases) EXPECT_EQ(db.status(db.run(query)), status) << query;
}

TEST(Session, ParametersAndExpressionsAreEvaluated) {
  SessionDb db;
  db.run("INSERT (:Person {name: $name, age: 1 + 1})", {{"name", Value::string("Bob")}});
  auto nodes = db.stored().get_all_nodes_owned();
  ASSERT_EQ(nodes->size(), 1u);
  EXPECT_EQ((*nodes)[0].get_property("name")->as_string(), "Bob");
  EXPECT_EQ((*nodes)[0].get_property("age")->as_number(), 2);
  // A property that cannot be evaluated fails the whole statement; nothing of it is stored.
  auto e = db.fail("INSERT (:P {n: 1}), (:P {n: $missing})");
  EXPECT_NE(e.find("Parameter 'missing' is not bound"), std::string::npos) << e;
  EXPECT_EQ(db.stored().node_count(), 1u);
}

TEST(Session, MatchSetRemoveDeleteChangeOnlyWhatTheyName) {
  SessionDb db;
  db.run("INSERT (:Person {name: 'Ann', age: 30, keep: true}), (:Person {name: 'Bob', age: 40, keep: false})");
  auto s = db.run("MATCH (n:Person) WHERE n.name = 'Ann' SET n.age = n.age + 1");
  EXPECT_EQ(s.rows_affected, 1u);
  EXPECT_EQ(db.status(s), "MATCH SET properties in graph '/s/g'");
  db.run("MATCH (n:Person) WHERE n.name = 'Ann' SET n:Admin");
  db.run("MATCH (n:Person) WHERE n.name = 'Bob' REMOVE n.age");
  auto d = db.run("MATCH (n:Person) WHERE NOT n.keep DELETE n");
  EXPECT_EQ(d.rows_affected, 1u);
  auto nodes = *db.stored().get_all_nodes_owned();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].get_property("age")->as_number(), 31);
  EXPECT_TRUE(nodes[0].has_label("Admin"));
  EXPECT_NE(db.fail("MATCH (n:Person) REMOVE n").find("REMOVE of variable 'n'"), std::string::npos);
}

// A SET that leaves every property as it was (the value the node holds, directly, through a WITH
// stage or with others) makes no durable commit: the stored graph's count of commits and the
// manager's count of durable writes stay, and the graph reads as before; a SET to another value
// commits once.
TEST(Session, ASetToTheValueHeldMakesNoCommit) {
  SessionDb db;
  db.run("INSERT (:Person {id: 'ann', name: 'Ann', age: 30}), (:Person {id: 'bob', name: 'Bob', age: 40})");
  storage::StorageManager& storage = *db.qc->storage();
  for (const char* same : {"MATCH (n {id: 'ann'}) SET n.age = 30", "MATCH (n {id: 'ann'}) SET n.age = n.age",
                           "MATCH (n {id: 'ann'}) WITH n SET n.name = 'Ann'", "MATCH (n:Person) SET n.age = n.age + 0"}) {
    SCOPED_TRACE(same);
    const uint64_t writes = storage.durable_writes();
    const auto stamp = storage::DataAdapter().load_stamp(*storage.storage_driver(), "/s/g");
    auto r = db.run(same);
    EXPECT_GE(r.rows_affected, 1u);
    EXPECT_EQ(storage.durable_writes(), writes);
    EXPECT_EQ(storage::DataAdapter().load_stamp(*storage.storage_driver(), "/s/g"), stamp);
  }
  EXPECT_EQ(db.rows("MATCH (n:Person) RETURN n.age ORDER BY n.name"), "30;40;");
  const uint64_t writes = storage.durable_writes();
  const auto stamp = storage::DataAdapter().load_stamp(*storage.storage_driver(), "/s/g");
  db.run("MATCH (n {id: 'ann'}) SET n.age = 31");
  EXPECT_EQ(storage.durable_writes(), writes + 1);
  EXPECT_NE(storage::DataAdapter().load_stamp(*storage.storage_driver(), "/s/g"), stamp);
  storage.clear_cache();
  EXPECT_EQ(db.rows("MATCH (n:Person) RETURN n.age ORDER BY n.name"), "31;40;");
}

// A SET of a node's properties keeps every edge of the node, in the graph it changed, in the copy
// that takes the change next, in a transaction's version and after its ROLLBACK, and in the store:
// only the node's record is written (its edges' stay as they were), and the graph opened again
// equals the one the session read.
TEST(Session, ASetOfANodesPropertiesKeepsItsEdges) {
  SessionDb db;
  db.run("INSERT (:P {id: 'a', s: 'x'}), (:P {id: 'b', s: 'x'})");
  db.run("MATCH (a {id: 'a'}), (b {id: 'b'}) INSERT (a)-[:R {w: 1}]->(b), (b)-[:R {w: 2}]->(a), (a)-[:L]->(a)");
  const std::string out = "MATCH (n {id: 'a'})-[e]->(m) RETURN m.id ORDER BY m.id", in = "MATCH (m)-[e]->(n {id: 'a'}) RETURN m.id ORDER BY m.id";
  auto edges_ok = [&] {
    EXPECT_EQ(db.rows(out), "a;b;");
    EXPECT_EQ(db.rows(in), "a;b;");
    EXPECT_EQ(db.rows("MATCH ()-[e]->() RETURN count(e)"), "3;");
  };
  storage::StorageManager& storage = *db.qc->storage();
  const storage::DataAdapter adapter;
  const auto before = adapter.load_stamp(*storage.storage_driver(), "/s/g");
  ASSERT_TRUE(before);
  // Twice: the second change is made to the copy the first one left.
  for (const char* v : {"y", "z"}) {
    db.run("MATCH (n {id: 'a'}) SET n.s = $v", {{"v", Value::string(v)}});
    EXPECT_EQ(db.rows("MATCH (n:P) WHERE n.s = $v RETURN n.id", {{"v", Value::string(v)}}), "a;");
    edges_ok();
  }
  const auto after = adapter.load_stamp(*storage.storage_driver(), "/s/g");
  ASSERT_TRUE(after);
  auto changed = adapter.changes_since(*storage.storage_driver(), "/s/g", *before, *after);
  ASSERT_TRUE(changed && *changed);
  EXPECT_EQ((*changed)->nodes.size(), 1u);
  EXPECT_TRUE((*changed)->edges.empty());
  db.run("START TRANSACTION");
  db.run("MATCH (n {id: 'a'}) SET n.s = 'in', n.t = 1");
  db.run("MATCH (n {id: 'a'}) SET n.s = 'in2'");
  EXPECT_EQ(db.rows("MATCH (n {id: 'a'}) RETURN n.s"), "in2;");
  edges_ok();
  db.run("ROLLBACK");
  EXPECT_EQ(db.rows("MATCH (n {id: 'a'}) RETURN n.s"), "z;");
  EXPECT_EQ(db.rows("MATCH (n {id: 'a'}) RETURN n.t"), "null;");
  edges_ok();
  const GraphCache read = db.stored();
  storage.clear_cache();
  EXPECT_TRUE(db.stored() == read);
  edges_ok();
}

// A count grouped by a property or a label keeps what it works out from the nodes until they
// change: after every kind of change (an insert, a SET, a REMOVE, a DETACH DELETE, a label added,
// a transaction's statements, its rollback) the counts are those of the same count over rows made
// one by one.
TEST(Session, CountsByAPropertyOrALabelFollowEveryChangeOfTheNodes) {
  SessionDb db;
  for (int i = 0; i < 40; ++i) db.run(fmt::format("INSERT (:{} {{n: {}, s: '{}'}})", i % 3 ? "P" : "Q", i, i % 4 ? "open" : "done"));
  db.run("MATCH (a:P {n: 1}), (b:P {n: 2}) INSERT (a)-[:R]->(b)");
  // Each count twice (the second reads what the first worked out), and the same count row by row.
  auto expect_counts = [&](const char* after) {
    for (const char* key : {"#.s", "size(#.s)", "labels(#)[0]", "labels(#)[1]"})
      for (const char* scan : {"MATCH (#)", "MATCH (#:P)"}) {
        auto of = [&](const char* var, const char* text) {
          std::string k = text;
          for (size_t at; (at = k.find('#')) != std::string::npos;) k.replace(at, 1, var);
          return k;
        };
        const std::string q = of("n", scan) + " RETURN " + of("n", key) + " AS k, count(n) AS c";
        const std::string row_by_row = of("n", scan) + " WITH n AS m RETURN " + of("m", key) + " AS k, count(m) AS c";
        auto counts = [&](const std::string& text) {
          auto r = db.qc->process_query(text, db.sid);
          if (!r) return "error: " + r.error();
          std::string out;
          for (const auto& row : r->rows) out += row.get_value("k")->debug() + "=" + row.get_value("c")->debug() + ";";
          return out;
        };
        const std::string want = counts(row_by_row);
        EXPECT_EQ(counts(q), want) << after << ": " << q;
        EXPECT_EQ(counts(q), want) << after << ", again: " << q;
      }
  };
  expect_counts("the inserts");
  const char* changes[] = {"INSERT (:P {n: 100, s: 'waiting'})",
                           "MATCH (n {n: 5}) SET n.s = 'dropped'",
                           "MATCH (n {n: 6}) REMOVE n.s",
                           "MATCH (n {n: 1}) DETACH DELETE n",
                           "MATCH (n {n: 9}) SET n.s = 12",
                           "MATCH (n {n: 9}) SET n.s = 'open'",
                           "MATCH (n:Q) SET n:P"};
  for (const char* change : changes) {
    db.run(change);
    expect_counts(change);
  }
  db.run("START TRANSACTION");
  db.run("MATCH (n {n: 7}) SET n.s = 'in a transaction'");
  expect_counts("a statement of a transaction");
  db.run("ROLLBACK");
  expect_counts("its rollback");
}

TEST(Session, DeleteRefusesNodeWithEdgesUnlessDetach) {
  SessionDb db;
  db.run("INSERT (a:P {n: 1}), (b:P {n: 2}), (a)-[:R]->(b)");
  auto e = db.fail("MATCH (n:P) WHERE n.n = 1 DELETE n");
  EXPECT_NE(e.find("with relationships. Use DETACH DELETE"), std::string::npos) << e;
  EXPECT_EQ(db.stored().node_count(), 2u);
  auto d = db.run("MATCH (n:P) WHERE n.n = 1 DETACH DELETE n");
  EXPECT_EQ(db.status(d), "MATCH DETACH DELETE nodes/edges in graph '/s/g'");
  EXPECT_EQ(db.stored().node_count(), 1u);
  EXPECT_EQ(db.stored().edge_count(), 0u);
}

TEST(Session, RollbackRestoresTheGraphOnce) {
  SessionDb db;
  db.run("INSERT (a:P {n: 1}), (b:P {n: 2}), (a)-[:R]->(b)");
  const GraphCache before = db.stored();
  auto started = db.run("START TRANSACTION");
  EXPECT_EQ(started.variables, (std::vector<std::string>{"status", "transaction_id"}));
  EXPECT_EQ(db.status(started), "Transaction started successfully");
  EXPECT_NE(db.fail("START TRANSACTION").find("Transaction already in progress"), std::string::npos);
  db.run("INSERT (:P {n: 3})");
  db.run("MATCH (n:P) WHERE n.n = 2 SET n.x = 'y'");
  db.run("MATCH (n:P) WHERE n.n = 1 DETACH DELETE n");
  EXPECT_EQ(db.status(db.run("ROLLBACK")), "Transaction rolled back successfully");
  EXPECT_TRUE(db.stored() == before);
  // The transaction ended: a second ROLLBACK has none to end and fails.
  EXPECT_NE(db.fail("ROLLBACK").find("No active transaction to rollback"), std::string::npos);
  EXPECT_TRUE(db.stored() == before);
  db.run("START TRANSACTION");
  db.run("INSERT (:P {n: 4})");
  db.run("COMMIT");
  EXPECT_EQ(db.stored().node_count(), 3u);
}

TEST(Session, ConcurrentWritersLoseNothingAndDatabasesStayApart) {
  SessionDb db;
  SessionDb other;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      auto sid = *db.qc->create_session("vinrow", {});
      (void)db.qc->process_query("SESSION SET GRAPH /s/g", sid);
      for (int i = 0; i < 10; ++i) {
        auto r = db.qc->process_query("INSERT (:N {t: " + std::to_string(t) + ", i: " + std::to_string(i) + "})", sid);
        EXPECT_TRUE(r.has_value());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(db.stored().node_count(), 40u);
  EXPECT_EQ(db.qc->session_manager()->active_session_ids().size(), 5u);
  EXPECT_EQ(other.qc->session_manager()->active_session_ids().size(), 1u);
  EXPECT_EQ(other.stored().node_count(), 0u);
  // Dropping the graph forgets it in this database's sessions only.
  db.run("DROP GRAPH /s/g");
  EXPECT_EQ(db.qc->session_manager()->find(db.sid)->current_graph(), std::nullopt);
  EXPECT_EQ(other.qc->session_manager()->find(other.sid)->current_graph(), "/s/g");
}

TEST(Session, CoordinatorErrors) {
  SessionDb db;
  EXPECT_TRUE(db.qc->process_query("INSERT (", db.sid).error().starts_with("Parse error: "));
  auto none = db.qc->process_query("INSERT (:P {n: 1})", "no-such-session");
  // Without a session there is no current graph to write to.
  EXPECT_EQ(none.error(), "Execution error: RuntimeError(\"No graph context available. Use SESSION SET GRAPH or specify FROM clause.\")");
  EXPECT_EQ(db.qc->process_query("SESSION SET GRAPH g", db.sid).error(),
            "Cannot use relative graph path without current schema set. Use SESSION SET SCHEMA or provide full path "
            "/schema_name/graph_name");
  // The system procedures are reachable and see the caller's session.
  auto call = db.qc->process_query("CALL gql.show_session()", db.sid);
  EXPECT_TRUE(call.has_value()) << call.error();
  db.run("SESSION SET SCHEMA /s");
  db.run("SESSION SET GRAPH g");
  EXPECT_EQ(db.qc->session_manager()->find(db.sid)->current_graph(), "/s/g");
}

}  // namespace
}  // namespace zazazizid::session

namespace zazazizid::session {
namespace {
TEST(Session, MatchJoinsPatternsAndAppliesWithThenWhere) {
  SessionDb db;
  db.run("INSERT (a:P {n: 1, name: 'ann'}), (b:P {n: 2, name: 'bob'}), (c:P {n: 3, name: 'cy'})");
  auto f = db.run("MATCH (n:P) WHERE UPPER(n.name) = 'BOB' SET n.seen = true");
  EXPECT_EQ(f.rows_affected, 1u);
  auto i = db.run("MATCH (a:P), (b:P) WHERE a.n = 1 AND b.n = 2 INSERT (a)-[:S {w: a.n + b.n}]->(b)");
  EXPECT_EQ(i.rows_affected, 1u);
  EXPECT_EQ(db.status(i), "MATCH INSERT into graph '/s/g'");
  auto edges = *db.stored().get_all_edges_owned();
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edges[0].label, "S");
  EXPECT_EQ(edges[0].get_property("w")->as_number(), 3);
  // WITH filters first, then the statement's WHERE: only n = 2 passes both.
  auto w = db.run("MATCH (n:P) WITH n, n.n AS k WHERE k >= 2 WHERE k < 3 SET n.x = 1");
  EXPECT_EQ(w.rows_affected, 1u);
  size_t with_x = 0;
  const auto nodes = db.stored().get_all_nodes_owned();
  for (auto& n : *nodes) with_x += n.has_property("x");
  EXPECT_EQ(with_x, 1u);
}
}  // namespace
}  // namespace zazazizid::session

namespace zazazizid::session {
namespace {

TEST(Session, MatchStatementsFollowEdges) {
  SessionDb db;
  db.run("INSERT (a:P {n: 1}), (b:P {n: 2}), (c:P {n: 3}), (a)-[:R]->(b)");
  db.run("MATCH (a:P)-[:R]->(b:P) WHERE a.n = 1 SET b.reached = true");
  auto g = db.stored();
  size_t reached = 0;
  for (const auto& n : g.get_all_nodes()) {
    auto v = n.get_property("reached");
    if (v && v->kind() == Value::Kind::Boolean && v->as_boolean()) {
      ++reached;
      EXPECT_EQ(n.get_property("n")->as_number(), 2);
    }
  }
  EXPECT_EQ(reached, 1u);
}

TEST(Session, AnIdPropertyWinsOverTheStorageIdentifier) {
  SessionDb db;
  db.run("INSERT (:P {id: 'a1', n: 1}), (:P {id: 'b1', n: 2}), (:Q {n: 3})");
  db.run("MATCH (a {id: $a}), (b {id: $b}) INSERT (a)-[:R {id: 'e1'}]->(b)", {{"a", Value::string("a1")}, {"b", Value::string("b1")}});
  auto r = db.run("MATCH (a {id: $a})-[e:`R`]->(b {id: $b}) RETURN e.id AS eid, a.id AS from_id, b.id AS to_id",
                  {{"a", Value::string("a1")}, {"b", Value::string("b1")}});
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].get_value("eid")->as_string(), "e1");
  EXPECT_EQ(r.rows[0].get_value("from_id")->as_string(), "a1");
  EXPECT_EQ(r.rows[0].get_value("to_id")->as_string(), "b1");
  EXPECT_EQ(db.run("MATCH (n) WHERE n.id = 'b1' RETURN n").rows.size(), 1u);
  // Without the property, the storage identifier still answers.
  auto q = db.run("MATCH (n:Q) RETURN n.id AS id");
  ASSERT_EQ(q.rows.size(), 1u);
  EXPECT_TRUE(q.rows[0].get_value("id")->as_string().starts_with("node_"));
}

}  // namespace
}  // namespace zazazizid::session

namespace zazazizid::session {
namespace {

TEST(Session, RollbackUndoesAPipeline) {
  SessionDb db;
  db.run("INSERT (a:P {n: 1}), (b:P {n: 2})");
  db.run("START TRANSACTION");
  auto r = db.run("MATCH (n:P) WITH n UNWIND [7] AS x SET n.v = x");
  ASSERT_FALSE(r.rows.empty());
  EXPECT_EQ(r.rows[0].get_value("affected_rows")->as_number(), 2) << r.rows.size();
  auto count_v = [&] {
    size_t with_v = 0;
    const GraphCache g = db.stored();  // the handles below point into it
    for (const auto& n : g.get_all_nodes()) with_v += n.get_property("v") ? 1 : 0;
    return with_v;
  };
  // The session reads its own change; the published graph holds none of it before COMMIT.
  EXPECT_EQ(db.rows("MATCH (n:P) WHERE n.v = 7 RETURN count(n)"), "2;");
  EXPECT_EQ(count_v(), 0u);
  db.run("ROLLBACK");
  EXPECT_EQ(db.rows("MATCH (n:P) WHERE n.v = 7 RETURN count(n)"), "0;");
  EXPECT_EQ(count_v(), 0u);
  EXPECT_EQ(db.stored().node_count(), 2u);
}

// A pipeline's count read and added to builds on every commit before its change: another session's
// that landed after the pipeline first read the graph, and the same transaction's earlier ones.
TEST(Session, PipelineIncrementsBuildOnEveryCommitBeforeThem) {
  constexpr std::string_view kAddOne = "MATCH (c:C) WITH collect(c) AS cs UNWIND cs AS x SET x.v = x.v + 1";
  SessionDb db;
  db.run("INSERT (:C {v: 0})");
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      auto sid = *db.qc->create_session("vinrow", {});
      (void)db.qc->process_query("SESSION SET GRAPH /s/g", sid);
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(db.qc->process_query(std::string(kAddOne), sid).has_value());
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(db.rows("MATCH (c:C) RETURN c.v"), "100;");
  db.run("START TRANSACTION");
  for (int i = 0; i < 3; ++i) db.run(kAddOne);
  EXPECT_EQ(db.rows("MATCH (c:C) RETURN c.v"), "103;");
  db.run("COMMIT");
  EXPECT_EQ(db.rows("MATCH (c:C) RETURN c.v"), "103;");
}

}  // namespace
}  // namespace zazazizid::session

namespace zazazizid::session {
namespace {

// The properties of the one node whose `key` property has `value`.
PropertyMap props_of(SessionDb& db, std::string_view key, double value) {
  const auto nodes = db.seen().get_all_nodes_owned();
  for (const auto& n : *nodes)
    if (auto v = n.get_property(key); v && v->kind() == Value::Kind::Number && v->as_number() == value) return n.properties;
  ADD_FAILURE() << "no node with " << key << " = " << value;
  return {};
}

TEST(Session, SetOfAVariableToAMapReplacesItsProperties) {
  SessionDb db;
  db.run("INSERT (a:P {n: 1, old: 'x'}), (b:P {n: 2}), (a)-[:R {w: 1, gone: true}]->(b)");
  db.run("START TRANSACTION");
  auto r = db.run("MATCH (p:P) WHERE p.n = 1 SET p = {n: p.n + 10, tag: $t, dropped: null}", {{"t", Value::string("new")}});
  EXPECT_EQ(r.rows_affected, 1u);
  auto p = props_of(db, "n", 11);
  EXPECT_EQ(p.size(), 2u);
  EXPECT_EQ(p.at("tag").as_string(), "new");
  // The same map again changes nothing and counts nothing.
  EXPECT_EQ(db.run("MATCH (p:P) WHERE p.n = 11 SET p = {n: 11, tag: 'new'}").rows_affected, 0u);
  // An edge keeps its ends and label; only its properties are replaced.
  EXPECT_EQ(db.run("MATCH (a:P)-[e:R]->(b:P) SET e = {w: 2}").rows_affected, 1u);
  auto edges = *db.seen().get_all_edges_owned();
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edges[0].label, "R");
  EXPECT_EQ(edges[0].properties.size(), 1u);
  EXPECT_EQ(edges[0].get_property("w")->as_number(), 2);
  // A mutation pipeline replaces them the same way.
  auto pipe = db.run("MATCH (p:P) WITH p UNWIND [1] AS x SET p = {n: p.n, seen: x}");
  EXPECT_EQ(pipe.rows[0].get_value("affected_rows")->as_number(), 2);
  EXPECT_EQ(props_of(db, "n", 2).at("seen").as_number(), 1);
  db.run("ROLLBACK");
  auto restored = props_of(db, "n", 1);
  EXPECT_EQ(restored.size(), 2u);
  EXPECT_EQ(restored.at("old").as_string(), "x");
  EXPECT_EQ(db.stored().get_all_edges_owned()->at(0).properties.size(), 2u);
  // A value that is not a map is still refused, naming the variable.
  EXPECT_NE(db.fail("MATCH (p:P) SET p = 3").find("SET of variable 'p'"), std::string::npos);
}

TEST(Session, WithOrdersLimitsAndDeduplicatesBeforeTheChange) {
  SessionDb db;
  db.run("INSERT (a:P {n: 1}), (b:P {n: 2}), (c:P {n: 3}), (d:P {n: 4}), (x:Q {k: 1}), (y:Q {k: 2})");
  // The two highest n only.
  auto top = db.run("MATCH (p:P) WITH p ORDER BY p.n DESC LIMIT 2 SET p.top = true");
  EXPECT_EQ(top.rows_affected, 2u);
  for (double n : {1, 2, 3, 4}) EXPECT_EQ(props_of(db, "n", n).contains("top"), n >= 3) << n;
  // OFFSET skips the first of the order.
  EXPECT_EQ(db.run("MATCH (p:P) WITH p ORDER BY p.n LIMIT 1 OFFSET 1 SET p.second = true").rows_affected, 1u);
  EXPECT_TRUE(props_of(db, "n", 2).contains("second"));
  // The cross product gives each P twice; DISTINCT keeps one row per P, so each gets one edge.
  auto ins = db.run("MATCH (p:P), (q:Q) WITH DISTINCT p WHERE p.n <= 2 INSERT (p)-[:MARK]->(p)");
  EXPECT_EQ(ins.rows_affected, 2u);
  // Grouping with an aggregate: the count per group reaches the SET.
  auto agg = db.run("MATCH (p:P), (q:Q) WITH p, COUNT(q) AS qs SET p.qs = qs");
  EXPECT_EQ(agg.rows_affected, 4u);
  EXPECT_EQ(props_of(db, "n", 4).at("qs").as_number(), 2);
}

TEST(Session, DeleteWithoutMatchTakesNodePatterns) {
  SessionDb db;
  db.run("INSERT (a:P {n: 1, age: 30}), (b:P {n: 2, age: 30}), (c:P {n: 3, age: 40}), (d:Q {n: 4, age: 30}), (c)-[:R]->(d)");
  auto r = db.run("NODETACH DELETE (:P {age: $a})", {{"a", Value::number(30)}});
  EXPECT_EQ(r.rows_affected, 2u);
  EXPECT_EQ(db.status(r), "DELETE nodes/edges in graph '/s/g'");
  EXPECT_EQ(db.stored().node_count(), 2u);
  // A node with edges needs DETACH; nothing of the statement is stored when it is refused.
  EXPECT_NE(db.fail("NODETACH DELETE (:Q), (:P {age: 40})").find("with relationships"), std::string::npos);
  EXPECT_EQ(db.stored().node_count(), 2u);
  EXPECT_EQ(db.run("DETACH DELETE (:P {age: 40})").rows_affected, 1u);
  EXPECT_EQ(db.stored().edge_count(), 0u);
  EXPECT_EQ(db.run("DELETE (:P {age: 99})").rows_affected, 0u);
  EXPECT_NE(db.fail("DELETE (a)-[:R]->(b)").find("single node pattern"), std::string::npos);
}

}  // namespace
}  // namespace zazazizid::session

namespace zazazizid::session {
namespace {

TEST(UserSessionState, SettingsRolesAndResets) {
  UserSession s("id-1", "ann", {"admin", "user"});
  EXPECT_EQ(s.created_at(), s.last_activity());
  EXPECT_FALSE(s.current_timezone());
  EXPECT_TRUE(s.has_role("admin"));
  EXPECT_FALSE(s.has_role("Admin"));
  EXPECT_TRUE(s.is_auto_commit());
  EXPECT_EQ(s.isolation_level(), txn::IsolationLevel::ReadCommitted);
  s.set_isolation_level(txn::IsolationLevel::Serializable);
  EXPECT_EQ(s.isolation_level(), txn::IsolationLevel::Serializable);

  // The schema settings, read from parameters of the right kind only.
  EXPECT_TRUE(s.validate_on_write());
  EXPECT_EQ(s.schema_enforcement_mode(), "advisory");
  EXPECT_TRUE(s.allow_unknown_properties());
  s.set_parameter("schema_validate_on_write", Value::string("no"));
  EXPECT_TRUE(s.validate_on_write());
  s.set_validate_on_write(false);
  EXPECT_FALSE(s.validate_on_write());
  s.set_schema_enforcement_mode("Strict");
  EXPECT_TRUE(s.allow_unknown_properties());
  s.set_schema_enforcement_mode("strict");
  EXPECT_FALSE(s.allow_unknown_properties());
  s.set_allow_unknown_properties(true);
  EXPECT_TRUE(s.allow_unknown_properties());

  // Removing an absent parameter still counts as activity.
  s.update_activity(s.created_at() - std::chrono::hours(2));
  EXPECT_TRUE(s.is_expired());
  EXPECT_FALSE(s.remove_parameter("nothing"));
  EXPECT_FALSE(s.is_expired());
  EXPECT_EQ(s.remove_parameter("schema_validate_on_write"), Value::boolean(false));
  EXPECT_TRUE(s.validate_on_write());

  const auto prepared = [] {
    auto p = std::make_unique<UserSession>("id-2", "bo", std::vector<std::string>{});
    p->set_current_schema("/s");
    p->set_current_graph("/s/g");
    p->set_current_timezone("Europe/Paris");
    p->set_parameter("a", Value::number(1));
    p->set_parameter("b", Value::number(2));
    return p;
  };
  struct Case {
    UserSession::Reset what;
    std::string_view parameter;
    bool schema, graph, zone;
    size_t parameters;
  } cases[] = {
      {UserSession::Reset::Schema, {}, false, true, true, 2},
      {UserSession::Reset::Graph, {}, true, false, true, 2},
      {UserSession::Reset::TimeZone, {}, true, true, false, 2},
      {UserSession::Reset::Parameters, {}, true, true, true, 0},
      {UserSession::Reset::Characteristics, {}, false, false, false, 2},
      {UserSession::Reset::Everything, {}, false, false, false, 0},
      {UserSession::Reset::Parameter, "a", true, true, true, 1},
      {UserSession::Reset::Parameter, "zz", true, true, true, 2},
  };
  for (const auto& c : cases) {
    auto p = prepared();
    p->reset(c.what, c.parameter);
    EXPECT_EQ(p->current_schema().has_value(), c.schema) << int(c.what);
    EXPECT_EQ(p->current_graph().has_value(), c.graph) << int(c.what);
    EXPECT_EQ(p->current_timezone().has_value(), c.zone) << int(c.what);
    EXPECT_EQ(p->parameters().size(), c.parameters) << int(c.what) << " " << c.parameter;
  }
  auto p = prepared();
  p->clear_parameters();
  EXPECT_TRUE(p->parameters().empty());
}

}  // namespace
}  // namespace zazazizid::session
