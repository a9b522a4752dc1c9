#include <gtest/gtest.h>

#include <vector>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "base/fs.hpp"
#include "core/config/config.hpp"
#include "core/credentials/store.hpp"
#include "core/db/harness/harnesses.hpp"
#include "core/db/harness/tunnel.hpp"
#include "core/db/pool.hpp"
#include <signal.h>
#include "core/halvory/halvory.hpp"
#include "core/party/dispatcher.hpp"
#include "core/party/workspace.hpp"
#include "core/agents/registry.hpp"
#include "core/harness/session_watcher.hpp"
#include "testing/fake_backend.hpp"
#include "testing/fake_ws_server.hpp"
#include "testing/private_keepassxc.hpp"
#include "testing/temp_dir.hpp"
#include "testing/tunnel_token.hpp"
#include "vinrow/graph.hpp"
#include "vinrow/shared_graph.hpp"

namespace core_halvory_test {

using kivo::halvory::Halvory;
using kivo::halvory::HalvoryOptions;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

HalvoryOptions quiet_options() {
  HalvoryOptions o;
  o.credentials = std::make_shared<kivo::credentials::MemoryCredentialStore>();
  o.connect_harnesses = false;
  o.background_registry_sync = false;
  o.session_watcher = false;
  o.local_engine = false;
  return o;
}

void exec_sql(const fs::path& db, const std::string& sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(h);
}

// kivo.db of a root made for the test, to put rows in before the core starts.
kivo::db::KivoDbPool fresh_pool(const fs::path& root) {
  fs::create_directories(root);
  auto pool = kivo::db::KivoDbPool::open(root / "kivo.db", 1);
  if (!pool) throw std::runtime_error(pool.error().to_string());
  return std::move(*pool);
}

int64_t count_rows(Halvory& h, const std::string& table) {
  sqlite3* db = nullptr;
  int64_t n = -1;
  if (sqlite3_open((h.data_dir() / "kivo.db").c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + table).c_str(), -1, &st, nullptr);
    if (st && sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

}  // namespace

// The one test that fills the process-wide slot: failures leave it empty and a retry works.
TEST(Halvory, FailedStartUpsThenSuccessThenSecondOpenRefused) {
  testing_support::TempDir tmp;
  const fs::path root = tmp / "root";

  ASSERT_TRUE(base::write_file_atomic(tmp / "blocker", "x"));
  auto bad_root = Halvory::open(tmp / "blocker" / "root", quiet_options());
  ASSERT_FALSE(bad_root);
  EXPECT_TRUE(bad_root.error().to_string().starts_with("Failed to create data directory: ")) << bad_root.error().to_string();

  fs::create_directories(root);
  ASSERT_TRUE(base::write_file_atomic(root / "graph", "x"));
  auto bad_graph = Halvory::open(root, quiet_options());
  ASSERT_FALSE(bad_graph);
  EXPECT_TRUE(bad_graph.error().to_string().starts_with("Failed to create graph: ")) << bad_graph.error().to_string();
  fs::remove(root / "graph");

  // A tunnel row that cannot be read fails the start-up.
  { ASSERT_TRUE(kivo::db::KivoDbPool::open(root / "kivo.db", 1)); }
  exec_sql(root / "kivo.db", "INSERT INTO tunnel_config (id, username, tunnel_token) VALUES ('default', X'00', 't')");
  auto bad_tunnel = Halvory::open(root, quiet_options());
  ASSERT_FALSE(bad_tunnel);
  EXPECT_TRUE(bad_tunnel.error().to_string().starts_with("Get tunnel config error: ")) << bad_tunnel.error().to_string();
  EXPECT_EQ(Halvory::instance(), nullptr);
  exec_sql(root / "kivo.db", "DELETE FROM tunnel_config");

  // An emptied or damaged kivo.db in a root that has been used (its config.json is there) fails the
  // start-up at once and is kept; in a new root an empty file is the new database.
  const std::string kept = base::read_file(root / "kivo.db").value();
  ASSERT_TRUE(fs::exists(root / "config.json"));
  const std::pair<std::string, std::string> broken[] = {
      {"", " is empty (0 bytes) although the data root is not new; it is left as it is rather than started as a new database "
           "(move it away to start afresh)"},
      {std::string(4096, 'z'), " is damaged and is left as it is: file is not a database"},
  };
  for (const auto& [bytes, why] : broken) {
    ASSERT_TRUE(base::write_file_atomic(root / "kivo.db", bytes));
    auto refused = Halvory::open(root, quiet_options());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Failed to build kivo.db pool: " + (root / "kivo.db").string() + why);
    EXPECT_EQ(base::read_file(root / "kivo.db").value(), bytes);
    EXPECT_EQ(Halvory::instance(), nullptr);
  }
  ASSERT_TRUE(base::write_file_atomic(root / "kivo.db", kept));
  {
    const fs::path new_root = tmp / "new root";
    fs::create_directories(new_root);
    ASSERT_TRUE(base::write_file_atomic(new_root / "kivo.db", ""));
    auto fresh = Halvory::build(new_root, quiet_options());
    ASSERT_TRUE(fresh) << fresh.error().to_string();
    EXPECT_GT(fs::file_size(new_root / "kivo.db"), 0u);
    (*fresh)->begin_termination_teardown();
    EXPECT_TRUE((*fresh)->wait_for_teardown(std::chrono::steady_clock::now() + 10s));
  }
  EXPECT_EQ(Halvory::instance(), nullptr);

  auto h = Halvory::open(root, quiet_options());
  ASSERT_TRUE(h) << h.error().to_string();
  EXPECT_EQ(Halvory::instance(), *h);
  auto again = Halvory::open(root, quiet_options());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "Halvory already initialized");
  EXPECT_EQ(Halvory::instance(), *h);
  (*h)->begin_termination_teardown();
  EXPECT_TRUE((*h)->wait_for_teardown(std::chrono::steady_clock::now() + 10s));
}

// Resources made before the server starts, and kept across a restart on another port, give a
// harness turn the port of the server running when the turn starts.
TEST(Halvory, PartyResourcesGiveThePortOfTheServerRunningNow) {
  testing_support::TempDir tmp;
  auto built = Halvory::build(tmp / "root", quiet_options());
  ASSERT_TRUE(built) << built.error().to_string();
  auto& h = **built;
  const auto resources = h.party_dispatcher_resources();
  ASSERT_TRUE(resources.mcp_server_port);
  EXPECT_EQ(resources.mcp_server_port(), std::nullopt);
  ASSERT_TRUE(h.start_mcp_server(0));
  const uint16_t first = h.get_mcp_port();
  EXPECT_EQ(resources.mcp_server_port(), std::optional<uint16_t>(first));
  h.stop_mcp_server();
  EXPECT_EQ(resources.mcp_server_port(), std::nullopt);
  ASSERT_TRUE(h.start_mcp_server(0));
  EXPECT_EQ(resources.mcp_server_port(), std::optional<uint16_t>(h.get_mcp_port()));
  h.begin_termination_teardown();
  EXPECT_TRUE(h.wait_for_teardown(std::chrono::steady_clock::now() + 10s));
}

// A party turn reaches the workspace the server serves: what a seated agent adds is in the life
// graph, and the move it proposes names it.
TEST(Halvory, PartyAgentsReachTheWorkspaceTheServerServes) {
  testing_support::TempDir tmp;
  auto built = Halvory::build(tmp / "root", quiet_options());
  ASSERT_TRUE(built) << built.error().to_string();
  auto& h = **built;
  ASSERT_TRUE(h.start_mcp_server(0));
  const auto resources = h.party_dispatcher_resources();
  ASSERT_TRUE(resources.workspace);
  bool listed = false;
  for (const auto& t : kivo::party::workspace_tools(*resources.workspace)) listed = listed || t.name == "kivo_create";
  EXPECT_TRUE(listed);
  const auto created = kivo::party::call_workspace_tool(*resources.workspace, "kivo_create",
                                                  nlohmann::ordered_json::parse(R"({"entity_type":"action","data":{"id":"ship-v1","name":"Ship v1"}})"),
                                                  "agent-nova", "seat-nova", {});
  EXPECT_FALSE(created.failed) << created.text;
  const auto listed_actions = kivo::party::call_workspace_tool(*resources.workspace, "kivo_get", nlohmann::ordered_json{{"entity_type", "action"}, {"id", "ship-v1"}},
                                                         "agent-nova", "seat-nova", {});
  EXPECT_FALSE(listed_actions.failed) << listed_actions.text << " / " << created.text;
  EXPECT_NE(listed_actions.text.find("Ship v1"), std::string::npos) << listed_actions.text;
  const auto move = kivo::party::call_workspace_tool(
      *resources.workspace, "kivo_create_move",
      nlohmann::ordered_json{{"id", "move-ship"}, {"title", "Ship v1"}, {"lede", "Ready to ship."}, {"context", "All done."},
                             {"blocks", R"([{"type":"text","content":"Ship it?"}])"}, {"link_to", "ship-v1"}},
      "agent-nova", "seat-nova", {});
  EXPECT_FALSE(move.failed) << move.text;
  EXPECT_NE(move.text.find(R"("agent_id":"agent-nova")"), std::string::npos) << move.text;
  h.begin_termination_teardown();
  EXPECT_TRUE(h.wait_for_teardown(std::chrono::steady_clock::now() + 10s));
}

// The daily snapshot copies the graph while tool calls go on: a read made while a copy is in
// progress completes before the copy ends, and a change waits for it, so the copy holds what was
// there when it began and opens as a graph.
TEST(Halvory, AGraphCopyLetsReadsThroughAndHoldsChangesBack) {
  testing_support::TempDir tmp;
  std::shared_ptr<vinrow::SharedGraph> graph;
  std::optional<std::future<bool>> read_call;
  std::thread change;
  std::atomic<bool> changed{false};
  bool read_during_copy = false;
  auto options = quiet_options();
  options.slots.on_graph_copy = [&] {
    read_call = std::async(std::launch::async, [&] {
      auto found = graph->reading([](const vinrow::Graph& g) { return g.node_exists("action-1"); });
      return found && *found && **found;
    });
    // A read that had to wait for the copy would never come back here; the wait's bound only keeps
    // such a fault from hanging the test.
    read_during_copy = read_call->wait_for(60s) == std::future_status::ready && read_call->get();
    change = std::thread([&] {
      auto made = graph->with([](vinrow::Graph& g) { return g.create_node({{"id", "action-2"}, {"kind", "action"}, {"name", "Later"}}); });
      changed = made && *made;
    });
  };
  auto built = Halvory::build(tmp / "root", std::move(options));
  ASSERT_TRUE(built) << built.error().to_string();
  auto& h = **built;
  graph = h.graph();
  auto made = graph->with([](vinrow::Graph& g) { return g.create_node({{"id", "action-1"}, {"kind", "action"}, {"name", "Ship"}}); });
  ASSERT_TRUE(made && *made);

  const fs::path copy = tmp / "copy";
  fs::create_directories(copy);
  const auto copied = h.copy_graph(copy);
  change.join();
  ASSERT_TRUE(copied) << copied.error().to_string();
  EXPECT_TRUE(read_during_copy);
  EXPECT_TRUE(changed.load());

  auto reopened = vinrow::Graph::open(copy);
  ASSERT_TRUE(reopened);
  const auto first = reopened->node_exists("action-1");
  const auto later = reopened->node_exists("action-2");
  ASSERT_TRUE(first && later);
  EXPECT_TRUE(*first);
  EXPECT_FALSE(*later);
  h.begin_termination_teardown();
  EXPECT_TRUE(h.wait_for_teardown(std::chrono::steady_clock::now() + 10s));
}

// The teardown closes the graph store (the process then leaves without running destructors): later
// calls find it closed, and what was written opens again from its folder.
TEST(Halvory, TheTeardownClosesTheGraphStore) {
  testing_support::TempDir tmp;
  auto built = Halvory::build(tmp / "root", quiet_options());
  ASSERT_TRUE(built) << built.error().to_string();
  auto& h = **built;
  auto made = h.graph()->with([](vinrow::Graph& g) { return g.create_node({{"id", "action-1"}, {"kind", "action"}, {"name", "Ship"}}); });
  ASSERT_TRUE(made && *made);
  h.begin_termination_teardown();
  ASSERT_TRUE(h.wait_for_teardown(std::chrono::steady_clock::now() + 10s));

  const fs::path copy = tmp / "copy";
  fs::create_directories(copy);
  const auto copied = h.copy_graph(copy);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().to_string(), "Vinrow error: The graph is not open");
  auto reopened = vinrow::Graph::open(tmp / "root" / "graph", {.copy_at_open = false});
  ASSERT_TRUE(reopened) << reopened.error().display();
  const auto found = reopened->node_exists("action-1");
  ASSERT_TRUE(found);
  EXPECT_TRUE(*found);
}

