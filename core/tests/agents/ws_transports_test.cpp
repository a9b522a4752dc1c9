// Codex and OpenClaw transports over an in-memory harness connection that answers like the
// harness servers and routes messages to the registered thread keys as a connection reader does.
#include "core/agents/ws_transports.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <thread>

namespace core_agents_test {

using namespace kivo::transport;
using nlohmann::json;

namespace {

class FakeConnection : public HarnessConnections {
 public:
  ~FakeConnection() override {
    std::vector<std::thread> ws;
    {
      std::lock_guard l(mu_);
      ws.swap(workers_);
    }
    for (auto& t : ws) t.join();
  }
  std::expected<void, std::string> send_message(const std::string& h, const Json& text) override {
    // "h", and "h-…" for a test whose harness must be its own.
    if (h != "h" && !h.starts_with("h-")) return std::unexpected("Harness not found: " + h);
    json m = json::parse(text.dump());
    {
      std::lock_guard l(mu_);
      if (dropped_) return std::unexpected("Harness h is not connected");
      sent_.push_back(m);
      workers_.emplace_back([this, m] { answer(m); });
    }
    return {};
  }
  std::expected<base::Receiver<Json>, std::string> register_thread(const std::string& h, const std::string& key) override {
    if (h != "h") return std::unexpected("Harness not found: " + h);
    std::lock_guard l(mu_);
    if (dropped_) return std::unexpected("Harness h is not connected");
    auto [tx, rx] = base::make_channel<Json>();
    table_[key] = std::move(tx);
    return std::move(rx);
  }
  std::expected<void, std::string> deregister_thread(const std::string& h, const std::string& key) override {
    std::lock_guard l(mu_);
    table_.erase(key);
    return {};
  }
  std::optional<std::string> state(const std::string& h) override {
    if (h != "h") return std::nullopt;
    return dropped_ ? "reconnecting" : "connected";
  }
  // The socket goes: every channel closes.
  void drop() {
    std::lock_guard l(mu_);
    dropped_ = true;
    table_.clear();
  }
  void set_hold_turns(bool hold) { hold_turns_ = hold; }
  std::vector<json> sent() {
    std::lock_guard l(mu_);
    return sent_;
  }
  size_t table_size() {
    std::lock_guard l(mu_);
    return table_.size();
  }

