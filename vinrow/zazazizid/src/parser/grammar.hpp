#pragma once
// The recursive-descent grammar over the token vector. Every production returns its node, or
// nothing after putting the position back where it started, so an ordered choice simply tries the
// next alternative. Errors that no alternative can mend (nesting too deep, negative counts) are
// thrown as HardError and turned into the ParserError by parse_query.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"
#include "zazazizid/ast/ast.hpp"
#include "zazazizid/lexer/parser_error.hpp"
#include "zazazizid/lexer/token.hpp"

namespace zazazizid::parser::detail {

using lexer::Token;
using K = lexer::TokenKind;
namespace ast = ::zazazizid::ast;

inline constexpr std::string_view kTarget = "vinrow::zazazizid::ast::parser";

struct HardError {
  ParserError error;
};

// The tree depth (in records and sums, as the tree walkers count it) a parsed document may reach.
// Each nesting level is charged a generous fixed cost, each operator of a chain two levels.
inline constexpr std::uint32_t kLevelCost = 12;
inline constexpr std::uint32_t kTreeDepthBudget = 1500;

#define ZP_LOG(...) \
  do {              \
    if (log_) ::base::log::debug(::zazazizid::parser::detail::kTarget, __VA_ARGS__); \
  } while (0)

class Grammar {
 public:
  explicit Grammar(std::vector<Token> tokens);
  // Leaves the room of its token list and memo to the next grammar of this thread.
  ~Grammar();
  Grammar(const Grammar&) = delete;
  Grammar& operator=(const Grammar&) = delete;
  // An empty token list holding the room the thread's last grammar left, for the next statement's
  // tokens: statements parsed one after another then neither allocate nor fault in a new list each.
  static std::vector<Token> take_token_room();

  // ---- token access ----
  const Token& tok(std::size_t ahead = 0) const {
    const std::size_t i = pos_ + ahead;
    return i < toks_.size() ? toks_[i] : eof_;
  }
  bool at(K k, std::size_t ahead = 0) const { return tok(ahead).kind == k; }
  bool accept(K k) {
    if (!at(k)) return false;
    ++pos_;
    return true;
  }
  // All of the kinds in order, or nothing consumed.
  bool accept_seq(std::initializer_list<K> kinds);
  bool at_word(std::string_view word, std::size_t ahead = 0) const;  // Identifier equal to word (ASCII case folded)
  bool accept_word(std::string_view word);
  bool at_end_of_statement() const;  // only `;` and EOF remain
  std::size_t pos() const { return pos_; }
  void set_pos(std::size_t p) { pos_ = p; }
  std::size_t size() const { return toks_.size(); }
  const std::vector<Token>& tokens() const { return toks_; }
  std::string tokens_text(std::size_t n) const;  // first n remaining tokens, strings masked
  bool log_enabled() const { return log_; }

  // ---- shared names ----
  std::optional<std::string> identifier();
  std::optional<std::string> identifier_or_quoted();
  std::optional<ast::CatalogPath> catalog_path();
  std::optional<std::string> string_literal();
  std::optional<ast::TypeSpec> type_spec();

  // ---- labels ----
  std::optional<ast::LabelExpression> label_expression();
  std::optional<ast::LabelTerm> label_term();
  std::optional<ast::LabelFactor> label_factor();

  // ---- expressions ----
  std::optional<ast::Expression> expression();
  std::optional<ast::Expressions> expression_list();
  std::optional<ast::Expression> additive_expression();
  std::optional<ast::Expression> primary_expression();
  std::optional<ast::PropertyAccess> property_access_token();

  // ---- patterns ----
  std::optional<ast::PathPattern> path_pattern();
  std::optional<ast::Node> node_pattern();
  std::optional<ast::Edge> edge_pattern();
  std::optional<ast::PropertyMap> property_map();

