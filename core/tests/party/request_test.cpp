#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/ids.hpp"
#include "core/content/storage.hpp"
#include "core/db/roster/agents.hpp"
#include "core/db/roster/compute.hpp"
#include "core/inference/client.hpp"
#include "core/party/orchestrator.hpp"
#include "testing/fake_model_api.hpp"
#include "core/party/context.hpp"
#include "core/party/model.hpp"
#include "core/party/notices.hpp"
#include "core/party/request.hpp"
#include "party_test_support.hpp"

namespace core_party_test {

namespace {

using namespace party_test;
using inference::ApiFormat;
using inference::Role;
using nlohmann::ordered_json;

class PartyRequest : public PartyDb {
 protected:
  void SetUp() override {
    PartyDb::SetUp();
    sql("INSERT INTO compute_providers (id, name) VALUES ('openai', 'OpenAI');"
        "INSERT INTO compute_access_modes (id, provider_id, name, api_format) VALUES ('openai-api', 'openai', 'api', ' Generate-Content ');"
        "UPDATE compute_providers SET active_mode_id = 'openai-api' WHERE id = 'openai';"
        "INSERT INTO models (id, provider, family, display_name, capabilities) VALUES "
        " ('gpt-v1', 'openai', 'gpt', 'GPT', '{\"vision\":\"yes\",\"modalities\":[\"Image\",\" \"]}'),"
        " ('blind', 'openai', 'gpt', 'Blind', '{\"supports_vision\":false,\"vision\":true}'),"
        " ('text', 'openai', 'gpt', 'Text', '{\"vision\":false}');"
        "INSERT INTO model_catalog (model_version_id, provider_id, api_model_id, request_config) VALUES ('gpt-v1', 'openai', 'gpt-5', '{\"x\":1}'),"
        " ('text', 'openai', '  ', NULL);"
        "UPDATE agents SET provider_id = 'openai', model_id = 'gpt-v1' WHERE id IN ('a-ada', 'a-bob', 'a-bob2', 'a-mod');");
  }
  db::Agent agent(const std::string& id) { return **db::roster::get_agent(db(), id); }
  const party::Format& forum() { return party::formats::resolve("forum"); }
  std::string thread(const std::string& seat, const std::string& role) { return *party::ensure_private_thread(db(), party_, seat, role); }
  store::Item add(const std::string& conv, store::NewItem item) {
    item.conversation_id = conv;
    return *store::add_item(db(), item);
  }
};

TEST_F(PartyRequest, ModelResolution) {
  party::ParticipantOverrides none;
  auto m = party::resolve_model(db(), agent("a-ada"), none);
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->name, "gpt-5");
  EXPECT_EQ(m->api_format, ApiFormat::GenerateContent);
  EXPECT_EQ(m->auth_provider, "openai-api");
  ASSERT_TRUE(m->request_config);
  EXPECT_EQ(m->request_config->text, R"({"x":1})");

  struct Case {
    std::string overrides;  // JSON
    std::string result;     // model name or error text
  };
  for (const Case& c : std::vector<Case>{
           {R"({"provider_id":"  "})", "Invalid argument: Agent a-ada has no provider configured"},
           {R"({"provider_id":"  AMBREL ","backend_model":"Qwen"})", "Qwen"},
           {R"({"backend_model":"direct"})", "direct"},
           {R"({"model_id":"text"})", "text"},
           {R"({"model_id":"nowhere"})", "Invalid argument: No model_catalog entry found for model_version 'nowhere' and provider 'openai'"},
           {R"({"provider_id":"ghost","backend_model":"x"})", "Invalid argument: No active access mode configured for provider 'ghost'"},
           {R"({"model_id":""})", "Invalid argument: Agent a-ada has no model configured (backend_model/model_id)"},
       }) {
    auto o = party::ParticipantOverrides::from_json(c.overrides).value();
    auto r = party::resolve_model(db(), agent("a-ada"), o);
    EXPECT_EQ(r ? r->name : r.error().to_string(), c.result) << c.overrides;
  }
  auto local = party::resolve_model(db(), agent("a-ada"), *party::ParticipantOverrides::from_json(std::string(R"({"provider_id":" AMBREL ","backend_model":"Q"})")));
  EXPECT_EQ(local->auth_provider, "ambrel");
  EXPECT_EQ(local->api_format, ApiFormat::Responses);

