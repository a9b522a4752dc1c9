// Plain HTTP against the running server: routes, refusals, versions, sessions, identity, limits.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "http_support.hpp"
#include "test_support.hpp"

namespace core_mcp_server_test {

using namespace mcp_test;
using nlohmann::json;

namespace {

// Runs the server on a loopback port and checks its answers byte by byte where clients depend on
// them. GoogleTest builds a new fixture for each test, so no sessions or tokens carry over between
// the fixture's tests. Ordinary exchanges go through an httplib client, while raw sockets serve
// where exact header text or a stream left open matters. Identity is observed from the outside,
// through a tool that reports who the server took the caller for. The last test builds its own
// server, because it needs a surface that withholds its answers across a stop.
class McpHttp : public ::testing::Test {
 protected:
  // The server member is built before this runs, and a port of 0 means it is not listening. A
  // fatal failure here makes GoogleTest skip the test body, so no test goes on to post to port 0.
  void SetUp() override { ASSERT_NE(srv.port, 0) << "server did not start"; }

  // The read timeout turns a server that never answers into a failed test after ten seconds.
  httplib::Client client() {
    httplib::Client c("127.0.0.1", srv.port);
    c.set_read_timeout(10, 0);
    return c;
  }
  // Each post has its own client and connection, closed on return. Whatever the server remembers
  // between two posts must therefore come from the headers or the URL, not from the connection.
  httplib::Result post(const std::string& path, const std::string& body, httplib::Headers h = {}) {
    auto c = client();
    return c.Post(path, h, body, "application/json");
  }
  // The identity the whoami tool saw.
  json whoami(const httplib::Headers& h) {
    auto r = post("/kivo/mcp", rpc("tools/call", {{"name", "whoami"}}), h);
    EXPECT_TRUE(r);
    // EXPECT_TRUE does not leave the function, so this return keeps the empty result from being
    // dereferenced. The null it returns would also satisfy a caller that expects a null agent,
    // since indexing a null json yields null; only the failed expectation above tells the two
    // apart.
    if (!r) return nullptr;
    EXPECT_EQ(r->status, 200) << r->body;
    return json::parse(r->body)["result"]["structuredContent"];
  }

