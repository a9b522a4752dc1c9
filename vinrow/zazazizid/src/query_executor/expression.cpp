// Expression evaluation: one recursive evaluator over the syntax tree. A row's values, when given,
// are looked up before the context's variables, so rows are bound without copying the context.
#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "base/log.hpp"
#include "eval.hpp"
#include "operators.hpp"
#include "zazazizid/ast/walk.hpp"
#include "zazazizid/catalog/executor_ports.hpp"
#include "zazazizid/functions/function.hpp"
#include "zazazizid/storage/graph_cache.hpp"

namespace zazazizid::executor {

namespace {

constexpr std::string_view kTarget = "vinrow::zazazizid::exec::executor";
constexpr double kEpsilon = 2.220446049250313e-16;

template <class T>
std::string debug_of(const T& node) {
  auto d = ast::debug_string(node);
  return d ? *d : std::string("<unrenderable>");
}

std::string op_debug(ast::Operator op) { return std::string(ast::name_of(op)); }

// A string kind name in double quotes, as cast messages write it.
std::string quoted_kind(const Value& v) { return fmt::format("\"{}\"", functions::kind_name(v)); }

bool truthy(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::String: return !v.as_string().empty();
    case Value::Kind::Number: return v.as_number() != 0 || std::isnan(v.as_number());
    case Value::Kind::Boolean: return v.as_boolean();
    case Value::Kind::Null: return false;
    default: return true;
  }
}

bool is_datetime(const Value& v) { return functions::instant_of(v).has_value(); }

// CASE matching and IN-subquery matching compare a few kinds loosely (numbers within epsilon).
bool loose_equal(const Value& a, const Value& b) {
  if (a.kind() == Value::Kind::String && b.kind() == Value::Kind::String) return a.as_string() == b.as_string();
  if (a.kind() == Value::Kind::Number && b.kind() == Value::Kind::Number) return std::fabs(a.as_number() - b.as_number()) < kEpsilon;
  if (a.kind() == Value::Kind::Boolean && b.kind() == Value::Kind::Boolean) return a.as_boolean() == b.as_boolean();
  return a.is_null() && b.is_null();
}

std::unexpected<ExecutionError> type_err(ast::Operator op, const Value& l, const Value& r) {
  return std::unexpected(ExecutionError::type(fmt::format("Cannot apply {} to {} and {}", op_debug(op), l.debug(), r.debug())));
}

}  // namespace

bool ops::loose_equal(const Value& a, const Value& b) { return zazazizid::executor::loose_equal(a, b); }

// ---- Evaluator --------------------------------------------------------------------------------

const Value* Evaluator::lookup_row(std::string_view name) const {
  if (!row) return nullptr;
  auto it = row->values.find(std::string(name));
  return it == row->values.end() ? nullptr : &it->second;
}

namespace {
// A property of an element: a stored `id` property wins; the storage identifier stands in for an
// element without one.
template <class Ref>
std::optional<Value> element_field(const Ref& r, std::string_view prop) {
  if (auto v = r.get_property(prop)) return v;
  if (prop == "id") return Value::string(std::string(r.id()));
  return std::nullopt;
}
}  // namespace

std::optional<Value> Evaluator::unbound_property(std::string_view object, std::string_view prop) const {
  std::optional<Value> v;
  if (node && object == node_var) v = element_field(*node, prop);
  else if (edge && object == edge_var) v = element_field(*edge, prop);
  else if (start && object == start_var) v = element_field(*start, prop);
  else return std::nullopt;
  return v ? std::move(v) : Value::null();
}

std::optional<Value> Evaluator::lookup(std::string_view name) const {
  if (node && name == node_var) return Value::node(node->to_node());
  if (edge && name == edge_var) return Value::edge(edge->to_edge());
  if (start && name == start_var) return Value::node(start->to_node());
  // `var.prop` of an element not yet bound: what its row would hold under that name.
  auto field = [&](const auto* r, std::string_view var) -> std::optional<Value> {
    if (!r || name.size() <= var.size() || !name.starts_with(var) || name[var.size()] != '.') return std::nullopt;
    return element_field(*r, name.substr(var.size() + 1));
  };
  if (auto v = field(node, node_var)) return v;
  if (auto v = field(edge, edge_var)) return v;
  if (auto v = field(start, start_var)) return v;
  if (const Value* v = lookup_row(name)) return *v;
  return ctx.get_variable(name);
}

