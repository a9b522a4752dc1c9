// Entry, dispatch, graph resolution, session statements, SELECT, CALL, AT blocks and procedure
// bodies of the query executor.
#include "zazazizid/executor/query_executor.hpp"

#include "point_lookup.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "base/log.hpp"
#include "base/text.hpp"
#include "eval.hpp"
#include "zazazizid/ast/walk.hpp"
#include "zazazizid/cache/cache_manager.hpp"
#include "zazazizid/catalog/executor_ports.hpp"
#include "zazazizid/catalog/manager.hpp"
#include "zazazizid/exec/ddl/coordinator.hpp"
#include "zazazizid/functions/function.hpp"
#include "zazazizid/planner/planner.hpp"
#include "zazazizid/storage/graph_cache.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace zazazizid::executor {

// The constructor calls these two factories only when the services arrive without a plan runner or
// query forms, so a caller that supplies its own keeps it.
std::shared_ptr<PlanRunner> make_basic_plan_runner();
std::shared_ptr<QueryForms> make_query_forms();

namespace {

constexpr std::string_view kExecutorTarget = "vinrow::zazazizid::exec::executor";
using Clock = std::chrono::steady_clock;

// Whole milliseconds, rounded down: 1.9 ms reads as 1 and a run under a millisecond as 0. The
// steady clock keeps the difference from going negative when the system time is changed during a
// query.
uint64_t elapsed_ms(Clock::time_point start) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Returning std::unexpected rather than a full result lets one helper serve functions with
// different value types: it converts to an Outcome, a GraphOutcome or any other std::expected
// whose error is ExecutionError.
std::unexpected<ExecutionError> executor_error(std::string t) { return std::unexpected(ExecutionError::runtime(std::move(t))); }

// Nodes are copied because the statement is held by const reference while the planner and the
// session results need nodes they own. When deep_copy yields nothing, the caller gets a
// default-built T and no error, so T must be default constructible.
template <class T>
T copy_of(const T& node) {
  auto c = ast::deep_copy(node);
  return c ? std::move(*c) : T{};
}


// A session statement answers with a description of the change and no rows. get_session_message
// later turns that description into text.
QueryResult session_outcome(SessionResult r) {
  QueryResult q;
  q.session_result = std::make_shared<const SessionResult>(std::move(r));
  return q;
}

}  // namespace

// From here on plan_runner is called without a null check, so it has to be filled in before any
// query runs. Storage, catalog, transactions and the other optional services may stay null; the
// methods that need them report that as an error. One constant function registry is shared by all
// contexts and by the test for graph need.
QueryExecutor::QueryExecutor(ExecutorServices services)
    : services_(std::move(services)), registry_(std::make_shared<const functions::FunctionRegistry>()) {
  if (!services_.plan_runner) services_.plan_runner = make_basic_plan_runner();
  if (!services_.query_forms) services_.query_forms = make_query_forms();
}

QueryExecutor::~QueryExecutor() = default;

// ---- Entry ------------------------------------------------------------------------------------

Outcome QueryExecutor::execute_query(ExecutionRequest request) {
  // The steps depend on each other: settle whether a graph is needed, load as little of it as will
  // do, build the context, run by one of three routes (a plan kept by text, the general dispatch,
  // or the caller's physical plan), then check the size of the result. A graph that cannot be
  // loaded ends the request before any part of the statement runs.
  const ast::Statement& statement = request.the_statement();
  base::log::debug(kExecutorTarget, "EXECUTE_QUERY: Statement type: {}", statement.variant_name());
  const auto start = Clock::now();
  // The caller's answer wins over the analysis. When it says no for a query that does read a
  // graph, the routes below find the graph themselves from graph_expr or the session.
  const bool needs_graph = request.requires_graph_context.value_or(statement_needs_graph_context(statement));
  GraphPtr graph;
  if (needs_graph) {
    // A statement that reads only the nodes of one id, or of some labels, or only the edges of some
    // labels and their ends, or only nodes, needs only those, not the whole graph.
    std::optional<GraphPart> part;
    // The part is worked out from the statement's text form, and a physical plan given by the
    // caller is not examined for what it reads, so such a plan gets the whole graph.
    if (!request.physical_plan) {
      // Tested from the narrowest read to the widest, and the first match wins. The braces fill
      // GraphPart in the order load_graph uses it: id, labels, edges, all_nodes, labels_only. So a
      // read by edge labels sets the labels and edges = true, while a read of nodes alone leaves
      // both unset and sets all_nodes.
      if (auto id = point_lookup_id(statement, request.parameters)) part = GraphPart{std::move(id), {}};
      else if (auto labels = label_read_labels(*this, statement, request.parameters)) part = GraphPart{std::nullopt, std::move(*labels)};
      else if (auto edge_labels = edge_read_labels(statement, request.parameters))
        part = GraphPart{std::nullopt, std::move(*edge_labels), true};
      else if (reads_only_nodes(statement)) part = GraphPart{std::nullopt, {}, false, true, reads_only_node_labels(statement)};
    }
    // The part takes effect only on the session's own graph. With an explicit graph_expr,
    // resolve_graph_for_execution drops it and loads that graph whole.
    auto g = resolve_graph_for_execution(request.graph_expr ? &*request.graph_expr : nullptr, request.session, part ? &*part : nullptr);
    if (!g) return std::unexpected(g.error());
    graph = std::move(*g);
  }
  ExecutionContext ctx;
  // A request without a session still needs some id in its context; execute_call_statement hands
  // the id on only when the context really has a session.
  ctx.session_id = request.session ? request.session->id() : std::string("anonymous_session");
  ctx.session_provider = services_.session_provider;
  ctx.storage_manager = services_.storage;
  ctx.function_registry = registry_;
  ctx.cache_manager = services_.cache_manager;
  ctx.current_graph = graph;
  // The parameters leave the request here. The tests for ids and labels above read
  // request.parameters, so they must stay ahead of this line.
  ctx.parameters = std::move(request.parameters);
  ctx.memory_budget = MemoryBudget(services_.memory_limit);
  // Only a lone data statement keeps its MATCH plans under the request's text: statements of one
  // text run together (a chain, a procedure body) would otherwise find each other's plans.
  if (request.reuse_plan && request.query_text && statement.get_if<ast::DataStatement>() && services_.cache_manager &&
      services_.cache_manager->config().enabled)
    ctx.reuse_text = *request.query_text;

  Outcome out;
  const ast::BasicQuery* reused = nullptr;
  // Only a basic query can take the kept-plan route; the other query forms and statements go
  // through execute_statement. The test for an enabled cache manager is also what allows
  // plan_and_keep to use the manager without checking it.
  if (request.reuse_plan && request.query_text && !request.physical_plan && services_.cache_manager && services_.cache_manager->config().enabled)
    if (const auto* q = statement.get_if<ast::Query>()) reused = q->get_if<ast::BasicQuery>();
  if (reused) {
    // As execute_query_statement does for a basic query, with the plan kept for this text.
    base::log::debug(kExecutorTarget, "EXECUTOR: execute_statement called with statement type: {}", statement.variant_name());
    // Empty only when the caller said that no graph was needed. The graph is then resolved here
    // without a part, so the query reads all of it.
    GraphPtr target = ctx.current_graph;
    if (!target) {
      auto g = resolve_graph_for_execution(request.graph_expr ? &*request.graph_expr : nullptr, request.session);
      if (!g) return std::unexpected(g.error());
      target = std::move(*g);
    }
    // The local shared pointer keeps the plan alive for the whole run, even if a schema change
    // drops it from the cache in the meantime.
    auto p = reusable_plan(*request.query_text, *reused);
    if (!p) return std::unexpected(p.error());
    out = execute_with_provided_graph_and_audit((*p)->root, std::move(target), ctx);
  } else if (!statement.get_if<ast::Query>() || !request.physical_plan) {
    // A physical plan is honoured for queries only. For any other statement it is ignored and the
    // statement is dispatched as usual.
    out = execute_statement(statement, ctx, request.graph_expr ? &*request.graph_expr : nullptr, request.session);
  } else {
    // The supplied plan runs as it is, with no planning. The graph may be null here when the
    // caller said that none was needed.
    auto rows = services_.plan_runner->execute_node(*this, request.physical_plan->root, graph, ctx);
    if (!rows) return std::unexpected(rows.error());
    QueryResult q;
    q.rows = std::move(*rows);
    q.variables = services_.plan_runner->extract_variables(request.physical_plan->root);
    out = std::move(q);
  }
  if (!out) return out;
  // Whatever path built the rows, the statement's result must fit its budget.
  uint64_t bytes = 0;
  // The estimates of the rows are added up and compared with the limit, which is itself allowed:
  // with a limit of 1000, rows of 600 and 400 pass, while 600 and 401 end in a memory error that
  // carries both numbers. A session statement has no rows and counts as 0.
  for (const auto& r : out->rows) bytes += estimate_bytes(r);
  if (bytes > ctx.memory_budget.limit) return std::unexpected(ExecutionError::memory_limit_exceeded(bytes, ctx.memory_budget.limit));
  // The level is tested first so that the text is not masked for a line nobody will see. The text
  // goes out with its quoted literals replaced, because they may hold user data.
  if (request.query_text && request.session && base::log::enabled(base::log::Level::debug))
    base::log::debug(kExecutorTarget, "Query executed by session {}: {} ({}ms, {} rows)", request.session->id(),
                     mask_string_literals(*request.query_text), elapsed_ms(start), out->rows.size());
  return out;
}

