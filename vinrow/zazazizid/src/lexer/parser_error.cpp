/*
 * Turns a ParserError into text in two forms, each picked by a switch on its kind. The display
 * form is a message for whoever wrote the query, with the correct syntax spelled out where a
 * particular mistake was recognised. The debug form is the kind's name, with the payload in
 * parentheses for kinds that have one. Both take their token text from the lexer's debug helper.
 */
#include "zazazizid/lexer/parser_error.hpp"

#include "zazazizid/lexer/debug_text.hpp"

namespace zazazizid::parser {

// Only LexerError reads message and only the two token kinds read token; for the other kinds those
// fields are ignored.
std::string ParserError::display() const {
  switch (kind) {
    case Kind::LexerError: return "Lexer error: " + message;
    case Kind::UnexpectedToken: return "Unexpected token: " + lexer::debug_string(token);
    case Kind::ExpectedToken: return "Expected token: " + lexer::debug_string(token);
    case Kind::InvalidDeleteSchema:
      return "Invalid syntax 'DELETE SCHEMA'. Schema deletion uses 'DROP SCHEMA'. Correct syntax: DROP SCHEMA "
             "[IF EXISTS] schema_name [CASCADE | RESTRICT]. Example: DROP SCHEMA analytics_db";
    case Kind::InvalidDeleteGraph:
      return "Invalid syntax 'DELETE GRAPH'. Graph deletion uses 'DROP GRAPH'. Correct syntax: DROP [PROPERTY] "
             "GRAPH [IF EXISTS] graph_path. Example: DROP GRAPH /test_schema/test_restrict_graph2";
    case Kind::IncompleteUnion:
      return "Incomplete UNION operation. Expected a query after UNION. Syntax: query1 UNION [ALL] query2";
    case Kind::IncompleteExcept:
      return "Incomplete EXCEPT operation. Expected a query after EXCEPT. Syntax: query1 EXCEPT [ALL] query2";
    case Kind::IncompleteIntersect:
      return "Incomplete INTERSECT operation. Expected a query after INTERSECT. Syntax: query1 INTERSECT [ALL] "
             "query2";
    // The number comes from the constant that the nesting check itself compares against, so text
    // and check stay in step.
    case Kind::NestingTooDeep:
      return "Query nested too deeply: more than " + std::to_string(kMaxSyntaxNesting) +
             " levels of parentheses, lists, maps or patterns";
  }
  return {};
}

std::string ParserError::debug() const {
  switch (kind) {
    case Kind::LexerError: return "LexerError(" + debug_quoted(message) + ")";
    case Kind::UnexpectedToken: return "UnexpectedToken(" + lexer::debug_string(token) + ")";
    case Kind::ExpectedToken: return "ExpectedToken(" + lexer::debug_string(token) + ")";
    case Kind::InvalidDeleteSchema: return "InvalidDeleteSchema";
    case Kind::InvalidDeleteGraph: return "InvalidDeleteGraph";
    case Kind::IncompleteUnion: return "IncompleteUnion";
    case Kind::IncompleteExcept: return "IncompleteExcept";
    case Kind::IncompleteIntersect: return "IncompleteIntersect";
    case Kind::NestingTooDeep: return "NestingTooDeep";
  }
  // Reached only if kind holds a value outside the cases above.
  return {};
}

}  // namespace zazazizid::parser