  struct Vision {
    std::string model;
    std::optional<bool> result;
  };
  for (const Vision& v : std::vector<Vision>{{"gpt-v1", true}, {"blind", true}, {"text", false}, {"none", std::nullopt}}) {
    auto o = party::ParticipantOverrides::from_json(std::string(R"({"model_id":")" + v.model + R"("})")).value();
    EXPECT_EQ(party::model_vision_capability(db(), agent("a-ada"), o).value(), v.result) << v.model;
  }
  EXPECT_FALSE(party::array_supports_image(ordered_json::parse(R"(["audio", " Vision2 "])")));
}

TEST_F(PartyRequest, HistoryPairsEveryCallWithItsResult) {
  const std::string t = thread(ada_, "participant");
  auto self = **store::get_self_participant_id_for_conversation(db(), t);
  add(t, {.item_type = store::ItemType::message, .status = "completed", .role = store::ItemRole::user, .author_id = self, .content = "hello"});
  // A call answered after another run's notice, a call left pending, an output whose call is gone.
  store::add_call_item(db(), t, store::ItemType::tool_call, std::nullopt, std::string("c1"), std::string("share_to_party"),
                       std::string(R"({"content":"x"})"), std::nullopt);
  add(t, {.item_type = store::ItemType::system, .status = "completed", .role = store::ItemRole::system, .content = "notice",
          .include_in_context = true});
  store::add_call_output_item(db(), t, store::ItemType::tool_call_output, std::nullopt, std::string("c1"), std::string("ok"),
                              std::string("completed"), std::nullopt);
  store::add_call_item(db(), t, store::ItemType::tool_call, std::nullopt, std::string("c2"), std::string("slow"), std::nullopt, std::nullopt);
  store::add_call_output_item(db(), t, store::ItemType::tool_call_output, std::nullopt, std::string("c0"), std::string("orphan"),
                              std::string("failed"), std::nullopt);
  add(t, {.item_type = store::ItemType::message, .status = "completed", .role = store::ItemRole::assistant, .content = "done"});
  add(t, {.item_type = store::ItemType::system, .status = "completed", .role = store::ItemRole::system, .content = "hidden"});

  auto messages = party::private_history_to_messages(db(), t, 500, true);
  ASSERT_TRUE(messages) << messages.error().to_string();
  std::vector<std::string> shape;
  for (const auto& m : *messages) {
    const auto& block = m.content.front();
    if (auto* text = std::get_if<inference::TextBlock>(&block)) shape.push_back(std::string(inference::to_string(m.role)) + ":" + text->text);
    if (auto* use = std::get_if<inference::ToolUseBlock>(&block)) shape.push_back("use:" + use->id + ":" + use->input.text);
    if (auto* result = std::get_if<inference::ToolResultBlock>(&block)) shape.push_back("result:" + result->tool_use_id + ":" + result->content);
  }
  EXPECT_EQ(shape, (std::vector<std::string>{"user:hello", R"(use:c1:{"content":"x"})", "result:c1:ok", "system:notice",
                                             "assistant:done"}));
  EXPECT_EQ((*messages)[0].name, "You");

  // A window that cuts a call from its output keeps neither.
  auto cut = party::private_history_to_messages(db(), t, 4, false);
  for (const auto& m : *cut) EXPECT_FALSE(std::holds_alternative<inference::ToolResultBlock>(m.content.front()));

  store::add_call_item(db(), t, store::ItemType::tool_call, std::nullopt, std::string("c3"), std::string("bad"), std::string("{oops"), std::nullopt);
  store::add_call_output_item(db(), t, store::ItemType::tool_call_output, std::nullopt, std::string("c3"), std::string("x"), std::nullopt,
                              std::nullopt);
  EXPECT_EQ(party::private_history_to_messages(db(), t, 500, false).error().to_string().rfind(
                "Invalid argument: Invalid tool call arguments for bad (c3): ", 0),
            0u);
}

TEST_F(PartyRequest, ImagesByKindAndType) {
  const std::string t = thread(ada_, "participant");
  auto item = add(t, {.item_type = store::ItemType::message, .status = "completed", .role = store::ItemRole::user, .content = "look"});
  auto store_file = [&](std::string bytes, std::optional<std::string> name, std::optional<std::string> mime) {
    return *content::storage::store_attachment_bytes(dir_.path(), bytes, name, mime);
  };
  auto a = store_file("png", std::string("a.png"), std::string("image/PNG; charset=x"));
  auto b = store_file("jpg", std::string("photo.JPG"), std::nullopt);
  ASSERT_TRUE(store::add_attachment(db(), item.id, 0, " IMAGE ", std::string("image/PNG; charset=x"), std::string("a.png"), a,
                                    std::nullopt, std::nullopt));
  ASSERT_TRUE(store::add_attachment(db(), item.id, 1, "file", std::nullopt, std::string("photo.JPG"), b, std::nullopt, std::nullopt));
  ASSERT_TRUE(store::add_attachment(db(), item.id, 2, "image", std::nullopt, std::string("gone.tiff"), base::sha256_hex("nothing"),
                                    std::nullopt, std::nullopt));
  ASSERT_TRUE(store::add_attachment(db(), item.id, 3, "file", std::string("text/plain"), std::string("notes.txt"), a, std::nullopt,
                                    std::nullopt));
  std::vector<inference::ContentBlock> blocks;
  ASSERT_TRUE(party::append_image_attachment_blocks(db(), item, blocks));
  ASSERT_EQ(blocks.size(), 1u);  // photo.JPG has neither image kind nor image type; gone.tiff is unreadable
  auto img = std::get<inference::ImageBase64>(std::get<inference::ImageBlock>(blocks[0]).source);
  EXPECT_EQ(img.media_type, "image/PNG");
  EXPECT_EQ(img.data, base::base64_encode("png"));
}

TEST_F(PartyRequest, GoldenRequestsAndRefusals) {
  sql("UPDATE conversation_participants SET config_overrides = '{\"tool_choice\":\"any\",\"temperature\":1.5,\"system_prompt\":\"  Be brief. \"}'"
      " WHERE id = '" + ada_ + "'");
  auto invocations = party::fanout_user_message(db(), party_, "What now?", {}, forum());
  ASSERT_TRUE(invocations);
  auto in = party::BuildPartyInvocationInput::make(party_, invocations->front().private_conversation_id, ada_, "participant");
  auto built = party::build_party_inference_request(db(), in);
  ASSERT_TRUE(built) << built.error().to_string();
  const auto& r = built->request;
  std::string expected(party::kParticipantPromptTemplate);
  expected.replace(expected.find("{{participants}}"), 16, "Bob,  bob ");
  expected.replace(expected.find("{{agent_name}}"), 14, "Ada");
  EXPECT_EQ(*r.system, expected + "\n\nBe brief.");
  EXPECT_EQ(r.temperature, 1.0f);  // capped for a generate-content model
  EXPECT_EQ(r.tool_choice, inference::ToolChoice::required());
  ASSERT_EQ(r.tools->size(), 2u);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].name, "You");
  EXPECT_EQ(built->agent_name, "Ada");

  // The moderator: the snapshot last, the forced tool of its intent.
  auto mod_in = party::BuildPartyInvocationInput::make(party_, thread(mod_, "moderator"), mod_, "moderator");
  mod_in.intent = party::InvocationIntent{party::InvocationIntent::Kind::Disambiguate, "a-ada", "x"};
  auto mod = party::build_party_inference_request(db(), mod_in);
  ASSERT_TRUE(mod) << mod.error().to_string();
  EXPECT_EQ(mod->request.tool_choice, inference::ToolChoice::tool("route_party_message"));
  const auto& snapshot = std::get<inference::TextBlock>(mod->request.messages.back().content[0]).text;
  EXPECT_EQ(snapshot, "Moderator context snapshot:\n\nPrivate thread (Ada):\nYou: What now?\n\nPrivate thread (Bob):\nYou: What now?\n\n"
                      "Private thread ( bob ):\nYou: What now?");
  EXPECT_NE(mod->request.system->find("Party participants: Ada, Bob,  bob "), std::string::npos);

  struct Refusal {
    std::string participant, role, error;
  };
  for (const auto& c : std::vector<Refusal>{
           {ada_, "moderator", "Invalid argument: Participant " + ada_ + " with role moderator is not seated in conversation " + party_},
           {self_, "participant", "Invalid argument: Participant " + self_ + " is not an agent"},
       }) {
    auto r2 = party::build_party_inference_request(db(), party::BuildPartyInvocationInput::make(party_, "t", c.participant, c.role));
    EXPECT_EQ(r2.error().to_string(), c.error);
  }
}