// AT blocks and procedure bodies come back in here for their inner statements with the same ctx,
// so the graph and variables one statement leaves there are what the next one finds. A branch that
// changes ctx must keep that in mind.
Outcome QueryExecutor::execute_statement(const ast::Statement& statement, ExecutionContext& ctx, const ast::GraphExpression* graph_expr,
                                         const std::shared_ptr<txn::UserSession>& session) {
  base::log::debug(kExecutorTarget, "EXECUTOR: execute_statement called with statement type: {}", statement.variant_name());
  if (const auto* q = statement.get_if<ast::Query>()) return execute_query_statement(*q, ctx, graph_expr, session);
  if (const auto* s = statement.get_if<ast::SelectStatement>()) {
    if (!select_statement_needs_graph_context(*s)) return execute_select_statement_without_graph(*s, ctx);
    // The graph is chosen in a fixed order: the first graph of FROM, then the explicit graph_expr,
    // then the graph already in the context, and last a call with no expression, which gives the
    // "No graph specified" error. A FROM clause therefore overrides a graph that execute_query has
    // already loaded.
    GraphOutcome g;
    if (s->from_clause && !s->from_clause->graph_expressions.empty()) {
      const auto& first = s->from_clause->graph_expressions.front().graph_expression;
      // CurrentGraph is resolved on the spot so that a missing session and a session without a
      // graph get separate messages; resolve_graph_reference has one message for both.
      if (first.get_if<ast::GraphExpression::CurrentGraph>()) {
        if (!session) return executor_error("CurrentGraph reference requires session context");
        auto path = session->current_graph();
        if (!path) return executor_error("No current graph set in session. Use SESSION SET GRAPH.");
        g = load_graph(*path, true, session.get());
      } else {
        g = resolve_graph_reference(&first, session);
      }
    } else if (graph_expr) {
      g = resolve_graph_reference(graph_expr, session);
    } else if (ctx.current_graph) {
      g = ctx.current_graph;
    } else {
      g = resolve_graph_reference(nullptr, session);
    }
    if (!g) return std::unexpected(g.error());
    return execute_select_statement_with_graph(*s, *g, ctx);
  }
  if (const auto* c = statement.get_if<ast::CallStatement>()) return execute_call_statement(*c, ctx);
  if (const auto* c = statement.get_if<ast::CatalogStatement>()) {
    base::log::debug(kExecutorTarget, "CatalogStatement (DDL) executing synchronously");
    if (!services_.catalog_manager) return executor_error("Catalog manager not available");
    // The coordinator is given the catalog manager itself, not a write guard, unlike the index
    // branch below, which locks before it calls. Taking the guard here as well would change who
    // owns the lock.
    auto done = exec::DDLStatementCoordinator::execute_locked(*c, services_.storage, *services_.catalog_manager, session, ctx);
    // Kept plans are dropped only after a change that succeeded; a failed statement leaves them
    // usable.
    if (done) schema_changed("catalog_changed");
    return done;
  }
  if (const auto* d = statement.get_if<ast::DataStatement>()) {
    base::log::debug(kExecutorTarget, "EXECUTOR: Routing DataStatement (type: {}) using graph context: {}", d->variant_name(),
                     graph_expr ? "explicit" : "session");
    if (!session) return executor_error("Data statements require a user session");
    if (!services_.data_statements) return executor_error("Data statements are not supported by this database build");
    base::log::debug(kExecutorTarget, "EXECUTOR: Calling DataStatementCoordinator::execute_data_statement");
    return services_.data_statements->execute_data_statement(*d, graph_expr, services_.storage, session, ctx);
  }
  if (const auto* s = statement.get_if<ast::SessionStatement>()) return execute_session_statement(*s);
  if (const auto* t = statement.get_if<ast::TransactionStatement>()) {
    // The transaction service gets no session argument, only ctx, so the id there must be that of
    // the session that sent the statement.
    if (session && ctx.session_id != session->id()) ctx.session_id = session->id();
    if (!services_.transactions) return executor_error("Transaction statements are not supported by this database build");
    return services_.transactions->execute_transaction_statement(*t, ctx, *this);
  }
  if (const auto* i = statement.get_if<ast::IndexStatement>()) {
    base::log::debug(kExecutorTarget, "IndexStatement (Index DDL) executing synchronously");
    if (!services_.catalog_manager) return executor_error("Catalog manager not available");
    if (!services_.index_statements) return executor_error("Index statements are not supported by this database build");
    // The guard lives until this branch returns, so kept plans are invalidated before the
    // catalog's write lock is released. A lock that cannot be taken ends the statement before
    // anything is changed.
    auto guard = services_.catalog_manager->write();
    if (!guard) return executor_error(std::string(catalog::SharedCatalogManager::kLockError));
    auto done = services_.index_statements->execute_index_statement(*i, services_.storage, **guard, session, ctx);
    if (done) schema_changed("index_changed");
    return done;
  }
  if (const auto* d = statement.get_if<ast::DeclareStatement>()) {
    if (!services_.query_forms) return executor_error("DECLARE statements are not supported by this database build");
    return services_.query_forms->execute_declare_statement(*this, *d, ctx);
  }
  if (const auto* l = statement.get_if<ast::LetStatement>()) {
    if (!services_.query_forms) return executor_error("LET statements are not supported by this database build");
    return services_.query_forms->execute_let_statement(*this, *l, ctx);
  }
  if (statement.get_if<ast::NextStatement>())
    return std::unexpected(
        ExecutionError::syntax("NEXT statements can only be used within procedure body contexts, not as standalone statements"));
  if (const auto* a = statement.get_if<ast::AtLocationStatement>()) return execute_at_block(*a, ctx, session);
  // The pointer is used without a test: a statement that reaches this line must be a procedure
  // body, since the other kinds have returned above. A new kind of statement needs its branch
  // before this line, or a null pointer is read.
  return execute_procedure_body_statement(*statement.get_if<ast::ProcedureBodyStatement>(), ctx, graph_expr, session);
}

