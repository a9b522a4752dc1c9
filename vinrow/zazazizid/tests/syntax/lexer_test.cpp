/*
 * Pins down the token stream that tokenize gives for a text and the exact message it returns when
 * it fails. Two parameterised tables do most of the work: one renders the tokens through
 * debug_string into a single string, the other compares error texts. Because both sides are
 * compared as text, a change to debug_string also breaks the tokenizing cases. The plain tests
 * that follow cover long inputs, the helper functions, the debug form of tokens and the way
 * ParserError wraps a lexer message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zazazizid/lexer/lexer.hpp"
#include "zazazizid/lexer/parser_error.hpp"

namespace zazazizid::lexer {
namespace {

using K = TokenKind;

// Joins the debug forms with single spaces, so one string comparison checks kind, value, order and
// count of the tokens. The closing Eof token is rendered too, which is why an empty text gives
// "EOF" and not "".
std::string render(const std::vector<Token>& tokens) {
  std::string out;
  for (const auto& t : tokens) {
    if (!out.empty()) out += " ";
    out += debug_string(t);
  }
  return out;
}

struct Case {
  // A C++ hex escape swallows every hex digit after it, so a text in which a letter such as b
  // follows one has to be split into two adjacent literals.
  std::string text;
  // The full rendering, closing EOF included. Token strings are escaped by debug_string and then
  // once more by the C++ literal: four backslashes before qb here are two in the rendering and one
  // in the token's value.
  std::string tokens;
};

class TokenizeTable : public ::testing::TestWithParam<Case> {};

TEST_P(TokenizeTable, GivesTokens) {
  const auto& c = GetParam();
  auto r = tokenize(c.text);
  // Stops the case before *r is read below. The message is built only on failure, when there is an
  // error to print.
  ASSERT_TRUE(r.has_value()) << c.text << " -> " << r.error();
  EXPECT_EQ(render(*r), c.tokens) << c.text;
}

// Rules that are easy to break here: a minus touching a digit belongs to the number, so "5-3" is 5
// and -3, while "5 - 3" has a Dash. Some words are keywords in upper case only (USER, REPLACE),
// others in any case (match, string). "order_id" stays one name, yet "for_each" splits into For
// and "_each". Brackets around nothing or around several numbers form a Vector, but "[1.0]" stays
// bracket, Float, bracket. An unclosed block comment falls apart into Slash, Star and what
// follows.
INSTANTIATE_TEST_SUITE_P(Lexer, TokenizeTable, ::testing::Values(
    Case{"", "EOF"},
    Case{"  \t\n /* c */ // x", "EOF"},
    Case{"MATCH (n:Person) WHERE n.age > 30 RETURN n",
         "Match LeftParen Identifier(\"n\") Colon Identifier(\"Person\") RightParen Where "
         "PropertyAccess(\"n.age\") GreaterThan Integer(30) Return Identifier(\"n\") EOF"},
    // keyword case and the exceptions
    Case{"MATCH match Match mAtCh", "Match Match Match Match EOF"},
    Case{"USER user NODE Node", "User Identifier(\"user\") Node Identifier(\"Node\") EOF"},
    Case{"TRUE False null characteristics", "Boolean(true) Boolean(false) Null Identifier(\"characteristics\") EOF"},
    Case{"string BigInt decimal nodetach", "StringType BigIntType DecimalType NoDetach EOF"},
    Case{"order_id for_each filter2 matchx", "Identifier(\"order_id\") For Identifier(\"_each\") Identifier(\"filter2\") Identifier(\"matchx\") EOF"},
    Case{"replace(x) REPLACE (x)",
         "Identifier(\"replace\") LeftParen Identifier(\"x\") RightParen Replace LeftParen Identifier(\"x\") RightParen EOF"},
    Case{"TRAILING STARTS TYPED ROLES DESCRIBE", "Trailing Starts Typed Roles Describe EOF"},
    Case{"match(n) match-", "Match LeftParen Identifier(\"n\") RightParen Match Dash EOF"},
    // symbols
    Case{"<-> <=> == => ->x", "ArrowBoth LessEqual GreaterThan Equal Equal Equal GreaterThan Arrow Identifier(\"x\") EOF"},
    Case{"-[:R]->(b) -[r]- -x -.5",
         "Dash LeftBracket Colon Identifier(\"R\") RightBracket Arrow LeftParen Identifier(\"b\") RightParen Dash LeftBracket "
         "Identifier(\"r\") RightBracket Dash Dash Identifier(\"x\") Dash Dot Integer(5) EOF"},
    Case{"!= <> =~ ~= || |", "NotEqual NotEqual Regex FuzzyEqual Concat Pipe EOF"},
    // numbers
    Case{"1..5 1abc a.1 $match", "Integer(1) Dot Dot Integer(5) Integer(1) Identifier(\"abc\") Identifier(\"a\") Dot Integer(1) Variable(\"match\") EOF"},
    Case{"5-3 a-1 5 - 3 +1", "Integer(5) Integer(-3) Identifier(\"a\") Integer(-1) Integer(5) Dash Integer(3) Plus Integer(1) EOF"},
    Case{"1.5e3 .5 5. 007 -0", "Float(1.5) Identifier(\"e3\") Dot Integer(5) Integer(5) Dot Integer(7) Integer(0) EOF"},
    Case{"9223372036854775807 -9223372036854775808", "Integer(9223372036854775807) Integer(-9223372036854775808) EOF"},
    Case{"$1 $$x", "Dollar Integer(1) Dollar Variable(\"x\") EOF"},
    // vectors
    Case{"[1, 2] [] [ ] [1.5,-2,3.]", "Vector([1.0, 2.0]) Vector([]) Vector([]) Vector([1.5, -2.0, 3.0]) EOF"},
    Case{"[1.0] [a, b] -[]->", "LeftBracket Float(1.0) RightBracket LeftBracket Identifier(\"a\") Comma Identifier(\"b\") RightBracket Dash Vector([]) Arrow EOF"},
    // names, strings, property access
    Case{"n.type match.x a.b.c", "PropertyAccess(\"n.type\") PropertyAccess(\"match.x\") PropertyAccess(\"a.b\") Dot Identifier(\"c\") EOF"},
    Case{"`a``b` `` `x y`", "BacktickString(\"a`b\") BacktickString(\"\") BacktickString(\"x y\") EOF"},
    Case{"RETURN 'José' AS name", "Return String(\"José\") As Identifier(\"name\") EOF"},
    Case{"\"a\\nb\" 'a\\qb' 'it\\'s' 'it''s'", "String(\"a\\nb\") String(\"a\\\\qb\") String(\"it's\") String(\"it\") String(\"s\") EOF"},
    Case{"'say \"hi\"'", "String(\"say \\\"hi\\\"\") EOF"},
    // ASCII white space runs into other white space; a name before a lone dot; names of underscores
    Case{"a \t\xC2\xA0 \xE2\x80\x83" "b", "Identifier(\"a\") Identifier(\"b\") EOF"},
    Case{"n. (_x:_) {k: 'a\\'b', \"\"}", "Identifier(\"n\") Dot LeftParen Identifier(\"_x\") Colon Identifier(\"_\") RightParen "
                                       "LeftBrace Identifier(\"k\") Colon String(\"a'b\") Comma String(\"\") RightBrace EOF"},
    // comments of all three kinds; a block comment ends at the first */ whatever stars it holds
    Case{"a // note\nb", "Identifier(\"a\") Identifier(\"b\") EOF"},
    Case{"/* note */ x /**/ y", "Identifier(\"x\") Identifier(\"y\") EOF"},
    Case{"/* 2 * 3 */ x /** doc */ y", "Identifier(\"x\") Identifier(\"y\") EOF"},
    Case{"/* a */ b */", "Identifier(\"b\") Star Slash EOF"},
    Case{"/* unterminated", "Slash Star Identifier(\"unterminated\") EOF"},
    Case{"/*/ x", "Slash Star Slash Identifier(\"x\") EOF"}));

