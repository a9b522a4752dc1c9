// The plan runner: every physical operator (scans, expansion, path traversal, filters, joins,
// aggregation, sorting, DISTINCT, LIMIT, set operations, UNWIND and the one-row source). Rows are
// evaluated in their own scope; every row it produces is charged to the statement's memory budget.
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <set>
#include <span>
#include <thread>
#include <tuple>
#include <unordered_set>

#include "eval.hpp"
#include "operators.hpp"
#include "scan_condition.hpp"
#include "zazazizid/ast/walk.hpp"
#include "zazazizid/planner/plan.hpp"
#include "zazazizid/storage/graph_cache.hpp"
#include "zazazizid/storage/indexes/index_manager.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace zazazizid::executor {
namespace {

using Rows = std::expected<std::vector<Row>, ExecutionError>;

// A node bound to `var`: the node under var, each property under var.property, its identifier
// under var.id unless it has a property of that name, and its identity in the row's entities.
// The element is taken by value: one made for the row moves into it.
void bind_node(Row& row, const std::string& var, Node n) {
  row.values.insert_or_assign(var + ".id", Value::string(n.id));
  for (const auto& [k, v] : n.properties) row.values.insert_or_assign(var + "." + k, v);
  row.source_entities.insert_or_assign(var, EntityId{EntityId::Kind::Node, n.id});
  row.values.insert_or_assign(var, Value::node(std::move(n)));
}

void bind_edge(Row& row, const std::string& var, Edge e) {
  row.values.insert_or_assign(var + ".id", Value::string(e.id));
  for (const auto& [k, v] : e.properties) row.values.insert_or_assign(var + "." + k, v);
  row.source_entities.insert_or_assign(var, EntityId{EntityId::Kind::Edge, e.id});
  row.values.insert_or_assign(var, Value::edge(std::move(e)));
}

// The id of the node a row holds under `var`: a node value, or its id text.
std::optional<std::string> bound_node_id(const Row& row, const std::string& var) {
  const Value* v = row.get_value(var);
  if (!v) return std::nullopt;
  if (v->kind() == Value::Kind::Node) return v->as_node().id;
  if (v->kind() == Value::Kind::String) return v->as_string();
  return std::nullopt;
}

int kind_rank(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Number: return 0;
    case Value::Kind::String: return 1;
    case Value::Kind::Boolean: return 2;
    case Value::Kind::DateTime:
    case Value::Kind::DateTimeWithFixedOffset:
    case Value::Kind::DateTimeWithNamedTz: return 3;
    default: return 4 + static_cast<int>(v.kind());
  }
}

}  // namespace

int ops::order_values(const Value& a, const Value& b) {
  const int ra = kind_rank(a), rb = kind_rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  return QueryExecutor::compare_values(a, b);
}

namespace {

// A grouping or join key: the values' renderings, which keep kinds apart.
std::string key_of(const std::vector<Value>& vs) {
  std::string k;
  for (const auto& v : vs) {
    k += v.debug();
    k += '\x1f';
  }
  return k;
}

// Whether `e` depends on nothing but one property of `var` (its name set in `property`): literals,
// parameters, that property, operators, and calls of functions whose value is a function of their
// arguments' values alone. Its value is then the same for every node whose property is the same.
bool of_one_property(const ast::Expression& e, std::string_view var, std::optional<std::string>& property) {
  if (e.get_if<ast::Literal>() || e.get_if<ast::Parameter>()) return true;
  if (const auto* p = e.get_if<ast::PropertyAccess>()) {
    if (p->object != var || (property && *property != p->property)) return false;
    property = p->property;
    return true;
  }
  if (const auto* b = e.get_if<ast::BinaryExpression>())
    return b->left && b->right && of_one_property(*b->left, var, property) && of_one_property(*b->right, var, property);
  if (const auto* u = e.get_if<ast::UnaryExpression>()) return u->expression && of_one_property(*u->expression, var, property);
  if (const auto* f = e.get_if<ast::FunctionCall>()) {
    static const std::set<std::string, std::less<>> kOfArguments = {
        "ABS", "COALESCE", "COS", "EXP", "FLOOR", "LOG", "LOG10", "LOWER", "MOD", "NULLIF", "REPLACE", "REVERSE", "ROUND",
        "SIGN", "SIN", "SIZE", "SQRT", "SUBSTRING", "TAN", "TRIM", "UPPER"};
    std::string name = f->name;
    for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (f->distinct == ast::DistinctQualifier::Distinct || !kOfArguments.contains(name)) return false;
    return std::all_of(f->arguments.begin(), f->arguments.end(), [&](const ast::Expression& a) { return of_one_property(a, var, property); });
  }
  return false;
}

// A value as a key read in place gives it: a text, a number or Null; none for another kind.
std::optional<InPlace> in_place_of(const Value& v) {
  if (v.kind() == Value::Kind::String) return InPlace{InPlace::Kind::Text, 0, v.as_string()};
  if (v.kind() == Value::Kind::Number) return InPlace{InPlace::Kind::Number, v.as_number()};
  if (v.kind() == Value::Kind::Null) return InPlace{InPlace::Kind::Null};
  return std::nullopt;
}

// Groups by their keys' values. Keys that are all texts, numbers, booleans or Null are found by a
// plain form of the values (a kind tag, then the text behind its length, the number's bits with
// every NaN alike, or the boolean) without rendering them: the rendering keeps kinds apart,
// renders distinct texts and distinct numbers (-0 and 0 too) apart and every NaN alike, so both
// tables give the same groups. The plain form reuses its buffer, so keys of an existing group
// allocate nothing.
class GroupIndex {
 public:
  // The group of `keys`, or `next` (from then on the group of those keys) when they are new.
  size_t find_or_add(const std::vector<Value>& keys, size_t next) {
    if (!plain_key_of(keys)) return rendered_.try_emplace(key_of(keys), next).first->second;
    if (auto it = plain_.find(std::string_view(plain_key_)); it != plain_.end()) return it->second;
    plain_.emplace(plain_key_, next);
    if (keys.size() == 1 && few_.size() < kFew) {
      const Value& v = keys.front();
      if (v.kind() == Value::Kind::String) few_.push_back({InPlace::Kind::Text, 0, v.as_string(), next});
      else if (v.kind() == Value::Kind::Number) few_.push_back({InPlace::Kind::Number, bits_of(v.as_number()), {}, next});
      else if (v.kind() == Value::Kind::Null) few_.push_back({InPlace::Kind::Null, 0, {}, next});
    }
    return next;
  }
  // The group of keys read in place (texts, numbers or Null, none of another kind), none when they
  // have none yet: the same group as of the values they are.
  std::optional<size_t> find(std::span<const InPlace> keys) {
    // One key among a few groups: compared with each group's key, no key text made or hashed.
    if (keys.size() == 1) {
      const InPlace& k = keys.front();
      const uint64_t bits = k.kind == InPlace::Kind::Number ? bits_of(k.x) : 0;
      auto same_text = [&](const std::string& t) {
        return t.size() == k.text.size() && (t.empty() || (t[0] == k.text[0] && std::memcmp(t.data(), k.text.data(), t.size()) == 0));
      };
      for (const Few& f : few_)
        if (f.kind == k.kind && (k.kind == InPlace::Kind::Text ? same_text(f.text) : f.bits == bits)) return f.group;
      // Every plain group is one of those.
      if (few_.size() == plain_.size()) return std::nullopt;
    }
    plain_key_.clear();
    for (const InPlace& k : keys) {
      if (k.kind == InPlace::Kind::Text) add_text(k.text);
      else if (k.kind == InPlace::Kind::Number) add_number(k.x);
      else plain_key_ += '0';
    }
    if (auto it = plain_.find(std::string_view(plain_key_)); it != plain_.end()) return it->second;
    return std::nullopt;
  }
  void clear() {
    rendered_.clear();
    plain_.clear();
    few_.clear();
  }

 private:
  static constexpr size_t kFew = 16;
  struct Few {
    InPlace::Kind kind;
    uint64_t bits;  // a number's, as its plain form has them
    std::string text;
    size_t group;
  };
  static uint64_t bits_of(double x) {
    const double d = std::isnan(x) ? std::numeric_limits<double>::quiet_NaN() : x;
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
  }
  void add_text(std::string_view t) {
    const uint64_t n = t.size();
    plain_key_ += 's';
    plain_key_.append(reinterpret_cast<const char*>(&n), sizeof n);
    plain_key_ += t;
  }
  void add_number(double x) {
    const uint64_t bits = bits_of(x);
    plain_key_ += 'n';
    plain_key_.append(reinterpret_cast<const char*>(&bits), sizeof bits);
  }
  bool plain_key_of(const std::vector<Value>& keys) {
    plain_key_.clear();
    for (const auto& v : keys) {
      switch (v.kind()) {
        case Value::Kind::String: add_text(v.as_string()); break;
        case Value::Kind::Number: add_number(v.as_number()); break;
        case Value::Kind::Boolean: plain_key_ += v.as_boolean() ? 'T' : 'F'; break;
        case Value::Kind::Null: plain_key_ += '0'; break;
        default: return false;
      }
    }
    return true;
  }

  std::unordered_map<std::string, size_t> rendered_;
  StringMap<size_t> plain_;
  std::string plain_key_;
  // The first groups of one plain key each (a text, a number or Null), as `plain_` has them.
  std::vector<Few> few_;
};

std::string aggregate_key(plan::AggregateFunction f, const ast::Expression& arg) { return ops::aggregate_key(f, arg, false); }

struct Quant {
  uint64_t min = 1, max = 1;
};
// The most hops a quantifier without an upper bound (`{n,}`) takes: on a graph with cycles the
// number of walks grows with every hop, so the open end stops at a fixed length rather than one
// that grows with the graph. `{n,}` with n above it matches nothing.
constexpr uint64_t kOpenHopBound = 10;
Quant quant_of(const std::optional<plan::Ast<ast::PathQuantifier>>& q, uint64_t unbounded) {
  if (!q) return {};
  Quant r;
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, ast::PathQuantifier_Optional>) r = {0, 1};
        else if constexpr (std::is_same_v<T, ast::PathQuantifier_Exact>) r = {x.value, x.value};
        else if constexpr (std::is_same_v<T, ast::PathQuantifier_Range>) r = {x.min, x.max};
        else if constexpr (std::is_same_v<T, ast::PathQuantifier_AtLeast>) r = {x.value, unbounded};
        else r = {0, x.value};
      },
      (*q)->value);
  return r;
}

// A projection item over an aggregate reads the aggregate's column.
const Value* aggregate_column(const ast::Expression& e, const Row& r) {
  const auto* call = e.get_if<ast::FunctionCall>();
  if (!call) return nullptr;
  auto key = ops::aggregate_key_of(*call);
  return key ? r.get_value(*key) : nullptr;
}

// One aggregate call's running result over the rows of a group: each value is folded as it comes,
// so a group keeps its result so far, not its rows (COLLECT keeps its items, DISTINCT the values it
// has seen). Nulls take no part.
class Fold {
 public:
  Fold(plan::AggregateFunction f, bool distinct) : f_(f), distinct_(distinct) {}

  void add(Value v) {
    using F = plan::AggregateFunction;
    if (v.is_null()) return;
    if (distinct_ && !seen_.insert(v.debug()).second) return;
    switch (f_) {
      case F::Count: ++n_; break;
      case F::Collect: items_.push_back(std::move(v)); break;
      case F::Sum:
      case F::Avg:
        if (v.kind() == Value::Kind::Number) {
          sum_ += v.as_number();
          ++n_;
        }
        break;
      case F::Min:
      case F::Max: {
        const int c = best_ ? ops::order_values(v, *best_) : 0;
        if (!best_ || (f_ == F::Min ? c < 0 : c > 0)) best_ = std::move(v);
        break;
      }
    }
  }

  // The same as adding `times` values that are not Null, for a COUNT without DISTINCT.
  void count_present(size_t times = 1) { n_ += times; }

  Value result() const {
    using F = plan::AggregateFunction;
    switch (f_) {
      case F::Count: return Value::number(static_cast<double>(n_));
      case F::Collect: return Value::list(items_);
      case F::Sum:
      case F::Avg:
        // Over no numbers there is no sum and no mean.
        if (n_ == 0) return Value::null();
        return Value::number(f_ == F::Sum ? sum_ : sum_ / static_cast<double>(n_));
      case F::Min:
      case F::Max: return best_ ? *best_ : Value::null();
    }
    return Value::null();
  }

 private:
  plan::AggregateFunction f_;
  bool distinct_;
  size_t n_ = 0;
  double sum_ = 0;
  std::optional<Value> best_;
  std::vector<Value> items_;
  std::unordered_set<std::string> seen_;
};

// A grouping key `labels(var)[index]` with a literal position, as the evaluator reads it from a
// scanned node in place; `var` is unset for any other expression.
struct LabelAt {
  const std::string* var = nullptr;
  size_t index = 0;
};
LabelAt label_at(const ast::Expression& e) {
  const auto* a = e.get_if<ast::ArrayIndexExpression>();
  const auto* call = a ? a->array->get_if<ast::FunctionCall>() : nullptr;
  const auto* at = a ? a->index->get_if<ast::Literal>() : nullptr;
  const auto* nth = at ? at->get_if<ast::Literal::Integer>() : nullptr;
  const auto* var = call ? labels_argument(*call) : nullptr;
  if (!var || !nth || nth->value < 0) return {};
  return {&var->name, static_cast<size_t>(nth->value)};
}

// ---- Conditions on one scanned node ----------------------------------------------------------

