// An import through statements: edge statements that bind their end points by id plan one lookup
// through the graph's index of property texts per pattern, whatever the graph's size; binding them
// keeps every pattern's labels; and the stored edge label index holds every edge such batches
// insert, as a new process reads it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "testing/temp_dir.hpp"
#include "zazazizid/session/session.hpp"

namespace planner_test {
namespace {

using namespace zazazizid;

struct Db {
  testing_support::TempDir dir;
  std::shared_ptr<session::QueryCoordinator> qc;
  std::string sid;
  explicit Db(int nodes) {
    open();
    for (auto q : {"CREATE SCHEMA /s", "CREATE GRAPH /s/g"}) run(q);
    run("SESSION SET GRAPH /s/g");
    for (int i = 0; i < nodes; i += 10) {
      std::string q = "INSERT ";
      for (int k = i; k < std::min(nodes, i + 10); ++k) q += fmt::format("{}(:{} {{id: 'n{}'}})", k > i ? ", " : "", k % 2 ? "Project" : "Person", k);
      run(q);
    }
  }
  void open() {
    auto c = session::QueryCoordinator::from_path(dir.path() / "db");
    EXPECT_TRUE(c) << (c ? "" : c.error());
    qc = *c;
    sid = *qc->create_session("test", {});
  }
  // The store as another process finds it.
  void reopen() {
    qc.reset();
    open();
    run("SESSION SET GRAPH /s/g");
  }
  std::string count(const std::string& q) {
    auto r = run(q);
    if (r.rows.size() != 1 || r.variables.empty()) return "no count";
    const Value* v = r.rows[0].get_value(r.variables[0]);
    return v ? v->display() : "no count";
  }
  executor::QueryResult run(const std::string& q) {
    auto r = qc->process_query(q, sid);
    EXPECT_TRUE(r) << q << ": " << (r ? "" : r.error());
    return r ? std::move(*r) : executor::QueryResult{};
  }
};

// `MATCH (v0:Person {id: 'n0'}), (v1:Project {id: 'n1'}), ...` over the first k ids.
std::string pinned_match(int k) {
  std::string q = "MATCH ";
  for (int i = 0; i < k; ++i) q += fmt::format("{}(v{}:{} {{id: 'n{}'}})", i ? ", " : "", i, i % 2 ? "Project" : "Person", i);
  return q;
}

size_t count(const std::string& hay, std::string_view needle) {
  size_t n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

TEST(ImportStatements, EveryPatternBoundByIdPlansOneIndexLookup) {
  Db small(20), large(400);
  for (int k : {1, 2, 12, 30}) {
    const std::string q = pinned_match(k) + " RETURN v0";
    std::string listing;
    for (Db* db : {&small, &large}) {
      auto plan = db->qc->explain_query(q);
      ASSERT_TRUE(plan) << q << ": " << plan.error();
      const std::string tree = plan->format_tree();
      EXPECT_EQ(count(tree, "NodeIndexScan"), static_cast<size_t>(k)) << tree;
      EXPECT_EQ(count(tree, "NodeSeqScan"), 0u) << tree;
      // One row each: the product of k lookups is one row, not a label's nodes to the k-th power.
      EXPECT_EQ(plan->estimated_rows, 1u) << tree;
      if (listing.empty()) listing = tree;
      EXPECT_EQ(tree, listing) << "the plan depends on the graph's size";
    }
  }
  // A parameter pins as a literal text does; a number does not (no index of numbers is kept).
  auto by_param = small.qc->explain_query("MATCH (a:Person {id: $a}), (b {id: $b}) RETURN a");
  ASSERT_TRUE(by_param);
  EXPECT_EQ(count(by_param->format_tree(), "NodeIndexScan"), 2u);
  auto by_number = small.qc->explain_query("MATCH (a:Person {rank: 3}) RETURN a");
  ASSERT_TRUE(by_number);
  EXPECT_EQ(count(by_number->format_tree(), "NodeIndexScan"), 0u);
}

// What binding by id inserts: every pattern's labels must hold, as in a scan.
TEST(ImportStatements, BindingByIdKeepsEachPatternsLabels) {
  const struct {
    const char* statement;
    size_t edges;
  } cases[] = {
      {"MATCH (a:Person {id: 'n0'}), (b:Project {id: 'n1'}) INSERT (a)-[:R]->(b)", 1},
      {"MATCH (a:Project {id: 'n0'}), (b:Project {id: 'n1'}) INSERT (a)-[:R]->(b)", 0},
      {"MATCH (a:Person:Project {id: 'n0'}), (b {id: 'n1'}) INSERT (a)-[:R]->(b)", 0},
      {"MATCH (a:Person {id: 'n0'}), (b:Project {id: 'n0'}) INSERT (a)-[:R]->(b)", 0},
      {"MATCH (a:Person {id: 'n0', name: 'x'}), (b:Project {id: 'n1'}) INSERT (a)-[:R]->(b)", 0},
      {"MATCH (a:Person {id: 'n0'}), (b:Project {id: 'n1'}), (c:Person {id: 'n2'}) INSERT (a)-[:R]->(b), (c)-[:R]->(b)", 2},
  };
  for (const auto& c : cases) {
    Db db(4);
    db.run(c.statement);
    auto r = db.run("MATCH (a)-[e]->(b) RETURN count(e) AS n");
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0].get_value("n")->display(), std::to_string(c.edges)) << c.statement;
  }
}

// Batches of edges of two labels, enough for each label's stored list to span several chunks, then
// a few removed: a new process counts each label through the stored index as the graph holds it.
TEST(ImportStatements, EdgeLabelIndexHoldsEveryBatchedEdge) {
  Db db(60);
  int w = 0;
  for (int batch = 0; batch < 80; ++batch) {
    std::string match = "MATCH ", insert = " INSERT ";
    for (int e = 0; e < 15; ++e, ++w) {
      const int a = (w * 7) % 60, b = (w * 13 + 1) % 60;
      match += fmt::format("{}(a{}:{} {{id: 'n{}'}}), (b{}:{} {{id: 'n{}'}})", e ? ", " : "", e, a % 2 ? "Project" : "Person", a, e,
                           b % 2 ? "Project" : "Person", b);
      insert += fmt::format("{}(a{})-[:{} {{w: {}}}]->(b{})", e ? ", " : "", e, w % 3 ? "R" : "S", w, e);
    }
    db.run(match + insert);
  }
  db.run("MATCH (a {id: 'n7'})-[e:R]->(b) DELETE e");
  db.run("MATCH (a {id: 'n14'})-[e]->(b) DELETE e");
  const std::string r = db.count("MATCH (a)-[e:R]->(b) RETURN count(e) AS n"), s = db.count("MATCH (a)-[e:S]->(b) RETURN count(e) AS n");
  EXPECT_EQ(std::stoi(r) + std::stoi(s), 1200 - 2 * 20);  // n7 and n14 start twenty edges each
  db.reopen();
  EXPECT_EQ(db.count("MATCH (a)-[e:R]->(b) RETURN count(e) AS n"), r);
  db.reopen();
  EXPECT_EQ(db.count("MATCH (a)-[e:S]->(b) RETURN count(e) AS n"), s);
}

}  // namespace
}  // namespace planner_test
