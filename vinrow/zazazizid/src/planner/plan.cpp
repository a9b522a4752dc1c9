// The plan model: copies, debug renderings, the logical plan's operations, the translation of one
// path pattern, variable listings, row estimates and the rule-based physical translation.
#include "zazazizid/planner/plan.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <type_traits>

#include <fmt/format.h>

#include "base/log.hpp"
#include "planner/internal.hpp"
#include "zazazizid/ast/walk.hpp"
#include "zazazizid/lexer/debug_text.hpp"

namespace zazazizid::plan {

// Builds and transforms query plan trees: a path pattern becomes a logical tree, `LogicalPlan`
// methods put further operations at its root, and a rule-based conversion turns the result into
// physical nodes with row and cost estimates. Logical nodes own their inputs, so trees are
// assembled by moving subtrees into new nodes. The conversion handles inputs first, since a node's
// figures are mostly derived from them, and can either copy the logical tree or consume it.
// Visitors that branch on the node type handle rendering, variable listing and estimates.
template <class T>
static T deep(const T& x) {
  auto r = ast::deep_copy(x);
  if (!r) {
    // Unreachable for trees the parser builds (their nesting is bounded far below the copy's).
    base::log::error("vinrow::zazazizid::plan::logical", "plan copy failed: {}", r.error().message);
    // A failed copy stops the process, because callers such as the `Ast` copy constructor have no
    // return value through which to report it.
    std::abort();
  }
  return std::move(*r);
}

// Copying an `Ast` duplicates the whole tree, so a change to one copy does not show in the other.
template <class T>
Ast<T>::Ast(const Ast& o) : v(deep(o.v)) {}
// The copy is finished before `v` is assigned, so a source that sits inside the target's own tree
// is still read whole.
template <class T>
Ast<T>& Ast<T>::operator=(const Ast& o) {
  if (this != &o) v = deep(o.v);
  return *this;
}
// The copy operations are defined in this source file, so other translation units can link against
// them only for the types instantiated here. A further tree type that is copied through `Ast`
// needs its own line.
template struct Ast<ast::Expression>;
template struct Ast<ast::WithQuery>;
template struct Ast<ast::PathQuantifier>;
template struct Ast<ast::PathPattern>;
template struct Ast<ast::Edge>;

ast::Expression copy_expr(const ast::Expression& e) {
  // A literal of one value, the commonest property value, is its alternative copied as it stands;
  // only a list holds nodes that the tree walk copies.
  if (const auto* lit = e.get_if<ast::Literal>())
    return std::visit(
        [&e](const auto& a) -> ast::Expression {
          if constexpr (std::is_same_v<std::decay_t<decltype(a)>, ast::Literal::List>) return deep(e);
          else return ast::Literal(a);
        },
        lit->value);
  return deep(e);
}
// Substitutes a marker text when the tree cannot be rendered, so callers get a string in either
// case and need no error path.
std::string debug_expr(const ast::Expression& e) {
  auto r = ast::debug_string(e);
  return r ? std::move(*r) : std::string("<too deep>");
}

// ---- Debug rendering ----------------------------------------------------------------------------
namespace {
// Compile-time tests for the wrappers and containers that `Render` unfolds. Each is false by
// default and true through a partial specialisation. A map counts only when its keys are strings,
// which lets the map branch quote the keys directly.
template <class T>
struct IsOpt : std::false_type {};
template <class T>
struct IsOpt<std::optional<T>> : std::true_type {};
template <class T>
struct IsVec : std::false_type {};
template <class T>
struct IsVec<std::vector<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class V>
struct IsMap<std::map<std::string, V>> : std::true_type {};
template <class T>
struct IsOwn : std::false_type {};
template <class T>
struct IsOwn<Own<T>> : std::true_type {};
template <class T>
struct IsAst : std::false_type {};
template <class T>
struct IsAst<Ast<T>> : std::true_type {};
template <class T>
struct IsVariant : std::false_type {};
template <class... T>
struct IsVariant<std::variant<T...>> : std::true_type {};

// Appends a plan value as text to the caller's string, choosing the form by type and recursing
// into contents. Node structs fall through to the last branch, which prints `Name { field: value
// }` from `kName` and `each_field`; a new kind that offers both is printed without a change here.
struct Render {
  std::string& o;
  template <class T>
  void operator()(const T& x) {
    if constexpr (std::is_same_v<T, std::string>) {
      append_debug_quoted(o, x);
    } else if constexpr (std::is_same_v<T, bool>) {
      // This test has to come before the integral one: `std::is_integral` holds for bool too, and
      // the value would print as 1 or 0.
      o += x ? "true" : "false";
    } else if constexpr (std::is_same_v<T, double>) {
      append_debug_float(o, x);
    } else if constexpr (std::is_integral_v<T>) {
      o += std::to_string(x);
    } else if constexpr (std::is_enum_v<T>) {
      o += name_of(x);
    } else if constexpr (IsAst<T>::value) {
      auto r = ast::debug_string(x.v);
      o += r ? *r : std::string("<too deep>");
    } else if constexpr (IsOpt<T>::value) {
      if (!x) {
        o += "None";
      } else {
        // The wrapper is written out, so an optional count of 3 prints as `Some(3)` and cannot be
        // mistaken for a plain 3.
        o += "Some(";
        (*this)(*x);
        o += ')';
      }
    } else if constexpr (IsVec<T>::value) {
      o += '[';
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (i) o += ", ";
        (*this)(x[i]);
      }
      o += ']';
    } else if constexpr (IsMap<T>::value) {
      o += '{';
      bool first = true;
      for (const auto& [k, v] : x) {
        if (!first) o += ", ";
        first = false;
        append_debug_quoted(o, k);
        o += ": ";
        (*this)(v);
      }
      o += '}';
    } else if constexpr (IsOwn<T>::value) {
      (*this)(*x);
    } else if constexpr (IsVariant<T>::value) {
      std::visit([&](const auto& a) { (*this)(a); }, x);
    } else if constexpr (std::is_same_v<T, LogicalNode> || std::is_same_v<T, PhysicalNode>) {
      // The node wrapper adds no text of its own; the output starts with the name of the
      // alternative it holds.
      std::visit([&](const auto& a) { (*this)(a); }, x.v);
    } else {
      o += T::kName;
      bool any = false;
      x.each_field([&](std::string_view name, const auto& f) {
        // The first field opens the brace and later ones add a comma, so a node without fields
        // prints as its bare name.
        o += any ? ", " : " { ";
        any = true;
        o += name;
        o += ": ";
        (*this)(f);
      });
      if (any) o += " }";
    }
  }
};
}  // namespace

