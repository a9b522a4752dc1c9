// The query forms beyond a basic query. Forms the planner covers (set operations, ordered and
// limited queries, RETURN, LET, UNWIND) are planned and run by the plan runner on the statement's
// graph; WITH pipelines run segment by segment on rows: each segment's MATCH joins the rows so far
// on the variables they share, then its WITH clause groups, filters, orders and limits them.
#include <fmt/core.h>

#include <map>
#include <set>
#include <type_traits>
#include <unordered_map>

#include "lexer/utf8.hpp"
#include "operators.hpp"
#include "zazazizid/ast/walk.hpp"
#include "zazazizid/executor/ports.hpp"
#include "zazazizid/executor/query_executor.hpp"
#include "zazazizid/parser/parser.hpp"
#include "zazazizid/storage/storage_manager.hpp"
#include "zazazizid/planner/planner.hpp"

namespace zazazizid::executor {
namespace {

using Rows = ops::Rows;

std::unexpected<ExecutionError> form_error(std::string t) { return std::unexpected(ExecutionError::runtime(std::move(t))); }

template <class T>
std::expected<T, ExecutionError> copy(const T& node) {
  auto c = ast::deep_copy(node);
  if (!c) return form_error("Query is too deeply nested to run");
  return std::move(*c);
}

// How a bound value takes part in a join key: elements by identity, others by value.
std::string join_text(const Value& v) {
  if (v.kind() == Value::Kind::Node) return "N" + v.as_node().id;
  if (v.kind() == Value::Kind::Edge) return "E" + v.as_edge().id;
  return v.debug();
}

std::vector<ops::OrderKey> order_keys(const std::optional<ast::OrderClause>& order) {
  std::vector<ops::OrderKey> out;
  if (order)
    for (const auto& it : order->items)
      out.push_back({&it.expression, it.direction != ast::OrderDirection::Descending,
                     it.nulls_ordering == ast::NullsOrdering::First});
  return out;
}

std::vector<Row> limit_rows(std::vector<Row> rows, const std::optional<ast::LimitClause>& limit) {
  if (!limit) return rows;
  const size_t off = std::min<size_t>(limit->offset.value_or(0), rows.size());
  const size_t end = std::min<size_t>(rows.size(), off + std::min<uint64_t>(limit->count, rows.size()));
  return std::vector<Row>(std::make_move_iterator(rows.begin() + static_cast<ptrdiff_t>(off)),
                          std::make_move_iterator(rows.begin() + static_cast<ptrdiff_t>(end)));
}

// A source handing over the rows of a vector, moved out of it.
ops::RowSource rows_of(std::vector<Row>& rows) {
  return [&rows](const ops::RowSink& sink) -> std::expected<void, ExecutionError> {
    for (auto& r : rows)
      if (auto ok = sink(std::move(r)); !ok) return ok;
    return {};
  };
}

// Items (WITH or RETURN) over rows, then WHERE/HAVING on the items' scope, DISTINCT, ORDER BY and
// LIMIT. `columns` receives the output column names.
template <class ItemT>
Rows apply_items(QueryExecutor& ex, const std::vector<ItemT>& items, ast::DistinctQualifier distinct,
                 const std::vector<const ast::Expression*>& group_keys, const ast::Expression* where,
                 const std::optional<ast::OrderClause>& order, const std::optional<ast::LimitClause>& limit,
                 const ops::RowSource& rows, ExecutionContext& ctx, std::vector<std::string>* columns) {
  std::vector<ops::Item> its;
  bool aggregating = !group_keys.empty();
  for (const auto& it : items) {
    std::string name = it.alias.value_or(QueryExecutor::expression_to_string(it.expression));
    if (columns) columns->push_back(name);
    its.push_back({&it.expression, std::move(name)});
    std::vector<const ast::FunctionCall*> calls;
    ops::collect_aggregate_calls(it.expression, calls);
    aggregating = aggregating || !calls.empty();
  }
  // Aggregates that only WHERE (HAVING) or ORDER BY name are folded too, as hidden columns of the
  // groups' scope.
  std::vector<const ast::FunctionCall*> hidden;
  if (aggregating) {
    if (where) ops::collect_aggregate_calls(*where, hidden);
    if (order)
      for (const auto& it : order->items) ops::collect_aggregate_calls(it.expression, hidden);
  }
  std::vector<ast::Expression> hidden_calls;
  hidden_calls.reserve(hidden.size());
  for (const auto* call : hidden) {
    auto c = copy(*call);
    if (!c) return std::unexpected(c.error());
    hidden_calls.push_back(ast::Expression::call(c->name, std::move(c->arguments), c->distinct));
    its.push_back({&hidden_calls.back(), *ops::aggregate_key_of(*call)});
  }
  std::vector<Row> scope;
  auto out = ops::project_items(ex, its, group_keys, rows, ctx, &scope);
  if (!out) return out;
  for (auto& row : *out) {
    for (size_t i = items.size(); i < its.size(); ++i) row.values.erase(its[i].name);
    if (row.positional_values.size() > items.size()) row.positional_values.resize(items.size());
  }
  if (where) {
    std::vector<Row> kept, kept_scope;
    for (size_t i = 0; i < out->size(); ++i) {
      auto keep = ex.evaluate_where_expression_on_row(*where, scope[i], ctx);
      if (!keep) return std::unexpected(keep.error());
      if (!*keep) continue;
      kept.push_back(std::move((*out)[i]));
      kept_scope.push_back(std::move(scope[i]));
    }
    *out = std::move(kept);
    scope = std::move(kept_scope);
  }
  if (distinct == ast::DistinctQualifier::Distinct) {
    std::unordered_map<Row, size_t, RowHash> seen;
    std::vector<Row> d, ds;
    for (size_t i = 0; i < out->size(); ++i)
      if (seen.try_emplace((*out)[i], i).second) {
        d.push_back(std::move((*out)[i]));
        ds.push_back(std::move(scope[i]));
      }
    *out = std::move(d);
    scope = std::move(ds);
  }
  if (order) {
    // Sort the output and its scope together: the scope rides along as the row's index.
    for (size_t i = 0; i < out->size(); ++i) (*out)[i].set_value("\x02row", Value::number(static_cast<double>(i)));
    auto sorted = ops::sort_rows(ex, order_keys(order), std::move(*out), &scope, ctx);
    if (!sorted) return sorted;
    for (auto& r : *sorted) r.values.erase("\x02row");
    *out = std::move(*sorted);
  }
  return limit_rows(std::move(*out), limit);
}

// Whether a WITH clause only projects and filters: no aggregate, DISTINCT, ORDER BY or LIMIT. Its
// rows can then go on one at a time, in the order they come.
bool only_projects(const ast::WithClause& wc) {
  if (wc.distinct == ast::DistinctQualifier::Distinct || wc.order_clause || wc.limit_clause) return false;
  for (const auto& it : wc.items) {
    std::vector<const ast::FunctionCall*> calls;
    ops::collect_aggregate_calls(it.expression, calls);
    if (!calls.empty()) return false;
  }
  return true;
}

// Such a WITH over rows as they come: each row is projected, tested by the WHERE on the row it came
// from with the items added (as when run whole), and handed to `sink` when it passes.
std::expected<void, ExecutionError> stream_items(QueryExecutor& ex, const ast::WithClause& wc, const ops::RowSource& rows,
                                                 ExecutionContext& ctx, std::vector<std::string>& columns, const ops::RowSink& sink) {
  std::vector<ops::Item> its;
  for (const auto& it : wc.items) {
    its.push_back({&it.expression, it.alias.value_or(QueryExecutor::expression_to_string(it.expression))});
    columns.push_back(its.back().name);
  }
  std::vector<Value> values(its.size());
  return rows([&](Row&& row) -> std::expected<void, ExecutionError> {
    for (size_t i = 0; i < its.size(); ++i) {
      auto v = ex.evaluate_expression_in_row(*its[i].expression, row, ctx);
      if (!v) return std::unexpected(v.error());
      values[i] = std::move(*v);
    }
    Row o = ops::items_row(its, values);
    if (wc.where_clause) {
      for (const auto& [k, v] : o.values) row.set_value(k, v);
      auto keep = ex.evaluate_where_expression_on_row(wc.where_clause->condition, row, ctx);
      if (!keep) return std::unexpected(keep.error());
      if (!*keep) return {};
    }
    return sink(std::move(o));
  });
}

class Forms final : public QueryForms {
 public:
  Outcome execute_query_form(QueryExecutor& ex, const ast::Query& q, ExecutionContext& ctx, const ast::GraphExpression* graph_expr,
                             const std::shared_ptr<txn::UserSession>& session) override {
    if (const auto* w = q.get_if<ast::WithQuery>()) {
      auto graph = resolve(ex, ctx, graph_expr, session);
      if (!graph) return std::unexpected(graph.error());
      return run_with(ex, *w, *graph, ctx);
    }
    if (const auto* m = q.get_if<ast::MutationPipeline>()) return run_pipeline(ex, *m, ctx, graph_expr, session);
    if (const auto* f = q.get_if<ast::ForStatement>()) return run_for(ex, *f, ctx);
    // LET binds its definitions one after another, each seeing those before it.
    if (const auto* l = q.get_if<ast::LetStatement>()) return execute_let_statement(ex, *l, ctx);
    if (const auto* f = q.get_if<ast::FilterStatement>()) {
      // FILTER keeps the statement's bindings when its condition holds.
      auto keep = ex.evaluate_where_expression_on_row(f->where_clause.condition, Row{}, ctx);
      if (!keep) return std::unexpected(keep.error());
      QueryResult r;
      if (*keep) r.rows.emplace_back();
      return r;
    }
    const bool needs_graph = q.get_if<ast::SetOperation>() || q.get_if<ast::Query::Limited>();
    std::shared_ptr<const GraphCache> graph = ctx.current_graph;
    if (!graph && needs_graph) {
      auto g = resolve(ex, ctx, graph_expr, session);
      if (!g) return std::unexpected(g.error());
      graph = *g;
    }
    auto doc_q = copy(q);
    if (!doc_q) return std::unexpected(doc_q.error());
    ast::Document doc{ast::Statement(std::move(*doc_q)), ast::Location{1, 1, 0}};
    plan::QueryPlanner planner;
    auto p = planner.plan_query(doc);
    if (!p) return form_error(fmt::format("Planning error: {}", p.error().display()));
    return ex.execute_with_provided_graph_and_audit(p->root, graph, ctx);
  }

