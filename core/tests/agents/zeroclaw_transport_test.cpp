// ZeroClaw's transport through the harness manager against a gateway that follows the real one's
// source: a turn streams text and tool events and ends with its usage, a seat's next turn resumes
// its session, the gateway's refusals come back in its words, a request for approval is answered
// over the chat socket, an interrupt ends the turn as aborted (and a Stop before the gateway can
// abort closes the socket), a gateway that does not answer is started from the program (on the
// port of its configuration or the one the user typed) and waited for, a launch that ends early
// says why, pairing switched off, a path prefix, TLS, a gateway with and without session
// persistence (and one that lost the session), "always" across turns and within one (and none for
// a command cut short), the code a launched gateway printed and how long it is offered, the hint
// for a new code, host forms and port 0, the environment's overrides, the gateway's refusals of a
// socket, a restart after a configuration change, and the sessions as the user lives with them: a
// stopped or failed turn not sent again, a deleted message gone from the gateway, one turn of a seat
// at a time, no party post skipped, and the instructions held once.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <csignal>
#include <pwd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fmt/core.h>
#include <fstream>
#include <mutex>
#include <functional>
#include <sstream>
#include <thread>

#include "base/http_client.hpp"
#include "base/process.hpp"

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
#include "core/party/flow.hpp"
#include "core/party/seat.hpp"
#include "core/party/format.hpp"
#include "core/party/session.hpp"
#include "testing/fake_zeroclaw_gateway.hpp"
#include "testing/free_port.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_certificate.hpp"
#include "testing/wait.hpp"