 private:
  bool registered(const std::string& key) {
    std::lock_guard l(mu_);
    return table_.contains(key);
  }
  void route(const std::string& key, const json& m) {
    std::lock_guard l(mu_);
    auto it = table_.find(key);
    if (it != table_.end()) it->second.try_send(Json::parse(m.dump()));
  }
  void answer(const json& m) {
    // Interleave the two transports' traffic.
    std::this_thread::sleep_for(std::chrono::milliseconds(m.dump().size() % 7));
    if (m.value("method", "") == "thread/start") {
      const uint64_t id = m["id"];
      // An answer goes to the placeholder that carries its request id.
      route("pending-thread-" + std::to_string(id),
            {{"id", id}, {"result", {{"thread", {{"id", "thr-" + std::to_string(id)}}}, {"sandbox", {{"type", "workspaceWrite"}}}}}});
    } else if (m.value("method", "") == "turn/start") {
      const std::string t = m["params"]["threadId"];
      const std::string prompt = m["params"]["input"][0]["text"];
      // The answer carries the request's own id, under which the transport listens for it.
      route(m["id"].get<std::string>(), {{"id", m["id"]}, {"result", {{"turn", {{"id", "turn-" + t}, {"items", json::array()}, {"status", "inProgress"}}}}}});
      if (prompt == "escalate") {
        route(t, {{"method", "item/started"},
                  {"params", {{"threadId", t}, {"item", {{"type", "commandExecution"}, {"id", "call_1"}, {"command", "touch x"}}}}}});
        route(t, {{"id", 7},
                  {"method", "item/commandExecution/requestApproval"},
                  {"params", {{"threadId", t}, {"turnId", "turn-" + t}, {"itemId", "call_1"}, {"command", "touch x"}}}});
        route(t, {{"method", "turn/completed"},
                  {"params", {{"threadId", t}, {"turn", {{"id", "turn-" + t}, {"items", json::array()}, {"status", "completed"}}}}}});
        return;
      }
      if (prompt == "ask") {
        route(t, {{"id", 7},
                  {"method", "item/commandExecution/requestApproval"},
                  {"params", {{"threadId", t}, {"turnId", "turn-" + t}, {"itemId", "i1"}, {"command", "touch x"}, {"cwd", "/w"},
                              {"reason", "needs write access"}, {"startedAtMs", 1}}}});
        route(t, {{"id", 8}, {"method", "item/tool/requestUserInput"}, {"params", {{"threadId", t}, {"turnId", "turn-" + t}}}});
        return;
      }
      for (const std::string& part : {std::string("reply to "), prompt}) {
        if (hold_turns_) return;
        route(t, {{"method", "item/agentMessage/delta"}, {"params", {{"threadId", t}, {"delta", part}}}});
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      route(t, {{"method", "turn/completed"},
                {"params", {{"threadId", t}, {"turn", {{"id", "turn-" + t}, {"items", json::array()}, {"status", "completed"}}}}}});
    } else if (m.value("method", "") == "turn/interrupt") {
      if (!m["params"].contains("turnId"))
        route(m["id"].get<std::string>(), {{"id", m["id"]}, {"error", {{"code", -32600}, {"message", "Invalid request: missing field `turnId`"}}}});
      else if (m["params"]["turnId"] != "turn-" + m["params"]["threadId"].get<std::string>())
        route(m["id"].get<std::string>(), {{"id", m["id"]}, {"error", {{"code", -32600}, {"message", "no active turn to interrupt"}}}});
      else
        route(m["id"].get<std::string>(), {{"id", m["id"]}, {"result", json::object()}});
    } else if (m.value("method", "") == "account/login/start") {
      route(m["id"].get<std::string>(), {{"id", m["id"]}, {"result", {{"type", "apiKey"}}}});
    } else if (m.value("method", "") == "agent") {
      const std::string pending = m["id"];
      const std::string run = "run-" + pending.substr(12);
      route(pending, {{"type", "res"}, {"id", pending}, {"ok", true}, {"payload", {{"runId", run}}}});
      // Run events follow once the transport listens under the run id (earlier ones would be
      // dropped, as a connection's reader drops messages for unregistered keys).
      for (int i = 0; i < 500 && !registered(run); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const std::string reply = "reply to " + std::string(m["params"]["message"]);
      route(run, {{"type", "event"}, {"event", "agent"}, {"payload", {{"runId", run}, {"stream", "assistant"}, {"data", {{"text", reply}, {"delta", reply}}}}}});
      route(run, {{"type", "event"}, {"event", "agent"}, {"payload", {{"runId", run}, {"stream", "lifecycle"}, {"data", {{"phase", "end"}}}}}});
      route(run, {{"type", "res"}, {"id", pending}, {"ok", true},
                  {"payload", {{"runId", run}, {"status", "ok"}, {"result", {{"meta", {{"agentMeta", {{"usage", {{"input", 12}, {"output", 30}}}}}}}}}}}});
    }
  }

  std::mutex mu_;
  std::map<std::string, base::Sender<Json>> table_;
  std::vector<json> sent_;
  std::vector<std::thread> workers_;
  bool dropped_ = false;
  std::atomic<bool> hold_turns_{false};
};

kivo::db::HarnessDefinition gateway_def() {
  kivo::db::HarnessDefinition d;
  d.id = "h";
  d.transport = "gateway-api";
  d.transport_config = kivo::db::HarnessTransportConfig{"h", "127.0.0.1", 1, {}, {}, {}};
  return d;
}

}  // namespace

TEST(CodexTransport, ConcurrentTurnsOnOneConnectionGetTheirOwnReplies) {
  auto conn = std::make_shared<FakeConnection>();
  for (int round = 0; round < 5; ++round) {
    std::string replies[2];
    std::vector<std::thread> ts;
    for (int i = 0; i < 2; ++i) {
      ts.emplace_back([&, i] {
        CodexTransport t("h", conn);
        auto s = t.invoke({.prompt = "prompt-" + std::to_string(i)});
        ASSERT_TRUE(s) << s.error().message;
        auto r = collect_reply(**s, Millis(5000));
        ASSERT_TRUE(r) << r.error();
        replies[i] = *r;
        s->reset();
        EXPECT_TRUE(t.shutdown());
      });
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(replies[0], "reply to prompt-0");
    EXPECT_EQ(replies[1], "reply to prompt-1");
  }
  EXPECT_EQ(conn->table_size(), 0u);
  std::set<std::string> ids;
  for (const auto& m : conn->sent()) EXPECT_TRUE(ids.insert(m["id"].dump()).second);
}

// A command the program asks to run reaches the stream as one request; the answer goes back under
// the request's id in the program's words; a question Kivo cannot answer is refused at once; the
// interrupt names the turn.
TEST(CodexTransport, AsksAnswersAndInterruptsTheTurnItStarted) {
  auto conn = std::make_shared<FakeConnection>();
  CodexTransport t("h", conn);
  auto s = t.invoke({.prompt = "ask"});
  ASSERT_TRUE(s) << s.error().message;
  auto e = (*s)->next(Millis(5000));
  ASSERT_TRUE(e && *e);
  const auto* asked = std::get_if<ApprovalRequested>(&**e);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->request_id, "7");
  EXPECT_EQ(asked->command, "touch x");
  EXPECT_EQ(asked->path, "/w");
  EXPECT_EQ(asked->reason, "needs write access");
  EXPECT_EQ(asked->description, "needs write access");
  // Named no decisions: every one its schema has for a command.
  EXPECT_EQ(asked->choices, (std::vector<ApprovalDecision>{ApprovalDecision::AllowOnce, ApprovalDecision::AllowAlways, ApprovalDecision::Deny,
                                                           ApprovalDecision::DenyAndStop}));
  EXPECT_EQ(asked->kind, ApprovalKind::Command);
  EXPECT_FALSE((*s)->next(Millis(200)));  // the question is answered by the transport itself
  ASSERT_TRUE(t.answer_approval("7", ApprovalDecision::AllowAlways));
  EXPECT_FALSE(t.answer_approval("7", ApprovalDecision::Deny));  // answered once only
  EXPECT_EQ(t.turn_id(), "turn-" + *t.thread_id());
  ASSERT_TRUE(t.interrupt());
  const auto sent = conn->sent();
  auto find = [&](const std::function<bool(const json&)>& p) { return std::ranges::find_if(sent, p) != sent.end(); };
  // "Allow always" is Kivo's own grant: Codex is answered for this one request.
  EXPECT_TRUE(find([](const json& m) { return m.value("id", json()) == json(7) && m["result"] == json{{"decision", "accept"}}; }));
  EXPECT_TRUE(find([](const json& m) { return m.value("id", json()) == json(8) && m.contains("error"); }));
  EXPECT_TRUE(find([&](const json& m) {
    return m.value("method", "") == "turn/interrupt" && m["params"] == json{{"threadId", *t.thread_id()}, {"turnId", "turn-" + *t.thread_id()}};
  }));
  s->reset();
  EXPECT_TRUE(t.shutdown());
}

// Every decision Codex offers for a command is a choice, in its order, with Kivo's "allow always"
// beside its "accept" (answered "accept": the grant is Kivo's, never Codex's session cache, even where
// Codex offers "acceptForSession"); its execpolicy amendment goes back with the rule it offered; a
// decision Kivo cannot give is named; each answer goes back in Codex's own words.
TEST(CodexRequestsMapping, EveryOfferedDecisionIsAChoiceAndGoesBackInItsWords) {
  using D = ApprovalDecision;
  auto conn = std::make_shared<FakeConnection>();
  const json amendment = {{"acceptWithExecpolicyAmendment", {{"execpolicy_amendment", {"touch", "/w/x"}}}}};
  const json network = {{"applyNetworkPolicyAmendment", {{"network_policy_amendment", {{"action", "allow"}, {"host", "a.example"}}}}}};
  const json request = {{"id", 7},
                        {"method", "item/commandExecution/requestApproval"},
                        {"params", {{"threadId", "t"}, {"turnId", "u"}, {"itemId", "i1"}, {"command", "touch /w/x"}, {"cwd", "/w"},
                                    {"availableDecisions", {"accept", amendment, network, "cancel"}}}}};
  struct Case {
    D decision;
    json word;
  };
  const Case cases[] = {{D::AllowOnce, "accept"}, {D::AllowAlways, "accept"}, {D::AllowRule, amendment}, {D::DenyAndStop, "cancel"},
                        {D::Deny, "decline"}};
  for (const auto& c : cases) {
    ws_detail::CodexRequests requests("h", conn);
    auto e = requests.map(Json::parse(request.dump()));
    ASSERT_TRUE(e && std::holds_alternative<ApprovalRequested>(*e));
    const auto& asked = std::get<ApprovalRequested>(*e);
    EXPECT_EQ(asked.choices, (std::vector<D>{D::AllowOnce, D::AllowAlways, D::AllowRule, D::DenyAndStop}));
    EXPECT_EQ(asked.rule, "touch /w/x");
    EXPECT_EQ(asked.unexpressed, (std::vector<std::string>{"applyNetworkPolicyAmendment: allow a.example"}));
    ASSERT_TRUE(requests.answer("7", c.decision));
    const auto sent = conn->sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back()["result"], (json{{"decision", c.word}})) << sent.back().dump();
  }
}

TEST(CodexRequestsMapping, ItsSessionApprovalIsAnsweredForTheOneRequest) {
  using D = ApprovalDecision;
  auto conn = std::make_shared<FakeConnection>();
  ws_detail::CodexRequests requests("h", conn);
  auto e = requests.map(Json::parse(json{{"id", 9},
                                         {"method", "item/commandExecution/requestApproval"},
                                         {"params", {{"threadId", "t"}, {"turnId", "u"}, {"itemId", "i1"}, {"command", "ls"}, {"cwd", "/w"},
                                                     {"availableDecisions", {"accept", "acceptForSession", "cancel"}}}}}
                                        .dump()));
  ASSERT_TRUE(e && std::holds_alternative<ApprovalRequested>(*e));
  EXPECT_EQ(std::get<ApprovalRequested>(*e).choices, (std::vector<D>{D::AllowOnce, D::AllowAlways, D::DenyAndStop}));
  ASSERT_TRUE(requests.answer("9", D::AllowAlways));
  EXPECT_EQ(conn->sent().back()["result"], (json{{"decision", "accept"}}));
}

// Codex's word that a request was resolved: of one Kivo answered it is nothing; of one still waiting
// (Codex resolved or cleared it itself) it settles it, and Kivo's answer to it goes nowhere.
TEST(CodexRequestsMapping, ARequestCodexResolvedItselfIsSettled) {
  auto conn = std::make_shared<FakeConnection>();
  ws_detail::CodexRequests requests("h", conn);
  const auto ask = [&](int id) {
    return requests.map(Json::parse(json{{"id", id},
                                         {"method", "item/commandExecution/requestApproval"},
                                         {"params", {{"threadId", "t"}, {"turnId", "u"}, {"itemId", "i1"}, {"command", "ls"}, {"cwd", "/w"}}}}
                                        .dump()));
  };
  const auto resolved = [&](int id) {
    return requests.map(Json::parse(json{{"method", "serverRequest/resolved"}, {"params", {{"threadId", "t"}, {"requestId", id}}}}.dump()));
  };
  ASSERT_TRUE(ask(4));
  ASSERT_TRUE(ask(5));
  ASSERT_TRUE(requests.answer("4", ApprovalDecision::AllowOnce));
  const size_t sent = conn->sent().size();
  EXPECT_EQ(resolved(4), std::nullopt);
  EXPECT_EQ(resolved(5), std::optional<TransportEvent>(ApprovalSettled{"5", std::nullopt, std::nullopt}));
  EXPECT_EQ(resolved(5), std::nullopt);
  EXPECT_FALSE(requests.answer("5", ApprovalDecision::AllowOnce));
  EXPECT_EQ(conn->sent().size(), sent);
}

// The rule an amendment adds reads as the argument list Codex matches: each word quoted as a shell
// shows it, so a word with spaces or a shell's signs is one word on the card.
TEST(CodexRequestsMapping, TheRuleShowsTheArgumentListQuoted) {
  const std::pair<json, std::string> cases[] = {
      {json{"touch", "/w/x"}, "touch /w/x"},
      {json{"/bin/bash", "-lc", "echo x >> amended.txt"}, "/bin/bash -lc 'echo x >> amended.txt'"},
      {json{"echo", "it's"}, R"(echo 'it'\''s')"},
      {json{"printf", ""}, "printf ''"},
  };
  for (const auto& [words, shown] : cases) {
    auto conn = std::make_shared<FakeConnection>();
    ws_detail::CodexRequests requests("h", conn);
    const json amendment = {{"acceptWithExecpolicyAmendment", {{"execpolicy_amendment", words}}}};
    const json request = {{"id", 7},
                          {"method", "item/commandExecution/requestApproval"},
                          {"params", {{"threadId", "t"}, {"turnId", "u"}, {"itemId", "i1"}, {"command", "x"}, {"cwd", "/w"},
                                      {"availableDecisions", {"accept", amendment, "cancel"}}}}};
    auto e = requests.map(Json::parse(request.dump()));
    ASSERT_TRUE(e && std::holds_alternative<ApprovalRequested>(*e));
    EXPECT_EQ(std::get<ApprovalRequested>(*e).rule, shown) << words.dump();
  }
}

// Where a command runs, as its start says it: in Codex's sandbox unless Codex asked to run it
// outside (the user's answer lets it out, to run with the user's rights). Codex 0.177.3 announces a
// command its exec tools run before it asks (item/started, then the request for the same item id:
// "call_1" as its exec_command function names it, "exec-…" when its code-mode exec tool runs it);
// a release that asks first announces it after. Either way the last start said of an asked command
// is outside the sandbox; one never asked stays in it. Messages shaped as Codex 0.177.3 sends them.
TEST(CodexRequestsMapping, ACommandLetOutOfTheSandboxStartsAsRunningOutsideIt) {
  const auto started = [](const std::string& id) {
    return json{{"method", "item/started"},
                {"params", {{"threadId", "t"}, {"turnId", "u"},
                            {"item", {{"type", "commandExecution"}, {"id", id}, {"command", "/bin/bash -lc 'sleep 31; touch cx-late'"},
                                      {"cwd", "/w"}, {"processId", nullptr}, {"source", "agent"}, {"status", "inProgress"}}}}}};
  };
  const auto asked = [](const std::string& id) {
    return json{{"id", 0},
                {"method", "item/commandExecution/requestApproval"},
                {"params", {{"kind", "command"}, {"threadId", "t"}, {"turnId", "u"}, {"itemId", id}, {"reason", "Wait, then make a file"},
                            {"command", "/bin/bash -lc 'sleep 31; touch cx-late'"}, {"cwd", "/w"},
                            {"availableDecisions", {"accept", "cancel"}}}}};
  };
  const auto completed = [](const std::string& id) {
    return json{{"method", "item/completed"},
                {"params", {{"threadId", "t"}, {"turnId", "u"},
                            {"item", {{"type", "commandExecution"}, {"id", id}, {"command", "/bin/bash -lc 'sleep 31; touch cx-late'"},
                                      {"processId", "90570"}, {"source", "unifiedExecStartup"}, {"status", "completed"}, {"exitCode", 0}}}}}};
  };
  struct Case {
    const char* how;
    std::vector<json> messages;
    // What each event says: "start in" / "start out" (of the sandbox), "ask", "done".
    std::vector<std::string> seen;
  };
  const std::vector<Case> cases = {
      {"exec_command: announced, then asked", {started("call_1"), asked("call_1"), completed("call_1")},
       {"start in", "ask", "start out", "done"}},
      {"code mode's exec: announced, then asked", {started("exec-3344b100"), asked("exec-3344b100"), completed("exec-3344b100")},
       {"start in", "ask", "start out", "done"}},
      {"asked, then announced", {asked("call_2"), started("call_2"), completed("call_2")}, {"ask", "start out", "done"}},
      {"never asked", {started("call_3"), completed("call_3")}, {"start in", "done"}},
      {"another command asked", {started("call_4"), asked("call_5"), completed("call_4")}, {"start in", "ask", "done"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    auto conn = std::make_shared<FakeConnection>();
    ws_detail::CodexRequests requests("h", conn);
    requests.set_sandboxed(true);
    std::vector<std::string> seen;
    const auto say = [&](const TransportEvent& e) {
      if (const auto* s = std::get_if<ToolCallStarted>(&e)) {
        seen.push_back(s->sandboxed ? "start in" : "start out");
        EXPECT_EQ(s->target, "sleep 31; touch cx-late");
        EXPECT_EQ(s->kind, ApprovalKind::Command);
      } else if (std::holds_alternative<ApprovalRequested>(e)) {
        seen.push_back("ask");
      } else if (std::holds_alternative<ToolCallCompleted>(e)) {
        seen.push_back("done");
      }
    };
    for (const auto& m : c.messages) {
      if (auto e = requests.map(Json::parse(m.dump()))) say(*e);
      while (auto q = requests.next_queued()) say(*q);
    }
    EXPECT_EQ(seen, c.seen);
  }
}

// The same through a turn's stream: the command named again follows its request at once.
TEST(CodexTransport, TheStreamNamesAnAskedCommandAgainAsRunningOutsideTheSandbox) {
  auto conn = std::make_shared<FakeConnection>();
  CodexTransport t("h", conn);
  auto s = t.invoke({.prompt = "escalate"});
  ASSERT_TRUE(s) << s.error().message;
  std::vector<std::string> seen;
  while (true) {
    auto e = (*s)->next(Millis(5000));
    ASSERT_TRUE(e) << "the turn did not end";
    if (!*e) break;
    if (const auto* started = std::get_if<ToolCallStarted>(&**e)) seen.push_back(started->sandboxed ? "start in" : "start out");
    if (std::holds_alternative<ApprovalRequested>(**e)) seen.push_back("ask");
    if (std::holds_alternative<Completed>(**e)) seen.push_back("end");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"start in", "ask", "start out", "end"}));
  s->reset();
  EXPECT_TRUE(t.shutdown());
}

// A script's commands as Codex judges them against its rules: plain commands, joined by "&&", "||",
// ";", "|" or line ends, each its own; anything else is one command, the script's.
TEST(CodexMapping, AScriptIsItsPlainCommands) {
  using Words = std::vector<std::vector<std::string>>;
  const std::pair<std::string, std::optional<Words>> cases[] = {
      {"git add -A && git commit -m 'add __all__'", Words{{"git", "add", "-A"}, {"git", "commit", "-m", "add __all__"}}},
      {"ls | wc -l; echo \"done now\"", Words{{"ls"}, {"wc", "-l"}, {"echo", "done now"}}},
      {"make || true\nmake test\n", Words{{"make"}, {"true"}, {"make", "test"}}},
      {"touch a", Words{{"touch", "a"}}},
      {"echo $HOME", std::nullopt},
      {"echo \"$HOME\"", std::nullopt},
      {"ls > out.txt", std::nullopt},
      {"sleep 3 &", std::nullopt},
      {"(cd x && ls)", std::nullopt},
      {"echo $(date)", std::nullopt},
      {"&& ls", std::nullopt},
      {"echo 'open", std::nullopt},
  };
  for (const auto& [script, commands] : cases) EXPECT_EQ(ws_detail::plain_commands(script), commands) << script;
  // What a rule leaves of a command line: its commands that start with none of the rules' words.
  const std::string line = "/bin/bash -lc 'git add -A && git commit -m x'";
  EXPECT_EQ(ws_detail::left_by_rule(line, {{"git", "add", "-A"}}), (std::vector<std::string>{"git commit -m x"}));
  EXPECT_EQ(ws_detail::left_by_rule(line, {{"git", "add", "-A"}, {"git", "commit"}}), std::vector<std::string>{});
  EXPECT_EQ(ws_detail::left_by_rule(line, {{"/bin/bash", "-lc", "git add -A && git commit -m x"}}), (std::vector<std::string>{"git add -A", "git commit -m x"}));
  // A script that is no plain commands is judged whole, as is a command run without a shell.
  EXPECT_EQ(ws_detail::left_by_rule("/bin/bash -lc 'git add -A > log'", {{"git", "add", "-A"}}), std::vector<std::string>{});
  EXPECT_EQ(ws_detail::left_by_rule("git add -A", {{"git", "add", "-A"}}), std::vector<std::string>{});
}

// The card's rule says what it leaves of the command asked for: Codex's rule is one command's
// prefix, and what else the command line runs is asked again.
TEST(CodexRequestsMapping, TheRuleSaysWhatItLeavesOfTheCommandLine) {
  auto conn = std::make_shared<FakeConnection>();
  // A harness of this run's own: the rules Kivo added are kept for the harness while the process runs.
  static int runs = 0;
  const std::string harness = "h-rules-" + std::to_string(++runs);
  ws_detail::CodexRequests requests(harness, conn);
  const auto ask = [&](int id, const json& rule) {
    const json request = {{"id", id},
                          {"method", "item/commandExecution/requestApproval"},
                          {"params", {{"threadId", "t"}, {"turnId", "u"}, {"itemId", "i" + std::to_string(id)},
                                      {"command", "/bin/bash -lc 'git add -A && git commit -m x'"}, {"cwd", "/w"},
                                      {"availableDecisions", {"accept", {{"acceptWithExecpolicyAmendment", {{"execpolicy_amendment", rule}}}}, "cancel"}}}}};
    auto e = requests.map(Json::parse(request.dump()));
    EXPECT_TRUE(e && std::holds_alternative<ApprovalRequested>(*e));
    return e ? std::get<ApprovalRequested>(*e) : ApprovalRequested{};
  };
  const auto first = ask(1, json{"git", "add", "-A"});
  EXPECT_EQ(first.rule, "git add -A");
  EXPECT_EQ(first.rule_covers, "commands starting with git add -A \u2014 not git commit -m x of this command line, which Codex may ask about again");
  // Allowed with its rule, Codex asks again for the rest, with a rule for that: the two cover it all.
  ASSERT_TRUE(requests.answer("1", ApprovalDecision::AllowRule));
  const auto second = ask(2, json{"git", "commit", "-m", "x"});
  EXPECT_EQ(second.rule, "git commit -m x");
  EXPECT_EQ(second.rule_covers, std::nullopt);
  // A rule that covers the whole command line says nothing more.
  ws_detail::CodexRequests other(harness + "-other", conn);
  const json whole = {{"id", 3},
                      {"method", "item/commandExecution/requestApproval"},
                      {"params", {{"threadId", "t"}, {"turnId", "u"}, {"itemId", "i3"}, {"command", "/bin/bash -lc 'ls > out'"},
                                  {"availableDecisions", {"accept", {{"acceptWithExecpolicyAmendment", {{"execpolicy_amendment", {"/bin/bash", "-lc", "ls > out"}}}}}}}}}};
  auto e = other.map(Json::parse(whole.dump()));
  ASSERT_TRUE(e && std::holds_alternative<ApprovalRequested>(*e));
  EXPECT_EQ(std::get<ApprovalRequested>(*e).rule_covers, std::nullopt);
}

// A command a rule Kivo added allows runs without asking, and Codex runs it without its sandbox
// (its exec policy makes an allowed prefix rule skip both): its start says it runs with the user's
// rights. One the rule does not match still runs in the sandbox, and so does every command of
// another harness's Codex, which has no such rule. Messages shaped as Codex 0.177.3 sends them.
TEST(CodexRequestsMapping, ACommandARuleAllowsStartsAsRunningOutsideTheSandbox) {
  auto conn = std::make_shared<FakeConnection>();
  static int runs = 0;
  const std::string harness = "h-ruled-" + std::to_string(++runs);
  ws_detail::CodexRequests requests(harness, conn), other(harness + "-other", conn);
  requests.set_sandboxed(true);
  other.set_sandboxed(true);
  const json request = {{"id", 1},
                        {"method", "item/commandExecution/requestApproval"},
                        {"params", {{"threadId", "t"}, {"turnId", "u"}, {"itemId", "call_1"}, {"command", "/bin/bash -lc 'touch /out/a'"},
                                    {"cwd", "/w"},
                                    {"availableDecisions", {"accept", {{"acceptWithExecpolicyAmendment", {{"execpolicy_amendment", {"touch", "/out/a"}}}}}, "cancel"}}}}};
  ASSERT_TRUE(requests.map(Json::parse(request.dump())));
  ASSERT_TRUE(requests.answer("1", ApprovalDecision::AllowRule));
  const auto where = [](ws_detail::CodexRequests& r, const std::string& id, const std::string& command) {
    const json started = {{"method", "item/started"},
                          {"params", {{"threadId", "t"}, {"turnId", "u"},
                                      {"item", {{"type", "commandExecution"}, {"id", id}, {"command", command}, {"cwd", "/w"},
                                                {"processId", nullptr}, {"source", "agent"}, {"status", "inProgress"}}}}}};
    auto e = r.map(Json::parse(started.dump()));
    const auto* call = e ? std::get_if<ToolCallStarted>(&*e) : nullptr;
    if (!call) return std::string("no start");
    return std::string(call->sandboxed ? "in" : "") + (call->outside_sandbox ? "out" : "");
  };
  const std::tuple<const char*, ws_detail::CodexRequests*, std::string, std::string> cases[] = {
      {"the rule's command", &requests, "/bin/bash -lc 'touch /out/a'", "out"},
      {"the rule's command with more words", &requests, "/bin/bash -lc 'touch /out/a /out/b'", "out"},
      {"one command of a script the rule matches", &requests, "/bin/bash -lc 'ls && touch /out/a'", "out"},
      {"run without a shell", &requests, "touch /out/a", "out"},
      {"another command", &requests, "/bin/bash -lc 'touch /out/b'", "in"},
      {"a script that is no plain commands", &requests, "/bin/bash -lc 'touch /out/a > log'", "in"},
      {"another harness's Codex", &other, "/bin/bash -lc 'touch /out/a'", "in"},
  };
  int n = 10;
  for (const auto& [how, r, command, said] : cases) EXPECT_EQ(where(*r, "call_" + std::to_string(++n), command), said) << how;
  // The matching itself, as Codex matches a prefix rule: whole words from the first.
  EXPECT_TRUE(ws_detail::matches_a_rule("/bin/bash -lc 'git add -A && git commit -m x'", {{"git", "commit"}}));
  EXPECT_FALSE(ws_detail::matches_a_rule("/bin/bash -lc 'git add -A'", {{"git", "add", "-A", "x"}}));
  EXPECT_FALSE(ws_detail::matches_a_rule("/bin/bash -lc 'git addx'", {{"git", "add"}}));
  EXPECT_FALSE(ws_detail::matches_a_rule("/bin/bash -lc 'git add'", {}));
}

// A file change is the change of every file it announced, with its diff: an update's hunks, an
// added file's text, a move's two paths.
TEST(CodexRequestsMapping, AFileChangeCarriesEveryPathAndItsDiff) {
  auto conn = std::make_shared<FakeConnection>();
  ws_detail::CodexRequests requests("h", conn);
  const json started = {{"method", "item/started"},
                        {"params",
                         {{"threadId", "t"},
                          {"item",
                           {{"type", "fileChange"},
                            {"id", "i1"},
                            {"changes",
                             {{{"path", "/w/a.txt"}, {"kind", {{"type", "update"}, {"move_path", nullptr}}}, {"diff", "@@ -1 +1 @@\n-old\n+new\n"}},
                              {{"path", "/w/b.txt"}, {"kind", {{"type", "add"}}}, {"diff", "hello\n"}},
                              {{"path", "/w/c.txt"}, {"kind", {{"type", "update"}, {"move_path", "/elsewhere/c.txt"}}}, {"diff", ""}}}}}}}}};
  (void)requests.map(Json::parse(started.dump()));  // shown as the file edit it announces
  auto e = requests.map(Json::parse(
      json{{"id", 9}, {"method", "item/fileChange/requestApproval"}, {"params", {{"threadId", "t"}, {"turnId", "u"}, {"itemId", "i1"}}}}.dump()));
  ASSERT_TRUE(e && std::holds_alternative<ApprovalRequested>(*e));
  const auto& asked = std::get<ApprovalRequested>(*e);
  EXPECT_EQ(asked.kind, ApprovalKind::Edit);
  EXPECT_EQ(asked.path, "/w/a.txt");
  EXPECT_EQ(asked.other_paths, (std::vector<std::string>{"/w/b.txt", "/w/c.txt", "/elsewhere/c.txt"}));
  EXPECT_EQ(asked.description, "Change /w/a.txt and 3 more");
  EXPECT_EQ(asked.diff, "--- /w/a.txt\n+++ /w/a.txt\n@@ -1 +1 @@\n-old\n+new\n"
                        "--- /dev/null\n+++ /w/b.txt\n+hello\n"
                        "--- /w/c.txt\n+++ /elsewhere/c.txt\n");
}

// A file change's completion shows it on the cards only when Codex made it without asking: folded,
// answered by the program, with what it changed (from its start, else from the completed item).
// One Codex asked about was shown by its request; one declined or failed changed nothing.
TEST(CodexRequestsMapping, AChangeCodexMadeWithoutAskingIsShownAnsweredByIt) {
  const auto item = [](const std::string& status) {
    return json{{"type", "fileChange"},
                {"id", "i1"},
                {"status", status},
                {"changes", {{{"path", "/w/a.txt"}, {"kind", {{"type", "add"}}}, {"diff", "made\n"}}}}};
  };
  struct Case {
    const char* what;
    bool started, asked;
    std::string status;
    bool shown;
  };
  const Case cases[] = {
      {"made without asking", true, false, "completed", true},
      {"made without asking, its start unseen", false, false, "completed", true},
      {"asked, then made", true, true, "completed", false},
      {"asked and declined", true, true, "declined", false},
      {"declined by its own rules", true, false, "declined", false},
      {"failed", true, false, "failed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto conn = std::make_shared<FakeConnection>();
    ws_detail::CodexRequests requests("h", conn);
    json started = item("inProgress");
    started.erase("status");
    if (c.started) (void)requests.map(Json::parse(json{{"method", "item/started"}, {"params", {{"threadId", "t"}, {"item", started}}}}.dump()));
    if (c.asked)
      (void)requests.map(Json::parse(
          json{{"id", 9}, {"method", "item/fileChange/requestApproval"}, {"params", {{"threadId", "t"}, {"turnId", "u"}, {"itemId", "i1"}}}}.dump()));
    auto e = requests.map(Json::parse(json{{"method", "item/completed"}, {"params", {{"threadId", "t"}, {"item", item(c.status)}}}}.dump()));
    if (!c.shown) {
      EXPECT_FALSE(e && std::holds_alternative<ApprovalRequested>(*e));
      continue;
    }
    ASSERT_TRUE(e && std::holds_alternative<ApprovalRequested>(*e));
    const auto& shown = std::get<ApprovalRequested>(*e);
    EXPECT_EQ(shown.request_id, "") << "nothing to answer";
    EXPECT_EQ(shown.decided, ApprovalDecision::AllowOnce);
    EXPECT_EQ(shown.tool_name, "file_change");
    EXPECT_EQ(shown.kind, ApprovalKind::Edit);
    EXPECT_EQ(shown.path, "/w/a.txt");
    EXPECT_EQ(shown.description, "Change /w/a.txt");
    EXPECT_EQ(shown.diff, "--- /dev/null\n+++ /w/a.txt\n+made\n");
  }
}

// A Codex key in a turn's environment signs the running server in once; a changed key again.
TEST(CodexTransport, AKeyReachesTheRunningServerOnceAndAgainWhenChanged) {
  auto conn = std::make_shared<FakeConnection>();
  const auto turn = [&](const std::string& key) {
    CodexTransport t("h", conn);
    TransportRequest r{.prompt = "p"};
    if (!key.empty()) r.environment["OPENAI_API_KEY"] = key;
    auto s = t.invoke(std::move(r));
    ASSERT_TRUE(s) << s.error().message;
    ASSERT_TRUE(collect_reply(**s, Millis(5000)));
    s->reset();
    EXPECT_TRUE(t.shutdown());
  };
  for (const char* key : {"sk-one", "sk-one", "", "sk-two"}) turn(key);
  std::vector<std::string> logins;
  std::vector<std::string> order;
  for (const auto& m : conn->sent()) {
    order.push_back(m.value("method", ""));
    if (m.value("method", "") == "account/login/start") {
      EXPECT_EQ(m["params"].value("type", ""), "apiKey");
      logins.push_back(m["params"].value("apiKey", ""));
    }
  }
  EXPECT_EQ(logins, (std::vector<std::string>{"sk-one", "sk-two"}));
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), "account/login/start");  // before the thread that uses it
}

TEST(CodexTransport, DroppedSocketGivesError) {
  auto conn = std::make_shared<FakeConnection>();
  conn->set_hold_turns(true);
  CodexTransport t("h", conn);
  EXPECT_TRUE(t.interrupt());  // no thread yet: nothing sent
  auto s = t.invoke({.prompt = "x"});
  ASSERT_TRUE(s) << s.error().message;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  conn->drop();
  std::vector<TransportEvent> events;
  while (true) {
    auto e = (*s)->next(Millis(2000));
    ASSERT_TRUE(e);
    if (!*e) break;
    events.push_back(**e);
  }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), TransportEvent(Error{"codex turn stream closed before turn completed", false}));
  s->reset();
  auto again = t.invoke({.prompt = "y"});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "Harness h is not connected");
  CodexTransport unknown("nope", conn);
  EXPECT_EQ(unknown.invoke({.prompt = "x"}).error().message, "Harness not found: nope");
}

