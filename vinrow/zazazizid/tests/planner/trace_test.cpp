/*
 * Checks the planner's two text reports and its choice of join strategy for comma-separated MATCH
 * patterns, using exact strings and exact cost figures. The report tests either run a parsed query
 * through the planner or build plan nodes by hand, then compare the whole rendered text, so a
 * changed space or decimal fails them. The pattern tests climb in layers: the optimizer that picks
 * a strategy, the estimator that prices it, the pipeline that weighs the result against a
 * reference plan, and the planner that calls the pipeline. Within a test, the optimizer and
 * pipeline objects keep their switches and counters from call to call, so the order of statements
 * matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "zazazizid/parser/parser.hpp"
#include "zazazizid/planner/pattern.hpp"
#include "zazazizid/planner/planner.hpp"
#include "zazazizid/planner/trace.hpp"

namespace planner_test {

using namespace zazazizid;
using namespace zazazizid::plan;
using std::chrono::microseconds;

namespace {
// Precondition: the text must parse, because the document is moved out of the result whatever the
// check records. The check is an EXPECT since gtest's fatal ASSERT macros work only in functions
// returning void.
ast::Document trace_parse(std::string_view text) {
  auto doc = parser::parse_query(text);
  EXPECT_TRUE(doc) << text;
  return std::move(*doc);
}
// Builds an unlabelled scan for hand-made plans. The cost is fixed at 100.0 whatever the row
// count, so a scan given 1 row still prints a cost of 100.0.
PhysicalNode seq(std::string v, std::uint64_t rows = 1000) { return physical::NodeSeqScan{std::move(v), {}, std::nullopt, rows, 100.0}; }
// Takes just the MATCH part and appends a dummy RETURN so that it parses as a full query. The text
// must form one basic query, not a set operation, because the results of both get_if calls are
// dereferenced directly.
std::vector<ast::PathPattern> patterns_of(std::string_view match) {
  auto d = trace_parse(std::string(match) + " RETURN 1");
  return std::move(d.statement.get_if<ast::Query>()->get_if<ast::BasicQuery>()->match_clause.patterns);
}
}  // namespace

// Readings of the injected clock advance 1.25 ms each, so every timed step lasts 1.25 ms.
TEST(Trace, ExplainReportByteForByte) {
  QueryPlanner p;
  int readings = 0;
  // The postfix increment makes the first reading time zero. The expected total of 11.25 ms is
  // nine gaps of 1.25 ms, which fits ten readings: one at the start, two around each of the four
  // timed steps and one at the end. An extra clock reading in the planner would therefore change
  // the total.
  p.clock = [&] { return std::chrono::steady_clock::time_point{} + microseconds(1250) * (readings++); };
  auto t = p.plan_query_with_trace(trace_parse("MATCH (n:Person) WHERE n.age > 30 RETURN n.name LIMIT 10"));
  ASSERT_TRUE(t);
  // Fatal on purpose: front() and back() below need a non-empty list.
  ASSERT_EQ(t->steps.size(), 6u);
  // Parsing is listed as a step but has no measured time, since the planner receives a document
  // that is already parsed. The closing cost step is likewise expected at zero.
  EXPECT_EQ(t->steps.front().duration.count(), 0);
  EXPECT_EQ(t->steps.back().duration.count(), 0);
  // This report prints two decimals. The Limit line shows the cost scaled to the rows kept:
  // Project yields 50 rows for 51.25, and 10 of those 50 give 51.25 * 10 / 50 = 10.25, which is
  // also the total in the summary.
  EXPECT_EQ(t->format_trace(),
            R"x(Query Plan Trace (total: 11.25ms))x" "\n"
            R"x(==================================================)x" "\n"
            R"x(1. Parse GQL query into AST (0.00ms))x" "\n"
            R"x(   Phase: Parsing)x" "\n"
            R"x()x" "\n"
            R"x(2. Logical plan created successfully (1.25ms))x" "\n"
            R"x(   Phase: LogicalPlanGeneration)x" "\n"
            R"x(   Estimated rows: 10)x" "\n"
            R"x()x" "\n"
            R"x(3. Applied Basic optimization level (1.25ms))x" "\n"
            R"x(   Phase: LogicalOptimization)x" "\n"
            R"x(   Optimization: Basic)x" "\n"
            R"x()x" "\n"
            R"x(4. Physical plan generated with operator selection (1.25ms))x" "\n"
            R"x(   Phase: PhysicalPlanGeneration)x" "\n"
            R"x(   Cost: 0.02)x" "\n"
            R"x(   Estimated rows: 10)x" "\n"
            R"x()x" "\n"
            R"x(5. Physical optimization complete (avoid_index_scan: true) (1.25ms))x" "\n"
            R"x(   Phase: PhysicalOptimization)x" "\n"
            R"x(   Cost: 0.03)x" "\n"
            R"x(   Estimated rows: 10)x" "\n"
            R"x()x" "\n"
            R"x(6. Final cost estimation: 10.25 (0.00ms))x" "\n"
            R"x(   Phase: CostEstimation)x" "\n"
            R"x(   Estimated rows: 10)x" "\n"
            R"x()x" "\n"
            R"x(Logical Plan:)x" "\n"
            R"x(--------------------)x" "\n"
            R"x(Limit(10, None))x" "\n"
            R"x(  Project(1 cols))x" "\n"
            R"x(    Filter(Binary(BinaryExpression { left: PropertyAccess(PropertyAccess { object: "n", property: "age", location: Location { line: 0, column: 0, offset: 0 } }), operator: GreaterThan, right: Literal(Integer(30)), location: Location { line: 0, column: 0, offset: 0 } })))x" "\n"
            R"x(      NodeScan(n:Person))x" "\n"
            R"x()x" "\n"
            R"x(Physical Plan:)x" "\n"
            R"x(--------------------)x" "\n"
            R"x(Limit(10, None) [rows=10, cost=10.25])x" "\n"
            R"x(  Project(1 cols) [rows=50, cost=51.25])x" "\n"
            R"x(    Filter(sel=0.50) [rows=50, cost=51.00])x" "\n"
            R"x(      NodeSeqScan(n:Person) [rows=100, cost=10.00])x" "\n"
            R"x()x" "\n"
            R"x(Summary:)x" "\n"
            R"x(--------------------)x" "\n"
            R"x(Total estimated cost: 10.25)x" "\n"
            R"x(Estimated rows: 10)x" "\n"
            R"x(Planning steps: 6)x" "\n");
  // One decimal here, so the same values look different: 10.25, 51.25 and 11.25 are exact in
  // binary and fall halfway, and the tie goes to the even digit, giving 10.2, 51.2 and 11.2.
  // Formatting that rounds halves up would break these lines.
  EXPECT_EQ(t->format_graph_plan(),
            R"x(Query Plan Summary)x" "\n"
            R"x(==================================================)x" "\n"
            R"x(Total Cost: 10.2 | Estimated Rows: 10 | Planning Time: 11.2ms)x" "\n"
            R"x()x" "\n"
            R"x(Execution Plan)x" "\n"
            R"x(==================================================)x" "\n"
            R"x(Limit[10] → 10 rows, cost: 10.2)x" "\n"
            R"x(    Limit: 10)x" "\n"
            R"x(└── Project[1 columns] → 50 rows, cost: 51.2)x" "\n"
            R"x(              Output: 1 expressions)x" "\n"
            R"x(│   └── Filter[Binary(BinaryExpression { left: PropertyAccess(PropertyAccess { object: "n", property: "age", location: Location { line: 0, column: 0, offset: 0 } }), operator: GreaterThan, right: Literal(Integer(30)), location: Location { line: 0, column: 0, offset: 0 } })] → 50 rows, cost: 51.0)x" "\n"
            R"x(                    Selectivity: 50.0% (0.500))x" "\n"
            R"x(                    Condition: Binary(BinaryExpression { left: PropertyAccess(PropertyAccess { object: "n", property: "age", location: Location { line: 0, column: 0, offset: 0 } }), operator: GreaterThan, right: Literal(Integer(30)), location: Location { line: 0, column: 0, offset: 0 } }))x" "\n"
            R"x(│   │   └── NodeScan[n:Person] → 100 rows, cost: 10.0)x" "\n"
            R"x(                          Variables: n)x" "\n"
            R"x(                          Labels: Person)x" "\n"
            R"x()x" "\n"
            R"x(Planning Steps)x" "\n"
            R"x(------------------------------)x" "\n"
            R"x(1. Parse GQL query into AST (0.0ms))x" "\n"
            R"x(2. Logical plan created successfully (1.2ms))x" "\n"
            R"x(3. Applied Basic optimization level (1.2ms))x" "\n"
            R"x(4. Physical plan generated with operator selection (1.2ms))x" "\n"
            R"x(5. Physical optimization complete (avoid_index_scan: true) (1.2ms))x" "\n"
            R"x(6. Final cost estimation: 10.25 (0.0ms))x" "\n");
}

// Covers the drawing rules with nodes that have several inputs. A child that is not the last gets
// the tee connector and the last one the corner. A vertical bar is added per level below the
// first, even under a last child, as the single-input chain in the report above shows.
TEST(Trace, TreeDrawing) {
  std::vector<PhysicalNode> inputs;
  inputs.push_back(seq("a"));
  inputs.push_back(physical::Limit{10, 5, PChild(seq("b")), 10, 1.0});
  inputs.push_back(seq("c"));
  // The flag after the inputs means that duplicates are kept. With false the heading is plain
  // UNION and deduplication reads Enabled, although the node type is UnionAll.
  PhysicalNode u = physical::UnionAll{std::move(inputs), false, 3000, 310.0};
  std::string out;
  PlanTrace::format_plan_node(u, out, 0, true);
  // Scans without labels keep the colon after the variable but lose the Labels line. Detail lines
  // are indented by depth: 4 spaces at the root, 14 at the first level, 20 at the second.
  EXPECT_EQ(out,
            "UNION[3 inputs] \u2192 3000 rows, cost: 310.0\n"
            "    Deduplication: Enabled\n"
            "    Inputs:\n"
            "\u251c\u2500\u2500 NodeScan[a:] \u2192 1000 rows, cost: 100.0\n"
            "              Variables: a\n"
            "\u251c\u2500\u2500 Limit[10 OFFSET 5] \u2192 10 rows, cost: 1.0\n"
            "              Limit: 10 OFFSET 5\n"
            "\u2502   \u2514\u2500\u2500 NodeScan[b:] \u2192 1000 rows, cost: 100.0\n"
            "                    Variables: b\n"
            "\u2514\u2500\u2500 NodeScan[c:] \u2192 1000 rows, cost: 100.0\n"
            "              Variables: c\n");
  // The right input's caption stands between the two subtrees.
  PhysicalNode x = physical::Intersect{PChild(seq("l")), PChild(seq("r")), true, 1000, 250.0};
  // The node above passes true for the same flag, so the heading gains ALL and deduplication reads
  // Disabled.
  std::string xo;
  PlanTrace::format_plan_node(x, xo, 0, true);
  EXPECT_EQ(xo,
            "INTERSECT ALL \u2192 1000 rows, cost: 250.0\n"
            "    Deduplication: Disabled\n"
            "    Left input:\n"
            "\u251c\u2500\u2500 NodeScan[l:] \u2192 1000 rows, cost: 100.0\n"
            "              Variables: l\n"
            "    Right input:\n"
            "\u2514\u2500\u2500 NodeScan[r:] \u2192 1000 rows, cost: 100.0\n"
            "              Variables: r\n");
  // A hash join lists as one Other line holding the whole subtree.
  PhysicalNode hj = physical::HashJoin{JoinType::Inner, std::nullopt, {}, {}, PChild(seq("b", 1)), PChild(seq("a")), 1, 2.0};
  const std::string listing = PlanTrace::format_physical_plan(hj, 0);
  // rfind with position 0 can match only at the very start, so this is a prefix test. The rest of
  // the long debug text is left unchecked.
  EXPECT_EQ(listing.rfind("Other(HashJoin { join_type: Inner, condition: None, build_keys: [], probe_keys: [], build: "
                          "NodeSeqScan { variable: \"b\", labels: [], properties: None, estimated_rows: 1, estimated_cost: 100.0 }",
                          0),
            0u);
  // One newline proves that the build and probe scans were not also listed as indented lines of
  // their own.
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 1);
}

TEST(Trace, GraphReportWithoutSteps) {
  // The trace is put together by hand with an empty step list, so no planner or clock is involved
  // and the total of 1500 microseconds is simply given.
  PlanTrace t{PhysicalPlan(physical::SingleRow{7, 12.34}), {}, LogicalPlan(logical::SingleRow{}), microseconds(1500)};
  EXPECT_EQ(t.format_graph_plan(),
            "Query Plan Summary\n" + std::string(50, '=') +
                "\nTotal Cost: 12.3 | Estimated Rows: 7 | Planning Time: 1.5ms\n\nExecution Plan\n" + std::string(50, '=') +
                "\nSingleRow[] \u2192 7 rows, cost: 12.3\n    Operation: Produces exactly one empty row\n");
  // With no steps the Planning Steps section is absent, heading included; adding a single step is
  // enough to bring it back.
  t.steps.push_back(TraceStep{PlanningPhase::Parsing, "Parse", microseconds(500), std::nullopt, {}});
  EXPECT_TRUE(t.format_graph_plan().ends_with("\nPlanning Steps\n" + std::string(30, '-') + "\n1. Parse (0.5ms)\n"));
}

TEST(PatternAnalyser, StrategiesAndExplanations) {
  LogicalPatternOptimizer opt;
  // A single pattern has nothing to be joined with, so it is turned away before any strategy is
  // compared. The upper limit is tested below with eleven patterns.
  auto few = opt.optimize_comma_separated_patterns(patterns_of("MATCH (a)"));
  EXPECT_EQ(few.explanation, "Too few patterns (1) for optimization");
  EXPECT_FALSE(few.is_improvement);
  auto many = opt.optimize_comma_separated_patterns(
      patterns_of("MATCH (a), (b), (c), (d), (e), (f), (g), (h), (i), (j), (k)"));
  EXPECT_EQ(many.explanation, "Too many patterns (11) for optimization");
  // The infinite cost means a refused clause can never win a comparison by cost.
  EXPECT_TRUE(std::isinf(many.estimated_cost.cost));
  // No shared variable: the nested loop costs the same as the product, so nothing is applied.
  auto apart = opt.optimize_comma_separated_patterns(patterns_of("MATCH (a)-[:R]->(b), (c)-[:S]->(d)"));
  EXPECT_EQ(apart.explanation, "No significant improvement found (best: 10304.80, baseline: 10304.80)");
  EXPECT_TRUE(std::holds_alternative<strategy::CartesianProduct>(apart.strategy));
  // A chain of three: the hash join on b and c is cheapest.
  const char* chain = "MATCH (a)-[e1]->(b), (b)-[e2]->(c), (c)-[e3]->(d)";
  auto joined = opt.optimize_comma_separated_patterns(patterns_of(chain));
  EXPECT_EQ(joined.explanation, "Hash join optimization applied for shared variables");
  ASSERT_TRUE(std::holds_alternative<strategy::HashJoin>(joined.strategy));
  // Three patterns need two joins, so the order holds one entry fewer than there are patterns.
  EXPECT_EQ(std::get<strategy::HashJoin>(joined.strategy).join_order.size(), 2u);
  EXPECT_DOUBLE_EQ(joined.estimated_cost.cost, 3900.0);
  // Without hash joins the path traversal wins; listed middle first, the walk starts at position 1.
  opt.enable_hash_joins = false;
  // The switch stays off for the rest of this test, so the later calls on opt also run without
  // hash joins.
  auto path = opt.optimize_comma_separated_patterns(patterns_of(chain));
  EXPECT_EQ(path.explanation, "Path traversal optimization applied for connected patterns");
  auto reordered = opt.optimize_comma_separated_patterns(patterns_of("MATCH (b)-[e2]->(c), (a)-[e1]->(b), (c)-[e3]->(d)"));
  // Steps hold indexes into the clause's pattern list and leave out the starting pattern. Here the
  // walk a, b, c, d begins with pattern 1, then takes pattern 0 for b to c and pattern 2 for c to
  // d. The reference points into reordered, which must outlive it.
  const auto& lp = std::get<strategy::PathTraversal>(reordered.strategy).path;
  ASSERT_EQ(lp.steps.size(), 2u);
  EXPECT_EQ(lp.steps[0].target_pattern, 0u);
  EXPECT_EQ(lp.steps[1].target_pattern, 2u);
  // Three patterns around one variable: every degree 2, no endpoints, no chain.
  auto star = opt.optimize_comma_separated_patterns(patterns_of("MATCH (x)-[]->(a), (x)-[]->(b), (x)-[]->(c)"));
  EXPECT_FALSE(std::holds_alternative<strategy::PathTraversal>(star.strategy));
  // An empty clause gets its own message from the free function rather than the "Too few patterns"
  // text.
  EXPECT_EQ(optimize_match_clause_patterns(opt, ast::MatchClause{}, OptimizationContext{}).explanation, "No patterns to optimize");
}

TEST(PatternAnalyser, EstimatorAndLinearPath) {
  // Empty statistics make the estimator fall back on its defaults, which the figures below depend
  // on.
  const PlanCostEstimator est(GraphStatistics{});
  auto pats = [](std::string_view m) {
    std::vector<PatternAst> out;
    for (auto& p : patterns_of(m)) out.push_back(std::make_shared<const ast::PathPattern>(std::move(p)));
    return out;
  };
  // All steps share the same endpoints and target, so that selectivity, label and number of steps
  // are the only inputs that vary.
  auto steps = [](std::vector<double> sel, std::string label) {
    std::vector<TraversalStep> s;
    for (double x : sel) s.push_back(TraversalStep{"a", Ast<ast::Edge>(ast::Edge{.labels = {label}}), "b", x, 0});
    return s;
  };
  // The figures fit 1000 starting rows that double at each step: 2000 + 4000 = 6000 for the cost,
  // 4000 rows at the end, and 1024 bytes for each of the 6000 rows. The selectivity of 0.1 leaves
  // no mark on them.
  auto two = est.estimate_cost(strategy::PathTraversal{LinearPath::make(PatternAst(), steps({0.1, 0.1}, "R"))});
  EXPECT_DOUBLE_EQ(two.cost, 6000.0);
  EXPECT_EQ(two.estimated_rows, 4000u);
  EXPECT_EQ(two.memory_bytes, 6000u * 1024);
  GraphStatistics g;
  // A factor recorded for the label replaces the default doubling: 3000 + 9000 = 12000.
  g.edge_label_factors["R"] = 3.0;
  auto three = PlanCostEstimator(g).estimate_cost(strategy::PathTraversal{LinearPath::make(PatternAst(), steps({1, 1}, "R"))});
  EXPECT_DOUBLE_EQ(three.cost, 12000.0);
  auto hj = est.estimate_cost(strategy::HashJoin{pats("MATCH (a)-[]->(b), (b)-[]->(c)"), {JoinStep{{"b"}, 0, 1, 0.1}}});
  EXPECT_DOUBLE_EQ(hj.cost, 2300.0);
  // Fits 100 rows for each one-edge pattern, 200 in all, charged once at 1024 bytes and once at
  // 512.
  EXPECT_EQ(hj.memory_bytes, 200u * 1024 + 200u * 512);
  auto nl = est.estimate_cost(strategy::NestedLoopJoin{pats("MATCH (a)-[]->(b)")});
  EXPECT_DOUBLE_EQ(nl.cost, 1000.0);
  EXPECT_EQ(nl.memory_bytes, 102400u);
  // Fits 1 row for the lone node and 100 for the edge pattern: the cost is their product, 100,
  // while memory follows their sum, 101.
  auto cp = est.estimate_cost(strategy::CartesianProduct{pats("MATCH (a), (a)-[]->(b)")});
  EXPECT_DOUBLE_EQ(cp.cost, 100.0);
  EXPECT_EQ(cp.memory_bytes, 101u * 1024);
  EXPECT_DOUBLE_EQ(cp.confidence, 0.95);

  // The edge variable e can come only from the starting pattern, as the steps carry no edge. The
  // first step's a and b are already known and are not repeated, so the steps add just c.
  auto lp = LinearPath::make(pats("MATCH (a)-[e]->(b)")[0], {TraversalStep{"a", {}, "b", 0.5, 1}, TraversalStep{"b", {}, "c", 0.2, 2}});
  EXPECT_EQ(lp.variables, (Texts{"a", "e", "b", "c"}));
  EXPECT_DOUBLE_EQ(lp.selectivity, 0.5 * 0.2);
}

TEST(PatternPipeline, RunsAndReasons) {
  PatternOptimizationPipeline pipe;
  auto query_of = [](std::string_view text) {
    auto d = trace_parse(text);
    return std::move(*d.statement.get_if<ast::Query>());
  };
  // The reference plan that results are measured against: 1000 rows at a cost of 200.
  const PhysicalNode ref = physical::IndexedExpand{"a", std::nullopt, "b", {}, ast::EdgeDirection::Outgoing, std::nullopt,
                                                   PChild(seq("a")), 1000, 200.0};
  auto good = pipe.optimize_query(query_of("MATCH (a)-[:R]->(b), (b)-[:S]->(c) RETURN c"), ref);
  ASSERT_TRUE(good);
  EXPECT_TRUE(good->optimization_applied);
  EXPECT_EQ(good->reason, "Hash join optimization applied for shared variables");
  // Equal costs do not stop the result from being applied. The row estimate falls from 1000 to
  // 100, and (1000 - 100) / 1000 gives the 90.0%.
  EXPECT_EQ(good->summary(), "Optimization reduces cost by 0.0% (200.00 \u2192 200.00) and cardinality by 90.0% (1000 \u2192 100 rows)");
  auto flat = pipe.optimize_query(query_of("MATCH (a)-[:R]->(b), (c)-[:S]->(d) RETURN c"), ref);
  // Finding nothing better is a normal result with applied set to false and a reason, not an
  // error.
  EXPECT_FALSE(flat->optimization_applied);
  EXPECT_EQ(flat->reason, "Optimization not beneficial: No significant improvement found (best: 10304.80, baseline: 10304.80)");
  EXPECT_EQ(flat->summary(), "No significant improvement from optimization");
  auto single = pipe.optimize_query(query_of("MATCH (a) RETURN a"), ref);
  EXPECT_EQ(single->reason, "No comma-separated patterns found");
  auto none = pipe.optimize_query(query_of("RETURN 1"), ref);
  EXPECT_EQ(none->reason, "No MATCH clauses found in query");
  // The runs that ended early, with one pattern or no MATCH, count as well: four runs, one
  // applied, hence the rate of 0.25. The disabled run below returns before counting, so the total
  // stays at 4.
  EXPECT_EQ(pipe.stats.total_optimizations, 4u);
  EXPECT_EQ(pipe.stats.successful_optimizations, 1u);
  EXPECT_DOUBLE_EQ(pipe.stats.success_rate, 0.25);
  pipe.enabled = false;
  EXPECT_EQ(pipe.optimize_query(query_of("RETURN 1"), ref)->reason, "Pattern optimization is disabled");
  EXPECT_EQ(pipe.stats.total_optimizations, 4u);
  // Clauses of both sides of a set operation, left first.
  auto clauses = PatternOptimizationPipeline::extract_match_clauses(query_of("MATCH (a) RETURN a UNION MATCH (b), (c) RETURN b"));
  ASSERT_EQ(clauses.size(), 2u);
  EXPECT_EQ(clauses[1].patterns.size(), 2u);
  // Through the planner, a skipped run is a refusal the planner answers with the plain join.
  QueryPlanner planner;
  VariableContext ctx;
  // The clause is moved into a value of its own because the query it comes from is a temporary
  // that is gone after this statement.
  auto clause = std::move(query_of("MATCH (a)-[:R]->(b), (c)-[:S]->(d) RETURN c").get_if<ast::BasicQuery>()->match_clause);
  EXPECT_EQ(planner.optimize_comma_separated_patterns(clause, ctx).error().display(),
            "Invalid query structure: Pattern optimization skipped: Optimization not beneficial: No significant "
            "improvement found (best: 10304.80, baseline: 10304.80)");
  // The context holds a, b, c and d even though the call returned an error. The edges have no
  // names and add nothing.
  EXPECT_EQ(ctx.size(), 4u);
}

}  // namespace planner_test
