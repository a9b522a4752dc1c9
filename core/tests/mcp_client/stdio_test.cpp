// The stdio transport and the client session against the scripted fake server.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/mcp_client/client.hpp"
#include "core/mcp_client/transport.hpp"
#include "support.hpp"

namespace kivo::mcp_client {
namespace {

using namespace mcp_client_test;
using namespace std::chrono_literals;

// The timeout is the limit after which an unanswered request fails with "Request timed out". A
// failed start is recorded as a test failure but does not end the test, because EXPECT_TRUE goes
// on; the caller then gets a null pointer.
std::unique_ptr<StdioTransport> start_fake(std::vector<std::string> args, std::chrono::milliseconds timeout = 10s,
                                           std::map<std::string, std::string> env = {}) {
  auto t = StdioTransport::start(fake_server(), args, env, StdioTransportOptions{timeout});
  EXPECT_TRUE(t) << (t ? "" : t.error().to_string());
  return t ? std::move(*t) : nullptr;
}

// Needs a result whose first content item is text: at(0) throws on empty content and std::get
// throws on another kind, which GoogleTest reports as a failure of the test.
std::string first_text(const CallToolResult& r) { return std::get<TextContent>(r.content.at(0)).text; }

TEST(McpStdio, HandshakeThenPagedToolListOnTheWire) {
  testing_support::TempDir dir;
  const auto record = dir / "received.jsonl";
  McpClient client(start_fake({"--tools", "5", "--page-size", "2", "--record", record.string()}));
  auto init = client.initialize();
  ASSERT_TRUE(init) << init.error().to_string();
  EXPECT_EQ(init->server_info.name, "fake");
  // The client offers 2025-11-25, as the record below shows; the server answers with an older
  // version, and the handshake succeeds with the server's choice.
  EXPECT_EQ(init->protocol_version, "2025-06-18");
  auto tools = client.list_tools();
  ASSERT_TRUE(tools) << tools.error().to_string();
  ASSERT_EQ(tools->size(), 5u);
  // Five tools at two a page come as 0-1, 2-3 and 4, so the last tool shows that the pages were
  // joined in order.
  EXPECT_EQ(tools->at(4).name, "tool-4");
  // The tool as the server sent it, its schema's additionalProperties and its annotations kept.
  EXPECT_EQ(to_json_text(tools->at(0)),
            R"({"name":"tool-0","description":"Tool number 0","inputSchema":{"type":"object","properties":{"x":{"type":"string"}},)"
            R"("additionalProperties":false},"annotations":{"title":"dropped"}})");
  ASSERT_TRUE(client.close());
  // Compared byte for byte, so key order counts and a request without parameters must leave
  // "params" out. The notification carries no id and uses none up: the three list requests follow
  // initialize's 1 as 2, 3 and 4, the later two passing back the cursors "2" and "4".
  EXPECT_EQ(read_text(record),
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"Kivo","version":"0.1.0"}}})"
            "\n"
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
            "\n"
            R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
            "\n"
            R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"cursor":"2"}})"
            "\n"
            R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":{"cursor":"4"}})"
            "\n");
}

TEST(McpStdio, EndlessCursorsStopAtThePageCap) {
  testing_support::TempDir dir;
  const auto record = dir / "received.jsonl";
  McpClient client(start_fake({"--tools", "1", "--endless-pages", "--record", record.string()}));
  auto tools = client.list_tools();
  ASSERT_TRUE(tools) << tools.error().to_string();
  // With one tool a page, the number of tools equals the number of pages fetched. Reaching the cap
  // is a success that keeps what was gathered, not an error.
  EXPECT_EQ(tools->size(), static_cast<size_t>(kMaxToolPages));
  (void)client.close();
  const std::string rec = read_text(record);
  // A message is one line, and this test sends no initialize, so the newlines count the list
  // requests alone.
  EXPECT_EQ(static_cast<int>(std::count(rec.begin(), rec.end(), '\n')), kMaxToolPages);
}

TEST(McpStdio, RepliesOutOfOrderReachTheirOwnRequests) {
  auto t = start_fake({});
  McpClient client(std::move(t));
  ASSERT_TRUE(client.initialize());
  // "hold" is answered only after "release", so the replies come in the order 3, 2.
  auto held = std::async(std::launch::async, [&] { return client.call_tool("hold", std::nullopt); });
  // Gives the other thread time to send "hold" first, as id 2, so that "release" becomes id 3. The
  // launch::async above matters too: a deferred call would not start until get(), after "release"
  // was already answered.
  std::this_thread::sleep_for(50ms);
  auto released = client.call_tool("release", std::nullopt);
  ASSERT_TRUE(released) << released.error().to_string();
  EXPECT_EQ(first_text(*released), "released");
  auto h = held.get();
  ASSERT_TRUE(h) << h.error().to_string();
  EXPECT_EQ(first_text(*h), "held");
}

