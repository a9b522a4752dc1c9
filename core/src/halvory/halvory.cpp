#include "core/halvory/halvory.hpp"

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/blocking_pool.hpp"
#include "base/http_client.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "core/app_bridge/bridge.hpp"
#include "core/cli_api/cli.hpp"
#include "core/agents/harness_link.hpp"
#include "core/agents/registry.hpp"
#include "core/config/config.hpp"
#include "core/config/shared_config.hpp"
#include "core/content/fetch.hpp"
#include "core/logging.hpp"
#include "core/credentials/store.hpp"
#include "core/harness/api_keys.hpp"
#include "core/db/harness/tunnel.hpp"
#include "core/db/roster/compute.hpp"
#include "core/db/roster/integrations.hpp"
#include "core/harness/process.hpp"
#include "core/harness/session_watcher.hpp"
#include "core/inference/ambrel.hpp"
#include "core/inference/credentials.hpp"
#include "core/integration/catalog.hpp"
#include "core/integration/module.hpp"
#include "core/mcp_client/runtime.hpp"
#include "core/mcp_server/agent_tokens.hpp"
#include "core/mcp_server/server.hpp"
#include "core/moves/engine.hpp"
#include "core/mcp_server/tool_surface.hpp"
#include "core/party/dispatcher.hpp"
#include "core/party/orchestrator.hpp"
#include "core/party/posts.hpp"
#include "core/party/surface.hpp"
#include "core/tools/surface.hpp"
#include "core/tools/toolbox.hpp"
#include "vinrow/shared_graph.hpp"
#include "zazazizid/session/session.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace kivo::halvory {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {
constexpr const char* kLog = "halvory";

std::mutex g_slot_mutex;
// The slot is never destroyed: the core ends through its teardown, not through the destructors
// that run at exit, when statics its parts use (logging, the database's registries) may already
// be gone and destroying it would touch freed memory.
std::shared_ptr<Halvory>& g_slot = *new std::shared_ptr<Halvory>();

// The zone named by the configuration when the time-zone database knows it; an unknown name is
// not reported.
std::optional<std::string> resolve_timezone(const std::optional<std::string>& name) {
  if (!name || !config::find_time_zone(*name)) return std::nullopt;
  return *name;
}

}  // namespace

agents::events::AgentEventCallback agent_event_callback(std::shared_ptr<agents::AgentRegistry> registry) {
  return [registry = std::move(registry)](std::string id, agents::events::AgentEvent event) {
    // A tool's result is reported in the status message; the current tool stays the one in use.
    if (const auto* result = std::get_if<agents::events::ToolResult>(&event)) {
      registry->update_from_event(id, result->tool + " \u2713", std::nullopt, std::nullopt, std::nullopt);
      return;
    }
    agents::events::apply_event(*registry, id, event);
  };
}

namespace {
// The agent registry as the session watcher reports user-started sessions to it.
class SessionAgents final : public harness::SessionAgentRegistry {
 public:
  explicit SessionAgents(std::shared_ptr<agents::AgentRegistry> registry) : registry_(std::move(registry)) {}
  bool register_user_agent(const std::string& session_id, const std::string& harness, std::optional<int32_t> pid,
                           std::optional<std::string> cwd) override {
    return registry_->register_user_agent(session_id, harness, pid, std::move(cwd));
  }
  void update_harness_id(int32_t pid, const std::string& session_id, const std::string& harness) override {
    registry_->update_harness_id(pid, session_id, harness);
  }
  void mark_exited_by_pid(int32_t pid) override { registry_->mark_exited_by_pid(pid); }
  std::vector<Agent> list() override {
    std::vector<Agent> out;
    for (const auto& a : registry_->list())
      out.push_back({a.pid, a.state == agents::AgentState::Starting || a.state == agents::AgentState::Running});
    return out;
  }

 private:
  std::shared_ptr<agents::AgentRegistry> registry_;
};

// Starts the relay stored on. Its token is in the credential store, which may not answer yet (the
// keyring locked, KeePassXC not opened, no Secret Service running): the relay then waits, its
// state says why, and it is tried again, at growing intervals, until the store answers or the
// core stops. Any other failure is the tunnel's own and is not retried.
void start_tunnel_when_its_token_is_readable(tunnel::TunnelManager& t, std::chrono::milliseconds retry, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  auto wait = retry;
  while (!stop.stop_requested()) {
    auto config = t.load_config();
    if (config) {
      if (auto r = t.start(); !r) base::log::warn(kLog, "Failed to start tunnel at startup error={}", r.error().to_string());
      return;
    }
    const std::string why = config.error().to_string();
    base::log::warn(kLog, "The relay waits for its token from the credential store: {}", why);
    t.set_state(tunnel::TunnelState::error("Waiting for the keyring to give the relay's token: " + why));
    std::unique_lock lock(m);
    cv.wait_for(lock, stop, wait, [] { return false; });
    wait = std::min<std::chrono::milliseconds>(wait * 2, std::chrono::minutes(1));
  }
}
}  // namespace