  // One row per declaration naming its type and where its value came from. Each declared variable
  // is bound in the context to its initial value or its type's default, so that the statements of
  // a procedure body after its declarations read them.
  Outcome execute_declare_statement(QueryExecutor& ex, const ast::DeclareStatement& d, ExecutionContext& ctx) override {
    QueryResult r;
    r.variables.push_back("variable_declaration");
    for (const auto& v : d.variable_declarations) {
      Value value;
      if (v.initial_value) {
        auto e = ex.evaluate_expression(*v.initial_value, ctx);
        if (!e) return std::unexpected(e.error());
        value = std::move(*e);
      } else if (v.type_spec.get_if<ast::TypeSpec::Boolean>()) {
        value = Value::boolean(false);
      } else if (v.type_spec.get_if<ast::TypeSpec::String>()) {
        value = Value::string("");
      } else if (v.type_spec.get_if<ast::TypeSpec::Integer>()) {
        value = Value::number(0);
      }
      Row row;
      row.add_value("variable_declaration", Value::string(fmt::format("{}: {} = \"{}\"", v.variable_name, ast::to_string(v.type_spec),
                                                                        v.initial_value ? "initialized" : "default")));
      r.rows.push_back(std::move(row));
      ctx.set_variable(v.variable_name, std::move(value));
    }
    r.rows_affected = r.rows.size();
    return r;
  }

