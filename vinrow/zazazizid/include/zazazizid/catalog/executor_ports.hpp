#pragma once
// What the query executor needs of the system procedures and of index statements, in the
// narrowest form. The graph statements and system procedures implement these; the executor only
// holds them.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zazazizid/executor/context.hpp"
#include "zazazizid/executor/result.hpp"

namespace zazazizid::ast {
struct IndexStatement;
}
namespace zazazizid::storage {
class StorageManager;
}

namespace zazazizid::catalog {

class CatalogManager;

class SystemProcedurePort {
 public:
  virtual ~SystemProcedurePort() = default;
  // Names beginning "system." and the built-in "gql." procedure names.
  virtual bool is_system_procedure(std::string_view name) const = 0;
  // Runs the procedure by its whole name for the given session (absent: no session).
  virtual std::expected<executor::QueryResult, executor::ExecutionError> execute_procedure(
      std::string_view name, std::vector<Value> arguments, std::optional<std::string> session_id) = 0;
};

class IndexStatementPort {
 public:
  virtual ~IndexStatementPort() = default;
  // The caller holds the catalog manager's write lock for the whole call.
  virtual std::expected<executor::QueryResult, executor::ExecutionError> execute_index_statement(
      const ast::IndexStatement& statement, std::shared_ptr<storage::StorageManager> storage, CatalogManager& catalog_manager,
      std::shared_ptr<txn::UserSession> session, executor::ExecutionContext& context) = 0;
};

}  // namespace zazazizid::catalog
