// The basic plan runner: node scans, filters, projections, DISTINCT, LIMIT and the one-row source.
// It is what a planned MATCH ... WHERE ... RETURN needs; the operator library replaces it with the
// full set. Every row it produces is charged to the statement's memory budget.
#include <fmt/core.h>

#include <unordered_set>

#include "eval.hpp"
#include "zazazizid/storage/graph_cache.hpp"

namespace zazazizid::executor {
namespace {

using Rows = std::expected<std::vector<Row>, ExecutionError>;

// A node bound to `var`: the node under var, its identifier under var.id, each property under
// var.property, and its identity in the row's entities.
void bind_node(Row& row, const std::string& var, const Node& n) {
  for (const auto& [k, v] : n.properties) row.values.insert_or_assign(var + "." + k, v);
  row.values.insert_or_assign(var + ".id", Value::string(n.id));
  row.source_entities.insert_or_assign(var, EntityId{EntityId::Kind::Node, n.id});
  row.values.insert_or_assign(var, Value::node(n));
}

class BasicPlanRunner final : public PlanRunner {
 public:
  Rows execute_node(QueryExecutor& ex, const plan::PhysicalNode& node, const std::shared_ptr<GraphCache>& graph,
                    ExecutionContext& ctx) override {
    using namespace plan::physical;
    if (const auto* s = node.get_if<NodeSeqScan>()) return scan(ex, *s, graph, ctx, nullptr);
    if (const auto* s = node.get_if<NodeIndexScan>()) {
      NodeSeqScan seq{s->variable, s->labels, s->properties, s->estimated_rows, s->estimated_cost};
      return scan(ex, seq, graph, ctx, nullptr);
    }
    if (const auto* f = node.get_if<Filter>()) {
      // A filter straight over a scan tests each node before its row is built in full.
      if (const auto* s = f->input->get_if<NodeSeqScan>()) return scan(ex, *s, graph, ctx, &*f->condition);
      auto in = execute_node(ex, *f->input, graph, ctx);
      if (!in) return in;
      return ex.apply_where_filter_to_rows(std::move(*in), *f->condition, ctx);
    }
    if (const auto* p = node.get_if<Project>()) {
      auto in = execute_node(ex, *p->input, graph, ctx);
      if (!in) return in;
      std::vector<Row> out;
      out.reserve(in->size());
      for (const auto& r : *in) {
        Row o;
        for (const auto& item : p->expressions) {
          auto v = ex.evaluate_expression_in_row(*item.expression, r, ctx);
          if (!v) return std::unexpected(v.error());
          o.with_entity(item.alias.value_or(QueryExecutor::expression_to_string(*item.expression)), *v);
          o.add_value(item.alias.value_or(QueryExecutor::expression_to_string(*item.expression)), std::move(*v));
        }
        if (auto ok = ctx.memory_budget.reserve(estimate_bytes(o)); !ok) return std::unexpected(ok.error());
        out.push_back(std::move(o));
      }
      return out;
    }
    if (const auto* d = node.get_if<Distinct>()) {
      auto in = execute_node(ex, *d->input, graph, ctx);
      if (!in) return in;
      std::unordered_set<Row, RowHash> seen;
      std::vector<Row> out;
      for (auto& r : *in)
        if (seen.insert(r).second) out.push_back(std::move(r));
      return out;
    }
    if (const auto* l = node.get_if<Limit>()) {
      auto in = execute_node(ex, *l->input, graph, ctx);
      if (!in) return in;
      const size_t off = std::min<size_t>(l->offset.value_or(0), in->size());
      const size_t end = std::min<size_t>(in->size(), off + std::min<uint64_t>(l->count, in->size()));
      return std::vector<Row>(std::make_move_iterator(in->begin() + static_cast<ptrdiff_t>(off)),
                              std::make_move_iterator(in->begin() + static_cast<ptrdiff_t>(end)));
    }
    if (node.get_if<SingleRow>()) return std::vector<Row>(1);
    return std::unexpected(ExecutionError::unsupported_operator(plan::debug_string(node)));
  }

  std::vector<std::string> extract_variables(const plan::PhysicalNode& node) const override {
    using namespace plan::physical;
    if (const auto* p = node.get_if<Project>()) {
      std::vector<std::string> out;
      for (const auto& item : p->expressions) out.push_back(item.alias.value_or(QueryExecutor::expression_to_string(*item.expression)));
      return out;
    }
    if (const auto* s = node.get_if<NodeSeqScan>()) return {s->variable};
    if (const auto* f = node.get_if<Filter>()) return extract_variables(*f->input);
    if (const auto* d = node.get_if<Distinct>()) return extract_variables(*d->input);
    if (const auto* l = node.get_if<Limit>()) return extract_variables(*l->input);
    return {};
  }

 private:
  Rows scan(QueryExecutor& ex, const plan::physical::NodeSeqScan& s, const std::shared_ptr<GraphCache>& graph, ExecutionContext& ctx,
            const ast::Expression* condition) {
    if (!graph) return std::unexpected(ExecutionError::runtime("No graph context available for node scan"));
    std::vector<NodeRef> nodes = s.labels.empty() ? graph->get_all_nodes() : graph->get_nodes_by_label(s.labels.front());
    std::vector<std::pair<std::string, Value>> wanted;
    if (s.properties)
      for (const auto& [k, e] : *s.properties) {
        auto v = ex.evaluate_expression(*e, ctx);
        if (!v) return std::unexpected(v.error());
        wanted.emplace_back(k, std::move(*v));
      }
    std::vector<Row> out;
    for (const NodeRef& n : nodes) {
      bool ok = true;
      for (size_t i = 1; ok && i < s.labels.size(); ++i) ok = n.has_label(s.labels[i]);
      for (const auto& [k, v] : wanted) {
        if (!ok) break;
        auto have = n.get_property(k);
        ok = have && *have == v;
      }
      if (!ok) continue;
      Row row;
      if (condition) {
        auto keep = Evaluator{ex, ctx, nullptr, &n, s.variable}.eval(*condition);
        if (!keep) return std::unexpected(keep.error());
        if (keep->kind() != Value::Kind::Boolean || !keep->as_boolean()) continue;
      }
      bind_node(row, s.variable, n.to_node());
      if (auto r = ctx.memory_budget.reserve(estimate_bytes(row)); !r) return std::unexpected(r.error());
      out.push_back(std::move(row));
    }
    return out;
  }
};

}  // namespace

std::shared_ptr<PlanRunner> make_basic_plan_runner() { return std::make_shared<BasicPlanRunner>(); }

}  // namespace zazazizid::executor
