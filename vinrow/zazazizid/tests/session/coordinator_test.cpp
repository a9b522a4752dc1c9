// The coordinator's own operations (EXPLAIN, analysis, logins, passwords), session providers and
// their lifecycle, and the write-ahead-log records of data statements.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fmt/format.h"

#include "base/fs.hpp"
#include "testing/temp_dir.hpp"
#include "zazazizid/session/session.hpp"
#include "zazazizid/storage/txn/wal.hpp"

namespace zazazizid::session {
namespace {

// Opens the database in dir. With sid given it also creates a session, a schema and a graph and
// makes that graph current, so data statements can follow at once. Without it the database is only
// opened.
std::shared_ptr<QueryCoordinator> open(const std::filesystem::path& dir, std::string* sid = nullptr) {
  auto qc = QueryCoordinator::from_path(dir);
  EXPECT_TRUE(qc.has_value()) << (qc ? "" : qc.error());
  if (sid) {
    *sid = *(*qc)->create_session("vinrow", {});
    // Each statement builds on the one before: the graph goes into the schema, and the session
    // then selects the graph.
    for (auto q : {"CREATE SCHEMA /s", "CREATE GRAPH /s/g", "SESSION SET GRAPH /s/g"}) {
      auto r = (*qc)->process_query(q, *sid);
      EXPECT_TRUE(r.has_value()) << q << ": " << (r ? "" : r.error());
    }
  }
  return *qc;
}

TEST(Coordinator, DataStatementsWriteOperationRecordsInsideATransaction) {
  testing_support::TempDir dir;
  std::string sid;
  auto qc = open(dir.path(), &sid);
  auto& wal = qc->session_manager()->transaction_manager()->wal();
  // Reads the whole log file afresh on each call and keeps only the Operation entries. Records of
  // other types are dropped, so the counts below concern data statements alone.
  auto operations = [&] {
    std::vector<txn::WALEntry> out;
    // The log file is made by the first record written; until then it holds none.
    if (!std::filesystem::exists(wal.current_path())) return out;
    auto bytes = base::read_file(wal.current_path());
    EXPECT_TRUE(bytes.has_value());
    // The file begins with a header that is not a record, so the scan has to start right after it.
    for (auto& e : txn::scan_records(std::string_view(*bytes).substr(txn::kWalHeaderSize)))
      if (e.entry_type == txn::WALEntryType::Operation) out.push_back(std::move(e));
    return out;
  };
  // Outside a transaction a statement is final and leaves no operation record.
  ASSERT_TRUE(qc->process_query("INSERT (:P {n: 0})", sid));
  EXPECT_TRUE(operations().empty());
  ASSERT_TRUE(qc->process_query("START TRANSACTION", sid));
  // One statement of each kind, so the three records can be told apart by type and must appear in
  // the order the statements ran.
  for (auto q : {"INSERT (:P {n: 1})", "MATCH (p:P) WHERE p.n = 1 SET p.x = 2", "MATCH (p:P) WHERE p.n = 1 DELETE p"})
    ASSERT_TRUE(qc->process_query(q, sid)) << q;
  ASSERT_TRUE(qc->process_query("COMMIT", sid));
  auto ops = operations();
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0].operation_type, txn::OperationType::Insert);
  EXPECT_EQ(ops[0].description, "Created 1 node");
  EXPECT_EQ(ops[1].operation_type, txn::OperationType::Set);
  EXPECT_EQ(ops[1].description, "MATCH SET properties in graph '/s/g'");
  EXPECT_EQ(ops[2].operation_type, txn::OperationType::Delete);
  EXPECT_EQ(ops[2].description, "MATCH DELETE nodes/edges in graph '/s/g'");
  // The first and the last record share an id: all the statements between START TRANSACTION and
  // COMMIT belong to one transaction.
  EXPECT_EQ(ops[0].transaction_id, ops[2].transaction_id);
}

// The texts stay the same while the parameters change, so a reused statement must take its values
// from the current call. The loop stores p0, p1 and p2 through a single text.
TEST(Coordinator, AStatementSentAgainRunsAsParsedTheFirstTime) {
  testing_support::TempDir dir;
  std::string sid;
  auto qc = open(dir.path(), &sid);
  const std::string insert = "INSERT (:P {n: $n, name: $name})";
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(qc->process_query(insert, sid, {{"n", Value::number(i)}, {"name", Value::string("p" + std::to_string(i))}}));
  const std::string read = "MATCH (p:P) WHERE p.n = $n RETURN p.name AS name";
  // Going from 2 to 0 and back to 2 shows that neither the previous values nor the previous result
  // stick to the text.
  for (int i : {2, 0, 2}) {
    auto r = qc->process_query(read, sid, {{"n", Value::number(i)}});
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->rows.size(), 1u);
    EXPECT_EQ(*r->rows[0].get_value("name"), Value::string("p" + std::to_string(i)));
  }
  // A text that does not parse fails the same way each time; one that parses but fails to run too.
  auto bad = qc->process_query("MATCH (p:P RETURN p", sid);
  ASSERT_FALSE(bad);
  EXPECT_EQ(qc->process_query("MATCH (p:P RETURN p", sid).error(), bad.error());
  // The same text ran successfully above with n given. Without parameters it must fail instead of
  // using the last value of n.
  auto unbound = qc->process_query(read, sid);
  ASSERT_FALSE(unbound);
  EXPECT_EQ(unbound.error(), "Execution error: ExpressionError(\"Parameter 'n' is not bound.\")");
}