// The id text a condition pins the node under `var` to: one conjunct `var.id = k` (either way
// round) with k a literal or parameter holding a text, every other conjunct unable to fail. Only
// that node can then make the condition true, and skipping the others loses no error.
// `bound` names the variables every tested row binds (just `var` when empty).
std::optional<std::string> pinned_id(QueryExecutor& ex, const ast::Expression& condition, std::string_view var, const ExecutionContext& ctx,
                                     std::vector<std::string> vars = {}) {
  std::vector<const ast::Expression*> parts;
  QueryExecutor::conjuncts(condition, parts);
  if (vars.empty()) vars.emplace_back(var);
  const ast::Expression* key = nullptr;
  for (const auto* c : parts) {
    const auto* b = c->get_if<ast::BinaryExpression>();
    if (!key && b && b->operator_ == ast::Operator::Equal) {
      auto is_id = [&](const ast::Expression& x) {
        const auto* p = x.get_if<ast::PropertyAccess>();
        return p && p->object == var && p->property == "id";
      };
      auto is_key = [](const ast::Expression& x) { return x.get_if<ast::Literal>() || x.get_if<ast::Parameter>(); };
      if (is_id(*b->left) && is_key(*b->right)) key = &*b->right;
      else if (is_id(*b->right) && is_key(*b->left)) key = &*b->left;
      if (key) continue;
    }
    if (!QueryExecutor::cannot_fail(*c, vars, ctx)) return std::nullopt;
  }
  if (!key) return std::nullopt;
  auto v = ex.evaluate_expression(*key, ctx);
  if (!v || v->kind() != Value::Kind::String) return std::nullopt;
  return v->as_string();
}

// The nodes whose `id` answers that text: those whose stored id property holds it (through the
// index of property texts), then the node of that storage identifier when it has no id property.
std::vector<NodeRef> nodes_with_id(const GraphCache& g, const std::string& id) {
  std::vector<NodeRef> out = g.find_nodes_by_text("id", id);
  if (auto n = g.get_node(id); n && !n->has_property("id")) out.push_back(*n);
  return out;
}

// ---- Property indexes -------------------------------------------------------------------------

std::atomic<uint64_t> g_index_scans{0};

// The bounds the conditions on one indexed property of the scanned node put on its value: all of
// one kind (numbers or texts), lower and upper, each inclusive or not.
struct ValueRange {
  std::optional<Value> low, high;
  bool low_open = false, high_open = false;
  bool ranged = false;  // some bound came from an order comparison (not only `=`)
};

// The candidates a declared index gives for a node scan under `condition`: conjuncts comparing
// `var.p` (p indexed for one of the scan's labels) with a literal or parameter by =, <, <=, >, >=,
// all on that one property and with bounds of one kind (number or text), and every other conjunct
// unable to fail. A node outside the range makes the condition false or null, and an order
// comparison is only narrowed when every value the label holds there is of the bound's kind (else
// some node would raise a type error, so the whole label is scanned as before). The candidates
// come sorted by record, which is scan order; the caller still tests the whole condition.
template <class Scan>
std::optional<std::vector<NodeRef>> index_candidates(QueryExecutor& ex, const Scan& s,
                                                     const std::shared_ptr<const GraphCache>& graph, const ExecutionContext& ctx,
                                                     const ast::Expression& condition) {
  if (s.labels.empty() || !ctx.storage_manager || !ctx.storage_manager->index_manager()) return std::nullopt;
  const auto& indexes = *ctx.storage_manager->index_manager();
  std::vector<const ast::Expression*> parts;
  QueryExecutor::conjuncts(condition, parts);
  const std::vector<std::string> vars{s.variable};
  std::optional<std::string> property, label;
  ValueRange range;
  using O = ast::Operator;
  auto flip = [](O op) { return op == O::LessThan ? O::GreaterThan : op == O::GreaterThan ? O::LessThan : op == O::LessEqual ? O::GreaterEqual : op == O::GreaterEqual ? O::LessEqual : op; };
  for (const auto* c : parts) {
    const auto* b = c->get_if<ast::BinaryExpression>();
    const bool comparison = b && (b->operator_ == O::Equal || b->operator_ == O::LessThan || b->operator_ == O::LessEqual ||
                                  b->operator_ == O::GreaterThan || b->operator_ == O::GreaterEqual);
    const ast::PropertyAccess* p = nullptr;
    const ast::Expression* key = nullptr;
    O op = O::Equal;
    if (comparison) {
      auto is_key = [](const ast::Expression& x) { return x.get_if<ast::Literal>() || x.get_if<ast::Parameter>(); };
      const auto* lp = b->left->get_if<ast::PropertyAccess>();
      const auto* rp = b->right->get_if<ast::PropertyAccess>();
      if (lp && lp->object == s.variable && is_key(*b->right)) p = lp, key = &*b->right, op = b->operator_;
      else if (rp && rp->object == s.variable && is_key(*b->left)) p = rp, key = &*b->left, op = flip(b->operator_);
    }
    if (p && (!property || *property == p->property)) {
      if (!property) {
        for (const auto& l : s.labels)
          if (indexes.covers(l, p->property)) {
            label = l;
            break;
          }
        if (!label) p = nullptr;
      }
      if (p) {
        auto v = ex.evaluate_expression(*key, ctx);
        if (!v) return std::nullopt;
        const Value::Kind kind = v->kind();
        if ((kind != Value::Kind::Number && kind != Value::Kind::String) || (kind == Value::Kind::Number && std::isnan(v->as_number())))
          return std::nullopt;
        const Value* seen = range.low ? &*range.low : range.high ? &*range.high : nullptr;
        if (seen && seen->kind() != kind) return std::nullopt;
        property = p->property;
        auto tighter = [&](const Value& a, const Value& b) { return QueryExecutor::compare_values(a, b); };
        if (op == O::Equal || op == O::GreaterThan || op == O::GreaterEqual) {
          const bool open = op == O::GreaterThan;
          if (!range.low || tighter(*v, *range.low) > 0 || (tighter(*v, *range.low) == 0 && open)) range.low = *v, range.low_open = open;
        }
        if (op == O::Equal || op == O::LessThan || op == O::LessEqual) {
          const bool open = op == O::LessThan;
          if (!range.high || tighter(*v, *range.high) < 0 || (tighter(*v, *range.high) == 0 && open)) range.high = *v, range.high_open = open;
        }
        if (op != O::Equal) range.ranged = true;
        continue;
      }
    }
    if (!QueryExecutor::cannot_fail(*c, vars, ctx)) return std::nullopt;
  }
  if (!property) return std::nullopt;
  // The graph keeps that label's ordered index up to date through its changes.
  const GraphCache::RangeBound low{range.low ? &*range.low : nullptr, range.low_open}, high{range.high ? &*range.high : nullptr, range.high_open};
  auto matches = graph->find_nodes_in_range(*label, *property, low, high);
  const bool numbers = (range.low ? *range.low : *range.high).kind() == Value::Kind::Number;
  if (range.ranged && (matches.others || (numbers ? matches.texts : matches.numbers))) return std::nullopt;
  std::vector<NodeRef> out;
  for (const NodeRef& n : matches.nodes)
    if (n.has_label(s.labels.front())) out.push_back(n);
  std::sort(out.begin(), out.end(), [](const NodeRef& a, const NodeRef& b) { return a.index() < b.index(); });
  return out;
}

// The labels a conjunct requires of the node under `var`, one of which it must carry for the
// conjunct to be true: `labels(var)[0] = 'x'`, `labels(var)[0] IN [...]` (texts given as literals or
// parameters), or `var:x` / `var IS x|y` (one named label in each alternative). None of these fails.
std::optional<std::vector<std::string>> label_test(QueryExecutor& ex, const ast::Expression& e, std::string_view var,
                                                   const ExecutionContext& ctx) {
  auto first_label = [&](const ast::Expression& x) {
    const auto* a = x.get_if<ast::ArrayIndexExpression>();
    const auto* i = a ? a->index->get_if<ast::Literal>() : nullptr;
    const auto* zero = i ? i->get_if<ast::Literal::Integer>() : nullptr;
    if (!zero || zero->value != 0) return false;
    const auto* f = a->array->get_if<ast::FunctionCall>();
    if (!f || f->arguments.size() != 1 || f->distinct == ast::DistinctQualifier::Distinct || f->name.size() != 6) return false;
    std::string name = f->name;
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto* v = f->arguments[0].get_if<ast::Variable>();
    return name == "labels" && v && v->name == var;
  };
  // The texts a literal or parameter holds: one text, or a list of texts.
  auto texts = [&](const ast::Expression& x) -> std::optional<std::vector<std::string>> {
    if (!x.get_if<ast::Literal>() && !x.get_if<ast::Parameter>()) return std::nullopt;
    auto v = ex.evaluate_expression(x, ctx);
    if (!v) return std::nullopt;
    if (v->kind() == Value::Kind::String) return std::vector<std::string>{v->as_string()};
    if (v->kind() != Value::Kind::List && v->kind() != Value::Kind::Array) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : v->kind() == Value::Kind::List ? v->as_list() : v->as_array()) {
      if (item.kind() != Value::Kind::String) return std::nullopt;
      out.push_back(item.as_string());
    }
    return out;
  };
  // Any text list the operand holds names every label the conjunct can be true for (a list is
  // never equal to a label, so `=` against one gives a wider list than needed, never a narrower).
  if (const auto* b = e.get_if<ast::BinaryExpression>()) {
    if (b->operator_ == ast::Operator::Equal && first_label(*b->right)) return texts(*b->left);
    if ((b->operator_ == ast::Operator::Equal || b->operator_ == ast::Operator::In) && first_label(*b->left)) return texts(*b->right);
    return std::nullopt;
  }
  const auto* is = e.get_if<ast::IsPredicateExpression>();
  if (!is || is->negated) return std::nullopt;
  const auto* subject = is->subject->get_if<ast::Variable>();
  const auto* labels = is->predicate_type.get_if<ast::LabelExpression>();
  if (!subject || subject->name != var || !labels || labels->terms.empty()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& term : labels->terms) {
    const ast::LabelFactor* named = nullptr;
    for (const auto& f : term.factors)
      if (f.get_if<ast::LabelFactor::Identifier>()) named = &f;
    if (!named) return std::nullopt;
    out.push_back(named->get_if<ast::LabelFactor::Identifier>()->value);
  }
  return out;
}

}  // namespace

std::optional<std::vector<std::string>> predicate_labels(QueryExecutor& ex, const ast::Expression& condition, std::string_view var,
                                                         const ExecutionContext& ctx) {
  std::vector<const ast::Expression*> parts;
  QueryExecutor::conjuncts(condition, parts);
  const std::vector<std::string> vars{std::string(var)};
  std::optional<std::vector<std::string>> found;
  for (const auto* c : parts) {
    if (!found)
      if (auto ls = label_test(ex, *c, var, ctx)) {
        found = std::move(ls);
        continue;
      }
    if (!QueryExecutor::cannot_fail(*c, vars, ctx)) return std::nullopt;
  }
  return found;
}

