/*
 * Builds the environment the executor tests run in. Database saves a graph under "/test/g" and
 * then hands the storage, a one-session provider and a procedure recorder to a QueryExecutor.
 * FakeSession's current graph is the same path, so a query sent with that session needs no graph
 * name. The session and the recorder stay reachable through shared pointers, so a test can change
 * the one or read the other after the executor is built.
 */
#pragma once
// A real database in a temporary folder holding one small graph, a session whose current graph it
// is, and a recording stand-in for the system procedures.
#include <map>
#include <memory>
#include <string>

#include "testing/temp_dir.hpp"
#include "zazazizid/catalog/executor_ports.hpp"
#include "zazazizid/executor/query_executor.hpp"
#include "zazazizid/storage/graph_cache.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace zazazizid::executor::test {

class FakeSession : public txn::UserSession {
 public:
  std::string session_id = "sess-1";
  std::optional<std::string> graph = "/test/g";
  std::optional<std::string> schema;
  // The transparent comparator lets find() take the string_view of parameter() directly, without
  // building a std::string.
  std::map<std::string, Value, std::less<>> params;
  std::string id() const override { return session_id; }
  std::optional<std::string> current_graph() const override { return graph; }
  std::optional<std::string> current_schema() const override { return schema; }
  std::optional<Value> parameter(std::string_view name) const override {
    auto it = params.find(name);
    return it == params.end() ? std::nullopt : std::optional<Value>(it->second);
  }
};

class FakeProvider : public txn::SessionManager {
 public:
  std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
  // Hands out the shared session itself, so a change a test makes to it shows in later lookups. An
  // id other than session_id gives null.
  std::shared_ptr<txn::UserSession> get_session(std::string_view id) const override {
    return id == session->session_id ? session : nullptr;
  }
};

// Answers one row: the session it ran for (or "none") and the procedure's name.
class FakeProcedures : public catalog::SystemProcedurePort {
 public:
  // One entry per execute_procedure call, in call order; nullopt marks a call made without a
  // session.
  std::vector<std::optional<std::string>> sessions;
  bool is_system_procedure(std::string_view name) const override { return name.starts_with("gql.") || name.starts_with("system."); }
  std::expected<QueryResult, ExecutionError> execute_procedure(std::string_view name, std::vector<Value> args,
                                                               std::optional<std::string> session_id) override {
    sessions.push_back(session_id);
    QueryResult q;
    Row r;
    r.values.emplace("caller", Value::string(session_id.value_or("none")));
    r.values.emplace("name", Value::string(std::string(name)));
    // Arguments are reported by count only: a call with two arguments answers 2, whatever their
    // values.
    r.values.emplace("args", Value::number(static_cast<double>(args.size())));
    q.rows.push_back(std::move(r));
    q.variables = {"caller", "name", "args"};
    return q;
  }
};

// The edges form one chain, p1 -KNOWS-> p2 -WORKS_AT-> c1, so c1 is two hops from p1. Only p1 has
// an email and c1 has no age, which gives tests absent properties to read.
inline GraphCache sample_graph() {
  GraphCache g;
  Node ann("p1");
  ann.labels = {"Person"};
  ann.set_property("name", Value::string("Ann"));
  ann.set_property("age", Value::number(30));
  ann.set_property("email", Value::string("ann@example.org"));
  Node bob("p2");
  bob.labels = {"Person", "Employee"};
  bob.set_property("name", Value::string("Bob"));
  bob.set_property("age", Value::number(40));
  Node acme("c1");
  acme.labels = {"Company"};
  acme.set_property("name", Value::string("Acme"));
  (void)g.add_node(ann);
  (void)g.add_node(bob);
  (void)g.add_node(acme);
  Edge knows("e1", "p1", "p2", "KNOWS");
  knows.set_property("since", Value::number(2020));
  (void)g.add_edge(knows);
  (void)g.add_edge(Edge("e2", "p2", "c1", "WORKS_AT"));
  return g;
}

// Four nodes A, B, C, D in a ring of LINK edges A->B->C->D->A.
inline GraphCache ring_graph() {
  GraphCache g;
  const std::string names[] = {"A", "B", "C", "D"};
  for (const auto& n : names) {
    Node node("r" + n);
    node.labels = {"Stop"};
    node.set_property("name", Value::string(n));
    (void)g.add_node(node);
  }
  // The modulo closes the ring: for i = 3, (3 + 1) % 4 is 0, so edge nD runs from rD back to rA.
  for (int i = 0; i < 4; ++i) (void)g.add_edge(Edge("n" + names[i], "r" + names[i], "r" + names[(i + 1) % 4], "LINK"));
  return g;
}

struct Database {
  // Declared first so that it is destroyed last, after the executor and this object's hold on the
  // storage that uses the folder.
  testing_support::TempDir dir;
  std::shared_ptr<storage::StorageManager> storage;
  std::shared_ptr<FakeProvider> sessions = std::make_shared<FakeProvider>();
  std::shared_ptr<FakeProcedures> procedures = std::make_shared<FakeProcedures>();
  std::unique_ptr<QueryExecutor> executor;

  explicit Database(uint64_t memory_limit = MemoryBudget::kDefaultLimit, GraphCache graph = sample_graph()) {
    storage = *storage::StorageManager::create(dir.path(), storage::StorageMethod::DiskAndMemory, storage::persistent::StorageType::Disk);
    (void)storage->save_graph("/test/g", std::move(graph));
    ExecutorServices s;
    s.storage = storage;
    s.session_provider = sessions;
    s.system_procedures = procedures;
    s.memory_limit = memory_limit;
    executor = std::make_unique<QueryExecutor>(std::move(s));
  }
};

}  // namespace zazazizid::executor::test
