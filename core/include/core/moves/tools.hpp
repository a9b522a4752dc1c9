#pragma once
// The definitions of the seven move tools of the workspace surface, as tools/list shows them to
// agents: names, titles, descriptions, input and output schemas and annotations. The texts teach
// agents the tools, so they are part of the interface and never change casually.
#include <string_view>
#include <vector>

namespace kivo::mcp_server {
struct ToolDefinition;
}

namespace kivo::moves {

inline constexpr std::string_view kCreateMoveTool = "kivo_create_move";
inline constexpr std::string_view kGetMoveTool = "kivo_get_move";
inline constexpr std::string_view kListMovesTool = "kivo_list_moves";
inline constexpr std::string_view kMakeMoveTool = "kivo_make_move";
inline constexpr std::string_view kUpdateMoveTool = "kivo_update_move";
inline constexpr std::string_view kDeleteMoveTool = "kivo_delete_move";
inline constexpr std::string_view kLinkTool = "kivo_link";

// The seven definitions in tools/list order, built anew on each call.
std::vector<mcp_server::ToolDefinition> tools();

}  // namespace kivo::moves