namespace {

// The start nodes a node scan is limited to, by the scan's plan node: set while an expansion from
// a pinned far end runs its input, on this thread only. Sorted by record, which is scan order.
struct ScanStarts {
  const plan::PhysicalNode* scan;
  const std::vector<NodeRef>* nodes;
};
thread_local std::vector<ScanStarts> t_starts;

const std::vector<NodeRef>* starts_for(const plan::PhysicalNode& scan) {
  for (const auto& p : t_starts)
    if (p.scan == &scan) return p.nodes;
  return nullptr;
}

// Likewise the only far ends an expansion's rows can pass its filter with, by the expansion.
struct PinnedEnds {
  const void* expansion;
  const std::vector<NodeRef>* nodes;
};
thread_local std::vector<PinnedEnds> t_ends;

const std::vector<NodeRef>* ends_for(const void* expansion) {
  for (const auto& p : t_ends)
    if (p.expansion == expansion) return p.nodes;
  return nullptr;
}

bool by_record(const NodeRef& a, const NodeRef& b) { return a.index() < b.index(); }

// A condition to test at a node scan under expansions, by the scan's plan node: set while the
// filter above runs its input, on this thread only.
struct ScanPrefilter {
  const plan::PhysicalNode* scan;
  const ast::Expression* condition;
};
thread_local std::vector<ScanPrefilter> t_prefilters;

const ast::Expression* prefilter_for(const plan::PhysicalNode& scan) {
  for (const auto& p : t_prefilters)
    if (p.scan == &scan) return p.condition;
  return nullptr;
}

// The node scans binding `var` below expansions, path traversals and inner or cross joins: every
// row reaching the top holds, under `var`, a node one of them produced.
void scans_of(const plan::PhysicalNode& node, std::string_view var, std::vector<const plan::PhysicalNode*>& out) {
  using namespace plan::physical;
  auto inner = [](plan::JoinType t) { return t == plan::JoinType::Inner || t == plan::JoinType::Cross; };
  if (const auto* s = node.get_if<NodeSeqScan>()) {
    if (s->variable == var) out.push_back(&node);
  } else if (const auto* s = node.get_if<NodeIndexScan>()) {
    if (s->variable == var) out.push_back(&node);
  } else if (const auto* e = node.get_if<IndexedExpand>()) {
    scans_of(*e->input, var, out);
  } else if (const auto* e = node.get_if<HashExpand>()) {
    scans_of(*e->input, var, out);
  } else if (const auto* p = node.get_if<PathTraversal>()) {
    scans_of(*p->input, var, out);
  } else if (const auto* j = node.get_if<HashJoin>(); j && inner(j->join_type)) {
    scans_of(*j->build, var, out);
    scans_of(*j->probe, var, out);
  } else if (const auto* j = node.get_if<NestedLoopJoin>(); j && inner(j->join_type)) {
    scans_of(*j->left, var, out);
    scans_of(*j->right, var, out);
  } else if (const auto* j = node.get_if<SortMergeJoin>(); j && inner(j->join_type)) {
    scans_of(*j->left, var, out);
    scans_of(*j->right, var, out);
  }
}

// The one variable a condition reads (besides parameters and literals), when it reads just one.
std::optional<std::string> single_variable(const ast::Expression& e) {
  std::optional<std::string> var;
  std::function<bool(const ast::Expression&)> walk = [&](const ast::Expression& x) {
    auto use = [&](const std::string& name) {
      if (var && *var != name) return false;
      var = name;
      return true;
    };
    if (x.get_if<ast::Literal>() || x.get_if<ast::Parameter>()) return true;
    if (const auto* v = x.get_if<ast::Variable>()) return use(v->name);
    if (const auto* p = x.get_if<ast::PropertyAccess>()) return use(p->object);
    if (const auto* b = x.get_if<ast::BinaryExpression>()) return walk(*b->left) && walk(*b->right);
    if (const auto* u = x.get_if<ast::UnaryExpression>()) return walk(*u->expression);
    if (const auto* a = x.get_if<ast::ArrayIndexExpression>()) return walk(*a->array) && walk(*a->index);
    if (const auto* f = x.get_if<ast::FunctionCall>()) {
      if (plan::aggregate_function_of(x)) return false;
      for (const auto& a : f->arguments)
        if (!walk(a)) return false;
      return true;
    }
    return false;
  };
  if (!walk(e) || !var) return std::nullopt;
  return var;
}

// What stops a streamed operator early: an error.
using Stop = std::optional<ExecutionError>;

// Whether an expression reads nothing but variables of `vars` (besides parameters and literals),
// through the operators the evaluator gives the same for a row and for elements not yet bound.
bool reads_within(const ast::Expression& e, const std::vector<std::string>& vars) {
  auto known = [&](const std::string& name) { return std::find(vars.begin(), vars.end(), name) != vars.end(); };
  if (e.get_if<ast::Literal>() || e.get_if<ast::Parameter>()) return true;
  if (const auto* v = e.get_if<ast::Variable>()) return known(v->name);
  if (const auto* p = e.get_if<ast::PropertyAccess>()) return known(p->object);
  if (const auto* b = e.get_if<ast::BinaryExpression>()) return reads_within(*b->left, vars) && reads_within(*b->right, vars);
  if (const auto* u = e.get_if<ast::UnaryExpression>()) return reads_within(*u->expression, vars);
  if (const auto* a = e.get_if<ast::ArrayIndexExpression>()) return reads_within(*a->array, vars) && reads_within(*a->index, vars);
  if (const auto* f = e.get_if<ast::FunctionCall>()) {
    if (plan::aggregate_function_of(e)) return false;
    return std::all_of(f->arguments.begin(), f->arguments.end(), [&](const auto& a) { return reads_within(a, vars); });
  }
  return false;
}

// The sort keys of one row: an aggregate's column, a column the key names, or the key evaluated.
std::expected<std::vector<Value>, ExecutionError> sort_key_values(QueryExecutor& ex, const std::vector<ops::OrderKey>& keys, const Row& at,
                                                                  ExecutionContext& ctx) {
  std::vector<Value> ks;
  ks.reserve(keys.size());
  for (const auto& k : keys) {
    if (const Value* a = aggregate_column(*k.expression, at)) {
      ks.push_back(*a);
      continue;
    }
    // A sort key may name a column.
    if (const Value* c = at.get_value(QueryExecutor::expression_to_string(*k.expression))) {
      ks.push_back(*c);
      continue;
    }
    auto v = ex.evaluate_expression_in_row(*k.expression, at, ctx);
    if (!v) return std::unexpected(v.error());
    ks.push_back(std::move(*v));
  }
  return ks;
}

// Whether sort keys `a` come before `b`.
bool keys_before(const std::vector<ops::OrderKey>& keys, const std::vector<Value>& a, const std::vector<Value>& b) {
  for (size_t k = 0; k < keys.size(); ++k) {
    const Value& x = a[k];
    const Value& y = b[k];
    if (x.is_null() || y.is_null()) {
      if (x.is_null() && y.is_null()) continue;
      // Nulls come last unless NULLS FIRST was asked, whatever the direction.
      return x.is_null() == keys[k].nulls_first;
    }
    const int c = ops::order_values(x, y);
    if (c != 0) return keys[k].ascending ? c < 0 : c > 0;
  }
  return false;
}

// keys_before for a scanned node's keys read where they lie (each a property of the node) against
// another row's key values; none when a value is of a kind not read in place.
std::optional<bool> keys_before_in_place(const std::vector<ops::OrderKey>& keys,
                                         const std::vector<std::pair<std::string_view, PropertyReader>>& readers, const NodeRef& n,
                                         const std::vector<Value>& other) {
  using K = InPlace::Kind;
  for (size_t k = 0; k < keys.size(); ++k) {
    const InPlace x = readers[k].second.read(n);
    const Value& y = other[k];
    if (x.kind == K::Other) return std::nullopt;
    if (x.kind == K::Null || y.is_null()) {
      if (x.kind == K::Null && y.is_null()) continue;
      return (x.kind == K::Null) == keys[k].nulls_first;
    }
    // The order of ops::order_values: numbers, then texts, then every other kind.
    int c = 0;
    if (y.kind() == Value::Kind::Number) c = x.kind == K::Number ? (x.x < y.as_number() ? -1 : y.as_number() < x.x ? 1 : 0) : 1;
    else if (y.kind() == Value::Kind::String) c = x.kind == K::Text ? x.text.compare(y.as_string()) : -1;
    else c = -1;
    if (c != 0) return keys[k].ascending ? c < 0 : c > 0;
  }
  return false;
}

// A column (see ValueColumn) of a graph of at least this many nodes is made in parts, on several
// threads at once (at most kMostColumnThreads): a million nodes' property took 35 ms on one.
constexpr size_t kColumnInParts = size_t{1} << 17;
constexpr unsigned kMostColumnThreads = 8;

// One key of every record of a graph (a property's value as PropertyReader reads it: a text, a
// number bit for bit with every NaN alike, or Null; or a node's label at one position), each as
// the number of a distinct key, kRemoved for a removed record: what a count grouped by that key
// reads instead of every node's record (2 bytes a node rather than the cache lines of its record
// and properties). Kept with the graph until its nodes change (GraphCache::node_derived).
struct ValueColumn {
  static constexpr uint16_t kRemoved = 0xFFFF;
  std::vector<uint16_t> codes;  // by record
  std::vector<InPlace> values;  // by code; texts lie in the graph
};

// A column holds at most this many distinct values in each part it is made in.
constexpr size_t kMostColumnValues = 64;

// The column of the key `read` reads of each node over `graph`'s records, made in parts on several
// threads when the graph is large; none when a node's key reads as Other (a value of another kind,
// no label there) or a part meets more than kMostColumnValues distinct keys (a count then reads the
// nodes). `read` only reads the graph. Nothing is allocated on the parts' threads.
template <class Read>
std::shared_ptr<const ValueColumn> make_column(const GraphCache& graph, const Read& read) {
  const size_t end = graph.node_record_end();
  const unsigned threads = end < kColumnInParts ? 1u : std::max(1u, std::min(kMostColumnThreads, std::thread::hardware_concurrency()));
  auto column = std::make_shared<ValueColumn>();
  column->codes.resize(end);
  auto bits = [](double x) {
    const double d = std::isnan(x) ? std::numeric_limits<double>::quiet_NaN() : x;
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
  };
  auto same = [&](const InPlace& a, const InPlace& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == InPlace::Kind::Text) return a.text == b.text;
    return a.kind == InPlace::Kind::Null || bits(a.x) == bits(b.x);
  };
  struct Part {
    std::array<InPlace, kMostColumnValues> values;
    std::array<uint16_t, kMostColumnValues> global{};
    size_t size = 0;
    bool whole = true;
  };
  std::vector<Part> parts(threads);
  auto in_parts = [&](auto&& work) {
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    for (unsigned i = 1; i < threads; ++i) helpers.emplace_back(work, i, end * i / threads, end * (i + 1) / threads);
    work(0u, size_t{0}, end / threads);
  };
  // Each part's records numbered by the part's own values.
  in_parts([&](unsigned i, size_t from, size_t to) {
    Part& part = parts[i];
    for (size_t rec = from; rec < to; ++rec) {
      const std::optional<NodeRef> n = graph.node_at(static_cast<uint32_t>(rec));
      if (!n) {
        column->codes[rec] = ValueColumn::kRemoved;
        continue;
      }
      const InPlace v = read(*n);
      if (v.kind == InPlace::Kind::Other) return void(part.whole = false);
      size_t code = 0;
      while (code < part.size && !same(part.values[code], v)) ++code;
      if (code == part.size) {
        if (part.size == kMostColumnValues) return void(part.whole = false);
        part.values[part.size++] = v;
      }
      column->codes[rec] = static_cast<uint16_t>(code);
    }
  });
  // The parts' values as the column's, then each record's number as the column's.
  for (Part& part : parts) {
    if (!part.whole) return nullptr;
    for (size_t j = 0; j < part.size; ++j) {
      size_t code = 0;
      while (code < column->values.size() && !same(column->values[code], part.values[j])) ++code;
      if (code == column->values.size()) column->values.push_back(part.values[j]);
      part.global[j] = static_cast<uint16_t>(code);
    }
  }
  in_parts([&](unsigned i, size_t from, size_t to) {
    const Part& part = parts[i];
    for (size_t rec = from; rec < to; ++rec)
      if (uint16_t& c = column->codes[rec]; c != ValueColumn::kRemoved) c = part.global[c];
  });
  return column;
}

class FullPlanRunner final : public PlanRunner {
 public:
  // The statement's budget charges what is live at once: when an operator has made its rows, the
  // rows of the operators below it are consumed, and only its own stay charged.
  Rows execute_node(QueryExecutor& ex, const plan::PhysicalNode& node, const std::shared_ptr<const GraphCache>& graph,
                    ExecutionContext& ctx) override {
    const uint64_t mark = ctx.memory_budget.allocated->load();
    auto out = run_node(ex, node, graph, ctx);
    if (!out) return out;
    if (auto ok = ops::charge_only(ctx, mark, *out); !ok) return std::unexpected(ok.error());
    return out;
  }

  Rows run_node(QueryExecutor& ex, const plan::PhysicalNode& node, const std::shared_ptr<const GraphCache>& graph,
                ExecutionContext& ctx) {
    using namespace plan::physical;
    // Scans, expansions, path traversals and filters make their rows one at a time; only the rows
    // that come out are held.
    if (streams(node)) {
      std::vector<Row> out;
      Stop err = stream(ex, node, graph, ctx, [&](const Flowing& f) -> Stop {
        Row r = f.built();
        if (auto ok = ctx.memory_budget.reserve(estimate_bytes(r)); !ok) return ok.error();
        out.push_back(std::move(r));
        return std::nullopt;
      });
      if (err) return std::unexpected(std::move(*err));
      return out;
    }
    if (const auto* p = node.get_if<Project>()) return project(ex, *p, graph, ctx);
    if (const auto* h = node.get_if<Having>()) {
      auto in = execute_node(ex, *h->input, graph, ctx);
      if (!in) return in;
      return ex.apply_where_filter_to_rows(std::move(*in), *h->condition, ctx);
    }
    if (const auto* a = node.get_if<HashAggregate>()) return aggregate(ex, a->group_by, a->aggregates, *a->input, graph, ctx);
    if (const auto* a = node.get_if<SortAggregate>()) return aggregate(ex, a->group_by, a->aggregates, *a->input, graph, ctx);
    // Over a streamed plan, a sort keeps every row as the limited one keeps its first.
    if (const auto* s = node.get_if<InMemorySort>()) {
      if (auto all = top_rows(ex, s->expressions, *s->input, SIZE_MAX, graph, ctx)) return std::move(*all);
      return sort(ex, s->expressions, *s->input, graph, ctx);
    }
    if (const auto* s = node.get_if<ExternalSort>()) {
      if (auto all = top_rows(ex, s->expressions, *s->input, SIZE_MAX, graph, ctx)) return std::move(*all);
      return sort(ex, s->expressions, *s->input, graph, ctx);
    }
    if (const auto* j = node.get_if<HashJoin>())
      return join(ex, j->join_type, j->condition, *j->probe, j->probe_keys, *j->build, j->build_keys, graph, ctx);
    if (const auto* j = node.get_if<NestedLoopJoin>())
      return join(ex, j->join_type, j->condition, *j->left, j->left_keys, *j->right, j->right_keys, graph, ctx);
    if (const auto* j = node.get_if<SortMergeJoin>())
      return join(ex, j->join_type, j->condition, *j->left, j->left_keys, *j->right, j->right_keys, graph, ctx);
    if (const auto* d = node.get_if<Distinct>()) {
      // Over a projection, each projected row is kept only when first seen; a failure runs the
      // plan below as a whole, to report it as it always has.
      if (const auto* p = d->input->get_if<Project>()) {
        std::unordered_set<Row, RowHash> seen;
        std::vector<Row> out;
        uint64_t held = 0;
        Stop err = project_each(ex, *p, graph, ctx, [&](const Flowing& f) -> Stop {
          if (seen.contains(*f.row)) return std::nullopt;
          const uint64_t bytes = estimate_bytes(*f.row);
          if (auto ok = ctx.memory_budget.reserve(bytes); !ok) return ok.error();
          held += bytes;
          seen.insert(*f.row);
          out.push_back(*f.row);
          return std::nullopt;
        });
        if (!err) return out;
        ctx.memory_budget.release(held);
      }
      auto in = execute_node(ex, *d->input, graph, ctx);
      if (!in) return in;
      return distinct(std::move(*in));
    }
    if (const auto* l = node.get_if<Limit>()) {
      // Under ORDER BY, only the rows the limit returns are kept.
      std::optional<Rows> top;
      const size_t keep = l->count > SIZE_MAX - l->offset.value_or(0) ? SIZE_MAX : l->offset.value_or(0) + l->count;
      if (const auto* s = l->input->get_if<InMemorySort>()) top = top_rows(ex, s->expressions, *s->input, keep, graph, ctx);
      else if (const auto* s = l->input->get_if<ExternalSort>()) top = top_rows(ex, s->expressions, *s->input, keep, graph, ctx);
      auto in = top ? std::move(*top) : execute_node(ex, *l->input, graph, ctx);
      if (!in) return in;
      const size_t off = std::min<size_t>(l->offset.value_or(0), in->size());
      const size_t end = std::min<size_t>(in->size(), off + std::min<uint64_t>(l->count, in->size()));
      return std::vector<Row>(std::make_move_iterator(in->begin() + static_cast<ptrdiff_t>(off)),
                              std::make_move_iterator(in->begin() + static_cast<ptrdiff_t>(end)));
    }
    if (const auto* u = node.get_if<UnionAll>()) {
      std::vector<Row> out;
      for (size_t i = 0; i < u->inputs.size(); ++i) {
        auto r = execute_node(ex, u->inputs[i], graph, ctx);
        if (!r) return r;
        if (i > 0)
          if (auto ok = same_columns(u->inputs.front(), !out.empty(), u->inputs[i], !r->empty()); !ok) return std::unexpected(ok.error());
        std::move(r->begin(), r->end(), std::back_inserter(out));
      }
      return u->all ? std::move(out) : distinct(std::move(out));
    }
    if (const auto* s = node.get_if<Intersect>()) return set_op(ex, *s->left, *s->right, s->all, true, graph, ctx);
    if (const auto* s = node.get_if<Except>()) return set_op(ex, *s->left, *s->right, s->all, false, graph, ctx);
    if (const auto* u = node.get_if<Unwind>()) return unwind(ex, *u, graph, ctx);
    if (node.get_if<SingleRow>()) return std::vector<Row>(1);
    if (const auto* g = node.get_if<GenericFunction>()) {
      auto in = execute_node(ex, *g->input, graph, ctx);
      if (!in) return in;
      return ops::run_generic_function(ex, *g, std::move(*in), ctx);
    }
    if (const auto* j = node.get_if<IndexJoin>()) {
      // Without index structures the join runs as a nested-loop join on its condition.
      const std::optional<plan::Expr> condition(j->join_condition);
      return join(ex, j->join_type, condition, *j->left, {}, *j->right, {}, graph, ctx);
    }
    if (const auto* s = node.get_if<GraphIndexScan>()) {
      if (!graph) return std::unexpected(ExecutionError::runtime("Operation requires graph context but none provided"));
      return ops::run_graph_index_scan(ex, *s, *graph, ctx);
    }
    if (const auto* w = node.get_if<WithQuery>()) {
      const auto& forms = ex.services().query_forms;
      if (!forms) return std::unexpected(ExecutionError::unsupported_operator(plan::debug_string(node)));
      auto q = ast::deep_copy(w->original_query.v);
      if (!q) return std::unexpected(ExecutionError::runtime("Query is too deeply nested to run"));
      if (!ctx.current_graph && graph) ctx.set_current_graph(graph);
      auto r = forms->execute_query_form(ex, ast::Query(std::move(*q)), ctx, nullptr, nullptr);
      if (!r) return std::unexpected(r.error());
      return std::move(r->rows);
    }
    const ops::RunChild run = [&](const plan::PhysicalNode& child) { return execute_node(ex, child, graph, ctx); };
    if (auto r = ops::run_subquery_node(ex, node, run, ctx)) return std::move(*r);
    if (auto r = ops::run_write_node(ex, node, run, ctx)) return std::move(*r);
    return std::unexpected(ExecutionError::unsupported_operator(plan::debug_string(node)));
  }

