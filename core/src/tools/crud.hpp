#pragma once
// The entity tools over the life graph's nodes and entries.
#include <span>
#include <vector>

#include "core/tools/toolbox.hpp"

namespace kivo::tools::crud {

std::vector<ToolDefinition> tools();
std::span<const ToolEntry> handlers();

ToolCallResult handle_list(const ToolCall& call);
ToolCallResult handle_get(const ToolCall& call);
ToolCallResult handle_create(const ToolCall& call);
ToolCallResult handle_update(const ToolCall& call);
ToolCallResult handle_delete(const ToolCall& call);

}  // namespace kivo::tools::crud