std::string debug_string(const LogicalNode& n) {
  std::string o;
  Render{o}(n);
  return o;
}
std::string debug_string(const PhysicalNode& n) {
  std::string o;
  Render{o}(n);
  return o;
}
// `kName` belongs to the alternative's type, so the visit needs only to know which kind is held
// and reads none of its fields.
std::string_view LogicalNode::kind_name() const {
  return std::visit([](const auto& a) { return std::decay_t<decltype(a)>::kName; }, v);
}
std::string_view PhysicalNode::kind_name() const {
  return std::visit([](const auto& a) { return std::decay_t<decltype(a)>::kName; }, v);
}

// ---- Expression helpers -------------------------------------------------------------------------
std::optional<AggregateFunction> aggregate_function_of(const ast::Expression& e) {
  const auto* call = e.get_if<ast::FunctionCall>();
  if (!call) return std::nullopt;
  return aggregate_function_of(*call);
}

// Names match in any letter case, and AVERAGE is accepted as another spelling of AVG.
std::optional<AggregateFunction> aggregate_function_of(const ast::FunctionCall& call) {
  std::string up = call.name;
  // The cast to unsigned char matters: `std::toupper` is undefined for a negative char other than
  // EOF, which non-ASCII bytes can be.
  for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (up == "COUNT") return AggregateFunction::Count;
  if (up == "SUM") return AggregateFunction::Sum;
  if (up == "AVG" || up == "AVERAGE") return AggregateFunction::Avg;
  if (up == "MIN") return AggregateFunction::Min;
  if (up == "MAX") return AggregateFunction::Max;
  if (up == "COLLECT") return AggregateFunction::Collect;
  return std::nullopt;
}

// Builds the condition `var.key = value` around its own copy of the value, so the filter does not
// depend on the pattern it was taken from.
ast::Expression property_equals(const std::string& var, const std::string& key, const ast::Expression& value) {
  return ast::Expression::binary(ast::Expression::property(var, key), ast::Operator::Equal, copy_expr(value));
}

ast::Expression is_labelled(const std::string& var, ast::LabelExpression labels) {
  return ast::IsPredicateExpression{.subject = ast::Expression::variable(var), .predicate_type = std::move(labels)};
}

// Wraps the label as one term with one factor, the smallest label expression, so a plain label
// test has the same form as one with alternatives.
ast::Expression has_label(const std::string& var, const std::string& label) {
  ast::LabelExpression labels;
  labels.terms.push_back(ast::LabelTerm{.factors = ast::nodes<ast::LabelFactor>(ast::LabelFactor::identifier(label))});
  return is_labelled(var, std::move(labels));
}

// ---- Logical plan operations --------------------------------------------------------------------
const VariableInfo* LogicalPlan::get_variable(const std::string& name) const {
  auto it = variables.find(name);
  return it == variables.end() ? nullptr : &it->second;
}

static LChild own(LogicalNode n) { return LChild(std::move(n)); }

// The old root is moved into the new node's input before the new node is assigned to `root`, so
// the tree grows upwards by one level. The `&&` means the method is called on a temporary or with
// `std::move`; the plan it was called on is spent and the returned one takes its place.
LogicalPlan LogicalPlan::apply_filter(ast::Expression c) && {
  root = logical::Filter{Expr(std::move(c)), own(std::move(root))};
  return std::move(*this);
}
LogicalPlan LogicalPlan::apply_projection(std::vector<ProjectExpression> e) && {
  root = logical::Project{std::move(e), own(std::move(root))};
  return std::move(*this);
}
// Picks the aggregate calls out of the item list and skips the other items. Each kept call carries
// over its alias and its DISTINCT mark, and becomes one entry of a single Aggregate node.
LogicalPlan LogicalPlan::apply_aggregation(std::vector<Expr> group_by, const std::vector<ProjectExpression>& items) && {
  std::vector<AggregateExpression> aggs;
  for (const auto& item : items) {
    auto f = aggregate_function_of(*item.expression);
    if (!f) continue;
    const auto& call = *item.expression->get_if<ast::FunctionCall>();
    // A call without arguments gets the constant 1, which gives COUNT something non-null to count
    // for each row. Where there are several arguments, the first is used.
    Expr arg = call.arguments.empty() ? Expr(ast::Expression::integer(1)) : Expr(copy_expr(call.arguments[0]));
    aggs.push_back(AggregateExpression{*f, std::move(arg), item.alias, call.distinct == ast::DistinctQualifier::Distinct});
  }
  root = logical::Aggregate{std::move(group_by), std::move(aggs), own(std::move(root))};
  return std::move(*this);
}
LogicalPlan LogicalPlan::apply_having(ast::Expression c) && {
  root = logical::Having{Expr(std::move(c)), own(std::move(root))};
  return std::move(*this);
}
LogicalPlan LogicalPlan::apply_sort(std::vector<SortExpression> keys) && {
  root = logical::Sort{std::move(keys), own(std::move(root))};
  return std::move(*this);
}
LogicalPlan LogicalPlan::apply_limit(std::uint64_t count, OptU64 offset) && {
  root = logical::Limit{count, offset, own(std::move(root))};
  return std::move(*this);
}
LogicalPlan LogicalPlan::apply_distinct() && {
  root = logical::Distinct{own(std::move(root))};
  return std::move(*this);
}
// Moves the other plan's variables in. If both plans know a name, the incoming entry replaces the
// present one.
static void merge_vars(LogicalPlan& into, LogicalPlan& from) {
  for (auto& [k, v] : from.variables) into.variables[k] = std::move(v);
}
// Each operand stays one input, left first, and nested unions are not flattened: (A union B) union
// C becomes a union whose first input is itself a union.
LogicalPlan LogicalPlan::apply_union(LogicalPlan other, bool all) && {
  std::vector<LogicalNode> inputs;
  inputs.push_back(std::move(root));
  inputs.push_back(std::move(other.root));
  root = logical::Union{std::move(inputs), all};
  merge_vars(*this, other);
  return std::move(*this);
}
LogicalPlan LogicalPlan::apply_intersect(LogicalPlan other, bool all) && {
  root = logical::Intersect{own(std::move(root)), own(std::move(other.root)), all};
  merge_vars(*this, other);
  return std::move(*this);
}
LogicalPlan LogicalPlan::apply_except(LogicalPlan other, bool all) && {
  root = logical::Except{own(std::move(root)), own(std::move(other.root)), all};
  merge_vars(*this, other);
  return std::move(*this);
}
LogicalPlan LogicalPlan::apply_exists_subquery(LogicalPlan sub, Texts outer) && {
  root = logical::ExistsSubquery{own(std::move(sub.root)), std::move(outer)};
  merge_vars(*this, sub);
  return std::move(*this);
}
LogicalPlan LogicalPlan::apply_not_exists_subquery(LogicalPlan sub, Texts outer) && {
  root = logical::NotExistsSubquery{own(std::move(sub.root)), std::move(outer)};
  merge_vars(*this, sub);
  return std::move(*this);
}
LogicalPlan LogicalPlan::apply_scalar_subquery(LogicalPlan sub, Texts outer) && {
  root = logical::ScalarSubquery{own(std::move(sub.root)), std::move(outer)};
  merge_vars(*this, sub);
  return std::move(*this);
}
LogicalPlan LogicalPlan::apply_in_subquery(ast::Expression e, LogicalPlan sub, Texts outer) && {
  root = logical::InSubquery{Expr(std::move(e)), own(std::move(sub.root)), std::move(outer)};
  merge_vars(*this, sub);
  return std::move(*this);
}
LogicalPlan LogicalPlan::apply_not_in_subquery(ast::Expression e, LogicalPlan sub, Texts outer) && {
  root = logical::NotInSubquery{Expr(std::move(e)), own(std::move(sub.root)), std::move(outer)};
  merge_vars(*this, sub);
  return std::move(*this);
}

