#include "scan_condition.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zazazizid::executor {
namespace {

using O = ast::Operator;

template <class U>
U little_endian(const char* p) {
  U v = 0;
  for (size_t i = sizeof(U); i-- > 0;) v = static_cast<U>((v << 8) | static_cast<unsigned char>(p[i]));
  return v;
}

// A value's stored form: a 4-byte kind tag, then a number's 8 bytes, or a text's 8-byte length and
// its bytes (Value::encode). The graph decoded these bytes when it took them, so they are whole;
// anything else is left to the full reader.
InPlace read_stored(std::string_view b) {
  using K = InPlace::Kind;
  if (b.size() < 4) return {K::Other};
  switch (static_cast<Value::Kind>(little_endian<uint32_t>(b.data()))) {
    case Value::Kind::Null: return {K::Null};
    case Value::Kind::Number:
      if (b.size() < 12) return {K::Other};
      return {K::Number, std::bit_cast<double>(little_endian<uint64_t>(b.data() + 4))};
    case Value::Kind::String: {
      if (b.size() < 12) return {K::Other};
      const uint64_t n = little_endian<uint64_t>(b.data() + 4);
      if (n > b.size() - 12) return {K::Other};
      return {K::Text, 0, b.substr(12, n)};
    }
    default: return {K::Other};
  }
}

// The operand `labels(var)[i]` with a literal position; none for any other expression.
std::optional<size_t> label_position(const ast::Expression& e, std::string_view var) {
  const auto* a = e.get_if<ast::ArrayIndexExpression>();
  const auto* call = a ? a->array->get_if<ast::FunctionCall>() : nullptr;
  const auto* at = a ? a->index->get_if<ast::Literal>() : nullptr;
  const auto* nth = at ? at->get_if<ast::Literal::Integer>() : nullptr;
  const auto* v = call ? labels_argument(*call) : nullptr;
  if (!v || v->name != var || !nth || nth->value < 0) return std::nullopt;
  return static_cast<size_t>(nth->value);
}

// A literal or a bound parameter's value.
std::optional<Value> constant(const ast::Expression& e, const ExecutionContext& ctx) {
  if (const auto* l = e.get_if<ast::Literal>()) return QueryExecutor::literal_to_value(*l);
  if (const auto* p = e.get_if<ast::Parameter>()) return ctx.get_parameter(p->name);
  return std::nullopt;
}

}  // namespace

InPlace PropertyReader::read(const NodeRef& n) const {
  if (!n.stored_exactly()) return {InPlace::Kind::Other};
  if (auto raw = symbol_ ? n.stored_property(*symbol_) : std::nullopt) return read_stored(*raw);
  if (id_) return {InPlace::Kind::Text, 0, n.id()};
  return {};
}