TEST(Halvory, ServesCliAndPartyRestartsOnSamePortAndTearsDownCleanly) {
  testing_support::TempDir tmp;
  auto built = Halvory::build(tmp / "root", quiet_options());
  ASSERT_TRUE(built) << built.error().to_string();
  auto& h = **built;
  EXPECT_EQ(h.get_mcp_port(), 0);
  ASSERT_TRUE(h.start_mcp_server(0));
  const uint16_t port = h.get_mcp_port();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(h.start_mcp_server(port));
  EXPECT_EQ(h.get_mcp_port(), port);

  auto token = base::read_file(tmp / "root" / "cli-token");
  ASSERT_TRUE(token);
  httplib::Client c("127.0.0.1", port);
  auto health = c.Get("/cli/system/health", {{"Authorization", "Bearer " + *token}});
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_TRUE(nlohmann::json::parse(health->body).value("ok", false)) << health->body;
  auto anonymous = c.Get("/cli/system/health");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
  // The party surface is mounted.
  auto party = c.Post("/party/mcp",
                      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})",
                      "application/json");
  ASSERT_TRUE(party);
  EXPECT_EQ(party->status, 200) << party->body;

  // A write made before the teardown is in the database file once the log is checkpointed.
  exec_sql(tmp / "root" / "kivo.db", "INSERT INTO agents (id, name) VALUES ('a1', 'Ada')");
  h.begin_termination_teardown();
  EXPECT_EQ(h.get_mcp_port(), 0);
  EXPECT_FALSE(fs::exists(tmp / "root" / "cli-token"));
  ASSERT_TRUE(h.wait_for_teardown(std::chrono::steady_clock::now() + 10s));
  EXPECT_EQ(fs::file_size(tmp / "root" / "kivo.db-wal"), 0u);
  EXPECT_EQ(count_rows(h, "agents WHERE id = 'a1'"), 1);
}