// The error is matched whole, so the wording, the quoted excerpt and its escaping are all part of
// what is tested.
struct ErrorCase {
  std::string text;
  std::string error;
};

class TokenizeErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(TokenizeErrors, GivesExactText) {
  const auto& c = GetParam();
  auto r = tokenize(c.text);
  // error() is read below only once the result is known to hold no tokens.
  ASSERT_FALSE(r.has_value()) << c.text;
  EXPECT_EQ(r.error(), c.error);
}

// The excerpt starts where lexing stopped. The alphabet case keeps 24 characters (#, the tab and a
// to v) and then adds "...", while "# b" fits and gets no dots. A quote ends the excerpt early, so
// the password does not reach the message, whether the failure starts at the quote or before it.
// The two integer cases lie one step beyond the limits that the first table accepts.
INSTANTIATE_TEST_SUITE_P(Lexer, TokenizeErrors, ::testing::Values(
    ErrorCase{"a # b", "Lexer error: Error(Error { input: \"# b\", code: Tag })"},
    // é is a letter: the keyword does not end there, and it begins no name
    ErrorCase{"matché", "Lexer error: Error(Error { input: \"é\", code: Tag })"},
    ErrorCase{"é", "Lexer error: Error(Error { input: \"é\", code: Tag })"},
    ErrorCase{"x ! y", "Lexer error: Error(Error { input: \"! y\", code: Tag })"},
    ErrorCase{"`open", "Lexer error: Error(Error { input: \"`open\", code: Tag })"},
    ErrorCase{"\"unterminated", "Lexer error: Error(Error { input: \"\\\"...\", code: Tag })"},
    // the excerpt is short and stops before a string literal
    ErrorCase{"#\tabcdefghijklmnopqrstuvwxyz", "Lexer error: Error(Error { input: \"#\\tabcdefghijklmnopqrstuv...\", code: Tag })"},
    ErrorCase{"CREATE USER bob PASSWORD 'hunter2", "Lexer error: Error(Error { input: \"'...\", code: Tag })"},
    ErrorCase{"~ PASSWORD 'hunter2'", "Lexer error: Error(Error { input: \"~ PASSWORD ...\", code: Tag })"},
    // malformed vector items and out-of-range integers are errors
    ErrorCase{"[1,,2]", "Lexer error: Invalid number \"\" in vector literal \"1,,2\""},
    ErrorCase{"[1 2, 3]", "Lexer error: Invalid number \"1 2\" in vector literal \"1 2, 3\""},
    ErrorCase{"[1.2.3, 4]", "Lexer error: Invalid number \"1.2.3\" in vector literal \"1.2.3, 4\""},
    ErrorCase{"[-, 4]", "Lexer error: Invalid number \"-\" in vector literal \"-, 4\""},
    ErrorCase{"9223372036854775808", "Lexer error: Integer literal out of the 64-bit range: \"9223372036854775808\""},
    ErrorCase{"-9223372036854775809", "Lexer error: Integer literal out of the 64-bit range: \"-9223372036854775809\""}));

