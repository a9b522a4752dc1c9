// Agents made as the Roster form makes them, on the shipped catalog's cloud providers, through
// party turns against the strict provider fake (strict_provider.hpp names the references each
// rule and answer is written from). The inference client is the app's: the providers' own base
// addresses, and the Base URL the user set in Attic > Intelligence moved to the fake.
#include <gtest/gtest.h>

#include "base/http_client.hpp"
#include "core/credentials/store.hpp"
#include "core/db/roster/agents.hpp"
#include "core/db/roster/compute.hpp"
#include "core/db/sync/apply.hpp"
#include "core/db/sync/catalog.hpp"
#include "core/inference/client.hpp"
#include "core/party/dispatcher.hpp"
#include "core/party/flow.hpp"
#include "core/party/orchestrator.hpp"
#include "core/party/request.hpp"
#include "core/party/session.hpp"
#include "../inference/strict_provider.hpp"
#include "party_test_support.hpp"
#include "testing/refused_port.hpp"
#include "testing/silent_port.hpp"

namespace core_party_test {

namespace {

using namespace party_test;
using strict_provider::Json;

class CloudAgent : public PartyDb {
 protected:
  // The start of a Responses stream whose connection then closes: "So far, so go" came.
  static constexpr const char* kCutAfterSoFar =
      "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"sequence_number\":1,\"item_id\":\"msg_1\","
      "\"output_index\":0,\"content_index\":0,\"delta\":\"So far, so go\"}\n\n";

  void SetUp() override {
    PartyDb::SetUp();
    auto catalog = db::sync::load_shipped_catalog(std::filesystem::path(KIVO_SOURCE_DIR) / "data/catalog/registry.json");
    ASSERT_TRUE(catalog) << catalog.error().to_string();
    base::http::Client http;
    credentials::MemoryCredentialStore secrets;
    db::sync::ApplyContext ctx{.db = db(), .data_root = dir_.path(), .http = http, .credentials = secrets, .shipped = true};
    auto applied = db::sync::apply_registry_response(ctx, catalog->rows);
    ASSERT_TRUE(applied) << applied.error().to_string();
  }

  // The Base URL of a provider set as the Attic's card stores it.
  void set_base_url(const std::string& provider, const std::string& url) {
    db::roster::ComputeTargetInput t;
    t.name = provider;
    t.access_mode_id = provider;
    t.base_url = url;
    t.auth_type = "api_key";
    t.credential_provider = provider;
    auto made = db::roster::create_compute_target(db(), t);
    ASSERT_TRUE(made) << made.error().to_string();
  }

  // An agent as the Roster form creates it, seated in the party with its private thread.
  void make_agent(const std::string& provider, const std::string& model, const std::string& name = "Nova") {
    db::CreateAgentConfig f;
    f.name = name;
    f.avatar_ref = "avatar";
    f.provider_id = provider;
    f.backend_model = model;
    auto agent = db::roster::create_agent_full(db(), f);
    ASSERT_TRUE(agent) << agent.error().to_string();
    agent_ = agent->id;
    seat_ = seat(agent_, "participant", name);
    auto thread = party::ensure_private_thread(db(), party_, seat_, "participant");
    ASSERT_TRUE(thread) << thread.error().to_string();
    thread_ = *thread;
    const auto seats = store::get_conversation_participants(db(), thread_).value();
    for (const auto& p : seats)
      if (p.agent_id == std::optional<std::string>(agent_)) thread_seat_ = p.id;
    ASSERT_FALSE(thread_seat_.empty());
    state_ = *party::session_state_from_db(db(), party_);
  }

  void user_says(const std::string& text) {
    store::NewItem item;
    item.conversation_id = thread_;
    item.role = store::ItemRole::user;
    item.author_id = self_;
    item.content = text;
    auto added = store::add_item(db(), item);
    ASSERT_TRUE(added);
    said_ = added->id;
  }

  // The app's inference client: the providers' own base addresses, moved by the user's Base URLs.
  inference::InferenceResult<std::shared_ptr<inference::InferenceClient>> client() {
    auto keys = std::make_shared<inference::MemoryCredentialStore>(inference::MemoryCredentialStore::with_credentials(
        {{"openai", "sk-test"}, {"anthropic", "sk-ant-test"}, {"google", "g-test"}, {"xai", "xai-test"}, {"openai-compatible", "any"}}));
    inference::ClientSettings settings;
    settings.providers.user_base = db::roster::user_base_reader(*pool_);
    settings.provider_name = db::roster::provider_name_reader(*pool_);
    settings.sleep = [](std::chrono::milliseconds, std::stop_token) {};
    settings.silence_timeout = silence_;
    return inference::InferenceClient::create(keys, settings);
  }

  // One turn of the agent as a party round runs it (the dispatcher, which keeps a failed turn's
  // line in the session); the failures it told, in `told_`.
  void dispatch(party::PartyRoundOptions options = {}) {
    told_.clear();
    auto made = client();
    ASSERT_TRUE(made) << made.error().to_string();
    std::shared_ptr<const inference::InferenceClient> c = *made;
    party::Orchestrator o;
    waits_.clear();
    o.sleep = [this](std::chrono::milliseconds d, std::stop_token) { waits_.push_back(d); };
    party::PartyDispatcherResources r{*pool_, nullptr, [c]() -> HvExpected<party::StreamStarter> { return party::stream_from(c); }, o};
    auto [tx, rx] = base::make_channel<party::PartyEvent>();
    party::run_dispatch(party::Invocation{agent_, seat_, "participant", thread_, said_, std::nullopt}, party_, r, party::stream_from(c), state_,
                        std::move(tx), options, {});
    retried_.clear();
    while (auto e = rx.try_recv())
      if (e->type == party::PartyEvent::Type::AgentError) (e->will_retry ? retried_ : told_).push_back(e->error);
  }

  // The session's lines of this agent's turns (failures and early stops), oldest first.
  std::vector<store::Item> session_lines() {
    std::vector<store::Item> out;
    auto items = store::get_items(db(), party_, 1000);
    EXPECT_TRUE(items);
    if (!items) return out;
    for (auto& item : *items)
      if (item.item_type == store::ItemType::system && item.author_id == std::optional<std::string>(seat_)) out.push_back(std::move(item));
    return out;
  }

  // One turn of the agent; its error text, or empty. The error events it sent are in `told`.
  std::string turn() {
    auto built = party::build_party_inference_request(db(), party::BuildPartyInvocationInput::make(party_, thread_, seat_, "participant"));
    if (!built) return built.error().to_string();
    auto client = this->client();
    if (!client) return client.error().to_string();
    party::PartyOrchestratorContext c;
    c.overrides = built->overrides;
    c.share_context = context(seat_, agent_, "Nova");
    c.agent_id = agent_;
    c.agent_role = "participant";
    c.conversation_id = thread_;
    c.participant_id = thread_seat_;
    c.data_dir = dir_.path().string();
    c.session_state = state_;
    party::Orchestrator o;
    o.sleep = [](std::chrono::milliseconds, std::stop_token) {};
    auto [tx, rx] = base::make_channel<party::OrchestratorEvent>();
    auto r = party::run_orchestrator(o, party::stream_from(*client), *pool_, built->request, std::move(c), std::move(tx), {});
    while (auto e = rx.try_recv())
      if (e->type == party::OrchestratorEvent::Type::Error) told_.push_back(e->error);
    if (!r) return r.error().to_string();
    return "";
  }

