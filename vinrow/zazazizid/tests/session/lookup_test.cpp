// Data statements that find their nodes by a key, as the life graph writes: the nodes are looked up
// rather than scanned, with the same rows, changes, stored records and errors.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "testing/temp_dir.hpp"
#include "zazazizid/session/session.hpp"
#include "zazazizid/storage/graph_cache.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace zazazizid::session {
namespace {

struct LookupDb : testing::GraphDb {
  LookupDb() {
    for (int i = 1; i <= 4; ++i)
      run("INSERT (:ACTION {key: $k, n: $n})", {{"k", Value::string("x" + std::to_string(i))}, {"n", Value::number(i)}});
  }
  std::shared_ptr<const GraphCache> graph() { return *qc->storage()->get_graph_snapshot("/s/g"); }
  // The key texts at both ends of every edge, "from>to".
  std::vector<std::string> edges() {
    std::vector<std::string> out;
    auto g = graph();
    for (const auto& [id, e] : g->edges())
      out.push_back(e.from().get_property("key")->as_string() + ">" + e.to().get_property("key")->as_string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(DataLookups, EdgesBetweenNodesFoundByKey) {
  LookupDb db;
  auto r = db.run("MATCH (a {key: $a}), (b {key: $b}) INSERT (a)-[:R]->(b)", {{"a", Value::string("x1")}, {"b", Value::string("x2")}});
  EXPECT_EQ(r.rows_affected, 1u);
  // The same through WHERE: each pattern's equality is applied before the patterns are joined.
  r = db.run("MATCH (a:ACTION), (b:ACTION) WHERE a.key = 'x3' AND b.key = $b INSERT (a)-[:R]->(b)", {{"b", Value::string("x4")}});
  EXPECT_EQ(r.rows_affected, 1u);
  r = db.run("MATCH (a), (b) WHERE a.key = 'x1' AND b.key = 'x4' AND a.n + b.n = 5 INSERT (a)-[:R]->(b)");
  EXPECT_EQ(r.rows_affected, 1u);
  r = db.run("MATCH (a), (b) WHERE a.key = 'x1' AND b.key = 'none' INSERT (a)-[:R]->(b)");
  EXPECT_EQ(r.rows_affected, 0u);
  EXPECT_EQ(db.edges(), (std::vector<std::string>{"x1>x2", "x1>x4", "x3>x4"}));
  // A part that can fail is not applied early: the statement fails as before.
  EXPECT_EQ(db.fail("MATCH (a), (b) WHERE a.key = 'x1' AND b.n > 'z' INSERT (a)-[:R]->(b)"),
            "Execution error: TypeError(\"Type mismatch in comparison: cannot compare Number with String\")");
  EXPECT_EQ(db.edges().size(), 3u);
}

TEST(DataLookups, SetAndDetachDeleteByKeyStoreOnlyTheirChangesAndRollBack) {
  LookupDb db;
  db.run("MATCH (a {key: 'x1'}), (b {key: 'x2'}) INSERT (a)-[:R]->(b)");
  const GraphCache before = *db.graph();
  db.run("START TRANSACTION");
  EXPECT_EQ(db.run("MATCH (n {key: $k}) SET n.n = 10", {{"k", Value::string("x2")}}).rows_affected, 1u);
  EXPECT_EQ(db.run("MATCH (n {key: 'x1'}) DETACH DELETE n").rows_affected, 1u);
  // The session's own version holds the changes; other sessions still read the graph as it was.
  auto g = db.qc->session_manager()->find(db.sid)->transaction_graph("/s/g");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->node_count(), 3u);
  EXPECT_EQ(g->edge_count(), 0u);
  ASSERT_EQ(g->find_nodes_by_text("key", "x2").size(), 1u);
  EXPECT_EQ(g->find_nodes_by_text("key", "x2")[0].get_property("n")->as_number(), 10);
  EXPECT_EQ(*db.graph(), before);
  // Nothing is stored before COMMIT: the store still holds the graph as it was.
  auto stored = storage::DataAdapter().load_graph_by_path(*db.qc->storage()->storage_driver(), "/s/g");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, before);
  db.run("ROLLBACK");
  g = db.graph();
  EXPECT_EQ(g->node_count(), 4u);
  EXPECT_EQ(g->find_nodes_by_text("key", "x2")[0].get_property("n")->as_number(), 2);
  EXPECT_EQ(db.edges(), (std::vector<std::string>{"x1>x2"}));
}

// A node pinned by its property map is looked up rather than matched by a query run per statement:
// the same rows, changes and errors as the engine's scan, which a label in the pattern still takes.
TEST(DataLookups, PinnedMapsAnswerAsTheEnginesScan) {
  struct Case {
    const char* map;
    std::unordered_map<std::string, Value> params;
  };
  const Case cases[] = {
      {"{key: $a}", {{"a", Value::string("x1")}}},
      {"{key: 'dup'}", {}},  // two nodes share the text
      {"{key: 'none'}", {}},
      {"{key: 'x2', n: 2}", {}},  // every value must hold
      {"{key: 'x2', n: 3}", {}},
      {"{n: 5, key: $a}", {{"a", Value::string("5")}}},  // the text "5" is not the number 5
      {"{key: $a, key: 'x3'}", {{"a", Value::string("x1")}}},
      {"{key: $missing}", {}},  // the engine's error
  };
  // Every node and edge as text, with the properties the statements set.
  auto state = [](LookupDb& db) {
    std::vector<std::string> out;
    auto g = db.graph();
    for (const auto& [id, n] : g->nodes()) {
      std::string text = "node";
      for (const auto& [k, v] : n.properties()) text += " " + k + "=" + v.display();
      out.push_back(std::move(text));
    }
    for (const auto& [id, e] : g->edges())
      out.push_back("edge " + e.from().get_property("key")->display() + ">" + e.to().get_property("key")->display() + " " + std::string(e.label()));
    std::sort(out.begin(), out.end());
    return out;
  };
  auto outcome = [](LookupDb& db, const std::string& q, const std::unordered_map<std::string, Value>& p) {
    auto r = db.qc->process_query(q, db.sid, p);
    return r ? fmt::format("{} rows", r->rows_affected) : r.error();
  };
  for (const Case& c : cases) {
    LookupDb looked_up, scanned;
    for (LookupDb* db : {&looked_up, &scanned}) {
      db->run("INSERT (:ACTION {key: 'dup', n: 7}), (:ACTION {key: 'dup', n: 8}), (:ACTION {key: 5, n: 5})");
      db->run("INSERT (:ACTION {key: 'x1', n: 9})");  // a second x1
    }
    const std::vector<std::pair<std::string, std::string>> statements = {
        {fmt::format("MATCH (a {0}), (b {{key: 'x4'}}) INSERT (a)-[:R]->(b)", c.map),
         fmt::format("MATCH (a:ACTION {0}), (b:ACTION {{key: 'x4'}}) INSERT (a)-[:R]->(b)", c.map)},
        {fmt::format("MATCH (b {{key: 'x3'}}), (a {0}) INSERT (a)-[:S {{k: b.key}}]->(b)", c.map),
         fmt::format("MATCH (b:ACTION {{key: 'x3'}}), (a:ACTION {0}) INSERT (a)-[:S {{k: b.key}}]->(b)", c.map)},
        {fmt::format("MATCH (a {0}) INSERT (a)-[:T]->(:ACTION {{key: 'new', from: a.n}})", c.map),
         fmt::format("MATCH (a:ACTION {0}) INSERT (a)-[:T]->(:ACTION {{key: 'new', from: a.n}})", c.map)},
        {fmt::format("MATCH (a {0}) SET a.seen = a.n + 1", c.map), fmt::format("MATCH (a:ACTION {0}) SET a.seen = a.n + 1", c.map)},
        {fmt::format("MATCH (a {0}) DETACH DELETE a", c.map), fmt::format("MATCH (a:ACTION {0}) DETACH DELETE a", c.map)},
    };
    for (const auto& [fast, engine] : statements) {
      EXPECT_EQ(outcome(looked_up, fast, c.params), outcome(scanned, engine, c.params)) << fast;
      EXPECT_EQ(state(looked_up), state(scanned)) << fast;
    }
  }
}

}  // namespace
}  // namespace zazazizid::session
