#pragma once
// Client sessions of the graph database, their transactions, the coordinators the
// executor hands data and transaction statements to, and the query coordinator that opens a
// database directory and runs query texts for sessions.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "zazazizid/catalog/manager.hpp"
#include "zazazizid/executor/ports.hpp"
#include "zazazizid/executor/query_executor.hpp"
#include "zazazizid/storage/storage_manager.hpp"
#include "zazazizid/storage/txn/session_port.hpp"
#include "zazazizid/storage/txn/transaction.hpp"

namespace zazazizid::plan {
struct PlanTrace;
}

namespace zazazizid::session {

using executor::ExecutionError;

// One client's session: user, roles, current schema and graph, SESSION SET parameters, and the
// graphs its open transaction changed. Every member takes the session's own lock.
class UserSession : public txn::UserSession {
 public:
  using Clock = std::chrono::system_clock;
  // Idle time after which a session counts as expired.
  static constexpr std::chrono::seconds kIdleTimeout{3600};

  // `transactions` receives the operation records of the session's open transaction.
  UserSession(std::string id, std::string user, std::vector<std::string> roles,
              std::shared_ptr<txn::TransactionManager> transactions = nullptr);

  std::string id() const override { return id_; }
  const std::string& user() const { return user_; }
  std::optional<std::string> current_schema() const override;
  std::optional<std::string> current_graph() const override;
  void set_current_schema(std::optional<std::string> s);
  void set_current_graph(std::optional<std::string> g);
  void clear_schema_and_graph() override;
  void clear_current_graph() override;
  std::optional<Value> parameter(std::string_view name) const override;
  std::vector<std::pair<std::string, Value>> parameters() const override;
  void set_parameter(std::string name, Value v);
  std::vector<std::string> roles() const override;
  // Writes an operation record into the write-ahead log while a transaction is open; outside a
  // transaction nothing is written and the call succeeds.
  std::optional<std::expected<void, ExecutionError>> log_operation_to_wal(txn::OperationType type,
                                                                          std::string_view description) override;

  // When the session was made; never changes.
  Clock::time_point created_at() const { return created_at_; }
  std::optional<std::string> current_timezone() const override;
  void set_current_timezone(std::optional<std::string> zone);
  // Whether the session's roles hold exactly this name.
  bool has_role(std::string_view role) const;
  // Stamps the activity even when there is nothing to remove.
  std::optional<Value> remove_parameter(std::string_view name);
  void clear_parameters();
  // What `reset` clears: the schema, the graph, the time zone, all parameters, all three
  // characteristics (schema, graph and time zone), everything, or the one parameter named.
  enum class Reset { Schema, Graph, TimeZone, Parameters, Characteristics, Everything, Parameter };
  void reset(Reset what, std::string_view parameter = {});

  // The schema settings, kept as parameters. A parameter of another kind reads as absent: checks
  // on write on, the mode "advisory", unknown properties allowed unless the mode is "strict".
  bool validate_on_write() const;
  void set_validate_on_write(bool on);
  std::string schema_enforcement_mode() const;
  void set_schema_enforcement_mode(std::string mode);
  bool allow_unknown_properties() const;
  void set_allow_unknown_properties(bool allowed);

  // The transaction settings: statements outside a transaction commit on their own, and a new
  // transaction reads committed data, unless set otherwise.
  bool is_auto_commit() const;
  void set_auto_commit(bool on);
  txn::IsolationLevel isolation_level() const;
  void set_isolation_level(txn::IsolationLevel level);

  // Activity: every change stamps the last activity; a removed session is deactivated.
  bool is_active() const;
  void deactivate();
  Clock::time_point last_activity() const;
  void update_activity(Clock::time_point at = Clock::now());
  // More than the idle time-out since the last activity (exactly the time-out is not expired).
  bool is_expired(Clock::time_point now = Clock::now()) const;

