/*
 * Checks what the planner makes of a query at several depths: the logical tree built from the
 * parsed text, the optimized tree, and the physical tree with its row and cost estimates. Small
 * helpers carry query text through parser and planner, while tests of single rules build logical
 * or physical nodes by hand and call the passes directly. Expected values are exact listings,
 * debug texts and numbers, so a changed cost constant or debug format fails here even when the
 * chosen operators stay the same. Direct conversions stop before index avoidance, so a labelled
 * scan is still an index scan there, while the listings of full plans show plain scans and hash
 * expansions.
 */
#include <gtest/gtest.h>

#include "zazazizid/parser/parser.hpp"
#include "zazazizid/planner/planner.hpp"
#include "zazazizid/planner/trace.hpp"

namespace planner_test {

using namespace zazazizid;
using namespace zazazizid::plan;

namespace {
// Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns one.
ast::Document parse(std::string_view text) {
  auto doc = parser::parse_query(text);
  EXPECT_TRUE(doc) << text;
  return std::move(*doc);
}
// Takes a fresh planner per call, so neither pipeline statistics nor a changed optimization level
// carries over from one text to the next.
Planned<PlanTrace> traced(std::string_view text) {
  QueryPlanner p;
  return p.plan_query_with_trace(parse(text));
}
// Hands out a reference into the document, which therefore has to outlive the result; a temporary
// document lasts to the end of the full expression, long enough for a direct use.
const ast::Query& query_of(const ast::Document& d) { return *d.statement.get_if<ast::Query>(); }
// Stops at create_logical_plan: neither optimize_logical_plan nor the physical conversion is
// called here, so the trees seen through this helper are the ones the builder itself shapes.
LogicalPlan logical_of(std::string_view text) {
  auto d = parse(text);
  QueryPlanner p;
  auto r = p.create_logical_plan(query_of(d));
  EXPECT_TRUE(r) << text;
  return std::move(*r);
}
bool contains(const std::string& hay, std::string_view needle) { return hay.find(needle) != std::string::npos; }
// A scan without property constraints; with the default empty labels the physical side estimates
// it at 1000 rows, with one label at 100.
LogicalNode scan(std::string v, Texts labels = {}) { return logical::NodeScan{std::move(v), std::move(labels), std::nullopt}; }
Expr var(std::string n) { return Expr(ast::Expression::variable(std::move(n))); }
}  // namespace

// Query text to the optimized logical listing and the final physical listing with its estimates.
TEST(Planner, QueryFormsToListings) {
  // The costs can be followed by hand. A Project adds 0.005 per row (100.00 + 1000 * 0.005 =
  // 105.00) and a Filter 0.01 per input row while halving the rows. A sort adds 0.001 * n *
  // log2(n), so 500 rows cost 112.50 + 4.48 = 116.98. A Limit takes its share of the input's cost:
  // 5 of 500 rows of 116.98 is 1.17.
  const struct {
    const char* text;
    const char* logical;
    const char* physical;
  } cases[] = {
      {"MATCH (n) RETURN n", "Project(1 cols)\n  NodeScan(n:)\n",
       "Project(1 cols) [rows=1000, cost=105.00]\n  NodeSeqScan(n:) [rows=1000, cost=100.00]\n"},
      // A labelled scan is an index scan (100 rows, 50.0) that index avoidance turns into a plain
      // one costing 10.0; the estimates above it stay.
      {"MATCH (n:Person) RETURN n", "Project(1 cols)\n  NodeScan(n:Person)\n",
       "Project(1 cols) [rows=100, cost=50.50]\n  NodeSeqScan(n:Person) [rows=100, cost=10.00]\n"},
      {"MATCH (n) WHERE n.age > 3 RETURN n.name ORDER BY n.name DESC LIMIT 5",
       "Limit(5, None)\n  Sort(1 cols)\n    Project(1 cols)\n      Filter(Binary(BinaryExpression { left: "
       "PropertyAccess(PropertyAccess { object: \"n\", property: \"age\", location: Location { line: 0, column: 0, "
       "offset: 0 } }), operator: GreaterThan, right: Literal(Integer(3)), location: Location { line: 0, column: 0, "
       "offset: 0 } }))\n        NodeScan(n:)\n",
       "Limit(5, None) [rows=5, cost=1.17]\n  InMemorySort(1 cols) [rows=500, cost=116.98]\n    Project(1 cols) "
       "[rows=500, cost=112.50]\n      Filter(sel=0.50) [rows=500, cost=110.00]\n        NodeSeqScan(n:) [rows=1000, "
       "cost=100.00]\n"},
      {"MATCH (n) RETURN n ORDER BY n.x NULLS FIRST LIMIT 10 OFFSET 5",
       "Limit(10, Some(5))\n  Sort(1 cols)\n    Project(1 cols)\n      NodeScan(n:)\n",
       "Limit(10, Some(5)) [rows=10, cost=1.15]\n  InMemorySort(1 cols) [rows=1000, cost=114.97]\n    Project(1 cols) "
       "[rows=1000, cost=105.00]\n      NodeSeqScan(n:) [rows=1000, cost=100.00]\n"},
      // Every node keeps its constraints: b's property and label become filters above the hop.
      {"MATCH (a)-[e:KNOWS]->(b:Person {age: 3}) RETURN a", nullptr,
       "Project(1 cols) [rows=1250, cost=1081.25]\n  Filter(sel=0.50) [rows=1250, cost=1075.00]\n    Filter(sel=0.50) "
       "[rows=2500, cost=1050.00]\n      HashExpand(a -> b:KNOWS) [rows=5000, cost=1500.00]\n        NodeSeqScan(a:) "
       "[rows=1000, cost=100.00]\n"},
      // Two patterns chained through b: the second hop continues the first.
      {"MATCH (a)-[:R]->(b), (b)-[:S]->(c) RETURN c", "Project(1 cols)\n  Expand(b -> c:S)\n    Expand(a -> b:R)\n      NodeScan(a:)\n",
       "Project(1 cols) [rows=25000, cost=5125.00]\n  HashExpand(b -> c:S) [rows=25000, cost=7500.00]\n    HashExpand(a "
       "-> b:R) [rows=5000, cost=1500.00]\n      NodeSeqScan(a:) [rows=1000, cost=100.00]\n"},
      {"RETURN 1 + 2 AS x", "Project(1 cols)\n  SingleRow()\n",
       "Project(1 cols) [rows=1, cost=0.01]\n  SingleRow() [rows=1, cost=0.00]\n"},
      {"LET x = 1, y = 2", "Project(2 cols)\n  SingleRow()\n",
       "Project(2 cols) [rows=1, cost=0.01]\n  SingleRow() [rows=1, cost=0.00]\n"},
      {"MATCH (n) RETURN n LIMIT 10", "Limit(10, None)\n  Project(1 cols)\n    NodeScan(n:)\n",
       "Limit(10, None) [rows=10, cost=1.05]\n  Project(1 cols) [rows=1000, cost=105.00]\n    NodeSeqScan(n:) [rows=1000, "
       "cost=100.00]\n"},
  };
  // A hop multiplies the rows by five, and index avoidance then prices it at 0.3 per output row:
  // 5000 rows give 1500.00. The nodes above keep the total they were given earlier, which is why
  // the Filter over that hop shows 1050.00 (1000.00 plus 5000 * 0.01), less than its own input.
  for (const auto& c : cases) {
    auto t = traced(c.text);
    ASSERT_TRUE(t) << c.text;
    // A null logical text leaves that listing unchecked for the case; the physical one is compared
    // regardless.
    if (c.logical) {
      EXPECT_EQ(PlanTrace::format_logical_plan(t->logical_plan.root, 0), c.logical) << c.text;
    }
    EXPECT_EQ(PlanTrace::format_physical_plan(t->physical_plan.root, 0), c.physical) << c.text;
    // The untraced run gives the same plan.
    QueryPlanner p;
    // Tracing must be a pure observer: both entry points are compared through the debug text of
    // the whole tree, which would show a step that one of them runs and the other skips.
    auto plain = p.plan_query(parse(c.text));
    ASSERT_TRUE(plain);
    EXPECT_EQ(debug_string(plain->root), debug_string(t->physical_plan.root)) << c.text;
  }
}

TEST(Planner, RefusalsCarryTheirTexts) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"FOR x IN [1, 2, 3]", "Unsupported feature: FOR queries not yet implemented"},
      {"INSERT (:Person {name: 'A'})", "Invalid query structure: Document does not contain a query statement"},
      {"MATCH (n) RETURN n.city, count(n) HAVING count(n) > 1", "Invalid query structure: HAVING clause requires GROUP BY clause"},
  };
  // Each text goes through both entry points, and the traced one must return an equal error, not
  // merely fail.
  for (const auto& c : cases) {
    QueryPlanner p;
    auto r = p.plan_query(parse(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().display(), c.error);
    auto t = p.plan_query_with_trace(parse(c.text));
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), r.error());
  }
  QueryPlanner p;
  // Default-constructed statements reach the branches directly, without needing a text that the
  // parser would accept for them.
  ast::Query empty_match = ast::BasicQuery{};
  EXPECT_EQ(p.create_logical_plan(empty_match).error().display(), "Invalid query structure: Empty MATCH clause");
  ast::Query no_segments = ast::MutationPipeline{};
  // The message field is the bare text; display() puts the kind of error, such as "Invalid query
  // structure: ", in front of it.
  EXPECT_EQ(p.create_logical_plan(no_segments).error().message, "Mutation pipeline requires at least one segment");
  ast::Query filter = ast::FilterStatement{};
  EXPECT_EQ(p.create_logical_plan(filter).error().display(), "Unsupported feature: FILTER queries not yet implemented");
  ast::PathPattern edge_first;
  edge_first.path_type = ast::PathType::Trail;
  edge_first.elements.push_back(ast::Edge{});
  // from_path_pattern reports a plain string with no kind in front. An edge with no nodes around
  // it fails on the ends of the pattern, while a pattern with no elements has a text of its own.
  EXPECT_EQ(LogicalPlan::from_path_pattern(edge_first).error(), "Pattern must start and end with nodes");
  EXPECT_EQ(LogicalPlan::from_path_pattern(ast::PathPattern{}).error(), "Empty path pattern");
  // RETURN without MATCH accepts HAVING without GROUP BY.
  EXPECT_TRUE(p.plan_query(parse("RETURN count(1) AS c HAVING count(1) > 0")));
}

