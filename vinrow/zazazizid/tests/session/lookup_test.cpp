// Data statements that find their nodes by a key, as the life graph writes: the nodes are looked up
// rather than scanned, with the same rows, changes, stored records and errors.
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
  auto g = db.graph();
  EXPECT_EQ(g->node_count(), 3u);
  EXPECT_EQ(g->edge_count(), 0u);
  ASSERT_EQ(g->find_nodes_by_text("key", "x2").size(), 1u);
  EXPECT_EQ(g->find_nodes_by_text("key", "x2")[0].get_property("n")->as_number(), 10);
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

}  // namespace
}  // namespace zazazizid::session