  std::expected<void, ExecutionError> stream_node(QueryExecutor& ex, const plan::PhysicalNode& node, const std::shared_ptr<const GraphCache>& graph,
                                                  ExecutionContext& ctx, const RowSink& sink) override {
    Stop err = stream(ex, node, graph, ctx, [&](const Flowing& f) -> Stop {
      auto ok = sink(f.built());
      if (!ok) return ok.error();
      return std::nullopt;
    });
    if (err) return std::unexpected(std::move(*err));
    return {};
  }

  std::vector<std::string> extract_variables(const plan::PhysicalNode& node) const override {
    using namespace plan::physical;
    std::vector<std::string> out;
    auto add = [&](std::vector<std::string> more) {
      for (auto& m : more)
        if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(std::move(m));
    };
    if (const auto* p = node.get_if<Project>()) {
      for (const auto& item : p->expressions) out.push_back(item.alias.value_or(QueryExecutor::expression_to_string(*item.expression)));
      return out;
    }
    if (const auto* s = node.get_if<NodeSeqScan>()) return {s->variable};
    if (const auto* s = node.get_if<NodeIndexScan>()) return {s->variable};
    if (const auto* s = node.get_if<EdgeSeqScan>()) return {s->variable};
    auto expand_vars = [&](const auto& e) {
      add(extract_variables(*e.input));
      add({e.from_variable});
      if (e.edge_variable) add({*e.edge_variable});
      add({e.to_variable});
      return out;
    };
    if (const auto* e = node.get_if<IndexedExpand>()) return expand_vars(*e);
    if (const auto* e = node.get_if<HashExpand>()) return expand_vars(*e);
    if (const auto* p = node.get_if<PathTraversal>()) {
      add(extract_variables(*p->input));
      add({p->from_variable});
      for (const auto& el : p->path_elements) {
        if (el.edge_variable) add({*el.edge_variable});
        add({el.node_variable});
      }
      return out;
    }
    auto agg_vars = [&](const auto& a) {
      for (const auto& g : a.group_by) add({QueryExecutor::expression_to_string(*g)});
      for (const auto& it : a.aggregates) add({it.alias.value_or(aggregate_key(it.function, *it.expression).substr(1))});
      return out;
    };
    if (const auto* a = node.get_if<HashAggregate>()) return agg_vars(*a);
    if (const auto* a = node.get_if<SortAggregate>()) return agg_vars(*a);
    if (const auto* j = node.get_if<HashJoin>()) {
      add(extract_variables(*j->probe));
      add(extract_variables(*j->build));
      return out;
    }
    if (const auto* j = node.get_if<NestedLoopJoin>()) {
      add(extract_variables(*j->left));
      add(extract_variables(*j->right));
      return out;
    }
    if (const auto* j = node.get_if<SortMergeJoin>()) {
      add(extract_variables(*j->left));
      add(extract_variables(*j->right));
      return out;
    }
    if (const auto* u = node.get_if<UnionAll>()) return u->inputs.empty() ? out : extract_variables(u->inputs.front());
    if (const auto* s = node.get_if<Intersect>()) return extract_variables(*s->left);
    if (const auto* s = node.get_if<Except>()) return extract_variables(*s->left);
    if (const auto* u = node.get_if<Unwind>()) {
      if (u->input) add(extract_variables(**u->input));
      add({u->variable});
      return out;
    }
    if (const auto* f = node.get_if<Filter>()) return extract_variables(*f->input);
    if (const auto* h = node.get_if<Having>()) return extract_variables(*h->input);
    if (const auto* d = node.get_if<Distinct>()) return extract_variables(*d->input);
    if (const auto* l = node.get_if<Limit>()) return extract_variables(*l->input);
    if (const auto* s = node.get_if<InMemorySort>()) return extract_variables(*s->input);
    if (const auto* s = node.get_if<ExternalSort>()) return extract_variables(*s->input);
    if (const auto* g = node.get_if<GenericFunction>()) return {g->function_name};
    if (const auto* w = node.get_if<WithQuery>()) {
      for (const auto& it : w->original_query.v.final_return.items) out.push_back(it.alias.value_or(QueryExecutor::expression_to_string(it.expression)));
      return out;
    }
    if (const auto* s = node.get_if<ScalarSubquery>()) return extract_variables(*s->subplan);
    if (const auto* j = node.get_if<IndexJoin>()) {
      add(extract_variables(*j->left));
      add(extract_variables(*j->right));
      return out;
    }
    if (const auto* s = node.get_if<GraphIndexScan>()) {
      if (std::holds_alternative<plan::gio::FindNeighbors>(s->operation)) return {"node", "distance"};
      if (std::holds_alternative<plan::gio::ShortestPath>(s->operation)) return {"length", "path"};
      if (std::holds_alternative<plan::gio::IsReachable>(s->operation)) return {"reachable"};
    }
    return {};
  }

 private:
  // Operators whose rows stream() makes one at a time (and execute_node collects): scans, edge
  // scans, expansions, path traversals and filters.
  static bool streams(const plan::PhysicalNode& node) {
    using namespace plan::physical;
    return node.get_if<NodeSeqScan>() || node.get_if<NodeIndexScan>() || node.get_if<EdgeSeqScan>() || node.get_if<IndexedExpand>() ||
           node.get_if<HashExpand>() || node.get_if<PathTraversal>() || node.get_if<Filter>();
  }

  using Wanted = std::vector<std::pair<std::string, Value>>;
  // The values a pattern's property map asks for, evaluated in the row's scope when there is one.
  static std::expected<Wanted, ExecutionError> wanted_values(QueryExecutor& ex, const std::optional<plan::PropMap>& props,
                                                             const Row* row, ExecutionContext& ctx) {
    Wanted out;
    if (props)
      for (const auto& [k, e] : *props) {
        auto v = row ? ex.evaluate_expression_in_row(*e, *row, ctx) : ex.evaluate_expression(*e, ctx);
        if (!v) return std::unexpected(v.error());
        out.emplace_back(k, std::move(*v));
      }
    return out;
  }
  template <class Ref>
  static bool has_all(const Ref& r, const Wanted& wanted) {
    for (const auto& [k, v] : wanted) {
      auto have = r.get_property(k);
      if (!(have && *have == v)) return false;
    }
    return true;
  }

  static std::vector<Row> distinct(std::vector<Row> in) { return ops::distinct_rows(std::move(in)); }

  // A row on its way up a streamed plan: a built row, or a row (none for a scan) that still lacks
  // elements it binds next, in this order: a scanned start node, an edge and the node it reaches.
  struct Flowing {
    const Row* row = nullptr;
    const NodeRef* node = nullptr;
    std::string_view var;
    const EdgeRef* edge = nullptr;
    std::string_view edge_var;
    const NodeRef* start = nullptr;
    std::string_view start_var;
    bool pending() const { return node || edge || start; }
    Row built() const {
      Row r = row ? *row : Row{};
      if (start) bind_node(r, std::string(start_var), start->to_node());
      if (edge) bind_edge(r, std::string(edge_var), edge->to_edge());
      if (node) bind_node(r, std::string(var), node->to_node());
      return r;
    }
    // Evaluates an expression as in the built row, reading the pending elements where they lie
    // (for expressions reads_within the plan's variables).
    ValueOutcome eval(QueryExecutor& ex, const ExecutionContext& ctx, const ast::Expression& e) const {
      if (!pending()) return ex.evaluate_expression_in_row(e, *row, ctx);
      return Evaluator{ex, ctx, row, node, var, edge, edge_var, start, start_var}.eval(e);
    }
  };
  using Sink = std::function<Stop(const Flowing&)>;

  // Whether a row of this plan can come up unbuilt, its elements read where they lie: scans,
  // filters and single-hop expansions.
  static bool streamable(const plan::PhysicalNode& n) {
    using namespace plan::physical;
    if (n.get_if<NodeSeqScan>() || n.get_if<NodeIndexScan>()) return true;
    if (const auto* f = n.get_if<Filter>()) return streamable(*f->input);
    if (const auto* e = n.get_if<IndexedExpand>()) return streamable(*e->input);
    if (const auto* e = n.get_if<HashExpand>()) return streamable(*e->input);
    return false;
  }

  // Runs a plan, handing each row to `sink` as it is made, in the order the plan gives them: scans,
  // expansions, path traversals, filters and projections make their rows one at a time, so a chain
  // of them holds no rows; any other operator runs whole first and its rows are handed over. None
  // is charged to the memory budget (the caller charges what it keeps). Over a streamable plan a
  // failure may surface in another order than when each operator runs whole: callers that read
  // rows unbuilt and stop on one run the plan whole to report it.
  Stop stream(QueryExecutor& ex, const plan::PhysicalNode& node, const std::shared_ptr<const GraphCache>& graph, ExecutionContext& ctx,
              const Sink& sink) {
    using namespace plan::physical;
    auto scanned = [&sink](std::string_view var) {
      return [&sink, var](const NodeRef& n) { return sink(Flowing{nullptr, &n, var}); };
    };
    if (const auto* s = node.get_if<NodeSeqScan>())
      return scan_each(ex, *s, graph, ctx, prefilter_for(node), true, starts_for(node), scanned(s->variable));
    if (const auto* s = node.get_if<NodeIndexScan>())
      return scan_each(ex, *s, graph, ctx, prefilter_for(node), true, starts_for(node), scanned(s->variable));
    auto built = [&](const Flowing& f, Row& store) -> const Row& {
      if (!f.pending()) return *f.row;
      store = f.built();
      return store;
    };
    if (const auto* f = node.get_if<Filter>()) {
      if (const auto* s = f->input->get_if<NodeSeqScan>())
        return scan_each(ex, *s, graph, ctx, &*f->condition, false, starts_for(*f->input), scanned(s->variable));
      if (const auto* s = f->input->get_if<NodeIndexScan>())
        return scan_each(ex, *s, graph, ctx, &*f->condition, false, starts_for(*f->input), scanned(s->variable));
      Pin pin;
      (void)pin_far_end(ex, *f, graph, ctx, pin);
      // As when run whole: a condition on the start node alone thins the scans below.
      std::vector<const plan::PhysicalNode*> leaves;
      if (auto var = single_variable(*f->condition)) scans_of(*f->input, *var, leaves);
      for (const auto* leaf : leaves) t_prefilters.push_back({leaf, &*f->condition});
      // A condition that reads only the plan's variables is tested on an unbuilt row as it lies.
      const bool in_place = reads_within(*f->condition, extract_variables(*f->input));
      Stop stop = stream(ex, *f->input, graph, ctx, [&](const Flowing& in) -> Stop {
        if (in.pending() && in_place) {
          auto keep = in.eval(ex, ctx, *f->condition);
          if (!keep) return keep.error();
          return keep->kind() == Value::Kind::Boolean && keep->as_boolean() ? sink(in) : std::nullopt;
        }
        Row store;
        const Row& r = built(in, store);
        auto keep = ex.evaluate_where_expression_on_row(*f->condition, r, ctx);
        if (!keep) return keep.error();
        return *keep ? sink(Flowing{&r}) : std::nullopt;
      });
      t_prefilters.resize(t_prefilters.size() - leaves.size());
      return stop;
    }
    auto expand_each = [&](const auto& x) -> Stop {
      if (!graph) return ExecutionError::runtime("No graph context available for expansion");
      return stream(ex, *x.input, graph, ctx, [&](const Flowing& in) { return expand_row(ex, x, *graph, in, ctx, sink); });
    };
    if (const auto* e = node.get_if<IndexedExpand>()) return expand_each(*e);
    if (const auto* e = node.get_if<HashExpand>()) return expand_each(*e);
    if (const auto* s = node.get_if<EdgeSeqScan>()) return edge_scan(ex, *s, graph, ctx, sink);
    if (const auto* p = node.get_if<PathTraversal>()) return traverse(ex, *p, graph, ctx, sink);
    if (const auto* p = node.get_if<Project>()) return project_each(ex, *p, graph, ctx, sink);
    auto rows = execute_node(ex, node, graph, ctx);
    if (!rows) return rows.error();
    for (const Row& r : *rows)
      if (auto stop = sink(Flowing{&r})) return stop;
    return std::nullopt;
  }

