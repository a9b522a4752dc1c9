// The shipped GPT agent, as the shipped catalog sets it up, through two turns of a party against
// the strict provider fake: the second request carries the first answer back as history.
#include <gtest/gtest.h>

#include "base/http_client.hpp"
#include "core/credentials/store.hpp"
#include "core/db/sync/apply.hpp"
#include "core/db/sync/catalog.hpp"
#include "core/inference/client.hpp"
#include "core/party/fanout.hpp"
#include "core/party/orchestrator.hpp"
#include "core/party/request.hpp"
#include "core/party/session.hpp"
#include "../inference/strict_provider.hpp"
#include "party_test_support.hpp"

namespace core_party_test {

namespace {

using namespace party_test;
using strict_provider::Json;

class ShippedAgent : public PartyDb {
 protected:
  void SetUp() override {
    PartyDb::SetUp();
    auto catalog = db::sync::load_shipped_catalog(std::filesystem::path(KIVO_SOURCE_DIR) / "data/catalog/registry.json");
    ASSERT_TRUE(catalog) << catalog.error().to_string();
    base::http::Client http;
    credentials::MemoryCredentialStore secrets;
    db::sync::ApplyContext ctx{.db = db(), .data_root = dir_.path(), .http = http, .credentials = secrets, .shipped = true};
    auto applied = db::sync::apply_registry_response(ctx, catalog->rows);
    ASSERT_TRUE(applied) << applied.error().to_string();
    // The OpenAI access mode reaches the fake instead of api.openai.com.
    sql("UPDATE compute_access_modes SET default_base_url = 'http://127.0.0.1', default_port = " + std::to_string(port()) + " WHERE id = 'openai'");
    gpt_ = seat("catalog-agent-gpt", "participant", "GPT");
    ASSERT_FALSE(gpt_.empty());
    // The user moved the temperature slider, which the shipped model refuses.
    sql("UPDATE conversation_participants SET config_overrides = '{\"temperature\":0.4}' WHERE id = '" + gpt_ + "'");
    auto thread = party::ensure_private_thread(db(), party_, gpt_, "participant");
    ASSERT_TRUE(thread) << thread.error().to_string();
    thread_ = *thread;
    const auto seats = store::get_conversation_participants(db(), thread_).value();
    for (const auto& p : seats)
      if (p.agent_id == std::optional<std::string>("catalog-agent-gpt")) thread_seat_ = p.id;
    ASSERT_FALSE(thread_seat_.empty());
    state_ = *party::session_state_from_db(db(), party_);
  }
  int port() {
    const std::string b = fake_.base();
    return std::stoi(b.substr(b.rfind(':') + 1));
  }
  void user_says(const std::string& text) {
    store::NewItem item;
    item.conversation_id = thread_;
    item.role = store::ItemRole::user;
    item.author_id = self_;
    item.content = text;
    ASSERT_TRUE(store::add_item(db(), item));
  }
  // One turn of the agent; its error text, or empty.
  std::string turn() {
    auto built = party::build_party_inference_request(db(), party::BuildPartyInvocationInput::make(party_, thread_, gpt_, "participant"));
    if (!built) return built.error().to_string();
    auto keys = std::make_shared<inference::MemoryCredentialStore>(inference::MemoryCredentialStore::with_credentials({{"openai", "sk-test"}}));
    inference::ClientSettings settings;
    settings.providers.bases["openai"] = {fake_.base()};
    auto client = inference::InferenceClient::create(keys, settings);
    if (!client) return client.error().to_string();
    party::PartyOrchestratorContext c;
    c.overrides = built->overrides;
    c.share_context = context(gpt_, "catalog-agent-gpt", "GPT");
    c.agent_id = "catalog-agent-gpt";
    c.agent_role = "participant";
    c.conversation_id = thread_;
    c.participant_id = thread_seat_;
    c.data_dir = dir_.path().string();
    c.session_state = state_;
    party::Orchestrator o;
    o.sleep = [](std::chrono::milliseconds, std::stop_token) {};
    auto [tx, rx] = base::make_channel<party::OrchestratorEvent>();
    auto r = party::run_orchestrator(o, party::stream_from(*client), *pool_, built->request, std::move(c), std::move(tx), {});
    if (!r) return r.error().to_string();
    return "";
  }

  strict_provider::StrictProvider fake_;
  std::string gpt_, thread_, thread_seat_;
  party::SharedSessionState state_;
};

TEST_F(ShippedAgent, TheSecondTurnOfTheShippedGptAgentIsTakenByTheStrictServer) {
  user_says("Hello GPT");
  ASSERT_EQ(turn(), "");
  user_says("And again?");
  ASSERT_EQ(turn(), "");
  EXPECT_TRUE(fake_.refused().empty()) << fake_.refused().front();
  const auto received = fake_.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].target, "/v1/responses");
  const Json second = Json::parse(received[1].body);
  EXPECT_EQ(second["model"], "gpt-6.1-sol");
  EXPECT_FALSE(second.contains("temperature"));
  bool assistant_history = false;
  for (const auto& item : second["input"])
    if (item.value("role", "") == "assistant") {
      assistant_history = true;
      EXPECT_EQ(item["content"][0]["type"], "output_text");
      EXPECT_EQ(item["content"][0]["text"], "Hi there");
    }
  EXPECT_TRUE(assistant_history) << second.dump();
}

}  // namespace

}  // namespace core_party_test