TEST(Planner, AggregationKeepsEveryColumn) {
  // Plain keys and bare aggregates: the Aggregate alone.
  auto a = logical_of("MATCH (n:Person) RETURN n.city, count(n)");
  // The Aggregate is the root, with no Project above it: n.city became a key without a GROUP BY,
  // because it is the item that holds no aggregate.
  const auto* agg = a.root.get_if<logical::Aggregate>();
  ASSERT_TRUE(agg);
  ASSERT_EQ(agg->group_by.size(), 1u);
  ASSERT_EQ(agg->aggregates.size(), 1u);
  EXPECT_EQ(agg->aggregates[0].function, AggregateFunction::Count);

  // GROUP BY through an alias; HAVING keeps groups under the Project that names the columns, an
  // alias in it standing for its item; its aggregates are folded with the items' ones.
  auto g = logical_of("MATCH (n) RETURN n.city AS c, count(n) AS cnt GROUP BY c HAVING cnt > 1 AND max(n.age) > 3");
  // The order from the root down is Project, Having, Aggregate. Having has to sit below the
  // Project, since its condition is written over the aggregates and not over the output names.
  const auto* gproj = g.root.get_if<logical::Project>();
  ASSERT_TRUE(gproj);
  EXPECT_EQ(gproj->expressions[0].alias, "c");
  const auto* having = gproj->input->get_if<logical::Having>();
  ASSERT_TRUE(having);
  // The query writes count in lower case, but the tree carries the name as COUNT; the debug text
  // built here must match that spelling.
  const auto count_n = ast::Expression::call("COUNT", [] {
    ast::Expressions args;
    args.push_back(ast::Expression::variable("n"));
    return args;
  }());
  // A substring search, because the condition also holds the comparison on max(n.age). Finding the
  // call to COUNT proves that cnt was replaced by what it names.
  EXPECT_NE(debug_expr(*having->condition).find(debug_expr(count_n)), std::string::npos) << debug_expr(*having->condition);
  const auto* gagg = having->input->get_if<logical::Aggregate>();
  ASSERT_TRUE(gagg);
  // The key is the property n.city and not a variable called c, so the alias was resolved before
  // grouping.
  EXPECT_EQ(debug_expr(*gagg->group_by[0]), debug_expr(ast::Expression::property("n", "city")));
  // Two entries and not three: the count reached through cnt in HAVING is the same one the RETURN
  // item needs, and max, which appears in HAVING alone, is appended after it.
  ASSERT_EQ(gagg->aggregates.size(), 2u);
  EXPECT_EQ(gagg->aggregates[0].function, AggregateFunction::Count);
  EXPECT_EQ(gagg->aggregates[1].function, AggregateFunction::Max);

  // An aggregate inside an item, and an alias on a plain item: a Project above the Aggregate keeps
  // both columns whole; the constant 2 groups nothing.
  for (const char* text : {"MATCH (n) RETURN n.city AS c, count(n) * 2 AS twice",
                           "MATCH (n) RETURN n.city AS c, round(avg(n.age)) AS r GROUP BY n.city"}) {
    // In the first text the aggregate is an operand, in the second an argument of round. Both
    // times the Aggregate computes the inner call and the Project finishes the expression.
    auto p = logical_of(text);
    const auto* proj = p.root.get_if<logical::Project>();
    ASSERT_TRUE(proj) << text;
    ASSERT_EQ(proj->expressions.size(), 2u);
    EXPECT_EQ(proj->expressions[0].alias, "c");
    const auto* inner = proj->input->get_if<logical::Aggregate>();
    ASSERT_TRUE(inner) << text;
    // One key means that n.city alone groups; the rest of the second item must not slip in as a
    // further key.
    ASSERT_EQ(inner->group_by.size(), 1u) << text;
    ASSERT_EQ(inner->aggregates.size(), 1u);
    // The alias names the whole item, so it belongs to the Project; the inner aggregate is a
    // partial result and stays unnamed.
    EXPECT_FALSE(inner->aggregates[0].alias);
  }
  // An alias on a plain item survives without GROUP BY.
  auto plain = logical_of("MATCH (n) RETURN n.city AS c, count(n) AS k");
  ASSERT_TRUE(plain.root.get_if<logical::Project>());

  // GROUP BY without aggregates: Project over an Aggregate with no aggregates; no Distinct.
  auto d = logical_of("MATCH (n) RETURN DISTINCT n.city GROUP BY n.city");
  // The root is the Project itself: grouping by n.city already leaves one row per city, so
  // DISTINCT adds no node above it.
  const auto* dp = d.root.get_if<logical::Project>();
  ASSERT_TRUE(dp);
  EXPECT_TRUE(dp->input->get_if<logical::Aggregate>()->aggregates.empty());

  // NULLS FIRST reaches the physical sort item.
  QueryPlanner planner;
  // There is no LIMIT here, so the sort is the root of the physical plan and its items can be read
  // directly.
  auto s = planner.plan_query(parse("MATCH (n) RETURN n ORDER BY n.x NULLS FIRST"));
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->root.get_if<physical::InMemorySort>()->expressions[0].nulls_first);
}

