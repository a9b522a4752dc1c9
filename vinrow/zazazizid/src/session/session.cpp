#include "zazazizid/session/session.hpp"

#include <chrono>

#include "base/ids.hpp"
#include "base/log.hpp"
#include "zazazizid/ast/system_procedures.hpp"
#include "zazazizid/ast/validator.hpp"
#include "zazazizid/cache/procedure_port.hpp"
#include "zazazizid/catalog/executor_ports.hpp"
#include "zazazizid/catalog/system_procedures.hpp"
#include "zazazizid/functions/function.hpp"
#include "zazazizid/catalog/manager.hpp"
#include "zazazizid/parser/parser.hpp"
#include "zazazizid/storage/graph_cache.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace zazazizid::session {

namespace {
constexpr std::string_view kTarget = "zazazizid::session";
}

// ---- UserSession -----------------------------------------------------------------------------

UserSession::UserSession(std::string id, std::string user, std::vector<std::string> roles)
    : id_(std::move(id)), user_(std::move(user)), roles_(std::move(roles)) {}

std::optional<std::string> UserSession::current_schema() const {
  std::lock_guard l(mu_);
  return schema_;
}
std::optional<std::string> UserSession::current_graph() const {
  std::lock_guard l(mu_);
  return graph_;
}
void UserSession::set_current_schema(std::optional<std::string> s) {
  std::lock_guard l(mu_);
  schema_ = std::move(s);
}
void UserSession::set_current_graph(std::optional<std::string> g) {
  std::lock_guard l(mu_);
  graph_ = std::move(g);
}
void UserSession::clear_schema_and_graph() {
  std::lock_guard l(mu_);
  schema_.reset();
  graph_.reset();
}
void UserSession::clear_current_graph() {
  std::lock_guard l(mu_);
  graph_.reset();
}
std::optional<Value> UserSession::parameter(std::string_view name) const {
  std::lock_guard l(mu_);
  for (const auto& [k, v] : params_)
    if (k == name) return v;
  return std::nullopt;
}
std::vector<std::pair<std::string, Value>> UserSession::parameters() const {
  std::lock_guard l(mu_);
  return params_;
}
void UserSession::set_parameter(std::string name, Value v) {
  std::lock_guard l(mu_);
  for (auto& [k, old] : params_)
    if (k == name) {
      old = std::move(v);
      return;
    }
  params_.emplace_back(std::move(name), std::move(v));
}
std::vector<std::string> UserSession::roles() const {
  std::lock_guard l(mu_);
  return roles_;
}
std::optional<std::expected<void, ExecutionError>> UserSession::log_operation_to_wal(txn::OperationType, std::string_view description) {
  base::log::debug(kTarget, "Session {} operation: {}", id_, description);
  return std::expected<void, ExecutionError>{};
}
bool UserSession::in_transaction() const {
  std::lock_guard l(mu_);
  return in_transaction_;
}
std::expected<void, ExecutionError> UserSession::begin() {
  std::lock_guard l(mu_);
  if (in_transaction_) return std::unexpected(ExecutionError::runtime("Transaction already in progress"));
  in_transaction_ = true;
  undo_.clear();
  return {};
}
std::expected<void, ExecutionError> UserSession::commit() {
  std::lock_guard l(mu_);
  if (!in_transaction_) return std::unexpected(ExecutionError::runtime("No active transaction to commit"));
  in_transaction_ = false;
  undo_.clear();
  transaction_id_.reset();
  return {};
}
std::expected<std::vector<txn::UndoOperation>, ExecutionError> UserSession::take_undo_log_for_rollback() {
  std::lock_guard l(mu_);
  if (!in_transaction_) return std::unexpected(ExecutionError::runtime("No active transaction to rollback"));
  in_transaction_ = false;
  transaction_id_.reset();
  return std::exchange(undo_, {});
}
std::optional<txn::TransactionId> UserSession::transaction_id() const {
  std::lock_guard l(mu_);
  return transaction_id_;
}
void UserSession::set_transaction_id(txn::TransactionId id) {
  std::lock_guard l(mu_);
  transaction_id_ = id;
}
void UserSession::log_undo(txn::UndoOperation op) {
  std::lock_guard l(mu_);
  if (in_transaction_) undo_.push_back(std::move(op));
}

// ---- SessionManager --------------------------------------------------------------------------

