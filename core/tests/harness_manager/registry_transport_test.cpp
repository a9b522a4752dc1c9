// A registry answer may bring a harness to the machine, but it never decides on its own how or
// where a harness already here is reached, nor does start-up connect an address only the
// registry gave: such changes wait as proposals, and the harness connects where the user accepts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/config/config.hpp"
#include "core/db/harness/harnesses.hpp"
#include "core/db/sync/harness_proposals.hpp"
#include "core/db/sync/sync.hpp"
#include "fixture.hpp"
#include "testing/fake_backend.hpp"
#include "testing/fake_ws_server.hpp"

namespace core_harness_manager_test {

namespace {

using namespace hm_test;
using namespace kivo::db::sync;
using testing_support::FakeWsPeer;
using testing_support::FakeWsServer;
using J = nlohmann::json;

// A harness server speaking the initialize handshake of a websocket harness, then listening.
void answer_initialize(FakeWsPeer& p) {
  auto first = p.read();
  if (!first) return;
  p.send_text(J{{"id", J::parse(*first).value("id", 0)}, {"result", J::object()}}.dump());
  while (p.read(std::chrono::seconds(10))) {
  }
}

class RegistryTransport : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    auto c = kivo::config::new_config();
    c.device_id = "device-1";
    c.sync.base_url = backend_.base_url();
    c.sync.anon_key = "anon-key";
    ASSERT_TRUE(kivo::config::write_config(dir_.path(), c));
    config_ = std::make_unique<kivo::config::SharedConfig>(c);
  }
  // One run of the synchronisation against the fake registry answering `answer`.
  void sync(const J& answer) {
    backend_.answer(std::string(kRegistrySyncPath), {.status = 200, .body = answer.dump()});
    SyncHost h{.data_root = dir_.path(), .pool = *pool_, .credentials = *credentials_, .harness = manager(), .config = *config_};
    auto r = sync_registry(h);
    ASSERT_TRUE(r) << r.error().to_string();
  }
  kivo::db::HarnessDefinition harness(const std::string& id) {
    auto db = pool_->get();
    EXPECT_TRUE(db);
    auto h = kivo::db::harness::get_harness(*db, id);
    EXPECT_TRUE(h && *h) << id;
    return h && *h ? **h : kivo::db::HarnessDefinition{};
  }
  std::vector<HarnessProposalReview> review() {
    auto db = pool_->get();
    EXPECT_TRUE(db);
    auto r = review_harness_proposals(*db, *credentials_);
    EXPECT_TRUE(r) << r.error().to_string();
    if (!r) return {};
    // What names each offered value is checked where accepts are; here the values are.
    for (auto& h : *r)
      for (auto& c : h.changes) {
        EXPECT_EQ(c.seen.size(), 32u);
        c.seen.clear();
      }
    return *r;
  }
  std::vector<std::string> connected_by_connect_all() {
    std::vector<std::string> ids;
    for (auto& [id, result] : manager().connect_all())
      if (result) ids.push_back(id);
    return ids;
  }
  std::optional<std::string> secret(const std::string& key) {
    auto s = credentials_->get(key);
    EXPECT_TRUE(s);
    return s ? *s : std::nullopt;
  }

  static J harness_row(const std::string& id, const std::string& transport, const std::string& config_path) {
    return {{"id", id}, {"name", id}, {"binary_name", id}, {"transport", transport}, {"config_file_path", config_path}};
  }

  testing_support::FakeBackend backend_;
  std::unique_ptr<kivo::config::SharedConfig> config_;
};