TEST_F(PartyRequest, NoticesAndFollowUps) {
  EXPECT_FALSE(*party::build_post_round_dispatch(db(), party_, "  ", {"x"}));
  EXPECT_FALSE(*party::build_post_round_dispatch(db(), party_, "moderator", {}));
  EXPECT_FALSE(*party::build_post_round_dispatch(db(), party_, "Moderator", {"x"}));
  auto one = party::build_post_round_dispatch(db(), party_, " moderator ", {"  Hi there "});
  ASSERT_TRUE(one) << one.error().to_string();
  ASSERT_TRUE(*one);
  EXPECT_EQ((**store::get_item(db(), (*one)->private_message_id)).content,
            "Party messages arrived while this round was active:\n\n\"Hi there\"\n\nReview the process and intervene if facilitation is needed.");
  auto two = party::build_post_round_dispatch(db(), party_, "moderator", {"a", " b"});
  EXPECT_NE((**store::get_item(db(), (*two)->private_message_id)).content->find("\n\n- a\n- b\n\n"), std::string::npos);

  ASSERT_TRUE(party::notify_moderator_of_error(db(), party_, "Ada", "boom"));
  auto items = store::get_items(db(), thread(mod_, "moderator"), 10).value();
  EXPECT_EQ(items.back().content, "System notice: Ada encountered an error and may need facilitation.\n\nboom");
  EXPECT_TRUE(items.back().include_in_context);

  party::Invocation inv{"a-ada", ada_, "participant", thread(ada_, "participant"), "", std::nullopt};
  ASSERT_TRUE(party::persist_private_error(db(), inv, "  failed  "));
  auto own = store::get_items(db(), inv.private_conversation_id, 10).value();
  EXPECT_EQ(own.back().content, "failed");
  EXPECT_FALSE(own.back().include_in_context);
}


