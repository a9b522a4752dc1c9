#pragma once
// The workspace tools (the life graph, its entries, moves: the surface served under /kivo/mcp) as
// the agents seated in a party reach them. A model agent gets their definitions in its request and
// its calls run on the surface under its own identity, the identity a harness program proves to
// the same surface with its turn's token, so the moves either proposes name it.
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/db/pool.hpp"
#include "core/inference/types.hpp"
#include "core/mcp_server/tool_surface.hpp"

namespace kivo::party {

// Whether the agent's turns come with the workspace tools (its active loadout's switch); a
// database that cannot be read leaves them on.
bool workspace_tools_on_for(const db::KivoDbPool& pool, const std::string& agent_id);

// The surface's tools as a model is offered them.
std::vector<inference::Tool> workspace_tools(const mcp_server::McpToolSurface& surface);
// Whether `name` is one of the surface's tools.
bool is_workspace_tool(const mcp_server::McpToolSurface& surface, std::string_view name);

struct WorkspaceCallOutput {
  std::string text;  // what the model reads back
  bool failed = false;
};
// Runs one call for the agent seated as `participant_id` and waits for its answer (or the stop).
WorkspaceCallOutput call_workspace_tool(mcp_server::McpToolSurface& surface, const std::string& name, const nlohmann::ordered_json& arguments,
                                        const std::string& agent_id, const std::string& participant_id, std::stop_token stop);

}  // namespace kivo::party
