#include "point_lookup.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "eval.hpp"
#include "zazazizid/ast/walk.hpp"
#include "zazazizid/executor/query_executor.hpp"
#include "zazazizid/planner/plan.hpp"

namespace zazazizid::executor {

namespace {

using LookupParams = std::unordered_map<std::string, Value>;

// A function's name in lower case, as calls are matched.
std::string function_name(const ast::FunctionCall& f) {
  std::string name = f.name;
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// Reads only literals, parameters, the row's variables and their properties and labels; with
// `labels_only`, no property, and a variable only as the argument of `labels` or `count`. A
// variable among `aliases` names a returned column, which reads what its item reads.
bool reads_only_row(const ast::Expression& e, bool labels_only = false, const std::vector<std::string>* aliases = nullptr) {
  auto within = [&](const ast::Expression& x) { return reads_only_row(x, labels_only, aliases); };
  if (e.get_if<ast::Literal>() || e.get_if<ast::Parameter>()) return true;
  if (const auto* v = e.get_if<ast::Variable>(); v && aliases && std::find(aliases->begin(), aliases->end(), v->name) != aliases->end()) return true;
  if (e.get_if<ast::Variable>() || e.get_if<ast::PropertyAccess>()) return !labels_only;
  if (const auto* b = e.get_if<ast::BinaryExpression>()) return within(*b->left) && within(*b->right);
  if (const auto* u = e.get_if<ast::UnaryExpression>()) return within(*u->expression);
  if (const auto* a = e.get_if<ast::ArrayIndexExpression>()) return within(*a->array) && within(*a->index);
  // `v:x`, `v IS NULL` and the like test only the value itself.
  if (const auto* i = e.get_if<ast::IsPredicateExpression>()) return within(*i->subject) && (!i->target || within(**i->target));
  if (const auto* f = e.get_if<ast::FunctionCall>()) {
    const std::string name = function_name(*f);
    if (name != "labels" && name != "count") return false;
    return std::all_of(f->arguments.begin(), f->arguments.end(), [&](const ast::Expression& x) { return x.get_if<ast::Variable>() || within(x); });
  }
  return false;
}

// The text a literal or bound parameter holds.
std::optional<std::string> key_text(const ast::Expression& e, const LookupParams& params) {
  if (const auto* l = e.get_if<ast::Literal>()) {
    if (const auto* s = l->get_if<ast::Literal::String>()) return s->value;
    return std::nullopt;
  }
  if (const auto* p = e.get_if<ast::Parameter>()) {
    auto it = params.find(p->name);
    if (it != params.end() && it->second.kind() == Value::Kind::String) return it->second.as_string();
  }
  return std::nullopt;
}

// Whether the expression is or holds a call of `count`.
bool counts(const ast::Expression& e) {
  if (const auto* f = e.get_if<ast::FunctionCall>()) {
    return function_name(*f) == "count" || std::any_of(f->arguments.begin(), f->arguments.end(), [](const ast::Expression& x) { return counts(x); });
  }
  if (const auto* b = e.get_if<ast::BinaryExpression>()) return counts(*b->left) || counts(*b->right);
  if (const auto* u = e.get_if<ast::UnaryExpression>()) return counts(*u->expression);
  if (const auto* a = e.get_if<ast::ArrayIndexExpression>()) return counts(*a->array) || counts(*a->index);
  return false;
}

// Whether every expression of the query's condition, items, grouping and order reads nothing but
// the row (with `labels_only`, nothing but its nodes' labels).
bool reads_only_rows(const ast::BasicQuery& b, bool labels_only = false) {
  if (b.where_clause && !reads_only_row(b.where_clause->condition, labels_only)) return false;
  std::vector<std::string> aliases;
  for (const auto& item : b.return_clause.items) {
    if (!reads_only_row(item.expression, labels_only)) return false;
    if (item.alias) aliases.push_back(*item.alias);
  }
  if (b.group_clause)
    for (const auto& e : b.group_clause->expressions)
      if (!reads_only_row(e, labels_only, &aliases)) return false;
  if (b.having_clause && !reads_only_row(b.having_clause->condition, labels_only, &aliases)) return false;
  if (b.order_clause)
    for (const auto& item : b.order_clause->items)
      if (!reads_only_row(item.expression, labels_only)) return false;
  return true;
}

// Whether a pattern's property map holds only literals and parameters.
bool plain_properties(const std::optional<ast::PropertyMap>& properties) {
  if (properties)
    for (const auto& p : properties->properties)
      if (!p.value.get_if<ast::Literal>() && !p.value.get_if<ast::Parameter>()) return false;
  return true;
}

// The query and its one node pattern, when the statement is one MATCH of a single node `(v ...)`
// whose condition, items and order read nothing but the row (see point_lookup_id).
std::optional<std::pair<const ast::BasicQuery*, const ast::Node*>> single_node_read(const ast::Statement& statement) {
  const auto* q = statement.get_if<ast::Query>();
  const auto* b = q ? q->get_if<ast::BasicQuery>() : nullptr;
  if (!b) return std::nullopt;
  const auto& patterns = b->match_clause.patterns;
  if (patterns.size() != 1 || patterns[0].assignment || patterns[0].path_type || patterns[0].elements.size() != 1) return std::nullopt;
  const auto* node = patterns[0].elements[0].get_if<ast::Node>();
  if (!node || !node->identifier || !plain_properties(node->properties) || !reads_only_rows(*b)) return std::nullopt;
  return std::pair{b, node};
}

}  // namespace

std::optional<std::string> point_lookup_id(const ast::Statement& statement, const LookupParams& parameters) {
  auto read = single_node_read(statement);
  if (!read) return std::nullopt;
  const auto [b, node] = *read;
  const std::string& var = *node->identifier;

  std::optional<std::string> id;
  if (node->properties)
    for (const auto& p : node->properties->properties)
      if (p.key == "id") {
        id = key_text(p.value, parameters);
        if (!id) return std::nullopt;
      }
  if (b->where_clause && !id) {
    // The scan's own rule for a pinned id: one `var.id = k` conjunct, the others unable to fail.
    std::vector<const ast::Expression*> parts;
    QueryExecutor::conjuncts(b->where_clause->condition, parts);
    ExecutionContext ctx;
    ctx.parameters = parameters;
    for (const auto* c : parts) {
      const auto* eq = c->get_if<ast::BinaryExpression>();
      if (!id && eq && eq->operator_ == ast::Operator::Equal) {
        auto is_id = [&](const ast::Expression& x) {
          const auto* pa = x.get_if<ast::PropertyAccess>();
          return pa && pa->object == var && pa->property == "id";
        };
        if (is_id(*eq->left)) id = key_text(*eq->right, parameters);
        else if (is_id(*eq->right)) id = key_text(*eq->left, parameters);
        if (id) continue;
      }
      if (!QueryExecutor::cannot_fail(*c, {var}, ctx)) return std::nullopt;
    }
  }
  return id;
}

std::optional<std::vector<std::string>> label_read_labels(QueryExecutor& ex, const ast::Statement& statement, const LookupParams& parameters) {
  auto read = single_node_read(statement);
  if (!read) return std::nullopt;
  const auto [b, node] = *read;
  // A label in the pattern: the scan reads only the first one's nodes.
  if (!node->labels.empty()) return std::vector<std::string>{node->labels.front()};
  ExecutionContext ctx;
  ctx.parameters = parameters;
  // Alternatives: the nodes of the labels they name, read as the scan reads them.
  if (node->label_alternatives)
    if (auto copy = ast::deep_copy(*node->label_alternatives))
      if (auto labels = predicate_labels(ex, plan::is_labelled(*node->identifier, std::move(*copy)), *node->identifier, ctx)) return labels;
  if (!b->where_clause) return std::nullopt;
  return predicate_labels(ex, b->where_clause->condition, *node->identifier, ctx);
}

std::optional<std::vector<std::string>> edge_read_labels(const ast::Statement& statement, const LookupParams& parameters) {
  const auto* q = statement.get_if<ast::Query>();
  const auto* b = q ? q->get_if<ast::BasicQuery>() : nullptr;
  if (!b || b->group_clause || b->having_clause) return std::nullopt;
  const auto& patterns = b->match_clause.patterns;
  if (patterns.size() != 1 || patterns[0].assignment || patterns[0].path_type || patterns[0].elements.size() != 3) return std::nullopt;
  const auto& el = patterns[0].elements;
  const auto* from = el[0].get_if<ast::Node>();
  const auto* edge = el[1].get_if<ast::Edge>();
  const auto* to = el[2].get_if<ast::Node>();
  if (!from || !edge || !to || edge->labels.empty() || edge->quantifier || !plain_properties(edge->properties)) return std::nullopt;
  // The ends constrain nothing, so a node that no edge of these labels touches gives no row.
  for (const auto* n : {from, to})
    if (!n->labels.empty() || n->label_alternatives || n->properties) return std::nullopt;
  if (!reads_only_rows(*b)) return std::nullopt;
  if (b->where_clause) {
    // A condition could be tested on an end node before its edges are: it must not be able to fail
    // on a node the part leaves out.
    std::vector<std::string> vars;
    for (const auto& id : {from->identifier, edge->identifier, to->identifier})
      if (id) vars.push_back(*id);
    std::vector<const ast::Expression*> parts;
    QueryExecutor::conjuncts(b->where_clause->condition, parts);
    ExecutionContext ctx;
    ctx.parameters = parameters;
    for (const auto* c : parts)
      if (!QueryExecutor::cannot_fail(*c, vars, ctx)) return std::nullopt;
  }
  return edge->labels;
}

bool reads_only_nodes(const ast::Statement& statement) { return single_node_read(statement).has_value(); }

bool reads_only_node_labels(const ast::Statement& statement) {
  auto read = single_node_read(statement);
  if (!read || read->second->properties || !reads_only_rows(*read->first, true)) return false;
  // Rows that hold the node are charged to the statement's memory budget by their size, properties
  // included, when they are kept (under a sort of the nodes, say): only a count keeps none but a
  // group's first.
  const auto& items = read->first->return_clause.items;
  return std::any_of(items.begin(), items.end(), [](const ast::ReturnItem& item) { return counts(item.expression); });
}

}  // namespace zazazizid::executor
