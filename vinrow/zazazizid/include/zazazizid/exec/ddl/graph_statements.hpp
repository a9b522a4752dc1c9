#pragma once
// CREATE, DROP, CLEAR and TRUNCATE GRAPH, and the statement forms of CREATE and DROP GRAPH TYPE. A
// graph's data lives in storage under "/{schema}/{graph}"; its record in "graph_metadata" under
// "{schema}/{graph}". A graph created with a type body gets its own graph type, stored in
// "graph_type" under the graph's record key.
#include <optional>
#include <string>
#include <vector>

#include "zazazizid/ast/ast.hpp"
#include "zazazizid/exec/ddl/statement_base.hpp"
#include "zazazizid/schema/types.hpp"

namespace zazazizid::exec {

struct GraphAddress {
  std::string schema;
  std::string graph;
  std::string full_path() const { return "/" + schema + "/" + graph; }
  std::string key() const { return schema + "/" + graph; }
};

// Empty when the text may name a graph or graph type, else the refusal's text.
std::string check_graph_name(std::string_view name, std::string_view what);

// The node and edge types a type body declares (labels from identifiers, data types mapped).
struct DeclaredTypes {
  std::vector<schema::NodeTypeDefinition> node_types;
  std::vector<schema::EdgeTypeDefinition> edge_types;
  static DeclaredTypes from(const ast::GraphTypeSpec& declared);
};
// The definition CREATE GRAPH TYPE stores for declared types: version 1.0.0, created now.
schema::GraphTypeDefinition graph_type_definition(std::string name, const DeclaredTypes& types, const ExecutionContext& context);

class CreateGraphExecutor final : public DDLStatementExecutor {
 public:
  explicit CreateGraphExecutor(const ast::CreateGraphStatement& s)
      : segments_(s.graph_path.segments), if_not_exists_(s.if_not_exists), or_replace_(s.or_replace) {
    if (s.graph_type_spec) types_ = DeclaredTypes::from(*s.graph_type_spec);
  }
  txn::OperationType operation_type() const override { return txn::OperationType::CreateGraph; }
  std::string operation_description(const ExecutionContext& context) const override;
  DdlResult execute_ddl_operation(ExecutionContext& context, catalog::CatalogManager& catalogs,
                                  const std::shared_ptr<storage::StorageManager>& storage) override;

 private:
  std::vector<std::string> segments_;
  std::optional<DeclaredTypes> types_;
  bool if_not_exists_;
  bool or_replace_;
};

class DropGraphExecutor final : public DDLStatementExecutor {
 public:
  explicit DropGraphExecutor(const ast::DropGraphStatement& s) : segments_(s.graph_path.segments), if_exists_(s.if_exists), cascade_(s.cascade) {}
  txn::OperationType operation_type() const override { return txn::OperationType::DropGraph; }
  std::string operation_description(const ExecutionContext& context) const override;
  DdlResult execute_ddl_operation(ExecutionContext& context, catalog::CatalogManager& catalogs,
                                  const std::shared_ptr<storage::StorageManager>& storage) override;

 private:
  std::vector<std::string> segments_;
  bool if_exists_;
  bool cascade_;
};

// CLEAR GRAPH (path optional: the session's graph) and TRUNCATE GRAPH (path given): both empty the
// stored graph and keep its record, type and schema.
class EmptyGraphExecutor final : public DDLStatementExecutor {
 public:
  EmptyGraphExecutor(std::optional<std::vector<std::string>> segments, bool truncate) : segments_(std::move(segments)), truncate_(truncate) {}
  txn::OperationType operation_type() const override { return txn::OperationType::Other; }
  std::string operation_description(const ExecutionContext& context) const override;
  DdlResult execute_ddl_operation(ExecutionContext& context, catalog::CatalogManager& catalogs,
                                  const std::shared_ptr<storage::StorageManager>& storage) override;

 private:
  std::optional<std::vector<std::string>> segments_;
  bool truncate_;
};

class CreateGraphTypeStatementExecutor final : public DDLStatementExecutor {
 public:
  explicit CreateGraphTypeStatementExecutor(const ast::CreateGraphTypeStatement& s)
      : segments_(s.graph_type_path.segments), types_(DeclaredTypes::from(s.graph_type_spec)), if_not_exists_(s.if_not_exists),
        or_replace_(s.or_replace) {}
  txn::OperationType operation_type() const override { return txn::OperationType::CreateTable; }
  std::string operation_description(const ExecutionContext&) const override;
  DdlResult execute_ddl_operation(ExecutionContext& context, catalog::CatalogManager& catalogs,
                                  const std::shared_ptr<storage::StorageManager>& storage) override;

 private:
  std::vector<std::string> segments_;
  DeclaredTypes types_;
  bool if_not_exists_;
  bool or_replace_;
};

// DROP GRAPH TYPE as a statement: refused, nothing removed (the graph type module's own drop
// executor serves callers that hold a name).
class DropGraphTypeStatementExecutor final : public DDLStatementExecutor {
 public:
  txn::OperationType operation_type() const override { return txn::OperationType::DropTable; }
  std::string operation_description(const ExecutionContext&) const override { return "DROP GRAPH TYPE"; }
  DdlResult execute_ddl_operation(ExecutionContext&, catalog::CatalogManager&, const std::shared_ptr<storage::StorageManager>&) override {
    return std::unexpected(ExecutionError::runtime("DropGraphTypeExecutor not yet implemented"));
  }
};

}  // namespace zazazizid::exec
