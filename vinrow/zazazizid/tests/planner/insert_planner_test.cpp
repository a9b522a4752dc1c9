#include <gtest/gtest.h>

#include "zazazizid/parser/parser.hpp"
#include "zazazizid/planner/insert_planner.hpp"

namespace planner_test {

using namespace zazazizid;
using namespace zazazizid::plan;

namespace {
std::vector<ast::PathPattern> insert_patterns(std::string_view text) {
  auto doc = parser::parse_query(text);
  EXPECT_TRUE(doc) << text;
  auto& data = *doc->statement.get_if<ast::DataStatement>();
  return std::move(data.get_if<ast::InsertStatement>()->graph_patterns);
}
struct PlannedInsert {
  std::vector<InsertPattern> creations;
  IdentifierMap mappings;
  std::map<std::string, VariableInfo> variables;
};
std::expected<PlannedInsert, InsertPlanningError> plan_text(std::string_view text, InsertPlanner planner = InsertPlanner()) {
  auto r = planner.plan_insert(insert_patterns(text));
  if (!r) return std::unexpected(r.error());
  auto& ins = *r->root.get_if<logical::Insert>();
  return PlannedInsert{ins.patterns, ins.identifier_mappings, r->variables};
}
const CreateNode& node(const PlannedInsert& p, std::size_t i) { return std::get<CreateNode>(p.creations.at(i)); }
const CreateEdge& edge(const PlannedInsert& p, std::size_t i) { return std::get<CreateEdge>(p.creations.at(i)); }

// Identifiers below were computed with CPython (PYTHONHASHSEED=0, hash(bytes) is SipHash-1-3 under
// the zero key) over the byte streams the identifiers are defined by.
constexpr const char* kAlice = "node_5c112c0da337ccda";        // Person, name: 'Alice'
constexpr const char* kAlice30 = "node_ab54dab85a909dfa";      // Person, age: 30, name: 'Alice'
constexpr const char* kAB = "node_98a4e4a38f13856d";           // labels A, B
constexpr const char* kA = "node_53f61b7f67f9af9e";            // Person, name: 'A'
constexpr const char* kB = "node_9cdd63e02a08d53e";            // Person, name: 'B'
constexpr const char* kAtoB = "edge_81867b9f4a51307d";         // A -KNOWS-> B
constexpr const char* kBtoA = "edge_44bc8c7b1bb68824";         // B -KNOWS-> A
constexpr const char* kAtoBSince = "edge_defd89f32a444503";    // A -CONNECTED {since: 2020}-> B
}  // namespace

TEST(InsertPlanner, NodeIdentifiersAreContentHashesIgnoringOrder) {
  const struct {
    const char* text;
    const char* id;
  } cases[] = {
      {"INSERT (:Person {name: 'Alice'})", kAlice},
      {"INSERT (x:Person {name: 'Alice'})", kAlice},  // the variable plays no part
      {"INSERT (:Person {name: 'Alice', age: 30})", kAlice30},
      {"INSERT (:Person {age: 30, name: 'Alice'})", kAlice30},
      {"INSERT (:Person {name: 'Bob', name: 'Alice'})", kAlice},  // the later entry wins
      {"INSERT (:A:B)", kAB},
      {"INSERT (:B:A)", kAB},
  };
  for (const auto& c : cases) {
    auto p = plan_text(c.text);
    ASSERT_TRUE(p) << c.text;
    ASSERT_EQ(p->creations.size(), 1u) << c.text;
    EXPECT_EQ(node(*p, 0).storage_id, c.id) << c.text;
  }
}

TEST(InsertPlanner, EdgesFollowTheArrowAndReferToNamedNodesAnywhere) {
  auto p = plan_text("INSERT (a:Person {name: 'A'}), (b:Person {name: 'B'}), (a)-[:KNOWS]->(b)");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->creations.size(), 3u);
  EXPECT_EQ(node(*p, 0).storage_id, kA);
  EXPECT_EQ(node(*p, 1).storage_id, kB);
  EXPECT_EQ(edge(*p, 2).storage_id, kAtoB);
  EXPECT_EQ(edge(*p, 2).from_node_id, kA);
  EXPECT_EQ(p->mappings.at("a").storage_id, kA);
  EXPECT_EQ(p->mappings.at("b").storage_id, kB);

  // The arrow decides the ends, in the identifier too.
  auto back = plan_text("INSERT (a:Person {name: 'A'}), (b:Person {name: 'B'}), (a)<-[:KNOWS]-(b)");
  ASSERT_TRUE(back);
  EXPECT_EQ(edge(*back, 2).from_node_id, kB);
  EXPECT_EQ(edge(*back, 2).to_node_id, kA);
  EXPECT_EQ(edge(*back, 2).storage_id, kBtoA);

