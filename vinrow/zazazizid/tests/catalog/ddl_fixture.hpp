/*
 * Sets up a store in a temporary directory, a catalog manager over it and a map of in-memory
 * sessions, then sends definition statements to the DDL coordinator. Query text is parsed first,
 * while a statement built by hand goes straight in; both take the same storage, catalogs, optional
 * session and long-lived execution context. A session made here is held by the test and by the map
 * that the context's session provider reads, so a change a statement makes to it shows through the
 * test's own pointer. The graph metadata catalog can be a plain list of pairs that the test edits
 * directly.
 */
#pragma once
// Definition statements from parsed query text through the coordinator, over a real LMDB store,
// with fake sessions and (unless asked for the real one) a graph metadata catalog of the test's own.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "testing/temp_dir.hpp"
#include "zazazizid/ast/ast.hpp"
#include "zazazizid/catalog/manager.hpp"
#include "zazazizid/catalog/providers/schema.hpp"
#include "zazazizid/exec/ddl/coordinator.hpp"
#include "zazazizid/exec/ddl/schema_statements.hpp"
#include "zazazizid/parser/parser.hpp"
#include "zazazizid/schema/graph_type_catalog.hpp"
#include "zazazizid/storage/graph_cache.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace ddl_fixture {

using namespace zazazizid;
using namespace zazazizid::catalog;
using exec::DDLStatementCoordinator;
using executor::ExecutionContext;
using storage::StorageManager;

// The state is public so that a test can set up a session and read back what a statement did to
// it.
class FakeSession final : public txn::UserSession {
 public:
  explicit FakeSession(std::string id, std::vector<std::string> roles = {}) : id_(std::move(id)), roles_(std::move(roles)) {}
  std::string id() const override { return id_; }
  std::optional<std::string> current_schema() const override { return schema; }
  std::optional<std::string> current_graph() const override { return graph; }
  void clear_schema_and_graph() override { schema.reset(), graph.reset(); }
  void clear_current_graph() override { graph.reset(); }
  std::vector<std::pair<std::string, Value>> parameters() const override { return {params.begin(), params.end()}; }
  std::vector<std::string> roles() const override { return roles_; }
  std::optional<Value> parameter(std::string_view name) const override {
    auto it = params.find(std::string(name));
    return it == params.end() ? std::nullopt : std::optional<Value>(it->second);
  }
  std::map<std::string, Value> params;
  // There are three outcomes: nullopt without transaction state, success with nothing recorded
  // when no transaction is active, and success with a record when one is. With has_txn_state true
  // and txn_active false, the call succeeds and records stays empty.
  std::optional<std::expected<void, executor::ExecutionError>> log_operation_to_wal(txn::OperationType t, std::string_view d) override {
    if (!has_txn_state) return std::nullopt;
    if (txn_active) records.emplace_back(t, std::string(d));
    return std::expected<void, executor::ExecutionError>{};
  }
  std::optional<std::string> schema, graph;
  bool has_txn_state = false, txn_active = false;
  std::vector<std::pair<txn::OperationType, std::string>> records;

 private:
  std::string id_;
  std::vector<std::string> roles_;
};

class FakeSessions final : public txn::SessionManager {
 public:
  std::shared_ptr<txn::UserSession> get_session(std::string_view id) const override {
    auto it = sessions.find(std::string(id));
    return it == sessions.end() ? nullptr : it->second;
  }
  std::vector<std::string> active_session_ids() const override {
    std::vector<std::string> ids;
    for (const auto& [id, s] : sessions) ids.push_back(id);
    return ids;
  }
  std::map<std::string, std::shared_ptr<FakeSession>> sessions;
};

