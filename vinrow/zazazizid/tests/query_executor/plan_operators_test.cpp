// Plan operators the query texts rarely reach on their own: function calls over a plan, subquery
// operators, index joins, graph index operations and the write operators.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "zazazizid/parser/parser.hpp"
#include "zazazizid/planner/planner.hpp"

namespace zazazizid::executor::test {
namespace {

using namespace plan::physical;

plan::PChild child(plan::PhysicalNode n) { return plan::PChild(std::move(n)); }
plan::Expr expr(ast::Expression e) { return plan::Expr(std::move(e)); }

// The physical plan of a query text.
plan::PhysicalNode planned(std::string_view text) {
  // Only the root of the plan is returned, so a test can use a real query as the child of an
  // operator built by hand.
  auto doc = parser::parse_query(text);
  EXPECT_TRUE(doc.has_value()) << text;
  plan::QueryPlanner planner;
  auto p = planner.plan_query(*doc);
  EXPECT_TRUE(p.has_value()) << text;
  return std::move(p->root);
}

// Fills in the same remaining fields for each scan, so the tests vary only the variable and the
// label.
NodeSeqScan scan(std::string var, std::string label) { return NodeSeqScan{std::move(var), {std::move(label)}, std::nullopt, 1, 1}; }

// Runs physical operators directly through the executor's plan runner, so a test can build shapes
// by hand that need not come from a query text. The context shares the session provider and the
// storage of db.
struct Runner {
  Database db;
  ExecutionContext ctx;
  // A const copy built apart from the one Database saved. Write operators cannot alter it, so a
  // test has to look for their effect in storage.
  std::shared_ptr<const GraphCache> graph = std::make_shared<const GraphCache>(sample_graph());
  Runner() {
    ctx.session_id = "sess-1";
    ctx.session_provider = db.sessions;
    ctx.storage_manager = db.storage;
    ctx.current_graph = graph;
  }
  std::expected<std::vector<Row>, ExecutionError> run(const plan::PhysicalNode& n) {
    return db.executor->plan_runner().execute_node(*db.executor, n, graph, ctx);
  }
  // "name=value | ..." per row, columns by name.
  std::string text(const plan::PhysicalNode& n) {
    // An error becomes text too, so one string comparison covers both outcomes. A row without any
    // shown column still adds a line: "\n" means one such row and "" means no rows.
    auto rows = run(n);
    if (!rows) return "error: " + rows.error().debug();
    std::string out;
    for (const auto& r : *rows) {
      // The ordered map sorts columns by name, so the expected text does not depend on how a row
      // stores its values.
      std::map<std::string, std::string> cols;
      // Leaves out columns with an empty name, a leading \x01 or a dot, such as "n.name". A node
      // is shown by its id alone, to keep the expected texts short.
      for (const auto& [k, v] : r.values)
        if (!k.empty() && k[0] != '\x01' && k.find('.') == std::string::npos) cols[k] = v.kind() == Value::Kind::Node ? v.as_node().id : v.debug();
      std::string line;
      for (const auto& [k, v] : cols) line += (line.empty() ? "" : " | ") + k + "=" + v;
      out += line + "\n";
    }
    return out;
  }
};

// A traversal from a variable its input does not bind fails rather than finding nothing.
TEST(PlanOperators, TraversalFromAnUnboundVariableFails) {
  Runner r;
  PathTraversal t;
  t.path_type = ast::PathType::Walk;
  // The input scan binds only a, so the traversal has no starting node on any row.
  t.from_variable = "nobody";
  t.to_variable = "b";
  plan::PathElement el;
  el.node_variable = "b";
  el.direction = ast::EdgeDirection::Outgoing;
  t.path_elements.push_back(std::move(el));
  t.input = child(scan("a", "Person"));
  EXPECT_EQ(r.text(t), "error: RuntimeError(\"Variable not found: nobody\")");
}

TEST(PlanOperators, GenericFunctionsAndSubqueries) {
  Runner r;
  std::vector<plan::Expr> args;
  args.push_back(expr(ast::Expression::string("abc")));
  // SingleRow supplies the one row the function is computed for, and the result column takes the
  // function's name.
  EXPECT_EQ(r.text(GenericFunction{"UPPER", std::move(args), child(SingleRow{1, 0}), 1, 0}), "UPPER=String(\"ABC\")\n");
  EXPECT_EQ(r.text(GenericFunction{"NOPE", {}, child(SingleRow{1, 0}), 1, 0}), "error: UnsupportedOperator(\"Function not found: NOPE\")");
  // The variables reported for the operator have to name the column that running it produces,
  // UPPER above.
  EXPECT_EQ(r.db.executor->plan_runner().extract_variables(GenericFunction{"UPPER", {}, child(SingleRow{1, 0}), 1, 0}),
            std::vector<std::string>{"UPPER"});

  const char* people = "MATCH (n:Person) RETURN n.name AS name";
  const char* nobody = "MATCH (n:Missing) RETURN n.name AS name";
  // An existence test passes on one row with no columns, whatever the subquery found: two people
  // match here, yet there is a single "\n".
  EXPECT_EQ(r.text(ExistsSubquery{child(planned(people)), 1, 1, true}), "\n");
  EXPECT_EQ(r.text(ExistsSubquery{child(planned(nobody)), 1, 1, true}), "");
  EXPECT_EQ(r.text(NotExistsSubquery{child(planned(people)), 1, 1, true}), "");
  EXPECT_EQ(r.text(NotExistsSubquery{child(planned(nobody)), 1, 1, true}), "\n");
  EXPECT_EQ(r.text(InSubquery{expr(ast::Expression::string("Bob")), child(planned(people)), 1, 1}), "\n");
  EXPECT_EQ(r.text(InSubquery{expr(ast::Expression::string("Zed")), child(planned(people)), 1, 1}), "");
  EXPECT_EQ(r.text(NotInSubquery{expr(ast::Expression::string("Zed")), child(planned(people)), 1, 1}), "\n");
  EXPECT_EQ(r.text(NotInSubquery{expr(ast::Expression::string("Ann")), child(planned(people)), 1, 1}), "");
  // One row gives its value and, below, no rows give Null under the same column name. Ann and Bob
  // are two rows, which is an error rather than a choice of the first.
  EXPECT_EQ(r.text(ScalarSubquery{child(planned("MATCH (n:Company) RETURN n.name AS name")), 1, 1}), "name=String(\"Acme\")\n");
  EXPECT_EQ(r.text(ScalarSubquery{child(planned(nobody)), 1, 1}), "name=Null\n");
  EXPECT_EQ(r.text(ScalarSubquery{child(planned(people)), 1, 1}),
            "error: ExpressionError(\"Scalar subquery returned 2 rows, expected 0 or 1\")");
  // A WITH query planned as one operator runs through the query forms.
  auto with = planned("MATCH (n:Person) WITH n.name AS name WHERE name <> 'Ann' RETURN name");
  // Makes sure the plan really is a WithQuery. Without this the check below could pass through
  // other operators and leave that one untested.
  ASSERT_NE(with.get_if<WithQuery>(), nullptr) << plan::debug_string(with);
  EXPECT_EQ(r.text(with), "name=String(\"Bob\")\n");
}

TEST(PlanOperators, IndexJoinsAndGraphIndexOperations) {
  Runner r;
  // The condition looks at the left side only. Two people and one company make two pairs, and the
  // one with Bob, p2 and c1, remains.
  auto cond = ast::Expression::binary(ast::Expression::property("a", "name"), ast::Operator::Equal, ast::Expression::string("Bob"));
  EXPECT_EQ(r.text(IndexJoin{child(scan("a", "Person")), child(scan("c", "Company")), plan::JoinType::Inner, "idx", expr(std::move(cond)), 1, 1}),
            "a=p2 | c=c1\n");

  using namespace plan::gio;
  auto gis = [](plan::GraphIndexOperation op) { return GraphIndexScan{"idx", std::move(op), {}, 1, 1}; };
  // With a depth of 2 both hops of the chain are reported, each with its distance: p2 at 1 and c1
  // at 2.
  EXPECT_EQ(r.text(gis(FindNeighbors{"p1", ast::EdgeDirection::Outgoing, 2, {}})),
            "distance=Number(1.0) | node=p2\ndistance=Number(2.0) | node=c1\n");
  // p1's only outgoing edge is KNOWS, so the label filter leaves nothing to follow.
  EXPECT_EQ(r.text(gis(FindNeighbors{"p1", ast::EdgeDirection::Outgoing, std::nullopt, {"WORKS_AT"}})), "");
  // Without a depth the search stops after one hop: p1 is two edges upstream of c1 and is not
  // listed.
  EXPECT_EQ(r.text(gis(FindNeighbors{"c1", ast::EdgeDirection::Incoming, std::nullopt, {}})), "distance=Number(1.0) | node=p2\n");
  // The first 23 characters cover the length column and the start of the next name, so the form in
  // which the path prints is not fixed here.
  EXPECT_EQ(r.text(gis(ShortestPath{"p1", "c1", std::nullopt})).substr(0, 23), "length=Number(2.0) | pa");
  // The path needs two edges, so a limit of 1 finds none and gives no row. IsReachable differs: it
  // answers with a row saying false.
  EXPECT_EQ(r.text(gis(ShortestPath{"p1", "c1", 1})), "");
  EXPECT_EQ(r.text(gis(IsReachable{"p1", "c1", std::nullopt})), "reachable=Boolean(true)\n");
  EXPECT_EQ(r.text(gis(IsReachable{"c1", "p1", std::nullopt})), "reachable=Boolean(false)\n");
}

TEST(PlanOperators, WriteOperatorsStoreOneChange) {
  Runner r;
  // Fetches the graph from storage on each call, so a check sees what the last statement saved and
  // not an earlier copy.
  auto stored = [&] { return std::move(**r.db.storage->get_graph("/test/g")); };
  plan::PropMap seen;
  seen.emplace("seen", expr(ast::Expression::boolean(true)));
  EXPECT_EQ(r.text(Update{"n", seen, child(scan("n", "Person")), 1, 1}), "affected_rows=Number(2.0)\n");
  // Setting the value a node already has does not count as a change, so the same update affects 2
  // rows first and then 0.
  EXPECT_EQ(r.text(Update{"n", seen, child(scan("n", "Person")), 1, 1}), "affected_rows=Number(0.0)\n");
  EXPECT_TRUE(stored().get_node("p2")->get_property("seen").has_value());

  plan::PropMap props;
  props.emplace("k", expr(ast::Expression::integer(1)));
  // The new edge starts at x1, the node the same operator creates, so nodes must exist before
  // edges are added. One node and one edge count as 2; a repeat with the same ids adds nothing and
  // counts 0.
  Insert ins{{plan::NodeCreation{"x1", {"Tag"}, props}}, {plan::EdgeCreation{"xe", "x1", "p1", "TAGS", {}}}, 1, 1};
  EXPECT_EQ(r.text(ins), "affected_rows=Number(2.0)\n");
  EXPECT_EQ(r.text(ins), "affected_rows=Number(0.0)\n");
  EXPECT_EQ(stored().get_edge("xe")->to_node(), "p1");

  // A node with edges needs DETACH; the refused statement stores nothing.
  auto refused = r.run(Delete{{"n"}, false, child(scan("n", "Company")), 1, 1});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(stored().contains_node("c1"));
  // Only the node is counted, although its edge e2 goes with it, as the last check shows.
  EXPECT_EQ(r.text(Delete{{"n"}, true, child(scan("n", "Company")), 1, 1}), "affected_rows=Number(1.0)\n");
  EXPECT_FALSE(stored().contains_node("c1"));
  EXPECT_FALSE(stored().contains_edge("e2"));
}

}  // namespace
}  // namespace zazazizid::executor::test
