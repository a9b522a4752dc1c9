// Logical optimization (filter below union, subquery unnesting), physical planning, index avoidance
// and the planning entry point.
#include "planner/internal.hpp"
#include "zazazizid/planner/planner.hpp"

namespace zazazizid::plan {
namespace {
// plan_query drives the stages in a fixed order: logical plan, filter pushdown, subquery
// unnesting, text-search rewrite, physical plan and, where avoid_index_scan is set, replacement of
// index operators. The tree rewrites take a node by value, rewrite its children in place, then
// return it or a replacement, so each stage owns the tree while it works. The first failure ends
// planning and its error is returned.
template <class T>
bool is(const LogicalNode& n) {
  return n.get_if<T>() != nullptr;
}

// Replaces a child by its rewrite; a failure is kept in `err` and answered with false.
template <class Node, class Rewrite>
bool rewrite_child(Own<Node>& c, Rewrite&& rewrite, std::optional<PlanningError>& err) {
  // The child is taken out while it is rewritten and is not put back on failure, so a caller that
  // gets false must give up the whole node.
  auto r = rewrite(c.take());
  if (!r) {
    err = r.error();
    return false;
  }
  c = Own<Node>(std::move(*r));
  return true;
}
template <class Node, class Rewrite>
bool rewrite_all(std::vector<Node>& nodes, Rewrite&& rewrite, std::optional<PlanningError>& err) {
  // Stops at the first failure, leaving earlier entries rewritten and later ones not; here too the
  // caller must then discard the node.
  for (auto& n : nodes) {
    auto r = rewrite(std::move(n));
    if (!r) {
      err = r.error();
      return false;
    }
    n = std::move(*r);
  }
  return true;
}
}  // namespace

Planned<LogicalPlan> QueryPlanner::optimize_logical_plan(LogicalPlan plan) const {
  if (optimization_level == OptimizationLevel::None) return plan;
  auto root = optimize_logical_node(std::move(plan.root));
  if (!root) return std::unexpected(root.error());
  plan.root = std::move(*root);
  return apply_subquery_unnesting(std::move(plan));
}

Planned<LogicalNode> QueryPlanner::optimize_logical_node(LogicalNode node) {
  using namespace logical;
  std::optional<PlanningError> err;
  // True means the child was rewritten; only on false does err hold a value.
  auto fail_from = [&](LChild& c) { return rewrite_child(c, optimize_logical_node, err); };
  if (auto* f = node.get_if<Filter>()) {
    if (!fail_from(f->input)) return std::unexpected(*err);
    // The input is optimized before this test, so stacked filters sink one by one: the inner one
    // turns the input into a Union, which the outer one then meets. Each branch gets its own copy
    // of the condition: Filter over Union(A, B) becomes Union(Filter A, Filter B) with the ALL
    // flag kept.
    if (auto* u = f->input->get_if<Union>()) {
      std::vector<LogicalNode> branches;
      for (auto& b : u->inputs) branches.push_back(Filter{f->condition, LChild(std::move(b))});
      return LogicalNode(Union{std::move(branches), u->all});
    }
    if (auto* j = f->input->get_if<Join>()) {
      if (!fail_from(j->left) || !fail_from(j->right)) return std::unexpected(*err);
    }
    return node;
  }
  // Grouped by the fields that hold children. Node kinds not listed, the subquery forms among
  // them, are returned with nothing below them rewritten.
  bool ok = std::visit(
      [&](auto& a) -> bool {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Expand> || std::is_same_v<T, PathTraversal> || std::is_same_v<T, Project> ||
                      std::is_same_v<T, Aggregate> || std::is_same_v<T, Having> || std::is_same_v<T, Sort> ||
                      std::is_same_v<T, Distinct> || std::is_same_v<T, Limit> || std::is_same_v<T, GenericFunction>) {
          return fail_from(a.input);
        } else if constexpr (std::is_same_v<T, Join> || std::is_same_v<T, Intersect> || std::is_same_v<T, Except>) {
          return fail_from(a.left) && fail_from(a.right);
        } else if constexpr (std::is_same_v<T, Union>) {
          return rewrite_all(a.inputs, optimize_logical_node, err);
        } else {
          return true;
        }
      },
      node.v);
  if (!ok) return std::unexpected(*err);
  return node;
}

// ---- Subquery unnesting -------------------------------------------------------------------------
Planned<LogicalPlan> QueryPlanner::apply_subquery_unnesting(LogicalPlan plan) {
  auto root = unnest_subqueries_in_node(std::move(plan.root));
  if (!root) return std::unexpected(root.error());
  // Starts a new plan from the root alone. The variable table is not carried over, and
  // create_physical_plan reads only the root.
  return LogicalPlan(std::move(*root));
}