  // Transaction state.
  bool in_transaction() const;
  // `read_only`: a START TRANSACTION READ ONLY, in which no statement changes data.
  std::expected<void, ExecutionError> begin(bool read_only = false);
  bool in_read_only_transaction() const;
  // Ends the transaction (its changes were stored and published by the storage manager before).
  std::expected<void, ExecutionError> commit();
  // Ends the transaction, dropping its versions of the graphs it changed (giving those graphs back
  // to other writers): nothing of it was stored or published, so nothing is left to undo. Fails
  // outside a transaction.
  std::expected<void, ExecutionError> rollback();
  // The graphs the open transaction changed, as it sees them; null outside a transaction.
  std::shared_ptr<storage::TransactionWrites> transaction_writes() const;
  std::shared_ptr<const GraphCache> transaction_graph(std::string_view path) const override;
  // The transaction manager's id of the open transaction, when it gave one.
  std::optional<txn::TransactionId> transaction_id() const;
  void set_transaction_id(txn::TransactionId id);

 private:
  mutable std::mutex mu_;
  std::string id_;
  std::string user_;
  std::vector<std::string> roles_;
  std::optional<std::string> schema_;
  std::optional<std::string> graph_;
  std::vector<std::pair<std::string, Value>> params_;
  bool in_transaction_ = false;
  bool read_only_ = false;
  std::shared_ptr<storage::TransactionWrites> writes_;
  std::optional<txn::TransactionId> transaction_id_;
  std::shared_ptr<txn::TransactionManager> transactions_;
  std::optional<std::string> timezone_;
  bool auto_commit_ = true;
  txn::IsolationLevel isolation_ = txn::IsolationLevel::ReadCommitted;
  bool active_ = true;
  const Clock::time_point created_at_ = Clock::now();
  Clock::time_point last_activity_ = created_at_;
};

// The sessions of one database. Removing a session and shutting down persist the catalogs.
class SessionManager : public txn::SessionManager {
 public:
  SessionManager() = default;
  SessionManager(std::shared_ptr<txn::TransactionManager> transactions, std::shared_ptr<storage::StorageManager> storage,
                 std::shared_ptr<catalog::SharedCatalogManager> catalogs);

  std::expected<std::string, std::string> create_session(std::string user, std::vector<std::string> roles);
  // A session of the user "anonymous" with the role "user".
  std::expected<std::string, std::string> create_anonymous_session();
  // Removing an unknown id succeeds; either way the catalogs are persisted (a failure is logged).
  // A transaction the session left open is rolled back.
  std::expected<void, std::string> remove_session(std::string_view id);
  std::shared_ptr<txn::UserSession> get_session(std::string_view id) const override;
  std::shared_ptr<UserSession> find(std::string_view id) const;
  std::vector<std::string> active_session_ids() const override;
  size_t session_count() const;
  // Removes the sessions idle for longer than the time-out; the number removed.
  std::expected<size_t, std::string> cleanup_expired_sessions(UserSession::Clock::time_point now = UserSession::Clock::now());
  // Clears the current graph of the sessions working on `graph_path` (with or without its
  // leading "/"); the number of sessions changed.
  size_t invalidate_sessions_for_graph(std::string_view graph_path);
  // Saves every catalog; `occasion` names the reason in the error text.
  std::expected<void, std::string> persist_catalogs_blocking(std::string_view occasion);
  // Persists the catalogs, then removes every session (rolling back the transactions they left
  // open) and flushes storage. When persisting fails the sessions stay.
  std::expected<void, std::string> shutdown();

  const std::shared_ptr<txn::TransactionManager>& transaction_manager() const { return transactions_; }
  const std::shared_ptr<storage::StorageManager>& storage_manager() const { return storage_; }
  const std::shared_ptr<catalog::SharedCatalogManager>& catalog_manager() const { return catalogs_; }