// ---- One path pattern ---------------------------------------------------------------------------
std::optional<PropMap> property_map(const std::optional<ast::PropertyMap>& props) {
  if (!props) return std::nullopt;
  PropMap m;
  for (const auto& p : props->properties) m.insert_or_assign(p.key, Expr(copy_expr(p.value)));
  return m;
}

// A node pattern's label alternatives, tested as `var IS ...` right above what binds `var`: over a
// scan, the scan reads that condition's labels through their index.
static LogicalNode label_alternatives(LogicalNode current, const std::string& var, const ast::Node& node) {
  if (!node.label_alternatives) return current;
  return logical::Filter{Expr(is_labelled(var, deep(*node.label_alternatives))), own(std::move(current))};
}

// Labels and properties travel inside the scan node; only label alternatives need a filter above
// it.
static LogicalNode scan_node(const std::string& var, const ast::Node& node) {
  return label_alternatives(logical::NodeScan{var, node.labels, property_map(node.properties)}, var, node);
}

// Filters for the labels and property constraints of a node reached by a hop.
static LogicalNode constrain_node(LogicalNode current, const std::string& var, const ast::Node& node) {
  current = label_alternatives(std::move(current), var, node);
  if (node.properties)
    for (const auto& p : node.properties->properties)
      current = logical::Filter{Expr(property_equals(var, p.key, p.value)), own(std::move(current))};
  for (const auto& label : node.labels) current = logical::Filter{Expr(has_label(var, label)), own(std::move(current))};
  return current;
}

// The caller supplies the target's name, because the name generated for an anonymous node depends
// on its position in the pattern.
static PathElement hop(const ast::Edge& e, std::string node_variable) {
  std::optional<Ast<ast::PathQuantifier>> q;
  if (e.quantifier) q = Ast<ast::PathQuantifier>(deep(*e.quantifier));
  return PathElement{e.identifier, std::move(node_variable), e.labels, e.direction, std::move(q)};
}

// Chooses between two shapes. A path type other than Walk turns the pattern into one traversal
// over a scan of its first node; otherwise the pattern is read from left to right as a chain of
// separate hops. Bad patterns come back as an error text, not as an exception.
std::expected<LogicalNode, std::string> LogicalPlan::from_path_pattern(const ast::PathPattern& pattern,
                                                                       std::size_t pattern_index) {
  const auto& el = pattern.elements;
  const std::size_t n = el.size();
  if (n == 0) return std::unexpected(std::string("Empty path pattern"));
  // Keeps generated names apart between patterns: the node at position 2 is `_node_2` in the first
  // pattern and `_p1_node_2` in the second.
  const std::string prefix = pattern_index == 0 ? std::string() : fmt::format("_p{}", pattern_index);
  auto node_at = [&](std::size_t i) { return el[i].get_if<ast::Node>(); };
  auto edge_at = [&](std::size_t i) { return el[i].get_if<ast::Edge>(); };
  auto node_name = [&](std::size_t i) {
    const auto* nd = node_at(i);
    return nd && nd->identifier ? *nd->identifier : fmt::format("{}_node_{}", prefix, i);
  };

  const bool traversal = pattern.path_type && *pattern.path_type != ast::PathType::Walk;
  if (traversal) {
    // Both ends are dereferenced below for their names and constraints, so a pattern that begins
    // or ends with an edge has to be refused first.
    if (!node_at(0) || !node_at(n - 1)) return std::unexpected(std::string("Pattern must start and end with nodes"));
    const auto* first = node_at(0);
    const auto* last = node_at(n - 1);
    std::string from = first->identifier ? *first->identifier : prefix + "_start_node";
    std::string to = last->identifier ? *last->identifier : prefix + "_end_node";
    // A pattern of one node starts and ends at the same place. Without this line an anonymous node
    // would get two different generated names.
    if (n == 1) to = from;
    // Every hop counts, the one into the last node included.
    std::vector<PathElement> hops;
    // Remembers the position and name of each node reached, so that its constraints can be added
    // once the traversal node exists.
    std::vector<std::pair<std::size_t, std::string>> reached;
    // The bound leaves room for the node after an edge. In node-edge-node-edge-node, i takes the
    // values 1 and 3 and stops at 5; two hops are recorded, and the second ends at `to`.
    for (std::size_t i = 1; i + 1 < n;) {
      if (edge_at(i) && node_at(i + 1)) {
        std::string var = i + 1 == n - 1 ? to : node_name(i + 1);
        hops.push_back(hop(*edge_at(i), var));
        reached.emplace_back(i + 1, std::move(var));
        i += 2;
      } else {
        i += 1;
      }
    }
    LogicalNode cur = logical::PathTraversal{*pattern.path_type, from, to, std::move(hops),
                                             own(scan_node(from, *first))};
    // The filters go above the traversal because it is what binds the names they test.
    for (const auto& [pos, var] : reached) cur = constrain_node(std::move(cur), var, *node_at(pos));
    return cur;
  }

  // Stays empty until the first node has been scanned; from then on each hop or filter wraps what
  // is already there.
  std::optional<LogicalNode> current;
  // Advancing by two after a hop makes the node just reached the start of the next one. For
  // a-e-b-f-c the positions handled are 0, 2 and 4: a scan of a with a hop to b, a hop from b to
  // c, and nothing more at c.
  for (std::size_t i = 0; i < n;) {
    if (edge_at(i)) {
      ++i;
      continue;
    }
    const auto* nd = node_at(i);
    if (!current) current = scan_node(node_name(i), *nd);
    if (i + 2 < n && edge_at(i + 1) && node_at(i + 2)) {
      const auto& e = *edge_at(i + 1);
      std::string from = node_name(i);
      std::string to = node_name(i + 2);
      if (e.quantifier) {
        // A quantified hop repeats: it is a traversal of its own.
        std::vector<PathElement> hops;
        hops.push_back(hop(e, to));
        current = logical::PathTraversal{ast::PathType::Walk, from, to, std::move(hops), own(std::move(*current))};
      } else {
        current = logical::Expand{from, e.identifier, to, e.labels, e.direction, property_map(e.properties),
                                  own(std::move(*current))};
      }
      // Constraints are added right after their hop, so they sit below the next hop and cut down
      // the rows it starts from.
      current = constrain_node(std::move(*current), to, *node_at(i + 2));
      i += 2;
    } else {
      ++i;
    }
  }
  // Still empty here means that no node was found to scan.
  if (!current) return std::unexpected(std::string("Failed to create logical plan from pattern"));
  return std::move(*current);
}