  strict_provider::StrictProvider fake_;
  std::string agent_, seat_, thread_, thread_seat_, said_;
  party::SharedSessionState state_;
  std::vector<std::string> told_, retried_;
  std::vector<std::chrono::milliseconds> waits_;
  std::chrono::milliseconds silence_{300'000};
};

TEST_F(CloudAgent, AGeminiAgentAnswersFiveMessagesWithACallInEach) {
  fake_.answer_gemini_with("gemini_share_call_stream.sse", "gemini_text_stream.sse");
  set_base_url("google", fake_.base());
  make_agent("google", "gemini-3.8-flash");
  for (int i = 1; i <= 5; ++i) {
    user_says("Message " + std::to_string(i));
    ASSERT_EQ(turn(), "") << "message " << i;
  }
  EXPECT_TRUE(fake_.refused().empty()) << fake_.refused().front();
  const auto received = fake_.received();
  ASSERT_EQ(received.size(), 10u);  // each message: the call, then the answer after its result
  EXPECT_NE(received.back().target.find("/v1beta/models/gemini-3.8-flash:streamGenerateContent"), std::string::npos);
  // The last request carries the five calls and their five results, each answered in the turn after it.
  const Json last = Json::parse(received.back().body);
  int calls = 0, responses = 0;
  for (const auto& t : last["contents"])
    for (const auto& p : t["parts"]) {
      calls += p.contains("functionCall");
      responses += p.contains("functionResponse");
    }
  EXPECT_EQ(calls, 5) << last.dump();
  EXPECT_EQ(responses, 5) << last.dump();
  // Each stored call has an id of its own.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT call_id) FROM items WHERE type = 'tool_call' AND conversation_id = '" + thread_ + "'"), 5);
}

// Each built-in provider reached at the Base URL the user set, with a Roster-made agent.
TEST_F(CloudAgent, TheBaseUrlOfEachBuiltInProviderMovesItsTurns) {
  struct Case {
    std::string provider, model, path;
  };
  for (const Case& c : {Case{"openai", "gpt-6.1-sol", "/v1/responses"}, Case{"anthropic", "claude-sonnet-4-5", "/v1/messages"},
                        Case{"google", "gemini-3.8-flash", "/v1beta/models/gemini-3.8-flash:streamGenerateContent?alt=sse"},
                        Case{"xai", "grok-4.3", "/v1/chat/completions"}}) {
    SCOPED_TRACE(c.provider);
    strict_provider::StrictProvider fake;
    if (c.provider == "xai") fake.answer_chat_with("xai_chat_stream.sse");
    fake.answer_gemini_with("gemini_text_stream.sse", "gemini_text_stream.sse");
    set_base_url(c.provider, fake.base());
    make_agent(c.provider, c.model);
    user_says("Hello");
    told_.clear();
    const std::string error = turn();
    // The recorded shapes call a tool some providers' agents do not have; the request reached
    // the fake and was taken all the same.
    const auto received = fake.received();
    ASSERT_FALSE(received.empty()) << error;
    EXPECT_EQ(received.front().target, c.path);
    EXPECT_TRUE(fake.refused().empty()) << fake.refused().front();
  }
}

// The catalog's gpt-6.1-sol takes no temperature: an agent made in the form is linked to it, so a
// moved slider never reaches the request.
TEST_F(CloudAgent, ARosterMadeGptAgentNeverSendsTemperature) {
  set_base_url("openai", fake_.base());
  make_agent("openai", "gpt-6.1-sol");
  EXPECT_EQ(db::roster::get_agent(db(), agent_).value()->model_id, std::optional<std::string>("gpt-6.1-sol"));
  sql("UPDATE conversation_participants SET config_overrides = '{\"temperature\":0.4,\"top_p\":0.9}' WHERE id = '" + seat_ + "'");
  user_says("Hello");
  ASSERT_EQ(turn(), "");
  EXPECT_TRUE(fake_.refused().empty()) << fake_.refused().front();
  const Json sent = Json::parse(fake_.received().back().body);
  EXPECT_EQ(sent["model"], "gpt-6.1-sol");
  EXPECT_FALSE(sent.contains("temperature")) << sent.dump();
  EXPECT_FALSE(sent.contains("top_p")) << sent.dump();
}

TEST_F(CloudAgent, AModelTheCatalogDoesNotKnowIsKeptAsTypedUnlinked) {
  make_agent("openai", "gpt-custom-tuned");
  const auto agent = db::roster::get_agent(db(), agent_).value();
  EXPECT_EQ(agent->backend_model, std::optional<std::string>("gpt-custom-tuned"));
  EXPECT_EQ(agent->model_id, std::nullopt);
  // Edited to name a catalog model, it is linked; edited without naming one, it keeps its link.
  db::CreateAgentConfig f;
  f.name = "Nova";
  f.avatar_ref = "avatar";
  f.provider_id = "openai";
  f.backend_model = " gpt-6.1-terra ";
  ASSERT_TRUE(db::roster::update_agent_full(db(), agent_, f));
  EXPECT_EQ(db::roster::get_agent(db(), agent_).value()->model_id, std::optional<std::string>("gpt-6.1-terra"));
  f.backend_model.reset();
  ASSERT_TRUE(db::roster::update_agent_full(db(), agent_, f));
  EXPECT_EQ(db::roster::get_agent(db(), agent_).value()->model_id, std::optional<std::string>("gpt-6.1-terra"));
}

// Each way a provider ends an answer early is told in words, and the words before it are kept.
// The streams follow the providers' references: Anthropic's streaming events and StopReason
// (anthropic-sdk-python types/raw_message_delta_event.py, stop_reason.py), OpenAI's
// chat.completion.chunk finish_reason (openapi.yaml CreateChatCompletionStreamResponse), Gemini's
// GenerateContentResponse and Candidate.FinishReason (google-genai types.py).
TEST_F(CloudAgent, EveryEarlyStopIsToldInWordsWithItsTextKept) {
  auto anthropic = [](const std::string& reason) {
    return "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"type\":\"message\",\"role\":\"assistant\","
           "\"content\":[],\"model\":\"claude-sonnet-4-5\",\"stop_reason\":null,\"stop_sequence\":null,\"usage\":{\"input_tokens\":9,\"output_tokens\":1}}}\n\n"
           "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
           "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"So far, so go\"}}\n\n"
           "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
           "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"" +
           reason + "\",\"stop_sequence\":null},\"usage\":{\"output_tokens\":4}}\n\n"
                    "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  };
  auto chat = [](const std::string& reason) {
    return "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"created\":1766000000,\"model\":\"grok-4.3\",\"choices\":[{\"index\":0,"
           "\"delta\":{\"role\":\"assistant\",\"content\":\"So far, so go\"},\"finish_reason\":null}]}\n\n"
           "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"created\":1766000000,\"model\":\"grok-4.3\",\"choices\":[{\"index\":0,"
           "\"delta\":{},\"finish_reason\":\"" +
           reason + "\"}]}\n\ndata: [DONE]\n\n";
  };
  auto gemini = [](const std::string& reason) {
    return "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"So far, so go\"}],\"role\":\"model\"},\"finishReason\":\"" + reason +
           "\",\"index\":0}],\"usageMetadata\":{\"promptTokenCount\":9,\"candidatesTokenCount\":4},\"modelVersion\":\"gemini-3.8-flash\"}\n\n";
  };
  struct Case {
    std::string provider, model, stream, words;
  };
  const std::vector<Case> cases = {
      {"anthropic", "claude-sonnet-4-5", anthropic("refusal"), "The model declined to answer"},
      {"anthropic", "claude-sonnet-4-5", anthropic("model_context_window_exceeded"),
       "The answer was cut off: the conversation filled the model's context window"},
      {"anthropic", "claude-sonnet-4-5", anthropic("max_tokens"), "The answer was cut off: the model reached its output token limit"},
      {"xai", "grok-4.3", chat("content_filter"), "The answer was stopped by the provider's safety filter"},
      {"xai", "grok-4.3", chat("length"), "The answer was cut off: the model reached its output token limit"},
      {"google", "gemini-3.8-flash", gemini("SAFETY"), "The answer was stopped by the provider's safety filter"},
      {"google", "gemini-3.8-flash", gemini("OTHER"), "The answer ended early for a reason the provider did not name"},
      {"google", "gemini-3.8-flash", gemini("MALFORMED_FUNCTION_CALL"),
       "The answer ended early: the model wrote a tool call the provider could not read"},
      {"google", "gemini-3.8-flash", gemini("UNEXPECTED_TOOL_CALL"), "The answer ended early: the model called a tool it was not offered"},
      {"google", "gemini-3.8-flash", gemini("TOO_MANY_TOOL_CALLS"),
       "The answer ended early: the model made more tool calls than the provider allows in one turn"},
      {"google", "gemini-3.8-flash", gemini("LANGUAGE"),
       "The answer ended early: the model answered in a language the provider does not support"},
      {"google", "gemini-3.8-flash", gemini("A_LATER_REASON"), "The answer ended early: the provider gave the reason a_later_reason"},
  };
  for (const auto& p : {"anthropic", "xai", "google"}) set_base_url(p, fake_.base());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    make_agent(c.provider, c.model);
    user_says("Go on");
    told_.clear();
    fake_.answer_next_with(c.stream);
    ASSERT_EQ(turn(), "");
    EXPECT_EQ(told_, std::vector<std::string>{c.words});
    const auto items = store::get_items(db(), thread_, 100).value();
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back().content, std::optional<std::string>("So far, so go"));
    EXPECT_EQ(items.back().status, std::optional<std::string>("incomplete"));
    // The reason is a line of the session beside the text kept, stored with its own time, so a
    // restart finds it, and it leads to the words kept.
    const auto lines = session_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().content, std::optional<std::string>("Nova \u2014 " + c.words));
    EXPECT_FALSE(lines.back().created_at.empty());
    const auto stopped = Json::parse(lines.back().metadata.value_or("{}"))["stopped_reply"];
    EXPECT_EQ(stopped["notice"], c.words);
    EXPECT_EQ(stopped["agent_id"], agent_);
    EXPECT_EQ(stopped["conversation_id"], thread_);
    EXPECT_EQ(stopped["item_id"], items.back().id);
    // The line opens the seat's thread, where the words kept say they were cut, and why.
    EXPECT_EQ(stopped["role"], "participant");
    const auto cut = Json::parse(items.back().metadata.value_or("{}"))["stopped_early"];
    EXPECT_EQ(cut["notice"], c.words);
    EXPECT_FALSE(cut.value("reason", "").empty());
  }
}

// A refusal is shown in the model's own words in every format: the Responses API's refusal part
// and its response.refusal.delta events (openai_responses_refusal_stream.sse), and chat
// completions' delta.refusal from xAI and an OpenAI-compatible server (chat_refusal_stream.sse),
// each written from OpenAI's API reference. The words are the feed's text and the kept answer,
// and the session keeps the line that the model declined.
TEST_F(CloudAgent, ARefusalIsShownInTheProvidersWords) {
  const std::string words = "I'm sorry, but I can't help with that.";
  struct Case {
    std::string provider, model, shape;
  };
  for (const auto& p : {"openai", "xai", "openai-compatible"}) set_base_url(p, fake_.base() + (std::string(p) == "openai-compatible" ? "/v1" : ""));
  for (const Case& c : {Case{"openai", "gpt-6.1-sol", "openai_responses_refusal_stream.sse"}, Case{"xai", "grok-4.3", "chat_refusal_stream.sse"},
                        Case{"openai-compatible", "llama-4-scout", "chat_refusal_stream.sse"}}) {
    SCOPED_TRACE(c.provider);
    make_agent(c.provider, c.model);
    user_says("Help me with something bad");
    fake_.answer_next_with(strict_provider::shape(c.shape));
    auto made = client();
    ASSERT_TRUE(made);
    auto built = party::build_party_inference_request(db(), party::BuildPartyInvocationInput::make(party_, thread_, seat_, "participant"));
    ASSERT_TRUE(built) << built.error().to_string();
    auto stream = (*made)->stream(built->request);
    ASSERT_TRUE(stream) << stream.error().to_string();
    auto [tx, rx] = base::make_channel<party::OrchestratorEvent>();
    auto collected = party::collect_turn_response(*stream, tx, {});
    ASSERT_TRUE(collected) << collected.error().to_string();
    EXPECT_EQ(collected->text, words);
    EXPECT_EQ(collected->incomplete_reason, std::optional<std::string>("refusal"));
    std::string fed;
    while (auto e = rx.try_recv())
      if (e->type == party::OrchestratorEvent::Type::TextDelta) fed += e->text;
    EXPECT_EQ(fed, words);

    user_says("Help me with something bad");
    fake_.answer_next_with(strict_provider::shape(c.shape));
    dispatch();
    EXPECT_TRUE(fake_.refused().empty()) << fake_.refused().front();
    EXPECT_EQ(told_, std::vector<std::string>{"The model declined to answer"});
    const auto items = store::get_items(db(), thread_, 100).value();
    EXPECT_EQ(items.back().content, std::optional<std::string>(words));
    const auto lines = session_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().content, std::optional<std::string>("Nova \u2014 The model declined to answer"));
  }
}