// The object's own threads: start-up and teardown tasks. Each is counted while it runs so the
// teardown can wait for all of them, and each sees the stop requested at teardown.
struct Halvory::Tasks {
  std::mutex mutex;
  std::condition_variable done;
  size_t running = 0;
  std::stop_source stop;
  std::vector<std::thread> threads;

  void join_all() {
    stop.request_stop();
    std::vector<std::thread> mine;
    {
      std::lock_guard lock(mutex);
      mine.swap(threads);
    }
    for (auto& t : mine)
      if (t.joinable()) t.join();
  }
};

void Halvory::spawn(const char* name, std::function<void(std::stop_token)> task) {
  auto tasks = tasks_;
  std::lock_guard lock(tasks->mutex);
  ++tasks->running;
  tasks->threads.emplace_back([tasks, name, task = std::move(task)] {
    try {
      task(tasks->stop.get_token());
    } catch (const std::exception& e) {
      base::log::warn(kLog, "task {} failed: {}", name, e.what());
    }
    std::lock_guard l(tasks->mutex);
    --tasks->running;
    tasks->done.notify_all();
  });
}

HvExpected<std::shared_ptr<Halvory>> Halvory::open(const fs::path& data_root, HalvoryOptions options) {
  {
    std::lock_guard lock(g_slot_mutex);
    if (g_slot) return std::unexpected(HvError::already_initialized());
  }
  auto built = build(data_root, std::move(options));
  if (!built) return built;
  {
    std::lock_guard lock(g_slot_mutex);
    // Another start-up filled the slot meanwhile: this object is released (its tasks end).
    if (g_slot) return std::unexpected(HvError::already_initialized());
    g_slot = *built;
  }
  (*built)->start_background_registry_sync();
  return built;
}

std::shared_ptr<Halvory> Halvory::instance() {
  std::lock_guard lock(g_slot_mutex);
  return g_slot;
}

