// Data statements: each runs on one copy of its graph (in an explicit transaction, of the
// transaction's own version of it), under that graph's writer turn from load to save, and reports
// only the changes it made.
#include <chrono>
#include <map>
#include <set>
#include <span>
#include <tuple>

#include "base/log.hpp"
#include "fmt/format.h"
#include "fmt/ranges.h"
#include "zazazizid/ast/walk.hpp"
#include "zazazizid/planner/insert_planner.hpp"
#include "zazazizid/session/session.hpp"
#include "zazazizid/storage/graph_cache.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace zazazizid::session {

namespace {

using executor::ExecutionContext;
using executor::QueryExecutor;
using executor::Row;

constexpr std::string_view kDataTarget = "vinrow::zazazizid::exec::write_stmt::data_stmt";

std::unexpected<ExecutionError> runtime(std::string t) { return std::unexpected(ExecutionError::runtime(std::move(t))); }

// Replaces a node's labels and properties, keeping its edges.
std::expected<void, ExecutionError> replace_node(GraphCache& g, const Node& updated) {
  // New properties under the same labels change the node where it is; its edges stay linked.
  if (auto n = g.get_node(updated.id); n && n->labels() == updated.labels) {
    if (auto r = g.set_node_properties(updated); !r) return runtime("Failed to update node '" + updated.id + "': " + r.error().display());
    return {};
  }
  std::vector<Edge> edges;
  std::set<std::string, std::less<>> seen;
  for (auto e : g.get_connected_edges(updated.id))
    if (seen.insert(std::string(e.id())).second) edges.push_back(e.to_edge());
  if (auto r = g.remove_node(updated.id); !r) return runtime("Failed to update node '" + updated.id + "': " + r.error().display());
  if (auto r = g.add_node(updated); !r) return runtime("Failed to update node '" + updated.id + "': " + r.error().display());
  for (auto& e : edges)
    if (auto r = g.add_edge(e); !r) return runtime("Failed to update node '" + updated.id + "': " + r.error().display());
  return {};
}

std::expected<void, ExecutionError> replace_edge(GraphCache& g, const Edge& updated) {
  if (auto r = g.remove_edge(updated.id); !r) return runtime("Failed to update edge '" + updated.id + "': " + r.error().display());
  if (auto r = g.add_edge(updated); !r) return runtime("Failed to update edge '" + updated.id + "': " + r.error().display());
  return {};
}

std::vector<std::string> label_names(const ast::LabelExpression& e) {
  std::vector<std::string> out;
  for (const auto& t : e.terms)
    for (const auto& f : t.factors) {
      if (const auto* id = f.get_if<ast::LabelFactor::Identifier>()) out.push_back(id->value);
      else if (const auto* p = f.get_if<ast::LabelFactor::Parenthesized>())
        for (auto& n : label_names(*p->value)) out.push_back(std::move(n));
    }
  return out;
}

// The variables the patterns name, in order of first appearance.
std::vector<std::string> pattern_variables(std::span<const ast::PathPattern> patterns) {
  std::vector<std::string> out;
  auto add = [&](const std::optional<std::string>& v) {
    if (v && std::find(out.begin(), out.end(), *v) == out.end()) out.push_back(*v);
  };
  for (const auto& p : patterns)
    for (const auto& el : p.elements) {
      if (const auto* n = el.get_if<ast::Node>()) add(n->identifier);
      else if (const auto* e = el.get_if<ast::Edge>()) add(e->identifier);
    }
  return out;
}

struct Work {
  QueryExecutor& exec;
  ExecutionContext& ctx;
  GraphCache& graph;
  uint64_t rows = 0;
  // What INSERT patterns added (not counting duplicates of stored elements).
  size_t nodes_created = 0, edges_created = 0;
  // Whether anything reads the properties of the nodes MATCH binds; when not, a node looked up by
  // its map is bound with its identifier and labels alone.
  bool rows_read_properties = true;
  // SET and REMOVE without MATCH: a name the context does not bind stands for the nodes it names.
  bool names_nodes = false;
};

// The element a bound variable holds: a node or an edge, read fresh from the working graph.
struct Element {
  std::optional<Node> node;
  std::optional<Edge> edge;
};

std::expected<Element, ExecutionError> bound_element(const Work& w, const Row& row, const std::string& var) {
  const Value* v = row.get_value(var);
  if (!v) return runtime("Variable '" + var + "' is not bound");
  Element el;
  if (v->kind() == Value::Kind::Node) {
    if (auto n = w.graph.get_node(v->as_node().id)) el.node = n->to_node();
  } else if (v->kind() == Value::Kind::Edge) {
    if (auto e = w.graph.get_edge(v->as_edge().id)) el.edge = e->to_edge();
  } else if (v->is_null()) {
    return el;
  } else {
    return runtime("Variable '" + var + "' is not a node or an edge");
  }
  return el;
}

// The nodes a bare name stands for: the node whose identifier it is, then every node carrying it as
// a label, collected before anything changes.
std::vector<std::string> named_nodes(const GraphCache& g, const std::string& name) {
  std::vector<std::string> ids;
  std::set<std::string, std::less<>> seen;
  if (auto n = g.get_node(name)) ids.emplace_back(n->id());
  seen.insert(name);
  for (const NodeRef& n : g.get_nodes_by_label(name))
    if (seen.insert(std::string(n.id())).second) ids.emplace_back(n.id());
  return ids;
}

// The elements an item's name stands for: the one the row binds, or, in SET and REMOVE without
// MATCH, the nodes the name names when the context binds nothing under it.
std::expected<std::vector<Element>, ExecutionError> targets(const Work& w, const Row& row, const std::string& name) {
  std::vector<Element> out;
  if (w.names_nodes && !row.get_value(name)) {
    for (const auto& id : named_nodes(w.graph, name)) out.push_back(Element{w.graph.get_node(id)->to_node(), std::nullopt});
    return out;
  }
  auto el = bound_element(w, row, name);
  if (!el) return std::unexpected(el.error());
  out.push_back(std::move(*el));
  return out;
}

// ---- Binding ---------------------------------------------------------------------------------

// The basic query that binds these patterns under this condition, every pattern variable returned.
std::expected<ast::BasicQuery, ExecutionError> match_query(std::vector<ast::PathPattern> patterns, const ast::WhereClause* where) {
  ast::BasicQuery q;
  for (const auto& v : pattern_variables(patterns)) {
    ast::ReturnItem item;
    item.expression = ast::Expression::variable(v);
    item.alias = v;
    q.return_clause.items.push_back(std::move(item));
  }
  if (q.return_clause.items.empty()) return runtime("MATCH in a data statement needs at least one variable");
  q.match_clause.patterns = std::move(patterns);
  if (where) {
    auto c = ast::deep_copy(*where);
    if (!c) return runtime("WHERE clause cannot be copied: " + c.error().message);
    q.where_clause = std::move(*c);
  }
  return q;
}

// Runs the basic query `make` builds on the working graph with the query engine. When the request
// reuses plans, the plan is kept in the plan cache under the statement's text and `part` (which
// part of its MATCH this is) and used again by the same statement sent again: the query is then
// not even built.
template <class Make>
std::expected<std::vector<Row>, ExecutionError> engine_match(Work& w, std::string_view part, Make&& make) {
  // The engine reads the working copy; the aliasing handle never frees it.
  std::shared_ptr<const GraphCache> g(std::shared_ptr<const GraphCache>(), &w.graph);
  const bool keep = !w.ctx.reuse_text.empty();
  std::shared_ptr<const plan::PhysicalPlan> plan = keep ? w.exec.kept_plan(w.ctx.reuse_text, part) : nullptr;
  if (!plan) {
    std::expected<ast::BasicQuery, ExecutionError> q = make();
    if (!q) return std::unexpected(q.error());
    if (!keep) {
      auto r = w.exec.execute_basic_query(*q, g, w.ctx);
      if (!r) return std::unexpected(r.error());
      return std::move(r->rows);
    }
    auto made = w.exec.plan_and_keep(w.ctx.reuse_text, *q, part);
    if (!made) return std::unexpected(made.error());
    plan = std::move(*made);
  }
  auto r = w.exec.execute_with_provided_graph_and_audit(plan->root, g, w.ctx);
  if (!r) return std::unexpected(r.error());
  return std::move(r->rows);
}

// Same element or same value under a name both rows bind.
bool same_binding(const Value& a, const Value& b) {
  if (a.kind() == Value::Kind::Node && b.kind() == Value::Kind::Node) return a.as_node().id == b.as_node().id;
  if (a.kind() == Value::Kind::Edge && b.kind() == Value::Kind::Edge) return a.as_edge().id == b.as_edge().id;
  return QueryExecutor::compare_values(a, b) == 0;
}

std::expected<std::vector<Row>, ExecutionError> keep_true(Work& w, std::vector<Row> rows, const ast::Expression& condition) {
  std::vector<Row> kept;
  for (auto& row : rows) {
    auto ok = w.exec.evaluate_where_expression_on_row(condition, row, w.ctx);
    if (!ok) return std::unexpected(ok.error());
    if (*ok) kept.push_back(std::move(row));
  }
  return kept;
}

// The rows the engine's node scan gives for a pattern that is one node `(v:L... {k: x, ...})`, each
// value a literal or parameter and one of them a text: the nodes carrying every label and holding
// every value, found through the graph's index of property texts, in record order. A statement
// sent row by row, or one binding many end points by id (a bulk load), then pays neither a plan
// nor a query run per pattern. Absent when the pattern has any other form or a value fails to
// evaluate (the engine then reports it).
std::optional<std::vector<Row>> pinned_node_rows(Work& w, const ast::PathPattern& p) {
  if (p.assignment || p.path_type || p.elements.size() != 1) return std::nullopt;
  const auto* node = p.elements[0].get_if<ast::Node>();
  if (!node || !node->identifier || node->label_alternatives || !node->properties) return std::nullopt;
  std::vector<std::pair<std::string_view, Value>> wanted;
  for (const auto& prop : node->properties->properties) {
    if (!prop.value.get_if<ast::Literal>() && !prop.value.get_if<ast::Parameter>()) return std::nullopt;
    if (std::any_of(wanted.begin(), wanted.end(), [&](const auto& kv) { return kv.first == prop.key; })) return std::nullopt;
    auto v = w.exec.evaluate_expression(prop.value, w.ctx);
    if (!v) return std::nullopt;
    wanted.emplace_back(prop.key, std::move(*v));
  }
  const auto text = std::find_if(wanted.begin(), wanted.end(), [](const auto& kv) { return kv.second.kind() == Value::Kind::String; });
  if (text == wanted.end()) return std::nullopt;
  std::vector<Row> rows;
  for (const NodeRef& n : w.graph.find_nodes_by_text(text->first, text->second.as_string())) {
    if (!std::all_of(node->labels.begin(), node->labels.end(), [&](const std::string& l) { return n.has_label(l); })) continue;
    // The text's own key holds it already.
    const bool holds = std::all_of(wanted.begin(), wanted.end(), [&](const auto& kv) {
      if (&kv == &*text) return true;
      auto have = n.get_property(kv.first);
      return have && *have == kv.second;
    });
    if (!holds) continue;
    Row row;
    row.values.emplace(*node->identifier, Value::node(w.rows_read_properties ? n.to_node() : Node::with_labels(std::string(n.id()), n.labels())));
    rows.push_back(std::move(row));
  }
  // As a query run on it would, the context now reads the working graph.
  w.ctx.set_current_graph(std::shared_ptr<const GraphCache>(std::shared_ptr<const GraphCache>(), &w.graph));
  return rows;
}

// Binds the MATCH patterns with the query engine's matching. One pattern without WITH runs as one
// query with its WHERE; several patterns are matched one by one and joined on the variables they
// share. WITH then projects each combination (its own WHERE keeps only true), and the statement's
// WHERE is applied after it.
std::expected<std::vector<Row>, ExecutionError> bind_match(Work& w, const ast::MatchClause& match,
                                                           const std::optional<ast::WithClause>& with,
                                                           const std::optional<ast::WhereClause>& where) {
  auto copy = [](const auto& node) -> std::expected<std::remove_cvref_t<decltype(node)>, ExecutionError> {
    auto c = ast::deep_copy(node);
    if (!c) return runtime("MATCH clause cannot be copied: " + c.error().message);
    return std::move(*c);
  };
  if (match.patterns.size() == 1 && !with && !where)
    if (auto rows = pinned_node_rows(w, match.patterns[0])) return std::move(*rows);
  if (match.patterns.size() == 1 && !with)
    return engine_match(w, "match", [&]() -> std::expected<ast::BasicQuery, ExecutionError> {
      auto m = copy(match);
      if (!m) return std::unexpected(m.error());
      return match_query(std::move(m->patterns), where ? &*where : nullptr);
    });
  std::vector<const ast::Expression*> parts;
  if (where && !with) QueryExecutor::conjuncts(where->condition, parts);
  std::vector<Row> rows{Row{}};
  for (size_t i = 0; i < match.patterns.size(); ++i) {
    const ast::PathPattern& p = match.patterns[i];
    // The parts of the WHERE that read only this pattern's variables and cannot fail drop its
    // rows that could never pass before they are joined (a pinned identifier is then looked up,
    // not scanned for); the whole WHERE still decides after the join. Which parts those are is
    // in the plan's key: whether a parameter is bound decides it.
    const auto vars = parts.empty() ? std::vector<std::string>() : pattern_variables(std::span(&p, 1));
    std::vector<const ast::Expression*> early_parts;
    std::string taken;
    for (const auto* c : parts) {
      const bool take = QueryExecutor::cannot_fail(*c, vars, w.ctx);
      taken.push_back(take ? '1' : '0');
      if (take) early_parts.push_back(c);
    }
    std::optional<std::vector<Row>> pinned = early_parts.empty() ? pinned_node_rows(w, p) : std::nullopt;
    // The plan's key is made only for a pattern the engine matches.
    auto part = pinned ? std::expected<std::vector<Row>, ExecutionError>(std::move(*pinned)) : engine_match(w, fmt::format("pattern {} {}", i, taken), [&]() -> std::expected<ast::BasicQuery, ExecutionError> {
      auto one = copy(p);
      if (!one) return std::unexpected(one.error());
      std::optional<ast::WhereClause> early;
      for (const auto* c : early_parts) {
        auto e = ast::deep_copy(*c);
        if (!e) return runtime("WHERE clause cannot be copied: " + e.error().message);
        if (!early) early = ast::WhereClause{std::move(*e), {}};
        else early->condition = ast::Expression::binary(std::move(early->condition), ast::Operator::And, std::move(*e));
      }
      std::vector<ast::PathPattern> patterns;
      patterns.push_back(std::move(*one));
      return match_query(std::move(patterns), early ? &*early : nullptr);
    });
    if (!part) return std::unexpected(part.error());
    std::vector<Row> joined;
    for (size_t li = 0; li < rows.size(); ++li) {
      auto& left = rows[li];
      for (size_t at = 0; at < part->size(); ++at) {
        auto& right = (*part)[at];
        bool fits = true;
        for (const auto& [k, v] : right.values)
          if (const Value* l = left.get_value(k); l && !same_binding(*l, v)) fits = false;
        if (!fits) continue;
        // The left row's last combination takes it over instead of a copy, and the last left
        // row takes the right row's values.
        Row r = at + 1 == part->size() ? std::move(left) : left;
        for (auto& [k, v] : right.values) r.set_value(k, li + 1 == rows.size() ? std::move(v) : v);
        joined.push_back(std::move(r));
      }
    }
    rows = std::move(joined);
  }
  if (with) {
    auto projected = w.exec.execute_with_clause(*with, std::move(rows), w.ctx);
    if (!projected) return projected;
    rows = std::move(*projected);
  }
  if (where) return keep_true(w, std::move(rows), where->condition);
  return rows;
}

// ---- Statement bodies ------------------------------------------------------------------------

std::expected<void, ExecutionError> insert_patterns(Work& w, const std::vector<ast::PathPattern>& patterns, const Row* row) {
  auto eval = [&](const ast::Expression& e) -> std::expected<Value, ExecutionError> {
    return row ? w.exec.evaluate_expression_in_row(e, *row, w.ctx) : w.exec.evaluate_expression(e, w.ctx);
  };
  plan::InsertPlanner planner([&](const ast::Expression& e) -> std::expected<Value, std::string> {
    auto v = eval(e);
    if (!v) return std::unexpected(v.error().display());
    return std::move(*v);
  });
  if (row) {
    // Variables bound by MATCH are references to existing nodes.
    for (const auto& [name, v] : row->values) {
      if (v.kind() != Value::Kind::Node) continue;
      planner.identifier_mappings[name] = plan::NodeIdentifier{v.as_node().id, v.as_node().labels, true};
      planner.declared_identifiers.insert(name);
    }
  }
  auto logical = std::move(planner).plan_insert(patterns);
  if (!logical) return runtime("Logical planning error: " + logical.error().display());
  auto physical = plan::PhysicalPlan::consume_logical_node(std::move(logical->root));
  // The creations are taken over from the plan, which is not used after.
  auto* ins = physical.template get_if<plan::physical::Insert>();
  if (!ins) return runtime("Invalid physical plan for INSERT");
  auto props = [&](const plan::PropMap& m, const std::string& id) -> std::expected<PropertyMap, ExecutionError> {
    PropertyMap out;
    for (const auto& [k, e] : m) {
      auto v = eval(*e);
      if (!v) return runtime(fmt::format("Failed to evaluate property '{}' of '{}': {}", k, id, v.error().display()));
      out.insert_or_assign(k, std::move(*v));
    }
    return out;
  };
  for (auto& nc : ins->node_creations) {
    Node n(nc.storage_id);
    n.labels = std::move(nc.labels);
    auto p = props(nc.properties, nc.storage_id);
    if (!p) return std::unexpected(p.error());
    n.properties = std::move(*p);
    // The node itself goes to the graph's journal; its identifier is all that is needed after.
    const std::string& id = nc.storage_id;
    auto r = w.graph.add_node(std::move(n));
    if (r) {
      ++w.rows;
      ++w.nodes_created;
    } else if (r.error().kind() == GraphError::Kind::NodeAlreadyExists) {
      w.ctx.add_warning("Duplicate node detected: Node with identical properties already exists (node_id: " + id + ")");
    } else {
      return runtime("Failed to add node '" + id + "': " + r.error().display());
    }
  }
  auto& edges = ins->edge_creations;
  for (size_t k = 0; k < edges.size(); ++k) {
    auto& ec = edges[k];
    // The reads adding a batch of edges makes (their end points, chains and index slots) are
    // started together.
    if (k % GraphCache::kPrefetchedEdges == 0) {
      std::array<std::array<std::string_view, 3>, GraphCache::kPrefetchedEdges> batch;
      const size_t n = std::min(edges.size() - k, batch.size());
      for (size_t i = 0; i < n; ++i) batch[i] = {edges[k + i].storage_id, edges[k + i].from_node_id, edges[k + i].to_node_id};
      w.graph.prefetch_edges(std::span(batch.data(), n));
    }
    Edge e(ec.storage_id, std::move(ec.from_node_id), std::move(ec.to_node_id), std::move(ec.label));
    auto p = props(ec.properties, ec.storage_id);
    if (!p) return std::unexpected(p.error());
    e.properties = std::move(*p);
    // As for a node, the edge goes to the journal and its identifier is all that is needed after.
    const std::string& id = ec.storage_id;
    auto r = w.graph.add_edge(std::move(e));
    if (r) {
      ++w.rows;
      ++w.edges_created;
    } else if (r.error().kind() != GraphError::Kind::EdgeAlreadyExists) {
      return runtime("Failed to add edge '" + id + "': " + r.error().display());
    }
  }
  return {};
}

// The value one property assignment writes. A value that cannot be had fails the whole statement,
// and the working graph with whatever it changed so far is dropped.
std::expected<Value, ExecutionError> set_value(Work& w, const ast::SetItem::PropertyAssignment& pa, const Row& row) {
  auto failed = [&](const std::string& why) {
    return std::unexpected(ExecutionError::expression(
        w.names_nodes ? fmt::format("Failed to evaluate SET property '{}': {}. Transaction aborted.", pa.property.property, why)
                      : fmt::format("Failed to evaluate MATCH SET property '{}': expression evaluation failed. Transaction aborted.",
                                    pa.property.property)));
  };
  // A value that reads a property its bound node or edge lacks, anywhere in it (an operand, a
  // function's argument, a CASE branch taken), has nothing to write: writing Null would lose `x`.
  auto v = w.exec.evaluate_expression_in_row(pa.value, row, w.ctx,
                                             w.names_nodes ? QueryExecutor::MissingProperty::Null : QueryExecutor::MissingProperty::Fails);
  if (!v) return failed(v.error().display());
  return std::move(*v);
}

std::expected<void, ExecutionError> apply_set(Work& w, const std::vector<ast::SetItem>& items, const Row& row) {
  // Every property value is computed before the row writes anything, from the elements as bound.
  std::vector<std::optional<Value>> values(items.size());
  for (size_t i = 0; i < items.size(); ++i)
    if (const auto* pa = items[i].get_if<ast::SetItem::PropertyAssignment>()) {
      auto v = set_value(w, *pa, row);
      if (!v) return std::unexpected(v.error());
      values[i] = std::move(*v);
    }
  for (size_t i = 0; i < items.size(); ++i) {
    const ast::SetItem& item = items[i];
    if (const auto* pa = item.get_if<ast::SetItem::PropertyAssignment>()) {
      auto els = targets(w, row, pa->property.object);
      if (!els) return std::unexpected(els.error());
      for (auto& el : *els) {
        if (el.node) {
          el.node->set_property(pa->property.property, *values[i]);
          if (auto r = replace_node(w.graph, *el.node); !r) return r;
        } else if (el.edge) {
          el.edge->set_property(pa->property.property, *values[i]);
          if (auto r = replace_edge(w.graph, *el.edge); !r) return r;
        } else {
          continue;
        }
        ++w.rows;
      }
    } else if (const auto* la = item.get_if<ast::SetItem::LabelAssignment>()) {
      // Without MATCH a label assignment is accepted and only logged: it changes and counts
      // nothing (REMOVE of a label, by contrast, applies to every node the name names).
      if (w.names_nodes) {
        base::log::warn(kDataTarget, "Label assignment in SET not yet fully supported: {} {}", la->variable,
                        fmt::join(label_names(la->labels), ":"));
        continue;
      }
      auto els = targets(w, row, la->variable);
      if (!els) return std::unexpected(els.error());
      for (auto& el : *els) {
        if (!el.node) {
          if (el.edge) return runtime("SET of labels on edge variable '" + la->variable + "' is not supported");
          continue;
        }
        // Only a label the node does not carry yet is a change, and each one added counts.
        uint64_t added = 0;
        for (auto& l : label_names(la->labels))
          if (!el.node->has_label(l)) {
            el.node->add_label(std::move(l));
            ++added;
          }
        if (added == 0) continue;
        if (auto r = replace_node(w.graph, *el.node); !r) return r;
        w.rows += added;
      }
    } else if (const auto* ma = item.get_if<ast::SetItem::PropertiesAssignment>()) {
      auto el = bound_element(w, row, ma->variable);
      if (!el) return std::unexpected(el.error());
      PropertyMap props;
      for (const auto& p : ma->properties.properties) {
        auto v = w.exec.evaluate_expression_in_row(p.value, row, w.ctx);
        if (!v) return std::unexpected(v.error());
        // A null value leaves the key out, as setting one property to null removes it.
        if (!v->is_null()) props.insert_or_assign(p.key, std::move(*v));
      }
      if (el->node) {
        if (el->node->properties == props) continue;
        el->node->properties = std::move(props);
        if (auto r = replace_node(w.graph, *el->node); !r) return r;
      } else if (el->edge) {
        if (el->edge->properties == props) continue;
        el->edge->properties = std::move(props);
        if (auto r = replace_edge(w.graph, *el->edge); !r) return r;
      } else {
        continue;
      }
      ++w.rows;
    } else {
      const auto& va = *item.get_if<ast::SetItem::VariableAssignment>();
      return runtime("SET of variable '" + va.variable + "' to a value is not supported");
    }
  }
  return {};
}

std::expected<void, ExecutionError> apply_remove(Work& w, const std::vector<ast::RemoveItem>& items, const Row& row) {
  for (const auto& item : items) {
    if (const auto* pa = item.get_if<ast::PropertyAccess>()) {
      auto els = targets(w, row, pa->object);
      if (!els) return std::unexpected(els.error());
      for (auto& el : *els) {
        if (el.node && el.node->has_property(pa->property)) {
          el.node->remove_property(pa->property);
          if (auto r = replace_node(w.graph, *el.node); !r) return r;
          ++w.rows;
        } else if (el.edge && el.edge->has_property(pa->property)) {
          el.edge->remove_property(pa->property);
          if (auto r = replace_edge(w.graph, *el.edge); !r) return r;
          ++w.rows;
        }
      }
    } else if (const auto* la = item.get_if<ast::RemoveItem::Label>()) {
      auto els = targets(w, row, la->variable);
      if (!els) return std::unexpected(els.error());
      for (auto& el : *els) {
        if (!el.node) continue;
        bool changed = false;
        for (const auto& l : label_names(la->labels)) {
          auto it = std::find(el.node->labels.begin(), el.node->labels.end(), l);
          if (it != el.node->labels.end()) {
            el.node->labels.erase(it);
            changed = true;
          }
        }
        if (!changed) continue;
        if (auto r = replace_node(w.graph, *el.node); !r) return r;
        ++w.rows;
      }
    } else {
      return runtime("REMOVE of variable '" + item.get_if<ast::RemoveItem::Variable>()->value + "' is not supported");
    }
  }
  return {};
}

// A row holding the context's own variables, for the forms without MATCH.
Row context_row(const ExecutionContext& ctx) { return Row::from_values(ctx.variables); }

std::expected<void, ExecutionError> delete_bound(Work& w, const std::string& var, bool detach, const Row& row);

std::expected<void, ExecutionError> apply_delete(Work& w, const ast::Expressions& targets, bool detach, const Row& row) {
  for (const auto& t : targets) {
    const auto* var = t.get_if<ast::Variable>();
    if (!var) return runtime("DELETE target is not a variable: " + QueryExecutor::expression_to_string(t));
    if (auto r = delete_bound(w, var->name, detach, row); !r) return r;
  }
  return {};
}

std::expected<void, ExecutionError> delete_node(Work& w, const Node& node, bool detach);

// A target the statement names without binding it: the nodes whose identifier is the name, then
// the nodes carrying it as a label, then the edge whose identifier it is ("DELETE Person" deletes
// every Person). The candidates of each step are collected before any is deleted; a node an
// earlier target or step already removed is passed over.
std::expected<void, ExecutionError> delete_named(Work& w, const std::string& name, bool detach) {
  for (const auto& id : named_nodes(w.graph, name)) {
    auto n = w.graph.get_node(id);
    if (!n) continue;
    if (auto r = delete_node(w, n->to_node(), detach); !r) return r;
  }
  if (auto e = w.graph.get_edge(name)) {
    Edge owned = e->to_edge();
    if (auto r = w.graph.remove_edge(owned.id); !r) return runtime("Failed to delete edge '" + owned.id + "': " + r.error().display());
    ++w.rows;
  }
  return {};
}

// DELETE without MATCH: a target is a variable of the context, a bare name (above) or a one-node
// pattern, which deletes every node the query engine matches with it (labels and property values
// compared by value). A target that cannot be removed fails the whole statement rather than being
// passed over: the working graph is then dropped, so the caller is never told of a success that
// left part of what it named in place.
std::expected<void, ExecutionError> delete_targets(Work& w, const ast::DeleteStatement& d) {
  const Row row = context_row(w.ctx);
  for (const auto& t : d.expressions) {
    const auto* pe = t.get_if<ast::PatternExpression>();
    if (!pe) {
      const auto* var = t.get_if<ast::Variable>();
      if (!var) return runtime("DELETE target is not a variable: " + QueryExecutor::expression_to_string(t));
      const Value* bound = row.get_value(var->name);
      const bool element = bound && (bound->kind() == Value::Kind::Node || bound->kind() == Value::Kind::Edge);
      if (auto r = element ? delete_bound(w, var->name, d.detach, row) : delete_named(w, var->name, d.detach); !r) return r;
      continue;
    }
    if (pe->pattern.elements.size() != 1 || !pe->pattern.elements[0].get_if<ast::Node>())
      return runtime("DELETE pattern must be a single node pattern: " + QueryExecutor::expression_to_string(t));
    auto pattern = ast::deep_copy(pe->pattern);
    if (!pattern) return runtime("DELETE pattern cannot be copied: " + pattern.error().message);
    auto& node = *pattern->elements[0].get_if<ast::Node>();
    const std::string name = node.identifier.value_or("__delete_target");
    node.identifier = name;
    std::vector<ast::PathPattern> one;
    one.push_back(std::move(*pattern));
    auto matched = engine_match(w, fmt::format("delete {}", &t - d.expressions.data()), [&] { return match_query(std::move(one), nullptr); });
    if (!matched) return std::unexpected(matched.error());
    for (const auto& m : *matched)
      if (auto r = delete_bound(w, name, d.detach, m); !r) return r;
  }
  return {};
}

// Removes one node; under DETACH its edges go first, without it a node that still has edges fails
// the statement.
std::expected<void, ExecutionError> delete_node(Work& w, const Node& node, bool detach) {
  auto edges = w.graph.get_connected_edges(node.id);
  if (!edges.empty() && !detach)
    return runtime(fmt::format("Cannot delete node {} with relationships. Use DETACH DELETE to remove relationships first.", node.id));
  std::set<std::string, std::less<>> seen;
  std::vector<Edge> owned;
  for (auto e : edges)
    if (seen.insert(std::string(e.id())).second) owned.push_back(e.to_edge());
  for (auto& e : owned) {
    if (auto r = w.graph.remove_edge(e.id); !r) return runtime("Failed to delete edge '" + e.id + "': " + r.error().display());
  }
  if (auto r = w.graph.remove_node(node.id); !r) return runtime("Failed to delete node '" + node.id + "': " + r.error().display());
  ++w.rows;
  return {};
}

std::expected<void, ExecutionError> delete_bound(Work& w, const std::string& var, bool detach, const Row& row) {
  auto el = bound_element(w, row, var);
  if (!el) return std::unexpected(el.error());
  if (el->edge) {
    if (auto r = w.graph.remove_edge(el->edge->id); !r) return runtime("Failed to delete edge '" + el->edge->id + "': " + r.error().display());
    ++w.rows;
  } else if (el->node) {
    return delete_node(w, *el->node, detach);
  }
  return {};
}

// The statement in words; for INSERT, the nodes and relationships it creates: `created` when it has
// run, else those its patterns ask for (a node pattern naming a variable met before creates nothing).
std::string describe(const ast::DataStatement& s, const std::string& graph,
                     std::optional<std::pair<size_t, size_t>> created = std::nullopt) {
  if (const auto* i = s.get_if<ast::InsertStatement>()) {
    size_t n = 0, e = 0;
    if (created) {
      std::tie(n, e) = *created;
    } else {
      std::set<std::string> named;
      for (const auto& p : i->graph_patterns)
        for (const auto& el : p.elements) {
          const auto* node = el.get_if<ast::Node>();
          if (!node) ++e;
          else if (!node->identifier || named.insert(*node->identifier).second) ++n;
        }
    }
    if (n == 0 && e == 0) return "INSERT 0";
    auto part = [](size_t k, const char* one, const char* many) { return k == 1 ? std::string("1 ") + one : fmt::format("{} {}", k, many); };
    if (n == 0) return "Created " + part(e, "relationship", "relationships");
    if (e == 0) return "Created " + part(n, "node", "nodes");
    return "Created " + part(n, "node", "nodes") + ", " + part(e, "relationship", "relationships");
  }
  if (s.get_if<ast::SetStatement>()) return "SET properties in graph '" + graph + "'";
  if (s.get_if<ast::RemoveStatement>()) return "REMOVE properties/labels in graph '" + graph + "'";
  if (const auto* d = s.get_if<ast::DeleteStatement>()) return std::string(d->detach ? "DETACH " : "") + "DELETE nodes/edges in graph '" + graph + "'";
  if (s.get_if<ast::MatchInsertStatement>()) return "MATCH INSERT into graph '" + graph + "'";
  if (s.get_if<ast::MatchSetStatement>()) return "MATCH SET properties in graph '" + graph + "'";
  if (s.get_if<ast::MatchRemoveStatement>()) return "MATCH REMOVE properties/labels in graph '" + graph + "'";
  const auto* d = s.get_if<ast::MatchDeleteStatement>();
  return std::string(d && d->detach ? "MATCH DETACH " : "MATCH ") + "DELETE nodes/edges in graph '" + graph + "'";
}

txn::OperationType operation_type(const ast::DataStatement& s) {
  if (s.get_if<ast::InsertStatement>() || s.get_if<ast::MatchInsertStatement>()) return txn::OperationType::Insert;
  if (s.get_if<ast::SetStatement>() || s.get_if<ast::MatchSetStatement>()) return txn::OperationType::Set;
  if (s.get_if<ast::RemoveStatement>() || s.get_if<ast::MatchRemoveStatement>()) return txn::OperationType::Remove;
  return txn::OperationType::Delete;
}

std::expected<void, ExecutionError> modify(Work& w, const ast::DataStatement& s) {
  if (const auto* i = s.get_if<ast::InsertStatement>()) return insert_patterns(w, i->graph_patterns, nullptr);
  w.names_nodes = s.get_if<ast::SetStatement>() || s.get_if<ast::RemoveStatement>();
  if (const auto* x = s.get_if<ast::SetStatement>()) return apply_set(w, x->items, context_row(w.ctx));
  if (const auto* x = s.get_if<ast::RemoveStatement>()) return apply_remove(w, x->items, context_row(w.ctx));
  if (const auto* x = s.get_if<ast::DeleteStatement>()) return delete_targets(w, *x);
  auto each = [&](const auto& m, auto&& body) -> std::expected<void, ExecutionError> {
    auto rows = bind_match(w, m.match_clause, m.with_clause, m.where_clause);
    if (!rows) return std::unexpected(rows.error());
    for (const auto& row : *rows)
      if (auto r = body(row); !r) return r;
    return {};
  };
  if (const auto* m = s.get_if<ast::MatchInsertStatement>()) {
    // What it inserts reads the bound nodes' identifiers and labels alone when every property it
    // gives is a literal or a parameter and no condition or projection reads the rows.
    const auto constant = [](const std::optional<ast::PropertyMap>& props) {
      return !props || std::all_of(props->properties.begin(), props->properties.end(), [](const ast::Property& p) {
        return p.value.get_if<ast::Literal>() || p.value.get_if<ast::Parameter>();
      });
    };
    w.rows_read_properties = m->where_clause || m->with_clause ||
                             !std::all_of(m->insert_graph_patterns.begin(), m->insert_graph_patterns.end(), [&](const ast::PathPattern& p) {
                               return std::all_of(p.elements.begin(), p.elements.end(), [&](const ast::PatternElement& el) {
                                 const auto* n = el.get_if<ast::Node>();
                                 return n ? constant(n->properties) : constant(el.get_if<ast::Edge>()->properties);
                               });
                             });
    return each(*m, [&](const Row& row) { return insert_patterns(w, m->insert_graph_patterns, &row); });
  }
  if (const auto* m = s.get_if<ast::MatchSetStatement>()) return each(*m, [&](const Row& row) { return apply_set(w, m->items, row); });
  if (const auto* m = s.get_if<ast::MatchRemoveStatement>())
    return each(*m, [&](const Row& row) { return apply_remove(w, m->items, row); });
  const auto& m = *s.get_if<ast::MatchDeleteStatement>();
  // Rows may name the same element twice; an element already gone is skipped by bound_element.
  return each(m, [&](const Row& row) { return apply_delete(w, m.expressions, m.detach, row); });
}

constexpr const char* kReadOnlyRefusal = "A READ ONLY transaction changes no data: COMMIT or ROLLBACK it, then write outside it";

// A change of the graph at `path`: inside the session's open transaction, on the transaction's own
// version of it, which the change then updates (stored and published at COMMIT); else on the
// published graph, stored and published when it succeeds.
StorageResult<storage::GraphWrite> begin_write(storage::StorageManager& storage, const std::string& path, txn::UserSession* session) {
  if (auto* user = dynamic_cast<UserSession*>(session))
    if (auto writes = user->transaction_writes()) return storage.begin_graph_write(path, writes);
  return storage.begin_graph_write(path);
}

// How many times a change outside a transaction is made again when the graph it was made on was
// changed meanwhile (by another process, or by a whole save): each time on the graph as it then is.
constexpr int kChangeAttempts = 16;

bool in_transaction(txn::UserSession* session) {
  const auto* user = dynamic_cast<const UserSession*>(session);
  return user && user->transaction_writes();
}

// Makes `change` on a working graph of `path` and stores it; a change refused as made on a graph
// changed meanwhile is made again from the start on the current graph (never inside a
// transaction, whose statements build on each other: its statement fails and says why).
template <class Change>
std::expected<void, ExecutionError> make_change(storage::StorageManager& storage, const std::string& path, txn::UserSession* session,
                                                Change&& change) {
  for (int attempt = 1;; ++attempt) {
    auto write = begin_write(storage, path, session);
    if (!write) return std::unexpected(ExecutionError::storage("Failed to get graph: " + write.error().display()));
    if (!write->found()) return std::unexpected(ExecutionError::storage("Graph not found: " + path));
    if (auto r = change(write->graph(), write->began_from()); !r) return r;
    auto r = storage.commit_graph_write(std::move(*write));
    if (r) return {};
    if (!r.error().is_changed_meanwhile() || attempt == kChangeAttempts || in_transaction(session))
      return std::unexpected(ExecutionError::storage("Failed to update in-memory graph: " + r.error().display()));
  }
}

}  // namespace

