// The query validator over parsed query texts, the built-in signature table, the count rules of
// function calls and static type inference.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "zazazizid/ast/validator.hpp"
#include "zazazizid/ast/walk.hpp"
#include "zazazizid/parser/parser.hpp"

namespace syntax_test {

namespace {

namespace ast = zazazizid::ast;
namespace v = zazazizid::ast::validator;
using ast::Expression;
using ast::TypeSpec;

// One finding per line part: Kind "message", with " @" when it carries a location.
std::string render(const std::vector<v::ValidationError>& errors) {
  // Findings are joined with " | " in the order the validator reported them, so an expected string
  // fixes order and number as well as wording. A location shows only as " @", which leaves its
  // line and column unchecked here. An empty vector renders as an empty string.
  std::string out;
  for (const auto& e : errors) {
    if (!out.empty()) out += " | ";
    out += std::string(v::name_of(e.error_type)) + " " + e.message + (e.location ? " @" : "");
  }
  return out;
}

// The result is truthy on success and otherwise holds the list of findings. A failure with an
// empty list would render as "", which still differs from "ok". The allow flag goes straight to
// validate_query.
std::string check(const ast::Document& doc, bool allow) {
  auto r = v::validate_query(doc, allow);
  return r ? "ok" : render(r.error());
}

// A text that does not parse is recorded with a non-fatal EXPECT, so the caller goes on with an
// empty Document and a table loop still reaches its later rows. The failing text is streamed into
// the message.
ast::Document parse(std::string_view text) {
  auto doc = zazazizid::parser::parse_query(text);
  EXPECT_TRUE(doc.has_value()) << text;
  return doc ? std::move(*doc) : ast::Document{};
}

std::string findings(std::string_view text, bool allow = false) { return check(parse(text), allow); }

// Both get_if results are dereferenced without a check, so the document must hold one plain query.
// A UNION, a CALL or the empty Document from a failed parse must not be passed. The reference
// points into doc, so edits through it change doc itself and it must not outlive doc.
ast::BasicQuery& basic(ast::Document& doc) { return *doc.statement.get_if<ast::Query>()->get_if<ast::BasicQuery>(); }

// "MATCH (n) RETURN n" with its RETURN item replaced by `e` (for literals the grammar never builds).
ast::Document returning(Expression e) {
  // The template text has exactly one RETURN item, so items[0] exists, and it binds n, so the
  // replacement expression may use n without causing an undefined-variable finding.
  ast::Document doc = parse("MATCH (n) RETURN n");
  basic(doc).return_clause.items[0].expression = std::move(e);
  return doc;
}

// The flag comes last with a default of false, so a row gives it only when it wants true. The
// views point at string literals, which live as long as the program.
struct Row {
  std::string_view text;
  std::string_view expected;
  bool allow = false;
};

// Findings from WHERE and RETURN expressions of a query come out twice, so "RETURN m" with m
// unbound expects the same text two times, and UPPER('a', 'b') expects two different findings
// twice, four in all. In the UNION row the order is m, n, m, n: both sides are covered once before
// either repeats. CALL, SELECT and catalog findings appear once. The EXISTS row that returns m
// outside shows that a name bound in a subquery does not reach the outer query.
const Row kQueries[] = {
    {"MATCH (n) RETURN n", "ok"},
    {"MATCH (n) RETURN m", "Semantic Undefined variable 'm' | Semantic Undefined variable 'm'"},
    {"MATCH (n) RETURN m", "ok", true},
    {"MATCH (n) WHERE n.age > 3 RETURN n.name, q.x", "Semantic Undefined variable 'q' | Semantic Undefined variable 'q'"},
    {"MATCH (n) RETURN count(*)", "ok"},
    {"MATCH (n) RETURN n UNION MATCH (m) RETURN m", "ok"},
    {"MATCH (n) RETURN m UNION ALL MATCH (m) RETURN n",
     "Semantic Undefined variable 'm' | Semantic Undefined variable 'n' | Semantic Undefined variable 'm' | Semantic Undefined variable 'n'"},
    {"MATCH p = (a)-[e]->(b) RETURN p, e", "ok"},
    {"MATCH (n) RETURN n LIMIT 3", "ok"},
    {"MATCH (n) RETURN ''", "Syntax String literal cannot be empty | Syntax String literal cannot be empty"},
    {"MATCH (n) RETURN 'x', n.age", "ok"},
    {"MATCH (n) WHERE NOT n.ok RETURN n", "ok"},
    {"MATCH (n) WHERE EXISTS (MATCH (n)-[e]->(m) RETURN m) RETURN n", "ok"},
    {"MATCH (n) WHERE EXISTS (MATCH (m) RETURN m) RETURN m", "Semantic Undefined variable 'm' | Semantic Undefined variable 'm'"},
    {"MATCH (n) RETURN PATH [n.name, 1]", "ok"},
    {"MATCH (n) RETURN PATH [n]",
     "Type PATH constructor element must be a string or number type, got: Reference { target_type: None } @ | "
     "Type PATH constructor element must be a string or number type, got: Reference { target_type: None } @"},
    {"MATCH (n) RETURN CAST(n.x AS INTEGER), CAST(n AS STRING)", "ok"},
    // Function calls (the parser upper-cases call names).
    {"MATCH (n) RETURN foo(x)", "Semantic Unknown function 'FOO' | Semantic Unknown function 'FOO'"},
    {"MATCH (n) RETURN count(n, n)",
     "Type Function 'COUNT' expects 0 or 1 arguments, got 2 | Type Function 'COUNT' expects 0 or 1 arguments, got 2"},
    {"MATCH (n) RETURN count(), COUNT(n), collect(n.name)", "ok"},
    {"MATCH (n) RETURN TEXT_SEARCH('a')",
     "Type Function 'TEXT_SEARCH' expects at least 2 arguments, got 1 | Type Function 'TEXT_SEARCH' expects at least 2 arguments, got 1"},
    {"MATCH (n) RETURN TEXT_SEARCH('a', 'b', 'c', 'd', 'e')", "ok"},
    {"MATCH (n) RETURN round(n.x, 2)", "ok"},
    {"MATCH (n) RETURN ROUND(1, 2, 3)", "Type Function 'ROUND' expects 1 or 2 arguments, got 3 | Type Function 'ROUND' expects 1 or 2 arguments, got 3"},
    {"MATCH (n) RETURN SUM(1, 2)", "Type Function 'SUM' expects 1 arguments, got 2 | Type Function 'SUM' expects 1 arguments, got 2"},
    {"MATCH (n) RETURN upper(y)",
     "Semantic Undefined variable 'y' | Type Type inference error: Unknown variable type: y | "
     "Semantic Undefined variable 'y' | Type Type inference error: Unknown variable type: y"},
    {"MATCH (n) RETURN UPPER('a', 'b')",
     "Type Function 'UPPER' expects 1 arguments, got 2 | "
     "Type Function validation error: Invalid type specification: Function UPPER expects 1 arguments, got 2 | "
     "Type Function 'UPPER' expects 1 arguments, got 2 | "
     "Type Function validation error: Invalid type specification: Function UPPER expects 1 arguments, got 2"},
    {"MATCH (n) RETURN UPPER(LOWER(z))",
     "Semantic Undefined variable 'z' | Type Type inference error: Unknown variable type: z | "
     "Semantic Undefined variable 'z' | Type Type inference error: Unknown variable type: z"},
    {"MATCH (n) RETURN UPPER(n.name), LABELS(n), SUBSTRING(n.name, 1)", "ok"},
    {"MATCH (n) RETURN SUBSTRING(n.name, 1, 2, 3)",
     "Type Function 'SUBSTRING' expects 2 or 3 arguments, got 4 | Type Function 'SUBSTRING' expects 2 or 3 arguments, got 4"},
    {"MATCH (n) RETURN DURATION_NUMERIC(1.5, 'days')", "ok"},
    {"MATCH (n) RETURN UPPER(n)", "Type Function validation error: Type mismatch: expected STRING, got REF | Type Function validation error: Type mismatch: expected STRING, got REF"},
    // CALL.
    {"CALL system.list_graphs()", "ok"},
    {"CALL gql.list_graph()", "Semantic Unknown system procedure: gql.list_graph @"},
    {"CALL gql.list_graphs(x)", "Semantic Undefined variable 'x'"},
    {"CALL gql.list_graphs() YIELD a, b AS a", "Semantic Duplicate YIELD column: a @"},
    {"CALL gql.list_graphs() YIELD a WHERE a = 1", "ok"},
    {"CALL gql.list_graphs() YIELD a AS x WHERE b = 1 AND x.c > 0",
     "Semantic WHERE clause references column 'b' which is not available from YIELD clause @ | "
     "Semantic WHERE clause references column 'c' which is not available from YIELD clause @"},
    // Catalog and index statements.
    {"DROP GRAPH /a/b/c", "Syntax Invalid graph path: must be either 'graph_name' (when schema is set) or '/schema_name/graph_name' @"},
    {"DROP GRAPH /a/' '/c", "Syntax Invalid graph name @"},
    {"CREATE GRAPH /a/b", "ok"},
    {"DROP SCHEMA `  `", "Syntax Invalid schema name @"},
    {"DROP SCHEMA /life", "ok"},
    // SELECT binds the FROM patterns before the items and clauses.
    {"SELECT n.name AS name FROM g MATCH (n:Person) WHERE n.age > 30 ORDER BY n.name LIMIT 5", "ok"},
    {"SELECT m FROM g MATCH (n)", "Semantic Undefined variable 'm'"},
    {"SELECT count(*) GROUP BY n.city HAVING count(*) > 1", "Semantic Undefined variable 'n'"},
    // Procedure bodies: each query in a scope of its own; other statements as documents of their own.
    // (a query of a procedure body has its WHERE and RETURN checked twice, as in the query passes)
    {"MATCH (n) RETURN n NEXT MATCH (m) RETURN n", "Semantic Undefined variable 'n' | Semantic Undefined variable 'n'"},
    {"MATCH (n) RETURN n NEXT YIELD a MATCH (m) RETURN a", "Semantic Undefined variable 'a' | Semantic Undefined variable 'a'"},
    {"DROP GRAPH /a/b/c NEXT MATCH (n) RETURN n",
     "Syntax Invalid graph path: must be either 'graph_name' (when schema is set) or '/schema_name/graph_name' @"},
    {"LET x = y", "ok"},  // a LET query step is not looked at
    // Statements without checks.
    {"INSERT (a {name: ''})", "ok"},
    {"SESSION SET SCHEMA /app", "ok"},
    {"START TRANSACTION", "ok"},
};

TEST(Validator, QueryTable) {
  // EXPECT_EQ lets the loop go on after a mismatch, and the streamed query text tells which row
  // failed.
  for (const auto& row : kQueries) EXPECT_EQ(findings(row.text, row.allow), row.expected) << row.text;
}

// Shapes and literals the grammar never builds, made by editing parsed trees.
TEST(Validator, BuiltTrees) {
  {
    ast::Document doc = parse("MATCH (n) RETURN n");
    // With no RETURN item left there is no expression to check, and the structural finding is
    // expected once, not doubled like the expression findings.
    basic(doc).return_clause.items.clear();
    EXPECT_EQ(check(doc, false), "Structural Query must have at least one item in RETURN clause");
  }
  {
    ast::Document doc = parse("MATCH (a)-[e]->(b) RETURN a");
    auto& els = basic(doc).match_clause.patterns[0].elements;
    // The pattern holds node, edge, node. Removing the first and last elements leaves the edge
    // alone at position 0, where a node belongs, so one edit breaks three rules: the position, the
    // start and the end. RETURN a has lost the node that bound it, and passing true for the flag
    // keeps an undefined-variable finding out of the expected text.
    els.erase(els.begin());
    els.pop_back();  // one edge
    EXPECT_EQ(check(doc, true),
              "Structural Invalid path pattern: expected node at position 0 | Structural Path pattern must start with a node | "
              "Structural Path pattern must end with a node");
  }
  {
    ast::Document doc = parse("MATCH (a)-[e]->(b) RETURN a");
    auto& els = basic(doc).match_clause.patterns[0].elements;
    // begin() + 1 is the edge, so two nodes become neighbours. Even positions take nodes and odd
    // ones edges, so position 1 is the fault. The pattern still starts and ends with a node, and a
    // stays bound, so a single finding is left.
    els.erase(els.begin() + 1);  // node, node
    EXPECT_EQ(check(doc, false), "Structural Invalid path pattern: expected edge at position 1");
  }
  {
    ast::Document doc = parse("MATCH (a)-[e]->(b) RETURN a");
    // Index 1 is the edge between the two nodes. At an even index get_if would look for an edge in
    // a node, and the unchecked pointer could not be used.
    basic(doc).match_clause.patterns[0].elements[1].get_if<ast::Edge>()->labels.push_back("");
    EXPECT_EQ(check(doc, false), "Syntax Edge label cannot be empty");
  }
  using L = ast::Literal;
  // The expected text is written once per row, because the loop below doubles it for failing
  // literals.
  struct LiteralRow {
    ast::Literal literal;
    std::string_view expected;
  };
  // The array is not const because the loop moves each literal out of its row. The rejected rows
  // sit beside accepted ones that differ in form: "1D" has no leading P, the rejected date has a
  // space where the accepted one has T, and the rejected window stops after its opening bracket.
  LiteralRow rows[] = {
      {L::Duration{"P1D"}, "ok"},
      {L::Duration{"1D"}, "Syntax Duration must be in ISO 8601 format (P1Y2M3DT4H5M6S)"},
      {L::DateTime{"2024-01-01 10:00"}, "Syntax DateTime must be in ISO 8601 format (YYYY-MM-DDTHH:MM:SS)"},
      {L::DateTime{"2024-01-01T10:00:00Z"}, "ok"},
      {L::TimeWindow{"TIME_WINDOW(a, b)"}, "ok"},
      {L::TimeWindow{"TIME_WINDOW("}, "Syntax TimeWindow must be in format TIME_WINDOW(start, end)"},
      {L::Vector{}, "Syntax Vector literal cannot be empty"},
  };
  for (auto& row : rows) {
    std::string once(row.expected);
    std::string expected = once == "ok" ? once : once + " | " + once;  // passes 2 and 4
    // Only the literal is moved from, so row.expected is still valid for the failure message.
    EXPECT_EQ(check(returning(std::move(row.literal)), false), expected) << row.expected;
  }
  {
    ast::Document doc = parse("CREATE INDEX i ON t");
    auto& create = *doc.statement.get_if<ast::IndexStatement>()->get_if<ast::CreateIndexStatement>();
    // Both names are emptied at once to show that checking goes on after the first finding: the
    // index name is reported first, then the table name, each with a location.
    create.name.clear();
    create.table.clear();
    EXPECT_EQ(check(doc, false), "Semantic Index name cannot be empty @ | Semantic Table name cannot be empty for index @");
    ast::Document re = parse("REINDEX i");
    // The parsed statement is edited in place, and REINDEX has its own wording for the empty name.
    re.statement.get_if<ast::IndexStatement>()->get_if<ast::ReindexStatement>()->name.clear();
    EXPECT_EQ(check(re, false), "Semantic Index name cannot be empty for REINDEX @");
  }
  // Builds CAST(n AS target) directly, so a test can use type parameters of its choice. It relies
  // on n being bound by the query in which returning() places it.
  auto cast = [](TypeSpec target) {
    return Expression(ast::CastExpression{ast::ExprBox(Expression::variable("n")), std::move(target), {}});
  };
  // The first number is the precision and the second the scale. {2, 5} fails because 5 is greater
  // than 2, while {5, 2} below passes.
  EXPECT_EQ(check(returning(cast(TypeSpec::Decimal{2, 5})), false),
            "Type DECIMAL scale cannot be greater than precision @ | Type DECIMAL scale cannot be greater than precision @");
  EXPECT_EQ(check(returning(cast(TypeSpec::Decimal{5, 2})), false), "ok");
  EXPECT_EQ(check(returning(cast(TypeSpec::String{0})), false),
            "Type String type cannot have max_length of 0 @ | Type String type cannot have max_length of 0 @");
  // The parsed document is a temporary, but its query is moved into the Box within the same full
  // expression, before the temporary is destroyed. The unbound q is expected four times, not
  // twice: the outer RETURN is checked twice, and the inner query repeats its own finding each
  // time, 2 x 2.
  EXPECT_EQ(check(returning(Expression(ast::NotExistsSubqueryExpression{ast::Box<ast::Query>(std::move(*parse("MATCH (m) RETURN q").statement.get_if<ast::Query>())), {}})), false),
            "Semantic Undefined variable 'q' | Semantic Undefined variable 'q' | Semantic Undefined variable 'q' | Semantic Undefined variable 'q'");
  EXPECT_EQ(check(returning(Expression::unary(ast::Operator::Minus, Expression::variable("n"))), false), "ok");
  // Minus over a variable passes just above, while Plus is refused even over an integer, so it is
  // the operator that decides here and not the operand.
  EXPECT_EQ(check(returning(Expression::unary(ast::Operator::Plus, Expression::integer(1))), false),
            "Type Invalid unary operator 'Plus' | Type Invalid unary operator 'Plus'");
  EXPECT_EQ(check(returning(ast::CaseExpression{ast::SearchedCaseExpression{}, {}}), false),
            "Structural CASE expression must have at least one WHEN branch @ | Structural CASE expression must have at least one WHEN branch @");
}

// A tree far deeper than any the parser builds gives a finding, not a stack overflow.
TEST(Validator, DeepTreeIsBounded) {
  // Each turn moves the tree built so far under a new minus, which gives a chain 5000 levels deep
  // without writing it as text.
  Expression e = Expression::variable("n");
  for (int i = 0; i < 5000; ++i) e = Expression::unary(ast::Operator::Minus, std::move(e));
  // As an argument of UPPER the chain is also subject to type inference, not just to the
  // expression check, as the table rows with UPPER(y) show.
  Expression call = Expression::call("UPPER", ast::nodes<Expression>(std::move(e)));
  ast::Document doc = returning(std::move(call));
  auto r = v::validate_query(doc, false);
  // This must be an ASSERT, since error() may be read only when the result holds no value.
  ASSERT_FALSE(r.has_value());
  // Only the first finding is compared, so the test does not depend on how many others follow it.
  EXPECT_EQ(r.error()[0].message, "Syntax tree is nested too deeply to validate");
  EXPECT_EQ(r.error()[0].error_type, v::ValidationErrorType::Structural);

  // The same limit is tested on nested list literals, this time by calling inference directly and
  // not through validate_query.
  ast::Literal list = ast::Literal::List{};
  for (int i = 0; i < 5000; ++i) {
    std::vector<ast::Literal> inner;
    // push_back can take the list by move. A braced initializer would copy it, because
    // initializer_list elements are const, and that would copy the whole nested tree on every
    // turn. The moved-from list is given a new value on the next line.
    inner.push_back(std::move(list));
    list = ast::Literal::List{std::move(inner)};
  }
  // An empty context is enough because the literal names no variables. Inference reports a plain
  // string, so the error is compared directly and has no type or location.
  v::ValidationContext ctx;
  auto t = v::infer_expression_type(Expression(std::move(list)), ctx);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error(), "Syntax tree is nested too deeply to validate");
}

TEST(Validator, DebugRendering) {
  // This call breaks two rules, an unknown procedure and a WHERE without YIELD, so the output
  // shows how two entries are separated inside the brackets. Both carry a location whose numbers
  // are all zero, which is still printed as Some and not None.
  auto doc = parse("CALL gql.list_graph() WHERE a = 1");
  auto r = v::validate_query(doc, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ("Validation error: " + v::debug_string(r.error()),
            "Validation error: [ValidationError { message: \"Unknown system procedure: gql.list_graph\", location: Some(Location { "
            "line: 0, column: 0, offset: 0 }), error_type: Semantic }, ValidationError { message: \"WHERE clause can only be used "
            "with YIELD clause in CALL statement\", location: Some(Location { line: 0, column: 0, offset: 0 }), error_type: Semantic }]");
  // Quotes inside a message are escaped with a backslash, and a missing location prints as None.
  EXPECT_EQ(v::debug_string(v::ValidationError{"say \"x\"", std::nullopt, v::ValidationErrorType::Type}),
            "ValidationError { message: \"say \\\"x\\\"\", location: None, error_type: Type }");
  EXPECT_EQ(v::debug_string(std::vector<v::ValidationError>{}), "[]");
}

TEST(Signatures, TableAndLookups) {
  // The table is taken by reference because its address is compared below. The exact size means
  // that adding or removing a signature has to be matched here.
  const auto& table = v::ValidationContext::register_builtin_functions();
  EXPECT_EQ(table.size(), 39u);
  EXPECT_EQ(&table, &v::ValidationContext().copy().functions[0]);  // one shared table
  ASSERT_TRUE(table.contains("count"));
  // The variadic mark does not mean any number of arguments: COUNT is still limited to 0 or 1 by
  // the count rules, as the rows with two arguments show.
  EXPECT_TRUE(table.at("COUNT").variadic);
  // Index 1 is the second parameter. Types are compared through their printed form.
  EXPECT_EQ(ast::to_string(table.at("SUBSTRING").param_types[1]), ast::to_string(TypeSpec(TypeSpec::BigInt{})));

  // Calls built by code keep their written name; lookups upper-case it, so "count" finds COUNT and
  // the lower-case "sum" entry (one Double parameter) is never consulted over SUM's.
  v::ValidationContext ctx;
  // x is a string, so calls such as upper(x) pass the parameter type check and the rows show count
  // findings alone.
  ctx.bind("x", TypeSpec::String{std::nullopt});
  // args is the number of times x is passed. An empty expected text means no findings, because
  // render() is used here directly and "ok" comes only from check().
  struct CallRow {
    std::string name;
    int args;
    std::string_view expected;
  };
  // Limits are tried from both sides where they matter: TRIM takes 1 to 3 arguments, so 0 and 4
  // fail and 3 passes. FUZZY_MATCH with 7 shows a call with no upper limit at that count. Messages
  // keep the name as written, including "Upper" and the non-ASCII name.
  const CallRow rows[] = {
      {"upper", 1, ""},
      {"Upper", 2, "Type Function 'Upper' expects 1 arguments, got 2 | "
                   "Type Function validation error: Invalid type specification: Function Upper expects 1 arguments, got 2"},
      {"count", 2, "Type Function 'count' expects 0 or 1 arguments, got 2"},
      {"count", 1, ""},
      {"COUNT", 0, ""},
      {"TRIM", 0, "Type Function 'TRIM' expects 1 to 3 arguments, got 0"},
      {"trim", 3, ""},
      {"TRIM", 4, "Type Function 'TRIM' expects 1 to 3 arguments, got 4"},
      {"ROUND", 3, "Type Function 'ROUND' expects 1 or 2 arguments, got 3"},
      {"REPLACE", 2, "Type Function 'REPLACE' expects 3 arguments, got 2"},
      {"REPLACE", 3, ""},
      {"SUBSTRING", 1, "Type Function 'SUBSTRING' expects 2 or 3 arguments, got 1"},
      {"HIGHLIGHT", 1, "Type Function 'HIGHLIGHT' expects at least 2 arguments, got 1"},
      {"FUZZY_MATCH", 7, ""},
      {"sum", 2, "Type Function 'sum' expects 1 arguments, got 2"},
      {"NOW", 0, ""},
      {"Ünknown", 0, "Semantic Unknown function 'Ünknown'"},
  };
  for (const auto& row : rows) {
    ast::Expressions args;
    for (int i = 0; i < row.args; ++i) args.push_back(Expression::variable("x"));
    // validate_function_call appends to the vector it is given, so each row needs a fresh one or
    // earlier findings would show up in later rows.
    std::vector<v::ValidationError> errors;
    v::validate_function_call(std::get<ast::FunctionCall>(Expression::call(row.name, std::move(args)).value), ctx, errors);
    EXPECT_EQ(render(errors), row.expected) << row.name << "/" << row.args;
  }
}

TEST(Signatures, InferenceTable) {
  v::ValidationContext ctx;
  // Only r is bound. q stays unbound on purpose, so a row using q shows whether inference looks at
  // that operand.
  ctx.bind("r", TypeSpec::Reference{std::nullopt});
  struct InferRow {
    std::string_view text;  // one RETURN item
    std::string_view expected;
  };
  // Comparison, AND and || give a fixed type without needing q's, while 1 + q fails because
  // arithmetic depends on its operands. CONTAINS takes the type of its left side: REF for r, an
  // error for q. CASE gives STRING even though its branch yields 1. The parsed text [1, 2] gives
  // DOUBLE[], unlike the list literal built by hand further down, which gives a BIGINT list.
  const InferRow rows[] = {
      {"1 + 2.5", "DOUBLE"},
      {"1 + q", "error: Unknown variable type: q"},
      {"q = 1", "BOOLEAN"},
      {"q AND r", "BOOLEAN"},
      {"q || 1", "STRING"},
      {"r CONTAINS 'x'", "REF"},
      {"q CONTAINS 'x'", "error: Unknown variable type: q"},
      {"count(*)", "BIGINT"},
      {"nothing(1)", "error: Unknown function: NOTHING"},
      {"r.name", "STRING"},
      {"$p", "STRING"},
      {"'s'", "STRING"},
      {"NULL", "STRING"},
      {"7", "BIGINT"},
      {"TRUE", "BOOLEAN"},
      {"[1, 2]", "DOUBLE[]"},
      {"[[1], ['x']]", "DOUBLE[][]"},
      {"CASE WHEN r THEN 1 END", "STRING"},
      {"PATH [r]", "PATH"},
      {"CAST(r AS INTEGER)", "INTEGER"},
      {"EXISTS (MATCH (n) RETURN n)", "BOOLEAN"},
      {"r IS NULL", "BOOLEAN"},
      {"r[0]", "STRING"},
      {"labels(r)", "STRING[]"},
  };
  for (const auto& row : rows) {
    // The text is parsed but not validated, so unbound names and unknown functions get as far as
    // inference.
    ast::Document doc = parse("MATCH (n) RETURN " + std::string(row.text));
    // e refers into doc, which therefore has to stay alive until the inference below is done.
    const Expression& e = basic(doc).return_clause.items.at(0).expression;
    auto t = v::infer_expression_type(e, ctx);
    EXPECT_EQ(t ? ast::to_string(*t) : "error: " + t.error(), row.expected) << row.text;
  }
  // Literals the grammar never builds.
  using L = ast::Literal;
  // The result is dereferenced without a check, so this helper suits only literals whose inference
  // succeeds.
  auto text = [&](ast::Literal l) { return ast::to_string(*v::infer_expression_type(Expression(std::move(l)), ctx)); };
  EXPECT_EQ(ast::to_string(*v::infer_expression_type(Expression::unary(ast::Operator::Minus, Expression::variable("r")), ctx)), "STRING");
  // An empty list has no element to take a type from and is expected to be a list of STRING, while
  // one integer is enough to make it a list of BIGINT.
  EXPECT_EQ(text(L::List{}), ast::to_string(TypeSpec::list_of(TypeSpec::String{std::nullopt})));
  EXPECT_EQ(text(L::List{ast::nodes<L>(L::Integer{1})}), ast::to_string(TypeSpec::list_of(TypeSpec::BigInt{})));
  EXPECT_EQ(text(L::Duration{"P1D"}), ast::to_string(TypeSpec(TypeSpec::Duration{std::nullopt})));
  EXPECT_EQ(text(L::DateTime{"2024-01-01T00:00:00Z"}), ast::to_string(TypeSpec(TypeSpec::ZonedDateTime{std::nullopt})));
}

}  // namespace

}  // namespace syntax_test
