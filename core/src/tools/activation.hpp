#pragma once
// The analysis tools beside the edge tools: kivo_set_activation stores a node's activation function,
// kivo_get_blockers reports a node's blocker chain.
#include <span>
#include <vector>

#include "core/tools/toolbox.hpp"

namespace kivo::tools::activation {

std::vector<ToolDefinition> tools();
std::span<const ToolEntry> handlers();

ToolCallResult handle_set_activation(const ToolCall& call);
ToolCallResult handle_get_blockers(const ToolCall& call);

}  // namespace kivo::tools::activation
