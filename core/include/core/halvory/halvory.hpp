#pragma once
// The core's root object: one per process. `Halvory::open` lays out the data root, reads the
// integrations catalog and config.json, opens the life graph and kivo.db, builds the managers
// (harness connections, relay tunnel, MCP integrations), the agent registry with its event and
// session watchers and the local inference engine's provider, starts the background tasks (tunnel
// start, harness connections, public registry copy) and stores the object in the process-wide
// slot. Every blocking job of the core runs on its one `base::BlockingPool`.
//
// Teardown: `begin_termination_teardown` returns at once; `wait_for_teardown(deadline)` waits for
// what it started (graph session closed, tunnel program ended, MCP integrations closed, harness
// servers ended and reaped, the local engine shut down, the write-ahead log checkpointed) and for
// the start-up tasks, which stop between their steps.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <nlohmann/json_fwd.hpp>

#include "core/agents/events.hpp"
#include "core/db/pool.hpp"
#include "core/error.hpp"
#include "core/harness_manager/manager.hpp"
#include "core/inference/ambrel.hpp"
#include "core/integration/registry.hpp"
#include "core/moves/engine.hpp"
#include "core/tunnel/tunnel_manager.hpp"

namespace base {
class BlockingPool;
}
namespace vinrow {
class SharedGraph;
}
namespace kivo::inference {
class AmbrelProvider;
}
namespace kivo::moves {
class MovesEngine;
}
namespace kivo::party {
struct PartyDispatcherResources;
class PartyPostRelay;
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

// What an embedder may put in place of the core's own parts, and hooks of parts run elsewhere.
struct HalvorySlots {
  // The surface served under /kivo; none: the workspace tools (graph, content and move tools) over
  // the core's graph, pool, data root and time zone.
  std::function<std::shared_ptr<mcp_server::McpToolSurface>()> workspace_surface;
  // Where the session watcher looks; empty: the data root's events folder.
  std::filesystem::path events_dir;
  // Run at teardown on a counted task; `wait_for_teardown` waits for it (the embedder's own
  // background work; the core's move callback runs are stopped by the core itself).
  std::function<void()> on_teardown;
  // Run by `copy_graph` once it holds the graph for the copy, before anything is copied (a test
  // holds a copy in progress here).
  std::function<void()> on_graph_copy;
};

struct HalvoryOptions {
  // Where integration secrets, gateway tokens and the tunnel token live; none: the desktop's
  // Secret Service.
  std::shared_ptr<credentials::CredentialStore> credentials;
  // The public MCP server registry (address, page cap, request time-out).
  integration::registry::FetchOptions registry;
  // The tunnel program and its supervision.
  tunnel::TunnelSettings tunnel;
  // The first wait before the relay stored on tries its token again when the credential store did
  // not answer at start-up (doubling to a minute).
  std::chrono::milliseconds tunnel_store_retry{2'000};
  // Harness connections (time-outs, launch shell).
  harness_manager::ConnectionSettings harness;
  // Start-up tasks; tests turn them off.
  bool connect_harnesses = true;
  bool background_registry_sync = true;
  // The session watcher over `slots.events_dir`.
  bool session_watcher = true;
  // The local inference engine's provider (created, never launched at start-up; an engine this
  // process connected to is shut down at teardown).
  bool local_engine = true;
  // The provider's settings: where an engine that is not installed is fetched from, the model
  // hub, the engine's launch and the client.
  inference::AmbrelProviderOptions local_engine_options;
  // Threads of the blocking pool at most.
  size_t blocking_threads = 64;
  // The moves engine's callback settings (programs, HTTP limits and address screening, Python
  // limits). Tests with loopback servers allow private addresses here.
  moves::EngineSettings moves;
  // The catalog file shipped with the program, which a registry synchronisation applies when no
  // backend is configured or none answers (db/sync/catalog.hpp); none: such a run fails.
  std::optional<std::filesystem::path> shipped_catalog;
  // A start of the MCP server that failed (a full disk, say, where the /cli token cannot be
  // written) is tried again this often until it succeeds or the server is stopped or started anew.
  std::chrono::milliseconds mcp_retry_interval{std::chrono::seconds(10)};
  HalvorySlots slots;
};

// The event watcher's callback: each agent event applied to the agent's status in `registry`
// (text: the message, cut to 100 bytes on a character boundary with "..."; tool use: the current
// tool and running; tool result: "<tool> \u2713" as the message; completion: "Completed", the token
// sum and completed; error: the message and failed). Unknown agents are ignored.
agents::events::AgentEventCallback agent_event_callback(std::shared_ptr<agents::AgentRegistry> registry);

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
  // The one life graph behind its lock (callers hold the lock while they use it).
  const std::shared_ptr<vinrow::SharedGraph>& graph() const { return graph_; }
  // A consistent copy of the graph store into `dir` (existing, empty): taken under the graph's read
  // lock, so changes wait for it but reads go on, the store's data written by the store itself.
  // What snapshots of the running core use.
  HvExpected<void> copy_graph(const std::filesystem::path& dir) const;
  const db::KivoDbPool& db_pool() const { return *db_; }
  HvExpected<db::KivoDb> kivo_db() const;
  config::KivoConfig config() const;
  const std::shared_ptr<config::SharedConfig>& shared_config() const { return config_; }
  const std::shared_ptr<base::BlockingPool>& blocking_pool() const { return blocking_; }
  const std::shared_ptr<harness_manager::HarnessManager>& harness_manager() const { return harness_; }
  const std::shared_ptr<tunnel::TunnelManager>& tunnel_manager() const { return tunnel_; }
  const std::shared_ptr<mcp_client::McpClientRuntimeManager>& mcp_client_runtime() const { return mcp_runtime_; }
  const std::shared_ptr<credentials::CredentialStore>& credentials() const { return credentials_; }
  // Where the public MCP registry is fetched from, and the fetch's caps.
  const integration::registry::FetchOptions& registry_options() const { return *registry_; }
  const std::optional<std::filesystem::path>& shipped_catalog() const { return shipped_catalog_; }
  const std::shared_ptr<mcp_server::AgentTokenRegistry>& agent_tokens() const { return tokens_; }
  const std::optional<std::string>& timezone() const { return timezone_; }
  const std::shared_ptr<agents::AgentRegistry>& agent_registry() const { return agents_; }
  const std::shared_ptr<agents::events::EventWatcher>& event_watcher() const { return event_watcher_; }
  // Resolves moves and runs their callbacks in the background; its runs are stopped at teardown.
  const std::shared_ptr<moves::MovesEngine>& moves_engine() const { return moves_; }
  // None when the options turned it off or its model registry could not be made.
  const std::shared_ptr<inference::AmbrelProvider>& local_engine() const { return local_engine_; }
  // What a party dispatcher of this core works with: the pool, the MCP integrations, inference
  // through the core's credentials and local engine, the harness connections, the agent tokens
  // and the running MCP server's port.
  party::PartyDispatcherResources party_dispatcher_resources() const;

