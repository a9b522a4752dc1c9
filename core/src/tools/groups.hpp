#pragma once
// A group of workspace tools: one source file with its definitions and its name -> handler
// entries. registry.cpp lists every group once.
#include <span>
#include <vector>

#include "core/tools/toolbox.hpp"

namespace kivo::tools {

struct ToolGroup {
  std::vector<ToolDefinition> (*tools)();
  std::span<const ToolEntry> (*handlers)();
};

// Every group, in no particular order (all_tools orders the definitions by kToolOrder).
std::span<const ToolGroup> tool_groups();

}  // namespace kivo::tools
