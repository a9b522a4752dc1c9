#pragma once
// The front of the query engine: one executor per opened database, shared by every session. It
// takes one parsed statement with its text, session and `$name` parameters, finds the statement's
// graph, builds the statement's context and runs it: planned queries through the plan runner,
// other kinds through their coordinators, SELECT, CALL, AT blocks and procedure bodies here.
// Expressions are evaluated here too (expression.cpp), calling built-in functions through the
// registry and system procedures with the caller's session.
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zazazizid/ast/ast.hpp"
#include "zazazizid/executor/context.hpp"
#include "zazazizid/executor/ports.hpp"
#include "zazazizid/executor/result.hpp"
#include "zazazizid/planner/plan.hpp"
#include "zazazizid/storage/txn/transaction.hpp"

namespace zazazizid::catalog {
class SharedCatalogManager;
class SystemProcedurePort;
class IndexStatementPort;
}  // namespace zazazizid::catalog

namespace zazazizid::executor {

// What a session statement asks the session layer to change.
struct SessionResult {
  enum class Kind : uint8_t { SetGraph, SetSchema, SetTimeZone, Reset, Close };
  Kind kind = Kind::Reset;
  std::optional<ast::GraphExpression> graph_expression;  // SetGraph
  std::optional<ast::CatalogPath> schema_reference;       // SetSchema
  std::string timezone;                                  // SetTimeZone
  bool validated = false;
};

struct ExecutionRequest {
  ast::Statement statement;
  // A statement kept unchanged elsewhere (a parsed text's), run in place of `statement` without a
  // copy.
  std::shared_ptr<const ast::Statement> shared_statement;
  std::optional<plan::PhysicalPlan> physical_plan;
  std::optional<std::string> query_text;
  std::optional<ast::GraphExpression> graph_expr;
  std::shared_ptr<txn::UserSession> session;
  std::optional<bool> requires_graph_context;
  // A basic query keeps its plan in the plan cache under its text (query_text), and a later
  // request with the same text runs that plan instead of planning again.
  bool reuse_plan = false;
  // Values for `$name` in the statement; callers never splice values into the text.
  std::unordered_map<std::string, Value> parameters;

  explicit ExecutionRequest(ast::Statement s) : statement(std::move(s)) {}
  explicit ExecutionRequest(std::shared_ptr<const ast::Statement> s) : shared_statement(std::move(s)) {}
  // The statement to run.
  const ast::Statement& the_statement() const { return shared_statement ? *shared_statement : statement; }
  ExecutionRequest with_session(std::shared_ptr<txn::UserSession> s) && {
    session = std::move(s);
    return std::move(*this);
  }
  ExecutionRequest with_graph_expr(ast::GraphExpression g) && {
    graph_expr = std::move(g);
    return std::move(*this);
  }
  ExecutionRequest with_query_text(std::string t) && {
    query_text = std::move(t);
    return std::move(*this);
  }
  ExecutionRequest with_physical_plan(plan::PhysicalPlan p) && {
    physical_plan = std::move(p);
    return std::move(*this);
  }
  ExecutionRequest with_plan_reuse() && {
    reuse_plan = true;
    return std::move(*this);
  }
  ExecutionRequest with_parameters(std::unordered_map<std::string, Value> p) && {
    parameters = std::move(p);
    return std::move(*this);
  }
};

struct ExecutorServices {
  std::shared_ptr<storage::StorageManager> storage;
  std::shared_ptr<catalog::SharedCatalogManager> catalog_manager;
  std::shared_ptr<txn::TransactionManager> transaction_manager;
  std::shared_ptr<SessionProvider> session_provider;
  std::shared_ptr<cache::CacheManager> cache_manager;
  std::shared_ptr<catalog::SystemProcedurePort> system_procedures;
  std::shared_ptr<catalog::IndexStatementPort> index_statements;
  std::shared_ptr<DataStatementCoordinator> data_statements;
  std::shared_ptr<TransactionCoordinator> transactions;
  // Absent: the basic runner (scans, filters, projections, limits and distinct).
  std::shared_ptr<PlanRunner> plan_runner;
  std::shared_ptr<QueryForms> query_forms;
  std::shared_ptr<GraphChangePort> graph_changes;
  uint64_t memory_limit = MemoryBudget::kDefaultLimit;
};

using GraphPtr = std::shared_ptr<const GraphCache>;
using GraphOutcome = std::expected<GraphPtr, ExecutionError>;
using ValueOutcome = std::expected<Value, ExecutionError>;

class QueryExecutor {
 public:
  explicit QueryExecutor(ExecutorServices services);
  ~QueryExecutor();
  QueryExecutor(const QueryExecutor&) = delete;
  QueryExecutor& operator=(const QueryExecutor&) = delete;

