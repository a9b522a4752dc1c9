#pragma once
// The contract of every definition statement executor: built from one statement's fields, it names
// its log record, then does its work against the catalog manager and the storage manager and
// answers a message with an affected-row count.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "zazazizid/executor/context.hpp"
#include "zazazizid/executor/error.hpp"
#include "zazazizid/storage/txn/session_port.hpp"
#include "zazazizid/storage/txn/wal.hpp"

namespace zazazizid::storage {
class StorageManager;
}
namespace zazazizid::catalog {
class CatalogManager;
}

namespace zazazizid::exec {

using executor::ExecutionContext;
using executor::ExecutionError;

struct DdlOutcome {
  std::string message;
  uint64_t rows_affected = 0;
};
using DdlResult = std::expected<DdlOutcome, ExecutionError>;

// The coordinators run a statement as its session: the context takes the session's id, or
// "default_session" without one.
inline void adopt_session_id(ExecutionContext& context, const txn::UserSession* session) {
  std::string id = session ? session->id() : std::string("default_session");
  if (context.session_id != id) context.session_id = std::move(id);
}

class StatementExecutor {
 public:
  virtual ~StatementExecutor() = default;
  virtual txn::OperationType operation_type() const = 0;
  virtual std::string operation_description(const ExecutionContext& context) const = 0;
  virtual bool requires_write_permission() const { return true; }
  // Records the statement in the session's transaction log (only while a transaction is active).
  virtual std::expected<void, ExecutionError> pre_execute(ExecutionContext& context) {
    return context.log_operation_to_wal(operation_type(), operation_description(context));
  }
  virtual std::expected<void, ExecutionError> post_execute(ExecutionContext&) { return {}; }
};

class DDLStatementExecutor : public StatementExecutor {
 public:
  virtual DdlResult execute_ddl_operation(ExecutionContext& context, catalog::CatalogManager& catalog_manager,
                                          const std::shared_ptr<storage::StorageManager>& storage) = 0;
  // Writes the log record, then runs the operation; a failed record stops the statement.
  DdlResult execute(ExecutionContext& context, catalog::CatalogManager& catalog_manager, const std::shared_ptr<storage::StorageManager>& storage) {
    const std::string description = operation_description(context);
    if (auto r = context.log_operation_to_wal(operation_type(), description); !r) return std::unexpected(r.error());
    return execute_ddl_operation(context, catalog_manager, storage);
  }
};

}  // namespace zazazizid::exec