  // ORDER BY (... LIMIT) over a streamed plan: keeps the first `keep` rows (all, without a limit)
  // in a heap; ties keep their input order, as in the stable sort. The keys of an unbuilt row are
  // read where its elements lie when they read nothing else (nor a column the projection renames),
  // so only rows that enter the heap are projected. None when the plan does not stream or a row fails (the
  // full sort then runs and reports the failure as it always has).
  std::optional<Rows> top_rows(QueryExecutor& ex, const std::vector<plan::SortItem>& items, const plan::PhysicalNode& input, size_t keep,
                               const std::shared_ptr<const GraphCache>& graph, ExecutionContext& ctx) {
    using namespace plan::physical;
    const auto* p = input.get_if<Project>();
    const plan::PhysicalNode& below = p ? *p->input : input;
    if (keep == 0 || !streamable(below)) return std::nullopt;
    std::vector<ops::OrderKey> keys;
    for (const auto& k : items) {
      std::vector<const ast::FunctionCall*> calls;
      ops::collect_aggregate_calls(*k.expression, calls);
      if (!calls.empty()) return std::nullopt;
      keys.push_back({&*k.expression, k.ascending, k.nulls_first});
    }
    // What to evaluate on an unbuilt row for each key: the projected item the key names, or the
    // key. A row left out unbuilt is never projected either: only when no item can fail on it and
    // no item's name stands for one of the plan's variables.
    const std::vector<std::string> vars = extract_variables(below);
    bool in_place = true;
    std::vector<const ast::Expression*> unbuilt_keys;
    for (const auto& k : keys) {
      const ast::Expression* e = k.expression;
      if (p)
        for (const auto& item : p->expressions)
          if (item.alias.value_or(QueryExecutor::expression_to_string(*item.expression)) == QueryExecutor::expression_to_string(*e)) {
            e = &*item.expression;
            break;
          }
      in_place = in_place && reads_within(*e, vars);
      unbuilt_keys.push_back(e);
    }
    if (p)
      for (const auto& item : p->expressions) {
        if (!QueryExecutor::cannot_fail(*item.expression, vars, ctx)) in_place = false;
        for (const auto& v : vars)
          if (item.alias && (*item.alias == v || item.alias->starts_with(v + "."))) in_place = false;
      }

    struct Kept {
      std::vector<Value> keys;
      size_t seq;
      Row row;
    };
    auto first = [&](const std::vector<Value>& a, size_t a_seq, const Kept& b) {
      return keys_before(keys, a, b.keys) || (!keys_before(keys, b.keys, a) && a_seq < b.seq);
    };
    auto heap_order = [&](const Kept& a, const Kept& b) { return first(a.keys, a.seq, b); };
    std::vector<Kept> heap;
    // Keys that are properties of a scanned node are compared with the heap's last row where they
    // lie: a row that comes later and is not before it cannot enter, and is dropped unread.
    std::vector<std::pair<std::string_view, PropertyReader>> direct;
    for (const auto* e : unbuilt_keys)
      if (const auto* pa = e->get_if<ast::PropertyAccess>(); pa && in_place && graph) direct.emplace_back(pa->object, PropertyReader(*graph, pa->property));
    const bool all_direct = direct.size() == keys.size();
    size_t seq = 0;
    Stop err = stream(ex, below, graph, ctx, [&](const Flowing& f) -> Stop {
      const size_t at = seq++;
      if (all_direct && heap.size() == keep && f.node && !f.edge && !f.start && !f.row &&
          std::all_of(direct.begin(), direct.end(), [&](const auto& d) { return d.first == f.var; }))
        if (auto before = keys_before_in_place(keys, direct, *f.node, heap.front().keys); before && !*before) return std::nullopt;
      std::optional<std::vector<Value>> ks;
      if (f.pending() && in_place) {
        ks.emplace();
        for (const auto* e : unbuilt_keys) {
          auto v = f.eval(ex, ctx, *e);
          if (!v) return v.error();
          ks->push_back(std::move(*v));
        }
        if (heap.size() == keep && !first(*ks, at, heap.front())) return std::nullopt;
      }
      Row row;
      if (p && ks) {
        // The items read nothing the row lacks (they cannot fail on it): projected as it lies.
        auto projected = project_with(*p, [&](const ast::Expression& e) { return f.eval(ex, ctx, e); });
        if (!projected) return projected.error();
        row = std::move(*projected);
      } else if (row = f.built(); p) {
        auto projected = project_row(ex, *p, row, ctx);
        if (!projected) return projected.error();
        if (!ks) {
          for (const auto& [name, v] : projected->values) row.set_value(name, v);
          auto got = sort_key_values(ex, keys, row, ctx);
          if (!got) return got.error();
          ks = std::move(*got);
        }
        row = std::move(*projected);
      } else if (!ks) {
        auto got = sort_key_values(ex, keys, row, ctx);
        if (!got) return got.error();
        ks = std::move(*got);
      }
      if (heap.size() == keep && !first(*ks, at, heap.front())) return std::nullopt;
      heap.push_back(Kept{std::move(*ks), at, std::move(row)});
      std::push_heap(heap.begin(), heap.end(), heap_order);
      if (heap.size() > keep) {
        std::pop_heap(heap.begin(), heap.end(), heap_order);
        heap.pop_back();
      }
      return std::nullopt;
    });
    if (err) return std::nullopt;
    std::sort_heap(heap.begin(), heap.end(), heap_order);
    std::vector<Row> out;
    out.reserve(heap.size());
    for (auto& k : heap) {
      if (auto ok = ctx.memory_budget.reserve(estimate_bytes(k.row)); !ok) return Rows(std::unexpected(ok.error()));
      out.push_back(std::move(k.row));
    }
    return Rows(std::move(out));
  }

