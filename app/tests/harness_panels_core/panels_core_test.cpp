// The setup frames of Claude Code, Codex and OpenCode on the real core: fake programs (scripts that
// print a status form and exit with its status) run by the core's own runner on a temporary root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "Attic/Sections/Harness/HarnessPanelFrames.h"
#include "event_wait.hpp"
#include "roster_core_support.hpp"

namespace {

using namespace kivo::harness;
namespace fs = std::filesystem;

// What a fake program prints and how it exits for one argument list.
struct Reply {
  std::string out;
  std::string err;
  int status = 0;
};

class PanelsCore : public roster_test::RealRoster {
 protected:
  void SetUp() override {
    RealRoster::SetUp();
    AuthCache::clear();
  }
  void TearDown() override {
    for (auto& f : frames_) EXPECT_TRUE(kivo_test::waitFor([&] { return f->pendingWork() == 0; }));
    frames_.clear();
    RealRoster::TearDown();
  }

  // A fake program `name` under the root: it notes each argument list it gets in "<program>.calls"
  // and answers from "<program>.<arguments joined by _>.{out,err,status}".
  fs::path program(const std::string& name) {
    const fs::path path = core_.root() / "bin" / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n"
                           "echo \"$*\" >> \"$0.calls\"\n"
                           "key=$(echo \"$*\" | tr ' ' _)\n"
                           "cat \"$0.$key.out\" 2>/dev/null\n"
                           "cat \"$0.$key.err\" >&2 2>/dev/null\n"
                           "exit $(cat \"$0.$key.status\" 2>/dev/null || echo 0)\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }
  static void answer(const fs::path& program, const std::string& arguments, const Reply& reply) {
    const std::string base = program.string() + "." + arguments;
    std::ofstream(base + ".out") << reply.out;
    std::ofstream(base + ".err") << reply.err;
    std::ofstream(base + ".status") << reply.status;
  }
  static std::string calls(const fs::path& program) {
    std::ifstream in(program.string() + ".calls");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  template <class F>
  F& frame(const char* id, const fs::path& path) {
    auto f = std::make_unique<F>();
    f->setHarness({{"id", id}, {"name", id}, {"binaryName", id}});
    f->setPath(QString::fromStdString(path.string()));
    F& out = *f;
    frames_.push_back(std::move(f));
    return out;
  }
  static void settle(HarnessSetupFrame& f) {
    ASSERT_TRUE(kivo_test::waitFor([&] { return f.pendingWork() == 0; }));
  }

  std::vector<std::unique_ptr<HarnessSetupFrame>> frames_;
};

// Each status form of Claude Code, as the real runner hands it over: the state and the row's text.
TEST_F(PanelsCore, ClaudeCodeStatusForms) {
  const fs::path claude = program("claude");
  const struct {
    Reply reply;
    const char* state;
    const char* row;
  } cases[] = {
      {{R"({"loggedIn":true,"email":"me@example.com"})", "", 0}, "authenticated", "Authenticated as me@example.com"},
      {{"Update available\n{\"loggedIn\":true,\"email\":null}\n", "", 0}, "authenticated", "Authenticated"},
      {{R"({"loggedIn":true,"email":""})", "warning: slow\n", 0}, "authenticated", "Authenticated"},
      {{R"({"loggedIn":"true"})", "", 0}, "signedOut", ""},
      {{R"({"loggedIn":true,"email":"me@example.com"})", "", 1}, "signedOut", ""},
  };
  for (const auto& c : cases) {
    AuthCache::clear();
    answer(claude, "auth_status", c.reply);
    auto& f = frame<ClaudeCodeSetupFrame>("claude-code", claude);
    f.appear();
    settle(f);
    EXPECT_EQ(f.authState(), c.state) << c.reply.out;
    if (*c.row) {
      EXPECT_EQ(f.authenticatedStatusText(), c.row) << c.reply.out;
    }
  }

  // Cached: a new panel shows the last state without running the program.
  const std::string before = calls(claude);
  auto& again = frame<ClaudeCodeSetupFrame>("claude-code", claude);
  again.appear();
  settle(again);
  EXPECT_EQ(calls(claude), before);
  EXPECT_EQ(again.authState(), "signedOut");

  // A failed login shows the fixed text and the program's words; after a working one the status
  // runs again and the row names the account.
  answer(claude, "auth_login", {"", "browser closed\n", 1});
  again.login();
  settle(again);
  EXPECT_EQ(again.authState(), "signedOut");
  EXPECT_EQ(again.authErrorMessage().left(22), "Authentication failed.");
  EXPECT_TRUE(again.authErrorMessage().contains("browser closed")) << again.authErrorMessage().toStdString();
  answer(claude, "auth_login", {"", "", 0});
  answer(claude, "auth_status", {R"({"loggedIn":true,"email":"me@example.com"})", "", 0});
  again.login();
  settle(again);
  EXPECT_EQ(again.authState(), "authenticated");
  EXPECT_EQ(again.authenticatedStatusText(), "Authenticated as me@example.com");
}

// Codex's phrase rule and its own words on failures, and OpenCode's hidden login output, through the
// real runner.
TEST_F(PanelsCore, CodexAndOpenCodeThroughTheRunner) {
  const fs::path codex = program("codex");
  const struct {
    Reply reply;
    const char* state;
    const char* text;  // the row when signed in, else the error line
  } cases[] = {
      {{"Logged in using ChatGPT\n", "", 0}, "authenticated", "Authenticated via ChatGPT"},
      {{"", "Logged in using ChatGPT Plus\n", 0}, "authenticated", "Authenticated via ChatGPT Plus"},
      {{"Not logged in\n", "", 1}, "signedOut", "Not logged in"},
      {{"", "", 1}, "signedOut", ""},
  };
  for (const auto& c : cases) {
    AuthCache::clear();
    answer(codex, "login_status", c.reply);
    auto& f = frame<CodexSetupFrame>("codex", codex);
    f.appear();
    settle(f);
    EXPECT_EQ(f.authState(), c.state) << c.reply.out << c.reply.err;
    const QString text = f.authState() == "authenticated" ? f.authenticatedStatusText() : f.authErrorMessage();
    EXPECT_EQ(text, c.text) << c.reply.out << c.reply.err;
  }
  // The status after a login: the check runs again and reads the new state.
  answer(codex, "auth", {"", "", 0});
  answer(codex, "login_status", {"Logged in using an API key\n", "", 0});
  auto& f = frame<CodexSetupFrame>("codex", codex);
  f.login();
  settle(f);
  EXPECT_EQ(f.authState(), "authenticated");
  EXPECT_EQ(f.authenticatedStatusText(), "Authenticated via an API key");
  EXPECT_EQ(calls(codex).substr(calls(codex).size() - 18), "auth\nlogin status\n");

  const fs::path opencode = program("opencode");
  answer(opencode, "auth_login", {"secret prompt text\n", "", 1});
  answer(opencode, "auth_list", {"", "", 1});
  auto& oc = frame<OpenCodeSetupFrame>("opencode", opencode);
  oc.login();
  settle(oc);
  EXPECT_EQ(oc.authErrorMessage(), "Configuration failed.");
  EXPECT_EQ(calls(opencode), "auth login\nauth list\n");
}

// The token checks read the core's temporary home (never the real one): OpenClaw's JSON and ZeroClaw's
// token line mark the panels signed in; without the files they are signed out. Claude Code's session
// hooks go in and out through the core; an unknown id is refused.
TEST_F(PanelsCore, TokenFilesUnderTheHomeAndClaudeCodeHooks) {
  const fs::path home = core_.root() / "home";
  const auto checked = [&]<class F>(const char* id) {
    AuthCache::clear();
    auto& f = frame<F>(id, core_.root() / "none");
    f.appear();
    settle(f);
    return f.authState();
  };
  EXPECT_EQ(checked.operator()<OpenClawSetupFrame>("openclaw"), "signedOut");
  EXPECT_EQ(checked.operator()<ZeroClawSetupFrame>("zeroclaw"), "signedOut");
  fs::create_directories(home / ".openclaw");
  std::ofstream(home / ".openclaw/openclaw.json") << R"({"gateway":{"auth":{"token":" t0k "}}})";
  fs::create_directories(home / ".zeroclaw");
  std::ofstream(home / ".zeroclaw/config.toml") << "[gateway]\npaired_token = \"z1\"\n";
  EXPECT_EQ(checked.operator()<OpenClawSetupFrame>("openclaw"), "authenticated");
  EXPECT_EQ(checked.operator()<ZeroClawSetupFrame>("zeroclaw"), "authenticated");

  auto& claude = frame<ClaudeCodeSetupFrame>("claude-code", core_.root() / "none");
  claude.appear();
  settle(claude);
  EXPECT_FALSE(claude.isIntegrationConfigured());
  claude.toggleIntegration();
  settle(claude);
  EXPECT_TRUE(claude.isIntegrationConfigured());
  EXPECT_TRUE(kivo::GlueService::isHarnessConfigured("claude-code"));
  claude.toggleIntegration();
  settle(claude);
  EXPECT_FALSE(claude.isIntegrationConfigured());
  EXPECT_FALSE(kivo::GlueService::isHarnessConfigured("claude-code"));
  EXPECT_FALSE(kivo::GlueService::configureHarness("no-such-harness").value_or(false));
}

}  // namespace
