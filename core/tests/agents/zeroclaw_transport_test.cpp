// ZeroClaw's transport through the harness manager against a gateway that follows the real one's
// source: a turn streams text and tool events and ends with its usage, a seat's next turn resumes
// its session, the gateway's refusals come back in its words, a request for approval is answered
// over the chat socket, an interrupt ends the turn as aborted, and a gateway that does not answer
// is started from the program and waited for.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/core.h>
#include <fstream>
#include <thread>

#include "../party/party_test_support.hpp"
#include "core/agents/harness_link.hpp"
#include "core/agents/zeroclaw_transport.hpp"
#include "core/credentials/store.hpp"
#include "core/db/harness/harnesses.hpp"
#include "core/harness_manager/manager.hpp"
#include "core/harness_manager/zeroclaw.hpp"
#include "core/party/approvals.hpp"
#include "core/party/dispatcher.hpp"
#include "core/party/events.hpp"
#include "core/party/fanout.hpp"
#include "core/party/format.hpp"
#include "core/party/session.hpp"
#include "testing/fake_zeroclaw_gateway.hpp"
#include "testing/free_port.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

namespace core_agents_test {

namespace {

using namespace kivo::transport;
using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::FakeZeroClawGateway;
namespace fs = std::filesystem;

constexpr const char* kToken = "zc_0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

struct Collected {
  std::vector<TransportEvent> events;
  std::string text;
  std::optional<Completed> completed;
  std::optional<Error> error;
};

Collected collect(EventStream& s) {
  Collected c;
  while (true) {
    auto e = s.next(Millis(10'000));
    if (!e || !*e) break;
    c.events.push_back(**e);
    if (auto* d = std::get_if<TextDelta>(&**e)) c.text += d->text;
    if (auto* d = std::get_if<Completed>(&**e)) c.completed = *d;
    if (auto* d = std::get_if<Error>(&**e)) c.error = *d;
  }
  return c;
}

class ZeroClawChat : public party_test::PartyDb {
 protected:
  void SetUp() override {
    PartyDb::SetUp();
    env_.set("ZEROCLAW_CONFIG_DIR", config_dir_.path().c_str());
    write_config("schema_version = 3\n\n[agents.zed]\nmodel_provider = \"anthropic.default\"\n\n[agents.ada]\nmodel_provider = \"anthropic.default\"\n");
  }
  void TearDown() override {
    if (manager_) manager_->shutdown();
    PartyDb::TearDown();
  }
  void write_config(const std::string& text) { std::ofstream(config_dir_ / "config.toml") << text; }
  // The harness row and a manager over it; `launch`: the fake program as the gateway's command.
  void start_manager(uint16_t port, bool launch = false) {
    sql("INSERT INTO harnesses (id, name, binary_name, transport) VALUES ('zeroclaw', 'ZeroClaw', 'zeroclaw', 'zeroclaw-gateway');"
        "INSERT INTO harness_transport_config (id, host, port, launch_command) VALUES ('zeroclaw', '127.0.0.1', " +
        std::to_string(port) + ", " + (launch ? "'zeroclaw gateway'" : "NULL") + ");");
    if (launch)
      sql("UPDATE harnesses SET configured_binary_path = '" +
          (fs::path(KIVO_BINARY_DIR) / "testing/programs/fake_zeroclaw/bin/zeroclaw").string() + "' WHERE id = 'zeroclaw';");
    kivo::harness_manager::ConnectionSettings s;
    s.launch_wait = 30s;
    s.credentials = store_;
    s.agent_alias = [this](const std::string&) { return alias_; };
    auto m = kivo::harness_manager::HarnessManager::create(*pool_, s);
    ASSERT_TRUE(m) << m.error().to_string();
    manager_ = *m;
  }
  // Ada, the party's agent, is of the shipped kind: a model, and ZeroClaw as her harness.
  void seat_ada() {
    sql("INSERT INTO compute_providers (id, name) VALUES ('anthropic', 'Anthropic');"
        "INSERT INTO compute_access_modes (id, provider_id, name, api_format) VALUES ('anthropic-api', 'anthropic', 'api', 'Messages');"
        "UPDATE compute_providers SET active_mode_id = 'anthropic-api' WHERE id = 'anthropic';"
        "INSERT INTO models (id, provider, family, display_name, capabilities) VALUES ('claude-v1', 'anthropic', 'claude', 'Claude', '{}');"
        "INSERT INTO model_catalog (model_version_id, provider_id, api_model_id) VALUES ('claude-v1', 'anthropic', 'claude-sonnet-4-5');"
        "UPDATE agents SET provider_id = 'anthropic', model_id = 'claude-v1', harness_id = 'zeroclaw' WHERE id = 'a-ada';");
  }
  void store_token(const std::string& token) { ASSERT_TRUE(store_->set(kivo::db::harness::gateway_token_key("zeroclaw"), token)); }
  kivo::db::HarnessDefinition definition(uint16_t port) const {
    kivo::db::HarnessDefinition d;
    d.id = "zeroclaw";
    d.transport = "zeroclaw-gateway";
    d.transport_config = kivo::db::HarnessTransportConfig{"zeroclaw", "127.0.0.1", port, {}, {}, {}};
    return d;
  }
  std::unique_ptr<Transport> transport(uint16_t port) {
    auto t = create_for_harness(definition(port), connections_of(manager_));
    EXPECT_TRUE(t) << (t ? "" : t.error().message);
    return t ? std::move(*t) : nullptr;
  }
  std::vector<json> frames(const FakeZeroClawGateway& g, const std::string& type) {
    std::vector<json> out;
    for (const auto& f : g.received())
      if (auto v = json::parse(f); v.value("type", "") == type) out.push_back(v);
    return out;
  }

  testing_support::ScopedEnv env_;
  testing_support::TempDir config_dir_;
  std::shared_ptr<kivo::credentials::MemoryCredentialStore> store_ = std::make_shared<kivo::credentials::MemoryCredentialStore>();
  std::optional<std::string> alias_ = "ada";
  std::shared_ptr<kivo::harness_manager::HarnessManager> manager_;
};

TEST_F(ZeroClawChat, ATurnStreamsTextAndToolsAndEndsWithItsUsage) {
  FakeZeroClawGateway gateway({"zed", "ada"}, std::nullopt);
  gateway.add_token(kToken);
  gateway.set_script([](const std::string& content, const std::string&, size_t) {
    FakeZeroClawGateway::Turn t;
    t.thinking = true;
    t.chunks = {"Hello ", "from ", content};
    t.tool = true;
    t.input_tokens = 40;
    t.output_tokens = 9;
    t.cost_usd = 0.5;
    return t;
  });
  start_manager(gateway.port());
  store_token(kToken);
  auto t = transport(gateway.port());
  ASSERT_TRUE(t);
  auto s = t->invoke({.prompt = "ZeroClaw", .participant_id = "Seat_1"});
  ASSERT_TRUE(s) << s.error().message;
  const Collected c = collect(**s);
  ASSERT_FALSE(c.error) << c.error->message;
  EXPECT_EQ(c.text, "Hello from ZeroClaw");
  EXPECT_TRUE(std::holds_alternative<ReasoningContent>(c.events.front()));
  bool started = false, finished = false;
  for (const auto& e : c.events) {
    if (auto* x = std::get_if<ToolCallStarted>(&e)) started = x->tool_name == "shell" && x->input == R"({"command":"ls"})";
    if (auto* x = std::get_if<ToolCallCompleted>(&e)) finished = x->tool_name == "shell" && x->output == "README.md\nsrc";
  }
  EXPECT_TRUE(started);
  EXPECT_TRUE(finished);
  ASSERT_TRUE(c.completed && c.completed->stats);
  EXPECT_EQ(c.completed->stats->input_tokens, 40u);
  EXPECT_EQ(c.completed->stats->output_tokens, 9u);
  EXPECT_EQ(c.completed->stats->cost_usd, 0.5);
  // The chat names the chosen agent and the seat's session; the token travels in a header only.
  const auto requests = gateway.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back(), "GET /ws/chat?agent=ada&session_id=kivo-seat_1");
  const auto sent = frames(gateway, "message");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["content"], "ZeroClaw");
  EXPECT_TRUE(t->shutdown());
}

// The dispatcher makes a transport per turn: the seat's session id brings the gateway's
// conversation back.
TEST_F(ZeroClawChat, ASecondTurnOfTheSeatKeepsItsSession) {
  FakeZeroClawGateway gateway({"ada"}, std::nullopt);
  gateway.add_token(kToken);
  start_manager(gateway.port());
  store_token(kToken);
  std::vector<std::string> replies;
  for (int turn = 0; turn < 2; ++turn) {
    auto t = transport(gateway.port());
    ASSERT_TRUE(t);
    auto s = t->invoke({.prompt = "hi", .participant_id = "p-7"});
    ASSERT_TRUE(s) << s.error().message;
    const Collected c = collect(**s);
    ASSERT_FALSE(c.error) << c.error->message;
    replies.push_back(c.text);
    EXPECT_EQ(dynamic_cast<ZeroClawTransport&>(*t).session_id(), "kivo-p-7");
  }
  EXPECT_EQ(replies, (std::vector<std::string>{"Reply 1 in kivo-p-7", "Reply 2 in kivo-p-7"}));
}

// What the gateway refuses, and what Kivo lacks, said in words the person can act on.
TEST_F(ZeroClawChat, RefusalsAndGapsAreSaidInWords) {
  FakeZeroClawGateway gateway({"ada"}, std::nullopt);
  gateway.add_token(kToken);
  gateway.set_script([](const std::string& content, const std::string&, size_t) {
    FakeZeroClawGateway::Turn t;
    if (content == "fail") t.error_message = "model_provider anthropic: model not found";
    return t;
  });
  start_manager(gateway.port());
  struct Case {
    const char* name;
    std::optional<std::string> token;
    std::optional<std::string> alias;
    std::string config;
    std::string prompt;
    std::vector<std::string> said;
  } cases[] = {
      {"wrong token", "zc_wrong", "ada", "", "hi",
       {"HTTP 401", "Unauthorized: provide Authorization header, Sec-WebSocket-Protocol bearer, or ?token= query param", "pair it again"}},
      {"no token", std::nullopt, "ada", "", "hi", {"Kivo holds no token", "Attic > Harness > ZeroClaw"}},
      {"unknown agent", kToken, "nobody", "", "hi", {"HTTP 400", "Unknown agent `nobody` — no [agents.nobody] entry configured."}},
      {"no agent anywhere", kToken, std::nullopt, "schema_version = 3\n", "hi",
       {"set the agent in the ZeroClaw agent's Harness tab", "[agents.<alias>]", "config.toml"}},
      {"gateway error", kToken, "ada", "", "fail", {"model_provider anthropic: model not found (PROVIDER_ERROR)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store_->remove(kivo::db::harness::gateway_token_key("zeroclaw")));
    if (c.token) store_token(*c.token);
    alias_ = c.alias;
    if (!c.config.empty()) write_config(c.config);
    auto t = transport(gateway.port());
    ASSERT_TRUE(t);
    auto s = t->invoke({.prompt = c.prompt, .participant_id = "p"});
    std::string message;
    if (!s) {
      message = s.error().message;
    } else {
      const Collected got = collect(**s);
      ASSERT_TRUE(got.error);
      message = got.error->message;
    }
    for (const auto& words : c.said) EXPECT_NE(message.find(words), std::string::npos) << message;
    EXPECT_EQ(message.find("zc_wrong"), std::string::npos) << "a token is never shown";
  }
}

// The request is shown to the party side as the shared shape, and its answer (from another thread
// than the reader's) reaches the gateway, which then runs the tool.
TEST_F(ZeroClawChat, AnApprovalRequestIsAnsweredOverTheChatSocket) {
  FakeZeroClawGateway gateway({"ada"}, std::nullopt);
  gateway.add_token(kToken);
  gateway.set_script([](const std::string&, const std::string&, size_t) {
    FakeZeroClawGateway::Turn t;
    t.chunks = {"Listing. "};
    t.tool = true;
    t.approval = true;
    t.approval_timeout_secs = 90;
    return t;
  });
  start_manager(gateway.port());
  store_token(kToken);
  auto t = transport(gateway.port());
  ASSERT_TRUE(t);
  auto s = t->invoke({.prompt = "list", .participant_id = "p"});
  ASSERT_TRUE(s) << s.error().message;
  std::optional<ApprovalRequested> asked;
  while (!asked) {
    auto e = (*s)->next(Millis(10'000));
    ASSERT_TRUE(e && *e);
    ASSERT_FALSE(std::holds_alternative<Error>(**e));
    if (auto* a = std::get_if<ApprovalRequested>(&**e)) asked = *a;
  }
  EXPECT_EQ(asked->tool_name, "shell");
  EXPECT_EQ(asked->description, "command=ls");
  EXPECT_FALSE(asked->request_id.empty());
  EXPECT_EQ(asked->choices, (std::vector<ApprovalDecision>{ApprovalDecision::AllowOnce, ApprovalDecision::Deny, ApprovalDecision::AllowAlways}));
  EXPECT_EQ(asked->program_timeout, std::chrono::milliseconds(90'000));
  std::thread answer([&] { EXPECT_TRUE(t->answer_approval(asked->request_id, ApprovalDecision::AllowAlways)); });
  const Collected rest = collect(**s);
  answer.join();
  ASSERT_FALSE(rest.error) << rest.error->message;
  ASSERT_TRUE(rest.completed);
  EXPECT_EQ(gateway.approval_answers(), (std::vector<std::string>{"always"}));
  const auto answers = frames(gateway, "approval_response");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["request_id"], asked->request_id);
  bool ran = false;
  for (const auto& e : rest.events)
    if (auto* x = std::get_if<ToolCallCompleted>(&e)) ran = x->output == "README.md\nsrc";
  EXPECT_TRUE(ran);
  EXPECT_FALSE(t->answer_approval("", ApprovalDecision::Deny));
}

TEST_F(ZeroClawChat, AnInterruptEndsTheTurnAsAborted) {
  FakeZeroClawGateway gateway({"ada"}, std::nullopt);
  gateway.add_token(kToken);
  gateway.set_script([](const std::string&, const std::string&, size_t) {
    FakeZeroClawGateway::Turn t;
    t.chunks = {"Working on it"};
    t.hang = true;
    return t;
  });
  start_manager(gateway.port());
  store_token(kToken);
  auto t = transport(gateway.port());
  ASSERT_TRUE(t);
  auto s = t->invoke({.prompt = "long", .participant_id = "p"});
  ASSERT_TRUE(s) << s.error().message;
  auto first = (*s)->next(Millis(10'000));
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(std::get<TextDelta>(**first).text, "Working on it");
  EXPECT_TRUE(t->interrupt());
  const Collected rest = collect(**s);
  ASSERT_TRUE(rest.error);
  EXPECT_EQ(rest.error->message, "ZeroClaw's gateway aborted the turn");
  EXPECT_EQ(gateway.aborted_sessions(), (std::vector<std::string>{"kivo-p"}));
  const auto requests = gateway.requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), "POST /api/sessions/kivo-p/abort"), requests.end());
}

// Without a choice in Kivo the first agent of ZeroClaw's own configuration answers, in the file's
// order (the folder named by ZEROCLAW_CONFIG_DIR, as the program reads it).
TEST_F(ZeroClawChat, WithoutAChoiceTheFirstAgentOfItsConfigurationAnswers) {
  write_config("schema_version = 3\n\n[agents.zed]\nmodel_provider = \"a.b\"\n\n[agents.ada]\nmodel_provider = \"a.b\"\n\n[agents.zed.memory]\nbackend = \"none\"\n");
  EXPECT_EQ(kivo::harness_manager::zeroclaw::config_path(), config_dir_ / "config.toml");
  EXPECT_EQ(kivo::harness_manager::zeroclaw::agent_aliases(config_dir_ / "config.toml"), (std::vector<std::string>{"zed", "ada"}));
  EXPECT_TRUE(kivo::harness_manager::zeroclaw::agent_aliases(config_dir_ / "missing.toml").empty());
  FakeZeroClawGateway gateway({"zed", "ada"}, std::nullopt);
  gateway.add_token(kToken);
  alias_ = std::nullopt;
  start_manager(gateway.port());
  store_token(kToken);
  auto t = transport(gateway.port());
  ASSERT_TRUE(t);
  auto s = t->invoke({.prompt = "hi", .participant_id = "p"});
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_FALSE(collect(**s).error);
  EXPECT_EQ(gateway.requests().back(), "GET /ws/chat?agent=zed&session_id=kivo-p");
}

// Nothing answers /health at the gateway's port: the turn starts the program (`zeroclaw gateway`,
// which binds the port of its configuration) and waits for it.
TEST_F(ZeroClawChat, AGatewayThatDoesNotAnswerIsStartedAndWaitedFor) {
  const uint16_t port = testing_support::free_port();
  write_config(fmt::format("schema_version = 3\n\n[gateway]\nport = {}\n\n[agents.ada]\nmodel_provider = \"a.b\"\n", port));
  env_.set("FAKE_ZEROCLAW_TOKEN", kToken);
  ASSERT_FALSE(kivo::harness_manager::zeroclaw::gateway_answers("127.0.0.1", port));
  start_manager(port, true);
  store_token(kToken);
  auto t = transport(port);
  ASSERT_TRUE(t);
  auto s = t->invoke({.prompt = "hi", .participant_id = "p"});
  ASSERT_TRUE(s) << s.error().message;
  const Collected c = collect(**s);
  ASSERT_FALSE(c.error) << c.error->message;
  EXPECT_EQ(c.text, "Reply 1 in kivo-p");
  EXPECT_EQ(manager_->get_status("zeroclaw")->state, "connected");
  EXPECT_TRUE(kivo::harness_manager::zeroclaw::gateway_answers("127.0.0.1", port));
  // Ending the manager ends the program it started.
  manager_->shutdown();
  EXPECT_TRUE(testing_support::eventually([&] { return !kivo::harness_manager::zeroclaw::gateway_answers("127.0.0.1", port); }, 10s));
}

// A launch command naming another program, or no program found, is said, and nothing waits.
TEST_F(ZeroClawChat, AGatewayThatCannotBeStartedSaysWhy) {
  const uint16_t port = testing_support::free_port();
  start_manager(port);
  store_token(kToken);
  auto t = transport(port);
  ASSERT_TRUE(t);
  auto s = t->invoke({.prompt = "hi", .participant_id = "p"});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, fmt::format("ZeroClaw's gateway does not answer at 127.0.0.1:{}", port));
  EXPECT_EQ(manager_->get_status("zeroclaw")->state, "error");
}

// A party turn of the shipped kind of ZeroClaw agent: the dispatcher's transport streams the
// gateway's text into the party and the turn ends done; the seat's session is the gateway's.
TEST_F(ZeroClawChat, APartyTurnOfAZeroClawAgentStreamsItsReply) {
  FakeZeroClawGateway gateway({"ada"}, std::nullopt);
  gateway.add_token(kToken);
  gateway.set_script([](const std::string&, const std::string& session, size_t) {
    FakeZeroClawGateway::Turn t;
    t.chunks = {"Hello ", "from ", session};
    t.tool = true;
    return t;
  });
  start_manager(gateway.port());
  store_token(kToken);
  seat_ada();
  kivo::party::PartyDispatcherResources r{*pool_, nullptr, [] { return kivo::HvExpected<kivo::party::StreamStarter>(kivo::party::StreamStarter{}); }, {}};
  r.harness_connections = connections_of(manager_);
  auto invocations = kivo::party::fanout_user_message(db(), party_, "say hi", {}, kivo::party::formats::resolve("forum"));
  ASSERT_TRUE(invocations);
  auto ada = std::ranges::find(*invocations, std::string("a-ada"), &kivo::party::Invocation::agent_id);
  ASSERT_NE(ada, invocations->end());
  auto [tx, rx] = base::make_channel<kivo::party::PartyEvent>();
  auto state = kivo::party::session_state_from_db(db(), party_);
  ASSERT_TRUE(state);
  kivo::party::run_dispatch(*ada, party_, r, {}, *state, tx, kivo::party::PartyRoundOptions{}, {});
  std::string streamed;
  bool tool = false, done = false;
  while (auto e = rx.try_recv()) {
    ASSERT_NE(e->type, kivo::party::PartyEvent::Type::AgentError) << e->to_json();
    if (e->type == kivo::party::PartyEvent::Type::TextDelta) streamed += e->text;
    if (e->type == kivo::party::PartyEvent::Type::ToolExecuted) tool = e->tool_name == "shell";
    if (e->type == kivo::party::PartyEvent::Type::AgentDone) done = true;
  }
  EXPECT_EQ(streamed, "Hello from kivo-" + ada_);
  EXPECT_TRUE(tool);
  EXPECT_TRUE(done);
}

// In a party turn the gateway's request for approval becomes the party's card; the user's answer
// through the party reaches the gateway as its word, and a card left unanswered is refused when the
// bounded wait ends.
TEST_F(ZeroClawChat, APartyTurnShowsTheGatewaysRequestAndAnswersIt) {
  using kivo::party::PartyEvent;
  FakeZeroClawGateway gateway({"ada"}, std::nullopt);
  gateway.add_token(kToken);
  gateway.set_script([](const std::string&, const std::string&, size_t) {
    FakeZeroClawGateway::Turn t;
    t.chunks = {"Listing. "};
    t.tool = true;
    t.approval = true;
    t.approval_timeout_secs = 90;
    return t;
  });
  start_manager(gateway.port());
  store_token(kToken);
  seat_ada();
  auto desk = std::make_shared<kivo::party::ApprovalDesk>();
  struct Case {
    std::optional<ApprovalDecision> answer;  // none: the card is left to its wait
    std::string gateway_word, decision, decided_by, tool_output;
  } cases[] = {
      {ApprovalDecision::AllowOnce, "approve", "allow_once", "user", "README.md\nsrc"},
      {ApprovalDecision::Deny, "deny", "deny", "user", "Denied by operator"},
      {std::nullopt, "deny", "deny", "timeout", "Denied by operator"},
  };
  std::vector<std::string> words;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decided_by + " " + c.decision);
    kivo::party::PartyDispatcherResources r{*pool_, nullptr, [] { return kivo::HvExpected<kivo::party::StreamStarter>(kivo::party::StreamStarter{}); }, {}};
    r.harness_connections = connections_of(manager_);
    r.approvals = desk;
    r.approval_wait = 1s;
    if (c.answer) r.approval_wait = 60s;
    auto invocations = kivo::party::fanout_user_message(db(), party_, "list the files", {}, kivo::party::formats::resolve("forum"));
    ASSERT_TRUE(invocations);
    auto ada = std::ranges::find(*invocations, std::string("a-ada"), &kivo::party::Invocation::agent_id);
    ASSERT_NE(ada, invocations->end());
    auto state = kivo::party::session_state_from_db(db(), party_);
    ASSERT_TRUE(state);
    auto [tx, rx] = base::make_channel<PartyEvent>();
    std::jthread turn([&, sender = std::move(tx), invocation = *ada, st = *state]() mutable {
      kivo::party::run_dispatch(invocation, party_, r, {}, st, sender, kivo::party::PartyRoundOptions{}, {});
    });
    std::vector<json> asked, resolved;
    std::string tool_output;
    bool done = false;
    while (auto e = rx.recv(30s)) {
      ASSERT_NE(e->type, PartyEvent::Type::AgentError) << e->to_json();
      const json j = json::parse(e->to_json());
      if (e->type == PartyEvent::Type::ApprovalRequested) {
        asked.push_back(j);
        if (c.answer) {
          EXPECT_TRUE(desk->answer(j.value("approval_id", ""), *c.answer));
        }
      }
      if (e->type == PartyEvent::Type::ApprovalResolved) resolved.push_back(j);
      if (e->type == PartyEvent::Type::ToolExecuted) tool_output = e->output;
      if (e->type == PartyEvent::Type::AgentDone) done = true;
    }
    turn.join();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].value("agent_id", ""), "a-ada");
    EXPECT_EQ(asked[0].value("tool_name", ""), "shell");
    EXPECT_EQ(asked[0].value("description", ""), "command=ls");
    // The gateway's summary names no command or path: "allow always" would grant the whole tool.
    EXPECT_EQ(asked[0]["choices"], (json{"allow_once", "deny"}));
    EXPECT_EQ(asked[0].value("wait_ms", 0), c.answer ? 60'000 : 1'000);
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_EQ(resolved[0].value("approval_id", ""), asked[0].value("approval_id", ""));
    EXPECT_EQ(resolved[0].value("decision", ""), c.decision);
    EXPECT_EQ(resolved[0].value("decided_by", ""), c.decided_by);
    words.push_back(c.gateway_word);
    EXPECT_EQ(gateway.approval_answers(), words);
    EXPECT_EQ(tool_output, c.tool_output);
    EXPECT_TRUE(done);
    EXPECT_EQ(desk->waiting(), 0u);
  }
}

// Pairing trades the one-time code for the token the gateway hands out once, keeps it in the
// credential store only after the gateway took it, and says a refusal in the gateway's words.
TEST(ZeroClawPairing, TheCodeIsTradedForATokenTheGatewayTakes) {
  namespace zc = kivo::harness_manager::zeroclaw;
  FakeZeroClawGateway gateway({"ada"}, std::string("482913"));
  kivo::credentials::MemoryCredentialStore store;
  const std::string key = kivo::db::harness::gateway_token_key("zeroclaw");
  auto wrong = zc::pair("127.0.0.1", gateway.port(), "111111", store, key);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "Pairing failed (HTTP 403): Invalid pairing code");
  EXPECT_EQ(store.get(key).value(), std::nullopt);
  auto paired = zc::pair("127.0.0.1", gateway.port(), " 482913 ", store, key);
  ASSERT_TRUE(paired) << paired.error();
  ASSERT_EQ(gateway.issued_tokens().size(), 1u);
  const std::string token = gateway.issued_tokens()[0];
  EXPECT_TRUE(token.starts_with("zc_"));
  EXPECT_EQ(store.get(key).value(), token);
  EXPECT_EQ(zc::token_refusal("127.0.0.1", gateway.port(), token), std::nullopt);
  const auto refused = zc::token_refusal("127.0.0.1", gateway.port(), "zc_other");
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "ZeroClaw's gateway refused the token (HTTP 401): Unauthorized — pair first via POST /pair, then send "
                      "Authorization: Bearer <token>");
  // The code is spent.
  auto again = zc::pair("127.0.0.1", gateway.port(), "482913", store, key);
  ASSERT_FALSE(again);
  EXPECT_EQ(store.get(key).value(), token);
  gateway.stop();
  auto gone = zc::pair("127.0.0.1", gateway.port(), "482913", store, key);
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().find("does not answer"), std::string::npos) << gone.error();
}

