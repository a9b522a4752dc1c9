// Against the real MCP servers from npm (testing/npm, installed by scripts/test-deps.sh):
// server-everything over stdio and streamable HTTP, server-filesystem over stdio.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/http_client.hpp"
#include "base/process.hpp"
#include "core/content/storage.hpp"
#include "core/mcp_client/client.hpp"
#include "core/mcp_client/inference_tools.hpp"
#include "core/mcp_client/runtime.hpp"
#include "support.hpp"

namespace kivo::mcp_client {
namespace {

using namespace mcp_client_test;
using namespace std::chrono_literals;

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper, and the test would run on. Use it as a statement of its own in a TEST
// body; it expands to two if statements, and the caller's semicolon ends the last.
#define SKIP_WITHOUT(script)                                                                    \
  if (!have_node()) GTEST_SKIP() << "node is not installed";                                   \
  if (!std::filesystem::exists(script)) GTEST_SKIP() << script << " is missing (run scripts/test-deps.sh)"

bool has_tool(const std::vector<Tool>& tools, std::string_view name) {
  return std::any_of(tools.begin(), tools.end(), [&](const Tool& t) { return t.name == name; });
}

// Adds a newline after each text item, so a single item "hi" gives "hi\n" and the expected strings
// below end in one. Items of other kinds add nothing.
std::string all_text(const CallToolResult& r) {
  std::string out;
  for (const auto& c : r.content)
    if (const auto* t = std::get_if<TextContent>(&c)) out += t->text + "\n";
  return out;
}

TEST(McpRealPeers, EverythingOverStdio) {
  SKIP_WITHOUT(everything_script());
  McpClientRuntimeManager rt;
  auto connected = rt.connect_stdio("everything", "node", {everything_script().string(), "stdio"}, {});
  ASSERT_TRUE(connected) << connected.error().to_string();
  auto tools = rt.list_tools("everything");
  ASSERT_TRUE(tools);
  EXPECT_TRUE(has_tool(*tools, "echo"));
  EXPECT_TRUE(has_tool(*tools, "get-tiny-image"));

  auto echo = rt.call_tool("everything", "echo", Json{R"({"message":"hi from kivo"})"});
  ASSERT_TRUE(echo) << echo.error().to_string();
  EXPECT_EQ(all_text(*echo), "Echo: hi from kivo\n");

  // An image result becomes text with a content reference; the bytes are stored once.
  testing_support::TempDir root;
  // The same image is fetched and converted twice. The second pass must still find one stored
  // entry, and its output must name that entry too, so equal bytes lead to one reference.
  for (int i = 0; i < 2; ++i) {
    auto image = rt.call_tool("everything", "get-tiny-image", std::nullopt);
    ASSERT_TRUE(image) << image.error().to_string();
    auto out = call_tool_result_to_output(root.path(), *image);
    ASSERT_TRUE(out) << out.error().to_string();
    auto stored = content::storage::list(root.path());
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_NE(out->find(stored->at(0)), std::string::npos) << *out;
  }

  // Resource links are a kind this client keeps whole rather than failing on.
  auto links = rt.call_tool("everything", "get-resource-links", Json{R"({"count":2})"});
  ASSERT_TRUE(links) << links.error().to_string();
  EXPECT_TRUE(std::any_of(links->content.begin(), links->content.end(), [](const ToolContent& c) {
    const auto* o = std::get_if<OtherContent>(&c);
    return o != nullptr && o->type == "resource_link";
  }));
  ASSERT_TRUE(rt.disconnect("everything"));
}

TEST(McpRealPeers, FilesystemOverStdio) {
  SKIP_WITHOUT(filesystem_script());
  testing_support::TempDir dir;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the server can be asked for it.
  std::ofstream(dir / "hello.txt") << "hi there";
  // Symbolic links are resolved first, so the folder given to the server as allowed and the paths
  // asked for later have the same spelling.
  const std::string root = std::filesystem::canonical(dir.path()).string();
  McpClientRuntimeManager rt;
  auto connected = rt.connect_stdio("fs", "node", {filesystem_script().string(), root}, {});
  ASSERT_TRUE(connected) << connected.error().to_string();
  auto tools = rt.list_tools("fs");
  ASSERT_TRUE(tools);
  EXPECT_TRUE(has_tool(*tools, "list_directory"));
  EXPECT_TRUE(has_tool(*tools, "read_text_file"));

  auto listing = rt.call_tool("fs", "list_directory", Json{R"({"path":")" + root + R"("})"});
  ASSERT_TRUE(listing) << listing.error().to_string();
  EXPECT_NE(all_text(*listing).find("[FILE] hello.txt"), std::string::npos) << all_text(*listing);
  auto read = rt.call_tool("fs", "read_text_file", Json{R"({"path":")" + root + R"(/hello.txt"})"});
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(all_text(*read), "hi there\n");
  // Outside the allowed folder the server answers with a tool error, which is a result.
  auto denied = rt.call_tool("fs", "read_text_file", Json{R"({"path":"/etc/hostname"})"});
  ASSERT_TRUE(denied) << denied.error().to_string();
  EXPECT_TRUE(denied->is_error);
}

// Port 0, left by the zeroed address, makes the kernel choose a free port at bind; getsockname
// reads back the choice and ntohs turns it to host order. The socket is closed before returning,
// so that the server started next can bind the number.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Probes by completing a TCP connection on loopback and dropping it at once, with no HTTP sent;
// false while nothing listens yet.
bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

TEST(McpRealPeers, EverythingOverStreamableHttp) {
  SKIP_WITHOUT(everything_script());
  const int port = free_port();
  base::ProcessOptions po;
  po.argv = {"node", everything_script().string(), "streamableHttp"};
  po.env_set = {{"PORT", std::to_string(port)}};
  // Output that nobody reads goes to the null device; an unread pipe could fill and block the
  // server.
  po.stdout_mode = base::Stdio::Null;
  po.stderr_mode = base::Stdio::Null;
  auto server = base::Process::spawn(po);
  ASSERT_TRUE(server) << server.error().message;
  // Polled every 50 ms for up to 20 s, since a spawned process needs time before it listens. The
  // loop ends on success and on timeout alike, so the check after it decides.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!accepts(port) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(accepts(port)) << "server-everything did not start listening";
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";

  auto transport = std::make_unique<HttpTransport>(url, std::map<std::string, std::string>{});
  // Taken before the move, which leaves transport empty. The client owns the object from then on,
  // so this pointer holds only as long as client lives; it is still used after close, which clears
  // the session but keeps the transport.
  HttpTransport* http = transport.get();
  McpClient client(std::move(transport));
  auto init = client.initialize();
  ASSERT_TRUE(init) << init.error().to_string();
  EXPECT_EQ(init->server_info.name, "mcp-servers/everything");
  const auto session = http->session_id();
  ASSERT_TRUE(session);
  auto tools = client.list_tools();
  ASSERT_TRUE(tools) << tools.error().to_string();
  EXPECT_TRUE(has_tool(*tools, "echo"));
  auto echo = client.call_tool("echo", Json{R"({"message":"over http"})"});
  ASSERT_TRUE(echo) << echo.error().to_string();
  EXPECT_EQ(all_text(*echo), "Echo: over http\n");
  EXPECT_EQ(http->session_id(), session);

  ASSERT_TRUE(client.close());
  EXPECT_EQ(http->session_id(), std::nullopt);
  // The DELETE ended the session on the server: the old id is no longer accepted.
  base::http::Client raw;
  base::http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}, {"Mcp-Session-Id", *session}};
  req.body = R"({"jsonrpc":"2.0","id":9,"method":"tools/list"})";
  auto after = raw.fetch(req);
  ASSERT_TRUE(after) << after.error().to_string();
  // A refusal by status is still a fetched answer, so it shows in status and not as an error of
  // fetch; the exact code is left to the server.
  EXPECT_GE(after->status, 400) << after->body;
}

