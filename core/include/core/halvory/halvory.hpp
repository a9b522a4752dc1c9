#pragma once
// The core's root object: one per process. `Halvory::open` lays out the data root, reads the
// integrations catalog and config.json, opens kivo.db, builds the managers (harness connections,
// relay tunnel, MCP integrations), starts the background tasks (tunnel start, harness connections,
// public registry copy) and stores the object in the process-wide slot. Every blocking job of the
// core runs on its one `base::BlockingPool`.
//
// Teardown: `begin_termination_teardown` returns at once; `wait_for_teardown(deadline)` waits for
// what it started (tunnel program ended, MCP integrations closed, harness servers ended and reaped,
// the write-ahead log checkpointed) and for the start-up tasks, which stop between their steps.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <nlohmann/json_fwd.hpp>

#include "core/db/pool.hpp"
#include "core/error.hpp"
#include "core/harness_manager/manager.hpp"
#include "core/integration/registry.hpp"
#include "core/tunnel/tunnel_manager.hpp"

namespace base {
class BlockingPool;
}
namespace kivo::config {
class SharedConfig;
struct KivoConfig;
}
namespace kivo::credentials {
class CredentialStore;
}
namespace kivo::db::sync {
struct SyncOptions;
}
namespace kivo::mcp_client {
class McpClientRuntimeManager;
}
namespace kivo::mcp_server {
class McpServer;
class McpToolSurface;
class AgentTokenRegistry;
class AgentDirectory;
}  // namespace kivo::mcp_server
namespace kivo::integration {
class IntegrationModule;
}
namespace kivo::harness {
class SessionAgentRegistry;
class SessionWatcher;
}

namespace kivo::halvory {

// Parts built elsewhere that the core object mounts when they exist. Each is optional; without
// one, that part of the core is absent (its MCP path answers 404, no agents are registered).
struct HalvorySlots {
  // The workspace surface served under /kivo (the graph tools and the move tools).
  std::function<std::shared_ptr<mcp_server::McpToolSurface>()> workspace_surface;
  // The running agents, registered by the MCP server when a local process opens a session.
  std::shared_ptr<mcp_server::AgentDirectory> agents;
  // The agent registry the session watcher reports user-started sessions to; without one, no
  // session watcher runs.
  std::shared_ptr<harness::SessionAgentRegistry> session_agents;
  // Where the session watcher looks; empty: ~/Kivo/events.
  std::filesystem::path events_dir;
  // Run at teardown (the local inference engine's shutdown, the graph session's close) on the
  // blocking pool; `wait_for_teardown` waits for it.
  std::function<void()> on_teardown;
};

struct HalvoryOptions {
  // Where integration secrets, gateway tokens and the tunnel token live; none: the desktop's
  // Secret Service.
  std::shared_ptr<credentials::CredentialStore> credentials;
  // The public MCP server registry (address, page cap, request time-out).
  integration::registry::FetchOptions registry;
  // The tunnel program and its supervision.
  tunnel::TunnelSettings tunnel;
  // Harness connections (time-outs, launch shell).
  harness_manager::ConnectionSettings harness;
  // Start-up tasks; tests turn them off.
  bool connect_harnesses = true;
  bool background_registry_sync = true;
  // Threads of the blocking pool at most.
  size_t blocking_threads = 64;
  HalvorySlots slots;
};

// How an agent's status moves with each event of its session (the event watcher's callback).
struct AgentStatusFields {
  std::string state = "starting";
  std::optional<std::string> status_message;
  std::optional<std::string> current_tool;
  uint64_t tokens_used = 0;
  std::optional<std::string> last_activity;
};
struct AgentStatusEvent {
  enum class Kind : uint8_t { Text, ToolUse, ToolResult, Completion, Error };
  Kind kind = Kind::Text;
  std::string text;       // Text: the text; ToolUse/ToolResult: the tool name; Error: the message
  uint64_t input_tokens = 0;
  uint64_t output_tokens = 0;
};
// Applies one event; `now` becomes the last-activity time.
void apply_agent_event(AgentStatusFields& status, const AgentStatusEvent& event, const std::string& now);

class Halvory : public std::enable_shared_from_this<Halvory> {
 public:
  // The start-up, then the object goes into the process-wide slot. Fails with "Halvory already
  // initialized" when the slot holds one. A failure releases every thread, connection and child
  // made so far and leaves the slot empty; what was written to disk stays.
  static HvExpected<std::shared_ptr<Halvory>> open(const std::filesystem::path& data_root, HalvoryOptions options = {});
  // The start-up alone, without the slot (embedding and tests).
  static HvExpected<std::shared_ptr<Halvory>> build(const std::filesystem::path& data_root, HalvoryOptions options = {});
  // The object in the slot, or none.
  static std::shared_ptr<Halvory> instance();