TEST(Coordinator, ExplainAnalyzeAndValidate) {
  testing_support::TempDir dir;
  auto qc = open(dir.path());
  auto plan = qc->explain_query("MATCH (n:Person) WHERE n.age > 3 RETURN n.name");
  ASSERT_TRUE(plan.has_value()) << plan.error();
  // A line break in the tree means at least two lines, so more than a single operator is shown.
  EXPECT_NE(plan->format_tree().find('\n'), std::string::npos);
  // Planning time and estimates can vary, so the expected text is built from the plan's own
  // fields. The fixed plan below then pins the format itself, with 1.5 written as 1.50.
  EXPECT_EQ(plan->summary(), fmt::format("Planning time: {}ms | Estimated cost: {:.2f} | Estimated rows: {}", plan->planning_time_ms,
                                         plan->estimated_cost, plan->estimated_rows));
  QueryPlan fixed;
  fixed.planning_time_ms = 3;
  fixed.estimated_cost = 1.5;
  fixed.estimated_rows = 10;
  EXPECT_EQ(fixed.summary(), "Planning time: 3ms | Estimated cost: 1.50 | Estimated rows: 10");
  EXPECT_EQ(qc->explain_query("INSERT (:P {n: 1})").error(), "EXPLAIN is only supported for MATCH and SELECT queries");
  // rfind with position 0 can match only at the start, so it returns 0 exactly when the message
  // begins with the prefix. The rest of the message is left open.
  EXPECT_EQ(qc->explain_query("MATCH (").error().rfind("Parse error: ", 0), 0u);

  struct Case {
    const char* text;
    bool read_only;
    uint32_t kind;
  };
  // The kinds are compared as plain numbers, so renumbering them fails here. Transaction
  // statements count as not read-only, although they change no data themselves.
  for (const auto& c : std::vector<Case>{{"MATCH (n) RETURN n", true, 0},
                                         {"CREATE SCHEMA /a", false, 3},
                                         {"INSERT (:P)", false, 20},
                                         {"MATCH (n) DELETE n", false, 27},
                                         {"START TRANSACTION", false, 31},
                                         {"COMMIT", false, 32}}) {
    auto a = qc->analyze_query(c.text);
    ASSERT_TRUE(a.has_value()) << c.text;
    EXPECT_EQ(a->read_only, c.read_only) << c.text;
    EXPECT_EQ(a->kind, c.kind) << c.text;
  }
  EXPECT_TRUE(qc->is_valid_query("MATCH (n) RETURN n"));
  EXPECT_FALSE(qc->is_valid_query("MATCH ("));
}

TEST(Coordinator, PasswordsAndLogins) {
  // Lives outside the inner block, so the folder outlasts the first coordinator and can be opened
  // a second time.
  testing_support::TempDir dir;
  {
    auto qc = open(dir.path());
    EXPECT_EQ(qc->set_user_password("nobody", "x").error().rfind("Failed to update user password: ", 0), 0u);
    {
      // The inner block ends the write guard before set_user_password changes the same catalog.
      auto guard = qc->session_provider()->get_catalog_manager()->write();
      ASSERT_TRUE(guard.has_value());
      ASSERT_TRUE((*guard)->execute("security", catalog::CreateOp{catalog::EntityType::User, "ann",
                                                                  nlohmann::json{{"roles", {"analyst"}}, {"enabled", false}}}));
    }
    ASSERT_TRUE(qc->set_user_password("ann", "s3cret"));
    EXPECT_EQ(qc->authenticate_and_create_session("ann", "wrong").error(), "Authentication failed: Invalid credentials");
    auto sid = qc->authenticate_and_create_session("ann", "s3cret");
    ASSERT_TRUE(sid.has_value()) << sid.error();
    auto roles = qc->session_manager()->find(*sid)->roles();
    // Searches the roles instead of comparing the whole list, so the session may carry further
    // roles besides the one given to the user.
    EXPECT_NE(std::find(roles.begin(), roles.end(), "analyst"), roles.end());
    EXPECT_EQ(qc->session_manager()->find(*sid)->user(), "ann");
  }
  // The password was saved with the catalog: a reopened database accepts it.
  auto again = open(dir.path());
  EXPECT_TRUE(again->authenticate_and_create_session("ann", "s3cret").has_value());
}