Planned<ast::Expression> QueryPlanner::build_correlation_condition(const Texts& outer) {
  if (outer.empty()) return std::unexpected(PlanningError::invalid("No correlation variables for join"));
  // The prefixes name the two sides: for p the condition reads outer.p = inner.p, and outer_scan
  // binds the name outer to match.
  return ast::Expression::binary(ast::Expression::variable("outer." + outer[0]), ast::Operator::Equal,
                                 ast::Expression::variable("inner." + outer[0]));
}

namespace {
// Says when a subquery must not become a join. Without outer variables there is nothing to join
// on. An aggregate or a LIMIT works anew for each outer row: LIMIT 1 keeps one row each time, but
// as one side of a join it would keep one in total.
bool stays(const Texts& outer, const LogicalNode& sub) {
  return outer.empty() || QueryPlanner::contains_aggregation(sub) || QueryPlanner::contains_limit(sub);
}
bool in_shape_accepts(const LogicalNode& n) {
  if (is<logical::NodeScan>(n) || is<logical::Distinct>(n)) return true;
  if (const auto* f = n.get_if<logical::Filter>()) return in_shape_accepts(*f->input);
  if (const auto* p = n.get_if<logical::Project>()) return in_shape_accepts(*p->input);
  if (const auto* s = n.get_if<logical::Sort>()) return in_shape_accepts(*s->input);
  if (const auto* l = n.get_if<logical::Limit>()) return in_shape_accepts(*l->input);
  return false;
}
LogicalNode outer_scan() { return logical::NodeScan{"outer", {}, std::nullopt}; }
}  // namespace

Planned<LogicalNode> QueryPlanner::unnest_subqueries_in_node(LogicalNode node) {
  using namespace logical;
  auto visit = [](LChild& c) -> std::optional<PlanningError> {
    std::optional<PlanningError> err;
    rewrite_child(c, unnest_subqueries_in_node, err);
    return err;
  };
  // The search goes down through filters, projections, joins and subqueries that stay; below other
  // kinds of node a subquery is left as it is.
  if (auto* f = node.get_if<Filter>()) {
    if (auto e = visit(f->input)) return std::unexpected(*e);
    return node;
  }
  if (auto* p = node.get_if<Project>()) {
    if (auto e = visit(p->input)) return std::unexpected(*e);
    return node;
  }
  if (auto* j = node.get_if<Join>()) {
    if (auto e = visit(j->left)) return std::unexpected(*e);
    if (auto e = visit(j->right)) return std::unexpected(*e);
    return node;
  }
  // EXISTS becomes a semi join, which keeps an outer row with at least one match, and NOT EXISTS
  // an anti join, which keeps one with none; neither multiplies outer rows.
  auto exists_rule = [&](auto& s, JoinType t) -> Planned<LogicalNode> {
    if (stays(s.outer_variables, *s.subquery)) {
      if (auto e = visit(s.subquery)) return std::unexpected(*e);
      // node is captured by reference, so it has to be moved explicitly; s refers into it and must
      // not be used afterwards.
      return std::move(node);
    }
    auto cond = build_correlation_condition(s.outer_variables);
    if (!cond) return std::unexpected(cond.error());
    return LogicalNode(Join{t, Expr(std::move(*cond)), LChild(outer_scan()), std::move(s.subquery), {}});
  };
  if (auto* s = node.get_if<ExistsSubquery>()) return exists_rule(*s, JoinType::LeftSemi);
  if (auto* s = node.get_if<NotExistsSubquery>()) return exists_rule(*s, JoinType::LeftAnti);
  if (auto* s = node.get_if<InSubquery>()) {
    if (stays(s->outer_variables, *s->subquery) || !in_shape_accepts(*s->subquery)) {
      if (auto e = visit(s->subquery)) return std::unexpected(*e);
      return node;
    }
    auto cond = build_correlation_condition(s->outer_variables);
    if (!cond) return std::unexpected(cond.error());
    // IN needs both tests on one pair of rows, so the correlation and the IN expression are joined
    // by AND.
    auto joined = ast::Expression::binary(std::move(*cond), ast::Operator::And, std::move(s->expression.v));
    return LogicalNode(Join{JoinType::Inner, Expr(std::move(joined)), LChild(outer_scan()), std::move(s->subquery), {}});
  }
  return node;
}

// ---- Physical planning and index avoidance ------------------------------------------------------
Planned<PhysicalPlan> QueryPlanner::create_physical_plan(LogicalPlan plan) const {
  return PhysicalPlan(PhysicalPlan::consume_logical_node(std::move(plan.root)));
}

Planned<PhysicalNode> QueryPlanner::logical_to_physical_node(const LogicalNode& node) { return reduced_physical(node); }

