#pragma once
// Comma-separated MATCH patterns: the analysis of how the patterns of one clause connect through
// shared variables, the candidate strategies and their pricing, and the pipeline that decides
// whether a clause is planned as one connected plan. The decision changes only the plan's shape:
// the planner joins patterns on their shared variables either way, so rows never depend on it.
#include <chrono>
#include <expected>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "zazazizid/planner/plan.hpp"

namespace zazazizid::plan {

// Patterns inside strategies are shared, read-only copies of the clause's patterns (one copy per
// analysis, however many candidates hold them).
using PatternAst = std::shared_ptr<const ast::PathPattern>;

// One hop of a linear path: from a variable of one pattern, over an edge, to a variable of the next.
struct TraversalStep {
  std::string from_variable;
  Ast<ast::Edge> edge;
  std::string to_variable;
  double selectivity = 0;
  std::uint64_t target_pattern = 0;  // position of the pattern the hop reaches
};

struct LinearPath {
  PatternAst pattern;
  std::vector<TraversalStep> steps;
  Texts variables;  // every variable bound, once each, first-seen order
  double selectivity = 1.0;

  // Variables: the pattern's element identifiers, then each step's from and to; selectivity: the
  // product of the steps'.
  static LinearPath make(PatternAst pattern, std::vector<TraversalStep> steps);
};

enum class PatternJoinType : std::uint8_t { Inner, LeftOuter, RightOuter, FullOuter };

struct JoinStep {
  Texts join_variables;
  std::uint64_t left_pattern = 0;
  std::uint64_t right_pattern = 0;
  double selectivity = 0;
  PatternJoinType join_type = PatternJoinType::Inner;
};

namespace strategy {
struct PathTraversal {
  LinearPath path;
};
struct HashJoin {
  std::vector<PatternAst> patterns;
  std::vector<JoinStep> join_order;
};
struct NestedLoopJoin {
  std::vector<PatternAst> patterns;
};
struct CartesianProduct {
  std::vector<PatternAst> patterns;
};
}  // namespace strategy
using PatternPlanStrategy =
    std::variant<strategy::PathTraversal, strategy::HashJoin, strategy::NestedLoopJoin, strategy::CartesianProduct>;

struct ExecutionCost {
  double cost = 0;
  std::uint64_t memory_bytes = 0;
  std::uint64_t estimated_rows = 0;
  double confidence = 0;
  // cost + 0.001 x memory + 0.01 x rows: the figure strategies are ranked by.
  double combined() const;
};

// Per-label factors by which one hop multiplies the row count (none are filled yet: every hop
// then uses the factor 2.0).
struct GraphStatistics {
  std::map<std::string, std::uint64_t> node_label_counts;
  std::map<std::string, std::uint64_t> edge_label_counts;
  std::map<std::string, double> edge_label_factors;
  std::map<std::string, double> property_selectivity;
};

class PlanCostEstimator {
 public:
  explicit PlanCostEstimator(GraphStatistics s) : stats_(std::move(s)) {}
  ExecutionCost estimate_cost(const PatternPlanStrategy& s) const;

 private:
  GraphStatistics stats_;
};

struct StatisticsManager {
  GraphStatistics statistics;
  PlanCostEstimator create_cost_estimator() const { return PlanCostEstimator(statistics); }
};

// Index descriptions and settings a caller may hand the analyser; it reads none of them yet.
struct OptimizationContext {
  std::optional<std::uint64_t> max_memory_bytes;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<double> cost_threshold;
  std::optional<bool> prefer_index_scans;
  std::vector<std::string> available_indexes;
  std::map<std::string, std::string> hints;
};

struct PatternOptimizationResult {
  std::string explanation;
  PatternPlanStrategy strategy;
  ExecutionCost estimated_cost;
  bool is_improvement = false;  // the strategy undercuts the Cartesian product by enough
};

class LogicalPatternOptimizer {
 public:
  StatisticsManager statistics;
  std::uint64_t min_patterns = 2;
  std::uint64_t max_patterns = 10;
  double min_improvement = 0.1;
  bool enable_path_traversal = true;
  bool enable_hash_joins = true;
  bool debug = false;

  PatternOptimizationResult optimize_comma_separated_patterns(const std::vector<ast::PathPattern>& patterns) const;
  // The written identifiers of a pattern's elements.
  static std::set<std::string> extract_pattern_variables(const std::vector<ast::PatternElement>& elements);
};

PatternOptimizationResult optimize_match_clause_patterns(const LogicalPatternOptimizer& optimizer,
                                                         const ast::MatchClause& clause,
                                                         const OptimizationContext& context);

// One pipeline run's outcome.
struct OptimizationPipelineResult {
  PhysicalNode optimized_plan;
  std::string reason;
  double cost_improvement_percent = 0;
  double cardinality_improvement_percent = 0;
  double baseline_cost = 0;
  double optimized_cost = 0;
  std::uint64_t baseline_cardinality = 0;
  std::uint64_t optimized_cardinality = 0;
  bool optimization_applied = false;

  // "Optimization reduces cost by ..." or "No significant improvement from optimization".
  std::string summary() const;
};

struct PipelineStatistics {
  std::uint64_t total_optimizations = 0;
  std::uint64_t successful_optimizations = 0;
  std::uint64_t total_time_ms = 0;
  double average_time_ms = 0;
  double success_rate = 0;
  double total_cost_improvement = 0;
  double total_cardinality_improvement = 0;
};

class PatternOptimizationPipeline {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  LogicalPatternOptimizer analyser;
  bool enabled = true;
  bool log_details = false;
  bool fallback_on_error = true;
  double min_improvement_percent = 10.0;
  PipelineStatistics stats;
  Clock clock = [] { return std::chrono::steady_clock::now(); };

  // Runs the analyser over the query's comma-separated clauses and prices its proposals against
  // `reference`; an error text only when a failure is not set to fall back.
  std::expected<OptimizationPipelineResult, std::string> optimize_query(const ast::Query& query,
                                                                        const PhysicalNode& reference);
  static std::vector<ast::MatchClause> extract_match_clauses(const ast::Query& query);
  // The run over clauses given directly (the planner's entry: one clause, no copy of it).
  std::expected<OptimizationPipelineResult, std::string> optimize_clauses(const std::vector<const ast::MatchClause*>& clauses,
                                                                          const PhysicalNode& reference);
};

// The figures the pipeline reads from a physical node: its rows, and its cost for the scan, expand,
// path, filter, project and join kinds (100.0 for the others).
double pipeline_cost(const PhysicalNode& n);

// Join keys of a generated plan: one variable expression per name.
std::vector<ast::Expression> create_join_keys(const Texts& variables);

}  // namespace zazazizid::plan