  // An expansion from a scanned start whose far end the condition pins to one id starts from that
  // end: only the nodes one hop back from it can begin a row that passes, and only edges to it can
  // end one. While a Pin lives, the scan reads just those starts (in its own order) and the
  // expansion skips other ends; the expansion and the filter run as planned.
  struct Pin {
    std::vector<NodeRef> starts, ends;
    bool held = false;
    Pin() = default;
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;
    ~Pin() {
      if (!held) return;
      t_ends.pop_back();
      t_starts.pop_back();
    }
  };
  // Whether the filter pins the far end of the expansion below it; `pin` then holds it.
  template <class E>
  static bool pin_far_end(QueryExecutor& ex, const plan::physical::Filter& f, const E& x, const std::shared_ptr<const GraphCache>& graph,
                          ExecutionContext& ctx, Pin& pin) {
    using namespace plan::physical;
    const plan::PhysicalNode& below = *x.input;
    const std::string* start = nullptr;
    if (const auto* s = below.get_if<NodeSeqScan>()) start = &s->variable;
    else if (const auto* s = below.get_if<NodeIndexScan>()) start = &s->variable;
    if (!graph || !start || *start != x.from_variable || x.to_variable == x.from_variable ||
        (x.edge_variable && (*x.edge_variable == x.from_variable || *x.edge_variable == x.to_variable)))
      return false;
    std::vector<std::string> bound{x.from_variable, x.to_variable};
    if (x.edge_variable) bound.push_back(*x.edge_variable);
    auto id = pinned_id(ex, *f.condition, x.to_variable, ctx, std::move(bound));
    if (!id) return false;
    const auto back = x.direction == ast::EdgeDirection::Outgoing   ? ast::EdgeDirection::Incoming
                      : x.direction == ast::EdgeDirection::Incoming ? ast::EdgeDirection::Outgoing
                                                                    : x.direction;
    pin.ends = nodes_with_id(*graph, *id);
    for (const NodeRef& t : pin.ends)
      each_step(*graph, t.id(), back, x.edge_labels, [&](const EdgeRef&, const NodeRef& other) { pin.starts.push_back(other); });
    for (auto* list : {&pin.starts, &pin.ends}) {
      std::sort(list->begin(), list->end(), by_record);
      list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    t_starts.push_back({&below, &pin.starts});
    t_ends.push_back({&x, &pin.ends});
    pin.held = true;
    return true;
  }
  static bool pin_far_end(QueryExecutor& ex, const plan::physical::Filter& f, const std::shared_ptr<const GraphCache>& graph,
                          ExecutionContext& ctx, Pin& pin) {
    if (const auto* e = f.input->get_if<plan::physical::IndexedExpand>()) return pin_far_end(ex, f, *e, graph, ctx, pin);
    if (const auto* e = f.input->get_if<plan::physical::HashExpand>()) return pin_far_end(ex, f, *e, graph, ctx, pin);
    return false;
  }

  // The two sides of a set operation give rows of as many columns; a side without columns and
  // without rows fits any other.
  std::expected<void, ExecutionError> same_columns(const plan::PhysicalNode& l, bool left_rows, const plan::PhysicalNode& r,
                                                   bool right_rows) const {
    size_t left = extract_variables(l).size(), right = extract_variables(r).size();
    if (left == 0 && !left_rows) left = right;
    if (right == 0 && !right_rows) right = left;
    if (left == right) return {};
    return std::unexpected(ExecutionError::runtime(
        fmt::format("Set operation variable count mismatch: left has {} variables, right has {} variables", left, right)));
  }

  // The nodes the scan's labels and property constraints accept and, with a condition, for which
  // it is true, each handed to `emit` in scan order until it stops the scan. A condition from a
  // filter further up (`thins`) only drops the nodes for which it gives anything else without an
  // error; that filter still decides. `only`, when set, holds the only nodes that can lead to a
  // row, in scan order. Either kind of node scan: an index scan reads the same fields, and is not
  // copied into a plain one (its property expressions with it) each time it runs.
  template <class Scan>
  Stop scan_each(QueryExecutor& ex, const Scan& s, const std::shared_ptr<const GraphCache>& graph,
                 ExecutionContext& ctx, const ast::Expression* condition, bool thins, const std::vector<NodeRef>* only,
                 const std::function<Stop(const NodeRef&)>& emit) {
    if (!graph) return ExecutionError::runtime("No graph context available for node scan");
    auto wanted = wanted_values(ex, s.properties, nullptr, ctx);
    if (!wanted) return wanted.error();
    const Value* wanted_text = nullptr;
    for (const auto& [k, v] : *wanted)
      if (v.kind() == Value::Kind::String) {
        wanted_text = &v;
        break;
      }
    std::vector<NodeRef> nodes;
    if (auto id = condition ? pinned_id(ex, *condition, s.variable, ctx) : std::nullopt) {
      // Only a node whose `id` answers that text can pass: one whose stored id property holds it
      // (through the index of property texts), or the node of that storage identifier when it
      // has no id property of its own.
      for (const NodeRef& n : nodes_with_id(*graph, *id))
        if (s.labels.empty() || n.has_label(s.labels.front())) nodes.push_back(n);
    } else if (wanted_text) {
      // A text the pattern asks for picks the candidates through the graph's index of that
      // property's texts, in scan order.
      const auto& key = std::find_if(wanted->begin(), wanted->end(), [&](const auto& kv) { return &kv.second == wanted_text; })->first;
      for (const NodeRef& n : graph->find_nodes_by_text(key, wanted_text->as_string()))
        if (s.labels.empty() || n.has_label(s.labels.front())) nodes.push_back(n);
    } else if (only) {
      for (const NodeRef& n : *only)
        if (s.labels.empty() || n.has_label(s.labels.front())) nodes.push_back(n);
    } else if (auto indexed = condition ? index_candidates(ex, s, graph, ctx, *condition) : std::nullopt) {
      // An index declared on the label and the compared property gives the nodes in range.
      nodes = std::move(*indexed);
      g_index_scans.fetch_add(1, std::memory_order_relaxed);
    } else if (auto labels = condition ? predicate_labels(ex, *condition, s.variable, ctx) : std::nullopt) {
      // A label the condition asks for reads only that label's nodes, as one written in the pattern.
      for (const auto& l : *labels)
        for (const NodeRef& n : graph->get_nodes_by_label(l))
          if (s.labels.empty() || n.has_label(s.labels.front())) nodes.push_back(n);
      if (labels->size() > 1) {
        std::sort(nodes.begin(), nodes.end(), by_record);
        nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
      }
    } else {
      nodes = s.labels.empty() ? graph->get_all_nodes() : graph->get_nodes_by_label(s.labels.front());
    }
    if (only) std::erase_if(nodes, [&](const NodeRef& n) { return !std::binary_search(only->begin(), only->end(), n, by_record); });
    // Comparisons of the node's properties with constants are read where the values lie.
    const auto quick = condition ? ScanCondition::compile(*condition, s.variable, *graph, ctx) : std::nullopt;
    for (size_t at = 0; at < nodes.size(); ++at) {
      const NodeRef& n = nodes[at];
      if (quick) {
        // The nodes lie far apart in a large graph: the reads of the next ones overlap this one's.
        if (at + 16 < nodes.size()) nodes[at + 16].prefetch_record();
        if (at + 8 < nodes.size()) nodes[at + 8].prefetch_properties();
      }
      bool ok = true;
      for (size_t i = 1; ok && i < s.labels.size(); ++i) ok = n.has_label(s.labels[i]);
      if (!ok || !has_all(n, *wanted)) continue;
      if (auto known = quick ? quick->test(n) : std::nullopt) {
        if (!*known) continue;
      } else if (condition) {
        auto keep = Evaluator{ex, ctx, nullptr, &n, s.variable}.eval(*condition);
        if (!keep && !thins) return keep.error();
        if (keep && (keep->kind() != Value::Kind::Boolean || !keep->as_boolean())) continue;
      }
      if (auto stop = emit(n)) return stop;
    }
    return std::nullopt;
  }

  Stop edge_scan(QueryExecutor& ex, const plan::physical::EdgeSeqScan& s, const std::shared_ptr<const GraphCache>& graph,
                 ExecutionContext& ctx, const Sink& sink) {
    if (!graph) return ExecutionError::runtime("No graph context available for edge scan");
    std::vector<EdgeRef> edges = s.labels.empty() ? graph->get_all_edges() : graph->get_edges_by_label(s.labels.front());
    auto wanted = wanted_values(ex, s.properties, nullptr, ctx);
    if (!wanted) return wanted.error();
    for (const EdgeRef& e : edges) {
      if (!has_all(e, *wanted)) continue;
      Row row;
      bind_edge(row, s.variable, e.to_edge());
      if (auto stop = sink(Flowing{&row})) return stop;
    }
    return std::nullopt;
  }

  // The edges leaving `id` in `dir`, each with the node at its other end.
  static void each_step(const GraphCache& g, std::string_view id, ast::EdgeDirection dir, const plan::Texts& labels,
                        const std::function<void(const EdgeRef&, const NodeRef&)>& fn) {
    auto label_ok = [&](const EdgeRef& e) {
      if (labels.empty()) return true;
      for (const auto& l : labels)
        if (e.label() == l) return true;
      return false;
    };
    if (dir != ast::EdgeDirection::Incoming)
      for (const EdgeRef& e : g.get_outgoing_edges(id))
        if (label_ok(e)) fn(e, e.to());
    // In both directions a loop is one edge that both leaves and reaches the node: it is taken
    // once, with the outgoing edges, not a second time as an incoming one (which would match the
    // same edge to the same node twice).
    if (dir != ast::EdgeDirection::Outgoing)
      for (const EdgeRef& e : g.get_incoming_edges(id))
        if (label_ok(e) && !(dir != ast::EdgeDirection::Incoming && e.from_node() == e.to_node())) fn(e, e.from());
  }

  // The rows one input row expands to, each handed to `emit` (unbuilt) until it stops. A scanned
  // node alone starts its hops unbuilt too, unless the edge constraints need its row.
  template <class E>
  static Stop expand_row(QueryExecutor& ex, const E& x, const GraphCache& graph, const Flowing& in, ExecutionContext& ctx,
                         const std::function<Stop(const Flowing&)>& emit) {
    const bool start_only = in.node && !in.edge && !in.start && !in.row && !x.properties;
    Row store;
    const Row* row = start_only || !in.pending() ? in.row : &(store = in.built());
    std::optional<std::string> from, target;
    const Value* bound_edge = nullptr;
    if (start_only) {
      // The node is bound under its variable only: as an edge it matches no edge.
      if (x.edge_variable && *x.edge_variable == in.var) return std::nullopt;
      if (x.from_variable == in.var) from = std::string(in.node->id());
      if (x.to_variable == in.var) target = std::string(in.node->id());
    } else {
      from = bound_node_id(*row, x.from_variable);
      target = bound_node_id(*row, x.to_variable);
      bound_edge = x.edge_variable ? row->get_value(*x.edge_variable) : nullptr;
    }
    if (!from) return std::nullopt;
    // Edge property constraints may name the row's variables: evaluate them in its scope.
    auto wanted = wanted_values(ex, x.properties, row, ctx);
    if (!wanted) return wanted.error();
    const std::vector<NodeRef>* ends = ends_for(&x);
    Stop err;
    each_step(graph, *from, x.direction, x.edge_labels, [&](const EdgeRef& e, const NodeRef& to) {
      if (err) return;
      if (target && to.id() != *target) return;
      if (ends && !std::binary_search(ends->begin(), ends->end(), to, by_record)) return;
      if (bound_edge && (bound_edge->kind() != Value::Kind::Edge || bound_edge->as_edge().id != e.id())) return;
      if (!has_all(e, *wanted)) return;
      const bool edge_new = x.edge_variable && !bound_edge;
      err = emit(Flowing{row, target ? nullptr : &to, x.to_variable, edge_new ? &e : nullptr,
                         edge_new ? std::string_view(*x.edge_variable) : std::string_view(), start_only ? in.node : nullptr,
                         start_only ? in.var : std::string_view()});
    });
    return err;
  }

  Stop traverse(QueryExecutor& ex, const plan::physical::PathTraversal& p, const std::shared_ptr<const GraphCache>& graph,
                ExecutionContext& ctx, const Sink& sink) {
    if (!graph) return ExecutionError::runtime("No graph context available for path traversal");
    Stop err;
    return stream(ex, *p.input, graph, ctx, [&](const Flowing& in) -> Stop {
      Row row = in.built();
      if (!row.get_value(p.from_variable)) return ExecutionError::runtime(fmt::format("Variable not found: {}", p.from_variable));
      auto start = bound_node_id(row, p.from_variable);
      if (!start) return std::nullopt;
      auto start_node = graph->get_node(*start);
      if (!start_node) return std::nullopt;
      // Per path: the edges and nodes used so far (TRAIL forbids a repeated edge, ACYCLIC and
      // SIMPLE a repeated node).
      std::vector<uint32_t> used_edges;
      std::vector<uint32_t> used_nodes{start_node->index()};
      std::function<void(size_t, const NodeRef&, Row&)> step_element;
      step_element = [&](size_t i, const NodeRef& at, Row& acc) {
        if (err) return;
        if (i == p.path_elements.size()) {
          err = sink(Flowing{&acc});
          return;
        }
        const auto& el = p.path_elements[i];
        const Quant q = quant_of(el.quantifier, kOpenHopBound);
        std::vector<Value> edges;
        // The paths of each length come out together, the shorter ones first: one depth-first
        // walk per length, which lists the paths of that length in the order a breadth-first
        // search makes them while holding only the path in hand. A length no path reaches ends
        // the range.
        bool reached = false;
        std::function<void(const NodeRef&, uint64_t, uint64_t)> hop = [&](const NodeRef& cur, uint64_t n, uint64_t length) {
          if (err) return;
          if (n == length) {
            reached = true;
            auto bound = bound_node_id(acc, el.node_variable);
            if (!bound && !el.edge_variable && i + 1 == p.path_elements.size()) {
              // The path's last node travels to the consumer unbuilt, beside the row so far.
              err = sink(Flowing{&acc, &cur, el.node_variable});
            } else if (!bound || *bound == cur.id()) {
              Row next = acc;
              if (el.edge_variable)
                next.set_value(*el.edge_variable, el.quantifier ? Value::list(edges) : edges.empty() ? Value::null() : edges.front());
              if (!bound) bind_node(next, el.node_variable, cur.to_node());
              step_element(i + 1, cur, next);
            }
            return;
          }
          each_step(*graph, cur.id(), el.direction, el.edge_labels, [&](const EdgeRef& e, const NodeRef& to) {
            if (err) return;
            if (p.path_type == ast::PathType::Trail &&
                std::find(used_edges.begin(), used_edges.end(), e.index()) != used_edges.end())
              return;
            if ((p.path_type == ast::PathType::AcyclicPath || p.path_type == ast::PathType::SimplePath) &&
                std::find(used_nodes.begin(), used_nodes.end(), to.index()) != used_nodes.end())
              return;
            used_edges.push_back(e.index());
            used_nodes.push_back(to.index());
            // The edges walked are kept only for a variable that binds them.
            if (el.edge_variable) edges.push_back(Value::edge(e.to_edge()));
            hop(to, n + 1, length);
            if (el.edge_variable) edges.pop_back();
            used_nodes.pop_back();
            used_edges.pop_back();
          });
        };
        for (uint64_t length = q.min; length <= q.max && !err; ++length) {
          reached = false;
          hop(at, 0, length);
          if (!reached) break;
        }
      };
      Row acc = std::move(row);
      step_element(0, *start_node, acc);
      return err;
    });
  }

  Rows project(QueryExecutor& ex, const plan::physical::Project& p, const std::shared_ptr<const GraphCache>& graph,
               ExecutionContext& ctx) {
    std::vector<Row> out;
    Stop err = project_rows_each(ex, p, graph, ctx, [&](Row&& r) -> Stop {
      if (auto ok = ctx.memory_budget.reserve(estimate_bytes(r)); !ok) return ok.error();
      out.push_back(std::move(r));
      return std::nullopt;
    });
    if (!err) return out;
    // Over a streamable plan a failure reruns the plan whole to report it as it always has.
    if (!streamable(*p.input)) return std::unexpected(std::move(*err));
    auto in = execute_node(ex, *p.input, graph, ctx);
    if (!in) return in;
    return project_rows(ex, p, *in, ctx);
  }

  // Projects each row as its input makes it, handing on the projected row. Over a streamable plan
  // items that read only its variables are read where the elements lie.
  Stop project_each(QueryExecutor& ex, const plan::physical::Project& p, const std::shared_ptr<const GraphCache>& graph,
                    ExecutionContext& ctx, const Sink& sink) {
    return project_rows_each(ex, p, graph, ctx, [&](Row&& r) { return sink(Flowing{&r}); });
  }
  // Likewise, handing each projected row over to `take`.
  template <class Take>
  Stop project_rows_each(QueryExecutor& ex, const plan::physical::Project& p, const std::shared_ptr<const GraphCache>& graph,
                    ExecutionContext& ctx, const Take& take) {
    const auto vars = streamable(*p.input) ? extract_variables(*p.input) : std::vector<std::string>{};
    const bool in_place = !vars.empty() && std::all_of(p.expressions.begin(), p.expressions.end(), [&](const auto& item) {
      return reads_within(*item.expression, vars);
    });
    // Items that are a property of a node read where it lies, by the name resolved once here.
    std::vector<std::tuple<const ast::Expression*, std::string_view, PropertyReader>> readers;
    if (in_place && graph)
      for (const auto& item : p.expressions)
        if (const auto* pa = item.expression->get_if<ast::PropertyAccess>()) readers.emplace_back(&*item.expression, pa->object, PropertyReader(*graph, pa->property));
    return stream(ex, *p.input, graph, ctx, [&](const Flowing& in) -> Stop {
      Row store;
      const Flowing f = in.pending() && !in_place ? Flowing{&(store = in.built())} : in;
      auto o = f.pending() ? project_with(p,
                                          [&](const ast::Expression& e) -> ValueOutcome {
                                            for (const auto& [at, object, reader] : readers)
                                              if (at == &e && f.node && object == f.var)
                                                if (auto v = reader.read(*f.node).value()) return std::move(*v);
                                            return f.eval(ex, ctx, e);
                                          })
                           : project_row(ex, p, *f.row, ctx);
      if (!o) return o.error();
      return take(std::move(*o));
    });
  }

  Rows project_rows(QueryExecutor& ex, const plan::physical::Project& p, const std::vector<Row>& in, ExecutionContext& ctx) {
    std::vector<Row> out;
    out.reserve(in.size());
    for (const auto& r : in) {
      auto o = project_row(ex, p, r, ctx);
      if (!o) return std::unexpected(o.error());
      if (auto ok = ctx.memory_budget.reserve(estimate_bytes(*o)); !ok) return std::unexpected(ok.error());
      out.push_back(std::move(*o));
    }
    return out;
  }

  static std::expected<Row, ExecutionError> project_row(QueryExecutor& ex, const plan::physical::Project& p, const Row& r, ExecutionContext& ctx) {
    return project_with(p, [&](const ast::Expression& e) -> ValueOutcome {
      if (const Value* a = aggregate_column(e, r)) return *a;
      return ex.evaluate_expression_in_row(e, r, ctx);
    });
  }

  // The projection's row, each item's value given by `eval`.
  template <class Eval>
  static std::expected<Row, ExecutionError> project_with(const plan::physical::Project& p, Eval&& eval) {
    Row o;
    for (const auto& item : p.expressions) {
      std::string name = item.alias.value_or(QueryExecutor::expression_to_string(*item.expression));
      auto v = eval(*item.expression);
      if (!v) return std::unexpected(v.error());
      o.with_entity(name, *v);
      o.add_value(std::move(name), std::move(*v));
    }
    return o;
  }

  Rows aggregate(QueryExecutor& ex, const std::vector<plan::Expr>& group_by, const std::vector<plan::AggregateItem>& aggs,
                 const plan::PhysicalNode& input, const std::shared_ptr<const GraphCache>& graph, ExecutionContext& ctx) {
    // Rows are folded as the input makes them: a group keeps its first row (the scope of what is
    // evaluated over the group), its keys and its running aggregates, not its rows.
    struct Group {
      Row first;
      std::vector<Value> keys;
      std::vector<Fold> folds;  // per aggregate
    };
    auto fresh_folds = [&] {
      std::vector<Fold> f;
      for (const auto& a : aggs) f.emplace_back(a.function, a.distinct);
      return f;
    };
    std::vector<Group> groups;
    GroupIndex index;
    std::vector<Value> keys;
    // Counting rows (COUNT(*)), or an element not yet bound, needs only to know it is there.
    auto counts_presence = [&](const plan::AggregateItem& a, const Flowing& f) {
      const auto* whole = a.expression->get_if<ast::Variable>();
      return whole && a.function == plan::AggregateFunction::Count && !a.distinct &&
             (whole->name == "*" || (f.node && whole->name == f.var) || (f.edge && whole->name == f.edge_var));
    };
    // Over a streamable plan a scanned node's keys and arguments are read from the node when they
    // read nothing else: only a group's first row is built.
    const std::vector<std::string> vars = extract_variables(input);
    bool in_place = streamable(input);
    for (const auto& g : group_by) in_place = in_place && reads_within(*g, vars);
    for (const auto& a : aggs) in_place = in_place && (counts_presence(a, Flowing{}) || reads_within(*a.expression, vars));
    // One key `labels(v)[i]` of a scanned node: the graph keeps each label's text once, so a
    // label read in place at the same address as one already met is the same text and finds its
    // group without being copied or hashed (a new address looks the text up as any key).
    const LabelAt label_key = group_by.size() == 1 && in_place ? label_at(*group_by.front()) : LabelAt{};
    std::vector<std::pair<std::string_view, size_t>> label_groups;
    // Keys that are each a property or a label of a scanned node are read where they lie: a row
    // whose keys are all texts, numbers or Null there finds an existing group without a value
    // built; a new group's keys are evaluated as any others.
    struct KeyRead {
      std::string_view var;
      std::optional<PropertyReader> property;  // else labels(var)[label]
      size_t label = 0;
      std::string_view property_name;
    };
    std::vector<KeyRead> key_reads;
    if (in_place && graph)
      for (const auto& g : group_by) {
        if (const auto* pa = g->get_if<ast::PropertyAccess>()) {
          key_reads.push_back({pa->object, PropertyReader(*graph, pa->property), 0, pa->property});
        } else if (const LabelAt l = label_at(*g); l.var) {
          key_reads.push_back({*l.var, std::nullopt, l.index});
        } else {
          key_reads.clear();
          break;
        }
      }
    std::vector<InPlace> read_keys;
    // `of_var`: every key is known to read the row's node.
    auto find_read = [&](const Flowing& f, bool of_var = false) -> std::optional<size_t> {
      if (key_reads.empty() || !f.node || f.edge || f.start) return std::nullopt;
      read_keys.clear();
      for (const KeyRead& k : key_reads) {
        if (!of_var && k.var != f.var) return std::nullopt;
        if (k.property) {
          read_keys.push_back(k.property->read(*f.node));
          if (read_keys.back().kind == InPlace::Kind::Other) return std::nullopt;
        } else if (k.label < f.node->label_count()) {
          read_keys.push_back({InPlace::Kind::Text, 0, f.node->label(k.label)});
        } else {
          return std::nullopt;
        }
      }
      return index.find(read_keys);
    };
    auto add = [&](const Flowing& in) -> Stop {
      std::optional<Row> store;
      const Flowing f = in.pending() && !in_place ? Flowing{&store.emplace(in.built())} : in;
      auto eval = [&](const ast::Expression& e) { return f.eval(ex, ctx, e); };
      size_t at = groups.size();
      std::string_view label;
      if (label_key.var && f.node && !f.edge && !f.start && f.var == *label_key.var && label_key.index < f.node->label_count()) {
        label = f.node->label(label_key.index);
        for (const auto& [text, group] : label_groups)
          if (text.data() == label.data() && text.size() == label.size()) at = group;
      }
      if (at == groups.size() && !label.data())
        if (auto found = find_read(f)) at = *found;
      if (at == groups.size()) {
        keys.clear();
        for (const auto& g : group_by) {
          auto v = eval(*g);
          if (!v) return v.error();
          keys.push_back(std::move(*v));
        }
        at = index.find_or_add(keys, at);
        if (label.data()) label_groups.emplace_back(label, at);
        if (at == groups.size()) groups.push_back({f.built(), keys, fresh_folds()});
      }
      Group& g = groups[at];
      for (size_t a = 0; a < aggs.size(); ++a) {
        if (counts_presence(aggs[a], f)) {
          g.folds[a].count_present();
          continue;
        }
        auto v = f.pending() ? eval(*aggs[a].expression) : ops::aggregate_argument(ex, &*aggs[a].expression, *f.row, ctx);
        if (!v) return v.error();
        g.folds[a].add(std::move(*v));
      }
      return std::nullopt;
    };
    // Counting the nodes of a plain scan by keys that read only its node builds no row per node
    // and makes no call per node through the stream: a label key finds its group by the text's
    // address, a property key by its value read where it lies, and any other key (or one of
    // another kind, or met for the first time) is evaluated on the node where it lies. Only a
    // group's first node is built. The groups come in the order the scan meets them, as folding
    // the scan's rows gives them.
    const auto* counted = input.get_if<plan::physical::NodeSeqScan>();
    auto counts_scanned = [&](const plan::AggregateItem& a) {
      const auto* whole = a.expression->get_if<ast::Variable>();
      return whole && a.function == plan::AggregateFunction::Count && !a.distinct && (whole->name == "*" || whole->name == counted->variable);
    };
    if (counted && !(graph && in_place && !group_by.empty() && (!counted->properties || counted->properties->empty()) && !prefilter_for(input) &&
                     !starts_for(input) && std::all_of(aggs.begin(), aggs.end(), counts_scanned) &&
                     std::all_of(key_reads.begin(), key_reads.end(), [&](const KeyRead& k) { return k.var == counted->variable; })))
      counted = nullptr;
    auto count_in_place = [&]() -> Stop {
      const auto& s = *counted;
      // The scanned nodes by position: a label's listed nodes, or every record of the graph (a
      // removed one is none), in the order the scan meets them.
      const std::vector<NodeRef> listed = s.labels.empty() ? std::vector<NodeRef>() : graph->get_nodes_by_label(s.labels.front());
      const size_t end = s.labels.empty() ? graph->node_record_end() : listed.size();
      auto node_at = [&](size_t p) -> std::optional<NodeRef> {
        if (!s.labels.empty()) return listed[p];
        return graph->node_at(static_cast<uint32_t>(p));
      };
      auto scanned = [&](const NodeRef& n) {
        for (size_t i = 1; i < s.labels.size(); ++i)
          if (!n.has_label(s.labels[i])) return false;
        return true;
      };
      std::vector<size_t> counts;  // per group
      std::string_view last_label;
      size_t last = 0;
      const PropertyReader* one_property = key_reads.size() == 1 && key_reads.front().property ? &*key_reads.front().property : nullptr;
      // One key computed from one property alone: its group found by the property's value read in
      // place, once a node with that value has had the key evaluated.
      std::optional<std::string> of_property;
      std::optional<PropertyReader> by_property;
      GroupIndex by_value;
      if (key_reads.empty() && group_by.size() == 1 && of_one_property(*group_by.front(), s.variable, of_property) && of_property)
        by_property.emplace(*graph, *of_property);
      // The group of a scanned node, made when it is the first of its group.
      auto place = [&](const NodeRef& n) -> std::expected<size_t, ExecutionError> {
        const Flowing f{nullptr, &n, s.variable};
        size_t at = groups.size();
        std::string_view label;
        if (label_key.var && label_key.index < n.label_count()) {
          label = n.label(label_key.index);
          if (label.data() == last_label.data() && label.size() == last_label.size()) {
            at = last;
          } else {
            for (const auto& [text, group] : label_groups)
              if (text.data() == label.data() && text.size() == label.size()) at = group;
          }
        } else if (one_property) {
          // One property key, read and looked up without a list of keys made.
          if (const InPlace v = one_property->read(n); v.kind != InPlace::Kind::Other)
            if (auto found = index.find(std::span<const InPlace>(&v, 1))) at = *found;
        } else if (!key_reads.empty()) {
          if (auto found = find_read(f, true)) at = *found;
        }
        std::optional<InPlace> value;
        if (by_property)
          if (value = by_property->read(n); value->kind != InPlace::Kind::Other) {
            if (auto found = by_value.find(std::span<const InPlace>(&*value, 1))) at = *found;
          }
        if (at == groups.size()) {
          keys.clear();
          for (const auto& g : group_by) {
            auto v = f.eval(ex, ctx, *g);
            if (!v) return std::unexpected(std::move(v.error()));
            keys.push_back(std::move(*v));
          }
          std::optional<size_t> found;
          if (keys.size() == 1)
            if (const auto k = in_place_of(keys.front())) found = index.find(std::span<const InPlace>(&*k, 1));
          at = found ? *found : index.find_or_add(keys, at);
          if (value && value->kind != InPlace::Kind::Other) (void)by_value.find_or_add({*value->value()}, at);
          if (label.data()) label_groups.emplace_back(label, at);
          if (at == groups.size()) groups.push_back({f.built(), keys, fresh_folds()});
          if (counts.size() < groups.size()) counts.resize(groups.size());
        }
        if (label.data()) {
          last_label = label;
          last = at;
        }
        return at;
      };
      // One label, one property, or one key of one property, over the scan of every node or of
      // one label's: read from the key's column (see ValueColumn), each distinct key counted with
      // its first node's position. The groups are then made, in the order the scan meets them,
      // from each key's first node, as the scan one node after another makes them.
      const PropertyReader* value_read = one_property ? one_property : by_property ? &*by_property : nullptr;
      if ((label_key.var || value_read) && s.labels.size() <= 1) {
        const size_t position = label_key.index;
        const std::string column_of = label_key.var ? fmt::format("label column {}", position)
                                      : one_property ? fmt::format("value column {}", key_reads.front().property_name)
                                                     : fmt::format("value column {}", *of_property);
        const auto kept = graph->node_derived(column_of, [&]() -> std::shared_ptr<const void> {
          if (value_read) return make_column(*graph, [&](const NodeRef& n) { return value_read->read(n); });
          return make_column(*graph, [position](const NodeRef& n) {
            return position < n.label_count() ? InPlace{InPlace::Kind::Text, 0, n.label(position)} : InPlace{InPlace::Kind::Other};
          });
        });
        if (const auto* column = static_cast<const ValueColumn*>(kept.get())) {
          constexpr size_t kNone = ~size_t{0};
          std::vector<std::pair<size_t, size_t>> firsts(column->values.size(), {kNone, 0});  // per key
          for (size_t p = 0; p < end; ++p) {
            const uint16_t code = column->codes[s.labels.empty() ? p : listed[p].index()];
            if (code == ValueColumn::kRemoved) continue;
            auto& [first, count] = firsts[code];
            if (first == kNone) first = p;
            ++count;
          }
          std::erase_if(firsts, [&](const auto& f) { return f.first == kNone; });
          std::sort(firsts.begin(), firsts.end());
          for (const auto& [first, count] : firsts) {
            auto at = place(*node_at(first));
            if (!at) return at.error();
            counts[*at] += count;
          }
          for (size_t g = 0; g < groups.size(); ++g)
            for (auto& fold : groups[g].folds) fold.count_present(counts[g]);
          return std::nullopt;
        }
      }
      for (size_t p = 0; p < end; ++p) {
        const auto n = node_at(p);
        if (!n || !scanned(*n)) continue;
        auto at = place(*n);
        if (!at) return at.error();
        ++counts[*at];
      }
      for (size_t g = 0; g < groups.size(); ++g)
        for (auto& fold : groups[g].folds) fold.count_present(counts[g]);
      return std::nullopt;
    };
    // Rows are folded as the input makes them. Over a streamable plan a failure is reported by the
    // plan run whole, as it always was.
    if (Stop err = counted ? count_in_place() : stream(ex, input, graph, ctx, add)) {
      if (!streamable(input)) return std::unexpected(std::move(*err));
      groups.clear();
      index.clear();
      label_groups.clear();
      auto in = execute_node(ex, input, graph, ctx);
      if (!in) return in;
      for (const Row& r : *in)
        if (auto again = add(Flowing{&r})) return std::unexpected(std::move(*again));
    }
    // Without grouping keys an empty input still gives its one row (COUNT 0, the others Null).
    if (groups.empty() && group_by.empty()) groups.push_back({Row{}, {}, fresh_folds()});
    std::vector<Row> out;
    for (auto& g : groups) {
      Row o = std::move(g.first);
      for (size_t k = 0; k < group_by.size(); ++k) o.set_value(QueryExecutor::expression_to_string(*group_by[k]), g.keys[k]);
      for (size_t a = 0; a < aggs.size(); ++a) {
        Value v = g.folds[a].result();
        o.set_value(ops::aggregate_key(aggs[a].function, *aggs[a].expression, aggs[a].distinct), v);
        o.set_value(aggs[a].alias.value_or(aggregate_key(aggs[a].function, *aggs[a].expression).substr(1)), std::move(v));
      }
      out.push_back(std::move(o));
    }
    return out;
  }

  Rows sort(QueryExecutor& ex, const std::vector<plan::SortItem>& keys, const plan::PhysicalNode& input,
            const std::shared_ptr<const GraphCache>& graph, ExecutionContext& ctx) {
    // Sort keys may read both the projected columns and the variables under the projection: over
    // a projection each key is evaluated in the row below with the projected columns added.
    std::vector<Row> scope;
    Rows in;
    if (const auto* p = input.get_if<plan::physical::Project>()) {
      auto below = execute_node(ex, *p->input, graph, ctx);
      if (!below) return below;
      plan::physical::Project one{p->expressions, plan::PChild(plan::PhysicalNode(plan::physical::SingleRow{1, 0})), 1, 0};
      in = std::vector<Row>{};
      for (auto& b : *below) {
        auto projected = project_row(ex, one, b, ctx);
        if (!projected) return std::unexpected(projected.error());
        if (auto ok = ctx.memory_budget.reserve(estimate_bytes(*projected)); !ok) return std::unexpected(ok.error());
        Row merged = b;
        for (const auto& [name, v] : projected->values) merged.set_value(name, v);
        in->push_back(std::move(*projected));
        scope.push_back(std::move(merged));
      }
    } else {
      in = execute_node(ex, input, graph, ctx);
      if (!in) return in;
    }
    std::vector<ops::OrderKey> ks;
    for (const auto& k : keys) ks.push_back({&*k.expression, k.ascending, k.nulls_first});
    return ops::sort_rows(ex, ks, std::move(*in), scope.empty() ? nullptr : &scope, ctx);
  }

  Rows join(QueryExecutor& ex, plan::JoinType type, const std::optional<plan::Expr>& condition, const plan::PhysicalNode& left_node,
            const std::vector<plan::Expr>& left_keys, const plan::PhysicalNode& right_node,
            const std::vector<plan::Expr>& right_keys, const std::shared_ptr<const GraphCache>& graph, ExecutionContext& ctx) {
    using J = plan::JoinType;
    auto left = execute_node(ex, left_node, graph, ctx);
    if (!left) return left;
    auto right = execute_node(ex, right_node, graph, ctx);
    if (!right) return right;
    const bool keyed = type != J::Cross && !left_keys.empty() && left_keys.size() == right_keys.size();
    auto keys_of = [&](const Row& r, const std::vector<plan::Expr>& ks) -> std::expected<std::optional<std::string>, ExecutionError> {
      std::vector<Value> vs;
      for (const auto& k : ks) {
        auto v = ex.evaluate_expression_in_row(*k, r, ctx);
        if (!v) return std::unexpected(v.error());
        if (v->is_null()) return std::optional<std::string>{};  // a Null key joins nothing
        vs.push_back(std::move(*v));
      }
      return std::optional<std::string>(key_of(vs));
    };
    std::unordered_map<std::string, std::vector<size_t>> table;
    if (keyed)
      for (size_t i = 0; i < right->size(); ++i) {
        auto k = keys_of((*right)[i], right_keys);
        if (!k) return std::unexpected(k.error());
        if (*k) table[**k].push_back(i);
      }
    std::vector<size_t> all_right(right->size());
    for (size_t i = 0; i < all_right.size(); ++i) all_right[i] = i;
    std::vector<std::string> left_vars = extract_variables(left_node), right_vars = extract_variables(right_node);
    std::vector<bool> right_matched(right->size(), false);
    std::vector<Row> out;
    static const std::vector<size_t> none;
    for (const Row& l : *left) {
      const std::vector<size_t>* partners = &all_right;
      if (keyed) {
        auto k = keys_of(l, left_keys);
        if (!k) return std::unexpected(k.error());
        auto it = *k ? table.find(**k) : table.end();
        partners = it == table.end() ? &none : &it->second;
      }
      bool matched = false;
      for (size_t ri : *partners) {
        Row merged = l;
        for (const auto& [name, v] : (*right)[ri].values) merged.values.try_emplace(name, v);
        for (const auto& [name, e] : (*right)[ri].source_entities) merged.source_entities.try_emplace(name, e);
        if (condition) {
          auto keep = ex.evaluate_expression_in_row(**condition, merged, ctx);
          if (!keep) return std::unexpected(keep.error());
          if (keep->kind() != Value::Kind::Boolean || !keep->as_boolean()) continue;
        }
        matched = true;
        right_matched[ri] = true;
        if (type == J::LeftSemi || type == J::LeftAnti) break;
        if (auto ok = ctx.memory_budget.reserve(estimate_bytes(merged)); !ok) return std::unexpected(ok.error());
        out.push_back(std::move(merged));
      }
      if (type == J::LeftSemi && matched) out.push_back(l);
      if (type == J::LeftAnti && !matched) out.push_back(l);
      if ((type == J::LeftOuter || type == J::FullOuter) && !matched) {
        Row padded = l;
        for (const auto& v : right_vars) padded.values.try_emplace(v, Value::null());
        out.push_back(std::move(padded));
      }
    }
    if (type == J::RightOuter || type == J::FullOuter)
      for (size_t ri = 0; ri < right->size(); ++ri)
        if (!right_matched[ri]) {
          Row padded = (*right)[ri];
          for (const auto& v : left_vars) padded.values.try_emplace(v, Value::null());
          out.push_back(std::move(padded));
        }
    return out;
  }

  Rows set_op(QueryExecutor& ex, const plan::PhysicalNode& l, const plan::PhysicalNode& r, bool all, bool intersect,
              const std::shared_ptr<const GraphCache>& graph, ExecutionContext& ctx) {
    auto left = execute_node(ex, l, graph, ctx);
    if (!left) return left;
    auto right = execute_node(ex, r, graph, ctx);
    if (!right) return right;
    if (auto ok = same_columns(l, !left->empty(), r, !right->empty()); !ok) return std::unexpected(ok.error());
    std::unordered_map<Row, size_t, RowHash> counts;
    for (const auto& row : *right) ++counts[row];
    std::vector<Row> out;
    for (auto& row : *left) {
      auto it = counts.find(row);
      const bool present = it != counts.end() && it->second > 0;
      if (intersect ? present : !present) {
        if (all && present) --it->second;
        out.push_back(std::move(row));
      } else if (!intersect && all && present) {
        --it->second;
      }
    }
    return all ? std::move(out) : distinct(std::move(out));
  }

  Rows unwind(QueryExecutor& ex, const plan::physical::Unwind& u, const std::shared_ptr<const GraphCache>& graph,
              ExecutionContext& ctx) {
    std::vector<Row> in(1);
    if (u.input) {
      auto r = execute_node(ex, **u.input, graph, ctx);
      if (!r) return r;
      in = std::move(*r);
    }
    std::vector<Row> out;
    for (const Row& row : in) {
      auto v = ex.evaluate_expression_in_row(*u.expression, row, ctx);
      if (!v) return std::unexpected(v.error());
      auto items = ops::unwind_items(*v);
      if (!items) return std::unexpected(items.error());
      for (const auto& item : *items) {
        Row r = row;
        r.with_entity(u.variable, item);
        r.set_value(u.variable, item);
        out.push_back(std::move(r));
      }
    }
    return out;
  }
};

}  // namespace