  Outcome execute_query(ExecutionRequest request);
  Outcome execute_statement(const ast::Statement& statement, ExecutionContext& context, const ast::GraphExpression* graph_expr,
                            const std::shared_ptr<txn::UserSession>& session);
  Outcome execute_with_provided_graph_and_audit(const plan::PhysicalNode& root, GraphPtr graph, ExecutionContext& context);
  // Plans a basic query and runs it on the graph.
  Outcome execute_basic_query(const ast::BasicQuery& query, GraphPtr graph, ExecutionContext& context);
  // The plan of a basic query whose text is `text`: the one kept in the plan cache for that text
  // when the schema has not changed since, else a new one, then kept.
  // With `part`, the plan of that part of the statement (a data statement's MATCH, say), kept
  // apart from the statement's own.
  std::expected<std::shared_ptr<const plan::PhysicalPlan>, ExecutionError> reusable_plan(std::string_view text, const ast::BasicQuery& query);
  // The plan kept for `text` (and `part`), if any; null without a plan cache.
  std::shared_ptr<const plan::PhysicalPlan> kept_plan(std::string_view text, std::string_view part = {});
  // A new plan of the query, kept for `text` (and `part`) in place of any kept before.
  std::expected<std::shared_ptr<const plan::PhysicalPlan>, ExecutionError> plan_and_keep(std::string_view text, const ast::BasicQuery& query,
                                                                                       std::string_view part = {});
  // After a catalog or index definition changed: plans kept by text are made again.
  void schema_changed(std::string_view change);

  // ---- Graph resolution: a named graph resolves by its full path; nothing is created.
  // The part of the session's graph a statement can read: only the nodes of one `id` text (see
  // point_lookup_id), or only the nodes carrying one of some labels (see label_read_labels), or
  // only the edges of some labels and their ends (`edges`; see edge_read_labels), or every node and
  // no edge (`all_nodes`; see reads_only_nodes), with `labels_only` their labels alone (see
  // reads_only_node_labels).
  struct GraphPart {
    std::optional<std::string> id;
    std::vector<std::string> labels;
    bool edges = false;
    bool all_nodes = false;
    bool labels_only = false;
  };
  // With `part`, the statement may get a graph holding just that part instead of the whole graph.
  GraphOutcome resolve_graph_for_execution(const ast::GraphExpression* expr, const std::shared_ptr<txn::UserSession>& session,
                                           const GraphPart* part = nullptr);
  GraphOutcome resolve_graph_reference(const ast::GraphExpression* expr, const std::shared_ptr<txn::UserSession>& session);
  std::expected<std::string, ExecutionError> resolve_graph_name_for_modification(const ast::GraphExpression* expr) const;
  std::expected<void, ExecutionError> add_graph(std::string path, GraphCache graph);
  GraphOutcome get_graph(std::string_view path);
  // "/" + segments; a single segment is taken inside the session's current schema when it has one.
  static std::string graph_path(const ast::CatalogPath& path, const std::shared_ptr<txn::UserSession>& session);
  bool statement_needs_graph_context(const ast::Statement& s) const;
  bool select_statement_needs_graph_context(const ast::SelectStatement& s) const;
  bool expression_needs_graph_context(const ast::Expression& e) const;

  // ---- SELECT, CALL, procedure bodies.
  Outcome execute_select_statement_with_graph(const ast::SelectStatement& s, GraphPtr graph, ExecutionContext& context);
  Outcome execute_select_statement_without_graph(const ast::SelectStatement& s, ExecutionContext& context);
  Outcome execute_call_statement(const ast::CallStatement& s, ExecutionContext& context);
  Outcome execute_procedure_body_statement(const ast::ProcedureBodyStatement& s, ExecutionContext& context,
                                           const ast::GraphExpression* graph_expr, const std::shared_ptr<txn::UserSession>& session);

