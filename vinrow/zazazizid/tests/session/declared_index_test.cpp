// A declared property index outlives the process that made it (and DROP INDEX removes it for
// good), and the graph keeps it up to date through every change, committed or rolled back: its
// scans give the rows of the full scan throughout.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "zazazizid/session/session.hpp"

namespace zazazizid::session {
namespace {

struct Db : testing::GraphDb {
  void reopen() {
    qc.reset();
    qc = *QueryCoordinator::from_path(dir.path());
    sid = *qc->create_session("vinrow", {});
    run("SESSION SET GRAPH /s/g");
  }
  // Every condition answers through the index as the full scan answers (a disjunction is never
  // narrowed by an index). Equalities always use the index; an order comparison uses it only while
  // the label holds values of one kind there, which is the case for `s` throughout.
  void agree(std::string_view when) {
    const std::pair<const char*, bool> conditions[] = {{"p.n = 3", true},  {"p.n > 1", false},     {"p.n <= 2 AND p.n > -1", false},
                                                       {"p.n < 5", false}, {"p.s >= 'b'", true},   {"p.s = 'c'", true},
                                                       {"p.n = 'x'", true}};
    for (const auto& [c, uses] : conditions) {
      const uint64_t before = executor::QueryExecutor::index_scans();
      const std::string indexed = rows(fmt::format("MATCH (p:P) WHERE {} RETURN p.name", c));
      if (uses) {
        EXPECT_GT(executor::QueryExecutor::index_scans(), before) << when << ": " << c;
      }
      EXPECT_EQ(indexed, rows(fmt::format("MATCH (p:P) WHERE {} OR {} RETURN p.name", c, c))) << when << ": " << c;
    }
  }
};

TEST(DeclaredIndex, OutlivesTheProcessAndFollowsEveryChange) {
  Db db;
  db.run("INSERT (:P {name: 'a', n: 3, s: 'c'}), (:P {name: 'b', n: 1, s: 'a'}), (:P {name: 'c', n: 3}), (:P:Q {name: 'd', n: 2, s: 'b'})");
  db.run("CREATE INDEX p_n ON P (n)");
  db.run("CREATE INDEX p_s ON P (s)");
  db.agree("made");
  db.reopen();
  EXPECT_EQ(db.rows("CREATE INDEX p_n ON P (n)"), "error: Execution error: InvalidQuery(\"Index 'p_n' already exists\")");
  db.agree("reopened");
  const std::vector<std::string> changes = {
      "INSERT (:P {name: 'e', n: 3, s: 'd'})",
      "MATCH (p:P {name: 'b'}) SET p.n = 3",
      "MATCH (p:P {name: 'a'}) SET p.n = 'x'",
      "MATCH (p:P {name: 'c'}) REMOVE p.n",
      "MATCH (p:P {name: 'd'}) DETACH DELETE p",
      "START TRANSACTION",
      "INSERT (:P {name: 'f', n: 0})",
      "MATCH (p:P {name: 'e'}) SET p.n = -1, p.s = 'z'",
      "ROLLBACK",
      "START TRANSACTION",
      "INSERT (:P {name: 'g', n: 2, s: 'b'})",
      "MATCH (p:P {name: 'b'}) SET p.n = 1.5",
      "COMMIT",
  };
  for (const auto& q : changes) {
    db.run(q);
    db.agree(q);
  }
  db.reopen();
  db.agree("reopened after changes");
  db.run("DROP INDEX p_n");
  db.reopen();
  EXPECT_EQ(db.rows("DROP INDEX p_n"), "error: Execution error: InvalidQuery(\"Index 'p_n' does not exist\")");
  EXPECT_EQ(db.rows("CREATE INDEX p_s ON P (s)"), "error: Execution error: InvalidQuery(\"Index 'p_s' already exists\")");
}

}  // namespace
}  // namespace zazazizid::session
