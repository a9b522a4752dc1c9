/*
 * Gives each test its own data directory and database, then builds the API over them and turns
 * requests into answers by calling it in process. SetUp writes the config and opens the pool once;
 * start() builds the harness manager, the MCP runtime and the API on top, and may follow stop() to
 * act as a restart over the same rows. Requests go through call(), which ok() and err() wrap to
 * demand a success or a failure envelope. value() and exec() reach the tables directly through the
 * same pool.
 */
#pragma once
// The command API over a real kivo.db in a temporary data root, with the in-memory credential
// store, an MCP client runtime, a harness manager with short time limits, and the registries at a
// loopback fake. Requests go straight to the API's answer (token included), without a socket.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/fs.hpp"
#include "core/cli_api/cli.hpp"
#include "core/config/config.hpp"
#include "core/credentials/store.hpp"
#include "core/db/pool.hpp"
#include "core/db/sync/sync.hpp"
#include "core/harness_manager/manager.hpp"
#include "core/integration/registry.hpp"
#include "core/mcp_client/runtime.hpp"
#include "testing/fake_backend.hpp"
#include "testing/temp_dir.hpp"

namespace cli_data_test {

using namespace kivo;
using namespace std::chrono_literals;
using nlohmann::ordered_json;

struct Answer {
  int status = 0;
  ordered_json json;  // the envelope (null when the body is not JSON)
  std::string body;
};

class DataRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(config::ensure_directory_structure(root()));
    auto cfg = config::new_config();
    cfg.device_id = "device-1";
    cfg.created_at = "2025-01-01T00:00:00+00:00";
    cfg.timezone.reset();
    // Runs before the config is written and shared, so a subclass's change reaches both the file
    // and the copy the API holds.
    adjust_config(cfg);
    ASSERT_TRUE(config::write_config(root(), cfg));
    shared_ = std::make_shared<config::SharedConfig>(cfg);
    auto pool = db::KivoDbPool::open(root() / "kivo.db", 4);
    ASSERT_TRUE(pool) << pool.error().to_string();
    pool_.emplace(*pool);
    start();
  }
  void TearDown() override { stop(); }

  virtual void adjust_config(config::KivoConfig&) {}

  // Builds the state and the API again (as a server start does); the database stays.
  void start() {
    harness_manager::ConnectionSettings hs;
    hs.connect_timeout = 2s;
    hs.handshake_timeout = 5s;
    // Read on each start, so a subclass has to set launch_wait_ in its constructor, before SetUp
    // runs.
    hs.launch_wait = launch_wait_;
    hs.credentials = credentials_;
    hs.secrets_dir = root() / "harness-servers";
    auto manager = harness_manager::HarnessManager::create(*pool_, hs);
    ASSERT_TRUE(manager) << manager.error().to_string();
    manager_ = *manager;
    runtime_ = std::make_shared<mcp_client::McpClientRuntimeManager>();
    auto fetch = std::make_shared<integration::registry::FetchOptions>();
    fetch->base_url = registry_.base_url();
    fetch->request_timeout = 5s;
    // Keeps the retries after a failed registry answer short; tests that use up the attempts would
    // otherwise wait through longer pauses.
    fetch->first_backoff = std::chrono::milliseconds(10);
    auto sync = std::make_shared<db::sync::SyncOptions>();
    sync->timeout = 5s;
    // The manager, runtime and config are shared with the fixture, so a test can act on the very
    // objects the API uses, as with manager_->reload().
    cli_api::CliState state{.data_dir = root(),
                            .db = *pool_,
                            .harness_manager = manager_,
                            .mcp_runtime = runtime_,
                            .config = shared_,
                            .timezone = std::nullopt,
                            .credentials = credentials_,
                            .registry = fetch,
                            .sync = sync};
    auto api = cli_api::CliApi::start(std::move(state));
    ASSERT_TRUE(api) << api.error().to_string();
    api_ = *api;
  }
  // Lets go of the API before closing the clients and harnesses behind it. The null checks allow a
  // second call, which happens when a test stops by itself and TearDown follows. The pool, config
  // and credentials stay for another start().
  void stop() {
    api_.reset();
    if (runtime_) runtime_->disconnect_all();
    if (manager_) manager_->shutdown();
    manager_.reset();
    runtime_.reset();
  }

  // Needs a started API. For "/integrations/registry?limit=0" the request target becomes
  // "/cli/integrations/registry?limit=0" and the path "/integrations/registry"; without a '?' the
  // path is the whole target.
  Answer call(const std::string& method, const std::string& target, const std::optional<std::string>& body = std::nullopt) {
    mcp_server::HttpRequest req;
    req.method = method;
    req.target = "/cli" + target;
    req.path = target.substr(0, target.find('?'));
    req.headers.emplace_back("Authorization", "Bearer " + api_->token());
    if (body) {
      req.headers.emplace_back("Content-Type", "application/json");
      req.body = *body;
    }
    auto r = api_->answer(req);
    Answer a{r.status, ordered_json(), r.body};
    if (!r.body.empty()) a.json = ordered_json::parse(r.body, nullptr, false);
    return a;
  }
  // The data of a success (fails the test otherwise).
  ordered_json ok(const std::string& method, const std::string& target, const std::optional<std::string>& body = std::nullopt) {
    auto a = call(method, target, body);
    EXPECT_EQ(a.status, 200);
    // The default is false, so an envelope without "ok" counts as a failure; err() defaults to
    // true for the same reason.
    EXPECT_EQ(a.json.value("ok", false), true) << method << " " << target << ": " << a.body;
    return a.json.contains("data") ? a.json["data"] : ordered_json();
  }
  // The error text of a failure envelope.
  std::string err(const std::string& method, const std::string& target, const std::optional<std::string>& body = std::nullopt) {
    auto a = call(method, target, body);
    // Failures of a command arrive with status 200 and are told apart by the envelope. A test that
    // expects a 400 has to use call().
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json.value("ok", true), false) << method << " " << target << ": " << a.body;
    return a.json.value("error", std::string());
  }

  template <class T>
  T value(const std::string& sql) {
    // Reads the first column of the first row, so the query must yield at least one row.
    auto db = pool_->get();
    EXPECT_TRUE(db);
    auto st = db->conn().prepare(sql);
    EXPECT_TRUE(st) << sql;
    auto has = st->step();
    EXPECT_TRUE(has && *has) << sql;
    return st->template get<T>(0).value();
  }
  void exec(const std::string& sql) {
    auto db = pool_->get();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->conn().exec(sql)) << sql;
  }

  const std::filesystem::path& root() const { return dir_.path(); }
  // Parses the file again instead of reading shared_, so it shows what was really written.
  config::KivoConfig file_config() const { return config::parse_config(base::read_file(root() / "config.json").value()).value(); }

  // Declared first and so destroyed last, after the pool and the API that use paths below it.
  testing_support::TempDir dir_;
  testing_support::FakeBackend registry_;
  std::chrono::milliseconds launch_wait_{2000};
  std::shared_ptr<config::SharedConfig> shared_;
  std::optional<db::KivoDbPool> pool_;
  // Made with the fixture and not in start(), so stored secrets outlast a stop() and start().
  std::shared_ptr<credentials::CredentialStore> credentials_ = std::make_shared<credentials::MemoryCredentialStore>();
  std::shared_ptr<harness_manager::HarnessManager> manager_;
  std::shared_ptr<mcp_client::McpClientRuntimeManager> runtime_;
  std::shared_ptr<cli_api::CliApi> api_;
};

}  // namespace cli_data_test
