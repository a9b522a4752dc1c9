#pragma once
// The workspace tools' shared frame: what every handler receives (ToolboxContext, ToolCall), how a
// group of tools is declared (its definitions and its name -> handler entries), the tool list in
// the order tools/list shows it, and the one dispatcher that runs a call.
//
// A group is one source file under core/src/tools with `tools()` (its definitions) and
// `handlers()` (its name -> handler entries); registry.cpp lists the groups once. all_tools orders
// the definitions by kToolOrder, so a group may bring tools that sit between another group's.
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/content/fetch.hpp"
#include "core/mcp_server/protocol.hpp"

namespace date {
class time_zone;
}
namespace vinrow {
class SharedGraph;
}
namespace kivo::db {
class KivoDbPool;
}
namespace kivo::moves {
class MovesEngine;
}

namespace kivo::tools {

using mcp_server::Json;
using mcp_server::ToolCallRequest;
using mcp_server::ToolCallResult;
using mcp_server::ToolDefinition;

// What every tool handler works with; read-only while the surface lives.
struct ToolboxContext {
  // The data root: the content store lives under it, move tools check content references in it.
  std::filesystem::path data_dir;
  // The core's one life graph behind its one lock, shared with the C bridge and move callbacks.
  std::shared_ptr<vinrow::SharedGraph> graph;
  // The core's database pool, handed to move resolution; may be empty where no move resolves.
  std::shared_ptr<db::KivoDbPool> db_pool;
  // Resolves moves for kivo_make_move and runs their callbacks in the background; the core owns it
  // and stops it at teardown. Without it kivo_make_move refuses.
  std::shared_ptr<moves::MovesEngine> moves;
  // The configured IANA zone name, and the zone itself when the time-zone database knows it;
  // without a zone, timestamps are answered as stored.
  std::optional<std::string> timezone;
  const date::time_zone* zone = nullptr;
  // What kivo_store_content may read and fetch.
  content::FetchSettings fetch;

  // Resolves `timezone` into `zone` (an unknown name leaves none).
  void resolve_zone();
};

// One call as a handler sees it.
struct ToolCall {
  const Json& arguments;  // always present: an empty object when the request carried none
  const ToolboxContext& context;
  const std::optional<std::string>& agent_id;  // verified by the server (its token); none for an anonymous caller
  std::stop_token stop;  // requested when the server shuts down (long fetches give up)
};

using ToolHandler = ToolCallResult (*)(const ToolCall& call);

struct ToolEntry {
  std::string_view name;
  ToolHandler handler;
};

// The 23 tool names in tools/list order: entity tools, analysis, edges (with activation and
// blockers between them), content, moves.
inline constexpr std::string_view kToolOrder[] = {
    "kivo_list",        "kivo_get",          "kivo_create",      "kivo_update",         "kivo_delete",
    "kivo_prioritize",  "kivo_overview",     "kivo_recent",      "kivo_search",         "kivo_add_edge",
    "kivo_set_activation", "kivo_update_edge", "kivo_delete_edge", "kivo_get_edges",    "kivo_get_blockers",
    "kivo_store_content", "kivo_create_move", "kivo_get_move",   "kivo_list_moves",     "kivo_make_move",
    "kivo_update_move", "kivo_delete_move",  "kivo_link"};

// Every definition the surface offers, in kToolOrder.
std::vector<ToolDefinition> all_tools();

// Runs one call on the calling thread (a blocking pool's, never a network thread: it waits for the
// graph lock and may fetch a URL). Never fails: every failure is an error result.
ToolCallResult handle_tool_call(const std::optional<std::string>& agent_id, const std::optional<std::string>& participant_id,
                                const ToolboxContext& context, ToolCallRequest request, std::stop_token stop = {});

// Rewrites the timestamps of a structured answer into `zone`: members named "created_at",
// "made_at", "resolved_at" or "timestamp" holding RFC 3339 text, at any depth ("updated_at" keeps
// the stored text).
void localize_walk(Json& value, const date::time_zone& zone);
// The same with the context's zone; nothing without one.
void localize_timestamps_in_value(Json& value, const date::time_zone* zone);

}  // namespace kivo::tools
