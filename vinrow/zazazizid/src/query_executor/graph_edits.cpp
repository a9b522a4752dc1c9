// Changes of the graph made by mutation pipelines and the write operators of plans: each
// resolved to an element id first, applied to a working graph in one go, stored in one change.
#include <fmt/core.h>

#include <map>
#include <set>

#include "operators.hpp"
#include "zazazizid/executor/ports.hpp"
#include "zazazizid/storage/graph_cache.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace zazazizid::executor {
namespace {
std::unexpected<ExecutionError> runtime(std::string t) { return std::unexpected(ExecutionError::runtime(std::move(t))); }
}  // namespace

// Applies the edits to the graph, counting only real changes (a property set to the value it
// has, a label it already carries, an element already deleted count nothing). Nothing is changed
// when an edit fails: the checks run on copies first and the graph is written at the end.
std::expected<std::uint64_t, ExecutionError> ops::apply_edits(const std::vector<Edit>& edits, GraphCache& g) {
  using K = Edit::Kind;
  std::map<std::string, Node> nodes;
  std::map<std::string, Edge> edges;
  std::set<std::string> deleted_nodes, deleted_edges;
  std::uint64_t count = 0;
  for (const Edit& e : edits) {
    if (e.kind == K::AddNode || e.kind == K::AddEdge) continue;  // after the other changes
    if (e.kind == K::Delete) {
      auto& gone = e.edge ? deleted_edges : deleted_nodes;
      if (gone.count(e.id)) continue;
      if (e.edge ? !g.contains_edge(e.id) : !g.contains_node(e.id)) continue;
      if (!e.edge && !e.detach) {
        for (const EdgeRef& r : g.get_connected_edges(e.id))
          if (!deleted_edges.count(std::string(r.id())))
            return runtime(fmt::format("Cannot delete node {} with relationships. Use DETACH DELETE to remove relationships first.", e.id));
      }
      gone.insert(e.id);
      ++count;
      continue;
    }
    PropertyMap* props = nullptr;
    std::vector<std::string>* labels = nullptr;
    if (e.edge) {
      auto it = edges.find(e.id);
      if (it == edges.end()) {
        auto r = g.get_edge(e.id);
        if (!r) continue;
        it = edges.emplace(e.id, r->to_edge()).first;
      }
      props = &it->second.properties;
      if (e.kind == K::AddLabels || e.kind == K::RemoveLabels) return runtime("Labels of an edge cannot be changed");
    } else {
      auto it = nodes.find(e.id);
      if (it == nodes.end()) {
        auto r = g.get_node(e.id);
        if (!r) continue;
        it = nodes.emplace(e.id, r->to_node()).first;
      }
      props = &it->second.properties;
      labels = &it->second.labels;
    }
    switch (e.kind) {
      case K::SetProperty: {
        auto it = props->find(e.property);
        if (e.value.is_null()) {
          if (it != props->end()) {
            props->erase(it);
            ++count;
          }
        } else if (it == props->end() || !(it->second == e.value)) {
          props->insert_or_assign(e.property, e.value);
          ++count;
        }
        break;
      }
      case K::RemoveProperty:
        count += props->erase(e.property);
        break;
      case K::ReplaceProperties:
        if (*props != e.properties) {
          *props = e.properties;
          ++count;
        }
        break;
      case K::AddLabels:
        for (const auto& l : e.labels)
          if (std::find(labels->begin(), labels->end(), l) == labels->end()) {
            labels->push_back(l);
            ++count;
          }
        break;
      case K::RemoveLabels:
        for (const auto& l : e.labels)
          if (auto it = std::find(labels->begin(), labels->end(), l); it != labels->end()) {
            labels->erase(it);
            ++count;
          }
        break;
      case K::Delete:
      case K::AddNode:
      case K::AddEdge:
        break;
    }
  }
  // Write: changed nodes are put back with their edges, then changed edges, then deletions.
  for (auto& [id, node] : nodes) {
    if (deleted_nodes.count(id)) continue;
    std::vector<Edge> incident;
    for (const EdgeRef& r : g.get_connected_edges(id)) {
      auto it = edges.find(std::string(r.id()));
      incident.push_back(it != edges.end() ? it->second : r.to_edge());
    }
    if (auto r = g.remove_node(id); !r) return runtime(r.error().display());
    if (auto r = g.add_node(node); !r) return runtime(r.error().display());
    for (const auto& ed : incident)
      if (!g.contains_edge(ed.id))
        if (auto r = g.add_edge(ed); !r) return runtime(r.error().display());
  }
  for (auto& [id, edge] : edges) {
    if (deleted_edges.count(id) || !g.contains_edge(id)) continue;
    if (auto r = g.remove_edge(id); !r) return runtime(r.error().display());
    if (auto r = g.add_edge(edge); !r) return runtime(r.error().display());
  }
  for (const auto& id : deleted_edges)
    if (g.contains_edge(id))
      if (auto r = g.remove_edge(id); !r) return runtime(r.error().display());
  for (const auto& id : deleted_nodes)
    if (auto r = g.remove_node(id); !r) return runtime(r.error().display());
  // Insertions: an element that exists already (same id, or an edge of the same ends and label)
  // is left as it is and not counted.
  for (const Edit& e : edits) {
    if (e.kind == K::AddNode && e.node && !g.contains_node(e.node->id)) {
      if (auto r = g.add_node(*e.node); !r) return runtime(fmt::format("Failed to add node '{}': {}", e.node->id, r.error().display()));
      ++count;
    } else if (e.kind == K::AddEdge && e.edge_value && !g.contains_edge(e.edge_value->id)) {
      auto r = g.add_edge(*e.edge_value);
      if (r) ++count;
      else if (r.error().kind() != GraphError::Kind::EdgeAlreadyExists)
        return runtime(fmt::format("Failed to add edge '{}': {}", e.edge_value->id, r.error().display()));
    }
  }
  return count;
}


std::expected<std::uint64_t, ExecutionError> ops::store_edits(QueryExecutor& ex, ExecutionContext& ctx, const std::string& path,
                                                              const std::vector<Edit>& edits, std::shared_ptr<txn::UserSession> session) {
  if (edits.empty()) return 0;
  return change_graph(ex, ctx, path, [&](GraphCache& g, const GraphCache*) { return apply_edits(edits, g); }, std::move(session));
}

std::expected<std::uint64_t, ExecutionError> ops::change_graph(QueryExecutor& ex, ExecutionContext& ctx, const std::string& path,
                                                               const GraphChangePort::Change& change, std::shared_ptr<txn::UserSession> session) {
  if (const auto& port = ex.services().graph_changes) return port->apply_graph_change(path, change, std::move(session), ctx);
  // Without a sessions layer: one load, the change, one save.
  auto stored = ex.services().storage->get_graph(path);
  if (!stored) return runtime(fmt::format("Failed to get graph '{}': {}", path, stored.error().display()));
  GraphCache g = stored->has_value() ? std::move(**stored) : GraphCache{};
  auto count = change(g, nullptr);
  if (count && *count > 0)
    if (auto saved = ex.services().storage->save_graph(path, std::move(g)); !saved) return runtime(saved.error().display());
  return count;
}

}  // namespace zazazizid::executor
