// An explicit transaction seen from other sessions of the same database: nothing of it before
// COMMIT, all of it at once at COMMIT, nothing after ROLLBACK or after its session closed; its own
// session reads its writes; and a writer of another session neither interleaves with it nor loses
// its change to it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "zazazizid/session/session.hpp"
#include "zazazizid/storage/graph_cache.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace zazazizid::session {
namespace {

struct TwoSessions : testing::GraphDb {
  std::string other = open_session();

  std::string open_session() {
    auto id = *qc->create_session("vinrow", {});
    EXPECT_TRUE(qc->process_query("SESSION SET GRAPH /s/g", id).has_value());
    return id;
  }
  // Properties a and b of the node p1, "a/b", as `session` reads them.
  std::string a_and_b(const std::string& session) {
    return rows_in(session, "MATCH (n {id: 'p1'}) RETURN n.a") + "/" + rows_in(session, "MATCH (n {id: 'p1'}) RETURN n.b");
  }
  void run_in(const std::string& session, std::string_view q) {
    auto r = qc->process_query(q, session);
    EXPECT_TRUE(r.has_value()) << q << " -> " << (r ? "" : r.error());
  }
};

// Reads of every form the engine answers from a part of the graph or from the whole: each must see
// the transaction's changes in its own session and none of them elsewhere.
const char* const kReads[] = {
    "MATCH (n) RETURN count(n)",
    "MATCH (n:P) RETURN n.k ORDER BY n.k",
    "MATCH (n {id: 'p2'}) RETURN n.k",
    "MATCH (a {k: 'one'})-[e:R]->(b) RETURN b.k",
    "MATCH (n:P) WHERE n.k = 'one' RETURN n.v",
};

TEST(TransactionIsolation, OtherSessionsSeeATransactionOnlyAtCommitAndNeverAfterRollback) {
  TwoSessions db;
  db.run("INSERT (:P {id: 'p1', k: 'one', v: 1})");
  auto answers = [&](const std::string& session) {
    std::vector<std::string> out;
    for (const char* q : kReads) out.push_back(db.rows_in(session, q));
    return out;
  };
  const auto committed = answers(db.other);
  for (const char* end : {"ROLLBACK", "COMMIT"}) {
    db.run("START TRANSACTION");
    db.run("INSERT (:P {id: 'p2', k: 'two'})");
    db.run("MATCH (a {id: 'p1'}), (b {id: 'p2'}) INSERT (a)-[:R]->(b)");
    db.run("MATCH (n:P) WHERE n.k = 'one' SET n.v = 2");
    // Each statement saw the ones before it; the session reads them all.
    const std::vector<std::string> own{"2;", "one;two;", "two;", "two;", "2;"};
    EXPECT_EQ(answers(db.sid), own) << end;
    EXPECT_EQ(answers(db.other), committed) << end;
    // A session opened meanwhile reads the committed graph too.
    EXPECT_EQ(answers(db.open_session()), committed) << end;
    db.run(end);
    EXPECT_EQ(answers(db.other), std::string(end) == "COMMIT" ? own : committed) << end;
    EXPECT_EQ(answers(db.sid), answers(db.other)) << end;
  }
}

TEST(TransactionIsolation, AReaderNeverSeesPartOfATransaction) {
  TwoSessions db;
  constexpr int kStatements = 5, kTransactions = 40;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    const std::string w = db.open_session();
    for (int t = 0; t < kTransactions; ++t) {
      // Every third transaction is rolled back: its nodes carry a label of their own.
      const bool keep = t % 3 != 2;
      db.run_in(w, "START TRANSACTION");
      for (int i = 0; i < kStatements; ++i)
        db.run_in(w, std::string("INSERT (:N") + (keep ? "" : ":Gone") + " {t: " + std::to_string(t) + ", i: " + std::to_string(i) + "})");
      db.run_in(w, keep ? "COMMIT" : "ROLLBACK");
    }
    done = true;
  });
  int reads = 0, partial = 0, rolled_back_seen = 0;
  std::string last;
  while (!done || reads == 0) {
    const std::string n = db.rows_in(db.other, "MATCH (n:N) RETURN count(n)");
    const std::string gone = db.rows_in(db.other, "MATCH (n:Gone) RETURN count(n)");
    ASSERT_EQ(n.rfind("error", 0), std::string::npos) << n;
    if (std::stoi(n) % kStatements != 0) ++partial;
    if (gone != "0;") ++rolled_back_seen;
    last = n;
    ++reads;
  }
  writer.join();
  EXPECT_EQ(partial, 0) << "of " << reads << " reads";
  EXPECT_EQ(rolled_back_seen, 0) << "of " << reads << " reads";
  const int kept = kTransactions - kTransactions / 3;
  EXPECT_EQ(db.rows_in(db.other, "MATCH (n:N) RETURN count(n)"), std::to_string(kept * kStatements) + ";");
  RecordProperty("reads", reads);
}