void QueryExecutor::schema_changed(std::string_view change) {
  // Plans kept by text were made before the change: none of them is used again.
  if (services_.cache_manager) services_.cache_manager->invalidate_on_schema_change("graph", change);
}

Outcome QueryExecutor::execute_query_statement(const ast::Query& q, ExecutionContext& ctx, const ast::GraphExpression* graph_expr,
                                               const std::shared_ptr<txn::UserSession>& session) {
  if (const auto* b = q.get_if<ast::BasicQuery>()) {
    // A graph already in the context wins over graph_expr and the session. That is how the
    // statements of an AT block stay on the block's graph, and how a graph loaded by execute_query
    // is not loaded twice.
    GraphPtr graph = ctx.current_graph;
    if (!graph) {
      auto g = resolve_graph_for_execution(graph_expr, session);
      if (!g) return std::unexpected(g.error());
      graph = std::move(*g);
    }
    return execute_basic_query(*b, std::move(graph), ctx);
  }
  if (!services_.query_forms)
    return executor_error(fmt::format("{} queries are not supported by this database build", q.variant_name()));
  // The other forms get graph_expr and the session as well, because they may contain queries that
  // have to find a graph of their own.
  return services_.query_forms->execute_query_form(*this, q, ctx, graph_expr, session);
}

namespace {
std::expected<plan::PhysicalPlan, ExecutionError> plan_basic_query(const ast::BasicQuery& query) {
  ast::Document doc{ast::Statement(ast::Query(copy_of(query))), ast::Location{1, 1, 0}};
  plan::QueryPlanner planner;
  auto p = planner.plan_query(doc);
  if (!p) return std::unexpected(ExecutionError::runtime(fmt::format("Planning error: {}", p.error().display())));
  return std::move(*p);
}
// The plan cache's level for plans kept by statement text; the text itself is the key's one hint,
// so two texts never share a plan, whatever their hashes.
constexpr std::string_view kByText = "by_text";
}  // namespace

Outcome QueryExecutor::execute_basic_query(const ast::BasicQuery& query, GraphPtr graph, ExecutionContext& ctx) {
  // Plans anew on each call and neither reads nor fills the plan cache; reuse by text happens only
  // through reusable_plan and plan_and_keep.
  auto p = plan_basic_query(query);
  if (!p) return std::unexpected(p.error());
  return execute_with_provided_graph_and_audit(p->root, std::move(graph), ctx);
}

namespace {
// The hints of a plan's key: the text, then the part of its statement when it names one.
std::vector<std::string> plan_key(std::string_view text, std::string_view part) {
  // For text T the key is [T], and for part P of it [T, P], so the plan of a whole statement and
  // the plan of one of its parts are told apart. Lookup and storing both build their key here and
  // must go on doing so, or kept plans would not be found.
  std::vector<std::string> key{std::string(text)};
  if (!part.empty()) key.emplace_back(part);
  return key;
}
}  // namespace

std::shared_ptr<const plan::PhysicalPlan> QueryExecutor::kept_plan(std::string_view text, std::string_view part) {
  // Null stands for several cases alike: no cache manager, a disabled cache, no entry, or an entry
  // without a physical plan. Callers then simply plan the query.
  if (!services_.cache_manager || !services_.cache_manager->config().enabled) return nullptr;
  auto hit = services_.cache_manager->get_query_plan(std::hash<std::string_view>{}(text), std::string(kByText), plan_key(text, part));
  return hit ? hit->physical_plan : nullptr;
}

std::expected<std::shared_ptr<const plan::PhysicalPlan>, ExecutionError> QueryExecutor::reusable_plan(std::string_view text,
                                                                                                      const ast::BasicQuery& query) {
  // On a hit the query argument is not looked at, only the text. The caller must therefore pass
  // the query that this very text parses to.
  if (auto kept = kept_plan(text)) return kept;
  return plan_and_keep(text, query);
}

std::expected<std::shared_ptr<const plan::PhysicalPlan>, ExecutionError> QueryExecutor::plan_and_keep(std::string_view text,
                                                                                                      const ast::BasicQuery& query,
                                                                                                      std::string_view part) {
  // The cache manager is used without a check, so callers must first make sure there is one, as
  // execute_query does.
  cache::CacheManager& caches = *services_.cache_manager;
  // Must be the same hash of the same text as in kept_plan, since the two values have to match for
  // the entry to be found again.
  const uint64_t hash = std::hash<std::string_view>{}(text);
  std::vector<std::string> key = plan_key(text, part);
  const auto started = Clock::now();
  auto p = plan_basic_query(query);
  // A failed plan is not stored, so the same text is planned again next time and reports its error
  // afresh.
  if (!p) return std::unexpected(p.error());
  auto shared = std::make_shared<const plan::PhysicalPlan>(std::move(*p));
  // The cache and the caller share one constant plan, with nothing copied. The key is moved away
  // here, and the last argument tells the cache how long planning took.
  caches.cache_physical_plan(hash, std::string(kByText), std::move(key), shared, Clock::now() - started);
  return shared;
}

Outcome QueryExecutor::execute_with_provided_graph_and_audit(const plan::PhysicalNode& root, GraphPtr graph, ExecutionContext& ctx) {
  const auto start = Clock::now();
  // The graph goes into the context before the plan runs, because subqueries met during evaluation
  // take theirs from ctx.current_graph. It stays there afterwards; a caller that needs the earlier
  // graph back has to save and restore it, as execute_at_block does.
  ctx.set_current_graph(graph);
  auto rows = services_.plan_runner->execute_node(*this, root, graph, ctx);
  if (!rows) return std::unexpected(rows.error());
  QueryResult q;
  q.rows = std::move(*rows);
  q.variables = services_.plan_runner->extract_variables(root);
  // Covers running the plan only. Planning was done before this method was called and is not in
  // the figure. The affected count of a query is simply the number of rows it returned.
  q.execution_time_ms = elapsed_ms(start);
  q.rows_affected = q.rows.size();
  return q;
}

std::expected<std::vector<Row>, ExecutionError> QueryExecutor::execute_with_clause(const ast::WithClause& with, std::vector<Row> rows,
                                                                                   ExecutionContext& ctx) {
  if (!services_.query_forms) return executor_error("WITH clauses are not supported by this database build");
  return services_.query_forms->execute_with_clause(*this, with, std::move(rows), ctx);
}