// A write made during the teardown (a round stopped by the quit leaving its line) is in the
// database file too: the log is checkpointed after the other teardown tasks and left empty.
TEST(Halvory, TheTeardownCheckpointsAfterTheLastLinesAreWritten) {
  testing_support::TempDir tmp;
  auto options = quiet_options();
  const fs::path db = tmp / "root" / "kivo.db";
  options.slots.on_teardown = [db] {
    std::this_thread::sleep_for(300ms);
    exec_sql(db, "INSERT INTO agents (id, name) VALUES ('a2', 'Stopped when Kivo quit')");
  };
  auto built = Halvory::build(tmp / "root", options);
  ASSERT_TRUE(built) << built.error().to_string();
  auto& h = **built;
  h.begin_termination_teardown();
  ASSERT_TRUE(h.wait_for_teardown(std::chrono::steady_clock::now() + 10s));
  EXPECT_EQ(fs::file_size(tmp / "root" / "kivo.db-wal"), 0u);
  EXPECT_EQ(count_rows(h, "agents WHERE id = 'a2'"), 1);
}

// The MCP server cannot start while its /cli token cannot be written (as on a full disk): the start
// fails at once with the cause in words, which stays readable while the core tries again, and the
// server comes up by itself once the write succeeds. A stop ends the retries; so does the teardown.
TEST(Halvory, AFailedMcpServerStartSaysWhyAndIsTriedAgainUntilItSucceeds) {
  testing_support::TempDir tmp;
  auto options = quiet_options();
  options.mcp_retry_interval = 20ms;
  auto built = Halvory::build(tmp / "root", options);
  ASSERT_TRUE(built) << built.error().to_string();
  auto& h = **built;
  const fs::path token = tmp / "root" / "cli-token";
  // The token's place is taken by a folder: the write of the token fails as on a full disk.
  fs::create_directories(token / "blocker");
  auto failed = h.start_mcp_server(0);
  ASSERT_FALSE(failed);
  const std::string why = failed.error().to_string();
  EXPECT_TRUE(why.starts_with("IO error: Failed to write " + token.string() + ": ")) << why;
  EXPECT_EQ(h.get_mcp_port(), 0);
  EXPECT_EQ(h.mcp_server_failure(), why);
  std::this_thread::sleep_for(100ms);  // a few attempts, each failing the same way
  EXPECT_EQ(h.get_mcp_port(), 0);
  EXPECT_EQ(h.mcp_server_failure(), why);

  fs::remove_all(token);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (h.get_mcp_port() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_NE(h.get_mcp_port(), 0);
  EXPECT_EQ(h.mcp_server_failure(), std::nullopt);
  auto written = base::read_file(token);
  ASSERT_TRUE(written);
  httplib::Client c("127.0.0.1", h.get_mcp_port());
  auto health = c.Get("/cli/system/health", {{"Authorization", "Bearer " + *written}});
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);

  // Failing again, then stopped: no retry brings a server back.
  h.stop_mcp_server();
  fs::create_directories(token / "blocker");
  ASSERT_FALSE(h.start_mcp_server(0));
  h.stop_mcp_server();
  EXPECT_EQ(h.mcp_server_failure(), std::nullopt);
  fs::remove_all(token);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(h.get_mcp_port(), 0);
  EXPECT_FALSE(fs::exists(token));

  // A retry still running ends with the teardown.
  fs::create_directories(token / "blocker");
  ASSERT_FALSE(h.start_mcp_server(0));
  h.begin_termination_teardown();
  EXPECT_TRUE(h.wait_for_teardown(std::chrono::steady_clock::now() + 10s));
  EXPECT_EQ(h.get_mcp_port(), 0);
}