  // Starts the local MCP server (stopping a running one first); the actual port may be one of the
  // fallbacks. The /cli token is written to <data root>/cli-token. A failure is returned at once
  // and the start is tried again in the background (see `mcp_retry_interval`) until it succeeds or
  // the server is stopped or started anew; mcp_server_failure() says why it is not running.
  HvExpected<void> start_mcp_server(uint16_t port);
  // Why the last start failed while it is being tried again; none once a server runs or when
  // none was asked for.
  std::optional<std::string> mcp_server_failure() const;
  // Ends pending app bridge waits at once, then stops the server (its drain no longer waits on the
  // application).
  void stop_mcp_server();
  // The running server's port, else 0 (also while a server starts or stops). Never waits.
  uint16_t get_mcp_port() const;

  // Rewrites the timestamp members the workspace tools localise ("created_at", "made_at",
  // "resolved_at", "timestamp") holding RFC 3339 text into the core's time zone; unchanged without one.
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
  // One start of the MCP server for the request numbered `request`; does nothing when a later
  // start or stop has been asked for meanwhile.
  HvExpected<void> bind_mcp_server(uint16_t port, uint64_t request);
  void retry_mcp_server(uint16_t port, uint64_t request);

  std::shared_ptr<Tasks> tasks_;
  std::shared_ptr<base::BlockingPool> blocking_;
  std::shared_ptr<vinrow::SharedGraph> graph_;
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
  std::shared_ptr<agents::AgentRegistry> agents_;
  std::shared_ptr<agents::events::EventWatcher> event_watcher_;
  std::shared_ptr<inference::AmbrelProvider> local_engine_;
  std::shared_ptr<moves::MovesEngine> moves_;
  // Shares stored through /party/mcp, handed to the round running the sharing harness's turn.
  std::shared_ptr<party::PartyPostRelay> party_posts_;
  std::shared_ptr<const integration::registry::FetchOptions> registry_;
  std::optional<std::filesystem::path> shipped_catalog_;
  HalvorySlots slots_;
  mutable std::mutex server_mutex_;
  std::unique_ptr<mcp_server::McpServer> server_;
  // The workspace tools' surface the server serves, also offered to party agents' turns.
  std::atomic<std::shared_ptr<mcp_server::McpToolSurface>> workspace_surface_;
  // The bound server's port, readable without server_mutex_ (held while a server binds or drains).
  std::atomic<uint16_t> port_{0};
  // Counts the starts and stops asked for: a retry belongs to the request it was made for.
  std::atomic<uint64_t> mcp_request_{0};
  std::chrono::milliseconds mcp_retry_interval_{std::chrono::seconds(10)};
  mutable std::mutex failure_mutex_;
  std::optional<std::string> mcp_failure_;
  std::unique_ptr<harness::SessionWatcher> session_watcher_;
  std::once_flag teardown_once_;
  bool registry_sync_disabled_ = false;
};

}  // namespace kivo::halvory
