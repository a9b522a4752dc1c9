// all_tools and the one dispatcher of the workspace tools.
#include <fmt/core.h>

#include <algorithm>
#include <unordered_map>

#include "base/json_reader.hpp"
#include "core/tools/args.hpp"
#include "core/tools/toolbox.hpp"
#include "groups.hpp"

namespace kivo::tools {

namespace {

size_t order_of(std::string_view name) {
  const auto it = std::find(std::begin(kToolOrder), std::end(kToolOrder), name);
  return static_cast<size_t>(it - std::begin(kToolOrder));
}

// Name -> handler over every group, built once.
const std::unordered_map<std::string_view, ToolHandler>& handler_table() {
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string_view, ToolHandler>();
    for (const ToolGroup& g : tool_groups())
      for (const ToolEntry& e : g.handlers()) t->emplace(e.name, e.handler);
    return t;
  }();
  return *table;
}

}  // namespace

std::vector<ToolDefinition> all_tools() {
  std::vector<ToolDefinition> out;
  for (const ToolGroup& g : tool_groups()) {
    auto defs = g.tools();
    std::move(defs.begin(), defs.end(), std::back_inserter(out));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ToolDefinition& a, const ToolDefinition& b) { return order_of(a.name) < order_of(b.name); });
  return out;
}

ToolCallResult handle_tool_call(const std::optional<std::string>& agent_id, const std::optional<std::string>&,
                                const ToolboxContext& context, ToolCallRequest request, std::stop_token stop) {
  // Checked before anything copies or walks the arguments: the strict reader refuses the same
  // nesting on the wire, and a value built in-process must not reach the recursive walks either.
  if (request.arguments && args::nests_too_deep(*request.arguments, base::json::kDefaultDepthLimit)) {
    return ToolCallResult::error(
        fmt::format("Arguments nest arrays and objects too deeply (at most {} levels)", base::json::kDefaultDepthLimit - 1));
  }
  const auto& table = handler_table();
  const auto it = table.find(request.name);
  if (it == table.end()) return ToolCallResult::error(fmt::format("Unknown tool: {}", request.name));
  const Json arguments = request.arguments ? std::move(*request.arguments) : Json::object();
  return it->second(ToolCall{arguments, context, agent_id, std::move(stop)});
}

}  // namespace kivo::tools