ValueOutcome Evaluator::eval(const ast::Expression& e) const {
  using namespace expression_kinds;
  if (const auto* b = e.get_if<BinaryExpression>()) {
    auto l = eval(*b->left);
    if (!l) return l;
    // A text against a literal list of texts is looked up in place, as the list would compare it.
    if (const auto* list = b->operator_ == Operator::In || b->operator_ == Operator::NotIn ? b->right->get_if<Literal>() : nullptr;
        list && l->kind() == Value::Kind::String)
      if (const auto* items = list->get_if<Literal::List>();
          items && std::all_of(items->value.begin(), items->value.end(), [](const Literal& i) { return i.get_if<Literal::String>(); })) {
        const bool found = std::any_of(items->value.begin(), items->value.end(),
                                       [&](const Literal& i) { return i.get_if<Literal::String>()->value == l->as_string(); });
        return Value::boolean(found == (b->operator_ == Operator::In));
      }
    auto r = eval(*b->right);
    if (!r) return r;
    return ex.evaluate_binary_op(b->operator_, std::move(*l), std::move(*r));
  }
  if (const auto* u = e.get_if<UnaryExpression>()) {
    auto v = eval(*u->expression);
    if (!v) return v;
    if (u->operator_ == Operator::Minus) {
      if (v->kind() != Value::Kind::Number) return std::unexpected(ExecutionError::runtime("Unary minus requires numeric operand"));
      return Value::number(-v->as_number());
    }
    if (u->operator_ == Operator::Not) {
      if (v->kind() != Value::Kind::Boolean) return std::unexpected(ExecutionError::runtime("NOT operator requires boolean operand"));
      return Value::boolean(!v->as_boolean());
    }
    return std::unexpected(ExecutionError::runtime(fmt::format("Unsupported unary operator: {}", op_debug(u->operator_))));
  }
  if (const auto* f = e.get_if<FunctionCall>()) return call(*f);
  if (const auto* p = e.get_if<PropertyAccess>()) {
    if (auto v = unbound_property(p->object, p->property)) return std::move(*v);
    const std::string flat = p->object + "." + p->property;
    if (const Value* v = lookup_row(flat)) return *v;
    if (const Value* o = lookup_row(p->object)) return read_property(*o, p->object, p->property);
    std::optional<Value> obj = lookup(p->object);
    if (!obj) {
      if (auto v = ctx.get_variable(flat)) return *v;
      return Value::null();
    }
    return read_property(*obj, p->object, p->property);
  }
  if (const auto* v = e.get_if<Variable>()) {
    if (auto val = lookup(v->name)) return std::move(*val);
    return std::unexpected(ExecutionError::expression(fmt::format("Variable not found: {}", v->name)));
  }
  if (const auto* p = e.get_if<Parameter>()) {
    if (auto val = ctx.get_parameter(p->name)) return std::move(*val);
    return std::unexpected(ExecutionError::expression(fmt::format("Parameter '{}' is not bound.", p->name)));
  }
  if (const auto* l = e.get_if<Literal>()) return QueryExecutor::literal_to_value(*l);
  if (const auto* c = e.get_if<CaseExpression>()) return case_of(*c);
  if (const auto* pc = e.get_if<PathConstructor>()) {
    PathValue path;
    for (size_t i = 0; i < pc->elements.size(); ++i) {
      auto v = eval(pc->elements[i]);
      if (!v) return v;
      std::string text;
      if (v->kind() == Value::Kind::String) text = v->as_string();
      else if (v->kind() == Value::Kind::Number) text = format_number(v->as_number());
      else
        return std::unexpected(ExecutionError::runtime(fmt::format("PATH constructor element must be a string or number, got: {}", v->debug())));
      if (i % 2 == 0) path.add_element(PathElement{std::move(text), std::nullopt});
      else path.elements.back().edge_id = std::move(text);
    }
    return Value::path(std::move(path));
  }
  if (const auto* c = e.get_if<CastExpression>()) {
    auto v = eval(*c->expression);
    if (!v) return v;
    return cast(std::move(*v), c->target_type);
  }
  if (const auto* s = e.get_if<SubqueryExpression>()) {
    auto r = subquery(*s->query);
    if (!r) return std::unexpected(r.error());
    if (r->rows.empty()) return Value::null();
    if (r->rows.size() > 1)
      return std::unexpected(ExecutionError::expression(fmt::format("Scalar subquery returned {} rows, expected 0 or 1", r->rows.size())));
    const Row& row = r->rows[0];
    if (!row.positional_values.empty()) return row.positional_values[0];
    if (!r->variables.empty())
      if (const Value* v = row.get_value(r->variables[0])) return *v;
    return row.values.empty() ? Value::null() : row.values.begin()->second;
  }
  if (const auto* s = e.get_if<ExistsSubqueryExpression>()) {
    auto r = subquery(*s->query);
    if (!r) return std::unexpected(r.error());
    return Value::boolean(!r->rows.empty());
  }
  if (const auto* s = e.get_if<NotExistsSubqueryExpression>()) {
    auto r = subquery(*s->query);
    if (!r) return std::unexpected(r.error());
    return Value::boolean(r->rows.empty());
  }
  if (e.get_if<InSubqueryExpression>() || e.get_if<NotInSubqueryExpression>()) {
    const bool negate = e.get_if<NotInSubqueryExpression>() != nullptr;
    const auto& operand = negate ? *e.get_if<NotInSubqueryExpression>()->expression : *e.get_if<InSubqueryExpression>()->expression;
    const auto& query = negate ? *e.get_if<NotInSubqueryExpression>()->query : *e.get_if<InSubqueryExpression>()->query;
    auto v = eval(operand);
    if (!v) return v;
    auto r = subquery(query);
    if (!r) return std::unexpected(r.error());
    bool found = false;
    for (const auto& row : r->rows) {
      const Value* first = !row.positional_values.empty() ? &row.positional_values[0]
                           : !r->variables.empty()        ? row.get_value(r->variables[0])
                                                          : nullptr;
      if (first && loose_equal(*v, *first)) {
        found = true;
        break;
      }
    }
    return Value::boolean(found != negate);
  }
  if (const auto* q = e.get_if<QuantifiedComparisonExpression>()) {
    auto v = eval(*q->left);
    if (!v) return v;
    return std::unexpected(ExecutionError::runtime("Quantified comparisons not yet fully implemented in legacy method"));
  }
  if (const auto* is = e.get_if<IsPredicateExpression>()) {
    Evaluator presence = *this;
    if (is->predicate_type.get_if<ast::IsPredicateType::Null>()) presence.missing_property_fails = false;
    auto v = presence.eval(*is->subject);
    if (!v) return v;
    auto r = is_predicate(*v, *is);
    if (!r) return std::unexpected(r.error());
    return Value::boolean(*r != is->negated);
  }
  if (const auto* p = e.get_if<PatternExpression>()) return pattern(p->pattern);
  if (const auto* a = e.get_if<ArrayIndexExpression>()) {
    // One label of the node under test, by a literal position: read without listing them all.
    const auto* labels = a->array->get_if<FunctionCall>();
    const auto* at = a->index->get_if<Literal>();
    const auto* nth = at ? at->get_if<Literal::Integer>() : nullptr;
    if (labels && nth && nth->value >= 0 && labels_of_node(*labels)) {
      const auto i = static_cast<uint64_t>(nth->value);
      return i < node->label_count() ? Value::string(std::string(node->label(i))) : Value::null();
    }
    auto arr = eval(*a->array);
    if (!arr) return arr;
    auto idx = eval(*a->index);
    if (!idx) return idx;
    if (idx->kind() != Value::Kind::Number)
      return std::unexpected(ExecutionError::expression(fmt::format("Array index must be a number, got: {}", idx->debug())));
    const double d = idx->as_number();
    const uint64_t pos = std::isnan(d) || d < 0 ? 0 : d >= 1.8446744073709552e19 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(d);
    if (arr->kind() == Value::Kind::List || arr->kind() == Value::Kind::Array) {
      const auto& items = arr->kind() == Value::Kind::List ? arr->as_list() : arr->as_array();
      return pos < items.size() ? items[pos] : Value::null();
    }
    if (arr->kind() == Value::Kind::Vector) {
      const auto& items = arr->as_vector();
      return pos < items.size() ? Value::number(items[pos]) : Value::null();
    }
    return std::unexpected(ExecutionError::expression(fmt::format("Cannot index non-array value: {}", arr->debug())));
  }
  return std::unexpected(ExecutionError::expression(fmt::format("Unsupported expression: {}", debug_of(e))));
}

