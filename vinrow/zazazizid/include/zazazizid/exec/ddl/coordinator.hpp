#pragma once
// Runs one definition statement: picks its executor, writes the log record when a transaction is
// active, runs it, saves the catalog it changed and answers one row whose "status" column holds
// the executor's message.
#include <expected>
#include <memory>

#include "zazazizid/exec/ddl/statement_base.hpp"
#include "zazazizid/executor/result.hpp"

namespace zazazizid::ast {
struct CatalogStatement;
}
namespace zazazizid::catalog {
class SharedCatalogManager;
}

namespace zazazizid::exec {

using executor::QueryResult;

struct DDLStatementCoordinator {
  // The caller holds the catalog manager's write lock for the whole call.
  static std::expected<QueryResult, ExecutionError> execute_ddl_statement(const ast::CatalogStatement& statement,
                                                                          std::shared_ptr<storage::StorageManager> storage,
                                                                          catalog::CatalogManager& catalog_manager,
                                                                          std::shared_ptr<txn::UserSession> session,
                                                                          ExecutionContext& context);
  // Takes the write lock itself; a thread that already holds it gets RuntimeError
  // "Failed to acquire catalog manager lock".
  static std::expected<QueryResult, ExecutionError> execute_locked(const ast::CatalogStatement& statement,
                                                                   std::shared_ptr<storage::StorageManager> storage,
                                                                   catalog::SharedCatalogManager& catalogs,
                                                                   std::shared_ptr<txn::UserSession> session, ExecutionContext& context);
};

// The executor of an executor-backed statement; null for the procedure statements (the
// coordinator runs those itself) and for kinds whose executors are not part of this build.
std::unique_ptr<DDLStatementExecutor> make_ddl_executor(const ast::CatalogStatement& statement);

// The role a session must hold to run user, role and grant statements.
inline constexpr std::string_view kAdminRole = "admin";

}  // namespace zazazizid::exec
