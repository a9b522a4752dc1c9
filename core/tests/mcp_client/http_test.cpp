// The streamable HTTP transport against a scripted loopback server.
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/mcp_client/client.hpp"
#include "core/mcp_client/transport.hpp"

namespace kivo::mcp_client {
namespace {

using namespace std::chrono_literals;
using OJson = nlohmann::ordered_json;

struct Seen {
  std::string method;
  httplib::Headers headers;
  std::string body;
};

// Answers "initialize" with a session id (JSON body) and "tools/call" by the tool's name:
//   json      one JSON body
//   sse       an event stream: a blank event, a notification, a request of the server's own with the
//             call's id, a response for another id, then the call's response (once our refusal
//             of the server request has arrived)
//   other_id  a JSON body whose id is not the call's
//   slow      waits 2 s before answering
//   text      a text/plain body
//   broken    an event stream whose first data is not JSON
//   empty     an event stream that ends without data
//   resumed   an event stream that names its event and a retry time and closes before the
//             response; a GET with that Last-Event-ID then carries the response
//   never     like resumed, but every GET stream closes before the response as well
class FakeHttpServer {
 public:
  explicit FakeHttpServer(int delete_status = 200) : delete_status_(delete_status) {
    svr_.Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) { post(req, res); });
    svr_.Get("/mcp", [this](const httplib::Request& req, httplib::Response& res) { get(req, res); });
    svr_.Delete("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = delete_status_;
      if (delete_status_ >= 400) res.set_content("no such session", "text/plain");
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    // The socket listens from bind on; connections wait in its backlog until the loop accepts.
  }
  ~FakeHttpServer() {
    svr_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }
  std::vector<Seen> seen() {
    std::lock_guard lk(mu_);
    return seen_;
  }

 private:
  void record(const httplib::Request& req) {
    std::lock_guard lk(mu_);
    seen_.push_back({req.method, req.headers, req.body});
  }

  void get(const httplib::Request& req, httplib::Response& res) {
    record(req);
    std::string event;
    {
      std::lock_guard lk(mu_);
      ++gets_;
      if (pending_tool_ == "resumed" && req.get_header_value("Last-Event-ID") == "p1") {
        event = "id: p2\ndata: " + result_text(pending_id_, "resumed") + "\n\n";
      } else {
        event = "id: p" + std::to_string(gets_ + 1) + "\nretry: 20\ndata: \n\n";
      }
    }
    res.set_content(event, "text/event-stream");
  }

