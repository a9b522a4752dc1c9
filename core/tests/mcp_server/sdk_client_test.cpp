// The official MCP TypeScript SDK client (pinned in testing/npm) against the server, over
// streamable HTTP and over the older HTTP+SSE transport.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "test_support.hpp"

extern char** environ;

using namespace mcp_test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> find_node() {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    fs::path candidate = fs::path(p.substr(start, end == std::string::npos ? std::string::npos : end - start)) / "node";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

const fs::path kNpmDir = fs::path(KIVO_SOURCE_DIR) / "testing" / "npm";

struct ProbeResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the probe script with argv only (no shell) and collects its output, within a time limit.
ProbeResult run_probe(const fs::path& node, const std::vector<std::string>& args) {
  std::vector<std::string> argv_s = {node.string(), (kNpmDir / "mcp_client_probe.mjs").string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, node.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  ProbeResult r;
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return r;
  }
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (open_fds > 0 && std::chrono::steady_clock::now() < deadline) {
    if (::poll(fds, 2, 1000) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  if (open_fds > 0) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class SdkClient : public ::testing::Test {
 protected:
  void SetUp() override {
    node_ = find_node();
    if (!node_) GTEST_SKIP() << "node is not installed";
    if (!fs::exists(kNpmDir / "node_modules" / "@modelcontextprotocol" / "sdk" / "package.json")) {
      GTEST_SKIP() << "npm test peers missing: run scripts/test-deps.sh";
    }
    ASSERT_NE(srv.port, 0);
  }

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
  EXPECT_EQ(out["tools"], json({"echo", "whoami", "image"}));
  EXPECT_EQ(out["serverVersion"]["name"], "kivo");
  EXPECT_EQ(out["protocolVersion"], "2025-11-25");
  EXPECT_TRUE(std::regex_match(out["sessionId"].get<std::string>(), std::regex("kivo-session-[0-9a-f]{32}")));
  EXPECT_EQ(out["call"]["content"][0]["text"], "Echo: hi");

  json who = probe("/kivo/mcp", "streamable", {"--call", "whoami", "--header", "X-Kivo-Agent-Id=agent-1"});
  EXPECT_EQ(who["call"]["structuredContent"]["agent"], nullptr);
}

TEST_F(SdkClient, StreamableHttpWithTokenCarriesIdentity) {
  std::string token = srv.tokens->issue({"agent-1", "participant-1"});
  json who = probe("/party/mcp", "streamable",
                   {"--call", "whoami", "--header", "Authorization=Bearer " + token, "--header", "X-Kivo-Agent-Id=agent-1",
                    "--header", "X-Kivo-Participant-Id=participant-1"});
  ASSERT_FALSE(who.is_null());
  EXPECT_EQ(who["serverVersion"]["name"], "party");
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

  std::string token = srv.tokens->issue({"agent-2", std::nullopt});
  json who = probe("/kivo/sse", "sse",
                   {"--call", "whoami", "--header", "Authorization=Bearer " + token, "--header", "X-Kivo-Agent-Id=agent-2"});
  EXPECT_EQ(who["call"]["structuredContent"]["agent"], "agent-2");
}

}  // namespace