// A writer outside the transaction waits for it to end and then changes the committed graph: both
// changes of the same node are there. One that waits longer than the bound fails, saying why, and
// changes nothing; once the transaction ended it goes through.
TEST(TransactionIsolation, AnotherWriterWaitsForTheTransactionAndLosesNothing) {
  TwoSessions db;
  db.run("INSERT (:P {id: 'p1'})");
  db.run("START TRANSACTION");
  db.run("MATCH (n {id: 'p1'}) SET n.a = 'tx'");
  db.run("INSERT (:P {id: 'p2'})");
  std::thread other([&] { db.run_in(db.other, "MATCH (n {id: 'p1'}) SET n.b = 'other'"); });
  db.run("INSERT (:P {id: 'p3'})");
  db.run("COMMIT");
  other.join();
  EXPECT_EQ(db.a_and_b(db.other), "tx;/other;");
  EXPECT_EQ(db.rows_in(db.other, "MATCH (n:P) RETURN count(n)"), "3;");

  db.qc->storage()->set_transaction_wait(std::chrono::milliseconds(50));
  db.run("START TRANSACTION");
  db.run("MATCH (n {id: 'p1'}) SET n.a = 'tx2'");
  const std::string refused = db.rows_in(db.other, "MATCH (n {id: 'p1'}) SET n.b = 'other2'");
  EXPECT_NE(refused.find("Graph '/s/g' is being changed by an open transaction of session " + db.sid), std::string::npos) << refused;
  EXPECT_NE(refused.find("COMMIT or ROLLBACK"), std::string::npos) << refused;
  db.run("COMMIT");
  EXPECT_EQ(db.a_and_b(db.other), "tx2;/other;");
  db.run_in(db.other, "MATCH (n {id: 'p1'}) SET n.b = 'other2'");
  EXPECT_EQ(db.a_and_b(db.sid), "tx2;/other2;");
  // The store holds what both committed.
  const auto stored = storage::DataAdapter().load_graph_by_path(*db.qc->storage()->storage_driver(), "/s/g");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, **db.qc->storage()->get_graph_snapshot("/s/g"));
}

// Two transactions that each hold one graph and then write the other's: each write ends with the
// error after the bound, never a hang, and each transaction still commits its own graph, both
// graphs at once for the one that wrote two.
TEST(TransactionIsolation, TransactionsCrossingGraphsEndWithAnErrorAndCommitTheirOwn) {
  TwoSessions db;
  db.qc->storage()->set_transaction_wait(std::chrono::milliseconds(50));
  db.run("CREATE GRAPH /s/h");
  db.run("START TRANSACTION");
  db.run("INSERT (:P {id: 'a-in-g'})");
  db.run_in(db.other, "START TRANSACTION");
  db.run_in(db.other, "SESSION SET GRAPH /s/h");
  db.run_in(db.other, "INSERT (:P {id: 'b-in-h'})");
  // Each now waits for the graph the other holds: both fail after the bound.
  db.run("SESSION SET GRAPH /s/h");
  EXPECT_NE(db.rows_in(db.sid, "INSERT (:P {id: 'a-in-h'})").find("open transaction of session " + db.other), std::string::npos);
  db.run_in(db.other, "SESSION SET GRAPH /s/g");
  EXPECT_NE(db.rows_in(db.other, "INSERT (:P {id: 'b-in-g'})").find("open transaction of session " + db.sid), std::string::npos);
  db.run("COMMIT");
  db.run_in(db.other, "INSERT (:P {id: 'b-in-g'})");
  db.run_in(db.other, "COMMIT");
  EXPECT_EQ(db.rows_in(db.sid, "MATCH (n:P) RETURN n.id"), "b-in-h;");
  db.run("SESSION SET GRAPH /s/g");
  EXPECT_EQ(db.rows_in(db.sid, "MATCH (n:P) RETURN n.id ORDER BY n.id"), "a-in-g;b-in-g;");
}

// A session closed, or dropped with its database, with its transaction open: the transaction is
// rolled back, and the graph it held is free at once for other writers.
TEST(TransactionIsolation, ASessionClosedWithItsTransactionOpenRollsItBack) {
  TwoSessions db;
  db.qc->storage()->set_transaction_wait(std::chrono::milliseconds(50));
  const std::string s = db.open_session();
  db.run_in(s, "START TRANSACTION");
  db.run_in(s, "INSERT (:P {id: 'left'})");
  const auto id = db.qc->session_manager()->find(s)->transaction_id();
  ASSERT_TRUE(id);
  ASSERT_TRUE(db.qc->close_session(s));
  EXPECT_EQ(db.rows_in(db.other, "MATCH (n:P) RETURN count(n)"), "0;");
  db.run_in(db.other, "INSERT (:P {id: 'after'})");
  EXPECT_EQ(db.rows_in(db.other, "MATCH (n:P) RETURN n.id"), "after;");
  auto state = db.qc->session_manager()->transaction_manager()->get_transaction(*id);
  ASSERT_TRUE(state && *state);
  EXPECT_EQ((*state)->status.kind, txn::TransactionStatus::Kind::RolledBack);

  // Closing the database with a transaction open: nothing of it is stored.
  const auto dir = db.dir.path();
  db.run("START TRANSACTION");
  db.run("INSERT (:P {id: 'unfinished'})");
  db.qc.reset();
  auto again = *QueryCoordinator::from_path(dir);
  const auto sid = *again->create_session("vinrow", {});
  ASSERT_TRUE(again->process_query("SESSION SET GRAPH /s/g", sid));
  auto r = again->process_query("MATCH (n:P) RETURN n.id", sid);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->rows.size(), 1u);
  EXPECT_EQ(r->rows[0].positional_values.at(0).as_string(), "after");
}

}  // namespace
}  // namespace zazazizid::session
