#pragma once
// The party tool surface served under /party: harness programs seated in a party reach
// share_to_party and react_to_party through it. The caller's seat is the participant the server
// proved with the agent's bearer token; calls run on the blocking pool, never on network threads.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db/pool.hpp"
#include "core/mcp_server/tool_surface.hpp"
#include "core/party/tools.hpp"

namespace base {
class BlockingPool;
}

namespace kivo::party {

class PartyPostRelay;

namespace toolbox {
// The harness-facing definitions: share_to_party, then react_to_party.
std::vector<mcp_server::ToolDefinition> all_tools();
}  // namespace toolbox

class PartyToolSurface final : public mcp_server::McpToolSurface, public std::enable_shared_from_this<PartyToolSurface> {
 public:
  // `posts`: where stored shares are handed to the round running the caller's turn (none: they
  // stay in the database only).
  PartyToolSurface(db::KivoDbPool pool, std::shared_ptr<base::BlockingPool> blocking, std::shared_ptr<PartyPostRelay> posts = nullptr);

  std::string name() const override { return "party"; }
  std::string session_prefix() const override { return "party-session-"; }
  mcp_server::ServerInfo server_info() const override;
  std::vector<mcp_server::ToolDefinition> all_tools() const override { return tools_; }
  void handle_tool_call(mcp_server::ToolCallRequest request, std::optional<std::string> agent_id,
                        std::optional<std::string> participant_id, ToolCallDone done) override;
  // An unknown tool is named as such; any other call is refused with `why`.
  void handle_unproven_participant_call(mcp_server::ToolCallRequest request, std::optional<std::string> agent_id, std::string why,
                                        ToolCallDone done) override;

  // The share context of a seat, or the failure text.
  std::expected<ShareToPartyContext, std::string> resolve_share_context(const std::optional<std::string>& participant_id) const;
  // Runs one call on the calling thread.
  mcp_server::ToolCallResult run_party_tool(const ShareToPartyContext& context, const std::string& tool_name,
                                            const mcp_server::Json& arguments) const;

 private:
  db::KivoDbPool pool_;
  std::shared_ptr<base::BlockingPool> blocking_;
  std::shared_ptr<PartyPostRelay> posts_;
  std::vector<mcp_server::ToolDefinition> tools_;
};

}  // namespace kivo::party