namespace {
// Whether running `q` would run a mutation pipeline: the query itself, or the query an ORDER BY or
// LIMIT wraps, or either side of a set operation.
bool runs_mutation_pipeline(const ast::Query& q) {
  if (q.get_if<ast::MutationPipeline>()) return true;
  if (const auto* l = q.get_if<ast::Query::Limited>()) return runs_mutation_pipeline(*l->query);
  // Looks down through nested forms, so a LIMIT around a UNION whose right side is a pipeline is
  // still found: Limited leads to the set operation, its left side says no and its right side yes.
  if (const auto* s = q.get_if<ast::SetOperation>()) return runs_mutation_pipeline(*s->left) || runs_mutation_pipeline(*s->right);
  return false;
}
}  // namespace

Outcome QueryExecutor::run_subquery(const ast::Query& q, ExecutionContext& ctx) {
  // Every subquery of an expression comes through here. The parser never puts a pipeline there,
  // but a tree made otherwise would change the graph while an expression is evaluated: per row,
  // outside the statement's write, and from what should be a read.
  if (runs_mutation_pipeline(q)) return executor_error("Mutation pipelines cannot be used in subqueries");
  // With query forms present they handle all subqueries. The code below is the fallback, which can
  // run only a basic query, on the graph of the enclosing statement.
  if (services_.query_forms) return services_.query_forms->execute_subquery(*this, q, ctx);
  if (const auto* b = q.get_if<ast::BasicQuery>()) {
    if (!ctx.current_graph) return executor_error("No graph context available for subquery evaluation");
    return execute_basic_query(*b, ctx.current_graph, ctx);
  }
  return executor_error(fmt::format("{} subqueries are not supported by this database build", q.variant_name()));
}

// ---- Session statements -------------------------------------------------------------------------

Outcome QueryExecutor::execute_session_statement(const ast::SessionStatement& s) {
  // The session is not changed in this method. It checks the request against the catalog where
  // there is something to check and returns what should be set, wrapped by session_outcome.
  if (s.get_if<ast::SessionResetStatement>()) return session_outcome({SessionResult::Kind::Reset});
  if (s.get_if<ast::SessionCloseStatement>()) return session_outcome({SessionResult::Kind::Close});
  // Used without a test because reset and close have returned above, which leaves only a SET
  // statement. Another kind of session statement would need its own branch before this line.
  const auto& clause = s.get_if<ast::SessionSetStatement>()->clause;
  if (const auto* tz = clause.get_if<ast::SessionSetClause::TimeZone>()) {
    SessionResult r{SessionResult::Kind::SetTimeZone};
    r.timezone = tz->time_zone;
    return session_outcome(std::move(r));
  }
  // Folds a failed operation and a reply of another kind into nullopt, so the callers below have
  // one test to make and treat both as "does not exist". It works on the manager inside a write
  // guard, which the caller must hold.
  auto query = [&](catalog::CatalogManager& m, std::string_view provider, catalog::QueryType type,
                   catalog::Json params) -> std::optional<catalog::Json> {
    auto r = m.execute(provider, catalog::QueryOp{type, std::move(params)});
    if (!r) return std::nullopt;
    if (const auto* q = std::get_if<catalog::QueryResponse>(&*r)) return q->results;
    return std::nullopt;
  };
  if (const auto* sc = clause.get_if<ast::SessionSetClause::Schema>()) {
    const auto& path = sc->schema_reference;
    // The catalog is asked for the last segment only: a path with the segments a and b looks up b.
    // The error message still shows the whole path.
    const std::string name = path.segments.empty() ? std::string("unknown") : path.segments.back();
    // Starts as false, so a missing catalog manager or a lock that cannot be taken refuses the
    // change instead of letting it through.
    bool exists = false;
    if (services_.catalog_manager)
      if (auto guard = services_.catalog_manager->write()) {
        auto data = query(**guard, "schema", catalog::QueryType::Exists, catalog::Json{{"name", name}});
        // The tests go from the outside in: a reply, an object, the key, a boolean. Only then is
        // the value read, so a reply of an unexpected shape counts as "no" and does not raise a
        // JSON type error.
        exists = data && data->is_object() && data->contains("exists") && (*data)["exists"].is_boolean() && (*data)["exists"].get<bool>();
      }
    if (!exists) return std::unexpected(ExecutionError::catalog(fmt::format("Schema does not exist: {}", ast::to_string(path))));
    SessionResult r{SessionResult::Kind::SetSchema};
    r.schema_reference = copy_of(path);
    r.validated = true;
    return session_outcome(std::move(r));
  }
  if (const auto* g = clause.get_if<ast::SessionSetClause::Graph>()) {
    // Only a catalog path is looked up. Other graph expressions go into the result as they stand.
    if (const auto* path = g->graph_expression.get_if<ast::CatalogPath>()) {
      bool ok = false;
      if (services_.catalog_manager)
        if (auto guard = services_.catalog_manager->write()) {
          // With two segments, such as sales and orders, the schema sales must exist and the graph
          // orders must be found in it; the schema is asked first, and the graph query is skipped
          // if that fails. With any other number of segments the last one is looked up by name
          // alone.
          if (path->segments.size() == 2) {
            auto schema = query(**guard, "schema", catalog::QueryType::Get, catalog::Json{{"name", path->segments[0]}});
            ok = schema && !schema->is_null() &&
                 query(**guard, "graph_metadata", catalog::QueryType::GetGraph,
                       catalog::Json{{"name", path->segments[1]}, {"schema_name", path->segments[0]}})
                     .has_value();
          } else {
            const std::string name = path->segments.empty() ? std::string("unknown") : path->segments.back();
            ok = query(**guard, "graph_metadata", catalog::QueryType::GetGraph, catalog::Json{{"name", name}}).has_value();
          }
        }
      if (!ok) return std::unexpected(ExecutionError::catalog(fmt::format("Graph does not exist: {}", ast::to_string(*path))));
    }
    SessionResult r{SessionResult::Kind::SetGraph};
    r.graph_expression = copy_of(g->graph_expression);
    r.validated = true;
    return session_outcome(std::move(r));
  }
  auto d = ast::debug_string(clause);
  return std::unexpected(ExecutionError::unsupported_operator(
      fmt::format("Session clause type not yet implemented: {}", d ? *d : std::string(clause.variant_name()))));
}

// ---- Graph resolution -----------------------------------------------------------------------------

std::string QueryExecutor::graph_path(const ast::CatalogPath& path, const std::shared_ptr<txn::UserSession>& session) {
  // A lone graph name is placed in the session's schema: orders becomes /sales/orders whether the
  // schema is stored as sales or /sales. Paths of several segments, and names used without a
  // session or with no schema set, are written out as they are.
  if (path.segments.size() == 1 && session)
    if (auto schema = session->current_schema(); schema && !schema->empty()) {
      std::string s = schema->starts_with('/') ? *schema : "/" + *schema;
      return s + "/" + path.segments[0];
    }
  return ast::to_string(path);
}

bool QueryExecutor::graph_exists(const std::string& path) {
  // The storage reads a path it never stored as an empty graph (and keeps it): ask whether it holds
  // or stored the graph.
  auto exists = services_.storage->graph_exists(path);
  // A storage that fails to answer counts as "no" here, while load_graph reports the failure
  // itself. The storage pointer is not checked, so callers must do that first.
  return exists && *exists;
}