  // ---- Expressions (expression.cpp).
  ValueOutcome evaluate_expression(const ast::Expression& e, const ExecutionContext& context);
  static Value literal_to_value(const ast::Literal& l);
  ValueOutcome evaluate_binary_op(ast::Operator op, Value left, Value right) const;
  static Value match_like_pattern(std::string_view text, std::string_view pattern);
  ValueOutcome evaluate_function_call(const ast::FunctionCall& call, const ExecutionContext& context);
  static std::expected<std::string, ExecutionError> value_to_string(const Value& v);
  static std::string expression_to_string(const ast::Expression& e);
  // What reading a property a bound node or edge lacks gives: Null, or an error (for a value about
  // to be written, which must not stand in Null for what was never there).
  enum class MissingProperty { Null, Fails };
  // The row's values first, then the context's.
  ValueOutcome evaluate_expression_in_row(const ast::Expression& e, const Row& row, const ExecutionContext& context,
                                          MissingProperty missing = MissingProperty::Null);
  // Keeps a row only when the condition is Boolean true.
  std::expected<bool, ExecutionError> evaluate_where_expression_on_row(const ast::Expression& e, const Row& row,
                                                                       const ExecutionContext& context);
  std::expected<std::vector<Row>, ExecutionError> apply_where_filter_to_rows(std::vector<Row> rows, const ast::Expression& e,
                                                                             const ExecutionContext& context);
  // A subquery of an expression: through the query forms when present, else a basic query is
  // planned and run on the context's graph.
  Outcome run_subquery(const ast::Query& q, ExecutionContext& context);
  // One WITH clause over rows: its items (grouping by the plain items when any is an aggregate),
  // WHERE, DISTINCT, ORDER BY and LIMIT. The context is not changed.
  std::expected<std::vector<Row>, ExecutionError> execute_with_clause(const ast::WithClause& with, std::vector<Row> rows,
                                                                      ExecutionContext& context);
  // Literals, variables and function calls only.
  ValueOutcome evaluate_simple_expression(const ast::Expression& e, const ExecutionContext& context);
  // The parts of a condition joined by AND at its top.
  static void conjuncts(const ast::Expression& condition, std::vector<const ast::Expression*>& out);
  // Whether the expression gives a value without an error whatever the nodes and edges under
  // `vars` hold: equality, inequality, AND and OR over literals, bound parameters and those
  // variables and their properties. Such a condition can drop rows early without changing which
  // rows, or which error, a statement gives.
  static bool cannot_fail(const ast::Expression& e, const std::vector<std::string>& vars, const ExecutionContext& context);

  // The total order of ORDER BY and MIN/MAX over values of any kind: numbers, texts, booleans and
  // date-times (all three kinds, by instant) by value, other kinds by debug form.
  static int compare_values(const Value& a, const Value& b);
  // How many node scans of this process have read their nodes through a declared property index.
  static uint64_t index_scans();

  // ---- Transactions of the executor itself.
  void set_session_parameter(std::string_view name, const Value& value);
  std::expected<txn::TransactionId, ExecutionError> start_transaction_with_session(std::string session_id,
                                                                                   std::optional<txn::IsolationLevel> isolation,
                                                                                   std::optional<txn::AccessMode> access);
  std::expected<void, ExecutionError> log_operation_to_wal(txn::OperationType type, std::string_view description);
  // Appends to the undo log of the executor's transaction when one is kept for it.
  std::expected<void, ExecutionError> log_transaction_operation(txn::UndoOperation op);
  std::expected<std::vector<txn::TransactionId>, ExecutionError> get_session_transactions(std::string_view session_id) const;
  std::expected<std::optional<std::string>, ExecutionError> get_transaction_current_graph(txn::TransactionId id) const;

  const functions::FunctionRegistry& function_registry() const { return *registry_; }
  const ExecutorServices& services() const { return services_; }
  PlanRunner& plan_runner() { return *services_.plan_runner; }

 private:
  Outcome execute_query_statement(const ast::Query& q, ExecutionContext& context, const ast::GraphExpression* graph_expr,
                                  const std::shared_ptr<txn::UserSession>& session);
  Outcome execute_session_statement(const ast::SessionStatement& s);
  Outcome execute_at_block(const ast::AtLocationStatement& s, ExecutionContext& context,
                           const std::shared_ptr<txn::UserSession>& session);
  // The session's own version of the graph while its open transaction has changed it, else the
  // published graph (or the part of it that `part` names).
  GraphOutcome load_graph(const std::string& path, bool session_graph, const txn::UserSession* session, const GraphPart* part = nullptr);
  bool graph_exists(const std::string& path);
  ValueOutcome call_system_procedure(const ast::FunctionCall& call, const ExecutionContext& context);

  ExecutorServices services_;
  std::shared_ptr<const functions::FunctionRegistry> registry_;
  std::shared_mutex txn_mu_;
  std::optional<txn::TransactionId> current_transaction_;
  std::mutex logs_mu_;
  std::unordered_map<txn::TransactionId, txn::TransactionLog, txn::TransactionIdHash> transaction_logs_;
};

// `text` with the contents of every quoted literal replaced by "***", for log lines.
std::string mask_string_literals(std::string_view text);

}  // namespace zazazizid::executor