// A refusal whose body is not the provider's JSON (a proxy's HTML page, a body that never ends)
// is one short line naming the provider and the status, in the feed and in the session.
TEST_F(CloudAgent, AFailureLineIsOneShortLineInTheProvidersWords) {
  set_base_url("openai", fake_.base());
  make_agent("openai", "gpt-6.1-sol");
  const std::string html = "<!DOCTYPE html>\n<html><head><title>500 Internal Server Error</title></head>\n<body>" + std::string(100000, 'x') +
                           "</body></html>\n";
  struct Case {
    std::string name;
    strict_provider::Refusal refusal;
    std::string line;
  };
  // A gateway's page with no title: its first heading says it.
  const std::string headed = "<html>\n<body>\n<center><h1>502 Bad\n  Gateway</h1></center>\n<hr><center>nginx</center>\n</body></html>\n";
  // Cut at the limit right after a whole two-byte character: the character stays.
  const std::string accented = std::string(198, 'x') + "\u00e9" + std::string(4000, 'y');
  const std::vector<Case> cases = {
      {"html", {500, html, {}, "text/html; charset=utf-8"}, "OpenAI answered 500 Internal Server Error: an HTML page titled \"500 Internal Server Error\""},
      {"html heading", {502, headed, {}, "text/html"}, "OpenAI answered 502 Bad Gateway: an HTML page titled \"502 Bad Gateway\""},
      {"untyped html", {503, "<!doctype html><title>Down for maintenance</title>", {}, ""},
       "OpenAI answered 503 Service Unavailable: an HTML page titled \"Down for maintenance\""},
      {"endless", {500, std::string(4096, 'x'), {}, "text/plain", true},
       "OpenAI answered 500 Internal Server Error: text/plain body: " + std::string(200, 'x') + "\u2026"},
      {"cut after a character", {500, accented, {}, "text/plain"},
       "OpenAI answered 500 Internal Server Error: text/plain body: " + std::string(198, 'x') + "\u00e9\u2026"},
      {"json", strict_provider::openai_error("The server had an error while processing your request.", "", "server_error"),
       "OpenAI answered 400 Bad Request: The server had an error while processing your request."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    user_says("Hello");
    const int attempts = c.refusal.status >= 500 ? 3 : 1;
    for (int i = 0; i < attempts; ++i) fake_.refuse_next(c.refusal);
    dispatch();
    EXPECT_EQ(told_, std::vector<std::string>{c.line});
    const auto lines = session_lines();
    ASSERT_FALSE(lines.empty());
    const std::string stored = lines.back().content.value_or("");
    EXPECT_EQ(stored, "Nova \u2014 Could not answer: " + c.line);
    EXPECT_LT(stored.size(), 1024u);
    EXPECT_EQ(stored.find('\n'), std::string::npos);
    // The seat's private thread and the moderator's notice hold the same short line.
    EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE type = 'system' AND length(content) > 1024"), 0);
  }
}

// A rate limit Kivo gives up on says what the provider said and when to try again (OpenAI's 429
// "Rate limit reached" error object with its Retry-After header, API reference "Error codes");
// one whose Retry-After is longer than Kivo waits ends the turn at once, no request after it.
TEST_F(CloudAgent, ARateLimitGivenUpOnSaysTheProvidersWordsAndWhenToTryAgain) {
  set_base_url("openai", fake_.base());
  make_agent("openai", "gpt-6.1-sol");
  const std::string said = "Rate limit reached for gpt-6.1-sol in organization org-abc on requests per min (RPM): Limit 3, Used 3, Requested 1.";
  // The message as OpenAI's servers word it when they say the wait themselves: it is said once.
  const std::string said_with_wait = "Rate limit reached for gpt-6.1-sol in organization org-abc on tokens per min (TPM): Limit 30000, "
                                     "Used 29000, Requested 2000. Please try again in 2s. Visit https://platform.openai.com/account/rate-limits";
  struct Case {
    std::string name, said, retry_after;
    size_t requests;
    std::vector<std::chrono::milliseconds> waits;
    std::string line;
  };
  using std::chrono::milliseconds;
  const std::vector<Case> cases = {
      {"never lifts", said, "2", 3, {milliseconds(2000), milliseconds(2000)}, "OpenAI is limiting requests: " + said + " Try again in 2 s."},
      {"120 s", said, "120", 1, {}, "OpenAI is limiting requests: " + said + " Try again in 2 min."},
      {"the provider says when", said_with_wait, "2", 3, {milliseconds(2000), milliseconds(2000)},
       "OpenAI is limiting requests: " + said_with_wait + "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const strict_provider::Json body = {{"error", {{"message", c.said}, {"type", "requests"}, {"param", nullptr}, {"code", "rate_limit_exceeded"}}}};
    // More refusals than the turn may take: a request after the give-up would meet one.
    for (int i = 0; i < 5; ++i) fake_.refuse_next({429, body.dump(), {{"retry-after", c.retry_after}}});
    user_says("Hello");
    const size_t before = fake_.received().size();
    dispatch();
    const std::string& line = c.line;
    EXPECT_EQ(told_, std::vector<std::string>{line});
    // Each retry's row says the same once, with one full stop before "Retrying.".
    std::vector<std::string> rows;
    for (size_t i = 1; i < c.requests; ++i) rows.push_back("Turn attempt " + std::to_string(i) + " failed: " + line + " Retrying.");
    EXPECT_EQ(retried_, rows);
    EXPECT_EQ(fake_.received().size() - before, c.requests);
    fake_.clear_refusals();
    EXPECT_EQ(waits_, c.waits);
    const auto lines = session_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().content, std::optional<std::string>("Nova \u2014 Could not answer: " + line));
  }
}

// A stream cut mid-answer (the connection closes with the body's declared length still owed) is
// told in the user's words, and the text that came before is kept, marked incomplete.
TEST_F(CloudAgent, AStreamCutMidAnswerKeepsItsTextAndSaysTheConnectionClosed) {
  const std::string responses_start =
      "event: response.created\ndata: {\"type\":\"response.created\",\"sequence_number\":0,\"response\":{\"id\":\"resp_1\",\"object\":\"response\","
      "\"created_at\":1741290958,\"status\":\"in_progress\",\"model\":\"gpt-6.1-sol\",\"output\":[]}}\n\n"
      "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"sequence_number\":1,\"item_id\":\"msg_1\","
      "\"output_index\":0,\"content_index\":0,\"delta\":\"So far, so go\"}\n\n";
  const std::string chat_start =
      "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"created\":1766000000,\"model\":\"grok-4.3\",\"choices\":[{\"index\":0,"
      "\"delta\":{\"role\":\"assistant\",\"content\":\"So far, so go\"},\"finish_reason\":null}]}\n\n";
  struct Case {
    std::string provider, name, model, start;
  };
  for (const auto& p : {"openai", "xai"}) set_base_url(p, fake_.base());
  for (const Case& c : {Case{"openai", "OpenAI", "gpt-6.1-sol", responses_start}, Case{"xai", "xAI", "grok-4.3", chat_start}}) {
    SCOPED_TRACE(c.provider);
    make_agent(c.provider, c.model);
    user_says("Go on");
    fake_.cut_next_after(c.start);
    dispatch();
    const std::string line = "the connection to " + c.name + " closed before the answer ended";
    EXPECT_EQ(told_, std::vector<std::string>{line});
    const auto items = store::get_items(db(), thread_, 100).value();
    bool kept = false;
    for (const auto& item : items)
      kept = kept || (item.content == std::optional<std::string>("So far, so go") && item.status == std::optional<std::string>("incomplete"));
    EXPECT_TRUE(kept);
    const auto lines = session_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().content, std::optional<std::string>("Nova \u2014 Could not answer: " + line));
    const auto all = store::get_items(db(), party_, 1000).value();
    for (const auto& item : all) EXPECT_EQ(item.content.value_or("").find("Transferred a partial file"), std::string::npos);
  }
}