  ~Halvory();
  Halvory(const Halvory&) = delete;
  Halvory& operator=(const Halvory&) = delete;

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const db::KivoDbPool& db_pool() const { return *db_; }
  HvExpected<db::KivoDb> kivo_db() const;
  config::KivoConfig config() const;
  const std::shared_ptr<config::SharedConfig>& shared_config() const { return config_; }
  const std::shared_ptr<base::BlockingPool>& blocking_pool() const { return blocking_; }
  const std::shared_ptr<harness_manager::HarnessManager>& harness_manager() const { return harness_; }
  const std::shared_ptr<tunnel::TunnelManager>& tunnel_manager() const { return tunnel_; }
  const std::shared_ptr<mcp_client::McpClientRuntimeManager>& mcp_client_runtime() const { return mcp_runtime_; }
  const std::shared_ptr<credentials::CredentialStore>& credentials() const { return credentials_; }
  const std::shared_ptr<mcp_server::AgentTokenRegistry>& agent_tokens() const { return tokens_; }
  const std::optional<std::string>& timezone() const { return timezone_; }

  // Starts the local MCP server (stopping a running one first); the actual port may be one of the
  // fallbacks. The /cli token is written to <data root>/cli-token.
  HvExpected<void> start_mcp_server(uint16_t port);
  void stop_mcp_server();
  // The running server's port, else 0.
  uint16_t get_mcp_port() const;

  // Rewrites "created_at", "made_at" and "timestamp" members holding RFC 3339 text into the core's
  // time zone; unchanged without one.
  void localize_timestamps_in_json(nlohmann::ordered_json& value) const;

  // Logs "Starting background MCP registry sync" and copies the public registry into
  // `mcp_registry` on a task of its own.
  void start_background_registry_sync();

  // Stops the MCP server and starts the teardown's tasks; returns at once. Runs once.
  void begin_termination_teardown();
  // Waits until every task of the start-up and of the teardown has ended, at most until
  // `deadline`. True when all have.
  bool wait_for_teardown(std::chrono::steady_clock::time_point deadline);

  struct Tasks;

 private:
  Halvory() = default;
  // Runs `task` on a thread of its own, counted by wait_for_teardown; `stop` is requested at
  // teardown.
  void spawn(const char* name, std::function<void(std::stop_token)> task);

  std::shared_ptr<Tasks> tasks_;
  std::shared_ptr<base::BlockingPool> blocking_;
  std::filesystem::path data_dir_;
  std::optional<db::KivoDbPool> db_;
  std::shared_ptr<config::SharedConfig> config_;
  std::optional<std::string> timezone_;
  std::shared_ptr<credentials::CredentialStore> credentials_;
  std::shared_ptr<integration::IntegrationModule> integrations_;
  std::shared_ptr<mcp_client::McpClientRuntimeManager> mcp_runtime_;
  std::shared_ptr<harness_manager::HarnessManager> harness_;
  std::shared_ptr<tunnel::TunnelManager> tunnel_;
  std::shared_ptr<mcp_server::AgentTokenRegistry> tokens_;
  std::shared_ptr<const integration::registry::FetchOptions> registry_;
  HalvorySlots slots_;
  mutable std::mutex server_mutex_;
  std::unique_ptr<mcp_server::McpServer> server_;
  std::unique_ptr<harness::SessionWatcher> session_watcher_;
  std::once_flag teardown_once_;
  bool registry_sync_disabled_ = false;
};

}  // namespace kivo::halvory
