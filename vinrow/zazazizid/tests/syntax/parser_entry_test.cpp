// parse_query itself: pre-checks, error texts, leftover tokens, comments, family order, parameters,
// the nesting bound and thread safety.
#include <gtest/gtest.h>
#include <pthread.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "parser_support.hpp"
#include "zazazizid/ast/walk.hpp"

namespace syntax_test {

namespace {

using parser_test::Case;
using parser_test::tree;
using zazazizid::parser::parse_query;
using zazazizid::parser::ParserError;

const Case kEntry[] = {
    // empty input
    {"", "error: Expected token: Identifier(\"statement\")"},
    {"   \n\t ", "error: Expected token: Identifier(\"statement\")"},
    {"// only a comment", "error: Expected token: Identifier(\"statement\")"},
    {"/* block */", "error: Expected token: Identifier(\"statement\")"},
    {"-- comment line\nMATCH (n) RETURN n", "error: Expected token: Identifier(\"statement\")"},
    // dedicated errors, before any family
    {"DELETE GRAPH g",
     "error: Invalid syntax 'DELETE GRAPH'. Graph deletion uses 'DROP GRAPH'. Correct syntax: DROP [PROPERTY] GRAPH "
     "[IF EXISTS] graph_path. Example: DROP GRAPH /test_schema/test_restrict_graph2"},
    {"DELETE SCHEMA s",
     "error: Invalid syntax 'DELETE SCHEMA'. Schema deletion uses 'DROP SCHEMA'. Correct syntax: DROP SCHEMA [IF "
     "EXISTS] schema_name [CASCADE | RESTRICT]. Example: DROP SCHEMA analytics_db"},
    {"MATCH (n) DELETE GRAPH", "DataStatement(MatchDelete{match_clause=Match(n) expressions=[Variable{name=\"graph\"}]})"},
    {"MATCH (n) RETURN n UNION",
     "error: Incomplete UNION operation. Expected a query after UNION. Syntax: query1 UNION [ALL] query2"},
    {"MATCH (n) RETURN n UNION;", "error: Unexpected token: Match"},
    {"'unterminated", "error: Lexer error: Lexer error: Error(Error { input: \"'...\", code: Tag })"},
    // nothing accepts the text: the first token is reported
    {"RETURNS 1", "error: Unexpected token: Identifier(\"RETURNS\")"},
    {"MATCH (n) RETURN", "error: Unexpected token: Match"},
    // leftover tokens after a complete statement are errors; `;` may follow
    {"MATCH (n) RETURN n LIMIT 5 ORDER BY n.age", "error: Unexpected token: Order"},
    {"ALTER GRAPH TYPE t ADD NODE TYPE x", "error: Unexpected token: Identifier(\"ADD\")"},
    {"MATCH (n) RETURN n; MATCH (m) RETURN m", "error: Unexpected token: Match"},
    {"MATCH (n) RETURN n;;", "Query(Basic(n))"},
    {"CALL p() x", "error: Unexpected token: Identifier(\"x\")"},
    {"CALL p();", "Call{procedure_name=\"p\"}"},
    // a later family may account for every token that an earlier family left over
    {"INSERT (a) NEXT MATCH (n) RETURN n",
     "ProcedureBody{initial_statement=DataStatement(Insert{graph_patterns=[PathPattern{elements=[Node{identifier=\"a\"}]}]}) "
     "chained_statements=[ChainedStatement{statement=Query(Basic(n))}]}"},
    // double-dash comments run to the end; the dashes of edges stay
    {"MATCH (n) RETURN n -- the rest is a comment", "Query(Basic(n))"},
    {"MATCH (a)-[e]-(b) RETURN a --x",
     "Query(Basic{match_clause=MatchClause{patterns=[PathPattern{elements=[Node{identifier=\"a\"}, Edge{identifier=\"e\" "
     "direction=Undirected}, Node{identifier=\"b\"}]}]} return_clause=ReturnClause{items=[ReturnItem{expression="
     "Variable{name=\"a\"}}]}})"},
    // family order: CREATE GRAPH TYPE is never read as CREATE GRAPH on a path starting with "type"
    {"CREATE GRAPH TYPE /s/t", "error: Unexpected token: Create"},
    {"CREATE GRAPH type", "error: Unexpected token: Create"},
    {"CREATE GRAPH /type", "CatalogStatement(CreateGraph{graph_path=CatalogPath{segments=[\"type\"]}})"},
    {"DROP GRAPH TYPE t", "CatalogStatement(DropGraphType{graph_type_path=CatalogPath{segments=[\"t\"]}})"},
    {"DROP GRAPH /type", "CatalogStatement(DropGraph{graph_path=CatalogPath{segments=[\"type\"]}})"},
    // the catalog family comes before the index and data families, SELECT before the query family
    {"CREATE GRAPH /g", "CatalogStatement(CreateGraph{graph_path=CatalogPath{segments=[\"g\"]}})"},
    {"CREATE (n)", "DataStatement(Insert{graph_patterns=[PathPattern{elements=[Node{identifier=\"n\"}]}]})"},
    {"SET TRANSACTION READ WRITE",
     "TransactionStatement(SetTransactionCharacteristics{characteristics=TransactionCharacteristics{access_mode="
     "ReadWrite}})"},
    {"SET n.x = 1", "DataStatement(Set{items=[PropertyAssignment{property=PropertyAccess{object=\"n\" property=\"x\"} "
                    "value=Literal(Integer(1))}]})"},
    // $name parameters
    {"MATCH (n) WHERE n.age > $min_age RETURN n",
     "Query(Basic{match_clause=Match(n) where_clause=WhereClause{condition=Binary{left=PropertyAccess{object=\"n\" "
     "property=\"age\"} operator=GreaterThan right=Parameter{name=\"min_age\"}}} return_clause=ReturnClause{items=["
     "ReturnItem{expression=Variable{name=\"n\"}}]}})"},
    // negative counts
    {"MATCH (n) RETURN n LIMIT -1", "error: Unexpected token: Integer(-1)"},
    {"MATCH (a)-[e]{-2,3}->(b) RETURN a", "error: Unexpected token: Integer(-2)"},
};

TEST(ParserEntry, Table) {
  for (const auto& c : kEntry) EXPECT_EQ(tree(c.text), c.expected) << c.text;
}

TEST(ParserEntry, ErrorDebugForms) {
  EXPECT_EQ(parse_query("DELETE GRAPH g").error().debug(), "InvalidDeleteGraph");
  EXPECT_EQ(parse_query("").error().debug(), "ExpectedToken(Identifier(\"statement\"))");
  EXPECT_EQ(parse_query("FOO").error().debug(), "UnexpectedToken(Identifier(\"FOO\"))");
}

// x NOT IN (a, b) must be false when x equals a: the elements are kept as expressions.
TEST(ParserEntry, InListElementsAreExpressions) {
  EXPECT_EQ(parser_test::expr("x NOT IN (a, b)"),
            "Binary{left=Binary{left=Variable{name=\"x\"} operator=NotIn right=Variable{name=\"a\"}} operator=And "
            "right=Binary{left=Variable{name=\"x\"} operator=NotIn right=Variable{name=\"b\"}}}");
  EXPECT_EQ(parser_test::expr("x IN (1, 2)"),
            "Binary{left=Variable{name=\"x\"} operator=In right=Literal(List([Integer(1), Integer(2)]))}");
  // A long list stays shallow.
  std::string list = "x IN (a0";
  for (int i = 1; i < 300; ++i) list += ", a" + std::to_string(i);
  auto doc = parse_query("RETURN " + list + ")");
  ASSERT_TRUE(doc.has_value());
  EXPECT_TRUE(zazazizid::ast::debug_string(*doc).has_value());
}

std::string nested_parens(int depth) {
  std::string s = "RETURN ";
  for (int i = 0; i < depth; ++i) s += "(1 + ";
  s += "1";
  for (int i = 0; i < depth; ++i) s += ")";
  return s;
}

TEST(ParserEntry, NestingIsBounded) {
  EXPECT_TRUE(parse_query(nested_parens(40)).has_value());
  const auto err = parse_query(nested_parens(200));
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().kind, ParserError::Kind::NestingTooDeep);
  // Nested lists, label groups and graph unions count as well.
  std::string labels = "MATCH (a)-[:";
  for (int i = 0; i < 100; ++i) labels += "(";
  labels += "A";
  for (int i = 0; i < 100; ++i) labels += ")";
  labels += "]->(b) RETURN a";
  EXPECT_EQ(parse_query(labels).error().kind, ParserError::Kind::NestingTooDeep);
}

// Every tree the parser returns can be copied and rendered: long operator chains are refused
// before they grow deeper than the tree walkers go.
TEST(ParserEntry, LongChainsStayWithinTheWalkersDepth) {
  std::string ok = "RETURN 1";
  for (int i = 0; i < 300; ++i) ok += " + 1";
  auto doc = parse_query(ok);
  ASSERT_TRUE(doc.has_value());
  EXPECT_TRUE(zazazizid::ast::deep_copy(*doc).has_value());

  // Each level's chain hangs below the next level's first operand, so the depths add up.
  std::string deep = "RETURN " + std::string(20, '(') + "1";
  for (int level = 0; level < 20; ++level) {
    for (int i = 0; i < 100; ++i) deep += " + 1";
    deep += ")";
  }
  const auto err = parse_query(deep);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().kind, ParserError::Kind::NestingTooDeep);
}