TEST(Lexer, LongTextsAreNotCapped) {
  std::string commas(5000, ',');
  auto r = tokenize(commas);
  ASSERT_TRUE(r.has_value());
  // 5000 commas and the Eof token.
  EXPECT_EQ(r->size(), 5001u);

  std::string names;
  for (int i = 0; i < 3000; ++i) names += "n ";
  r = tokenize(names);
  ASSERT_TRUE(r.has_value());
  // The space after the last name adds no token: 3000 names and Eof.
  EXPECT_EQ(r->size(), 3001u);

  std::string note = "CREATE (:Note {text: '";
  for (int i = 0; i < 20000; ++i) note += "word ";
  note += "'})";
  r = tokenize(note);
  ASSERT_TRUE(r.has_value());
  // Index 7 is the string: CREATE, (, :, Note, {, text and : take 0 to 6. Its size is 20000 times
  // the 5 characters of "word ", with the quotes left out.
  EXPECT_EQ((*r)[7].text().size(), 100000u);
}

TEST(Lexer, HelpersFollowTheirRules) {
  // The text may run on after the keyword as long as a word boundary comes next; letter case is
  // ignored.
  EXPECT_TRUE(is_keyword_match("match (n)", "MATCH"));
  EXPECT_FALSE(is_keyword_match("matches", "MATCH"));
  EXPECT_FALSE(is_keyword_match("match_x", "MATCH"));
  // A text shorter than the keyword must give false and not be read past its end.
  EXPECT_FALSE(is_keyword_match("ma", "MATCH"));
  EXPECT_TRUE(is_word_boundary(U' '));
  // Letters outside ASCII, superscript digits and the underscore continue a word. This is why
  // "matché" in the error table does not yield a Match token.
  EXPECT_FALSE(is_word_boundary(U'é'));
  EXPECT_FALSE(is_word_boundary(U'²'));
  EXPECT_FALSE(is_word_boundary(U'_'));
  // An unknown escape and a lone backslash at the end are kept as written, so the output equals
  // the input.
  EXPECT_EQ(unescape_string("a\\u0041\\"), "a\\u0041\\");
  auto m = simple_patterns("<->rest");
  ASSERT_TRUE(m.has_value());
  // All three characters are taken as one symbol, and the unread remainder comes back beside the
  // token.
  EXPECT_EQ(m->first.kind, K::ArrowBoth);
  EXPECT_EQ(m->second, "rest");
  EXPECT_FALSE(simple_patterns("#").has_value());
}