TEST(Halvory, BackgroundRegistryCopyFillsTheCacheAndA503LeavesIt) {
  testing_support::FakeBackend fake;
  fake.answer("/v0.1/servers", {200, R"({"servers":[{"server":{"name":"io.x/a"}},{"server":{"name":"io.x/b"}}]})"});

  testing_support::TempDir tmp;
  auto options = quiet_options();
  options.background_registry_sync = true;
  options.registry.base_url = fake.base_url();
  options.registry.request_timeout = 5s;
  options.registry.first_backoff = std::chrono::milliseconds(10);  // the 503 is asked again, briefly
  auto run = [&] {
    auto h = Halvory::build(tmp / "root", options);
    EXPECT_TRUE(h) << h.error().to_string();
    (*h)->start_background_registry_sync();
    EXPECT_TRUE((*h)->wait_for_teardown(std::chrono::steady_clock::now() + 10s));
    return count_rows(**h, "mcp_registry");
  };
  EXPECT_EQ(run(), 2);
  fake.answer("/v0.1/servers", {503, "busy", "text/plain"});
  EXPECT_EQ(run(), 2);
}

TEST(Halvory, LocalizesTimestampsIntoTheConfiguredZone) {
  testing_support::TempDir tmp;
  fs::create_directories(tmp / "root");
  auto cfg = kivo::config::new_config();
  cfg.timezone = "Asia/Kolkata";
  ASSERT_TRUE(kivo::config::write_config(tmp / "root", cfg));
  auto h = Halvory::build(tmp / "root", quiet_options());
  ASSERT_TRUE(h) << h.error().to_string();
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"created_at":"2026-01-02T03:04:05Z"})", R"({"created_at":"2026-01-02T08:34:05+05:30"})"},
      {R"([{"made_at":"2026-01-02T03:04:05.120+00:00"}])", R"([{"made_at":"2026-01-02T08:34:05.120+05:30"}])"},
      {R"({"a":{"timestamp":"2026-01-02T03:04:05.000000001Z"}})", R"({"a":{"timestamp":"2026-01-02T08:34:05.000000001+05:30"}})"},
      {R"({"move":{"resolved_at":"2026-01-02T03:04:05Z"}})", R"({"move":{"resolved_at":"2026-01-02T08:34:05+05:30"}})"},
      {R"({"created_at":"yesterday","timestamp":5})", R"({"created_at":"yesterday","timestamp":5})"},
      {R"({"created_at":{"timestamp":"2026-01-02T03:04:05Z"},"other":"2026-01-02T03:04:05Z"})",
       R"({"created_at":{"timestamp":"2026-01-02T03:04:05Z"},"other":"2026-01-02T03:04:05Z"})"},
  };
  for (const auto& c : cases) {
    auto v = nlohmann::ordered_json::parse(c.in);
    (*h)->localize_timestamps_in_json(v);
    EXPECT_EQ(v.dump(), c.out) << c.in;
  }

  // An unknown zone: no zone, nothing changes.
  cfg.timezone = "Nowhere/Atlantis";
  fs::create_directories(tmp / "other");
  ASSERT_TRUE(kivo::config::write_config(tmp / "other", cfg));
  auto none = Halvory::build(tmp / "other", quiet_options());
  ASSERT_TRUE(none);
  EXPECT_FALSE((*none)->timezone());
  auto v = nlohmann::ordered_json::parse(cases[0].in);
  (*none)->localize_timestamps_in_json(v);
  EXPECT_EQ(v.dump(), cases[0].in);
}

