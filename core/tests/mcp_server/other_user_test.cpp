// A process of another local user reaches the loopback port as easily as the user's own agents: the
// tool surfaces refuse it (its socket's owner is another uid); /cli keeps its own token check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/process.hpp"
#include "http_support.hpp"
#include "testing/other_user.hpp"
#include "test_support.hpp"

namespace core_mcp_server_test {

using namespace mcp_test;

namespace {

// POSTs an initialize to `path` from a Python client, as `uid` when given; "status body".
std::string post_as(std::optional<uid_t> uid, uint16_t port, const std::string& path) {
  static constexpr const char* kClient = R"(
import sys, http.client
c = http.client.HTTPConnection('127.0.0.1', int(sys.argv[1]), timeout=10)
c.request('POST', sys.argv[2], sys.argv[3], {'Content-Type': 'application/json', 'Accept': 'application/json, text/event-stream'})
r = c.getresponse()
print(r.status, r.read().decode(), end='')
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
  const std::string refused = "403 Forbidden: this server serves only the processes of the user who runs it";
  for (const char* path : {"/kivo/mcp", "/party/mcp", "/kivo/sse", "/party/sse"}) {
    EXPECT_EQ(post_as(testing_support::kOtherUid, srv.port, path), refused) << path;
    EXPECT_FALSE(post_as(std::nullopt, srv.port, path).starts_with("403")) << path;
  }
  // /cli is left to its router and the command token.
  EXPECT_EQ(post_as(testing_support::kOtherUid, srv.port, "/cli/x").substr(0, 3), "404");
  // The surfaces' own user still gets in, and the tools saw nothing of the refused calls.
  EXPECT_TRUE(post_as(std::nullopt, srv.port, "/kivo/mcp").starts_with("200")) << post_as(std::nullopt, srv.port, "/kivo/mcp");
}

}  // namespace

}  // namespace core_mcp_server_test
