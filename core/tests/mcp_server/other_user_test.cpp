// A process of another local user reaches the loopback port as easily as the user's own agents: the
// server closes its connection at the accept (its socket's owner is another uid), before it can
// send anything or hold a place among the connections.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/process.hpp"
#include "http_support.hpp"
#include "testing/other_user.hpp"
#include "testing/wait.hpp"
#include "test_support.hpp"

namespace core_mcp_server_test {

using namespace mcp_test;

namespace {

// POSTs an initialize to `path` from a Python client, as `uid` when given; "status body", or
// "closed" when the server closed the connection without an answer.
std::string post_as(std::optional<uid_t> uid, uint16_t port, const std::string& path) {
  static constexpr const char* kClient = R"(
import sys, http.client
c = http.client.HTTPConnection('127.0.0.1', int(sys.argv[1]), timeout=10)
try:
    c.request('POST', sys.argv[2], sys.argv[3], {'Content-Type': 'application/json', 'Accept': 'application/json, text/event-stream'})
    r = c.getresponse()
    print(r.status, r.read().decode(), end='')
except (ConnectionError, http.client.HTTPException):
    print('closed', end='')
)";
  base::ProcessOptions o;
  if (uid)
    o.argv = {"setpriv", "--reuid=" + std::to_string(*uid), "--regid=" + std::to_string(*uid), "--clear-groups", "--"};
  for (std::string a : {std::string("/usr/bin/python3"), std::string("-I"), std::string("-c"), std::string(kClient), std::to_string(port), path,
                        rpc("initialize", {{"protocolVersion", "2025-06-18"}, {"capabilities", nlohmann::json::object()},
                                           {"clientInfo", {{"name", "c"}, {"version", "1"}}}})})
    o.argv.push_back(std::move(a));
  o.stdout_mode = base::Stdio::Pipe;
  o.stderr_mode = base::Stdio::Pipe;
  auto out = base::run_process(std::move(o), {}, std::chrono::seconds(30));
  if (!out) return "failed: " + out.error().message;
  return out->stdout_text + out->stderr_text;
}

TEST(McpOtherUser, ToolSurfacesRefuseAnotherUsersProcess) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another user";
  RunningServer srv;
  ASSERT_NE(srv.port, 0);
  for (const char* path : {"/kivo/mcp", "/party/mcp", "/kivo/sse", "/party/sse", "/cli/x", "/health"}) {
    EXPECT_EQ(post_as(testing_support::kOtherUid, srv.port, path), "closed") << path;
    EXPECT_FALSE(post_as(std::nullopt, srv.port, path).starts_with("closed")) << path;
  }
  // The surfaces' own user still gets in, and the tools saw nothing of the refused calls.
  EXPECT_TRUE(post_as(std::nullopt, srv.port, "/kivo/mcp").starts_with("200")) << post_as(std::nullopt, srv.port, "/kivo/mcp");
}

// Another user keeps three times as many connections open as the server holds, sends nothing on
// them and opens each again as soon as it is closed. Each is closed at once, with nothing sent:
// none counts against the cap, so every request of the user's own client is answered meanwhile.
TEST(McpOtherUser, AnotherUsersConnectionsNeverKeepTheUsersOwnClientOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another user";
  constexpr int kCap = 16;
  RunningServer srv([](McpServerOptions& o) {
    o.max_connections = kCap;
    o.first_head_timeout = std::chrono::minutes(5);  // so only the check at accept can close them
  });
  ASSERT_NE(srv.port, 0);
  testing_support::ClientsOfUser flood(testing_support::kOtherUid, srv.port, 3 * kCap);
  ASSERT_TRUE(flood.started());
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(post_as(std::nullopt, srv.port, "/kivo/mcp").starts_with("200")) << i;
  // Every one of them was closed (and opened again), none after a byte of an answer.
  EXPECT_TRUE(testing_support::eventually([&] {
    const auto seen = flood.counts();
    return seen && seen->closed >= uint64_t{3 * kCap};
  }, std::chrono::seconds(30)));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(post_as(std::nullopt, srv.port, "/kivo/mcp").starts_with("200")) << i;
  const auto counts = flood.stop();
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->opened, counts->closed + 3 * kCap);
  EXPECT_EQ(counts->bytes, 0u);
}

}  // namespace

}  // namespace core_mcp_server_test