GraphOutcome QueryExecutor::load_graph(const std::string& path, bool session_graph, const txn::UserSession* session, const GraphPart* part) {
  // A null part means the whole graph. Otherwise the storage read is picked by testing id,
  // all_nodes and edges in that order, with plain labels as the remaining case, so a part that
  // sets an id is read by id whatever else it holds. session_graph changes only the wording of the
  // "not found" message.
  if (!services_.storage) return executor_error("Storage not available");
  // What the session's open transaction changed is seen by its own statements only, the whole graph.
  if (session)
    if (auto own = session->transaction_graph(path)) return GraphPtr(std::move(own));
  auto missing = [&] {
    return executor_error(session_graph ? fmt::format("Session graph '{}' not found", path) : fmt::format("Graph {} not found", path));
  };
  // A store that cannot say (a damaged one) reports why rather than "not found".
  // The storage's reason alone does not say which graph; the name goes with it.
  const auto failed = [&](const auto& error) {
    return std::unexpected(ExecutionError::storage(fmt::format("Failed to load graph '{}': {}", path, error.display())));
  };
  if (auto exists = services_.storage->graph_exists(path); !exists) return failed(exists.error());
  else if (!*exists) return missing();
  // Reads share the storage's read-only graph: nothing is copied.
  auto g = !part             ? services_.storage->get_graph_snapshot(path)
           : part->id        ? services_.storage->get_graph_for_id(path, *part->id)
           : part->all_nodes ? (part->labels_only ? services_.storage->get_graph_for_node_labels(path) : services_.storage->get_graph_for_all_nodes(path))
           : part->edges     ? services_.storage->get_graph_for_edge_labels(path, part->labels)
                             : services_.storage->get_graph_for_labels(path, part->labels);
  if (!g) return failed(g.error());
  // Existence was asked a moment ago, but the read can still come back with no graph. Callers use
  // the pointer without testing it, so a null must become an error here.
  if (!*g) return missing();
  return std::move(*g);
}

GraphOutcome QueryExecutor::resolve_graph_for_execution(const ast::GraphExpression* expr, const std::shared_ptr<txn::UserSession>& session,
                                                       const GraphPart* part) {
  // An explicit expression wins over the session's graph. The part goes along only in the session
  // case below, as resolve_graph_reference has no parameter for it.
  if (expr) return resolve_graph_reference(expr, session);
  if (session)
    if (auto path = session->current_graph()) return load_graph(*path, true, session.get(), part);
  return executor_error("No graph context available. Use SESSION SET GRAPH or specify FROM clause.");
}

GraphOutcome QueryExecutor::resolve_graph_reference(const ast::GraphExpression* expr, const std::shared_ptr<txn::UserSession>& session) {
  if (!expr) return executor_error("No graph specified - graph must be explicitly provided");
  if (const auto* path = expr->get_if<ast::CatalogPath>()) {
    if (path->segments.empty()) return executor_error("Invalid catalog path");
    // The name is first completed with the session's schema. The session also goes to load_graph,
    // so that a graph changed in its open transaction is seen with those changes.
    return load_graph(graph_path(*path, session), false, session.get());
  }
  if (const auto* u = expr->get_if<ast::GraphExpression::Union>()) {
    // Both sides must be plain catalog paths. A union nested inside a union is therefore refused,
    // and a side that is missing altogether gets the same message.
    const auto* l = u->left ? u->left->get_if<ast::CatalogPath>() : nullptr;
    if (!l) return executor_error("Unsupported left graph expression in union");
    if (l->segments.empty()) return executor_error("Invalid left graph path");
    const auto* r = u->right ? u->right->get_if<ast::CatalogPath>() : nullptr;
    if (!r) return executor_error("Unsupported right graph expression in union");
    if (r->segments.empty()) return executor_error("Invalid right graph path");
    if (!services_.storage) return executor_error("Storage not available");
    const std::vector<std::string> paths{graph_path(*l, session), graph_path(*r, session)};
    // Both paths are checked before the union is built, so the error names the graph that is
    // missing; if both are, the left one is reported.
    for (const auto& p : paths)
      if (!graph_exists(p)) return executor_error(fmt::format("Graph {} not found", p));
    auto g = services_.storage->create_graph_union(paths);
    if (!g) return std::unexpected(ExecutionError::storage(g.error().display()));
    // The union is a new graph owned by this result alone, unlike the shared snapshots load_graph
    // returns.
    return std::make_shared<GraphCache>(std::move(*g));
  }
  if (session)
    if (auto path = session->current_graph()) {
      base::log::debug(kExecutorTarget, "Resolved CurrentGraph from session: {}", *path);
      return load_graph(*path, true, session.get());
    }
  return executor_error("CurrentGraph reference requires session with SET GRAPH. Use SESSION SET GRAPH <path> first.");
}

std::expected<std::string, ExecutionError> QueryExecutor::resolve_graph_name_for_modification(const ast::GraphExpression* expr) const {
  // A change needs one named graph to be written to, so a union and the current graph are both
  // refused. No session is passed in, so the name is the path as written, without the schema
  // prefix graph_path would add.
  if (!expr) return executor_error("No graph specified - graph must be explicitly provided");
  if (const auto* path = expr->get_if<ast::CatalogPath>()) {
    if (path->segments.empty()) return executor_error("Invalid catalog path");
    return ast::to_string(*path);
  }
  if (expr->get_if<ast::GraphExpression::Union>()) return executor_error("Union graphs not supported for data modifications");
  return executor_error("CurrentGraph reference requires session context for modifications");
}

std::expected<void, ExecutionError> QueryExecutor::add_graph(std::string path, GraphCache graph) {
  if (!services_.storage) return executor_error("Storage not available");
  // The graph was taken by value and moves into the storage, so it is gone from here even when
  // saving fails.
  auto r = services_.storage->save_graph(path, std::move(graph));
  if (!r) return std::unexpected(ExecutionError::storage(fmt::format("Failed to save graph: {}", r.error().display())));
  return {};
}

GraphOutcome QueryExecutor::get_graph(std::string_view path) {
  if (!services_.storage) return executor_error("Storage not available");
  // The path is used exactly as given. With no session there is neither a schema prefix nor a view
  // of changes in an open transaction.
  if (!graph_exists(std::string(path))) return std::unexpected(ExecutionError::storage(fmt::format("Graph not found: {}", path)));
  auto g = services_.storage->get_graph_snapshot(path);
  if (!g) return std::unexpected(ExecutionError::storage(g.error().display()));
  if (!*g) return std::unexpected(ExecutionError::storage(fmt::format("Graph not found: {}", path)));
  return std::move(*g);
}

bool QueryExecutor::statement_needs_graph_context(const ast::Statement& s) const {
  if (s.get_if<ast::Query>() || s.get_if<ast::DataStatement>() || s.get_if<ast::NextStatement>() || s.get_if<ast::AtLocationStatement>())
    return !s.get_if<ast::AtLocationStatement>();  // an AT block resolves its own graph
  if (const auto* sel = s.get_if<ast::SelectStatement>()) return select_statement_needs_graph_context(*sel);
  if (const auto* b = s.get_if<ast::ProcedureBodyStatement>()) {
    // A body needs a graph as soon as one of its statements does, bodies nested in it included.
    // Kinds not named in this function, such as CALL, catalog, session and transaction statements,
    // answer no, so CALL gql.list_graphs() runs with no graph set.
    if (b->initial_statement && statement_needs_graph_context(*b->initial_statement)) return true;
    for (const auto& c : b->chained_statements)
      if (c.statement && statement_needs_graph_context(*c.statement)) return true;
  }
  return false;
}