  Outcome execute_let_statement(QueryExecutor& ex, const ast::LetStatement& l, ExecutionContext& ctx) override {
    QueryResult r;
    Row row;
    for (const auto& d : l.variable_definitions) {
      auto e = ex.evaluate_expression(d.expression, ctx);
      if (!e) return std::unexpected(e.error());
      ctx.set_variable(d.variable_name, *e);
      r.variables.push_back(d.variable_name);
      row.add_value(d.variable_name, std::move(*e));
    }
    r.rows.push_back(std::move(row));
    return r;
  }

  Rows execute_with_clause(QueryExecutor& ex, const ast::WithClause& wc, std::vector<Row> rows, ExecutionContext& ctx) override {
    return apply_items(ex, wc.items, wc.distinct, {}, wc.where_clause ? &wc.where_clause->condition : nullptr, wc.order_clause,
                       wc.limit_clause, rows_of(rows), ctx, nullptr);
  }

  Outcome execute_subquery(QueryExecutor& ex, const ast::Query& q, ExecutionContext& ctx) override {
    if (const auto* b = q.get_if<ast::BasicQuery>()) {
      if (!ctx.current_graph) return form_error("No graph context available for subquery evaluation");
      return ex.execute_basic_query(*b, ctx.current_graph, ctx);
    }
    return execute_query_form(ex, q, ctx, nullptr, nullptr);
  }