TEST(ZeroClawFrames, MappedAsTheGatewaySendsThem) {
  struct Case {
    json frame;
    bool text_seen;
    std::optional<TransportEvent> event;
    std::optional<TransportEvent> pending;
  } cases[] = {
      {{{"type", "session_start"}, {"session_id", "s"}, {"resumed", false}, {"message_count", 0}}, false, std::nullopt, std::nullopt},
      {{{"type", "chunk"}, {"content", "hi"}}, false, TextDelta{"hi"}, std::nullopt},
      {{{"type", "chunk"}, {"content", ""}}, false, std::nullopt, std::nullopt},
      {{{"type", "thinking"}, {"content", "hmm"}}, false, ReasoningContent{"hmm"}, std::nullopt},
      {{{"type", "tool_call"}, {"id", "c"}, {"name", "file_read"}, {"args", {{"path", "a"}}}}, false,
       ToolCallStarted{"file_read", "c", R"({"path":"a"})"}, std::nullopt},
      {{{"type", "tool_result"}, {"id", "c"}, {"name", "file_read"}, {"output", "text"}}, false, ToolCallCompleted{"file_read", "c", "text"},
       std::nullopt},
      {{{"type", "done"}, {"full_response", "hi"}, {"input_tokens", 3}, {"output_tokens", 1}, {"cost_usd", nullptr}}, true,
       Completed{TransportStats{3, 1, std::nullopt, std::nullopt}}, std::nullopt},
      {{{"type", "done"}, {"full_response", "whole"}, {"input_tokens", nullptr}, {"output_tokens", nullptr}}, false, TextDelta{"whole"},
       Completed{}},
      {{{"type", "aborted"}}, false, Error{"ZeroClaw's gateway aborted the turn", false}, std::nullopt},
      {{{"type", "error"}, {"message", "Invalid API key"}, {"code", "AUTH_ERROR"}}, false, Error{"Invalid API key (AUTH_ERROR)", false},
       std::nullopt},
      {{{"type", "error"}, {"message", "Invalid JSON"}}, false, Error{"Invalid JSON", false}, std::nullopt},
      {{{"type", "history_trimmed"}, {"dropped_messages", 4}}, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<TransportEvent> pending;
    EXPECT_EQ(zeroclaw_detail::map_frame(c.frame, c.text_seen, pending), c.event) << c.frame.dump();
    EXPECT_EQ(pending, c.pending) << c.frame.dump();
  }
  EXPECT_EQ(zeroclaw_session_id(std::string("Seat 1/x")), "kivo-seat-1-x");
  EXPECT_EQ(zeroclaw_session_id(std::nullopt), "kivo");
}

}  // namespace

}  // namespace core_agents_test