  RunningServer srv;
};

TEST_F(McpHttp, HealthAndRouting) {
  auto c = client();
  auto h = c.Get("/health");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->status, 200);
  EXPECT_EQ(h->body, "ok");
  // A known path with a method it does not take is answered 405, a path that is not served 404.
  EXPECT_EQ(c.Delete("/kivo/mcp")->status, 405);
  EXPECT_EQ(c.Get("/nothing")->status, 404);
  EXPECT_EQ(c.Get("/cli/agents")->status, 404);
  EXPECT_EQ(c.Put("/party/sse", "", "text/plain")->status, 405);
}

TEST_F(McpHttp, RefusesForeignHostsAndOrigins) {
  const std::string p = std::to_string(srv.port);
  struct Case {
    std::string host;
    std::optional<std::string> origin;
    int status;
  };
  // The host must carry the bound port, and an origin must match scheme, host and port as exact
  // text: a trailing slash, https or upper case is enough for 403. The text "null" is what
  // browsers send for a page with an opaque origin, and it is refused, unlike a missing Origin
  // header.
  const Case cases[] = {
      {"127.0.0.1:" + p, std::nullopt, 200},
      {"localhost:" + p, std::nullopt, 200},
      {"127.0.0.1:" + p, "http://localhost:" + p, 200},
      {"127.0.0.1:" + p, "http://127.0.0.1:" + p, 200},
      // DNS rebinding: a page served from another name that resolves here.
      {"attacker.example:" + p, std::nullopt, 403},
      {"attacker.example", std::nullopt, 403},
      {"127.0.0.1", std::nullopt, 403},
      {"127.0.0.1:1", std::nullopt, 403},
      {"127.0.0.1:" + p, "http://localhost:3000", 403},
      {"127.0.0.1:" + p, "http://localhost", 403},
      {"127.0.0.1:" + p, "http://localhost:", 403},
      {"127.0.0.1:" + p, "http://localhost:" + p + "/", 403},
      {"127.0.0.1:" + p, "https://localhost:" + p, 403},
      {"127.0.0.1:" + p, "http://LOCALHOST:" + p, 403},
      {"127.0.0.1:" + p, "http://[::1]:" + p, 403},
      {"127.0.0.1:" + p, "http://127.0.0.10:" + p, 403},
      {"127.0.0.1:" + p, "null", 403},
  };
  for (const auto& c : cases) {
    for (const char* path : {"/health", "/kivo/mcp", "/cli/x"}) {
      // A raw socket sends the Host line just as the row spells it, and a new one for each request
      // keeps the rows independent.
      RawSocket s(srv.port);
      std::string req = std::string(std::string_view(path) == "/kivo/mcp" ? "POST " : "GET ") + path +
                        " HTTP/1.1\r\nHost: " + c.host + "\r\n";
      if (c.origin) req += "Origin: " + *c.origin + "\r\n";
      std::string body = rpc("ping");
      // The POST needs its length so the server knows where the body ends; the GETs end at the
      // blank line.
      if (std::string_view(path) == "/kivo/mcp") req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      else req += "\r\n";
      s.send(req);
      std::string got = s.read_until("\r\n\r\n");
      int expected = c.status;
      // The host and origin check comes before routing. On /cli/x, which is not served, a
      // permitted caller gets 404 but a foreign one still gets 403, so it learns nothing about
      // which paths exist.
      if (expected == 200 && std::string_view(path) == "/cli/x") expected = 404;
      EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 " + std::to_string(expected)) << c.host << " " << c.origin.value_or("-") << " " << path;
      // The wildcard must not appear on accepted requests either, as it would let a page of any
      // origin read the answer.
      EXPECT_EQ(got.find("Access-Control-Allow-Origin: *"), std::string::npos);
    }
  }
}

TEST_F(McpHttp, CorsAnswersOnlyPermittedPagesWithTheirOwnOrigin) {
  const std::string mine = "http://localhost:" + std::to_string(srv.port);
  auto c = client();
  // Browsers send this preflight before a cross-origin request with such headers, and go on only
  // if the answer permits the origin, method and headers.
  auto pre = c.Options("/kivo/mcp", {{"Origin", mine}, {"Access-Control-Request-Method", "POST"},
                                     {"Access-Control-Request-Headers", "authorization, mcp-session-id"}});
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->status, 204);
  EXPECT_EQ(pre->get_header_value("Access-Control-Allow-Origin"), mine);
  EXPECT_EQ(pre->get_header_value("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  EXPECT_NE(pre->get_header_value("Access-Control-Allow-Headers").find("Authorization"), std::string::npos);

  auto foreign = c.Options("/kivo/mcp", {{"Origin", "http://localhost:3000"}, {"Access-Control-Request-Method", "POST"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  // Without this header the browser also keeps the refusal's content from the page's script.
  EXPECT_FALSE(foreign->has_header("Access-Control-Allow-Origin"));

  auto real = post("/kivo/mcp", rpc("ping"), {{"Origin", mine}});
  EXPECT_EQ(real->get_header_value("Access-Control-Allow-Origin"), mine);
  auto plain = post("/kivo/mcp", rpc("ping"));
  // A caller that sends no Origin is no browser page asking across origins, so it gets no CORS
  // header at all.
  EXPECT_FALSE(plain->has_header("Access-Control-Allow-Origin"));
}

TEST_F(McpHttp, RefusesBatchesAndBadJson) {
  auto batch = post("/kivo/mcp", "[" + rpc("ping") + "," + rpc("tools/list") + "]");
  ASSERT_TRUE(batch);
  // The array is valid JSON and each element would be accepted alone, but the batch is refused as
  // a whole and neither request is answered.
  EXPECT_EQ(batch->status, 400);
  EXPECT_EQ(batch->body, "Failed to parse JSON: invalid type: sequence, expected struct JsonRpcRequest");
  // The version header is present even though no request could be read from the body.
  EXPECT_EQ(batch->get_header_value("MCP-Protocol-Version"), "2025-11-25");
  EXPECT_FALSE(batch->has_header("Content-Type"));
  auto garbage = post("/kivo/mcp", "{");
  EXPECT_EQ(garbage->status, 400);
  // Only the prefix is compared, since the rest is the parser's own description of the error.
  EXPECT_TRUE(garbage->body.starts_with("Failed to parse JSON: ")) << garbage->body;
}

TEST_F(McpHttp, DispatchesMethods) {
  struct Case {
    std::string method;
    json params;
    std::string expected;  // the compact response
  };
  // A null params makes rpc() leave the field out, which is a different case from an empty object:
  // tools/call gives "Missing params" for the first and "missing field `name`" for the second. A
  // field of the wrong type is reported like an absent one, as the uri of 7 shows.
  const Case cases[] = {
      {"ping", nullptr, R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {"prompts/list", nullptr, R"({"jsonrpc":"2.0","id":1,"result":{"prompts":[]}})"},
      {"resources/list", nullptr, R"({"jsonrpc":"2.0","id":1,"result":{"resources":[]}})"},
      // Offered lists are empty, so every name asked for is unknown: invalid params, naming it.
      {"prompts/get", json{{"name", "p"}},
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Prompt not found: p","data":{"name":"p"}}})"},
      {"prompts/get", json::object(), R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Invalid params: missing field `name`"}})"},
      {"resources/read", json{{"uri", "kivo://nothing"}},
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Resource not found: kivo://nothing","data":{"uri":"kivo://nothing"}}})"},
      {"resources/read", json{{"uri", 7}}, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Invalid params: missing field `uri`"}})"},
      // Offered no more, so unknown like any other method.
      {"tasks/get", nullptr, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found: tasks/get"}})"},
      {"resources/subscribe", json{{"uri", "x"}},
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found: resources/subscribe"}})"},
      {"logging/setLevel", json{{"level", "warning"}}, R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {"logging/setLevel", json{{"level", "loud"}},
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Invalid params: unknown log level \"loud\""}})"},
      {"logging/setLevel", nullptr, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Invalid params: missing field `level`"}})"},
      {"completion/complete", json{{"ref", {{"type", "ref/prompt"}, {"name", "p"}}}, {"argument", {{"name", "a"}, {"value", "x"}}}},
       R"({"jsonrpc":"2.0","id":1,"result":{"completion":{"values":[],"total":0,"hasMore":false}}})"},
      {"completion/complete", json{{"ref", {{"type", "ref/tool"}}}, {"argument", {{"name", "a"}, {"value", "x"}}}},
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Invalid params: `ref.type` must be \"ref/prompt\" or \"ref/resource\""}})"},
      {"nope", nullptr, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found: nope"}})"},
      {"tools/call", nullptr, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Missing params"}})"},
      {"tools/call", json{{"arguments", json::object()}},
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Invalid params: missing field `name`"}})"},
      {"tools/call", json{{"name", "echo"}, {"arguments", {{"message", "hi"}}}},
       R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"Echo: hi"}]}})"},
      {"tools/call", json{{"name", "image"}},
       R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"image","data":"iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==","mimeType":"image/png"}]}})"},
  };
  for (const auto& c : cases) {
    auto r = post("/kivo/mcp", rpc(c.method, c.params));
    ASSERT_TRUE(r);
    // JSON-RPC errors travel in the body of a successful HTTP exchange, so the rows with an error
    // code also expect 200.
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    // The text is compared, not the parsed value, so key order and spacing count as well.
    EXPECT_EQ(r->body, c.expected) << c.method;
  }
  auto list = post("/party/mcp", rpc("tools/list"));
  EXPECT_EQ(json::parse(list->body)["result"]["tools"].size(), 3u);

  // Without a version the request speaks 2025-03-26: the answer is the stream's one event.
  auto sse = post("/kivo/mcp", rpc("ping"), {{"Accept", "application/json, text/event-stream"}});
  EXPECT_EQ(sse->get_header_value("Content-Type"), "text/event-stream");
  EXPECT_EQ(sse->body, "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n\n");
  // A client of 2025-11-25 gets a priming event first (an id, the reconnection delay, no data).
  auto primed = post("/kivo/mcp", rpc("ping"), {{"Accept", "application/json, text/event-stream"}, {"MCP-Protocol-Version", "2025-11-25"}});
  // The event id is not known beforehand, so a pattern checks its form: 16 lowercase hex digits.
  // The answer must follow the priming event, with nothing before, between or after them.
  EXPECT_TRUE(std::regex_match(primed->body, std::regex("id: [0-9a-f]{16}\nretry: 1000\ndata: \n\n"
                                                        "event: message\ndata: \\{\"jsonrpc\":\"2\\.0\",\"id\":1,\"result\":\\{\\}\\}\n\n")))
      << primed->body;
}