Value Evaluator::property_of(const Value& obj, const std::string& prop) const {
  if (obj.kind() == Value::Kind::Node) {
    const Value* v = obj.as_node().get_property(prop);
    return v ? *v : Value::null();
  }
  if (obj.kind() == Value::Kind::Edge) {
    const Value* v = obj.as_edge().get_property(prop);
    return v ? *v : Value::null();
  }
  return Value::null();
}

ValueOutcome Evaluator::read_property(const Value& obj, std::string_view object, const std::string& prop) const {
  if (missing_property_fails) {
    const bool missing = obj.kind() == Value::Kind::Node   ? !obj.as_node().has_property(prop)
                         : obj.kind() == Value::Kind::Edge ? !obj.as_edge().has_property(prop)
                                                           : false;
    if (missing) return std::unexpected(ExecutionError::expression(fmt::format("{} has no property {}", object, prop)));
  }
  return property_of(obj, prop);
}

ValueOutcome Evaluator::case_of(const ast::CaseExpression& c) const {
  if (const auto* s = c.case_type.get_if<ast::SimpleCaseExpression>()) {
    auto test = eval(*s->test_expression);
    if (!test) return test;
    for (const auto& br : s->when_branches)
      for (const auto& w : br.when_values) {
        auto v = eval(w);
        if (!v) return v;
        if (loose_equal(*test, *v)) return eval(*br.then_expression);
      }
    return s->else_expression ? eval(**s->else_expression) : Value::null();
  }
  const auto& s = *c.case_type.get_if<ast::SearchedCaseExpression>();
  for (const auto& br : s.when_branches) {
    auto v = eval(*br.condition);
    if (!v) return v;
    if (truthy(*v)) return eval(*br.then_expression);
  }
  return s.else_expression ? eval(**s.else_expression) : Value::null();
}

ValueOutcome Evaluator::cast(Value v, const ast::TypeSpec& t) const {
  using ast::TypeSpec;
  auto number = [&](std::string_view target) -> ValueOutcome {
    switch (v.kind()) {
      case Value::Kind::Number: return v;
      case Value::Kind::Boolean: return Value::number(v.as_boolean() ? 1 : 0);
      case Value::Kind::Null: return v;
      case Value::Kind::String: {
        if (auto d = functions::parse_double(v.as_string())) return Value::number(*d);
        return std::unexpected(ExecutionError::runtime(fmt::format("Cannot cast '{}' to {}", v.as_string(), target)));
      }
      default: return std::unexpected(ExecutionError::runtime(fmt::format("Cannot cast {} to {}", quoted_kind(v), target)));
    }
  };
  auto integer = [&]() -> ValueOutcome {
    auto r = number("INTEGER");
    if (r && r->kind() == Value::Kind::Number) return Value::number(std::trunc(r->as_number()));
    return r;
  };
  if (t.get_if<TypeSpec::Boolean>()) {
    switch (v.kind()) {
      case Value::Kind::Boolean:
      case Value::Kind::Null: return v;
      case Value::Kind::Number: return Value::boolean(v.as_number() != 0);
      case Value::Kind::String: {
        const std::string l = functions::unicode_lower(v.as_string());
        if (l == "true" || l == "1" || l == "yes" || l == "on") return Value::boolean(true);
        if (l == "false" || l == "0" || l == "no" || l == "off" || l.empty()) return Value::boolean(false);
        return std::unexpected(ExecutionError::runtime(fmt::format("Cannot cast '{}' to BOOLEAN", v.as_string())));
      }
      default: return std::unexpected(ExecutionError::runtime(fmt::format("Cannot cast {} to BOOLEAN", quoted_kind(v))));
    }
  }
  if (const auto* s = t.get_if<TypeSpec::String>()) {
    std::string out;
    switch (v.kind()) {
      case Value::Kind::String: out = v.as_string(); break;
      case Value::Kind::Null: return v;
      case Value::Kind::Number: {
        const double d = v.as_number();
        if (std::isfinite(d) && d == std::trunc(d)) out = std::to_string(functions::saturating_i64(d));
        else out = format_number(d);
        break;
      }
      case Value::Kind::Boolean: out = v.as_boolean() ? "true" : "false"; break;
      case Value::Kind::DateTime: {
        const std::string r = rfc3339(v.as_date_time());
        out = fmt::format("{} {} UTC", std::string_view(r).substr(0, 10), std::string_view(r).substr(11, 8));
        break;
      }
      default: return std::unexpected(ExecutionError::runtime(fmt::format("Cannot cast {} to STRING", quoted_kind(v))));
    }
    if (s->max_length && out.size() > *s->max_length) {
      size_t cut = static_cast<size_t>(*s->max_length);
      while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // keep whole characters
      out.resize(cut);
    }
    return Value::string(std::move(out));
  }
  if (t.get_if<TypeSpec::Decimal>() || t.get_if<TypeSpec::Float>() || t.get_if<TypeSpec::Real>() || t.get_if<TypeSpec::Double>())
    return number("DOUBLE");
  if (t.get_if<TypeSpec::Integer>() || t.get_if<TypeSpec::BigInt>()) return integer();
  if (t.get_if<TypeSpec::SmallInt>()) {
    auto r = integer();
    if (r && r->kind() == Value::Kind::Number && (r->as_number() < -32768 || r->as_number() > 32767))
      return std::unexpected(ExecutionError::runtime(fmt::format("Value {} is out of range for SMALLINT", format_number(r->as_number()))));
    return r;
  }
  return std::unexpected(ExecutionError::runtime(fmt::format("CAST to {} is not yet implemented", debug_of(t))));
}