std::expected<std::string, std::string> SessionManager::create_session(std::string user, std::vector<std::string> roles) {
  auto id = base::uuid_v4();
  auto s = std::make_shared<UserSession>(id, std::move(user), std::move(roles));
  std::unique_lock l(mu_);
  sessions_.emplace(id, std::move(s));
  return id;
}
std::expected<void, std::string> SessionManager::remove_session(std::string_view id) {
  std::unique_lock l(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::unexpected("Session not found: " + std::string(id));
  sessions_.erase(it);
  return {};
}
std::shared_ptr<UserSession> SessionManager::find(std::string_view id) const {
  std::shared_lock l(mu_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}
std::shared_ptr<txn::UserSession> SessionManager::get_session(std::string_view id) const { return find(id); }
std::vector<std::string> SessionManager::active_session_ids() const {
  std::shared_lock l(mu_);
  std::vector<std::string> out;
  for (const auto& [k, _] : sessions_) out.push_back(k);
  return out;
}

std::shared_ptr<std::mutex> GraphLocks::for_graph(const std::string& path) {
  std::lock_guard l(mu_);
  auto& m = locks_[path];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

// ---- Transaction statements ------------------------------------------------------------------

executor::QueryResult status_result(std::string message, uint64_t rows_affected, std::vector<std::string> warnings,
                                    std::chrono::steady_clock::time_point start) {
  executor::QueryResult r;
  executor::Row row;
  row.values.emplace("status", Value::string(message));
  row.positional_values.push_back(Value::string(std::move(message)));
  r.rows.push_back(std::move(row));
  r.variables = {"status"};
  r.rows_affected = rows_affected;
  r.warnings = std::move(warnings);
  r.execution_time_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  return r;
}

namespace {
// The system procedures as the executor calls them.
class ProcedurePort final : public catalog::SystemProcedurePort {
 public:
  explicit ProcedurePort(std::shared_ptr<catalog::SystemProcedures> procedures) : procedures_(std::move(procedures)) {}
  bool is_system_procedure(std::string_view name) const override { return ast::is_system_procedure(name); }
  std::expected<executor::QueryResult, ExecutionError> execute_procedure(std::string_view name, std::vector<Value> arguments,
                                                                         std::optional<std::string> session_id) override {
    return procedures_->execute_procedure(name, std::move(arguments), std::move(session_id));
  }

 private:
  std::shared_ptr<catalog::SystemProcedures> procedures_;
};

constexpr std::string_view kIsolationNames[] = {"READ UNCOMMITTED", "READ COMMITTED", "REPEATABLE READ", "SERIALIZABLE"};
}

executor::Outcome TransactionStatements::execute_transaction_statement(const ast::TransactionStatement& statement,
                                                                       executor::ExecutionContext& context, executor::QueryExecutor& exec) {
  const auto start = std::chrono::steady_clock::now();
  if (const auto* c = statement.get_if<ast::SetTransactionCharacteristicsStatement>()) {
    std::string message = "Transaction characteristics set:";
    const auto& ch = c->characteristics;
    if (ch.isolation_level) message += " ISOLATION LEVEL " + std::string(kIsolationNames[static_cast<size_t>(*ch.isolation_level)]);
    if (ch.access_mode) message += *ch.access_mode == ast::AccessMode::ReadOnly ? " READ ONLY" : " READ WRITE";
    if (ch.isolation_level && *ch.isolation_level != ast::IsolationLevel::ReadCommitted)
      return std::unexpected(ExecutionError::unsupported_operator(
          "Isolation level " + std::string(kIsolationNames[static_cast<size_t>(*ch.isolation_level)]) +
          " not yet supported. Only READ COMMITTED is currently implemented."));
    return status_result(std::move(message), 0, {}, start);
  }
  auto session = sessions_->find(context.session_id);
  if (!session) return std::unexpected(ExecutionError::runtime("No transaction state available"));
  if (statement.get_if<ast::StartTransactionStatement>()) {
    if (auto r = session->begin(); !r) return std::unexpected(r.error());
    std::string id = "TransactionId(0)";
    if (const auto& tm = exec.services().transaction_manager) {
      auto t = tm->start_transaction_with_session(std::nullopt, std::nullopt, session->id());
      if (!t) {
        (void)session->take_undo_log_for_rollback();
        return std::unexpected(t.error());
      }
      session->set_transaction_id(*t);
      id = t->debug();
    }
    auto r = status_result("Transaction started successfully", 0, {}, start);
    r.rows[0].add_value("transaction_id", Value::string(id));
    r.variables.push_back("transaction_id");
    return r;
  }
  const auto tm = exec.services().transaction_manager;
  if (statement.get_if<ast::CommitStatement>()) {
    const auto id = session->transaction_id();
    if (auto r = session->commit(); !r) return std::unexpected(r.error());
    if (tm && id) (void)tm->commit_transaction(*id);
    return status_result("Transaction committed successfully", 0, {}, start);
  }
  const auto id = session->transaction_id();
  auto log = session->take_undo_log_for_rollback();
  if (!log) return std::unexpected(log.error());
  auto applied = apply_undo(*storage_, *locks_, std::move(*log));
  if (tm && id) (void)tm->rollback_transaction(*id);
  if (!applied) return std::unexpected(applied.error());
  return status_result("Transaction rolled back successfully", 0, {}, start);
}

// ---- QueryCoordinator ------------------------------------------------------------------------

std::expected<std::shared_ptr<QueryCoordinator>, std::string> QueryCoordinator::from_path(const std::filesystem::path& path) {
  auto storage = storage::StorageManager::create(path, storage::StorageMethod::DiskAndMemory, storage::persistent::StorageType::Disk);
  if (!storage) return std::unexpected("Failed to initialize storage: " + storage.error());
  auto txns = txn::TransactionManager::create(path);
  if (!txns) return std::unexpected("Failed to initialize transaction manager: " + txns.error().display());
  std::shared_ptr<QueryCoordinator> c(new QueryCoordinator());
  c->storage_ = *storage;
  c->sessions_ = std::make_shared<SessionManager>();
  auto locks = std::make_shared<GraphLocks>();
  c->data_ = std::make_shared<DataStatements>(locks);
  auto caches = cache::CacheManager::make(cache::CacheConfig::defaults());
  if (!caches) return std::unexpected("Failed to initialize cache manager: " + caches.error());
  executor::ExecutorServices s;
  s.storage = c->storage_;
  s.catalog_manager = std::make_shared<catalog::SharedCatalogManager>(catalog::CatalogManager(c->storage_));
  s.cache_manager = std::shared_ptr<cache::CacheManager>(std::move(*caches));
  QueryCoordinator* self = c.get();
  s.system_procedures = std::make_shared<ProcedurePort>(std::make_shared<catalog::SystemProcedures>(
      s.catalog_manager, c->storage_, std::make_shared<cache::ProcedureCachePort>(s.cache_manager), c->sessions_,
      [self] { return self->executor_->function_registry().names(); }));
  (*txns)->set_session_manager(c->sessions_);
  s.transaction_manager = *txns;
  s.session_provider = c->sessions_;
  s.data_statements = c->data_;
  s.transactions = std::make_shared<TransactionStatements>(c->sessions_, c->storage_, locks);
  s.graph_changes = std::make_shared<GraphChanges>(c->storage_, locks);
  c->executor_ = std::make_unique<executor::QueryExecutor>(std::move(s));
  c->data_->attach(c->executor_.get());
  return c;
}

QueryCoordinator::~QueryCoordinator() = default;

std::expected<std::string, std::string> QueryCoordinator::create_session(std::string user, std::vector<std::string> roles) {
  return sessions_->create_session(std::move(user), std::move(roles));
}
std::expected<void, std::string> QueryCoordinator::close_session(std::string_view id) { return sessions_->remove_session(id); }

std::expected<void, std::string> QueryCoordinator::validate_query(std::string_view text) const {
  auto doc = parser::parse_query(text);
  if (!doc) return std::unexpected("Parse error: " + doc.error().debug());
  auto v = ast::validator::validate_query(*doc, false);
  if (!v) {
    return std::unexpected("Validation error: " + ast::validator::debug_string(v.error()));
  }
  return {};
}

std::expected<executor::QueryResult, std::string> QueryCoordinator::process_query(std::string_view text, std::string_view session_id,
                                                                                   std::unordered_map<std::string, Value> parameters) {
  auto doc = parser::parse_query(text);
  if (!doc) return std::unexpected("Parse error: " + doc.error().debug());
  auto session = sessions_->find(session_id);
  auto request = executor::ExecutionRequest(std::move(doc->statement)).with_query_text(std::string(text)).with_parameters(std::move(parameters));
  if (session) request = std::move(request).with_session(session);
  auto result = executor_->execute_query(std::move(request));
  if (!result) return std::unexpected("Execution error: " + result.error().debug());
  if (const auto& sr = result->session_result) {
    using K = executor::SessionResult::Kind;
    if (sr->kind == K::SetGraph || sr->kind == K::SetSchema) {
      auto s = sessions_->find(session_id);
      if (!s) return std::unexpected("Session not found: " + std::string(session_id));
      if (sr->kind == K::SetGraph) {
        const auto& g = *sr->graph_expression;
        if (g.get_if<ast::GraphExpression::Union>()) return std::unexpected("UNION expressions cannot be used in SESSION SET GRAPH");
        const auto* ref = g.get_if<ast::CatalogPath>();
        if (!ref) return std::unexpected("CURRENT_GRAPH cannot be used in SESSION SET GRAPH");
        std::string path;
        if (ref->segments.size() == 1) {
          auto schema = s->current_schema();
          if (!schema)
            return std::unexpected(
                "Cannot use relative graph path without current schema set. Use SESSION SET SCHEMA or provide full path "
                "/schema_name/graph_name");
          std::string_view sv = *schema;
          if (sv.starts_with('/')) sv.remove_prefix(1);
          path = "/" + std::string(sv) + "/" + ref->segments[0];
        } else if (ref->segments.size() == 2) {
          path = "/" + ref->segments[0] + "/" + ref->segments[1];
        } else {
          return std::unexpected("Invalid graph path format");
        }
        base::log::debug(kTarget, "Session {} graph set to: {}", session_id, path);
        s->set_current_graph(std::move(path));
      } else {
        std::string path;
        for (const auto& seg : sr->schema_reference->segments) path += "/" + seg;
        if (path.empty()) path = "/";
        base::log::debug(kTarget, "Session {} schema set to: {}", session_id, path);
        s->set_current_schema(std::move(path));
      }
    }
  }
  return std::move(*result);
}

}  // namespace zazazizid::session