TEST_F(McpHttp, NotificationsRunAndAnswer202) {
  // The third argument makes the id null in the request, and the server treats that like a message
  // without an id: nothing is sent back to match it.
  auto r = post("/kivo/mcp", rpc("tools/call", {{"name", "echo"}}, nullptr));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 202);
  EXPECT_EQ(r->body, "");
  // The tool did run, and had been counted by the time the 202 reached the client. Only its result
  // is dropped.
  EXPECT_EQ(srv.kivo->calls_.load(), 1);
  auto n = post("/kivo/mcp", R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(n->status, 202);
}

TEST_F(McpHttp, NegotiatesOnlyKnownVersions) {
  struct Case {
    json requested;
    std::string negotiated;
  };
  // Known versions are echoed. Everything else, whether a later date, a cut-off date, markup or a
  // number, falls back to 2025-11-25 instead of failing the handshake.
  const Case cases[] = {
      {"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"},
      {"2025-11-25", "2025-11-25"}, {"2026-01-01", "2025-11-25"}, {"2025-11", "2025-11-25"},
      {"<script>", "2025-11-25"},   {5, "2025-11-25"},            {nullptr, "2025-11-25"},
  };
  for (const auto& c : cases) {
    json params = json::object();
    // The null row leaves the field out entirely, which is the case of a client that names no
    // version.
    if (!c.requested.is_null()) params["protocolVersion"] = c.requested;
    auto r = post("/kivo/mcp", rpc("initialize", params));
    ASSERT_TRUE(r);
    // The header does not follow the negotiation: a client asking for 2024-11-05 reads that
    // version in the body, but 2025-11-25 here.
    EXPECT_EQ(r->get_header_value("MCP-Protocol-Version"), "2025-11-25");
    auto body = json::parse(r->body);
    EXPECT_EQ(body["result"]["protocolVersion"], c.negotiated) << c.requested.dump();
    EXPECT_EQ(body["result"]["serverInfo"]["name"], "kivo");
  }
}