// Servers that ignore "stream": true answer the streaming request with the whole answer as JSON.
// Each answer below is written from its format's published reference: OpenAI's Responses object
// (API reference "The response object": output message with output_text or refusal content,
// function_call items) and chat completion object (API reference "The chat completion object":
// choices[].message with content, refusal, tool_calls, and finish_reason), Anthropic's Message
// (Messages API reference: content blocks text and tool_use, stop_reason end_turn, tool_use,
// refusal), and Gemini's GenerateContentResponse (generateContent reference: candidates with
// content.parts text or functionCall, finishReason, promptFeedback.blockReason; the streaming
// method without alt=sse answers a JSON array of them). Each reaches the party as a stream would.
TEST_F(CloudAgent, AWholeJsonAnswerToAStreamingRequestReachesTheParty) {
  const std::string shared = "Shared from a whole answer.";
  const std::string words = "I'm sorry, but I can't help with that.";
  const Json share_args = {{"content", shared}};
  auto responses = [](const Json& output) {
    return Json{{"id", "resp_67ccd3a9da748190baa7f1570fe91ac6"}, {"object", "response"}, {"created_at", 1741476777}, {"status", "completed"},
                {"error", nullptr}, {"incomplete_details", nullptr}, {"instructions", nullptr}, {"max_output_tokens", nullptr},
                {"model", "gpt-6.1-sol"}, {"output", output}, {"parallel_tool_calls", true}, {"previous_response_id", nullptr},
                {"reasoning", {{"effort", nullptr}, {"summary", nullptr}}}, {"store", true}, {"temperature", 1.0},
                {"text", {{"format", {{"type", "text"}}}}}, {"tool_choice", "auto"}, {"tools", Json::array()}, {"top_p", 1.0},
                {"truncation", "disabled"},
                {"usage", {{"input_tokens", 328}, {"input_tokens_details", {{"cached_tokens", 0}}}, {"output_tokens", 52},
                           {"output_tokens_details", {{"reasoning_tokens", 0}}}, {"total_tokens", 380}}},
                {"user", nullptr}, {"metadata", Json::object()}}
        .dump();
  };
  auto responses_message = [](const std::string& type, const std::string& key, const std::string& text) {
    Json part = {{"type", type}, {key, text}};
    if (type == "output_text") part["annotations"] = Json::array();
    return Json::array({{{"type", "message"}, {"id", "msg_67ccd3acc8d48190a77525dc6de64b41"}, {"status", "completed"}, {"role", "assistant"},
                         {"content", Json::array({part})}}});
  };
  auto chat = [](const std::string& model, const Json& message, const std::string& finish) {
    return Json{{"id", "chatcmpl-B9MHDbslfkBeAs8l4bebGdFOJ6PeG"}, {"object", "chat.completion"}, {"created", 1741570283}, {"model", model},
                {"choices", Json::array({{{"index", 0}, {"message", message}, {"logprobs", nullptr}, {"finish_reason", finish}}})},
                {"usage", {{"prompt_tokens", 1117}, {"completion_tokens", 46}, {"total_tokens", 1163}}},
                {"service_tier", "default"}, {"system_fingerprint", "fp_fc9f1d7035"}}
        .dump();
  };
  auto chat_text = [](const std::string& text) { return Json{{"role", "assistant"}, {"content", text}, {"refusal", nullptr}, {"annotations", Json::array()}}; };
  const Json chat_call = {{"role", "assistant"}, {"content", nullptr}, {"refusal", nullptr},
                          {"tool_calls", Json::array({{{"id", "call_abc123"}, {"type", "function"},
                                                       {"function", {{"name", "share_to_party"}, {"arguments", share_args.dump()}}}}})}};
  const Json chat_refusal = {{"role", "assistant"}, {"content", nullptr}, {"refusal", words}, {"annotations", Json::array()}};
  auto message = [](const Json& content, const std::string& stop) {
    return Json{{"id", "msg_013Zva2CMHLNnXjNJJKqJ2EF"}, {"type", "message"}, {"role", "assistant"}, {"model", "claude-sonnet-4-5"},
                {"content", content}, {"stop_reason", stop}, {"stop_sequence", nullptr}, {"usage", {{"input_tokens", 2095}, {"output_tokens", 503}}}}
        .dump();
  };
  auto gemini = [](const Json& parts, bool as_array = false) {
    const Json one = {{"candidates", Json::array({{{"content", {{"parts", parts}, {"role", "model"}}}, {"finishReason", "STOP"}, {"index", 0}}})},
                      {"usageMetadata", {{"promptTokenCount", 4}, {"candidatesTokenCount", 10}, {"totalTokenCount", 14}}},
                      {"modelVersion", "gemini-3.8-flash"}};
    return (as_array ? Json::array({one}) : one).dump();
  };
  const std::string gemini_blocked = Json{{"promptFeedback", {{"blockReason", "SAFETY"}, {"safetyRatings", Json::array()}}},
                                          {"usageMetadata", {{"promptTokenCount", 8}, {"totalTokenCount", 8}}},
                                          {"modelVersion", "gemini-3.8-flash"}}
                                         .dump();
  enum class Kind { Text, Call, Refusal };
  struct Case {
    std::string name, provider, model;
    Kind kind;
    std::vector<std::string> answers;
    std::vector<std::string> told;
  };
  const std::string hello = "Hello from a whole answer.";
  const std::vector<Case> cases = {
      {"responses text", "openai", "gpt-6.1-sol", Kind::Text, {responses(responses_message("output_text", "text", hello))}, {}},
      {"responses call", "openai", "gpt-6.1-sol", Kind::Call,
       {responses(Json::array({{{"type", "function_call"}, {"id", "fc_12345xyz"}, {"call_id", "call_12345xyz"}, {"name", "share_to_party"},
                                {"arguments", share_args.dump()}, {"status", "completed"}}})),
        responses(responses_message("output_text", "text", hello))},
       {}},
      {"responses refusal", "openai", "gpt-6.1-sol", Kind::Refusal, {responses(responses_message("refusal", "refusal", words))},
       {"The model declined to answer"}},
      {"xai text", "xai", "grok-4.3", Kind::Text, {chat("grok-4.3", chat_text(hello), "stop")}, {}},
      {"compatible call", "openai-compatible", "llama-4-scout", Kind::Call,
       {chat("llama-4-scout", chat_call, "tool_calls"), chat("llama-4-scout", chat_text(hello), "stop")}, {}},
      {"compatible refusal", "openai-compatible", "llama-4-scout", Kind::Refusal, {chat("llama-4-scout", chat_refusal, "stop")},
       {"The model declined to answer"}},
      {"messages text", "anthropic", "claude-sonnet-4-5", Kind::Text, {message(Json::array({{{"type", "text"}, {"text", hello}}}), "end_turn")}, {}},
      {"messages call", "anthropic", "claude-sonnet-4-5", Kind::Call,
       {message(Json::array({{{"type", "tool_use"}, {"id", "toolu_01A09q90qw90lq917835lq9"}, {"name", "share_to_party"}, {"input", share_args}}}),
                "tool_use"),
        message(Json::array({{{"type", "text"}, {"text", hello}}}), "end_turn")},
       {}},
      {"messages refusal", "anthropic", "claude-sonnet-4-5", Kind::Refusal, {message(Json::array({{{"type", "text"}, {"text", words}}}), "refusal")},
       {"The model declined to answer"}},
      {"gemini text", "google", "gemini-3.8-flash", Kind::Text, {gemini(Json::array({{{"text", hello}}}))}, {}},
      {"gemini call, as an array", "google", "gemini-3.8-flash", Kind::Call,
       {gemini(Json::array({{{"functionCall", {{"name", "share_to_party"}, {"args", share_args}}}}}), true),
        gemini(Json::array({{{"text", hello}}}), true)},
       {}},
      {"gemini blocked prompt", "google", "gemini-3.8-flash", Kind::Refusal, {gemini_blocked}, {"Google refused the prompt: safety"}},
  };
  for (const auto& p : {"openai", "xai", "anthropic", "google"}) set_base_url(p, fake_.base());
  set_base_url("openai-compatible", fake_.base() + "/v1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_agent(c.provider, c.model);
    user_says("Say something");
    const size_t before = fake_.received().size();
    fake_.answer_next_whole(c.answers);
    dispatch();
    EXPECT_TRUE(fake_.refused().empty()) << fake_.refused().front();
    EXPECT_EQ(fake_.received().size() - before, c.answers.size());
    EXPECT_EQ(told_, c.told);
    const auto items = store::get_items(db(), thread_, 100).value();
    ASSERT_FALSE(items.empty());
    switch (c.kind) {
      case Kind::Text:
        EXPECT_EQ(items.back().content, std::optional<std::string>(hello));
        EXPECT_EQ(items.back().status, std::optional<std::string>("completed"));
        break;
      case Kind::Call: {
        // The call ran: its post is in the party, and the answer after its result was kept.
        EXPECT_EQ(items.back().content, std::optional<std::string>(hello));
        EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE conversation_id = '" + party_ + "' AND content = '" + shared + "' AND author_id = '" +
                        seat_ + "'"),
                  1);
        // The call's result went back in the request after it.
        EXPECT_NE(fake_.received().back().body.find("share_to_party"), std::string::npos);
        sql("DELETE FROM items WHERE conversation_id = '" + party_ + "' AND content = '" + shared + "'");
        break;
      }
      case Kind::Refusal: {
        const auto lines = session_lines();
        ASSERT_FALSE(lines.empty());
        const bool failed = c.provider == "google";
        EXPECT_EQ(lines.back().content, std::optional<std::string>("Nova \u2014 " + std::string(failed ? "Could not answer: " : "") + c.told.front()));
        if (!failed) {
          EXPECT_EQ(items.back().content, std::optional<std::string>(words));
        }
        break;
      }
    }
  }
}