// The event watcher's callback over the registry: one row per kind of event.
TEST(Halvory, AgentEventsMoveTheStatus) {
  namespace ev = kivo::agents::events;
  using kivo::agents::AgentState;
  // 99 ASCII bytes, then a two-byte character across the 100-byte cut.
  const std::string long_text = std::string(99, 'a') + "\xC3\xA9" + std::string(49, 'b');
  // Empty expectations: unchanged from the registration (state running, its own message).
  struct Case {
    ev::AgentEvent event;
    std::string message, tool;
    std::optional<AgentState> state;
    uint64_t tokens = 0;
  };
  const std::vector<Case> cases = {
      {ev::Text{"hello"}, "hello", "", std::nullopt},
      {ev::Text{long_text}, std::string(99, 'a') + "...", "", std::nullopt},
      {ev::ToolCall{"Read", "{}"}, "", "Read", AgentState::Running},
      {ev::ToolResult{"Read", "done", true}, "Read \u2713", "", std::nullopt},
      {ev::Completed{12, 30, std::nullopt, 5}, "Completed", "", AgentState::Completed, 42},
      {ev::Error{"boom"}, "boom", "", AgentState::Failed},
  };
  for (const auto& c : cases) {
    auto registry = std::make_shared<kivo::agents::AgentRegistry>();
    const std::string id = registry->register_by_pid(4242, std::nullopt);
    const auto before = *registry->get(id);
    auto callback = kivo::halvory::agent_event_callback(registry);
    callback(id, c.event);
    callback("kivo-agent-unknown", c.event);  // ignored
    const auto s = registry->get(id);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->status_message, c.message.empty() ? before.status_message : c.message);
    EXPECT_EQ(s->current_tool, c.tool.empty() ? before.current_tool : c.tool);
    EXPECT_EQ(s->state, c.state.value_or(before.state));
    EXPECT_EQ(s->tokens_used, c.tokens);
    EXPECT_TRUE(s->last_activity);
    EXPECT_EQ(registry->list().size(), 1u);
  }
}

// The calling thread without the capabilities that let root read any file; threads it starts
// inherit the reduced set. Restored when it goes.
class WithoutFileOverrides {
 public:
  WithoutFileOverrides() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutFileOverrides() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

// The session watcher runs beside the core on its events folder, and an events folder it may not
// read gives its failure line instead (the core still starts and tears down).
TEST(Halvory, SessionWatcherWatchesItsFolderOrSaysWhyNot) {
  testing_support::TempDir tmp;
  fs::create_directories(tmp / "locked");
  fs::permissions(tmp / "locked", fs::perms::none);
  struct Case {
    fs::path dir;
    std::string line;
  } cases[] = {
      {tmp / "events", "[SESSION_WATCHER] Watching \"" + (tmp / "events").string() + "\"\n"},
      {tmp / "locked", "[SESSION_WATCHER] Failed to watch \"" + (tmp / "locked").string() + "\": Permission denied (os error 13)\n"},
  };
  for (const auto& c : cases) {
    auto options = quiet_options();
    options.session_watcher = true;
    options.slots.events_dir = c.dir;
    ::testing::internal::CaptureStderr();
    {
      WithoutFileOverrides unprivileged;
      auto h = Halvory::build(tmp / "root", options);
      ASSERT_TRUE(h) << h.error().to_string();
      (*h)->begin_termination_teardown();
      EXPECT_TRUE((*h)->wait_for_teardown(std::chrono::steady_clock::now() + 10s));
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
  }
}

// A teardown whose checkpoint cannot run (another connection is checkpointing, waiting for a
// reader) says so in the log, and the log file keeps its frames.
TEST(Halvory, TeardownWarnsWhenTheCheckpointFails) {
  testing_support::TempDir tmp;
  auto built = Halvory::build(tmp / "root", quiet_options());
  ASSERT_TRUE(built) << built.error().to_string();
  auto& h = **built;
  const fs::path db = tmp / "root" / "kivo.db";
  exec_sql(db, "INSERT INTO agents (id, name) VALUES ('a1', 'Ada')");

  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM agents;", nullptr, nullptr, nullptr), SQLITE_OK);
  struct Waiting {
    std::atomic<bool> started{false};
    std::atomic<int> rounds{0};
  } waiting;
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
  // Retries for up to ten seconds, holding the checkpoint lock, until the reader is gone.
  sqlite3_busy_handler(
      other,
      [](void* arg, int) -> int {
        auto* w = static_cast<Waiting*>(arg);
        w->started = true;
        std::this_thread::sleep_for(1ms);
        return ++w->rounds < 10000;
      },
      &waiting);
  std::thread checkpointer([&] { sqlite3_exec(other, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr); });
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!waiting.started && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(waiting.started);

  ::testing::internal::CaptureStderr();
  h.begin_termination_teardown();
  EXPECT_TRUE(h.wait_for_teardown(std::chrono::steady_clock::now() + 10s));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("warning halvory: Failed to checkpoint kivo.db during termination teardown error=Failed to checkpoint kivo.db WAL: "
                     "database is locked\n"),
            std::string::npos)
      << err;
  EXPECT_GT(fs::file_size(tmp / "root" / "kivo.db-wal"), 0u);

  sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr);
  checkpointer.join();
  sqlite3_close(other);
  sqlite3_close(reader);
}