bool QueryExecutor::select_statement_needs_graph_context(const ast::SelectStatement& s) const {
  // FROM and * settle the matter at once. Without them the answer depends on the expressions:
  // SELECT 1 + 2 needs no graph, while SELECT n.name does. The Explicit pointer below is used
  // untested because the wildcard has been ruled out here.
  if (s.from_clause || s.return_items.get_if<ast::SelectItems::Wildcard>()) return true;
  for (const auto& item : s.return_items.get_if<ast::SelectItems::Explicit>()->items)
    if (expression_needs_graph_context(item.expression)) return true;
  if (s.where_clause && expression_needs_graph_context(s.where_clause->condition)) return true;
  if (s.group_clause)
    for (const auto& e : s.group_clause->expressions)
      if (expression_needs_graph_context(e)) return true;
  if (s.having_clause && expression_needs_graph_context(s.having_clause->condition)) return true;
  if (s.order_clause)
    for (const auto& o : s.order_clause->items)
      if (expression_needs_graph_context(o.expression)) return true;
  return false;
}

bool QueryExecutor::expression_needs_graph_context(const ast::Expression& e) const {
  using namespace expression_kinds;
  using ast::Expressions, ast::SimpleCaseExpression, ast::SearchedCaseExpression;
  auto any = [&](const Expressions& list) {
    for (const auto& x : list)
      if (expression_needs_graph_context(x)) return true;
    return false;
  };
  if (const auto* b = e.get_if<BinaryExpression>()) return expression_needs_graph_context(*b->left) || expression_needs_graph_context(*b->right);
  if (const auto* u = e.get_if<UnaryExpression>()) return expression_needs_graph_context(*u->expression);
  if (const auto* f = e.get_if<FunctionCall>()) {
    // A system procedure works without a graph, so only its arguments count. For other functions
    // the null test must come first: an unknown name has no entry to ask and is taken to need a
    // graph.
    if (services_.system_procedures && services_.system_procedures->is_system_procedure(f->name)) return any(f->arguments);
    const auto* fn = registry_->get(f->name);
    return !fn || fn->graph_context_required() || any(f->arguments);
  }
  if (e.get_if<PropertyAccess>() || e.get_if<Variable>() || e.get_if<SubqueryExpression>() || e.get_if<ExistsSubqueryExpression>() ||
      e.get_if<NotExistsSubqueryExpression>() || e.get_if<PatternExpression>())
    return true;
  if (e.get_if<Parameter>() || e.get_if<Literal>()) return false;
  if (const auto* c = e.get_if<CaseExpression>()) {
    if (const auto* s = c->case_type.get_if<SimpleCaseExpression>()) {
      if (expression_needs_graph_context(*s->test_expression)) return true;
      for (const auto& br : s->when_branches)
        if (any(br.when_values) || expression_needs_graph_context(*br.then_expression)) return true;
      // The else branch is an optional that holds a pointer, hence the two stars: one opens the
      // optional, the other follows the pointer. A CASE without ELSE adds nothing.
      return s->else_expression && expression_needs_graph_context(**s->else_expression);
    }
    const auto& s = *c->case_type.get_if<SearchedCaseExpression>();
    for (const auto& br : s.when_branches)
      if (expression_needs_graph_context(*br.condition) || expression_needs_graph_context(*br.then_expression)) return true;
    return s.else_expression && expression_needs_graph_context(**s.else_expression);
  }
  if (const auto* p = e.get_if<PathConstructor>()) return any(p->elements);
  if (const auto* c = e.get_if<CastExpression>()) return expression_needs_graph_context(*c->expression);
  if (const auto* i = e.get_if<InSubqueryExpression>()) return expression_needs_graph_context(*i->expression);
  if (const auto* i = e.get_if<NotInSubqueryExpression>()) return expression_needs_graph_context(*i->expression);
  if (const auto* q = e.get_if<QuantifiedComparisonExpression>())
    return expression_needs_graph_context(*q->left) || expression_needs_graph_context(*q->subquery);
  if (const auto* is = e.get_if<IsPredicateExpression>())
    return expression_needs_graph_context(*is->subject) || (is->target && expression_needs_graph_context(**is->target));
  if (const auto* a = e.get_if<ArrayIndexExpression>())
    return expression_needs_graph_context(*a->array) || expression_needs_graph_context(*a->index);
  // Kinds not listed count as needing a graph. A needless yes costs one load, or an error when no
  // graph is set; a wrong no would evaluate the expression with no graph behind it.
  return true;
}

// ---- SELECT ---------------------------------------------------------------------------------------

Outcome QueryExecutor::execute_select_statement_with_graph(const ast::SelectStatement& s, GraphPtr graph, ExecutionContext& ctx) {
  // execute_statement lets a FROM with an empty list pass and picks the graph some other way, so
  // the list has to be tested before front() is called on it.
  if (s.from_clause && s.from_clause->graph_expressions.empty())
    return std::unexpected(ExecutionError::syntax("FROM clause must specify at least one graph expression"));
  // The SELECT is rewritten as a MATCH ... RETURN query and planned like one, which is why its
  // clauses are copied over one by one. A new SELECT clause has no effect here until it is copied
  // too.
  ast::BasicQuery q;
  const ast::FromGraphExpression* from = s.from_clause ? &s.from_clause->graph_expressions.front() : nullptr;
  if (from && from->match_statement) {
    q.match_clause = copy_of(*from->match_statement);
  } else {
    // Without a MATCH of its own the statement gets the pattern (n), a node with no label or
    // condition, so it ranges over all nodes of the graph and its expressions can refer to n.
    ast::PathPattern p;
    p.elements.emplace_back(ast::Node{std::string("n"), {}, std::nullopt, {}, std::nullopt});
    q.match_clause.patterns.push_back(std::move(p));
  }
  if (const auto* items = s.return_items.get_if<ast::SelectItems::Explicit>()) {
    for (const auto& item : items->items) q.return_clause.items.push_back(copy_of(item));
  } else {
    // Every property name of the graph's nodes, ascending, on the node the MATCH binds first.
    std::string var = "n";
    // The wildcard has to use the name the pattern binds: with MATCH (p) the columns are built on
    // p. The name n is kept when the pattern does not begin with a named node.
    if (!q.match_clause.patterns.empty() && !q.match_clause.patterns[0].elements.empty())
      if (const auto* n = q.match_clause.patterns[0].elements[0].get_if<ast::Node>(); n && n->identifier) var = *n->identifier;
    // The set removes repeats and sorts. With one node holding age and name and another holding
    // city and name, the returned items are n, n.age, n.city and n.name. The names come from the
    // whole graph and not from the matched rows, so a WHERE does not change the columns.
    std::set<std::string> names;
    for (const NodeRef& n : graph->get_all_nodes())
      for (const auto& [k, v] : n.properties()) names.insert(k);
    q.return_clause.items.push_back(ast::ReturnItem{ast::Expression::variable(var), std::nullopt, {}});
    for (const auto& name : names) q.return_clause.items.push_back(ast::ReturnItem{ast::Expression::property(var, name), std::nullopt, {}});
  }
  q.return_clause.distinct = s.distinct;
  if (s.where_clause) q.where_clause = copy_of(*s.where_clause);
  if (s.group_clause) q.group_clause = copy_of(*s.group_clause);
  if (s.having_clause) q.having_clause = copy_of(*s.having_clause);
  if (s.order_clause) q.order_clause = copy_of(*s.order_clause);
  if (s.limit_clause) q.limit_clause = copy_of(*s.limit_clause);
  // The query was built here, so it can be moved into the document, where plan_basic_query would
  // copy it. The plan is not kept by text: for a wildcard it depends on the property names found
  // in the graph just now.
  ast::Document doc{ast::Statement(ast::Query(std::move(q))), ast::Location{1, 1, 0}};
  plan::QueryPlanner planner;
  auto p = planner.plan_query(doc);
  if (!p) return std::unexpected(ExecutionError::planning(fmt::format("Failed to plan SELECT query: {}", p.error().display())));
  return execute_with_provided_graph_and_audit(p->root, std::move(graph), ctx);
}

