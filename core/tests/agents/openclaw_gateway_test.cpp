// The OpenClaw transport through the harness manager's real WebSocket connection to a gateway that
// follows the real one's protocol: runs of several seats at once get their own replies and
// sessions, the final answer ends a run with its usage, and a cancelled party turn aborts its run.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <set>
#include <thread>

#include "../party/party_test_support.hpp"
#include "core/agents/harness_link.hpp"
#include "core/agents/ws_transports.hpp"
#include "core/credentials/store.hpp"
#include "core/harness_manager/manager.hpp"
#include "core/party/dispatcher.hpp"
#include "core/party/events.hpp"
#include "core/party/fanout.hpp"
#include "core/party/format.hpp"
#include "core/party/session.hpp"
#include "testing/fake_openclaw_gateway.hpp"
#include "testing/wait.hpp"

namespace core_agents_test {

namespace {

using namespace kivo::transport;
using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::FakeOpenClawGateway;

// Joins a party database, a fake gateway and a real harness manager connected to it. Both tests
// take their transports from that one connection and then check the frames the gateway recorded.
class GatewayRuns : public party_test::PartyDb {
 protected:
  void SetUp() override {
    PartyDb::SetUp();
    // The rows must be in place before connect("g") looks the harness up. The protocol column
    // holds the same word gateway_ is constructed with, and definition() repeats these values.
    sql("INSERT INTO harnesses (id, name, binary_name, transport) VALUES ('g', 'G', 'openclaw', 'gateway-api');"
        "INSERT INTO harness_transport_config (id, host, port, protocol) VALUES ('g', '127.0.0.1', " +
        std::to_string(gateway_.port()) + ", 'tok');");
    kivo::harness_manager::ConnectionSettings s;
    s.connect_timeout = 5s;
    s.handshake_timeout = 10s;
    // Credentials are kept in memory, so the test stays away from the user's real store.
    s.credentials = std::make_shared<kivo::credentials::MemoryCredentialStore>();
    // The pool comes from PartyDb, so the base SetUp has to run first.
    auto m = kivo::harness_manager::HarnessManager::create(*pool_, s);
    ASSERT_TRUE(m) << m.error().to_string();
    manager_ = *m;
    auto c = manager_->connect("g");
    ASSERT_TRUE(c) << c.error().to_string();
  }
  void TearDown() override {
    // manager_ is null if SetUp failed before assigning it, and TearDown runs even then. The
    // manager works on the database pool, so it is shut down before the base class tears the
    // database down.
    if (manager_) manager_->shutdown();
    PartyDb::TearDown();
  }
  // Returns the frames the gateway received for one method, in the order it lists them. Frames
  // without a method, such as plain answers, fall back to "" and are left out.
  std::vector<json> requests(const std::string& method) {
    std::vector<json> out;
    for (const auto& f : gateway_.received())
      if (auto v = json::parse(f); v.value("method", "") == method) out.push_back(v);
    return out;
  }
  kivo::db::HarnessDefinition definition() const {
    kivo::db::HarnessDefinition d;
    d.id = "g";
    d.transport = "gateway-api";
    d.transport_config = kivo::db::HarnessTransportConfig{"g", "127.0.0.1", gateway_.port(), "tok", {}, {}};
    return d;
  }