TEST(Lexer, TokenDebugForms) {
  // A whole number keeps ".0", which tells Float(2.0) from Integer(2). Very large and very small
  // values switch to an exponent, and 1e20 then has no ".0".
  EXPECT_EQ(debug_string(Token::float_(2.0)), "Float(2.0)");
  EXPECT_EQ(debug_string(Token::float_(1e20)), "Float(1e20)");
  EXPECT_EQ(debug_string(Token::float_(1.5e-7)), "Float(1.5e-7)");
  EXPECT_EQ(debug_string(Token::float_(0.1)), "Float(0.1)");
  // A control character without a short escape is written as its hex code in braces, while the tab
  // has the short form.
  EXPECT_EQ(debug_string(Token::string("tab\there\x01")), "String(\"tab\\there\\u{1}\")");
  EXPECT_EQ(debug_string(Token(K::Eof)), "EOF");
}

TEST(ParserError, DisplayAndDebug) {
  using parser::ParserError;
  const auto empty = ParserError::expected_token(Token::identifier("statement"));
  EXPECT_EQ(empty.display(), "Expected token: Identifier(\"statement\")");
  EXPECT_EQ(empty.debug(), "ExpectedToken(Identifier(\"statement\"))");
  EXPECT_EQ(ParserError::unexpected_token(Token(K::Match)).debug(), "UnexpectedToken(Match)");
  // Kinds that carry no token are built with of, and their debug form is the bare name.
  EXPECT_EQ(ParserError::of(ParserError::Kind::InvalidDeleteGraph).debug(), "InvalidDeleteGraph");
  EXPECT_EQ(ParserError::of(ParserError::Kind::IncompleteUnion).display(),
            "Incomplete UNION operation. Expected a query after UNION. Syntax: query1 UNION [ALL] query2");
  auto lex = tokenize("a # b");
  ASSERT_FALSE(lex.has_value());
  const auto e = ParserError::lexer_error(lex.error());
  // The prefix appears twice because the message from tokenize already begins with it and display
  // adds its own.
  EXPECT_EQ(e.display(), "Lexer error: Lexer error: Error(Error { input: \"# b\", code: Tag })");
  // The debug form quotes the message as a string, so the quotes inside it gain a backslash.
  EXPECT_EQ(e.debug(), "LexerError(\"Lexer error: Error(Error { input: \\\"# b\\\", code: Tag })\")");
}

}  // namespace
}  // namespace zazazizid::lexer
