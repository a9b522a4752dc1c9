#pragma once
// EXPLAIN: the record of one traced planning run and its text renderings.
//   format_trace       the step report with the logical and physical listings and a summary;
//   format_graph_plan  the summary with the physical plan drawn as a tree (box-drawing prefixes);
//   format_logical_plan / format_physical_plan  indented listings of a subtree.
// The tracer reads a monotonic clock that tests may replace.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zazazizid/planner/cost.hpp"
#include "zazazizid/planner/plan.hpp"

namespace zazazizid::plan {

#define PLAN_V_PlanningPhase(V) \
  V(Parsing) V(LogicalPlanGeneration) V(LogicalOptimization) V(PhysicalPlanGeneration) V(PhysicalOptimization) V(CostEstimation)
ZZ_ENUM(PlanningPhase, PLAN_V_PlanningPhase)

struct TraceMetadata {
  std::optional<std::uint64_t> estimated_rows;
  std::optional<double> estimated_cost;
  std::optional<std::string> optimization;
};

struct TraceStep {
  PlanningPhase phase = PlanningPhase::Parsing;
  std::string description;
  std::chrono::nanoseconds duration{0};
  std::optional<CostEstimate> cost_estimate;
  TraceMetadata metadata;
};

struct PlanTracer {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  Clock clock;
  std::vector<TraceStep> steps;
  std::chrono::steady_clock::time_point start_time;
  std::optional<std::chrono::steady_clock::time_point> step_start;

  explicit PlanTracer(Clock c = [] { return std::chrono::steady_clock::now(); })
      : clock(std::move(c)), start_time(clock()) {}
  void start_step() { step_start = clock(); }
  // A step that starts and ends at once.
  void trace_step(PlanningPhase phase, std::string description, TraceMetadata metadata);
  // Ends the step in progress (zero duration when none was started).
  void end_step(PlanningPhase phase, std::string description, std::optional<CostEstimate> cost, TraceMetadata metadata);
};

struct PlanTrace {
  PhysicalPlan physical_plan;
  std::vector<TraceStep> steps;
  LogicalPlan logical_plan;
  std::chrono::nanoseconds total_duration{0};

  std::string format_trace() const;
  std::string format_graph_plan() const;
  static std::string format_logical_plan(const LogicalNode& node, std::size_t depth);
  static std::string format_physical_plan(const PhysicalNode& node, std::size_t depth);
  static void format_plan_node(const PhysicalNode& node, std::string& out, std::size_t depth, bool is_last);
};

// Milliseconds of a duration as a float.
double duration_ms(std::chrono::nanoseconds d);

}  // namespace zazazizid::plan
