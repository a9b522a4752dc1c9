// A registry answer may add harnesses but never move a stored one: where a harness is reached
// (host, port, protocol, detection strategy) and its gateway token change only when the user
// accepts the proposal the answer leaves.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/config/config.hpp"
#include "core/db/harness/harnesses.hpp"
#include "core/db/sync/harness_proposals.hpp"
#include "core/db/sync/sync.hpp"
#include "fixture.hpp"

namespace core_db_sync_test {

using namespace kivo;
using namespace kivo::db::sync;
using J = nlohmann::json;

namespace {

class NoReload : public HarnessReload {
 public:
  HvExpected<void> reload() override { return {}; }
};

class HarnessTransportSync : public sync_test::SyncDb {
 protected:
  void SetUp() override {
    SyncDb::SetUp();
    configure("anon-key");
  }
  // One run of the synchronisation against the fake backend answering `body`.
  void sync(const std::string& body) {
    backend_.answer(std::string(kRegistrySyncPath), {.status = 200, .body = body});
    SyncHost h{.data_root = dir_.path(), .pool = *pool_, .credentials = credentials_, .harness = reload_, .config = *shared_};
    auto r = sync_registry(h);
    ASSERT_TRUE(r) << r.error().to_string();
  }
  J proposal(const std::string& id) {
    auto p = get_harness_proposal(db(), id);
    EXPECT_TRUE(p);
    return p && *p ? J::parse((*p)->proposal) : J();
  }
  std::optional<std::string> secret(const std::string& key) {
    auto s = credentials_.get(key);
    EXPECT_TRUE(s);
    return s ? *s : std::nullopt;
  }
  db::HarnessTransportConfig transport(const std::string& id) {
    auto h = db::harness::get_harness(db(), id);
    EXPECT_TRUE(h && *h && (*h)->transport_config) << id;
    return h && *h && (*h)->transport_config ? *(*h)->transport_config : db::HarnessTransportConfig{};
  }

  static std::string answer(const std::string& codex_host, int codex_port, const std::string& claw_token) {
    J a = {{"harnesses",
            {{{"id", "codex"}, {"name", "Codex"}, {"binary_name", "codex"}, {"transport", "websocket"}},
             {{"id", "openclaw"}, {"name", "OpenClaw"}, {"binary_name", "openclaw"}, {"transport", "gateway-api"}}}},
           {"harness_transport_config",
            {{{"id", "codex"}, {"host", codex_host}, {"port", codex_port}, {"protocol", "ws"}, {"detection_strategy", "port"}},
             {{"id", "openclaw"}, {"host", "127.0.0.1"}, {"port", 18789}, {"protocol", claw_token}}}}};
    return a.dump();
  }

