#pragma once
// The graph type module's definition executors: ALTER GRAPH TYPE (raises the minor version), and
// the create and drop of a finished definition or a bare name for callers that hold one.
#include <optional>
#include <string>
#include <vector>

#include "zazazizid/exec/ddl/statement_base.hpp"
#include "zazazizid/schema/types.hpp"

namespace zazazizid::catalog {
class CatalogManager;
}

namespace zazazizid::schema {

using exec::DdlResult;
using exec::ExecutionContext;

class AlterGraphTypeExecutor final : public exec::DDLStatementExecutor {
 public:
  explicit AlterGraphTypeExecutor(std::string name) : name_(std::move(name)) {}
  txn::OperationType operation_type() const override { return txn::OperationType::AlterTable; }
  std::string operation_description(const ExecutionContext&) const override { return "ALTER GRAPH TYPE " + name_; }
  DdlResult execute_ddl_operation(ExecutionContext& context, catalog::CatalogManager& catalogs,
                                  const std::shared_ptr<storage::StorageManager>& storage) override;

 private:
  std::string name_;
  // Carried for callers that build changes; the statement leaves both empty and nothing reads them.
  std::vector<SchemaChange> changes_;
  std::optional<GraphTypeVersion> version_;
};

class CreateGraphTypeExecutor final : public exec::DDLStatementExecutor {
 public:
  CreateGraphTypeExecutor(std::string name, std::vector<NodeTypeDefinition> node_types, std::vector<EdgeTypeDefinition> edge_types,
                          std::optional<GraphTypeVersion> version, bool if_not_exists)
      : name_(std::move(name)), node_types_(std::move(node_types)), edge_types_(std::move(edge_types)), version_(std::move(version)),
        if_not_exists_(if_not_exists) {}
  txn::OperationType operation_type() const override { return txn::OperationType::CreateTable; }
  std::string operation_description(const ExecutionContext&) const override { return "CREATE GRAPH TYPE " + name_; }
  DdlResult execute_ddl_operation(ExecutionContext& context, catalog::CatalogManager& catalogs,
                                  const std::shared_ptr<storage::StorageManager>& storage) override;
  // True only when the catalog answers that the name is stored; any failure counts as false.
  static bool check_graph_type_exists(const std::string& name, const catalog::CatalogManager& catalogs);

 private:
  std::string name_;
  std::vector<NodeTypeDefinition> node_types_;
  std::vector<EdgeTypeDefinition> edge_types_;
  std::optional<GraphTypeVersion> version_;
  bool if_not_exists_;
};

class DropGraphTypeExecutor final : public exec::DDLStatementExecutor {
 public:
  DropGraphTypeExecutor(std::string name, bool if_exists, bool cascade) : name_(std::move(name)), if_exists_(if_exists), cascade_(cascade) {}
  txn::OperationType operation_type() const override { return txn::OperationType::DropTable; }
  std::string operation_description(const ExecutionContext&) const override { return "DROP GRAPH TYPE " + name_; }
  DdlResult execute_ddl_operation(ExecutionContext& context, catalog::CatalogManager& catalogs,
                                  const std::shared_ptr<storage::StorageManager>& storage) override;

 private:
  std::string name_;
  bool if_exists_;
  bool cascade_;
};

// The names of the graphs bound to a graph type, from the graph metadata catalog's listing (items
// naming the graph under "name" and its type under "graph_type"); a failed lookup gives none.
std::vector<std::string> graphs_using_graph_type(const std::string& graph_type, catalog::CatalogManager& catalogs);

}  // namespace zazazizid::schema
