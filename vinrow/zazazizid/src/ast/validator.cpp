/*
 * Walks a parsed document and collects findings in a list rather than stopping at the first, so
 * validation succeeds only when that list stays empty. A Walker picks the checks by statement kind
 * and passes a ValidationContext along, which holds the bound names, their types and the function
 * table. Patterns have to bind their names before the expressions that use them are checked.
 * Subqueries and set-operation branches work on copies of the context, so their names do not leak
 * out. Type inference and the gathering of variable names are free functions that count their own
 * depth and add no findings themselves.
 */
#include "zazazizid/ast/validator.hpp"

#include <fmt/core.h>

#include "ast/upper_case.hpp"
#include "base/text.hpp"
#include "zazazizid/ast/system_procedures.hpp"
#include "zazazizid/ast/walk.hpp"
#include "zazazizid/types/type_check.hpp"

namespace zazazizid::ast::validator {

namespace {

using Kind = ValidationErrorType;
using Errors = std::vector<ValidationError>;

// Trees from the parser stay far inside this bound; deeper ones are built by code and get one
// finding where the walk stops instead of exhausting the stack.
constexpr std::size_t kMaxDepth = kMaxTreeDepth;
// Serves both as the walker's finding and as the error string of type inference.
constexpr std::string_view kTooDeep = "Syntax tree is nested too deeply to validate";

// A default Location for findings whose node offers none. It is still a present value, so
// debug_string shows it as Some(...), whereas a finding added without a location shows None.
const Location kZero{};

// STRING without a length limit, which is also what inference falls back on for expression kinds
// it does not work out.
TypeSpec string_type() { return TypeSpec::String{std::nullopt}; }

template <class T>
const T* get(const Box<T>& b) {
  // The box may be empty, so callers test the pointer before using it.
  return b.get();
}

// A copy of a type; only types built by code can be too deep to copy.
std::expected<TypeSpec, std::string> copy_type(const TypeSpec& t) {
  auto c = deep_copy(t);
  // The failure is reduced to its message, because inference reports its errors as plain strings.
  if (!c) return std::unexpected(c.error().message);
  return std::move(*c);
}

// The walk over one document (and the documents of nested procedure statements). One depth
// counter bounds every recursion of the checks.
class Walker {
 public:
  // Keeps a reference to the caller's list, which must outlive the walker; findings are appended
  // and earlier entries stay.
  explicit Walker(Errors& out) : out_(out) {}

  void statement(const Statement& s, bool allow_undefined);

  void add(std::string message, Kind kind, std::optional<Location> loc = std::nullopt) {
    out_.push_back(ValidationError{std::move(message), loc, kind});
  }

  void expression(const Expression& e, ValidationContext& ctx);
  void function_call(const FunctionCall& call, ValidationContext& ctx);

 private:
  // Enters one level; false (with a finding) when the bound is passed.
  bool enter() {
    // Tested before the increment, so a refused entry leaves the counter as it was and must not be
    // undone.
    if (depth_ >= kMaxDepth) {
      add(std::string(kTooDeep), Kind::Structural);
      return false;
    }
    ++depth_;
    return true;
  }
  // Holds one level for the lifetime of a local variable, so early returns give it back too. The
  // flag records whether the counter was raised, which keeps the destructor from lowering it after
  // a refused entry. Whoever creates a Level has to return at once when ok is false.
  struct Level {
    Walker& w;
    bool ok;
    explicit Level(Walker& w) : w(w), ok(w.enter()) {}
    ~Level() {
      if (ok) --w.depth_;
    }
  };

  void expression_opt(const ExprBox& e, ValidationContext& ctx) {
    // An empty box is passed over without a finding.
    if (const Expression* x = get(e)) expression(*x, ctx);
  }

  void query_passes(const Query& q, ValidationContext& ctx);
  template <class Fn>
  void each_leaf(const Query& q, ValidationContext* ctx, Fn&& fn);
  void structure(const Query& q);
  void variable_declarations(const Query& q, ValidationContext& ctx);
  void basic_query_variables(const BasicQuery& b, ValidationContext& ctx);
  void path_patterns(const Query& q);
  void basic_query_path_patterns(const std::vector<PathPattern>& patterns);
  void expressions(const Query& q, ValidationContext& ctx);
  void edge_patterns(const Query& q);
  void subquery(const Box<Query>& q, const ValidationContext& ctx);
  void path_pattern(const PathPattern& p, ValidationContext& ctx);
  void graph_expression(const GraphExpression& g);
  void literal(const Literal& l);
  void case_expression(const CaseExpression& c, ValidationContext& ctx);
  void select(const SelectStatement& s, ValidationContext& ctx);
  void call(const CallStatement& s, ValidationContext& ctx);
  void catalog(const CatalogStatement& s);
  void index(const IndexStatement& s);
  void procedure_body(const ProcedureBodyStatement& s, ValidationContext& ctx);
  void procedure_statement(const Statement& s, const ValidationContext& ctx);
  void where_and_return(const BasicQuery& b, ValidationContext& ctx) {
    // Both clauses may name pattern variables, so the caller binds those first.
    if (b.where_clause) expression(b.where_clause->condition, ctx);
    for (const auto& item : b.return_clause.items) expression(item.expression, ctx);
  }