  static std::string result_text(const OJson& id, const std::string& text) {
    return OJson{{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"content", {{{"type", "text"}, {"text", text}}}}}}}.dump();
  }

  void post(const httplib::Request& req, httplib::Response& res) {
    record(req);
    OJson msg = OJson::parse(req.body);
    if (!msg.contains("method")) {  // our refusal of the server's request
      std::lock_guard lk(mu_);
      refusal_ = req.body;
      refused_.notify_all();
      res.status = 202;
      return;
    }
    if (!msg.contains("id")) {
      res.status = 202;
      return;
    }
    const OJson id = msg["id"];
    const std::string method = msg["method"];
    if (method == "initialize") {
      res.set_header("MCP-Session-Id", "sess-1");
      res.set_content(OJson{{"jsonrpc", "2.0"},
                            {"id", id},
                            {"result", {{"protocolVersion", "2025-11-25"}, {"capabilities", OJson::object()}, {"serverInfo", {{"name", "h"}, {"version", "1"}}}}}}
                          .dump(),
                      "Application/JSON; charset=utf-8");
      return;
    }
    if (method == "tools/list") {
      res.set_header("Mcp-Session-Id", "bad\x7f");  // not taken over
      res.set_content(OJson{{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"tools", OJson::array()}}}}.dump(), "application/json");
      return;
    }
    const std::string tool = msg["params"]["name"];
    if (tool == "json") {
      res.set_content(result_text(id, "from json"), "application/json");
    } else if (tool == "other_id") {
      res.set_content(result_text(99, "wrong"), "application/json");
    } else if (tool == "text") {
      res.set_content("hello", "text/plain");
    } else if (tool == "slow") {
      std::this_thread::sleep_for(2s);
      res.set_content(result_text(id, "late"), "application/json");
    } else if (tool == "resumed" || tool == "never") {
      {
        std::lock_guard lk(mu_);
        pending_tool_ = tool;
        pending_id_ = id;
      }
      res.set_content("id: p1\nretry: 20\ndata: \n\n", "text/event-stream");
    } else if (tool == "deep") {
      res.set_content(R"({"jsonrpc":"2.0","id":)" + id.dump() + R"(,"result":{"content":[],"structuredContent":{"a":)" + std::string(100000, '[') +
                          std::string(100000, ']') + "}}}",
                      "application/json");
    } else if (tool == "fail") {
      res.status = 500;
      res.set_content("oops", "text/plain");
    } else {
      std::vector<std::string> events;
      if (tool == "sse") {
        events = {"data:  \n\n", ": comment\n\n",
                  "event: message\ndata: " + OJson{{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", OJson::object()}}.dump() + "\n\n",
                  "data: " + OJson{{"jsonrpc", "2.0"}, {"id", id}, {"method", "roots/list"}}.dump() + "\n\n",
                  "data: " + result_text(7777, "not yours") + "\n\n"};
      } else if (tool == "broken") {
        events = {"data: {nope\n\n"};
      } else if (tool == "deep_sse") {
        events = {"data: " + std::string(100000, '[') + std::string(100000, ']') + "\n\n"};
      }
      const bool wait_refusal = tool == "sse";
      auto final_event = tool == "sse" ? "data: " + result_text(id, "from sse") + "\n\n" : std::string();
      res.set_chunked_content_provider("text/event-stream", [this, events, wait_refusal, final_event](size_t, httplib::DataSink& sink) {
        for (const auto& e : events) sink.write(e.data(), e.size());
        if (wait_refusal) {
          std::unique_lock lk(mu_);
          refused_.wait_for(lk, 5s, [&] { return !refusal_.empty(); });
        }
        if (!final_event.empty()) sink.write(final_event.data(), final_event.size());
        sink.done();
        return true;
      });
    }
  }

  int delete_status_;
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable refused_;
  std::vector<Seen> seen_;
  std::string pending_tool_;
  OJson pending_id_;

 public:
  int gets_ = 0;
  std::string refusal_;
};

std::string header(const Seen& s, const std::string& name) {
  auto it = s.headers.find(name);
  return it == s.headers.end() ? std::string("<none>") : it->second;
}

std::string text_of(const CallToolResult& r) { return std::get<TextContent>(r.content.at(0)).text; }

TEST(McpHttp, SessionIdIsKeptSentAndEndedWithDelete) {
  FakeHttpServer server;
  McpClient client(std::make_unique<HttpTransport>(server.url(), std::map<std::string, std::string>{{"X-Team", "blue"}}));
  auto init = client.initialize();
  ASSERT_TRUE(init) << init.error().to_string();
  auto tools = client.list_tools();
  ASSERT_TRUE(tools) << tools.error().to_string();
  EXPECT_TRUE(tools->empty());
  auto* http = static_cast<HttpTransport*>(&client.transport());
  EXPECT_EQ(http->session_id(), "sess-1");  // the malformed id of the tools/list answer was ignored
  ASSERT_TRUE(client.close());
  EXPECT_EQ(http->session_id(), std::nullopt);
  ASSERT_TRUE(client.close());  // nothing more to end: no second DELETE

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(header(seen[0], "Mcp-Session-Id"), "<none>");
  EXPECT_EQ(header(seen[0], "Content-Type"), "application/json");
  EXPECT_EQ(header(seen[0], "Accept"), "application/json, text/event-stream");
  EXPECT_EQ(header(seen[0], "X-Team"), "blue");
  EXPECT_EQ(seen[1].body, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(header(seen[1], "Mcp-Session-Id"), "sess-1");
  EXPECT_EQ(header(seen[2], "Mcp-Session-Id"), "sess-1");
  EXPECT_EQ(seen[3].method, "DELETE");
  EXPECT_EQ(header(seen[3], "Mcp-Session-Id"), "sess-1");
  EXPECT_EQ(header(seen[3], "X-Team"), "blue");
}

TEST(McpHttp, EventStreamSkipsNotificationsRefusesServerRequestsAndMatchesTheId) {
  FakeHttpServer server;
  McpClient client(std::make_unique<HttpTransport>(server.url(), std::map<std::string, std::string>{}));
  ASSERT_TRUE(client.initialize());
  auto r = client.call_tool("sse", std::nullopt);  // id 2
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(text_of(*r), "from sse");
  EXPECT_EQ(server.refusal_, R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found: roots/list"}})");

  auto j = client.call_tool("json", Json{R"({"a":1})"});
  ASSERT_TRUE(j) << j.error().to_string();
  EXPECT_EQ(text_of(*j), "from json");
}

TEST(McpHttp, AStreamClosedBeforeTheResponseIsResumedFromItsLastEvent) {
  FakeHttpServer server;
  McpClient client(std::make_unique<HttpTransport>(server.url(), std::map<std::string, std::string>{}));
  ASSERT_TRUE(client.initialize());
  auto r = client.call_tool("resumed", std::nullopt);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(text_of(*r), "resumed");
  auto seen = server.seen();
  ASSERT_EQ(seen.back().method, "GET");
  EXPECT_EQ(header(seen.back(), "Last-Event-ID"), "p1");
  EXPECT_EQ(header(seen.back(), "Accept"), "text/event-stream");
  EXPECT_EQ(header(seen.back(), "Mcp-Session-Id"), "sess-1");
  EXPECT_EQ(header(seen.back(), "MCP-Protocol-Version"), "2025-11-25");

  // A server that never sends the response is asked a bounded number of times.
  auto n = client.call_tool("never", std::nullopt);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().to_string(), "SSE stream ended before JSON-RPC response");
  EXPECT_EQ(server.gets_, 1 + kMaxStreamResumptions);
  // Each GET resumes from the event the previous stream ended on (the first GET of this call was the second in all).
  EXPECT_EQ(header(server.seen().back(), "Last-Event-ID"), "p" + std::to_string(kMaxStreamResumptions + 1));
}