Outcome QueryExecutor::execute_select_statement_without_graph(const ast::SelectStatement& s, ExecutionContext& ctx) {
  // execute_statement already sends these two cases to the other method. The tests guard the rest
  // of this one, which reads the explicit items through a pointer.
  if (s.from_clause) return executor_error("SELECT statement with FROM clause requires graph context");
  const auto* items = s.return_items.get_if<ast::SelectItems::Explicit>();
  if (!items) return executor_error("Wildcard SELECT (*) requires graph context");
  QueryResult q;
  Row row;
  for (const auto& item : items->items) {
    auto v = evaluate_expression(item.expression, ctx);
    if (!v) return std::unexpected(v.error());
    // The alias comes first, then a name made from the kind of expression: upper('a') gives
    // upper(...), a bare constant gives literal, and anything else gives expression.
    std::string name = item.alias ? *item.alias
                       : item.expression.get_if<ast::FunctionCall>() ? item.expression.get_if<ast::FunctionCall>()->name + "(...)"
                       : item.expression.get_if<ast::Literal>()      ? std::string("literal")
                                                                     : std::string("expression");
    // The row takes a copy of the name and the variable list then takes the string itself; the
    // other way round the row would be filed under a moved-from name.
    row.values.insert_or_assign(name, std::move(*v));
    q.variables.push_back(std::move(name));
  }
  q.rows.push_back(std::move(row));
  q.rows_affected = 1;
  return q;
}

// ---- CALL -----------------------------------------------------------------------------------------

Outcome QueryExecutor::execute_call_statement(const ast::CallStatement& s, ExecutionContext& ctx) {
  // The prefix is checked before the arguments are evaluated, so a misspelled procedure fails with
  // a message about its name and not about an argument.
  if (!s.procedure_name.starts_with("gql."))
    return std::unexpected(ExecutionError::unsupported_operator(fmt::format(
        "Invalid procedure namespace: '{}'. System procedures must use 'gql.' prefix. Example: CALL gql.list_graphs()",
        s.procedure_name)));
  std::vector<Value> args;
  // Arguments are evaluated from left to right, and the first that fails ends the call before the
  // procedure starts.
  for (const auto& a : s.arguments) {
    auto v = evaluate_expression(a, ctx);
    if (!v) return std::unexpected(v.error());
    args.push_back(std::move(*v));
  }
  if (!services_.system_procedures) return executor_error("System procedures are not available");
  std::optional<std::string> session_id;
  if (ctx.session()) session_id = ctx.session_id;
  auto r = services_.system_procedures->execute_procedure(s.procedure_name, std::move(args), session_id);
  if (!r) return r;
  if (s.yield_clause) {
    for (auto& row : r->rows) {
      std::unordered_map<std::string, Value> yielded;
      // With YIELD name AS n, a row {name: x, id: 1} becomes {n: x}. A column the row does not
      // have is left out of that row, yet its name still appears in the variables below.
      for (const auto& item : s.yield_clause->items)
        if (auto it = row.values.find(item.column_name); it != row.values.end())
          yielded.insert_or_assign(item.alias.value_or(item.column_name), it->second);
      row.values = std::move(yielded);
    }
    r->variables.clear();
    for (const auto& item : s.yield_clause->items) r->variables.push_back(item.alias.value_or(item.column_name));
  }
  // Filtering comes after YIELD, so the condition sees the yielded names: after YIELD name AS n it
  // must test n, because name is no longer in the row.
  if (s.where_clause) {
    // A row stays only when the condition is true.
    auto kept = apply_where_filter_to_rows(std::move(r->rows), s.where_clause->condition, ctx);
    if (!kept) return std::unexpected(kept.error());
    base::log::debug(kExecutorTarget, "Output rows after filtering: {}", kept->size());
    r->rows = std::move(*kept);
  }
  return r;
}

// ---- AT blocks and procedure bodies ---------------------------------------------------------------

Outcome QueryExecutor::execute_at_block(const ast::AtLocationStatement& s, ExecutionContext& ctx,
                                        const std::shared_ptr<txn::UserSession>& session) {
  if (s.location_path.segments.empty()) return executor_error("Invalid catalog path");
  // The block's statements run on its graph, with the caller's session.
  ast::GraphExpression where = copy_of(s.location_path);
  const bool needs_graph = std::any_of(s.statements.begin(), s.statements.end(),
                                       [&](const ast::Statement& st) { return statement_needs_graph_context(st); });
  // The context belongs to the caller, so its graph is put back on the exits that follow the
  // change. A new return inside or after the loop has to restore it as well.
  GraphPtr saved = ctx.current_graph;
  if (needs_graph) {
    auto g = resolve_graph_reference(&where, session);
    if (!g) return std::unexpected(g.error());
    ctx.set_current_graph(*g);
  }
  std::optional<QueryResult> last;
  for (const auto& st : s.statements) {
    const auto* next = st.get_if<ast::NextStatement>();
    // A NEXT that only yields is handled here, since execute_statement refuses NEXT. It needs an
    // earlier result with at least one row; in any other case it falls through and ends in that
    // syntax error.
    if (next && next->yield_clause && !next->target_statement && last && !last->rows.empty()) {
      QueryResult q;
      Row row;
      // Only the first row of the previous result is carried on. This reference and the pointer v
      // point into last, so last may be replaced only after the new row has been filled with
      // copies.
      const Row& prev = last->rows[0];
      for (const auto& item : next->yield_clause->items) {
        const std::string out = item.alias.value_or(item.column_name);
        q.variables.push_back(out);
        const Value* v = prev.get_value(item.column_name);
        // The value is looked up by name first and then by position. With variables id and name
        // and positional values 7 and x, the column name is at index 1 and gives x. The index is
        // checked because a row may hold fewer positional values than there are variables.
        if (!v)
          for (size_t i = 0; i < last->variables.size(); ++i)
            if (last->variables[i] == item.column_name && i < prev.positional_values.size()) v = &prev.positional_values[i];
        if (!v) continue;
        set_session_parameter(out, *v);
        row.values.insert_or_assign(out, *v);
      }
      q.rows.push_back(std::move(row));
      last = std::move(q);
      continue;
    }
    // The block's path goes along as the explicit graph for the branches that work from
    // graph_expr, such as data statements; queries take the graph already set in the context.
    auto r = execute_statement(st, ctx, &where, session);
    if (!r) {
      ctx.set_current_graph(saved);
      return r;
    }
    last = std::move(*r);
  }
  ctx.set_current_graph(saved);
  // Reached with nothing in last only when the block had no statements, since a failed one has
  // already returned.
  if (!last) return executor_error("No statements executed in AT location block");
  return std::move(*last);
}