 private:
  static std::expected<std::shared_ptr<const GraphCache>, ExecutionError> resolve(QueryExecutor& ex, ExecutionContext& ctx,
                                                                             const ast::GraphExpression* graph_expr,
                                                                             const std::shared_ptr<txn::UserSession>& session) {
    if (ctx.current_graph && !graph_expr) return ctx.current_graph;
    auto g = ex.resolve_graph_for_execution(graph_expr, session);
    if (!g) return std::unexpected(g.error());
    return std::shared_ptr<const GraphCache>(*g);
  }

  // A list gives its elements, a text its characters, any other value (null included) one row
  // holding it; the one column is the alias when there is one. A Vector and an Array are lists
  // here too: the language reads every bracketed list of numbers as a Vector, so FOR x IN [1, 2]
  // gives 1 and 2 as FOR x IN ['a', 'b'] gives its texts, and an Array is the form a stored list
  // of values comes back in; giving either as one row would make FOR depend on how a list was
  // written or where it came from.
  Outcome run_for(QueryExecutor& ex, const ast::ForStatement& f, ExecutionContext& ctx) {
    auto v = ex.evaluate_expression(f.expression, ctx);
    if (!v) return std::unexpected(v.error());
    QueryResult r;
    const std::string& column = f.alias ? *f.alias : f.variable;
    r.variables.push_back(column);
    std::vector<Value> items;
    if (v->kind() == Value::Kind::String) {
      const std::string& text = v->as_string();
      for (size_t i = 0; i < text.size();) {
        const size_t len = detail::decode_utf8(text, i).len;
        items.push_back(Value::string(text.substr(i, len)));
        i += len;
      }
    } else if (v->kind() == Value::Kind::List || v->kind() == Value::Kind::Array || v->kind() == Value::Kind::Vector) {
      items = ops::list_items(*v);
    } else {
      items.push_back(std::move(*v));
    }
    for (auto& item : items) {
      Row row;
      row.add_value(column, std::move(item));
      r.rows.push_back(std::move(row));
    }
    return r;
  }

  // One MATCH planned alone (with no WHERE: the WHERE may read earlier segments' variables): its
  // plan, the operator whose rows are the matches and the variables they bind.
  struct Matching {
    plan::PhysicalPlan plan;
    std::vector<std::string> vars;
    const plan::PhysicalNode& root() const {
      const auto* proj = plan.root.get_if<plan::physical::Project>();
      return proj ? *proj->input : plan.root;
    }
  };
  std::expected<Matching, ExecutionError> plan_match(QueryExecutor& ex, const ast::MatchClause& m) {
    auto mc = copy(m);
    if (!mc) return std::unexpected(mc.error());
    ast::BasicQuery b;
    b.match_clause = std::move(*mc);
    b.return_clause.items.push_back(ast::ReturnItem{ast::Expression::variable("*"), std::nullopt, {}});
    ast::Document doc{ast::Statement(ast::Query(std::move(b))), ast::Location{1, 1, 0}};
    plan::QueryPlanner planner;
    auto p = planner.plan_query(doc);
    if (!p) return form_error(fmt::format("Planning error: {}", p.error().display()));
    Matching out{std::move(*p), {}};
    out.vars = ex.plan_runner().extract_variables(out.root());
    return out;
  }