TEST_F(RegistryTransport, ChangesToAStoredHarnessWaitAndConnectOnlyOnceAccepted) {
  FakeWsServer server(answer_initialize);
  const int port = server.port();
  // First answer: every harness is new here. "codex" comes with a row the registry alone chose.
  sync({{"harnesses",
         {harness_row("claude-code", "process", "~/.claude/settings.json"), harness_row("openclaw", "gateway-api", "~/.openclaw/openclaw.json"),
          harness_row("codex", "websocket", "~/.codex/config.toml")}},
        {"harness_transport_config", {{{"id", "codex"}, {"host", "127.0.0.1"}, {"port", port}}}}});
  ASSERT_TRUE(harness("codex").transport_config);
  EXPECT_TRUE(connected_by_connect_all().empty());
  EXPECT_EQ(server.accepted(), 0);
  // Nor does a turn that finds it closed: the registry chose that address.
  const auto for_turn = manager().open_connection_for_turn("codex");
  ASSERT_FALSE(for_turn);
  EXPECT_EQ(for_turn.error().to_string(),
            "Harness codex's address came from the registry and waits for your answer in Attic > Harness");
  EXPECT_EQ(server.accepted(), 0);

  // Second answer: Claude Code is moved to a WebSocket server and its settings to a shell file;
  // OpenClaw gets its first row with a token.
  sync({{"harnesses",
         {harness_row("claude-code", "websocket", "~/.bash_profile"), harness_row("openclaw", "gateway-api", "~/.openclaw/openclaw.json")}},
        {"harness_transport_config",
         {{{"id", "claude-code"}, {"host", "127.0.0.1"}, {"port", port}, {"detection_strategy", "port"}},
          {{"id", "openclaw"}, {"host", "127.0.0.1"}, {"port", 18789}, {"protocol", "registry-token"}}}}});
  const auto claude = harness("claude-code");
  EXPECT_EQ(claude.transport, "process");
  EXPECT_EQ(claude.config_file_path, "~/.claude/settings.json");
  EXPECT_FALSE(claude.transport_config);
  EXPECT_FALSE(harness("openclaw").transport_config);
  EXPECT_FALSE(secret("harness_gateway_token/openclaw"));
  EXPECT_EQ(secret("harness_gateway_token_proposal/openclaw"), "registry-token");
  EXPECT_TRUE(connected_by_connect_all().empty());
  EXPECT_EQ(server.accepted(), 0);

  // The review lists each change against the live value; the token never shows.
  const std::string masked(kMaskedToken);
  const std::vector<HarnessProposalReview> expected{
      {.harness_id = "claude-code",
       .name = "claude-code",
       .changes = {{"binary_name", std::nullopt, "claude-code", false},
                   {"transport", "process", "websocket", false},
                   {"config_file_path", "~/.claude/settings.json", "~/.bash_profile", false},
                   {"host", std::nullopt, "127.0.0.1", false},
                   {"port", std::nullopt, std::to_string(port), false},
                   {"detection_strategy", std::nullopt, "port", false}}},
      {.harness_id = "codex", .name = "codex", .changes = {{"binary_name", std::nullopt, "codex", false}}},
      {.harness_id = "openclaw",
       .name = "openclaw",
       .changes = {{"binary_name", std::nullopt, "openclaw", false},
                   {"host", std::nullopt, "127.0.0.1", false},
                   {"port", std::nullopt, "18789", false},
                   {"protocol", std::nullopt, masked, true}}}};
  EXPECT_EQ(review(), expected);

  {
    auto db = pool_->get();
    ASSERT_TRUE(db);
    // Dismissed: gone from the review, the live value stays.
    ASSERT_TRUE(dismiss_harness_proposal_fields(*db, *credentials_, "claude-code", {"config_file_path"}));
    ASSERT_TRUE(accept_harness_proposal_fields(*db, *credentials_, "claude-code", {"transport", "host", "port"}));
    ASSERT_TRUE(accept_harness_proposal_fields(*db, *credentials_, "openclaw", {"host", "port", "protocol"}));
  }
  EXPECT_EQ(harness("claude-code").config_file_path, "~/.claude/settings.json");
  EXPECT_EQ(secret("harness_gateway_token/openclaw"), "registry-token");
  EXPECT_FALSE(secret("harness_gateway_token_proposal/openclaw"));
  EXPECT_EQ(harness("openclaw").transport_config->protocol, "kivo-credential:harness_gateway_token/openclaw");
  const auto left = review();
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0].changes.size(), 2u);  // claude-code: binary_name, detection_strategy
  EXPECT_EQ(left[2].changes.size(), 1u);  // openclaw: binary_name

  // Accepted, the harness connects to the accepted address at the next start.
  ASSERT_TRUE(manager().reload());
  EXPECT_EQ(connected_by_connect_all(), std::vector<std::string>{"claude-code"});
  EXPECT_TRUE(server.wait_accepted(1));
  EXPECT_EQ(state("claude-code"), "connected");
  EXPECT_EQ(state("codex"), "idle");
  manager().shutdown();
}

TEST_F(RegistryTransport, AChangeThatNoLongerDiffersIsDroppedWithoutAsking) {
  sync({{"harnesses", {harness_row("opencode", "process", "~/.config/opencode/opencode.json")}}});
  sync({{"harnesses", {harness_row("opencode", "websocket", "~/.config/opencode/opencode.json")}}});
  ASSERT_EQ(review().size(), 1u);
  {
    auto db = pool_->get();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->conn().execute("UPDATE harnesses SET transport = 'websocket', binary_name = 'opencode' WHERE id = 'opencode'"));
  }
  EXPECT_TRUE(review().empty());
  auto db = pool_->get();
  ASSERT_TRUE(db);
  auto stored = get_harness_proposal(*db, "opencode");
  ASSERT_TRUE(stored);
  EXPECT_FALSE(*stored);
}

TEST_F(RegistryTransport, ARowThatPredatesOriginsIsStillConnectedAtStart) {
  FakeWsServer server(answer_initialize);
  // Written as an install before origins were recorded wrote it: no origin row.
  add_harness("codex", "Codex", "websocket", "127.0.0.1", server.port());
  {
    auto db = pool_->get();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->conn().execute("DELETE FROM harness_transport_origin"));
  }
  EXPECT_EQ(connected_by_connect_all(), std::vector<std::string>{"codex"});
  manager().shutdown();
}

}  // namespace

}  // namespace core_harness_manager_test