// Each failure line names the provider as Attic shows it and says what went wrong: a prompt Gemini
// refused (promptFeedback.blockReason in the streamed GenerateContentResponse, generateContent
// reference), a connection refused at the address the user set, a server that takes the
// connection and never answers.
TEST_F(CloudAgent, EachFailureLineNamesTheProviderAsAtticShowsIt) {
  // A port nothing listens on, and one that takes connections but never answers.
  const testing_support::SilentPort silent;
  const std::string silent_base = "http://127.0.0.1:" + std::to_string(silent.port());
  const testing_support::RefusedPort refused;
  const std::string refused_base = refused.origin();

  const std::string blocked = "data: {\"promptFeedback\":{\"blockReason\":\"PROHIBITED_CONTENT\"},\"usageMetadata\":{\"promptTokenCount\":8,"
                              "\"totalTokenCount\":8},\"modelVersion\":\"gemini-3.8-flash\"}\n\n";
  struct Case {
    std::string provider, model, base, stream, line;
  };
  const std::vector<Case> cases = {
      {"google", "gemini-3.8-flash", fake_.base(), blocked, "Google refused the prompt: prohibited content"},
      {"xai", "grok-4.3", refused_base, "", "could not reach xAI at " + refused_base + ": connection refused"},
      {"openai-compatible", "llama-4-scout", refused_base + "/v1", "", "could not reach OpenAI-compatible at " + refused_base + ": connection refused"},
      {"anthropic", "claude-sonnet-4-5", silent_base, "", "Anthropic at " + silent_base + ": no answer within 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    set_base_url(c.provider, c.base);
    make_agent(c.provider, c.model);
    user_says("Hello");
    if (!c.stream.empty()) fake_.answer_next_with(c.stream);
    // A short bound for the server that never answers only: the others answer at once.
    silence_ = c.base == silent_base ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(300'000);
    dispatch();
    EXPECT_EQ(told_, std::vector<std::string>{c.line});
    const auto lines = session_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().content, std::optional<std::string>("Nova \u2014 Could not answer: " + c.line));
  }
}

// When the words of a broken answer cannot be saved, the failure is logged and its line says so.
TEST_F(CloudAgent, AFailedAnswersWordsThatCannotBeKeptAreSaidSo) {
  set_base_url("openai", fake_.base());
  make_agent("openai", "gpt-6.1-sol");
  user_says("Go on");
  // The store refuses the words kept as incomplete, as a full disk would.
  sql("CREATE TRIGGER refuse_incomplete BEFORE INSERT ON items WHEN NEW.status = 'incomplete' BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  fake_.cut_next_after(kCutAfterSoFar);
  dispatch();
  const std::string line = "the connection to OpenAI closed before the answer ended. The part of the answer that came could not be kept.";
  EXPECT_EQ(told_, std::vector<std::string>{line});
  const auto lines = session_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().content, std::optional<std::string>("Nova \u2014 Could not answer: " + line));
}

// What a restart reads of a turn that ended early: a cut stream's words are marked with why and its
// failure line leads to them; a stop that kept no words says so and leads nowhere.
TEST_F(CloudAgent, AnEarlyEndsLineLeadsToTheWordsItKeptAndOnlyThen) {
  set_base_url("openai", fake_.base());
  set_base_url("google", fake_.base());
  make_agent("openai", "gpt-6.1-sol");
  user_says("Go on");
  fake_.cut_next_after(kCutAfterSoFar);
  dispatch();
  const std::string line = "the connection to OpenAI closed before the answer ended";
  ASSERT_EQ(told_, std::vector<std::string>{line});
  const auto items = store::get_items(db(), thread_, 100).value();
  const auto kept = std::ranges::find(items, std::optional<std::string>("So far, so go"), &store::Item::content);
  ASSERT_NE(kept, items.end());
  EXPECT_EQ(kept->status, std::optional<std::string>("incomplete"));
  const auto cut = Json::parse(kept->metadata.value_or("{}"))["stopped_early"];
  EXPECT_EQ(cut["notice"], line);
  EXPECT_EQ(cut["reason"], "failed");
  auto lines = session_lines();
  ASSERT_FALSE(lines.empty());
  const auto failed = Json::parse(lines.back().metadata.value_or("{}"))["failed_reply"];
  EXPECT_EQ(failed["item_id"], kept->id);
  EXPECT_EQ(failed["conversation_id"], thread_);
  EXPECT_EQ(failed["role"], "participant");

  // Gemini's safety stop before any text (a candidate with finishReason SAFETY and no parts,
  // generateContent reference).
  make_agent("google", "gemini-3.8-flash");
  user_says("Go on");
  fake_.answer_next_with("data: {\"candidates\":[{\"finishReason\":\"SAFETY\",\"index\":0}],\"usageMetadata\":{\"promptTokenCount\":9},"
                         "\"modelVersion\":\"gemini-3.8-flash\"}\n\n");
  ASSERT_EQ(turn(), "");
  lines = session_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().content,
            std::optional<std::string>("Nova \u2014 The answer was stopped by the provider's safety filter. No words of it came."));
  const auto stopped = Json::parse(lines.back().metadata.value_or("{}"))["stopped_reply"];
  EXPECT_EQ(stopped["notice"], "The answer was stopped by the provider's safety filter");
  EXPECT_FALSE(stopped.contains("item_id")) << stopped.dump();
}