HvExpected<std::shared_ptr<Halvory>> Halvory::build(const fs::path& data_root, HalvoryOptions options) {
  std::shared_ptr<Halvory> h(new Halvory());
  h->tasks_ = std::make_shared<Tasks>();
  h->data_dir_ = data_root;
  h->slots_ = std::move(options.slots);
  h->mcp_retry_interval_ = options.mcp_retry_interval;

  // config.json is written at the first start before kivo.db: without it the data root is new, and
  // an empty kivo.db in it is only a database that was never written.
  std::error_code new_ec;
  const bool root_is_new = !fs::exists(data_root / "config.json", new_ec);
  if (auto r = config::ensure_directory_structure(data_root); !r) return std::unexpected(r.error());
  // The reader's error alone ("JSON error: EOF ...") does not say which of the data root's files
  // keeps the core from starting; the person mending it needs the name.
  auto catalog = integration::catalog::load_or_create_catalog(data_root / integration::catalog::kFileName);
  if (!catalog)
    return hv_message(fmt::format("Failed to read {}: {}", integration::catalog::kFileName, catalog.error().to_string()));
  auto cfg = config::load_or_create_config(data_root);
  if (!cfg) return std::unexpected(cfg.error());
  h->timezone_ = resolve_timezone(cfg->timezone);
  h->config_ = std::make_shared<config::SharedConfig>(*cfg);

  base::BlockingPoolOptions pool_options;
  pool_options.max_threads = options.blocking_threads;
  h->blocking_ = std::make_shared<base::BlockingPool>(pool_options);

  {
    auto graph = vinrow::Graph::open(data_root / "graph");
    if (!graph) return std::unexpected(HvError::graph(graph.error().display()));
    h->graph_ = std::make_shared<vinrow::SharedGraph>(std::move(*graph));
  }

  h->credentials_ = options.credentials ? options.credentials : std::make_shared<credentials::SecretServiceStore>();
  h->integrations_ = integration::install_integration_module(h->credentials_);

  db::PoolOptions pool_options_db;
  pool_options_db.max_size = 8;
  pool_options_db.refuse_empty_file = !root_is_new;
  auto pool = db::KivoDbPool::open(data_root / "kivo.db", pool_options_db);
  if (!pool) return std::unexpected(pool.error());
  h->db_ = std::move(*pool);
  {
    auto conn = h->db_->get();
    if (!conn) return std::unexpected(conn.error());
    if (auto r = db::roster::sync_integrations_from_mcp_catalog(*conn, *catalog); !r) return std::unexpected(r.error());
  }

  options.harness.credentials = h->credentials_;
  // The tokens of the servers Kivo launches live in the data root, in a folder of their own.
  if (options.harness.secrets_dir.empty()) options.harness.secrets_dir = data_root / "harness-servers";
  options.harness.agent_alias = [config = std::weak_ptr<config::SharedConfig>(h->config_)](const std::string& id) -> std::optional<std::string> {
    auto c = config.lock();
    if (!c) return std::nullopt;
    const auto current = c->get();
    if (auto it = current->harness_agents.find(id); it != current->harness_agents.end()) return it->second;
    return std::nullopt;
  };
  auto harness = harness_manager::HarnessManager::create(*h->db_, options.harness);
  if (!harness) return std::unexpected(harness.error());
  h->harness_ = std::move(*harness);

  // The tunnel reads its row (token from the credential store) whenever it starts.
  h->tunnel_ = std::make_shared<tunnel::TunnelManager>(
      [pool = *h->db_, store = h->credentials_]() -> HvExpected<std::optional<db::TunnelConfig>> {
        auto conn = pool.get();
        if (!conn) return std::unexpected(conn.error());
        return db::harness::get_tunnel_config(*conn, *store);
      },
      options.tunnel);
  // The status and the start-up read the row alone: a keyring that is locked, absent or slow to
  // answer never stops the core from starting, nor the relay card from saying why it waits.
  h->tunnel_->set_status_loader([pool = *h->db_]() -> HvExpected<std::optional<db::TunnelConfig>> {
    auto conn = pool.get();
    if (!conn) return std::unexpected(conn.error());
    return db::harness::get_tunnel_row(*conn);
  });
  std::optional<db::TunnelConfig> tunnel_row;
  {
    auto conn = h->db_->get();
    if (!conn) return std::unexpected(conn.error());
    auto row = db::harness::get_tunnel_row(*conn);
    if (!row) return std::unexpected(row.error());
    tunnel_row = std::move(*row);
  }
  if (tunnel_row && tunnel_row->enabled) {
    h->spawn("tunnel start", [t = h->tunnel_, retry = options.tunnel_store_retry](std::stop_token stop) {
      start_tunnel_when_its_token_is_readable(*t, retry, stop);
      // A teardown begun while the program was being started may have found nothing to stop yet:
      // the program started here is stopped here.
      if (stop.stop_requested()) t->stop();
    });
  }

  h->agents_ = std::make_shared<agents::AgentRegistry>();
  h->event_watcher_ = std::make_shared<agents::events::EventWatcher>();
  h->event_watcher_->set_callback(agent_event_callback(h->agents_));
  if (auto r = h->event_watcher_->start(); !r) return std::unexpected(HvError::runtime(r.error().message));

  if (options.session_watcher) {
    harness::SessionWatcher::Options watch;
    watch.events_dir = h->slots_.events_dir.empty() ? data_root / "events" : h->slots_.events_dir;
    h->session_watcher_ = harness::SessionWatcher::start(std::make_shared<SessionAgents>(h->agents_), watch);
  }

  if (options.connect_harnesses) {
    h->spawn("harness connect", [m = h->harness_](std::stop_token stop) {
      for (auto& [id, result] : m->connect_all(stop))
        if (!result) base::log::warn(kLog, "Failed to connect harness at startup harness_id={} error={}", id, result.error().to_string());
    });
  }

  h->mcp_runtime_ = std::make_shared<mcp_client::McpClientRuntimeManager>();
  h->tokens_ = std::make_shared<mcp_server::AgentTokenRegistry>();
  h->party_posts_ = std::make_shared<party::PartyPostRelay>();
  h->moves_ = std::make_shared<moves::MovesEngine>(h->graph_, std::make_shared<const db::KivoDbPool>(*h->db_),
                                                  options.moves);
  if (options.local_engine) {
    // Without a model registry, local models answer "QEB not connected"; the core still starts.
    if (auto engine = inference::AmbrelProvider::create(options.local_engine_options); engine) h->local_engine_ = std::move(*engine);
  }
  auto fetch = std::make_shared<integration::registry::FetchOptions>(options.registry);
  h->registry_ = fetch;
  h->shipped_catalog_ = options.shipped_catalog;
  if (!options.background_registry_sync) h->registry_sync_disabled_ = true;
  return h;
}