// The graph entries that listing and dropping graphs need: (schema, graph) pairs.
class FakeGraphMetadata final : public CatalogProvider {
 public:
  // The pointer is borrowed: the catalog manager owns this provider, while the test keeps the list
  // and can edit it between statements. The list must be alive whenever execute runs.
  explicit FakeGraphMetadata(std::vector<std::pair<std::string, std::string>>* graphs) : graphs_(graphs) {}
  CatalogResult<void> init(std::shared_ptr<storage::StorageManager>) override { return {}; }
  CatalogResult<CatalogResponse> execute(CatalogOperation op) override {
    if (std::holds_alternative<ListOp>(op)) {
      ListResponse out;
      for (const auto& [schema, name] : *graphs_) out.items.push_back(Json{{"id", {{"name", name}, {"schema_name", schema}}}});
      return out;
    }
    if (auto* d = std::get_if<DropOp>(&op)) {
      // The drop name has the form schema/graph, so "life/graph" removes the pair {"life",
      // "graph"}. A name that matches nothing still answers success.
      std::erase_if(*graphs_, [&](const auto& g) { return g.first + "/" + g.second == d->name; });
      return success(Json::object());
    }
    // Other operations get an unsupported answer as an ordinary value, not as an error.
    return UnsupportedResponse{};
  }
  CatalogResult<std::string> save() const override { return std::string(); }
  CatalogResult<void> load(std::string_view) override { return {}; }
  CatalogSchema schema() const override { return {"graph_metadata", "1.0.0", {}, {}}; }
  std::vector<std::string> supported_operations() const override { return {}; }

 private:
  std::vector<std::pair<std::string, std::string>>* graphs_;
};

struct Db {
  // Declared first, so it is destroyed last: members go in reverse order, and the store must be
  // gone before its directory is.
  testing_support::TempDir dir;
  std::shared_ptr<StorageManager> storage;
  std::unique_ptr<CatalogManager> catalogs;
  std::vector<std::pair<std::string, std::string>> graphs;
  std::shared_ptr<FakeSessions> sessions = std::make_shared<FakeSessions>();

  explicit Db(bool fake_graphs = true) {
    storage = *StorageManager::init_disk_only(dir.path(), storage::persistent::StorageType::Disk);
    catalogs = std::make_unique<CatalogManager>(storage);
    if (fake_graphs) catalogs->registry().register_provider("graph_metadata", std::make_unique<FakeGraphMetadata>(&graphs));
  }
  // Using an id again replaces the map entry. An earlier pointer stays usable but is no longer
  // found through the session provider.
  std::shared_ptr<FakeSession> session(std::string id, std::vector<std::string> roles = {}) {
    auto s = std::make_shared<FakeSession>(id, std::move(roles));
    sessions->sessions[id] = s;
    return s;
  }
  // A parse failure and a statement of another kind both come back as a syntax error carrying the
  // text. The statement pointer points into doc, which therefore has to live until the coordinator
  // returns.
  std::expected<executor::QueryResult, executor::ExecutionError> run(std::string_view text, std::shared_ptr<FakeSession> s = nullptr) {
    auto doc = parser::parse_query(text);
    if (!doc) return std::unexpected(executor::ExecutionError::syntax(std::string(text)));
    const auto* stmt = doc->statement.get_if<ast::CatalogStatement>();
    if (!stmt) return std::unexpected(executor::ExecutionError::syntax(std::string(text)));
    context.session_provider = sessions;
    return DDLStatementCoordinator::execute_ddl_statement(*stmt, storage, *catalogs, s, context);
  }
  std::expected<executor::QueryResult, executor::ExecutionError> run(const ast::CatalogStatement& stmt, std::shared_ptr<FakeSession> s = nullptr) {
    context.session_provider = sessions;
    return DDLStatementCoordinator::execute_ddl_statement(stmt, storage, *catalogs, s, context);
  }
  std::string status(std::string_view text, std::shared_ptr<FakeSession> s = nullptr) {
    auto r = run(text, std::move(s));
    if (!r) return "error: " + r.error().display();
    return r->rows.at(0).values.at("status").as_string();
  }
  std::string error(std::string_view text, std::shared_ptr<FakeSession> s = nullptr) {
    auto r = run(text, std::move(s));
    return r ? "no error" : r.error().display();
  }
  // The result points into the live catalog state, so copy the schema if it must be compared after
  // another statement. Null means that the name is absent.
  const Schema* schema(const std::string& name) {
    auto& st = dynamic_cast<SchemaCatalog*>(catalogs->registry().find("schema"))->state();
    auto it = st.schemas.find(name);
    return it == st.schemas.end() ? nullptr : &it->second;
  }
  // One context serves successive run calls, so a test can read the session id that the last
  // statement left in it.
  ExecutionContext context;
};
}  // namespace ddl_fixture