namespace core_agents_test {

namespace {

using namespace kivo::transport;
using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::FakeZeroClawGateway;
namespace fs = std::filesystem;

// The gateway on this machine's loopback at `port`.
kivo::harness_manager::zeroclaw::Gateway at(int port) {
  kivo::harness_manager::zeroclaw::Gateway g;
  g.port = port;
  return g;
}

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

// Runs the ZeroClaw stand-in program with `words` (after its name): what it printed.
std::string run_program(const std::vector<std::string>& words) {
  base::ProcessOptions o;
  o.argv = {(fs::path(KIVO_BINARY_DIR) / "testing/programs/fake_zeroclaw/bin/zeroclaw").string()};
  o.argv.insert(o.argv.end(), words.begin(), words.end());
  o.stdout_mode = base::Stdio::Pipe;
  auto p = base::Process::spawn(o);
  EXPECT_TRUE(p);
  if (!p) return {};
  std::string out;
  char buf[512];
  for (ssize_t n; (n = ::read(p->stdout_fd(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  EXPECT_TRUE(p->wait_for(10s));
  return out;
}

std::vector<std::string> words_of(const std::string& command) {
  std::istringstream in(command);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

bool has_ipv6_loopback() {
  std::ifstream in("/proc/net/if_inet6");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("00000000000000000000000000000001")) return true;
  return false;
}

class ZeroClawChat : public party_test::PartyDb {
 protected:
  void SetUp() override {
    PartyDb::SetUp();
    env_.set("ZEROCLAW_CONFIG_DIR", config_dir_.path().c_str());
    // A launched gateway's output file is in the cache folder: this test's own.
    env_.set("XDG_CACHE_HOME", (config_dir_ / "cache").c_str());
    write_config("schema_version = 3\n\n[agents.zed]\nmodel_provider = \"anthropic.default\"\n\n[agents.ada]\nmodel_provider = \"anthropic.default\"\n");
  }
  void TearDown() override {
    if (manager_) manager_->shutdown();
    PartyDb::TearDown();
  }
  void write_config(const std::string& text) { std::ofstream(config_dir_ / "config.toml") << text; }
  // The harness row and a manager over it; `launch`: the fake program with this command.
  // `users_port`: the row's port is one the user typed (else the catalog's, and ZeroClaw's
  // configuration says where the gateway listens).
  void start_manager(uint16_t port, bool launch = false, bool users_port = true, const std::string& command = "zeroclaw gateway") {
    sql("INSERT INTO harnesses (id, name, binary_name, transport) VALUES ('zeroclaw', 'ZeroClaw', 'zeroclaw', 'zeroclaw-gateway');"
        "INSERT INTO harness_transport_config (id, host, port, launch_command) VALUES ('zeroclaw', '127.0.0.1', " +
        std::to_string(port) + ", " + (launch ? "'" + command + "'" : "NULL") + ");");
    if (users_port) sql("INSERT INTO harness_transport_origin (id, origin) VALUES ('zeroclaw', 'user');");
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
  // A fresh harness row and manager, the ones before gone.
  void restart_manager(uint16_t port, bool launch = false, bool users_port = true) {
    if (manager_) manager_->shutdown();
    manager_.reset();
    sql("DELETE FROM harness_transport_origin; DELETE FROM harness_transport_config; DELETE FROM harnesses;");
    start_manager(port, launch, users_port);
  }
  // The same for a seated Ada, who keeps ZeroClaw as her harness.
  void restart_manager_for_ada(uint16_t port, bool launch = false, bool users_port = true) {
    sql("UPDATE agents SET harness_id = NULL WHERE id = 'a-ada';");
    restart_manager(port, launch, users_port);
    sql("UPDATE agents SET harness_id = 'zeroclaw' WHERE id = 'a-ada';");
  }
  // The gateway Kivo launches (the fake program) listens on `port` and keeps its sessions; Kivo's
  // token is the one it takes, and a turn whose message holds "[wait]" streams "Half of it." and
  // waits for its end.
  void launch_waiting_gateway_at(uint16_t port) {
    write_config(fmt::format("schema_version = 3\n\n[gateway]\nport = {}\nsession_persistence = true\n\n[agents.ada]\nmodel_provider = \"a.b\"\n", port));
    env_.set("FAKE_ZEROCLAW_TOKEN", kToken);
    env_.set("FAKE_ZEROCLAW_WORDS_THEN_WAIT", "Half of it.");
  }
  fs::path launched_sessions_file() const { return config_dir_ / "data" / "sessions.json"; }
  // Every message the launched gateway's session store holds, of every session.
  std::vector<FakeZeroClawGateway::Message> launched_sessions() const {
    std::ifstream file(launched_sessions_file());
    const json sessions = json::parse(file, nullptr, false);
    EXPECT_TRUE(sessions.is_object()) << "no sessions stored";
    std::vector<FakeZeroClawGateway::Message> all;
    if (!sessions.is_object()) return all;
    for (const auto& [id, messages] : sessions.items())
      for (const auto& m : messages) all.push_back({m.value("role", ""), m.value("content", "")});
    return all;
  }
  // The reply to one turn "hi" of seat "p", the harness row naming `port` (a failure fails the test).
  std::string reply_to_hi(uint16_t port) {
    auto t = transport(port);
    if (!t) return {};
    auto s = t->invoke({.prompt = "hi", .participant_id = "p"});
    EXPECT_TRUE(s) << (s ? "" : s.error().message);
    if (!s) return {};
    const Collected got = collect(**s);
    EXPECT_FALSE(got.error) << (got.error ? got.error->message : "");
    return got.text;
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
  // Seat "p"'s turn "long" through a transport for the harness row at `port`, read to its first event.
  struct RunningTurn {
    std::unique_ptr<Transport> transport;
    std::unique_ptr<EventStream> stream;
    std::optional<TransportEvent> first;
  };
  void start_long_turn(uint16_t port, RunningTurn& turn) {
    turn.transport = transport(port);
    ASSERT_TRUE(turn.transport);
    auto s = turn.transport->invoke({.prompt = "long", .participant_id = "p"});
    ASSERT_TRUE(s) << s.error().message;
    turn.stream = std::move(*s);
    auto first = turn.stream->next(Millis(10'000));
    ASSERT_TRUE(first && *first);
    turn.first = **first;
  }
  // One party turn of Ada for the user's `message`, to its end: every event it sent, as JSON. Each
  // approval card is answered with `answer` through `desk` (none: left to its wait).
  std::vector<json> party_turn(const std::string& message, const std::shared_ptr<kivo::party::ApprovalDesk>& desk = nullptr,
                               std::optional<ApprovalDecision> answer = std::nullopt) {
    return party_turn(message, desk, [answer](const json&) { return answer; });
  }
  // The same, each card answered as `answer_of` says for it.
  std::vector<json> party_turn(const std::string& message, const std::shared_ptr<kivo::party::ApprovalDesk>& desk,
                               const std::function<std::optional<ApprovalDecision>(const json&)>& answer_of) {
    using kivo::party::PartyEvent;
    kivo::party::PartyDispatcherResources r = resources();
    r.approvals = desk;
    // As the user posts in the party: the post, and its copy in each seat's thread naming it.
    std::optional<std::string> post;
    if (posts_in_party_) {
      auto added = kivo::db::party::add_message_item(db(), party_, self_, kivo::db::party::ItemRole::user, message, std::nullopt,
                                                     std::nullopt, std::nullopt);
      EXPECT_TRUE(added);
      if (added) post = added->id;
    }
    auto invocations = kivo::party::fanout_user_message(db(), party_, message, {}, kivo::party::formats::resolve("forum"), post);
    EXPECT_TRUE(invocations);
    if (!invocations) return {};
    auto ada = std::ranges::find(*invocations, std::string("a-ada"), &kivo::party::Invocation::agent_id);
    EXPECT_NE(ada, invocations->end());
    if (ada == invocations->end()) return {};
    auto state = kivo::party::session_state_from_db(db(), party_);
    EXPECT_TRUE(state);
    auto [tx, rx] = base::make_channel<PartyEvent>();
    std::stop_source stop;
    std::jthread turn([&, sender = std::move(tx), invocation = *ada, st = *state]() mutable {
      kivo::party::run_dispatch(invocation, party_, r, {}, st, sender, kivo::party::PartyRoundOptions{}, stop.get_token());
    });
    std::vector<json> out;
    while (auto e = rx.recv(30s)) {
      const json j = json::parse(e->to_json());
      if (e->type == PartyEvent::Type::ApprovalRequested && desk)
        if (auto answer = answer_of(j)) desk->answer(j.value("approval_id", ""), *answer);
      if (on_event_) on_event_(j, stop);
      out.push_back(j);
    }
    return out;
  }
  // The user posts `message` in the party, and `d` runs a round of Ada's turn for it: `events` has
  // the round's events.
  void submit_round(kivo::party::PartyDispatcher& d, const std::string& message, base::Receiver<kivo::party::PartyEvent>& events) {
    auto post = kivo::db::party::add_message_item(db(), party_, self_, kivo::db::party::ItemRole::user, message, std::nullopt, std::nullopt,
                                                  std::nullopt);
    ASSERT_TRUE(post);
    auto invocations = kivo::party::fanout_user_message(db(), party_, message, {}, kivo::party::formats::resolve("forum"), post->id);
    ASSERT_TRUE(invocations);
    auto ada = std::ranges::find(*invocations, std::string("a-ada"), &kivo::party::Invocation::agent_id);
    ASSERT_NE(ada, invocations->end());
    auto [tx, rx] = base::make_channel<kivo::party::PartyEvent>();
    d.submit(party_, {*ada}, *kivo::party::session_state_from_db(db(), party_), std::move(tx), kivo::party::PartyRoundOptions{}, "");
    events = std::move(rx);
  }
  // The resources of Ada's turns: this test's harness manager, and one seat register for all.
  kivo::party::PartyDispatcherResources resources() {
    kivo::party::PartyDispatcherResources r{*pool_, nullptr, [] { return kivo::HvExpected<kivo::party::StreamStarter>(kivo::party::StreamStarter{}); }, {}};
    r.harness_connections = connections_of(manager_);
    r.approval_wait = 60s;
    r.turn_timeout = turn_timeout_;
    r.seat_turns = seat_turns_;
    return r;
  }
  // The user's private message to Ada, answered in her thread: every event, as JSON.
  std::vector<json> private_turn(const std::string& message) {
    auto [tx, rx] = base::make_channel<kivo::party::PartyEvent>();
    std::jthread turn([&, sender = std::move(tx)]() mutable {
      auto done = kivo::party::invoke_in_private({}, party_, "a-ada", message, {}, resources(), std::move(sender), {});
      EXPECT_TRUE(done) << (done ? "" : done.error().to_string());
    });
    std::vector<json> out;
    while (auto e = rx.recv(30s)) {
      out.push_back(json::parse(e->to_json()));
      if (on_private_event_) on_private_event_(out.back());
    }
    return out;
  }
  // A manager over `gateway`, which takes Kivo's token, and Ada seated with ZeroClaw.
  void seat_ada_at(FakeZeroClawGateway& gateway) {
    gateway.add_token(kToken);
    start_manager(gateway.port());
    store_token(kToken);
    seat_ada();
  }
  // Every turn of `gateway` goes as `turn`; it takes Kivo's token, and a manager is over it.
  void serve_turns(FakeZeroClawGateway& gateway, const FakeZeroClawGateway::Turn& turn) {
    gateway.add_token(kToken);
    gateway.set_script([turn](const std::string&, const std::string&, size_t) { return turn; });
    start_manager(gateway.port());
    store_token(kToken);
  }
  // The newest copy of the user's `text` in Ada's private thread (none: "").
  std::string seat_copy_of(const std::string& text) {
    auto id = db().conn().query_value<std::string>(
        "SELECT id FROM items WHERE content = ? AND conversation_id != ? AND conversation_id IN "
        "(SELECT conversation_id FROM conversation_participants WHERE agent_id = 'a-ada') ORDER BY created_at DESC, rowid DESC LIMIT 1",
        text, party_);
    return id && *id ? **id : std::string();
  }
  void post_as_bob(const std::string& text) {
    kivo::db::party::NewItem post;
    post.conversation_id = party_;
    post.author_id = bob_;
    post.role = kivo::db::party::ItemRole::assistant;
    post.content = text;
    ASSERT_TRUE(kivo::db::party::add_item(db(), post));
  }
  // ZeroClaw's configuration for Ada with session persistence on or off, and the stand-in's settings
  // to match.
  FakeZeroClawGateway::Options with_persistence(bool persistence) {
    write_config(fmt::format("schema_version = 3\n\n[gateway]\nsession_persistence = {}\n\n[agents.ada]\nmodel_provider = \"a.b\"\n",
                             persistence));
    FakeZeroClawGateway::Options options;
    options.session_persistence = persistence;
    return options;
  }
  // Bob posts in the party, the user asks Ada, Bob posts again, the user asks again: what the
  // gateway was sent each time, and what its agent held of the seat's session then.
  void two_turns_after_a_post(bool persistence) {
    FakeZeroClawGateway gateway({"ada"}, std::nullopt, 0, with_persistence(persistence));
    gateway.add_token(kToken);
    gateway.set_script([&](const std::string&, const std::string&, size_t) {
      FakeZeroClawGateway::Turn t;
      t.chunks = {"Noted."};
      return t;
    });
    start_manager(gateway.port());
    store_token(kToken);
    seat_ada();
    post_as_bob("The launch code is tangerine.");
    for (const auto& e : party_turn("first question")) ASSERT_NE(e.value("type", ""), "agent_error") << e.dump();
    post_as_bob("The rocket is red.");
    for (const auto& e : party_turn("second question")) ASSERT_NE(e.value("type", ""), "agent_error") << e.dump();
    const auto got = gateway.messages();
    ASSERT_EQ(got.size(), 2u);
    for (const char* text : {"tangerine", "first question"}) EXPECT_NE(got[0].content.find(text), std::string::npos) << got[0].content;
    const std::string& second = got[1].content;
    // What is new reaches the seat either way.
    for (const char* text : {"second question", "The rocket is red."}) EXPECT_NE(second.find(text), std::string::npos) << second;
    if (persistence) {
      // The gateway resumed the session: its agent holds the first turn, which is not sent again.
      ASSERT_EQ(got[1].history.size(), 2u);
      EXPECT_NE(got[1].history[0].content.find("first question"), std::string::npos);
      EXPECT_EQ(got[1].history[1], (FakeZeroClawGateway::Message{"assistant", "Noted."}));
      for (const char* held : {"first question", "tangerine", "Noted."}) EXPECT_EQ(second.find(held), std::string::npos) << held << " in " << second;
    } else {
      // Nothing held: the second socket's agent starts empty and is sent the whole of it.
      EXPECT_TRUE(got[1].history.empty());
      for (const char* text : {"first question", "tangerine", "Noted."}) EXPECT_NE(second.find(text), std::string::npos) << second;
    }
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
  // Told each event of a party turn, with the turn's stop.
  std::function<void(const json&, std::stop_source&)> on_event_;
  std::function<void(const json&)> on_private_event_;  // told each event of a private turn
  std::chrono::seconds turn_timeout_{600};
  std::shared_ptr<kivo::party::SeatTurns> seat_turns_ = std::make_shared<kivo::party::SeatTurns>();
  bool posts_in_party_ = false;  // party_turn posts the message in the party too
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
  EXPECT_EQ(asked->description, "command: ls");
  EXPECT_FALSE(asked->request_id.empty());
  EXPECT_EQ(asked->choices, (std::vector<ApprovalDecision>{ApprovalDecision::AllowOnce, ApprovalDecision::Deny, ApprovalDecision::AllowAlways}));
  EXPECT_EQ(asked->program_timeout, std::chrono::milliseconds(90'000));
  std::thread answer([&] { EXPECT_TRUE(t->answer_approval(asked->request_id, ApprovalDecision::AllowAlways)); });
  const Collected rest = collect(**s);
  answer.join();
  ASSERT_FALSE(rest.error) << rest.error->message;
  ASSERT_TRUE(rest.completed);
  // Kivo keeps "always" as its own grant; the gateway's would allow every command.
  EXPECT_EQ(gateway.approval_answers(), (std::vector<std::string>{"approve"}));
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
  serve_turns(gateway, {.chunks = {"Working on it"}, .hang = true});
  RunningTurn turn;
  ASSERT_NO_FATAL_FAILURE(start_long_turn(gateway.port(), turn));
  EXPECT_EQ(std::get<TextDelta>(*turn.first).text, "Working on it");
  EXPECT_TRUE(turn.transport->interrupt());
  const Collected rest = collect(*turn.stream);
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
  ASSERT_FALSE(kivo::harness_manager::zeroclaw::gateway_answers(at(port)));
  start_manager(port, true, false);
  store_token(kToken);
  auto t = transport(port);
  ASSERT_TRUE(t);
  auto s = t->invoke({.prompt = "hi", .participant_id = "p"});
  ASSERT_TRUE(s) << s.error().message;
  const Collected c = collect(**s);
  ASSERT_FALSE(c.error) << c.error->message;
  EXPECT_EQ(c.text, "Reply 1 in kivo-p");
  EXPECT_EQ(manager_->get_status("zeroclaw")->state, "connected");
  EXPECT_TRUE(kivo::harness_manager::zeroclaw::gateway_answers(at(port)));
  // Ending the manager ends the program it started.
  manager_->shutdown();
  EXPECT_TRUE(testing_support::eventually([&] { return !kivo::harness_manager::zeroclaw::gateway_answers(at(port)); }, 10s));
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
      {ApprovalDecision::Deny, "deny", "deny", "user", "Denied by user."},
      {std::nullopt, "deny", "deny", "timeout", "Denied by user."},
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
    EXPECT_EQ(asked[0].value("description", ""), "command: ls");
    EXPECT_EQ(asked[0]["choices"], (json{"allow_once", "deny", "allow_always"}));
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
  auto wrong = zc::pair(at(gateway.port()), "111111", store, key);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), fmt::format("Pairing failed (HTTP 403): Invalid pairing code. The gateway takes only its current code, and only "
                                       "once: this one is mistyped, spent (a code pairs one client) or replaced by a newer one; `zeroclaw "
                                       "gateway get-paircode --new --port {}` gives a new one.",
                                       gateway.port()));
  EXPECT_EQ(store.get(key).value(), std::nullopt);
  auto paired = zc::pair(at(gateway.port()), " 482913 ", store, key);
  ASSERT_TRUE(paired) << paired.error();
  ASSERT_EQ(gateway.issued_tokens().size(), 1u);
  const std::string token = gateway.issued_tokens()[0];
  EXPECT_TRUE(token.starts_with("zc_"));
  EXPECT_EQ(store.get(key).value(), token);
  EXPECT_EQ(zc::token_refusal(at(gateway.port()), token), std::nullopt);
  const auto refused = zc::token_refusal(at(gateway.port()), "zc_other");
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "ZeroClaw's gateway refused the token (HTTP 401): Unauthorized — pair first via POST /pair, then send "
                      "Authorization: Bearer <token>");
  // The code is spent.
  auto again = zc::pair(at(gateway.port()), "482913", store, key);
  ASSERT_FALSE(again);
  EXPECT_EQ(store.get(key).value(), token);
  gateway.stop();
  auto gone = zc::pair(at(gateway.port()), "482913", store, key);
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().find("does not answer"), std::string::npos) << gone.error();
}

// `stored`: whether the gateway has stored the turn once the frame came (ws.rs process_chat_message
// stores a turn as it ends: 1247-1290, 1333-1336, 1440-1446), which the frames of a running turn
// and the refusals before one do not say.
TEST(ZeroClawFrames, MappedAsTheGatewaySendsThem) {
  struct Case {
    json frame;
    bool text_seen;
    std::optional<TransportEvent> event;
    std::optional<TransportEvent> pending;
    bool stored = false;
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
       Completed{TransportStats{3, 1, std::nullopt, std::nullopt}}, std::nullopt, true},
      {{{"type", "done"}, {"full_response", "whole"}, {"input_tokens", nullptr}, {"output_tokens", nullptr}}, false, TextDelta{"whole"},
       Completed{}, true},
      {{{"type", "aborted"}}, false, Error{"ZeroClaw's gateway aborted the turn", false}, std::nullopt, true},
      {{{"type", "error"}, {"message", "Invalid API key"}, {"code", "AUTH_ERROR"}}, false, Error{"Invalid API key (AUTH_ERROR)", false},
       std::nullopt, true},
      {{{"type", "error"}, {"message", "Timed out waiting for session gw_kivo"}, {"code", "SESSION_QUEUE_TIMEOUT"}}, false,
       Error{"Timed out waiting for session gw_kivo (SESSION_QUEUE_TIMEOUT)", false}, std::nullopt},
      {{{"type", "error"}, {"message", "Invalid JSON"}}, false, Error{"Invalid JSON", false}, std::nullopt},
      {{{"type", "history_trimmed"}, {"dropped_messages", 4}}, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<TransportEvent> pending;
    EXPECT_EQ(zeroclaw_detail::map_frame(c.frame, c.text_seen, pending), c.event) << c.frame.dump();
    EXPECT_EQ(pending, c.pending) << c.frame.dump();
    EXPECT_EQ(zeroclaw_detail::turn_stored(c.frame), c.stored) << c.frame.dump();
  }
  EXPECT_EQ(zeroclaw_session_id(std::string("Seat 1/x")), "kivo-seat-1-x");
  EXPECT_EQ(zeroclaw_session_id(std::nullopt), "kivo");
}


// Where the gateway listens decides where Kivo goes: the port of ZeroClaw's configuration when
// the user set none (a bare `zeroclaw gateway` binds it), and the port the user typed in the panel
// otherwise, passed to the gateway Kivo starts as `zeroclaw gateway start --port N`.
TEST_F(ZeroClawChat, AGatewayOnItsConfigurationsPortAndOneLaunchedOnThePanelsPortBothAnswer) {
  namespace zc = kivo::harness_manager::zeroclaw;
  struct Case {
    const char* name;
    bool users_port;
  } cases[] = {{"the configuration's port", false}, {"the panel's port", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t config_port = testing_support::free_port();
    uint16_t row_port = testing_support::free_port();
    if (row_port == config_port) row_port = testing_support::free_port();
    write_config(fmt::format("schema_version = 3\n\n[gateway]\nport = {}\n\n[agents.ada]\nmodel_provider = \"a.b\"\n", config_port));
    env_.set("FAKE_ZEROCLAW_TOKEN", kToken);
    sql("DELETE FROM harness_transport_origin; DELETE FROM harness_transport_config; DELETE FROM harnesses;");
    start_manager(row_port, true, c.users_port);
    store_token(kToken);
    const uint16_t listens = c.users_port ? row_port : config_port;
    EXPECT_EQ(manager_->zeroclaw_gateway("zeroclaw")->port, listens);
    // Both gateways keep the sessions in the same data folder: the second resumes the first's.
    EXPECT_EQ(reply_to_hi(row_port), c.users_port ? "Reply 2 in kivo-p" : "Reply 1 in kivo-p");
    EXPECT_TRUE(zc::gateway_answers(at(listens)));
    EXPECT_FALSE(zc::gateway_answers(at(c.users_port ? config_port : row_port)));
    // Ending the manager ends the program it started.
    manager_->shutdown();
    EXPECT_TRUE(testing_support::eventually([&] { return !zc::gateway_answers(at(listens)); }, 10s));
    manager_.reset();
  }
}

// A loopback port this test holds while it lives: bound only, or listening too (and never taking a
// connection). Its port is 0 when it could not be had.
struct HeldPort {
  explicit HeldPort(bool listening) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && (!listening || ::listen(fd, 16) == 0) &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  ~HeldPort() {
    if (fd >= 0) ::close(fd);
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  int fd;
  uint16_t port = 0;
};

// A launched gateway that ends before it answers: its own last words say why.
TEST_F(ZeroClawChat, ALaunchThatEndsEarlySaysWhy) {
  // Something holds the port without listening on it (a listener would count as something there,
  // and nothing would be started), so the gateway cannot bind it.
  const HeldPort taken(false);
  ASSERT_NE(taken.port, 0);
  const uint16_t busy = taken.port;
  const uint16_t free = testing_support::free_port();
  struct Case {
    const char* name;
    uint16_t port;
    std::string command;
    std::string said;
  } cases[] = {
      {"port taken", busy, "zeroclaw gateway", "Error: Address already in use (os error 98)"},
      {"bare gateway takes no flags", free, "zeroclaw gateway --verbose", "error: unexpected argument '--verbose' found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM harness_transport_origin; DELETE FROM harness_transport_config; DELETE FROM harnesses;");
    start_manager(c.port, true, true, c.command);
    store_token(kToken);
    auto t = transport(c.port);
    ASSERT_TRUE(t);
    auto s = t->invoke({.prompt = "hi", .participant_id = "p"});
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message.find(fmt::format("ZeroClaw's gateway does not answer at 127.0.0.1:{}; the launched ", c.port)),
              std::string::npos)
        << s.error().message;
    EXPECT_NE(s.error().message.find("before it answered:\n"), std::string::npos) << s.error().message;
    EXPECT_NE(s.error().message.find(c.said), std::string::npos) << s.error().message;
    manager_->shutdown();
    manager_.reset();
  }
}

// Something listens on the gateway's port and never takes a connection: something is there all
// the same, so no gateway is started over it, and the words say what holds the port.
TEST_F(ZeroClawChat, AListenerThatDoesNotAnswerGetsNoGatewayStartedOverIt) {
  const HeldPort taken(true);
  ASSERT_NE(taken.port, 0);
  const uint16_t busy = taken.port;
  start_manager(busy, true, true, "zeroclaw gateway");
  store_token(kToken);
  auto t = transport(busy);
  ASSERT_TRUE(t);
  auto s = t->invoke({.prompt = "hi", .participant_id = "p"});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, fmt::format("ZeroClaw's gateway does not answer at 127.0.0.1:{0}: Kivo could not tell who runs the program "
                                           "listening on 127.0.0.1:{0} (it closed the connection, or did not take it, before the system "
                                           "could say); nothing was sent to it. Stop it, or give ZeroClaw another port",
                                           busy));
  manager_->shutdown();
}

// The gateway answers the abort "no_active_response" until the socket's agent is built (the first
// seconds of every turn, since each turn has a socket of its own): Stop then closes the socket,
// which ends the turn there too. The build goes on, and the turn begins cancelled: its message is
// stored as interrupted, so the gateway holds the turn.
TEST_F(ZeroClawChat, StopInTheFirstSecondOfATurnEndsIt) {
  FakeZeroClawGateway gateway({"ada"}, std::nullopt);
  serve_turns(gateway, {.chunks = {"Working on it"}, .hang = true});
  gateway.hold_agent_build(true);
  auto t = transport(gateway.port());
  ASSERT_TRUE(t);
  auto s = t->invoke({.prompt = "long", .participant_id = "p"});
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_TRUE(testing_support::eventually([&] { return frames(gateway, "message").size() == 1; }));
  EXPECT_TRUE(t->interrupt());
  const Collected rest = collect(**s);
  ASSERT_TRUE(rest.error);
  EXPECT_EQ(rest.error->message, "Stopped: Kivo closed the chat, which ends ZeroClaw's turn");
  EXPECT_EQ(gateway.abort_answers(), (std::vector<std::string>{"no_active_response"}));
  EXPECT_TRUE(t->last_turn_held().held);
  gateway.hold_agent_build(false);
  EXPECT_TRUE(testing_support::eventually([&] { return gateway.aborted_sessions() == std::vector<std::string>{"kivo-p"}; }));
  // Whether the turn sent its first chunk before the gateway saw the closed socket depends on when
  // its reader gets there: the stored reply is what was sent so far, marked interrupted.
  const std::vector<FakeZeroClawGateway::Message> stored = gateway.session("kivo-p");
  const std::vector<std::vector<FakeZeroClawGateway::Message>> either = {
      {{"user", "long"}, {"assistant", "[interrupted by user]"}},
      {{"user", "long"}, {"assistant", "Working on it\n\n[interrupted by user]"}}};
  EXPECT_NE(std::ranges::find(either, stored), either.end()) << stored.size() << " messages, the last: " << (stored.empty() ? "" : stored.back().content);
  // Once the turn has begun the gateway takes the abort itself.
  auto again = t->invoke({.prompt = "long", .participant_id = "p"});
  ASSERT_TRUE(again) << again.error().message;
  auto first = (*again)->next(Millis(10'000));
  ASSERT_TRUE(first && *first);
  EXPECT_TRUE(t->interrupt());
  const Collected second = collect(**again);
  ASSERT_TRUE(second.error);
  EXPECT_EQ(second.error->message, "ZeroClaw's gateway aborted the turn");
  EXPECT_EQ(gateway.abort_answers(), (std::vector<std::string>{"no_active_response", "aborted"}));
}

// A gateway behind a reverse proxy serves every route under its `path_prefix`: pairing, the chat
// and the abort are all asked there.
TEST_F(ZeroClawChat, AGatewayUnderAPathPrefixAnswers) {
  namespace zc = kivo::harness_manager::zeroclaw;
  write_config("schema_version = 3\n\n[gateway]\npath_prefix = \"/gw\"\n\n[agents.ada]\nmodel_provider = \"a.b\"\n");
  FakeZeroClawGateway::Options options;
  options.path_prefix = "/gw";
  FakeZeroClawGateway gateway({"ada"}, std::string("482913"), 0, options);
  gateway.set_script([](const std::string&, const std::string&, size_t) {
    FakeZeroClawGateway::Turn t;
    t.chunks = {"Working on it"};
    t.hang = true;
    return t;
  });
  start_manager(gateway.port());
  const auto g = *manager_->zeroclaw_gateway("zeroclaw");
  EXPECT_EQ(g.path_prefix, "/gw");
  EXPECT_FALSE(zc::gateway_answers(at(gateway.port())));  // nothing at the root
  ASSERT_TRUE(zc::pair(g, "482913", *store_, kivo::db::harness::gateway_token_key("zeroclaw")));
  RunningTurn turn;
  ASSERT_NO_FATAL_FAILURE(start_long_turn(gateway.port(), turn));
  EXPECT_TRUE(turn.transport->interrupt());
  const Collected rest = collect(*turn.stream);
  ASSERT_TRUE(rest.error);
  EXPECT_EQ(rest.error->message, "ZeroClaw's gateway aborted the turn");
  const auto requests = gateway.requests();
  for (const char* line : {"POST /gw/pair", "GET /gw/ws/chat?agent=ada&session_id=kivo-p", "POST /gw/api/sessions/kivo-p/abort"})
    EXPECT_NE(std::find(requests.begin(), requests.end(), line), requests.end()) << line;
}

// With `require_pairing = false` the gateway has no code and takes every request: its /health
// says so, and Kivo talks to it without a token.
TEST_F(ZeroClawChat, PairingOffWorksWithoutAToken) {
  namespace zc = kivo::harness_manager::zeroclaw;
  FakeZeroClawGateway::Options off;
  off.require_pairing = false;
  FakeZeroClawGateway gateway({"ada"}, std::string("123456"), 0, off);
  EXPECT_EQ(gateway.pairing_code(), std::nullopt);
  ASSERT_TRUE(zc::health(at(gateway.port())));
  EXPECT_FALSE(zc::health(at(gateway.port()))->require_pairing);
  kivo::credentials::MemoryCredentialStore store;
  auto refused = zc::pair(at(gateway.port()), "123456", store, "k");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Pairing failed (HTTP 403): Invalid pairing code. Pairing is off for this gateway ([gateway] require_pairing = false): Kivo "
            "needs no token");
  start_manager(gateway.port());
  auto t = transport(gateway.port());
  ASSERT_TRUE(t);
  auto s = t->invoke({.prompt = "hi", .participant_id = "p"});
  ASSERT_TRUE(s) << s.error().message;
  const Collected c = collect(**s);
  ASSERT_FALSE(c.error) << c.error->message;
  EXPECT_EQ(c.text, "Reply 1 in kivo-p");
  // With pairing on, the same lack of a token is refused before anything is sent, and Kivo says
  // how to get a code.
  FakeZeroClawGateway on({"ada"}, std::nullopt);
  sql("UPDATE harness_transport_config SET port = " + std::to_string(on.port()) + " WHERE id = 'zeroclaw';");
  ASSERT_TRUE(manager_->reload());
  auto t2 = transport(on.port());
  auto s2 = t2->invoke({.prompt = "hi", .participant_id = "p"});
  ASSERT_FALSE(s2);
  EXPECT_NE(s2.error().message.find(fmt::format("`zeroclaw gateway get-paircode --new --port {}` gives a new one", on.port())),
            std::string::npos)
      << s2.error().message;
}

// A gateway without session persistence forgets a socket's conversation when it closes: each of
// the seat's turns then carries the whole party Kivo holds, not only the posts since the last.
TEST_F(ZeroClawChat, WithPersistenceOffASecondTurnStillKnowsTheFirst) { two_turns_after_a_post(false); }
TEST_F(ZeroClawChat, WithPersistenceOnASecondTurnCarriesOnlyWhatIsNew) { two_turns_after_a_post(true); }

// A gateway with [gateway.tls] enabled is reached over TLS (https for its HTTP routes, wss for the
// chat), its certificate verified: trusted when it is the certificate the configuration serves
// (cert_path); refused, with nothing sent to it, when the configuration names another certificate
// or none (a self-signed certificate the system does not trust).
TEST_F(ZeroClawChat, ATurnOverTlsTrustsOnlyTheCertificateTheConfigurationServes) {
  const auto [served, served_key] = testing_support::make_test_certificate(config_dir_.path(), "served");
  const auto other = testing_support::make_test_certificate(config_dir_.path(), "other").cert;
  FakeZeroClawGateway::Options options;
  options.tls = true;
  options.tls_cert_path = served.string();
  options.tls_key_path = served_key.string();
  FakeZeroClawGateway gateway({"ada"}, std::nullopt, 0, options);
  gateway.add_token(kToken);
  struct Case {
    std::string cert_line;
    bool trusted;
  } cases[] = {
      {fmt::format("cert_path = \"{}\"\n", served.string()), true},
      {fmt::format("cert_path = \"{}\"\n", other.string()), false},
      {"", false},
  };
  store_token(kToken);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cert_line);
    write_config(fmt::format("[gateway]\nport = {}\n\n[gateway.tls]\nenabled = true\n{}key_path = \"{}\"\n\n[agents.ada]\n",
                             gateway.port(), c.cert_line, served_key.string()));
    if (manager_) manager_->shutdown();
    manager_.reset();
    sql("DELETE FROM harness_transport_origin; DELETE FROM harness_transport_config; DELETE FROM harnesses;");
    start_manager(gateway.port(), false, false);
    const size_t before = gateway.requests().size();
    auto t = transport(gateway.port());
    ASSERT_TRUE(t);
    auto s = t->invoke({.prompt = "over TLS", .participant_id = "p"});
    if (!c.trusted) {
      ASSERT_FALSE(s);
      EXPECT_NE(s.error().message.find("over TLS"), std::string::npos) << s.error().message;
      EXPECT_NE(s.error().message.find("certificate"), std::string::npos) << s.error().message;
      EXPECT_EQ(gateway.requests().size(), before);
      continue;
    }
    ASSERT_TRUE(s) << s.error().message;
    const Collected got = collect(**s);
    ASSERT_FALSE(got.error) << got.error->message;
    EXPECT_EQ(got.text, "Reply 1 in kivo-p");
    const auto requests = gateway.requests();
    ASSERT_GT(requests.size(), before);
    EXPECT_EQ(requests.back(), "GET /ws/chat?agent=ada&session_id=kivo-p");
  }
}

// "Always" is kept by Kivo as a grant for the command the gateway asked about: the next turn's
// request (on a socket whose allowlist starts empty) is answered from it without asking the user;
// a request for another command is asked. A command the gateway's summary cut short is offered no
// "always" (the user's "always" is taken as once, and kept as no grant), so another command that
// begins with the same 80 characters is asked again.
TEST_F(ZeroClawChat, AlwaysIsNotAskedAgainOnTheNextTurn) {
  static const std::string kLong = "find . -name '*.o' -newer Makefile -not -path './third_party/*' -print0 | xargs -0 ls -l";
  ASSERT_GT(kLong.size(), 80u);
  const std::string cut = kLong.substr(0, 80) + "…";
  FakeZeroClawGateway gateway({"ada"}, std::nullopt);
  gateway.add_token(kToken);
  gateway.set_script([](const std::string& content, const std::string&, size_t) {
    FakeZeroClawGateway::Turn t;
    t.chunks = {"Listing. "};
    t.tool = true;
    t.approval = true;
    if (content.find("remove") != std::string::npos) t.command = "rm -rf build";
    if (content.find("long") != std::string::npos) t.command = kLong + (content.find("other") != std::string::npos ? " && rm -rf ~" : "");
    return t;
  });
  start_manager(gateway.port());
  store_token(kToken);
  seat_ada();
  auto desk = std::make_shared<kivo::party::ApprovalDesk>();
  struct Step {
    const char* message;
    std::optional<ApprovalDecision> user_answers;
    std::string decided_by, decision, command;
    bool always_offered = true;
  } steps[] = {
      {"list the files", ApprovalDecision::AllowAlways, "user", "allow_always", "ls"},
      {"list them again", std::nullopt, "grant", "allow_once", "ls"},
      {"remove the build", ApprovalDecision::Deny, "user", "deny", "rm -rf build"},
      {"run the long one", ApprovalDecision::AllowAlways, "user", "allow_once", cut, false},
      {"run the other long one", ApprovalDecision::Deny, "user", "deny", cut, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.message);
    std::vector<json> asked, resolved;
    for (const auto& e : party_turn(step.message, desk, step.user_answers)) {
      ASSERT_NE(e.value("type", ""), "agent_error") << e.dump();
      if (e.value("type", "") == "approval_requested") asked.push_back(e);
      if (e.value("type", "") == "approval_resolved") resolved.push_back(e);
    }
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].value("command", ""), step.command);
    EXPECT_EQ(std::ranges::count(asked[0]["choices"], json("allow_always")), step.always_offered ? 1 : 0) << asked[0].dump();
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_EQ(resolved[0].value("decided_by", ""), step.decided_by);
    EXPECT_EQ(resolved[0].value("decision", ""), step.decision);
  }
  // Kivo's "always" is its own grant: the gateway is told "approve", which leaves it nothing wider.
  EXPECT_EQ(gateway.approval_answers(), (std::vector<std::string>{"approve", "approve", "deny", "approve", "deny"}));
}

// A gateway Kivo starts with nothing paired prints its one-time code on its output only: Kivo
// reads it there, and the code pairs. `zeroclaw gateway get-paircode --new` asks the running
// gateway for another.
TEST_F(ZeroClawChat, TheCodeALaunchedGatewayPrintedIsKnownAndANewOneCanBeAsked) {
  namespace zc = kivo::harness_manager::zeroclaw;
  const uint16_t port = testing_support::free_port();
  env_.set("FAKE_ZEROCLAW_PAIRING_CODE", "604213");
  start_manager(port, true);
  ASSERT_TRUE(manager_->open_connection("zeroclaw"));
  auto printed = manager_->zeroclaw_launch_output("zeroclaw");
  ASSERT_TRUE(printed);
  EXPECT_EQ(printed->pairing_code, std::optional<std::string>("604213"));
  const std::string key = kivo::db::harness::gateway_token_key("zeroclaw");
  ASSERT_TRUE(zc::pair(at(port), *printed->pairing_code, *store_, key));
  // The program's own command, run beside the gateway, gives a new code.
  base::ProcessOptions o;
  o.argv = {(fs::path(KIVO_BINARY_DIR) / "testing/programs/fake_zeroclaw/bin/zeroclaw").string(), "gateway", "get-paircode", "--new",
            "--port", std::to_string(port)};
  o.stdout_mode = base::Stdio::Pipe;
  auto p = base::Process::spawn(o);
  ASSERT_TRUE(p);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = ::read(p->stdout_fd(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ASSERT_TRUE(p->wait_for(10s));
  const auto code_at = out.find("X-Pairing-Code: ");
  ASSERT_NE(code_at, std::string::npos) << out;
  const std::string code = out.substr(code_at + 16, 6);
  kivo::credentials::MemoryCredentialStore other;
  EXPECT_TRUE(zc::pair(at(port), code, other, key));
  EXPECT_EQ(zc::paircode_command(at(port)), fmt::format("zeroclaw gateway get-paircode --new --port {}", port));
  EXPECT_EQ(zc::paircode_command(at(zc::kDefaultPort)), "zeroclaw gateway get-paircode --new");
}

// The gateway reads its configuration only at start (a standalone one answers /admin/reload with
// 503): a gateway Kivo started is started again, and then knows what the file says now.
TEST_F(ZeroClawChat, AGatewayKivoStartedIsRestartedToReadItsConfigurationAgain) {
  const uint16_t port = testing_support::free_port();
  write_config(fmt::format("schema_version = 3\n\n[gateway]\nport = {}\n\n[agents.ada]\nmodel_provider = \"a.b\"\n", port));
  env_.set("FAKE_ZEROCLAW_TOKEN", kToken);
  start_manager(port, true, false);
  store_token(kToken);
  EXPECT_FALSE(manager_->restart_launched_gateway("zeroclaw"));  // none started yet
  ASSERT_TRUE(manager_->open_connection("zeroclaw"));
  base::http::Options ho;
  ho.ignore_proxy_environment = true;
  base::http::Request reload;
  reload.method = "POST";
  reload.url = fmt::format("http://127.0.0.1:{}/admin/reload", port);
  auto refused = base::http::Client(ho).fetch(std::move(reload));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  write_config(fmt::format("schema_version = 3\n\n[gateway]\nport = {}\n\n[agents.ada]\nmodel_provider = \"a.b\"\n\n[agents.zed]\n"
                           "model_provider = \"a.b\"\n",
                           port));
  alias_ = "zed";
  EXPECT_TRUE(manager_->restart_launched_gateway("zeroclaw"));
  std::optional<Collected> got;
  ASSERT_TRUE(testing_support::eventually(
      [&] {
        auto t = transport(port);
        auto s = t->invoke({.prompt = "hi", .participant_id = "p"});
        if (!s) return false;
        got = collect(**s);
        return !got->error;
      },
      20s));
  EXPECT_EQ(got->text, "Reply 1 in kivo-p");
}

TEST(ZeroClawGateway, WhereItListensAndHowItIsStarted) {
  namespace zc = kivo::harness_manager::zeroclaw;
  testing_support::ScopedEnv env;
  testing_support::TempDir dir;
  env.set("ZEROCLAW_CONFIG_DIR", dir.path().c_str());
  const auto file = dir / "config.toml";
  struct Settings {
    std::string text;
    zc::GatewaySettings want;
  } settings[] = {
      {"", {}},
      {"not toml [", {}},
      {"[gateway]\nhost = \"0.0.0.0\"\nport = 43001\npath_prefix = \"zc/\"\nrequire_pairing = false\nsession_persistence = false\n"
       "[gateway.tls]\nenabled = true\ncert_path = \"c\"\nkey_path = \"k\"\n",
       {"0.0.0.0", 43001, "/zc", true, "c", false, false}},
      {"[gateway]\npath_prefix = \"/gw\"\n", {"127.0.0.1", zc::kDefaultPort, "/gw", false, "", true, true}},
  };
  for (const auto& c : settings) {
    std::ofstream(file) << c.text;
    EXPECT_EQ(zc::gateway_settings(file), c.want) << c.text;
  }
  // The configuration's address, reached on loopback when it binds every address; the user's port
  // wins over it.
  std::ofstream(file) << "[gateway]\nhost = \"0.0.0.0\"\nport = 43001\npath_prefix = \"/gw\"\n";
  kivo::db::HarnessTransportConfig row{"zeroclaw", "127.0.0.1", 45000, {}, {}, {}};
  const auto from_config = zc::gateway_of(row, false);
  EXPECT_EQ(from_config.endpoint(), "127.0.0.1:43001");
  EXPECT_EQ(from_config.url("/health"), "http://127.0.0.1:43001/gw/health");
  EXPECT_FALSE(from_config.port_from_user);
  const auto from_user = zc::gateway_of(row, true);
  EXPECT_EQ(from_user.port, 45000);
  EXPECT_TRUE(from_user.port_from_user);
  struct Launch {
    std::vector<std::string> words;
    bool users_port;
    std::vector<std::string> want;
  } launches[] = {
      {{"/bin/zeroclaw", "gateway"}, false, {"/bin/zeroclaw", "gateway", "start"}},
      {{"/bin/zeroclaw", "gateway"}, true, {"/bin/zeroclaw", "gateway", "start", "--port", "45000"}},
      {{"/bin/zeroclaw", "gateway", "start", "-p", "1"}, true, {"/bin/zeroclaw", "gateway", "start", "-p", "45000"}},
      {{"/bin/zeroclaw", "gateway", "start", "--port=1", "--host", "::1"}, true,
       {"/bin/zeroclaw", "gateway", "start", "--port=45000", "--host", "::1"}},
      {{"/bin/zeroclaw", "daemon"}, false, {"/bin/zeroclaw", "daemon"}},
  };
  for (const auto& l : launches) EXPECT_EQ(zc::launch_words(l.words, zc::gateway_of(row, l.users_port)), l.want);
}

TEST(ZeroClawGateway, TheLaunchedGatewaysOutputGivesItsCodeAndLastWords) {
  namespace zc = kivo::harness_manager::zeroclaw;
  testing_support::TempDir dir;
  const auto log = dir / "gateway.log";
  std::ofstream(log) << "🦀 ZeroClaw Gateway listening on http://127.0.0.1:42617/gw\n\n  🔐 PAIRING REQUIRED — use this one-time code:\n"
                        "     ┌──────────────┐\n     │  051937  │\n     └──────────────┘\n"
                        "     Send: POST /gw/pair with header X-Pairing-Code: 051937\n  Press Ctrl+C to stop.\n\n";
  const auto out = zc::read_launch_output(log, 2);
  EXPECT_EQ(out.pairing_code, std::optional<std::string>("051937"));
  EXPECT_EQ(out.last_lines, (std::vector<std::string>{"Send: POST /gw/pair with header X-Pairing-Code: 051937", "Press Ctrl+C to stop."}));
  EXPECT_EQ(zc::read_launch_output(dir / "missing.log").pairing_code, std::nullopt);
}

// The subject a grant of "always" would name, and whether "always" is offered. The summary's
// values are not escaped: {"command": "ls -la", "cwd": "/tmp"} and {"command": "ls -la, cwd: /tmp"}
// read alike, so a command or path that is not the last pair is not given exactly; nor one cut short.
TEST(ZeroClawFrames, TheRequestNamesTheCommandOrPathItIsAbout) {
  const std::string eighty(80, 'x');
  struct Case {
    std::string summary;
    std::optional<std::string> command, path;
    bool always = true;
  } cases[] = {
      {"command: ls -la", "ls -la", std::nullopt},
      {"approved: true, command: git status", "git status", std::nullopt},
      {"command: echo a, b, c", "echo a, b, c", std::nullopt},
      {"path: /w/x, command: ls", "ls", std::nullopt},
      {"command: ls -la, cwd: /tmp", "ls -la, cwd: /tmp", std::nullopt, false},
      {"command: echo hi, z: ; rm -rf ~", "echo hi, z: ; rm -rf ~", std::nullopt, false},
      {"command: ls, command: rm -rf ~", "ls, command: rm -rf ~", std::nullopt, false},
      {"command: " + eighty + "…", eighty + "…", std::nullopt, false},
      {"command: ", "", std::nullopt, false},
      {"old_string: foo, path: src/main.rs", std::nullopt, "src/main.rs"},
      // Not the last pair: the path may be "src/main.rs, new_string: bar, old_string: foo" itself.
      {"path: src/main.rs, new_string: bar, old_string: foo", std::nullopt, std::nullopt, false},
      {"path: in.txt, z: /../../../home/u/.bashrc", std::nullopt, std::nullopt, false},
      {"path: a.txt, path: /etc/passwd", std::nullopt, std::nullopt, false},
      {"path: src/aaaaaaaa…, content: x", std::nullopt, std::nullopt, false},
      {"url: https://example.com", std::nullopt, std::nullopt},
      {"just a string", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<TransportEvent> pending;
    const json frame{{"type", "approval_request"}, {"request_id", "r"}, {"tool", "shell"}, {"arguments_summary", c.summary}, {"timeout_secs", 120}};
    auto e = zeroclaw_detail::map_frame(frame, false, pending);
    ASSERT_TRUE(e && std::holds_alternative<ApprovalRequested>(*e)) << c.summary;
    const auto& a = std::get<ApprovalRequested>(*e);
    EXPECT_EQ(a.command, c.command) << c.summary;
    EXPECT_EQ(a.path, c.path) << c.summary;
    EXPECT_EQ(a.description, c.summary);
    EXPECT_EQ(std::ranges::count(a.choices, ApprovalDecision::AllowAlways), c.always ? 1 : 0) << c.summary;
  }
}

// What ends a chat socket before its turn (a working folder the gateway cannot use, a gateway not
// set up, an agent it cannot build) comes back in the gateway's words, with its code.
TEST_F(ZeroClawChat, TheGatewaysRefusalsOfASocketAreSaid) {
  struct Case {
    std::string name;
    FakeZeroClawGateway::Options options;
    std::optional<std::string> folder;
    std::string said;
  } cases[] = {
      {"a folder that is not there", {}, "/no/such/folder",
       "cwd is not a usable directory (/no/such/folder): No such file or directory (os error 2) (INVALID_CWD)"},
      {"no model", {.needs_onboarding = true}, std::nullopt,
       "This agent isn't fully set up yet. The operator needs to run Quickstart before I can reply. (NEEDS_ONBOARDING)"},
      {"no agent", {.agent_init_error = "unknown provider 'a.b'"}, std::nullopt,
       "Failed to initialise agent: unknown provider 'a.b' (AGENT_INIT_FAILED)"},
  };
  store_token(kToken);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeZeroClawGateway gateway({"ada"}, std::nullopt, 0, c.options);
    gateway.add_token(kToken);
    restart_manager(gateway.port());
    auto t = transport(gateway.port());
    ASSERT_TRUE(t);
    auto s = t->invoke({.prompt = "hi", .participant_id = "p", .working_directory = c.folder});
    ASSERT_TRUE(s) << s.error().message;
    const Collected got = collect(**s);
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->message, c.said);
    EXPECT_EQ(gateway.turns_begun(), 0u);
    // Refused before the turn began: the gateway keeps nothing, so the next turn sends it all.
    EXPECT_FALSE(t->last_turn_held().held);
    EXPECT_TRUE(gateway.session("kivo-p").empty());
  }
}

// The gateway's "always" puts the whole tool on the socket's allowlist: Kivo tells it "approve" and
// answers the later requests from its own grant of the one command. In one turn of three calls,
// "always" on `ls` leaves `rm -rf build` to ask, and the second `ls` is let through by the grant.
TEST_F(ZeroClawChat, AlwaysOnOneCommandLeavesAnotherCommandOfTheSameTurnToAsk) {
  FakeZeroClawGateway gateway({"ada"}, std::nullopt);
  gateway.add_token(kToken);
  gateway.set_script([](const std::string&, const std::string&, size_t) {
    FakeZeroClawGateway::Turn t;
    t.chunks = {"Cleaning up. "};
    t.approval = true;
    t.commands = {"ls", "rm -rf build", "ls"};
    return t;
  });
  start_manager(gateway.port());
  store_token(kToken);
  seat_ada();
  auto desk = std::make_shared<kivo::party::ApprovalDesk>();
  std::vector<json> asked, resolved;
  for (const auto& e : party_turn("clean up", desk, [](const json& card) -> std::optional<ApprovalDecision> {
         return card.value("command", "") == "ls" ? ApprovalDecision::AllowAlways : ApprovalDecision::Deny;
       })) {
    ASSERT_NE(e.value("type", ""), "agent_error") << e.dump();
    if (e.value("type", "") == "approval_requested") asked.push_back(e);
    if (e.value("type", "") == "approval_resolved") resolved.push_back(e);
  }
  ASSERT_EQ(asked.size(), 3u);
  ASSERT_EQ(resolved.size(), 3u);
  const std::pair<const char*, const char*> want[] = {{"ls", "user"}, {"rm -rf build", "user"}, {"ls", "grant"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(asked[i].value("command", ""), want[i].first) << i;
    EXPECT_EQ(resolved[i].value("decided_by", ""), want[i].second) << i;
  }
  EXPECT_EQ(resolved[1].value("decision", ""), "deny");
  EXPECT_EQ(gateway.approval_answers(), (std::vector<std::string>{"approve", "deny", "approve"}));
}

// A session the gateway no longer holds (a lost session store, another data folder) starts empty:
// the turn then carries everything Kivo holds for the seat again. The gateway cutting a long
// session to its last turns (history_trimmed) is its own affair: the turn goes on.
TEST_F(ZeroClawChat, AGatewayThatLostTheSessionIsSentEverythingAgain) {
  write_config("schema_version = 3\n\n[agents.ada]\nmodel_provider = \"a.b\"\n");
  FakeZeroClawGateway::Options options;
  options.max_history_messages = 2;
  FakeZeroClawGateway gateway({"ada"}, std::nullopt, 0, options);
  gateway.add_token(kToken);
  start_manager(gateway.port());
  store_token(kToken);
  seat_ada();
  post_as_bob("The launch code is tangerine.");
  for (const char* message : {"first question", "second question"})
    for (const auto& e : party_turn(message)) ASSERT_NE(e.value("type", ""), "agent_error") << e.dump();
  EXPECT_EQ(gateway.trims().size(), 1u);
  gateway.forget_sessions();
  for (const auto& e : party_turn("third question")) ASSERT_NE(e.value("type", ""), "agent_error") << e.dump();
  const auto got = gateway.messages();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].content.find("first question"), std::string::npos) << got[1].content;
  EXPECT_TRUE(got[2].history.empty());
  for (const char* text : {"tangerine", "first question", "second question", "third question"})
    EXPECT_NE(got[2].content.find(text), std::string::npos) << text << " not in " << got[2].content;
}

// The gateway keeps its sessions in its data folder: after a restart it resumes the seat's session,
// and the turn sends it only what is new.
TEST_F(ZeroClawChat, AfterARestartTheGatewayResumesTheSessionAndIsSentOnlyWhatIsNew) {
  namespace zc = kivo::harness_manager::zeroclaw;
  const uint16_t port = testing_support::free_port();
  write_config(fmt::format("schema_version = 3\n\n[gateway]\nport = {}\n\n[agents.ada]\nmodel_provider = \"a.b\"\n", port));
  env_.set("FAKE_ZEROCLAW_TOKEN", kToken);
  start_manager(port, true, false);
  store_token(kToken);
  seat_ada();
  auto reply = [](const std::vector<json>& events) {
    std::string text;
    for (const auto& e : events) {
      EXPECT_NE(e.value("type", ""), "agent_error") << e.dump();
      if (e.value("type", "") == "text_delta") text += e.value("text", "");
    }
    return text;
  };
  EXPECT_EQ(reply(party_turn("first question")).substr(0, 8), "Reply 1 ");
  ASSERT_TRUE(manager_->restart_launched_gateway("zeroclaw"));
  ASSERT_TRUE(testing_support::eventually([&] { return zc::gateway_answers(at(port)); }, 20s));
  // The restarted gateway held the first turn (two messages) when the second came.
  EXPECT_EQ(reply(party_turn("second question")).substr(0, 8), "Reply 2 ");
  std::ifstream in(config_dir_ / "data" / "sessions.json");
  const json sessions = json::parse(in, nullptr, false);
  ASSERT_TRUE(sessions.is_object() && sessions.size() == 1u) << sessions.dump();
  const json& kept = sessions.begin().value();
  ASSERT_EQ(kept.size(), 4u) << kept.dump();
  EXPECT_NE(kept[0].value("content", "").find("first question"), std::string::npos);
  const std::string second = kept[2].value("content", "");
  EXPECT_NE(second.find("second question"), std::string::npos) << second;
  EXPECT_EQ(second.find("first question"), std::string::npos) << second;
}

// `get-paircode` asks the configuration's port unless told another: the hint names the port the
// gateway in use listens on, and the command it gives reaches that gateway. With TLS the command
// cannot reach it at all (it asks over plain http), and the hint says what to do instead.
TEST_F(ZeroClawChat, TheNewCodeHintAsksTheGatewayInUse) {
  namespace zc = kivo::harness_manager::zeroclaw;
  const uint16_t config_port = testing_support::free_port();
  FakeZeroClawGateway gateway({"ada"}, std::string("111111"));
  write_config(fmt::format("[gateway]\nport = {}\n\n[agents.ada]\n", config_port));
  start_manager(gateway.port());  // the port the user typed
  const auto g = *manager_->zeroclaw_gateway("zeroclaw");
  EXPECT_EQ(g.port, gateway.port());
  const auto command = zc::paircode_command(g);
  ASSERT_TRUE(command);
  EXPECT_EQ(*command, fmt::format("zeroclaw gateway get-paircode --new --port {}", gateway.port()));
  auto words = words_of(*command);
  words.erase(words.begin());
  const std::string out = run_program(words);
  ASSERT_NE(out.find("X-Pairing-Code: "), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.find("X-Pairing-Code: ") + 16, 6), gateway.pairing_code().value_or(""));
  EXPECT_NE(gateway.pairing_code(), std::optional<std::string>("111111"));
  // Over TLS the program's command fails; the hint names the gateway's own https fallback.
  const auto [cert, key] = testing_support::make_test_certificate(config_dir_.path(), "served");
  FakeZeroClawGateway::Options tls;
  tls.tls = true;
  tls.tls_cert_path = cert.string();
  tls.tls_key_path = key.string();
  FakeZeroClawGateway secure({"ada"}, std::string("222222"), 0, tls);
  write_config(fmt::format("[gateway]\nport = {}\n\n[gateway.tls]\nenabled = true\ncert_path = \"{}\"\nkey_path = \"{}\"\n\n[agents.ada]\n",
                           secure.port(), cert.string(), key.string()));
  const auto over_tls = zc::gateway_of(std::nullopt, false);
  EXPECT_EQ(zc::paircode_command(over_tls), std::nullopt);
  EXPECT_EQ(zc::new_code_hint(over_tls),
            fmt::format("with [gateway.tls] enabled `zeroclaw gateway get-paircode` cannot be used (it asks the gateway over plain http): "
                        "pair from Attic > Harness > ZeroClaw with the code the gateway printed, or get a new one with `curl -s -X POST "
                        "--cacert {} https://127.0.0.1:{}/admin/paircode/new`",
                        cert.string(), secure.port()));
  EXPECT_NE(run_program({"gateway", "get-paircode", "--new"}).find("Failed to fetch pairing code"), std::string::npos);
  EXPECT_EQ(secure.pairing_code(), std::optional<std::string>("222222"));
}

// A code pairs one client and a new one replaces it: the code a launched gateway printed is offered
// only while the gateway still holds it, and a spent code's refusal says so and how to get another.
TEST_F(ZeroClawChat, APrintedCodeIsOfferedOnlyUntilItIsUsedOrReplaced) {
  namespace zc = kivo::harness_manager::zeroclaw;
  const uint16_t port = testing_support::free_port();
  env_.set("FAKE_ZEROCLAW_PAIRING_CODE", "604213");
  start_manager(port, true);
  ASSERT_TRUE(manager_->open_connection("zeroclaw"));
  const auto g = *manager_->zeroclaw_gateway("zeroclaw");
  const auto printed = manager_->zeroclaw_launch_output("zeroclaw")->pairing_code;
  ASSERT_EQ(printed, std::optional<std::string>("604213"));
  EXPECT_EQ(zc::code_to_offer(g, printed), printed);
  kivo::credentials::MemoryCredentialStore other;
  ASSERT_TRUE(zc::pair(g, "604213", other, "another client"));
  EXPECT_EQ(zc::code_to_offer(g, printed), std::nullopt);
  auto spent = zc::pair(g, "604213", *store_, kivo::db::harness::gateway_token_key("zeroclaw"));
  ASSERT_FALSE(spent);
  EXPECT_EQ(spent.error(), fmt::format("Pairing failed (HTTP 403): Invalid pairing code. The gateway takes only its current code, and only "
                                       "once: this one is mistyped, spent (a code pairs one client) or replaced by a newer one; `zeroclaw "
                                       "gateway get-paircode --new --port {}` gives a new one.",
                                       port));
  // Replaced: a new code makes the printed one useless too.
  FakeZeroClawGateway fresh({"ada"}, std::string("777777"));
  EXPECT_EQ(zc::code_to_offer(at(fresh.port()), std::string("777777")), std::optional<std::string>("777777"));
  const std::string out = run_program({"gateway", "get-paircode", "--new", "--port", std::to_string(fresh.port())});
  ASSERT_NE(out.find("X-Pairing-Code: "), std::string::npos) << out;
  EXPECT_EQ(zc::code_to_offer(at(fresh.port()), std::string("777777")), std::nullopt);
  EXPECT_EQ(zc::code_to_offer(at(fresh.port()), fresh.pairing_code()), fresh.pairing_code());
}

// ZeroClaw binds "{host}:{port}" parsed as a socket address and 127.0.0.1 when that fails: Kivo
// reaches each form where the gateway then listens. Port 0 lets the system pick one that nobody is
// told: Kivo says so instead of waiting.
TEST_F(ZeroClawChat, EachHostFormIsReachedWhereZeroClawListens) {
  if (!has_ipv6_loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
  struct Case {
    std::string host, bound, reached;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", "127.0.0.1"}, {"::1", "127.0.0.1", "127.0.0.1"}, {"[::1]", "::1", "::1"},
      {"::", "127.0.0.1", "127.0.0.1"},        {"[::]", "::", "::1"},             {"localhost", "127.0.0.1", "127.0.0.1"},
      {"0.0.0.0", "0.0.0.0", "127.0.0.1"},     {" 127.0.0.1", "127.0.0.1", "127.0.0.1"},
  };
  store_token(kToken);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    FakeZeroClawGateway::Options o;
    o.host = c.host;
    FakeZeroClawGateway gateway({"ada"}, std::nullopt, 0, o);
    gateway.add_token(kToken);
    EXPECT_EQ(gateway.bound_address(), c.bound);
    write_config(fmt::format("[gateway]\nhost = \"{}\"\nport = {}\n\n[agents.ada]\n", c.host, gateway.port()));
    restart_manager(gateway.port(), false, false);
    EXPECT_EQ(manager_->zeroclaw_gateway("zeroclaw")->host, c.reached);
    EXPECT_EQ(reply_to_hi(gateway.port()), "Reply 1 in kivo-p");
  }
  write_config("[gateway]\nport = 0\n\n[agents.ada]\n");
  restart_manager(testing_support::free_port(), true, false);
  auto t = transport(0);
  auto s = t->invoke({.prompt = "hi", .participant_id = "p"});
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message.find("ZeroClaw picks a port: set one"), std::string::npos) << s.error().message;
}

// ZeroClaw applies every ZEROCLAW_<key with "__"> variable over its file: one that moves the
// gateway's port moves it for Kivo too (a gateway Kivo starts has Kivo's environment), and one that
// beats a setting Kivo writes is named.
TEST_F(ZeroClawChat, AnOverrideOfTheEnvironmentMovesThePortKivoUses) {
  namespace zc = kivo::harness_manager::zeroclaw;
  const uint16_t port = testing_support::free_port();
  write_config(fmt::format("schema_version = 3\n\n[gateway]\nport = {}\n\n[agents.ada]\nmodel_provider = \"a.b\"\n",
                           testing_support::free_port()));
  env_.set("ZEROCLAW_gateway__port", std::to_string(port).c_str());
  env_.set("FAKE_ZEROCLAW_TOKEN", kToken);
  start_manager(testing_support::free_port(), true, false);
  store_token(kToken);
  EXPECT_EQ(manager_->zeroclaw_gateway("zeroclaw")->port, port);
  EXPECT_EQ(reply_to_hi(port), "Reply 1 in kivo-p");
  EXPECT_TRUE(zc::overridden_written_settings().empty());
  env_.set("ZEROCLAW_providers__models__anthropic__default__model", "claude-haiku-4-5");
  env_.set("ZEROCLAW_agents__scout__model_provider", "anthropic.default");
  EXPECT_EQ(zc::overridden_written_settings(),
            (std::vector<std::string>{"ZEROCLAW_providers__models__anthropic__default__model is set in Kivo's environment (to "
                                      "\"claude-haiku-4-5\"): it beats the Model Kivo writes to ZeroClaw's configuration (a gateway "
                                      "Kivo starts has this environment too)."}));
  EXPECT_EQ(zc::agent_aliases(zc::config_path()), (std::vector<std::string>{"ada", "scout"}));
  // Only lower-case paths count, as ZeroClaw reads them; one it cannot take is said.
  env_.set("ZEROCLAW_GATEWAY__PORT", "1");
  env_.set("ZEROCLAW_gateway__session_persistence", "yes");
  const auto settings = zc::gateway_settings(zc::config_path());
  EXPECT_EQ(settings.port, port);
  EXPECT_TRUE(settings.session_persistence);
  EXPECT_EQ(settings.problems, (std::vector<std::string>{"ZEROCLAW_gateway__session_persistence=\"yes\" is not \"true\" or \"false\": "
                                                          "ZeroClaw does not start with it (Kivo goes by the file's value)"}));
}

// The configuration folder as ZeroClaw resolves it: ZEROCLAW_CONFIG_DIR trimmed with "~" expanded,
// else ZEROCLAW_DATA_DIR, else the older ZEROCLAW_WORKSPACE (a data folder: its own config.toml, else
// "<parent>/.zeroclaw" for one named "data" or "workspace").
TEST(ZeroClawGateway, ItsConfigurationIsWhereTheProgramLooks) {
  namespace zc = kivo::harness_manager::zeroclaw;
  testing_support::ScopedEnv env;
  testing_support::TempDir home;
  env.set("HOME", home.path().c_str());
  fs::create_directories(home / "custom");
  std::ofstream(home / "custom" / "config.toml") << "";
  using Value = std::optional<std::string>;
  struct Case {
    Value config_dir, data_dir, workspace;
    fs::path want;
  } cases[] = {
      {{}, {}, {}, home / ".zeroclaw" / "config.toml"},
      {"  ~/zc \t", {}, {}, home / "zc" / "config.toml"},
      {"   ", (home / "data").string(), {}, home / ".zeroclaw" / "config.toml"},
      {{}, (home / "custom").string(), "/elsewhere", home / "custom" / "config.toml"},
      {{}, "~/other", {}, home / "other" / "config.toml"},
      {{}, {}, (home / "workspace").string(), home / ".zeroclaw" / "config.toml"},
      {"~", {}, {}, home.path() / "config.toml"},
  };
  auto text = [](const Value& v) { return v ? v->c_str() : nullptr; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want.string());
    env.set("ZEROCLAW_CONFIG_DIR", text(c.config_dir));
    env.set("ZEROCLAW_DATA_DIR", text(c.data_dir));
    env.set("ZEROCLAW_WORKSPACE", text(c.workspace));
    EXPECT_EQ(zc::config_path(), c.want);
  }
}

// Where the hint's command would ask, for the configuration's port and host and the port in use.
TEST(ZeroClawGateway, TheCodeCommandNamesWhatItsDefaultsMiss) {
  namespace zc = kivo::harness_manager::zeroclaw;
  struct Case {
    int port, config_port;
    std::string config_host;
    std::string want;
  } cases[] = {
      {42617, 42617, "127.0.0.1", "zeroclaw gateway get-paircode --new"},
      {43001, 43001, "127.0.0.1", "zeroclaw gateway get-paircode --new --port 43001"},
      {42617, 43001, "127.0.0.1", "zeroclaw gateway get-paircode --new --port 42617"},
      {42617, 42617, "::1", "zeroclaw gateway get-paircode --new --host 127.0.0.1"},
      {42617, 42617, "[::1]", "zeroclaw gateway get-paircode --new"},
  };
  for (const auto& c : cases) {
    zc::Gateway g;
    g.port = c.port;
    g.config_port = c.config_port;
    g.config_host = c.config_host;
    g.host = zc::reached_host(c.config_host);
    EXPECT_EQ(zc::paircode_command(g), std::optional<std::string>(c.want)) << c.config_host << " " << c.port;
  }
}


// How many of the session's stored messages hold `text`.
size_t stored_with(const std::vector<FakeZeroClawGateway::Message>& session, const std::string& text) {
  return static_cast<size_t>(std::ranges::count_if(session, [&](const auto& m) { return m.content.find(text) != std::string::npos; }));
}

// Whether a turn's events include a failure Kivo reports (not one it waits on).
bool failed(const std::vector<json>& events) {
  return std::ranges::any_of(events, [](const json& e) { return e.value("type", "") == "agent_error" && !e.value("will_retry", false); });
}

// ZeroClaw stores a turn as it ends: after an error (with the words that came, "[stream
// interrupted]"), after a cancel (with "[interrupted by user]"), and after a socket closed while it
// built the agent. Each way the turn ends, the next turn sends only what came after, and the gateway
// holds each message once.
TEST_F(ZeroClawChat, AStoppedOrFailedTurnIsNotSentAgain) {
  write_config("schema_version = 3\n\n[agents.ada]\nmodel_provider = \"a.b\"\n");
  FakeZeroClawGateway gateway({"ada"}, std::nullopt);
  gateway.set_script([](const std::string& content, const std::string&, size_t) {
    FakeZeroClawGateway::Turn t;
    t.chunks = {"On it."};
    t.hang = content.find("[hang]") != std::string::npos;
    if (content.find("[fail]") != std::string::npos) t.error_message = "The provider is overloaded";
    return t;
  });
  seat_ada_at(gateway);
  std::optional<std::jthread> stopper;
  struct Case {
    const char* name;
    std::string first;
    std::function<void()> before;  // how the first turn is ended
    std::function<void(const json&, std::stop_source&)> on_event;
    std::function<void()> after;
  } cases[] = {
      {"stopped", "delete the build folder [hang]", [] {}, [](const json& e, std::stop_source& stop) {
         if (e.value("type", "") == "text_delta") stop.request_stop();
       }, [] {}},
      {"failed", "summarise the log [fail]", [] {}, {}, [] {}},
      {"out of time", "count the stars [hang]", [&] { turn_timeout_ = 1s; }, {}, [&] { turn_timeout_ = 600s; }},
      {"stopped while the gateway builds its agent", "rename the branch [hang]", [&] { gateway.hold_agent_build(true); },
       [&](const json& e, std::stop_source& stop) {
         // Stopped once the gateway has the message, while it builds the agent.
         if (e.value("type", "") == "agent_invoke_started")
           stopper.emplace([&gateway, &stop, this] {
             (void)testing_support::eventually([&] { return frames(gateway, "message").size() == gateway.messages().size() + 1; });
             stop.request_stop();
           });
       },
       [&] {
         stopper.reset();
         const size_t aborted = gateway.aborted_sessions().size();
         gateway.hold_agent_build(false);
         // The build ends and the turn begins cancelled, storing the message, before the next turn's socket opens.
         ASSERT_TRUE(testing_support::eventually([&] { return gateway.aborted_sessions().size() == aborted + 1; }));
       }},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    c.before();
    on_event_ = c.on_event;
    (void)party_turn(c.first);
    on_event_ = nullptr;
    c.after();
    const std::string next = fmt::format("never mind that, list the files {}", i);
    ASSERT_FALSE(failed(party_turn(next)));
    const auto got = gateway.messages();
    const auto session = gateway.session(got.back().session_id);
    // The first turn's words reached the gateway once, and the next turn carried only what is new.
    const std::string first = c.first.substr(0, c.first.find(" ["));
    EXPECT_EQ(stored_with(session, first), 1u);
    EXPECT_EQ(got.back().content.find(first), std::string::npos) << got.back().content;
    EXPECT_EQ(stored_with(session, next), 1u);
  }
  // Every message of the session, once each, and the interrupted ones marked as the gateway marks them.
  const auto session = gateway.session(gateway.messages().back().session_id);
  EXPECT_EQ(stored_with(session, "[interrupted by user]"), 3u);
  EXPECT_EQ(stored_with(session, "On it.\n\n[stream interrupted]"), 1u);
  EXPECT_EQ(stored_with(session, "never mind that"), 4u);
}

// Deleting a message the gateway holds deletes the seat's session there (the card says so first),
// so the next turn sends the thread as Kivo now holds it; with persistence off nothing is asked of
// the gateway.
TEST_F(ZeroClawChat, ADeletedMessageIsGoneFromTheGatewaysSession) {
  start_manager(testing_support::free_port());
  seat_ada();
  for (const bool persistence : {true, false}) {
    SCOPED_TRACE(persistence ? "persistence on" : "persistence off");
    FakeZeroClawGateway gateway({"ada"}, std::nullopt, 0, with_persistence(persistence));
    gateway.add_token(kToken);
    restart_manager_for_ada(gateway.port());
    store_token(kToken);
    post_as_bob(fmt::format("The vault code is {}.", persistence ? 4711 : 1147));
    ASSERT_FALSE(failed(party_turn("my password is hunter2")));
    ASSERT_FALSE(failed(party_turn("what is two and two")));
    // The user's copy of the first message in Ada's thread.
    const std::string item = seat_copy_of("my password is hunter2");
    ASSERT_FALSE(item.empty());
    const std::string session = gateway.messages().back().session_id;
    auto note = kivo::party::deletion_note(db(), item, connections_of(manager_));
    ASSERT_TRUE(note) << note.error().to_string();
    ASSERT_TRUE(kivo::party::delete_seat_item(*pool_, item, connections_of(manager_)));
    ASSERT_FALSE(failed(party_turn("and three and three")));
    const auto got = gateway.messages();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].content.find("hunter2"), std::string::npos) << got[2].content;
    EXPECT_TRUE(got[2].history.empty());
    if (persistence) {
      EXPECT_EQ(*note, std::optional<std::string>("ZeroClaw holds this message too: deleting it also deletes the seat's session there, "
                                                  "and the seat's next turn sends the thread as Kivo then holds it."));
      EXPECT_EQ(gateway.deleted_sessions(), (std::vector<std::string>{session}));
      EXPECT_EQ(stored_with(gateway.session(session), "hunter2"), 0u);
      // The thread as Kivo holds it, whole: the earlier question, its answer and the instructions.
      for (const char* text : {"what is two and two", "System instructions:", "and three and three"})
        EXPECT_NE(got[2].content.find(text), std::string::npos) << text << " not in " << got[2].content;
      EXPECT_EQ(stored_with(gateway.session(session), "what is two and two"), 1u);
      // A party post the seat's catch-up carried is held there too.
      auto bobs = db().conn().query_value<std::string>("SELECT id FROM items WHERE content = 'The vault code is 4711.'");
      ASSERT_TRUE(bobs && *bobs);
      auto bobs_note = kivo::party::deletion_note(db(), **bobs, connections_of(manager_));
      ASSERT_TRUE(bobs_note && *bobs_note);
      ASSERT_TRUE(kivo::party::delete_seat_item(*pool_, **bobs, connections_of(manager_)));
      EXPECT_EQ(gateway.deleted_sessions(), (std::vector<std::string>{session, session}));
      ASSERT_FALSE(failed(party_turn("and four and four")));
      const auto last = gateway.messages().back();
      EXPECT_TRUE(last.history.empty());
      EXPECT_EQ(last.content.find("4711"), std::string::npos) << last.content;
      EXPECT_NE(last.content.find("and three and three"), std::string::npos) << last.content;
    } else {
      EXPECT_EQ(*note, std::nullopt);
      EXPECT_TRUE(gateway.deleted_sessions().empty());
      EXPECT_TRUE(std::ranges::none_of(gateway.requests(), [](const std::string& r) { return r.starts_with("DELETE"); }));
    }
  }
}

// A gateway that cannot be told keeps the message in Kivo too, and says why.
TEST_F(ZeroClawChat, AMessageTheGatewayCannotForgetIsKept) {
  write_config("schema_version = 3\n\n[agents.ada]\nmodel_provider = \"a.b\"\n");
  auto gateway = std::make_unique<FakeZeroClawGateway>(std::vector<std::string>{"ada"}, std::nullopt);
  seat_ada_at(*gateway);
  ASSERT_FALSE(failed(party_turn("my password is hunter2")));
  const std::string item = seat_copy_of("my password is hunter2");
  ASSERT_FALSE(item.empty());
  gateway->stop();
  auto deleted = kivo::party::delete_seat_item(*pool_, item, connections_of(manager_));
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().detail().starts_with("Kivo kept the message: ZeroClaw's gateway at 127.0.0.1:")) << deleted.error().detail();
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE id = '" + item + "'"), 1);
}