// ---- Variables and estimates --------------------------------------------------------------------
static void append(Texts& out, const Texts& more) { out.insert(out.end(), more.begin(), more.end()); }

// Lists the names found in the tree and may repeat them: an expand adds its start again although
// its input has usually bound it already. Callers that need distinct names build a set, as
// `join_keys` does. Projections and aggregates pass on their input's names without adding aliases,
// and kinds with no branch here give an empty list.
Texts LogicalNode::get_variables() const {
  using namespace logical;
  Texts out;
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, NodeScan> || std::is_same_v<T, EdgeScan>) {
          out.push_back(a.variable);
        } else if constexpr (std::is_same_v<T, Expand>) {
          out = a.input->get_variables();
          out.push_back(a.from_variable);
          if (a.edge_variable) out.push_back(*a.edge_variable);
          out.push_back(a.to_variable);
        } else if constexpr (std::is_same_v<T, PathTraversal>) {
          out = a.input->get_variables();
          out.push_back(a.from_variable);
          out.push_back(a.to_variable);
          for (const auto& e : a.path_elements) {
            out.push_back(e.node_variable);
            if (e.edge_variable) out.push_back(*e.edge_variable);
          }
        } else if constexpr (std::is_same_v<T, Filter> || std::is_same_v<T, Project> || std::is_same_v<T, Aggregate> ||
                             std::is_same_v<T, Having> || std::is_same_v<T, Sort> || std::is_same_v<T, Distinct> ||
                             std::is_same_v<T, Limit> || std::is_same_v<T, GenericFunction>) {
          out = a.input->get_variables();
        } else if constexpr (std::is_same_v<T, Join> || std::is_same_v<T, Intersect> || std::is_same_v<T, Except>) {
          out = a.left->get_variables();
          append(out, a.right->get_variables());
        } else if constexpr (std::is_same_v<T, Union>) {
          for (const auto& i : a.inputs) append(out, i.get_variables());
        } else if constexpr (std::is_same_v<T, ExistsSubquery> || std::is_same_v<T, NotExistsSubquery> ||
                             std::is_same_v<T, ScalarSubquery> || std::is_same_v<T, InSubquery> ||
                             std::is_same_v<T, NotInSubquery>) {
          out = a.subquery->get_variables();
          append(out, a.outer_variables);
        } else if constexpr (std::is_same_v<T, WithQuery>) {
          // Names are read straight from the parsed query: for each segment the identifiers in its
          // patterns and the aliases of its WITH clause, then the aliases of the final RETURN.
          // Items without an alias add nothing.
          const auto& q = *a.original_query;
          for (const auto& seg : q.segments) {
            for (const auto& p : seg.match_clause.patterns)
              for (const auto& e : p.elements) {
                if (const auto* nd = e.template get_if<ast::Node>(); nd && nd->identifier) out.push_back(*nd->identifier);
                if (const auto* ed = e.template get_if<ast::Edge>(); ed && ed->identifier) out.push_back(*ed->identifier);
              }
            if (seg.with_clause)
              for (const auto& it : seg.with_clause->items)
                if (it.alias) out.push_back(*it.alias);
          }
          for (const auto& it : q.final_return.items)
            if (it.alias) out.push_back(*it.alias);
        } else if constexpr (std::is_same_v<T, Unwind>) {
          out.push_back(a.variable);
          if (a.input) append(out, (*a.input)->get_variables());
        }
      },
      v);
  return out;
}

// Applies fixed rules of thumb instead of stored statistics. A filter over an expand over a node
// scan goes from 1000 to 5000 to 2500 rows. Integer division rounds down, so a small input can end
// at 0.
std::uint64_t LogicalNode::estimate_cardinality() const {
  using namespace logical;
  return std::visit(
      [](const auto& a) -> std::uint64_t {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, NodeScan>) return 1000;
        else if constexpr (std::is_same_v<T, EdgeScan>) return 5000;
        else if constexpr (std::is_same_v<T, Expand>) return 5 * a.input->estimate_cardinality();
        else if constexpr (std::is_same_v<T, PathTraversal>) {
          // Indexed by the numeric value of `path_type`, so the enum's values must stay within 0
          // to 3, and their order decides which factor applies.
          const std::uint64_t f[] = {20, 15, 10, 5};
          return a.input->estimate_cardinality() * f[static_cast<int>(a.path_type)];
        } else if constexpr (std::is_same_v<T, Filter> || std::is_same_v<T, Distinct>)
          return a.input->estimate_cardinality() / 2;
        else if constexpr (std::is_same_v<T, Project> || std::is_same_v<T, Sort>)
          return a.input->estimate_cardinality();
        else if constexpr (std::is_same_v<T, Join>)
          return a.left->estimate_cardinality() * a.right->estimate_cardinality() / 100;
        else if constexpr (std::is_same_v<T, Union>) {
          std::uint64_t s = 0;
          for (const auto& i : a.inputs) s += i.estimate_cardinality();
          return s;
        } else if constexpr (std::is_same_v<T, Aggregate>) return a.input->estimate_cardinality() / 10;
        else if constexpr (std::is_same_v<T, Having>) return a.input->estimate_cardinality() / 3;
        else if constexpr (std::is_same_v<T, Limit>) return std::min(a.input->estimate_cardinality(), a.count);
        else if constexpr (std::is_same_v<T, GenericFunction>) return 1;
        else if constexpr (std::is_same_v<T, Intersect>)
          return std::min(a.left->estimate_cardinality(), a.right->estimate_cardinality());
        else if constexpr (std::is_same_v<T, Except>) {
          // The counts are unsigned, so 100 rows minus 400 has to be caught and set to 0; plain
          // subtraction would wrap to a huge number.
          const auto l = a.left->estimate_cardinality(), r = a.right->estimate_cardinality();
          return r >= l ? 0 : l - r;
        } else if constexpr (std::is_same_v<T, ExistsSubquery> || std::is_same_v<T, ScalarSubquery>)
          return a.subquery->estimate_cardinality() != 0 ? 1 : 0;
        else if constexpr (std::is_same_v<T, NotExistsSubquery>) return a.subquery->estimate_cardinality() == 0 ? 1 : 0;
        else if constexpr (std::is_same_v<T, InSubquery>) return std::min<std::uint64_t>(a.subquery->estimate_cardinality(), 1000);
        else if constexpr (std::is_same_v<T, NotInSubquery>) return a.subquery->estimate_cardinality() == 0 ? 1000 : 100;
        else if constexpr (std::is_same_v<T, WithQuery>) return 100;
        else if constexpr (std::is_same_v<T, Unwind>) return a.input ? 10 * (*a.input)->estimate_cardinality() : 10;
        else if constexpr (std::is_same_v<T, Insert>) return a.patterns.size();
        else return 1;
      },
      v);
}