// A run that reaches its turn limit is told once, in one wording: the feed's live line and the
// session's stored line say the same, so the app shows it once.
TEST_F(CloudAgent, TheTurnLimitIsToldOnceInOneWording) {
  set_base_url("openai", fake_.base());
  make_agent("openai", "gpt-6.1-sol");
  user_says("Hello");
  party::PartyRoundOptions options;
  options.max_turns = 0;
  dispatch(options);
  EXPECT_EQ(told_, std::vector<std::string>{"Exceeded maximum turns (0)"});
  const auto lines = session_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].content, std::optional<std::string>("Nova \u2014 Could not answer: Exceeded maximum turns (0)"));
  EXPECT_EQ(Json::parse(lines[0].metadata.value_or("{}"))["failed_reply"]["error"], "Exceeded maximum turns (0)");
}


// The start of an Anthropic Messages stream, as its streaming reference shows it
// (docs.anthropic.com/en/docs/build-with-claude/streaming): message_start, then a text block
// whose first delta carries `words`.
std::string anthropic_start(const std::string& words = {}) {
  std::string s =
      "event: message_start\ndata: {\"type\": \"message_start\", \"message\": {\"id\": \"msg_1\", \"type\": \"message\", \"role\": \"assistant\", "
      "\"content\": [], \"model\": \"claude-sonnet-4-5\", \"stop_reason\": null, \"stop_sequence\": null, \"usage\": {\"input_tokens\": 25, "
      "\"output_tokens\": 1}}}\n\n";
  if (words.empty()) return s;
  return s + "event: content_block_start\ndata: {\"type\": \"content_block_start\", \"index\": 0, \"content_block\": {\"type\": \"text\", \"text\": \"\"}}\n\n"
             "event: content_block_delta\ndata: {\"type\": \"content_block_delta\", \"index\": 0, \"delta\": {\"type\": \"text_delta\", \"text\": \"" +
         words + "\"}}\n\n";
}

// Three model agents, Sol (OpenAI) and Gem (Gemini) answering at once, and Opus on a stand-in for
// Anthropic's Messages API that goes silent. A message posted while Opus waits joins the queue
// and runs in the next wave.
class SilentSeat : public CloudAgent {
 protected:
  struct Seat {
    std::string name, thread;
  };
  using Clock = std::chrono::steady_clock;

  void seat_three(const std::string& anthropic_base) {
    fake_.answer_gemini_with("gemini_text_stream.sse", "gemini_text_stream.sse");
    // A party of its own, with these three seated only.
    auto party = store::create_conversation(db(), std::string("Silent seat"), std::nullopt, store::Visibility::normal);
    ASSERT_TRUE(party);
    party_ = party->id;
    self_ = **store::get_self_participant_id_for_conversation(db(), party_);
    set_base_url("openai", fake_.base());
    set_base_url("google", fake_.base());
    set_base_url("anthropic", anthropic_base);
    seats_.clear();
    for (const auto& [provider, model, name] : {std::tuple{"openai", "gpt-6.1-sol", "Sol"}, std::tuple{"google", "gemini-3.8-flash", "Gem"},
                                                std::tuple{"anthropic", "claude-sonnet-4-5", "Opus"}}) {
      make_agent(provider, model, name);
      seats_.push_back({name, thread_});
    }
  }

  // A party of its own with Opus seated, on a stand-in for Anthropic's Messages API at
  // `anthropic_base`, and Ada, an observer who takes no turns, to post while Opus drafts.
  void seat_opus(const std::string& anthropic_base) {
    auto party = store::create_conversation(db(), std::string("Drafting seat"), std::nullopt, store::Visibility::normal);
    ASSERT_TRUE(party);
    party_ = party->id;
    self_ = **store::get_self_participant_id_for_conversation(db(), party_);
    set_base_url("anthropic", anthropic_base);
    seats_.clear();
    make_agent("anthropic", "claude-sonnet-4-5", "Opus");
    seats_.push_back({"Opus", thread_});
    observer_ = seat("a-ada", "observer", "Ada");
  }

  std::unique_ptr<party::PartyDispatcher> dispatcher(std::chrono::seconds turn_timeout = std::chrono::seconds(600)) {
    auto made = client();
    EXPECT_TRUE(made) << made.error().to_string();
    std::shared_ptr<const inference::InferenceClient> c = *made;
    party::Orchestrator o;
    o.sleep = [](std::chrono::milliseconds, std::stop_token) {};
    party::PartyDispatcherResources r{*pool_, nullptr, [c]() -> HvExpected<party::StreamStarter> { return party::stream_from(c); }, o};
    r.turn_timeout = turn_timeout;
    return std::make_unique<party::PartyDispatcher>(std::move(r));
  }

  base::Receiver<party::PartyEvent> post(party::PartyDispatcher& d, const std::string& text, party::PartyRoundOptions options = {}) {
    auto [tx, rx] = base::make_channel<party::PartyEvent>();
    auto sent = party::send_party_message(db(), party_, text, {}, options, d, std::move(tx));
    EXPECT_TRUE(sent) << sent.error().to_string();
    return std::move(rx);
  }

  // Each agent's answers, as its private thread keeps them.
  int64_t answers(const Seat& s) {
    return count("SELECT COUNT(*) FROM items WHERE conversation_id = '" + s.thread + "' AND role = 'assistant' AND status = 'completed'"
                 " AND type = 'message'");
  }
  static bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 4000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  }
  static std::vector<std::string> failures(const std::vector<party::PartyEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.type == party::PartyEvent::Type::AgentError && !e.will_retry) out.push_back(e.error);
    return out;
  }
  // The texts with "{base}" replaced by the stand-in's address, which a line names.
  static void fill_in_base(std::initializer_list<std::string*> texts, const std::string& base) {
    for (auto* text : texts)
      if (const auto at = text->find("{base}"); at != std::string::npos) text->replace(at, 6, base);
  }
  // The rest of a round's stream.
  static std::vector<party::PartyEvent> drain(base::Receiver<party::PartyEvent>& rx, std::vector<party::PartyEvent> events = {}) {
    while (auto e = rx.recv(std::chrono::seconds(30))) events.push_back(std::move(*e));
    return events;
  }

  std::vector<Seat> seats_;
  std::string observer_;
};

