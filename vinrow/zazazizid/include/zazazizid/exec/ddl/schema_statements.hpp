/*
 * Turns a CREATE SCHEMA or DROP SCHEMA into an executor holding its own copy of the path and
 * flags. The inherited execute() first logs the operation type and description, then calls
 * execute_ddl_operation, so a failed log write leaves the schemas untouched.
 */
#pragma once
// CREATE SCHEMA and DROP SCHEMA. The schema name is the path's last segment ("unknown" without
// segments).
#include <string>
#include <vector>

#include "zazazizid/exec/ddl/statement_base.hpp"

namespace zazazizid::exec {

std::string schema_name_of(const std::vector<std::string>& segments);

class CreateSchemaExecutor final : public DDLStatementExecutor {
 public:
  CreateSchemaExecutor(std::vector<std::string> schema_path, bool if_not_exists)
      : schema_path_(std::move(schema_path)), if_not_exists_(if_not_exists) {}
  // CREATE GRAPH TYPE logs under this same type, so the description has to tell the two apart in
  // the log.
  txn::OperationType operation_type() const override { return txn::OperationType::CreateTable; }
  std::string operation_description(const ExecutionContext&) const override;
  DdlResult execute_ddl_operation(ExecutionContext& context, catalog::CatalogManager& catalogs,
                                  const std::shared_ptr<storage::StorageManager>& storage) override;
  // Empty when the name may name a schema, else the refusal's text.
  static std::string check_name(std::string_view name);

 private:
  std::vector<std::string> schema_path_;
  bool if_not_exists_;
};

class DropSchemaExecutor final : public DDLStatementExecutor {
 public:
  DropSchemaExecutor(std::vector<std::string> schema_path, bool if_exists, bool cascade)
      : schema_path_(std::move(schema_path)), if_exists_(if_exists), cascade_(cascade) {}
  txn::OperationType operation_type() const override { return txn::OperationType::DropTable; }
  // Segments {"a", "b"} give "DROP SCHEMA b", an empty path "DROP SCHEMA unknown". The text is
  // built before the drop is attempted, so it can't reflect the outcome.
  std::string operation_description(const ExecutionContext&) const override { return "DROP SCHEMA " + schema_name_of(schema_path_); }
  DdlResult execute_ddl_operation(ExecutionContext& context, catalog::CatalogManager& catalogs,
                                  const std::shared_ptr<storage::StorageManager>& storage) override;

 private:
  std::vector<std::string> schema_path_;
  bool if_exists_;
  bool cascade_;
};

}  // namespace zazazizid::exec
