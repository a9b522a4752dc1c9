// Caps on what an MCP server can make the client hold: one message (an event of an event stream or
// a JSON body), a tool list, the items of a tool result, and the time an answer takes. A loopback
// server sends without end; past a cap the request fails with a clear error and the connection is
// dropped.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/mcp_client/client.hpp"
#include "core/mcp_client/transport.hpp"
#include "support.hpp"
#include "testing/memory.hpp"
#include "testing/wait.hpp"

namespace kivo::mcp_client {
namespace {

using namespace std::chrono_literals;
using OJson = nlohmann::ordered_json;

// Answers every request by the path's mode:
//   /sse   an event stream of endless "data:" lines (one event that never ends)
//   /json  an application/json body without end
//   /slow  an event stream with one comment line a second, never an answer
//   /error a 500 whose text/plain body has no end
//   /tools "initialize" as usual, "tools/list" pages of 40 tools, each with a next cursor
class EndlessServer {
 public:
  EndlessServer() {
    svr_.Post(R"(/(sse|json|slow|tools|error))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string mode = req.matches[1];
      const OJson msg = OJson::parse(req.body);
      if (!msg.contains("id")) {
        res.status = 202;
        return;
      }
      if (mode == "tools") {
        OJson result;
        if (msg["method"] == "initialize") {
          result = {{"protocolVersion", "2025-11-25"}, {"capabilities", OJson::object()}, {"serverInfo", {{"name", "t"}, {"version", "1"}}}};
        } else {
          OJson tools = OJson::array();
          for (int i = 0; i < 40; ++i) tools.push_back({{"name", "t" + std::to_string(pages_ * 40 + i)}, {"inputSchema", {{"type", "object"}}}});
          ++pages_;
          result = {{"tools", tools}, {"nextCursor", "more"}};
        }
        res.set_content(OJson{{"jsonrpc", "2.0"}, {"id", msg["id"]}, {"result", result}}.dump(), "application/json");
        return;
      }
      if (mode == "error") res.status = 500;
      const std::string type = mode == "json" ? "application/json" : mode == "error" ? "text/plain" : "text/event-stream";
      res.set_chunked_content_provider(type, [this, mode](size_t, httplib::DataSink& sink) {
        const std::string piece = mode == "sse" ? "data: " + std::string(4000, 'x') + "\n" : std::string(4096, ' ');
        ++streams_;
        for (;;) {
          const bool ok = mode == "slow" ? (std::this_thread::sleep_for(200ms), sink.write(": wait\n", 7))
                                         : sink.write(piece.data(), piece.size());
          if (!ok || stopping_) break;
        }
        ++dropped_;  // the client went away
        return false;
      });
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
  }
  ~EndlessServer() {
    stopping_ = true;
    svr_.stop();
    thread_.join();
  }
  std::string url(std::string_view mode) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + std::string(mode); }

  std::atomic<int> streams_{0}, dropped_{0}, pages_{0};

 private:
  std::atomic<bool> stopping_{false};
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
};

TEST(McpHttpLimits, AnEndlessMessageFailsAtTheCapAndTheConnectionIsDropped) {
  EndlessServer server;
  struct Case {
    const char* mode;
    HttpTransportOptions options;
    std::string error;
  };
  const Case cases[] = {
      {"sse", {30s, 1u << 20}, "MCP server message exceeds the limit of 1048576 bytes"},
      {"json", {30s, 1u << 20}, "MCP server message exceeds the limit of 1048576 bytes"},
      {"slow", {1s, 1u << 20}, "Request timed out"},
      // An error's body is read only up to its own cap, whatever the message cap.
      {"error", {60s, 1u << 30},
       "HTTP error (500 Internal Server Error): " + std::string(kMaxErrorBodyBytes, ' ') + " [cut at 8192 bytes]"},
  };
  int expected_drops = 0;
  for (const Case& c : cases) {
    McpClient client(std::make_unique<HttpTransport>(server.url(c.mode), std::map<std::string, std::string>{}, c.options));
    auto init = client.initialize();
    ASSERT_FALSE(init) << c.mode;
    EXPECT_EQ(init.error().to_string(), c.error) << c.mode;
    ++expected_drops;
    EXPECT_TRUE(testing_support::eventually([&] { return server.dropped_ == expected_drops; })) << c.mode;
  }
  // The cap by default is 16 MiB.
  EXPECT_EQ(HttpTransportOptions{}.max_message_bytes, 16u << 20);
}

TEST(McpHttpLimits, AToolListPastTheCapFails) {
  EndlessServer server;
  McpClient client(std::make_unique<HttpTransport>(server.url("tools"), std::map<std::string, std::string>{}), 100);
  ASSERT_TRUE(client.initialize());
  auto tools = client.list_tools();
  ASSERT_FALSE(tools);
  EXPECT_EQ(tools.error().to_string(), "MCP server listed more than 100 tools");
  EXPECT_EQ(server.pages_, 3);
}

}  // namespace
}  // namespace kivo::mcp_client