// ---- Physical nodes -----------------------------------------------------------------------------
std::uint64_t PhysicalNode::estimated_rows() const {
  return std::visit(
      [](const auto& a) -> std::uint64_t {
        if constexpr (requires { a.estimated_ops; }) return a.estimated_ops;
        else return a.estimated_rows;
      },
      v);
}
double PhysicalNode::estimated_cost() const {
  return std::visit([](const auto& a) { return a.estimated_cost; }, v);
}

// Looks the category up by position, so the table has to list the kinds in exactly the variant's
// order.
PhysicalOperator PhysicalNode::category() const {
  using P = PhysicalOperator;
  static constexpr P kByKind[] = {
      P::Scan,     P::Scan,     P::Scan,     P::Join,      P::Join,      P::Join,       P::Filter,
      P::Project,  P::Join,     P::Join,     P::Join,      P::SetOperation, P::SetOperation, P::SetOperation,
      P::Aggregate, P::Aggregate, P::Filter, P::Sort,      P::Sort,      P::Sort,       P::Limit,
      P::Aggregate, P::Subquery, P::Subquery, P::Subquery, P::Subquery,  P::Subquery,   P::WithQuery,
      P::Unwind,   P::GraphIndexScan, P::IndexJoin, P::Insert, P::Update, P::Delete,   P::SingleRow};
  // Stops the build when a kind is added without a table entry. It compares sizes only, so two
  // entries in the wrong order would pass.
  static_assert(std::size(kByKind) == std::variant_size_v<Variant>);
  return kByKind[v.index()];
}

// Lists a node before its inputs, depth first. A sort over a filter over a scan gives Sort,
// Filter, Scan.
std::vector<PhysicalOperator> PhysicalNode::get_operators() const {
  using namespace physical;
  std::vector<PhysicalOperator> out{category()};
  auto add = [&](const PhysicalNode& c) {
    auto more = c.get_operators();
    out.insert(out.end(), more.begin(), more.end());
  };
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        // The order of the branches matters. This empty one catches the three kinds before the
        // general `a.input` test, so they are listed without what lies beneath them.
        if constexpr (std::is_same_v<T, Having> || std::is_same_v<T, Update> || std::is_same_v<T, Delete>) {
        } else if constexpr (std::is_same_v<T, Unwind>) {
          // Unwind's input is optional and needs a second dereference, so it must be handled
          // before the general branch, which expects a plain child.
          if (a.input) add(**a.input);
        } else if constexpr (requires { a.input; }) {
          add(*a.input);
        } else if constexpr (std::is_same_v<T, HashJoin>) {
          add(*a.build);
          add(*a.probe);
        } else if constexpr (requires { a.left; }) {
          add(*a.left);
          add(*a.right);
        } else if constexpr (std::is_same_v<T, UnionAll>) {
          for (const auto& i : a.inputs) add(i);
        } else if constexpr (requires { a.subplan; }) {
          add(*a.subplan);
        }
      },
      v);
  return out;
}

