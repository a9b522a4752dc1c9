/*
 * Offers the tools of an MCP surface to a model and runs one of them as a blocking call. The
 * surface is read afresh at each listing or name check, and an answer that arrives through a
 * callback is awaited, then flattened to one text with an error flag. A separate database read
 * says whether an agent has these tools on.
 */
#include "core/party/workspace.hpp"

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "core/db/roster/loadouts.hpp"
#include "core/inference/types.hpp"

namespace kivo::party {

// A failed read counts as on, so a database fault does not take the tools away from the agent.
bool workspace_tools_on_for(const db::KivoDbPool& pool, const std::string& agent_id) {
  auto db = pool.get();
  if (!db) return true;
  auto on = db::roster::agent_workspace_tools_on(*db, agent_id);
  if (!on) {
    base::log::warn("party::flow", "Failed to read whether the workspace tools are on agent_id={} error={}", agent_id, on.error().to_string());
    return true;
  }
  return *on;
}

std::vector<inference::Tool> workspace_tools(const mcp_server::McpToolSurface& surface) {
  std::vector<inference::Tool> out;
  for (const auto& t : surface.all_tools()) out.push_back(inference::Tool{t.name, t.description, inference::JsonValue::from(t.input_schema)});
  return out;
}

bool is_workspace_tool(const mcp_server::McpToolSurface& surface, std::string_view name) {
  for (const auto& t : surface.all_tools())
    if (t.name == name) return true;
  return false;
}

namespace {

// The answer as the model reads it: its text items, else its structured content; images are
// named, not inlined.
std::string output_text(const mcp_server::ToolCallResult& r) {
  std::string out;
  for (const auto& c : r.content) {
    if (!out.empty()) out += "\n";
    if (const auto* t = std::get_if<mcp_server::TextContent>(&c)) out += t->text;
    else if (const auto* i = std::get_if<mcp_server::ImageContent>(&c)) out += "[image " + i->mime_type + "]";
    else out += std::get<mcp_server::ResourceContent>(c).resource.dump();
  }
  // Structured content stands in when the items gave no text, so an answer carrying both is not
  // sent twice.
  if (out.empty() && r.structured_content) out = r.structured_content->dump();
  return out;
}

}  // namespace

WorkspaceCallOutput call_workspace_tool(mcp_server::McpToolSurface& surface, const std::string& name, const nlohmann::ordered_json& arguments,
                                        const std::string& agent_id, const std::string& participant_id, std::stop_token stop) {
  struct Wait {
    std::mutex m;
    std::condition_variable_any cv;
    std::optional<mcp_server::ToolCallResult> result;
  };
  // Shared with the callback: after a stop this function returns while the call may still be
  // running, and a late result must land in memory that still exists.
  auto wait = std::make_shared<Wait>();
  surface.handle_tool_call(mcp_server::ToolCallRequest{name, arguments}, agent_id, participant_id, [wait](mcp_server::ToolCallResult r) {
    std::lock_guard l(wait->m);
    wait->result = std::move(r);
    wait->cv.notify_all();
  });
  // Locked after the call is handed over, since a callback run on this same thread would otherwise
  // block on the mutex. A result already there ends the wait at once.
  std::unique_lock l(wait->m);
  if (!wait->cv.wait(l, stop, [&] { return wait->result.has_value(); })) return {"Request cancelled", true};
  return {output_text(*wait->result), wait->result->is_error.value_or(false)};
}

}  // namespace kivo::party
