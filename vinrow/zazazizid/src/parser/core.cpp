// Token access, the shared name productions, types, label expressions, graph patterns and the depth
// accounting of the grammar.
#include <algorithm>

#include "parser/grammar.hpp"
#include "zazazizid/ast/walk.hpp"
#include "zazazizid/parser/parser.hpp"

namespace zazazizid::parser::detail {

namespace {

// Folds ASCII letters only, whatever the locale; other bytes must match exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The keyword tokens that also serve as names, with the name they give.
std::optional<std::string_view> keyword_name(K k) {
  // The spelling comes from this table, not from the query text: an Order token becomes order, a
  // Contains token CONTAINS.
  switch (k) {
    case K::Order: return "order";
    case K::Contains: return "CONTAINS";
    case K::End: return "end";
    case K::Schema: return "schema";
    case K::Data: return "data";
    case K::Graph: return "graph";
    case K::Register: return "register";
    case K::Unregister: return "unregister";
    case K::Type: return "type";
    case K::Description: return "description";
    case K::Property: return "property";
    case K::Node: return "node";
    case K::Edge: return "edge";
    case K::Source: return "source";
    case K::Destination: return "destination";
    case K::Value: return "value";
    case K::Table: return "table";
    case K::Time: return "time";
    case K::Zone: return "zone";
    case K::Parameter: return "parameter";
    case K::User: return "user";
    case K::Role: return "role";
    case K::Next: return "next";
    case K::Start: return "start";
    case K::Path: return "path";
    default: return std::nullopt;
  }
}

}  // namespace

namespace {
// Entries (tokens or memo entries) beyond which a list's room is let go rather than kept.
constexpr std::size_t kKeptRoom = std::size_t{1} << 13;
}  // namespace

// One buffer per thread, so an allocation can pass from one Grammar to the next without a lock.
std::vector<Token>& Grammar::token_room() {
  thread_local std::vector<Token> room;
  return room;
}

std::vector<Grammar::Memo>& Grammar::memo_room() {
  thread_local std::vector<Memo> room;
  return room;
}

// Moving out leaves the thread's room empty until a Grammar's destructor puts a buffer back.
std::vector<Token> Grammar::take_token_room() { return std::move(token_room()); }

Grammar::Grammar(std::vector<Token> tokens)
    : toks_(std::move(tokens)),
      additive_memo_(std::move(memo_room())),
      log_(::base::log::enabled(::base::log::Level::debug)) {
  // The borrowed vector arrives empty because the destructor clears it before returning it. This
  // therefore creates fresh entries, one per token, and no memo of an earlier parse survives.
  additive_memo_.resize(toks_.size());
}

Grammar::~Grammar() {
  // The test is on capacity, not size: a buffer that has grown past 8192 entries is freed with
  // this object even if the last query was short, which bounds the memory a thread keeps idle.
  if (toks_.capacity() <= kKeptRoom) {
    toks_.clear();
    token_room() = std::move(toks_);
  }
  if (additive_memo_.capacity() <= kKeptRoom) {
    additive_memo_.clear();
    memo_room() = std::move(additive_memo_);
  }
}

// Throws instead of returning nullopt, so callers that would rewind and try another form do not
// get to.
void fail_hard(const Token& t) { throw HardError{ParserError::unexpected_token(t)}; }

// All or nothing: the position moves only after the whole sequence has matched, so a failure needs
// no rewind by the caller.
bool Grammar::accept_seq(std::initializer_list<K> kinds) {
  std::size_t i = 0;
  for (K k : kinds) {
    if (!at(k, i)) return false;
    ++i;
  }
  pos_ += i;
  return true;
}

// Matches words the lexer delivers as plain identifiers; a quoted string or keyword token with the
// same letters does not match.
bool Grammar::at_word(std::string_view word, std::size_t ahead) const {
  const Token& t = tok(ahead);
  return t.kind == K::Identifier && equals_folded(t.text(), word);
}

bool Grammar::accept_word(std::string_view word) {
  if (!at_word(word)) return false;
  ++pos_;
  return true;
}

// Looks at everything that is left, not just the next token: trailing semicolons count as the end,
// but a semicolon with another statement after it does not. With no tokens left the answer is
// true.
bool Grammar::at_end_of_statement() const {
  for (std::size_t i = pos_; i < toks_.size(); ++i)
    if (toks_[i].kind != K::Semicolon && toks_[i].kind != K::Eof) return false;
  return true;
}

std::string Grammar::tokens_text(std::size_t n) const {
  std::string out = "[";
  const std::size_t end = std::min(toks_.size(), pos_ + n);
  for (std::size_t i = pos_; i < end; ++i) {
    if (i > pos_) out += ", ";
    const Token& t = toks_[i];
    // Quoted text may hold user data, so its contents are kept out of the result; other tokens,
    // identifiers and numbers included, are written in full.
    if (t.kind == K::String || t.kind == K::BacktickString) {
      out += lexer::token_kind_name(t.kind);
      out += "(<masked>)";
    } else {
      lexer::append_debug(out, t);
    }
  }
  return out + "]";
}

// ---- depth ----

Grammar::Nest::Nest(Grammar& g) : g_(g), saved_max_(g.take_depth()) {
  // The destructor does not run for an object whose constructor throws, so the counter and the
  // saved maximum are put back by hand before failing.
  if (++g_.nesting_ > kMaxSyntaxNesting) {
    --g_.nesting_;
    g_.max_depth_ = saved_max_;
    fail_nesting();
  }
}

// Combines the depth found inside this level, plus the cost of the level, with the depth saved on
// entry. The larger one wins, since siblings do not deepen each other: with a level cost of c,
// saved 7 and inner 4 leave max(7, 4 + c). Destructors are noexcept by default, so an exception
// thrown from here would end the program.
Grammar::Nest::~Nest() {
  --g_.nesting_;
  // Over-budget depths are reported by the next chain or by parse_query's final check.
  g_.max_depth_ = std::max(saved_max_, g_.max_depth_ + kLevelCost);
}

void Grammar::note_depth(std::uint32_t d) {
  if (d > kTreeDepthBudget) fail_nesting();
  max_depth_ = std::max(max_depth_, d);
}

// ---- names ----

std::optional<std::string> Grammar::identifier() {
  const Token& t = tok();
  if (t.kind == K::Identifier) {
    ++pos_;
    return t.text();
  }
  if (auto name = keyword_name(t.kind)) {
    ++pos_;
    return std::string(*name);
  }
  return std::nullopt;
}

std::optional<std::string> Grammar::identifier_or_quoted() {
  const Token& t = tok();
  if (t.kind == K::Identifier || t.kind == K::String || t.kind == K::BacktickString) {
    // An empty quoted name is refused without being consumed.
    if (t.text().empty()) return std::nullopt;
    ++pos_;
    return t.text();
  }
  if (auto name = keyword_name(t.kind)) {
    ++pos_;
    return std::string(*name);
  }
  return std::nullopt;
}

// The leading slash is optional and a trailing one is consumed: /a/b/ and a/b both give the
// segments a and b. A lone slash gives nullopt with the position restored.
std::optional<ast::CatalogPath> Grammar::catalog_path() {
  const std::size_t start = pos_;
  accept(K::Slash);
  auto first = identifier_or_quoted();
  if (!first) {
    pos_ = start;
    return std::nullopt;
  }
  ast::CatalogPath path;
  path.segments.push_back(std::move(*first));
  while (at(K::Slash)) {
    ++pos_;
    auto seg = identifier_or_quoted();
    if (!seg) break;  // the slash was the trailing one
    path.segments.push_back(std::move(*seg));
  }
  return path;
}

std::optional<std::string> Grammar::string_literal() {
  if (!at(K::String)) return std::nullopt;
  ++pos_;
  return toks_[pos_ - 1].text();
}

std::optional<ast::TypeSpec> Grammar::type_spec() {
  std::optional<ast::TypeSpec> out;
  switch (tok().kind) {
    case K::BooleanType: out = ast::TypeSpec::Boolean{}; break;
    case K::IntegerType: out = ast::TypeSpec::Integer{}; break;
    case K::StringType: out = ast::TypeSpec::String{}; break;
    case K::FloatType: out = ast::TypeSpec::Float{}; break;
    case K::RealType: out = ast::TypeSpec::Real{}; break;
    case K::DoubleType: out = ast::TypeSpec::Double{}; break;
    case K::BigIntType: out = ast::TypeSpec::BigInt{}; break;
    case K::SmallIntType: out = ast::TypeSpec::SmallInt{}; break;
    case K::DecimalType: out = ast::TypeSpec::Decimal{}; break;
    default: {
      const std::size_t start = pos_;
      auto name = identifier();
      // The word is recognised by name, in any letter case. identifier() has already stepped past
      // it, which is why this returns without reaching the increment below.
      if (name && equals_folded(*name, "vector")) return ast::TypeSpec(ast::TypeSpec::Vector{});
      pos_ = start;
      return std::nullopt;
    }
  }
  ++pos_;
  return out;
}

// ---- label expressions ----

std::optional<ast::LabelExpression> Grammar::label_expression() {
  // Parentheses in label_factor lead back here, so each call counts as a level and deep input
  // fails with an error rather than exhausting the stack.
  Nest nest(*this);
  auto first = label_term();
  if (!first) return std::nullopt;
  ast::LabelExpression out;
  out.terms.push_back(std::move(*first));
  for (;;) {
    const std::size_t before = pos_;
    if (!accept(K::Pipe)) break;
    auto term = label_term();
    if (!term) {
      pos_ = before;
      break;
    }
    out.terms.push_back(std::move(*term));
  }
  return out;
}

// Collects the factors between two bars: A:B|C becomes one term with A and B and another with C. A
// joining token is given back if nothing usable follows it, and after a joining colon only a name
// will do.
std::optional<ast::LabelTerm> Grammar::label_term() {
  auto first = label_factor();
  if (!first) return std::nullopt;
  ast::LabelTerm out;
  out.factors.push_back(std::move(*first));
  for (;;) {
    const std::size_t before = pos_;
    if (accept(K::Not)) {
      if (auto f = label_factor()) {
        out.factors.push_back(std::move(*f));
        continue;
      }
      pos_ = before;
    }
    if (accept(K::Colon)) {
      if (auto name = identifier_or_quoted()) {
        out.factors.push_back(ast::LabelFactor::identifier(std::move(*name)));
        continue;
      }
      pos_ = before;
    }
    break;
  }
  return out;
}

std::optional<ast::LabelFactor> Grammar::label_factor() {
  const std::size_t start = pos_;
  if (accept(K::Colon)) {
    if (auto name = identifier_or_quoted()) return ast::LabelFactor::identifier(std::move(*name));
    pos_ = start;
  }
  if (auto name = identifier_or_quoted()) return ast::LabelFactor::identifier(std::move(*name));
  if (accept(K::Percent)) return ast::LabelFactor(ast::LabelFactor::Wildcard{});
  if (accept(K::LeftParen)) {
    if (auto inner = label_expression()) {
      if (accept(K::RightParen)) return ast::LabelFactor(ast::LabelFactor::Parenthesized{std::move(*inner)});
    }
    // Reached for a bad inner expression as well as for a missing closing parenthesis.
    pos_ = start;
  }
  return std::nullopt;
}

// ---- graph patterns ----

std::optional<ast::PathPattern> Grammar::path_pattern() {
  const std::size_t start = pos_;
  ast::PathPattern out;
  // A name is the path variable only if an equals sign follows. Keywords such as path also pass
  // identifier(), so a wrong guess has to be undone before the path type is tried.
  if (auto name = identifier()) {
    if (accept(K::Equal)) out.assignment = std::move(*name);
    else pos_ = start;
  }
  if (accept_seq({K::Acyclic, K::Path})) out.path_type = ast::PathType::AcyclicPath;
  else if (accept_seq({K::Simple, K::Path})) out.path_type = ast::PathType::SimplePath;
  else if (accept(K::Trail)) out.path_type = ast::PathType::Trail;
  else if (accept(K::Walk)) out.path_type = ast::PathType::Walk;
  // Both patterns restore the position when they fail, which lets the loop try a node and then an
  // edge from the same token.
  for (;;) {
    if (auto n = node_pattern()) {
      out.elements.emplace_back(std::move(*n));
      continue;
    }
    if (auto e = edge_pattern()) {
      out.elements.emplace_back(std::move(*e));
      continue;
    }
    break;
  }
  // A variable or path type with no element after it is given back as well.
  if (out.elements.empty()) {
    pos_ = start;
    return std::nullopt;
  }
  return out;
}

std::optional<ast::Node> Grammar::node_pattern() {
  const std::size_t start = pos_;
  if (!accept(K::LeftParen)) return std::nullopt;
  ast::Node node;
  if (auto id = identifier()) node.identifier = std::move(*id);
  if (at(K::Colon)) {
    const std::size_t before = pos_;
    ++pos_;
    // The label expression edges take; names joined by : (or &, written only here) must all be
    // carried, anything else is kept whole to be tested as IS tests it.
    if (auto labels = label_expression()) {
      // Names joined by colons have already been consumed by the expression, so (n:A:B&C) arrives
      // as one term with A and B, and the loop below adds C. A bar, a wildcard or parentheses fail
      // this test, and the expression keeps its structure.
      const bool all_of = labels->terms.size() == 1 &&
                          std::ranges::all_of(labels->terms[0].factors, [](const ast::LabelFactor& f) {
                            return f.is<ast::LabelFactor::Identifier>();
                          });
      if (all_of) {
        node.labels = label_expression_to_strings(*labels);
        for (;;) {
          const std::size_t b = pos_;
          if (!accept(K::Ampersand) && !accept(K::Colon)) break;
          auto name = identifier_or_quoted();
          if (!name) {
            pos_ = b;
            break;
          }
          node.labels.push_back(std::move(*name));
        }
      } else {
        node.label_alternatives = std::move(*labels);
      }
    } else {
      // With the colon put back, the check for the closing parenthesis fails and the whole node is
      // refused.
      pos_ = before;
    }
  }
  if (auto props = property_map()) node.properties = std::move(*props);
  if (!accept(K::RightParen)) {
    pos_ = start;
    return std::nullopt;
  }
  return node;
}

namespace {

std::optional<ast::EdgeDirection> edge_direction(Grammar& g) {
  if (g.accept(K::ArrowBoth)) return ast::EdgeDirection::Both;
  if (g.accept(K::Arrow)) return ast::EdgeDirection::Outgoing;
  if (g.accept(K::ArrowLeft)) return ast::EdgeDirection::Incoming;
  if (g.accept(K::Dash)) return ast::EdgeDirection::Undirected;
  return std::nullopt;
}

}  // namespace

std::optional<ast::Edge> Grammar::edge_pattern() {
  const std::size_t start = pos_;
  auto first = edge_direction(*this);
  if (!first) return std::nullopt;
  auto edge = edge_detail();
  if (!edge) {
    pos_ = start;
    return std::nullopt;
  }
  // The quantifier stands between the brackets and the closing direction, as in -[:R]{1,3}->;
  // braces inside the brackets are properties.
  if (auto q = path_quantifier()) edge->quantifier = std::move(*q);
  auto second = edge_direction(*this);
  if (!second) {
    pos_ = start;
    return std::nullopt;
  }
  // The direction depends on both ends: ArrowLeft then Arrow gives Both, ArrowLeft then Dash
  // Incoming, Dash then Arrow Outgoing, and Dash then Dash Undirected.
  if (*first == ast::EdgeDirection::Incoming)
    edge->direction = *second == ast::EdgeDirection::Outgoing ? ast::EdgeDirection::Both : ast::EdgeDirection::Incoming;
  else
    edge->direction = *second == ast::EdgeDirection::Outgoing ? ast::EdgeDirection::Outgoing : ast::EdgeDirection::Undirected;
  return edge;
}

std::optional<ast::Edge> Grammar::edge_detail() {
  const std::size_t start = pos_;
  // Empty brackets can arrive as a single Vector token with no elements, which the LeftBracket
  // test below would not match.
  if (at(K::Vector) && tok().vector_value().empty()) {
    ++pos_;
    return ast::Edge{};
  }
  if (!accept(K::LeftBracket)) return std::nullopt;
  ast::Edge edge;
  std::optional<ast::LabelExpression> labels;
  if (auto id = identifier()) {
    edge.identifier = std::move(*id);
    const std::size_t before = pos_;
    if (accept(K::Colon)) {
      labels = label_expression();
      if (!labels) pos_ = before;
    }
  } else if (accept(K::Colon)) {
    labels = label_expression();
    if (!labels) pos_ = start + 1;
  }
  // Flattening drops the difference between a colon and a bar: [:A|B] and [:A:B] both store A and
  // B.
  if (labels) edge.labels = label_expression_to_strings(*labels);
  if (auto props = property_map()) edge.properties = std::move(*props);
  if (!accept(K::RightBracket)) {
    pos_ = start;
    return std::nullopt;
  }
  return edge;
}

std::optional<std::uint32_t> Grammar::quantifier_bound() {
  if (!at(K::Integer)) return std::nullopt;
  const Token& t = tok();
  const std::int64_t v = t.integer_value();
  // A bound that does not fit is a hard error, not a failed match: 4294967295 is accepted and
  // 4294967296 throws.
  if (v < 0 || v > static_cast<std::int64_t>(UINT32_MAX)) fail_hard(t);
  ++pos_;
  return static_cast<std::uint32_t>(v);
}

// Tries the forms in turn, rewinding to just inside the brace between attempts: {2,5} is Range,
// {2,} AtLeast, {,5} AtMost and {3} Exact. For {3} the first attempt reads the number, finds no
// comma and goes back; the last attempt reads it again.
std::optional<ast::PathQuantifier> Grammar::path_quantifier() {
  const std::size_t start = pos_;
  if (accept(K::Question)) return ast::PathQuantifier(ast::PathQuantifier::Optional{});
  if (!accept(K::LeftBrace)) return std::nullopt;
  const std::size_t inner = pos_;
  if (auto lo = quantifier_bound()) {
    if (accept(K::Comma)) {
      if (auto hi = quantifier_bound()) {
        if (accept(K::RightBrace)) return ast::PathQuantifier(ast::PathQuantifier::Range{*lo, *hi});
      } else if (accept(K::RightBrace)) {
        return ast::PathQuantifier(ast::PathQuantifier::AtLeast{*lo});
      }
    }
    pos_ = inner;
  }
  if (accept(K::Comma)) {
    if (auto hi = quantifier_bound()) {
      if (accept(K::RightBrace)) return ast::PathQuantifier(ast::PathQuantifier::AtMost{*hi});
    }
    pos_ = inner;
  }
  if (auto n = quantifier_bound()) {
    if (accept(K::RightBrace)) return ast::PathQuantifier(ast::PathQuantifier::Exact{*n});
  }
  pos_ = start;
  return std::nullopt;
}

std::optional<ast::PropertyMap> Grammar::property_map() {
  const std::size_t start = pos_;
  if (!accept(K::LeftBrace)) return std::nullopt;
  ast::PropertyMap map;
  // Adds an entry only once key, colon and value have all been read; otherwise the position is
  // restored and the map is unchanged.
  auto property = [&]() -> bool {
    const std::size_t before = pos_;
    auto key = identifier_or_quoted();
    if (key && accept(K::Colon)) {
      if (auto value = expression()) {
        map.properties.push_back(ast::Property{.key = std::move(*key), .value = std::move(*value)});
        return true;
      }
    }
    pos_ = before;
    return false;
  };
  if (property()) {
    for (;;) {
      const std::size_t before = pos_;
      if (!accept(K::Comma)) break;
      if (!property()) {
        // The comma is left in place, so the check for the closing brace fails and a map with a
        // trailing comma is refused. An empty {} passes.
        pos_ = before;
        break;
      }
    }
  }
  if (!accept(K::RightBrace)) {
    pos_ = start;
    return std::nullopt;
  }
  return map;
}

}  // namespace zazazizid::parser::detail

namespace zazazizid::parser {

// Walks the expression from left to right into one flat list: A|(B:C)|% gives A, B, C and %.
// Grouping leaves no mark, so a caller that needs it must keep the expression, as node_pattern
// does for alternatives.
std::vector<std::string> label_expression_to_strings(const ast::LabelExpression& labels) {
  std::vector<std::string> out;
  for (const auto& term : labels.terms) {
    for (const auto& factor : term.factors) {
      if (const auto* id = factor.get_if<ast::LabelFactor::Identifier>()) {
        out.push_back(id->value);
      } else if (factor.is<ast::LabelFactor::Wildcard>()) {
        out.emplace_back("%");
      } else if (const auto* p = factor.get_if<ast::LabelFactor::Parenthesized>()) {
        // A parenthesized factor with no expression behind it adds nothing.
        if (p->value) {
          auto inner = label_expression_to_strings(*p->value);
          out.insert(out.end(), std::make_move_iterator(inner.begin()), std::make_move_iterator(inner.end()));
        }
      }
    }
  }
  return out;
}

}  // namespace zazazizid::parser