  // The rows of a chain of segments: each segment's MATCH joins the rows so far on the variables
  // both bind, then its WHERE, WITH, UNWIND and the WHERE after the UNWIND apply in turn. A
  // segment's matches are joined as the MATCH makes them, and a WITH that aggregates folds them as
  // they come. With `last`, the rows of the last segment are handed to it, not returned.
  // With `streamed`, a WITH that only projects and filters hands its rows on as they come (see
  // with_streamed for how a failure is then reported).
  Rows run_segments(QueryExecutor& ex, const std::vector<ast::QuerySegment>& segments, const std::shared_ptr<const GraphCache>& graph,
                    ExecutionContext& ctx, const ops::RowSink* last, bool streamed) {
    using Done = std::expected<void, ExecutionError>;
    ctx.set_current_graph(graph);
    const uint64_t mark = ctx.memory_budget.allocated->load();
    std::vector<Row> rows(1);
    std::vector<std::string> bound;  // the variables the rows so far carry
    for (size_t si = 0; si < segments.size(); ++si) {
      const auto& seg = segments[si];
      auto matching = plan_match(ex, seg.match_clause);
      if (!matching) return std::unexpected(matching.error());
      // Join the rows so far with the segment's matches on the variables both bind.
      std::vector<std::string> shared;
      for (const auto& v : matching->vars)
        if (std::find(bound.begin(), bound.end(), v) != bound.end()) shared.push_back(v);
      auto key = [&](const Row& r) {
        std::string k;
        for (const auto& s : shared) {
          const Value* v = r.get_value(s);
          k += v ? join_text(*v) : std::string("\x03");
          k += '\x1f';
        }
        return k;
      };
      std::unordered_map<std::string, std::vector<size_t>> table;
      for (size_t i = 0; i < rows.size(); ++i) table[key(rows[i])].push_back(i);
      for (const auto& v : matching->vars)
        if (std::find(bound.begin(), bound.end(), v) == bound.end()) bound.push_back(v);
      const ops::RowSource joined = [&](const ops::RowSink& sink) -> Done {
        return ex.plan_runner().stream_node(ex, matching->root(), graph, ctx, [&](Row&& matched) -> Done {
          auto it = table.find(key(matched));
          if (it == table.end()) return {};
          for (size_t j = 0; j < it->second.size(); ++j) {
            Row m = rows[it->second[j]];
            // The match's values go to its last partner row by move, to the others by copy.
            if (j + 1 == it->second.size()) {
              for (auto& [k, v] : matched.values) m.values.try_emplace(k, std::move(v));
              for (auto& [k, e] : matched.source_entities) m.source_entities.try_emplace(k, std::move(e));
            } else {
              for (const auto& [k, v] : matched.values) m.values.try_emplace(k, v);
              for (const auto& [k, e] : matched.source_entities) m.source_entities.try_emplace(k, e);
            }
            if (seg.where_clause) {
              auto keep = ex.evaluate_where_expression_on_row(seg.where_clause->condition, m, ctx);
              if (!keep) return std::unexpected(keep.error());
              if (!*keep) continue;
            }
            if (auto ok = sink(std::move(m)); !ok) return ok;
          }
          return {};
        });
      };
      std::vector<Row> next;
      const bool to_last = last && !seg.unwind_clause && si + 1 == segments.size();
      if (seg.with_clause && streamed && only_projects(*seg.with_clause)) {
        std::vector<std::string> cols;
        const ops::RowSink keep = [&](Row&& r) -> Done {
          if (auto c = ctx.memory_budget.reserve(estimate_bytes(r)); !c) return c;
          next.push_back(std::move(r));
          return {};
        };
        auto ok = stream_items(ex, *seg.with_clause, joined, ctx, cols, to_last ? *last : keep);
        if (!ok) return std::unexpected(ok.error());
        if (to_last) return std::vector<Row>{};
        bound = cols;
      } else if (seg.with_clause) {
        const auto& wc = *seg.with_clause;
        std::vector<std::string> cols;
        auto out = apply_items(ex, wc.items, wc.distinct, {}, wc.where_clause ? &wc.where_clause->condition : nullptr,
                               wc.order_clause, wc.limit_clause, joined, ctx, &cols);
        if (!out) return std::unexpected(out.error());
        next = std::move(*out);
        bound = cols;
      } else if (to_last) {
        if (auto ok = joined(*last); !ok) return std::unexpected(ok.error());
        return std::vector<Row>{};
      } else {
        auto ok = joined([&](Row&& r) -> Done {
          if (auto c = ctx.memory_budget.reserve(estimate_bytes(r)); !c) return c;
          next.push_back(std::move(r));
          return {};
        });
        if (!ok) return std::unexpected(ok.error());
      }
      // An update of the form MATCH ... WITH collect(x) AS list, avg(...) AS a UNWIND list AS item
      // WHERE ... SET|REMOVE is this segment and the pipeline's final change, not a text rewritten
      // into one query per item: cutting the text at keywords finds them inside names and strings,
      // per-item queries cannot be undone together when one fails, and an aggregate spliced in as
      // text would be one fixed name. Here the WITH's aggregates are computed from the rows under
      // their own aliases, the UNWIND's rows carry them to the WHERE, and every change is stored
      // in one write or not at all.
      if (seg.unwind_clause) {
        auto un = unwind(ex, *seg.unwind_clause, std::move(next), ctx);
        if (!un) return std::unexpected(un.error());
        next = std::move(*un);
        bound.push_back(seg.unwind_clause->variable);
        if (seg.post_unwind_where) {
          auto kept = ex.apply_where_filter_to_rows(std::move(next), seg.post_unwind_where->condition, ctx);
          if (!kept) return std::unexpected(kept.error());
          next = std::move(*kept);
        }
      }
      rows = std::move(next);
      // The segment's rows replace the earlier ones: only they stay charged.
      if (auto ok = ops::charge_only(ctx, mark, rows); !ok) return std::unexpected(ok.error());
    }
    if (!last) return rows;
    if (auto ok = rows_of(rows)(*last); !ok) return std::unexpected(ok.error());
    return std::vector<Row>{};
  }