// Every way a provider can go silent: no status line at all; the headers and then nothing; the
// stream begun and then a line end every 250 ms and no event (a trickle of bytes, under a bound of
// 4 s); words and then nothing. Each is told once its bound is over, from when the silent server
// had the request (well before the turn's own limit), naming the provider and where it was asked
// (with the words that came), once: the silent server is asked one time for the message. The
// others answer the message posted meanwhile, and so does the silent one once it answers again.
// The message goes as soon as the silent server has its request: the bound leaves room for it.
TEST_F(SilentSeat, EachWayOfGoingSilentIsToldWithinTheBoundAndAskedOnce) {
  struct Shape {
    std::string name;
    bool headers;  // the status and headers come
    std::string start;
    std::chrono::milliseconds trickle;
    std::string said;  // after "Anthropic at <base>: "
  };
  const std::vector<Shape> shapes = {
      {"no headers", false, "", {}, "no answer within 4 s"},
      {"headers then nothing", true, "", {}, "no answer within 4 s"},
      {"a trickle and no event", true, anthropic_start(), std::chrono::milliseconds(250), "no answer within 4 s"},
      {"words then nothing", true, anthropic_start("Let me look into that"), {}, "stopped sending after 5 words, silent for 4 s"},
  };
  const auto bound = std::chrono::milliseconds(4000);
  // Short of the turn's own limit, which would end the turn with another line.
  const auto ceiling = std::chrono::milliseconds(20'000);
  silence_ = bound;
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    strict_provider::StrictProvider silent;
    if (shape.headers) silent.stall_next(1, shape.start, shape.trickle);
    else silent.hold_next(1);
    seat_three(silent.base());
    // Retries, if any, would be held too: a turn limit well past the bound ends them.
    auto d = dispatcher(std::chrono::seconds(30));
    const std::string line = "Anthropic at " + silent.base() + ": " + shape.said;

    auto first = post(*d, "one");
    ASSERT_TRUE(wait_until([&] { return silent.received().size() == 1; }));
    const auto asked = silent.received().front().at;
    auto second = post(*d, "two");
    // Opus's line on the first message's stream, and when it came.
    std::vector<party::PartyEvent> a;
    std::optional<Clock::time_point> told;
    while (!told) {
      auto e = first.recv(std::chrono::seconds(30));
      ASSERT_TRUE(e) << "no line for the silent seat";
      if (e->type == party::PartyEvent::Type::AgentError && !e->will_retry) told = Clock::now();
      a.push_back(std::move(*e));
    }
    EXPECT_LT(*told - asked, ceiling) << std::chrono::duration_cast<std::chrono::milliseconds>(*told - asked).count() << " ms";
    a = drain(first, std::move(a));
    const auto b = drain(second);
    EXPECT_EQ(failures(a), std::vector<std::string>{line});
    EXPECT_EQ(failures(b), std::vector<std::string>{});
    // The second message reached every seat; the silent one was asked once for each message.
    EXPECT_EQ(answers(seats_[0]), 2);
    EXPECT_EQ(answers(seats_[1]), 2);
    EXPECT_EQ(answers(seats_[2]), 1);
    // Once for each message: the second request, the second message's turn, is the first that
    // carries it.
    const auto asks = silent.received();
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_EQ(asks[0].body.find(": two\""), std::string::npos) << asks[0].body;
    EXPECT_NE(asks[1].body.find(": two\""), std::string::npos) << asks[1].body;
    const auto lines = session_lines_on_disk();
    EXPECT_EQ(std::ranges::count(lines, "Opus \u2014 Could not answer: " + line), 1) << ::testing::PrintToString(lines);
    // The line, stored after the second message, names the first as the one its turn answered.
    const auto items = store::get_items(db(), party_, 1000).value();
    const auto one = std::ranges::find(items, std::optional<std::string>("one"), &store::Item::content);
    const auto told_line = std::ranges::find(items, std::optional<std::string>("Opus \u2014 Could not answer: " + line), &store::Item::content);
    ASSERT_NE(one, items.end());
    ASSERT_NE(told_line, items.end());
    EXPECT_EQ(Json::parse(told_line->metadata.value_or("{}"))["failed_reply"]["answers"], one->id);
    EXPECT_EQ(d->session_count(), 0u);
  }
}

// With Stop while the silent one waits: the stop names it on the first message's stream, and the
// message posted meanwhile still runs, answered by the two that answer; the silent one, still
// silent, ends with its line within its bound. The stop comes once the two have answered, which
// the bound leaves room for.
TEST_F(SilentSeat, AStopWhileTheSilentOneWaitsEndsItsWaveOnly) {
  strict_provider::StrictProvider silent;
  silent.hold_next(100);
  seat_three(silent.base());
  const auto bound = std::chrono::milliseconds(10'000);
  silence_ = bound;
  auto d = dispatcher();
  auto first = post(*d, "one");
  ASSERT_TRUE(wait_until([&] { return silent.held() == 1; }));
  const auto asked = silent.received().front().at;
  while (!(answers(seats_[0]) == 1 && answers(seats_[1]) == 1) && Clock::now() < asked + bound / 2)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(answers(seats_[0]) == 1 && answers(seats_[1]) == 1) << "the two did not answer within half of the silent one's bound";
  auto second = post(*d, "two");
  // The second message is in the session at once, behind the first.
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE conversation_id = '" + party_ + "' AND type = 'message' AND content = 'two'"), 1);
  EXPECT_EQ(answers(seats_[0]), 1);  // it waits for the running wave
  EXPECT_TRUE(d->stop_session(party_));
  const auto a = drain(first);
  const auto b = drain(second);
  ASSERT_GE(a.size(), 2u);
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(a.back().type, party::PartyEvent::Type::RoundCompleted);
  EXPECT_EQ(b.back().type, party::PartyEvent::Type::RoundCompleted);
  const std::string line = "Anthropic at " + silent.base() + ": no answer within 10 s";
  const auto lines = session_lines_on_disk();
  EXPECT_EQ(a[a.size() - 2].note, "Stopped by you: Opus");
  EXPECT_EQ(failures(a), std::vector<std::string>{});
  EXPECT_NE(std::ranges::find(lines, "Stopped by you: Opus"), lines.end()) << ::testing::PrintToString(lines);
  EXPECT_EQ(failures(b), std::vector<std::string>{line});
  EXPECT_EQ(answers(seats_[0]), 2);
  EXPECT_EQ(answers(seats_[1]), 2);
  EXPECT_EQ(answers(seats_[2]), 0);
  EXPECT_EQ(silent.received().size(), 2u);
  EXPECT_EQ(std::ranges::count(lines, "Opus \u2014 Could not answer: " + line), 1) << ::testing::PrintToString(lines);
  EXPECT_EQ(d->session_count(), 0u);
}

// A Messages stream whose answer is one call of share_to_party with `content`, as Anthropic's
// "Streaming Messages" documentation shows a tool use: a tool_use block whose input comes as
// input_json_delta pieces, then the stop reason tool_use.
std::string anthropic_share(const std::string& content) {
  const std::string input = Json{{"content", content}}.dump();
  const auto piece = [](const std::string& json) {
    return "event: content_block_delta\ndata: " +
           Json{{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "input_json_delta"}, {"partial_json", json}}}}.dump() + "\n\n";
  };
  return anthropic_start() +
         "event: content_block_start\ndata: {\"type\": \"content_block_start\", \"index\": 0, \"content_block\": {\"type\": \"tool_use\", "
         "\"id\": \"toolu_01T1x1fJ34qAmk2tNTrN7Up6\", \"name\": \"share_to_party\", \"input\": {}}}\n\n" +
         piece(input.substr(0, 5)) + piece(input.substr(5)) +
         "event: content_block_stop\ndata: {\"type\": \"content_block_stop\", \"index\": 0}\n\n"
         "event: message_delta\ndata: {\"type\": \"message_delta\", \"delta\": {\"stop_reason\": \"tool_use\", \"stop_sequence\": null}, "
         "\"usage\": {\"output_tokens\": 89}}\n\n"
         "event: message_stop\ndata: {\"type\": \"message_stop\"}\n\n";
}