namespace {
bool label_factor_matches(const ast::LabelFactor& f, const std::vector<std::string_view>& labels);
bool label_expression_matches(const ast::LabelExpression& e, const std::vector<std::string_view>& labels) {
  // Terms are alternatives (|); the factors of a term must all hold (& and :).
  for (const auto& term : e.terms) {
    bool all = !term.factors.empty();
    for (const auto& f : term.factors) all = all && label_factor_matches(f, labels);
    if (all) return true;
  }
  return false;
}
bool label_factor_matches(const ast::LabelFactor& f, const std::vector<std::string_view>& labels) {
  if (const auto* id = f.get_if<ast::LabelFactor::Identifier>())
    return std::find(labels.begin(), labels.end(), id->value) != labels.end();
  if (f.get_if<ast::LabelFactor::Wildcard>()) return !labels.empty();
  const auto& p = *f.get_if<ast::LabelFactor::Parenthesized>();
  return p.value && label_expression_matches(*p.value, labels);
}
}  // namespace

std::expected<bool, ExecutionError> Evaluator::is_predicate(const Value& v, const ast::IsPredicateExpression& is) const {
  using T = ast::IsPredicateType;
  const auto& p = is.predicate_type;
  if (p.get_if<T::Null>() || p.get_if<T::Unknown>()) return v.is_null();
  if (p.get_if<T::True>()) return v.kind() == Value::Kind::Boolean && v.as_boolean();
  if (p.get_if<T::False>()) return v.kind() == Value::Kind::Boolean && !v.as_boolean();
  if (p.get_if<T::Normalized>()) return v.kind() == Value::Kind::String;
  if (p.get_if<T::Typed>()) {
    if (!is.type_spec) return false;
    const auto& t = *is.type_spec;
    if (v.kind() == Value::Kind::Boolean) return t.get_if<ast::TypeSpec::Boolean>() != nullptr;
    if (v.kind() == Value::Kind::Number)
      return t.get_if<ast::TypeSpec::Integer>() || t.get_if<ast::TypeSpec::Float>() || t.get_if<ast::TypeSpec::Double>();
    if (v.kind() == Value::Kind::String) return t.get_if<ast::TypeSpec::String>() != nullptr;
    return false;
  }
  if (const auto* labels = p.get_if<ast::LabelExpression>()) {
    std::vector<std::string_view> have;
    if (v.kind() == Value::Kind::Node)
      for (const auto& l : v.as_node().labels) have.push_back(l);
    else if (v.kind() == Value::Kind::Edge) have.push_back(v.as_edge().label);
    else return false;
    return label_expression_matches(*labels, have);
  }
  return false;  // Directed, Source, Destination
}

// ---- Pattern expressions: true when the pattern matches the graph from the row's bindings.

namespace {
struct PatternMatcher {
  const Evaluator& ev;
  const GraphCache& g;
  const std::vector<ast::PatternElement>& elems;

  std::expected<bool, ExecutionError> props_match(const std::optional<ast::PropertyMap>& props, const PropertyMap& have) const {
    if (!props) return true;
    for (const auto& p : props->properties) {
      auto want = ev.eval(p.value);
      if (!want) return std::unexpected(want.error());
      auto it = have.find(p.key);
      if (it == have.end() || !(it->second == *want)) return false;
    }
    return true;
  }

  // A node element accepts a node: bound identifier, labels (all required), properties.
  std::expected<bool, ExecutionError> node_ok(const ast::Node& n, const Node& node) const {
    if (n.identifier)
      if (auto bound = ev.lookup(*n.identifier)) {
        if (bound->kind() == Value::Kind::Node && bound->as_node().id != node.id) return false;
        if (bound->kind() == Value::Kind::String && bound->as_string() != node.id) return false;
      }
    for (const auto& l : n.labels)
      if (!node.has_label(l)) return false;
    if (n.label_alternatives) {
      std::vector<std::string_view> have(node.labels.begin(), node.labels.end());
      if (!label_expression_matches(*n.label_alternatives, have)) return false;
    }
    return props_match(n.properties, node.properties);
  }

  std::expected<bool, ExecutionError> edge_ok(const ast::Edge& e, const Edge& edge) const {
    if (e.identifier)
      if (auto bound = ev.lookup(*e.identifier); bound && bound->kind() == Value::Kind::Edge && bound->as_edge().id != edge.id)
        return false;
    if (!e.labels.empty() && std::find(e.labels.begin(), e.labels.end(), edge.label) == e.labels.end()) return false;
    return props_match(e.properties, edge.properties);
  }

