// Clauses, the basic query, the linear query forms and the set operations that compose them.
#include "parser/grammar.hpp"

namespace zazazizid::parser::detail {

using ast::Query;

// ---- clauses ----

std::optional<ast::MatchClause> Grammar::match_clause() {
  // Needs one pattern and takes more after commas. A comma with no pattern behind it is given
  // back, so the clause still succeeds and the comma is left for the caller to trip over.
  const std::size_t start = pos_;
  if (!accept(K::Match)) return std::nullopt;
  auto first = path_pattern();
  if (!first) {
    pos_ = start;
    return std::nullopt;
  }
  ast::MatchClause out;
  out.patterns.push_back(std::move(*first));
  for (;;) {
    const std::size_t before = pos_;
    if (!accept(K::Comma)) break;
    auto p = path_pattern();
    if (!p) {
      pos_ = before;
      break;
    }
    out.patterns.push_back(std::move(*p));
  }
  return out;
}

// A WHERE without a readable condition looks to the caller like an absent clause: the position is
// back on the WHERE keyword, and whatever the caller expects next fails on it.
std::optional<ast::WhereClause> Grammar::where_clause() {
  const std::size_t start = pos_;
  if (!accept(K::Where)) return std::nullopt;
  auto e = expression();
  if (!e) {
    pos_ = start;
    return std::nullopt;
  }
  return ast::WhereClause{.condition = std::move(*e)};
}

std::optional<ast::ReturnItem> Grammar::return_item() {
  auto e = expression();
  if (!e) return std::nullopt;
  ast::ReturnItem item{.expression = std::move(*e)};
  // The alias is optional, but AS without a name is not swallowed. The item is returned without an
  // alias and AS stays unread, so it can be reported as left over.
  const std::size_t before = pos_;
  if (accept(K::As)) {
    if (auto alias = identifier()) item.alias = std::move(*alias);
    else pos_ = before;
  }
  return item;
}

namespace {

// Takes at most one of the two keywords. None is kept apart from All, so the tree shows whether
// ALL was written.
ast::DistinctQualifier distinct_qualifier(Grammar& g) {
  if (g.accept(K::Distinct)) return ast::DistinctQualifier::Distinct;
  if (g.accept(K::All)) return ast::DistinctQualifier::All;
  return ast::DistinctQualifier::None;
}

}  // namespace

std::optional<ast::ReturnClause> Grammar::return_clause() {
  const std::size_t start = pos_;
  if (!accept(K::Return)) return std::nullopt;
  const auto distinct = distinct_qualifier(*this);
  auto first = return_item();
  if (!first) {
    // Goes back over the qualifier as well as RETURN; resetting to a point after DISTINCT would
    // leave the caller in the middle of the clause.
    pos_ = start;
    return std::nullopt;
  }
  return ast::ReturnClause{.distinct = distinct,
                           .items = comma_separated(*this, std::move(*first), [this] { return return_item(); })};
}

std::optional<ast::GroupClause> Grammar::group_clause() {
  const std::size_t start = pos_;
  // accept_seq takes GROUP and BY together or neither, so a lone GROUP needs no rewind here; the
  // rewind below is for a missing expression.
  if (!accept_seq({K::Group, K::By})) return std::nullopt;
  auto first = expression();
  if (!first) {
    pos_ = start;
    return std::nullopt;
  }
  return ast::GroupClause{.expressions = comma_separated(*this, std::move(*first), [this] { return expression(); })};
}

std::optional<ast::HavingClause> Grammar::having_clause() {
  const std::size_t start = pos_;
  if (!accept(K::Having)) return std::nullopt;
  auto e = expression();
  if (!e) {
    pos_ = start;
    return std::nullopt;
  }
  return ast::HavingClause{.condition = std::move(*e)};
}

std::optional<ast::OrderClause> Grammar::order_clause() {
  const std::size_t start = pos_;
  if (!accept_seq({K::Order, K::By})) return std::nullopt;
  // Reads one sort key with its optional direction and null placement. The same lambda serves the
  // first key and those after a comma, so `a DESC NULLS LAST, b` gives a descending key with nulls
  // last and then an ascending b with no null placement set.
  auto item = [this]() -> std::optional<ast::OrderItem> {
    auto e = expression();
    if (!e) return std::nullopt;
    ast::OrderItem it{.expression = std::move(*e), .direction = ast::OrderDirection::Ascending};
    if (accept(K::Asc) || accept(K::Ascending)) it.direction = ast::OrderDirection::Ascending;
    else if (accept(K::Desc) || accept(K::Descending)) it.direction = ast::OrderDirection::Descending;
    // Both words are looked at before either is consumed, so NULLS without FIRST or LAST stays
    // unread.
    if (at(K::Nulls) && at(K::First, 1)) {
      pos_ += 2;
      it.nulls_ordering = ast::NullsOrdering::First;
    } else if (at(K::Nulls) && at(K::Last, 1)) {
      pos_ += 2;
      it.nulls_ordering = ast::NullsOrdering::Last;
    }
    return it;
  };
  auto first = item();
  if (!first) {
    pos_ = start;
    return std::nullopt;
  }
  return ast::OrderClause{.items = comma_separated(*this, std::move(*first), item)};
}

// A negative count is an error of the statement, not a huge unsigned number.
std::optional<ast::LimitClause> Grammar::limit_clause() {
  // Tests the keyword and the number before moving, so the failing path has nothing to restore.
  if (!at(K::Limit) || !at(K::Integer, 1)) return std::nullopt;
  // Must come before the cast: -1 as uint64 would be 18446744073709551615. Unlike returning
  // nothing, fail_hard ends the whole parse, so no other alternative gets to read the text.
  if (tok(1).integer_value() < 0) fail_hard(tok(1));
  ast::LimitClause out{.count = static_cast<std::uint64_t>(tok(1).integer_value())};
  pos_ += 2;
  // OFFSET is read here only behind a LIMIT count. LIMIT 10 OFFSET 5 consumes four tokens; OFFSET
  // without an integer is left unread and the limit still stands.
  if (at(K::Offset) && at(K::Integer, 1)) {
    if (tok(1).integer_value() < 0) fail_hard(tok(1));
    out.offset = static_cast<std::uint64_t>(tok(1).integer_value());
    pos_ += 2;
  }
  return out;
}

std::optional<ast::WithClause> Grammar::with_clause() {
  const std::size_t start = pos_;
  if (!accept(K::With)) return std::nullopt;
  const auto distinct = distinct_qualifier(*this);
  // Follows the rule of return_item: an AS without a name is given back and the item stays without
  // an alias.
  auto item = [this]() -> std::optional<ast::WithItem> {
    auto e = expression();
    if (!e) return std::nullopt;
    ast::WithItem it{.expression = std::move(*e)};
    const std::size_t before = pos_;
    if (accept(K::As)) {
      if (auto alias = identifier()) it.alias = std::move(*alias);
      else pos_ = before;
    }
    return it;
  };
  auto first = item();
  if (!first) {
    pos_ = start;
    return std::nullopt;
  }
  ast::WithClause out{.distinct = distinct, .items = comma_separated(*this, std::move(*first), item)};
  // These clauses belong to the WITH itself. They are read in this fixed order, so a WHERE
  // straight after the items filters the WITH and never reaches the caller.
  out.where_clause = where_clause();
  out.order_clause = order_clause();
  out.limit_clause = limit_clause();
  return out;
}

// ---- basic query ----

std::optional<ast::BasicQuery> Grammar::basic_query() {
  ZP_LOG("basic_query function called");
  const std::size_t start = pos_;
  // match_clause restores the position when it fails, so the return below needs no rewind. A
  // missing RETURN does need one, because MATCH and perhaps WHERE have been consumed by then.
  auto m = match_clause();
  if (!m) return std::nullopt;
  auto w = where_clause();
  auto r = return_clause();
  if (!r) {
    pos_ = start;
    return std::nullopt;
  }
  ast::BasicQuery q{.match_clause = std::move(*m), .where_clause = std::move(w), .return_clause = std::move(*r)};
  // Each clause is optional but the order is fixed. With LIMIT 5 ORDER BY x, order_clause sees
  // LIMIT and yields nothing, limit_clause takes LIMIT 5, and ORDER BY x stays unread.
  q.group_clause = group_clause();
  q.having_clause = having_clause();
  q.order_clause = order_clause();
  q.limit_clause = limit_clause();
  ZP_LOG("basic_query parser: group_clause={}, order_clause={}, limit_clause={}", q.group_clause.has_value(),
         q.order_clause.has_value(), q.limit_clause.has_value());
  return q;
}

// The rest of a basic query after its MATCH [WHERE], taken from a parsed segment.
std::optional<ast::BasicQuery> Grammar::basic_query_tail(ast::QuerySegment& seg) {
  // `seg` is moved from only once RETURN has parsed. On failure the caller still holds a whole
  // segment and can build another kind of query from it.
  auto r = return_clause();
  if (!r) return std::nullopt;
  ast::BasicQuery q{.match_clause = std::move(seg.match_clause), .where_clause = std::move(seg.where_clause),
                    .return_clause = std::move(*r)};
  q.group_clause = group_clause();
  q.having_clause = having_clause();
  q.order_clause = order_clause();
  q.limit_clause = limit_clause();
  return q;
}

// ---- set operations ----

namespace {

// Attaches a trailing ORDER BY / LIMIT to a query that has slots of its own when that means the
// same as applying them afterwards (the query orders first, then limits); otherwise the query is
// wrapped, so no clause written by the user is dropped or reordered.
template <class Q>
bool absorbs(const Q& q, const std::optional<ast::OrderClause>& order, const std::optional<ast::LimitClause>& limit) {
  // An ORDER BY may not join a query that already limits: in (... LIMIT 5) ORDER BY x the five
  // rows are chosen first, while a shared slot would sort first and then cut. A LIMIT alone may
  // join an existing ORDER BY, since that is the order the slots apply in.
  if (order && (q.order_clause || q.limit_clause)) return false;
  if (limit && q.limit_clause) return false;
  return true;
}

// Overwrites the slots without looking, so call it only after absorbs has returned true for the
// same arguments.
template <class Q>
void absorb(Q& q, std::optional<ast::OrderClause>& order, std::optional<ast::LimitClause>& limit) {
  if (order) q.order_clause = std::move(order);
  if (limit) q.limit_clause = std::move(limit);
}

// Follows the left operands, the side on which both set operation loops grow their tree. They call
// it just before throwing, when `acc` may already be a very long chain.
void dismantle_set_operations(Query& q) {
  dismantle_chain(q, [](Query& n) {
    auto* s = n.get_if<ast::SetOperation>();
    return s ? &s->left : nullptr;
  });
}

}  // namespace

// Reads UNION and EXCEPT, which share one precedence and group to the left. The operands come from
// parse_intersect, so INTERSECT binds tighter: A UNION B INTERSECT C EXCEPT D becomes (A UNION (B
// INTERSECT C)) EXCEPT D. Trailing ORDER BY and LIMIT are attached at the end.
std::optional<Query> Grammar::parse_set_operation() {
  Nest nest(*this);
  const std::size_t start = pos_;
  // Sets the depth noted so far aside and starts from zero, so that each operand is measured
  // alone. The saved value has to be put back on every path that returns.
  const std::uint32_t saved = take_depth();
  auto first = parse_intersect();
  if (!first) {
    max_depth_ = saved;
    return std::nullopt;
  }
  // With operands of depth 10, 14 and 5 the chain starts at 10, goes to 14 + 2 = 16 and then to 16
  // + 2 = 18.
  Chain chain(take_depth());
  Query acc = std::move(*first);
  for (;;) {
    const std::size_t before = pos_;
    std::optional<ast::SetOperationType> op;
    if (accept(K::Union)) op = accept(K::All) ? ast::SetOperationType::UnionAll : ast::SetOperationType::Union;
    else if (accept(K::Except)) op = accept(K::All) ? ast::SetOperationType::ExceptAll : ast::SetOperationType::Except;
    if (!op) break;
    auto right = parse_intersect();
    // An operator without a right operand is given back, and the depth noted by the failed attempt
    // is thrown away so that it does not count for the chain.
    if (!right) {
      pos_ = before;
      take_depth();
      break;
    }
    if (!chain.add(take_depth())) {
      dismantle_set_operations(acc);
      fail_nesting();
    }
    // The tree so far becomes the left operand of the new node, which is what makes the chain
    // group to the left.
    acc = ast::SetOperation{.left = std::move(acc), .operation = *op, .right = std::move(*right)};
  }
  max_depth_ = saved;
  note_depth(chain.deepest());
  // After the loop an operator can stand here only if its right operand failed. The whole
  // production then fails and rewinds, instead of returning the operands before it as a complete
  // query.
  if (at(K::Union) || at(K::Except)) {
    pos_ = start;
    return std::nullopt;
  }
  ZP_LOG("parse_set_operation: core_query type = {}", acc.variant_name());
  if (log_) {
    if (const auto* l = acc.get_if<Query::Limited>()) {
      ZP_LOG("parse_set_operation: Limited query has order={}, limit={}", l->order_clause.has_value(),
             l->limit_clause.has_value());
    } else if (const auto* b = acc.get_if<ast::BasicQuery>()) {
      ZP_LOG("parse_set_operation: BasicQuery has group_clause={}, order_clause={}, limit_clause={}",
             b->group_clause.has_value(), b->order_clause.has_value(), b->limit_clause.has_value());
    } else {
      ZP_LOG("parse_set_operation: Other query type");
    }
  }
  // A query that ends with ORDER BY and LIMIT clauses of its own has already taken every clause it
  // can; what follows (LIMIT 5 ORDER BY x) is out of order and left to be reported.
  std::optional<ast::OrderClause> order;
  std::optional<ast::LimitClause> limit;
  // The flag speaks of the operand read last. After A UNION (B) it is false and a following LIMIT
  // is read here for the whole union; if B is a bare MATCH ... RETURN, B has already taken the
  // LIMIT itself.
  if (!last_primary_has_own_clauses_) {
    order = order_clause();
    limit = limit_clause();
  }
  ZP_LOG("parse_set_operation: Parsed order_clause={}, limit_clause={}", order.has_value(), limit.has_value());
  if (order || limit) {
    // (MATCH (n) RETURN n) LIMIT 3 puts the limit into the basic query's empty slot. (MATCH (n)
    // RETURN n LIMIT 5) ORDER BY n cannot do so and becomes a Limited around it. Kinds other than
    // BasicQuery and SetOperation are wrapped whenever a clause follows.
    if (auto* b = acc.get_if<ast::BasicQuery>(); b && absorbs(*b, order, limit)) {
      absorb(*b, order, limit);
    } else if (auto* s = acc.get_if<ast::SetOperation>(); s && absorbs(*s, order, limit)) {
      absorb(*s, order, limit);
    } else {
      acc = Query::Limited{.query = std::move(acc), .order_clause = std::move(order), .limit_clause = std::move(limit)};
      // The wrapper sits above the finished tree, so its two levels have to be noted too, or the
      // final depth check would count too little.
      note_depth(max_depth_ + 2);
    }
  }
  ZP_LOG("parse_set_operation: final_query type = {}", acc.variant_name());
  return acc;
}

// Has the same shape as parse_set_operation, one precedence level tighter and without trailing
// clauses. A INTERSECT B INTERSECT C becomes (A INTERSECT B) INTERSECT C.
std::optional<Query> Grammar::parse_intersect() {
  const std::size_t start = pos_;
  const std::uint32_t saved = take_depth();
  auto first = primary_query();
  if (!first) {
    max_depth_ = saved;
    return std::nullopt;
  }
  Chain chain(take_depth());
  Query acc = std::move(*first);
  for (;;) {
    const std::size_t before = pos_;
    if (!accept(K::Intersect)) break;
    const auto op = accept(K::All) ? ast::SetOperationType::IntersectAll : ast::SetOperationType::Intersect;
    auto right = primary_query();
    if (!right) {
      pos_ = before;
      take_depth();
      break;
    }
    if (!chain.add(take_depth())) {
      dismantle_set_operations(acc);
      fail_nesting();
    }
    acc = ast::SetOperation{.left = std::move(acc), .operation = op, .right = std::move(*right)};
  }
  max_depth_ = saved;
  note_depth(chain.deepest());
  // A dangling INTERSECT fails the production, so parse_set_operation never receives just the part
  // before it.
  if (at(K::Intersect)) {
    pos_ = start;
    return std::nullopt;
  }
  return acc;
}

std::optional<Query> Grammar::primary_query() {
  const std::size_t start = pos_;
  // Clauses inside the parentheses are read by the inner parse_set_operation and stay with the
  // inner query; those after the closing one go to the caller.
  if (accept(K::LeftParen)) {
    if (auto q = parse_set_operation()) {
      if (accept(K::RightParen)) {
        // Has to follow the inner parse, which leaves the flag as its own last operand set it.
        // Parentheses close the query off, so clauses behind them are still open to the caller.
        last_primary_has_own_clauses_ = false;
        return q;
      }
    }
    pos_ = start;
  }
  last_primary_has_own_clauses_ = false;
  // The first token picks the production. One that fails has put the position back, and the
  // attempts below then fail as well, since they need MATCH or RETURN at this place.
  switch (tok().kind) {
    case K::Let: if (auto q = let_query()) return q; break;
    case K::For: if (auto q = for_query()) return q; break;
    case K::Filter: if (auto q = filter_query()) return q; break;
    case K::Unwind: if (auto q = unwind_query()) return q; break;
    default: break;
  }
  ZP_LOG("mutation_pipeline: trying to parse with tokens: {}", tokens_text(10));
  if (at(K::Match)) {
    auto q = match_led_query();
    // A mutation pipeline reads no ORDER BY or LIMIT at its end, so it leaves the flag false and
    // the caller may still look for them.
    last_primary_has_own_clauses_ = q && !q->is<ast::MutationPipeline>();
    return q;
  }
  auto q = return_query();
  last_primary_has_own_clauses_ = q.has_value();
  return q;
}

// The mutation pipeline, the basic query and the WITH query, tried in this order, all begin with
// the same MATCH segment, which depends on the position alone. The segments are read once: a
// mutation after them makes the pipeline; one segment of MATCH [WHERE] followed by RETURN is what
// the basic query reads; otherwise a RETURN after them makes the WITH query. The trees are those
// the three alternatives give when tried one after another.
std::optional<Query> Grammar::match_led_query() {
  const std::size_t start = pos_;
  std::vector<ast::QuerySegment> segments;
  while (auto seg = query_segment(true)) segments.push_back(std::move(*seg));
  // query_segment fails only at its MATCH and leaves the position alone, so an empty list means
  // nothing was consumed.
  if (segments.empty()) return std::nullopt;
  const std::size_t after = pos_;
  if (auto fm = final_mutation())
    return Query(ast::MutationPipeline{.segments = std::move(segments), .final_mutation = std::move(*fm)});
  pos_ = after;
  auto& first = segments.front();
  // A basic query has no place for WITH, UNWIND or the later WHERE; a segment holding one of them
  // must become a WITH query or that clause would be lost.
  if (segments.size() == 1 && !first.with_clause && !first.unwind_clause && !first.post_unwind_where) {
    if (auto b = basic_query_tail(first)) return Query(std::move(*b));
    pos_ = after;
  }
  // A single plain segment gets this far only if its RETURN did not parse. The same read then
  // fails again and the whole query is given up.
  auto r = return_clause();
  if (!r) {
    pos_ = start;
    return std::nullopt;
  }
  ast::WithQuery q{.segments = std::move(segments), .final_return = std::move(*r)};
  q.group_clause = group_clause();
  q.having_clause = having_clause();
  q.order_clause = order_clause();
  q.limit_clause = limit_clause();
  return Query(std::move(q));
}

// ---- linear queries ----

std::optional<Query> Grammar::let_query() {
  const std::size_t start = pos_;
  if (!accept(K::Let)) return std::nullopt;
  // Reads one `name = expression` and restores the position itself, so comma_separated can stop at
  // a bad definition without losing the ones before it.
  auto def = [this]() -> std::optional<ast::VariableDefinition> {
    const std::size_t b = pos_;
    auto name = identifier();
    if (name && accept(K::Equal)) {
      if (auto e = expression()) return ast::VariableDefinition{.variable_name = std::move(*name), .expression = std::move(*e)};
    }
    pos_ = b;
    return std::nullopt;
  };
  auto first = def();
  if (!first) {
    pos_ = start;
    return std::nullopt;
  }
  return Query(ast::LetStatement{.variable_definitions = comma_separated(*this, std::move(*first), def)});
}

std::optional<Query> Grammar::for_query() {
  const std::size_t start = pos_;
  if (!accept(K::For)) return std::nullopt;
  ast::ForStatement out;
  const std::size_t after_for = pos_;
  // The first name may be an alias or the variable, and the colon decides. FOR p: x IN list gives
  // alias p and variable x; for FOR x IN list the name is given back and read again below as the
  // variable.
  if (auto alias = identifier()) {
    if (accept(K::Colon)) out.alias = std::move(*alias);
    else pos_ = after_for;
  }
  auto var = identifier();
  if (var && accept(K::In)) {
    if (auto e = expression()) {
      out.variable = std::move(*var);
      out.expression = std::move(*e);
      return Query(std::move(out));
    }
  }
  pos_ = start;
  return std::nullopt;
}

std::optional<Query> Grammar::filter_query() {
  const std::size_t start = pos_;
  if (!accept(K::Filter)) return std::nullopt;
  const std::size_t after = pos_;
  // WHERE is optional and leaves no trace: FILTER WHERE c and FILTER c give the same node.
  if (accept(K::Where)) {
    if (auto e = expression()) return Query(ast::FilterStatement{.where_clause = {.condition = std::move(*e)}});
    pos_ = after;
  }
  if (auto e = expression()) return Query(ast::FilterStatement{.where_clause = {.condition = std::move(*e)}});
  pos_ = start;
  return std::nullopt;
}

// The alias is required here, unlike in RETURN and WITH items. A failure at whichever step falls
// through to the one rewind at the end.
std::optional<ast::UnwindClause> Grammar::unwind_clause() {
  const std::size_t start = pos_;
  if (accept(K::Unwind)) {
    if (auto e = expression()) {
      if (accept(K::As)) {
        if (auto name = identifier()) return ast::UnwindClause{.expression = std::move(*e), .variable = std::move(*name)};
      }
    }
  }
  pos_ = start;
  return std::nullopt;
}

// Reads the same text as the clause within a segment and moves its parts into a statement node;
// unwind_clause has already restored the position if it failed.
std::optional<Query> Grammar::unwind_query() {
  auto c = unwind_clause();
  if (!c) return std::nullopt;
  return Query(ast::UnwindStatement{.expression = std::move(c->expression), .variable = std::move(c->variable)});
}

// Only MATCH is required. In MATCH (a) WITH a WHERE c UNWIND l AS x WHERE d, with_clause takes c,
// and d goes to post_unwind_where.
std::optional<ast::QuerySegment> Grammar::query_segment(bool with_unwind) {
  auto m = match_clause();
  if (!m) return std::nullopt;
  ast::QuerySegment seg{.match_clause = std::move(*m)};
  seg.where_clause = where_clause();
  seg.with_clause = with_clause();
  if (with_unwind) {
    seg.unwind_clause = unwind_clause();
    seg.post_unwind_where = where_clause();
  }
  return seg;
}

std::optional<ast::Expressions> Grammar::delete_expressions() {
  auto first = expression();
  if (!first) return std::nullopt;
  return comma_separated(*this, std::move(*first), [this] { return expression(); });
}

// Tells the three mutations apart by their leading keywords. REMOVE and SET return at once when
// their list fails, since a text that begins with them cannot be a DELETE.
std::optional<ast::FinalMutation> Grammar::final_mutation() {
  const std::size_t start = pos_;
  if (accept(K::Remove)) {
    if (auto items = remove_item_list()) return ast::FinalMutation(ast::FinalMutation::Remove{std::move(*items)});
    pos_ = start;
    return std::nullopt;
  }
  if (accept(K::Set)) {
    if (auto items = set_item_list()) return ast::FinalMutation(ast::FinalMutation::Set{std::move(*items)});
    pos_ = start;
    return std::nullopt;
  }
  // DETACH and NODETACH exclude each other, and a plain DELETE gives the same false as NODETACH.
  // If no DELETE follows, the end of the function gives the prefix back.
  const bool detach = accept(K::Detach);
  if (!detach) accept(K::NoDetach);
  if (accept(K::Delete)) {
    if (auto exprs = delete_expressions())
      return ast::FinalMutation(ast::FinalMutation::Delete{.expressions = std::move(*exprs), .detach = detach});
  }
  pos_ = start;
  return std::nullopt;
}

// The first form (MATCH segments, then UNWIND [WHERE] and the mutation) yields exactly the tree
// the second form yields for the same text, so trying the second form alone is equivalent.
std::optional<Query> Grammar::mutation_pipeline() {
  const std::size_t start = pos_;
  std::vector<ast::QuerySegment> segments;
  while (auto seg = query_segment(true)) segments.push_back(std::move(*seg));
  if (segments.empty()) return std::nullopt;
  auto fm = final_mutation();
  if (!fm) {
    // The segments have already moved the position, so it must go back to the first MATCH before
    // another alternative is tried.
    pos_ = start;
    return std::nullopt;
  }
  return Query(ast::MutationPipeline{.segments = std::move(segments), .final_mutation = std::move(*fm)});
}

// Also accepts one plain segment: MATCH (n) RETURN n gives a WithQuery here but a BasicQuery from
// match_led_query, so the two are not interchangeable.
std::optional<Query> Grammar::with_query() {
  const std::size_t start = pos_;
  std::vector<ast::QuerySegment> segments;
  while (auto seg = query_segment(true)) segments.push_back(std::move(*seg));
  if (segments.empty()) return std::nullopt;
  auto r = return_clause();
  if (!r) {
    pos_ = start;
    return std::nullopt;
  }
  ast::WithQuery q{.segments = std::move(segments), .final_return = std::move(*r)};
  q.group_clause = group_clause();
  q.having_clause = having_clause();
  q.order_clause = order_clause();
  q.limit_clause = limit_clause();
  return Query(std::move(q));
}

// A query without MATCH, such as RETURN 1 LIMIT 5. It takes its trailing clauses itself, which is
// why primary_query sets the flag whenever this succeeds.
std::optional<Query> Grammar::return_query() {
  auto r = return_clause();
  if (!r) return std::nullopt;
  ast::ReturnQuery q{.return_clause = std::move(*r)};
  q.group_clause = group_clause();
  q.having_clause = having_clause();
  q.order_clause = order_clause();
  q.limit_clause = limit_clause();
  return Query(std::move(q));
}

}  // namespace zazazizid::parser::detail