TEST(Planner, PatternsKeepEveryElement) {
  // TRAIL keeps its last hop.
  auto t = logical_of("MATCH TRAIL (a)-[e]->(b) RETURN b");
  const auto& path = *t.root.get_if<logical::Project>()->input->get_if<logical::PathTraversal>();
  // An element stands for one hop, the edge together with the node it leads to. The start node a
  // is not among them, so one hop gives one element holding e and b.
  ASSERT_EQ(path.path_elements.size(), 1u);
  EXPECT_EQ(path.path_elements[0].node_variable, "b");
  EXPECT_EQ(path.path_elements[0].edge_variable, "e");
  EXPECT_EQ(t.get_variable("e")->entity_type, EntityType::Edge);

  // A quantified hop is a traversal of its own.
  auto q = logical_of("MATCH (a)-[r:R]{1,3}->(b:B) RETURN b");
  // The end node's label is checked by a Filter above the traversal, so the path is from root to
  // leaf: Project, Filter, PathTraversal.
  const auto& label_filter = *q.root.get_if<logical::Project>()->input->get_if<logical::Filter>();
  EXPECT_EQ(debug_expr(*label_filter.condition), debug_expr(has_label("b", "B")));
  const auto& hop = *label_filter.input->get_if<logical::PathTraversal>();
  // With no path keyword in the query, the quantified hop is given the type Walk.
  EXPECT_EQ(hop.path_type, ast::PathType::Walk);
  ASSERT_TRUE(hop.path_elements[0].quantifier);
  // A variable's kind comes from its element, not its name.
  EXPECT_EQ(q.get_variable("r")->entity_type, EntityType::Edge);

  // Anonymous elements of different patterns get different names.
  auto anon = LogicalPlan::from_path_pattern(query_of(parse("MATCH ()-[]->() RETURN 1")).get_if<ast::BasicQuery>()->match_clause.patterns[0], 1);
  ASSERT_TRUE(anon);
  // The number after p is the index passed in, the last one the element's position: 0 for the
  // first node, 1 for the edge, 2 for the second node. The start name is listed twice, so this
  // list is not free of duplicates, and the unnamed edge contributes no name.
  EXPECT_EQ(anon->get_variables(), (Texts{"_p1_node_0", "_p1_node_0", "_p1_node_2"}));
}