 private:
  std::shared_ptr<txn::TransactionManager> transactions_;
  std::shared_ptr<storage::StorageManager> storage_;
  std::shared_ptr<catalog::SharedCatalogManager> catalogs_;
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<UserSession>, std::less<>> sessions_;
  // Rolls back the transaction a removed session left open, if any.
  void roll_back_open_transaction(UserSession& s);
};

// Where the rest of the database reaches sessions: either one database's own manager
// (InstanceSessionProvider) or the process-wide one (GlobalSessionProvider).
class SessionProvider {
 public:
  virtual ~SessionProvider() = default;
  virtual std::expected<std::string, std::string> create_session(std::string user, std::vector<std::string> roles) = 0;
  virtual std::shared_ptr<UserSession> get_session(std::string_view id) const = 0;
  virtual std::expected<void, std::string> remove_session(std::string_view id) = 0;
  virtual std::vector<std::string> list_sessions() const = 0;
  virtual size_t cleanup_expired() = 0;
  virtual std::expected<void, std::string> shutdown() = 0;
  virtual size_t session_count() const = 0;
  virtual size_t invalidate_sessions_for_graph(std::string_view graph_path) = 0;
  virtual std::shared_ptr<storage::StorageManager> get_storage_manager() const = 0;
  virtual std::shared_ptr<catalog::SharedCatalogManager> get_catalog_manager() const = 0;
  virtual std::shared_ptr<txn::TransactionManager> get_transaction_manager() const = 0;
};

class InstanceSessionProvider final : public SessionProvider {
 public:
  explicit InstanceSessionProvider(std::shared_ptr<SessionManager> manager) : manager_(std::move(manager)) {}
  const std::shared_ptr<SessionManager>& manager() const { return manager_; }

  std::expected<std::string, std::string> create_session(std::string user, std::vector<std::string> roles) override;
  std::shared_ptr<UserSession> get_session(std::string_view id) const override;
  std::expected<void, std::string> remove_session(std::string_view id) override;
  std::vector<std::string> list_sessions() const override;
  size_t cleanup_expired() override;
  std::expected<void, std::string> shutdown() override;
  size_t session_count() const override;
  size_t invalidate_sessions_for_graph(std::string_view graph_path) override;
  std::shared_ptr<storage::StorageManager> get_storage_manager() const override;
  std::shared_ptr<catalog::SharedCatalogManager> get_catalog_manager() const override;
  std::shared_ptr<txn::TransactionManager> get_transaction_manager() const override;

 private:
  std::shared_ptr<SessionManager> manager_;
};

// Goes through a process-wide manager of its own slot, made by the first provider built.
class GlobalSessionProvider final : public SessionProvider {
 public:
  // Creates the global manager from these handles unless one exists already.
  GlobalSessionProvider(std::shared_ptr<txn::TransactionManager> transactions, std::shared_ptr<storage::StorageManager> storage,
                        std::shared_ptr<catalog::SharedCatalogManager> catalogs);
  static std::shared_ptr<SessionManager> get_manager();

  std::expected<std::string, std::string> create_session(std::string user, std::vector<std::string> roles) override;
  std::shared_ptr<UserSession> get_session(std::string_view id) const override;
  std::expected<void, std::string> remove_session(std::string_view id) override;
  std::vector<std::string> list_sessions() const override;
  size_t cleanup_expired() override;
  std::expected<void, std::string> shutdown() override;
  size_t session_count() const override;
  size_t invalidate_sessions_for_graph(std::string_view graph_path) override;
  // These three need the global manager; without it they throw std::logic_error.
  std::shared_ptr<storage::StorageManager> get_storage_manager() const override;
  std::shared_ptr<catalog::SharedCatalogManager> get_catalog_manager() const override;
  std::shared_ptr<txn::TransactionManager> get_transaction_manager() const override;
};

// The process-wide session manager, for code that has no provider at hand. The database's own
// statements never use it: each database reaches its own sessions through its executor.
std::shared_ptr<SessionManager> get_session_manager();
std::expected<void, std::string> set_session_manager(std::shared_ptr<SessionManager> manager);
// Publishes the provider's manager as the process-wide one.
std::expected<void, std::string> register_global_session_manager(const std::shared_ptr<SessionProvider>& provider);

// The one-row result of a write statement: column `status` holding the message.
executor::QueryResult status_result(std::string message, uint64_t rows_affected, std::vector<std::string> warnings,
                                    std::chrono::steady_clock::time_point start);

class DataStatements : public executor::DataStatementCoordinator {
 public:
  DataStatements() = default;
  void attach(executor::QueryExecutor* executor) { executor_ = executor; }
  executor::Outcome execute_data_statement(const ast::DataStatement& statement, const ast::GraphExpression* graph_expr,
                                           std::shared_ptr<storage::StorageManager> storage,
                                           std::shared_ptr<txn::UserSession> session, executor::ExecutionContext& context) override;