executor::Outcome DataStatements::execute_data_statement(const ast::DataStatement& statement, const ast::GraphExpression* graph_expr,
                                                         std::shared_ptr<storage::StorageManager> storage,
                                                         std::shared_ptr<txn::UserSession> session, ExecutionContext& context) {
  const auto start = std::chrono::steady_clock::now();
  if (!executor_) return runtime("Data statements need the query executor");
  if (session && context.session_id != session->id()) context.session_id = session->id();
  std::expected<std::string, ExecutionError> path =
      graph_expr ? executor_->resolve_graph_name_for_modification(graph_expr) : context.get_graph_name();
  const std::string graph_name = path ? *path : std::string("unknown");
  if (const auto* user = dynamic_cast<const UserSession*>(session.get()); user && user->in_read_only_transaction())
    return std::unexpected(ExecutionError::runtime(kReadOnlyRefusal));
  if (auto r = context.log_operation_to_wal(operation_type(statement), describe(statement, graph_name)); !r) return std::unexpected(r.error());
  if (!path) return std::unexpected(path.error());

  // The statement changes a working graph, under the graph's writer turn from load to save (the
  // published one stays as readers see it), and stores only the records it changed.
  const size_t warned = context.warnings.size();
  uint64_t rows = 0;
  size_t nodes_created = 0, edges_created = 0;
  auto made = make_change(*storage, *path, session.get(), [&](GraphCache& graph, const GraphCache*) -> std::expected<void, ExecutionError> {
    // A change made again says only what it did the last time.
    context.warnings.resize(warned);
    Work w{*executor_, context, graph};
    auto r = modify(w, statement);
    rows = w.rows;
    nodes_created = w.nodes_created;
    edges_created = w.edges_created;
    return r;
  });
  if (!made) return std::unexpected(made.error());
  return status_result(describe(statement, graph_name, std::pair{nodes_created, edges_created}), rows, context.warnings, start);
}

std::expected<std::uint64_t, ExecutionError> GraphChanges::apply_graph_change(const std::string& path, const Change& change,
                                                                              std::shared_ptr<txn::UserSession> session,
                                                                              executor::ExecutionContext&) {
  if (const auto* user = dynamic_cast<const UserSession*>(session.get()); user && user->in_read_only_transaction())
    return std::unexpected(ExecutionError::runtime(kReadOnlyRefusal));
  std::uint64_t count = 0;
  auto made = make_change(*storage_, path, session.get(), [&](GraphCache& graph, const GraphCache* began_from) -> std::expected<void, ExecutionError> {
    auto changed = change(graph, began_from);
    if (!changed) return std::unexpected(changed.error());
    count = *changed;
    return {};
  });
  if (!made) return std::unexpected(made.error());
  return count;
}

}  // namespace zazazizid::session
