// kivo_get: one node with its children (HAS targets) and attached entries (ABOUT sources), or one
// entry with the nodes it is about. Diagnostics count the edges seen and name the ids that led
// nowhere.
#include <fmt/core.h>

#include <unordered_set>

#include "base/log.hpp"
#include "core/tools/args.hpp"
#include "crud.hpp"
#include "handler_support.hpp"

namespace kivo::tools::crud {

namespace {

constexpr std::string_view kLogTarget = "kivo::tools::crud";
constexpr size_t kPreviewChars = 150;

using vinrow::Graph;

ToolCallResult get_node(const Graph& graph, const std::string& type, const std::string& id, const ToolboxContext& context) {
  auto found = graph.get_node_by_id(id);
  if (!found) return ToolCallResult::error(fmt::format("Database error: {}", found.error().display()));
  if (!*found || (*found)->kind().as_str() != type) return ToolCallResult::error(fmt::format("{} not found: {}", type, id));

  auto has = graph.get_edges(id, "from", "has");
  if (!has) return ToolCallResult::error(fmt::format("Database error loading child nodes: {}", has.error().display()));
  Json children = Json::array();
  std::unordered_set<std::string> seen;
  for (const auto& edge : *has) {
    if (!seen.insert(edge.to_id()).second) continue;
    auto child = graph.get_node_by_id(edge.to_id());
    if (!child) {
      return ToolCallResult::error(fmt::format("Database error loading child node '{}': {}", edge.to_id(), child.error().display()));
    }
    if (!*child) continue;
    (*child)->truncate(kPreviewChars);
    children.push_back(**child);
  }

  auto about = graph.get_edges(id, "to", "about");
  if (!about) return ToolCallResult::error(fmt::format("Database error loading attached entries: {}", about.error().display()));
  auto incoming = graph.get_edges(id, "to");
  if (!incoming) return ToolCallResult::error(fmt::format("Database error loading incoming edges: {}", incoming.error().display()));
  base::log::info(kLogTarget,
                  "kivo_get node edge diagnostics node_id={} incoming_edge_count_unfiltered={} incoming_label_counts={} "
                  "about_edge_count_filtered={}",
                  id, incoming->size(), support::debug_label_counts(*incoming), about->size());

  Json entries = Json::array();
  std::vector<std::string> misses;
  seen.clear();
  for (const auto& edge : *about) {
    if (!seen.insert(edge.from_id()).second) continue;
    auto entry = graph.get_entry_by_id(edge.from_id());
    if (!entry) {
      return ToolCallResult::error(fmt::format("Database error loading entry '{}': {}", edge.from_id(), entry.error().display()));
    }
    if (!*entry) {
      misses.push_back(edge.from_id());
      continue;
    }
    (*entry)->truncate(kPreviewChars);
    entries.push_back(**entry);
  }
  base::log::info(kLogTarget, "kivo_get node entry resolution diagnostics node_id={} attached_entry_count={} entry_misses={}", id,
                  entries.size(), support::debug_list(misses));

  Json result = Json::object();
  result["node"] = **found;
  result["children"] = std::move(children);
  result["entries"] = std::move(entries);
  return support::localized(std::move(result), context);
}

ToolCallResult get_entry(const Graph& graph, const std::string& id, const ToolboxContext& context) {
  auto found = graph.get_entry_by_id(id);
  if (!found) return ToolCallResult::error(fmt::format("Database error: {}", found.error().display()));
  if (!*found) return ToolCallResult::error(fmt::format("Entry not found: {}", id));

  auto outgoing = graph.get_edges(id, "from");
  if (!outgoing) return ToolCallResult::error(fmt::format("Database error loading outgoing edges: {}", outgoing.error().display()));
  auto about = graph.get_edges(id, "from", "about");
  if (!about) return ToolCallResult::error(fmt::format("Database error loading related nodes: {}", about.error().display()));
  base::log::info(kLogTarget,
                  "kivo_get entry edge diagnostics entry_id={} outgoing_edge_count_unfiltered={} outgoing_label_counts={} "
                  "about_edge_count_filtered={}",
                  id, outgoing->size(), support::debug_label_counts(*outgoing), about->size());

  Json nodes = Json::array();
  std::vector<std::string> misses;
  std::unordered_set<std::string> seen;
  for (const auto& edge : *about) {
    if (!seen.insert(edge.to_id()).second) continue;
    auto node = graph.get_node_by_id(edge.to_id());
    if (!node) {
      return ToolCallResult::error(fmt::format("Database error loading related node '{}': {}", edge.to_id(), node.error().display()));
    }
    if (!*node) {
      misses.push_back(edge.to_id());
      continue;
    }
    nodes.push_back(**node);
  }
  base::log::info(kLogTarget, "kivo_get entry about resolution diagnostics entry_id={} about_node_count={} about_node_misses={}", id,
                  nodes.size(), support::debug_list(misses));

  Json result = Json::object();
  result["entry"] = **found;
  result["about"] = std::move(nodes);
  return support::localized(std::move(result), context);
}

}  // namespace

ToolCallResult handle_get(const ToolCall& call) {
  auto type = support::entity_type(call.arguments);
  if (!type) return std::move(type.error());
  auto id = args::required_text(call.arguments, "id");
  if (!id) return std::move(id.error());
  return support::read_graph(call.context, [&](const Graph& graph) -> ToolCallResult {
    base::log::info(kLogTarget, "kivo_get request entity_type={} id={}", *type, *id);
    if (*type == "entry") return get_entry(graph, *id, call.context);
    return get_node(graph, *type, *id, call.context);
  });
}

}  // namespace kivo::tools::crud
