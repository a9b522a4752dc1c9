#pragma once
// The workspace tool surface served under /kivo/mcp and /kivo/sse: the life graph's tools, the
// content tool and the move tools. Calls run on the core's blocking pool, never on the server's
// network threads; the agent id a call carries is the one the server verified with the agent's
// bearer token.
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/mcp_server/tool_surface.hpp"
#include "core/tools/toolbox.hpp"

namespace base {
class BlockingPool;
}

namespace kivo::tools {

class KivoToolSurface final : public mcp_server::McpToolSurface {
 public:
  // Builds the tool list once (all_tools) and keeps it with the context; the zone is resolved here.
  static std::shared_ptr<KivoToolSurface> create(ToolboxContext context, std::shared_ptr<base::BlockingPool> pool);
  KivoToolSurface(ToolboxContext context, std::shared_ptr<base::BlockingPool> pool);
  // Asks calls still running to give up their waits (a fetch in progress).
  ~KivoToolSurface() override;

  std::string name() const override { return "kivo"; }
  std::string session_prefix() const override { return "kivo-session-"; }
  bool is_workspace() const override { return true; }
  mcp_server::ServerInfo server_info() const override { return mcp_server::ServerInfo::default_info(); }
  std::vector<ToolDefinition> all_tools() const override { return tools_; }
  // Queues the call on the blocking pool and answers through `done` from there. A pool that is
  // shutting down answers an error result at once.
  void handle_tool_call(ToolCallRequest request, std::optional<std::string> agent_id,
                        std::optional<std::string> participant_id, ToolCallDone done) override;

  const ToolboxContext& context() const { return *context_; }

 private:
  // Shared with the calls in flight, which may outlive the surface by the length of their run.
  std::shared_ptr<const ToolboxContext> context_;
  std::shared_ptr<base::BlockingPool> pool_;
  std::vector<ToolDefinition> tools_;
  std::stop_source stop_;
};

}  // namespace kivo::tools
