// A statement that binds its patterns by id, as an import writes its edges: each pattern is one
// lookup through the graph's index of property texts, whatever the graph's size, and binding them
// keeps every pattern's labels.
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
    auto c = session::QueryCoordinator::from_path(dir.path() / "db");
    EXPECT_TRUE(c) << (c ? "" : c.error());
    qc = *c;
    sid = *qc->create_session("test", {});
    for (auto q : {"CREATE SCHEMA /s", "CREATE GRAPH /s/g", "SESSION SET GRAPH /s/g"}) run(q);
    for (int i = 0; i < nodes; i += 10) {
      std::string q = "INSERT ";
      for (int k = i; k < std::min(nodes, i + 10); ++k) q += fmt::format("{}(:{} {{id: 'n{}'}})", k > i ? ", " : "", k % 2 ? "Project" : "Person", k);
      run(q);
    }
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

TEST(PinnedLookups, EveryPatternBoundByIdPlansOneIndexLookup) {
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
TEST(PinnedLookups, BindingByIdKeepsEachPatternsLabels) {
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

}  // namespace
}  // namespace planner_test