  // Matches elements from index i (a node element) with `node` standing there.
  std::expected<bool, ExecutionError> from(size_t i, const Node& node, size_t depth) const {
    const auto* n = elems[i].get_if<ast::Node>();
    auto ok = node_ok(*n, node);
    if (!ok || !*ok) return ok;
    if (i + 1 >= elems.size()) return true;
    const auto* e = elems[i + 1].get_if<ast::Edge>();
    if (!e || i + 2 >= elems.size()) return true;
    uint32_t lo = 1, hi = 1;
    if (e->quantifier) {
      const auto& q = *e->quantifier;
      if (q.get_if<ast::PathQuantifier::Optional>()) lo = 0, hi = 1;
      else if (const auto* x = q.get_if<ast::PathQuantifier::Exact>()) lo = hi = x->value;
      else if (const auto* r = q.get_if<ast::PathQuantifier::Range>()) lo = r->min, hi = r->max;
      else if (const auto* a = q.get_if<ast::PathQuantifier::AtLeast>()) lo = a->value, hi = static_cast<uint32_t>(g.node_count());
      else if (const auto* m = q.get_if<ast::PathQuantifier::AtMost>()) lo = 0, hi = m->value;
    }
    std::unordered_set<std::string_view> used;
    return hops(i, *e, node, 0, lo, hi, used, depth);
  }

  std::expected<bool, ExecutionError> hops(size_t i, const ast::Edge& e, const Node& at, uint32_t done, uint32_t lo, uint32_t hi,
                                           std::unordered_set<std::string_view>& used, size_t depth) const {
    if (depth > 10000) return false;
    if (done >= lo) {
      auto r = from(i + 2, at, depth + 1);
      if (!r || *r) return r;
    }
    if (done >= hi) return false;
    auto step = [&](const EdgeRef& ref, std::string_view next) -> std::expected<bool, ExecutionError> {
      // Edge identifiers live in the graph's own storage, so the views stay valid while matching.
      if (used.count(ref.id())) return false;
      const Edge edge = ref.to_edge();
      auto ok = edge_ok(e, edge);
      if (!ok || !*ok) return ok;
      auto n = g.get_node(next);
      if (!n) return false;
      used.insert(ref.id());
      auto r = hops(i, e, n->to_node(), done + 1, lo, hi, used, depth + 1);
      used.erase(ref.id());
      return r;
    };
    const bool out = e.direction != ast::EdgeDirection::Incoming;
    const bool in = e.direction != ast::EdgeDirection::Outgoing;
    if (out)
      for (const EdgeRef& edge : g.get_outgoing_edges(at.id)) {
        auto r = step(edge, edge.to_node());
        if (!r || *r) return r;
      }
    if (in)
      for (const EdgeRef& edge : g.get_incoming_edges(at.id)) {
        auto r = step(edge, edge.from_node());
        if (!r || *r) return r;
      }
    return false;
  }
};
}  // namespace

ValueOutcome Evaluator::pattern(const ast::PathPattern& p) const {
  if (!ctx.current_graph) return std::unexpected(ExecutionError::runtime("No graph context available for pattern evaluation"));
  const auto& g = *ctx.current_graph;
  if (p.elements.empty() || !p.elements.front().get_if<ast::Node>()) return Value::boolean(false);
  PatternMatcher m{*this, g, p.elements};
  const auto& first = *p.elements.front().get_if<ast::Node>();
  // Start from the bound node when the first element names one, else from every candidate.
  std::vector<NodeRef> starts;
  if (first.identifier)
    if (auto bound = lookup(*first.identifier)) {
      const std::string id = bound->kind() == Value::Kind::Node ? bound->as_node().id
                             : bound->kind() == Value::Kind::String ? bound->as_string()
                                                                    : std::string();
      if (auto n = g.get_node(id)) starts.push_back(*n);
      if (starts.empty()) return Value::boolean(false);
    }
  if (starts.empty()) starts = first.labels.empty() ? g.get_all_nodes() : g.get_nodes_by_label(first.labels.front());
  for (const NodeRef& n : starts) {
    auto r = m.from(0, n.to_node(), 0);
    if (!r) return std::unexpected(r.error());
    if (*r) return Value::boolean(true);
  }
  return Value::boolean(false);
}

// ---- Function calls ---------------------------------------------------------------------------