TEST(McpHttp, FailuresNameWhatWentWrong) {
  FakeHttpServer server;
  McpClient client(std::make_unique<HttpTransport>(server.url(), std::map<std::string, std::string>{}, HttpTransportOptions{500ms}));
  ASSERT_TRUE(client.initialize());
  struct Case {
    const char* tool;
    const char* error;
  };
  const Case cases[] = {
      {"fail", "HTTP error (500 Internal Server Error): oops"},
      {"text", "Unsupported response content-type: text/plain"},
      {"other_id", "Failed to parse response: response id 99 does not match request id 4"},
      {"broken", "Failed to parse SSE data: key must be a string at line 1 column 2"},
      {"empty", "SSE stream ended before JSON-RPC response"},
      {"slow", "Request timed out"},
  };
  for (const Case& c : cases) {
    auto r = client.call_tool(c.tool, std::nullopt);
    ASSERT_FALSE(r) << c.tool;
    EXPECT_EQ(r.error().to_string(), c.error) << c.tool;
  }
  // A message nested 100,000 deep, as a body and as an event: refused by its depth before anything
  // walks it, and the client goes on to read the next answer.
  for (const char* tool : {"deep", "deep_sse"}) {
    auto r = client.call_tool(tool, std::nullopt);
    ASSERT_FALSE(r) << tool;
    EXPECT_NE(r.error().to_string().find("recursion limit exceeded at line 1 column "), std::string::npos) << r.error().to_string();
    auto next = client.call_tool("json", std::nullopt);
    ASSERT_TRUE(next) << next.error().to_string();
    EXPECT_EQ(std::get<TextContent>(next->content.at(0)).text, "from json");
  }
}

TEST(McpHttp, CloseStatusesAndUnreachableServers) {
  for (int status : {405, 404}) {
    FakeHttpServer server(status);
    McpClient client(std::make_unique<HttpTransport>(server.url(), std::map<std::string, std::string>{}));
    ASSERT_TRUE(client.initialize());
    auto closed = client.close();
    if (status == 405) {
      EXPECT_TRUE(closed);
    } else {
      ASSERT_FALSE(closed);
      EXPECT_EQ(closed.error().to_string(), "the server refused its close (404 Not Found): no such session");
    }
  }
  auto bearer = HttpTransport::with_auth("http://127.0.0.1:1/mcp", "tok");
  auto r = bearer->send(JsonRpcRequest::make(1, "initialize"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("HTTP request failed: ")) << r.error().to_string();
}

}  // namespace
}  // namespace kivo::mcp_client
