#include "handler_support.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "base/text.hpp"
#include "core/tools/args.hpp"
#include "schema.hpp"

namespace kivo::tools::support {

std::expected<std::string, ToolCallResult> entity_type(const Json& arguments) {
  auto type = args::text(arguments, "entity_type");
  if (!type) return std::unexpected(ToolCallResult::error(args::missing_field("entity_type")));
  const auto& known = schema::kEntityTypes;
  if (std::find(known.begin(), known.end(), *type) == known.end()) {
    return std::unexpected(ToolCallResult::error(fmt::format("Unknown entity type: {}", *type)));
  }
  return std::move(*type);
}

std::string caller(const ToolCall& call) { return call.agent_id ? *call.agent_id : std::string("anonymous"); }

std::optional<ToolCallResult> refuse_foreign_move(const vinrow::Graph& graph, const ToolCall& call, std::string_view id,
                                                  std::string_view what) {
  auto stored = graph.get_move(id);
  if (!stored || !*stored) return std::nullopt;
  if ((**stored).agent_id == call.agent_id) return std::nullopt;
  const auto& owner = (**stored).agent_id;
  return ToolCallResult::error(fmt::format("Failed to {} move: move '{}' was proposed by {}; only its own agent may {} it", what, id,
                                           owner ? fmt::format("agent '{}'", *owner) : std::string("no agent"), what));
}

ToolCallResult localized(Json value, const ToolboxContext& context) {
  localize_timestamps_in_value(value, context.zone);
  return ToolCallResult::structured(value);
}

std::string debug_label_counts(const std::vector<vinrow::TypedEdge>& edges) {
  std::map<std::string_view, uint64_t> counts;
  for (const auto& e : edges) ++counts[e.label().display()];
  std::string out = "{";
  bool first = true;
  for (const auto& [label, n] : counts) {
    if (!first) out += ", ";
    first = false;
    out += base::debug_quoted(label);
    out += fmt::format(": {}", n);
  }
  return out + "}";
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += base::debug_quoted(items[i]);
  }
  return out + "]";
}

}  // namespace kivo::tools::support
