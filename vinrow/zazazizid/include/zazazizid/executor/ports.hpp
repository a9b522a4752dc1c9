#pragma once
// The executor's extension points. The session layer fills the data and transaction coordinators;
// the operators fill the plan runner and the query forms. Each absent port makes its statements
// fail with a clear error rather than doing something partial.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zazazizid/executor/context.hpp"
#include "zazazizid/executor/result.hpp"

namespace zazazizid::ast {
struct DataStatement;
struct TransactionStatement;
struct GraphExpression;
struct Query;
struct DeclareStatement;
struct LetStatement;
struct WithClause;
}  // namespace zazazizid::ast
namespace zazazizid::plan {
struct PhysicalNode;
}

namespace zazazizid::executor {

class QueryExecutor;
using Outcome = std::expected<QueryResult, ExecutionError>;

class DataStatementCoordinator {
 public:
  virtual ~DataStatementCoordinator() = default;
  virtual Outcome execute_data_statement(const ast::DataStatement& statement, const ast::GraphExpression* graph_expr,
                                         std::shared_ptr<storage::StorageManager> storage,
                                         std::shared_ptr<txn::UserSession> session, ExecutionContext& context) = 0;
};

class TransactionCoordinator {
 public:
  virtual ~TransactionCoordinator() = default;
  virtual Outcome execute_transaction_statement(const ast::TransactionStatement& statement, ExecutionContext& context,
                                                QueryExecutor& executor) = 0;
};

// Writes the changes of a mutation pipeline as one data statement on the graph at `graph_path`:
// the graph is loaded once, `change` applied to it (it returns how many real changes it made, or
// fails and nothing is stored), the graph saved once, and the statement undo-logged in the
// session's transaction. `change` works on the graph as it is under the graph's writer turn, and
// is made again from the start, on the graph as it then is, when that graph was changed meanwhile
// (outside an explicit transaction). `change` is also given the graph the working graph began
// from (the published graph, or the transaction's own version, which is the working graph itself
// when it is changed in place), or null when there is none to name: a change that worked its
// values out on that very graph object, held all the while, may apply them as they are. The
// sessions layer fills it; without it the executor loads, changes and saves the graph itself, with
// no undo record.
class GraphChangePort {
 public:
  virtual ~GraphChangePort() = default;
  using Change = std::function<std::expected<std::uint64_t, ExecutionError>(GraphCache& work, const GraphCache* began_from)>;
  virtual std::expected<std::uint64_t, ExecutionError> apply_graph_change(const std::string& graph_path, const Change& change,
                                                                          std::shared_ptr<txn::UserSession> session,
                                                                          ExecutionContext& context) = 0;
};

// Runs a physical operator tree to completion. `graph` is null when the plan runs without one.
class PlanRunner {
 public:
  virtual ~PlanRunner() = default;
  virtual std::expected<std::vector<Row>, ExecutionError> execute_node(QueryExecutor& executor, const plan::PhysicalNode& node,
                                                                       const std::shared_ptr<const GraphCache>& graph,
                                                                       ExecutionContext& context) = 0;
  // The result columns a plan produces, in order.
  virtual std::vector<std::string> extract_variables(const plan::PhysicalNode& node) const = 0;
  // Hands the node's rows to `sink` one at a time; a runner that can streams them without holding
  // them all, this default runs the node whole first.
  using RowSink = std::function<std::expected<void, ExecutionError>(Row&&)>;
  virtual std::expected<void, ExecutionError> stream_node(QueryExecutor& executor, const plan::PhysicalNode& node,
                                                          const std::shared_ptr<const GraphCache>& graph, ExecutionContext& context,
                                                          const RowSink& sink) {
    auto rows = execute_node(executor, node, graph, context);
    if (!rows) return std::unexpected(rows.error());
    for (auto& r : *rows)
      if (auto ok = sink(std::move(r)); !ok) return ok;
    return {};
  }
};

// The query forms beyond a basic query (set operations, ordered and limited queries, WITH, RETURN,
// mutation pipelines, LET/FOR/FILTER/UNWIND), the DECLARE and LET statements, and subqueries.
class QueryForms {
 public:
  virtual ~QueryForms() = default;
  virtual Outcome execute_query_form(QueryExecutor& executor, const ast::Query& query, ExecutionContext& context,
                                     const ast::GraphExpression* graph_expr, const std::shared_ptr<txn::UserSession>& session) = 0;
  virtual Outcome execute_declare_statement(QueryExecutor& executor, const ast::DeclareStatement& statement,
                                            ExecutionContext& context) = 0;
  virtual Outcome execute_let_statement(QueryExecutor& executor, const ast::LetStatement& statement, ExecutionContext& context) = 0;
  // A subquery of an expression, run with the context's bindings visible.
  virtual Outcome execute_subquery(QueryExecutor& executor, const ast::Query& query, ExecutionContext& context) = 0;
  // One WITH clause over rows (see QueryExecutor::execute_with_clause).
  virtual std::expected<std::vector<Row>, ExecutionError> execute_with_clause(QueryExecutor& executor, const ast::WithClause& with,
                                                                              std::vector<Row> rows, ExecutionContext& context) = 0;
};

}  // namespace zazazizid::executor
