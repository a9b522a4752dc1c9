// The OpenCode transport: event framing and mapping as tables, the HTTP exchange against a loopback
// fake server, and a turn against the real `opencode serve` talking to the fake model API.
#include "core/agents/opencode_transport.hpp"

#include <gtest/gtest.h>

#include "testing/other_user.hpp"
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/ids.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "testing/fake_backend.hpp"
#include "testing/fake_model_api.hpp"
#include "testing/fake_opencode.hpp"
#include "testing/free_port.hpp"
#include "testing/peer_env.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

namespace core_agents_test {

using namespace kivo::transport;
using namespace kivo::transport::opencode_detail;
namespace fs = std::filesystem;

namespace {

kivo::db::HarnessDefinition def(std::string host, std::optional<int32_t> port) {
  kivo::db::HarnessDefinition d;
  d.id = "oc";
  d.transport = "opencode";
  d.transport_config = kivo::db::HarnessTransportConfig{"oc", std::move(host), port, {}, {}, {}};
  return d;
}

std::vector<SseFramer::Payload> frame(const std::vector<std::string>& chunks, bool finish) {
  SseFramer f;
  std::vector<SseFramer::Payload> out;
  for (const auto& c : chunks) f.feed(c, out);
  if (finish)
    if (auto p = f.finish()) out.push_back(*p);
  return out;
}

using EnvGuard = testing_support::ScopedEnv;

}  // namespace

TEST(OpenCodeFraming, Table) {
  auto p = frame({"event: a\r\ndata:   {\"x\":1}\r\n\r\n", "data: one\ndata: two\n", "\n"}, false);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].event_name, "a");
  EXPECT_EQ(p[0].data, "{\"x\":1}");
  EXPECT_EQ(p[1].event_name, std::nullopt);
  EXPECT_EQ(p[1].data, "one\ntwo");
  // A line of only CR dispatches; a lone CR inside a line does not end it; comments are ignored.
  p = frame({": hi\nid: 3\ndata: a\rb\n\r\n"}, false);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].data, "a\rb");
  // The last data line without its blank line still counts at the end; a cut line is dropped.
  p = frame({"data: last\n", "data: cut"}, true);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].data, "last");
}