// One turn of a seat at a time: a private message while the seat's party turn runs waits for it
// (and says so), and is built from the mark that turn left, so nothing reaches the gateway twice.
TEST_F(ZeroClawChat, APrivateMessageDuringThePartyTurnWaitsForIt) {
  write_config("schema_version = 3\n\n[agents.ada]\nmodel_provider = \"a.b\"\n");
  FakeZeroClawGateway gateway({"ada"}, std::nullopt);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  gateway.set_script([&](const std::string& content, const std::string&, size_t) {
    if (content.find("party question") != std::string::npos) {
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return release; });
    }
    FakeZeroClawGateway::Turn t;
    t.chunks = {"Noted."};
    return t;
  });
  seat_ada_at(gateway);
  std::vector<json> party, in_private;
  std::atomic<bool> waits{false};
  on_private_event_ = [&](const json& e) {
    if (e.value("type", "") == "agent_error" && e.value("waiting", false) && e.value("error", "") == "Waits for its turn that is running to end")
      waits = true;
  };
  std::jthread party_round([&] { party = party_turn("party question"); });
  ASSERT_TRUE(testing_support::eventually([&] { return gateway.messages().size() == 1u; }));
  std::jthread private_round([&] { in_private = private_turn("private question"); });
  // The private turn waits, and its card says so, while the party turn runs: nothing more reached the gateway.
  EXPECT_TRUE(testing_support::eventually([&] { return waits.load(); }));
  EXPECT_EQ(frames(gateway, "message").size(), 1u);
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  party_round.join();
  private_round.join();
  on_private_event_ = nullptr;
  ASSERT_FALSE(failed(party));
  ASSERT_FALSE(failed(in_private));
  const auto got = gateway.messages();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].content.find("party question"), std::string::npos) << got[1].content;
  EXPECT_EQ(got[1].content.find("Noted."), std::string::npos) << got[1].content;
  const auto session = gateway.session(got[1].session_id);
  EXPECT_EQ(stored_with(session, "party question"), 1u);
  EXPECT_EQ(stored_with(session, "private question"), 1u);
}

