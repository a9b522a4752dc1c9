// The traced planning run and the EXPLAIN texts.
#include "zazazizid/planner/trace.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "zazazizid/planner/planner.hpp"

namespace zazazizid::plan {

double duration_ms(std::chrono::nanoseconds d) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = (d - secs).count();
  return (static_cast<double>(nanos) / 1e9 + static_cast<double>(secs.count())) * 1000.0;
}

void PlanTracer::trace_step(PlanningPhase phase, std::string description, TraceMetadata metadata) {
  steps.push_back(TraceStep{phase, std::move(description), std::chrono::nanoseconds(0), std::nullopt, std::move(metadata)});
  step_start.reset();
}

void PlanTracer::end_step(PlanningPhase phase, std::string description, std::optional<CostEstimate> cost,
                          TraceMetadata metadata) {
  std::chrono::nanoseconds d(0);
  if (step_start) d = std::chrono::duration_cast<std::chrono::nanoseconds>(clock() - *step_start);
  steps.push_back(TraceStep{phase, std::move(description), d, std::move(cost), std::move(metadata)});
  step_start.reset();
}

Planned<PlanTrace> QueryPlanner::plan_query_with_trace(const ast::Document& doc) {
  PlanTracer tracer(clock);
  tracer.trace_step(PlanningPhase::Parsing, "Parse GQL query into AST", {});
  const auto* q = doc.statement.get_if<ast::Query>();
  if (!q) return std::unexpected(PlanningError::invalid("Document does not contain a query statement"));

  tracer.start_step();
  auto logical = create_logical_plan(*q);
  if (!logical) return std::unexpected(logical.error());
  tracer.end_step(PlanningPhase::LogicalPlanGeneration, "Logical plan created successfully", std::nullopt,
                  {logical->root.estimate_cardinality(), 0.0, std::nullopt});

  tracer.start_step();
  auto optimized = optimize_logical_plan(*logical);
  if (!optimized) return std::unexpected(optimized.error());
  const std::string level(optimization_level_name(optimization_level));
  tracer.end_step(PlanningPhase::LogicalOptimization, fmt::format("Applied {} optimization level", level), std::nullopt,
                  {std::nullopt, std::nullopt, level});

  tracer.start_step();
  auto physical = create_physical_plan(*optimized);
  if (!physical) return std::unexpected(physical.error());
  tracer.end_step(PlanningPhase::PhysicalPlanGeneration, "Physical plan generated with operator selection",
                  cost_model.estimate_node_cost(physical->root), {physical->estimated_rows, physical->estimated_cost, std::nullopt});

  tracer.start_step();
  if (avoid_index_scan) {
    auto rewritten = transform_node_disable_indexes(std::move(physical->root));
    if (!rewritten) return std::unexpected(rewritten.error());
    physical = PhysicalPlan(std::move(*rewritten));
  }
  tracer.end_step(PlanningPhase::PhysicalOptimization,
                  fmt::format("Physical optimization complete (avoid_index_scan: {})", avoid_index_scan),
                  cost_model.estimate_node_cost(physical->root), {physical->estimated_rows, physical->estimated_cost, std::nullopt});
  tracer.trace_step(PlanningPhase::CostEstimation, fmt::format("Final cost estimation: {:.2f}", physical->estimated_cost),
                    {physical->estimated_rows, physical->estimated_cost, std::nullopt});

  const auto total = std::chrono::duration_cast<std::chrono::nanoseconds>(clock() - tracer.start_time);
  return PlanTrace{std::move(*physical), std::move(tracer.steps), std::move(*optimized), total};
}

// ---- Renderings ---------------------------------------------------------------------------------
namespace {
std::string joined(const Texts& t, std::string_view sep) { return fmt::format("{}", fmt::join(t, sep)); }
std::string opt_u64(const OptU64& o) { return o ? fmt::format("Some({})", *o) : std::string("None"); }
}  // namespace

