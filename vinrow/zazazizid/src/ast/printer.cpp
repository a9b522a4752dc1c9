/*
 * Turns a syntax tree into an indented text outline, one string per line, by recursive descent.
 * One Printer carries the output list and the masking flag, while its methods call one another and
 * pass the depth down. A heading is written before its children, so the order of the list is the
 * outline itself. The entry points at the end differ in where the lines go: outline returns them,
 * pretty_print_ast sends a masked outline to the debug log, and the print_ functions append to a
 * list the caller owns.
 */
#include "zazazizid/ast/printer.hpp"

#include <fmt/format.h>

#include <charconv>

#include "base/log.hpp"
#include "zazazizid/ast/walk.hpp"
#include "zazazizid/lexer/debug_text.hpp"

namespace zazazizid::ast::pretty_printer {

namespace {

constexpr std::string_view kTarget = "vinrow::zazazizid::ast::pretty_printer";
constexpr std::string_view kMasked = "<masked>";

// debug_string gives no value when a tree is nested past the depth bound. The placeholder then
// takes its place, so one deep fragment does not stop the rest of the outline.
template <class T>
std::string debug_of(const T& v) {
  auto s = debug_string(v);
  return s ? std::move(*s) : std::string("<too deep>");
}

// Shortest text that reads back as `v`, in plain notation, without a fraction for whole values.
std::string plain_float(double v) {
  // Fixed notation has no exponent, so the length follows the magnitude: the largest double has
  // 309 integer digits, and the smallest, near 5e-324, needs 326 characters. Both fit with a sign.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  // to_chars fails only when the text does not fit. On success it writes no terminator, which is
  // why the string below is bounded by r.ptr.
  if (r.ec != std::errc()) return debug_float(v);
  return std::string(buf, r.ptr);
}

// The branch is picked at compile time for each alternative. The closing else takes whatever is
// left, so an alternative added without its own branch would be compiled as a list.
std::string literal_text(const Literal& lit, bool mask) {
  return std::visit(
      [&](const auto& alt) -> std::string {
        using A = std::decay_t<decltype(alt)>;
        if constexpr (std::is_same_v<A, Literal::String>) {
          // Masking replaces everything between the quotes, so the length does not show either.
          // The value is wrapped in a string_view to give both arms one type without a copy.
          return fmt::format("Literal: \"{}\"", mask ? kMasked : std::string_view(alt.value));
        } else if constexpr (std::is_same_v<A, Literal::Integer>) {
          return fmt::format("Literal: {}", alt.value);
        } else if constexpr (std::is_same_v<A, Literal::Float>) {
          // A Float of 3.0 prints as Literal: 3, just like the Integer 3.
          return "Literal: " + plain_float(alt.value);
        } else if constexpr (std::is_same_v<A, Literal::Boolean>) {
          return fmt::format("Literal: {}", alt.value);
        } else if constexpr (std::is_same_v<A, Literal::Null>) {
          return "Literal: null";
        } else if constexpr (std::is_same_v<A, Literal::DateTime>) {
          return fmt::format("Literal: DateTime({})", alt.value);
        } else if constexpr (std::is_same_v<A, Literal::Duration>) {
          return fmt::format("Literal: Duration({})", alt.value);
        } else if constexpr (std::is_same_v<A, Literal::TimeWindow>) {
          return fmt::format("Literal: TimeWindow({})", alt.value);
        } else if constexpr (std::is_same_v<A, Literal::Vector>) {
          // Elements go through append_debug_float, not plain_float, so a number in a vector need
          // not look as it does as a lone Float. An empty vector gives Vector([]).
          std::string s = "Literal: Vector([";
          for (std::size_t i = 0; i < alt.value.size(); ++i) {
            if (i) s += ", ";
            append_debug_float(s, alt.value[i]);
          }
          return s + "])";
        } else {
          std::string s = "Literal: List([";
          for (std::size_t i = 0; i < alt.value.size(); ++i) {
            if (i) s += ", ";
            // debug_of takes no mask argument, so a masked string element is written by hand as
            // String("<masked>").
            if (mask && alt.value[i].template is<Literal::String>()) s += fmt::format("String(\"{}\")", kMasked);
            else s += debug_of(alt.value[i]);
          }
          return s + "])";
        }
      },
      lit.value);
}

std::string isolation_text(IsolationLevel l) {
  switch (l) {
    case IsolationLevel::ReadUncommitted: return "READ UNCOMMITTED";
    case IsolationLevel::ReadCommitted: return "READ COMMITTED";
    case IsolationLevel::RepeatableRead: return "REPEATABLE READ";
    case IsolationLevel::Serializable: return "SERIALIZABLE";
  }
  // Reached only for a value outside the four enumerators. With no default in the switch, a
  // compiler can warn when an enumerator is added without a case.
  return {};
}

// Methods take the depth of their own first line and add to it for children, so the caller decides
// the indentation. The object keeps no position in the tree.
class Printer {
 public:
  Printer(Lines& out, bool mask) : out_(out), mask_(mask) {}