  // ---- clauses and queries ----
  std::optional<ast::BasicQuery> basic_query();
  std::optional<ast::MatchClause> match_clause();
  std::optional<ast::WhereClause> where_clause();
  std::optional<ast::ReturnClause> return_clause();
  std::optional<ast::ReturnItem> return_item();
  std::optional<ast::GroupClause> group_clause();
  std::optional<ast::HavingClause> having_clause();
  std::optional<ast::OrderClause> order_clause();
  std::optional<ast::LimitClause> limit_clause();
  std::optional<ast::WithClause> with_clause();
  std::optional<ast::Query> parse_set_operation();
  std::optional<ast::Query> parse_intersect();
  std::optional<ast::Query> primary_query();
  std::optional<ast::Query> mutation_pipeline();
  std::optional<ast::Query> with_query();
  std::optional<ast::Query> match_led_query();
  std::optional<ast::BasicQuery> basic_query_tail(ast::QuerySegment& seg);
  std::optional<ast::Query> return_query();
  std::optional<ast::QuerySegment> query_segment(bool with_unwind);
  std::optional<ast::UnwindClause> unwind_clause();
  std::optional<ast::FinalMutation> final_mutation();

  // ---- statements ----
  std::optional<ast::DataStatement> data_statement();
  std::optional<ast::SetStatement> set_statement();
  std::optional<std::vector<ast::SetItem>> set_item_list();
  std::optional<std::vector<ast::RemoveItem>> remove_item_list();
  std::optional<std::vector<ast::PathPattern>> insert_pattern_list();
  std::optional<ast::CatalogStatement> catalog_statement();
  std::optional<ast::GraphTypeSpec> graph_type_spec();
  std::optional<ast::ProcedureBodyStatement> procedure_body_statement();
  std::optional<ast::CallStatement> call_statement();
  std::optional<ast::YieldClause> yield_clause();
  std::optional<ast::IndexStatement> index_statement();
  std::optional<ast::SessionStatement> session_statement();
  std::optional<ast::TransactionStatement> transaction_statement();
  std::optional<ast::DeclareStatement> declare_statement();
  std::optional<ast::AtLocationStatement> at_location_statement();
  std::optional<ast::SelectStatement> select_statement();
  std::optional<ast::GraphExpression> graph_expression();

  // ---- depth accounting ----
  // Counts one level of nesting while alive; throws NestingTooDeep beyond kMaxSyntaxNesting.
  class Nest {
   public:
    explicit Nest(Grammar& g);
    ~Nest();
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

   private:
    Grammar& g_;
    std::uint32_t saved_max_;
  };
  // The depth of a left-deep chain of operators (each adds two levels above its operands), checked
  // as each operand joins: an over-long chain fails with NestingTooDeep before it grows further.
  class Chain {
   public:
    explicit Chain(std::uint32_t first) : deepest_(first) {}
    // False once the chain with this operand would pass the budget.
    [[nodiscard]] bool add(std::uint32_t operand) {
      deepest_ = std::max(deepest_, operand) + 2;
      return deepest_ <= kTreeDepthBudget;
    }
    std::uint32_t deepest() const { return deepest_; }

   private:
    std::uint32_t deepest_;
  };
  void note_depth(std::uint32_t d);
  std::uint32_t take_depth() {  // the depth of what was built since the last reset, and resets
    const auto d = max_depth_;
    max_depth_ = 0;
    return d;
  }

 private:
  friend class Nest;
  template <class Operand, class Match>
  std::optional<ast::Expression> fold(Operand operand, Match match);