TEST(Coordinator, ShutdownPersistsCatalogsAndEndsSessions) {
  testing_support::TempDir dir;
  // Declared outside the block to keep the session object alive after its coordinator is gone;
  // only then can its state still be checked.
  std::shared_ptr<UserSession> held;
  {
    auto qc = open(dir.path());
    auto sid = *qc->create_session("vinrow", {});
    held = qc->session_manager()->find(sid);
    // A catalog change made without saving: the coordinator's end persists it.
    auto guard = qc->session_provider()->get_catalog_manager()->write();
    // The guard is declared after qc and so destroyed before it. Write access has therefore ended
    // when the coordinator shuts down and saves the catalog.
    ASSERT_TRUE(guard.has_value());
    ASSERT_TRUE((*guard)->execute("security", catalog::CreateOp{catalog::EntityType::User, "bob", nlohmann::json{{"password", "pw"}}}));
  }
  // Holding a pointer does not keep a session active: the coordinator's end marks it ended for
  // whoever still has it.
  EXPECT_FALSE(held->is_active());
  // Only a reopened database shows that bob reached the disk, as the catalog in memory went with
  // the first coordinator.
  auto qc = open(dir.path());
  EXPECT_TRUE(qc->authenticate_and_create_session("bob", "pw").has_value());
}

TEST(Coordinator, SessionManagerLifecycle) {
  testing_support::TempDir dir;
  auto qc = open(dir.path());
  auto& m = *qc->session_manager();
  auto a = *m.create_session("a", {});
  auto b = *m.create_session("b", {});
  auto c = *m.create_anonymous_session();
  EXPECT_EQ(m.find(c)->user(), "anonymous");
  EXPECT_EQ(m.session_count(), 3u);
  ASSERT_TRUE(m.remove_session(b));
  // Removing an unknown id counts as success and changes nothing: the count stays at 2, for a and
  // c.
  EXPECT_TRUE(m.remove_session("no-such-session").has_value());
  EXPECT_EQ(m.session_count(), 2u);

  // Expiry: exactly the time-out is kept, a moment more is removed.
  const auto now = UserSession::Clock::now();
  m.find(a)->update_activity(now - UserSession::kIdleTimeout);
  m.find(c)->update_activity(now - UserSession::kIdleTimeout - std::chrono::nanoseconds(1));
  // Taken before the clean-up, because find() would no longer return the removed session whose
  // state is checked next.
  auto held = m.find(c);
  EXPECT_EQ(m.cleanup_expired_sessions(now), 1u);
  EXPECT_FALSE(held->is_active());
  EXPECT_NE(m.find(a), nullptr);

  m.find(a)->set_current_graph("/a/g");
  auto d = *m.create_session("d", {});
  m.find(d)->set_current_graph("/x/a/g");
  // The leading slash is optional, so "a/g" matches "/a/g". The whole path has to match, though:
  // "/x/a/g" merely ends in the same text and keeps its graph.
  EXPECT_EQ(m.invalidate_sessions_for_graph("a/g"), 1u);
  // The session itself survives; it only loses its current graph and has to select another.
  EXPECT_EQ(m.find(a)->current_graph(), std::nullopt);
  EXPECT_EQ(m.find(d)->current_graph(), "/x/a/g");
}

TEST(Coordinator, ProvidersAndTheProcessWideManager) {
  testing_support::TempDir one, two;
  auto first = open(one.path());
  EXPECT_EQ(get_session_manager(), first->session_manager());
  {
    auto second = open(two.path());
    // The last database opened is the process-wide one; the first keeps its own sessions.
    EXPECT_EQ(get_session_manager(), second->session_manager());
    auto sid = *first->create_session("vinrow", {});
    // The session is found through the first database only. Being the process-wide manager gives
    // the second no view of it.
    EXPECT_NE(first->session_provider()->get_session(sid), nullptr);
    EXPECT_EQ(second->session_provider()->get_session(sid), nullptr);
  }
  // A closed database is not kept alive by the process-wide registration.
  EXPECT_EQ(get_session_manager(), nullptr);

  GlobalSessionProvider global(nullptr, nullptr, nullptr);
  auto sid = global.create_session("g", {"user"});
  ASSERT_TRUE(sid.has_value());
  EXPECT_NE(global.get_session(*sid), nullptr);
  EXPECT_EQ(global.session_count(), 1u);
  // Registers a second provider object, not `global`. get_manager is static, so the check that
  // follows needs neither of them.
  ASSERT_TRUE(register_global_session_manager(std::make_shared<GlobalSessionProvider>(nullptr, nullptr, nullptr)));
  EXPECT_EQ(get_session_manager(), GlobalSessionProvider::get_manager());
  ASSERT_TRUE(global.remove_session(*sid));
  EXPECT_EQ(global.list_sessions().size(), 0u);
}

}  // namespace
}  // namespace zazazizid::session