TEST(Planner, CommaPatternsJoinOnSharedVariables) {
  // Not connected: a cross product.
  auto cross = logical_of("MATCH (a), (c) RETURN a");
  const auto& j = *cross.root.get_if<logical::Project>()->input->get_if<logical::Join>();
  // With no variable in common there is nothing to key on, and the join type says so itself
  // instead of leaving an inner join without keys.
  EXPECT_EQ(j.join_type, JoinType::Cross);
  EXPECT_TRUE(j.join_variables.empty());

  // b is shared but the second pattern starts at c: an inner join keyed on b, kept as keys by the
  // physical join.
  QueryPlanner p;
  auto r = p.plan_query(parse("MATCH (a)-[]->(b), (c)-[]->(b) RETURN a"));
  ASSERT_TRUE(r);
  // Both sides are one unlabelled hop and so equal in size, which is the case that selects a
  // nested loop over a hash join.
  const auto& nl = *r->root.get_if<physical::Project>()->input->get_if<physical::NestedLoopJoin>();
  EXPECT_EQ(nl.join_type, JoinType::Inner);
  ASSERT_EQ(nl.left_keys.size(), 1u);
  EXPECT_EQ(debug_expr(*nl.left_keys[0]), debug_expr(ast::Expression::variable("b")));

  // The fallback (eleven patterns, no analysis) joins on shared variables too.
  auto many = logical_of("MATCH (a), (a)-[]->(b), (c), (d), (e), (f), (g), (h), (i), (k), (b)-[]->(m) RETURN a");
  // The last pattern joins at the top. It shares b with the second one, so the ten patterns below
  // must already expose b for the join to find it.
  const auto* top = many.root.get_if<logical::Project>()->input->get_if<logical::Join>();
  ASSERT_TRUE(top);
  EXPECT_EQ(top->join_type, JoinType::Inner);
  EXPECT_EQ(top->join_variables, Texts{"b"});

  // A merged chain keeps the second pattern's whole chain and its start node's constraints.
  auto merged = logical_of("MATCH (a)-[:R]->(b), (b:Person {x: 1})-[:S]->(c)-[:T]->(d) RETURN d");
  // Searches the debug text of the whole tree, so the test holds wherever in the chain the filters
  // for b are placed.
  const std::string text = debug_string(merged.root);
  // The hop from c to d is the tail of the second pattern; it would be missing if merging took
  // over just the first hop.
  EXPECT_TRUE(contains(text, "Expand { from_variable: \"c\", edge_variable: None, to_variable: \"d\""));
  EXPECT_TRUE(contains(text, "Identifier(\"Person\")"));
  EXPECT_TRUE(contains(text, "property: \"x\""));
  // The variable table has to cover the merged tail as well as the tree.
  EXPECT_EQ(merged.get_variable("d")->entity_type, EntityType::Node);

  // Pipeline statistics grow per run.
  QueryPlanner stats;
  ASSERT_TRUE(stats.plan_query(parse("MATCH (a)-[:R]->(b), (b)-[:S]->(c) RETURN c")));
  ASSERT_TRUE(stats.plan_query(parse("MATCH (a), (c) RETURN a")));
  EXPECT_EQ(stats.pattern_pipeline.stats.total_optimizations, 2u);
  // Both runs count towards the total, but only the first has patterns that connect, through b;
  // the two unrelated scans of the second are not counted as a success.
  EXPECT_EQ(stats.pattern_pipeline.stats.successful_optimizations, 1u);
}