std::optional<ScanCondition> ScanCondition::compile(const ast::Expression& condition, std::string_view var,
                                                    const GraphCache& graph, const ExecutionContext& ctx) {
  std::vector<const ast::Expression*> parts;
  QueryExecutor::conjuncts(condition, parts);
  ScanCondition out;
  for (const auto* c : parts) {
    const auto* b = c->get_if<ast::BinaryExpression>();
    if (!b) return std::nullopt;
    Test t;
    switch (b->operator_) {
      case O::Equal: t.op = Op::Eq; break;
      case O::NotEqual: t.op = Op::Ne; break;
      case O::LessThan: t.op = Op::Lt; break;
      case O::LessEqual: t.op = Op::Le; break;
      case O::GreaterThan: t.op = Op::Gt; break;
      case O::GreaterEqual: t.op = Op::Ge; break;
      case O::In: t.op = Op::In; break;
      case O::NotIn: t.op = Op::NotIn; break;
      default: return std::nullopt;
    }
    // The element's side: a property or a label of the node under test.
    auto element = [&](const ast::Expression& x) {
      if (const auto* p = x.get_if<ast::PropertyAccess>(); p && p->object == var) {
        t.property.emplace(graph, p->property);
        return true;
      }
      if (auto at = label_position(x, var)) {
        t.index = *at;
        return true;
      }
      return false;
    };
    const ast::Expression* other = nullptr;
    if (element(*b->left)) {
      other = &*b->right;
    } else if (t.op != Op::In && t.op != Op::NotIn && element(*b->right)) {
      // `k < x` is `x > k`.
      other = &*b->left;
      t.op = t.op == Op::Lt ? Op::Gt : t.op == Op::Gt ? Op::Lt : t.op == Op::Le ? Op::Ge : t.op == Op::Ge ? Op::Le : t.op;
    } else {
      return std::nullopt;
    }
    if (t.op == Op::In || t.op == Op::NotIn) {
      // Only a literal list of texts, as the evaluator looks a text up in it.
      const auto* l = other->get_if<ast::Literal>();
      const auto* items = l ? l->get_if<ast::Literal::List>() : nullptr;
      if (!items) return std::nullopt;
      for (const auto& item : items->value) {
        const auto* s = item.get_if<ast::Literal::String>();
        if (!s) return std::nullopt;
        t.texts.push_back(s->value);
      }
    } else {
      auto k = constant(*other, ctx);
      if (!k) return std::nullopt;
      if (k->kind() == Value::Kind::Number) {
        t.number = true;
        t.x = k->as_number();
      } else if (k->kind() == Value::Kind::String) {
        t.text = k->as_string();
      } else {
        return std::nullopt;
      }
    }
    out.tests_.push_back(std::move(t));
  }
  return out;
}

ScanCondition::Truth ScanCondition::check(const Test& t, const NodeRef& n) {
  using K = InPlace::Kind;
  InPlace v;
  if (t.property) v = t.property->read(n);
  else if (t.index < n.label_count()) v = {K::Text, 0, n.label(t.index)};
  auto truth = [](bool b) { return b ? Truth::True : Truth::False; };
  switch (v.kind) {
    case K::Other: return Truth::Unknown;
    case K::Null:
      // Null against a list is found in it never; any comparison with Null is Null.
      if (t.op == Op::In || t.op == Op::NotIn) return truth(t.op == Op::NotIn);
      return Truth::Null;
    case K::Number:
    case K::Text: break;
  }
  if (t.op == Op::In || t.op == Op::NotIn) {
    const bool found = v.kind == K::Text && std::find(t.texts.begin(), t.texts.end(), v.text) != t.texts.end();
    return truth(found == (t.op == Op::In));
  }
  // A number and a text are never equal, and have no order.
  if ((v.kind == K::Number) != t.number) {
    if (t.op == Op::Eq || t.op == Op::Ne) return truth(t.op == Op::Ne);
    return Truth::Unknown;
  }
  if (v.kind == K::Number) {
    const double a = v.x, b = t.x;
    switch (t.op) {
      case Op::Eq: return truth(a == b);
      case Op::Ne: return truth(!(a == b));
      case Op::Lt: return truth(a < b);
      case Op::Le: return truth(a <= b);
      case Op::Gt: return truth(a > b);
      case Op::Ge: return truth(a >= b);
      default: return Truth::Unknown;
    }
  }
  const int c = v.text.compare(t.text);
  switch (t.op) {
    case Op::Eq: return truth(c == 0);
    case Op::Ne: return truth(c != 0);
    case Op::Lt: return truth(c < 0);
    case Op::Le: return truth(c <= 0);
    case Op::Gt: return truth(c > 0);
    case Op::Ge: return truth(c >= 0);
    default: return Truth::Unknown;
  }
}

std::optional<bool> ScanCondition::test(const NodeRef& n) const {
  // All true keeps the node. Once one is not, only the order comparisons are still read: they
  // fail on a value of another kind, and that failure must be met; the others never fail.
  bool all = true;
  for (const Test& t : tests_) {
    if (!all && (t.op == Op::Eq || t.op == Op::Ne || t.op == Op::In || t.op == Op::NotIn)) continue;
    const Truth r = check(t, n);
    if (r == Truth::Unknown) return std::nullopt;
    all = all && r == Truth::True;
  }
  return all;
}

}  // namespace zazazizid::executor
