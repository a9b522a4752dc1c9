// Logical planning: each query form becomes a logical plan; MATCH clauses with several patterns are
// joined on their shared variables (or chained into one path when the pattern pipeline approves).
#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.hpp"
#include "planner/internal.hpp"
#include "zazazizid/ast/walk.hpp"
#include "zazazizid/planner/planner.hpp"

namespace zazazizid::plan {
namespace {
// Query trees come in through create_logical_plan, which picks a builder by query form; a
// LogicalPlan is then passed by move through the apply_ steps, from the source of the rows up to
// the limit. For MATCH the order is patterns, WHERE, grouping, projection, DISTINCT, ORDER BY and
// LIMIT, with HAVING on the groups or, without aggregates, above the projection. Several patterns
// are first offered to the pattern pipeline; its refusal is no query error but selects plain
// joins. Expressions are copied out of the query tree, so the plan owns its own. Failures travel
// back as PlanningError values.
constexpr std::string_view kOptimizerTarget = "vinrow::zazazizid::plan::optimizer";
bool optimizer_debug_on() { return base::log::enabled(base::log::Level::debug); }

template <class T>
T copy_of(const T& x) {
  return *ast::deep_copy(x);  // parser trees are far below the copy's depth bound
}

Texts names_of(const std::map<std::string, VariableInfo>& t) {
  Texts out;
  for (const auto& kv : t) out.push_back(kv.first);
  return out;
}

// The aggregate calls inside an expression, outermost first, each once (by rendering).
void collect_aggregate_calls(const ast::Expression& e, std::vector<const ast::Expression*>& out,
                             std::set<std::string>& seen) {
  // The walk stops at an aggregate call, repeated or not, so a call nested in its arguments is not
  // collected. SUM(x) + SUM(x) * 2 yields one entry, as the second call renders to the same text,
  // and that text is also the name of the column both then read.
  if (aggregate_function_of(e)) {
    if (seen.insert(debug_expr(e)).second) out.push_back(&e);
    return;
  }
  // These four forms are the ones is_aggregate_expression descends into, and the two must stay in
  // step: a call found there but not here would get no column in the Aggregate. A child left null
  // is passed over.
  if (const auto* b = e.get_if<ast::BinaryExpression>()) {
    if (b->left) collect_aggregate_calls(*b->left, out, seen);
    if (b->right) collect_aggregate_calls(*b->right, out, seen);
  } else if (const auto* u = e.get_if<ast::UnaryExpression>()) {
    if (u->expression) collect_aggregate_calls(*u->expression, out, seen);
  } else if (const auto* c = e.get_if<ast::FunctionCall>()) {
    for (const auto& a : c->arguments) collect_aggregate_calls(a, out, seen);
  } else if (const auto* k = e.get_if<ast::CastExpression>()) {
    if (k->expression) collect_aggregate_calls(*k->expression, out, seen);
  }
}

bool bare_aggregate(const ast::Expression& e) { return aggregate_function_of(e).has_value(); }

// A HAVING condition read in the grouped rows, under the projection: an item's alias stands for the
// item's expression (an aggregate call then reads its folded column).
ast::Expression having_in_groups(const ast::Expression& c, const std::vector<ProjectExpression>& items) {
  // With SUM(x) AS total among the items, total > 5 becomes SUM(x) > 5: the alias does not exist
  // yet below the projection. The first item with a matching alias wins; a variable that matches
  // none is copied unchanged at the end.
  if (const auto* v = c.get_if<ast::Variable>())
    for (const auto& it : items)
      if (it.alias && *it.alias == v->name) return copy_expr(*it.expression);
  if (const auto* b = c.get_if<ast::BinaryExpression>(); b && b->left && b->right)
    return ast::Expression::binary(having_in_groups(*b->left, items), b->operator_, having_in_groups(*b->right, items));
  if (const auto* u = c.get_if<ast::UnaryExpression>(); u && u->expression)
    return ast::Expression::unary(u->operator_, having_in_groups(*u->expression, items));
  return copy_expr(c);
}

// Grouping and aggregation for the RETURN items. Where there is no GROUP BY and every item is
// either a bare aggregate call or an unaliased plain expression, the Aggregate node alone yields the
// columns (its aggregates carry the items' aliases). Otherwise the Aggregate computes every
// aggregate call found in the items and in the HAVING condition, unaliased (a column named by the
// call's text), the HAVING condition keeps groups, and a Project above evaluates each item whole
// under its written name, reading those columns.
LogicalPlan aggregate_items(LogicalPlan plan, std::vector<Expr> keys, const std::vector<ProjectExpression>& items,
                            bool grouped, const ast::Expression* having = nullptr) {
  const bool needs_project = grouped || having || std::any_of(items.begin(), items.end(), [&](const ProjectExpression& it) {
    const bool agg = QueryPlanner::is_aggregate_expression(*it.expression);
    return agg ? !bare_aggregate(*it.expression) : it.alias.has_value();
  });
  if (!needs_project) return std::move(plan).apply_aggregation(std::move(keys), items);
  std::vector<const ast::Expression*> calls;
  // One list and one set serve the items and the condition, so an aggregate used in both is folded
  // once: SUM(x) as an item and SUM(x) > 5 in HAVING give a single column.
  std::set<std::string> seen;
  for (const auto& it : items) collect_aggregate_calls(*it.expression, calls, seen);
  // Kept at function scope because calls may point into it; it is moved away only after the
  // aggregates have been built.
  std::optional<ast::Expression> condition;
  if (having) {
    condition = having_in_groups(*having, items);
    collect_aggregate_calls(*condition, calls, seen);
  }
  std::vector<AggregateExpression> aggs;
  for (const auto* c : calls) {
    const auto& call = *c->get_if<ast::FunctionCall>();
    // A call without arguments folds the constant 1, the same value for each row; of several
    // arguments the first is used.
    Expr arg = call.arguments.empty() ? Expr(ast::Expression::integer(1)) : Expr(copy_expr(call.arguments[0]));
    aggs.push_back(AggregateExpression{*aggregate_function_of(*c), std::move(arg), std::nullopt,
                                       call.distinct == ast::DistinctQualifier::Distinct});
  }
  // The right side takes the old root as its child before the assignment replaces it. HAVING and
  // the projection then go on top in that order, so the condition reads the aggregate columns
  // before the projection renames or drops them.
  plan.root = logical::Aggregate{std::move(keys), std::move(aggs), LChild(std::move(plan.root))};
  if (condition) plan = std::move(plan).apply_having(std::move(*condition));
  return std::move(plan).apply_projection(items);
}

// A key without a stated direction sorts ascending, as only Descending clears the flag, and nulls
// come first only when the query says so.
std::vector<SortExpression> sort_keys(const ast::OrderClause& order) {
  std::vector<SortExpression> out;
  for (const auto& it : order.items)
    out.push_back(SortExpression{Expr(copy_expr(it.expression)), it.direction != ast::OrderDirection::Descending,
                                 it.nulls_ordering == ast::NullsOrdering::First});
  return out;
}

// The limit goes above the sort so that it cuts the ordered rows; with ORDER BY n.age LIMIT 10 the
// reverse would sort ten arbitrary rows. With neither clause the plan comes back unchanged.
LogicalPlan order_and_limit(LogicalPlan plan, const std::optional<ast::OrderClause>& order,
                            const std::optional<ast::LimitClause>& limit) {
  if (order) plan = std::move(plan).apply_sort(sort_keys(*order));
  if (limit) plan = std::move(plan).apply_limit(limit->count, limit->offset);
  return plan;
}

Planned<LogicalNode> pattern_root(const ast::PathPattern& p, std::size_t index) {
  auto r = LogicalPlan::from_path_pattern(p, index);
  if (!r) return std::unexpected(PlanningError::invalid(r.error()));
  return std::move(*r);
}

std::set<std::string> written_variables(const ast::PathPattern& p) {
  return LogicalPatternOptimizer::extract_pattern_variables(p.elements);
}

// The variables two sides share, in name order.
Texts shared_names(const std::set<std::string>& left, const std::set<std::string>& right) {
  Texts out;
  std::set_intersection(left.begin(), left.end(), right.begin(), right.end(), std::back_inserter(out));
  return out;
}

// No shared name means nothing to match on, so the join is a cross product; otherwise it is an
// inner join on the shared names, which are its only criterion, as the condition stays empty.
LogicalNode join_on(LogicalNode left, LogicalNode right, Texts shared) {
  const JoinType t = shared.empty() ? JoinType::Cross : JoinType::Inner;
  return logical::Join{t, std::nullopt, LChild(std::move(left)), LChild(std::move(right)), std::move(shared)};
}

// The bottom scan of a chain (through expansions, traversals and filters).
logical::NodeScan* leaf_scan(LogicalNode& n) {
  // Null when the chain runs into another kind of node, such as a Join. The pointer leads into the
  // tree, so it must not be used after the tree is moved or its leaf replaced.
  if (auto* s = n.get_if<logical::NodeScan>()) return s;
  if (auto* e = n.get_if<logical::Expand>()) return leaf_scan(*e->input);
  if (auto* p = n.get_if<logical::PathTraversal>()) return leaf_scan(*p->input);
  if (auto* f = n.get_if<logical::Filter>()) return leaf_scan(*f->input);
  return nullptr;
}
// Finds the owning child that holds the scan, where leaf_scan finds the scan itself, so that
// another subtree can be put in its place. A node that is itself the scan has no such child and
// gives null; graft deals with that case before it writes to the slot.
LChild* leaf_slot(LogicalNode& n) {
  LChild* in = nullptr;
  if (auto* e = n.get_if<logical::Expand>()) in = &e->input;
  else if (auto* p = n.get_if<logical::PathTraversal>()) in = &p->input;
  else if (auto* f = n.get_if<logical::Filter>()) in = &f->input;
  if (!in) return nullptr;
  if ((*in)->get_if<logical::NodeScan>()) return in;
  return leaf_slot(**in);
}

// Grows `current` by the chain of `next`, which starts at `var`, a variable `current` binds: the
// chain's start scan is replaced by `current` under the scan's own label and property constraints.
LogicalNode graft(LogicalNode current, LogicalNode next) {
  // Needs a chain with a leaf scan, which the caller has checked. The scan is copied because its
  // variable, labels and properties are still wanted while the new base is built, and its slot is
  // overwritten later.
  logical::NodeScan scan = *leaf_scan(next);
  LogicalNode base = std::move(current);
  // The variable is already bound, so what the scan would have selected is tested by filters
  // instead. For (a)-[r]->(b), (b:City)-[s]->(c) the first chain gets a has_label filter on b, and
  // the expansion to c then reads from that filter.
  if (scan.properties)
    for (const auto& [k, v] : *scan.properties) base = logical::Filter{Expr(property_equals(scan.variable, k, *v)), LChild(std::move(base))};
  for (const auto& l : scan.labels) base = logical::Filter{Expr(has_label(scan.variable, l)), LChild(std::move(base))};
  // A second pattern that is just a node, such as (b:City), adds no expansion: the filtered base
  // is the whole result.
  if (next.get_if<logical::NodeScan>()) return base;
  *leaf_slot(next) = LChild(std::move(base));
  return next;
}
}  // namespace

// The table is indexed by the enumerator's integer value, so its order must follow the enum's, and
// a new level needs a name here or the index runs past the end.
std::string_view optimization_level_name(OptimizationLevel l) {
  static constexpr std::string_view k[] = {"None", "Basic", "Advanced", "Aggressive"};
  return k[static_cast<int>(l)];
}

std::string PlanningError::display() const {
  return (kind == Kind::InvalidQuery ? "Invalid query structure: " : "Unsupported feature: ") + message;
}

Planned<LogicalPlan> QueryPlanner::create_logical_plan(const ast::Query& q) {
  if (const auto* b = q.get_if<ast::BasicQuery>()) return create_basic_logical_plan(*b);
  if (const auto* s = q.get_if<ast::SetOperation>()) return create_set_operation_plan(*s);
  if (const auto* l = q.get_if<ast::Query::Limited>()) {
    auto inner = create_logical_plan(*l->query);
    if (!inner) return inner;
    return order_and_limit(std::move(*inner), l->order_clause, l->limit_clause);
  }
  if (const auto* w = q.get_if<ast::WithQuery>()) {
    // The whole query tree is copied into a single plan node and not broken up into scans and
    // joins here; the loops below only fill the plan's variable table.
    LogicalPlan plan(logical::WithQuery{Ast<ast::WithQuery>(copy_of(*w))});
    // A later entry of a name replaces the earlier one, so the order of the loops decides: a WITH
    // alias overrides a pattern variable of its own segment, and an alias of the final RETURN
    // overrides both.
    auto entry = [&](const std::string& name, const Texts& labels, EntityType t) {
      plan.variables.insert_or_assign(name, VariableInfo{name, labels, {}, t});
    };
    for (const auto& seg : w->segments) {
      for (const auto& p : seg.match_clause.patterns)
        for (const auto& e : p.elements) {
          if (const auto* n = e.get_if<ast::Node>(); n && n->identifier) entry(*n->identifier, n->labels, EntityType::Node);
          if (const auto* ed = e.get_if<ast::Edge>(); ed && ed->identifier) entry(*ed->identifier, ed->labels, EntityType::Edge);
        }
      if (seg.with_clause)
        for (const auto& it : seg.with_clause->items)
          if (it.alias) entry(*it.alias, {}, EntityType::Node);
    }
    for (const auto& it : w->final_return.items)
      if (it.alias) entry(*it.alias, {}, EntityType::Node);
    return plan;
  }
  // Only the reading part is planned: the first segment's MATCH and WHERE are put in a BasicQuery
  // that ends in RETURN * and take the usual path. The parts are deep copies, so the pipeline's
  // own tree is left as it was.
  if (const auto* m = q.get_if<ast::MutationPipeline>()) {
    if (m->segments.empty()) return std::unexpected(PlanningError::invalid("Mutation pipeline requires at least one segment"));
    const auto& seg = m->segments[0];
    ast::BasicQuery b;
    b.match_clause = copy_of(seg.match_clause);
    if (seg.where_clause) b.where_clause = copy_of(*seg.where_clause);
    b.return_clause.items.push_back(ast::ReturnItem{ast::Expression::variable("*"), std::nullopt, {}});
    return create_basic_logical_plan(b);
  }
  if (const auto* l = q.get_if<ast::LetStatement>()) return create_let_logical_plan(l->variable_definitions);
  if (q.get_if<ast::ForStatement>()) return std::unexpected(PlanningError::unsupported("FOR queries not yet implemented"));
  if (q.get_if<ast::FilterStatement>()) return std::unexpected(PlanningError::unsupported("FILTER queries not yet implemented"));
  if (const auto* r = q.get_if<ast::ReturnQuery>()) return create_return_logical_plan(*r);
  // Reached when no test above matched, so the form is taken to be UNWIND and dereferenced at
  // once. A new query form needs its own test above this line.
  const auto& u = *q.get_if<ast::UnwindStatement>();
  LogicalPlan plan(logical::Unwind{Expr(copy_expr(u.expression)), u.variable, std::nullopt});
  plan.variables[u.variable] = VariableInfo{u.variable, {}, {}, EntityType::Node};
  return plan;
}

Planned<LogicalPlan> QueryPlanner::create_basic_logical_plan(const ast::BasicQuery& q) {
  VariableContext context;
  const auto& patterns = q.match_clause.patterns;
  const std::size_t n = patterns.size();
  std::optional<LogicalPlan> plan;
  if (n == 0) return std::unexpected(PlanningError::invalid("Empty MATCH clause"));
  if (n == 1) {
    extract_pattern_variables(patterns[0].elements, context);
    auto root = pattern_root(patterns[0], 0);
    if (!root) return std::unexpected(root.error());
    plan.emplace(std::move(*root));
  } else {
    // Beyond ten patterns the optimizer is not tried and the patterns are joined as written.
    if (n <= 10) {
      // Fills context even when it fails. The fallback then extracts the same variables again, and
      // an entry for a known name is simply replaced.
      auto r = optimize_comma_separated_patterns(q.match_clause, context);
      if (r) {
        if (optimizer_debug_on())
          base::log::debug(kOptimizerTarget, "✅ Pattern optimization applied! Comma-separated patterns optimized to avoid Cartesian product.");
        plan.emplace(std::move(r->root));
      } else if (optimizer_debug_on()) {
        base::log::debug(kOptimizerTarget, "⚠️  Pattern optimization failed ({}), falling back to original behavior", r.error().display());
      }
    }
    if (!plan) {
      // Each pattern joins the plan so far on the variables they share (a cross product when none).
      std::set<std::string> bound;
      // The joins lean left in written order. For (a)-[r]->(b), (b)-[s]->(c), (d) the first
      // pattern is the plan, the second is joined on b, and the third, sharing nothing, becomes a
      // cross product.
      for (std::size_t i = 0; i < n; ++i) {
        extract_pattern_variables(patterns[i].elements, context);
        auto root = pattern_root(patterns[i], i);
        if (!root) return std::unexpected(root.error());
        const auto mine = written_variables(patterns[i]);
        if (!plan) plan.emplace(std::move(*root));
        else plan->root = join_on(std::move(plan->root), std::move(*root), shared_names(bound, mine));
        // Added after the join is made; earlier, the pattern would seem to share all of its own
        // variables with the plan.
        bound.insert(mine.begin(), mine.end());
      }
      if (!plan) return std::unexpected(PlanningError::invalid("No patterns processed"));
    }
  }
  // What the pattern plans recorded is dropped; context, which also has the labels, is written in
  // at the end over entries of the same names.
  plan->variables.clear();
  LogicalPlan p = std::move(*plan);
  if (q.where_clause) p = std::move(p).apply_filter(copy_expr(q.where_clause->condition));

  auto items = plan_return_clause(q.return_clause.items);
  // Aggregates in the items or in HAVING fold each group's rows.
  const bool aggregating = std::any_of(items.begin(), items.end(),
                                       [](const ProjectExpression& it) { return is_aggregate_expression(*it.expression); }) ||
                           (q.having_clause && is_aggregate_expression(q.having_clause->condition));
  if (q.group_clause) {
    auto keys = plan_group_clause_with_aliases(q.group_clause->expressions, q.return_clause.items);
    if (aggregating) {
      // The condition is applied inside, between Aggregate and Project, which is why the HAVING
      // step further down runs only without aggregates.
      p = aggregate_items(std::move(p), std::move(keys), items, true, q.having_clause ? &q.having_clause->condition : nullptr);
    } else {
      p = std::move(p).apply_aggregation(std::move(keys), items);
      p = std::move(p).apply_projection(std::move(items));
    }
  } else {
    if (aggregating) {
      // Without GROUP BY the parts outside aggregate calls become the keys: RETURN n.city,
      // COUNT(n) groups by n.city, while RETURN COUNT(n) has no key and folds all rows into one
      // group. HAVING is not passed, because without GROUP BY it is refused below.
      std::vector<Expr> keys;
      for (const auto& it : items) collect_non_aggregate_subexpressions(*it.expression, keys);
      p = aggregate_items(std::move(p), std::move(keys), items, false);
    } else {
      p = std::move(p).apply_projection(std::move(items));
    }
    if (q.return_clause.distinct == ast::DistinctQualifier::Distinct) p = std::move(p).apply_distinct();
  }
  if (q.having_clause) {
    if (!q.group_clause) return std::unexpected(PlanningError::invalid("HAVING clause requires GROUP BY clause"));
    // No aggregate is involved, so the condition runs above the projection and is rewritten to
    // read returned calls by alias.
    if (!aggregating) p = std::move(p).apply_having(resolve_having_expression_with_aliases(q.having_clause->condition, q.return_clause));
  }
  p = order_and_limit(std::move(p), q.order_clause, q.limit_clause);
  for (auto& [k, v] : context) p.variables[k] = v;
  return p;
}

Planned<LogicalPlan> QueryPlanner::create_return_logical_plan(const ast::ReturnQuery& q) {
  LogicalPlan p{logical::SingleRow{}};
  auto items = plan_return_clause(q.return_clause.items);
  const bool aggregating = std::any_of(items.begin(), items.end(),
                                       [](const ProjectExpression& it) { return is_aggregate_expression(*it.expression); }) ||
                           (q.having_clause && is_aggregate_expression(q.having_clause->condition));
  const ast::Expression* having = q.having_clause ? &q.having_clause->condition : nullptr;
  // Tells whether HAVING has been handed to aggregate_items, which is so for GROUP BY and for
  // aggregates alike; only otherwise is it applied above the projection.
  const bool grouped = q.group_clause.has_value() || aggregating;
  // Aggregates without GROUP BY get no keys, so the one row forms a single group. Unlike in a
  // MATCH query, HAVING is accepted here without GROUP BY.
  if (q.group_clause) p = aggregate_items(std::move(p), plan_group_clause_with_aliases(q.group_clause->expressions, q.return_clause.items), items, true, having);
  else if (aggregating) p = aggregate_items(std::move(p), {}, items, false, having);
  else p = std::move(p).apply_projection(std::move(items));
  if (q.return_clause.distinct == ast::DistinctQualifier::Distinct) p = std::move(p).apply_distinct();
  if (having && !grouped) p = std::move(p).apply_having(resolve_having_expression_with_aliases(*having, q.return_clause));
  return order_and_limit(std::move(p), q.order_clause, q.limit_clause);
}

Planned<LogicalPlan> QueryPlanner::create_let_logical_plan(const std::vector<ast::VariableDefinition>& defs) {
  std::vector<ProjectExpression> items;
  std::map<std::string, VariableInfo> vars;
  for (const auto& d : defs) {
    vars.insert_or_assign(d.variable_name, VariableInfo{d.variable_name, {}, {}, EntityType::Node});
    items.push_back(ProjectExpression{Expr(copy_expr(d.expression)), d.variable_name});
  }
  LogicalPlan p = LogicalPlan(logical::SingleRow{}).apply_projection(std::move(items));
  p.variables = std::move(vars);
  return p;
}

Planned<LogicalPlan> QueryPlanner::create_set_operation_plan(const ast::SetOperation& q) {
  auto left = create_logical_plan(*q.left);
  if (!left) return left;
  auto right = create_logical_plan(*q.right);
  if (!right) return right;
  LogicalPlan p = std::move(*left);
  using T = ast::SetOperationType;
  switch (q.operation) {
    case T::Union: p = std::move(p).apply_union(std::move(*right), false); break;
    case T::UnionAll: p = std::move(p).apply_union(std::move(*right), true); break;
    case T::Intersect: p = std::move(p).apply_intersect(std::move(*right), false); break;
    case T::IntersectAll: p = std::move(p).apply_intersect(std::move(*right), true); break;
    case T::Except: p = std::move(p).apply_except(std::move(*right), false); break;
    case T::ExceptAll: p = std::move(p).apply_except(std::move(*right), true); break;
  }
  // These clauses belong to the combined result, not to the right-hand query.
  return order_and_limit(std::move(p), q.order_clause, q.limit_clause);
}

// ---- Comma-separated patterns -------------------------------------------------------------------
Planned<LogicalPlan> QueryPlanner::optimize_comma_separated_patterns(const ast::MatchClause& clause,
                                                                     VariableContext& variables) {
  for (const auto& p : clause.patterns) extract_pattern_variables(p.elements, variables);
  auto first = pattern_root(clause.patterns.at(0), 0);
  if (!first) return std::unexpected(first.error());
  auto reference = logical_to_physical_node(*first);
  if (!reference) return std::unexpected(reference.error());
  // Only the verdict, the reason and the summary of the result are read. The plan itself is built
  // below from the patterns in written order.
  auto run = pattern_pipeline.optimize_clauses({&clause}, *reference);
  if (!run) return std::unexpected(PlanningError::invalid(fmt::format("Pattern optimization error: {}", run.error())));
  if (!run->optimization_applied)
    return std::unexpected(PlanningError::invalid(fmt::format("Pattern optimization skipped: {}", run->reason)));
  if (optimizer_debug_on()) {
    base::log::debug(kOptimizerTarget, "🎉 Pattern optimization successful: {}", run->reason);
    base::log::debug(kOptimizerTarget, "   Performance improvement: {}", run->summary());
  }
  if (clause.patterns.size() == 1) return std::unexpected(PlanningError::invalid("Need multiple patterns for optimization"));

  // Each pattern gets a context of its own, so its plan lists just the variables it names. With a
  // context common to all of them, patterns with nothing in common would seem to share everything.
  auto single = [&](std::size_t i) -> Planned<LogicalPlan> {
    auto root = pattern_root(clause.patterns[i], i);
    if (!root) return std::unexpected(root.error());
    LogicalPlan plan(std::move(*root));
    VariableContext ctx;
    extract_pattern_variables(clause.patterns[i].elements, ctx);
    populate_plan_variables_from_context(plan, ctx);
    return plan;
  };
  auto cur = single(0);
  if (!cur) return cur;
  LogicalPlan current = std::move(*cur);
  for (std::size_t i = 1; i < clause.patterns.size(); ++i) {
    auto nx = single(i);
    if (!nx) return nx;
    LogicalPlan next = std::move(*nx);
    if (optimizer_debug_on()) {
      base::log::debug(kOptimizerTarget, "🔍 Current plan variables: {}", fmt::format("{}", names_of(current.variables)));
      base::log::debug(kOptimizerTarget, "🔍 Pattern plan variables: {}", fmt::format("{}", names_of(next.variables)));
    }
    // Computed before the variable tables are merged. It holds only names written in the patterns,
    // as unnamed elements never enter a context.
    Texts shared;
    for (const auto& kv : current.variables)
      if (next.variables.contains(kv.first)) shared.push_back(kv.first);
    auto merged_vars = current.variables;
    for (auto& [k, v] : next.variables) merged_vars[k] = v;
    if (shared.empty()) {
      if (optimizer_debug_on()) base::log::debug(kOptimizerTarget, "❌ No shared variables found, using cross product");
      current.root = join_on(std::move(current.root), std::move(next.root), {});
    } else {
      if (optimizer_debug_on()) {
        base::log::debug(kOptimizerTarget, "🔗 Creating connected PATH TRAVERSAL for shared variables: {}", fmt::format("{}", shared));
        base::log::debug(kOptimizerTarget, "🔍 This should convert comma-separated patterns into a single path");
        base::log::debug(kOptimizerTarget, "🔍 Left plan root: {}", debug_string(current.root));
        base::log::debug(kOptimizerTarget, "🔍 Right plan root: {}", debug_string(next.root));
      }
      // The second chain continues the first when it starts at the one variable they share.
      const logical::NodeScan* start = leaf_scan(next.root);
      std::string failure;
      // After (a)-[r]->(b), a pattern scanning b and expanding to c is chained. One scanning c and
      // expanding to b cannot be, as b is its far end. One scanning b and expanding to a shares
      // two names: graft itself adds no test that both a's are equal, so the patterns are joined
      // on a and b.
      if (!start || std::find(shared.begin(), shared.end(), start->variable) == shared.end())
        failure = fmt::format("Right pattern doesn't start from shared variable {}", shared.front());
      else if (shared.size() > 1)
        failure = fmt::format("Right pattern shares more than its start variable {}", start->variable);
      if (failure.empty()) {
        if (optimizer_debug_on()) {
          base::log::debug(kOptimizerTarget, "✅ Created chained Expand nodes connecting patterns via: {}", start->variable);
          base::log::debug(kOptimizerTarget, "✅ Successfully merged patterns into connected path");
        }
        current.root = graft(std::move(current.root), std::move(next.root));
      } else {
        if (optimizer_debug_on()) base::log::debug(kOptimizerTarget, "⚠️  Path merging failed ({}), falling back to inner join", failure);
        current.root = join_on(std::move(current.root), std::move(next.root), shared);
      }
    }
    current.variables = std::move(merged_vars);
  }
  if (optimizer_debug_on())
    base::log::debug(kOptimizerTarget, "🎯 OPTIMIZATION COMPLETE: Returning optimized plan with {} variables", current.variables.size());
  return current;
}

// ---- Helpers ------------------------------------------------------------------------------------
std::vector<ProjectExpression> QueryPlanner::plan_return_clause(const std::vector<ast::ReturnItem>& items) {
  std::vector<ProjectExpression> out;
  for (const auto& it : items) out.push_back(ProjectExpression{Expr(copy_expr(it.expression)), it.alias});
  return out;
}

std::vector<Expr> QueryPlanner::plan_group_clause_with_aliases(const std::vector<ast::Expression>& keys,
                                                               const std::vector<ast::ReturnItem>& items) {
  // Grouping happens below the projection, where aliases do not exist yet. GROUP BY city with
  // n.city AS city in the items therefore groups by n.city.
  std::vector<Expr> out;
  for (const auto& k : keys) {
    const ast::Expression* use = &k;
    if (const auto* v = k.get_if<ast::Variable>())
      for (const auto& it : items)
        if (it.alias && *it.alias == v->name) {
          use = &it.expression;
          break;
        }
    out.push_back(Expr(copy_expr(*use)));
  }
  return out;
}

ast::Expression QueryPlanner::resolve_having_expression_with_aliases(const ast::Expression& c, const ast::ReturnClause& ret) {
  // The opposite of having_in_groups: this condition runs above the projection, where a returned
  // call is a column. With upper(n.name) AS u among the items, upper(n.name) = 'X' becomes u =
  // 'X'.
  if (const auto* b = c.get_if<ast::BinaryExpression>(); b && b->left && b->right)
    return ast::Expression::binary(resolve_having_expression_with_aliases(*b->left, ret), b->operator_,
                                   resolve_having_expression_with_aliases(*b->right, ret));
  if (const auto* u = c.get_if<ast::UnaryExpression>(); u && u->expression)
    return ast::Expression::unary(u->operator_, resolve_having_expression_with_aliases(*u->expression, ret));
  if (const auto* f = c.get_if<ast::FunctionCall>()) {
    for (const auto& it : ret.items) {
      const auto* g = it.expression.get_if<ast::FunctionCall>();
      if (g && it.alias && g->name == f->name && g->arguments.size() == f->arguments.size())
        return ast::Expression::variable(*it.alias);
    }
    std::vector<ast::Expression> args;
    for (const auto& a : f->arguments) args.push_back(resolve_having_expression_with_aliases(a, ret));
    return ast::FunctionCall{f->name, f->distinct, std::move(args), f->location};
  }
  return copy_expr(c);
}

// True for an aggregate at any depth of the forms below, so COUNT(n) + 1 is an aggregate
// expression and upper(n.name) is not. Other forms answer false without being searched.
bool QueryPlanner::is_aggregate_expression(const ast::Expression& e) {
  if (aggregate_function_of(e)) return true;
  if (const auto* b = e.get_if<ast::BinaryExpression>())
    return (b->left && is_aggregate_expression(*b->left)) || (b->right && is_aggregate_expression(*b->right));
  if (const auto* u = e.get_if<ast::UnaryExpression>()) return u->expression && is_aggregate_expression(*u->expression);
  if (const auto* c = e.get_if<ast::FunctionCall>())
    return std::any_of(c->arguments.begin(), c->arguments.end(), [](const auto& a) { return is_aggregate_expression(a); });
  if (const auto* k = e.get_if<ast::CastExpression>()) return k->expression && is_aggregate_expression(*k->expression);
  return false;
}

void QueryPlanner::collect_non_aggregate_subexpressions(const ast::Expression& e, std::vector<Expr>& out) {
  // Arguments of an aggregate are folded within a group, so they must not become keys.
  if (aggregate_function_of(e)) return;
  // A mixed expression is split: n.age + COUNT(n) contributes n.age alone, because the whole can
  // be computed only after the folding.
  if (is_aggregate_expression(e)) {
    if (const auto* b = e.get_if<ast::BinaryExpression>()) {
      collect_non_aggregate_subexpressions(*b->left, out);
      collect_non_aggregate_subexpressions(*b->right, out);
    } else if (const auto* u = e.get_if<ast::UnaryExpression>()) {
      collect_non_aggregate_subexpressions(*u->expression, out);
    } else if (const auto* c = e.get_if<ast::FunctionCall>()) {
      for (const auto& a : c->arguments) collect_non_aggregate_subexpressions(a, out);
    } else if (const auto* k = e.get_if<ast::CastExpression>()) {
      collect_non_aggregate_subexpressions(*k->expression, out);
    }
    return;
  }
  if (e.get_if<ast::Literal>() || e.get_if<ast::Parameter>()) return;  // a constant groups nothing
  // A part free of aggregates is taken whole: upper(n.city) is one key, not n.city. Equal keys
  // from two items are both kept.
  out.push_back(Expr(copy_expr(e)));
}

void QueryPlanner::extract_pattern_variables(const std::vector<ast::PatternElement>& elements, VariableContext& ctx) {
  for (const auto& e : elements) {
    if (const auto* n = e.get_if<ast::Node>(); n && n->identifier)
      ctx.insert_or_assign(*n->identifier, VariableInfo{*n->identifier, n->labels, {}, EntityType::Node});
    if (const auto* ed = e.get_if<ast::Edge>(); ed && ed->identifier)
      ctx.insert_or_assign(*ed->identifier, VariableInfo{*ed->identifier, ed->labels, {}, EntityType::Edge});
  }
}

// Takes over only name and entity type; labels are left empty, unlike in the context.
void QueryPlanner::populate_plan_variables_from_context(LogicalPlan& plan, const VariableContext& ctx) {
  for (const auto& [name, info] : ctx) plan.variables.insert_or_assign(name, VariableInfo{name, {}, {}, info.entity_type});
}

// Whether the walk from `n` through filters, projections, sorts, DISTINCT, joins (left, then right)
// and, with `through_limit`, LIMIT reaches a node of kind Target.
template <class Target>
static bool reaches(const LogicalNode& n, bool through_limit) {
  if (n.get_if<Target>()) return true;
  if (const auto* f = n.get_if<logical::Filter>()) return reaches<Target>(*f->input, through_limit);
  if (const auto* p = n.get_if<logical::Project>()) return reaches<Target>(*p->input, through_limit);
  if (const auto* s = n.get_if<logical::Sort>()) return reaches<Target>(*s->input, through_limit);
  if (const auto* d = n.get_if<logical::Distinct>()) return reaches<Target>(*d->input, through_limit);
  if (const auto* l = n.get_if<logical::Limit>(); l && through_limit) return reaches<Target>(*l->input, through_limit);
  if (const auto* j = n.get_if<logical::Join>())
    return reaches<Target>(*j->left, through_limit) || reaches<Target>(*j->right, through_limit);
  return false;
}

bool QueryPlanner::contains_aggregation(const LogicalNode& n) { return reaches<logical::Aggregate>(n, true); }
// The flag makes no difference to this search, since a LIMIT is itself the target and is
// recognised before the walk could go through it.
bool QueryPlanner::contains_limit(const LogicalNode& n) { return reaches<logical::Limit>(n, false); }

}  // namespace zazazizid::plan