TEST(McpStdio, LogLinesNotificationsAndStrayBytesBeforeRepliesAreSkipped) {
  (void)log_file();
  auto t = start_fake({"--log-lines", "--notify-first", "--non-utf8"});
  McpClient client(std::move(t));
  ASSERT_TRUE(client.initialize());
  // Repeated so that the noise is met around several replies, not just the first one after the
  // handshake.
  for (int i = 0; i < 3; ++i) {
    auto r = client.call_tool("echo", Json{R"({"text":"hello"})"});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(first_text(*r), "hello");
  }
  ASSERT_TRUE(client.close());
  const std::string log = read_log();
  EXPECT_NE(log.find("Skipped a line from the MCP server that is not UTF-8: invalid utf-8 sequence of 1 bytes from index 0"),
            std::string::npos);
  EXPECT_NE(log.find("Skipped a line from the MCP server that is not a JSON-RPC message: expected ident at line 1 column 4"),
            std::string::npos) << log;
  EXPECT_NE(log.find("Notification from the MCP server: notifications/message"), std::string::npos);
}

TEST(McpStdio, ServerRequestWithAClashingIdIsRefusedNotTakenAsTheReply) {
  McpClient client(start_fake({}));
  ASSERT_TRUE(client.initialize());  // id 1
  auto r = client.call_tool("clash", std::nullopt);  // id 2; the server first sends a request with id 2
  ASSERT_TRUE(r) << r.error().to_string();
  // The fake server puts the client's answer into the tool's text, so one comparison checks both
  // directions: the server's request was refused with -32601, and the pending call with the same
  // id still got its own result.
  EXPECT_EQ(first_text(*r),
            R"(client answered: {"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found: sampling/createMessage"}})");
}

TEST(McpStdio, UnansweredRequestsTimeOut) {
  McpClient client(start_fake({}, 300ms));
  ASSERT_TRUE(client.initialize());
  struct Case {
    const char* tool;
  };
  // "never" gets no reply; "string_id" gets one whose id is the text "2", which is not the integer 2.
  for (const char* tool : {"never", "string_id"}) {
    // Both calls run into the 300 ms limit set above, so the loop takes about 0.6 seconds.
    auto r = client.call_tool(tool, std::nullopt);
    ASSERT_FALSE(r) << tool;
    EXPECT_EQ(r.error().to_string(), "Request timed out") << tool;
  }
  // The transport goes on working.
  auto ok = client.call_tool("echo", Json{R"({"text":"still here"})"});
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(first_text(*ok), "still here");
}

TEST(McpStdio, JsonRpcErrorsAndEmptyResults) {
  McpClient client(start_fake({}));
  ASSERT_TRUE(client.initialize());
  auto unknown = client.request("prompts/list", std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "MCP error (-32601): Method not found");
  auto failed = client.call_tool("fail", std::nullopt);
  ASSERT_TRUE(failed);
  // A tool that reports failure is still a successful call with is_error set; the JSON-RPC error
  // above makes the call itself fail, with its code and message in the text.
  EXPECT_TRUE(failed->is_error);

  McpClient refusing(start_fake({"--fail-init"}));
  auto init = refusing.initialize();
  ASSERT_FALSE(init);
  EXPECT_EQ(init.error().to_string(), "MCP error (-32603): init refused");
}

TEST(McpStdio, SpawnFailureNamesTheSystemError) {
  auto t = StdioTransport::start("/nonexistent/mcp-server", {}, {});
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().to_string(),
            "Failed to spawn MCP server: '/nonexistent/mcp-server' was not found (is it installed and on PATH?): No such file "
            "or directory (os error 2)");
}

// A server that ends (npx for a package that does not exist) says why on its error stream: the
// failure carries its last lines.
TEST(McpStdio, AServerThatEndsSaysWhyInTheFailure) {
  // The shell reads a line first, so it is still there when initialize is written. Without that it
  // could exit earlier and the request might fail on the write instead of on the closed output.
  auto t = StdioTransport::start("sh", {"-c", "read line; echo 'npm error 404 Not Found - GET https://registry.example/@x%2fnone' >&2; "
                                              "echo 'npm error 404  @x/none is not in this registry.' >&2; exit 1"},
                                 {}, StdioTransportOptions{30s});
  ASSERT_TRUE(t);
  McpClient client(std::move(*t));
  auto r = client.initialize();
  ASSERT_FALSE(r);
  // The two error lines are joined with " | ", and the double space inside the second is kept.
  EXPECT_EQ(r.error().to_string(),
            "MCP server closed its output: npm error 404 Not Found - GET https://registry.example/@x%2fnone | npm error 404  "
            "@x/none is not in this registry.");
}

