#pragma once
// The move tools: agents propose moves, read and list them, change and delete them, and link
// nodes. Definitions in move_definitions.cpp, handlers in move_tools.cpp.
#include <span>
#include <vector>

#include "core/tools/toolbox.hpp"

namespace kivo::tools::move_tools {

// The seven definitions in tools/list order, built anew on each call.
std::vector<ToolDefinition> tools();
std::span<const ToolEntry> handlers();

ToolCallResult handle_create_move(const ToolCall& call);
ToolCallResult handle_get_move(const ToolCall& call);
ToolCallResult handle_list_moves(const ToolCall& call);
// Resolves through the context's moves engine, the calling agent as resolver.
ToolCallResult handle_make_move(const ToolCall& call);
ToolCallResult handle_update_move(const ToolCall& call);
ToolCallResult handle_delete_move(const ToolCall& call);
ToolCallResult handle_link(const ToolCall& call);

}  // namespace kivo::tools::move_tools