// A command shows as Codex's own front end shows it: the script of the shell it wraps it in.
TEST(CodexMapping, ACommandShowsWithoutItsShell) {
  const std::pair<std::string, std::string> cases[] = {
      {"/bin/bash -lc 'sleep 3; ls'", "sleep 3; ls"},
      {R"(/bin/bash -lc 'echo '\''hi'\''')", "echo 'hi'"},
      {"bash -lc ls", "ls"},
      {"/bin/zsh -lc 'pytest -q'", "pytest -q"},
      {"ls -a", "ls -a"},
      {"/bin/bash -lc 'a' 'b'", "/bin/bash -lc 'a' 'b'"},
      {R"(/bin/bash -lc "ls")", R"(/bin/bash -lc "ls")"},
  };
  for (const auto& [command, shown] : cases) EXPECT_EQ(ws_detail::shown_command(command), shown) << command;
}

TEST(CodexMapping, Table) {
  struct Case {
    std::string msg;
    std::optional<TransportEvent> event;
  };
  const std::vector<Case> cases = {
      {R"({"error":null})", Error{"null", false}},
      {R"({"id":2,"error":{"message":"boom"}})", Error{"boom", false}},
      {R"({"method":"turn/completed","params":{"threadId":"T","turn":{"id":"u","items":[],"status":"completed","durationMs":42}}})",
       Completed{TransportStats{{}, {}, 42, {}}}},
      {R"({"method":"turn/completed","params":{}})", Completed{}},
      {R"({"method":"turn/completed","params":{"turn":{"id":"u","items":[],"status":"failed","error":{"message":"unexpected status 401 Unauthorized"}}}})",
       Error{"unexpected status 401 Unauthorized", false}},
      {R"({"method":"turn/completed","params":{"turn":{"id":"u","items":[],"status":"failed","error":{"message":"quota","additionalDetails":"try later"}}}})",
       Error{"quota (try later)", false}},
      {R"({"method":"turn/completed","params":{"turn":{"id":"u","items":[],"status":"interrupted"}}})", Error{"Codex interrupted the turn", false}},
      {R"({"method":"error","params":{"error":{"message":"Reconnecting... 1/5"},"threadId":"T","turnId":"u","willRetry":true}})",
       Error{"Reconnecting... 1/5", true, true}},
      {R"({"method":"error","params":{"error":{"message":"stream disconnected"},"threadId":"T","turnId":"u","willRetry":false}})",
       Error{"stream disconnected", false, false}},
      {R"({"method":"item/reasoning/textDelta","params":{"delta":"hmm"}})", ReasoningContent{"hmm"}},
      {R"({"method":"item/started","params":{"item":{"type":"mcpToolCall","id":"m1","server":"party","tool":"share_to_party","arguments":{"a":1},"status":"inProgress"}}})",
       ToolCallStarted{"party/share_to_party", "m1", R"({"a":1})"}},
      {R"({"method":"item/completed","params":{"item":{"type":"mcpToolCall","id":"m1","server":"party","tool":"share_to_party","arguments":{},"status":"failed","error":{"message":"refused"}}}})",
       ToolCallCompleted{"party/share_to_party", "m1", "refused"}},
      {R"({"method":"item/agentMessage/delta","params":{"delta":""}})", TextDelta{""}},
      {R"({"method":"item/started","params":{"item":{"type":"reasoning","text":""}}})", std::nullopt},
      {R"({"method":"item/started","params":{"item":{"type":"commandExecution","id":"c1","command":"ls"}}})",
       ToolCallStarted{"ls", "c1", std::nullopt, "ls", ApprovalKind::Command}},
      {R"({"method":"item/completed","params":{"item":{"type":"commandExecution","id":"c1","output":"x"}}})", ToolCallCompleted{"command_execution", "c1", "\"x\""}},
      {R"({"method":"item/completed","params":{"item":{"type":"commandExecution","id":"c2","command":"false","status":"completed","exitCode":1,"aggregatedOutput":""}}})",
       ToolCallCompleted{"false", "c2", "", true}},
      {R"({"method":"item/completed","params":{"item":{"type":"commandExecution","id":"c3","command":"true","status":"completed","exitCode":0,"aggregatedOutput":"ok"}}})",
       ToolCallCompleted{"true", "c3", "ok", false}},
      {R"({"method":"item/started","params":{"item":{"type":"fileChange","changes":[{"path":"a.txt","kind":"add"}]}}})", FileEdit{"a.txt", "add"}},
      {R"({"method":"item/completed","params":{"item":{"type":"fileChange"}}})", std::nullopt},
      {R"({"method":"other"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ws_detail::map_codex_message(Json::parse(c.msg)), c.event) << c.msg;
  auto started = [](const char* m) { return ws_detail::extract_started_thread_id(Json::parse(m), 2); };
  EXPECT_EQ(started(R"({"id":2,"result":{"thread":{"id":"T"}}})"), "T");
  EXPECT_EQ(started(R"({"id":"+2","result":{"threadId":"T"}})"), "T");
  EXPECT_EQ(started(R"({"id":5,"result":{"thread":{"id":"T"}}})"), std::nullopt);
  EXPECT_EQ(started(R"({"method":"thread/started","params":{"thread":{"id":"T"}}})"), std::nullopt);
}

// A Codex thread starts in the turn's folder, on the seat's model, with the turn's MCP servers as
// its own: the party server with the seat's headers, a loadout's stdio server, both approved.
TEST(CodexThreadStart, Table) {
  const std::string doc =
      R"({"mcpServers":{"party":{"type":"http","url":"http://127.0.0.1:9/party/mcp","headers":{"Authorization":"Bearer t","X-Kivo-Participant-Id":"p"}},)"
      R"("kivo_fs":{"type":"stdio","command":"npx","args":["-y","fs"],"env":{"A":"1"}},"odd":{"type":"http"},"bad":3}})";
  struct Case {
    const char* name;
    TransportRequest request;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"nothing to say", {}, "{}"},
      {"blank folder and model", {.model = " ", .working_directory = ""}, "{}"},
      {"folder and model", {.model = " gpt-6.1-sol ", .working_directory = "/w/project"}, R"({"cwd":"/w/project","model":"gpt-6.1-sol"})"},
      {"MCP servers",
       {.mcp_config = doc},
       R"({"config":{"mcp_servers":{"party":{"url":"http://127.0.0.1:9/party/mcp","http_headers":{"Authorization":"Bearer t","X-Kivo-Participant-Id":"p"},)"
       R"("default_tools_approval_mode":"approve"},"kivo_fs":{"command":"npx","args":["-y","fs"],"env":{"A":"1"},"default_tools_approval_mode":"approve"}}}})"},
      {"a document that is not one", {.mcp_config = "not json"}, "{}"},
      {"no servers", {.mcp_config = R"({"mcpServers":{}})"}, "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(ws_detail::codex_thread_start_params(c.request).dump(), Json::parse(c.want).dump()) << c.name;
}

TEST(OpenClawTransport, ConcurrentRunsWithDistinctKeys) {
  auto conn = std::make_shared<FakeConnection>();
  std::string replies[2];
  std::optional<TransportStats> stats;
  std::vector<std::thread> ts;
  for (int i = 0; i < 2; ++i) {
    ts.emplace_back([&, i] {
      auto t = OpenClawTransport::create(gateway_def(), conn);
      ASSERT_TRUE(t);
      for (int round = 0; round < 2; ++round) {
        auto s = (*t)->invoke({.prompt = "p" + std::to_string(i)});
        ASSERT_TRUE(s) << s.error().message;
        std::string text;
        while (true) {
          auto e = (*s)->next(Millis(5000));
          ASSERT_TRUE(e);
          if (!*e) break;
          if (auto* d = std::get_if<TextDelta>(&**e)) text += d->text;
          if (auto* c = std::get_if<Completed>(&**e); c && i == 0) stats = c->stats;
        }
        replies[i] = text;
      }
      EXPECT_TRUE((*t)->interrupt());
      EXPECT_TRUE((*t)->shutdown());
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(replies[0], "reply to p0");
  EXPECT_EQ(replies[1], "reply to p1");
  EXPECT_EQ(stats, (TransportStats{12, 30, {}, {}}));
  std::set<std::string> keys, ids;
  for (const auto& m : conn->sent()) {
    EXPECT_TRUE(ids.insert(m["id"].get<std::string>()).second);
    if (m["method"] == "agent") {
      EXPECT_EQ(m["params"]["sessionKey"], "agent:main:kivo");
      const std::string key = m["params"]["idempotencyKey"];
      EXPECT_TRUE(key.starts_with("pending-run-h-"));
      EXPECT_TRUE(keys.insert(key).second);
    }
  }
  EXPECT_EQ(keys.size(), 4u);
  EXPECT_EQ(conn->table_size(), 0u);

  conn->drop();
  auto t = OpenClawTransport::create(gateway_def(), conn);
  EXPECT_EQ((*t)->invoke({.prompt = "x"}).error().message, "openclaw harness 'h' is not connected (state=reconnecting)");
}

TEST(OpenClawMapping, Table) {
  struct Case {
    std::string msg;
    std::optional<TransportEvent> event;
  };
  const std::vector<Case> cases = {
      {R"({"type":"res","ok":false})", Error{"OpenClaw gateway response error", false}},
      {R"({"type":"res","ok":true})", std::nullopt},
      // Read from "data" only: a delta beside it is not the gateway's.
      {R"({"type":"event","event":"agent","payload":{"stream":"assistant","delta":"x"}})", std::nullopt},
      {R"({"type":"event","event":"agent","payload":{"stream":"tool","data":{"phase":"running"}}})", std::nullopt},
      {R"({"type":"event","event":"agent","payload":{"stream":"tool","data":{"phase":"start"}}})", ToolCallStarted{"tool", "tool-call", std::nullopt}},
      {R"({"type":"event","event":"agent","payload":{"stream":"tool","data":{"phase":"result","result":{"a":1}}}})", ToolCallCompleted{"tool", "tool-call", R"({"a":1})"}},
      {R"({"type":"event","event":"agent","payload":{"stream":"lifecycle","data":{"phase":"end"}}})", std::nullopt},
      {R"({"type":"res","ok":true,"payload":{"status":"error","error":{"message":"bad"}}})", Error{"OpenClaw run ended with status error: bad", false}},
  };
  for (const auto& c : cases) EXPECT_EQ(ws_detail::map_openclaw_message(Json::parse(c.msg)), c.event) << c.msg;
}

}  // namespace core_agents_test