// The newest party post is read before the catch-up: a post written while the prompt is built (here
// by a trigger on the seat's catch-up mark) is in neither that prompt nor the turn's mark, and
// reaches the next turn.
TEST_F(ZeroClawChat, APartyPostWrittenWhileThePromptIsBuiltReachesTheNextTurn) {
  write_config("schema_version = 3\n\n[agents.ada]\nmodel_provider = \"a.b\"\n");
  FakeZeroClawGateway gateway({"ada"}, std::nullopt);
  seat_ada_at(gateway);
  post_as_bob("The launch code is tangerine.");
  sql("CREATE TRIGGER post_meanwhile AFTER UPDATE OF metadata ON conversations "
      "WHEN NEW.metadata LIKE '%party_seen_up_to%' AND NOT EXISTS (SELECT 1 FROM items WHERE id = 'bob-late') BEGIN "
      "INSERT INTO items (id, conversation_id, type, sequence_number, status, role, author_id, content, include_in_context, created_at) "
      "VALUES ('bob-late', '" + party_ + "', 'message', (SELECT COALESCE(MAX(sequence_number), 0) + 1 FROM items WHERE conversation_id = '" +
      party_ + "'), 'completed', 'assistant', '" + bob_ + "', 'The fuel is green.', 1, '2026-01-01T00:00:00Z'); END;");
  ASSERT_FALSE(failed(party_turn("first question")));
  ASSERT_EQ(count("SELECT COUNT(*) FROM items WHERE id = 'bob-late'"), 1);
  ASSERT_FALSE(failed(party_turn("second question")));
  const auto got = gateway.messages();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].content.find("The fuel is green."), std::string::npos) << got[0].content;
  EXPECT_NE(got[1].content.find("The fuel is green."), std::string::npos) << got[1].content;
  EXPECT_EQ(got[1].content.find("tangerine"), std::string::npos) << got[1].content;
}

