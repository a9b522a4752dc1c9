/*
 * Pins down how syntax trees are turned into JSON, debug text and type names, and how they are
 * copied and compared. The dbg() and js() helpers unwrap the walkers' results, so the tests can
 * compare plain strings. Those strings are exact, including key order and spacing, so renaming or
 * reordering a tree field shows up here. Further tests change a deep copy to prove that it shares
 * nothing with its source, and nest expressions past the depth limit to see the walkers return an
 * error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "zazazizid/ast/ast.hpp"
#include "zazazizid/ast/walk.hpp"

namespace zazazizid::ast {
namespace {

// A failed walk is recorded as a test failure and gives an empty string, so the caller's
// comparison fails too instead of reading a missing value.
template <class T>
std::string dbg(const T& v) {
  auto r = debug_string(v);
  EXPECT_TRUE(r.has_value());
  return r ? *r : std::string();
}
// dump() without an indent writes compact JSON, the form the expected strings below use.
template <class T>
std::string js(const T& v) {
  auto r = to_json_value(v);
  EXPECT_TRUE(r.has_value());
  return r ? r->dump() : std::string();
}

TEST(SyntaxTreeJson, WorkedExampleByteForByte) {
  PropertyTypeList list;
  // String with no length is still written as an object with "max_length":null, since the type has
  // a field; compare Integer below, which has none and becomes a bare string.
  list.properties.push_back(PropertyTypeDecl{"title", TypeSpec::String{}, {}});
  list.properties.push_back(PropertyTypeDecl{"tags", TypeSpec::list_of(TypeSpec::String{20}), {}});
  // The form without whitespace, as nlohmann writes compact JSON.
  EXPECT_EQ(js(list),
            R"({"properties":[{"name":"title","type_spec":{"String":{"max_length":null}},"location":{"line":0,"column":0,"offset":0}},)"
            R"({"name":"tags","type_spec":{"List":{"element_type":{"String":{"max_length":20}},"max_length":null}},"location":{"line":0,"column":0,"offset":0}}],)"
            R"("location":{"line":0,"column":0,"offset":0}})");
  list.properties[0].type_spec = TypeSpec::Integer{};
  EXPECT_NE(js(list).find(R"("type_spec":"Integer")"), std::string::npos);
}

TEST(SyntaxTreeJson, TaggingRules) {
  // A variant without fields is written as its bare name. One with a payload becomes an object
  // with the name as its single key, as in the Reference that follows.
  EXPECT_EQ(js(GraphExpression{GraphExpression::CurrentGraph{}}), R"("CurrentGraph")");
  EXPECT_EQ(js(GraphExpression{CatalogPath{{"s", "g"}, {}}}),
            R"({"Reference":{"segments":["s","g"],"location":{"line":0,"column":0,"offset":0}}})");
  EXPECT_EQ(js(Expression::integer(-5)), R"({"Literal":{"Integer":-5}})");
  EXPECT_EQ(js(Expression::null()), R"({"Literal":"Null"})");
  // JSON has no infinity or NaN, so both become null inside the Float tag. Reading such text back
  // cannot tell which of the two it was.
  EXPECT_EQ(js(Expression::float_(std::numeric_limits<double>::infinity())), R"({"Literal":{"Float":null}})");
  EXPECT_EQ(js(Expression::float_(std::nan(""))), R"({"Literal":{"Float":null}})");
  // A whole number keeps its ".0", so it stays a floating value in the text.
  EXPECT_EQ(js(Value{Value::Number{16.0}}), R"({"Number":16.0})");
  EXPECT_EQ(js(PathQuantifier{PathQuantifier::Range{1, 5}}), R"({"Range":{"min":1,"max":5}})");
  EXPECT_EQ(js(PathQuantifier{PathQuantifier::Optional{}}), R"("Optional")");
  EXPECT_EQ(js(LabelFactor{LabelFactor::Wildcard{}}), R"("Wildcard")");
  // Two unnamed fields become an array in their order, whereas named fields, as in Range above,
  // become an object.
  EXPECT_EQ(js(AlterIndexOperation{AlterIndexOperation::SetOption{"m", Value{Value::Boolean{true}}}}),
            R"({"SetOption":["m",{"Boolean":true}]})");
  EXPECT_EQ(js(IndexTypeSpecifier{IndexTypeSpecifier::Graph{GraphIndexTypeSpecifier::PathIndex}}), R"({"Graph":"PathIndex"})");
  EXPECT_EQ(js(IndexOptions{}), R"({"parameters":{},"location":{"line":0,"column":0,"offset":0}})");
  EXPECT_EQ(js(SessionResetArgs{SessionResetArgs::TimeZone{}}), R"("TimeZone")");
  EXPECT_EQ(js(SessionResetArgs{SessionResetArgs::All{SessionResetTarget::Parameters}}), R"({"All":{"target":"Parameters"}})");
  EXPECT_EQ(js(SessionStatement{SessionCloseStatement{}}), R"({"SessionClose":{"location":{"line":0,"column":0,"offset":0}}})");
  EXPECT_EQ(js(TransactionCharacteristics{std::nullopt, AccessMode::ReadOnly, {}}),
            R"({"isolation_level":null,"access_mode":"ReadOnly","location":{"line":0,"column":0,"offset":0}})");
  EXPECT_EQ(js(ClearGraphStatement{}), R"({"graph_path":null,"location":{"line":0,"column":0,"offset":0}})");
  // the field `operator` keeps its name; the SetOperation keeps limit before order; Limited has no location
  EXPECT_NE(js(Expression::binary(Expression::variable("a"), Operator::GreaterEqual, Expression::integer(1)))
                .find(R"("operator":"GreaterEqual")"), std::string::npos);
  Query q = Query::Limited{Box<Query>(Query{UnwindStatement{Expression::variable("xs"), "x", {}}}), std::nullopt, LimitClause{2, std::nullopt, {}}};
  const std::string qj = js(q);
  // rfind with position 0 can match at the start alone, so this tests a prefix.
  EXPECT_EQ(qj.rfind(R"({"Limited":{"query":{"Unwind":)", 0), 0u) << qj;
  // Checking neighbouring keys in one string also fixes their order: here order comes before
  // limit, while SetOperation below writes limit before order.
  EXPECT_NE(qj.find(R"("order_clause":null,"limit_clause":{"count":2,"offset":null,)"), std::string::npos) << qj;
  Query so = SetOperation{Box<Query>(Query{ReturnQuery{}}), SetOperationType::UnionAll, Box<Query>(Query{ReturnQuery{}}), std::nullopt, std::nullopt, {}};
  EXPECT_NE(js(so).find(R"("operation":"UnionAll","right")"), std::string::npos);
  EXPECT_NE(js(so).find(R"("limit_clause":null,"order_clause":null)"), std::string::npos);
  EXPECT_NE(js(ReturnClause{}).find(R"("distinct":"None")"), std::string::npos);
}

TEST(SyntaxTreeDebug, RustStyleForms) {
  // Named fields print as "Name { field: value }", positional ones as "Name(value)", and a variant
  // without fields as its name alone.
  EXPECT_EQ(dbg(Location{}), "Location { line: 0, column: 0, offset: 0 }");
  EXPECT_EQ(dbg(Expression::integer(5)), "Literal(Integer(5))");
  EXPECT_EQ(dbg(Expression::variable("n")), "Variable(Variable { name: \"n\", location: Location { line: 0, column: 0, offset: 0 } })");
  // Whole doubles keep one decimal, so 1.0 does not print as 1.
  EXPECT_EQ(dbg(Literal{Literal::Vector{{1.0, 2.5}}}), "Vector([1.0, 2.5])");
  EXPECT_EQ(dbg(YieldItem{"c", std::nullopt, {}}), "YieldItem { column_name: \"c\", alias: None, location: Location { line: 0, column: 0, offset: 0 } }");
  // The first 44 characters end just after the d, enough to show that a set optional is wrapped in
  // Some(...), where an empty one prints None.
  EXPECT_EQ(dbg(YieldItem{"c", "d", {}}).substr(0, 44), "YieldItem { column_name: \"c\", alias: Some(\"d");
  SessionSetClause clause = SessionSetClause::ValueParameter{"p", Expression::boolean(true), false};
  EXPECT_EQ(dbg(clause), "ValueParameter { parameter: \"p\", value_initializer: Literal(Boolean(true)), if_not_exists: false }");
  EXPECT_EQ(dbg(AlterIndexOperation{AlterIndexOperation::SetOption{"m", Value{Value::Null{}}}}), "SetOption(\"m\", Null)");
  EXPECT_EQ(dbg(PathQuantifier{PathQuantifier::Exact{3}}), "Exact(3)");
  EXPECT_EQ(dbg(TypeSpec{TypeSpec::Decimal{10, 2}}), "Decimal { precision: Some(10), scale: Some(2) }");
}

TEST(SyntaxTree, DeepCopyIsIndependent) {
  // The tree puts values at several depths, in lists, optionals and boxed operands, so a copy that
  // shared a node at one of those places would show up in the edits below.
  Statement original = Query{BasicQuery{
      .match_clause = MatchClause{nodes<PathPattern>(PathPattern{.elements = nodes<PatternElement>(Node{
                                      "n", {"Person"}, PropertyMap{nodes<Property>(Property{"age", Expression::integer(3), {}}), {}}, {}})}),
                                  {}},
      .where_clause = WhereClause{Expression::binary(Expression::property("n", "age"), Operator::GreaterThan, Expression::integer(30)), {}},
      .return_clause = ReturnClause{DistinctQualifier::None, nodes<ReturnItem>(ReturnItem{Expression::variable("n"), std::nullopt, {}}), {}},
  }};
  auto copy = deep_copy(original);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(dbg(*copy), dbg(original));
  // Steps from Statement to Query to BasicQuery through the variants. get_if gives null when
  // another alternative is held, so these casts rely on the shape built above.
  auto& basic = *std::get_if<BasicQuery>(&std::get_if<Query>(&copy->value)->value);
  // Replaces the 30 inside the boxed right operand; the next line changes a label deep in the
  // match pattern. If the copy shared either node, the original would lose its 30 or gain "Robot".
  std::get_if<BinaryExpression>(&basic.where_clause->condition.value)->right = Box<Expression>(Expression::integer(99));
  std::get_if<Node>(&basic.match_clause.patterns[0].elements[0].value)->labels[0] = "Robot";
  EXPECT_NE(dbg(*copy), dbg(original));
  // The closing bracket matters: the original also holds Integer(3) for the age property, which
  // this search does not match.
  EXPECT_NE(dbg(original).find("Integer(30)"), std::string::npos);
  EXPECT_NE(dbg(original).find("\"Person\""), std::string::npos);
  EXPECT_EQ(dbg(original).find("Robot"), std::string::npos);
}

// Wraps a literal in the given number of Not operators with a loop, so building the tree needs no
// recursion, whatever the depth.
Expression nested(int levels) {
  Expression e = Expression::integer(1);
  for (int i = 0; i < levels; ++i) e = Expression::unary(Operator::Not, std::move(e));
  return e;
}

TEST(SyntaxTree, WalkersAreBoundedInDepth) {
  // Each unary level is two records (Expression, UnaryExpression).
  const Expression ok = nested(static_cast<int>(kMaxTreeDepth / 2) - 2);
  EXPECT_TRUE(deep_copy(ok).has_value());
  EXPECT_TRUE(debug_string(ok).has_value());
  EXPECT_TRUE(to_json_value(ok).has_value());
  // As many unary levels as the limit allows records, so about twice the permitted depth. The
  // three walkers must return the same error instead of running on down the stack.
  const Expression deep = nested(static_cast<int>(kMaxTreeDepth));
  const TreeError err{"Syntax tree nested deeper than 2000 levels"};
  EXPECT_EQ(deep_copy(deep).error(), err);
  EXPECT_EQ(debug_string(deep).error(), err);
  EXPECT_EQ(to_json_value(deep).error(), err);
}

// Holds a function that makes the type, not the type itself. A vector filled from a braced list
// copies its elements, and a function pointer can be copied whatever TypeSpec allows.
struct TypeText {
  TypeSpec (*make)();
  std::string text;
};

TEST(TypeSpecText, CanonicalForms) {
  // A length of 0 is printed, as in STRING(0), and differs from no length. A scale without a
  // precision is dropped, so Decimal{nullopt, 2} gives plain DECIMAL. List suffixes go from the
  // inside out: an unbounded list of lists of at most 5 integers is INTEGER[5][]. A graph type
  // prints as GRAPH with or without a body.
  const std::vector<TypeText> table = {
      {[] { return TypeSpec{TypeSpec::Boolean{}}; }, "BOOLEAN"},
      {[] { return TypeSpec{TypeSpec::String{}}; }, "STRING"},
      {[] { return TypeSpec{TypeSpec::String{0}}; }, "STRING(0)"},
      {[] { return TypeSpec{TypeSpec::Bytes{16}}; }, "BYTES(16)"},
      {[] { return TypeSpec{TypeSpec::Decimal{10, 2}}; }, "DECIMAL(10,2)"},
      {[] { return TypeSpec{TypeSpec::Decimal{10, std::nullopt}}; }, "DECIMAL(10)"},
      {[] { return TypeSpec{TypeSpec::Decimal{std::nullopt, 2}}; }, "DECIMAL"},
      {[] { return TypeSpec{TypeSpec::Float{24}}; }, "FLOAT(24)"},
      {[] { return TypeSpec{TypeSpec::Vector{128}}; }, "VECTOR[128]"},
      {[] { return TypeSpec{TypeSpec::Time{std::nullopt, false}}; }, "TIME"},
      {[] { return TypeSpec{TypeSpec::Timestamp{3, true}}; }, "TIMESTAMP(3) WITH TIME ZONE"},
      {[] { return TypeSpec{TypeSpec::ZonedDateTime{3}}; }, "TIMESTAMP(3) WITH TIME ZONE"},
      {[] { return TypeSpec{TypeSpec::ZonedTime{}}; }, "TIME WITH TIME ZONE"},
      {[] { return TypeSpec{TypeSpec::LocalDateTime{}}; }, "TIMESTAMP"},
      {[] { return TypeSpec{TypeSpec::Duration{6}}; }, "DURATION(6)"},
      {[] { return TypeSpec{TypeSpec::Reference{}}; }, "REF"},
      {[] { return TypeSpec{TypeSpec::Reference{Box<TypeSpec>(TypeSpec{TypeSpec::String{20}})}}; }, "REF(STRING(20))"},
      {[] { return TypeSpec::list_of(TypeSpec::list_of(TypeSpec{TypeSpec::Integer{}}, 5)); }, "INTEGER[5][]"},
      {[] { return TypeSpec{TypeSpec::Graph{}}; }, "GRAPH"},
      {[] { return TypeSpec{TypeSpec::Graph{Box<GraphTypeSpec>(GraphTypeSpec{})}}; }, "GRAPH"},
      {[] { return TypeSpec{TypeSpec::BindingTable{}}; }, "BINDING_TABLE"},
      {[] { return TypeSpec{TypeSpec::Int128{}}; }, "INT128"},
  };
  for (const auto& row : table) EXPECT_EQ(to_string(row.make()), row.text);
  // Each segment gets a slash in front, and a path without segments is a lone "/".
  EXPECT_EQ(to_string(CatalogPath{{"s", "g"}, {}}), "/s/g");
  EXPECT_EQ(to_string(CatalogPath{{"g"}, {}}), "/g");
  EXPECT_EQ(to_string(CatalogPath{}), "/");
}

TEST(TypeSpecEquality, Table) {
  // Builds graph types that differ in nothing but the line of their location, so a row can test
  // whether location counts.
  auto body = [](std::uint64_t line) {
    GraphTypeSpec g;
    g.vertex_types.push_back(VertexTypeSpec{"P", LabelExpression{nodes<LabelTerm>(LabelTerm{nodes<LabelFactor>(LabelFactor::identifier("Person")), {}}), {}}, std::nullopt, {}});
    g.location.line = line;
    return TypeSpec{TypeSpec::Graph{Box<GraphTypeSpec>(std::move(g))}};
  };
  struct Row {
    TypeSpec a, b;
    bool equal;
  };
  // The rows are pushed one by one because push_back can move them in, while a braced list would
  // have to copy.
  std::vector<Row> rows;
  rows.push_back({TypeSpec::Integer{}, TypeSpec::Integer{}, true});
  rows.push_back({TypeSpec::Integer{}, TypeSpec::BigInt{}, false});
  // No length and a length of 0 are different types, in line with their different texts.
  rows.push_back({TypeSpec::String{}, TypeSpec::String{0}, false});
  rows.push_back({TypeSpec::String{20}, TypeSpec::String{20}, true});
  // These two print the same text, TIMESTAMP(3) WITH TIME ZONE, yet are not equal, so comparing
  // texts cannot stand in for comparing types.
  rows.push_back({TypeSpec::Timestamp{3, true}, TypeSpec::ZonedDateTime{3}, false});
  rows.push_back({TypeSpec::list_of(TypeSpec::Integer{}, 5), TypeSpec::list_of(TypeSpec::Integer{}, 5), true});
  rows.push_back({TypeSpec::list_of(TypeSpec::Integer{}), TypeSpec::list_of(TypeSpec::Real{}), false});
  // An unset body differs from a set one, although both print as GRAPH.
  rows.push_back({TypeSpec::Graph{}, body(0), false});
  rows.push_back({body(0), body(0), true});
  rows.push_back({body(0), body(1), false});
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].a == rows[i].b, rows[i].equal) << "row " << i;
}

}  // namespace
}  // namespace zazazizid::ast