TEST(Planner, PhysicalOperatorSelectionAndJoinKeys) {
  // The empty last member means no shared variables, so any join keys seen below must have been
  // taken from the condition.
  auto join = [](LogicalNode l, LogicalNode r, std::optional<Expr> cond = std::nullopt) {
    return LogicalNode(logical::Join{JoinType::Inner, std::move(cond), LChild(std::move(l)), LChild(std::move(r)), {}});
  };
  // Builds v -> v1 -> v2 over an unlabelled scan. At five rows per input row the estimate goes
  // 1000, 5000, 25000, which takes it over the 10000 row threshold.
  auto two_hops = [](std::string v) {
    LogicalNode e1 = logical::Expand{v, std::nullopt, v + "1", {}, ast::EdgeDirection::Outgoing, std::nullopt, LChild(scan(v))};
    return LogicalNode(logical::Expand{v + "1", std::nullopt, v + "2", {}, ast::EdgeDirection::Outgoing, std::nullopt, LChild(std::move(e1))});
  };
  // 1000 x 100 rows: hash join building on the right.
  auto h = PhysicalPlan::convert_logical_node(join(scan("a"), scan("b", {"L"}),
                                                   Expr(ast::Expression::binary(ast::Expression::property("a", "k"),
                                                                                ast::Operator::Equal,
                                                                                ast::Expression::property("b", "k")))));
  const auto& hj = *h.get_if<physical::HashJoin>();
  // The build side is the one with the label and its 100 rows, so the hash table is made from the
  // smaller input.
  EXPECT_EQ(hj.build->get_if<physical::NodeIndexScan>()->variable, "b");
  ASSERT_EQ(hj.build_keys.size(), 1u);
  // The equality a.k = b.k is split by the side each operand belongs to: b.k goes to the build
  // side, a.k to the probe side. Swapped keys would look up properties that the rows of that side
  // do not carry.
  EXPECT_EQ(debug_expr(*hj.build_keys[0]), debug_expr(ast::Expression::property("b", "k")));
  EXPECT_EQ(debug_expr(*hj.probe_keys[0]), debug_expr(ast::Expression::property("a", "k")));
  // The full condition stays on the join even though its equality is already used as keys.
  EXPECT_TRUE(hj.condition);
  // Equal sizes: nested loop; an inner join of 1000 by 1000 estimates 1000 rows, adds 1000.0.
  auto n = PhysicalPlan::convert_logical_node(join(scan("a"), scan("b")));
  EXPECT_TRUE(n.get_if<physical::NestedLoopJoin>());
  EXPECT_EQ(n.estimated_rows(), 1000u);
  // 100.0 for each of the two scans plus 1000.0 for the join.
  EXPECT_DOUBLE_EQ(n.estimated_cost(), 1200.0);
  // Both sides above 10000 rows: sort-merge, the condition kept.
  auto s = PhysicalPlan::convert_logical_node(join(two_hops("a"), two_hops("b"), var("x")));
  ASSERT_TRUE(s.get_if<physical::SortMergeJoin>());
  EXPECT_TRUE(s.get_if<physical::SortMergeJoin>()->condition);
  // Expansions over more than 10000 rows hash; aggregates without keys estimate one row.
  auto big = PhysicalPlan::convert_logical_node(logical::Expand{"a2", std::nullopt, "x", {}, ast::EdgeDirection::Outgoing,
                                                                std::nullopt, LChild(two_hops("a"))});
  EXPECT_TRUE(big.get_if<physical::HashExpand>());
  auto one = PhysicalPlan::convert_logical_node(logical::Aggregate{{}, {}, LChild(scan("a"))});
  EXPECT_EQ(one.estimated_rows(), 1u);
  EXPECT_TRUE(one.get_if<physical::SortAggregate>());
  // A limit whose offset passes the input: no rows, no cost; an empty union: nothing.
  auto lim = PhysicalPlan::convert_logical_node(logical::Limit{10, 2000, LChild(scan("a"))});
  // An offset of 2000 is larger than the 1000 estimated rows, so the remainder is held at zero; a
  // plain unsigned subtraction would wrap round to a huge count.
  EXPECT_EQ(lim.estimated_rows(), 0u);
  EXPECT_EQ(lim.estimated_cost(), 0.0);
  auto none = PhysicalPlan::convert_logical_node(logical::Union{{}, false});
  EXPECT_EQ(none.estimated_rows(), 0u);
  // Operator listings.
  auto proj = PhysicalPlan::convert_logical_node(
      logical::Project{{}, LChild(LogicalNode(logical::Filter{var("c"), LChild(scan("n"))}))});
  // Operators are listed from the root down to the leaf.
  EXPECT_EQ(proj.get_operators(), (std::vector<PhysicalOperator>{PhysicalOperator::Project, PhysicalOperator::Filter,
                                                                 PhysicalOperator::Scan}));
  auto hav = PhysicalPlan::convert_logical_node(logical::Having{var("c"), LChild(scan("n"))});
  // Having becomes a Filter physically, and here the list holds that one entry, without the scan
  // below it.
  EXPECT_EQ(hav.get_operators(), std::vector<PhysicalOperator>{PhysicalOperator::Filter});
  // The reduced translation used for pricing patterns.
  auto fb = QueryPlanner::logical_to_physical_node(logical::Filter{var("c"), LChild(scan("n"))});
  EXPECT_EQ(fb->get_if<physical::NodeSeqScan>()->variable, "fallback");
}