  // Built with the fixture, so its port is known when SetUp writes the rows. Members are destroyed
  // in reverse order, so the manager reference goes before the gateway.
  FakeOpenClawGateway gateway_{"tok"};
  std::shared_ptr<kivo::harness_manager::HarnessManager> manager_;
};

TEST_F(GatewayRuns, ConcurrentSeatsGetTheirOwnRunsAndSessions) {
  gateway_.set_reply([](const std::string& m) { return "reply to " + m; }, 3, 50ms);
  auto conn = connections_of(manager_);
  std::string replies[3];
  std::optional<TransportStats> stats[3];
  std::vector<std::thread> ts;
  for (int i = 0; i < 3; ++i) {
    // Each thread makes its own transport over the shared connection and writes just the elements
    // at its own index, so the arrays need no lock. They are read after the joins.
    ts.emplace_back([&, i] {
      auto t = OpenClawTransport::create(definition(), conn);
      ASSERT_TRUE(t);
      // Prompt and participant both carry the index, so a reply or session that reached the wrong
      // seat shows up in the comparisons below.
      auto s = (*t)->invoke({.prompt = "p" + std::to_string(i), .participant_id = "Seat_" + std::to_string(i)});
      ASSERT_TRUE(s) << s.error().message;
      // There are two ways out: a failed next(), such as a wait longer than ten seconds, ends the
      // loop condition, and an empty event marks the end of the stream. A run that stops early is
      // caught later by its missing stats.
      while (auto e = (*s)->next(Millis(10'000))) {
        if (!*e) break;
        // The reply is built from the deltas alone, so a lost or repeated piece changes the final
        // text.
        if (auto* d = std::get_if<TextDelta>(&**e)) replies[i] += d->text;
        if (auto* c = std::get_if<Completed>(&**e)) stats[i] = c->stats;
        ASSERT_FALSE(std::holds_alternative<Error>(**e)) << std::get<Error>(**e).message;
      }
      s->reset();
      EXPECT_TRUE((*t)->shutdown());
    });
  }
  for (auto& t : ts) t.join();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(replies[i], "reply to p" + std::to_string(i));
    ASSERT_TRUE(stats[i]);
    EXPECT_EQ(stats[i]->input_tokens, 12u);
    EXPECT_EQ(stats[i]->output_tokens, 3u);
    EXPECT_EQ(stats[i]->duration_ms, 42u);
  }
  // Sets collapse duplicates, so three keys means that no two runs shared one.
  std::set<std::string> keys, sessions;
  for (const auto& r : requests("agent")) {
    keys.insert(r["params"]["idempotencyKey"].get<std::string>());
    sessions.insert(r["params"]["sessionKey"].get<std::string>());
  }
  EXPECT_EQ(keys.size(), 3u);
  // The participant id is lowered to build the session key: "Seat_0" becomes
  // "agent:main:kivo-seat_0".
  EXPECT_EQ(sessions, (std::set<std::string>{"agent:main:kivo-seat_0", "agent:main:kivo-seat_1", "agent:main:kivo-seat_2"}));
}

// Messages as the gateway sends them (its dist/ tool and assistant events, and the run's final
// answers); the lifecycle only narrates, the final answer ends the run.
TEST(OpenClawMessages, MappedFromTheirDataAndFinalAnswer) {
  // Wraps data in the envelope shared by the gateway's agent events, so the rows below show just
  // the stream and its fields.
  auto ev = [](const char* stream, json data) {
    return json{{"type", "event"}, {"event", "agent"}, {"payload", {{"runId", "r"}, {"stream", stream}, {"data", std::move(data)}}}};
  };
  // An assistant event carries the whole text so far and the new part; using the delta avoids
  // repeating "hello", and an empty delta gives nothing. An "accepted" answer is not final, so it
  // gives no event. A final "ok" completes the run, with default stats if no result is attached.
  // Any other row with a final status or a refused request becomes an Error, built from status and
  // summary or taken from the gateway's message.
  struct Case {
    json message;
    std::optional<TransportEvent> event;
  } cases[] = {
      {ev("assistant", {{"text", "hello from"}, {"delta", " from"}}), TextDelta{" from"}},
      {ev("assistant", {{"text", "x"}, {"delta", ""}}), std::nullopt},
      {ev("tool", {{"phase", "start"}, {"name", "read"}, {"toolCallId", "c1"}, {"args", {{"path", "a"}}}}),
       ToolCallStarted{"read", "c1", R"({"path":"a"})"}},
      {ev("tool", {{"phase", "update"}, {"name", "read"}, {"toolCallId", "c1"}}), std::nullopt},
      {ev("tool", {{"phase", "result"}, {"name", "read"}, {"toolCallId", "c1"}, {"result", "text"}, {"isError", false}}),
       ToolCallCompleted{"read", "c1", "text"}},
      {ev("lifecycle", {{"phase", "end"}, {"aborted", false}}), std::nullopt},
      {ev("lifecycle", {{"phase", "error"}, {"error", "This operation was aborted"}}), std::nullopt},
      {json{{"type", "res"}, {"id", "x"}, {"ok", true}, {"payload", {{"runId", "r"}, {"status", "accepted"}}}}, std::nullopt},
      {json{{"type", "res"}, {"id", "x"}, {"ok", true}, {"payload", {{"runId", "r"}, {"status", "ok"}, {"result", {{"meta", {{"durationMs", 7}, {"agentMeta", {{"usage", {{"input", 5}, {"output", 2}}}}}}}}}}}},
       Completed{TransportStats{5, 2, 7, std::nullopt}}},
      {json{{"type", "res"}, {"id", "x"}, {"ok", true}, {"payload", {{"runId", "r"}, {"status", "ok"}}}}, Completed{}},
      {json{{"type", "res"}, {"id", "x"}, {"ok", true}, {"payload", {{"runId", "r"}, {"status", "timeout"}, {"summary", "aborted"}}}},
       Error{"OpenClaw run ended with status timeout: aborted", false}},
      {json{{"type", "res"}, {"id", "x"}, {"ok", false}, {"error", {{"code", "INVALID_REQUEST"}, {"message", "missing scope: operator.write"}}}},
       Error{"missing scope: operator.write", false}},
  };
  for (const auto& c : cases) EXPECT_EQ(ws_detail::map_openclaw_message(c.message), c.event) << c.message.dump();
}

// A party turn of an OpenClaw agent that is cancelled mid-run asks the gateway to abort that run, in
// the seat's session.
TEST_F(GatewayRuns, ACancelledPartyTurnAbortsItsRun) {
  // The stop below must arrive while this reply is still being sent; a finished run would leave
  // nothing to abort.
  gateway_.set_reply([](const std::string&) { return std::string(200, 'x'); }, 200, 100ms);
  // A harness agent still names a model; the gateway's own configuration decides what it calls.
  sql("INSERT INTO compute_providers (id, name) VALUES ('openai', 'OpenAI');"
      "INSERT INTO compute_access_modes (id, provider_id, name, api_format) VALUES ('openai-api', 'openai', 'api', 'Responses');"
      "UPDATE compute_providers SET active_mode_id = 'openai-api' WHERE id = 'openai';"
      "INSERT INTO models (id, provider, family, display_name, capabilities) VALUES ('gpt-v1', 'openai', 'gpt', 'GPT', '{}');"
      "INSERT INTO model_catalog (model_version_id, provider_id, api_model_id) VALUES ('gpt-v1', 'openai', 'gpt-5');"
      "UPDATE agents SET provider_id = 'openai', model_id = 'gpt-v1', harness_id = 'g' WHERE id = 'a-ada';");
  // The model stream starter is empty, so the text awaited below has to come through the harness
  // connections set on the next line.
  kivo::party::PartyDispatcherResources r{*pool_, nullptr, [] { return kivo::HvExpected<kivo::party::StreamStarter>(kivo::party::StreamStarter{}); }, {}};
  r.harness_connections = connections_of(manager_);
  auto invocations = kivo::party::fanout_user_message(db(), party_, "say hi", {}, kivo::party::formats::resolve("forum"));
  ASSERT_TRUE(invocations);
  // The message fans out into several possible invocations; the test drives just the one whose
  // agent was moved to harness "g" above.
  auto ada = std::ranges::find(*invocations, std::string("a-ada"), &kivo::party::Invocation::agent_id);
  ASSERT_NE(ada, invocations->end());
  auto [tx, rx] = base::make_channel<kivo::party::PartyEvent>();
  auto state = kivo::party::session_state_from_db(db(), party_);
  ASSERT_TRUE(state);
  std::stop_source stop;
  // The token comes from stop and not from the jthread's own source, so cancelling goes through
  // stop.request_stop(). If an ASSERT returns early, the jthread's destructor still joins, and the
  // locals captured by reference stay alive until then because they were declared first.
  std::jthread turn([&] { kivo::party::run_dispatch(*ada, party_, r, {}, *state, tx, kivo::party::PartyRoundOptions{}, stop.get_token()); });
  bool streaming = false;
  // Waits for the first text, which proves that the gateway has started the run; stopping sooner
  // might cancel a turn that has nothing to abort yet. An agent error fails the test at once, with
  // the event as its message.
  while (auto e = rx.recv(20s)) {
    ASSERT_NE(e->type, kivo::party::PartyEvent::Type::AgentError) << e->to_json();
    if (e->type == kivo::party::PartyEvent::Type::TextDelta) {
      streaming = true;
      break;
    }
  }
  ASSERT_TRUE(streaming);
  stop.request_stop();
  // The dispatch has returned once this join completes, so the turn reacted to the stop and did
  // not hang.
  turn.join();
  // The abort travels over the socket and may reach the gateway after the turn has returned, so
  // its arrival is polled for.
  ASSERT_TRUE(testing_support::eventually([&] { return !requests("sessions.abort").empty(); }, 10s));
  const auto run = requests("agent").at(0);
  const auto abort = requests("sessions.abort").at(0);
  // The idempotency key sent with the agent request doubles as the run id, so the abort must name
  // that same value.
  EXPECT_EQ(abort["params"]["runId"], run["params"]["idempotencyKey"]);
  // The two methods name the session differently, sessionKey when starting and key when aborting,
  // but the value must be the same.
  EXPECT_EQ(abort["params"]["key"], run["params"]["sessionKey"]);
  EXPECT_EQ(abort["params"]["key"], "agent:main:kivo-" + ada_);
}

}  // namespace

}  // namespace core_agents_test