const ast::Variable* labels_argument(const ast::FunctionCall& f) {
  if (f.arguments.size() != 1 || f.name.size() != 6 || f.distinct == ast::DistinctQualifier::Distinct) return nullptr;
  if (!std::equal(f.name.begin(), f.name.end(), "labels", [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
    return nullptr;
  return f.arguments[0].get_if<ast::Variable>();
}

bool Evaluator::labels_of_node(const ast::FunctionCall& f) const {
  if (!node) return false;
  const auto* v = labels_argument(f);
  return v && v->name == node_var;
}

ValueOutcome Evaluator::call(const ast::FunctionCall& f) const {
  // An aggregate call already folded for the row's group reads its column.
  if (row)
    if (auto key = ops::aggregate_key_of(f))
      if (const Value* folded = row->get_value(*key)) return *folded;
  // The labels of the scanned node under test come straight from the graph, as the function
  // gives them from the node's value, without decoding the node.
  if (labels_of_node(f)) {
    std::vector<Value> labels;
    labels.reserve(node->label_count());
    for (size_t i = 0; i < node->label_count(); ++i) labels.push_back(Value::string(std::string(node->label(i))));
    return Value::list(std::move(labels));
  }
  const auto* procs = ex.services().system_procedures.get();
  if (procs && procs->is_system_procedure(f.name)) return ex_call_procedure(f);
  const functions::Function* fn = ex.function_registry().get(f.name);
  if (!fn) return std::unexpected(ExecutionError::unsupported_operator(fmt::format("Function not found: {}", f.name)));
  functions::FunctionContext fc;
  fc.arguments.reserve(f.arguments.size());
  for (const auto& a : f.arguments) {
    auto v = eval(a);
    if (!v) return std::unexpected(v.error());
    fc.arguments.push_back(std::move(*v));
  }
  fc.variables = ctx.variables;
  if (row)
    for (const auto& [k, v] : row->values) fc.variables.insert_or_assign(k, v);
  fc.current_graph_name = ctx.get_current_graph_name();
  fc.storage_manager = ctx.storage_manager;
  fc.current_graph = ctx.current_graph;
  auto r = fn->execute(fc);
  if (!r) {
    base::log::error(kTarget, "Function '{}' execution failed: {}", f.name, r.error().display());
    return std::unexpected(ExecutionError::unsupported_operator(fmt::format("Function execution error: {}", r.error().display())));
  }
  return std::move(*r);
}

// A system procedure in an expression runs exactly as CALL would: same namespace check, the
// caller's session. Its value is the first column of the first row.
ValueOutcome Evaluator::ex_call_procedure(const ast::FunctionCall& f) const {
  if (!f.name.starts_with("gql."))
    return std::unexpected(ExecutionError::unsupported_operator(fmt::format(
        "Invalid procedure namespace: '{}'. System procedures must use 'gql.' prefix. Example: CALL gql.list_graphs()", f.name)));
  std::vector<Value> args;
  for (const auto& a : f.arguments) {
    auto v = eval(a);
    if (!v) return v;
    args.push_back(std::move(*v));
  }
  std::optional<std::string> session_id;
  if (ctx.session()) session_id = ctx.session_id;
  auto r = ex.services().system_procedures->execute_procedure(f.name, std::move(args), session_id);
  if (!r) return std::unexpected(r.error());
  if (r->rows.empty()) return Value::null();
  const Row& first = r->rows[0];
  if (!r->variables.empty())
    if (const Value* v = first.get_value(r->variables[0])) return *v;
  if (!first.positional_values.empty()) return first.positional_values[0];
  return first.values.empty() ? Value::null() : first.values.begin()->second;
}

Outcome Evaluator::subquery(const ast::Query& q) const {
  // Outer bindings stay visible inside the subquery: the row's values become variables of a copy.
  ExecutionContext inner = ctx;
  if (row)
    for (const auto& [k, v] : row->values) inner.set_variable(k, v);
  return ex.run_subquery(q, inner);
}

// ---- QueryExecutor entry points -----------------------------------------------------------------

ValueOutcome QueryExecutor::evaluate_expression(const ast::Expression& e, const ExecutionContext& context) {
  return Evaluator{*this, context, nullptr}.eval(e);
}

ValueOutcome QueryExecutor::evaluate_function_call(const ast::FunctionCall& call, const ExecutionContext& context) {
  return Evaluator{*this, context, nullptr}.call(call);
}

Value QueryExecutor::literal_to_value(const ast::Literal& l) {
  using L = ast::Literal;
  if (const auto* s = l.get_if<L::String>()) return Value::string(s->value);
  if (const auto* i = l.get_if<L::Integer>()) return Value::number(static_cast<double>(i->value));
  if (const auto* f = l.get_if<L::Float>()) return Value::number(f->value);
  if (const auto* b = l.get_if<L::Boolean>()) return Value::boolean(b->value);
  if (l.get_if<L::Null>()) return Value::null();
  if (const auto* d = l.get_if<L::DateTime>()) return Value::string(d->value);
  if (const auto* d = l.get_if<L::Duration>()) return Value::string(d->value);
  if (const auto* d = l.get_if<L::TimeWindow>()) return Value::string(d->value);
  if (const auto* v = l.get_if<L::Vector>()) {
    std::vector<float> out;
    for (double d : v->value) out.push_back(static_cast<float>(d));
    return Value::vector(std::move(out));
  }
  std::vector<Value> items;
  for (const auto& item : l.get_if<L::List>()->value) items.push_back(literal_to_value(item));
  return Value::list(std::move(items));
}

int QueryExecutor::compare_values(const Value& a, const Value& b) {
  auto sgn = [](auto x, auto y) { return x < y ? -1 : y < x ? 1 : 0; };
  if (a.kind() == Value::Kind::Number && b.kind() == Value::Kind::Number) return sgn(a.as_number(), b.as_number());
  if (a.kind() == Value::Kind::String && b.kind() == Value::Kind::String) return a.as_string().compare(b.as_string()) < 0 ? -1 : a.as_string() == b.as_string() ? 0 : 1;
  if (a.kind() == Value::Kind::Boolean && b.kind() == Value::Kind::Boolean) return sgn(a.as_boolean(), b.as_boolean());
  if (is_datetime(a) && is_datetime(b)) return sgn(*functions::instant_of(a), *functions::instant_of(b));
  const std::string da = a.debug(), db = b.debug();
  return da < db ? -1 : da == db ? 0 : 1;
}

ValueOutcome QueryExecutor::evaluate_binary_op(ast::Operator op, Value l, Value r) const {
  using O = ast::Operator;
  const bool either_null = l.is_null() || r.is_null();
  const bool nums = l.kind() == Value::Kind::Number && r.kind() == Value::Kind::Number;
  switch (op) {
    case O::Plus:
    case O::Minus:
    case O::Star:
    case O::Slash:
    case O::Percent: {
      if (!nums) return type_err(op, l, r);
      const double a = l.as_number(), b = r.as_number();
      if (op == O::Plus) return Value::number(a + b);
      if (op == O::Minus) return Value::number(a - b);
      if (op == O::Star) return Value::number(a * b);
      if (b == 0) return std::unexpected(ExecutionError::runtime(op == O::Slash ? "Division by zero" : "Modulo by zero"));
      if (op == O::Slash) return Value::number(a / b);
      double m = std::fmod(a, b);
      if (m < 0) m += std::fabs(b);
      return Value::number(m);
    }
    case O::Equal:
    case O::NotEqual: {
      if (either_null) return Value::null();
      // Date-times of any of the three kinds are the same moment when their instants agree.
      const bool eq = is_datetime(l) && is_datetime(r) ? *functions::instant_of(l) == *functions::instant_of(r) : l == r;
      return Value::boolean(eq == (op == O::Equal));
    }
    case O::LessThan:
    case O::LessEqual:
    case O::GreaterThan:
    case O::GreaterEqual: {
      if (either_null) return Value::null();
      int c = 0;
      if (nums) {
        const double a = l.as_number(), b = r.as_number();
        bool res = op == O::LessThan ? a < b : op == O::LessEqual ? a <= b : op == O::GreaterThan ? a > b : a >= b;
        return Value::boolean(res);
      }
      if (l.kind() == Value::Kind::String && r.kind() == Value::Kind::String) c = l.as_string().compare(r.as_string());
      else if (l.kind() == Value::Kind::Boolean && r.kind() == Value::Kind::Boolean) c = int(l.as_boolean()) - int(r.as_boolean());
      else if (is_datetime(l) && is_datetime(r)) c = compare_values(l, r);
      else
        return std::unexpected(ExecutionError::type(fmt::format("Type mismatch in comparison: cannot compare {} with {}",
                                                                functions::kind_name(l), functions::kind_name(r))));
      bool res = op == O::LessThan ? c < 0 : op == O::LessEqual ? c <= 0 : op == O::GreaterThan ? c > 0 : c >= 0;
      return Value::boolean(res);
    }
    case O::And: {
      if (l.kind() == Value::Kind::Boolean && r.kind() == Value::Kind::Boolean) return Value::boolean(l.as_boolean() && r.as_boolean());
      auto is_false = [](const Value& v) { return v.kind() == Value::Kind::Boolean && !v.as_boolean(); };
      if (l.is_null()) return is_false(r) ? Value::boolean(false) : Value::null();
      if (r.is_null()) return is_false(l) ? Value::boolean(false) : Value::null();
      return Value::boolean(truthy(l) && truthy(r));
    }
    case O::Or: {
      if (l.kind() == Value::Kind::Boolean && r.kind() == Value::Kind::Boolean) return Value::boolean(l.as_boolean() || r.as_boolean());
      auto is_true = [](const Value& v) { return v.kind() == Value::Kind::Boolean && v.as_boolean(); };
      if (l.is_null()) return is_true(r) ? Value::boolean(true) : Value::null();
      if (r.is_null()) return is_true(l) ? Value::boolean(true) : Value::null();
      return Value::boolean(truthy(l) || truthy(r));
    }
    case O::Xor: {
      if (l.kind() == Value::Kind::Boolean && r.kind() == Value::Kind::Boolean) return Value::boolean(l.as_boolean() != r.as_boolean());
      if (either_null) return Value::null();
      return Value::boolean(truthy(l) != truthy(r));
    }
    case O::In:
    case O::NotIn: {
      if (r.kind() == Value::Kind::List || r.kind() == Value::Kind::Array) {
        const auto& items = r.kind() == Value::Kind::List ? r.as_list() : r.as_array();
        bool found = false;
        for (const auto& it : items)
          if (it == l) {
            found = true;
            break;
          }
        return Value::boolean(found == (op == O::In));
      }
      if (r.kind() == Value::Kind::Vector) {
        // A list literal of numbers arrives as a vector.
        bool found = false;
        if (l.kind() == Value::Kind::Number)
          for (float f : r.as_vector()) found = found || static_cast<double>(f) == l.as_number();
        return Value::boolean(found == (op == O::In));
      }
      if (either_null) return Value::null();
      return Value::boolean((l == r) == (op == O::In));
    }
    case O::Contains:
    case O::Starts:
    case O::Ends:
    case O::Like: {
      if (either_null) return Value::null();
      auto a = value_to_string(l);
      if (!a) return std::unexpected(a.error());
      auto b = value_to_string(r);
      if (!b) return std::unexpected(b.error());
      if (op == O::Contains) return Value::boolean(a->find(*b) != std::string::npos);
      if (op == O::Starts) return Value::boolean(a->starts_with(*b));
      if (op == O::Ends) return Value::boolean(a->ends_with(*b));
      return match_like_pattern(*a, *b);
    }
    case O::Concat: {
      if (either_null) return Value::null();
      auto a = value_to_string(l);
      if (!a) return std::unexpected(a.error());
      auto b = value_to_string(r);
      if (!b) return std::unexpected(b.error());
      return Value::string(*a + *b);
    }
    default: return type_err(op, l, r);
  }
}

namespace {
std::vector<char32_t> utf32(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

bool like(const std::vector<char32_t>& t, size_t ti, const std::vector<char32_t>& p, size_t pi) {
  while (pi < p.size()) {
    if (ti >= t.size()) {
      for (; pi < p.size(); ++pi)
        if (p[pi] != U'%') return false;
      return true;
    }
    if (p[pi] == U'_') {
      ++ti, ++pi;
    } else if (p[pi] == U'%') {
      // Consecutive % act as one; try every split point.
      while (pi + 1 < p.size() && p[pi + 1] == U'%') ++pi;
      for (size_t k = ti; k <= t.size(); ++k)
        if (like(t, k, p, pi + 1)) return true;
      return false;
    } else if (p[pi] == U'\\' && pi + 1 < p.size()) {
      if (p[pi + 1] != t[ti]) return false;
      ++ti, pi += 2;
    } else {
      if (p[pi] != t[ti]) return false;
      ++ti, ++pi;
    }
  }
  return ti == t.size();
}
}  // namespace

Value QueryExecutor::match_like_pattern(std::string_view text, std::string_view pattern) {
  return Value::boolean(like(utf32(text), 0, utf32(pattern), 0));
}

std::expected<std::string, ExecutionError> QueryExecutor::value_to_string(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::String: return v.as_string();
    case Value::Kind::Number: return format_number(v.as_number());
    case Value::Kind::Boolean: return std::string(v.as_boolean() ? "true" : "false");
    case Value::Kind::Null: return std::unexpected(ExecutionError::type("Cannot concatenate with NULL"));
    default: return v.debug();
  }
}

std::string QueryExecutor::expression_to_string(const ast::Expression& e) {
  using O = ast::Operator;
  if (const auto* b = e.get_if<ast::BinaryExpression>()) {
    std::string_view w = "op";
    switch (b->operator_) {
      case O::Plus: w = "plus"; break;
      case O::Minus: w = "minus"; break;
      case O::Star: w = "times"; break;
      case O::Slash: w = "div"; break;
      case O::Percent: w = "mod"; break;
      case O::And: w = "and"; break;
      case O::Or: w = "or"; break;
      case O::Xor: w = "xor"; break;
      default: break;
    }
    return expression_to_string(*b->left) + "_" + std::string(w) + "_" + expression_to_string(*b->right);
  }
  if (const auto* f = e.get_if<ast::FunctionCall>()) return f->name + (f->arguments.empty() ? "()" : "(...)");
  if (const auto* p = e.get_if<ast::PropertyAccess>()) return p->object + "." + p->property;
  if (const auto* v = e.get_if<ast::Variable>()) return v->name;
  if (e.get_if<ast::Literal>()) return "literal";
  return "expression";
}

ValueOutcome QueryExecutor::evaluate_expression_in_row(const ast::Expression& e, const Row& row, const ExecutionContext& context,
                                                       MissingProperty missing) {
  Evaluator ev{*this, context, &row};
  ev.missing_property_fails = missing == MissingProperty::Fails;
  if (const auto* p = e.get_if<ast::PropertyAccess>()) {
    if (const Value* v = ev.lookup_row(p->object + "." + p->property)) return *v;
    if (const Value* v = ev.lookup_row(p->object)) return ev.read_property(*v, p->object, p->property);
    if (context.variables.count(p->object)) return ev.eval(e);
    return std::unexpected(ExecutionError::expression(fmt::format("Object {} not found for property access", p->object)));
  }
  return ev.eval(e);
}

std::expected<bool, ExecutionError> QueryExecutor::evaluate_where_expression_on_row(const ast::Expression& e, const Row& row,
                                                                                    const ExecutionContext& context) {
  auto v = Evaluator{*this, context, &row}.eval(e);
  if (!v) return std::unexpected(v.error());
  return v->kind() == Value::Kind::Boolean && v->as_boolean();
}

std::expected<std::vector<Row>, ExecutionError> QueryExecutor::apply_where_filter_to_rows(std::vector<Row> rows, const ast::Expression& e,
                                                                                          const ExecutionContext& context) {
  std::vector<Row> kept;
  for (auto& r : rows) {
    auto keep = evaluate_where_expression_on_row(e, r, context);
    if (!keep) return std::unexpected(keep.error());
    if (*keep) kept.push_back(std::move(r));
  }
  return kept;
}

ValueOutcome QueryExecutor::evaluate_simple_expression(const ast::Expression& e, const ExecutionContext& context) {
  if (const auto* l = e.get_if<ast::Literal>()) return literal_to_value(*l);
  if (const auto* v = e.get_if<ast::Variable>()) {
    if (auto val = context.get_variable(v->name)) return std::move(*val);
    return std::unexpected(ExecutionError::expression(fmt::format("Variable not found: {}", v->name)));
  }
  if (const auto* f = e.get_if<ast::FunctionCall>()) {
    const functions::Function* fn = registry_->get(f->name);
    if (!fn) return std::unexpected(ExecutionError::unsupported_operator(fmt::format("Function not found: {}", f->name)));
    functions::FunctionContext fc;
    for (const auto& a : f->arguments) {
      auto v = evaluate_simple_expression(a, context);
      if (!v) return v;
      fc.arguments.push_back(std::move(*v));
    }
    fc.rows.emplace_back();
    fc.current_graph_name = context.get_current_graph_name();
    fc.variables = context.variables;
    fc.storage_manager = context.storage_manager;
    fc.current_graph = context.current_graph;
    auto r = fn->execute(fc);
    if (!r) return std::unexpected(ExecutionError::unsupported_operator(fmt::format("Function execution error: {}", r.error().display())));
    return std::move(*r);
  }
  return std::unexpected(ExecutionError::expression(fmt::format("Expression type not supported in simple evaluation: {}", debug_of(e))));
}

// ---- Conditions that can filter early ----------------------------------------------------------

void QueryExecutor::conjuncts(const ast::Expression& e, std::vector<const ast::Expression*>& out) {
  if (const auto* b = e.get_if<ast::BinaryExpression>(); b && b->operator_ == ast::Operator::And) {
    conjuncts(*b->left, out);
    conjuncts(*b->right, out);
    return;
  }
  out.push_back(&e);
}

bool QueryExecutor::cannot_fail(const ast::Expression& e, const std::vector<std::string>& vars, const ExecutionContext& ctx) {
  auto bound = [&](const std::string& name) { return std::find(vars.begin(), vars.end(), name) != vars.end(); };
  if (e.get_if<ast::Literal>()) return true;
  if (const auto* p = e.get_if<ast::Parameter>()) return ctx.get_parameter(p->name).has_value();
  if (const auto* v = e.get_if<ast::Variable>()) return bound(v->name);
  if (const auto* p = e.get_if<ast::PropertyAccess>()) return bound(p->object);
  if (const auto* b = e.get_if<ast::BinaryExpression>()) {
    using O = ast::Operator;
    // Membership tests only compare: whatever their operands hold, they give a truth value or Null.
    if (b->operator_ != O::Equal && b->operator_ != O::NotEqual && b->operator_ != O::And && b->operator_ != O::Or &&
        b->operator_ != O::In && b->operator_ != O::NotIn)
      return false;
    return cannot_fail(*b->left, vars, ctx) && cannot_fail(*b->right, vars, ctx);
  }
  return false;
}

}  // namespace zazazizid::executor
