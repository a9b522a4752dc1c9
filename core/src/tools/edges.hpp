#pragma once
// The edge tools over the life graph's typed edges.
#include <span>
#include <vector>

#include "core/tools/toolbox.hpp"

namespace kivo::tools::edges {

std::vector<ToolDefinition> tools();
std::span<const ToolEntry> handlers();

ToolCallResult handle_add_edge(const ToolCall& call);
ToolCallResult handle_update_edge(const ToolCall& call);
ToolCallResult handle_delete_edge(const ToolCall& call);
ToolCallResult handle_get_edges(const ToolCall& call);

}  // namespace kivo::tools::edges