// The older HTTP+SSE transport: server-everything in its SSE mode refuses the streamable POST to
// its stream's address (404), and the runtime falls back to the event stream and its endpoint.
TEST(McpRealPeers, EverythingOverTheOlderSseTransport) {
  SKIP_WITHOUT(everything_script());
  const int port = free_port();
  base::ProcessOptions po;
  po.argv = {"node", everything_script().string(), "sse"};
  po.env_set = {{"PORT", std::to_string(port)}};
  po.stdout_mode = base::Stdio::Null;
  po.stderr_mode = base::Stdio::Null;
  auto server = base::Process::spawn(po);
  ASSERT_TRUE(server) << server.error().message;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!accepts(port) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(accepts(port)) << "server-everything did not start listening";
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/sse";

  McpClientRuntimeManager rt;
  // The caller gives only the address and does not say which of the two HTTP transports the server
  // speaks.
  auto connected = rt.connect_http("everything", url, {});
  ASSERT_TRUE(connected) << connected.error().to_string();
  auto tools = rt.list_tools("everything");
  ASSERT_TRUE(tools);
  EXPECT_TRUE(has_tool(*tools, "echo"));
  auto echo = rt.call_tool("everything", "echo", Json{R"({"message":"over sse"})"});
  ASSERT_TRUE(echo) << echo.error().to_string();
  EXPECT_EQ(all_text(*echo), "Echo: over sse\n");
  // Two calls at once are told apart by their ids on the one stream.
  std::thread other([&] {
    auto r = rt.call_tool("everything", "echo", Json{R"({"message":"second"})"});
    EXPECT_TRUE(r && all_text(*r) == "Echo: second\n");
  });
  auto first = rt.call_tool("everything", "echo", Json{R"({"message":"first"})"});
  // Joined before the assertion below: an ASSERT that returned with the thread still joinable
  // would end the process in std::thread's destructor, and the thread uses rt by reference.
  other.join();
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(all_text(*first), "Echo: first\n");
  ASSERT_TRUE(rt.disconnect("everything"));
}

TEST(McpSse, TheEndpointStaysOnTheStreamsOrigin) {
  struct Case {
    const char* endpoint;
    std::optional<std::string> resolved;
  };
  // Resolved as a relative reference against /a/sse: a leading slash replaces the path, while
  // messages?s=2 replaces only the last segment and gives /a/messages, its newline trimmed.
  // Scheme, host and port must all match, so port 6 is refused as much as another host, and a
  // leading // keeps the scheme but changes the host. An empty endpoint gives nullopt, not the
  // stream's own address.
  const Case cases[] = {
      {"/message?sessionId=1", "http://127.0.0.1:5/message?sessionId=1"},
      {"messages?s=2\n", "http://127.0.0.1:5/a/messages?s=2"},
      {"http://127.0.0.1:5/x", "http://127.0.0.1:5/x"},
      {"http://127.0.0.1:6/x", std::nullopt},
      {"https://evil.example/x", std::nullopt},
      {"//evil.example/x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_sse_endpoint("http://127.0.0.1:5/a/sse", c.endpoint), c.resolved) << c.endpoint;
}

}  // namespace
}  // namespace kivo::mcp_client