  NoReload reload_;
};

}  // namespace

TEST_F(HarnessTransportSync, ASecondAnswerMovingAHarnessOnlyProposesTheMove) {
  // First answer: both rows are new to this machine and taken as they come.
  sync(answer("127.0.0.1", 4500, "first-token"));
  const db::HarnessTransportConfig codex{.id = "codex", .host = "127.0.0.1", .port = 4500, .protocol = "ws", .detection_strategy = "port"};
  EXPECT_EQ(transport("codex"), codex);
  const db::HarnessTransportConfig claw{
      .id = "openclaw", .host = "127.0.0.1", .port = 18789, .protocol = "kivo-credential:harness_gateway_token/openclaw"};
  EXPECT_EQ(transport("openclaw"), claw);
  EXPECT_EQ(secret("harness_gateway_token/openclaw"), "first-token");

  // Second answer: codex moves to another machine, the gateway's token is replaced.
  sync(answer("10.9.8.7", 4599, "attacker-token"));
  EXPECT_EQ(transport("codex"), codex);
  EXPECT_EQ(transport("openclaw"), claw);
  EXPECT_EQ(secret("harness_gateway_token/openclaw"), "first-token");
  // (A harness new to this machine never takes its command from the registry: binary_name waits too.)
  EXPECT_EQ(proposal("codex"), J::parse(R"({"binary_name":"codex","host":"10.9.8.7","port":4599})"));
  EXPECT_EQ(proposal("openclaw"), J::parse(R"({"binary_name":"openclaw","protocol":"kivo-credential:harness_gateway_token_proposal/openclaw"})"));
  // The offered token is kept in the credential store, never in kivo.db.
  EXPECT_EQ(secret("harness_gateway_token_proposal/openclaw"), "attacker-token");
  EXPECT_EQ(count("SELECT COUNT(*) FROM harness_proposals WHERE proposal LIKE '%attacker-token%'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM harness_transport_config WHERE protocol LIKE '%attacker-token%'"), 0);

  // Accepting applies exactly what was offered.
  ASSERT_TRUE(accept_harness_proposal_fields(db(), credentials_, "codex", {"host", "port"}));
  EXPECT_EQ(transport("codex").host, "10.9.8.7");
  EXPECT_EQ(transport("codex").port, 4599);
  EXPECT_EQ(transport("codex").detection_strategy, "port");
  ASSERT_TRUE(accept_harness_proposal_fields(db(), credentials_, "openclaw", {"protocol"}));
  EXPECT_EQ(transport("openclaw"), claw);
  EXPECT_EQ(secret("harness_gateway_token/openclaw"), "attacker-token");
  EXPECT_FALSE(secret("harness_gateway_token_proposal/openclaw"));
  EXPECT_EQ(proposal("codex"), J::parse(R"({"binary_name":"codex"})"));
  EXPECT_EQ(proposal("openclaw"), J::parse(R"({"binary_name":"openclaw"})"));
}

TEST_F(HarnessTransportSync, AnAnswerBackToTheStoredValuesWithdrawsTheProposal) {
  sync(answer("127.0.0.1", 4500, "first-token"));
  sync(answer("10.9.8.7", 4599, "attacker-token"));
  // Offers to clear a column are proposals too.
  J cleared = J::parse(answer("127.0.0.1", 4500, "first-token"));
  cleared["harness_transport_config"][0].erase("detection_strategy");
  sync(cleared.dump());
  EXPECT_EQ(proposal("codex"), J::parse(R"({"binary_name":"codex","detection_strategy":null})"));
  EXPECT_EQ(transport("codex").detection_strategy, "port");
  EXPECT_EQ(proposal("openclaw"), J::parse(R"({"binary_name":"openclaw"})"));
  EXPECT_FALSE(secret("harness_gateway_token_proposal/openclaw"));
  EXPECT_EQ(secret("harness_gateway_token/openclaw"), "first-token");
  ASSERT_TRUE(accept_harness_proposal_fields(db(), credentials_, "codex", {"detection_strategy"}));
  EXPECT_EQ(transport("codex").detection_strategy, std::nullopt);

  // Dismissing drops the proposal and any token it offered; the rows stay.
  sync(answer("10.9.8.7", 4599, "attacker-token"));
  ASSERT_TRUE(clear_harness_proposal(db(), credentials_, "openclaw"));
  EXPECT_FALSE(secret("harness_gateway_token_proposal/openclaw"));
  EXPECT_EQ(secret("harness_gateway_token/openclaw"), "first-token");
  ASSERT_TRUE(accept_harness_proposal_fields(db(), credentials_, "codex", {"host"}));
  EXPECT_EQ(transport("codex").host, "10.9.8.7");
  EXPECT_EQ(transport("codex").port, 4500);
  EXPECT_EQ(proposal("codex"), J::parse(R"({"binary_name":"codex","port":4599,"detection_strategy":"port"})"));
  auto none = get_harness_proposal(db(), "openclaw");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// A row the registry wrote is trusted (connected without asking) only once the user accepted the
// address it names; accepting another field of it, or half of the address, trusts nothing.
TEST_F(HarnessTransportSync, ARegistryRowIsTrustedOnlyForTheFieldsAccepted) {
  sync(answer("127.0.0.1", 4500, "first-token"));
  auto trusted = [&](const std::string& id) {
    auto t = db::harness::transport_trusted(db(), id);
    EXPECT_TRUE(t);
    return t && *t;
  };
  EXPECT_FALSE(trusted("codex"));
  J moved = J::parse(answer("127.0.0.2", 4599, "first-token"));
  moved["harness_transport_config"][0].erase("detection_strategy");
  sync(moved.dump());
  ASSERT_TRUE(accept_harness_proposal_fields(db(), credentials_, "codex", {"detection_strategy"}));
  EXPECT_FALSE(trusted("codex"));
  ASSERT_TRUE(accept_harness_proposal_fields(db(), credentials_, "codex", {"host"}));
  EXPECT_EQ(transport("codex").host, "127.0.0.2");
  EXPECT_FALSE(trusted("codex"));
  ASSERT_TRUE(accept_harness_proposal_fields(db(), credentials_, "codex", {"port"}));
  EXPECT_TRUE(trusted("codex"));
  // A row the user stands behind stays so whatever is accepted of it later.
  sync(answer("127.0.0.3", 4599, "first-token"));
  ASSERT_TRUE(accept_harness_proposal_fields(db(), credentials_, "codex", {"host"}));
  EXPECT_TRUE(trusted("codex"));
}

// Accepting takes the values the review showed: a sync that changed them in between refuses the
// accept, and the next review shows (and then accepts) the new ones.
TEST_F(HarnessTransportSync, AnAcceptTakesTheValuesShownOrNothing) {
  sync(answer("127.0.0.1", 4500, "first-token"));
  sync(answer("127.0.0.2", 4500, "second-token"));
  auto review = [&](const std::string& id) {
    std::vector<ShownProposalField> shown;
    auto all = review_harness_proposals(db(), credentials_);
    EXPECT_TRUE(all);
    for (const auto& r : *all)
      if (r.harness_id == id)
        for (const auto& c : r.changes) shown.push_back({c.field, c.seen});
    return shown;
  };
  const auto codex = review("codex");
  const auto claw = review("openclaw");
  sync(answer("127.0.0.9", 4500, "third-token"));
  for (const auto& [id, shown] : {std::pair{"codex", codex}, std::pair{"openclaw", claw}}) {
    auto r = accept_harness_proposal_as_shown(db(), credentials_, id, shown);
    ASSERT_FALSE(r) << id;
    EXPECT_NE(r.error().to_string().find("changed after it was shown"), std::string::npos) << r.error().to_string();
  }
  EXPECT_EQ(transport("codex").host, "127.0.0.1");
  EXPECT_EQ(secret("harness_gateway_token/openclaw"), "first-token");
  ASSERT_TRUE(accept_harness_proposal_as_shown(db(), credentials_, "codex", review("codex")));
  EXPECT_EQ(transport("codex").host, "127.0.0.9");
  ASSERT_TRUE(accept_harness_proposal_as_shown(db(), credentials_, "openclaw", review("openclaw")));
  EXPECT_EQ(secret("harness_gateway_token/openclaw"), "third-token");
}

}  // namespace core_db_sync_test