  Errors& out_;
  // Shared by statements, queries, graph expressions and expressions, so mixed nesting adds up: a
  // document's statement is level 1, its basic query level 2, the WHERE condition level 3 and an
  // operand in it level 4.
  std::size_t depth_ = 0;
};

// Binds the MATCH variables of a basic query: node and edge identifiers as references, a path
// variable as a path.
void bind_match_variables(const BasicQuery& b, ValidationContext& ctx) {
  for (const auto& p : b.match_clause.patterns) {
    for (const auto& el : p.elements) {
      // Anything that is not a node is read as an edge, so this relies on a pattern element being
      // one of the two.
      const OptText& id = el.is<Node>() ? el.get_if<Node>()->identifier : el.get_if<Edge>()->identifier;
      // A repeated identifier is no error: binding a twice, as in a path that returns to its
      // start, just overwrites the same type.
      if (id) ctx.bind(*id, TypeSpec::Reference{std::nullopt});
    }
    // Bound after the elements, so a path variable that shares a name with one of them ends up
    // typed as a path.
    if (p.assignment) ctx.bind(*p.assignment, TypeSpec::Path{});
  }
}

// ---- Statements -------------------------------------------------------------------------------

void Walker::statement(const Statement& s, bool allow_undefined) {
  // Nested procedure statements come back through here, so they count against the same bound as
  // expressions.
  Level level(*this);
  if (!level.ok) return;
  // Each statement starts with an empty scope; only the permission for undefined names is handed
  // down.
  ValidationContext ctx(allow_undefined);
  if (const auto* q = s.get_if<Query>()) {
    query_passes(*q, ctx);
  } else if (const auto* sel = s.get_if<SelectStatement>()) {
    select(*sel, ctx);
  } else if (const auto* c = s.get_if<CallStatement>()) {
    call(*c, ctx);
  } else if (const auto* cat = s.get_if<CatalogStatement>()) {
    catalog(*cat);
  } else if (const auto* ix = s.get_if<IndexStatement>()) {
    index(*ix);
  } else if (const auto* let = s.get_if<LetStatement>()) {
    for (const auto& d : let->variable_definitions) expression(d.expression, ctx);
  } else if (const auto* body = s.get_if<ProcedureBodyStatement>()) {
    procedure_body(*body, ctx);
  }
  // Data, session, transaction, DECLARE, NEXT and AT statements have nothing to check.
}

void Walker::select(const SelectStatement& s, ValidationContext& ctx) {
  // Null when the return items have another form than an explicit list; both the emptiness check
  // and the item loop are then skipped.
  const auto* items = s.return_items.get_if<SelectItems::Explicit>();
  if (items && items->items.empty()) add("SELECT statement must have at least one return item", Kind::Structural, s.location);
  // FROM is handled before the items, although it follows them in the text, because its patterns
  // bind the names that the items and later clauses use.
  if (s.from_clause) {
    for (const auto& from : s.from_clause->graph_expressions) {
      graph_expression(from.graph_expression);
      if (from.match_statement) {
        if (from.match_statement->patterns.empty())
          add("MATCH clause must have at least one pattern", Kind::Structural, from.match_statement->location);
        // Binds into the statement's own scope, so names from one FROM entry are visible in the
        // entries and clauses after it.
        for (const auto& p : from.match_statement->patterns) path_pattern(p, ctx);
      }
    }
  }
  if (items)
    for (const auto& item : items->items) expression(item.expression, ctx);
  if (s.where_clause) expression(s.where_clause->condition, ctx);
  if (s.group_clause)
    for (const auto& e : s.group_clause->expressions) expression(e, ctx);
  if (s.having_clause) expression(s.having_clause->condition, ctx);
  if (s.order_clause)
    for (const auto& item : s.order_clause->items) expression(item.expression, ctx);
}

void Walker::call(const CallStatement& s, ValidationContext& ctx) {
  if (!is_system_procedure(s.procedure_name))
    add(fmt::format("Unknown system procedure: {}", s.procedure_name), Kind::Semantic, s.location);
  // The scope is still empty here, so a variable in an argument gets a finding unless undefined
  // names are allowed.
  for (const auto& a : s.arguments) expression(a, ctx);
  if (s.yield_clause) {
    std::unordered_set<std::string> seen;
    for (const auto& item : s.yield_clause->items) {
      // An alias replaces the column name in both checks below: "a AS x, b AS x" reports x as a
      // duplicate, and a WHERE clause can then name x but not a.
      const std::string& name = item.alias ? *item.alias : item.column_name;
      if (!seen.insert(name).second) add(fmt::format("Duplicate YIELD column: {}", name), Kind::Semantic, item.location);
    }
    if (s.where_clause) {
      // The ordered set yields one finding per missing name, in alphabetical order, however often
      // the condition uses it.
      std::set<std::string> referenced;
      // The condition is compared by name with the yielded columns, not with the context's
      // variables, since YIELD binds nothing there.
      extract_variable_references(s.where_clause->condition, referenced);
      for (const auto& name : referenced)
        if (!seen.contains(name))
          add(fmt::format("WHERE clause references column '{}' which is not available from YIELD clause", name), Kind::Semantic,
              s.where_clause->location);
    }
  } else if (s.where_clause) {
    add("WHERE clause can only be used with YIELD clause in CALL statement", Kind::Semantic, s.where_clause->location);
  }
}

// No segment, or a segment that is blank.
bool blank_path(const CatalogPath& p) {
  if (p.segments.empty()) return true;
  for (const auto& seg : p.segments)
    if (base::trim_unicode(seg).empty()) return true;
  return false;
}

void Walker::catalog(const CatalogStatement& s) {
  auto schema = [&](const CatalogPath& p, const Location& loc) {
    if (blank_path(p)) add("Invalid schema name", Kind::Syntax, loc);
  };
  auto graph = [&](const CatalogPath& p, const Location& loc) {
    // Blankness is tested first, so a path gets at most one finding: a/b/c is reported for its
    // length, while three segments with a blank one are reported only as an invalid name.
    if (blank_path(p)) add("Invalid graph name", Kind::Syntax, loc);
    else if (p.segments.size() >= 3)
      add("Invalid graph path: must be either 'graph_name' (when schema is set) or '/schema_name/graph_name'", Kind::Syntax, loc);
  };
  // Other catalog statements match no branch and pass without a finding.
  if (const auto* c = s.get_if<CreateSchemaStatement>()) schema(c->schema_path, c->location);
  else if (const auto* d = s.get_if<DropSchemaStatement>()) schema(d->schema_path, d->location);
  else if (const auto* cg = s.get_if<CreateGraphStatement>()) graph(cg->graph_path, cg->location);
  else if (const auto* dg = s.get_if<DropGraphStatement>()) graph(dg->graph_path, dg->location);
}

void Walker::index(const IndexStatement& s) {
  constexpr std::string_view kEmptyName = "Index name cannot be empty";
  if (const auto* c = s.get_if<CreateIndexStatement>()) {
    // The name and table tests are independent, so one statement can get both findings. They look
    // at length zero alone, without the trimming that catalog paths get.
    if (c->name.empty()) add(std::string(kEmptyName), Kind::Semantic, c->location);
    if (c->table.empty()) add("Table name cannot be empty for index", Kind::Semantic, c->location);
  } else if (const auto* d = s.get_if<DropIndexStatement>()) {
    if (d->name.empty()) add(std::string(kEmptyName), Kind::Semantic, d->location);
  } else if (const auto* a = s.get_if<AlterIndexStatement>()) {
    if (a->name.empty()) add(std::string(kEmptyName), Kind::Semantic, a->location);
  } else if (const auto* o = s.get_if<OptimizeIndexStatement>()) {
    if (o->name.empty()) add(std::string(kEmptyName), Kind::Semantic, o->location);
  } else if (const auto* r = s.get_if<ReindexStatement>()) {
    if (r->name.empty()) add("Index name cannot be empty for REINDEX", Kind::Semantic, r->location);
  }
}

void Walker::procedure_body(const ProcedureBodyStatement& s, ValidationContext& ctx) {
  for (const auto& declare : s.variable_definitions)
    for (const auto& d : declare.variable_declarations)
      if (d.variable_name.empty()) add("Variable name cannot be empty in procedure body", Kind::Semantic, d.location);
  // The context is passed as const, so names bound by one statement of the body are not visible to
  // the next.
  if (const Statement* first = get(s.initial_statement)) procedure_statement(*first, ctx);
  for (const auto& chained : s.chained_statements)
    if (const Statement* st = get(chained.statement)) procedure_statement(*st, ctx);
}

void Walker::procedure_statement(const Statement& s, const ValidationContext& ctx) {
  if (const auto* q = s.get_if<Query>()) {
    const auto* b = q->get_if<BasicQuery>();
    // A procedure statement gets pattern and expression checks for a basic query alone; other
    // query forms end here.
    if (!b) return;
    if (b->match_clause.patterns.empty()) add("Query must have at least one path pattern in MATCH clause", Kind::Structural);
    // The query binds its names in a copy, which leaves the procedure's scope as it was.
    ValidationContext scope = ctx.copy();
    basic_query_variables(*b, scope);
    basic_query_path_patterns(b->match_clause.patterns);
    // basic_query_variables has already checked these clauses once, so a finding on one of their
    // expressions appears twice, just as it does with the second and fourth pass of query_passes.
    where_and_return(*b, scope);
  } else if (!s.is<DataStatement>()) {
    // Any other statement is checked as a document of its own, in a fresh scope.
    statement(s, ctx.allow_undefined_variables);
  }
}

// ---- The five query passes --------------------------------------------------------------------

void Walker::query_passes(const Query& q, ValidationContext& ctx) {
  // Each pass walks the full query before the next one starts, so findings come grouped by pass
  // and not by their position in the text.
  structure(q);
  variable_declarations(q, ctx);
  path_patterns(q);
  expressions(q, ctx);
  edge_patterns(q);
}

// Calls fn(leaf, scope) for each query under set operations (left branch, then right) and LIMIT
// wrappers. With a scope, each set-operation branch gets a copy of its own; a wrapper shares it.
template <class Fn>
void Walker::each_leaf(const Query& q, ValidationContext* ctx, Fn&& fn) {
  // The level is given back on return, so each pass starts again from the same depth.
  Level level(*this);
  if (!level.ok) return;
  if (const auto* set = q.get_if<SetOperation>()) {
    for (const Query* branch : {get(set->left), get(set->right)}) {
      if (!branch) continue;
      // Passes that look only at structure hand in no context, which saves copying the scope for
      // each branch.
      if (!ctx) {
        each_leaf(*branch, nullptr, fn);
        continue;
      }
      // Made anew for each branch: in a union whose left side binds a and whose right side returns
      // a, the right side is reported unless an outer scope holds a.
      ValidationContext scope = ctx->copy();
      // The callback is passed on as an lvalue because it is called again for later leaves and
      // must not be moved from.
      each_leaf(*branch, &scope, fn);
    }
  } else if (const auto* lim = q.get_if<Query::Limited>()) {
    // The wrapper adds no scope, so names bound by the inner query stay in the context that came
    // in.
    if (const Query* inner = get(lim->query)) each_leaf(*inner, ctx, fn);
  } else {
    // A leaf is whatever is neither a set operation nor a LIMIT wrapper, so callbacks test its
    // kind themselves.
    fn(q, ctx);
  }
}

void Walker::structure(const Query& q) {
  constexpr std::string_view kNoReturnItem = "Query must have at least one item in RETURN clause";
  each_leaf(q, nullptr, [&](const Query& leaf, ValidationContext*) {
    // A basic query without patterns and without return items gets both findings; a bare RETURN is
    // asked only for items.
    if (const auto* b = leaf.get_if<BasicQuery>()) {
      if (b->match_clause.patterns.empty()) add("Query must have at least one path pattern in MATCH clause", Kind::Structural);
      if (b->return_clause.items.empty()) add(std::string(kNoReturnItem), Kind::Structural);
    } else if (const auto* ret = leaf.get_if<ReturnQuery>()) {
      if (ret->return_clause.items.empty()) add(std::string(kNoReturnItem), Kind::Structural);
    }
  });
}

// Passes 2 and 4 do the same work: each basic query binds its MATCH variables and checks its WHERE
// and RETURN, a set-operation branch in a scope of its own. Binding again in the query's own scope
// in pass 4 changes nothing there.
void Walker::variable_declarations(const Query& q, ValidationContext& ctx) {
  each_leaf(q, &ctx, [&](const Query& leaf, ValidationContext* scope) {
    // The scope is not null here, because each_leaf was given a context and passes on either that
    // one or a copy.
    if (const auto* b = leaf.get_if<BasicQuery>()) basic_query_variables(*b, *scope);
  });
}

void Walker::expressions(const Query& q, ValidationContext& ctx) { variable_declarations(q, ctx); }

void Walker::basic_query_variables(const BasicQuery& b, ValidationContext& ctx) {
  // Must come before the clause checks, which would otherwise report the query's own pattern
  // variables as undefined.
  bind_match_variables(b, ctx);
  where_and_return(b, ctx);
}

void Walker::path_patterns(const Query& q) {
  each_leaf(q, nullptr, [&](const Query& leaf, ValidationContext*) {
    if (const auto* b = leaf.get_if<BasicQuery>()) basic_query_path_patterns(b->match_clause.patterns);
  });
}

void Walker::basic_query_path_patterns(const std::vector<PathPattern>& patterns) {
  for (const auto& p : patterns) {
    if (p.elements.empty()) {
      add("Path pattern cannot be empty", Kind::Structural);
      // Skips the rest for this pattern, since front() and back() on an empty vector are undefined
      // behaviour.
      continue;
    }
    // Nodes belong at even positions and edges at odd ones, counted from zero.
    for (std::size_t i = 0; i < p.elements.size(); ++i) {
      const bool node = p.elements[i].is<Node>();
      if (i % 2 == 0 && !node) add(fmt::format("Invalid path pattern: expected node at position {}", i), Kind::Structural);
      else if (i % 2 == 1 && node) add(fmt::format("Invalid path pattern: expected edge at position {}", i), Kind::Structural);
    }
    // Repeats the finding for position 0 in other words: an edge followed by a node gives one
    // finding for each position plus this one, three in all.
    if (!p.elements.front().is<Node>()) add("Path pattern must start with a node", Kind::Structural);
    // Needed besides the loop: a node followed by an edge alternates correctly, and only this test
    // notices that the chain stops at an edge.
    if (!p.elements.back().is<Node>()) add("Path pattern must end with a node", Kind::Structural);
  }
}

void Walker::edge_patterns(const Query& q) {
  each_leaf(q, nullptr, [&](const Query& leaf, ValidationContext*) {
    const auto* b = leaf.get_if<BasicQuery>();
    if (!b) return;
    for (const auto& p : b->match_clause.patterns)
      for (const auto& el : p.elements)
        if (const auto* edge = el.get_if<Edge>())
          for (const auto& label : edge->labels)
            if (label.empty()) add("Edge label cannot be empty", Kind::Syntax);
  });
}

void Walker::subquery(const Box<Query>& q, const ValidationContext& ctx) {
  const Query* query = get(q);
  if (!query) return;
  // Names of the enclosing query are visible inside the subquery, while names bound inside vanish
  // with the copy.
  ValidationContext scope = ctx.copy();
  query_passes(*query, scope);
}

// Checks a pattern from a SELECT's MATCH or from a pattern expression and binds its names in the
// context passed in. For a pattern expression that is the enclosing query's scope, so expressions
// checked later, such as the RETURN items after a WHERE, see those names as well. The alternation
// of nodes and edges is not tested here.
void Walker::path_pattern(const PathPattern& p, ValidationContext& ctx) {
  if (p.elements.empty()) {
    add("Path pattern must have at least one element", Kind::Structural, p.location);
    return;
  }
  for (const auto& el : p.elements) {
    const bool is_node = el.is<Node>();
    const OptText& id = is_node ? el.get_if<Node>()->identifier : el.get_if<Edge>()->identifier;
    const Texts& labels = is_node ? el.get_if<Node>()->labels : el.get_if<Edge>()->labels;
    const auto& props = is_node ? el.get_if<Node>()->properties : el.get_if<Edge>()->properties;
    const Location& loc = is_node ? el.get_if<Node>()->location : el.get_if<Edge>()->location;
    // Bound before the properties are checked, so an element's property values may refer to the
    // element itself. The type is STRING here but a reference in bind_match_variables, which
    // inference notices: a node variable inside a PATH constructor passes after a SELECT's MATCH
    // and gets a finding in a basic query.
    if (id) ctx.bind(*id, string_type());
    for (const auto& label : labels)
      if (label.empty()) add(is_node ? "Node label cannot be empty" : "Edge label cannot be empty", Kind::Syntax, loc);
    if (props)
      for (const auto& prop : props->properties) expression(prop.value, ctx);
  }
  // Comes last, so property values within the pattern cannot refer to the path variable unless it
  // was bound earlier.
  if (p.assignment) ctx.bind(*p.assignment, TypeSpec::Path{});
}

void Walker::graph_expression(const GraphExpression& g) {
  // Unions nest through both sides, so each graph expression takes a level.
  Level level(*this);
  if (!level.ok) return;
  if (const auto* u = g.get_if<GraphExpression::Union>()) {
    if (const auto* l = get(u->left)) graph_expression(*l);
    if (const auto* r = get(u->right)) graph_expression(*r);
  } else if (const auto* path = g.get_if<CatalogPath>()) {
    if (path->segments.empty()) add("Graph reference path cannot be empty", Kind::Semantic, path->location);
  }
}

// ---- Expressions ------------------------------------------------------------------------------

bool numeric_or_string(const TypeSpec& t) {
  // DECIMAL, INT128, INT256 and FLOAT32 are not in this list, so a PATH element cast to one of
  // them gets a finding.
  return t.is<TypeSpec::String>() || t.is<TypeSpec::Integer>() || t.is<TypeSpec::BigInt>() || t.is<TypeSpec::SmallInt>() ||
         t.is<TypeSpec::Float>() || t.is<TypeSpec::Real>() || t.is<TypeSpec::Double>();
}

// Checks one expression and descends into its parts, adding findings as it goes. An expression
// kind without a branch below passes unchecked. The context is mutable because a pattern
// expression can bind names in it.
void Walker::expression(const Expression& e, ValidationContext& ctx) {
  Level level(*this);
  if (!level.ok) return;
  // Lifts the check for undefined variables alone; the other findings are still made.
  const bool allow = ctx.allow_undefined_variables;
  auto undefined = [&](const std::string& name) {
    // The parser writes COUNT(*)'s star as a variable; it refers to no binding.
    if (!allow && name != "*" && !ctx.variables.contains(name))
      add(fmt::format("Undefined variable '{}'", name), Kind::Semantic);
  };
  if (const auto* b = e.get_if<BinaryExpression>()) {
    expression_opt(b->left, ctx);
    expression_opt(b->right, ctx);
  } else if (const auto* u = e.get_if<UnaryExpression>()) {
    expression_opt(u->expression, ctx);
    // The operand has been checked by now, so a wrong operator does not hide findings below it.
    if (u->operator_ != Operator::Minus && u->operator_ != Operator::Not)
      add(fmt::format("Invalid unary operator '{}'", name_of(u->operator_)), Kind::Type);
  } else if (const auto* f = e.get_if<FunctionCall>()) {
    function_call(*f, ctx);
  } else if (const auto* pa = e.get_if<PropertyAccess>()) {
    // For p.age the name looked up is p; whether the property exists is not checked, only that its
    // name is not empty.
    undefined(pa->object);
    if (pa->property.empty()) add("Property name cannot be empty", Kind::Syntax);
  } else if (const auto* v = e.get_if<Variable>()) {
    undefined(v->name);
  } else if (const auto* p = e.get_if<Parameter>()) {
    if (p->name.empty()) add("Parameter name cannot be empty", Kind::Syntax, p->location);
  } else if (const auto* l = e.get_if<Literal>()) {
    literal(*l);
  } else if (const auto* c = e.get_if<CaseExpression>()) {
    case_expression(*c, ctx);
  } else if (const auto* pc = e.get_if<PathConstructor>()) {
    for (const auto& el : pc->elements) {
      expression(el, ctx);
      // A failed inference adds nothing here. An unbound variable or unknown function also fails
      // to infer, and the call above has already dealt with it.
      auto t = infer_expression_type(el, ctx);
      if (t && !numeric_or_string(*t)) {
        // Rendering the type can fail as well; its error message then takes the place of the type
        // in the text.
        auto shown = ast::debug_string(*t);
        add(fmt::format("PATH constructor element must be a string or number type, got: {}", shown ? *shown : shown.error().message),
            Kind::Type, kZero);
      }
    }
  } else if (const auto* cast = e.get_if<CastExpression>()) {
    expression_opt(cast->expression, ctx);
    if (const Expression* x = get(cast->expression)) (void)infer_expression_type(*x, ctx);
    if (const auto* d = cast->target_type.get_if<TypeSpec::Decimal>()) {
      // Applies only when both numbers are given: DECIMAL(5,7) gets a finding, DECIMAL(5,5) does
      // not.
      if (d->precision && d->scale && *d->scale > *d->precision)
        add("DECIMAL scale cannot be greater than precision", Kind::Type, kZero);
    } else if (const auto* s = cast->target_type.get_if<TypeSpec::String>()) {
      if (s->max_length && *s->max_length == 0) add("String type cannot have max_length of 0", Kind::Type, kZero);
    }
  } else if (const auto* sq = e.get_if<SubqueryExpression>()) {
    subquery(sq->query, ctx);
  } else if (const auto* ex = e.get_if<ExistsSubqueryExpression>()) {
    subquery(ex->query, ctx);
  } else if (const auto* nex = e.get_if<NotExistsSubqueryExpression>()) {
    subquery(nex->query, ctx);
  } else if (const auto* in = e.get_if<InSubqueryExpression>()) {
    expression_opt(in->expression, ctx);
    subquery(in->query, ctx);
  } else if (const auto* nin = e.get_if<NotInSubqueryExpression>()) {
    expression_opt(nin->expression, ctx);
    subquery(nin->query, ctx);
  } else if (const auto* qc = e.get_if<QuantifiedComparisonExpression>()) {
    expression_opt(qc->left, ctx);
    // The right side is held as an expression, not as a query, hence the call through
    // expression_opt.
    expression_opt(qc->subquery, ctx);
  } else if (const auto* is = e.get_if<IsPredicateExpression>()) {
    expression_opt(is->subject, ctx);
    // The target is an optional around a box, so it can be absent on two levels; each is tested.
    if (is->target) expression_opt(*is->target, ctx);
    if (const auto* labels = is->predicate_type.get_if<LabelExpression>(); labels && labels->terms.empty())
      add("Label predicate must have at least one label term", Kind::Syntax, is->location);
  } else if (const auto* pat = e.get_if<PatternExpression>()) {
    path_pattern(pat->pattern, ctx);
  } else if (const auto* ai = e.get_if<ArrayIndexExpression>()) {
    expression_opt(ai->array, ctx);
    expression_opt(ai->index, ctx);
  }
}

void Walker::literal(const Literal& l) {
  // The tests are shallow form checks, not parsers, and list literals and their elements get none.
  if (const auto* s = l.get_if<Literal::String>()) {
    if (s->value.empty()) add("String literal cannot be empty", Kind::Syntax);
  } else if (const auto* dt = l.get_if<Literal::DateTime>()) {
    // Looks only for the separator letter: 2024-01-01 gets a finding, and the digits around a T
    // are not examined.
    if (dt->value.find('T') == std::string::npos)
      add("DateTime must be in ISO 8601 format (YYYY-MM-DDTHH:MM:SS)", Kind::Syntax);
  } else if (const auto* d = l.get_if<Literal::Duration>()) {
    if (!d->value.starts_with('P')) add("Duration must be in ISO 8601 format (P1Y2M3DT4H5M6S)", Kind::Syntax);
  } else if (const auto* tw = l.get_if<Literal::TimeWindow>()) {
    const std::string& t = tw->value;
    // The prefix alone is 12 characters long and ends in an opening parenthesis, so the closing
    // one makes 13 the shortest length that passes. What stands between the parentheses is not
    // examined.
    if (!(t.size() >= 12 && t.starts_with("TIME_WINDOW(") && t.ends_with(')')))
      add("TimeWindow must be in format TIME_WINDOW(start, end)", Kind::Syntax);
  } else if (const auto* v = l.get_if<Literal::Vector>()) {
    if (v->value.empty()) add("Vector literal cannot be empty", Kind::Syntax);
  }
}

void Walker::case_expression(const CaseExpression& c, ValidationContext& ctx) {
  // Stays false for an empty branch list in either form of CASE.
  bool branches = false;
  if (const auto* searched = c.case_type.get_if<SearchedCaseExpression>()) {
    branches = !searched->when_branches.empty();
    for (const auto& br : searched->when_branches) {
      expression_opt(br.condition, ctx);
      expression_opt(br.then_expression, ctx);
    }
    if (searched->else_expression) expression_opt(*searched->else_expression, ctx);
  } else if (const auto* simple = c.case_type.get_if<SimpleCaseExpression>()) {
    branches = !simple->when_branches.empty();
    expression_opt(simple->test_expression, ctx);
    for (const auto& br : simple->when_branches) {
      for (const auto& v : br.when_values) expression(v, ctx);
      expression_opt(br.then_expression, ctx);
    }
    if (simple->else_expression) expression_opt(*simple->else_expression, ctx);
  }
  // Added after the parts were walked, so the test and ELSE expressions of a CASE without branches
  // are checked too.
  if (!branches) add("CASE expression must have at least one WHEN branch", Kind::Structural, kZero);
}

// ---- Function calls ---------------------------------------------------------------------------

void Walker::function_call(const FunctionCall& call, ValidationContext& ctx) {
  // The lookup uses the upper-cased name, while most messages repeat the spelling in the query.
  const std::string upper = upper_case_name(call.name);
  const auto it = ctx.functions->find(upper);
  if (it == ctx.functions->end()) {
    add(fmt::format("Unknown function '{}'", call.name), Kind::Semantic);
    // With no signature to compare against, the arguments are left unvisited: an unknown function
    // with an undefined argument gives one finding, not two.
    return;
  }
  const FunctionSignature& sig = it->second;
  // Arguments are checked before their number, so their own findings come first and appear even
  // when the count is wrong.
  for (const auto& a : call.arguments) expression(a, ctx);

  const std::size_t args = call.arguments.size();
  const std::size_t params = sig.param_types.size();
  // For a variadic function the listed parameters are a minimum, and argument types are not
  // checked. TEXT_SEARCH lists two, so one argument is reported as "at least 2"; COUNT lists none
  // but is capped at one here.
  if (sig.variadic) {
    if (upper == "COUNT" && args > 1)
      add(fmt::format("Function '{}' expects 0 or 1 arguments, got {}", call.name, args), Kind::Type);
    else if (args < params)
      add(fmt::format("Function '{}' expects at least {} arguments, got {}", call.name, params, args), Kind::Type);
    return;
  }
  struct CountRule {
    std::string_view name;
    std::size_t min, max;
    std::string_view expects;
  };
  // Argument counts for functions that also skip the type checks below. ROUND is registered with
  // one parameter, yet its rule admits two; without the rule, ROUND(x, 2) would fail the exact
  // comparison further down.
  static constexpr CountRule kCounts[] = {
      {"TRIM", 1, 3, "1 to 3 arguments"}, {"ROUND", 1, 2, "1 or 2 arguments"},
      {"REPLACE", 3, 3, "3 arguments"},   {"SUBSTRING", 2, 3, "2 or 3 arguments"},
  };
  for (const auto& rule : kCounts) {
    if (upper != rule.name) continue;
    if (args < rule.min || args > rule.max)
      add(fmt::format("Function '{}' expects {}, got {}", rule.name, rule.expects, args), Kind::Type);
    // Leaves the function whether or not the count fitted, so a function in the table gets no type
    // findings.
    return;
  }
  // Does not return, so a wrong count can be followed by a type finding for the same call.
  if (args != params) add(fmt::format("Function '{}' expects {} arguments, got {}", call.name, params, args), Kind::Type);

  std::vector<TypeSpec> types;
  types.reserve(args);
  // Stops at the first argument without a type. With undefined names disallowed, UPPER(x) for an
  // unbound x gives two findings: the undefined variable from the loop above and the inference
  // error from here.
  for (const auto& a : call.arguments) {
    auto t = infer_expression_type(a, ctx);
    if (!t) {
      add(fmt::format("Type inference error: {}", t.error()), Kind::Type);
      return;
    }
    types.push_back(std::move(*t));
  }
  // These functions skip only the comparison of argument types. Count and inference findings have
  // been made by now, so SUM() is still reported as expecting 1 argument.
  static constexpr std::string_view kUnchecked[] = {"SUM", "AVG", "MIN", "MAX", "COUNT", "COLLECT", "TYPE", "SIZE"};
  for (auto name : kUnchecked)
    if (upper == name) return;
  auto checked = types::TypeValidator::validate_function_args(call.name, types, sig.param_types, false);
  if (!checked) add(fmt::format("Function validation error: {}", checked.error().display()), Kind::Type);
}

// ---- Type inference ---------------------------------------------------------------------------

std::expected<TypeSpec, std::string> infer_literal(const Literal& l, std::size_t depth) {
  // Nested list literals recurse through their first element, and this bound ends that descent.
  if (depth >= kMaxDepth) return std::unexpected(std::string(kTooDeep));
  if (l.is<Literal::Integer>()) return TypeSpec::BigInt{};
  if (l.is<Literal::Float>()) return TypeSpec::Double{};
  if (l.is<Literal::Boolean>()) return TypeSpec::Boolean{};
  if (l.is<Literal::DateTime>()) return TypeSpec::ZonedDateTime{std::nullopt};
  if (l.is<Literal::Duration>() || l.is<Literal::TimeWindow>()) return TypeSpec::Duration{std::nullopt};
  if (l.is<Literal::Vector>()) return TypeSpec::list_of(TypeSpec::Double{});
  if (const auto* list = l.get_if<Literal::List>()) {
    // An empty list has no element to go by and is taken as a list of STRING.
    if (list->value.empty()) return TypeSpec::list_of(string_type());
    // The first element decides for the whole list: one that starts with 1 is a list of BIGINT
    // whatever follows.
    auto element = infer_literal(list->value.front(), depth + 1);
    if (!element) return element;
    return TypeSpec::list_of(std::move(*element));
  }
  return string_type();  // String and Null
}

// Works out a type without adding findings; a failure comes back as a string for the caller to
// report or drop. Operands are inferred only where the result or its errors depend on them.
std::expected<TypeSpec, std::string> infer(const Expression& e, const ValidationContext& ctx, std::size_t depth) {
  if (depth >= kMaxDepth) return std::unexpected(std::string(kTooDeep));
  auto operand = [&](const ExprBox& b) -> std::expected<TypeSpec, std::string> {
    if (const Expression* x = get(b)) return infer(*x, ctx, depth + 1);
    return std::unexpected(std::string("Missing operand"));
  };
  if (const auto* b = e.get_if<BinaryExpression>()) {
    switch (b->operator_) {
      case Operator::Plus:
      case Operator::Minus:
      case Operator::Star:
      case Operator::Slash:
      case Operator::Percent:
      case Operator::Caret: {
        // The operands are inferred just to pass on their errors; their types do not affect the
        // result, so 1 + 2 is DOUBLE although both literals are BIGINT.
        if (auto l = operand(b->left); !l) return l;
        if (auto r = operand(b->right); !r) return r;
        return TypeSpec::Double{};
      }
      case Operator::Equal:
      case Operator::NotEqual:
      case Operator::LessThan:
      case Operator::LessEqual:
      case Operator::GreaterThan:
      case Operator::GreaterEqual:
      case Operator::And:
      // Comparisons and logic yield BOOLEAN without a look at the operands, so they have a type
      // even when an operand has none.
      case Operator::Or: return TypeSpec::Boolean{};
      case Operator::Concat: return string_type();
      // Any operator not listed takes the type of its left operand.
      default: return operand(b->left);
    }
  }
  if (const auto* f = e.get_if<FunctionCall>()) {
    const auto it = ctx.functions->find(upper_case_name(f->name));
    if (it == ctx.functions->end()) return std::unexpected(fmt::format("Unknown function: {}", f->name));
    // The registered return type is used whatever the arguments are. Copying it can fail, and that
    // error is passed on.
    return copy_type(it->second.return_type);
  }
  if (const auto* v = e.get_if<Variable>()) {
    // Reads the type map and not the set of names, so a name allowed to be undefined still has no
    // type here.
    const auto it = ctx.variable_types.find(v->name);
    if (it == ctx.variable_types.end()) return std::unexpected(fmt::format("Unknown variable type: {}", v->name));
    return copy_type(it->second);
  }
  if (const auto* l = e.get_if<Literal>()) return infer_literal(*l, depth + 1);
  if (e.is<PathConstructor>()) return TypeSpec::Path{};
  // The target type settles the result; the operand's type plays no part.
  if (const auto* c = e.get_if<CastExpression>()) return copy_type(c->target_type);
  if (e.is<ExistsSubqueryExpression>() || e.is<NotExistsSubqueryExpression>() || e.is<InSubqueryExpression>() ||
      e.is<NotInSubqueryExpression>() || e.is<IsPredicateExpression>())
    return TypeSpec::Boolean{};
  // Unary, property access, parameter, CASE, scalar subquery, quantified comparison, pattern and
  // array index.
  return string_type();
}

void extract(const Expression& e, std::set<std::string>& names, std::size_t depth) {
  // There is no way to report an error from here, so names below the bound are left out of the
  // set.
  if (depth >= kMaxDepth) return;
  auto sub = [&](const ExprBox& b) {
    if (const Expression* x = get(b)) extract(*x, names, depth + 1);
  };
  if (const auto* v = e.get_if<Variable>()) {
    if (v->name != "*") names.insert(v->name);
  } else if (const auto* pa = e.get_if<PropertyAccess>()) {
    // Takes the property and leaves the object out: t.name adds name, which a CALL's WHERE clause
    // is then required to find among the yielded columns.
    names.insert(pa->property);
  } else if (const auto* b = e.get_if<BinaryExpression>()) {
    sub(b->left);
    sub(b->right);
  } else if (const auto* u = e.get_if<UnaryExpression>()) {
    sub(u->expression);
  } else if (const auto* f = e.get_if<FunctionCall>()) {
    for (const auto& a : f->arguments) extract(a, names, depth + 1);
  } else if (const auto* c = e.get_if<CaseExpression>()) {
    // Both forms of CASE add names from conditions or values as well as from results and ELSE.
    // Expression kinds without a branch in this function, such as casts and subqueries, add none.
    if (const auto* simple = c->case_type.get_if<SimpleCaseExpression>()) {
      sub(simple->test_expression);
      for (const auto& br : simple->when_branches) {
        for (const auto& v : br.when_values) extract(v, names, depth + 1);
        sub(br.then_expression);
      }
      if (simple->else_expression) sub(*simple->else_expression);
    } else if (const auto* searched = c->case_type.get_if<SearchedCaseExpression>()) {
      for (const auto& br : searched->when_branches) {
        sub(br.condition);
        sub(br.then_expression);
      }
      if (searched->else_expression) sub(*searched->else_expression);
    }
  }
}

FunctionTable build_table() {
  FunctionTable t;
  // These helpers build a fresh type at each use, so every table entry owns its types and they can
  // be moved in.
  auto str = [] { return string_type(); };
  auto dbl = [] { return TypeSpec(TypeSpec::Double{}); };
  auto ref = [] { return TypeSpec(TypeSpec::Reference{std::nullopt}); };
  auto zdt = [] { return TypeSpec(TypeSpec::ZonedDateTime{std::nullopt}); };
  auto dur = [] { return TypeSpec(TypeSpec::Duration{std::nullopt}); };
  auto strs = [] { return TypeSpec::list_of(TypeSpec::String{std::nullopt}); };
  auto reg = [&](std::string_view name, std::vector<TypeSpec> params, TypeSpec ret, bool variadic) {
    // A later registration replaces an earlier one of the same name. function_call and infer look
    // names up in upper case, so an entry meant for them needs an upper-case key.
    t.insert_or_assign(std::string(name), FunctionSignature{std::move(params), std::move(ret), variadic});
  };
  reg("DATETIME", nodes<TypeSpec>(str()), zdt(), false);
  reg("NOW", {}, zdt(), false);
  reg("DURATION", nodes<TypeSpec>(str()), dur(), false);
  reg("DURATION_NUMERIC", nodes<TypeSpec>(dbl(), str()), dur(), false);
  reg("TIME_WINDOW", nodes<TypeSpec>(zdt(), zdt()), dur(), false);
  reg("count", {}, TypeSpec::BigInt{}, true);
  // Variadic with no parameters sets no minimum; the upper limit of one argument is kept in
  // function_call.
  reg("COUNT", {}, TypeSpec::BigInt{}, true);
  for (std::string_view agg : {"sum", "SUM", "avg", "AVG", "min", "MIN", "max", "MAX"}) reg(agg, nodes<TypeSpec>(dbl()), dbl(), false);
  reg("collect", {}, strs(), true);
  reg("COLLECT", {}, strs(), true);
  // The string functions are registered twice over; the second registration replaces the first.
  for (int round = 0; round < 2; ++round) {
    reg("UPPER", nodes<TypeSpec>(str()), str(), false);
    reg("LOWER", nodes<TypeSpec>(str()), str(), false);
    reg("ROUND", nodes<TypeSpec>(dbl()), dbl(), false);
    reg("TRIM", nodes<TypeSpec>(str()), str(), false);
    // Lists two parameters, while the count rule in function_call also admits a third; a change to
    // one has to be matched in the other.
    reg("SUBSTRING", nodes<TypeSpec>(str(), TypeSpec(TypeSpec::BigInt{})), str(), false);
    reg("REPLACE", nodes<TypeSpec>(str(), str(), str()), str(), false);
    reg("REVERSE", nodes<TypeSpec>(str()), str(), false);
  }
  reg("LABELS", nodes<TypeSpec>(ref()), strs(), false);
  reg("TYPE", nodes<TypeSpec>(str()), str(), false);
  reg("ID", nodes<TypeSpec>(ref()), str(), false);
  reg("PROPERTIES", nodes<TypeSpec>(ref()), TypeSpec::Record{}, false);
  reg("INFERRED_LABELS", nodes<TypeSpec>(ref()), strs(), false);
  reg("SIZE", nodes<TypeSpec>(str()), dbl(), false);
  // Variadic with two parameters means two or more arguments.
  reg("TEXT_SEARCH", nodes<TypeSpec>(str(), str()), dbl(), true);
  reg("FUZZY_MATCH", nodes<TypeSpec>(str(), str()), dbl(), true);
  reg("TEXT_MATCH", nodes<TypeSpec>(str(), str()), dbl(), true);
  reg("HIGHLIGHT", nodes<TypeSpec>(str(), str()), str(), true);
  // Not variadic and without parameters, so any argument gets a finding.
  reg("TEXT_SCORE", {}, dbl(), false);
  reg("HYBRID_SEARCH", nodes<TypeSpec>(str(), str()), dbl(), true);
  reg("GET_TIMEZONE_NAME", nodes<TypeSpec>(str()), str(), false);
  reg("GET_TIMEZONE_ABBREVIATION", nodes<TypeSpec>(str()), str(), false);
  reg("GET_TIMEZONE_OFFSET", nodes<TypeSpec>(str()), str(), false);
  return t;
}

}  // namespace

std::string_view name_of(ValidationErrorType kind) {
  // Indexed by the enum's numeric value: the names must follow the order of its declaration, and a
  // new kind needs a name at its own position.
  static constexpr std::string_view kNames[] = {"Structural", "Semantic", "Type", "Syntax"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::string debug_string(const ValidationError& error) {
  std::string location = "None";
  // If the location cannot be rendered, its text is left empty and the surrounding Some() remains.
  if (error.location) location = "Some(" + ast::debug_string(*error.location).value_or("") + ")";
  // In a fmt format string, doubled braces print as single ones.
  return fmt::format("ValidationError {{ message: {}, location: {}, error_type: {} }}", base::debug_quoted(error.message), location,
                     name_of(error.error_type));
}

std::string debug_string(const std::vector<ValidationError>& errors) {
  std::string out = "[";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    // The separator goes before all entries but the first; an empty list gives [].
    if (i) out += ", ";
    out += debug_string(errors[i]);
  }
  return out + "]";
}

ValidationContext::ValidationContext(bool allow_undefined)
    : functions(&register_builtin_functions()), allow_undefined_variables(allow_undefined) {}

ValidationContext ValidationContext::copy() const {
  ValidationContext c(allow_undefined_variables);
  // The constructor has set the built-in table; this line carries over whichever table the source
  // context uses.
  c.functions = functions;
  c.variables = variables;
  // Copying a type can fail. The name then stays in the set of variables without a type, so it
  // still counts as defined while inference reports its type as unknown.
  for (const auto& [name, type] : variable_types)
    if (auto t = copy_type(type)) c.variable_types.emplace(name, std::move(*t));
  return c;
}

void ValidationContext::bind(const std::string& name, TypeSpec type) {
  // The two containers are kept in step here: the check for undefined variables reads the set and
  // inference reads the map. Filling only one would make a name defined but untyped, or typed but
  // undefined.
  variables.insert(name);
  variable_types.insert_or_assign(name, std::move(type));
}

const FunctionTable& ValidationContext::register_builtin_functions() {
  // Built on the first call and shared from then on; the language makes this initialisation
  // thread-safe, and the table is const afterwards.
  static const FunctionTable table = build_table();
  return table;
}

std::expected<void, std::vector<ValidationError>> validate_query(const Document& document, bool allow_undefined_variables) {
  Errors errors;
  Walker(errors).statement(document.statement, allow_undefined_variables);
  if (errors.empty()) return {};
  // The full list is handed over, in the order in which the checks made the findings.
  return std::unexpected(std::move(errors));
}

void validate_function_call(const FunctionCall& call, ValidationContext& context, std::vector<ValidationError>& errors) {
  // A new walker starts at depth zero and appends to the caller's list. The context may gain
  // names, since a pattern expression among the arguments binds its variables in it.
  Walker(errors).function_call(call, context);
}

std::expected<TypeSpec, std::string> infer_expression_type(const Expression& expression, const ValidationContext& context) {
  // Depth starts at zero whatever level the calling walker has reached, so inference has a bound
  // of its own.
  return infer(expression, context, 0);
}

void extract_variable_references(const Expression& expression, std::set<std::string>& names) {
  // Adds to the set it is given without clearing it, so calls for several expressions can share
  // one set.
  extract(expression, names, 0);
}

}  // namespace zazazizid::ast::validator