  Outcome run_with(QueryExecutor& ex, const ast::WithQuery& w, const std::shared_ptr<const GraphCache>& graph, ExecutionContext& ctx) {
    // A grouping key naming an item's alias groups by that item.
    std::vector<const ast::Expression*> keys;
    if (w.group_clause)
      for (const auto& e : w.group_clause->expressions) {
        const ast::Expression* key = &e;
        if (const auto* v = e.get_if<ast::Variable>())
          for (const auto& it : w.final_return.items)
            if (it.alias == v->name) key = &it.expression;
        keys.push_back(key);
      }
    return with_streamed(w.segments, ctx, [&](bool streamed) -> Outcome {
      QueryResult result;
      // The last segment's rows go straight into the final items.
      const ops::RowSource rows = [&](const ops::RowSink& sink) -> std::expected<void, ExecutionError> {
        auto r = run_segments(ex, w.segments, graph, ctx, &sink, streamed);
        if (!r) return std::unexpected(r.error());
        return {};
      };
      auto out = apply_items(ex, w.final_return.items, w.final_return.distinct, keys,
                             w.having_clause ? &w.having_clause->condition : nullptr, w.order_clause, w.limit_clause, rows, ctx,
                             &result.variables);
      if (!out) return std::unexpected(out.error());
      result.rows = std::move(*out);
      result.rows_affected = result.rows.size();
      return result;
    });
  }

  // Runs `run` with WITH clauses that only project and filter streamed. Streamed, a failure can
  // surface in another order (a later row's WHERE before an earlier row's item): a run that fails
  // is made again with every WITH run whole, to report the failure as it always was.
  template <class Run>
  static std::invoke_result_t<Run&, bool> with_streamed(const std::vector<ast::QuerySegment>& segments, ExecutionContext& ctx, Run&& run) {
    const bool any = std::any_of(segments.begin(), segments.end(), [](const auto& s) { return s.with_clause && only_projects(*s.with_clause); });
    const uint64_t mark = ctx.memory_budget.allocated->load();
    auto r = run(any);
    if (r || !any) return r;
    if (auto ok = ops::charge_only(ctx, mark, {}); !ok) return std::unexpected(ok.error());
    return run(false);
  }