TEST_F(McpHttp, SessionsAreRandomAndCheckTheirVersion) {
  auto init = post("/kivo/mcp", rpc("initialize", {{"protocolVersion", "2025-06-18"}}));
  ASSERT_TRUE(init);
  const std::string sid = init->get_header_value("Mcp-Session-Id");
  // The prefix names the surface and 32 hex digits follow. The party surface below uses its own
  // prefix.
  EXPECT_TRUE(std::regex_match(sid, std::regex("kivo-session-[0-9a-f]{32}"))) << sid;
  auto again = post("/kivo/mcp", rpc("initialize", json::object()));
  EXPECT_NE(again->get_header_value("Mcp-Session-Id"), sid);
  auto party = post("/party/mcp", rpc("initialize", json::object()));
  EXPECT_TRUE(party->get_header_value("Mcp-Session-Id").starts_with("party-session-"));

  EXPECT_EQ(post("/kivo/mcp", rpc("tools/list"), {{"Mcp-Session-Id", sid}, {"MCP-Protocol-Version", "2025-06-18"}})->status, 200);
  // The version header may be left out within a session; it is checked only when present.
  EXPECT_EQ(post("/kivo/mcp", rpc("tools/list"), {{"Mcp-Session-Id", sid}})->status, 200);
  auto wrong = post("/kivo/mcp", rpc("tools/list"), {{"Mcp-Session-Id", sid}, {"MCP-Protocol-Version", "2025-11-25"}});
  // The server speaks 2025-11-25, but this session agreed on 2025-06-18, so only that version is
  // accepted and it is the only one listed as supported.
  EXPECT_EQ(wrong->status, 400);
  EXPECT_EQ(wrong->get_header_value("Content-Type"), "application/json");
  // The raw strings use the delimiter x because the message contains a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  EXPECT_EQ(wrong->body,
            R"x({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"Bad Request: Unsupported protocol version: 2025-11-25 )x"
            R"x((supported versions: 2025-06-18)","data":{"supported":["2025-06-18"],"requested":"2025-11-25"}}})x");
  // With no session to have agreed on an older version, a request that names one must name
  // 2025-11-25. The version accepted in the session above is refused here.
  auto no_session = post("/kivo/mcp", rpc("tools/list"), {{"MCP-Protocol-Version", "2025-06-18"}});
  EXPECT_EQ(no_session->status, 400);
  EXPECT_EQ(json::parse(no_session->body)["error"]["data"], json::parse(R"({"supported":["2025-11-25"],"requested":"2025-06-18"})"));
  EXPECT_EQ(post("/kivo/mcp", rpc("tools/list"), {{"MCP-Protocol-Version", "2025-11-25"}})->status, 200);
  // A party session sent to the workspace surface counts as none.
  auto cross = post("/kivo/mcp", rpc("tools/list"),
                    {{"Mcp-Session-Id", party->get_header_value("Mcp-Session-Id")}, {"MCP-Protocol-Version", "2025-11-25"}});
  EXPECT_EQ(cross->status, 200);
}

