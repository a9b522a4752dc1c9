#pragma once
// The one error type of the query front end. The parser raises it; the lexer's failures reach the
// user through its LexerError variant.
#include <cstdint>
#include <string>

#include "zazazizid/lexer/token.hpp"

namespace zazazizid::parser {

// Greatest nesting of parentheses, lists, maps and patterns the parser accepts; deeper input fails
// with NestingTooDeep. Chosen so that any tree the parser builds stays well inside the syntax
// tree walkers' depth limit (ast::kMaxTreeDepth).
inline constexpr std::size_t kMaxSyntaxNesting = 64;

struct ParserError {
  enum class Kind : std::uint8_t {
    LexerError,
    UnexpectedToken,
    ExpectedToken,
    InvalidDeleteSchema,
    InvalidDeleteGraph,
    IncompleteUnion,
    IncompleteExcept,
    IncompleteIntersect,
    NestingTooDeep,  // more than kMaxSyntaxNesting levels
  };

  Kind kind = Kind::LexerError;
  std::string message;  // LexerError only
  lexer::Token token;   // UnexpectedToken and ExpectedToken only

  static ParserError lexer_error(std::string message) { return {Kind::LexerError, std::move(message), {}}; }
  static ParserError unexpected_token(lexer::Token t) { return {Kind::UnexpectedToken, {}, std::move(t)}; }
  static ParserError expected_token(lexer::Token t) { return {Kind::ExpectedToken, {}, std::move(t)}; }
  static ParserError of(Kind k) { return {k, {}, {}}; }

  // Display text for people: "Lexer error: ...", "Unexpected token: Match", the fixed texts.
  std::string display() const;
  // Debug form: LexerError("..."), UnexpectedToken(Match), InvalidDeleteGraph.
  std::string debug() const;

  friend bool operator==(const ParserError&, const ParserError&) = default;
};

}  // namespace zazazizid::parser