  Outcome run_pipeline(QueryExecutor& ex, const ast::MutationPipeline& m, ExecutionContext& ctx, const ast::GraphExpression* graph_expr,
                       const std::shared_ptr<txn::UserSession>& session) {
    if (m.segments.empty()) return form_error("Mutation pipeline requires at least one segment");
    auto path = graph_expr ? ex.resolve_graph_name_for_modification(graph_expr) : ctx.get_graph_name();
    if (!path) return std::unexpected(path.error());
    auto graph = resolve(ex, ctx, graph_expr, session);
    if (!graph) return std::unexpected(graph.error());
    const uint64_t mark = ctx.memory_budget.allocated->load();
    const size_t warned = ctx.warnings.size();
    const auto edits_on = [&](const std::shared_ptr<const GraphCache>& g) -> std::expected<std::vector<Edit>, ExecutionError> {
      auto rows = with_streamed(m.segments, ctx, [&](bool streamed) { return run_segments(ex, m.segments, g, ctx, nullptr, streamed); });
      if (!rows) return std::unexpected(rows.error());
      return plan_edits(ex, m.final_mutation, *rows, ctx);
    };
    // A statement that changes nothing on the graph as it found it (brought up to date with every
    // commit before it began) needs no writer turn.
    auto first = edits_on(*graph);
    if (!first) return std::unexpected(first.error());
    if (first->empty()) return affected(0);
    // The change itself works its rows out again on the graph it changes, under that graph's writer
    // turn: values worked out before it (a count read and added to) would write back records as
    // they were before a commit that landed in between, another process's or this one's. Unless the
    // change began from the very graph object the rows were worked out on: held here since, it was
    // neither replaced nor changed by anyone else meanwhile, and the edits found on it stand, with
    // what they charged and said. (A version number would not tell: a graph read in again after it
    // left memory is published under the slot's current number, which another graph had.)
    std::optional<std::vector<Edit>> planned = std::move(*first);
    const std::shared_ptr<const GraphCache> found = ctx.current_graph;
    GraphChangePort::Change change = [&](GraphCache& g, const GraphCache* began_from) -> std::expected<std::uint64_t, ExecutionError> {
      if (planned && began_from == graph->get()) return ops::apply_edits(*planned, g);
      planned.reset();
      // Each time, only what this time found is charged and said.
      if (auto ok = ops::charge_only(ctx, mark, {}); !ok) return std::unexpected(ok.error());
      ctx.warnings.resize(warned);
      // The working graph, not owned here, read by the rows only while the change runs.
      auto edits = edits_on(std::shared_ptr<const GraphCache>(std::shared_ptr<const GraphCache>(), &g));
      if (!edits) return std::unexpected(edits.error());
      return ops::apply_edits(*edits, g);
    };
    auto count = ops::change_graph(ex, ctx, *path, change, session ? session : ctx.session());
    ctx.set_current_graph(found);
    if (!count) return std::unexpected(count.error());
    return affected(*count);
  }

  static QueryResult affected(std::uint64_t count) {
    QueryResult r;
    Row row;
    row.set_value("affected_rows", Value::number(static_cast<double>(count)));
    r.rows.push_back(std::move(row));
    return r;
  }

  using Edit = ops::Edit;

  static std::expected<std::pair<std::string, bool>, ExecutionError> element_of(const Row& row, const std::string& var) {
    const Value* v = row.get_value(var);
    if (!v) return form_error(fmt::format("Variable '{}' not found in row", var));
    if (v->kind() == Value::Kind::Node) return std::pair{v->as_node().id, false};
    if (v->kind() == Value::Kind::Edge) return std::pair{v->as_edge().id, true};
    return form_error(fmt::format("Variable '{}' is not a node or an edge", var));
  }

