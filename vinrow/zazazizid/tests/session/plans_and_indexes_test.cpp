// Statements sent again run the plan made the first time, until an index or catalog definition
// changes; a declared property index narrows a label scan to the nodes in range with exactly the
// rows and errors of the full scan; readers go on while a change is being made.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "fixture.hpp"
#include "zazazizid/cache/cache_manager.hpp"
#include "zazazizid/session/session.hpp"
#include "zazazizid/storage/graph_cache.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace zazazizid::session {
namespace {

using Params = std::unordered_map<std::string, Value>;

struct PlansDb : testing::GraphDb {
  cache::PlanCacheStats plans() const { return qc->cache_manager()->get_stats().plan_cache; }
};

TEST(PlanReuse, AStatementSentAgainRunsItsPlanUntilAnIndexChanges) {
  PlansDb db;
  for (int i = 0; i < 4; ++i) db.run("INSERT (:P {n: $n, name: $name})", {{"n", Value::number(i)}, {"name", Value::string("p" + std::to_string(i))}});
  const std::string read = "MATCH (p:P) WHERE p.n = $n RETURN p.name AS name";
  auto once = [&](int n) {
    const auto before = db.plans();
    EXPECT_EQ(db.rows(read, {{"n", Value::number(n)}}), "p" + std::to_string(n) + ";");
    const auto after = db.plans();
    return std::pair{after.hits - before.hits, after.misses - before.misses};
  };
  using Seen = std::pair<uint64_t, uint64_t>;  // (hits, misses)
  EXPECT_EQ(once(1), (Seen{0, 1}));
  EXPECT_EQ(once(2), (Seen{1, 0}));
  EXPECT_EQ(once(3), (Seen{1, 0}));
  EXPECT_EQ(db.rows("CREATE INDEX p_n ON P (n)"), "Index 'p_n' created successfully;");
  EXPECT_EQ(once(1), (Seen{0, 1}));
  EXPECT_EQ(once(2), (Seen{1, 0}));
  EXPECT_EQ(db.rows("DROP INDEX p_n"), "Index 'p_n' dropped successfully;");
  EXPECT_EQ(once(0), (Seen{0, 1}));
  // A text that fails to plan or to run fails the same way when sent again.
  const std::string unbound = db.rows(read);
  EXPECT_EQ(unbound, "error: Execution error: ExpressionError(\"Parameter 'n' is not bound.\")");
  EXPECT_EQ(db.rows(read), unbound);
}

// A data statement's MATCH is planned once per part (here two patterns) and run again from the
// kept plans, with each call's parameters, until an index changes.
TEST(PlanReuse, ADataStatementSentAgainRunsTheKeptPlansOfItsMatch) {
  PlansDb db;
  for (int i = 0; i < 4; ++i) db.run("INSERT (:P {n: $n})", {{"n", Value::number(i)}});
  const std::string link = "MATCH (a:P {n: $a}), (b:P) WHERE b.n = $b INSERT (a)-[:R {w: $a}]->(b)";
  auto once = [&](int a, int b) {
    const auto before = db.plans();
    db.run(link, {{"a", Value::number(a)}, {"b", Value::number(b)}});
    const auto after = db.plans();
    return std::pair{after.hits - before.hits, after.misses - before.misses};
  };
  using Seen = std::pair<uint64_t, uint64_t>;  // (hits, misses)
  EXPECT_EQ(once(0, 1), (Seen{0, 2}));
  EXPECT_EQ(once(1, 2), (Seen{2, 0}));
  EXPECT_EQ(db.rows("CREATE INDEX p_n ON P (n)"), "Index 'p_n' created successfully;");
  EXPECT_EQ(once(2, 3), (Seen{0, 2}));
  EXPECT_EQ(once(3, 0), (Seen{2, 0}));
  EXPECT_EQ(db.rows("MATCH (a)-[r:R]->(b) RETURN a.n * 100 + r.w * 10 + b.n AS k ORDER BY k"), "1;112;223;330;");
}

// Statements chained in one text share its text but not their MATCH: each plans its own, the
// first time and every time after.
TEST(PlanReuse, EachDataStatementOfAChainRunsItsOwnMatch) {
  PlansDb db;
  db.run("INSERT (:A {k: 'a'})");
  db.run("INSERT (:B {k: 'b'})");
  const std::string chain = "MATCH (n:A) SET n.x = 1 NEXT MATCH (n:B) SET n.y = 2";
  for (int i = 0; i < 2; ++i) {
    db.run(chain);
    EXPECT_EQ(db.rows("MATCH (n:A) RETURN n.y AS y"), "null;");
    EXPECT_EQ(db.rows("MATCH (n:B) RETURN n.x AS x"), "null;");
    EXPECT_EQ(db.rows("MATCH (n:B) RETURN n.y AS y"), "2;");
  }
}

TEST(IndexScan, GivesTheRowsAndErrorsOfTheFullScan) {
  PlansDb db;
  // Numbers with repeats, a negative zero, texts on their own property, nodes without the property,
  // and a second label whose values mix numbers and texts.
  const std::vector<std::pair<std::string, Params>> inserts = {
      {"INSERT (:P {name: 'a', n: 3, s: 'kiwi'})", {}},   {"INSERT (:P {name: 'b', n: 1, s: 'apple'})", {}},
      {"INSERT (:P {name: 'c', n: 3, s: 'fig'})", {}},    {"INSERT (:P {name: 'd', s: 'date'})", {}},
      {"INSERT (:P {name: 'e', n: -2.5})", {}},           {"INSERT (:P {name: 'f', n: 0})", {}},
      {"INSERT (:P {name: 'g', n: $z})", {{"z", Value::number(-0.0)}}},
      {"INSERT (:P {name: 'h', n: 7, s: 'banana'})", {}}, {"INSERT (:Q {name: 'q', n: 3})", {}},
      {"INSERT (:M {name: 'm1', n: 1})", {}},            {"INSERT (:M {name: 'm2', n: 'one'})", {}},
      {"INSERT (:P:Q {name: 'pq', n: 3})", {}},
  };
  for (const auto& [q, p] : inserts) db.run(q, p);
  const std::vector<std::pair<std::string, Params>> cases = {
      {"MATCH (p:P) WHERE p.n = 3 RETURN p.name", {}},
      {"MATCH (p:P) WHERE 3 = p.n RETURN p.name", {}},
      {"MATCH (p:P) WHERE p.n = $v RETURN p.name", {{"v", Value::number(3)}}},
      {"MATCH (p:P) WHERE p.n = 0 RETURN p.name", {}},
      {"MATCH (p:P) WHERE p.n > 1 RETURN p.name", {}},
      {"MATCH (p:P) WHERE p.n >= 1 RETURN p.name", {}},
      {"MATCH (p:P) WHERE p.n < 1 RETURN p.name", {}},
      {"MATCH (p:P) WHERE p.n <= -2.5 RETURN p.name", {}},
      {"MATCH (p:P) WHERE 1 < p.n RETURN p.name", {}},
      {"MATCH (p:P) WHERE p.n > 0 AND p.n < 7 RETURN p.name", {}},
      {"MATCH (p:P) WHERE p.n >= 3 AND p.n <= 3 RETURN p.name", {}},
      {"MATCH (p:P) WHERE p.n > 7 AND p.n < 1 RETURN p.name", {}},
      {"MATCH (p:P) WHERE p.n = 3 AND p.name = 'c' RETURN p.name", {}},
      {"MATCH (p:P) WHERE p.n = 3 AND p.n > 1 RETURN p.name", {}},
      {"MATCH (p:P) WHERE p.n = 'three' RETURN p.name", {}},
      {"MATCH (p:P) WHERE p.n = null RETURN p.name", {}},
      {"MATCH (p:P) WHERE p.n = $missing RETURN p.name", {}},
      {"MATCH (p:P) WHERE p.n > 'a' RETURN p.name", {}},
      {"MATCH (p:P) WHERE p.n > 1 AND p.s > 'a' RETURN p.name", {}},
      {"MATCH (p:P) WHERE p.n > 1 OR p.n < 0 RETURN p.name", {}},
      {"MATCH (p:P) WHERE p.s >= 'banana' RETURN p.name", {}},
      {"MATCH (p:P) WHERE p.s > 'apple' AND p.s < 'kiwi' RETURN p.name", {}},
      {"MATCH (p:P) WHERE p.s = 'fig' RETURN p.name", {}},
      {"MATCH (p:P:Q) WHERE p.n = 3 RETURN p.name", {}},
      {"MATCH (p:Q) WHERE p.n = 3 RETURN p.name", {}},
      {"MATCH (m:M) WHERE m.n > 0 RETURN m.name", {}},
      {"MATCH (m:M) WHERE m.n = 1 RETURN m.name", {}},
      {"MATCH (p:P) WHERE p.n >= 0 RETURN p.name ORDER BY p.name DESC LIMIT 2", {}},
      {"MATCH (p:P) WHERE p.n > 0 RETURN count(p) AS c", {}},
      {"MATCH (p:P)-[]->(x) WHERE p.n = 3 RETURN x.name", {}},
  };
  db.run("MATCH (a:P {name: 'a'}), (b:P {name: 'b'}) INSERT (a)-[:R]->(b)");
  std::vector<std::string> scanned;
  for (const auto& [q, p] : cases) scanned.push_back(db.rows(q, p));
  for (auto q : {"CREATE INDEX p_n ON P (n)", "CREATE INDEX p_s ON P (s)", "CREATE INDEX m_n ON M (n)"}) db.run(q);
  const uint64_t before = executor::QueryExecutor::index_scans();
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(db.rows(cases[i].first, cases[i].second), scanned[i]) << cases[i].first;
  EXPECT_GT(executor::QueryExecutor::index_scans(), before + 15);
  // Changes publish a new graph, and its index is made from it.
  db.run("MATCH (p:P {name: 'b'}) SET p.n = 3");
  db.run("INSERT (:P {name: 'i', n: 3})");
  // (A disjunction is not narrowed by an index, so those scans read the whole label.)
  EXPECT_EQ(db.rows("MATCH (p:P) WHERE p.n = 3 RETURN p.name"), db.rows("MATCH (p:P) WHERE p.n = 3 OR p.n = 3 RETURN p.name"));
  EXPECT_EQ(db.rows("MATCH (p:P) WHERE p.n < 3 RETURN p.name"), "e;f;g;");
  EXPECT_EQ(db.rows("MATCH (p:P) WHERE p.n >= 3 RETURN p.name"), db.rows("MATCH (p:P) WHERE p.n >= 3 OR p.n >= 3 RETURN p.name"));
}

TEST(ConcurrentReads, ReadersAnswerFromThePublishedGraphWhileAChangeIsMade) {
  PlansDb db;
  for (int i = 0; i < 3; ++i) db.run("INSERT (:P {n: $n})", {{"n", Value::number(i)}});
  const std::string count = "MATCH (p:P) RETURN count(p) AS c";
  ASSERT_EQ(db.rows(count), "3;");
  constexpr int kReaders = 8;
  std::latch inside(1), read(kReaders);
  // A change holds the graph's write lock until every reader has answered: readers that waited for
  // it would never answer, and the test would not end.
  GraphChanges changes(db.qc->storage());
  std::thread writer([&] {
    executor::ExecutionContext ctx;
    auto r = changes.apply_graph_change(
        "/s/g",
        [&](GraphCache& g, const GraphCache*) -> std::expected<uint64_t, ExecutionError> {
          Node n = Node::with_labels("late", {"P"});
          n.set_property("n", Value::number(9));
          if (!g.add_node(n)) return std::unexpected(ExecutionError::runtime("add"));
          inside.count_down();
          read.wait();
          return 1;
        },
        nullptr, ctx);
    EXPECT_TRUE(r.has_value());
  });
  inside.wait();
  std::vector<std::thread> readers;
  std::vector<std::string> seen(kReaders);
  for (int i = 0; i < kReaders; ++i)
    readers.emplace_back([&, i] {
      seen[static_cast<size_t>(i)] = db.rows(count);
      read.count_down();
    });
  for (auto& t : readers) t.join();
  writer.join();
  for (const auto& s : seen) EXPECT_EQ(s, "3;");
  EXPECT_EQ(db.rows(count), "4;");
}

}  // namespace
}  // namespace zazazizid::session