// ---- Rule-based translation ---------------------------------------------------------------------
static std::uint64_t plan_trunc_u64(double x) {
  // The negated comparison also catches NaN, which becomes 0 together with zero and negative
  // estimates.
  if (!(x > 0)) return 0;
  // As a double this literal is 2^64, the first value too large for the result type. Casting it or
  // anything above would be undefined behaviour.
  if (x >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(x);
}
// r × log2(r), taken as 0 for an input estimated at no rows.
static double rlog(std::uint64_t r) { return r == 0 ? 0.0 : std::log2(static_cast<double>(r)) * static_cast<double>(r); }

static PChild pown(PhysicalNode n) { return PChild(std::move(n)); }

// Like the two helpers after it, this one reads through a const reference, so the items are copied
// even when the rest of the logical tree is being moved out.
static std::vector<ProjectionItem> project_items(const std::vector<ProjectExpression>& e) {
  std::vector<ProjectionItem> out;
  for (const auto& x : e) out.push_back({x.expression, x.alias, OutputType::String});
  return out;
}
static std::vector<AggregateItem> aggregate_items(const std::vector<AggregateExpression>& e) {
  std::vector<AggregateItem> out;
  for (const auto& x : e) out.push_back({x.function, x.expression, x.alias, OutputType::Float, x.distinct});
  return out;
}
static std::vector<SortItem> sort_items(const std::vector<SortExpression>& e) {
  std::vector<SortItem> out;
  for (const auto& x : e) out.push_back({x.expression, x.ascending, x.nulls_first});
  return out;
}

// Builds two key lists matched by position: `left[i]` is for the left input, `right[i]` for the
// right. Shared join variables come first, then equalities from the condition. With a on the left
// and b on the right, `a.id = b.id AND a.x > 3` gives the single pair a.id and b.id. The condition
// itself is not changed, so the second test is not lost.
JoinKeys join_keys(const logical::Join& j) {
  JoinKeys k;
  for (const auto& v : j.join_variables) {
    k.left.push_back(Expr(ast::Expression::variable(v)));
    k.right.push_back(Expr(ast::Expression::variable(v)));
  }
  if (!j.condition) return k;
  const Texts lv = j.left->get_variables(), rv = j.right->get_variables();
  const std::set<std::string> left(lv.begin(), lv.end()), right(rv.begin(), rv.end());
  auto within = [](const ast::Expression& e, const std::set<std::string>& side) {
    std::set<std::string> names;
    // An expression without variables is refused, or `a.x = 5` could yield a key that ties nothing
    // to the other side. One that the walk does not fully understand is refused too, since its
    // list of names may be incomplete.
    if (!expression_variables(e, names) || names.empty()) return false;
    return std::all_of(names.begin(), names.end(), [&](const std::string& n) { return side.contains(n); });
  };
  std::vector<const ast::Expression*> conj;
  conjuncts(**j.condition, conj);
  for (const auto* c : conj) {
    // Other comparisons, and equalities that mix both inputs on one side, give no key and remain
    // part of the condition alone.
    const auto* b = c->get_if<ast::BinaryExpression>();
    if (!b || b->operator_ != ast::Operator::Equal || !b->left || !b->right) continue;
    if (within(*b->left, left) && within(*b->right, right)) {
      k.left.push_back(Expr(copy_expr(*b->left)));
      k.right.push_back(Expr(copy_expr(*b->right)));
    } else if (within(*b->left, right) && within(*b->right, left)) {
      // The equality was written the other way round, as in `b.id = a.id`, so its operands are
      // swapped to keep each key in the list of its own input.
      k.left.push_back(Expr(copy_expr(*b->right)));
      k.right.push_back(Expr(copy_expr(*b->left)));
    }
  }
  return k;
}

// A field of the logical node: moved out when the conversion consumes the logical tree, else copied.
template <bool Move, class T>
auto take(T& x) -> std::remove_const_t<T> {
  if constexpr (Move && !std::is_const_v<T>)
    return std::move(x);
  else
    return x;
}

// One body serves both modes: with Move the node is mutable and `take` moves its fields into the
// physical tree, without it they are copied. Since both come from the same rules, the choice of
// algorithm and the estimates do not depend on the mode.
template <bool Move>
PhysicalNode convert(std::conditional_t<Move, LogicalNode&, const LogicalNode&> node) {
  using namespace logical;
  namespace P = physical;
  return std::visit(
      [](auto& a) -> PhysicalNode {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, NodeScan>) {
          // A pinned text is looked up through the index of property texts: about one row.
          if (pins_text(a.properties)) return P::NodeIndexScan{take<Move>(a.variable), take<Move>(a.labels), take<Move>(a.properties), 1, 1.0};
          // Node scans have three prices: 1 row at 1.0 for a pinned property, 100 rows at 50.0
          // with labels, 1000 rows at 100.0 otherwise. The pinned case is tested first, so it also
          // applies when labels are present.
          if (!a.labels.empty())
            return P::NodeIndexScan{take<Move>(a.variable), take<Move>(a.labels), take<Move>(a.properties), 100, 50.0};
          return P::NodeSeqScan{take<Move>(a.variable), take<Move>(a.labels), take<Move>(a.properties), 1000, 100.0};
        } else if constexpr (std::is_same_v<T, EdgeScan>) {
          return P::EdgeSeqScan{take<Move>(a.variable), take<Move>(a.labels), take<Move>(a.properties), 5000, 500.0};
        } else if constexpr (std::is_same_v<T, Expand>) {
          PhysicalNode in = convert<Move>(*a.input);
          // An input of 100 rows gives 500 rows at cost 100.0.
          const std::uint64_t r = in.estimated_rows(), rows = 5 * r;
          const double cost = 0.2 * static_cast<double>(rows);
          P::IndexedExpand e{take<Move>(a.from_variable), take<Move>(a.edge_variable), take<Move>(a.to_variable),
                             take<Move>(a.edge_labels),   a.direction,                 take<Move>(a.properties),
                             pown(std::move(in)),         rows,                        cost};
          // Up to and including 10000 input rows the indexed form is kept. Above that, the fields
          // already gathered are moved into a hash expand with the same rows and cost.
          if (r <= 10000) return e;
          return hash_expand_of(std::move(e), cost);
        } else if constexpr (std::is_same_v<T, PathTraversal>) {
          PhysicalNode in = convert<Move>(*a.input);
          const std::uint64_t rows = 10 * in.estimated_rows();
          // The weight starts at 1 and grows with the enum's numeric value. For value 1 and an
          // input of 100 rows at cost 50, this gives 1000 rows and 2 × 1000 × 0.1 + 50 = 250.
          const double f = 1.0 + static_cast<int>(a.path_type);
          const double cost = f * static_cast<double>(rows) * 0.1 + in.estimated_cost();
          return P::PathTraversal{a.path_type,
                                  take<Move>(a.from_variable),
                                  take<Move>(a.to_variable),
                                  take<Move>(a.path_elements),
                                  pown(std::move(in)),
                                  rows,
                                  cost};
        } else if constexpr (std::is_same_v<T, Filter>) {
          PhysicalNode in = convert<Move>(*a.input);
          // Rows and cost are saved before the return because braced initialisers run from left to
          // right: anything read after `pown(std::move(in))` would come from a node already moved
          // away. The branches below follow the same order.
          const auto r = in.estimated_rows();
          const double c = in.estimated_cost();
          // An input of 1000 rows at cost 100 becomes 500 rows at cost 110.
          return P::Filter{take<Move>(a.condition), pown(std::move(in)), 0.5, plan_trunc_u64(static_cast<double>(r) * 0.5),
                           static_cast<double>(r) * 0.01 + c};
        } else if constexpr (std::is_same_v<T, Project>) {
          PhysicalNode in = convert<Move>(*a.input);
          const auto r = in.estimated_rows();
          const double c = in.estimated_cost();
          return P::Project{project_items(a.expressions), pown(std::move(in)), r, c + static_cast<double>(r) * 0.005};
        } else if constexpr (std::is_same_v<T, Join>) {
          JoinKeys k = join_keys(a);  // before the inputs are converted (and, when consuming, emptied)
          PhysicalNode l = convert<Move>(*a.left);
          PhysicalNode r = convert<Move>(*a.right);
          const std::uint64_t L = l.estimated_rows(), R = r.estimated_rows();
          const double cost = l.estimated_cost() + r.estimated_cost() + static_cast<double>(L * R) * 0.001;
          std::uint64_t rows;
          // Take L = 2000 and R = 100, so L × R / 1000 is 200. An inner join gives 200 rows; a
          // left outer join is raised to 2000, since each left row survives; a right outer join
          // stays at 200; a full outer join gives 2100 and a cross join 200000. The remaining
          // kinds are taken to keep half of the left side.
          switch (a.join_type) {
            case JoinType::Inner:
              rows = L * R / 1000;
              break;
            case JoinType::LeftOuter:
              rows = std::max(L * R / 1000, L);
              break;
            case JoinType::RightOuter:
              rows = std::max(L * R / 1000, R);
              break;
            case JoinType::FullOuter:
              rows = L + R;
              break;
            case JoinType::Cross:
              rows = L * R;
              break;
            default:
              rows = L / 2;
              break;
          }
          // The order of the tests decides the algorithm: sort-merge when both sides exceed 10000
          // rows, then a hash join when the right side is strictly smaller, and nested loops for
          // the rest, equal sizes included.
          if (L > 10000 && R > 10000)
            return P::SortMergeJoin{a.join_type,
                                    std::move(k.left),
                                    std::move(k.right),
                                    pown(std::move(l)),
                                    pown(std::move(r)),
                                    take<Move>(a.condition),
                                    rows,
                                    cost};
          // The inputs are handed over in reverse, right before left, and the key lists are
          // swapped with them so that each list still belongs to its input.
          if (R < L)
            return P::HashJoin{a.join_type,
                               take<Move>(a.condition),
                               std::move(k.right),
                               std::move(k.left),
                               pown(std::move(r)),
                               pown(std::move(l)),
                               rows,
                               cost};
          return P::NestedLoopJoin{a.join_type,
                                   take<Move>(a.condition),
                                   pown(std::move(l)),
                                   pown(std::move(r)),
                                   std::move(k.left),
                                   std::move(k.right),
                                   rows,
                                   cost};
        } else if constexpr (std::is_same_v<T, Union>) {
          std::vector<PhysicalNode> inputs;
          std::uint64_t rows = 0;
          double cost = 0;
          for (auto& i : a.inputs) {
            // The figures are read back from the stored element, which is the only place the
            // converted input now lives.
            inputs.push_back(convert<Move>(i));
            rows += inputs.back().estimated_rows();
            cost += inputs.back().estimated_cost();
          }
          return P::UnionAll{std::move(inputs), a.all, rows, cost + static_cast<double>(rows) * 0.1};
        } else if constexpr (std::is_same_v<T, Aggregate>) {
          PhysicalNode in = convert<Move>(*a.input);
          const auto r = in.estimated_rows();
          const double cost = in.estimated_cost() + static_cast<double>(r) * 0.05;
          // Without grouping there is one result row, even for an empty input. With grouping a
          // tenth is assumed, so fewer than ten rows round down to 0.
          const std::uint64_t rows = a.group_by.empty() ? 1 : r / 10;
          if (r > 10000)
            return P::HashAggregate{take<Move>(a.group_by), aggregate_items(a.aggregates), pown(std::move(in)), rows,
                                    cost};
          return P::SortAggregate{take<Move>(a.group_by), aggregate_items(a.aggregates), pown(std::move(in)), rows,
                                  cost};
        } else if constexpr (std::is_same_v<T, Having>) {
          PhysicalNode in = convert<Move>(*a.input);
          const auto r = in.estimated_rows();
          const double c = in.estimated_cost();
          return P::Having{take<Move>(a.condition), pown(std::move(in)), plan_trunc_u64(static_cast<double>(r) * 0.3),
                           static_cast<double>(r) * 0.02 + c};
        } else if constexpr (std::is_same_v<T, Sort>) {
          PhysicalNode in = convert<Move>(*a.input);
          const auto r = in.estimated_rows();
          const double cost = in.estimated_cost() + rlog(r) * 0.001;
          // The algorithm changes above 100000 rows but the price formula does not. Sorting 1024
          // rows adds 10.24 to the input's cost.
          if (r <= 100000) return P::InMemorySort{sort_items(a.expressions), pown(std::move(in)), r, cost};
          return P::ExternalSort{sort_items(a.expressions), pown(std::move(in)), r, cost};
        } else if constexpr (std::is_same_v<T, Distinct>) {
          PhysicalNode in = convert<Move>(*a.input);
          const auto r = in.estimated_rows();
          const double c = in.estimated_cost();
          return P::Distinct{pown(std::move(in)), r / 2, c + static_cast<double>(r) * 0.01};
        } else if constexpr (std::is_same_v<T, Limit>) {
          PhysicalNode in = convert<Move>(*a.input);
          const auto r = in.estimated_rows();
          // Rows left after the offset, held at 0 when the offset reaches past the end. With 1000
          // input rows, offset 950 and count 100, k is 50 and so is `rows`.
          const std::uint64_t k = a.offset ? (r > *a.offset ? r - *a.offset : 0) : r;
          const std::uint64_t rows = std::min(k, a.count);
          // Only the share of the input that is kept gets charged: 50 rows of 1000 cost a
          // twentieth of the input. The minimum of 1 avoids dividing by zero when no rows are
          // expected.
          const double cost =
              in.estimated_cost() * (static_cast<double>(rows) / static_cast<double>(std::max<std::uint64_t>(r, 1)));
          return P::Limit{a.count, a.offset, pown(std::move(in)), rows, cost};
        } else if constexpr (std::is_same_v<T, GenericFunction>) {
          PhysicalNode in = convert<Move>(*a.input);
          const double cost = in.estimated_cost() + 2.0 * static_cast<double>(a.arguments.size());
          return P::GenericFunction{take<Move>(a.function_name), take<Move>(a.arguments), pown(std::move(in)), 1, cost};
        } else if constexpr (std::is_same_v<T, Intersect> || std::is_same_v<T, Except>) {
          PhysicalNode l = convert<Move>(*a.left);
          PhysicalNode r = convert<Move>(*a.right);
          const auto L = l.estimated_rows(), R = r.estimated_rows();
          // For Except, subtracting the smaller of the two counts keeps the unsigned result from
          // wrapping: L = 100 and R = 400 gives 100 - 100 = 0.
          const std::uint64_t rows = std::is_same_v<T, Intersect> ? std::min(L, R) : L - std::min(L, R);
          const double cost = l.estimated_cost() + r.estimated_cost() + static_cast<double>(rows) * 0.5;
          if constexpr (std::is_same_v<T, Intersect>)
            return P::Intersect{pown(std::move(l)), pown(std::move(r)), a.all, rows, cost};
          else
            return P::Except{pown(std::move(l)), pown(std::move(r)), a.all, rows, cost};
        } else if constexpr (std::is_same_v<T, ExistsSubquery> || std::is_same_v<T, NotExistsSubquery>) {
          PhysicalNode s = convert<Move>(*a.subquery);
          const auto rows = s.estimated_rows();
          // EXISTS and NOT EXISTS share one price, the subquery's cost plus 10, and differ only in
          // the node built.
          const double cost = s.estimated_cost() + 10.0;
          if constexpr (std::is_same_v<T, ExistsSubquery>)
            return P::ExistsSubquery{pown(std::move(s)), rows, cost, true};
          else
            return P::NotExistsSubquery{pown(std::move(s)), rows, cost, true};
        } else if constexpr (std::is_same_v<T, InSubquery> || std::is_same_v<T, NotInSubquery>) {
          PhysicalNode s = convert<Move>(*a.subquery);
          const auto rows = s.estimated_rows();
          const double cost = s.estimated_cost() + static_cast<double>(rows) * 0.1;
          if constexpr (std::is_same_v<T, InSubquery>)
            return P::InSubquery{take<Move>(a.expression), pown(std::move(s)), rows, cost};
          else
            return P::NotInSubquery{take<Move>(a.expression), pown(std::move(s)), rows, cost};
        } else if constexpr (std::is_same_v<T, ScalarSubquery>) {
          PhysicalNode s = convert<Move>(*a.subquery);
          const double cost = s.estimated_cost() + 5.0;
          return P::ScalarSubquery{pown(std::move(s)), 1, cost};
        } else if constexpr (std::is_same_v<T, WithQuery>) {
          // The query is carried along as a parsed tree and its segments are not converted here,
          // so the estimates are constants.
          return P::WithQuery{take<Move>(a.original_query), 100, 50.0};
        } else if constexpr (std::is_same_v<T, Unwind>) {
          std::optional<PChild> in;
          // An Unwind may stand without an input. The first `*` opens the optional, the second
          // reaches the node. The estimate is 10 rows at 5.0 with or without one.
          if (a.input) in = pown(convert<Move>(**a.input));
          return P::Unwind{take<Move>(a.expression), take<Move>(a.variable), std::move(in), 10, 5.0};
        } else if constexpr (std::is_same_v<T, Insert>) {
          std::vector<NodeCreation> nodes;
          std::vector<EdgeCreation> edges;
          // Sorts the patterns into two lists. Order is kept within nodes and within edges, but
          // not between the two groups.
          for (auto& p : a.patterns) {
            if (auto* n = std::get_if<CreateNode>(&p))
              nodes.push_back({take<Move>(n->storage_id), take<Move>(n->labels), take<Move>(n->properties)});
            else {
              auto& e = std::get<CreateEdge>(p);
              edges.push_back({take<Move>(e.storage_id), take<Move>(e.from_node_id), take<Move>(e.to_node_id), take<Move>(e.label),
                               take<Move>(e.properties)});
            }
          }
          // Each element counts as one operation: two nodes and one edge make 3 operations at cost
          // 6.0.
          const std::uint64_t ops = nodes.size() + edges.size();
          return P::Insert{std::move(nodes), std::move(edges), ops, static_cast<double>(ops) * 2.0};
        } else if constexpr (std::is_same_v<T, Update>) {
          PhysicalNode in = convert<Move>(*a.input);
          const auto r = in.estimated_rows();
          const double c = in.estimated_cost();
          return P::Update{take<Move>(a.target_variable), take<Move>(a.properties), pown(std::move(in)), r,
                           c + static_cast<double>(r) * 1.5};
        } else if constexpr (std::is_same_v<T, Delete>) {
          PhysicalNode in = convert<Move>(*a.input);
          const auto r = in.estimated_rows();
          const double c = in.estimated_cost();
          // For 100 input rows, a plain delete adds 200 to the input's cost and a detaching one
          // adds 300.
          return P::Delete{take<Move>(a.target_variables), a.detach, pown(std::move(in)), r,
                           c + (a.detach ? 3.0 : 2.0) * static_cast<double>(r)};
        } else {
          // A logical kind without a branch above ends here as a one-row source at almost no cost.
          return P::SingleRow{1, 0.001};
        }
      },
      node.v);
}