namespace kivo::mcp_client {
namespace {

// Stands for a sign-in: hands out the token it holds, and a new one each time it is refused.
class CountingAuthorizer final : public HttpAuthorizer {
 public:
  HvExpected<std::optional<std::string>> authorization() override {
    if (token.empty()) return std::nullopt;
    return std::optional<std::string>("Bearer " + token);
  }
  HvExpected<void> refused(int status, std::string_view challenge) override {
    challenges.emplace_back(std::to_string(status) + " " + std::string(challenge));
    token = "t" + std::to_string(challenges.size());
    return {};
  }
  std::string token;
  std::vector<std::string> challenges;
};

// 401 to anything but "Bearer t1" at /mcp; "insufficient_scope" to every request at /scope.
class GuardedServer {
 public:
  GuardedServer() {
    svr_.Post(R"(/(mcp|scope))", [](const httplib::Request& req, httplib::Response& res) {
      if (req.matches[1] == "scope") {
        res.status = 403;
        res.set_header("WWW-Authenticate", R"(Bearer error="insufficient_scope", scope="admin")");
        return;
      }
      if (req.get_header_value("Authorization") != "Bearer t1") {
        res.status = 401;
        res.set_header("WWW-Authenticate", R"(Bearer resource_metadata="http://x/prm")");
        res.set_content("sign in first", "text/plain");
        return;
      }
      const OJson msg = OJson::parse(req.body);
      res.set_content(OJson{{"jsonrpc", "2.0"}, {"id", msg["id"]}, {"result", OJson::object()}}.dump(), "application/json");
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
  }
  ~GuardedServer() {
    svr_.stop();
    thread_.join();
  }
  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + std::string(path); }

 private:
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
};

TEST(McpHttpAuthorization, ARefusalIsAuthorizedAndTriedAgainABoundedNumberOfTimes) {
  GuardedServer server;
  auto auth = std::make_shared<CountingAuthorizer>();
  HttpTransportOptions o;
  o.authorizer = auth;
  HttpTransport signed_in(server.url("mcp"), {}, o);
  auto ping = signed_in.send(JsonRpcRequest::make(1, "ping"));
  ASSERT_TRUE(ping) << ping.error().to_string();
  EXPECT_EQ(auth->challenges, (std::vector<std::string>{R"(401 Bearer resource_metadata="http://x/prm")"}));

  // A server that keeps asking for more scope gets kMaxAuthorizationRounds sign-ins, then its
  // refusal is the answer.
  auto more = std::make_shared<CountingAuthorizer>();
  o.authorizer = more;
  HttpTransport step_up(server.url("scope"), {}, o);
  auto refused = step_up.send(JsonRpcRequest::make(2, "ping"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "HTTP error (403 Forbidden): ");
  EXPECT_EQ(more->challenges.size(), static_cast<size_t>(kMaxAuthorizationRounds));

  // Without an authorizer a 401 is the answer at once.
  HttpTransport plain(server.url("mcp"), {});
  auto r = plain.send(JsonRpcRequest::make(3, "ping"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "HTTP error (401 Unauthorized): sign in first");
}

}  // namespace
}  // namespace kivo::mcp_client

namespace kivo::mcp_client {
namespace {

using testing_support::peak_memory;
using testing_support::reset_peak_memory;

// A tool result of 540,000 empty text items (14 MB, under the message cap): the call fails at once,
// naming the server, over a JSON body and an event stream alike, and reading it costs a few times
// its bytes; the next call is answered. Read whole, its items would cost over 40 times their bytes.
TEST(McpHttpLimits, AToolResultOfTooManyItemsFailsNamingTheServer) {
  constexpr size_t kItems = 540'000;
  std::string items;
  items.reserve(kItems * 26);
  for (size_t i = 0; i < kItems; ++i) items += i ? ",{\"type\":\"text\",\"text\":\"\"}" : "{\"type\":\"text\",\"text\":\"\"}";
  // The answer is written from the one text above, never copied, so what the server side holds
  // counts no more than it did before the call.
  std::string answer;
  httplib::Server svr;
  svr.Post(R"(/(json|sse))", [&](const httplib::Request& req, httplib::Response& res) {
    const OJson msg = OJson::parse(req.body);
    if (!msg.contains("id")) return void(res.status = 202);
    const bool sse = req.matches[1] == "sse";
    if (msg["method"] == "initialize") {
      const std::string init = OJson{{"jsonrpc", "2.0"}, {"id", msg["id"]},
                                     {"result", {{"protocolVersion", "2025-11-25"}, {"capabilities", OJson::object()},
                                                 {"serverInfo", {{"name", "many-items"}, {"version", "1"}}}}}}.dump();
      res.set_content(sse ? "data: " + init + "\n\n" : init, sse ? "text/event-stream" : "application/json");
      return;
    }
    const std::string head = std::string(sse ? "data: " : "") + "{\"jsonrpc\":\"2.0\",\"id\":" + msg["id"].dump() + ",\"result\":{\"content\":[";
    const std::string tail = std::string("]}}") + (sse ? "\n\n" : "");
    const bool few = msg["params"]["name"] == "few";
    res.set_content_provider(
        head.size() + (few ? 0 : items.size()) + tail.size(), sse ? "text/event-stream" : "application/json",
        [head, tail, few, &items](size_t offset, size_t length, httplib::DataSink& sink) {
          const std::string_view whole[] = {head, few ? std::string_view() : std::string_view(items), tail};
          for (std::string_view part : whole) {
            if (offset >= part.size()) {
              offset -= part.size();
              continue;
            }
            const size_t n = std::min(length, part.size() - offset);
            return sink.write(part.data() + offset, n);
          }
          return false;
        });
  });
  const int port = svr.bind_to_any_port("127.0.0.1");
  std::jthread serving([&] { svr.listen_after_bind(); });
  struct Stop {
    httplib::Server& svr;
    ~Stop() { svr.stop(); }
  } stop{svr};
  for (const char* mode : {"json", "sse"}) {
    SCOPED_TRACE(mode);
    McpClient client(std::make_unique<HttpTransport>("http://127.0.0.1:" + std::to_string(port) + "/" + mode, std::map<std::string, std::string>{}));
    ASSERT_TRUE(client.initialize());
    reset_peak_memory();
    const uint64_t before = peak_memory();
    auto many = client.call_tool("many", std::nullopt);
    const uint64_t grew = peak_memory() - before;
    EXPECT_EQ(many ? "read" : many.error().to_string(),
              "The MCP server \"many-items\" sent a tool result of 540000 content items, more than the 10000 one is read with");
    EXPECT_LT(grew, 4 * items.size()) << (grew >> 20) << " MiB for " << (items.size() >> 20) << " MiB";
    auto few = client.call_tool("few", std::nullopt);
    ASSERT_TRUE(few) << few.error().to_string();
    EXPECT_TRUE(few->content.empty());
  }
}

// The same over standard streams, the result written before the id (as the TypeScript SDK's
// servers write their answers): the call that waits for it fails at once, naming the server.
TEST(McpStdioLimits, AToolResultOfTooManyItemsFailsNamingTheServer) {
  auto transport = StdioTransport::start(mcp_client_test::fake_server(), {}, {}, StdioTransportOptions{60s});
  ASSERT_TRUE(transport) << transport.error().to_string();
  McpClient client(std::move(*transport));
  ASSERT_TRUE(client.initialize());
  const auto call = [&](size_t count) { return client.call_tool("many", Json::from(OJson{{"count", count}})); };
  reset_peak_memory();
  const uint64_t before = peak_memory();
  auto many = call(540'000);
  const uint64_t grew = peak_memory() - before;
  EXPECT_EQ(many ? "read" : many.error().to_string(),
            "The MCP server \"fake\" sent a tool result of 540000 content items, more than the 10000 one is read with");
  EXPECT_LT(grew, 4 * 540'000 * std::string_view(R"({"type":"text","text":""},)").size()) << (grew >> 20) << " MiB";
  auto most = call(kMaxToolResultItems);
  ASSERT_TRUE(most) << most.error().to_string();
  EXPECT_EQ(most->content.size(), kMaxToolResultItems);
  ASSERT_TRUE(client.close());
}

}  // namespace
}  // namespace kivo::mcp_client
