#pragma once
// Client sessions of the graph database, their transactions and undo logs, the coordinators the
// executor hands data and transaction statements to, and the query coordinator that opens a
// database directory and runs query texts for sessions.
#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "zazazizid/executor/ports.hpp"
#include "zazazizid/executor/query_executor.hpp"
#include "zazazizid/storage/txn/session_port.hpp"
#include "zazazizid/storage/txn/transaction.hpp"

namespace zazazizid::session {

using executor::ExecutionError;

// One client's session: user, roles, current schema and graph, SESSION SET parameters, and the
// undo log of its open transaction. Every member takes the session's own lock.
class UserSession : public txn::UserSession {
 public:
  UserSession(std::string id, std::string user, std::vector<std::string> roles);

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
  std::optional<std::expected<void, ExecutionError>> log_operation_to_wal(txn::OperationType type,
                                                                          std::string_view description) override;

  // Transaction state. Outside a transaction an undo record is dropped (the change is final).
  bool in_transaction() const;
  std::expected<void, ExecutionError> begin();
  // Ends the transaction; the undo log is dropped.
  std::expected<void, ExecutionError> commit();
  // Ends the transaction and hands its undo log over, leaving the session's empty, so a record
  // can never be undone twice.
  std::expected<std::vector<txn::UndoOperation>, ExecutionError> take_undo_log_for_rollback();
  void log_undo(txn::UndoOperation op);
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
  std::vector<txn::UndoOperation> undo_;
  std::optional<txn::TransactionId> transaction_id_;
};

// The sessions of one database.
class SessionManager : public txn::SessionManager {
 public:
  std::expected<std::string, std::string> create_session(std::string user, std::vector<std::string> roles);
  std::expected<void, std::string> remove_session(std::string_view id);
  std::shared_ptr<txn::UserSession> get_session(std::string_view id) const override;
  std::shared_ptr<UserSession> find(std::string_view id) const;
  std::vector<std::string> active_session_ids() const override;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<UserSession>, std::less<>> sessions_;
};

// Serialises the statements on one graph from load to save.
class GraphLocks {
 public:
  std::shared_ptr<std::mutex> for_graph(const std::string& path);

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<std::mutex>> locks_;
};

// The one-row result of a write statement: column `status` holding the message.
executor::QueryResult status_result(std::string message, uint64_t rows_affected, std::vector<std::string> warnings,
                                    std::chrono::steady_clock::time_point start);

// Applies undo records (the last first) to one copy of each graph they name and saves each graph
// once. A record that cannot be undone is reported by name; the others are still applied.
std::expected<void, ExecutionError> apply_undo(storage::StorageManager& storage, GraphLocks& locks,
                                               std::vector<txn::UndoOperation> records);

class DataStatements : public executor::DataStatementCoordinator {
 public:
  explicit DataStatements(std::shared_ptr<GraphLocks> locks) : locks_(std::move(locks)) {}
  void attach(executor::QueryExecutor* executor) { executor_ = executor; }
  executor::Outcome execute_data_statement(const ast::DataStatement& statement, const ast::GraphExpression* graph_expr,
                                           std::shared_ptr<storage::StorageManager> storage,
                                           std::shared_ptr<txn::UserSession> session, executor::ExecutionContext& context) override;

 private:
  std::shared_ptr<GraphLocks> locks_;
  executor::QueryExecutor* executor_ = nullptr;
};

// Graph changes of mutation pipelines: under the graph's lock, one load, the change, one save, and
// an undo record (the difference between the graph before and after) in the session's transaction.
class GraphChanges : public executor::GraphChangePort {
 public:
  GraphChanges(std::shared_ptr<storage::StorageManager> storage, std::shared_ptr<GraphLocks> locks)
      : storage_(std::move(storage)), locks_(std::move(locks)) {}
  std::expected<std::uint64_t, ExecutionError> apply_graph_change(const std::string& graph_path, const Change& change,
                                                                  std::shared_ptr<txn::UserSession> session,
                                                                  executor::ExecutionContext& context) override;

 private:
  std::shared_ptr<storage::StorageManager> storage_;
  std::shared_ptr<GraphLocks> locks_;
};

class TransactionStatements : public executor::TransactionCoordinator {
 public:
  TransactionStatements(std::shared_ptr<SessionManager> sessions, std::shared_ptr<storage::StorageManager> storage,
                        std::shared_ptr<GraphLocks> locks)
      : sessions_(std::move(sessions)), storage_(std::move(storage)), locks_(std::move(locks)) {}
  executor::Outcome execute_transaction_statement(const ast::TransactionStatement& statement, executor::ExecutionContext& context,
                                                  executor::QueryExecutor& executor) override;

 private:
  std::shared_ptr<SessionManager> sessions_;
  std::shared_ptr<storage::StorageManager> storage_;
  std::shared_ptr<GraphLocks> locks_;
};

class QueryCoordinator {
 public:
  static std::expected<std::shared_ptr<QueryCoordinator>, std::string> from_path(const std::filesystem::path& path);
  ~QueryCoordinator();

  std::expected<executor::QueryResult, std::string> process_query(std::string_view text, std::string_view session_id,
                                                                  std::unordered_map<std::string, Value> parameters = {});
  std::expected<void, std::string> validate_query(std::string_view text) const;
  bool is_valid_query(std::string_view text) const { return validate_query(text).has_value(); }
  std::expected<std::string, std::string> create_session(std::string user, std::vector<std::string> roles);
  std::expected<void, std::string> close_session(std::string_view id);
  const std::shared_ptr<SessionManager>& session_manager() const { return sessions_; }
  const std::shared_ptr<storage::StorageManager>& storage() const { return storage_; }

 private:
  QueryCoordinator() = default;
  std::shared_ptr<storage::StorageManager> storage_;
  std::shared_ptr<SessionManager> sessions_;
  std::shared_ptr<DataStatements> data_;
  std::unique_ptr<executor::QueryExecutor> executor_;
};

}  // namespace zazazizid::session