// Leaves the logical tree intact, at the price of copying its fields.
PhysicalNode PhysicalPlan::convert_logical_node(const LogicalNode& node) { return convert<false>(node); }
// Empties the logical tree while converting. Afterwards the node may be destroyed or assigned to,
// but its contents must not be relied on.
PhysicalNode PhysicalPlan::consume_logical_node(LogicalNode&& node) { return convert<true>(node); }

// Turns a prepared indexed expand into its hash form. The row estimate and the input carry over,
// while the price comes from the caller; `e` is spent afterwards.
PhysicalNode hash_expand_of(physical::IndexedExpand&& e, double cost) {
  return physical::HashExpand{std::move(e.from_variable), std::move(e.edge_variable), std::move(e.to_variable),
                              std::move(e.edge_labels),   e.direction,                std::move(e.properties),
                              std::move(e.input),         e.estimated_rows,           cost};
}

// A smaller conversion with fixed figures that never looks at input sizes. It recurses through
// expands only; a kind it does not know becomes a placeholder node scan, and what lies below that
// node is not visited.
PhysicalNode reduced_physical(const LogicalNode& node) {
  if (const auto* s = node.get_if<logical::NodeScan>())
    return physical::NodeSeqScan{s->variable, s->labels, s->properties, 1000, 100.0};
  if (const auto* e = node.get_if<logical::Expand>())
    return physical::IndexedExpand{e->from_variable,
                                   e->edge_variable,
                                   e->to_variable,
                                   e->edge_labels,
                                   e->direction,
                                   e->properties,
                                   pown(reduced_physical(*e->input)),
                                   1000,
                                   200.0};
  if (node.get_if<logical::SingleRow>()) return physical::SingleRow{1, 1.0};
  return physical::NodeSeqScan{"fallback", {"Node"}, std::nullopt, 1000, 100.0};
}

