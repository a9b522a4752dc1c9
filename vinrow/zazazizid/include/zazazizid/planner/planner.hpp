#pragma once
// The query planner: a parsed query in, a physical plan out, through these stages in order:
//   1. logical planning (create_logical_plan): each query form becomes a logical tree;
//   2. logical optimization (optimize_logical_plan): a filter moves below a union, then correlated
//      EXISTS / NOT EXISTS / IN subquery nodes become joins (subquery unnesting);
//   3. the text-search rewrite (leaves plans unchanged today; the hook for text indexes);
//   4. physical planning (create_physical_plan): fixed rules and row thresholds pick operators;
//   5. index avoidance (transform_node_disable_indexes) while `avoid_index_scan` is on.
// plan_query_with_trace (trace.hpp) runs the same stages and records each one for EXPLAIN.
//
// A planner is used by one caller at a time (the comma-pattern pipeline keeps run statistics).
#include <chrono>
#include <cstdint>
#include <functional>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "zazazizid/ast/ast.hpp"
#include "zazazizid/planner/cost.hpp"
#include "zazazizid/planner/pattern.hpp"
#include "zazazizid/planner/plan.hpp"

namespace zazazizid::plan {

enum class OptimizationLevel : std::uint8_t { None, Basic, Advanced, Aggressive };
std::string_view optimization_level_name(OptimizationLevel l);

struct PlanningError {
  enum class Kind : std::uint8_t { InvalidQuery, UnsupportedFeature };
  Kind kind = Kind::InvalidQuery;
  std::string message;

  static PlanningError invalid(std::string m) { return {Kind::InvalidQuery, std::move(m)}; }
  static PlanningError unsupported(std::string m) { return {Kind::UnsupportedFeature, std::move(m)}; }
  // "Invalid query structure: {}" or "Unsupported feature: {}".
  std::string display() const;
  friend bool operator==(const PlanningError&, const PlanningError&) = default;
};

template <class T>
using Planned = std::expected<T, PlanningError>;
using VariableContext = std::map<std::string, VariableInfo>;

struct PlanTrace;

class QueryPlanner {
 public:
  Statistics statistics;
  PatternOptimizationPipeline pattern_pipeline;
  CostModel cost_model;
  bool avoid_index_scan = true;
  OptimizationLevel optimization_level = OptimizationLevel::Basic;
  // The monotonic clock of traced runs (EXPLAIN durations).
  std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };

  Planned<PhysicalPlan> plan_query(const ast::Document& doc);
  Planned<PlanTrace> plan_query_with_trace(const ast::Document& doc);

  // Stage 1.
  Planned<LogicalPlan> create_logical_plan(const ast::Query& q);
  Planned<LogicalPlan> create_basic_logical_plan(const ast::BasicQuery& q);
  Planned<LogicalPlan> create_set_operation_plan(const ast::SetOperation& q);
  Planned<LogicalPlan> create_let_logical_plan(const std::vector<ast::VariableDefinition>& defs);
  Planned<LogicalPlan> create_return_logical_plan(const ast::ReturnQuery& q);
  // The MATCH part of a clause with 2 to 10 patterns, connected where the patterns share variables.
  Planned<LogicalPlan> optimize_comma_separated_patterns(const ast::MatchClause& clause, VariableContext& variables);

  // Stage 2.
  Planned<LogicalPlan> optimize_logical_plan(LogicalPlan plan) const;
  static Planned<LogicalNode> optimize_logical_node(LogicalNode node);
  static Planned<LogicalPlan> apply_subquery_unnesting(LogicalPlan plan);
  static Planned<LogicalNode> unnest_subqueries_in_node(LogicalNode node);
  static Planned<ast::Expression> build_correlation_condition(const Texts& outer_variables);

  // Stages 4 and 5.
  Planned<PhysicalPlan> create_physical_plan(LogicalPlan plan) const;
  static Planned<PhysicalNode> logical_to_physical_node(const LogicalNode& node);
  static Planned<PhysicalNode> transform_node_disable_indexes(PhysicalNode node);

  // Helpers of logical planning.
  static std::vector<ProjectExpression> plan_return_clause(const std::vector<ast::ReturnItem>& items);
  static std::vector<Expr> plan_group_clause_with_aliases(const std::vector<ast::Expression>& keys,
                                                          const std::vector<ast::ReturnItem>& items);
  static ast::Expression resolve_having_expression_with_aliases(const ast::Expression& condition,
                                                                const ast::ReturnClause& ret);
  // True when an aggregate call appears anywhere in the expression (not inside subqueries).
  static bool is_aggregate_expression(const ast::Expression& e);
  // The parts of an aggregating expression that are not under an aggregate call; constants are left out.
  static void collect_non_aggregate_subexpressions(const ast::Expression& e, std::vector<Expr>& out);
  static void extract_pattern_variables(const std::vector<ast::PatternElement>& elements, VariableContext& context);
  static void populate_plan_variables_from_context(LogicalPlan& plan, const VariableContext& context);
  static bool contains_aggregation(const LogicalNode& n);
  static bool contains_limit(const LogicalNode& n);
};

// The text-search rewrite of stage 3: returns the tree unchanged (no index is described yet).
class IndexAwareOptimizer {
 public:
  explicit IndexAwareOptimizer(const CostModel& cost_model) : cost_model_(cost_model) {}
  Planned<LogicalNode> transform_text_search_node(LogicalNode node) const { return node; }

 private:
  [[maybe_unused]] const CostModel& cost_model_;
};

}  // namespace zazazizid::plan