// Runs `f` to its end on a thread with a 1 MiB stack.
template <class F>
void run_on_small_stack(F f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1 << 20);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<F*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &f), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Chains that add a level per link (indexes, set operations, graph unions) are refused as soon as
// they pass the depth budget, however long the text goes on; nothing on the way recurses through
// the whole text.
TEST(ParserEntry, HostileChainsFailWithoutExhaustingTheStack) {
  std::string indexes = "RETURN a";
  for (int i = 0; i < 140000; ++i) indexes += "[0]";
  std::string unions = "MATCH (a) RETURN a";
  for (int i = 0; i < 60000; ++i) unions += " UNION MATCH (a) RETURN a";
  // On a thread with a small stack (as worker threads may have), so anything that recursed through
  // a chain's length would show.
  for (const std::string* text : {&indexes, &unions}) {
    std::optional<ParserError::Kind> kind;
    run_on_small_stack([&] {
      const auto r = parse_query(*text);
      if (!r.has_value()) kind = r.error().kind;
    });
    EXPECT_EQ(kind, ParserError::Kind::NestingTooDeep) << text->substr(0, 40);
  }
  // Short chains of the same kinds still parse.
  std::string few = "RETURN a";
  for (int i = 0; i < 50; ++i) few += "[0]";
  EXPECT_TRUE(parse_query(few).has_value());
  EXPECT_TRUE(parse_query("MATCH (a) RETURN a UNION MATCH (a) RETURN a EXCEPT MATCH (a) RETURN a").has_value());
}