TEST(OpenCodeMapping, Table) {
  struct Case {
    std::string payload;
    std::optional<std::string> event_name;
    std::optional<TransportEvent> event;
    bool ended;
  };
  const std::string s = R"("sessionID":"S")";
  const std::vector<Case> cases = {
      {"  ", {}, {}, false},
      {"[DONE]", {}, {}, true},
      {"{bad", {}, {}, true},  // Error checked below
      {"{" + std::string(R"("properties":{)") + s + "}}", "session.idle", Completed{}, true},
      {R"({"type":"session.idle","properties":{"sessionID":"other"}})", {}, {}, false},
      {R"({"type":"server.heartbeat"})", {}, {}, false},
      {R"({"type":"session.status","properties":{"status":"IDLE",)" + s + "}}", {}, Completed{}, true},
      {R"({"type":"session.status","properties":{"status":"busy",)" + s + "}}", {}, {}, false},
      {R"({"type":"session.error","properties":{"error":{"message":"bad"},)" + s + "}}", {}, Error{"bad", false}, true},
      {R"({"type":"message.part.updated","properties":{"delta":"hi","part":{"sessionID":"S","type":"text"}}})", {}, TextDelta{"hi"}, false},
      {R"({"type":"message.part.updated","properties":{"delta":"","part":{"sessionID":"S","type":"text"}}})", {}, {}, false},
      {R"({"type":"permission.asked","properties":{"id":"per_1","permission":"bash","patterns":["ls -la"],"always":["ls *"],"metadata":{},)" + s + "}}",
       {}, ApprovalRequested{.tool_name = "bash", .description = "bash: ls -la", .request_id = "per_1",
                             .choices = {ApprovalDecision::AllowOnce, ApprovalDecision::AllowAlways, ApprovalDecision::Deny}, .command = "ls -la",
                             .kind = ApprovalKind::Command},
       false},
      {R"({"type":"permission.asked","properties":{"id":"per_2","permission":"external_directory","patterns":["/etc/*"],"always":[],)"
       R"("metadata":{"filepath":"/etc/x"},)" + s + "}}",
       {}, ApprovalRequested{"external_directory", "external_directory: /etc/*", "per_2", {ApprovalDecision::AllowOnce, ApprovalDecision::Deny}, {}, "/etc/x"},
       false},
      {R"({"type":"session.error","properties":{"error":{"name":"APIError","data":{"message":"Rate limited","isRetryable":true}},)" + s + "}}", {},
       Error{"Rate limited", true}, true},
      {R"({"type":"session.status","properties":{"status":{"type":"retry","attempt":2,"message":"Too Many Requests","next":1},)" + s + "}}", {},
       Error{"Too Many Requests (attempt 2)", true, true}, false},
      {R"({"type":"session.status","properties":{"status":{"type":"idle"},)" + s + "}}", {}, Completed{}, true},
      {R"({"type":"tool_call.updated","properties":{"callID":"c","state":{"status":"completed","output":{"a":1},"error":"e"},)" + s + "}}",
       {}, ToolCallCompleted{"tool", "c", "e"}, false},
  };
  for (const auto& c : cases) {
    std::set<std::string> started;
    TurnSessions seat{"S", {}};
    auto r = map_sse_payload(c.payload, c.event_name, seat, started);
    EXPECT_EQ(r.turn_ended, c.ended) << c.payload;
    if (c.payload == "{bad") {
      ASSERT_TRUE(r.event && std::holds_alternative<Error>(*r.event));
      EXPECT_TRUE(std::get<Error>(*r.event).message.starts_with("invalid OpenCode SSE JSON payload: "));
    } else {
      EXPECT_EQ(r.event, c.event) << c.payload;
    }
  }
  // Text streamed as deltas of a part's field; a reasoning part's deltas are reasoning.
  TurnSessions seat{"S", {}};
  std::set<std::string> parts;
  EXPECT_EQ(map_sse_payload(R"({"type":"message.part.delta","properties":{"sessionID":"S","partID":"p1","field":"text","delta":"Hi"}})", {}, seat, parts).event,
            TransportEvent(TextDelta{"Hi"}));
  map_sse_payload(R"({"type":"message.part.updated","properties":{"part":{"sessionID":"S","id":"p2","type":"reasoning"}}})", {}, seat, parts);
  EXPECT_EQ(map_sse_payload(R"({"type":"message.part.delta","properties":{"sessionID":"S","partID":"p2","field":"text","delta":"hmm"}})", {}, seat, parts).event,
            TransportEvent(ReasoningContent{"hmm"}));
  // Running twice announces the call once; created twice announces it twice.
  std::set<std::string> started;
  const std::string running = R"({"type":"tool_call.updated","properties":{"callID":"c","name":"ls","state":{"status":"running"},)" + s + "}}";
  EXPECT_TRUE(map_sse_payload(running, {}, seat, started).event);
  EXPECT_FALSE(map_sse_payload(running, {}, seat, started).event);
  const std::string created = R"({"type":"tool_call.created","properties":{"callID":"d",)" + s + "}}";
  EXPECT_EQ(map_sse_payload(created, {}, seat, started).event, TransportEvent(ToolCallStarted{"tool", "d", std::nullopt}));
  EXPECT_TRUE(map_sse_payload(created, {}, seat, started).event);
}

// The sessions the `task` tool makes under the seat's (and under a subagent's) are followed: their
// requests and tool calls are the seat's, named as the subagent's; their text, end and failure are
// not the seat's; a session under no session of the turn is not followed.
TEST(OpenCodeMapping, SubagentSessionsAreTheSeats) {
  TurnSessions seat{"S", {}};
  std::set<std::string> started;
  const auto map = [&](const std::string& payload) { return map_sse_payload(payload, {}, seat, started); };
  EXPECT_FALSE(map(R"j({"type":"session.created","properties":{"info":{"id":"C1","parentID":"S","agent":"general","title":"Look (@general subagent)"}}})j").event);
  EXPECT_FALSE(map(R"j({"type":"session.created","properties":{"info":{"id":"C2","parentID":"C1","title":"Deeper (@explore subagent)"}}})j").event);
  EXPECT_FALSE(map(R"j({"type":"session.created","properties":{"info":{"id":"X","parentID":"OTHER","title":"(@general subagent)"}}})j").event);
  EXPECT_FALSE(map(R"({"type":"session.created","properties":{"info":{"id":"T","title":"no parent"}}})").event);
  EXPECT_EQ(seat.subagents, (std::map<std::string, std::string>{{"C1", "general"}, {"C2", "explore"}}));

  struct Case {
    std::string payload;
    std::optional<TransportEvent> event;
  };
  // What a subagent asks and does is named as its own, apart from its words.
  ApprovalRequested asked{"external_directory", "subagent general: external_directory: /out/*", "per_9",
                          {ApprovalDecision::AllowOnce, ApprovalDecision::AllowAlways, ApprovalDecision::Deny}, {}, "/out/a"};
  asked.subagent = "subagent general";
  ToolCallStarted runs{"bash (subagent explore)", "k", R"({"command":"ls"})", "ls", ApprovalKind::Command, "subagent explore"};
  const std::vector<Case> cases = {
      {R"({"type":"permission.asked","properties":{"id":"per_9","sessionID":"C1","permission":"external_directory","patterns":["/out/*"],)"
       R"("always":["/out/*"],"metadata":{"filepath":"/out/a"}}})",
       asked},
      {R"({"type":"message.part.updated","properties":{"part":{"sessionID":"C2","id":"p","callID":"k","type":"tool","tool":"bash",)"
       R"("state":{"status":"running","input":{"command":"ls"}}}}})",
       runs},
      {R"({"type":"message.part.updated","properties":{"part":{"sessionID":"C2","id":"p","callID":"k","type":"tool","tool":"bash",)"
       R"("state":{"status":"completed","output":"a b"}}}})",
       ToolCallCompleted{"bash (subagent explore)", "k", "a b"}},
      {R"({"type":"message.part.delta","properties":{"sessionID":"C1","partID":"t","field":"text","delta":"its own words"}})", std::nullopt},
      {R"({"type":"session.idle","properties":{"sessionID":"C1"}})", std::nullopt},
      {R"({"type":"session.status","properties":{"sessionID":"C1","status":{"type":"idle"}}})", std::nullopt},
      {R"({"type":"session.error","properties":{"sessionID":"C1","error":{"name":"APIError","data":{"message":"no"}}}})", std::nullopt},
      {R"({"type":"permission.asked","properties":{"id":"per_x","sessionID":"X","permission":"bash","patterns":["ls"]}})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = map(c.payload);
    EXPECT_FALSE(r.turn_ended) << c.payload;
    EXPECT_EQ(r.event, c.event) << c.payload;
  }
  // The seat's own session still ends the turn.
  EXPECT_TRUE(map(R"({"type":"session.idle","properties":{"sessionID":"S"}})").turn_ended);
}

// OpenCode's word that a request was answered: of Kivo's own answer it is nothing more; of an
// answer OpenCode gave itself (a session's other waiting requests it rejects with the one Kivo
// rejected) it settles the request, naming the refusal that took it along; of a request the turn
// never asked, or one already settled, it is nothing.
TEST(OpenCodeMapping, AnAnswerOpenCodeGaveItselfSettlesTheRequest) {
  TurnSessions seat{"S", {}};
  std::set<std::string> started;
  const auto map = [&](const std::string& payload) { return map_sse_payload(payload, {}, seat, started); };
  const auto replied = [&](const std::string& session, const std::string& id, const std::string& reply) {
    return map(R"({"type":"permission.replied","properties":{"sessionID":")" + session + R"(","requestID":")" + id + R"(","reply":")" + reply +
               R"("}})");
  };
  map(R"j({"type":"session.created","properties":{"info":{"id":"C1","parentID":"S","title":"Look (@general subagent)"}}})j");
  for (const auto& [id, session] : {std::pair{"per_1", "C1"}, {"per_2", "C1"}, {"per_3", "S"}})
    ASSERT_TRUE(map(R"({"type":"permission.asked","properties":{"id":")" + std::string(id) + R"(","sessionID":")" + session +
                    R"(","permission":"bash","patterns":["ls"]}})")
                    .event);
  // Kivo's answer is noted as it goes (as OpenCodeTransport::answer_approval notes it).
  seat.answered.insert("per_1");
  seat.refused["C1"] = "per_1";
  EXPECT_EQ(replied("C1", "per_1", "reject").event, std::nullopt);
  EXPECT_EQ(replied("C1", "per_2", "reject").event, TransportEvent(ApprovalSettled{"per_2", ApprovalDecision::Deny, "per_1"}));
  EXPECT_EQ(replied("C1", "per_2", "reject").event, std::nullopt);
  EXPECT_EQ(replied("C1", "per_x", "reject").event, std::nullopt);
  EXPECT_EQ(replied("S", "per_3", "once").event, TransportEvent(ApprovalSettled{"per_3", ApprovalDecision::AllowOnce, std::nullopt}));
  EXPECT_TRUE(seat.waiting.empty());
}

TEST(OpenCodeConstruction, Table) {
  struct Case {
    std::string host;
    std::optional<int32_t> port;
    std::string result;  // base URL or error
  };
  const std::vector<Case> cases = {
      {"   ", 1, "opencode harness 'oc' has empty host"},
      {"h", std::nullopt, "opencode harness 'oc' missing port"},
      {"h", -1, "opencode harness 'oc' has invalid port '-1'"},
      {"h", 65536, "opencode harness 'oc' has invalid port '65536'"},
      {" 127.0.0.1 ", 0, "http://127.0.0.1:0"},
  };
  for (const auto& c : cases) {
    auto t = OpenCodeTransport::create(def(c.host, c.port));
    EXPECT_EQ(t ? (*t)->base_url() : t.error().message, c.result);
  }
  EnvGuard env;
  env.set("OPENCODE_SERVER_USERNAME", "  ");
  env.set("OPENCODE_SERVER_PASSWORD", " pw ");
  auto t = OpenCodeTransport::create(def("127.0.0.1", 1));
  EXPECT_EQ((*t)->username(), "opencode");
  EXPECT_EQ((*t)->password(), "pw");
  EXPECT_TRUE((*t)->sends_auth());
  // Never to another host.
  EXPECT_FALSE((*OpenCodeTransport::create(def("example.org", 1)))->sends_auth());
}

using testing_support::FakeOpenCode;

// Another user of the machine listens first on the port OpenCode was given, keeping each
// connection or closing it at once: the turn fails with the owner's words before any request (so
// no password) reaches it, however many connections were tried.
TEST(OpenCodeTransport, AnotherUsersListenerIsSentNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another user";
  for (const auto keep : {std::chrono::milliseconds(5000), std::chrono::milliseconds(100)}) {
    SCOPED_TRACE(keep.count());
    testing_support::ListenerOfUser theirs(testing_support::kOtherUid, keep);
    ASSERT_NE(theirs.port(), 0);
    EnvGuard env;
    env.set("OPENCODE_SERVER_USERNAME", "u");
    env.set("OPENCODE_SERVER_PASSWORD", "secret");
    auto t = OpenCodeTransport::create(def("127.0.0.1", theirs.port()));
    ASSERT_TRUE(t);
    auto s = (*t)->invoke({.prompt = "hello"});
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message.find(fmt::format("the program listening on 127.0.0.1:{} is not run by you (another user of this machine "
                                                 "owns that port); nothing was sent to it",
                                                 theirs.port())),
              std::string::npos)
        << s.error().message;
    t->reset();
    const auto received = theirs.stop();
    ASSERT_TRUE(received);
    EXPECT_FALSE(received->empty());
    EXPECT_EQ(std::count(received->begin(), received->end(), 0u), static_cast<std::ptrdiff_t>(received->size()));
  }
}

// While Kivo holds a password, a server on the port that answers without it (started without
// OPENCODE_SERVER_PASSWORD) is refused with the reason and what to do, after one health request
// that carries no credentials: no password, session or prompt reaches it. A server that asks for
// the password gets the turn.
TEST(OpenCodeTransport, ServerThatAnswersWithoutThePasswordIsRefused) {
  struct Case {
    std::optional<std::string> server_password;
    bool launchable;
    std::string refusal;  // empty: the turn is answered
  };
  const std::string open = "answers without a password (it was started without OPENCODE_SERVER_PASSWORD): any user of this machine "
                           "could run commands as you through it, so Kivo does not use it. ";
  const std::vector<Case> cases = {
      {std::nullopt, false, open + "Start it again with OPENCODE_SERVER_PASSWORD set for it and for Kivo"},
      // A launch command alone does not make Kivo the one that starts it: the manager's
      // connections do.
      {std::nullopt, true, open + "Start it again with OPENCODE_SERVER_PASSWORD set for it and for Kivo"},
      {"pw", false, ""},
  };
  EnvGuard env;
  env.set("OPENCODE_SERVER_USERNAME", nullptr);
  env.set("OPENCODE_SERVER_PASSWORD", "pw");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server_password.value_or("no password"));
    FakeOpenCode server(c.server_password);
    auto d = def("127.0.0.1", server.port());
    if (c.launchable) d.transport_config->launch_command = "opencode serve";
    auto t = OpenCodeTransport::create(d);
    ASSERT_TRUE(t);
    auto s = (*t)->invoke({.prompt = "hello"});
    if (!c.refusal.empty()) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message, "The OpenCode server on 127.0.0.1:" + std::to_string(server.port()) + " " + c.refusal);
      EXPECT_EQ(server.auth(), std::vector<std::string>{""});  // the health request alone, without the password
      EXPECT_TRUE(server.sessions().empty());
      EXPECT_TRUE(server.prompts().empty());
      continue;
    }
    ASSERT_TRUE(s) << s.error().message;
    ASSERT_TRUE(collect_reply(**s, Millis(5000)));
    EXPECT_TRUE((*t)->shutdown());
    const auto auth = server.auth();
    ASSERT_GE(auth.size(), 3u);
    EXPECT_EQ(auth.front(), "");  // the health request without it, answered 401
    for (size_t i = 1; i < auth.size(); ++i) EXPECT_EQ(auth[i], "Basic b3BlbmNvZGU6cHc=") << i;  // "opencode:pw"
    EXPECT_EQ(server.prompts().size(), 1u);
  }
}

TEST(OpenCodeTransport, TurnWithBasicAuthLeavesNoSession) {
  FakeOpenCode server;
  EnvGuard env;
  env.set("OPENCODE_SERVER_USERNAME", "u");
  env.set("OPENCODE_SERVER_PASSWORD", nullptr);
  auto t = OpenCodeTransport::create(def("127.0.0.1", server.port()));
  ASSERT_TRUE(t);
  EXPECT_TRUE((*t)->interrupt());  // nothing running: no request
  auto s = (*t)->invoke({.prompt = "hello"});
  ASSERT_TRUE(s) << s.error().message;
  auto reply = collect_reply(**s, Millis(5000));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "caf\xC3\xA9");
  EXPECT_EQ(server.prompts(), std::vector<std::string>{R"({"parts":[{"type":"text","text":"hello"}],"tools":{"question":false}})"});
  EXPECT_TRUE((*t)->interrupt());  // the turn is over: no abort
  EXPECT_TRUE(server.aborts().empty());
  EXPECT_TRUE((*t)->shutdown());
  EXPECT_TRUE(server.sessions().empty());
  for (const auto& a : server.auth()) EXPECT_EQ(a, "Basic dTo=");  // "u:"
}

// The turn's MCP servers (the party server with its bearer token, a stdio integration) are added
// before the prompt under their names, the party entry under a name of the turn's seat (two seats
// on one server never share it), and disconnected when the transport shuts down; an entry of
// another kind is left out, and a broken configuration fails the turn before any session exists.
TEST(OpenCodeTransport, TurnMcpServersAreAddedThenDisconnected) {
  FakeOpenCode server;
  auto t = OpenCodeTransport::create(def("127.0.0.1", server.port()));
  ASSERT_TRUE(t);
  const std::string config =
      R"({"mcpServers":{"party":{"type":"http","url":"http://127.0.0.1:9/party/mcp","headers":{"X-Kivo-Agent-Id":"a1",)"
      R"("Authorization":"Bearer tok","n":5}},"kivo_fs":{"type":"stdio","command":"node","args":["fs.js",7,"/tmp"],)"
      R"("env":{"K":"v"}},"odd":{"type":"sse","url":"x"}}})";
  auto s = (*t)->invoke({.prompt = "hello", .participant_id = "seat-1.a", .mcp_config = config});
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_TRUE(collect_reply(**s, Millis(5000)));
  EXPECT_EQ(server.mcp(), (std::vector<std::string>{
                              R"(add {"name":"party_seat_1_a","config":{"type":"remote","url":"http://127.0.0.1:9/party/mcp",)"
                              R"("headers":{"X-Kivo-Agent-Id":"a1","Authorization":"Bearer tok"},"oauth":false}})",
                              R"(add {"name":"kivo_fs","config":{"type":"local","command":["node","fs.js","/tmp"],"environment":{"K":"v"}}})"}));
  EXPECT_TRUE((*t)->shutdown());
  const auto after = server.mcp();
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[2], "disconnect party_seat_1_a");
  EXPECT_EQ(after[3], "disconnect kivo_fs");
  EXPECT_TRUE(server.sessions().empty());

  EXPECT_EQ(opencode_detail::party_server_name("seat-2"), "party_seat_2");
  EXPECT_EQ(opencode_detail::party_server_name(std::nullopt), "party");

  auto bad = (*t)->invoke({.prompt = "hello", .mcp_config = "[1]"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, R"(invalid harness MCP configuration: no "mcpServers" object)");
  EXPECT_TRUE(server.sessions().empty());
}

// The abort goes on the connection the turn's requests left, or on a new one when the server
// closed that (as it does once it has been idle long): the server, which takes a connection in
// only once data comes, has it either way.
TEST(OpenCodeTransport, InterruptAbortsRunningTurn) {
  for (const bool new_connection : {false, true}) {
    SCOPED_TRACE(new_connection ? "on a new connection" : "on the kept connection");
    FakeOpenCode server({.one_request_a_connection = new_connection});
    server.hold();
    TransportLimits limits;
    limits.http_request = Millis(30000);
    auto t = OpenCodeTransport::create(def("127.0.0.1", server.port()), limits);
    auto s = (*t)->invoke({.prompt = "long"});
    ASSERT_TRUE(s) << s.error().message;
    auto first = (*s)->next(Millis(5000));
    ASSERT_TRUE(first && *first);
    const auto stopped = (*t)->interrupt();
    EXPECT_TRUE(stopped) << stopped.error().message;
    EXPECT_EQ(server.aborts().size(), 1u);
    auto err = (*s)->next(Millis(5000));
    ASSERT_TRUE(err && *err);
    EXPECT_EQ(**err, TransportEvent(Error{"aborted", false}));
    EXPECT_TRUE((*t)->shutdown());
    EXPECT_TRUE(server.sessions().empty());
    for (const auto& a : server.auth()) EXPECT_EQ(a, "");
  }
}

// A stop aborts the subagents' sessions after the seat's; a server that never answers the seat's
// abort is not asked again for each subagent's (each would be another wait for its answer).
TEST(OpenCodeTransport, InterruptAbortsTheSubagentsAfterTheSeat) {
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent abort" : "abort taken");
    FakeOpenCode server;
    server.hold();
    server.subagent();
    if (silent) server.silent_abort();
    TransportLimits limits;
    limits.http_request = Millis(silent ? 300 : 5000);
    auto t = OpenCodeTransport::create(def("127.0.0.1", server.port()), limits);
    auto s = (*t)->invoke({.prompt = "long"});
    ASSERT_TRUE(s) << s.error().message;
    auto first = (*s)->next(Millis(5000));
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(bool((*t)->interrupt()), !silent);
    const std::string seat = server.aborts().empty() ? std::string() : server.aborts().front();
    const std::vector<std::string> expected = silent ? std::vector<std::string>{seat} : std::vector<std::string>{seat, seat + "-child"};
    EXPECT_EQ(server.aborts(), expected);
    auto err = (*s)->next(Millis(5000));
    ASSERT_TRUE(err && *err);
    (void)(*t)->shutdown();
  }
}

TEST(OpenCodeTransport, ServerGone) {
  testing_support::FakeBackend backend;
  const int port = backend.port();
  backend.answer("/global/health", {200, R"({"healthy":"true"})"});
  auto t = OpenCodeTransport::create(def("127.0.0.1", port));
  auto s = (*t)->invoke({.prompt = "x"});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, R"(OpenCode server for 'oc' reported unhealthy state: {"healthy":"true"})");
}

// No server on the configured port: the error keeps what the connection said and tells how to
// start the server on that port.
TEST(OpenCodeTransport, ServerNotRunningSaysHowToStartIt) {
  const int port = testing_support::free_port();
  auto t = OpenCodeTransport::create(def("127.0.0.1", port));
  ASSERT_TRUE(t);
  auto s = (*t)->invoke({.prompt = "x"});
  ASSERT_FALSE(s);
  const std::string& m = s.error().message;
  EXPECT_TRUE(m.starts_with("failed OpenCode health check for 'oc': ")) << m;
  const std::string hint = ". Start the OpenCode server with: opencode serve --port " + std::to_string(port) +
                           ", with OPENCODE_SERVER_PASSWORD set for it and for Kivo (without it any user of this machine can use it)";
  EXPECT_TRUE(m.ends_with(hint)) << m;
  EXPECT_NE(m.find("Couldn't connect to server"), std::string::npos) << m;  // the connection's own words stay
}

TEST(OpenCodeProgram, RealServerTurn) {
  const fs::path bin = fs::path(KIVO_SOURCE_DIR) / "testing/npm/node_modules/.bin/opencode";
  if (!fs::exists(bin)) GTEST_SKIP() << "opencode is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  testing_support::FakeModelApi api;
  api.set_default_text("Hi from fake");
  testing_support::FakeBackend registry;  // answers 404 to the plugin install
  testing_support::TempDir home, work;
  std::ofstream(work / "opencode.json") << R"({"provider":{"fake":{"npm":"@ai-sdk/openai-compatible","name":"Fake",)"
                                        << R"("options":{"baseURL":")" << api.base_url() << R"(/v1","apiKey":"dummy"},)"
                                        << R"("models":{"fake-model":{"name":"Fake Model"}}}},"model":"fake/fake-model"})";
  const int port = testing_support::free_loopback_port();

  base::ProcessOptions o;
  o.argv = {bin.string(), "serve", "--port", std::to_string(port), "--hostname", "127.0.0.1"};
  o.cwd = work.path();
  o.env_set = testing_support::private_temp_env(home.path());  // its temporary folder, and the libraries it unpacks there
  o.env_set.insert({{"HOME", home.path().string()}, {"OPENCODE_DISABLE_MODELS_FETCH", "1"}, {"npm_config_registry", registry.base_url()}});
  o.env_unset = {"OPENCODE_SERVER_USERNAME", "OPENCODE_SERVER_PASSWORD"};
  o.stdout_mode = base::Stdio::Pipe;
  o.stderr_mode = base::Stdio::Null;
  auto server = base::Process::spawn(o);
  ASSERT_TRUE(server) << server.error().message;
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (out.find("listening on") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    char buf[512];
    const ssize_t n = ::read(server->stdout_fd(), buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  ASSERT_NE(out.find("listening on"), std::string::npos) << out;

  auto t = OpenCodeTransport::create(def("127.0.0.1", port));
  ASSERT_TRUE(t);
  if (std::getenv("KIVO_TEST_DEBUG")) base::log::set_level(base::log::Level::debug);
  auto s = (*t)->invoke({.prompt = "say hi"});
  ASSERT_TRUE(s) << s.error().message;
  auto reply = collect_reply(**s, Millis(60'000));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "Hi from fake");
  const std::string sid = *(*t)->session_id();
  s->reset();
  EXPECT_TRUE((*t)->shutdown());
  httplib::Client c("127.0.0.1", port);
  auto list = c.Get("/session");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->body.find(sid), std::string::npos) << list->body;
}

}  // namespace core_agents_test
