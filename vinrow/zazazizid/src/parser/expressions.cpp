// The expression grammar: operator levels, the comparison layer and the primaries.
#include <algorithm>

#include "ast/upper_case.hpp"
#include "parser/grammar.hpp"
#include "zazazizid/ast/walk.hpp"

namespace zazazizid::parser::detail {

using ast::Expression;
using ast::Operator;

// Reads a left-associative run of operands joined by the operators that match accepts, so a - b -
// c becomes (a - b) - c. The operands are gathered flat first and the tree is built only after the
// last one. When the first operand fails, pos_ is not reset here, so an operand function has to
// put it back itself before returning nothing.
template <class Operand, class Match>
std::optional<Expression> Grammar::fold(Operand operand, Match match) {
  // The depth noted so far is set aside so that the next take measures the first operand alone.
  // Every way out that returns must put it back, or the enclosing construct would lose the depth
  // of what it had already read.
  const std::uint32_t saved = take_depth();
  auto first = operand();
  if (!first) {
    max_depth_ = saved;
    return std::nullopt;
  }
  Chain chain(take_depth());
  std::vector<std::pair<Operator, Expression>> rest;
  for (;;) {
    const std::size_t before = pos_;
    // match must leave pos_ alone when it returns nothing, because the loop then ends without
    // restoring it.
    const std::optional<Operator> op = match();
    if (!op) break;
    auto rhs = operand();
    if (!rhs) {
      // An operator without a right operand is handed back and the run still succeeds with what it
      // has: for a + ) the result is a, and pos_ stands on the plus for the caller to judge. The
      // depth noted by the failed operand is taken and dropped.
      pos_ = before;
      take_depth();
      break;
    }
    // The check comes while the operands still lie side by side in rest, so hitting the limit
    // leaves no tall tree to take apart.
    if (!chain.add(take_depth())) fail_nesting();
    rest.emplace_back(*op, std::move(*rhs));
  }
  max_depth_ = saved;
  note_depth(chain.deepest());
  Expression acc = std::move(*first);
  for (auto& [op, rhs] : rest) acc = Expression::binary(std::move(acc), op, std::move(rhs));
  return acc;
}

namespace {
// The tokens that are a whole literal and nothing else at every level of the expression grammar:
// no level reads any of them as a name, and only literal() takes them.
bool literal_token(K k) {
  return k == K::String || k == K::Integer || k == K::Float || k == K::Boolean || k == K::Null || k == K::Vector;
}
// The tokens no level continues an operand with (no operator, IS, IN or index starts with one).
bool closes_operand(K k) { return k == K::Comma || k == K::RightBrace || k == K::RightParen || k == K::RightBracket; }
}  // namespace

// Entry point for a full expression and the loosest level, OR. Below it come XOR, AND, NOT,
// comparison, additive, multiplicative and postfix, so a OR b XOR c AND d groups as a OR (b XOR (c
// AND d)). Brackets, arguments, indexes and CASE parts come back through here, each such call with
// its own Nest.
std::optional<Expression> Grammar::expression() {
  Nest nest(*this);
  // A property value of an import's rows: the descent through every level would end in literal()
  // with nothing consumed after it and no depth noted, so it is read there at once.
  if (literal_token(tok().kind) && closes_operand(tok(1).kind)) return literal();
  return fold([this] { return xor_expression(); },
              [this]() -> std::optional<Operator> { return accept(K::Or) ? std::optional(Operator::Or) : std::nullopt; });
}

std::optional<Expression> Grammar::xor_expression() {
  return fold([this] { return and_expression(); },
              [this]() -> std::optional<Operator> { return accept(K::Xor) ? std::optional(Operator::Xor) : std::nullopt; });
}

std::optional<Expression> Grammar::and_expression() {
  return fold([this] { return not_expression(); },
              [this]() -> std::optional<Operator> { return accept(K::And) ? std::optional(Operator::And) : std::nullopt; });
}

// Reads one or more expressions and never returns an empty list. After a trailing comma, as in 1,
// 2, followed by a closing bracket, it returns two items with pos_ on the last comma, so a caller
// that expects its closing token there rejects the text.
std::optional<ast::Expressions> Grammar::expression_list() {
  auto first = expression();
  if (!first) return std::nullopt;
  ast::Expressions out;
  out.push_back(std::move(*first));
  for (;;) {
    const std::size_t before = pos_;
    if (!accept(K::Comma)) break;
    auto next = expression();
    if (!next) {
      pos_ = before;
      break;
    }
    out.push_back(std::move(*next));
  }
  return out;
}

// NOT takes a whole comparison as its operand, so NOT a = b means NOT (a = b). NOT EXISTS (q) read
// here becomes a unary NOT over an EXISTS node; the separate node built in primary_expression()
// can arise where an operand is read without passing this level, such as the right side of a
// comparison.
std::optional<Expression> Grammar::not_expression() {
  const std::size_t start = pos_;
  if (accept(K::Not)) {
    if (auto c = comparison()) return Expression::unary(Operator::Not, std::move(*c));
    pos_ = start;
  }
  return comparison();
}

// Consumes an operator completely or not at all. STARTS and ENDS count only with WITH right behind
// them, and otherwise pos_ stays put, which lets callers try another alternative without a reset.
std::optional<Operator> Grammar::comparison_operator() {
  switch (tok().kind) {
    case K::Equal: ++pos_; return Operator::Equal;
    case K::NotEqual: ++pos_; return Operator::NotEqual;
    case K::LessThan: ++pos_; return Operator::LessThan;
    case K::LessEqual: ++pos_; return Operator::LessEqual;
    case K::GreaterThan: ++pos_; return Operator::GreaterThan;
    case K::GreaterEqual: ++pos_; return Operator::GreaterEqual;
    case K::Within: ++pos_; return Operator::Within;
    case K::Like: ++pos_; return Operator::Like;
    case K::Contains: ++pos_; return Operator::Contains;
    case K::Starts:
      if (at(K::With, 1)) {
        pos_ += 2;
        return Operator::Starts;
      }
      return std::nullopt;
    case K::Ends:
      if (at(K::With, 1)) {
        pos_ += 2;
        return Operator::Ends;
      }
      return std::nullopt;
    default: return std::nullopt;
  }
}

// Alternatives 2 to 6 all begin with an additive expression at the same position, and that
// expression depends on the position alone; it is parsed once and each alternative's remainder is
// then tried in the fixed order, which gives the same tree as trying them from scratch.
std::optional<Expression> Grammar::comparison() {
  // The alternatives share left, so a helper that receives it may move from it only once it is
  // certain to succeed. A failed attempt resets pos_ to after, and the next one must still find
  // left whole.
  const std::size_t start = pos_;
  // 1. label shorthand: n:Label
  if (auto subject = identifier()) {
    if (accept(K::Colon)) {
      if (auto label = identifier()) {
        ast::LabelExpression labels;
        labels.terms.push_back(ast::LabelTerm{.factors = ast::nodes<ast::LabelFactor>(ast::LabelFactor::identifier(*label))});
        return ast::IsPredicateExpression{.subject = Expression::variable(*subject),
                                          .predicate_type = std::move(labels)};
      }
    }
    pos_ = start;
  }
  auto left = additive_expression();
  if (!left) return std::nullopt;
  const std::size_t after = pos_;
  // 2. IS predicate
  if (accept(K::Is)) {
    if (auto is = is_predicate_tail(*left)) return Expression(std::move(*is));
    pos_ = after;
  }
  // 3. quantified comparison: x > ALL (MATCH ...)
  if (auto op = comparison_operator()) {
    std::optional<ast::Quantifier> q;
    if (accept(K::All)) q = ast::Quantifier::All;
    else if (accept(K::Any)) q = ast::Quantifier::Any;
    else if (accept(K::Some)) q = ast::Quantifier::Some;
    if (q && accept(K::LeftParen)) {
      if (auto bq = basic_query()) {
        if (accept(K::RightParen)) {
          Expression sub = ast::SubqueryExpression{.query = ast::Query(std::move(*bq))};
          return ast::QuantifiedComparisonExpression{.left = std::move(*left), .operator_ = *op, .quantifier = *q,
                                                     .subquery = std::move(sub)};
        }
      }
    }
    pos_ = after;
  }
  // 4 and 5. NOT IN and IN
  if (accept(K::Not)) {
    if (accept(K::In)) {
      if (auto e = in_tail(*left, true)) return e;
    }
    pos_ = after;
  }
  if (accept(K::In)) {
    if (auto e = in_tail(*left, false)) return e;
    pos_ = after;
  }
  // 6. plain comparison
  if (auto op = comparison_operator()) {
    const std::uint32_t saved = take_depth();
    if (auto right = additive_expression()) {
      max_depth_ = std::max(saved, take_depth());
      // The comparison is counted as two levels above its deeper side: with 3 noted before the
      // right operand and 5 for the right operand, the maximum is 5 and 7 is noted.
      note_depth(max_depth_ + 2);
      return Expression::binary(std::move(*left), *op, std::move(*right));
    }
    max_depth_ = saved;
    pos_ = after;
  }
  return left;
}

// Reads what follows an IS that the caller has already consumed. On failure pos_ may be left
// behind a consumed NOT, so the caller must reset it. The subject is moved only in the last step,
// which keeps it usable for the caller after a failure.
std::optional<ast::IsPredicateExpression> Grammar::is_predicate_tail(Expression& subject) {
  const bool negated = accept(K::Not);
  ast::IsPredicateExpression out{.negated = negated};
  // t keeps naming the token the switch chose even after pos_ moves on, which is why the truth
  // value can be read after the increment below.
  const Token& t = tok();
  // Shared by SOURCE and DESTINATION, where OF and its operand are optional. An OF without a
  // readable operand is handed back and the predicate stands without a target. The target is an
  // additive expression, so in n IS SOURCE OF r AND x it ends before AND.
  auto with_target = [&]() {
    ++pos_;
    const std::size_t at_of = pos_;
    if (accept(K::Of)) {
      if (auto target = additive_expression()) out.target = ast::ExprBox(std::move(*target));
      else pos_ = at_of;
    }
  };
  switch (t.kind) {
    case K::Null: ++pos_; out.predicate_type = ast::IsPredicateType::Null{}; break;
    case K::Boolean:
      ++pos_;
      if (t.boolean_value()) out.predicate_type = ast::IsPredicateType::True{};
      else out.predicate_type = ast::IsPredicateType::False{};
      break;
    case K::Unknown: ++pos_; out.predicate_type = ast::IsPredicateType::Unknown{}; break;
    case K::Normalized: ++pos_; out.predicate_type = ast::IsPredicateType::Normalized{}; break;
    case K::Directed: ++pos_; out.predicate_type = ast::IsPredicateType::Directed{}; break;
    case K::Source: with_target(); out.predicate_type = ast::IsPredicateType::Source{}; break;
    case K::Destination: with_target(); out.predicate_type = ast::IsPredicateType::Destination{}; break;
    default: {
      const std::size_t here = pos_;
      if (accept(K::Typed)) {
        if (auto ts = type_spec()) {
          out.predicate_type = ast::IsPredicateType::Typed{};
          out.type_spec = std::move(*ts);
          break;
        }
        // TYPED without a type after it is not an error yet: the token is offered to
        // label_expression() like any other.
        pos_ = here;
      }
      auto labels = label_expression();
      if (!labels) return std::nullopt;
      out.predicate_type = std::move(*labels);
    }
  }
  out.subject = std::move(subject);
  return out;
}

namespace {

// Joins the operands with one associative operator as a balanced tree, so a long IN list does not
// make the tree deep.
Expression balanced(std::vector<Expression>& items, std::size_t lo, std::size_t hi, Operator op) {
  // The range must hold at least one item, since an empty one would never reach this end of the
  // recursion. Items are moved out, so the vector holds only spent values afterwards.
  if (hi - lo == 1) return std::move(items[lo]);
  // Five items split into 2 and 3, and the 3 into 1 and 2, giving three operator levels instead of
  // the four of a plain chain. The order from left to right is kept.
  const std::size_t mid = lo + (hi - lo) / 2;
  Expression l = balanced(items, lo, mid, op);
  return Expression::binary(std::move(l), op, balanced(items, mid, hi, op));
}

Expression copy_of(const Expression& e) {
  auto c = ast::deep_copy(e);
  // A copy that cannot be made is thrown and not returned as an empty result, because an empty
  // result would read as a failed alternative and set off another attempt.
  if (!c) throw HardError{ParserError::of(ParserError::Kind::NestingTooDeep)};
  return std::move(*c);
}

}  // namespace

// The right side of IN / NOT IN: a parenthesised basic query, a parenthesised list, or an additive
// expression. A parenthesised list of literals becomes one List literal. A list holding other
// expressions keeps them as expressions: x IN (a, 1) is x IN a OR x IN [1], and x NOT IN (a, 1) is
// x NOT IN a AND x NOT IN [1], which the IN operator evaluates alike.
std::optional<Expression> Grammar::in_tail(Expression& left, bool negated) {
  const std::size_t start = pos_;
  const Operator op = negated ? Operator::NotIn : Operator::In;
  if (accept(K::LeftParen)) {
    if (auto bq = basic_query()) {
      if (accept(K::RightParen)) {
        if (negated)
          return ast::NotInSubqueryExpression{.expression = std::move(left), .query = ast::Query(std::move(*bq))};
        return ast::InSubqueryExpression{.expression = std::move(left), .query = ast::Query(std::move(*bq))};
      }
    }
    // The parenthesis is known to be there, so the second attempt starts right behind it.
    pos_ = start + 1;
    const std::uint32_t saved = take_depth();
    if (auto list = expression_list()) {
      if (accept(K::RightParen)) {
        const std::uint32_t inner = take_depth();
        std::vector<ast::Literal> literals;
        std::vector<Expression> others;
        for (auto& e : *list) {
          // Only elements that are literals themselves are pooled. For x IN (a, 1, b, 2) the pools
          // are [1, 2] and a, b, and the pooled test goes first, ahead of the tests for a and b.
          if (auto* lit = e.get_if<ast::Literal>()) literals.push_back(std::move(*lit));
          else others.push_back(std::move(e));
        }
        if (others.empty()) {
          max_depth_ = std::max(saved, inner + 4);
          return Expression::binary(std::move(left), op, ast::Literal{ast::Literal::List{std::move(literals)}});
        }
        std::vector<Expression> tests;
        // Every test needs its own left operand, as a tree node owns its children, hence a deep
        // copy for each one.
        if (!literals.empty())
          tests.push_back(Expression::binary(copy_of(left), op, ast::Literal{ast::Literal::List{std::move(literals)}}));
        for (auto& e : others) tests.push_back(Expression::binary(copy_of(left), op, std::move(e)));
        std::uint32_t levels = 0;
        // Counts the operator levels balanced() will build by following its larger half. Three
        // tests go 3, 2, 1 and give two levels, so inner + 6 is compared with the saved depth
        // below. A change to how balanced() splits has to be matched here.
        for (std::size_t n = tests.size(); n > 1; n = (n + 1) / 2) ++levels;
        max_depth_ = std::max(saved, inner + 2 * levels + 2);
        return balanced(tests, 0, tests.size(), negated ? Operator::And : Operator::Or);
      }
    }
    // No closed list was found. The depth from the attempt is dropped and the parenthesis is read
    // again as the start of an ordinary additive expression.
    max_depth_ = saved;
    pos_ = start;
  }
  if (auto right = additive_expression()) return Expression::binary(std::move(left), op, std::move(*right));
  pos_ = start;
  return std::nullopt;
}

// Reused by later alternatives that start at the same token, so nested parentheses cost linear
// time. A statement is read by up to three families, so the first three parses of a position hand
// out their result as is; from the fourth request on it answers with a copy kept at the fourth.
std::optional<Expression> Grammar::additive_expression() {
  constexpr std::uint8_t kParsesBeforeKeeping = 4;
  const std::size_t start = pos_;
  if (start >= additive_memo_.size()) return additive_uncached();
  {
    Memo& m = additive_memo_[start];
    // Failures are kept from the first one on, since they need no copy. pos_ has not moved at this
    // point.
    if (m.state == Memo::State::Failed) return std::nullopt;
    if (m.state == Memo::State::Stored) {
      pos_ = m.end;
      // The depth must be replayed together with the end position. Without it, a reused operand
      // would look flat to the enclosing levels and their nesting checks would count too little.
      note_depth(m.depth);
      return copy_of(*m.value);
    }
  }
  const std::uint32_t saved = take_depth();
  auto result = additive_uncached();
  const std::uint32_t depth = take_depth();
  // The depth is taken out to be stored for this operand alone, then merged back with what was
  // noted before it.
  max_depth_ = std::max(saved, depth);
  Memo& entry = additive_memo_[start];  // the vector never grows, so this is the same entry
  if (!result) {
    entry.state = Memo::State::Failed;
    return std::nullopt;
  }
  entry.end = static_cast<std::uint32_t>(pos_);
  entry.depth = depth;
  // Successful parses one to three only raise the counter. The fourth parses once more and keeps a
  // copy, and the fifth request is the first one answered from it, so operands that are read
  // seldom never pay for a deep copy.
  if (++entry.parses >= kParsesBeforeKeeping) {
    entry.value = std::make_unique<Expression>(copy_of(*result));
    entry.state = Memo::State::Stored;
  } else {
    entry.state = Memo::State::Parsed;
  }
  return result;
}

// Plus, minus and concatenation share one level and group strictly from left to right. Minus and
// Dash are two token kinds with the same meaning here.
std::optional<Expression> Grammar::additive_uncached() {
  return fold([this] { return multiplicative_expression(); },
              [this]() -> std::optional<Operator> {
                switch (tok().kind) {
                  case K::Plus: ++pos_; return Operator::Plus;
                  case K::Minus:
                  case K::Dash: ++pos_; return Operator::Minus;
                  case K::Concat: ++pos_; return Operator::Concat;
                  default: return std::nullopt;
                }
              });
}

std::optional<Expression> Grammar::multiplicative_expression() {
  return fold([this] { return postfix_expression(); },
              [this]() -> std::optional<Operator> {
                switch (tok().kind) {
                  case K::Star: ++pos_; return Operator::Star;
                  case K::Slash: ++pos_; return Operator::Slash;
                  case K::Percent: ++pos_; return Operator::Percent;
                  default: return std::nullopt;
                }
              });
}

// Reads a primary and any indexes behind it, so a[1][2] is the index 2 applied to a[1]. Unlike
// fold(), which hands back a dangling operator, an opened bracket without an index or a closing
// bracket fails the whole operand and returns to its start.
std::optional<Expression> Grammar::postfix_expression() {
  const std::size_t start = pos_;
  const std::uint32_t saved = take_depth();
  auto acc = primary_expression();
  if (!acc) {
    max_depth_ = saved;
    return std::nullopt;
  }
  Chain chain(take_depth());
  while (accept(K::LeftBracket)) {
    auto index = expression();
    if (!index || !accept(K::RightBracket)) {
      pos_ = start;
      max_depth_ = saved;
      return std::nullopt;
    }
    if (!chain.add(take_depth())) {
      // Here the tree already grows with each round, so at the limit acc is a long chain of nested
      // nodes. It is taken apart link by link through the array member before the failure is
      // raised; the lambda returns null where the chain ends.
      dismantle_chain(*acc, [](Expression& e) {
        auto* a = e.get_if<ast::ArrayIndexExpression>();
        return a ? &a->array : nullptr;
      });
      fail_nesting();
    }
    acc = ast::ArrayIndexExpression{.array = std::move(*acc), .index = std::move(*index)};
  }
  max_depth_ = saved;
  note_depth(chain.deepest());
  return acc;
}

// ---- primaries ----

std::optional<Expression> Grammar::primary_expression() {
  const std::size_t start = pos_;
  const K k = tok().kind;
  // 1, 2: NOT EXISTS (q), EXISTS (q)
  if (k == K::Not || k == K::Exists) {
    const bool negated = accept(K::Not);
    if (accept(K::Exists) && accept(K::LeftParen)) {
      if (auto bq = basic_query()) {
        if (accept(K::RightParen)) {
          if (negated) return ast::NotExistsSubqueryExpression{.query = ast::Query(std::move(*bq))};
          return ast::ExistsSubqueryExpression{.query = ast::Query(std::move(*bq))};
        }
      }
    }
    pos_ = start;
    // A NOT that does not lead into EXISTS cannot start a primary. A failed EXISTS goes on
    // instead, so that the later alternatives get to try the token.
    if (k == K::Not) return std::nullopt;
  }
  // The pattern comes before the parenthesised expression, so (n) is first offered as a graph
  // pattern and becomes the variable n only if that is declined. The step past the parenthesis
  // counts on a declined pattern leaving pos_ where it was.
  if (k == K::LeftParen) {
    // 3: a graph pattern used as a value
    if (auto p = pattern_expression()) return p;
    // 4: a parenthesised basic query
    ++pos_;
    if (auto bq = basic_query()) {
      if (accept(K::RightParen)) return ast::SubqueryExpression{.query = ast::Query(std::move(*bq))};
    }
    pos_ = start + 1;
    // 5: a parenthesised expression, without a wrapper
    if (auto e = expression()) {
      if (accept(K::RightParen)) return e;
    }
    pos_ = start;
    return std::nullopt;
  }
  // CASE, CAST and an opening bracket are final: their failure is the failure of the primary. PATH
  // is not, and a failed path constructor lets the token go on to the alternatives below.
  if (k == K::Case) return case_expression();
  if (k == K::Cast) return cast_expression();
  if (k == K::Path) {
    if (auto p = path_constructor()) return p;
  }
  if (k == K::LeftBracket) return list_literal();
  // Has to precede function_call(), which cannot read the LEADING, TRAILING, BOTH and FROM forms.
  // A plain trim(x) is declined here and becomes an ordinary call there.
  if (auto t = trim_function()) return t;
  // Has to precede the name alternatives, or count(x) would end as the variable count with the
  // parenthesis left over.
  if (auto f = function_call()) return f;
  // 12: a . b . c
  if (auto object = identifier()) {
    const std::size_t after_object = pos_;
    if (accept(K::Dot)) {
      if (auto prop = identifier()) {
        // All further names go into one property string: a.b.c gives the object a and the property
        // b.c, not two nested accesses. A dot without a name behind it is handed back.
        std::string property = std::move(*prop);
        for (;;) {
          const std::size_t before = pos_;
          if (!accept(K::Dot)) break;
          auto more = identifier();
          if (!more) {
            pos_ = before;
            break;
          }
          property += '.';
          property += *more;
        }
        return Expression::property(std::move(*object), std::move(property));
      }
    }
    pos_ = after_object;
    // 15: a variable
    return Expression::variable(std::move(*object));
  }
  // 13: n.age, n.age.city
  if (auto pa = property_access_token()) {
    for (;;) {
      const std::size_t before = pos_;
      if (!accept(K::Dot)) break;
      auto more = identifier();
      if (!more) {
        pos_ = before;
        break;
      }
      pa->property += '.';
      pa->property += *more;
    }
    return Expression(std::move(*pa));
  }
  // 14: $name, written as one Variable token or as a Dollar and a name
  if (k == K::Variable) {
    ++pos_;
    return Expression::parameter(toks_[pos_ - 1].text());
  }
  if (k == K::Dollar) {
    ++pos_;
    if (auto name = identifier()) return Expression::parameter(std::move(*name));
    pos_ = start;
    return std::nullopt;
  }
  return literal();
}

std::optional<ast::PropertyAccess> Grammar::property_access_token() {
  if (!at(K::PropertyAccess)) return std::nullopt;
  const std::string& text = tok().text();
  const auto dot = text.find('.');
  // Accepts exactly one dot. n.age splits at index 1 into n and age, while a text with no dot or
  // with two is declined without consuming the token.
  if (dot == std::string::npos || text.find('.', dot + 1) != std::string::npos) return std::nullopt;
  ++pos_;
  return ast::PropertyAccess{.object = text.substr(0, dot), .property = text.substr(dot + 1)};
}

// Turns exactly one token into a literal. The NULL literal is a present result; only the empty
// optional means that nothing matched, and then pos_ has not moved.
std::optional<Expression> Grammar::literal() {
  const Token& t = tok();
  std::optional<Expression> out;
  switch (t.kind) {
    case K::String: out = Expression::string(t.text()); break;
    case K::Integer: out = Expression::integer(t.integer_value()); break;
    case K::Float: out = Expression::float_(t.float_value()); break;
    case K::Boolean: out = Expression::boolean(t.boolean_value()); break;
    case K::Null: out = Expression::null(); break;
    case K::Vector: out = Expression(ast::Literal{ast::Literal::Vector{t.vector_value()}}); break;
    default: return std::nullopt;
  }
  ++pos_;
  return out;
}

std::optional<Expression> Grammar::pattern_expression() {
  if (!at(K::LeftParen) || pos_ + 1 >= toks_.size()) return std::nullopt;
  const K t1 = tok(1).kind;
  bool looks = false;
  if (t1 == K::Identifier && pos_ + 2 < toks_.size()) {
    const K t2 = tok(2).kind;
    looks = t2 == K::RightParen || t2 == K::LeftBrace || t2 == K::Colon;
  } else if (t1 == K::Colon) {
    looks = true;
  } else if (t1 == K::RightParen && pos_ + 3 < toks_.size()) {
    looks = at(K::Dash, 3) || at(K::LessThan, 3);
  }
  // The lookahead is a cheap filter that keeps most parenthesised expressions away from
  // path_pattern(): (n:Person) and (:Person) pass, while (a + b) stops here because a plus follows
  // the name.
  if (!looks) return std::nullopt;
  auto p = path_pattern();
  if (!p) return std::nullopt;
  return ast::PatternExpression{.pattern = std::move(*p)};
}

std::optional<Expression> Grammar::path_constructor() {
  const std::size_t start = pos_;
  if (!accept(K::Path)) return std::nullopt;
  if (at(K::Vector)) {
    ast::PathConstructor pc;
    // The bracketed numbers have already been joined into one token of doubles, so they are
    // unpacked again into one Float expression each.
    for (double v : tok().vector_value()) pc.elements.push_back(Expression::float_(v));
    ++pos_;
    return pc;
  }
  if (accept(K::LeftBracket)) {
    if (accept(K::RightBracket)) return ast::PathConstructor{};
    if (auto list = expression_list()) {
      if (accept(K::RightBracket)) return ast::PathConstructor{.elements = std::move(*list)};
    }
  }
  pos_ = start;
  return std::nullopt;
}

// Builds a single literal, so each element must be a literal itself; [1, a] fails as a whole and
// pos_ returns to the bracket. The empty list [] becomes an empty Vector, not an empty List.
std::optional<Expression> Grammar::list_literal() {
  const std::size_t start = pos_;
  if (!accept(K::LeftBracket)) return std::nullopt;
  if (accept(K::RightBracket)) return Expression(ast::Literal{ast::Literal::Vector{}});
  auto list = expression_list();
  if (!list || !accept(K::RightBracket)) {
    pos_ = start;
    return std::nullopt;
  }
  bool numbers = true;
  for (const auto& e : *list) {
    const auto* lit = e.get_if<ast::Literal>();
    if (!lit) {
      pos_ = start;
      return std::nullopt;
    }
    // One element that is no number turns the result into a List: [1, 2.5] becomes the Vector 1.0,
    // 2.5, while [1, 'x'] stays a List that keeps the integer as it is.
    numbers = numbers && (lit->is<ast::Literal::Integer>() || lit->is<ast::Literal::Float>());
  }
  if (numbers) {
    std::vector<double> values;
    values.reserve(list->size());
    for (const auto& e : *list) {
      const auto& lit = *e.get_if<ast::Literal>();
      if (const auto* i = lit.get_if<ast::Literal::Integer>()) values.push_back(static_cast<double>(i->value));
      else values.push_back(lit.get_if<ast::Literal::Float>()->value);
    }
    return Expression(ast::Literal{ast::Literal::Vector{std::move(values)}});
  }
  std::vector<ast::Literal> literals;
  literals.reserve(list->size());
  // The pointer cannot be null, since the first loop has already returned for an element that is
  // not a literal.
  for (auto& e : *list) literals.push_back(std::move(*e.get_if<ast::Literal>()));
  return Expression(ast::Literal{ast::Literal::List{std::move(literals)}});
}

// Tries CASE x WHEN ... first and then CASE WHEN ... from the token behind CASE. Either form needs
// at least one complete branch and a closing END; ELSE is optional.
std::optional<Expression> Grammar::case_expression() {
  const std::size_t start = pos_;
  if (!accept(K::Case)) return std::nullopt;
  // simple CASE
  if (auto test = expression()) {
    std::vector<ast::SimpleWhenBranch> branches;
    for (;;) {
      const std::size_t before = pos_;
      if (!accept(K::When)) break;
      auto values = expression_list();
      if (!values || !accept(K::Then)) {
        // An incomplete branch puts pos_ back on its WHEN. Neither ELSE nor END can match there,
        // so the attempt fails without a separate error path. One branch may list several values,
        // as in WHEN 1, 2 THEN 'x'.
        pos_ = before;
        break;
      }
      auto then = expression();
      if (!then) {
        pos_ = before;
        break;
      }
      branches.push_back(ast::SimpleWhenBranch{.when_values = std::move(*values), .then_expression = std::move(*then)});
    }
    if (!branches.empty()) {
      std::optional<ast::ExprBox> otherwise;
      const std::size_t before_else = pos_;
      if (accept(K::Else)) {
        if (auto e = expression()) otherwise = ast::ExprBox(std::move(*e));
        else pos_ = before_else;
      }
      if (accept(K::End)) {
        ast::SimpleCaseExpression s{.test_expression = std::move(*test), .when_branches = std::move(branches),
                                    .else_expression = std::move(otherwise)};
        return ast::CaseExpression{.case_type = std::move(s)};
      }
    }
  }
  // Drops all that the simple form consumed, including a test expression that did parse, and
  // starts over behind CASE.
  pos_ = start + 1;
  // searched CASE
  std::vector<ast::SearchedWhenBranch> branches;
  for (;;) {
    const std::size_t before = pos_;
    if (!accept(K::When)) break;
    auto cond = expression();
    if (!cond || !accept(K::Then)) {
      pos_ = before;
      break;
    }
    auto then = expression();
    if (!then) {
      pos_ = before;
      break;
    }
    branches.push_back(ast::SearchedWhenBranch{.condition = std::move(*cond), .then_expression = std::move(*then)});
  }
  if (!branches.empty()) {
    std::optional<ast::ExprBox> otherwise;
    const std::size_t before_else = pos_;
    if (accept(K::Else)) {
      if (auto e = expression()) otherwise = ast::ExprBox(std::move(*e));
      else pos_ = before_else;
    }
    if (accept(K::End)) {
      ast::SearchedCaseExpression s{.when_branches = std::move(branches), .else_expression = std::move(otherwise)};
      return ast::CaseExpression{.case_type = std::move(s)};
    }
  }
  pos_ = start;
  return std::nullopt;
}

// Every missing part of CAST(e AS type) falls out of the nested tests to the single reset at the
// end.
std::optional<Expression> Grammar::cast_expression() {
  const std::size_t start = pos_;
  if (accept(K::Cast) && accept(K::LeftParen)) {
    if (auto e = expression()) {
      if (accept(K::As)) {
        if (auto ts = type_spec()) {
          if (accept(K::RightParen)) return ast::CastExpression{.expression = std::move(*e), .target_type = std::move(*ts)};
        }
      }
    }
  }
  pos_ = start;
  return std::nullopt;
}

// Brings the keyword forms to one call with three arguments: mode, characters, source.
// TRIM(LEADING '0' FROM x) gives LEADING, '0', x, and TRIM(FROM x) gives BOTH, a space, x.
std::optional<Expression> Grammar::trim_function() {
  const std::size_t start = pos_;
  if (!at(K::Identifier) || tok().text().size() != 4 || !at_word("trim")) return std::nullopt;
  ++pos_;
  if (!accept(K::LeftParen)) {
    pos_ = start;
    return std::nullopt;
  }
  auto fail = [&]() -> std::optional<Expression> {
    pos_ = start;
    return std::nullopt;
  };
  ast::Expressions args;
  if (accept(K::From)) {
    args.push_back(Expression::string("BOTH"));
    args.push_back(Expression::string(" "));
  } else {
    const char* mode = at(K::Leading) ? "LEADING" : at(K::Trailing) ? "TRAILING" : at(K::Both) ? "BOTH" : nullptr;
    // Without a mode word this is not a keyword form, and going back to the start leaves the name
    // for function_call().
    if (!mode) return fail();
    ++pos_;
    args.push_back(Expression::string(mode));
    if (accept(K::From)) {
      args.push_back(Expression::string(" "));
    } else {
      auto chars = expression();
      if (!chars || !accept(K::From)) return fail();
      args.push_back(std::move(*chars));
    }
  }
  auto source = expression();
  if (!source || !accept(K::RightParen)) return fail();
  args.push_back(std::move(*source));
  return Expression::call("TRIM", std::move(args));
}

std::optional<Expression> Grammar::function_call() {
  const std::size_t start = pos_;
  auto name = identifier();
  if (!name || !accept(K::LeftParen)) {
    pos_ = start;
    return std::nullopt;
  }
  ast::DistinctQualifier distinct = ast::DistinctQualifier::None;
  if (accept(K::Distinct)) distinct = ast::DistinctQualifier::Distinct;
  else if (accept(K::All)) distinct = ast::DistinctQualifier::All;
  ast::Expressions args;
  if (accept(K::Star)) {
    if (!accept(K::RightParen)) {
      pos_ = start;
      return std::nullopt;
    }
    // The star of COUNT(*) is carried as a variable named *, so code that walks the arguments
    // meets it as an ordinary variable node.
    args.push_back(Expression::variable("*"));
  } else if (!accept(K::RightParen)) {
    for (;;) {
      // After a comma another argument is required, so f(a,) fails as a whole and does not hand
      // the comma back as expression_list() does. An empty f() never enters this loop.
      auto e = expression();
      if (!e) {
        pos_ = start;
        return std::nullopt;
      }
      args.push_back(std::move(*e));
      if (accept(K::Comma)) continue;
      if (accept(K::RightParen)) break;
      pos_ = start;
      return std::nullopt;
    }
  }
  return Expression::call(ast::upper_case_name(*name), std::move(args), distinct);
}

}  // namespace zazazizid::parser::detail
