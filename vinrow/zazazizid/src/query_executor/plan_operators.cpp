// Plan operators beyond scans, expansions, joins and projections: function calls over a plan's
// rows, the subquery operators, graph index operations answered by walking the graph, and the
// write operators, which store their changes as one change of the statement's graph.
#include <fmt/core.h>

#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "operators.hpp"
#include "zazazizid/functions/function.hpp"
#include "zazazizid/storage/graph_cache.hpp"

namespace zazazizid::executor {
namespace {

using namespace plan::physical;

std::unexpected<ExecutionError> operator_error(std::string t) { return std::unexpected(ExecutionError::runtime(std::move(t))); }

// The one row of a subquery operator whose predicate holds, none otherwise.
std::vector<Row> one_row_if(bool holds) { return holds ? std::vector<Row>(1) : std::vector<Row>{}; }

// The first column of a subquery's row: its first positional value, else the plan's first column.
const Value* first_column(const Row& row, const std::vector<std::string>& columns) {
  // Positional values win because they need no column name. The result is null when the row has
  // none and the plan names no columns, so callers test the pointer before using it.
  if (!row.positional_values.empty()) return &row.positional_values[0];
  return columns.empty() ? nullptr : row.get_value(columns[0]);
}

// Tells whether the walk may leave `from` over this edge, and puts the node at the other end in
// `next`. An empty label list lets every label through. `next` means something only when the
// result is true: the undirected case assigns it before the ends are checked.
bool follows(const EdgeRef& e, std::string_view from, ast::EdgeDirection dir, const plan::Texts& labels, std::string_view& next) {
  if (!labels.empty() && std::find(labels.begin(), labels.end(), e.label()) == labels.end()) return false;
  const bool out = e.from_node() == from, in = e.to_node() == from;
  switch (dir) {
    case ast::EdgeDirection::Outgoing:
      if (!out) return false;
      next = e.to_node();
      return true;
    case ast::EdgeDirection::Incoming:
      if (!in) return false;
      next = e.from_node();
      return true;
    default:
      next = out ? e.to_node() : e.from_node();
      return out || in;
  }
}

// Breadth-first walk from `start`: each reached node with its distance and the node it was
// reached from, in the order reached, up to `max_hops` (unbounded when absent).
struct Reached {
  std::string id;
  uint64_t distance;
  // Empty for the start node alone. For the others it is the node one hop nearer to the start, so
  // following parents leads back along a shortest path.
  std::string parent;
};
// The start node is not part of the result, and a start that is not in the graph gives an empty
// one. With `stop_at`, the walk ends as soon as that node is reached, which makes it the last
// element; callers recognise success by looking at the back of the result.
std::vector<Reached> walk(const GraphCache& g, const std::string& start, ast::EdgeDirection dir, const plan::Texts& labels,
                          std::optional<uint64_t> max_hops, const std::string* stop_at) {
  std::vector<Reached> out;
  if (!g.contains_node(start)) return out;
  std::unordered_set<std::string> seen{start};
  std::deque<Reached> queue{{start, 0, ""}};
  while (!queue.empty()) {
    Reached at = std::move(queue.front());
    queue.pop_front();
    // A node at the limit was already reported when it was reached, but is not expanded. With a
    // limit of 2, nodes at distance 0 and 1 are expanded and the furthest ones reported are at
    // distance 2; a limit of 0 reports nothing.
    if (max_hops && at.distance >= *max_hops) continue;
    for (const EdgeRef& e : g.get_connected_edges(at.id)) {
      std::string_view next;
      if (!follows(e, at.id, dir, labels, next)) continue;
      // Nodes are marked when first reached, not when taken from the queue, so a node with several
      // incoming paths is reported once, with its smallest distance. The start is marked
      // beforehand, which drops self-loops and cycles back to it.
      if (!seen.insert(std::string(next)).second) continue;
      Reached r{std::string(next), at.distance + 1, at.id};
      out.push_back(r);
      if (stop_at && r.id == *stop_at) return out;
      queue.push_back(std::move(r));
    }
  }
  return out;
}

}  // namespace

// The arguments are evaluated once in the context, not per input row. The rows go to the function
// as a whole, and it folds them into the single value returned.
ops::Rows ops::run_generic_function(QueryExecutor& ex, const GenericFunction& g, std::vector<Row> input, ExecutionContext& ctx) {
  const functions::Function* fn = ex.function_registry().get(g.function_name);
  if (!fn) return std::unexpected(ExecutionError::unsupported_operator(fmt::format("Function not found: {}", g.function_name)));
  functions::FunctionContext fc;
  for (const auto& a : g.arguments) {
    auto v = ex.evaluate_expression(*a, ctx);
    if (!v) return std::unexpected(v.error());
    fc.arguments.push_back(std::move(*v));
  }
  fc.rows = std::move(input);
  fc.current_graph_name = ctx.get_current_graph_name();
  fc.variables = ctx.variables;
  fc.storage_manager = ctx.storage_manager;
  fc.current_graph = ctx.current_graph;
  auto r = fn->execute(fc);
  if (!r)
    return std::unexpected(ExecutionError::unsupported_operator(fmt::format("Function execution error: {}", r.error().display())));
  Row row;
  row.add_value(g.function_name, std::move(*r));
  return std::vector<Row>{std::move(row)};
}

// An absent result means the node is of another kind, while a failed subplan comes back as a
// present result holding the error. The caller has to tell the two apart.
std::optional<ops::Rows> ops::run_subquery_node(QueryExecutor& ex, const plan::PhysicalNode& node, const RunChild& run,
                                                ExecutionContext& ctx) {
  if (const auto* e = node.get_if<ExistsSubquery>()) {
    auto sub = run(*e->subplan);
    if (!sub) return sub;
    return one_row_if(!sub->empty());
  }
  if (const auto* e = node.get_if<NotExistsSubquery>()) {
    auto sub = run(*e->subplan);
    if (!sub) return sub;
    return one_row_if(sub->empty());
  }
  // IN and NOT IN share this search and differ only in `negated`. The operand is evaluated once,
  // before the subplan runs, so a failing operand stops the work early. A subplan without rows
  // leaves `found` false: IN then gives no row and NOT IN gives one.
  auto in_rows = [&](const auto& in, bool negated) -> Rows {
    auto operand = ex.evaluate_expression(*in.expression, ctx);
    if (!operand) return std::unexpected(operand.error());
    auto sub = run(*in.subplan);
    if (!sub) return sub;
    const auto columns = ex.plan_runner().extract_variables(*in.subplan);
    bool found = false;
    for (const Row& row : *sub)
      if (const Value* v = first_column(row, columns); v && loose_equal(*operand, *v)) {
        found = true;
        break;
      }
    return one_row_if(found != negated);
  };
  if (const auto* in = node.get_if<InSubquery>()) return in_rows(*in, false);
  if (const auto* in = node.get_if<NotInSubquery>()) return in_rows(*in, true);
  if (const auto* s = node.get_if<ScalarSubquery>()) {
    auto sub = run(*s->subplan);
    if (!sub) return sub;
    if (sub->size() > 1)
      return std::unexpected(ExecutionError::expression(fmt::format("Scalar subquery returned {} rows, expected 0 or 1", sub->size())));
    // No row gives one row of Nulls under the subquery's columns.
    if (sub->empty()) {
      Row row;
      for (const auto& c : ex.plan_runner().extract_variables(*s->subplan)) row.add_value(c, Value::null());
      sub->push_back(std::move(row));
    }
    return sub;
  }
  return std::nullopt;
}

ops::Rows ops::run_graph_index_scan(QueryExecutor&, const GraphIndexScan& scan, const GraphCache& g, ExecutionContext&) {
  std::vector<Row> out;
  const auto node_value = [&](std::string_view id) {
    auto n = g.get_node(id);
    // An id that the graph does not hold becomes Null instead of an error.
    return n ? Value::node(n->to_node()) : Value::null();
  };
  if (const auto* f = std::get_if<plan::gio::FindNeighbors>(&scan.operation)) {
    // Without a hop limit only direct neighbours are returned. Rows come in the order reached, so
    // nearer nodes precede farther ones.
    for (const auto& r : walk(g, f->start_node, f->direction, f->edge_labels, f->max_hops.value_or(1), nullptr)) {
      Row row;
      bind_value(row, "node", node_value(r.id));
      row.add_value("distance", Value::number(static_cast<double>(r.distance)));
      out.push_back(std::move(row));
    }
  } else if (const auto* p = std::get_if<plan::gio::ShortestPath>(&scan.operation)) {
    // This needs its own case because the walk never reports its start: the path is the node
    // alone, with length 0.
    if (p->start_node == p->end_node && g.contains_node(p->start_node)) {
      Row row;
      row.add_value("path", Value::list({node_value(p->start_node)}));
      row.add_value("length", Value::number(0));
      out.push_back(std::move(row));
      return out;
    }
    auto reached = walk(g, p->start_node, ast::EdgeDirection::Outgoing, {}, p->max_length, &p->end_node);
    // When the end was not reached, the last element is some other node, and the answer is no row
    // at all.
    if (reached.empty() || reached.back().id != p->end_node) return out;
    std::unordered_map<std::string, std::string> parent;
    for (const auto& r : reached) parent.emplace(r.id, r.parent);
    std::vector<Value> path;
    // Goes from the end back to the start, which has no entry in `parent` and so ends the loop by
    // comparison. For A to B to C, `parent` holds B:A and C:B; the loop collects C, B, A, and the
    // reversal gives A, B, C with length 2.
    for (std::string at = p->end_node; !at.empty(); at = at == p->start_node ? std::string() : parent[at]) path.push_back(node_value(at));
    std::reverse(path.begin(), path.end());
    Row row;
    // The length is read before the path is moved into its value on the next line.
    row.add_value("length", Value::number(static_cast<double>(path.size() - 1)));
    row.add_value("path", Value::list(std::move(path)));
    out.push_back(std::move(row));
  } else if (const auto* r = std::get_if<plan::gio::IsReachable>(&scan.operation)) {
    // Unlike the shortest path, this gives a row in either case: an unknown start node yields
    // false, not an empty result.
    bool reachable = r->start_node == r->end_node && g.contains_node(r->start_node);
    if (!reachable) {
      auto reached = walk(g, r->start_node, ast::EdgeDirection::Outgoing, {}, r->max_hops, &r->end_node);
      reachable = !reached.empty() && reached.back().id == r->end_node;
    }
    Row row;
    row.add_value("reachable", Value::boolean(reachable));
    out.push_back(std::move(row));
  } else {
    return operator_error("Pattern matching through a graph index is not supported; write the pattern in a MATCH clause");
  }
  return out;
}

// Edits are only collected while expressions and input rows are evaluated, and stored together at
// the end. An error on the way therefore returns with nothing changed.
std::optional<ops::Rows> ops::run_write_node(QueryExecutor& ex, const plan::PhysicalNode& node, const RunChild& run,
                                             ExecutionContext& ctx) {
  std::vector<Edit> edits;
  using K = Edit::Kind;
  if (const auto* ins = node.get_if<Insert>()) {
    auto evaluated = [&](const plan::PropMap& m) -> std::expected<PropertyMap, ExecutionError> {
      PropertyMap out;
      for (const auto& [k, e] : m) {
        auto v = ex.evaluate_expression(*e, ctx);
        if (!v) return std::unexpected(v.error());
        out.insert_or_assign(k, std::move(*v));
      }
      return out;
    };
    // Nodes are queued ahead of edges, and `apply_edits` adds them in list order, so an edge can
    // join nodes created by the same operator.
    for (const auto& nc : ins->node_creations) {
      auto props = evaluated(nc.properties);
      if (!props) return std::unexpected(props.error());
      Edit ed{K::AddNode};
      ed.node = Node(nc.storage_id);
      ed.node->labels = nc.labels;
      ed.node->properties = std::move(*props);
      edits.push_back(std::move(ed));
    }
    for (const auto& ec : ins->edge_creations) {
      auto props = evaluated(ec.properties);
      if (!props) return std::unexpected(props.error());
      Edit ed{K::AddEdge};
      ed.edge_value = Edge(ec.storage_id, ec.from_node_id, ec.to_node_id, ec.label);
      ed.edge_value->properties = std::move(*props);
      edits.push_back(std::move(ed));
    }
  } else if (const auto* up = node.get_if<Update>()) {
    auto rows = run(*up->input);
    if (!rows) return rows;
    for (const Row& row : *rows) {
      const Value* target = row.get_value(up->target_variable);
      if (!target) return operator_error(fmt::format("Variable '{}' not found in row", up->target_variable));
      // A Null target, unlike a missing variable, is passed over without an edit.
      if (target->is_null()) continue;
      const bool edge = target->kind() == Value::Kind::Edge;
      if (!edge && target->kind() != Value::Kind::Node)
        return operator_error(fmt::format("Variable '{}' is not a node or an edge", up->target_variable));
      for (const auto& [k, e] : up->properties) {
        auto v = ex.evaluate_expression_in_row(*e, row, ctx);
        if (!v) return std::unexpected(v.error());
        // The value comes from the row as it was read, before any edit is applied. A Null value
        // makes `apply_edits` remove the property. If two rows set x to 2 on the same node where x
        // is 1, the second edit finds nothing to change and the count is 1.
        Edit ed{K::SetProperty, edge, edge ? target->as_edge().id : target->as_node().id, k, std::move(*v)};
        edits.push_back(std::move(ed));
      }
    }
  } else if (const auto* del = node.get_if<Delete>()) {
    auto rows = run(*del->input);
    if (!rows) return rows;
    for (const Row& row : *rows)
      for (const auto& var : del->target_variables) {
        const Value* target = row.get_value(var);
        if (!target) return operator_error(fmt::format("Variable '{}' not found in row", var));
        // The three empty braces stand for property, value and labels, ahead of `detach`. Edits
        // keep the order of the target variables, which matters without detach: a node's edges
        // must be deleted by earlier edits, or `apply_edits` refuses the node. A node found in
        // several rows counts once.
        if (target->kind() == Value::Kind::Node) edits.push_back(Edit{K::Delete, false, target->as_node().id, {}, {}, {}, del->detach});
        else if (target->kind() == Value::Kind::Edge) edits.push_back(Edit{K::Delete, true, target->as_edge().id, {}, {}, {}, del->detach});
        else if (!target->is_null()) return operator_error(fmt::format("Variable '{}' is not a node or an edge", var));
      }
  } else {
    return std::nullopt;
  }
  auto path = ctx.get_graph_name();
  if (!path) return std::unexpected(path.error());
  // With no edits, for example when the input has no rows, this gives 0 without touching the
  // stored graph.
  auto count = store_edits(ex, ctx, *path, edits, ctx.session());
  if (!count) return std::unexpected(count.error());
  Row row;
  // Counts changes, not rows: one node given two new property values yields 2.
  row.set_value("affected_rows", Value::number(static_cast<double>(*count)));
  return std::vector<Row>{std::move(row)};
}

}  // namespace zazazizid::executor
