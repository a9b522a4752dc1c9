// The debug outline of parsed documents, and that no secret reaches it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zazazizid/ast/printer.hpp"
#include "zazazizid/parser/parser.hpp"

namespace syntax_test {

namespace {

using zazazizid::ast::pretty_printer::outline;
using zazazizid::parser::parse_query;

// Parses the text and returns its outline. A failed parse is recorded and gives an empty vector,
// so the caller goes on without touching a missing document. EXPECT is used because ASSERT returns
// without a value and does not compile in a function that returns one.
std::vector<std::string> lines_of(const char* text) {
  auto doc = parse_query(text);
  EXPECT_TRUE(doc.has_value()) << text;
  return doc ? outline(*doc) : std::vector<std::string>{};
}

// Each line gets a newline, the last one too, so the expected outlines in kCases must end in "\n".
// An empty vector gives an empty string.
std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// Compares the complete outline, opening and closing lines included. Each level indents by two
// spaces: Node 0 sits seven levels below Document and so has 14. Elements share one numbering,
// which makes the edge 1 and the second node 2. Parts that are absent print no line, as with the
// labels of m.
TEST(ParserPrinter, BasicQueryOutline) {
  const std::vector<std::string> expected = {
      "Starting AST pretty printing",
      "Document",
      "  Query Statement",
      "    Basic Query",
      "      MatchClause",
      "        Patterns (1)",
      "          PathPattern 0",
      "            Elements (3)",
      "              Node 0",
      "                Identifier: n",
      "                Labels: [Person]",
      "              Edge 1",
      "                Identifier: r",
      "                Labels: [KNOWS]",
      "                Direction: Outgoing",
      "              Node 2",
      "                Identifier: m",
      "      WhereClause",
      "        Condition",
      "          BinaryExpression (GreaterThan)",
      "            Left",
      "              PropertyAccess: n.age",
      "            Right",
      "              Literal: 30",
      "      ReturnClause",
      "        Items (1)",
      "          ReturnItem 0",
      "            Expression",
      "              PropertyAccess: n.name",
      "            Alias: name",
      "AST pretty printing completed",
  };
  EXPECT_EQ(lines_of("MATCH (n:Person)-[r:KNOWS]->(m) WHERE n.age > 30 RETURN n.name AS name"), expected);
}

struct PrinterCase {
  const char* text;
  const char* outline;  // the lines between "Document" and the closing line
};

// Forms that differ from the query text: 2.0 prints as 2 on its own, but numbers inside a vector
// keep their ".0". Variables gain a "$", function names turn to upper case, and the graph names a
// and b print as the paths /a and /b. Items count from 0, NEXT statements from 1; with three
// statements joined by NEXT, the first is the initial one and "Chained statements" is 2. INSERT
// and SESSION CLOSE print just their family line, and AT gives the number of its statements
// without their content.
const PrinterCase kCases[] = {
    {"RETURN 2.0, [1, 2.5], NULL, 'abc', now()",
     "  Query Statement\n    RETURN Query\n      ReturnClause\n        Items (5)\n          ReturnItem 0\n"
     "            Expression\n              Literal: 2\n          ReturnItem 1\n            Expression\n"
     "              Literal: Vector([1.0, 2.5])\n          ReturnItem 2\n            Expression\n"
     "              Literal: null\n          ReturnItem 3\n            Expression\n              Literal: \"abc\"\n"
     "          ReturnItem 4\n            Expression\n              FunctionCall: NOW\n                Arguments (0)\n"},
    {"CALL p() YIELD total AS t, n",
     "  Call Statement\n    Procedure: p\n    YieldClause\n      Yield Items (2)\n        Item 0: total AS t\n"
     "        Item 1: n\n"},
    {"INSERT (n)", "  Data Statement\n"},
    {"SESSION CLOSE", "  Session Statement\n"},
    {"MATCH (n) RETURN n NEXT MATCH (m) RETURN m NEXT MATCH (k) RETURN k",
     "  Procedure Body Statement\n    Variable definitions: 0\n    Initial statement:\n      Query Statement\n"
     "        Basic Query\n          MatchClause\n            Patterns (1)\n              PathPattern 0\n"
     "                Elements (1)\n                  Node 0\n                    Identifier: n\n"
     "          ReturnClause\n            Items (1)\n              ReturnItem 0\n                Expression\n"
     "                  Variable: $n\n    Chained statements: 2\n      NEXT statement 1:\n        Query Statement\n"
     "          Basic Query\n            MatchClause\n              Patterns (1)\n                PathPattern 0\n"
     "                  Elements (1)\n                    Node 0\n                      Identifier: m\n"
     "            ReturnClause\n              Items (1)\n                ReturnItem 0\n                  Expression\n"
     "                    Variable: $m\n      NEXT statement 2:\n        Query Statement\n          Basic Query\n"
     "            MatchClause\n              Patterns (1)\n                PathPattern 0\n                  Elements (1)\n"
     "                    Node 0\n                      Identifier: k\n            ReturnClause\n              Items (1)\n"
     "                ReturnItem 0\n                  Expression\n                    Variable: $k\n"},
    {"START TRANSACTION ISOLATION LEVEL READ COMMITTED READ ONLY",
     "  Transaction Statement\n    Start Transaction Statement\n      Characteristics:\n"
     "        Isolation Level: READ COMMITTED\n        Access Mode: READ ONLY\n"},
    {"SELECT * FROM (a UNION ALL b) MATCH (n) LIMIT 3 OFFSET 1",
     "  Select Statement\n    Distinct: None\n    Return Items: * (wildcard)\n    From Clause\n"
     "      Graph Expressions (1)\n        GraphExpression 0\n          Graph Expression\n"
     "            Union (ALL: true)\n              Left\n                Reference: /a\n              Right\n"
     "                Reference: /b\n          Match Clause\n            Patterns (1)\n              PathPattern 0\n"
     "                Elements (1)\n                  Node 0\n                    Identifier: n\n    Limit Clause\n"
     "      Count: 3\n      Offset: 1\n"},
    {"RETURN CAST(x AS STRING), x IS NOT NULL",
     "  Query Statement\n    RETURN Query\n      ReturnClause\n        Items (2)\n          ReturnItem 0\n"
     "            Expression\n              CastExpression\n                Expression:\n"
     "                  Variable: $x\n                Target Type: String { max_length: None }\n"
     "          ReturnItem 1\n            Expression\n              IsPredicateExpression\n                Subject:\n"
     "                  Variable: $x\n                Predicate Type: Null\n                Negated: true\n"},
    {"CREATE INDEX idx ON t", "  Index Statement\n    CREATE INDEX: idx\n"},
    {"AT /s/g MATCH (n) RETURN n", "  At Location Statement\n    Path: /s/g\n    Statements: 1\n"},
};

TEST(ParserPrinter, Outlines) {
  for (const auto& c : kCases) {
    auto lines = lines_of(c.text);
    // The checks below index the second line and cut two lines off the front and one off the back.
    // With fewer than three lines that range would be invalid; with exactly three it is empty. A
    // text that failed to parse also stops here.
    ASSERT_GE(lines.size(), 3u) << c.text;
    EXPECT_EQ(lines.front(), "Starting AST pretty printing");
    EXPECT_EQ(lines[1], "Document");
    EXPECT_EQ(lines.back(), "AST pretty printing completed");
    // The braces build a temporary vector from the iterator pair, which leaves the lines between
    // "Document" and the closing one.
    EXPECT_EQ(joined({lines.begin() + 2, lines.end() - 1}), c.outline) << c.text;
  }
}

TEST(ParserPrinter, SecretsAreMasked) {
  const auto user = joined(lines_of("CREATE USER 'bob' PASSWORD 'hunter2' ROLES ('admin')"));
  // Searches the whole outline, so the password may not turn up on any line, whatever its label.
  EXPECT_EQ(user.find("hunter2"), std::string::npos);
  // The search above would also succeed on an outline that lacks the statement, so this checks
  // that it was printed at all.
  EXPECT_NE(user.find("Catalog Statement"), std::string::npos);

  // The strings sit at three depths: a direct argument, a list element and an argument of a nested
  // function call. The last three share the prefix "sk-", so one search covers them all.
  const auto call = joined(lines_of("CALL kivo.set_secret('api-key', 'sk-123', ['sk-456'], f('sk-789'))"));
  EXPECT_EQ(call.find("sk-"), std::string::npos) << call;
  // The first argument is hidden as well: masking does not depend on which argument looks like a
  // key.
  EXPECT_EQ(call.find("api-key"), std::string::npos) << call;
  // Shows that the arguments are printed with a placeholder and not dropped, which the two
  // searches above could not tell apart.
  EXPECT_NE(call.find("Literal: \"<masked>\""), std::string::npos) << call;
  // The procedure name is not a string argument and stays readable.
  EXPECT_NE(call.find("Procedure: kivo.set_secret"), std::string::npos);

  // Outside CALL arguments, strings are shown as written.
  EXPECT_NE(joined(lines_of("RETURN 'visible'")).find("Literal: \"visible\""), std::string::npos);
}

}  // namespace

}  // namespace syntax_test
