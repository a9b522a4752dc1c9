// The official MCP TypeScript SDK client (pinned in testing/npm) against the server, over
// streamable HTTP and over the older HTTP+SSE transport.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "test_support.hpp"
#include "testing/node_probe.hpp"

namespace core_mcp_server_test {

using namespace mcp_test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const fs::path kNpmDir = fs::path(KIVO_SOURCE_DIR) / "testing" / "npm";

using testing_support::find_node;
using testing_support::ProbeResult;

ProbeResult run_probe(const fs::path& node, const std::vector<std::string>& args) {
  return testing_support::run_node_script(node, kNpmDir / "mcp_client_probe.mjs", args);
}

// GoogleTest builds a new fixture object for each test, so each gets its own server and token
// registry. The server is a member and is already started when SetUp runs.
class SdkClient : public ::testing::Test {
 protected:
  // Skipping here keeps the test body from running, which is why probe can dereference node_
  // without a check.
  void SetUp() override {
    node_ = find_node();
    if (!node_) GTEST_SKIP() << "node is not installed";
    if (!fs::exists(kNpmDir / "node_modules" / "@modelcontextprotocol" / "sdk" / "package.json")) {
      GTEST_SKIP() << "npm test peers missing: run scripts/test-deps.sh";
    }
    // RunningServer's constructor does not report a failed start; it leaves the port at 0.
    ASSERT_NE(srv.port, 0);
  }

  // Runs the client script with the URL, the transport and any extra arguments, and parses what it
  // prints as JSON. A nonzero exit is recorded as a test failure with the script's stderr and
  // gives a null value, which callers can test before they read fields.
  json probe(const std::string& path, const std::string& transport, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {srv.base + path, transport};
    args.insert(args.end(), extra.begin(), extra.end());
    ProbeResult r = run_probe(*node_, args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    if (r.exit_code != 0) return nullptr;
    return json::parse(r.out);
  }

  std::optional<fs::path> node_;
  RunningServer srv;
};

TEST_F(SdkClient, StreamableHttpListsAndCallsAnonymously) {
  json out = probe("/kivo/mcp", "streamable", {"--call", "echo", "--args", R"({"message":"hi"})"});
  ASSERT_FALSE(out.is_null());
  // The order is that of TestSurface::all_tools. Three plain strings in the braces make a JSON
  // array.
  EXPECT_EQ(out["tools"], json({"echo", "whoami", "image"}));
  EXPECT_EQ(out["serverVersion"]["name"], "kivo");
  EXPECT_EQ(out["protocolVersion"], "2025-11-25");
  // The part before the digits is the surface's session_prefix(), "kivo" followed by "-session-".
  EXPECT_TRUE(std::regex_match(out["sessionId"].get<std::string>(), std::regex("kivo-session-[0-9a-f]{32}")));
  EXPECT_EQ(out["call"]["content"][0]["text"], "Echo: hi");

  // A bare agent id header is only a claim: with no token beside it, the tool is given no agent.
  json who = probe("/kivo/mcp", "streamable", {"--call", "whoami", "--header", "X-Kivo-Agent-Id=agent-1"});
  EXPECT_EQ(who["call"]["structuredContent"]["agent"], nullptr);
}

// The token is what carries the identity, and the headers name the same agent and participant as
// it does. The call goes to the party surface, while the token comes from the one registry the
// server was given.
TEST_F(SdkClient, StreamableHttpWithTokenCarriesIdentity) {
  std::string token = srv.tokens->issue({"agent-1", "participant-1"});
  json who = probe("/party/mcp", "streamable",
                   {"--call", "whoami", "--header", "Authorization=Bearer " + token, "--header", "X-Kivo-Agent-Id=agent-1",
                    "--header", "X-Kivo-Participant-Id=participant-1"});
  ASSERT_FALSE(who.is_null());
  EXPECT_EQ(who["serverVersion"]["name"], "party");
  // Each inner pair starts with a string, so nlohmann::json builds an object here and not an array
  // of arrays.
  EXPECT_EQ(who["call"]["structuredContent"], json({{"agent", "agent-1"}, {"participant", "participant-1"}}));
  // Images reach the client in the form its schema accepts.
  json image = probe("/kivo/mcp", "streamable", {"--call", "image"});
  EXPECT_EQ(image["call"]["content"][0]["mimeType"], "image/png");
}

TEST_F(SdkClient, HttpWithSseListsAndCalls) {
  json out = probe("/kivo/sse", "sse", {"--call", "echo", "--args", R"({"message":"over sse"})"});
  ASSERT_FALSE(out.is_null());
  EXPECT_EQ(out["tools"], json({"echo", "whoami", "image"}));
  EXPECT_EQ(out["call"]["content"][0]["text"], "Echo: over sse");
  json anon = probe("/kivo/sse", "sse", {"--call", "whoami", "--header", "X-Kivo-Agent-Id=agent-2"});
  EXPECT_EQ(anon["call"]["structuredContent"]["agent"], nullptr);

  // The same rule holds over SSE: the header that gave no identity above does so once the matching
  // token comes with it.
  std::string token = srv.tokens->issue({"agent-2", std::nullopt});
  json who = probe("/kivo/sse", "sse",
                   {"--call", "whoami", "--header", "Authorization=Bearer " + token, "--header", "X-Kivo-Agent-Id=agent-2"});
  EXPECT_EQ(who["call"]["structuredContent"]["agent"], "agent-2");
}

}  // namespace

}  // namespace core_mcp_server_test