// One property set to a string literal or a parameter is enough: `{name: 'x', age: 30}` qualifies,
// `{age: 30}` does not. A parameter counts whatever value it later receives, since only the
// expression is known here.
bool pins_text(const std::optional<PropMap>& props) {
  if (!props) return false;
  return std::any_of(props->begin(), props->end(), [](const auto& kv) {
    const ast::Expression& e = *kv.second;
    const auto* lit = e.get_if<ast::Literal>();
    return e.get_if<ast::Parameter>() || (lit && lit->get_if<ast::Literal::String>());
  });
}

// ---- Expression walks ---------------------------------------------------------------------------
bool expression_variables(const ast::Expression& e, std::set<std::string>& out) {
  if (const auto* v = e.get_if<ast::Variable>()) {
    out.insert(v->name);
    return true;
  }
  if (const auto* p = e.get_if<ast::PropertyAccess>()) {
    // A property access counts as a use of its object: `a.name` adds a.
    out.insert(p->object);
    return true;
  }
  if (e.get_if<ast::Literal>() || e.get_if<ast::Parameter>()) return true;
  if (const auto* b = e.get_if<ast::BinaryExpression>())
    return b->left && b->right && expression_variables(*b->left, out) && expression_variables(*b->right, out);
  if (const auto* u = e.get_if<ast::UnaryExpression>()) return u->expression && expression_variables(*u->expression, out);
  // One argument that is not understood makes the whole call count as not understood. A call
  // without arguments succeeds and adds no names.
  if (const auto* c = e.get_if<ast::FunctionCall>()) {
    for (const auto& a : c->arguments)
      if (!expression_variables(a, out)) return false;
    return true;
  }
  return false;  // forms whose variables are not read here
}

// Splits nested ANDs from left to right: `p AND (q AND r)` gives p, q and r, while an OR stays
// whole. The results point into `e`, which has to outlive them. An AND that lacks an operand is
// kept as a single item.
void conjuncts(const ast::Expression& e, std::vector<const ast::Expression*>& out) {
  if (const auto* b = e.get_if<ast::BinaryExpression>(); b && b->operator_ == ast::Operator::And && b->left && b->right) {
    conjuncts(*b->left, out);
    conjuncts(*b->right, out);
    return;
  }
  out.push_back(&e);
}

}  // namespace zazazizid::plan