std::expected<std::vector<Value>, ExecutionError> ops::unwind_items(const Value& v) {
  if (v.kind() == Value::Kind::List || v.kind() == Value::Kind::Array || v.kind() == Value::Kind::Vector) return list_items(v);
  return std::unexpected(ExecutionError::runtime("UNWIND expression must evaluate to a list, got: " + v.debug()));
}

std::vector<Value> ops::list_items(const Value& v) {
  if (v.kind() == Value::Kind::List) return v.as_list();
  if (v.kind() == Value::Kind::Array) return v.as_array();
  std::vector<Value> out;
  if (v.kind() == Value::Kind::Vector)
    for (float f : v.as_vector()) out.push_back(Value::number(f));
  else if (!v.is_null())
    out.push_back(v);
  return out;
}

std::vector<Row> ops::distinct_rows(std::vector<Row> in) {
  std::unordered_set<Row, RowHash> seen;
  std::vector<Row> out;
  for (auto& r : in)
    if (seen.insert(r).second) out.push_back(std::move(r));
  return out;
}

void ops::bind_value(Row& row, const std::string& var, const Value& v) {
  if (v.kind() == Value::Kind::Node) return bind_node(row, var, v.as_node());
  if (v.kind() == Value::Kind::Edge) return bind_edge(row, var, v.as_edge());
  row.set_value(var, v);
}