  std::expected<std::vector<Edit>, ExecutionError> plan_edits(QueryExecutor& ex, const ast::FinalMutation& fm, const std::vector<Row>& rows,
                                                              ExecutionContext& ctx) {
    std::vector<Edit> out;
    using K = Edit::Kind;
    for (const Row& row : rows) {
      if (const auto* set = fm.get_if<ast::FinalMutation::Set>()) {
        for (const auto& item : set->value) {
          if (const auto* pa = item.get_if<ast::SetItem::PropertyAssignment>()) {
            auto el = element_of(row, pa->property.object);
            if (!el) return std::unexpected(el.error());
            // A value that reads a property its node or edge lacks has nothing to write: writing
            // Null would lose the property, so the statement fails, naming it, and writes nothing.
            auto v = ex.evaluate_expression_in_row(pa->value, row, ctx, QueryExecutor::MissingProperty::Fails);
            if (!v) {
              // Whether it failed for the missing property, or for what fails however it is read.
              auto anyway = ex.evaluate_expression_in_row(pa->value, row, ctx);
              if (!anyway) return std::unexpected(anyway.error());
              return std::unexpected(ExecutionError::expression(fmt::format(
                  "Failed to evaluate MATCH SET property '{}': expression evaluation failed. Transaction aborted.", pa->property.property)));
            }
            out.push_back({K::SetProperty, el->second, el->first, pa->property.property, std::move(*v), {}, false});
          } else if (const auto* la = item.get_if<ast::SetItem::LabelAssignment>()) {
            auto el = element_of(row, la->variable);
            if (!el) return std::unexpected(el.error());
            out.push_back({K::AddLabels, el->second, el->first, {}, {}, parser::label_expression_to_strings(la->labels), false});
          } else if (const auto* ma = item.get_if<ast::SetItem::PropertiesAssignment>()) {
            auto el = element_of(row, ma->variable);
            if (!el) return std::unexpected(el.error());
            Edit edit{K::ReplaceProperties, el->second, el->first, {}, {}, {}, false, {}};
            for (const auto& p : ma->properties.properties) {
              auto v = ex.evaluate_expression_in_row(p.value, row, ctx);
              if (!v) return std::unexpected(v.error());
              if (!v->is_null()) edit.properties.insert_or_assign(p.key, std::move(*v));
            }
            out.push_back(std::move(edit));
          } else {
            return form_error("SET of a whole variable is not supported in a pipeline; assign its properties one by one");
          }
        }
      } else if (const auto* rem = fm.get_if<ast::FinalMutation::Remove>()) {
        for (const auto& item : rem->value) {
          if (const auto* p = item.get_if<ast::PropertyAccess>()) {
            auto el = element_of(row, p->object);
            if (!el) return std::unexpected(el.error());
            out.push_back({K::RemoveProperty, el->second, el->first, p->property, {}, {}, false});
          } else if (const auto* l = item.get_if<ast::RemoveItem::Label>()) {
            auto el = element_of(row, l->variable);
            if (!el) return std::unexpected(el.error());
            out.push_back({K::RemoveLabels, el->second, el->first, {}, {}, parser::label_expression_to_strings(l->labels), false});
          } else {
            return form_error("REMOVE of a whole variable is not supported; use DELETE");
          }
        }
      } else {
        const auto& del = *fm.get_if<ast::FinalMutation::Delete>();
        for (const auto& e : del.expressions) {
          auto v = ex.evaluate_expression_in_row(e, row, ctx);
          if (!v) return std::unexpected(v.error());
          if (v->kind() == Value::Kind::Node) out.push_back({K::Delete, false, v->as_node().id, {}, {}, {}, del.detach});
          else if (v->kind() == Value::Kind::Edge) out.push_back({K::Delete, true, v->as_edge().id, {}, {}, {}, del.detach});
          else if (!v->is_null()) return form_error("DELETE needs a node or an edge");
        }
      }
    }
    return out;
  }

  static Rows unwind(QueryExecutor& ex, const ast::UnwindClause& u, std::vector<Row> rows, ExecutionContext& ctx) {
    std::vector<Row> out;
    for (const Row& row : rows) {
      auto v = ex.evaluate_expression_in_row(u.expression, row, ctx);
      if (!v) return std::unexpected(v.error());
      auto items = ops::unwind_items(*v);
      if (!items) return std::unexpected(items.error());
      for (const auto& item : *items) {
        Row r = row;
        ops::bind_value(r, u.variable, item);
        out.push_back(std::move(r));
      }
    }
    return out;
  }
};

}  // namespace

std::shared_ptr<QueryForms> make_query_forms() { return std::make_shared<Forms>(); }

}  // namespace zazazizid::executor