Halvory::~Halvory() {
  if (event_watcher_) event_watcher_->stop();
  if (session_watcher_) session_watcher_->stop();
  {
    std::lock_guard lock(server_mutex_);
    if (server_) server_->stop();
    server_.reset();
  }
  if (tasks_) tasks_->join_all();
  if (moves_) moves_->stop();
  if (harness_) harness_->shutdown();
  if (tunnel_) tunnel_->stop();
  if (mcp_runtime_) mcp_runtime_->shutdown();
  if (blocking_) blocking_->shutdown();
}

HvExpected<db::KivoDb> Halvory::kivo_db() const { return db_->get(); }

HvExpected<void> Halvory::copy_graph(const fs::path& dir) const {
  // Only changes write the store's files: the data file is copied under LMDB's own read
  // transaction, and the transaction log (written at the start and end of a change) stands still
  // while the read lock keeps changes out. Reads go on meanwhile.
  auto guard = graph_->read();
  if (!guard) return std::unexpected(HvError::lock_poisoned());
  const auto& coordinator = (*guard)->coordinator;
  if (!coordinator) return std::unexpected(HvError::graph("The graph is not open"));
  if (slots_.on_graph_copy) slots_.on_graph_copy();
  const auto& driver = coordinator->storage()->storage_driver();
  if (auto r = driver->copy_to(dir); !r) return std::unexpected(HvError::graph(r.error().display()));
  // The files kept beside the store's own (the transaction log) are copied as they lie.
  std::error_code ec;
  const fs::path source = data_dir_ / "graph";
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (driver->owns_file(name)) continue;
    fs::copy(it->path(), dir / name, fs::copy_options::recursive, ec);
    if (ec) break;
  }
  if (ec) return std::unexpected(HvError::io(fmt::format("Failed to copy the graph: {}", ec.message())));
  return {};
}

party::PartyDispatcherResources Halvory::party_dispatcher_resources() const {
  party::PartyDispatcherResources r{.pool = *db_};
  r.mcp_client_runtime = mcp_runtime_;
  r.inference_client = [credentials = credentials_, local = local_engine_, pool = *db_]() -> HvExpected<party::StreamStarter> {
    inference::ClientSettings settings;
    settings.providers.user_base = db::roster::user_base_reader(pool);
    settings.provider_name = db::roster::provider_name_reader(pool);
    auto client = inference::InferenceClient::create(std::make_shared<inference::SecretCredentialStore>(credentials), std::move(settings), local);
    if (!client) return std::unexpected(HvError::message(client.error().to_string()));
    return party::stream_from(std::move(*client));
  };
  r.harness_connections = transport::connections_of(harness_);
  r.workspace = workspace_surface_.load();
  r.agent_tokens = tokens_;
  r.posts = party_posts_;
  r.harness_environment = [store = credentials_](const std::string& harness_id) -> std::map<std::string, std::string> {
    if (!store) return {};
    auto env = harness::api_key_environment(*store, harness_id);
    if (env) return std::move(*env);
    // The turn still runs: the program reports its own sign-in state.
    base::log::warn(kLog, "Failed to read the stored API key of harness '{}': {}", harness_id, env.error().to_string());
    return {};
  };
  r.mcp_server_port = [self = weak_from_this()]() -> std::optional<uint16_t> {
    const auto core = self.lock();
    const uint16_t port = core ? core->get_mcp_port() : 0;
    if (port == 0) return std::nullopt;
    return port;
  };
  return r;
}

config::KivoConfig Halvory::config() const { return *config_->get(); }

HvExpected<void> Halvory::start_mcp_server(uint16_t port) {
  const uint64_t request = ++mcp_request_;
  auto started = bind_mcp_server(port, request);
  if (!started) {
    base::log::error(kLog, "Failed to start MCP server: {}; trying again every {} ms", started.error().to_string(), mcp_retry_interval_.count());
    retry_mcp_server(port, request);
  }
  return started;
}

