#pragma once
// CREATE, DROP, ALTER, OPTIMIZE INDEX and REINDEX: names in the storage layer's index manager
// (kept in memory only), checked against the graph type of the session's graph on creation.
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zazazizid/ast/ast.hpp"
#include "zazazizid/exec/ddl/statement_base.hpp"
#include "zazazizid/executor/result.hpp"
#include "zazazizid/storage/indexes/index_manager.hpp"

namespace zazazizid::exec {

class IndexStatementExecutor final : public DDLStatementExecutor {
 public:
  enum class Kind { Create, Drop, Alter, Optimize, Reindex };
  explicit IndexStatementExecutor(const ast::IndexStatement& statement);

  txn::OperationType operation_type() const override;
  std::string operation_description(const ExecutionContext&) const override { return description_; }
  DdlResult execute_ddl_operation(ExecutionContext& context, catalog::CatalogManager& catalogs,
                                  const std::shared_ptr<storage::StorageManager>& storage) override;
  // Empty when the text may name an index, else the refusal.
  static std::string check_index_name(std::string_view name);

 private:
  DdlResult create(ExecutionContext& context, catalog::CatalogManager& catalogs, storage::StorageManager& storage,
                   storage::indexes::IndexManager& indexes);
  DdlResult drop(catalog::CatalogManager& catalogs, storage::indexes::IndexManager& indexes);
  DdlResult alter(ExecutionContext& context, catalog::CatalogManager& catalogs, storage::StorageManager& storage,
                  storage::indexes::IndexManager& indexes);
  DdlResult reindex(ExecutionContext& context, storage::StorageManager& storage, storage::indexes::IndexManager& indexes);
  // The schema check of CREATE INDEX: passes, or the error the enforcement mode then weighs.
  std::expected<void, ExecutionError> schema_check(ExecutionContext& context, catalog::CatalogManager& catalogs, storage::StorageManager& storage);

  Kind kind_ = Kind::Create;
  std::string name_;
  std::string description_;
  // CREATE INDEX
  std::string table_;
  std::vector<std::string> columns_;
  storage::indexes::GraphIndexType graph_kind_ = storage::indexes::GraphIndexType::AdjacencyList;
  std::map<std::string, Value> parameters_;
  std::map<std::string, std::string> parameter_texts_;  // key -> diagnostic text of the option
  bool has_array_parameter_ = false;
  bool if_flag_ = false;
  // ALTER INDEX
  enum class AlterOp { Rebuild, SetOption, Optimize } alter_op_ = AlterOp::Rebuild;
  std::string option_key_;
};

struct IndexStatementCoordinator {
  // The caller holds the catalog manager's write lock for the whole call. Answers one row whose
  // "message" column holds the executor's message.
  static std::expected<executor::QueryResult, ExecutionError> execute_index_statement(const ast::IndexStatement& statement,
                                                                                      std::shared_ptr<storage::StorageManager> storage,
                                                                                      catalog::CatalogManager& catalog_manager,
                                                                                      std::shared_ptr<txn::UserSession> session,
                                                                                      ExecutionContext& context);
};

}  // namespace zazazizid::exec