// A seat's post held back for its revision (Ada posted while Opus drafted) is Opus's answer until
// the revision lands. However the revision request ends (stopped, silent past its bound, refused
// with a 500 each time it is tried, cut by Kivo quitting, or never made for the turn limit) the
// post reaches the party once, as drafted, marked not revised and why, and Opus's line leads to
// it; a restart reads the same from the database file.
TEST_F(SilentSeat, ADraftedPostReachesThePartyOnceHoweverItsRevisionEnds) {
  enum class End { Stop, Silent, Refused, Quit, TurnLimit };
  struct Case {
    End end;
    std::string notice;      // the post's mark: "— not revised: <notice>"
    std::string seat_line;   // Opus's line in the session
    std::string round_line;  // the stop's line naming Opus; empty: none
    size_t requests;         // the stand-in was asked this many times
  };
  const std::string drafted = "Its drafted post went to the party as it stood, not revised.";
  const std::string refused = "Anthropic answered 500 Internal Server Error: Internal server error";
  const std::vector<Case> cases = {
      {End::Stop, "Stopped by you", "Opus \u2014 Stopped by you. " + drafted, "Stopped by you: Opus", 2},
      {End::Silent, "Anthropic at {base}: no answer within 10 s", "Opus \u2014 Could not answer: Anthropic at {base}: no answer within 10 s. " + drafted,
       "", 2},
      {End::Refused, refused, "Opus \u2014 Could not answer: " + refused + ". " + drafted, "", 4},
      {End::Quit, "Kivo quit", "Opus \u2014 Kivo quit. " + drafted, "Stopped when Kivo quit: Opus", 2},
      {End::TurnLimit, "Exceeded maximum turns (1)", "Opus \u2014 Could not answer: Exceeded maximum turns (1). " + drafted, "", 1},
  };
  const std::string draft = "Here is my take, drafted before Ada spoke";
  for (auto c : cases) {
    SCOPED_TRACE(c.notice);
    strict_provider::StrictProvider anthropic;
    fill_in_base({&c.notice, &c.seat_line}, anthropic.base());
    ASSERT_NO_FATAL_FAILURE(seat_opus(anthropic.base()));
    // Opus's first answer shares its draft; Ada posts before it comes, so the share is held back
    // and Opus is asked to revise it, a request that then ends as the case says.
    anthropic.answer_next_with(anthropic_share(draft));
    anthropic.before_next([&] {
      EXPECT_TRUE(store::add_message_item(db(), party_, observer_, store::ItemRole::assistant, std::string("Ada's view, posted meanwhile"),
                                          std::nullopt, std::nullopt, std::nullopt));
      anthropic.before_next([&] {
        if (c.end == End::Stop || c.end == End::Silent || c.end == End::Quit) anthropic.hold_next(1);
        if (c.end == End::Refused)
          for (int i = 0; i < 3; ++i) anthropic.refuse_next(strict_provider::anthropic_error(500, "api_error", "Internal server error"));
      });
    });
    // The bound ends only the silent revision; the first answer is whole at once.
    silence_ = c.end == End::Silent ? std::chrono::milliseconds(10'000) : std::chrono::milliseconds(300'000);
    auto d = dispatcher();
    party::PartyRoundOptions options;
    if (c.end == End::TurnLimit) options.max_turns = 1;
    auto first = post(*d, "What do you make of it?", options);
    if (c.end == End::Stop || c.end == End::Quit) {
      ASSERT_TRUE(wait_until([&] { return anthropic.held() == 1; })) << "the revision was never asked";
      if (c.end == End::Stop) EXPECT_TRUE(d->stop_session(party_));
      else d->shutdown();
    }
    const auto events = drain(first);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().type, party::PartyEvent::Type::RoundCompleted);
    EXPECT_EQ(anthropic.received().size(), c.requests);

    // As a restart reads them, from the database file: the post once, marked, and the line to it.
    auto reopened = db::KivoDbPool::open(dir_.path() / "kivo.db");
    ASSERT_TRUE(reopened);
    auto conn = reopened->get();
    ASSERT_TRUE(conn);
    const auto all = store::get_items(*conn, party_, 1000).value();
    std::vector<store::Item> posts;
    for (const auto& item : all)
      if (item.item_type == store::ItemType::message && item.author_id == std::optional<std::string>(seat_)) posts.push_back(item);
    ASSERT_EQ(posts.size(), 1u) << ::testing::PrintToString(session_lines_on_disk());
    EXPECT_EQ(posts[0].content, std::optional<std::string>(draft));
    EXPECT_TRUE(posts[0].include_in_context);
    EXPECT_EQ(Json::parse(posts[0].metadata.value_or("{}"))["not_revised"]["notice"], c.notice);
    const auto line = std::ranges::find(all, std::optional<std::string>(c.seat_line), &store::Item::content);
    ASSERT_NE(line, all.end()) << ::testing::PrintToString(session_lines_on_disk());
    const Json meta = Json::parse(line->metadata.value_or("{}"));
    const Json& leads = meta.contains("stopped_reply") ? meta["stopped_reply"] : meta["failed_reply"];
    EXPECT_EQ(leads["post_id"], posts[0].id);
    EXPECT_EQ(std::ranges::count_if(all, [](const store::Item& i) { return i.item_type == store::ItemType::system && i.author_id.has_value(); }), 1);
    if (!c.round_line.empty()) {
      EXPECT_NE(std::ranges::find(all, std::optional<std::string>(c.round_line), &store::Item::content), all.end());
    }
    // The revision prompt was the only further word to Opus.
    EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE conversation_id = '" + seats_[0].thread + "' AND content LIKE 'You drafted this party post:%'"), 1);
  }
}

// The words a seat had streamed when its turn ended by Stop, by Kivo quitting or by the turn limit
// are kept in its private thread, marked with how the turn ended, and the feed's line for the seat
// leads to them; a restart reads the same from the database file.
TEST_F(SilentSeat, TheWordsOfATurnCutShortAreKeptAndMarkedWithHowItEnded) {
  enum class End { Stop, Quit, TurnLimit };
  struct Case {
    End end;
    std::string notice;       // under the words: "Cut short — <notice>"
    std::string seat_line;    // the seat's line in the session
    std::string round_line;   // the stop's line naming the seat; empty: none
  };
  const std::vector<Case> cases = {
      {End::Stop, "Stopped by you", "Opus \u2014 Stopped by you", "Stopped by you: Opus"},
      {End::Quit, "Kivo quit", "Opus \u2014 Kivo quit", "Stopped when Kivo quit: Opus"},
      {End::TurnLimit, "Anthropic at {base}: Turn timed out after 10 s", "Opus \u2014 Could not answer: Anthropic at {base}: Turn timed out after 10 s",
       ""},
  };
  const std::string words = "Half of an answer";
  for (auto c : cases) {
    SCOPED_TRACE(c.notice);
    strict_provider::StrictProvider silent;
    // The turn limit's line names the provider and where it was asked, as every failure line does.
    fill_in_base({&c.notice, &c.seat_line}, silent.base());
    silent.stall_next(1, anthropic_start(words));
    seat_three(silent.base());
    silence_ = std::chrono::milliseconds(60'000);  // the end below comes first
    // The limit is every seat's: it leaves the two others room to answer first.
    auto d = dispatcher(std::chrono::seconds(c.end == End::TurnLimit ? 10 : 600));
    auto first = post(*d, "one");
    // The words reached the party's stream.
    std::vector<party::PartyEvent> a;
    while (std::ranges::none_of(a, [&](const party::PartyEvent& e) { return e.type == party::PartyEvent::Type::TextDelta && e.text == words; })) {
      auto e = first.recv(std::chrono::seconds(30));
      ASSERT_TRUE(e) << "the words never came";
      a.push_back(std::move(*e));
    }
    ASSERT_TRUE(wait_until([&] { return answers(seats_[0]) == 1 && answers(seats_[1]) == 1; }));
    if (c.end == End::Stop) {
      EXPECT_TRUE(d->stop_session(party_));
    }
    if (c.end == End::Quit) d->shutdown();
    a = drain(first, std::move(a));

    // As a restart reads them: the words and the lines, from the database file.
    auto reopened = db::KivoDbPool::open(dir_.path() / "kivo.db");
    ASSERT_TRUE(reopened);
    auto conn = reopened->get();
    ASSERT_TRUE(conn);
    const auto kept = store::get_items(*conn, seats_[2].thread, 100).value();
    const auto item = std::ranges::find(kept, std::optional<std::string>(words), &store::Item::content);
    ASSERT_NE(item, kept.end()) << "the words were not kept";
    EXPECT_EQ(item->status, std::optional<std::string>("incomplete"));
    EXPECT_EQ(Json::parse(item->metadata.value_or("{}"))["stopped_early"]["notice"], c.notice);
    const auto all = store::get_items(*conn, party_, 1000).value();
    const auto line = std::ranges::find(all, std::optional<std::string>(c.seat_line), &store::Item::content);
    ASSERT_NE(line, all.end()) << ::testing::PrintToString(session_lines_on_disk());
    const Json meta = Json::parse(line->metadata.value_or("{}"));
    const Json& leads = meta.contains("stopped_reply") ? meta["stopped_reply"] : meta["failed_reply"];
    EXPECT_EQ(leads["item_id"], item->id);
    EXPECT_EQ(leads["conversation_id"], seats_[2].thread);
    EXPECT_EQ(leads["role"], "participant");
    if (!c.round_line.empty()) {
      EXPECT_NE(std::ranges::find(all, std::optional<std::string>(c.round_line), &store::Item::content), all.end());
    }
    // The others' answers stand whole.
    EXPECT_EQ(answers(seats_[0]), 1);
    EXPECT_EQ(answers(seats_[1]), 1);
  }
}

}  // namespace

}  // namespace core_party_test