 private:
  executor::QueryExecutor* executor_ = nullptr;
};

// Graph changes of mutation pipelines: under the graph's writer turn, one load, the change, one
// save (in an explicit transaction, of the transaction's own version of the graph).
class GraphChanges : public executor::GraphChangePort {
 public:
  explicit GraphChanges(std::shared_ptr<storage::StorageManager> storage) : storage_(std::move(storage)) {}
  std::expected<std::uint64_t, ExecutionError> apply_graph_change(const std::string& graph_path, const Change& change,
                                                                  std::shared_ptr<txn::UserSession> session,
                                                                  executor::ExecutionContext& context) override;

 private:
  std::shared_ptr<storage::StorageManager> storage_;
};

class TransactionStatements : public executor::TransactionCoordinator {
 public:
  TransactionStatements(std::shared_ptr<SessionManager> sessions, std::shared_ptr<storage::StorageManager> storage)
      : sessions_(std::move(sessions)), storage_(std::move(storage)) {}
  executor::Outcome execute_transaction_statement(const ast::TransactionStatement& statement, executor::ExecutionContext& context,
                                                  executor::QueryExecutor& executor) override;

 private:
  std::shared_ptr<SessionManager> sessions_;
  std::shared_ptr<storage::StorageManager> storage_;
};

// What EXPLAIN gives: the physical plan, the planner's trace and its estimates.
struct QueryPlan {
  std::shared_ptr<const plan::PlanTrace> trace;
  uint64_t planning_time_ms = 0;
  double estimated_cost = 0;
  uint64_t estimated_rows = 0;

  // The physical operator tree, indented, one operator a line.
  std::string format_tree() const;
  // "Planning time: 3ms | Estimated cost: 1.50 | Estimated rows: 10".
  std::string summary() const;
};

// The kind of a statement: a family-grouped code (0 to 44) and whether the statement only reads.
struct QueryAnalysis {
  bool read_only = false;
  uint32_t kind = 0;
};

class QueryCoordinator {
 public:
  static std::expected<std::shared_ptr<QueryCoordinator>, std::string> from_path(const std::filesystem::path& path);
  // With the database's own provider, shuts it down (catalogs persisted, sessions removed).
  ~QueryCoordinator();

  std::expected<executor::QueryResult, std::string> process_query(std::string_view text, std::string_view session_id,
                                                                  std::unordered_map<std::string, Value> parameters = {});
  std::expected<QueryPlan, std::string> explain_query(std::string_view text) const;
  std::expected<QueryAnalysis, std::string> analyze_query(std::string_view text) const;
  std::expected<void, std::string> validate_query(std::string_view text) const;
  bool is_valid_query(std::string_view text) const { return validate_query(text).has_value(); }
  std::expected<std::string, std::string> create_session(std::string user, std::vector<std::string> roles);
  std::expected<void, std::string> close_session(std::string_view id);
  // Checks the password against the security catalog; the session carries the user's roles.
  std::expected<std::string, std::string> authenticate_and_create_session(std::string_view user, std::string_view password);
  // Stores a new password (salted hash) for the user, enables the user and saves the catalog.
  std::expected<void, std::string> set_user_password(std::string_view user, std::string_view password);
  const std::shared_ptr<SessionManager>& session_manager() const { return sessions_; }
  const std::shared_ptr<SessionProvider>& session_provider() const { return provider_; }
  const std::shared_ptr<storage::StorageManager>& storage() const { return storage_; }
  // The caches the database's queries use (plans kept by statement text among them).
  const std::shared_ptr<cache::CacheManager>& cache_manager() const { return executor_->services().cache_manager; }

 private:
  QueryCoordinator() = default;
  // Statements already parsed, by their text: one sent again (with other parameters) is copied
  // instead of parsed again.
  struct ParsedStatements;
  std::shared_ptr<ParsedStatements> parsed_;
  std::shared_ptr<storage::StorageManager> storage_;
  std::shared_ptr<SessionManager> sessions_;
  std::shared_ptr<SessionProvider> provider_;
  std::shared_ptr<DataStatements> data_;
  std::unique_ptr<executor::QueryExecutor> executor_;
};

}  // namespace zazazizid::session