// A turn of the stand-in held until it is let go.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lk(mu);
      open = true;
    }
    cv.notify_all();
  }
};

// A message deleted while the seat's turn runs goes once the turn has ended. Deleted at once, the
// gateway would cancel that turn (api.rs 1835-1885 handle_api_session_delete cancels the session's
// running turn) and lose its answer; and a message the running turn carries itself would come after
// the last turn Kivo knew of, so no gateway would hear of it and the next turn would resend the
// thread into the session. The card says the deletion waits; the turn's answer is kept; the gateway's
// session is deleted after it; and the next turn sends the thread once, without the message.
TEST_F(ZeroClawChat, AMessageDeletedWhileTheSeatsTurnRunsGoesOnceTheTurnEnds) {
  struct Case {
    const char* name;
    std::string deleted, kept;
  } cases[] = {
      {"an earlier message the gateway holds", "my password is hunter2", "what is two and two"},
      {"the message the running turn carries", "what is two and two", "my password is hunter2"},
  };
  start_manager(testing_support::free_port());
  seat_ada();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case from a thread of its own.
    auto threads = kivo::db::party::get_workspaces(db(), party_);
    ASSERT_TRUE(threads);
    for (const auto& thread : *threads) ASSERT_TRUE(kivo::db::party::delete_conversation(db(), thread.id));
    FakeZeroClawGateway gateway({"ada"}, std::nullopt, 0, with_persistence(true));
    gateway.add_token(kToken);
    // The case's second turn is held until the deletion waits for it.
    Gate gate;
    std::atomic<int> turns{0};
    gateway.set_script([&](const std::string&, const std::string&, size_t) {
      FakeZeroClawGateway::Turn t;
      const bool second = ++turns == 2;
      t.chunks = {second ? "Four." : "Noted."};
      if (second) gate.wait();
      return t;
    });
    restart_manager_for_ada(gateway.port());
    store_token(kToken);
    ASSERT_FALSE(failed(party_turn("my password is hunter2")));
    std::vector<json> running;
    std::jthread turn([&] { running = party_turn("what is two and two"); });
    ASSERT_TRUE(testing_support::eventually([&] { return gateway.messages().size() == 2u; }));
    const std::string session = gateway.messages().back().session_id;
    const std::string item = seat_copy_of(c.deleted);
    ASSERT_FALSE(item.empty());
    auto note = kivo::party::deletion_note(db(), item, connections_of(manager_), seat_turns_.get());
    ASSERT_TRUE(note && *note);
    EXPECT_NE((*note)->find("Ada's turn is running: the message is deleted once it ends (or once you stop it), and its answer is kept."),
              std::string::npos)
        << **note;
    std::atomic<bool> waits{false};
    std::optional<kivo::HvExpected<void>> deleted;
    std::jthread deleting([&] {
      deleted = kivo::party::delete_seat_item(*pool_, item, connections_of(manager_), {seat_turns_.get(), {}, 60s, [&] { waits = true; }});
    });
    // A check that fails lets the turn go before the threads are joined.
    struct ReleaseAtEnd {
      Gate& gate;
      ~ReleaseAtEnd() { gate.release(); }
    } release_at_end{gate};
    ASSERT_TRUE(testing_support::eventually([&] { return waits.load(); }));
    // Nothing is deleted while the turn runs.
    EXPECT_TRUE(gateway.deleted_sessions().empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE id = '" + item + "'"), 1);
    gate.release();
    turn.join();
    deleting.join();
    // The turn answered, and its answer is kept.
    ASSERT_FALSE(failed(running));
    EXPECT_TRUE(std::ranges::any_of(running, [](const json& e) { return e.value("type", "") == "text_delta" && e.value("text", "") == "Four."; }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE content = 'Four.'"), 1);
    EXPECT_EQ(gateway.aborted_sessions(), std::vector<std::string>{});
    // Then the message went, from Kivo and from the gateway.
    ASSERT_TRUE(deleted && *deleted) << (deleted && !*deleted ? deleted->error().to_string() : "");
    EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE id = '" + item + "'"), 0);
    EXPECT_EQ(seat_copy_of(c.deleted), "");
    EXPECT_EQ(gateway.deleted_sessions(), std::vector<std::string>{session});
    EXPECT_EQ(stored_with(gateway.session(session), c.deleted), 0u);
    // The next turn starts the session again with the thread once, without the message.
    ASSERT_FALSE(failed(party_turn("and three and three")));
    const auto last = gateway.messages().back();
    EXPECT_TRUE(last.history.empty());
    EXPECT_EQ(last.content.find(c.deleted), std::string::npos) << last.content;
    for (const std::string& once : {c.kept, std::string("Four."), std::string("and three and three")}) {
      const size_t at = last.content.find(once);
      EXPECT_NE(at, std::string::npos) << once << " not in " << last.content;
      EXPECT_EQ(last.content.find(once, at + 1), std::string::npos) << once << " twice in " << last.content;
    }
    EXPECT_EQ(stored_with(gateway.session(session), c.deleted), 0u);
    EXPECT_EQ(stored_with(gateway.session(session), c.kept), 1u);
  }
}

// Stop, quit and the turn limit each come while the ZeroClaw seat has streamed words, while its
// request waits for the user and while a deletion waits for the seat's turn (of an earlier message
// the gateway holds, or of the message the turn carries): the round ends, with nothing left
// waiting; the card is closed as the turn ends; the words are kept in the seat's thread, marked with
// how the turn ended, and the seat's line leads to them; then the deletion is done, at the gateway
// too; and the next turn carries the thread once, the kept words with it, without the message.
TEST_F(ZeroClawChat, AStopQuitOrTurnLimitCrossingARequestAndADeletionLosesNothing) {
  using kivo::party::PartyEvent;
  enum class End { Stop, Quit, TurnLimit };
  struct Case {
    End end;
    bool own;            // the deletion is of the message the running turn carries
    std::string notice;  // under the kept words: "Cut short — <notice>"
    std::string seat_line;
  };
  const std::vector<Case> cases = {
      {End::Stop, false, "Stopped by you", "Ada \u2014 Stopped by you"},
      {End::Stop, true, "Stopped by you", "Ada \u2014 Stopped by you"},
      {End::Quit, false, "Kivo quit", "Ada \u2014 Kivo quit"},
      {End::Quit, true, "Kivo quit", "Ada \u2014 Kivo quit"},
      {End::TurnLimit, false, "ZeroClaw: Turn timed out after 2 s", "Ada \u2014 Could not answer: ZeroClaw: Turn timed out after 2 s"},
      {End::TurnLimit, true, "ZeroClaw: Turn timed out after 2 s", "Ada \u2014 Could not answer: ZeroClaw: Turn timed out after 2 s"},
  };
  start_manager(testing_support::free_port());
  seat_ada();
  posts_in_party_ = true;
  for (size_t n = 0; n < cases.size(); ++n) {
    const auto& c = cases[n];
    SCOPED_TRACE(c.seat_line + (c.own ? ", the turn's own message deleted" : ", an earlier message deleted"));
    // Each case from a thread and a session of its own.
    auto threads = kivo::db::party::get_workspaces(db(), party_);
    ASSERT_TRUE(threads);
    for (const auto& thread : *threads) ASSERT_TRUE(kivo::db::party::delete_conversation(db(), thread.id));
    sql("DELETE FROM items WHERE conversation_id = '" + party_ + "';");
    FakeZeroClawGateway gateway({"ada"}, std::nullopt, 0, with_persistence(true));
    gateway.add_token(kToken);
    const std::string words = fmt::format("Half of it, case {}.", n);
    std::atomic<bool> cut_sent{false};
    gateway.set_script([&](const std::string& content, const std::string&, size_t) {
      FakeZeroClawGateway::Turn t;
      // The cut turn's words, then its request, which waits for the user; a later turn that
      // carries its message again answers.
      const bool cut = content.find("[cut]") != std::string::npos && !cut_sent.exchange(true);
      t.chunks = {cut ? words : std::string("Noted.")};
      if (cut) {
        t.tool = true;
        t.approval = true;
        t.command = "rm -rf build";
      }
      return t;
    });
    restart_manager_for_ada(gateway.port());
    store_token(kToken);
    ASSERT_FALSE(failed(party_turn("my password is hunter2")));
    const std::string deleted_text = c.own ? "count the stars [cut]" : "my password is hunter2";
    const std::string kept_text = c.own ? "my password is hunter2" : "count the stars";

    turn_timeout_ = c.end == End::TurnLimit ? 2s : 600s;
    kivo::party::PartyDispatcherResources r = resources();
    turn_timeout_ = 600s;
    auto desk = std::make_shared<kivo::party::ApprovalDesk>();
    r.approvals = desk;
    auto d = std::make_unique<kivo::party::PartyDispatcher>(std::move(r));
    // The user's post, and Ada's turn for it in a round of the dispatcher.
    base::Receiver<PartyEvent> rx;
    ASSERT_NO_FATAL_FAILURE(submit_round(*d, "count the stars [cut]", rx));
    // The words came, and the card.
    std::vector<PartyEvent> events;
    bool said = false;
    std::optional<std::string> card;
    while (!said || !card) {
      auto e = rx.recv(30s);
      ASSERT_TRUE(e) << "the words or the card never came";
      said = said || (e->type == PartyEvent::Type::TextDelta && e->agent_id == "a-ada" && e->text == words);
      if (e->type == PartyEvent::Type::ApprovalRequested) card = e->approval_id;
      events.push_back(std::move(*e));
    }
    const std::string session = gateway.messages().back().session_id;
    const std::string item = seat_copy_of(deleted_text);
    ASSERT_FALSE(item.empty());
    // The deletion waits for the seat's turn.
    std::atomic<bool> waits{false};
    std::optional<kivo::HvExpected<void>> deleted;
    std::jthread deleting([&] {
      deleted = kivo::party::delete_seat_item(*pool_, item, connections_of(manager_), {seat_turns_.get(), {}, 60s, [&] { waits = true; }});
    });
    ASSERT_TRUE(testing_support::eventually([&] { return waits.load(); }));
    EXPECT_TRUE(gateway.deleted_sessions().empty());
    EXPECT_EQ(desk->waiting(), 1u);
    if (c.end == End::Stop) {
      EXPECT_TRUE(d->stop_session(party_));
    }
    if (c.end == End::Quit) d->shutdown();
    // The round ends, nothing left waiting: the card closed as the turn ended.
    bool completed = false;
    while (auto e = rx.recv(30s)) {
      completed = completed || e->type == PartyEvent::Type::RoundCompleted;
      events.push_back(std::move(*e));
    }
    EXPECT_TRUE(completed) << "the round never ended";

    EXPECT_TRUE(std::ranges::any_of(events, [&](const PartyEvent& e) { return e.type == PartyEvent::Type::ApprovalResolved && e.approval_id == *card; }));
    EXPECT_EQ(desk->waiting(), 0u);
    deleting.join();
    d.reset();

    // The words, kept and marked, as a restart reads them, and the seat's line that leads to them.
    auto reopened = kivo::db::KivoDbPool::open(dir_.path() / "kivo.db");
    ASSERT_TRUE(reopened);
    auto conn = reopened->get();
    ASSERT_TRUE(conn);
    auto id = conn->conn().query_value<std::string>("SELECT id FROM items WHERE role = 'assistant' AND content = ?", words);
    ASSERT_TRUE(id && *id) << "the words were not kept";
    const auto kept = kivo::db::party::get_item(*conn, **id).value();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status, std::optional<std::string>("incomplete"));
    EXPECT_EQ(json::parse(kept->metadata.value_or("{}"))["stopped_early"]["notice"], c.notice);
    const auto all = kivo::db::party::get_items(*conn, party_, 1000).value();
    const auto line = std::ranges::find(all, std::optional<std::string>(c.seat_line), &kivo::db::party::Item::content);
    ASSERT_NE(line, all.end()) << ::testing::PrintToString(session_lines_on_disk());
    const json meta = json::parse(line->metadata.value_or("{}"));
    EXPECT_EQ((meta.contains("stopped_reply") ? meta["stopped_reply"] : meta["failed_reply"])["item_id"], kept->id);

    // Then the message went, from Kivo and from the gateway.
    ASSERT_TRUE(deleted && *deleted) << (deleted && !*deleted ? deleted->error().to_string() : "");
    EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE id = '" + item + "'"), 0);
    EXPECT_EQ(gateway.deleted_sessions(), std::vector<std::string>{session});
    EXPECT_EQ(stored_with(gateway.session(session), deleted_text), 0u);
    // The next turn carries the thread once, the kept words with it, without the message.
    ASSERT_FALSE(failed(party_turn("and three and three")));
    const auto last = gateway.messages().back();
    EXPECT_TRUE(last.history.empty());
    EXPECT_EQ(last.content.find(deleted_text), std::string::npos) << last.content;
    for (const std::string& once : {kept_text, words, std::string("and three and three")}) {
      const size_t at = last.content.find(once);
      EXPECT_NE(at, std::string::npos) << once << " not in " << last.content;
      EXPECT_EQ(last.content.find(once, at + 1), std::string::npos) << once << " twice in " << last.content;
    }
  }
}

// A gateway that ends while a turn runs (a crash, or Kivo restarting a gateway it started: ZeroClaw
// handles no signal) has stored nothing of that turn, since ws.rs process_chat_message stores a turn
// only as it ends (1333-1336): the turn is not counted as held, and the next turn, on the gateway
// started again, carries its message into the resumed session.
TEST_F(ZeroClawChat, AMessageATurnCutByTheGatewaysEndLostGoesWithTheNextTurn) {
  write_config("schema_version = 3\n\n[agents.ada]\nmodel_provider = \"a.b\"\n");
  const uint16_t port = testing_support::free_port();
  FakeZeroClawGateway::Options options;
  options.sessions_file = (config_dir_ / "sessions.json").string();
  auto script = [](const std::string& content, const std::string&, size_t) {
    FakeZeroClawGateway::Turn t;
    t.chunks = {"On it."};
    // The turn cut short; the next one, which carries its message again, ends.
    t.hang = content.find("second question") != std::string::npos && content.find("third question") == std::string::npos;
    return t;
  };
  auto gateway = std::make_unique<FakeZeroClawGateway>(std::vector<std::string>{"ada"}, std::nullopt, port, options);
  gateway->set_script(script);
  seat_ada_at(*gateway);
  ASSERT_FALSE(failed(party_turn("first question")));
  std::vector<json> cut;
  std::jthread turn([&] { cut = party_turn("second question"); });
  ASSERT_TRUE(testing_support::eventually([&] { return !frames(*gateway, "message").empty() && gateway->messages().size() == 2u; }));
  gateway->stop();
  turn.join();
  EXPECT_TRUE(failed(cut));
  gateway.reset();
  FakeZeroClawGateway again({"ada"}, std::nullopt, port, options);
  again.add_token(kToken);
  again.set_script(script);
  ASSERT_FALSE(failed(party_turn("third question")));
  const auto got = again.messages();
  ASSERT_EQ(got.size(), 1u);
  // The session resumed with the first turn alone, and the next turn carried what it lacked.
  ASSERT_EQ(got[0].history.size(), 2u);
  EXPECT_NE(got[0].history[0].content.find("first question"), std::string::npos);
  for (const char* text : {"second question", "third question"}) EXPECT_NE(got[0].content.find(text), std::string::npos) << got[0].content;
  EXPECT_EQ(got[0].content.find("first question"), std::string::npos) << got[0].content;
  const auto session = again.session(got[0].session_id);
  for (const char* text : {"first question", "second question", "third question"}) EXPECT_EQ(stored_with(session, text), 1u) << text;
}

// Deleting the user's party post deletes its copy in every seat's private thread, and the gateway
// session of the seat whose program holds one; a post whose copies were made before they named it
// is found by the copy written right after it in each thread.
TEST_F(ZeroClawChat, ADeletedPartyPostLeavesNoCopyInAnySeatsThread) {
  struct Case {
    const char* name;
    bool named;
  } cases[] = {{"copies that name the post", true}, {"copies made before they named it", false}};
  start_manager(testing_support::free_port());
  seat_ada();
  posts_in_party_ = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeZeroClawGateway gateway({"ada"}, std::nullopt, 0, with_persistence(true));
    gateway.add_token(kToken);
    restart_manager_for_ada(gateway.port());
    store_token(kToken);
    const std::string text = fmt::format("the door code is {}", c.named ? 2580 : 852);
    ASSERT_FALSE(failed(party_turn(text)));
    ASSERT_FALSE(failed(party_turn("what is two and two")));
    if (!c.named) sql("UPDATE items SET metadata = NULL WHERE metadata LIKE '%party_post%'");
    const std::string copies = "SELECT COUNT(*) FROM items WHERE content = '" + text + "' AND conversation_id != '" + party_ + "'";
    ASSERT_GE(count(copies), 3);
    auto post = db().conn().query_value<std::string>("SELECT id FROM items WHERE conversation_id = ? AND content = ?", party_, text);
    ASSERT_TRUE(post && *post);
    auto note = kivo::party::deletion_note(db(), **post, connections_of(manager_), seat_turns_.get());
    ASSERT_TRUE(note && *note);
    EXPECT_TRUE((*note)->starts_with("ZeroClaw holds this message too: deleting it also deletes the seat's session there")) << **note;
    const std::string session = gateway.messages().back().session_id;
    ASSERT_TRUE(kivo::party::delete_seat_item(*pool_, **post, connections_of(manager_), {seat_turns_.get()}));
    EXPECT_EQ(count(copies), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE content = '" + text + "'"), 0);
    EXPECT_EQ(gateway.deleted_sessions(), std::vector<std::string>{session});
    ASSERT_FALSE(failed(party_turn("and three and three")));
    const auto last = gateway.messages().back();
    EXPECT_EQ(last.content.find(text), std::string::npos) << last.content;
    EXPECT_NE(last.content.find("what is two and two"), std::string::npos) << last.content;
  }
  posts_in_party_ = false;
}

// The stand-in stores a turn as ZeroClaw's gateway does, at its end: a finished turn its message
// and reply (ws.rs 1333-1336); a failed one its message and the words that came, marked "[stream
// interrupted]" (ws.rs 1440-1446, turn/mod.rs 781-792, locales/en/cli.ftl 910), none when they came
// before a tool call (ws.rs 858-865 keeps chat messages only, agent.rs 2058-2111 makes that call's
// message a tool-call one); a cancelled one its message and the words with "[interrupted by user]",
// or the marker alone (ws.rs 1247-1290, agent.rs 2940-2974, turn/mod.rs 794-805).
TEST_F(ZeroClawChat, TheStandInStoresATurnAsTheGatewayDoes) {
  using Message = FakeZeroClawGateway::Message;
  struct Case {
    const char* name;
    FakeZeroClawGateway::Turn turn;
    bool stop;  // stopped once its words came (once its request is asked, when it asks one)
    std::vector<Message> stored;
  } cases[] = {
      {"done", {.chunks = {"All ", "done."}}, false, {{"user", "go"}, {"assistant", "All done."}}},
      {"failed after words", {.chunks = {"Half an an"}, .error_message = "The provider is overloaded"}, false,
       {{"user", "go"}, {"assistant", "Half an an\n\n[stream interrupted]"}}},
      {"failed before words", {.error_message = "The provider is overloaded"}, false, {{"user", "go"}}},
      {"failed after a tool call", {.chunks = {"Let me look."}, .tool = true, .error_message = "The provider is overloaded"}, false,
       {{"user", "go"}}},
      {"cancelled after words", {.chunks = {"Working"}, .hang = true}, true, {{"user", "go"}, {"assistant", "Working\n\n[interrupted by user]"}}},
      {"cancelled after a tool call", {.chunks = {"Let me look."}, .tool = true, .hang = true}, true,
       {{"user", "go"}, {"assistant", "[interrupted by user]"}}},
      // ws.rs 1056-1064 drains the waiting request as a refusal, turn/mod.rs 1133-1139 appends the
      // tool round, and agent.rs 2940-2974 pushes the bare marker: the words before the call went
      // with the provider call that made it.
      {"cancelled while its request waits", {.chunks = {"Let me look."}, .tool = true, .approval = true}, true,
       {{"user", "go"}, {"assistant", "[interrupted by user]"}}},
  };
  FakeZeroClawGateway gateway({"ada"}, std::nullopt);
  gateway.add_token(kToken);
  start_manager(gateway.port());
  store_token(kToken);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    gateway.set_script([&](const std::string&, const std::string&, size_t) { return c.turn; });
    auto t = transport(gateway.port());
    ASSERT_TRUE(t);
    const std::string seat = fmt::format("p{}", i);
    auto s = t->invoke({.prompt = "go", .participant_id = seat});
    ASSERT_TRUE(s) << s.error().message;
    if (c.stop) {
      // Stopped once the last of its words came.
      for (bool last = false; !last;) {
        auto e = (*s)->next(Millis(10'000));
        ASSERT_TRUE(e && *e);
        last = c.turn.approval ? std::holds_alternative<ApprovalRequested>(**e)
               : c.turn.tool   ? std::holds_alternative<ToolCallCompleted>(**e)
                               : std::holds_alternative<TextDelta>(**e);
      }
      EXPECT_TRUE(t->interrupt());
    }
    (void)collect(**s);
    EXPECT_TRUE(t->last_turn_held().held);
    EXPECT_TRUE(testing_support::eventually([&] { return gateway.session("kivo-" + seat) == c.stored; }))
        << gateway.session("kivo-" + seat).size() << " messages";
  }
}

// A request for approval that no answer reaches within its timeout_secs is refused, and the turn
// goes on: ws_approval.rs 117-131 request_approval denies it (ws.rs 30: 120 s by default).
TEST_F(ZeroClawChat, ARequestLeftUnansweredIsRefusedWhenItsTimeEnds) {
  FakeZeroClawGateway gateway({"ada"}, std::nullopt);
  serve_turns(gateway, {.chunks = {"Listing."}, .tool = true, .approval = true, .approval_timeout_secs = 1});
  auto t = transport(gateway.port());
  ASSERT_TRUE(t);
  auto s = t->invoke({.prompt = "list the files", .participant_id = "p"});
  ASSERT_TRUE(s) << s.error().message;
  const Collected got = collect(**s);
  EXPECT_FALSE(got.error) << (got.error ? got.error->message : "");
  EXPECT_TRUE(got.completed);
  const auto asked = std::ranges::find_if(got.events, [](const TransportEvent& e) { return std::holds_alternative<ApprovalRequested>(e); });
  ASSERT_NE(asked, got.events.end());
  EXPECT_EQ(std::get<ApprovalRequested>(*asked).program_timeout, std::optional<Millis>(1s));
  const auto result = std::ranges::find_if(got.events, [](const TransportEvent& e) { return std::holds_alternative<ToolCallCompleted>(e); });
  ASSERT_NE(result, got.events.end());
  EXPECT_EQ(std::get<ToolCallCompleted>(*result).output, "Denied by user.");
  EXPECT_TRUE(gateway.approval_answers().empty());
}

// ZeroClaw's `gateway start` handles no signal (src/main.rs 4013-4021 and 7959-7980 run the
// gateway without a supervisor, and lib.rs 1469-1473 waits for shutdown on a channel only a
// supervisor writes): SIGTERM ends the program at once, and a gateway that ends stores nothing of
// the turn that ran then.
TEST_F(ZeroClawChat, AGatewayEndedBySignalKeepsNothingOfTheTurnThatRan) {
  const uint16_t port = testing_support::free_port();
  write_config(fmt::format("schema_version = 3\n\n[gateway]\nport = {}\n\n[agents.ada]\nmodel_provider = \"a.b\"\n", port));
  base::ProcessOptions o;
  o.argv = {(fs::path(KIVO_BINARY_DIR) / "testing/programs/fake_zeroclaw/bin/zeroclaw").string(), "gateway", "start"};
  o.stdout_mode = base::Stdio::Null;
  auto program = base::Process::spawn(o);
  ASSERT_TRUE(program);
  ASSERT_TRUE(testing_support::eventually([&] { return kivo::harness_manager::zeroclaw::gateway_answers(at(port)); }, 20s));
  ASSERT_TRUE(program->signal(SIGTERM));
  const auto status = program->wait_for(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGTERM);
  // The same end, in the stand-in itself: the turn that ran is in no session.
  FakeZeroClawGateway gateway({"ada"}, std::nullopt);
  serve_turns(gateway, {.chunks = {"Working"}, .hang = true});
  RunningTurn turn;
  ASSERT_NO_FATAL_FAILURE(start_long_turn(gateway.port(), turn));
  gateway.stop();
  const Collected rest = collect(*turn.stream);
  ASSERT_TRUE(rest.error);
  EXPECT_TRUE(rest.error->message.starts_with("ZeroClaw's gateway closed the chat before the turn ended")) << rest.error->message;
  EXPECT_FALSE(turn.transport->last_turn_held().held);
  EXPECT_TRUE(gateway.session("kivo-p").empty());
  EXPECT_TRUE(gateway.aborted_sessions().empty());
}

// A stop that reaches a gateway already gone (it ended between the words and the stop, as a
// gateway Kivo started does when Kivo quits): the abort has no answer, and the gateway, which
// handles no signal, stored nothing of the turn, so the turn is not counted as held there.
TEST_F(ZeroClawChat, AStopAfterTheGatewayEndedCountsNothingAsHeld) {
  FakeZeroClawGateway gateway({"ada"}, std::nullopt);
  serve_turns(gateway, {.chunks = {"Working"}, .hang = true});
  RunningTurn turn;
  ASSERT_NO_FATAL_FAILURE(start_long_turn(gateway.port(), turn));
  gateway.stop();
  ASSERT_TRUE(turn.transport->interrupt());
  EXPECT_FALSE(turn.transport->last_turn_held().held);
  EXPECT_TRUE(gateway.session("kivo-p").empty());
}

// Kivo quits while a ZeroClaw seat's turn runs on the gateway Kivo started, and the quit ends that
// gateway before the round's stop reaches the turn. The turn is one the quit stopped, not a failure
// of the gateway's: the session says "Stopped when Kivo quit: Ada", the words that came are kept
// and marked "Kivo quit", and no line says Ada could not answer. The gateway, which handles no
// signal, stored nothing of the turn: the next turn, on the gateway started again, carries its
// message, once.
TEST_F(ZeroClawChat, AQuitThatEndsTheGatewayKivoStartedStopsTheTurnAndLosesNothing) {
  using kivo::party::PartyEvent;
  const uint16_t port = testing_support::free_port();
  launch_waiting_gateway_at(port);
  start_manager(port, true, false);
  store_token(kToken);
  seat_ada();
  posts_in_party_ = true;
  ASSERT_FALSE(failed(party_turn("first question")));

  auto d = std::make_unique<kivo::party::PartyDispatcher>(resources());
  base::Receiver<PartyEvent> rx;
  ASSERT_NO_FATAL_FAILURE(submit_round(*d, "second question [wait]", rx));
  std::vector<PartyEvent> events;
  while (std::ranges::none_of(events, [](const PartyEvent& e) { return e.type == PartyEvent::Type::TextDelta && e.text == "Half of it."; })) {
    auto e = rx.recv(30s);
    ASSERT_TRUE(e) << "the words never came";
    events.push_back(std::move(*e));
  }
  // Kivo quits: the gateway it started is gone first, then the round stops.
  manager_->shutdown();
  ASSERT_TRUE(testing_support::eventually([&] { return !kivo::harness_manager::zeroclaw::gateway_answers(at(port)); }, 10s));
  d->shutdown();
  while (auto e = rx.recv(30s)) events.push_back(std::move(*e));
  for (const auto& e : events) EXPECT_FALSE(e.type == PartyEvent::Type::AgentError && !e.will_retry) << e.to_json();
  const auto lines = session_lines_on_disk();
  EXPECT_NE(std::ranges::find(lines, "Stopped when Kivo quit: Ada"), lines.end()) << ::testing::PrintToString(lines);
  EXPECT_NE(std::ranges::find(lines, "Ada \u2014 Kivo quit"), lines.end()) << ::testing::PrintToString(lines);
  EXPECT_TRUE(std::ranges::none_of(lines, [](const std::string& l) { return l.starts_with("Ada \u2014 Could not answer"); }))
      << ::testing::PrintToString(lines);
  auto kept = db().conn().query_value<std::string>("SELECT metadata FROM items WHERE role = 'assistant' AND content = 'Half of it.' AND status = 'incomplete'");
  ASSERT_TRUE(kept && *kept) << "the words were not kept";
  EXPECT_EQ(json::parse(**kept)["stopped_early"]["notice"], "Kivo quit");
  d.reset();

  // Started again, the gateway has the first turn alone, and the next turn brings the second.
  restart_manager_for_ada(port, true, false);
  ASSERT_FALSE(failed(party_turn("third question [go]")));
  const auto all = launched_sessions();
  for (const char* text : {"first question", "second question", "third question"}) EXPECT_EQ(stored_with(all, text), 1u) << text;
  EXPECT_EQ(stored_with(all, "Half of it."), 1u);
}

// Kivo quits while a ZeroClaw seat's turn runs on the gateway Kivo started (its words came, the
// model is slow to go on), the harness shutdown beginning just before the round's stop, at the same
// moment, or a few milliseconds after it, with or without a deletion of the running turn's own
// message waiting for the turn. However the two cross, the gateway stays up until the stop has had
// its answer: a gateway that took the abort stores the turn and says "aborted" (ws.rs 1246-1292)
// before it goes, so the turn is held exactly when it was stored, and the deletion that waited
// reaches the gateway before it ends. Started again, the gateway's session holds each message once
// and the deleted one never.
TEST_F(ZeroClawChat, AQuitHoweverItsShutdownCrossesTheStopSendsNoTurnTwiceAndLeavesNoDeletedMessage) {
  using kivo::party::PartyEvent;
  const uint16_t port = testing_support::free_port();
  launch_waiting_gateway_at(port);
  struct Case {
    const char* name;
    std::chrono::milliseconds shutdown_after;  // after the stop began; negative: just before it
    bool deletion;
  };
  std::vector<Case> cases;
  for (const bool deletion : {false, true}) {
    cases.push_back({"shutdown just before the stop", -1ms, deletion});
    cases.push_back({"shutdown at once", 0ms, deletion});
    cases.push_back({"shutdown 5 ms after", 5ms, deletion});
    cases.push_back({"shutdown 50 ms after", 50ms, deletion});
  }
  store_token(kToken);
  posts_in_party_ = true;
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(fmt::format("{}, {}", c.name, c.deletion ? "the turn's own message deleted" : "no deletion"));
    // Each case from a thread, a session and a gateway of its own.
    auto threads = kivo::db::party::get_workspaces(db(), party_);
    ASSERT_TRUE(threads);
    for (const auto& thread : *threads) ASSERT_TRUE(kivo::db::party::delete_conversation(db(), thread.id));
    sql("DELETE FROM items WHERE conversation_id = '" + party_ + "';");
    std::error_code ec;
    fs::remove(launched_sessions_file(), ec);
    if (n == 0) {
      start_manager(port, true, false);
      seat_ada();
    } else {
      restart_manager_for_ada(port, true, false);
    }
    const std::string first = fmt::format("first question {}", n), second = fmt::format("second question {} [wait]", n),
                      third = fmt::format("third question {} [go]", n);
    ASSERT_FALSE(failed(party_turn(first)));

    auto d = std::make_unique<kivo::party::PartyDispatcher>(resources());
    base::Receiver<PartyEvent> rx;
    ASSERT_NO_FATAL_FAILURE(submit_round(*d, second, rx));
    std::vector<PartyEvent> events;
    while (std::ranges::none_of(events, [](const PartyEvent& e) { return e.type == PartyEvent::Type::TextDelta && e.text == "Half of it."; })) {
      auto e = rx.recv(30s);
      ASSERT_TRUE(e) << "the words never came";
      events.push_back(std::move(*e));
    }
    std::optional<kivo::HvExpected<void>> deleted;
    std::atomic<bool> waits{false};
    std::jthread deleting;
    if (c.deletion) {
      const std::string item = seat_copy_of(second);
      ASSERT_FALSE(item.empty());
      deleting = std::jthread([&, item] {
        deleted = kivo::party::delete_seat_item(*pool_, item, connections_of(manager_), {seat_turns_.get(), {}, 60s, [&] { waits = true; }});
      });
      ASSERT_TRUE(testing_support::eventually([&] { return waits.load(); }));
    }
    // The quit: the rounds' stop and the harness shutdown, side by side, as the teardown starts them.
    std::jthread harness_shutdown;
    if (c.shutdown_after < 0ms) harness_shutdown = std::jthread([&] { manager_->shutdown(); });
    std::jthread stop([&] { d->shutdown(); });
    if (c.shutdown_after >= 0ms) {
      std::this_thread::sleep_for(c.shutdown_after);
      harness_shutdown = std::jthread([&] { manager_->shutdown(); });
    }
    stop.join();
    harness_shutdown.join();
    while (auto e = rx.recv(30s)) events.push_back(std::move(*e));
    if (deleting.joinable()) deleting.join();
    for (const auto& e : events) EXPECT_FALSE(e.type == PartyEvent::Type::AgentError && !e.will_retry) << e.to_json();
    const auto lines = session_lines_on_disk();
    EXPECT_NE(std::ranges::find(lines, "Stopped when Kivo quit: Ada"), lines.end()) << ::testing::PrintToString(lines);
    if (c.deletion) {
      ASSERT_TRUE(deleted);
      EXPECT_TRUE(*deleted) << (*deleted ? "" : deleted->error().to_string());
    }
    d.reset();

    // Started again, the gateway has each message once, and the next turn brings the third.
    restart_manager_for_ada(port, true, false);
    ASSERT_FALSE(failed(party_turn(third)));
    const auto all = launched_sessions();
    const auto shown = [&] {
      std::string out;
      for (const auto& m : all) out += m.role + ": " + m.content.substr(0, 200) + "\n";
      return out;
    };
    EXPECT_EQ(stored_with(all, first), 1u) << shown();
    EXPECT_EQ(stored_with(all, fmt::format("second question {}", n)), c.deletion ? 0u : 1u) << shown();
    EXPECT_EQ(stored_with(all, third), 1u) << shown();
    EXPECT_EQ(stored_with(all, "Half of it."), 1u) << shown();
  }
}

// The instructions go with a session's first turn and again only when the gateway's agent may have
// let them go: in a long session under the default cap they are stored once; under a cap of 6 they go
// again as the first copy nears its end; the agent holds them in every turn.
TEST_F(ZeroClawChat, TheInstructionsAreStoredOnceAndAgainAfterTheCap) {
  struct Case {
    const char* name;
    std::string profile;
    size_t cap;
    std::vector<bool> sent;  // whether each turn carried the instructions
  } cases[] = {
      {"the default cap", "", 50, {true, false, false, false, false, false, false, false}},
      {"a cap of 6", "\n[runtime_profiles.short]\nmax_history_messages = 6\n", 6, {true, false, false, true, false, false, true, false}},
  };
  start_manager(testing_support::free_port());
  seat_ada();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_config(fmt::format("schema_version = 3\n{}\n[agents.ada]\nmodel_provider = \"a.b\"\n{}", c.profile,
                             c.profile.empty() ? "" : "runtime_profile = \"short\"\n"));
    FakeZeroClawGateway::Options options;
    options.max_history_messages = c.cap;
    FakeZeroClawGateway gateway({"ada"}, std::nullopt, 0, options);
    gateway.add_token(kToken);
    restart_manager_for_ada(gateway.port());
    store_token(kToken);
    for (size_t i = 0; i < c.sent.size(); ++i) ASSERT_FALSE(failed(party_turn(fmt::format("question {}", i))));
    const auto got = gateway.messages();
    ASSERT_EQ(got.size(), c.sent.size());
    constexpr std::string_view kInstructions = "System instructions:";
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      const bool carried = got[i].content.find(kInstructions) != std::string::npos;
      EXPECT_EQ(carried, c.sent[i]) << got[i].content;
      EXPECT_TRUE(carried || stored_with(got[i].history, std::string(kInstructions)) == 1u);
    }
    EXPECT_EQ(stored_with(gateway.session(got.back().session_id), std::string(kInstructions)),
              static_cast<size_t>(std::ranges::count(c.sent, true)));
  }
}