  // Indents by two spaces per level, so depth 3 puts six in front. Text from the tree must be
  // passed as an argument, never as the format string: fmt leaves braces inside arguments alone,
  // so a name containing {} prints as it stands.
  template <class... A>
  void line(std::size_t d, fmt::format_string<A...> f, A&&... a) {
    std::string s(2 * d, ' ');
    fmt::format_to(std::back_inserter(s), f, std::forward<A>(a)...);
    out_.push_back(std::move(s));
  }

  void statement(const Statement& s, std::size_t d);
  void query(const Query& q, std::size_t d);
  void select(const SelectStatement& s, std::size_t d);
  void transaction(const TransactionStatement& s, std::size_t d);
  // The clause heading is left to the caller, since a basic query and a select word it
  // differently.
  void match(const MatchClause& m, std::size_t d) {
    line(d, "Patterns ({})", m.patterns.size());
    for (std::size_t i = 0; i < m.patterns.size(); ++i) {
      line(d + 1, "PathPattern {}", i);
      path(m.patterns[i], d + 2);
    }
  }
  // Writes the Condition line itself, so callers add only the clause heading.
  void where(const WhereClause& w, std::size_t d) {
    line(d, "Condition");
    expr(w.condition, d + 1);
  }
  void ret(const ReturnClause& r, std::size_t d) {
    line(d, "Items ({})", r.items.size());
    for (std::size_t i = 0; i < r.items.size(); ++i) {
      line(d + 1, "ReturnItem {}", i);
      item(r.items[i], d + 2);
    }
  }
  void item(const ReturnItem& it, std::size_t d) {
    line(d, "Expression");
    expr(it.expression, d + 1);
    if (it.alias) line(d, "Alias: {}", *it.alias);
  }
  void path(const PathPattern& p, std::size_t d);
  void expr(const Expression& e, std::size_t d);
  // An empty box prints nothing, so a heading the caller has already written stays without a
  // child.
  void box(const ExprBox& e, std::size_t d) {
    if (e) expr(*e, d);
  }
  void graph(const GraphExpression& g, std::size_t d);
  // An absent map prints nothing at all, while a map that is present but empty still prints its
  // heading.
  void properties(const std::optional<PropertyMap>& props, std::size_t d) {
    if (!props) return;
    line(d, "Properties");
    for (const auto& p : props->properties) {
      line(d + 1, "Property: {}", p.key);
      expr(p.value, d + 2);
    }
  }

