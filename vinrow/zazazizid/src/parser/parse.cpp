// parse_query: tokenize, drop double-dash comments, the pre-checks, then the statement families in
// their fixed order.
#include <functional>

#include "parser/grammar.hpp"
#include "zazazizid/ast/printer.hpp"
#include "zazazizid/lexer/lexer.hpp"
#include "zazazizid/parser/parser.hpp"

namespace zazazizid::parser {

namespace {

using detail::Grammar;
using detail::K;
using detail::Token;

// `--` runs to the end of the text unless the dashes belong to an edge pattern: (a)--(b), --[r]--,
// --> and the like.
void drop_dash_comments(std::vector<Token>& toks) {
  // Two dashes need a third token to be judged by, hence `k + 2`; a pair at the very end of the
  // list is left alone.
  for (std::size_t k = 0; k + 2 < toks.size(); ++k) {
    if (toks[k].kind != K::Dash || toks[k + 1].kind != K::Dash) continue;
    const K next = toks[k + 2].kind;
    if (next == K::LeftParen || next == K::LeftBracket || next == K::Arrow || next == K::ArrowLeft ||
        next == K::ArrowBoth || next == K::Eof)
      continue;
    // Everything from the first dash up to Eof goes and Eof itself stays, because later checks
    // look for it. For RETURN 1 - - x Eof, k is 2 and end is 5, which leaves RETURN 1 Eof. Nothing
    // remains to be scanned after that, so one cut is enough.
    std::size_t end = k;
    while (end < toks.size() && toks[end].kind != K::Eof) ++end;
    toks.erase(toks.begin() + static_cast<std::ptrdiff_t>(k), toks.begin() + static_cast<std::ptrdiff_t>(end));
    return;
  }
}

// Puts a text on one log line: each line feed or carriage return becomes one space, then spaces
// and tabs are trimmed from both ends.
std::string replace_line_breaks(std::string_view text) {
  std::string out;
  for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
  const auto b = out.find_first_not_of(" \t");
  const auto e = out.find_last_not_of(" \t");
  // A text of nothing but blanks has no first character to find; substr at npos would throw, so it
  // yields an empty string.
  return b == std::string::npos ? std::string() : out.substr(b, e - b + 1);
}

// One row of the ordered table that parse_query walks. `parse` wraps a production so that its node
// comes out as a Statement, and passes a failure on as nothing.
struct Family {
  const char* success;  // the success line, or nullptr for the families that log their own
  std::function<std::optional<ast::Statement>(Grammar&)> parse;
};

// The order of the rows is part of the grammar: parse_query stops at the first family that reads
// the whole text, so moving a row can change the tree of a text that two families accept.
std::vector<Family> families() {
  using S = ast::Statement;
  std::vector<Family> f;
  f.push_back({"Successfully parsed DECLARE statement into AST",
               [](Grammar& g) -> std::optional<S> { if (auto s = g.declare_statement()) return S(std::move(*s)); return std::nullopt; }});
  f.push_back({"Successfully parsed session statement into AST",
               [](Grammar& g) -> std::optional<S> { if (auto s = g.session_statement()) return S(std::move(*s)); return std::nullopt; }});
  f.push_back({"Successfully parsed transaction statement into AST",
               [](Grammar& g) -> std::optional<S> { if (auto s = g.transaction_statement()) return S(std::move(*s)); return std::nullopt; }});
  f.push_back({"Successfully parsed catalog statement into AST",
               [](Grammar& g) -> std::optional<S> { if (auto s = g.catalog_statement()) return S(std::move(*s)); return std::nullopt; }});
  f.push_back({"Successfully parsed index statement into AST",
               [](Grammar& g) -> std::optional<S> { if (auto s = g.index_statement()) return S(std::move(*s)); return std::nullopt; }});
  f.push_back({nullptr,
               [](Grammar& g) -> std::optional<S> { if (auto s = g.data_statement()) return S(std::move(*s)); return std::nullopt; }});
  f.push_back({"Successfully parsed procedure body into AST",
               [](Grammar& g) -> std::optional<S> { if (auto s = g.procedure_body_statement()) return S(std::move(*s)); return std::nullopt; }});
  f.push_back({"Successfully parsed CALL statement into AST",
               [](Grammar& g) -> std::optional<S> { if (auto s = g.call_statement()) return S(std::move(*s)); return std::nullopt; }});
  f.push_back({"Successfully parsed SELECT statement into AST",
               [](Grammar& g) -> std::optional<S> { if (auto s = g.select_statement()) return S(std::move(*s)); return std::nullopt; }});
  f.push_back({nullptr,
               [](Grammar& g) -> std::optional<S> { if (auto s = g.parse_set_operation()) return S(std::move(*s)); return std::nullopt; }});
  return f;
}

// Built at the first call and shared from then on, so the std::function objects are not made again
// for every statement.
const std::vector<Family>& family_table() {
  static const std::vector<Family> table = families();
  return table;
}

void log_success(Grammar& g, const Family& fam, const ast::Statement& s) {
  // ZP_LOG tests whatever `log_` is in scope. Inside Grammar that is the member; a free function
  // has to declare a local of that name.
  const bool log_ = g.log_enabled();
  if (!log_) return;
  if (fam.success) {
    ZP_LOG("{}", fam.success);
    return;
  }
  if (const auto* d = s.get_if<ast::DataStatement>()) {
    ZP_LOG("PARSER: Matched as DataStatement: {}", d->variant_name());
    if (const auto* ms = d->get_if<ast::MatchSetStatement>()) ZP_LOG("PARSER: MatchSet has WITH clause: {}", ms->with_clause.has_value());
    ZP_LOG("Successfully parsed data modification statement into AST: {}", d->variant_name());
    return;
  }
  if (const auto* q = s.get_if<ast::Query>()) {
    ZP_LOG("PARSER: Matched as Query: {}", q->variant_name());
    if (const auto* b = q->get_if<ast::BasicQuery>()) ZP_LOG("PARSER: BasicQuery has GROUP BY: {}", b->group_clause.has_value());
    if (const auto* l = q->get_if<ast::Query::Limited>()) {
      if (l->query) {
        ZP_LOG("PARSER: Limited query wrapping: {}", l->query->variant_name());
        if (const auto* b = l->query->get_if<ast::BasicQuery>())
          ZP_LOG("PARSER: Wrapped BasicQuery has GROUP BY: {}", b->group_clause.has_value());
      }
    }
    ZP_LOG("Successfully parsed GQL query into AST: {}", q->variant_name());
    if (const auto* m = q->get_if<ast::MutationPipeline>()) ZP_LOG("PARSER: MutationPipeline has {} segments", m->segments.size());
  }
}

}  // namespace

std::expected<ast::Document, ParserError> parse_query(std::string_view text) {
  const bool log_ = ::base::log::enabled(::base::log::Level::debug);
  // The search is exact, in capitals and with a single space; it steers debug lines and has no
  // effect on the result.
  const bool group_by = text.find("GROUP BY") != std::string_view::npos;
  if (group_by) ZP_LOG("PARSER: Parsing query with GROUP BY: {}", replace_line_breaks(text));

  std::vector<Token> toks = Grammar::take_token_room();
  if (auto lexed = lexer::tokenize_into(text, toks); !lexed) return std::unexpected(ParserError::lexer_error(std::move(lexed.error())));
  drop_dash_comments(toks);
  if (group_by) {
    bool g = false, b = false;
    for (const auto& t : toks) {
      g = g || t.kind == K::Group;
      b = b || t.kind == K::By;
    }
    ZP_LOG("PARSER: Token stream has GROUP={}, BY={}", g, b);
  }

  // DELETE GRAPH and DELETE SCHEMA are answered here with errors of their own, before a family can
  // read the DELETE and leave a plain unexpected token.
  if (toks.size() >= 2 && toks[0].kind == K::Delete) {
    if (toks[1].kind == K::Graph) return std::unexpected(ParserError::of(ParserError::Kind::InvalidDeleteGraph));
    if (toks[1].kind == K::Schema) return std::unexpected(ParserError::of(ParserError::Kind::InvalidDeleteSchema));
  }
  const ParserError no_statement = ParserError::expected_token(Token::identifier("statement"));
  if (toks.empty()) return std::unexpected(no_statement);
  // Looks for a set operator with nothing behind it: RETURN 1 UNION gives IncompleteUnion. The
  // scan ends at the first operator found; one that dangles further on is left to the grammar.
  for (std::size_t i = 0; i < toks.size(); ++i) {
    const K k = toks[i].kind;
    if (k != K::Union && k != K::Except && k != K::Intersect) continue;
    if (i + 1 == toks.size() || toks[i + 1].kind == K::Eof) {
      return std::unexpected(ParserError::of(k == K::Union    ? ParserError::Kind::IncompleteUnion
                                             : k == K::Except ? ParserError::Kind::IncompleteExcept
                                                              : ParserError::Kind::IncompleteIntersect));
    }
    break;
  }
  // A text that is one dash comment ends up here, cut down to its Eof.
  if (toks.size() == 1 && toks[0].kind == K::Eof) return std::unexpected(no_statement);

  Grammar g(std::move(toks));
  // The first family that accounts for every token wins. When every family that parses leaves
  // tokens over, the error names the first token left over by the one that read furthest.
  std::optional<std::size_t> furthest;
  std::optional<ast::Statement> result;
  try {
    // Judges one attempt and returns true when the search is over. An attempt that gave nothing,
    // or that left tokens over, puts the position back to 0, so the next family starts at the
    // first token.
    auto finish = [&](std::optional<ast::Statement> s, const Family* fam, const char* at_line) -> bool {
      if (!s) {
        g.set_pos(0);
        return false;
      }
      if (g.at_end_of_statement()) {
        // The depth is checked once the whole text is read. The throw leaves through the catch
        // below, so a tree that is too deep ends the search and no further family is tried.
        if (g.take_depth() > detail::kTreeDepthBudget)
          throw detail::HardError{ParserError::of(ParserError::Kind::NestingTooDeep)};
        if (fam) log_success(g, *fam, *s);
        else ZP_LOG("{}", at_line);
        result = std::move(s);
        return true;
      }
      if (!furthest || g.pos() > *furthest) furthest = g.pos();
      g.set_pos(0);
      return false;
    };
    bool done = false;
    // AT has no row in the table, so it is tried ahead of it with its own success line. If it
    // fails, the table is still walked.
    if (g.at(K::At)) {
      std::optional<ast::Statement> s;
      if (auto a = g.at_location_statement()) s = ast::Statement(std::move(*a));
      done = finish(std::move(s), nullptr, "Successfully parsed AT location statement into AST");
    }
    for (const auto& fam : family_table()) {
      if (done) break;
      // Clears the depth noted by a family that failed; otherwise it would count against the next
      // one.
      g.take_depth();
      done = finish(fam.parse(g), &fam, nullptr);
    }
  } catch (const detail::HardError& e) {
    return std::unexpected(e.error);
  }
  if (!result) {
    if (furthest) {
      // Trailing semicolons are not the offence. If reading stopped at index 2 of RETURN 1 ; ; x,
      // i moves on to 4 and the error names x.
      std::size_t i = *furthest;
      while (g.tokens()[i].kind == K::Semicolon) ++i;  // a non-`;` token follows, or the check passed
      return std::unexpected(ParserError::unexpected_token(g.tokens()[i]));
    }
    if (log_) {
      ZP_LOG("PARSER: Failed to parse as any statement type");
      ZP_LOG("PARSER: First few tokens: {}", g.tokens_text(10));
    }
    // No family returned a node, so the first token is blamed. It exists, since an empty list was
    // turned away earlier.
    return std::unexpected(ParserError::unexpected_token(g.tokens()[0]));
  }
  ast::Document doc{.statement = std::move(*result)};
  ast::pretty_printer::pretty_print_ast(doc);
  return doc;
}

}  // namespace zazazizid::parser