  // A named node written after the edge is found.
  auto forward = plan_text("INSERT (a:Person {name: 'A'})-[r:KNOWS]->(b:Person {name: 'B'})");
  ASSERT_TRUE(forward) << forward.error().display();
  ASSERT_EQ(forward->creations.size(), 3u);
  EXPECT_EQ(edge(*forward, 1).storage_id, kAtoB);
  EXPECT_EQ(node(*forward, 2).storage_id, kB);
  EXPECT_EQ(forward->variables.at("r").entity_type, EntityType::Edge);

  // The declaring occurrence is the one with content, even when a bare reference comes first.
  auto later = plan_text("INSERT (a)-[:KNOWS]->(b), (a:Person {name: 'A'}), (b:Person {name: 'B'})");
  ASSERT_TRUE(later);
  EXPECT_EQ(edge(*later, 0).storage_id, kAtoB);

  // Anonymous ends hash their content; no label gives CONNECTED, and edge properties count.
  auto anon = plan_text("INSERT (:Person {name: 'A'})-[{since: 2020}]->(:Person {name: 'B'})");
  ASSERT_TRUE(anon);
  EXPECT_EQ(edge(*anon, 1).label, "CONNECTED");
  EXPECT_EQ(edge(*anon, 1).storage_id, kAtoBSince);
}

TEST(InsertPlanner, EvaluatedExpressionsHashAsTheLiteralOfTheirValue) {
  InsertPlanner::Evaluator eval = [](const ast::Expression& e) -> std::expected<Value, std::string> {
    // Stands in for the executor: 15 + 15 is 30 (numbers are floats at run time).
    if (e.get_if<ast::BinaryExpression>()) return Value::number(30.0);
    return std::unexpected(std::string("unsupported"));
  };
  auto p = plan_text("INSERT (:Person {name: 'Alice', age: 15 + 15})", InsertPlanner(eval));
  ASSERT_TRUE(p);
  EXPECT_EQ(node(*p, 0).storage_id, kAlice30);
  auto bad = plan_text("INSERT (:Person {age: abs(x)})", InsertPlanner(eval));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "Invalid pattern: Property 'age' cannot be evaluated: unsupported");
}

TEST(InsertPlanner, ReferencesDuplicatesAndRefusals) {
  auto p = plan_text("INSERT (a:Person {name: 'A'}), (a:Robot), (b:Person {name: 'A'})-[:R:S]->(a)");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->creations.size(), 3u);  // a once, b (same content as a), the edge
  EXPECT_EQ(p->mappings.at("a").labels, Texts{"Person"});
  EXPECT_EQ(node(*p, 1).storage_id, kA);
  EXPECT_EQ(p->mappings.at("b").storage_id, kA);
  EXPECT_EQ(edge(*p, 2).label, "R");
  EXPECT_EQ(p->variables.at("a").properties, Texts{"name"});

  // A second statement on a fresh planner gives the same identifiers (the executor skips them).
  auto again = plan_text("INSERT (:Person {name: 'Alice'})");
  auto again2 = plan_text("INSERT (:Person {name: 'Alice'})");
  EXPECT_EQ(node(*again, 0).storage_id, node(*again2, 0).storage_id);

  const struct {
    const char* text;
    const char* error;
  } refusals[] = {
      {"INSERT (a:P)-[:R]->()", "Invalid pattern: Cannot use empty anonymous node in edge pattern"},
  };
  for (const auto& r : refusals) {
    auto e = plan_text(r.text);
    ASSERT_FALSE(e) << r.text;
    EXPECT_EQ(e.error().display(), r.error);
  }
  // Element lists the parser does not produce, built directly.
  std::vector<ast::PathPattern> edge_first(1);
  edge_first[0].elements.push_back(ast::Edge{});
  EXPECT_EQ(InsertPlanner().plan_insert(edge_first).error().display(),
            "Invalid pattern: Edge pattern must be preceded by a source node");
  std::vector<ast::PathPattern> edge_last(1);
  edge_last[0].elements.push_back(ast::Node{.labels = {"A"}});
  edge_last[0].elements.push_back(ast::Edge{});
  EXPECT_EQ(InsertPlanner().plan_insert(edge_last).error().display(),
            "Invalid pattern: Edge pattern must be followed by a target node");
  std::vector<ast::PathPattern> two_edges(1);
  two_edges[0].elements.push_back(ast::Node{.labels = {"A"}});
  two_edges[0].elements.push_back(ast::Edge{});
  two_edges[0].elements.push_back(ast::Edge{});
  two_edges[0].elements.push_back(ast::Node{.labels = {"A"}});
  EXPECT_EQ(InsertPlanner().plan_insert(two_edges).error().display(),
            "Invalid pattern: Expected node pattern adjacent to edge");
}

}  // namespace planner_test