// A teardown while the start-up connects the harnesses: the handshake in progress (a peer that
// never answers) ends at once and no further harness is tried.
TEST(Halvory, TeardownStopsTheHarnessConnectsAtOnce) {
  testing_support::FakeWsServer silent([](testing_support::FakeWsPeer& peer) { (void)peer.read(60s); });
  testing_support::TempDir tmp;
  auto options = quiet_options();
  options.connect_harnesses = true;
  options.harness.handshake_timeout = 60s;
  {
    auto pool = fresh_pool(tmp / "root");
    auto conn = pool.get();
    ASSERT_TRUE(conn);
    for (const char* id : {"first", "second"}) {
      ASSERT_TRUE(kivo::db::harness::upsert_harness_from_registry(*conn, {.id = id, .name = id, .binary_name = id, .transport = "websocket"}));
      ASSERT_TRUE(kivo::db::harness::set_harness_transport_config(
          *conn, {.id = id, .host = "127.0.0.1", .port = silent.port(), .launch_command = "sleep 60"}, kivo::db::harness::kTransportFromUser));
    }
  }
  auto built = Halvory::build(tmp / "root", options);
  ASSERT_TRUE(built) << built.error().to_string();
  // Start-up connects both at once; the stop ends both waits, and nothing is tried after it.
  ASSERT_TRUE(silent.wait_accepted(2));

  const auto t0 = std::chrono::steady_clock::now();
  (*built)->begin_termination_teardown();
  EXPECT_TRUE((*built)->wait_for_teardown(t0 + 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(silent.accepted(), 2) << "a harness was tried again after the stop";
}

// An enabled tunnel starts beside the core; a program that ignores SIGTERM is killed and reaped
// within the teardown's wait.
TEST(Halvory, TeardownEndsATunnelThatIgnoresSigterm) {
  testing_support::TempDir tmp;
  const fs::path fake_dir = tmp / "fake";
  fs::create_directories(fake_dir);
  fs::copy_file(fs::path(KIVO_BINARY_DIR) / "testing/programs/fake_cloudflared/bin/cloudflared", fake_dir / "cloudflared");
  ASSERT_TRUE(base::write_file_atomic(fake_dir / "ignore_term", ""));
  ASSERT_TRUE(base::write_file_atomic(fake_dir / "ready_status", "200"));

  auto options = quiet_options();
  options.tunnel.program = fake_dir / "cloudflared";
  options.tunnel.stop_grace = 200ms;
  options.tunnel.probe_interval = 50ms;
  {
    auto pool = fresh_pool(tmp / "root");
    auto conn = pool.get();
    ASSERT_TRUE(conn);
    kivo::db::TunnelConfig row{.username = "u", .tunnel_token = testing_support::cloudflared_token("secret"), .metrics_port = 0, .enabled = true};
    ASSERT_TRUE(kivo::db::harness::set_tunnel_config(*conn, *options.credentials, row));
  }
  auto h = Halvory::build(tmp / "root", options);
  ASSERT_TRUE(h) << h.error().to_string();
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(fake_dir / "record.txt") && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  auto record = base::read_file(fake_dir / "record.txt");
  ASSERT_TRUE(record);
  const pid_t pid = std::stoi(record->substr(4));
  ASSERT_EQ(::kill(pid, 0), 0);

  (*h)->begin_termination_teardown();
  ASSERT_TRUE((*h)->wait_for_teardown(std::chrono::steady_clock::now() + 10s));
  // Ended and reaped: the pid no longer names a process (not even a zombie of ours).
  EXPECT_EQ(::kill(pid, 0), -1);
}

// A relay stored on while the credential store does not answer (no Secret Service yet, the keyring
// locked): the core starts, the relay's status says why it waits, and it starts once the store
// answers.
TEST(Halvory, AnUnreachableCredentialStoreNeitherStopsTheStartNorTheRelayWhichStartsOnceItAnswers) {
  testing_support::TempDir tmp;
  const fs::path fake_dir = tmp / "fake";
  fs::create_directories(fake_dir);
  fs::copy_file(fs::path(KIVO_BINARY_DIR) / "testing/programs/fake_cloudflared/bin/cloudflared", fake_dir / "cloudflared");
  auto options = quiet_options();
  options.tunnel.program = fake_dir / "cloudflared";
  options.tunnel.stop_grace = 2s;
  options.tunnel_store_retry = 20ms;
  auto store = std::make_shared<kivo::credentials::MemoryCredentialStore>();
  options.credentials = store;
  {
    auto pool = fresh_pool(tmp / "root");
    auto conn = pool.get();
    ASSERT_TRUE(conn);
    kivo::db::TunnelConfig row{.username = "u", .tunnel_token = testing_support::cloudflared_token("later"), .metrics_port = 0, .enabled = true};
    ASSERT_TRUE(kivo::db::harness::set_tunnel_config(*conn, *store, row));
  }
  store->set_unavailable("Secret Service error: No Secret Service is running");
  auto h = Halvory::build(tmp / "root", options);
  ASSERT_TRUE(h) << h.error().to_string();
  auto& tunnel = *(*h)->tunnel_manager();
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (tunnel.state().kind != kivo::tunnel::TunnelState::Kind::Error && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  auto waiting = tunnel.status();
  ASSERT_TRUE(waiting) << waiting.error().to_string();
  EXPECT_EQ(waiting->state, "error");
  EXPECT_EQ(waiting->error_message,
            "Waiting for the keyring to give the relay's token: Get tunnel config error: Secret Service error: No Secret Service is running");
  EXPECT_EQ(waiting->username, "u");
  EXPECT_FALSE(fs::exists(fake_dir / "record.txt"));

  store->set_unavailable(std::nullopt);
  while (!fs::exists(fake_dir / "record.txt") && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  auto record = base::read_file(fake_dir / "record.txt");
  ASSERT_TRUE(record);
  EXPECT_NE(record->find("TUNNEL_TOKEN=" + testing_support::cloudflared_token("later")), std::string::npos);
  (*h)->begin_termination_teardown();
  ASSERT_TRUE((*h)->wait_for_teardown(std::chrono::steady_clock::now() + 10s));
}

// KeePassXC not running when the core starts with a relay stored on (the desktop's Secret Service
// is KeePassXC, opened later): the core starts, the relay says why it waits, and it starts with
// its token once KeePassXC is there.
TEST(Halvory, KeePassXCAbsentAtStartTheCoreStartsAndTheRelayStartsOnceItIsThere) {
  if (auto missing = testing_support::PrivateKeePassXC::missing_program()) GTEST_SKIP() << *missing << " is not installed";
  testing_support::PrivateKeePassXC keepassxc;
  auto started = keepassxc.start();
  ASSERT_TRUE(started) << started.error().message;
  testing_support::TempDir tmp;
  const fs::path fake_dir = tmp / "fake";
  fs::create_directories(fake_dir);
  fs::copy_file(fs::path(KIVO_BINARY_DIR) / "testing/programs/fake_cloudflared/bin/cloudflared", fake_dir / "cloudflared");
  auto options = quiet_options();
  options.tunnel.program = fake_dir / "cloudflared";
  options.tunnel.stop_grace = 2s;
  options.tunnel_store_retry = 50ms;
  auto store = std::make_shared<kivo::credentials::SecretServiceStore>(kivo::credentials::SecretServiceOptions{
      .schema_name = "com.vantorel.Kivo.Test", .label_prefix = "Kivo test: ", .timeout = 10s});
  options.credentials = store;
  // The relay stored in an earlier session, its token in KeePassXC; then KeePassXC is closed.
  const std::string token = testing_support::cloudflared_token("from-keepassxc");
  {
    auto pool = fresh_pool(tmp / "root");
    auto conn = pool.get();
    ASSERT_TRUE(conn);
    kivo::db::TunnelConfig row{.username = "u", .tunnel_token = token, .metrics_port = 0, .enabled = true};
    ASSERT_TRUE(kivo::db::harness::set_tunnel_config(*conn, *store, row));
  }
  auto closed = keepassxc.stop_keepassxc();
  ASSERT_TRUE(closed) << closed.error().message;
  auto h = Halvory::build(tmp / "root", options);
  ASSERT_TRUE(h) << h.error().to_string();
  auto& tunnel = *(*h)->tunnel_manager();
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (tunnel.state().kind != kivo::tunnel::TunnelState::Kind::Error && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  auto waiting = tunnel.status();
  ASSERT_TRUE(waiting) << waiting.error().to_string();
  EXPECT_TRUE(waiting->error_message.value_or("").starts_with(
      "Waiting for the keyring to give the relay's token: Get tunnel config error: Secret Service error: No Secret Service is running"))
      << waiting->error_message.value_or("");

  auto opened = keepassxc.start_keepassxc();
  ASSERT_TRUE(opened) << opened.error().message;
  while (!fs::exists(fake_dir / "record.txt") && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  auto record = base::read_file(fake_dir / "record.txt");
  ASSERT_TRUE(record) << tunnel.status()->error_message.value_or("");
  EXPECT_NE(record->find("TUNNEL_TOKEN=" + token), std::string::npos);
  (*h)->begin_termination_teardown();
  ASSERT_TRUE((*h)->wait_for_teardown(std::chrono::steady_clock::now() + 10s));
}

namespace {

// Nine database requests at once on a pool of eight connections: the ninth waits for a free
// connection on the blocking pool instead of failing, and every request is answered.
TEST(Halvory, NineDatabaseRequestsOnEightConnections) {
  testing_support::TempDir tmp;
  auto built = Halvory::build(tmp / "root", quiet_options());
  ASSERT_TRUE(built) << built.error().to_string();
  auto& h = **built;
  ASSERT_TRUE(h.start_mcp_server(0));
  auto token = base::read_file(tmp / "root" / "cli-token");
  ASSERT_TRUE(token);
  exec_sql(tmp / "root" / "kivo.db", "INSERT INTO agents (id, name) VALUES ('a1', 'Ada')");
  std::vector<std::thread> clients;
  std::vector<int> statuses(9, 0);
  std::vector<std::string> bodies(9);
  for (int i = 0; i < 9; ++i)
    clients.emplace_back([&, i] {
      httplib::Client c("127.0.0.1", h.get_mcp_port());
      c.set_read_timeout(30, 0);
      auto r = c.Get("/cli/agents", {{"Authorization", "Bearer " + *token}});
      if (r) {
        statuses[i] = r->status;
        bodies[i] = r->body;
      }
    });
  for (auto& t : clients) t.join();
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(statuses[i], 200) << i << ": " << bodies[i];
    EXPECT_NE(bodies[i].find("\"a1\""), std::string::npos) << bodies[i];
  }
  h.begin_termination_teardown();
  ASSERT_TRUE(h.wait_for_teardown(std::chrono::steady_clock::now() + 10s));
}

}  // namespace

namespace {

// A client that sends its request and hangs up before the answer: the write is still made.
TEST(Halvory, DroppedClientsWriteIsKept) {
  testing_support::TempDir tmp;
  auto built = Halvory::build(tmp / "root", quiet_options());
  ASSERT_TRUE(built) << built.error().to_string();
  auto& h = **built;
  ASSERT_TRUE(h.start_mcp_server(0));
  auto token = base::read_file(tmp / "root" / "cli-token");
  ASSERT_TRUE(token);

  const std::string body = R"({"name":"Dropped Dora"})";
  const std::string request = "POST /cli/agents HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h.get_mcp_port()) +
                              "\r\nAuthorization: Bearer " + *token +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(h.get_mcp_port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  ::close(fd);

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (count_rows(h, "agents WHERE name = 'Dropped Dora'") == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(count_rows(h, "agents WHERE name = 'Dropped Dora'"), 1);
  h.begin_termination_teardown();
  ASSERT_TRUE(h.wait_for_teardown(std::chrono::steady_clock::now() + 10s));
}

}  // namespace

namespace {

// What a program keeps alive past the end of main, in statics destroyed at exit.
std::shared_ptr<Halvory>& kept_core() {
  static std::shared_ptr<Halvory> core;
  return core;
}
std::shared_ptr<vinrow::SharedGraph>& kept_graph() {
  static std::shared_ptr<vinrow::SharedGraph> graph;
  return graph;
}

// Runs this test binary again with one test and `KIVO_STATIC_EXIT=<what>`: the child keeps that
// object in a static, its tests pass and its main returns normally. Its exit status and standard
// error.
std::pair<int, std::string> run_static_exit_child(const std::string& what, const fs::path& root) {
  const fs::path err = root.parent_path() / ("child-" + what + ".err");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::dup2(fd, 1);
    ::setenv("KIVO_STATIC_EXIT", what.c_str(), 1);
    ::setenv("KIVO_STATIC_EXIT_ROOT", root.c_str(), 1);
    ::execl("/proc/self/exe", "halvory_test", "--gtest_filter=HalvoryExit.KeptInAStatic", nullptr);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return {code, base::read_file(err).value_or("")};
}

}  // namespace

// The child's side: the core (its server running, a /cli request and a graph write made) or the
// graph alone (a write made), left in a static when main returns.
TEST(HalvoryExit, KeptInAStatic) {
  const char* what = std::getenv("KIVO_STATIC_EXIT");
  if (!what) GTEST_SKIP() << "run by CoreOrGraphKeptInAStaticEndsCleanly";
  const fs::path root = std::getenv("KIVO_STATIC_EXIT_ROOT");
  const nlohmann::json node = {{"id", "action-1"}, {"kind", "action"}, {"name", "Ship"}};
  if (std::string_view(what) == "graph") {
    fs::create_directories(root);
    auto graph = vinrow::Graph::open(root / "graph");
    ASSERT_TRUE(graph);
    ASSERT_TRUE(graph->create_node(node));
    kept_graph() = std::make_shared<vinrow::SharedGraph>(std::move(*graph));
    return;
  }
  auto built = Halvory::build(root, quiet_options());
  ASSERT_TRUE(built) << built.error().to_string();
  ASSERT_TRUE((*built)->start_mcp_server(0));
  auto token = base::read_file(root / "cli-token");
  ASSERT_TRUE(token);
  httplib::Client c("127.0.0.1", (*built)->get_mcp_port());
  auto health = c.Get("/cli/system/health", {{"Authorization", "Bearer " + *token}});
  ASSERT_TRUE(health);
  {
    auto guard = (*built)->graph()->lock();
    ASSERT_TRUE(guard);
    ASSERT_TRUE((*guard)->create_node(node));
  }
  kept_core() = *built;
}

TEST(HalvoryExit, CoreOrGraphKeptInAStaticEndsCleanly) {
  if (std::getenv("KIVO_STATIC_EXIT")) GTEST_SKIP();
  for (const std::string what : {"core", "graph"}) {
    testing_support::TempDir tmp;
    auto [code, err] = run_static_exit_child(what, tmp / "root");
    EXPECT_EQ(code, 0) << what << ": " << err;
    EXPECT_NE(err.find("[  PASSED  ] 1 test"), std::string::npos) << what << ": " << err;
    EXPECT_EQ(err.find("corrupted"), std::string::npos) << what << ": " << err;
  }
}

}  // namespace core_halvory_test