 private:
  // Held by reference: the list must outlive the printer, and new lines go after whatever it
  // already holds.
  Lines& out_;
  // Not constant, because statement switches it on while it prints the arguments of a call.
  bool mask_;
};

// Queries, selects, calls, transactions and procedure bodies are expanded. The other kinds give
// only a heading or a short summary, such as a name or a count.
void Printer::statement(const Statement& s, std::size_t d) {
  if (const auto* q = s.get_if<Query>()) {
    line(d, "Query Statement");
    query(*q, d + 1);
  } else if (const auto* sel = s.get_if<SelectStatement>()) {
    line(d, "Select Statement");
    select(*sel, d + 1);
  } else if (const auto* c = s.get_if<CallStatement>()) {
    line(d, "Call Statement");
    line(d + 1, "Procedure: {}", c->procedure_name);
    if (!c->arguments.empty()) {
      line(d + 1, "Arguments ({})", c->arguments.size());
      // Arguments may carry credentials or personal text: string literals are masked.
      const bool saved = mask_;
      // Applies whatever flag the printer was created with, so outline masks strings here too. The
      // flag holds through the whole recursion of expr, which covers a string inside a function
      // call inside an argument.
      mask_ = true;
      for (std::size_t i = 0; i < c->arguments.size(); ++i) {
        line(d + 2, "Argument {}", i);
        expr(c->arguments[i], d + 3);
      }
      // Restores the earlier value instead of setting false: in a log run the flag was already on,
      // and the WHERE clause printed below must stay masked.
      mask_ = saved;
    }
    if (c->yield_clause) {
      line(d + 1, "YieldClause");
      line(d + 2, "Yield Items ({})", c->yield_clause->items.size());
      for (std::size_t i = 0; i < c->yield_clause->items.size(); ++i) {
        const auto& it = c->yield_clause->items[i];
        // Column a with alias b as the first item gives Item 0: a AS b.
        line(d + 3, "Item {}: {}{}", i, it.column_name, it.alias ? " AS " + *it.alias : std::string());
      }
    }
    if (c->where_clause) {
      line(d + 1, "WhereClause");
      where(*c->where_clause, d + 2);
    }
  } else if (s.is<CatalogStatement>()) {
    line(d, "Catalog Statement");
  } else if (s.is<DataStatement>()) {
    line(d, "Data Statement");
  } else if (s.is<SessionStatement>()) {
    line(d, "Session Statement");
  } else if (const auto* t = s.get_if<TransactionStatement>()) {
    line(d, "Transaction Statement");
    transaction(*t, d + 1);
  } else if (const auto* ix = s.get_if<IndexStatement>()) {
    line(d, "Index Statement");
    if (const auto* x = ix->get_if<CreateIndexStatement>()) line(d + 1, "CREATE INDEX: {}", x->name);
    else if (const auto* x = ix->get_if<DropIndexStatement>()) line(d + 1, "DROP INDEX: {}", x->name);
    else if (const auto* x = ix->get_if<AlterIndexStatement>()) line(d + 1, "ALTER INDEX: {}", x->name);
    else if (const auto* x = ix->get_if<OptimizeIndexStatement>()) line(d + 1, "OPTIMIZE INDEX: {}", x->name);
    else if (const auto* x = ix->get_if<ReindexStatement>()) line(d + 1, "REINDEX: {}", x->name);
  } else if (const auto* decl = s.get_if<DeclareStatement>()) {
    line(d, "Declare Statement");
    line(d + 1, "Variables: {}", decl->variable_declarations.size());
  } else if (const auto* let = s.get_if<LetStatement>()) {
    line(d, "LET Statement");
    // The defining expressions are not walked; the bracketed word is fixed text in their place.
    for (std::size_t i = 0; i < let->variable_definitions.size(); ++i)
      line(d + 1, "Variable {}: {} = [expression]", i, let->variable_definitions[i].variable_name);
  } else if (const auto* next = s.get_if<NextStatement>()) {
    line(d, "Next Statement");
    // The target is an optional holding a box, and both layers count: a set optional with an empty
    // box reports false. The optional must be tested first, as it may be dereferenced only when it
    // holds something.
    line(d + 1, "Has target: {}", next->target_statement.has_value() && static_cast<bool>(*next->target_statement));
  } else if (const auto* at = s.get_if<AtLocationStatement>()) {
    line(d, "At Location Statement");
    line(d + 1, "Path: {}", to_string(at->location_path));
    line(d + 1, "Statements: {}", at->statements.size());
  } else if (const auto* body = s.get_if<ProcedureBodyStatement>()) {
    line(d, "Procedure Body Statement");
    line(d + 1, "Variable definitions: {}", body->variable_definitions.size());
    line(d + 1, "Initial statement:");
    if (body->initial_statement) statement(*body->initial_statement, d + 2);
    line(d + 1, "Chained statements: {}", body->chained_statements.size());
    for (std::size_t i = 0; i < body->chained_statements.size(); ++i) {
      // Numbered from 1, unlike the zero-based indexes elsewhere. The line appears even when the
      // link holds no statement, so the numbering agrees with the count above.
      line(d + 2, "NEXT statement {}:", i + 1);
      if (body->chained_statements[i].statement) statement(*body->chained_statements[i].statement, d + 3);
    }
  }
}

// Recurses for set operations and the limited form, and is also entered from expr for subqueries.
void Printer::query(const Query& q, std::size_t d) {
  if (const auto* b = q.get_if<BasicQuery>()) {
    line(d, "Basic Query");
    line(d + 1, "MatchClause");
    match(b->match_clause, d + 2);
    if (b->where_clause) {
      line(d + 1, "WhereClause");
      where(*b->where_clause, d + 2);
    }
    line(d + 1, "ReturnClause");
    ret(b->return_clause, d + 2);
  } else if (const auto* s = q.get_if<SetOperation>()) {
    line(d, "Set Operation Query");
    // A side that is itself a set operation prints its own heading two levels down, so the
    // grouping of a chain can be read from the indentation.
    line(d + 1, "{}", name_of(s->operation));
    line(d + 1, "Left Query:");
    if (s->left) query(*s->left, d + 2);
    line(d + 1, "Right Query:");
    if (s->right) query(*s->right, d + 2);
  } else if (const auto* l = q.get_if<Query::Limited>()) {
    line(d, "Limited Query");
    // The wrapped query comes first. The clauses after it are only noted as present; select is
    // where the contents of such clauses are printed.
    if (l->query) query(*l->query, d + 1);
    if (l->order_clause) line(d + 1, "ORDER BY clause");
    if (l->limit_clause) line(d + 1, "LIMIT clause");
  } else if (const auto* w = q.get_if<WithQuery>()) {
    line(d, "WITH Query");
    line(d + 1, "WITH query with {} segments", w->segments.size());
  } else if (const auto* m = q.get_if<MutationPipeline>()) {
    line(d, "Mutation Pipeline");
    line(d + 1, "Pipeline with {} segments", m->segments.size());
    // Fixed text, the same for every pipeline; it does not tell which action is present.
    line(d + 1, "Final mutation action (REMOVE/SET/DELETE)");
  } else if (const auto* let = q.get_if<LetStatement>()) {
    line(d, "LET Statement");
    line(d + 1, "LET statement with {} variable definitions", let->variable_definitions.size());
  } else if (const auto* f = q.get_if<ForStatement>()) {
    line(d, "FOR Statement");
    line(d + 1, "FOR statement with variable '{}'", f->variable);
  } else if (const auto* fi = q.get_if<FilterStatement>()) {
    line(d, "FILTER Statement");
    line(d + 1, "Where Clause");
    where(fi->where_clause, d + 2);
  } else if (const auto* r = q.get_if<ReturnQuery>()) {
    line(d, "RETURN Query");
    line(d + 1, "ReturnClause");
    ret(r->return_clause, d + 2);
    if (r->group_clause) line(d + 1, "GROUP BY clause");
    if (r->having_clause) line(d + 1, "HAVING clause");
    if (r->order_clause) line(d + 1, "ORDER BY clause");
    if (r->limit_clause) line(d + 1, "LIMIT clause");
  } else if (const auto* u = q.get_if<UnwindStatement>()) {
    line(d, "UNWIND Statement");
    line(d + 1, "UNWIND expression AS '{}'", u->variable);
  }
}

// Nodes and edges share one index, their position in the pattern: node, edge, node gives Node 0,
// Edge 1, Node 2 under Elements (3).
void Printer::path(const PathPattern& p, std::size_t d) {
  line(d, "Elements ({})", p.elements.size());
  for (std::size_t i = 0; i < p.elements.size(); ++i) {
    const auto& el = p.elements[i];
    // Serves both element kinds, which only need members called identifier and labels. Labels A
    // and B print as Labels: [A, B]; an element with neither member filled gets no line from here.
    auto head = [&](const auto& n) {
      if (n.identifier) line(d + 2, "Identifier: {}", *n.identifier);
      if (!n.labels.empty()) line(d + 2, "Labels: [{}]", fmt::join(n.labels, ", "));
    };
    if (const auto* n = el.get_if<Node>()) {
      line(d + 1, "Node {}", i);
      head(*n);
      properties(n->properties, d + 2);
    } else if (const auto* e = el.get_if<Edge>()) {
      line(d + 1, "Edge {}", i);
      head(*e);
      line(d + 2, "Direction: {}", name_of(e->direction));
      properties(e->properties, d + 2);
    }
  }
}

// Prints one node and recurses into its operands. A binary expression at depth 1 puts Left and
// Right at 2 and the operands at 3, so each nested operator adds two levels.
void Printer::expr(const Expression& e, std::size_t d) {
  if (const auto* b = e.get_if<BinaryExpression>()) {
    line(d, "BinaryExpression ({})", name_of(b->operator_));
    line(d + 1, "Left");
    box(b->left, d + 2);
    line(d + 1, "Right");
    box(b->right, d + 2);
  } else if (const auto* u = e.get_if<UnaryExpression>()) {
    line(d, "UnaryExpression ({})", name_of(u->operator_));
    box(u->expression, d + 1);
  } else if (const auto* f = e.get_if<FunctionCall>()) {
    line(d, "FunctionCall: {}", f->name);
    line(d + 1, "Arguments ({})", f->arguments.size());
    for (std::size_t i = 0; i < f->arguments.size(); ++i) {
      line(d + 2, "Arg {}", i);
      expr(f->arguments[i], d + 3);
    }
  } else if (const auto* pa = e.get_if<PropertyAccess>()) {
    line(d, "PropertyAccess: {}.{}", pa->object, pa->property);
  } else if (const auto* v = e.get_if<Variable>()) {
    line(d, "Variable: ${}", v->name);
  } else if (const auto* p = e.get_if<Parameter>()) {
    line(d, "Parameter: ${}", p->name);
  } else if (const auto* lit = e.get_if<Literal>()) {
    // The one place where the masking flag changes the text. The finished literal goes in as an
    // argument because it may contain braces.
    line(d, "{}", literal_text(*lit, mask_));
  } else if (const auto* c = e.get_if<CaseExpression>()) {
    line(d, "CaseExpression");
    // Both CASE forms keep their ELSE in the same type, so each only records where it is and one
    // block below prints it. Null means that neither form matched.
    const std::optional<ExprBox>* otherwise = nullptr;
    if (const auto* s = c->case_type.get_if<SimpleCaseExpression>()) {
      line(d + 1, "Simple CASE");
      line(d + 2, "Test Expression:");
      box(s->test_expression, d + 3);
      line(d + 2, "WHEN branches: {}", s->when_branches.size());
      for (std::size_t i = 0; i < s->when_branches.size(); ++i) {
        const auto& br = s->when_branches[i];
        line(d + 3, "Branch {}", i);
        // One THEN may serve several values, so they are numbered within the branch, from 0 each
        // time.
        line(d + 4, "WHEN values: {}", br.when_values.size());
        for (std::size_t j = 0; j < br.when_values.size(); ++j) {
          line(d + 5, "Value {}", j);
          expr(br.when_values[j], d + 6);
        }
        line(d + 4, "THEN:");
        box(br.then_expression, d + 5);
      }
      otherwise = &s->else_expression;
    } else if (const auto* s = c->case_type.get_if<SearchedCaseExpression>()) {
      line(d + 1, "Searched CASE");
      line(d + 2, "WHEN branches: {}", s->when_branches.size());
      for (std::size_t i = 0; i < s->when_branches.size(); ++i) {
        const auto& br = s->when_branches[i];
        line(d + 3, "Branch {}", i);
        line(d + 4, "WHEN condition:");
        box(br.condition, d + 5);
        line(d + 4, "THEN:");
        box(br.then_expression, d + 5);
      }
      otherwise = &s->else_expression;
    }
    // Checks the pointer, then the optional behind it. The box inside may still be empty, and then
    // ELSE: stands alone.
    if (otherwise && *otherwise) {
      line(d + 2, "ELSE:");
      box(**otherwise, d + 3);
    }
  } else if (const auto* pc = e.get_if<PathConstructor>()) {
    line(d, "PathConstructor");
    line(d + 1, "Elements:");
    for (std::size_t i = 0; i < pc->elements.size(); ++i) {
      line(d + 2, "Element {}:", i);
      expr(pc->elements[i], d + 3);
    }
  } else if (const auto* cast = e.get_if<CastExpression>()) {
    line(d, "CastExpression");
    line(d + 1, "Expression:");
    box(cast->expression, d + 2);
    line(d + 1, "Target Type: {}", debug_of(cast->target_type));
  } else if (const auto* sq = e.get_if<SubqueryExpression>()) {
    line(d, "SubqueryExpression");
    line(d + 1, "Query:");
    // The same printer goes on, so a subquery is expanded like an outer query and keeps the
    // current masking.
    if (sq->query) query(*sq->query, d + 2);
  } else if (const auto* ex = e.get_if<ExistsSubqueryExpression>()) {
    line(d, "ExistsSubqueryExpression");
    line(d + 1, "Query:");
    if (ex->query) query(*ex->query, d + 2);
  } else if (const auto* nex = e.get_if<NotExistsSubqueryExpression>()) {
    line(d, "NotExistsSubqueryExpression");
    line(d + 1, "Query:");
    if (nex->query) query(*nex->query, d + 2);
  } else if (const auto* in = e.get_if<InSubqueryExpression>()) {
    line(d, "InSubqueryExpression");
    line(d + 1, "Expression:");
    box(in->expression, d + 2);
    line(d + 1, "Subquery:");
    if (in->query) query(*in->query, d + 2);
  } else if (const auto* nin = e.get_if<NotInSubqueryExpression>()) {
    line(d, "NotInSubqueryExpression");
    line(d + 1, "Expression:");
    box(nin->expression, d + 2);
    line(d + 1, "Subquery:");
    if (nin->query) query(*nin->query, d + 2);
  } else if (const auto* qc = e.get_if<QuantifiedComparisonExpression>()) {
    line(d, "QuantifiedComparison ({})", name_of(qc->quantifier));
    line(d + 1, "Left:");
    box(qc->left, d + 2);
    line(d + 1, "Operator: {}", name_of(qc->operator_));
    line(d + 1, "Subquery:");
    // This subquery is held as a boxed expression, not as a query as in the IN forms, hence box.
    box(qc->subquery, d + 2);
  } else if (const auto* is = e.get_if<IsPredicateExpression>()) {
    line(d, "IsPredicateExpression");
    line(d + 1, "Subject:");
    box(is->subject, d + 2);
    line(d + 1, "Predicate Type: {}", debug_of(is->predicate_type));
    line(d + 1, "Negated: {}", is->negated);
    // Requires the optional and its box to be filled, so an empty target leaves no heading, unlike
    // the ELSE part of CASE.
    if (is->target && *is->target) {
      line(d + 1, "Target:");
      box(*is->target, d + 2);
    }
    if (is->type_spec) line(d + 1, "Type Spec: {}", debug_of(*is->type_spec));
  } else if (const auto* pe = e.get_if<PatternExpression>()) {
    line(d, "PatternExpression");
    path(pe->pattern, d + 1);
  } else if (const auto* ai = e.get_if<ArrayIndexExpression>()) {
    line(d, "ArrayIndexExpression");
    line(d + 1, "Array:");
    box(ai->array, d + 2);
    line(d + 1, "Index:");
    box(ai->index, d + 2);
  }
}

// Unions can nest on either side, each adding two levels. The last branch takes every remaining
// alternative and reads nothing from it.
void Printer::graph(const GraphExpression& g, std::size_t d) {
  if (const auto* p = g.get_if<CatalogPath>()) {
    line(d, "Reference: {}", to_string(*p));
  } else if (const auto* u = g.get_if<GraphExpression::Union>()) {
    line(d, "Union (ALL: {})", u->all);
    line(d + 1, "Left");
    if (u->left) graph(*u->left, d + 2);
    line(d + 1, "Right");
    if (u->right) graph(*u->right, d + 2);
  } else {
    line(d, "CurrentGraph (session graph)");
  }
}

// Writes no heading of its own, as statement has already done so. The Distinct line and the items
// are always present; absent clauses are left out altogether.
void Printer::select(const SelectStatement& s, std::size_t d) {
  line(d, "Distinct: {}", name_of(s.distinct));
  if (const auto* ex = s.return_items.get_if<SelectItems::Explicit>()) {
    line(d, "Return Items ({})", ex->items.size());
    for (std::size_t i = 0; i < ex->items.size(); ++i) {
      line(d + 1, "ReturnItem {}", i);
      item(ex->items[i], d + 2);
    }
  } else {
    line(d, "Return Items: * (wildcard)");
  }
  if (s.from_clause) {
    line(d, "From Clause");
    line(d + 1, "Graph Expressions ({})", s.from_clause->graph_expressions.size());
    for (std::size_t i = 0; i < s.from_clause->graph_expressions.size(); ++i) {
      const auto& entry = s.from_clause->graph_expressions[i];
      line(d + 2, "GraphExpression {}", i);
      line(d + 3, "Graph Expression");
      graph(entry.graph_expression, d + 4);
      // A graph may bring its own match, kept under the same entry so that the pairing stays
      // visible when there are several graphs.
      if (entry.match_statement) {
        line(d + 3, "Match Clause");
        match(*entry.match_statement, d + 4);
      }
    }
  }
  if (s.where_clause) {
    line(d, "Where Clause");
    where(*s.where_clause, d + 1);
  }
  if (s.group_clause) {
    line(d, "Group By Clause");
    line(d + 1, "Expressions ({})", s.group_clause->expressions.size());
    for (std::size_t i = 0; i < s.group_clause->expressions.size(); ++i) {
      line(d + 2, "Expression {}", i);
      expr(s.group_clause->expressions[i], d + 3);
    }
  }
  if (s.having_clause) {
    line(d, "Having Clause");
    // Written by hand because where accepts only a WhereClause.
    line(d + 1, "Condition");
    expr(s.having_clause->condition, d + 2);
  }
  if (s.order_clause) {
    line(d, "Order By Clause");
    line(d + 1, "Items ({})", s.order_clause->items.size());
    for (std::size_t i = 0; i < s.order_clause->items.size(); ++i) {
      const auto& it = s.order_clause->items[i];
      line(d + 2, "OrderItem {}", i);
      line(d + 3, "Expression");
      expr(it.expression, d + 4);
      line(d + 3, "Direction: {}", name_of(it.direction));
      // No line here means that no ordering of nulls was given; no default is filled in.
      if (it.nulls_ordering) line(d + 3, "Nulls Ordering: {}", name_of(*it.nulls_ordering));
    }
  }
  if (s.limit_clause) {
    line(d, "Limit Clause");
    line(d + 1, "Count: {}", s.limit_clause->count);
    if (s.limit_clause->offset) line(d + 1, "Offset: {}", *s.limit_clause->offset);
  }
}

void Printer::transaction(const TransactionStatement& s, std::size_t d) {
  // Uses the d of the enclosing method, so the heading becomes a child of the statement line
  // before it. It is printed even when neither field is set.
  auto characteristics = [&](const TransactionCharacteristics& c) {
    line(d + 1, "Characteristics:");
    if (c.isolation_level) line(d + 2, "Isolation Level: {}", isolation_text(*c.isolation_level));
    if (c.access_mode) line(d + 2, "Access Mode: {}", *c.access_mode == AccessMode::ReadOnly ? "READ ONLY" : "READ WRITE");
  };
  if (const auto* st = s.get_if<StartTransactionStatement>()) {
    line(d, "Start Transaction Statement");
    if (st->characteristics) characteristics(*st->characteristics);
  } else if (const auto* c = s.get_if<CommitStatement>()) {
    line(d, "Commit Statement");
    // Work: false is never printed; the line is simply missing.
    if (c->work) line(d + 1, "Work: true");
  } else if (const auto* r = s.get_if<RollbackStatement>()) {
    line(d, "Rollback Statement");
    if (r->work) line(d + 1, "Work: true");
  } else if (const auto* set = s.get_if<SetTransactionCharacteristicsStatement>()) {
    line(d, "Set Transaction Characteristics Statement");
    characteristics(set->characteristics);
  }
}

}  // namespace

namespace {
// The statement starts at depth 1, beneath Document, while the opening and closing lines stay at
// 0, so a finished outline has at least three lines.
std::vector<std::string> outline_of(const Document& doc, bool mask) {
  Lines lines;
  Printer p(lines, mask);
  p.line(0, "Starting AST pretty printing");
  p.line(0, "Document");
  p.statement(doc.statement, 1);
  p.line(0, "AST pretty printing completed");
  return lines;
}
}  // namespace

// Shows string literals, except in call arguments, which statement masks in either mode.
std::vector<std::string> outline(const Document& doc) { return outline_of(doc, false); }

// The log gets every string literal masked: statements carry notes and passwords.
void pretty_print_ast(const Document& doc) {
  // Checked first so that the tree is not walked and no strings are built while debug output is
  // off.
  if (!::base::log::enabled(::base::log::Level::debug)) return;
  // The temporary vector lives until the loop ends, because the range-for binds it to a reference.
  // Each outline line becomes a separate log write.
  for (const auto& l : outline_of(doc, true)) ::base::log::write(::base::log::Level::debug, kTarget, l);
}

// This and the functions below print one part of a tree through a short-lived printer. They append
// without clearing, so several calls can build up one list, and depth sets the level of the first
// line.
void print_statement(Lines& lines, const Statement& s, std::size_t depth) { Printer(lines, false).statement(s, depth); }
void print_query(Lines& lines, const Query& q, std::size_t depth) { Printer(lines, false).query(q, depth); }
void print_select_statement(Lines& lines, const SelectStatement& s, std::size_t depth) { Printer(lines, false).select(s, depth); }
void print_transaction_statement(Lines& lines, const TransactionStatement& s, std::size_t depth) {
  Printer(lines, false).transaction(s, depth);
}
void print_match_clause(Lines& lines, const MatchClause& m, std::size_t depth) { Printer(lines, false).match(m, depth); }
void print_where_clause(Lines& lines, const WhereClause& w, std::size_t depth) { Printer(lines, false).where(w, depth); }
void print_return_clause(Lines& lines, const ReturnClause& r, std::size_t depth) { Printer(lines, false).ret(r, depth); }
void print_return_item(Lines& lines, const ReturnItem& item, std::size_t depth) { Printer(lines, false).item(item, depth); }
void print_path_pattern(Lines& lines, const PathPattern& p, std::size_t depth) { Printer(lines, false).path(p, depth); }
void print_expression(Lines& lines, const Expression& e, std::size_t depth) { Printer(lines, false).expr(e, depth); }
void print_graph_expression(Lines& lines, const GraphExpression& g, std::size_t depth) { Printer(lines, false).graph(g, depth); }

}  // namespace zazazizid::ast::pretty_printer