TEST(Planner, LogicalOptimizationAndUnnesting) {
  // A filter moves into each union branch; over a join it stays above.
  std::vector<LogicalNode> branches;
  for (const char* v : {"a", "b", "c"}) branches.push_back(scan(v));
  LogicalPlan u(logical::Filter{var("cond"), LChild(LogicalNode(logical::Union{std::move(branches), false}))});
  QueryPlanner p;
  auto o = p.optimize_logical_plan(u);
  ASSERT_TRUE(o);
  const auto& un = *o->root.get_if<logical::Union>();
  ASSERT_EQ(un.inputs.size(), 3u);
  // Looks at the last branch, which shows that the order of the branches is kept and that the
  // filter reached beyond the first two.
  EXPECT_EQ(un.inputs[2].get_if<logical::Filter>()->input->get_if<logical::NodeScan>()->variable, "c");
  p.optimization_level = OptimizationLevel::None;
  // Reuses u, so the earlier call must have left its argument as it was. With the level None the
  // filter is still the root.
  EXPECT_TRUE(p.optimize_logical_plan(u)->root.get_if<logical::Filter>());

  // EXISTS with outer variables: a left-semi join on the first outer variable.
  LogicalNode sub = logical::Filter{var("c"), LChild(scan("x"))};
  auto ex = QueryPlanner::unnest_subqueries_in_node(logical::ExistsSubquery{LChild(sub), {"a", "b"}});
  const auto& semi = *ex->get_if<logical::Join>();
  EXPECT_EQ(semi.join_type, JoinType::LeftSemi);
  // The node alone does not know the query around it, so the left side is a scan of a placeholder
  // variable named outer.
  EXPECT_EQ(semi.left->get_if<logical::NodeScan>()->variable, "outer");
  // Each side is a single variable whose name contains a dot, not a property access. The second
  // outer variable, b, takes no part in the condition.
  EXPECT_EQ(debug_expr(**semi.condition),
            debug_expr(ast::Expression::binary(ast::Expression::variable("outer.a"), ast::Operator::Equal,
                                               ast::Expression::variable("inner.a"))));
  auto nex = QueryPlanner::unnest_subqueries_in_node(logical::NotExistsSubquery{LChild(sub), {"a"}});
  EXPECT_EQ(nex->get_if<logical::Join>()->join_type, JoinType::LeftAnti);
  // Uncorrelated, or aggregating below: stays.
  EXPECT_TRUE(QueryPlanner::unnest_subqueries_in_node(logical::ExistsSubquery{LChild(sub), {}})->get_if<logical::ExistsSubquery>());
  // The aggregate sits below a Project, so the check has to look through the whole subquery and
  // not just at its root.
  LogicalNode aggsub = logical::Project{{}, LChild(LogicalNode(logical::Aggregate{{}, {}, LChild(scan("x"))}))};
  EXPECT_TRUE(QueryPlanner::unnest_subqueries_in_node(logical::ExistsSubquery{LChild(aggsub), {"a"}})->get_if<logical::ExistsSubquery>());
  // IN over Project-Filter-Scan: an inner join on correlation AND the IN expression; over an
  // expansion it stays.
  LogicalNode insub = logical::Project{{}, LChild(sub)};
  auto in = QueryPlanner::unnest_subqueries_in_node(logical::InSubquery{var("v"), LChild(insub), {"a"}});
  EXPECT_EQ(in->get_if<logical::Join>()->join_type, JoinType::Inner);
  LogicalNode expsub = logical::Project{{}, LChild(LogicalNode(logical::Expand{"x", std::nullopt, "y", {}, ast::EdgeDirection::Outgoing, std::nullopt, LChild(scan("x"))}))};
  EXPECT_TRUE(QueryPlanner::unnest_subqueries_in_node(logical::InSubquery{var("v"), LChild(expsub), {"a"}})->get_if<logical::InSubquery>());
  // An empty list is an error rather than a condition that is always true, which would silently
  // turn the join into a cross product.
  EXPECT_EQ(QueryPlanner::build_correlation_condition({}).error().display(),
            "Invalid query structure: No correlation variables for join");
  // The pass drops the variable table.
  LogicalPlan withvars(scan("n"));
  withvars.add_variable("n", VariableInfo{"n", {}, {}, EntityType::Node});
  // Code that needs the variables after this pass has to fill the table again.
  EXPECT_TRUE(QueryPlanner::apply_subquery_unnesting(withvars)->variables.empty());
}

