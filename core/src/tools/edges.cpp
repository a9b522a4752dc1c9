// The edge tools' handlers: kivo_add_edge, kivo_update_edge, kivo_delete_edge, kivo_get_edges.
#include "edges.hpp"

#include <fmt/core.h>


#include "base/log.hpp"
#include "core/events/events.hpp"
#include "core/tools/args.hpp"
#include "handler_support.hpp"

namespace kivo::tools::edges {

namespace {

constexpr std::string_view kLogTarget = "kivo::tools::edges";

using support::read_graph;
using support::with_graph;
using support::with_graph_events;
using vinrow::Graph;

constexpr ToolEntry kHandlers[] = {
    {"kivo_add_edge", handle_add_edge},
    {"kivo_update_edge", handle_update_edge},
    {"kivo_delete_edge", handle_delete_edge},
    {"kivo_get_edges", handle_get_edges},
};

// The kind name of an edge's end, or the empty text when it cannot be read as a typed node.
std::string kind_of(Graph& graph, std::string_view id) {
  auto node = graph.get_node_by_id(id);
  if (!node || !*node) return {};
  return std::string((*node)->kind().as_str());
}

// Impacts and dynamic edges carry a weight; the documented top-level `weight` fills it in when
// `data` has none.
bool takes_weight(std::string_view label) {
  const auto type = vinrow::EdgeType::from_str(label);
  return type && (*type == vinrow::EdgeType::Impacts || *type == vinrow::EdgeType::Dynamic);
}

}  // namespace

std::span<const ToolEntry> handlers() { return kHandlers; }

ToolCallResult handle_add_edge(const ToolCall& call) {
  auto from = args::required_text(call.arguments, "from_id");
  if (!from) return std::move(from.error());
  auto to = args::required_text(call.arguments, "to_id");
  if (!to) return std::move(to.error());
  auto label = args::required_text(call.arguments, "edge_type");
  if (!label) return std::move(label.error());
  std::optional<nlohmann::json> fields;
  if (const Json* data = args::field(call.arguments, "data")) {
    auto map = args::field_map(*data, "data");
    if (!map) return ToolCallResult::error(map.error());
    fields = std::move(*map);
  }
  const Json* weight = args::field(call.arguments, "weight");
  if (weight && weight->is_number() && takes_weight(*label) && !(fields && fields->contains("weight"))) {
    if (!fields) fields = nlohmann::json::object();
    (*fields)["weight"] = weight->get<double>();
  }
  return with_graph_events(call.context, [&](Graph& graph, support::PendingEvents& pending) -> ToolCallResult {
    auto id = fields ? graph.add_edge(*from, *to, *label, *fields) : graph.add_edge(*from, *to, *label);
    if (!id) return ToolCallResult::error(fmt::format("Failed to add edge: {}", id.error().display()));
    pending.emplace_back(events::EdgeAdded{*id, kind_of(graph, *from), *from, kind_of(graph, *to), *to});
    Json out = Json::object();
    out["success"] = true;
    out["edge_id"] = *id;
    out["from_id"] = *from;
    out["to_id"] = *to;
    out["edge_type"] = *label;
    return ToolCallResult::structured(out);
  });
}

ToolCallResult handle_update_edge(const ToolCall& call) {
  auto id = args::required_text(call.arguments, "edge_id");
  if (!id) return std::move(id.error());
  const Json* data = args::field(call.arguments, "data");
  if (!data) return ToolCallResult::error(args::missing_field("data"));
  return with_graph(call.context, [&](Graph& graph) -> ToolCallResult {
    auto map = args::field_map(*data, "data");
    if (!map) return ToolCallResult::error(map.error());
    if (auto updated = graph.update_edge(*id, *map); !updated) {
      return ToolCallResult::error(fmt::format("Failed to update edge: {}", updated.error().display()));
    }
    Json out = Json::object();
    out["success"] = true;
    out["edge_id"] = *id;
    return ToolCallResult::structured(out);
  });
}

ToolCallResult handle_delete_edge(const ToolCall& call) {
  auto id = args::required_text(call.arguments, "edge_id");
  if (!id) return std::move(id.error());
  return with_graph_events(call.context, [&](Graph& graph, support::PendingEvents& pending) -> ToolCallResult {
    if (auto deleted = graph.delete_edge(*id); !deleted) {
      return ToolCallResult::error(fmt::format("Failed to delete edge: {}", deleted.error().display()));
    }
    pending.emplace_back(events::EdgeDeleted{*id});
    Json out = Json::object();
    out["success"] = true;
    out["edge_id"] = *id;
    out["deleted"] = true;
    return ToolCallResult::structured(out);
  });
}

ToolCallResult handle_get_edges(const ToolCall& call) {
  auto node_id = args::required_text(call.arguments, "node_id");
  if (!node_id) return std::move(node_id.error());
  const std::string direction = args::text(call.arguments, "direction").value_or("both");
  return read_graph(call.context, [&](const Graph& graph) -> ToolCallResult {
    auto edges = graph.get_edges(*node_id, direction);
    if (!edges) return ToolCallResult::error(fmt::format("Database error: {}", edges.error().display()));
    base::log::info(kLogTarget, "kivo_get_edges diagnostics node_id={} direction={} edge_count={} label_counts={}", *node_id, direction,
                    edges->size(), support::debug_label_counts(*edges));
    Json items = Json::array();
    for (const auto& e : *edges) items.push_back(e);
    Json out = Json::object();
    out["items"] = std::move(items);
    return support::localized(std::move(out), call.context);
  });
}

}  // namespace kivo::tools::edges
