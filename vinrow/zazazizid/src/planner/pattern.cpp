// The comma-pattern analyser (connections, chains, candidate strategies) and
// the pipeline run that prices its proposal against the plan of the first
// pattern.
#include "zazazizid/planner/pattern.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/log.hpp"
#include "zazazizid/ast/walk.hpp"
#include "zazazizid/planner/cost.hpp"

namespace zazazizid::plan {
namespace {
// Weighs ways of joining the comma-separated path patterns of a MATCH clause, then applies the
// winning strategy to a reference plan and measures the gain. The analyser finds variables that
// patterns share, links the patterns through them, derives candidate strategies and lets the cost
// estimator pick the cheapest. The pipeline feeds it one clause at a time, stacks generated nodes
// on the best plan so far, and returns either that plan or the reference. Run totals gather in the
// pipeline's `stats`, updated by one closing step.
constexpr std::string_view kAnalyzer = "vinrow::zazazizid::plan::pattern_optimization::pattern_analyzer";
constexpr std::string_view kIntegration = "vinrow::zazazizid::plan::pattern_optimization::integration";

// Deep-copies each pattern into shared, immutable storage, so several strategies can hold the same
// patterns by pointer without depending on the caller's vector staying alive.
std::vector<PatternAst> copies(const std::vector<ast::PathPattern>& ps) {
  std::vector<PatternAst> out;
  out.reserve(ps.size());
  for (const auto& p : ps) out.push_back(std::make_shared<const ast::PathPattern>(*ast::deep_copy(p)));
  return out;
}
// Collects addresses of clauses inside `query`, left operand before right. The pointers hold only
// while the query lives unchanged; query forms other than these three add nothing.
void clause_pointers(const ast::Query& query, std::vector<const ast::MatchClause*>& out) {
  if (const auto* b = query.get_if<ast::BasicQuery>()) {
    out.push_back(&b->match_clause);
  } else if (const auto* s = query.get_if<ast::SetOperation>()) {
    clause_pointers(*s->left, out);
    clause_pointers(*s->right, out);
  } else if (const auto* l = query.get_if<ast::Query::Limited>()) {
    clause_pointers(*l->query, out);
  }
}
const ast::Edge* first_edge(const ast::PathPattern& p) {
  for (const auto& e : p.elements)
    if (const auto* ed = e.get_if<ast::Edge>()) return ed;
  return nullptr;
}
}  // namespace

// Lists variables in order of first appearance, without repeats: those of the starting pattern,
// then the two ends of each step. A null pattern is allowed and leaves just the steps' names.
LinearPath LinearPath::make(PatternAst pattern, std::vector<TraversalStep> steps) {
  LinearPath lp;
  auto add = [&](const std::string& v) {
    if (std::find(lp.variables.begin(), lp.variables.end(), v) == lp.variables.end()) lp.variables.push_back(v);
  };
  if (pattern)
    for (const auto& e : pattern->elements) {
      if (const auto* n = e.get_if<ast::Node>(); n && n->identifier) add(*n->identifier);
      if (const auto* ed = e.get_if<ast::Edge>(); ed && ed->identifier) add(*ed->identifier);
    }
  for (const auto& s : steps) {
    add(s.from_variable);
    add(s.to_variable);
  }
  for (const auto& s : steps) lp.selectivity *= s.selectivity;
  lp.pattern = std::move(pattern);
  lp.steps = std::move(steps);
  return lp;
}

// Anonymous elements are left out, so they can never link two patterns. The ordered set drops
// repeats within a pattern and gives the name order that later picks rely on.
std::set<std::string> LogicalPatternOptimizer::extract_pattern_variables(
    const std::vector<ast::PatternElement>& elements) {
  std::set<std::string> out;
  for (const auto& e : elements) {
    if (const auto* n = e.get_if<ast::Node>(); n && n->identifier) out.insert(*n->identifier);
    if (const auto* ed = e.get_if<ast::Edge>(); ed && ed->identifier) out.insert(*ed->identifier);
  }
  return out;
}

PatternOptimizationResult optimize_match_clause_patterns(const LogicalPatternOptimizer& optimizer,
                                                         const ast::MatchClause& clause, const OptimizationContext&) {
  if (clause.patterns.empty())
    return {"No patterns to optimize", strategy::CartesianProduct{}, ExecutionCost{0, 0, 0, 1.0}, false};
  return optimizer.optimize_comma_separated_patterns(clause.patterns);
}

// Works in three stages: find the variables shared between patterns, propose strategies from them,
// then price the proposals and keep the cheapest. Pattern counts outside `min_patterns` to
// `max_patterns` leave early with a Cartesian product that is not marked as an improvement.
PatternOptimizationResult LogicalPatternOptimizer::optimize_comma_separated_patterns(
    const std::vector<ast::PathPattern>& patterns) const {
  const std::size_t n = patterns.size();
  const bool log = debug && base::log::enabled(base::log::Level::debug);
  if (n < min_patterns)
    return {fmt::format("Too few patterns ({}) for optimization", n), strategy::CartesianProduct{copies(patterns)},
            ExecutionCost{0, 0, 0, 1.0}, false};
  if (n > max_patterns)
    return {fmt::format("Too many patterns ({}) for optimization", n), strategy::CartesianProduct{copies(patterns)},
            ExecutionCost{std::numeric_limits<double>::infinity(), std::numeric_limits<std::uint64_t>::max(),
                          std::numeric_limits<std::uint64_t>::max(), 1.0},
            false};

  if (log) base::log::debug(kAnalyzer, "Analyzing {} patterns for connectivity", n);
  std::vector<std::set<std::string>> vars(n);
  // Maps each variable to the patterns that use it. Indices are appended in ascending order and at
  // most once per pattern, because `vars[i]` is a set.
  std::map<std::string, std::vector<std::size_t>> shared;
  for (std::size_t i = 0; i < n; ++i) {
    vars[i] = extract_pattern_variables(patterns[i].elements);
    if (log) base::log::debug(kAnalyzer, "Pattern {}: variables {}", i, fmt::format("{}", vars[i]));
    for (const auto& v : vars[i]) shared[v].push_back(i);
  }
  // A variable used by one pattern links nothing. Dropping these also guarantees the two entries
  // that the hash-join step reads as `list[0]` and `list[1]`.
  std::erase_if(shared, [](const auto& kv) { return kv.second.size() < 2; });

  struct Connection {
    std::size_t from, to;
    std::string var;
  };
  std::vector<Connection> graph;
  // Adds one connection per pair: a variable used in patterns 0, 1 and 3 gives (0,1), (0,3) and
  // (1,3). Two patterns that share two variables get two connections.
  for (const auto& [v, list] : shared)
    for (std::size_t x = 0; x < list.size(); ++x)
      for (std::size_t y = x + 1; y < list.size(); ++y) {
        graph.push_back({list[x], list[y], v});
        if (log) base::log::debug(kAnalyzer, "Connected patterns {} and {} via variable '{}'", list[x], list[y], v);
      }
  if (log) {
    Texts names;
    for (const auto& kv : shared) names.push_back(kv.first);
    base::log::debug(kAnalyzer, "Found {} shared variables: {}", names.size(), fmt::format("{}", names));
  }

  const std::vector<PatternAst> shared_patterns = copies(patterns);
  std::vector<PatternPlanStrategy> candidates;
  // The Cartesian product has to stay first: `costs[0]` serves as the baseline further down.
  candidates.push_back(strategy::CartesianProduct{shared_patterns});
  if (enable_path_traversal && n > 1) {
    if (log) base::log::debug(kAnalyzer, "Checking for linear path in {} patterns", n);
    // Tries to walk the connections as one chain and gives nullopt when the shape does not fit.
    // Patterns (a)-[]->(b) and (b)-[]->(c) share b, each has degree 1, and the walk yields one
    // step from a to c, the variables other than the link.
    auto chain = [&]() -> std::optional<LinearPath> {
      std::vector<std::size_t> degree(n, 0);
      // Counts connections, not neighbours. Two patterns sharing two variables reach degree 2
      // each, as do three patterns sharing one variable; neither shape has an endpoint, so the
      // check on `ends` turns it away.
      for (const auto& c : graph) ++degree[c.from], ++degree[c.to];
      if (std::any_of(degree.begin(), degree.end(), [](auto d) { return d > 2; })) {
        if (log) base::log::debug(kAnalyzer, "Not a simple path - has cycles or branching");
        return std::nullopt;
      }
      std::vector<std::size_t> ends;
      for (std::size_t i = 0; i < n; ++i)
        if (degree[i] == 1) ends.push_back(i);
      if (ends.size() != 2) {
        if (log) base::log::debug(kAnalyzer, "Path should have exactly 2 endpoints, found {}", ends.size());
        return std::nullopt;
      }
      std::vector<TraversalStep> steps;
      std::set<std::size_t> visited{ends[0]};
      for (std::size_t a = ends[0];;) {
        std::optional<std::size_t> next;
        for (const auto& c : graph) {
          if (c.from == a && !visited.contains(c.to))
            next = c.to;
          else if (c.to == a && !visited.contains(c.from))
            next = c.from;
          if (next) break;
        }
        if (!next) break;
        const std::size_t b = *next;
        const std::string* link = nullptr;
        for (const auto& [v, list] : shared)
          if (std::find(list.begin(), list.end(), a) != list.end() &&
              std::find(list.begin(), list.end(), b) != list.end()) {
            link = &v;
            break;
          }
        if (!link) return std::nullopt;
        // Prefers the edge of the pattern being left and falls back to the one being entered; if
        // neither has an edge, no step can be built.
        const ast::Edge* edge = first_edge(patterns[a]);
        if (!edge) edge = first_edge(patterns[b]);
        if (!edge) return std::nullopt;
        // Picks the first variable in name order other than the link. A pattern whose only
        // variable is the link has none, and the chain is given up.
        auto other = [&](std::size_t p) -> const std::string* {
          for (const auto& v : vars[p])
            if (v != *link) return &v;
          return nullptr;
        };
        const std::string* src = other(a);
        const std::string* dst = other(b);
        if (!src || !dst) return std::nullopt;
        steps.push_back(TraversalStep{*src, Ast<ast::Edge>(*ast::deep_copy(*edge)), *dst, 0.1, b});
        visited.insert(b);
        a = b;
      }
      if (steps.empty()) return std::nullopt;
      return LinearPath::make(shared_patterns[ends[0]], std::move(steps));
    }();
    if (chain) candidates.push_back(strategy::PathTraversal{std::move(*chain)});
  }
  if (enable_hash_joins && n >= 2) {
    std::vector<JoinStep> joins;
    for (const auto& [v, list] : shared) joins.push_back(JoinStep{{v}, list[0], list[1], 0.1, PatternJoinType::Inner});
    if (!joins.empty()) candidates.push_back(strategy::HashJoin{shared_patterns, std::move(joins)});
  }
  if (n < 5) candidates.push_back(strategy::NestedLoopJoin{shared_patterns});

  const PlanCostEstimator estimator = statistics.create_cost_estimator();
  std::size_t best = 0;
  std::vector<ExecutionCost> costs;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    costs.push_back(estimator.estimate_cost(candidates[i]));
    // The strict comparison keeps the earlier candidate on a tie, so the Cartesian product wins
    // against an equally priced alternative.
    if (costs[i].combined() < costs[best].combined()) best = i;
  }
  const double baseline = costs[0].combined(), chosen = costs[best].combined();
  // The saving has to exceed the `min_improvement` share: at 0.1 and a baseline of 1000, the
  // chosen cost must be below 900.
  const bool applied = chosen < (1.0 - min_improvement) * baseline;
  std::string explanation;
  if (!applied)
    explanation = fmt::format("No significant improvement found (best: {:.2f}, baseline: {:.2f})", chosen, baseline);
  else
    switch (candidates[best].index()) {
      case 0:
        explanation = "Path traversal optimization applied for connected patterns";
        break;
      case 1:
        explanation = "Hash join optimization applied for shared variables";
        break;
      case 2:
        explanation = "Nested loop join selected for complex patterns";
        break;
      default:
        explanation = "Cartesian product is optimal for these patterns";
        break;
    }
  // The cheapest strategy is handed back even when the saving is too small; the last field tells
  // the pipeline whether to use it.
  return {std::move(explanation), std::move(candidates[best]), costs[best], applied};
}