TEST(Planner, IndexAvoidance) {
  // The first two costs are computed anew from the rows and do not build on the old cost: 1000
  // rows * 0.1 = 100.0 in place of 50.0, and 40 rows * 0.3 = 12.0 in place of 9.0. These are the
  // same rates that the full listings show.
  const struct {
    PhysicalNode in;
    std::string_view kind;
    double cost;
  } cases[] = {
      {physical::NodeIndexScan{"n", {"L"}, std::nullopt, 1000, 50.0}, "NodeSeqScan", 100.0},
      {physical::IndexedExpand{"a", std::nullopt, "b", {}, ast::EdgeDirection::Outgoing, std::nullopt,
                               PChild(physical::NodeIndexScan{"a", {"L"}, std::nullopt, 8, 1.0}), 40, 9.0},
       "HashExpand", 12.0},
      {physical::GraphIndexScan{"g", gio::PatternMatch{"p", std::nullopt}, PropMap{{"k", var("e")}}, 7, 2.0}, "NodeSeqScan", 30.0},
      {physical::IndexJoin{PChild(physical::SingleRow{1, 0.001}), PChild(physical::SingleRow{1, 0.001}), JoinType::Inner, "i", var("c"), 3, 4.0},
       "NestedLoopJoin", 20.0},
  };
  for (const auto& c : cases) {
    auto r = QueryPlanner::transform_node_disable_indexes(c.in);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind_name(), c.kind);
    EXPECT_DOUBLE_EQ(r->estimated_cost(), c.cost);
  }
  auto ex = QueryPlanner::transform_node_disable_indexes(cases[1].in);
  // The conversion goes down into the input too: the index scan below the expansion has become a
  // plain scan.
  EXPECT_TRUE(ex->get_if<physical::HashExpand>()->input->get_if<physical::NodeSeqScan>());
  auto gi = QueryPlanner::transform_node_disable_indexes(cases[2].in);
  EXPECT_EQ(gi->get_if<physical::NodeSeqScan>()->variable, "graph_fallback");
  // Below a GenericFunction nothing is converted.
  auto gf = QueryPlanner::transform_node_disable_indexes(
      physical::GenericFunction{"f", {}, PChild(physical::NodeIndexScan{"n", {"L"}, std::nullopt, 1, 1.0}), 1, 1.0});
  // A scan nested in such a call keeps its index, which marks where the descent ends.
  EXPECT_TRUE(gf->get_if<physical::GenericFunction>()->input->get_if<physical::NodeIndexScan>());
}

TEST(Planner, CostModel) {
  // The model prices a tree from its row counts and ignores the cost stored in the nodes: the scan
  // below carries 100.0 but comes out at 1.01.
  const CostModel m;
  const PhysicalNode seq = physical::NodeSeqScan{"n", {}, std::nullopt, 1000, 100.0};
  auto c = m.estimate_node_cost(seq);
  EXPECT_DOUBLE_EQ(c.cpu_cost, 1.0);
  EXPECT_DOUBLE_EQ(c.io_cost, 0.01);
  EXPECT_DOUBLE_EQ(c.memory_cost, 0.1);
  // The total is cpu plus io, 1.0 + 0.01; the 0.1 of memory is reported but not added.
  EXPECT_DOUBLE_EQ(c.total_cost, 1.01);
  auto idx = m.estimate_node_cost(physical::NodeIndexScan{"n", {"L"}, std::nullopt, 100, 50.0});
  EXPECT_DOUBLE_EQ(idx.cpu_cost, 0.03);
  EXPECT_DOUBLE_EQ(idx.io_cost, 0.0);
  auto f = m.estimate_node_cost(physical::Filter{var("c"), PChild(seq), 0.5, 500, 110.0});
  // The input's 1.0 plus 0.5 for the filter itself; the io of 0.01 passes through, giving a total
  // of 1.51.
  EXPECT_DOUBLE_EQ(f.cpu_cost, 1.5);
  EXPECT_DOUBLE_EQ(f.total_cost, 1.51);
  auto l = m.estimate_node_cost(physical::Limit{10, std::nullopt, PChild(seq), 10, 1.0});
  // Ten of 1000 rows is one hundredth, so cpu falls from 1.0 to 0.01 and the total from 1.01 to
  // 0.0101. Memory is not scaled and stays at 0.1.
  EXPECT_DOUBLE_EQ(l.cpu_cost, 0.01);
  EXPECT_DOUBLE_EQ(l.total_cost, 0.0101);
  EXPECT_DOUBLE_EQ(l.memory_cost, 0.1);
  auto un = m.estimate_node_cost(physical::Distinct{PChild(seq), 500, 1.0});
  // Distinct is priced at zero, and the cost of its input is not carried up either.
  EXPECT_EQ(un.total_cost, 0.0);
  auto one = m.estimate_node_cost(physical::SingleRow{1, 0.001});
  EXPECT_DOUBLE_EQ(one.cpu_cost, 0.0001);
  EXPECT_DOUBLE_EQ(one.total_cost, 0.0001);
}