std::string PlanTrace::format_trace() const {
  std::string o = fmt::format("Query Plan Trace (total: {:.2f}ms)\n", duration_ms(total_duration));
  o += std::string(50, '=') + "\n";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    o += fmt::format("{}. {} ({:.2f}ms)\n", i + 1, s.description, duration_ms(s.duration));
    o += fmt::format("   Phase: {}\n", name_of(s.phase));
    if (s.cost_estimate) {
      const auto& c = *s.cost_estimate;
      o += fmt::format("   Cost: {:.2f}\n", c.cpu_cost + 10 * c.io_cost + 0.1 * c.memory_cost + 5 * c.network_cost);
    }
    if (s.metadata.estimated_rows) o += fmt::format("   Estimated rows: {}\n", *s.metadata.estimated_rows);
    if (s.metadata.optimization) o += fmt::format("   Optimization: {}\n", *s.metadata.optimization);
    o += "\n";
  }
  o += "Logical Plan:\n" + std::string(20, '-') + "\n" + format_logical_plan(logical_plan.root, 0) + "\n";
  o += "Physical Plan:\n" + std::string(20, '-') + "\n" + format_physical_plan(physical_plan.root, 0) + "\n";
  o += "Summary:\n" + std::string(20, '-') + "\n";
  o += fmt::format("Total estimated cost: {:.2f}\n", physical_plan.estimated_cost);
  o += fmt::format("Estimated rows: {}\n", physical_plan.estimated_rows);
  o += fmt::format("Planning steps: {}\n", steps.size());
  return o;
}

std::string PlanTrace::format_physical_plan(const PhysicalNode& node, std::size_t depth) {
  using namespace physical;
  const std::string indent(2 * depth, ' ');
  std::string o = indent;
  const PhysicalNode* child = nullptr;
  const auto est = [&] { return fmt::format(" [rows={}, cost={:.2f}]\n", node.estimated_rows(), node.estimated_cost()); };
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, NodeSeqScan> || std::is_same_v<T, NodeIndexScan> || std::is_same_v<T, EdgeSeqScan>) {
          o += fmt::format("{}({}:{})", T::kName, a.variable, joined(a.labels, "|")) + est();
        } else if constexpr (std::is_same_v<T, IndexedExpand> || std::is_same_v<T, HashExpand>) {
          o += fmt::format("{}({} -> {}:{})", T::kName, a.from_variable, a.to_variable, joined(a.edge_labels, "|")) + est();
          child = &*a.input;
        } else if constexpr (std::is_same_v<T, Filter>) {
          o += fmt::format("Filter(sel={:.2f})", a.selectivity) + est();
          child = &*a.input;
        } else if constexpr (std::is_same_v<T, Project> || std::is_same_v<T, ExternalSort> || std::is_same_v<T, InMemorySort>) {
          o += fmt::format("{}({} cols)", T::kName, a.expressions.size()) + est();
          child = &*a.input;
        } else if constexpr (std::is_same_v<T, Limit>) {
          o += fmt::format("Limit({}, {})", a.count, opt_u64(a.offset)) + est();
          child = &*a.input;
        } else if constexpr (std::is_same_v<T, ExistsSubquery> || std::is_same_v<T, NotExistsSubquery>) {
          o += fmt::format("{}{}", T::kName, a.optimized ? " (early-term)" : "") + est();
          child = &*a.subplan;
        } else if constexpr (std::is_same_v<T, InSubquery> || std::is_same_v<T, NotInSubquery>) {
          o += fmt::format("{}({})", T::kName, debug_expr(*a.expression)) + est();
          child = &*a.subplan;
        } else if constexpr (std::is_same_v<T, ScalarSubquery>) {
          o += "ScalarSubquery" + est();
          child = &*a.subplan;
        } else if constexpr (std::is_same_v<T, SingleRow>) {
          o += "SingleRow()" + est();
        } else {
          o += "Other(" + debug_string(node) + ")\n";
        }
      },
      node.v);
  if (child) o += format_physical_plan(*child, depth + 1);
  return o;
}