TEST_F(McpHttp, UnknownSessionsAreServedButGrantNothing) {
  std::string token = srv.tokens->issue({"agent-7", std::nullopt});
  // A session an agent with a token opened.
  auto init = post("/kivo/mcp", rpc("initialize", json::object()),
                   {{"Authorization", "Bearer " + token}, {"X-Kivo-Agent-Id", "agent-7"}});
  const std::string sid = init->get_header_value("Mcp-Session-Id");
  // The session was opened with a valid token, but its id alone carries no identity. Each request
  // has to bring the token again, so knowing a session id does not make a caller agent-7.
  EXPECT_EQ(whoami({{"Mcp-Session-Id", sid}})["agent"], nullptr);

  for (const char* made_up : {"kivo-session-4242", "kivo-session-abc"}) {
    auto r = post("/kivo/mcp", rpc("tools/list"), {{"Mcp-Session-Id", made_up}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << made_up;
    EXPECT_EQ(whoami({{"Mcp-Session-Id", made_up}})["agent"], nullptr);
  }
  auto bad_version = post("/kivo/mcp", rpc("tools/list"), {{"Mcp-Session-Id", "kivo-session-new"}, {"MCP-Protocol-Version", "1999-01-01"}});
  // An unfamiliar session id is taken up, but only with a version the server knows.
  EXPECT_EQ(bad_version->status, 400);
  // Once recovered with a version, the session keeps it.
  post("/kivo/mcp", rpc("tools/list"), {{"Mcp-Session-Id", "kivo-session-old"}, {"MCP-Protocol-Version", "2025-03-26"}});
  EXPECT_EQ(post("/kivo/mcp", rpc("ping"), {{"Mcp-Session-Id", "kivo-session-old"}, {"MCP-Protocol-Version", "2025-11-25"}})->status, 400);
}

TEST_F(McpHttp, IdentityNeedsTheAgentsToken) {
  std::string a = srv.tokens->issue({"agent-a", std::nullopt});
  // This token is issued for an agent and a participant, while the first one names only an agent.
  // The rows below rely on that difference.
  std::string b = srv.tokens->issue({"agent-b", "part-b"});
  struct Case {
    httplib::Headers headers;
    json agent;
    json participant;
  };
  // The token decides the identity, and the id headers can only take away from it. A contradicting
  // agent header removes the whole identity: token a with agent-b gives null for both. A
  // contradicting participant header removes only the participant: token b with part-x still gives
  // agent-b. Headers without a token, or with a scheme other than Bearer, give nothing.
  const Case cases[] = {
      {{}, nullptr, nullptr},
      {{{"X-Kivo-Agent-Id", "agent-a"}}, nullptr, nullptr},
      {{{"X-Kivo-Agent-Id", "agent-a"}, {"X-Kivo-Participant-Id", "part-b"}}, nullptr, nullptr},
      {{{"Authorization", "Bearer " + a}}, "agent-a", nullptr},
      {{{"Authorization", "Bearer " + a}, {"X-Kivo-Agent-Id", "agent-a"}}, "agent-a", nullptr},
      {{{"Authorization", "Bearer " + a}, {"X-Kivo-Agent-Id", "agent-b"}}, nullptr, nullptr},
      {{{"Authorization", "Bearer " + a}, {"X-Kivo-Participant-Id", "part-b"}}, "agent-a", nullptr},
      {{{"Authorization", "Bearer " + b}, {"X-Kivo-Agent-Id", "agent-b"}, {"X-Kivo-Participant-Id", "part-b"}}, "agent-b", "part-b"},
      {{{"Authorization", "Bearer " + b}}, "agent-b", "part-b"},
      {{{"Authorization", "Bearer " + b}, {"X-Kivo-Participant-Id", "part-x"}}, "agent-b", nullptr},
      {{{"Authorization", "Bearer nope"}, {"X-Kivo-Agent-Id", "agent-a"}}, nullptr, nullptr},
      {{{"Authorization", "Basic " + a}}, nullptr, nullptr},
  };
  int i = 0;
  for (const auto& c : cases) {
    json who = whoami(c.headers);
    // The row number is printed because the two ids alone would not tell which headers were sent.
    EXPECT_EQ(who["agent"], c.agent) << "case " << i;
    EXPECT_EQ(who["participant"], c.participant) << "case " << i;
    ++i;
  }
}

TEST_F(McpHttp, BodyLimitIsOneMebibyte) {
  std::string body = rpc("ping");
  // Trailing spaces are legal JSON whitespace, so only the size changes and not the request. The
  // ping is 40 bytes long, which makes 1048536 spaces to reach 1048576.
  std::string exact = body + std::string(1048576 - body.size(), ' ');
  ASSERT_EQ(exact.size(), 1048576u);
  auto ok = post("/kivo/mcp", exact);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200) << ok->body;
  auto over = post("/kivo/mcp", exact + " ");
  // The client must receive an answer and not just a dropped connection, even though its body is
  // one byte too long.
  ASSERT_TRUE(over) << httplib::to_string(over.error());
  EXPECT_EQ(over->status, 400);
  EXPECT_EQ(over->body, "Failed to read request body");
}

TEST_F(McpHttp, SseEndpointAdvertisesTheBoundAddress) {
  RawSocket s(srv.port);
  s.send("GET /kivo/sse HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(srv.port) + "\r\n\r\n");
  // The response head ends in CR LF CR LF, which does not contain two LFs in a row, so this reads
  // on to the end of the first event.
  std::string got = s.read_until("\n\n", std::chrono::seconds(10));
  EXPECT_NE(got.find("Content-Type: text/event-stream"), std::string::npos) << got;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(got, m, std::regex("event: endpoint\ndata: http://127\\.0\\.0\\.1:" + std::to_string(srv.port) +
                                                   "/kivo/mcp\\?sessionId=(kivo-session-[0-9a-f]{32})\n\n")))
      << got;
  // The match refers into the text of got, which is assigned again below, so the session id has to
  // be copied out first.
  const std::string sid = m[1];
  // A message posted for that session is answered on the stream.
  auto r = post("/kivo/mcp?sessionId=" + sid, rpc("ping", nullptr, 9));
  ASSERT_TRUE(r);
  // The POST itself is only acknowledged. The id of 9 marks the answer that has to appear on the
  // open stream.
  EXPECT_EQ(r->status, 202);
  got = s.read_until("\"id\":9");
  EXPECT_NE(got.find("event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":9,\"result\":{}}\n\n"), std::string::npos) << got;
  // Another surface's or an unknown session id is refused.
  EXPECT_EQ(post("/party/mcp?sessionId=" + sid, rpc("ping"))->status, 404);
  // A made-up id in the Mcp-Session-Id header is served, but one in the query has no open stream
  // to carry the answer, so it is refused.
  EXPECT_EQ(post("/kivo/mcp?sessionId=kivo-session-0", rpc("ping"))->status, 404);
}

TEST_F(McpHttp, StopEndsEventStreams) {
  RawSocket sse(srv.port), get(srv.port);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(srv.port) + "\r\n\r\n";
  sse.send("GET /party/sse HTTP/1.1\r\n" + host);
  get.send("GET /party/mcp HTTP/1.1\r\nMCP-Protocol-Version: 2025-11-25\r\n" + host);
  // Both streams must be open before the stop, or the test would only show that a connection
  // without a stream is closed.
  sse.read_until("endpoint");
  get.read_until("data: \n\n");
  EXPECT_NE(get.received().find("200 OK"), std::string::npos);
  // The stream opens with its priming event: an id to resume from and the reconnection delay.
  EXPECT_TRUE(std::regex_search(get.received(), std::regex("id: [0-9a-f]{16}\nretry: 1000\ndata: \n\n"))) << get.received();
  srv.server->stop();
  EXPECT_TRUE(sse.wait_closed(std::chrono::seconds(10)));
  EXPECT_TRUE(get.wait_closed(std::chrono::seconds(10)));
  // This is the closing chunk of a chunked body: the stream was ended properly, so the client can
  // tell it from a broken connection.
  EXPECT_NE(get.received().find("0\r\n\r\n"), std::string::npos);
  // A stopped server reports port 0, the same value the fixture takes for a server that is not
  // running.
  EXPECT_EQ(srv.server->port(), 0);
  srv.server->stop();  // a second stop does nothing
}

TEST_F(McpHttp, RestartsOnAFreshState) {
  auto init = post("/kivo/mcp", rpc("initialize", json::object()));
  EXPECT_EQ(init->status, 200);
  srv.server->stop();
  auto again = srv.server->start(0);
  ASSERT_TRUE(again) << again.error().to_string();
  // start(0) lets the system choose a port again, so it is read from the server anew and not taken
  // from the first run.
  httplib::Client c("127.0.0.1", srv.server->port());
  EXPECT_EQ(c.Get("/health")->body, "ok");
}

}  // namespace