TEST(Planner, LogicalEstimatesAndVariables) {
  LogicalNode lim = logical::Limit{5, std::nullopt, LChild(LogicalNode(logical::Filter{var("c"), LChild(scan("n"))}))};
  EXPECT_EQ(lim.estimate_cardinality(), 5u);
  LogicalNode j = logical::Join{JoinType::Cross, std::nullopt, LChild(scan("a")), LChild(scan("b")), {}};
  // Logical estimates have a scale of their own. Two unlabelled scans crossed give 10000 here,
  // while the physical side takes 1000 rows for one such scan, which would multiply to 1000000.
  EXPECT_EQ(j.estimate_cardinality(), 10000u);
  LogicalNode ex = logical::Except{LChild(scan("a")), LChild(LogicalNode(logical::EdgeScan{"e", {}, std::nullopt})), false};
  EXPECT_EQ(ex.estimate_cardinality(), 0u);
  // A union keeps the second plan's record of a shared name.
  LogicalPlan a(scan("x")), b(scan("x"));
  a.add_variable("x", VariableInfo{"x", {"A"}, {}, EntityType::Node});
  b.add_variable("x", VariableInfo{"x", {"B"}, {}, EntityType::Node});
  // Both plans are moved from, so a and b must not be read after this line.
  auto u = std::move(a).apply_union(std::move(b), true);
  EXPECT_EQ(u.get_variable("x")->labels, Texts{"B"});
  // The context's kinds carry over, whatever the names.
  VariableContext ctx{{"rel", VariableInfo{"rel", {}, {}, EntityType::Node}}, {"x", VariableInfo{"x", {}, {}, EntityType::Edge}}};
  LogicalPlan target(scan("rel"));
  QueryPlanner::populate_plan_variables_from_context(target, ctx);
  EXPECT_EQ(target.get_variable("rel")->entity_type, EntityType::Node);
  // x occurs nowhere in the target's tree and is still added, so the table is filled from the
  // context and not from the nodes.
  EXPECT_EQ(target.get_variable("x")->entity_type, EntityType::Edge);
  // Copies are deep and independent.
  LogicalNode copy = lim;
  copy.get_if<logical::Limit>()->count = 7;
  EXPECT_EQ(lim.get_if<logical::Limit>()->count, 5u);
  EXPECT_EQ(debug_string(LogicalNode(logical::SingleRow{})), "SingleRow");
}

TEST(Planner, StandaloneForms) {
  auto w = logical_of("MATCH (n:Person)-[e:KNOWS]->(m) WITH n.name AS who RETURN who AS name");
  ASSERT_TRUE(w.root.get_if<logical::WithQuery>());
  // The plan's table spans all the stages: names from MATCH, the WITH alias who and the final
  // alias name are all found in it.
  EXPECT_EQ(w.get_variable("n")->labels, Texts{"Person"});
  EXPECT_EQ(w.get_variable("e")->entity_type, EntityType::Edge);
  EXPECT_TRUE(w.get_variable("who"));
  EXPECT_TRUE(w.get_variable("name"));
  // Names come in the order of their first appearance across the stages, and who is listed once
  // although RETURN uses it again.
  EXPECT_EQ(w.root.get_variables(), (Texts{"n", "e", "m", "who", "name"}));
  QueryPlanner p;
  auto wp = p.plan_query(parse("MATCH (n) WITH n.x AS y RETURN y"));
  ASSERT_TRUE(wp);
  EXPECT_EQ(wp->estimated_rows, 100u);

  auto u = logical_of("UNWIND [1, 2] AS x");
  const auto& un = *u.root.get_if<logical::Unwind>();
  EXPECT_EQ(un.variable, "x");
  // UNWIND with nothing before it has no input, so whoever walks the tree must expect an empty
  // child here.
  EXPECT_FALSE(un.input);
  // The unwound values are numbers, yet the variable is recorded under the kind Node.
  EXPECT_EQ(u.get_variable("x")->entity_type, EntityType::Node);

  auto set = logical_of("MATCH (a) RETURN a UNION MATCH (b) RETURN b");
  const auto& uni = *set.root.get_if<logical::Union>();
  // UNION without ALL leaves the flag false, so the two inputs are to be combined without
  // duplicates.
  EXPECT_FALSE(uni.all);
  EXPECT_EQ(uni.inputs.size(), 2u);
  EXPECT_TRUE(set.get_variable("a") && set.get_variable("b"));
}

}  // namespace planner_test