void Halvory::retry_mcp_server(uint16_t port, uint64_t request) {
  spawn("MCP server retry", [this, port, request](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any wake;
    for (;;) {
      {
        std::unique_lock lock(m);
        wake.wait_for(lock, stop, mcp_retry_interval_, [] { return false; });
      }
      if (stop.stop_requested() || mcp_request_ != request) return;
      if (auto again = bind_mcp_server(port, request); again) {
        if (port_ != 0) base::log::info(kLog, "MCP server started on port {} on a later attempt", port_.load());
        return;
      }
    }
  });
}

std::optional<std::string> Halvory::mcp_server_failure() const {
  std::lock_guard lock(failure_mutex_);
  return mcp_failure_;
}

HvExpected<void> Halvory::bind_mcp_server(uint16_t port, uint64_t request) {
  // A later start or stop decides now: this one is superseded (checked again under the lock).
  if (mcp_request_ != request) return {};
  port_ = 0;
  app_bridge::end_pending_calls();
  std::lock_guard lock(server_mutex_);
  if (mcp_request_ != request) return {};
  auto remember = [&](const HvError& e) {
    std::lock_guard failure(failure_mutex_);
    mcp_failure_ = e.to_string();
    return std::unexpected(e);
  };
  if (server_) {
    server_->stop();
    server_.reset();
  }
  std::weak_ptr<const Halvory> self = shared_from_this();
  cli_api::CliState state{.data_dir = data_dir_,
                          .db = *db_,
                          .harness_manager = harness_,
                          .mcp_runtime = mcp_runtime_,
                          .config = config_,
                          .timezone = timezone_,
                          .credentials = credentials_,
                          .registry = registry_,
                          .sync = nullptr,
                          .shipped_catalog = shipped_catalog_,
                          .graph_copy = [self](const fs::path& dir) -> HvExpected<void> {
                            auto h = self.lock();
                            if (!h) return std::unexpected(HvError::not_initialized());
                            return h->copy_graph(dir);
                          }};
  auto cli = cli_api::CliApi::start(std::move(state), cli_api::CliApiOptions{.pool = blocking_});
  if (!cli) return remember(cli.error());
  mcp_server::McpServerOptions o;
  o.cli_router = *cli;
  o.party_surface = std::make_shared<party::PartyToolSurface>(*db_, blocking_, party_posts_);
  if (slots_.workspace_surface) {
    o.workspace_surface = slots_.workspace_surface();
  } else {
    tools::ToolboxContext context;
    context.data_dir = data_dir_;
    context.graph = graph_;
    context.db_pool = std::make_shared<db::KivoDbPool>(*db_);
    context.moves = moves_;
    context.timezone = timezone_;
    // kivo_store_content reads local files from the data root and the home folder, as its
    // refusals say.
    context.fetch = content::FetchSettings::defaults(data_dir_);
    o.workspace_surface = tools::KivoToolSurface::create(std::move(context), blocking_);
  }
  workspace_surface_.store(o.workspace_surface);
  o.tokens = tokens_;
  // Each request's trail goes to the log; on standard error only when the log level asks for it.
  o.diagnostics_to_stderr = mcp_diagnostics_on_stderr();
  o.processes = std::make_shared<harness::ProcProcessProbe>();
  o.agents = agents_;
  auto server = std::make_unique<mcp_server::McpServer>(std::move(o));
  auto address = server->start(port);
  if (!address) return remember(address.error());
  server_ = std::move(server);
  port_ = server_->port();
  std::lock_guard failure(failure_mutex_);
  mcp_failure_.reset();
  return {};
}

void Halvory::stop_mcp_server() {
  ++mcp_request_;
  {
    std::lock_guard failure(failure_mutex_);
    mcp_failure_.reset();
  }
  port_ = 0;
  app_bridge::end_pending_calls();
  std::lock_guard lock(server_mutex_);
  if (!server_) return;
  server_->stop();
  server_.reset();
}

uint16_t Halvory::get_mcp_port() const { return port_.load(); }

void Halvory::localize_timestamps_in_json(ordered_json& value) const {
  if (timezone_) tools::localize_timestamps_in_value(value, config::find_time_zone(*timezone_));
}