Planned<PhysicalNode> QueryPlanner::transform_node_disable_indexes(PhysicalNode node) {
  using namespace physical;
  std::optional<PlanningError> err;
  auto visit = [&](PChild& c) { return rewrite_child(c, transform_node_disable_indexes, err); };
  // A lookup of a pinned text reads the index of property texts, which every graph keeps: only a
  // label index scan is avoided.
  if (auto* s = node.get_if<NodeIndexScan>(); s && !pins_text(s->properties))
    return PhysicalNode(NodeSeqScan{std::move(s->variable), std::move(s->labels), std::move(s->properties),
                                    s->estimated_rows, static_cast<double>(s->estimated_rows) * 0.1});
  if (auto* e = node.get_if<IndexedExpand>()) {
    if (!visit(e->input)) return std::unexpected(*err);
    // Computed before e is moved into the call. At 0.3 per estimated row, 1000 rows cost 300.
    const double cost = static_cast<double>(e->estimated_rows) * 0.3;
    return hash_expand_of(std::move(*e), cost);
  }
  // The row estimate stays while the cost is multiplied by fifteen: an index cost of 4 becomes 60.
  if (auto* g = node.get_if<GraphIndexScan>())
    return PhysicalNode(NodeSeqScan{"graph_fallback", {"*"}, std::move(g->parameters), g->estimated_rows, g->estimated_cost * 15.0});
  if (auto* j = node.get_if<IndexJoin>()) {
    // Both sides are rewritten before they are moved into the new join, so index operators below
    // it are dealt with too. A cost of 10 becomes 50.
    if (!visit(j->left) || !visit(j->right)) return std::unexpected(*err);
    return PhysicalNode(NestedLoopJoin{j->join_type, std::move(j->join_condition), std::move(j->left), std::move(j->right),
                                       {}, {}, j->estimated_rows, j->estimated_cost * 5.0});
  }
  // These operators stay what they are; only their children change, and their own cost figures are
  // not recalculated.
  const bool ok = std::visit(
      [&](auto& a) -> bool {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, PathTraversal> || std::is_same_v<T, Filter> || std::is_same_v<T, Project> ||
                      std::is_same_v<T, HashAggregate> || std::is_same_v<T, SortAggregate> || std::is_same_v<T, Having> ||
                      std::is_same_v<T, ExternalSort> || std::is_same_v<T, InMemorySort> || std::is_same_v<T, Distinct> ||
                      std::is_same_v<T, Limit>) {
          return visit(a.input);
        } else if constexpr (std::is_same_v<T, HashJoin>) {
          return visit(a.build) && visit(a.probe);
        } else if constexpr (std::is_same_v<T, NestedLoopJoin> || std::is_same_v<T, SortMergeJoin> ||
                             std::is_same_v<T, Intersect> || std::is_same_v<T, Except>) {
          return visit(a.left) && visit(a.right);
        } else if constexpr (std::is_same_v<T, UnionAll>) {
          return rewrite_all(a.inputs, transform_node_disable_indexes, err);
        } else if constexpr (std::is_same_v<T, ExistsSubquery> || std::is_same_v<T, NotExistsSubquery> ||
                             std::is_same_v<T, InSubquery> || std::is_same_v<T, NotInSubquery> ||
                             std::is_same_v<T, ScalarSubquery>) {
          return visit(a.subplan);
        } else if constexpr (std::is_same_v<T, Unwind>) {
          // An UNWIND without an input is complete as it is and counts as success.
          return !a.input || visit(*a.input);
        } else {
          return true;
        }
      },
      node.v);
  if (!ok) return std::unexpected(*err);
  return node;
}

Planned<PhysicalPlan> QueryPlanner::plan_query(const ast::Document& doc) {
  const auto* q = doc.statement.get_if<ast::Query>();
  if (!q) return std::unexpected(PlanningError::invalid("Document does not contain a query statement"));
  auto logical = create_logical_plan(*q);
  if (!logical) return std::unexpected(logical.error());
  auto optimized = optimize_logical_plan(std::move(*logical));
  if (!optimized) return std::unexpected(optimized.error());
  // Runs on the optimized logical tree, before physical operators are chosen, and gives back a
  // root in place of the one it took.
  const IndexAwareOptimizer text_search(cost_model);
  auto root = text_search.transform_text_search_node(std::move(optimized->root));
  if (!root) return std::unexpected(root.error());
  optimized->root = std::move(*root);
  auto physical = create_physical_plan(std::move(*optimized));
  if (!physical || !avoid_index_scan) return physical;
  auto rewritten = transform_node_disable_indexes(std::move(physical->root));
  if (!rewritten) return std::unexpected(rewritten.error());
  return PhysicalPlan(std::move(*rewritten));
}

}  // namespace zazazizid::plan