namespace {

// Holds every tool call until the test answers it.
class HeldSurface : public TestSurface {
 public:
  // Returns without answering, so the request stays open on the server while its callback waits in
  // the list. The lock and the notification let the test see the entry from its own thread.
  void handle_tool_call(ToolCallRequest, std::optional<std::string>, std::optional<std::string>, ToolCallDone done) override {
    std::lock_guard l(m);
    held.push_back(std::move(done));
    cv.notify_all();
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<ToolCallDone> held;
};

TEST(McpServerLifecycle, AnswersArrivingAfterStopAreDropped) {
  auto surface = std::make_shared<HeldSurface>();
  McpServerOptions o;
  o.workspace_surface = surface;
  o.diagnostics_to_stderr = false;
  McpServer server(o);
  ASSERT_TRUE(server.start(0));
  // The port is copied for the thread now, since port() turns 0 once the server is stopped.
  const uint16_t port = server.port();
  // The post blocks until the server answers or closes the connection, so it needs a thread of its
  // own. Its result is ignored: the call is withheld on purpose, and what the client sees is not
  // the point here.
  std::thread caller([port] {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(20, 0);
    c.Post("/kivo/mcp", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo"}})", "application/json");
  });
  {
    std::unique_lock l(surface->m);
    // Checking the list in the predicate covers a call that arrived before the wait began. The
    // enclosing block then releases the lock before the server is stopped.
    ASSERT_TRUE(surface->cv.wait_for(l, std::chrono::seconds(10), [&] { return !surface->held.empty(); }));
  }
  server.stop();  // waits its grace period for the held call, then goes
  caller.join();
  surface->held[0](ToolCallResult::text("late"));  // must not touch the stopped server
  // The used callback is let go before the restart, so the second run begins with no call held
  // over from the first.
  surface->held.clear();
  ASSERT_TRUE(server.start(0));
  httplib::Client c("127.0.0.1", server.port());
  // The same server object serves again after the late answer, which shows that the answer left
  // its state usable.
  EXPECT_EQ(c.Get("/health")->body, "ok");
}

}  // namespace

}  // namespace core_mcp_server_test