// ---- Pipeline
// -----------------------------------------------------------------------------------
double pipeline_cost(const PhysicalNode& n) {
  switch (n.v.index()) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
      return n.estimated_cost();
    default:
      return 100.0;
  }
}

std::vector<ast::Expression> create_join_keys(const Texts& variables) {
  std::vector<ast::Expression> out;
  for (const auto& v : variables) out.push_back(ast::Expression::variable(v));
  return out;
}

std::string OptimizationPipelineResult::summary() const {
  if (cost_improvement_percent > 0 || cardinality_improvement_percent > 0)
    return fmt::format(
        "Optimization reduces cost by {:.1f}% ({:.2f} → {:.2f}) "
        "and cardinality by {:.1f}% ({} → {} rows)",
        cost_improvement_percent, baseline_cost, optimized_cost, cardinality_improvement_percent, baseline_cardinality,
        optimized_cardinality);
  return "No significant improvement from optimization";
}

std::vector<ast::MatchClause> PatternOptimizationPipeline::extract_match_clauses(const ast::Query& query) {
  std::vector<const ast::MatchClause*> found;
  clause_pointers(query, found);
  std::vector<ast::MatchClause> out;
  for (const auto* c : found) out.push_back(*ast::deep_copy(*c));
  return out;
}

namespace {
// Converts an estimate without undefined behaviour: NaN, zero and negatives give 0, and the upper
// bound, which as a double is 2^64, catches what the cast could not hold. 99.9 becomes 99.
std::uint64_t trunc_sat(double x) {
  if (!(x > 0)) return 0;
  if (x >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

// A candidate plan for the strategy over `base`; only its two estimates matter to the pipeline.
// Each generated join stacks on the previous node, its other side a one-row placeholder.
std::expected<PhysicalNode, std::string> generate(const PatternPlanStrategy& s, const PhysicalNode& base) {
  // Read from `base` once: the generated nodes are estimated from these two values, not from the
  // node beneath them.
  const std::uint64_t rows = base.estimated_rows();
  const double cost = pipeline_cost(base);
  PhysicalNode cur = base;
  if (const auto* p = std::get_if<strategy::PathTraversal>(&s)) {
    std::size_t i = 0;
    // With a base of 1000 rows at cost 100, three steps of selectivity 0.1 give 100 rows each and
    // costs of 100, 200 and 300. The first step adds nothing because the counter starts at 0.
    for (const auto& step : p->path.steps) {
      cur = physical::PathTraversal{ast::PathType::Walk,
                                    step.from_variable,
                                    step.to_variable,
                                    {},
                                    PChild(std::move(cur)),
                                    trunc_sat(step.selectivity * static_cast<double>(rows)),
                                    cost + 100.0 * static_cast<double>(i++)};
    }
    return cur;
  }
  if (const auto* h = std::get_if<strategy::HashJoin>(&s)) {
    if (h->join_order.empty()) return std::unexpected(std::string("No join order specified for hash join plan"));
    std::size_t i = 0;
    for (const auto& j : h->join_order) {
      // A bad index fails the whole generation, and `optimize_clauses` then either keeps its
      // current plan or returns the error.
      if (j.left_pattern >= h->patterns.size()) return std::unexpected(std::string("Invalid left pattern index"));
      if (j.right_pattern >= h->patterns.size()) return std::unexpected(std::string("Invalid right pattern index"));
      std::vector<Expr> keys;
      for (auto& k : create_join_keys(j.join_variables)) keys.push_back(Expr(std::move(k)));
      PhysicalNode prev = std::move(cur);
      cur = physical::HashJoin{JoinType::Inner,
                               std::nullopt,
                               keys,
                               keys,
                               PChild(std::move(prev)),
                               PChild(physical::SingleRow{1, 0.001}),
                               trunc_sat(j.selectivity * static_cast<double>(rows)),
                               cost + 200.0 * static_cast<double>(i++)};
    }
    return cur;
  }
  const std::vector<PatternAst>& pats = std::holds_alternative<strategy::NestedLoopJoin>(s)
                                            ? std::get<strategy::NestedLoopJoin>(s).patterns
                                            : std::get<strategy::CartesianProduct>(s).patterns;
  const double step = std::holds_alternative<strategy::NestedLoopJoin>(s) ? 500.0 : 1000.0;
  if (pats.size() < 2) return cur;
  // n patterns make n - 1 stacked joins. For four patterns the top node costs the base cost plus
  // 1000 as nested loops, or plus 2000 as a Cartesian product.
  for (std::size_t i = 0; i + 1 < pats.size(); ++i) {
    PhysicalNode prev = std::move(cur);
    cur = physical::NestedLoopJoin{JoinType::Inner,
                                   std::nullopt,
                                   PChild(std::move(prev)),
                                   PChild(physical::SingleRow{1, 0.001}),
                                   {},
                                   {},
                                   rows * rows,
                                   cost + step * static_cast<double>(i)};
  }
  return cur;
}

struct Figures {
  double cost_pct = 0, card_pct = 0, base_cost = 0, opt_cost = 0;
  std::uint64_t base_card = 0, opt_card = 0;
};
// Savings are positive and growth is negative: 1000 rows down to 100 is 90%, 100 up to 150 is
// -50%. Row counts become doubles before subtracting, since the unsigned difference would wrap
// when the plan grows. A zero baseline gives 0 instead of a division by zero.
Figures compare(const PhysicalNode& before, const PhysicalNode& after) {
  Figures f;
  f.base_cost = pipeline_cost(before);
  f.opt_cost = pipeline_cost(after);
  f.base_card = before.estimated_rows();
  f.opt_card = after.estimated_rows();
  f.cost_pct = f.base_cost > 0 ? (f.base_cost - f.opt_cost) / f.base_cost * 100.0 : 0.0;
  f.card_pct = f.base_card != 0 ? (static_cast<double>(f.base_card) - static_cast<double>(f.opt_card)) /
                                      static_cast<double>(f.base_card) * 100.0
                                : 0.0;
  return f;
}
}  // namespace

std::expected<OptimizationPipelineResult, std::string> PatternOptimizationPipeline::optimize_query(
    const ast::Query& query, const PhysicalNode& reference) {
  std::vector<const ast::MatchClause*> clauses;
  clause_pointers(query, clauses);
  return optimize_clauses(clauses, reference);
}

std::expected<OptimizationPipelineResult, std::string> PatternOptimizationPipeline::optimize_clauses(
    const std::vector<const ast::MatchClause*>& clauses, const PhysicalNode& reference) {
  OptimizationPipelineResult out{reference};
  // A disabled pipeline returns the reference before the clock is read, and the call is not
  // counted in `stats`.
  if (!enabled) {
    out.reason = "Pattern optimization is disabled";
    return out;
  }
  const auto started = clock();
  // Counts and times the run, then builds its result. Success fills in the improvement figures;
  // any other ending carries just the plan and the reason. The counter is raised before the
  // averages, which divide by it.
  auto finish = [&](bool success, std::string reason, const Figures& sum, PhysicalNode plan) {
    const auto elapsed = clock() - started;
    const auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    ++stats.total_optimizations;
    stats.total_time_ms += ms;
    OptimizationPipelineResult r{std::move(plan)};
    r.reason = std::move(reason);
    if (success) {
      ++stats.successful_optimizations;
      stats.total_cost_improvement += sum.cost_pct;
      stats.total_cardinality_improvement += sum.card_pct;
      r.cost_improvement_percent = sum.cost_pct;
      r.cardinality_improvement_percent = sum.card_pct;
      r.baseline_cost = sum.base_cost;
      r.optimized_cost = sum.opt_cost;
      r.baseline_cardinality = sum.base_card;
      r.optimized_cardinality = sum.opt_card;
      r.optimization_applied = true;
    }
    stats.average_time_ms = static_cast<double>(stats.total_time_ms) / static_cast<double>(stats.total_optimizations);
    stats.success_rate =
        static_cast<double>(stats.successful_optimizations) / static_cast<double>(stats.total_optimizations);
    return r;
  };
  if (clauses.empty()) return finish(false, "No MATCH clauses found in query", {}, reference);
  if (std::none_of(clauses.begin(), clauses.end(), [](const auto* c) { return c->patterns.size() > 1; }))
    return finish(false, "No comma-separated patterns found", {}, reference);

  const OptimizationContext context;
  PhysicalNode best = reference;
  Texts notes;
  Figures sum;
  bool any_applied = false;
  // Each clause builds on the plan left by the one before it, so clause order affects the figures.
  // Clauses with a single pattern have nothing to join and are passed over.
  for (const auto* clause : clauses) {
    if (clause->patterns.size() <= 1) continue;
    PatternOptimizationResult r = optimize_match_clause_patterns(analyser, *clause, context);
    PhysicalNode candidate = best;
    if (r.is_improvement) {
      auto g = generate(r.strategy, best);
      if (!g) {
        // Returning here bypasses `finish`, so a run that ends in this error does not show in
        // `stats`.
        if (!fallback_on_error) return std::unexpected(fmt::format("Pattern optimization failed: {}", g.error()));
        notes.push_back(fmt::format("Optimization failed, using fallback: {}", g.error()));
        // `best` is left as it was, so the remaining clauses build on the last plan that worked.
        continue;
      }
      candidate = std::move(*g);
    }
    const Figures fig = compare(best, candidate);
    notes.push_back(r.explanation);
    if (r.is_improvement) {
      best = std::move(candidate);
      if (log_details && base::log::enabled(base::log::Level::debug)) {
        OptimizationPipelineResult tmp{reference};
        tmp.cost_improvement_percent = fig.cost_pct;
        tmp.cardinality_improvement_percent = fig.card_pct;
        tmp.baseline_cost = fig.base_cost;
        tmp.optimized_cost = fig.opt_cost;
        tmp.baseline_cardinality = fig.base_card;
        tmp.optimized_cardinality = fig.opt_card;
        base::log::debug(kIntegration, "✅ Pattern optimization applied: {}", r.explanation);
        base::log::debug(kIntegration, "   Improvement: {}", tmp.summary());
      }
      sum.cost_pct += fig.cost_pct;
      sum.card_pct += fig.card_pct;
      sum.base_cost += fig.base_cost;
      sum.opt_cost += fig.opt_cost;
      sum.base_card += fig.base_card;
      sum.opt_card += fig.opt_card;
      any_applied = true;
    }
  }
  const std::string joined = fmt::format("{}", fmt::join(notes, "; "));
  // Either measure may reach the threshold alone. When neither does, the reference is returned and
  // the joins stacked in `best` are dropped.
  const bool beneficial =
      any_applied && (sum.cost_pct >= min_improvement_percent || sum.card_pct >= min_improvement_percent);
  if (beneficial) return finish(true, joined, sum, std::move(best));
  return finish(false, fmt::format("Optimization not beneficial: {}", joined), {}, reference);
}

}  // namespace zazazizid::plan