TEST(McpStdio, CloseKillsTheChildAndLaterSendsFail) {
  auto t = start_fake({});
  const pid_t pid = t->pid();
  // The client takes ownership on the next line; this pointer stays valid for as long as the
  // client lives.
  StdioTransport* raw = t.get();
  McpClient client(std::move(t));
  ASSERT_TRUE(client.initialize());
  EXPECT_TRUE(raw->is_connected());
  ASSERT_TRUE(client.close());
  EXPECT_TRUE(process_gone(pid));
  EXPECT_FALSE(raw->is_connected());
  auto r = client.call_tool("echo", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Transport closed");
  // Closing a second time succeeds.
  EXPECT_TRUE(client.close());
}

TEST(McpStdio, DroppingTheTransportWithoutCloseReapsTheChild) {
  // Declared outside the block, since the check comes after the client and the transport it owns
  // are destroyed.
  pid_t pid = -1;
  {
    auto t = start_fake({});
    pid = t->pid();
    McpClient client(std::move(t));
    ASSERT_TRUE(client.initialize());
  }
  EXPECT_TRUE(process_gone(pid));
}

TEST(McpStdio, CloseWakesRequestsThatAreWaiting) {
  // A limit far longer than the pause below, so the call cannot end by timing out.
  auto t = start_fake({}, 30s);
  StdioTransport* raw = t.get();
  McpClient client(std::move(t));
  ASSERT_TRUE(client.initialize());
  auto waiting = std::async(std::launch::async, [&] { return client.call_tool("never", std::nullopt); });
  // Lets the call get as far as waiting. One started after the close would fail with the same
  // text, so without the pause the test could pass without waking anything.
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(raw->close());
  auto r = waiting.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Transport closed");
}

TEST(McpStdio, ServerThatExitsFailsItsRequestsAtOnce) {
  // `true` ends at once without reading: the output ends and the request is refused without
  // waiting for the time limit (or the write fails first, if the child is already gone).
  auto t = StdioTransport::start("true", {}, {}, StdioTransportOptions{30s});
  ASSERT_TRUE(t);
  McpClient client(std::move(*t));
  auto r = client.initialize();
  ASSERT_FALSE(r);
  const std::string e = r.error().to_string();
  // `true` prints nothing on its error stream, so the first message has no text after it.
  EXPECT_TRUE(e == "MCP server closed its output" || e.starts_with("Failed to write to stdin: ")) << e;
}

TEST(McpStdio, ServersGetAMinimalEnvironment) {
  ::setenv("KIVO_TEST_PROVIDER_KEY", "sk-secret", 1);
  // Started after the variable is set, so the child could have inherited it. HOME is declared here
  // to show that a declared value wins over the parent's.
  McpClient client(start_fake({}, 10s, {{"DECLARED", "1"}, {"HOME", "/declared/home"}}));
  ASSERT_TRUE(client.initialize());
  auto r = client.call_tool("env", std::nullopt);
  ::unsetenv("KIVO_TEST_PROVIDER_KEY");
  ASSERT_TRUE(r);
  const std::string env = first_text(*r);
  EXPECT_EQ(env.find("KIVO_TEST_PROVIDER_KEY"), std::string::npos);
  EXPECT_NE(env.find("DECLARED=1\n"), std::string::npos);
  EXPECT_NE(env.find("HOME=/declared/home\n"), std::string::npos);
  // PATH is passed on although it was not declared; the test needs it set in its own environment.
  EXPECT_NE(env.find("PATH=" + std::string(std::getenv("PATH")) + "\n"), std::string::npos);
}

TEST(McpStdio, ConcurrentRequestsEachGetTheirReply) {
  McpClient client(start_fake({}));
  ASSERT_TRUE(client.initialize());
  std::vector<std::future<bool>> calls;
  for (int i = 0; i < 32; ++i)
    calls.push_back(std::async(std::launch::async, [&client, i] {
      // A different text for each call, "m0" to "m31", so a reply handed to the wrong caller makes
      // that call return false. None of them needs JSON escaping.
      const std::string text = "m" + std::to_string(i);
      auto r = client.call_tool("echo", Json{R"({"text":")" + text + R"("})"});
      return r && std::get<TextContent>(r->content.at(0)).text == text;
    }));
  for (auto& c : calls) EXPECT_TRUE(c.get());
}

}  // namespace
}  // namespace kivo::mcp_client