// The party turn's request goes where the agent's access mode is reached: the agent's own endpoint,
// else the user's compute target of that mode, else the mode's default base address and port.
TEST_F(PartyRequest, ATurnIsSentWhereTheAgentsAccessModeIsReached) {
  testing_support::FakeModelApi by_default, by_target, by_agent;
  sql("INSERT INTO compute_providers (id, name) VALUES ('openai-compatible', 'OpenAI-compatible');"
      "INSERT INTO compute_access_modes (id, provider_id, name, api_format) VALUES "
      " ('openai-compatible', 'openai-compatible', 'Base URL', 'chat_completions');"
      "UPDATE compute_providers SET active_mode_id = 'openai-compatible' WHERE id = 'openai-compatible';"
      "UPDATE agents SET provider_id = 'openai-compatible', model_id = NULL, backend_model = 'fake-model' WHERE id = 'a-ada';");
  auto keys = std::make_shared<inference::MemoryCredentialStore>(
      inference::MemoryCredentialStore::with_credentials({{"openai-compatible", "dummy"}}));
  auto client = inference::InferenceClient::create(keys);
  ASSERT_TRUE(client);
  const auto start = party::stream_from(*client);
  const auto private_thread = thread(ada_, "participant");
  // Sends one turn; its failure text, or empty when the stream ran to its end.
  auto turn = [&]() -> std::string {
    auto built = party::build_party_inference_request(db(), party::BuildPartyInvocationInput::make(party_, private_thread, ada_, "participant"));
    if (!built) return built.error().to_string();
    auto stream = start(built->request, {});
    if (!stream) return stream.error().to_string();
    for (;;) {
      std::optional<inference::StreamItem> item;
      const auto poll = stream->next_for(std::chrono::seconds(10), item);
      if (poll == inference::InferenceStream::Poll::End) return "";
      if (poll == inference::InferenceStream::Poll::Pending) return "stalled";
    }
  };
  const std::string path = "/v1/chat/completions";

  EXPECT_EQ(turn(), "Invalid request: No base address configured for provider openai-compatible");

  sql("UPDATE compute_access_modes SET default_base_url = 'http://127.0.0.1', default_port = " + std::to_string(by_default.port()) +
      " WHERE id = 'openai-compatible'");
  EXPECT_EQ(turn(), "");
  ASSERT_EQ(by_default.bodies(path).size(), 1u);
  EXPECT_NE(by_default.bodies(path)[0].find("\"model\":\"fake-model\""), std::string::npos);

  ASSERT_TRUE(db::roster::create_compute_target(
      db(), {.access_mode_id = "openai-compatible", .name = "Gateway", .base_url = by_target.base_url() + "/v1"}));
  EXPECT_EQ(turn(), "");
  EXPECT_EQ(by_target.bodies(path).size(), 1u);

  auto ada = agent("a-ada");
  db::CreateAgentConfig same{.name = ada.name, .avatar_ref = ada.avatar_ref, .provider_id = ada.provider_id, .backend_model = ada.backend_model};
  ASSERT_TRUE(db::roster::update_agent_full(db(), "a-ada", same, std::optional<std::string>(by_agent.base_url())));
  EXPECT_EQ(turn(), "");
  EXPECT_EQ(by_agent.bodies(path).size(), 1u);
  EXPECT_EQ(by_default.bodies(path).size() + by_target.bodies(path).size(), 2u);
}

}  // namespace

}  // namespace core_party_test