ops::Rows ops::sort_rows(QueryExecutor& ex, const std::vector<OrderKey>& keys, std::vector<Row> in, const std::vector<Row>* scope,
                         ExecutionContext& ctx) {
  std::vector<std::pair<std::vector<Value>, size_t>> decorated;
  decorated.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    auto ks = sort_key_values(ex, keys, scope ? (*scope)[i] : in[i], ctx);
    if (!ks) return std::unexpected(ks.error());
    decorated.emplace_back(std::move(*ks), i);
  }
  std::stable_sort(decorated.begin(), decorated.end(), [&](const auto& a, const auto& b) { return keys_before(keys, a.first, b.first); });
  std::vector<Row> out;
  out.reserve(in.size());
  for (auto& [ks, i] : decorated) out.push_back(std::move(in[i]));
  return out;
}

std::string ops::aggregate_key(plan::AggregateFunction f, const ast::Expression& arg, bool distinct) {
  return fmt::format("\x01{}({}{})", plan::name_of(f), distinct ? "DISTINCT " : "", QueryExecutor::expression_to_string(arg));
}

std::optional<std::string> ops::aggregate_key_of(const ast::FunctionCall& call) {
  auto f = plan::aggregate_function_of(call);
  if (!f) return std::nullopt;
  const ast::Expression one = ast::Expression::integer(1);
  return aggregate_key(*f, call.arguments.empty() ? one : call.arguments[0], call.distinct == ast::DistinctQualifier::Distinct);
}

ValueOutcome ops::aggregate_argument(QueryExecutor& ex, const ast::Expression* arg, const Row& row, ExecutionContext& ctx) {
  const auto* var = arg ? arg->get_if<ast::Variable>() : nullptr;
  if (!arg || (var && var->name == "*")) return Value::number(1);
  return ex.evaluate_expression_in_row(*arg, row, ctx);
}

std::expected<void, ExecutionError> ops::charge_only(ExecutionContext& ctx, uint64_t mark, const std::vector<Row>& rows) {
  const MemoryBudget& budget = ctx.memory_budget;
  const uint64_t now = budget.allocated->load();
  if (now > mark) budget.release(now - mark);
  uint64_t bytes = 0;
  for (const auto& r : rows) bytes += estimate_bytes(r);
  return budget.reserve(bytes);
}

void ops::collect_aggregate_calls(const ast::Expression& e, std::vector<const ast::FunctionCall*>& out) {
  if (const auto* c = e.get_if<ast::FunctionCall>()) {
    if (plan::aggregate_function_of(*c)) {
      auto key = aggregate_key_of(*c);
      for (const auto* o : out)
        if (aggregate_key_of(*o) == key) return;
      out.push_back(c);
      return;
    }
    for (const auto& a : c->arguments) collect_aggregate_calls(a, out);
  } else if (const auto* b = e.get_if<ast::BinaryExpression>()) {
    if (b->left) collect_aggregate_calls(*b->left, out);
    if (b->right) collect_aggregate_calls(*b->right, out);
  } else if (const auto* u = e.get_if<ast::UnaryExpression>()) {
    if (u->expression) collect_aggregate_calls(*u->expression, out);
  } else if (const auto* k = e.get_if<ast::CastExpression>()) {
    if (k->expression) collect_aggregate_calls(*k->expression, out);
  }
}

ops::Rows ops::project_items(QueryExecutor& ex, const std::vector<Item>& items, const std::vector<const ast::Expression*>& group_keys,
                             const RowSource& rows, ExecutionContext& ctx, std::vector<Row>* scope) {
  // The aggregate calls of each item: a bare call, or calls inside a larger expression
  // (SUM(x) / COUNT(x)), which is evaluated once per group over the folded values.
  std::vector<std::vector<const ast::FunctionCall*>> calls(items.size());
  bool grouping = !group_keys.empty();
  for (size_t i = 0; i < items.size(); ++i) {
    collect_aggregate_calls(*items[i].expression, calls[i]);
    grouping = grouping || !calls[i].empty();
  }
  // Rows are folded as they come: a group keeps its first row (the scope of what is evaluated over
  // it), its plain values and its running aggregates.
  struct Group {
    Row first;
    std::vector<Value> plain;              // per item (aggregating items: unused)
    std::vector<std::vector<Fold>> folds;  // per item, per call
  };
  std::vector<Group> groups;
  GroupIndex index;
  auto fresh_args = [&] {
    std::vector<std::vector<Fold>> a(items.size());
    for (size_t i = 0; i < items.size(); ++i)
      for (const auto* call : calls[i])
        a[i].emplace_back(*plan::aggregate_function_of(*call), call->distinct == ast::DistinctQualifier::Distinct);
    return a;
  };
  auto done = rows([&](Row&& row) -> std::expected<void, ExecutionError> {
    std::vector<Value> plain(items.size()), keys;
    for (size_t i = 0; i < items.size(); ++i) {
      if (!calls[i].empty()) continue;
      auto v = ex.evaluate_expression_in_row(*items[i].expression, row, ctx);
      if (!v) return std::unexpected(v.error());
      plain[i] = std::move(*v);
      keys.push_back(plain[i]);
    }
    for (const auto* g : group_keys) {
      const Value* named = row.get_value(QueryExecutor::expression_to_string(*g));
      if (named) {
        keys.push_back(*named);
        continue;
      }
      auto v = ex.evaluate_expression_in_row(*g, row, ctx);
      if (!v) return std::unexpected(v.error());
      keys.push_back(std::move(*v));
    }
    // The rows a projection keeps are live: every row without grouping, a group's first row.
    const size_t at = grouping ? index.find_or_add(keys, groups.size()) : groups.size();
    const bool fresh = at == groups.size();
    if (fresh)
      if (auto ok = ctx.memory_budget.reserve(estimate_bytes(row)); !ok) return ok;
    if (!grouping) {
      groups.push_back({std::move(row), std::move(plain), {}});
      return {};
    }
    if (fresh) groups.push_back({Row{}, std::move(plain), fresh_args()});
    Group& g = groups[at];
    for (size_t i = 0; i < items.size(); ++i)
      for (size_t c = 0; c < calls[i].size(); ++c) {
        const auto& call = *calls[i][c];
        auto v = aggregate_argument(ex, call.arguments.empty() ? nullptr : &call.arguments[0], row, ctx);
        if (!v) return std::unexpected(v.error());
        g.folds[i][c].add(std::move(*v));
      }
    if (fresh) g.first = std::move(row);
    return {};
  });
  if (!done) return std::unexpected(done.error());
  // Aggregates alone over no rows still give one row (COUNT 0, the others Null).
  if (groups.empty() && grouping && group_keys.empty() &&
      std::all_of(calls.begin(), calls.end(), [](const auto& c) { return !c.empty(); }))
    groups.push_back({Row{}, std::vector<Value>(items.size()), fresh_args()});
  std::vector<Row> out;
  out.reserve(groups.size());
  for (auto& g : groups) {
    for (size_t i = 0; i < items.size(); ++i) {
      if (calls[i].empty()) continue;
      // The folded calls are columns of the group's row; the evaluator reads a call from there.
      Row at = g.first;
      for (size_t c = 0; c < calls[i].size(); ++c) at.set_value(*aggregate_key_of(*calls[i][c]), g.folds[i][c].result());
      auto e = ex.evaluate_expression_in_row(*items[i].expression, at, ctx);
      if (!e) return std::unexpected(e.error());
      g.plain[i] = std::move(*e);
    }
    Row o = items_row(items, g.plain);
    if (auto ok = ctx.memory_budget.reserve(estimate_bytes(o)); !ok) return std::unexpected(ok.error());
    if (scope) {
      Row s = std::move(g.first);
      for (const auto& [k, v] : o.values) s.set_value(k, v);
      scope->push_back(std::move(s));
    }
    out.push_back(std::move(o));
  }
  return out;
}

Row ops::items_row(const std::vector<Item>& items, const std::vector<Value>& values) {
  Row o;
  for (size_t i = 0; i < items.size(); ++i) {
    const Value& v = values[i];
    o.with_entity(items[i].name, v);
    o.add_value(items[i].name, v);
    if (v.kind() == Value::Kind::Node || v.kind() == Value::Kind::Edge) bind_value(o, items[i].name, v);
  }
  return o;
}

std::shared_ptr<PlanRunner> make_basic_plan_runner() { return std::make_shared<FullPlanRunner>(); }

uint64_t QueryExecutor::index_scans() { return g_index_scans.load(std::memory_order_relaxed); }

}  // namespace zazazizid::executor
