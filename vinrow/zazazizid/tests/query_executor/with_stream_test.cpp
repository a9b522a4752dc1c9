// A WITH that only projects and filters hands its rows on as they come: it holds none of its input,
// and a failure is still the one reported when every WITH runs whole.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "zazazizid/parser/parser.hpp"

namespace zazazizid::executor::test {
namespace {

Outcome run(Database& db, const std::string& text) {
  auto doc = parser::parse_query(text);
  EXPECT_TRUE(doc.has_value()) << text;
  if (!doc) return std::unexpected(ExecutionError::syntax("unparsed"));
  ExecutionRequest req(std::move(doc->statement));
  req = std::move(req).with_session(db.sessions->session).with_query_text(text);
  return db.executor->execute_query(std::move(req));
}

TEST(WithStreaming, AWithThatOnlyProjectsAndFiltersHoldsNoRowsOfItsInput) {
  // 20,000 nodes: their rows together are far beyond 1 MiB; the 20 that pass are not.
  GraphCache g;
  for (int i = 0; i < 20'000; ++i) {
    Node n = Node::with_labels("n" + std::to_string(i), {"N"});
    n.set_property("v", Value::number(i % 1000));
    n.set_property("text", Value::string(std::string(64, 'x')));
    ASSERT_TRUE(g.add_node(n));
  }
  Database db(1u << 20, std::move(g));
  auto r = run(db, "MATCH (n:N) WITH n, n.v AS v WHERE v = 3 RETURN n.id AS id, v");
  ASSERT_TRUE(r) << r.error().debug();
  ASSERT_EQ(r->rows.size(), 20u);
  for (size_t i = 0; i < r->rows.size(); ++i) EXPECT_EQ(r->rows[i].get_value("id")->as_string(), "n" + std::to_string(i * 1000 + 3));
  // A pipeline's WITH keeps only the rows that pass for its UNWIND and its change.
  auto set = run(db, "MATCH (n:N) WITH n WHERE n.v = 7 UNWIND [1] AS k SET n.hit = k");
  ASSERT_TRUE(set) << set.error().debug();
  auto hits = run(db, "MATCH (n:N) WHERE n.hit = 1 RETURN COUNT(n) AS c");
  ASSERT_TRUE(hits) << hits.error().debug();
  EXPECT_EQ(hits->rows[0].get_value("c")->as_number(), 20);
}

TEST(WithStreaming, AFailureIsTheOneAWholeRunReports) {
  // Nodes in scan order: Ann (age 30), Bob (age 40), Acme (no age).
  Database db;
  const std::pair<const char*, const char*> cases[] = {
      // An item fails on the last row, the WHERE already on the first.
      {"MATCH (n) WITH n.age + 1 AS x, n WHERE n.name > 1 RETURN x", "TypeError(\"Cannot apply Plus to Null and Number(1.0)\")"},
      // The WHERE fails on the last row, the final item already on the first.
      {"MATCH (n) WITH n WHERE n.age + 0 < 100 RETURN n.name + 1 AS y", "TypeError(\"Cannot apply Plus to Null and Number(0.0)\")"},
  };
  for (const auto& [text, error] : cases) {
    auto r = run(db, text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().debug(), error) << text;
  }
  auto ok = run(db, "MATCH (n) WITH n.name AS name, n.age AS age WHERE age > 35 OR name = 'Acme' RETURN name");
  ASSERT_TRUE(ok) << ok.error().debug();
  ASSERT_EQ(ok->rows.size(), 2u);
  EXPECT_EQ(ok->rows[0].get_value("name")->as_string(), "Bob");
  EXPECT_EQ(ok->rows[1].get_value("name")->as_string(), "Acme");
}

}  // namespace
}  // namespace zazazizid::executor::test