// The history cap as ZeroClaw resolves it for an agent, and when the instructions may be gone.
TEST(ZeroClawGateway, TheHistoryCapIsTheAgentsProfiles) {
  namespace zc = kivo::harness_manager::zeroclaw;
  testing_support::ScopedEnv env;
  testing_support::TempDir dir;
  struct Case {
    std::string config;
    std::optional<std::string> override_value;
    size_t want;
  } cases[] = {
      {"[agents.ada]\n", {}, 50},
      {"[agents.ada]\nruntime_profile = \"fast\"\n[runtime_profiles.fast]\nmax_history_messages = 80\n", {}, 80},
      {"[agents.ada]\nruntime_profile = \"fast\"\n[runtime_profiles.fast]\nmax_tool_iterations = 100\n", {}, 202},
      {"[agents.ada]\nruntime_profile = \"fast\"\n[runtime_profiles.fast]\nmax_tool_iterations = 5\n", {}, 50},
      {"[agents.ada]\nruntime_profile = \"fast\"\n[runtime_profiles.fast]\nmax_history_messages = 0\n", {}, 0},
      {"[agents.ada]\nruntime_profile = \"fast\"\n[runtime_profiles.fast]\nmax_history_messages = 80\n", "12", 12},
      {"[agents.bob]\nruntime_profile = \"fast\"\n[runtime_profiles.fast]\nmax_history_messages = 80\n", {}, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    std::ofstream(dir / "config.toml") << c.config;
    env.set("ZEROCLAW_runtime_profiles__fast__max_history_messages", c.override_value ? c.override_value->c_str() : nullptr);
    EXPECT_EQ(zc::history_cap(dir / "config.toml", "ada"), c.want);
  }
  using zeroclaw_detail::may_have_dropped;
  EXPECT_TRUE(may_have_dropped(std::nullopt, 0, 50));
  EXPECT_FALSE(may_have_dropped(0, 48, 50));
  EXPECT_TRUE(may_have_dropped(0, 49, 50));
  EXPECT_TRUE(may_have_dropped(10, 4, 50));  // another session than the one they went to
}

// With HOME unset ZeroClaw finds its folder in the password database's home, as Kivo does; with
// port 0 no command reaches the gateway, and the hint says what to do instead of naming one.
TEST(ZeroClawGateway, NoHomeAndPortZeroAreTakenAsZeroClawTakesThem) {
  namespace zc = kivo::harness_manager::zeroclaw;
  testing_support::ScopedEnv env;
  env.set("ZEROCLAW_CONFIG_DIR", nullptr);
  env.set("ZEROCLAW_DATA_DIR", nullptr);
  env.set("ZEROCLAW_WORKSPACE", nullptr);
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_TRUE(pw && pw->pw_dir);
  for (const char* home : {static_cast<const char*>(nullptr), ""}) {
    env.set("HOME", home);
    EXPECT_EQ(zc::config_path(), fs::path(pw->pw_dir) / ".zeroclaw" / "config.toml");
  }
  zc::Gateway g = at(0);
  g.config_port = 0;
  EXPECT_EQ(zc::paircode_command(g), std::nullopt);
  const std::string hint = zc::new_code_hint(g);
  EXPECT_EQ(hint.find("--port"), std::string::npos) << hint;
  EXPECT_TRUE(hint.starts_with("with [gateway] port = 0 the gateway listens on a port of the system's choosing")) << hint;
}

}  // namespace

}  // namespace core_agents_test