std::string PlanTrace::format_logical_plan(const LogicalNode& node, std::size_t depth) {
  using namespace logical;
  std::string o(2 * depth, ' ');
  const LogicalNode* child = nullptr;
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, NodeScan> || std::is_same_v<T, EdgeScan>) {
          o += fmt::format("{}({}:{})\n", T::kName, a.variable, joined(a.labels, "|"));
        } else if constexpr (std::is_same_v<T, Expand>) {
          o += fmt::format("Expand({} -> {}:{})\n", a.from_variable, a.to_variable, joined(a.edge_labels, "|"));
          child = &*a.input;
        } else if constexpr (std::is_same_v<T, Filter>) {
          o += fmt::format("Filter({})\n", debug_expr(*a.condition));
          child = &*a.input;
        } else if constexpr (std::is_same_v<T, Project> || std::is_same_v<T, Sort>) {
          o += fmt::format("{}({} cols)\n", T::kName, a.expressions.size());
          child = &*a.input;
        } else if constexpr (std::is_same_v<T, Limit>) {
          o += fmt::format("Limit({}, {})\n", a.count, opt_u64(a.offset));
          child = &*a.input;
        } else if constexpr (std::is_same_v<T, SingleRow>) {
          o += "SingleRow()\n";
        } else {
          o += "Other(" + debug_string(node) + ")\n";
        }
      },
      node.v);
  if (child) o += format_logical_plan(*child, depth + 1);
  return o;
}