  std::optional<ast::Expression> xor_expression();
  std::optional<ast::Expression> and_expression();
  std::optional<ast::Expression> not_expression();
  std::optional<ast::Expression> comparison();
  std::optional<ast::Expression> additive_uncached();
  std::optional<ast::Expression> multiplicative_expression();
  std::optional<ast::Expression> postfix_expression();
  std::optional<ast::Operator> comparison_operator();
  std::optional<ast::IsPredicateExpression> is_predicate_tail(ast::Expression& subject);
  std::optional<ast::Expression> in_tail(ast::Expression& left, bool negated);
  std::optional<ast::Expression> pattern_expression();
  std::optional<ast::Expression> list_literal();
  std::optional<ast::Expression> path_constructor();
  std::optional<ast::Expression> case_expression();
  std::optional<ast::Expression> cast_expression();
  std::optional<ast::Expression> trim_function();
  std::optional<ast::Expression> function_call();
  std::optional<ast::Expression> literal();
  std::optional<ast::Edge> edge_detail();
  std::optional<ast::PathQuantifier> path_quantifier();
  std::optional<std::uint32_t> quantifier_bound();
  std::optional<ast::Query> let_query();
  std::optional<ast::Query> for_query();
  std::optional<ast::Query> filter_query();
  std::optional<ast::Query> unwind_query();
  std::optional<ast::SetItem> set_item();
  std::optional<ast::RemoveItem> remove_item();
  std::optional<ast::Expressions> delete_expressions();
  std::optional<ast::GraphExpression> union_expr();
  std::optional<ast::GraphExpression> graph_primary();
  std::optional<std::string> parameter_name();
  std::optional<ast::Statement> procedure_statement(bool allow_catalog);
  std::optional<ast::VariableDeclaration> variable_definition();
  std::optional<ast::TransactionCharacteristics> transaction_characteristics();
  std::optional<ast::VariableDeclaration> variable_declaration();
  std::optional<std::string> parse_index_name();
  std::optional<ast::Value> parse_value();
  std::optional<std::string> procedure_name();

  struct Memo {
    enum class State : std::uint8_t { Unknown, Failed, Parsed, Stored } state = State::Unknown;
    std::uint8_t parses = 0;
    std::uint32_t end = 0;
    std::uint32_t depth = 0;
    // Kept apart: an entry per token is made for every statement, and only a few keep a value.
    std::unique_ptr<ast::Expression> value;
  };

  // The rooms a grammar leaves; one made while another is alive finds them taken and makes its own.
  static std::vector<Token>& token_room();
  static std::vector<Memo>& memo_room();

  std::vector<Token> toks_;
  Token eof_{K::Eof};
  std::size_t pos_ = 0;
  std::size_t nesting_ = 0;
  std::uint32_t max_depth_ = 0;
  std::vector<Memo> additive_memo_;
  bool log_ = false;
  // Whether the last primary query parsed was written without parentheses and ends with ORDER BY
  // and LIMIT clauses of its own (basic, WITH and RETURN queries).
  bool last_primary_has_own_clauses_ = false;
};

[[noreturn]] inline void fail_nesting() { throw HardError{ParserError::of(ParserError::Kind::NestingTooDeep)}; }

// Takes a left-deep chain apart one link at a time, so dropping it never recurses through its
// length. `left_of` gives the box holding a node's left operand, or null when the node is no link.
template <class Node, class LeftOf>
void dismantle_chain(Node& acc, LeftOf&& left_of) {
  while (auto* box = left_of(acc)) {
    if (!*box) break;
    Node inner = std::move(**box);
    acc = std::move(inner);
  }
}

// A uint32 bound of a quantifier or a LIMIT count from an Integer token; negative (or, for the
// bound, too large) values are no count and fail the statement with the offending token.
[[noreturn]] void fail_hard(const Token& t);

// `first` followed by every further ", item" that parses; a comma whose item does not parse is left
// unread for the caller.
template <class T, class F>
std::vector<T> comma_separated(Grammar& g, T first, F&& item) {
  std::vector<T> out;
  out.push_back(std::move(first));
  for (;;) {
    const std::size_t before = g.pos();
    if (!g.accept(K::Comma)) break;
    auto next = item();
    if (!next) {
      g.set_pos(before);
      break;
    }
    out.push_back(std::move(*next));
  }
  return out;
}

}  // namespace zazazizid::parser::detail