TEST(ParserEntry, LocationsAreZero) {
  auto doc = parse_query("MATCH (n) WHERE n.x = 1 RETURN n");
  ASSERT_TRUE(doc.has_value());
  const auto text = zazazizid::ast::debug_string(*doc);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->find("line: 1"), std::string::npos);
  EXPECT_NE(text->find("Location { line: 0, column: 0, offset: 0 }"), std::string::npos);
}

TEST(ParserEntry, LabelExpressionToStrings) {
  auto doc = parse_query("MATCH (a)-[:A|(B:C)|%]->(b) RETURN a");
  ASSERT_TRUE(doc.has_value());
  const auto& q = std::get<zazazizid::ast::Query>(doc->statement.value);
  const auto& b = std::get<zazazizid::ast::BasicQuery>(q.value);
  const auto& edge = std::get<zazazizid::ast::Edge>(b.match_clause.patterns[0].elements[1].value);
  EXPECT_EQ(edge.labels, (std::vector<std::string>{"A", "B", "C", "%"}));
}

TEST(ParserEntry, ParsesOnManyThreads) {
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&ok, t] {
      for (int i = 0; i < 200; ++i)
        ok[t] += parse_query("MATCH (n:Person) WHERE n.age > " + std::to_string(i) + " RETURN n.name").has_value();
    });
  for (auto& th : threads) th.join();
  for (int n : ok) EXPECT_EQ(n, 200);
}

}  // namespace

}  // namespace syntax_test