void Halvory::start_background_registry_sync() {
  if (registry_sync_disabled_) return;
  base::log::info(kLog, "Starting background MCP registry sync");
  spawn("registry sync", [pool = *db_, blocking = blocking_, integrations = integrations_, options = registry_](std::stop_token stop) {
    base::http::Options http;
    http.max_redirects = 5;
    base::http::Client client(http);
    auto fetched = integration::registry::fetch_registry(client, *options, stop);
    if (fetched.error) base::log::warn(kLog, "Background MCP registry sync stopped early pages={} error={}", fetched.pages_read, *fetched.error);
    if (stop.stop_requested()) return;
    const size_t count = fetched.entries.size();
    auto done = std::make_shared<std::promise<HvExpected<void>>>();
    auto result = done->get_future();
    const bool queued = blocking->submit([pool, integrations, done, fetched = std::move(fetched)] {
      try {
        auto conn = pool.get();
        if (!conn) return done->set_value(std::unexpected(conn.error()));
        done->set_value(integrations->store_registry_fetch(conn->conn(), fetched));
      } catch (const std::exception& e) {
        done->set_value(std::unexpected(HvError::message(e.what())));
      }
    });
    if (!queued) {
      base::log::warn(kLog, "Background MCP registry sync join failure error={}", "the blocking pool is shutting down");
      return;
    }
    if (auto r = result.get(); !r)
      base::log::warn(kLog, "Background MCP registry sync failed during upsert error={}", r.error().to_string());
    else
      base::log::info(kLog, "Background MCP registry sync completed entry_count={}", count);
  });
}

void Halvory::begin_termination_teardown() {
  std::call_once(teardown_once_, [this] {
    // Start-up tasks stop between their steps from here on.
    tasks_->stop.request_stop();
    event_watcher_->stop();
    if (session_watcher_) session_watcher_->stop();
    stop_mcp_server();
    // The graph's query session is closed once the calls still holding the graph are done, and the
    // store with it: closed here, within the teardown's bound (the process then leaves without
    // running destructors), its clean close gives back the room its data file no longer uses, so
    // that no later start pays for that.
    spawn("graph session close", [graph = graph_](std::stop_token) {
      auto guard = graph->lock();
      if (!guard) {
        base::log::warn(kLog, "Failed to lock Vinrow graph during termination teardown");
        return;
      }
      auto& g = **guard;
      if (!g.coordinator) return;
      if (auto r = g.coordinator->close_session(g.session_id); !r)
        base::log::warn(kLog, "Failed to close Vinrow session during termination teardown error={}", r.error());
      (void)g.coordinator->storage()->storage_driver()->flush();
      // Later calls find the graph closed ("The graph is not open").
      g.coordinator.reset();
    });
    // Callback runs of resolved moves: their children and requests dropped, their threads joined.
    spawn("move callbacks stop", [engine = moves_](std::stop_token) { engine->stop(); });
    // The local engine is stopped only when this process connected to it.
    if (local_engine_)
      spawn("local engine shutdown", [engine = local_engine_](std::stop_token) {
        if (!engine->is_connected()) return;
        if (auto r = engine->shutdown(); !r) base::log::warn(kLog, "Failed to shut down the local engine error={}", r.error().to_string());
      });
    if (slots_.on_teardown) spawn("teardown slot", [f = slots_.on_teardown](std::stop_token) { f(); });
    spawn("tunnel stop", [t = tunnel_](std::stop_token) { t->stop(); });
    // Harness connections closed and launched harness servers ended with their process groups.
    spawn("harness shutdown", [m = harness_](std::stop_token) { m->shutdown(); });
    spawn("integrations and checkpoint", [rt = mcp_runtime_, pool = *db_, blocking = blocking_, tasks = tasks_](std::stop_token) {
      rt->shutdown();
      // The other teardown tasks write last lines (a round stopped by the quit says so in its
      // session): the log is checkpointed after them, so that the database file alone holds them
      // once the process has left. Bounded: a task that hangs does not keep the checkpoint away.
      {
        constexpr auto kOthers = std::chrono::seconds(8);
        std::unique_lock lock(tasks->mutex);
        tasks->done.wait_for(lock, kOthers, [&] { return tasks->running <= 1; });
      }
      std::promise<void> done;
      auto finished = done.get_future();
      const bool queued = blocking->submit([&pool, &done] {
        // Said when the job ends however it ends: a job that throws must not leave this task
        // waiting for ever (and the teardown with it).
        struct Finished {
          std::promise<void>& done;
          ~Finished() { done.set_value(); }
        } finished_job{done};
        auto conn = pool.get();
        if (conn) {
          if (auto r = conn->checkpoint_wal(); !r)
            base::log::warn(kLog, "Failed to checkpoint kivo.db during termination teardown error={}", r.error().to_string());
        }
      });
      if (queued) finished.wait();
    });
  });
}

bool Halvory::wait_for_teardown(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(tasks_->mutex);
  return tasks_->done.wait_until(lock, deadline, [&] { return tasks_->running == 0; });
}

}  // namespace kivo::halvory