Outcome QueryExecutor::execute_procedure_body_statement(const ast::ProcedureBodyStatement& s, ExecutionContext& ctx,
                                                        const ast::GraphExpression* graph_expr,
                                                        const std::shared_ptr<txn::UserSession>& session) {
  // Declarations run before the first statement so that it can already use their variables. The
  // first one that fails ends the body.
  for (const auto& decl : s.variable_definitions) {
    if (!services_.query_forms) return executor_error("DECLARE statements are not supported by this database build");
    // The declarations bind their variables themselves; their result only describes them.
    auto r = services_.query_forms->execute_declare_statement(*this, decl, ctx);
    if (!r) return r;
  }
  auto bind_first_row = [&](const QueryResult& r) {
    // The columns of the first row become variables for the statements that follow: from the rows
    // {x: 1} and {x: 2} the next statement sees x = 1. An empty result binds nothing and leaves
    // earlier variables as they were.
    if (!r.rows.empty())
      for (const auto& [k, v] : r.rows[0].values) ctx.set_variable(k, v);
  };
  if (!s.initial_statement) return executor_error("Procedure body without an initial statement");
  auto last = execute_statement(*s.initial_statement, ctx, graph_expr, session);
  if (!last) return last;
  bind_first_row(*last);
  for (const auto& c : s.chained_statements) {
    if (c.yield_clause) ctx.add_warning("YIELD clause in chained statements not yet implemented");
    // Each result replaces the one before, so the caller gets only the result of the last
    // statement. A failure ends the chain at once and is returned in its place.
    last = execute_statement(*c.statement, ctx, graph_expr, session);
    if (!last) return last;
    bind_first_row(*last);
  }
  return last;
}

// ---- Transactions of the executor ----------------------------------------------------------------

void QueryExecutor::set_session_parameter(std::string_view name, const Value& value) {
  base::log::debug(kExecutorTarget, "Session parameter '{}' set to {} (not persisted)", name, value.debug());
}

std::expected<txn::TransactionId, ExecutionError> QueryExecutor::start_transaction_with_session(
    std::string session_id, std::optional<txn::IsolationLevel> isolation, std::optional<txn::AccessMode> access) {
  if (!services_.transaction_manager) return executor_error("Transaction manager not available");
  auto id = services_.transaction_manager->start_transaction_with_session(isolation, access, std::move(session_id));
  if (!id) return id;
  // The lock is taken only once the manager has answered, so it is not held while a transaction
  // starts. A failed start leaves current_transaction_ as it was.
  std::unique_lock lock(txn_mu_);
  current_transaction_ = *id;
  return id;
}

std::expected<void, ExecutionError> QueryExecutor::log_operation_to_wal(txn::OperationType type, std::string_view description) {
  std::optional<txn::TransactionId> id;
  {
    // The id is copied under the shared lock and the lock released before the manager is called,
    // so writing the log does not hold up a thread that is setting the current transaction.
    std::shared_lock lock(txn_mu_);
    id = current_transaction_;
  }
  // Work outside a transaction is not an error: nothing is written and the caller goes on as after
  // a successful write.
  if (!id || !services_.transaction_manager) return {};
  return services_.transaction_manager->log_operation(*id, type, description);
}

std::expected<void, ExecutionError> QueryExecutor::log_transaction_operation(txn::UndoOperation op) {
  std::optional<txn::TransactionId> id;
  {
    std::shared_lock lock(txn_mu_);
    id = current_transaction_;
  }
  if (!id) {
    base::log::info(kExecutorTarget, "LOG_TXN: No active transaction, operation not logged");
    return {};
  }
  base::log::info(kExecutorTarget, "LOG_TXN: Logging operation for transaction: {}", id->debug());
  // The lock on the transaction id was released above, so this method does not hold both mutexes
  // at once and needs no order between them.
  std::lock_guard lock(logs_mu_);
  // find is used so that an unknown transaction does not gain an empty log as a side effect. It is
  // reported in the log output, and the caller still gets success.
  auto it = transaction_logs_.find(*id);
  if (it == transaction_logs_.end()) {
    base::log::warn(kExecutorTarget, "LOG_TXN: No transaction log found for txn: {}", id->debug());
    return {};
  }
  it->second.log_operation(std::move(op));
  base::log::info(kExecutorTarget, "LOG_TXN: Operation logged. Total operations: {}", it->second.operation_count);
  return {};
}

std::expected<std::vector<txn::TransactionId>, ExecutionError> QueryExecutor::get_session_transactions(std::string_view session_id) const {
  if (!services_.transaction_manager) return executor_error("Transaction manager not available");
  return services_.transaction_manager->get_session_transactions(session_id);
}

std::expected<std::optional<std::string>, ExecutionError> QueryExecutor::get_transaction_current_graph(txn::TransactionId id) const {
  if (!services_.transaction_manager) return executor_error("Transaction manager not available");
  return services_.transaction_manager->get_transaction_current_graph(id);
}

// ---- Results and log lines ------------------------------------------------------------------------

std::string mask_string_literals(std::string_view text) {
  // Copies the text and replaces the inside of quoted literals: name = 'O''Brien' comes out as
  // name = '***'. The quotes stay and the three stars are the same for any content, so the length
  // of the literal is hidden too. Double quotes are treated in the same way.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\'' && c != '"') {
      out += c;
      continue;
    }
    // A quoted literal: backslash escapes and doubled quotes stay inside it.
    size_t j = i + 1;
    while (j < text.size()) {
      if (text[j] == '\\') {
        // Skips the backslash and the character after it, so an escaped quote does not end the
        // literal. When the text ends in a backslash, j lands one past the end, which the loop
        // test and the check after it both allow for.
        j += 2;
        continue;
      }
      if (text[j] == c) {
        // Two quotes in a row stand for one quote inside the literal. Without this step 'O''Brien'
        // would be read as two literals and masked as two.
        if (j + 1 < text.size() && text[j + 1] == c) {
          j += 2;
          continue;
        }
        break;
      }
      ++j;
    }
    out += c;
    out += "***";
    // An unclosed literal is masked to the end of the text and gets no closing quote: x = 'abc
    // gives x = '***.
    if (j < text.size()) out += c;
    // Leaves i on the closing quote, and the loop's own step moves past it. Otherwise that quote
    // would be taken as the start of a new literal.
    i = j;
  }
  return out;
}

std::optional<std::string> QueryResult::get_session_message() const {
  if (!session_result) return std::nullopt;
  const auto& r = *session_result;
  switch (r.kind) {
    case SessionResult::Kind::SetGraph: {
      // Remains for the CurrentGraph form and for a result without an expression; only a path or a
      // union replaces it.
      std::string target = "CURRENT_GRAPH";
      if (r.graph_expression) {
        if (const auto* p = r.graph_expression->get_if<ast::CatalogPath>()) target = ast::to_string(*p);
        else if (r.graph_expression->get_if<ast::GraphExpression::Union>()) target = "UNION expression";
      }
      return "Session graph set to: " + target;
    }
    case SessionResult::Kind::SetSchema:
      return "Session schema set to: " + (r.schema_reference ? ast::to_string(*r.schema_reference) : std::string("/"));
    case SessionResult::Kind::SetTimeZone: return "Session timezone set to: " + r.timezone;
    case SessionResult::Kind::Reset: return std::string("Session reset to defaults");
    case SessionResult::Kind::Close: return std::string("Session closed");
  }
  // The cases above each return, so this line serves only a kind value outside them and gives the
  // function a result on that path.
  return std::nullopt;
}

}  // namespace zazazizid::executor