void PlanTrace::format_plan_node(const PhysicalNode& node, std::string& out, std::size_t depth, bool is_last) {
  using namespace physical;
  std::string prefix;
  if (depth > 0) {
    for (std::size_t i = 1; i < depth; ++i) prefix += "\u2502   ";
    prefix += is_last ? "\u2514\u2500\u2500 " : "\u251c\u2500\u2500 ";
  }
  const std::string detail(prefix.size(), ' ');
  const auto est = fmt::format(" \u2192 {} rows, cost: {:.1f}", node.estimated_rows(), node.estimated_cost());
  auto main = [&](const std::string& text) { out += prefix + text + "\n"; };
  auto line = [&](const std::string& text) { out += detail + "    " + text + "\n"; };
  auto below = [&](const PhysicalNode& c, bool last = true) { format_plan_node(c, out, depth + 1, last); };
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, NodeSeqScan>) {
          main(fmt::format("NodeScan[{}:{}]", a.variable, joined(a.labels, "|")) + est);
          line("Variables: " + a.variable);
          if (!a.labels.empty()) line("Labels: " + joined(a.labels, ", "));
        } else if constexpr (std::is_same_v<T, NodeIndexScan>) {
          main(fmt::format("NodeIndexScan[{}:{}]", a.variable, joined(a.labels, "|")) + est);
          line("Variables: " + a.variable);
          line(fmt::format("Index: {} labels", a.labels.size()));
        } else if constexpr (std::is_same_v<T, EdgeSeqScan>) {
          main(fmt::format("EdgeScan[{}:{}]", a.variable, joined(a.labels, "|")) + est);
          line("Variables: " + a.variable);
        } else if constexpr (std::is_same_v<T, IndexedExpand> || std::is_same_v<T, HashExpand>) {
          main(fmt::format("{}[{} \u2192 {}:{}]", T::kName, a.from_variable, a.to_variable, joined(a.edge_labels, "|")) + est);
          line(fmt::format("Expand: {} \u2192 {} via {}", a.from_variable, a.to_variable, joined(a.edge_labels, ", ")));
          line(std::is_same_v<T, IndexedExpand> ? "Method: Index lookup" : "Method: Hash join");
          below(*a.input);
        } else if constexpr (std::is_same_v<T, Filter>) {
          const std::string cond = debug_expr(*a.condition);
          main(fmt::format("Filter[{}]", cond) + est);
          line(fmt::format("Selectivity: {:.1f}% ({:.3f})", a.selectivity * 100, a.selectivity));
          line("Condition: " + cond);
          below(*a.input);
        } else if constexpr (std::is_same_v<T, Project>) {
          main(fmt::format("Project[{} columns]", a.expressions.size()) + est);
          line(fmt::format("Output: {} expressions", a.expressions.size()));
          below(*a.input);
        } else if constexpr (std::is_same_v<T, UnionAll>) {
          main(fmt::format("{}[{} inputs]", a.all ? "UNION ALL" : "UNION", a.inputs.size()) + est);
          line(fmt::format("Deduplication: {}", a.all ? "Disabled" : "Enabled"));
          line("Inputs:");
          for (std::size_t i = 0; i < a.inputs.size(); ++i) below(a.inputs[i], i + 1 == a.inputs.size());
        } else if constexpr (std::is_same_v<T, Intersect> || std::is_same_v<T, Except>) {
          const char* word = std::is_same_v<T, Intersect> ? "INTERSECT" : "EXCEPT";
          main(fmt::format("{}{}", word, a.all ? " ALL" : "") + est);
          line(fmt::format("Deduplication: {}", a.all ? "Disabled" : "Enabled"));
          line("Left input:");
          below(*a.left, false);
          line("Right input:");
          below(*a.right);
        } else if constexpr (std::is_same_v<T, ExternalSort> || std::is_same_v<T, InMemorySort>) {
          main(fmt::format("Sort[{} columns]", a.expressions.size()) + est);
          line(std::is_same_v<T, ExternalSort> ? "Method: External (disk-based)" : "Method: In-memory");
          line(fmt::format("Columns: {}", a.expressions.size()));
          below(*a.input);
        } else if constexpr (std::is_same_v<T, Limit>) {
          const std::string off = a.offset ? fmt::format(" OFFSET {}", *a.offset) : std::string();
          main(fmt::format("Limit[{}{}]", a.count, off) + est);
          line(fmt::format("Limit: {}{}", a.count, off));
          below(*a.input);
        } else if constexpr (std::is_same_v<T, ExistsSubquery> || std::is_same_v<T, NotExistsSubquery>) {
          main(fmt::format("{}{}", std::is_same_v<T, ExistsSubquery> ? "EXISTS" : "NOT EXISTS",
                           a.optimized ? " (early-term)" : "") + est);
          line(fmt::format("Optimization: {}", a.optimized ? "Early termination" : "Full evaluation"));
          below(*a.subplan);
        } else if constexpr (std::is_same_v<T, InSubquery> || std::is_same_v<T, NotInSubquery>) {
          main(std::string(std::is_same_v<T, InSubquery> ? "IN SUBQUERY" : "NOT IN SUBQUERY") + est);
          line("Expression: " + debug_expr(*a.expression));
          below(*a.subplan);
        } else if constexpr (std::is_same_v<T, ScalarSubquery>) {
          main("SCALAR SUBQUERY" + est);
          line("Returns: Single value");
          below(*a.subplan);
        } else if constexpr (std::is_same_v<T, SingleRow>) {
          main("SingleRow[]" + est);
          line("Operation: Produces exactly one empty row");
        } else {
          main("Other[" + debug_string(node) + "]");
        }
      },
      node.v);
}

std::string PlanTrace::format_graph_plan() const {
  std::string o = "Query Plan Summary\n" + std::string(50, '=') + "\n";
  o += fmt::format("Total Cost: {:.1f} | Estimated Rows: {} | Planning Time: {:.1f}ms\n\n", physical_plan.estimated_cost,
                   physical_plan.estimated_rows, duration_ms(total_duration));
  o += "Execution Plan\n" + std::string(50, '=') + "\n";
  format_plan_node(physical_plan.root, o, 0, true);
  if (!steps.empty()) {
    o += "\nPlanning Steps\n" + std::string(30, '-') + "\n";
    for (std::size_t i = 0; i < steps.size(); ++i)
      o += fmt::format("{}. {} ({:.1f}ms)\n", i + 1, steps[i].description, duration_ms(steps[i].duration));
  }
  return o;
}

}  // namespace zazazizid::plan
