// The Claude Code and Codex setup frames on the stand-in core: their pinned installs and texts,
// sign-in through their own readers, the signed-in row, login failures, hooks and runtime.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <memory>
#include <nlohmann/json.hpp>

#include "Attic/Sections/Harness/HarnessPanelFrames.h"
#include "Attic/UserDefaults.h"
#include "event_wait.hpp"
#include "glue_fake.hpp"
#include "harness_stand_in.hpp"

namespace {

using namespace kivo::harness;
using glue_fake::Answer;

using kivo_test::runAnswer;

class Panels : public ::testing::Test {
 protected:
  void SetUp() override {
    glue_fake::reset();
    // No stored key to check unless a test says otherwise.
    glue_fake::respond("glue_harness_check_api_key", [](const auto&) { return Answer{R"({"outcome":"none","message":""})"}; });
    AuthCache::clear();
    glue_fake::respond("glue_is_executable", [](const auto& args) {
      Answer a;
      a.flag = args[0] && *args[0] == "/opt/harness";
      return a;
    });
  }
  void TearDown() override {
    for (auto* f : frames_) EXPECT_TRUE(kivo_test::waitFor([&] { return f->pendingWork() == 0; }));
  }
  template <class F>
  F& make(const char* id, const char* name) {
    auto* f = new F(&owner_);
    f->setHarness({{"id", id}, {"name", name}, {"binaryName", id}});
    frames_.push_back(f);
    return *f;
  }
  std::vector<std::vector<std::string>> starts() {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : glue_fake::calls_of("glue_harness_command_start")) out.push_back({*c.args[0], *c.args[1], c.args[2].value_or("")});
    return out;
  }
  void settle(HarnessSetupFrame& f) { ASSERT_TRUE(kivo_test::waitFor([&] { return f.pendingWork() == 0; })); }
  std::vector<std::vector<std::string>> runs() {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : glue_fake::calls_of("glue_run_harness_command")) out.push_back({*c.args[0], *c.args[1]});
    return out;
  }

  kivo_test::TemporaryHome home_;
  QObject owner_;
  std::vector<HarnessSetupFrame*> frames_;
};

TEST_F(Panels, InstallsArePinnedAndNameTheirProgramWhenNpmIsMissing) {
  struct Case {
    std::function<HarnessSetupFrame&()> frame;
    const char* pinned;
    const char* missing;
    const char* installed;
  };
  const Case cases[] = {
      {[&]() -> HarnessSetupFrame& { return make<ClaudeCodeSetupFrame>("claude-code", "Claude Code"); },
       "@anthropic-ai/claude-code@2.1.348", "npm not found — install Node.js to enable Claude Code installation.",
       "Claude Code installed."},
      {[&]() -> HarnessSetupFrame& { return make<CodexSetupFrame>("codex", "Codex"); }, "@openai/codex@0.177.3",
       "npm not found — install Node.js to enable Codex installation.", "Codex installed."},
      {[&]() -> HarnessSetupFrame& { return make<OpenClawSetupFrame>("openclaw", "OpenClaw"); }, "openclaw@2026.9.6",
       "npm not found — install Node.js to enable OpenClaw installation.", "OpenClaw installed."},
      {[&]() -> HarnessSetupFrame& { return make<OpenCodeSetupFrame>("opencode", "OpenCode"); }, "opencode-ai@1.19.5",
       "npm not found — install Node.js to enable OpenCode installation.", "OpenCode installed."},
  };
  const std::string prefix = QDir(home_.path()).filePath(".local").toStdString();
  for (const Case& c : cases) {
    glue_fake::reset();
    HarnessSetupFrame& f = c.frame();
    glue_fake::script("glue_discover_binary", Answer{"[]"});
    f.install();
    settle(f);
    EXPECT_EQ(f.installResult()["output"].toString(), QString::fromUtf8(c.missing));
    EXPECT_EQ(f.installResult()["exitStatus"].toInt(), -1);
    glue_fake::script("glue_discover_binary", Answer{R"(["/usr/bin/npm"])"});
    glue_fake::script("glue_run_harness_command", Answer{runAnswer("", "", 0)});
    f.install();
    settle(f);
    ASSERT_EQ(runs().size(), 1u) << c.pinned;
    EXPECT_EQ(nlohmann::json::parse(runs()[0][1]), (nlohmann::json{"install", "-g", "--prefix", prefix, c.pinned}));
    EXPECT_EQ(f.installResult()["headline"].toString(), QString::fromUtf8(c.installed));
  }
}

// The user default may pin another exact release per package; anything but an exact release (a tag,
// a range, a blank, a non-text, a non-dictionary) keeps the built-in pin.
TEST_F(Panels, PinnedVersionsComeFromTheUserDefaultWhenExact) {
  const struct {
    QVariant setting;
    const char* version;
  } cases[] = {
      {QVariantMap{{"@openai/codex", "0.180.0"}}, "0.180.0"},
      {QVariantMap{{"@openai/codex", " 1.2.3-beta.1 "}}, "1.2.3-beta.1"},
      {QVariantMap{{"@openai/codex", "latest"}}, kCodexVersion},
      {QVariantMap{{"@openai/codex", "^0.180.0"}}, kCodexVersion},
      {QVariantMap{{"@openai/codex", "0.180"}}, kCodexVersion},
      {QVariantMap{{"@openai/codex", ""}}, kCodexVersion},
      {QVariantMap{{"@openai/codex", 7}}, kCodexVersion},
      {QVariantMap{{"opencode-ai", "9.9.9"}}, kCodexVersion},
      {QString("0.180.0"), kCodexVersion},
  };
  for (const auto& c : cases) {
    {
      const auto defaults = kivo::openUserDefaults();
      defaults->setValue(kPinnedVersionsKey, c.setting);
      defaults->sync();
    }
    glue_fake::reset();
    auto& f = make<CodexSetupFrame>("codex", "Codex");
    glue_fake::script("glue_discover_binary", Answer{R"(["/usr/bin/npm"])"});
    glue_fake::script("glue_run_harness_command", Answer{runAnswer("", "", 0)});
    f.install();
    settle(f);
    ASSERT_EQ(runs().size(), 1u) << c.version;
    EXPECT_EQ(nlohmann::json::parse(runs()[0][1]).back(), std::string("@openai/codex@") + c.version)
        << c.setting.toString().toStdString();
  }
}

// Claude Code's status and sign-in run with its stored key in reach (the core adds
// ANTHROPIC_API_KEY), its JSON names the account, and the status is read again whenever the panel
// opens.
TEST_F(Panels, ClaudeCodeReadsItsJsonAndNamesTheAccount) {
  using kivo_test::commandEvents;
  const std::string keyed = R"({"harness_id":"claude-code"})";
  auto& f = make<ClaudeCodeSetupFrame>("claude-code", "Claude Code");
  f.setPath("/opt/harness");
  const std::string signedIn = commandEvents({"Update available\n{\"loggedIn\":true,\"email\":\"me@example.com\"}"}, "", 0);
  glue_fake::script("glue_harness_command_start", Answer{signedIn, 3});
  f.appear();
  settle(f);
  ASSERT_EQ(starts().size(), 1u);
  EXPECT_EQ(starts()[0], (std::vector<std::string>{"/opt/harness", R"(["auth","status"])", keyed}));
  EXPECT_TRUE(runs().empty());
  EXPECT_EQ(f.authState(), "authenticated");
  EXPECT_EQ(f.authenticatedStatusText(), "Authenticated as me@example.com");

  // Shown again: the cached state at once, then a new reading.
  auto& again = make<ClaudeCodeSetupFrame>("claude-code", "Claude Code");
  again.setPath("/opt/harness");
  glue_fake::script("glue_harness_command_start", Answer{signedIn, 4});
  again.appear();
  EXPECT_EQ(again.authState(), "authenticated");
  settle(again);
  EXPECT_EQ(starts().size(), 2u);
  EXPECT_EQ(again.authenticatedStatusText(), "Authenticated as me@example.com");

  // A failed login shows the fixed text with the output; the check after it runs again.
  glue_fake::script("glue_harness_command_start", Answer{commandEvents({}, "browser closed", 1), 5});
  glue_fake::script("glue_harness_command_start", Answer{commandEvents({R"({"loggedIn":true,"email":null})"}, "", 0), 6});
  again.login();
  settle(again);
  ASSERT_EQ(starts().size(), 4u);
  EXPECT_EQ(starts()[2], (std::vector<std::string>{"/opt/harness", R"(["auth","login"])", keyed}));
  EXPECT_EQ(again.authState(), "authenticated");
  EXPECT_EQ(again.authenticatedStatusText(), "Authenticated");
  glue_fake::script("glue_harness_command_start", Answer{commandEvents({}, "browser closed", 1), 7});
  glue_fake::script("glue_harness_command_start", Answer{commandEvents({}, "", 1), 8});
  again.login();
  settle(again);
  EXPECT_EQ(again.authState(), "signedOut");
  EXPECT_EQ(again.authErrorMessage(), "Authentication failed.\nbrowser closed");
}

// A key typed into the panel goes to the core's store (never anywhere else), reaches the program
// the way it takes one, and the status is read again at once: no restart.
TEST_F(Panels, AnEnteredKeyIsStoredHandedOverAndTheStatusReadAgain) {
  using kivo_test::commandEvents;
  auto& claude = make<ClaudeCodeSetupFrame>("claude-code", "Claude Code");
  claude.setPath("/opt/harness");
  EXPECT_EQ(claude.property("apiKeyLabel").toString(), "Anthropic API key");
  glue_fake::script("glue_harness_has_api_key", Answer{std::nullopt, 0, false});
  glue_fake::script("glue_harness_command_start", Answer{commandEvents({R"({"loggedIn":false})"}, "", 1), 1});
  claude.appear();
  settle(claude);
  EXPECT_EQ(claude.authState(), "signedOut");
  EXPECT_FALSE(claude.hasApiKey());
  glue_fake::script("glue_harness_command_start", Answer{commandEvents({R"({"loggedIn":true,"authMethod":"api_key"})"}, "", 0), 2});
  claude.saveApiKey("sk-ant-typed");
  settle(claude);
  const auto stored = glue_fake::calls_of("glue_set_harness_api_key");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].args, (std::vector<std::optional<std::string>>{"claude-code", "sk-ant-typed"}));
  EXPECT_TRUE(claude.hasApiKey());
  EXPECT_EQ(claude.apiKeyMessage(), "Key saved.");
  EXPECT_EQ(claude.authState(), "authenticated");
  // Claude Code takes its key from the environment: nothing ran to hand it over.
  EXPECT_EQ(starts().size(), 2u);

  // Codex keeps the key in its own login: "login --with-api-key" reads it on its input.
  glue_fake::reset();
  glue_fake::respond("glue_is_executable", [](const auto& args) {
    Answer a;
    a.flag = args[0] && *args[0] == "/opt/harness";
    return a;
  });
  auto& codex = make<CodexSetupFrame>("codex", "Codex");
  codex.setPath("/opt/harness");
  glue_fake::script("glue_run_harness_command", Answer{runAnswer("Not logged in", "", 1)});
  codex.appear();
  settle(codex);
  EXPECT_EQ(codex.authState(), "signedOut");
  glue_fake::script("glue_harness_command_start", Answer{commandEvents({"Reading API key from stdin...\n"}, "", 0), 3});
  glue_fake::script("glue_run_harness_command", Answer{runAnswer("API key configured - sk-t***ed", "", 0)});
  codex.saveApiKey("sk-typed");
  settle(codex);
  ASSERT_EQ(starts().size(), 1u);
  EXPECT_EQ(starts()[0], (std::vector<std::string>{"/opt/harness", R"(["login","--with-api-key"])",
                                                   R"({"harness_id":"codex","input":"api_key"})"}));
  EXPECT_EQ(codex.authState(), "authenticated");
  EXPECT_EQ(codex.apiKeyMessage(), "Key saved.");
  // A store that refuses the key says so and hands nothing over.
  glue_fake::script("glue_set_harness_api_key", Answer{std::nullopt, 8, true, "Secret Service error: locked"});
  codex.saveApiKey("sk-other");
  settle(codex);
  EXPECT_EQ(codex.apiKeyMessage(), "The key could not be kept: Secret Service error: locked");
  EXPECT_EQ(starts().size(), 1u);
}

TEST_F(Panels, ClaudeCodeHooksAreConfiguredForItsOwnId) {
  auto& f = make<ClaudeCodeSetupFrame>("claude-code", "Claude Code");
  glue_fake::script("glue_is_harness_configured", Answer{std::nullopt, 0, true});
  f.appear();
  EXPECT_FALSE(f.isIntegrationConfigured());  // read on a worker
  settle(f);
  EXPECT_TRUE(f.isIntegrationConfigured());
  f.toggleIntegration();
  settle(f);
  EXPECT_FALSE(f.isIntegrationConfigured());
  f.toggleIntegration();
  settle(f);
  EXPECT_TRUE(f.isIntegrationConfigured());
  ASSERT_EQ(glue_fake::calls_of("glue_unconfigure_harness").size(), 1u);
  ASSERT_EQ(glue_fake::calls_of("glue_configure_harness").size(), 1u);
  EXPECT_EQ(*glue_fake::calls_of("glue_unconfigure_harness")[0].args[0], "claude-code");
  EXPECT_EQ(*glue_fake::calls_of("glue_configure_harness")[0].args[0], "claude-code");
}

TEST_F(Panels, CodexShowsItsOwnWordsOnFailures) {
  auto& f = make<CodexSetupFrame>("codex", "Codex");
  f.setPath("/opt/harness");
  glue_fake::script("glue_run_harness_command", Answer{runAnswer("Not logged in", "", 1)});
  f.appear();
  settle(f);
  EXPECT_EQ(runs()[0], (std::vector<std::string>{"/opt/harness", R"(["login","status"])"}));
  EXPECT_EQ(f.authState(), "signedOut");
  EXPECT_EQ(f.authErrorMessage(), "Not logged in");
  ASSERT_TRUE(AuthCache::result("codex"));
  EXPECT_EQ(*AuthCache::result("codex"), (AuthResult{false, std::nullopt}));

  struct Case {
    const char* name;
    std::string login, status;
    const char* state;
    const char* error;
    const char* row;
  };
  const Case cases[] = {
      {"login says why, status exits 1 silently", kivo_test::commandEvents({"  token expired \n"}, "", 1), runAnswer("", "", 1),
       "signedOut", "", "Authenticated via ChatGPT"},
      {"login silent, status says why", kivo_test::commandEvents({}, "", 1), runAnswer("", "not logged in", 1), "signedOut",
       "not logged in", "Authenticated via ChatGPT"},
      {"login works, status by key", kivo_test::commandEvents({}, "", 0), runAnswer("Logged in using an API key", "", 0),
       "authenticated", "", "Authenticated via an API key"},
  };
  for (const Case& c : cases) {
    glue_fake::script("glue_harness_command_start", Answer{c.login, 2});
    glue_fake::script("glue_run_harness_command", Answer{c.status});
    f.login();
    settle(f);
    // Codex's own sign-in command ("codex auth" is none of its commands).
    EXPECT_EQ(starts().back()[1], R"(["login"])") << c.name;
    EXPECT_EQ(f.authState(), c.state) << c.name;
    EXPECT_EQ(f.authErrorMessage(), c.error) << c.name;
    EXPECT_EQ(f.authenticatedStatusText(), c.row) << c.name;
  }
}

TEST_F(Panels, CodexLoginErrorStaysWhenNoCheckCanRun) {
  // An empty path: the login runs the program's name, the check after it runs nothing.
  auto& f = make<CodexSetupFrame>("codex", "Codex");
  AuthCache::store("codex", AuthResult{false, std::nullopt});
  f.appear();
  const struct {
    std::string login;
    const char* error;
  } cases[] = {{kivo_test::commandEvents({}, "", 1), "Authentication failed."},
               {kivo_test::commandEvents({" usage: codex \n"}, "", 2), "usage: codex"}};
  for (const auto& c : cases) {
    glue_fake::script("glue_harness_command_start", Answer{c.login, 2});
    f.login();
    settle(f);
    EXPECT_EQ(starts().back()[0], "codex");
    EXPECT_EQ(f.authState(), "checking");
    EXPECT_EQ(f.authErrorMessage(), c.error);
  }
}

// OpenCode's providers come from "auth list" as the program prints it (bullets, boxes, colours);
// a failed login says only that in its error line, while what the login printed shows as it came.
TEST_F(Panels, OpenCodeListsProvidersAndKeepsTheLoginErrorShort) {
  const std::string esc = "\x1b[90m";
  const std::string none = "\u250c  Credentials " + esc + "~/.local/share/opencode/auth.json\n\u2502\n\u2514  0 credentials\n";
  const std::string two = "\u250c  Credentials " + esc + "~/.local/share/opencode/auth.json\n\u2502\n\u25cf  Anthropic " + esc +
                          "api\n\u2502\n\u25cf  OpenAI " + esc + "oauth\n\u2502\n\u2514  2 credentials\n";
  auto& f = make<OpenCodeSetupFrame>("opencode", "OpenCode");
  f.setPath("/opt/harness");
  glue_fake::script("glue_run_harness_command", Answer{runAnswer(none, "", 0)});
  f.appear();
  settle(f);
  EXPECT_EQ(runs()[0], (std::vector<std::string>{"/opt/harness", R"(["auth","list"])"}));
  EXPECT_EQ(f.authState(), "signedOut");
  EXPECT_EQ(f.headerStatus(), "signedOut");
  glue_fake::script("glue_harness_command_start", Answer{kivo_test::commandEvents({"Add credential\n"}, "", 1), 2});
  glue_fake::script("glue_run_harness_command", Answer{runAnswer(none, "", 0)});
  f.login();
  settle(f);
  EXPECT_EQ(starts()[0][1], R"(["auth","login"])");
  EXPECT_EQ(f.loginOutput(), "Add credential\n");
  EXPECT_EQ(f.authErrorMessage(), "Configuration failed.");
  glue_fake::script("glue_harness_command_start", Answer{kivo_test::commandEvents({}, "", 0), 3});
  glue_fake::script("glue_run_harness_command", Answer{runAnswer(two, "", 0)});
  f.login();
  settle(f);
  EXPECT_EQ(f.authState(), "authenticated");
  EXPECT_EQ(f.headerStatus(), "ready");
  EXPECT_EQ(f.authenticatedStatusText(), "Providers: Anthropic, OpenAI");
  EXPECT_EQ(f.authErrorMessage(), "");
}

// OpenCode's server as the panel finds it on its port, asked without a password: one that asks for
// it (401, as opencode 1.19.5 started with OPENCODE_SERVER_PASSWORD answers) runs; one that answers
// (started without it, so open to every user) is "open", which Kivo does not use; nothing there is
// not reachable.
TEST_F(Panels, OpenCodeServerStateSaysWhetherItAsksForAPassword) {
  struct Case {
    const char* answer;  // none: nothing listens
    const char* state;
  };
  const Case cases[] = {
      {"HTTP/1.1 401 Unauthorized\r\nwww-authenticate: Basic realm=\"Secure Area\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       "running"},
      {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 35\r\nConnection: close\r\n\r\n"
       R"({"healthy":true,"version":"1.19.5"})",
       "open"},
      {nullptr, "stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, answer = c.answer] {
      QTcpSocket* s = server.nextPendingConnection();
      auto got = std::make_shared<QByteArray>();
      QObject::connect(s, &QTcpSocket::readyRead, s, [s, got, answer] {
        got->append(s->readAll());
        if (!got->contains("\r\n\r\n")) return;
        s->write(answer);
        s->disconnectFromHost();
      });
    });
    const int port = server.serverPort();
    if (!c.answer) server.close();
    auto& f = make<OpenCodeSetupFrame>("opencode", "OpenCode");
    f.setHarness({{"id", "opencode"}, {"name", "OpenCode"}, {"binaryName", "opencode"},
                  {"transportConfig", QVariantMap{{"host", "127.0.0.1"}, {"port", port}}}});
    f.checkServer();
    ASSERT_TRUE(kivo_test::waitFor([&] { return f.serverState() != "checking"; }));
    EXPECT_EQ(f.serverState(), c.state);
  }
}

// Answers every request as a server started with a password does (401).
void askForPassword(QTcpServer& server) {
  QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
    QTcpSocket* s = server.nextPendingConnection();
    QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
      s->readAll();
      s->write("HTTP/1.1 401 Unauthorized\r\nwww-authenticate: Basic realm=\"Secure Area\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      s->disconnectFromHost();
    });
  });
}

// Kivo starts its own server at a seat's first turn: the panel's repeated check, made quietly,
// finds it running where a check found nothing, without showing "Checking..." meanwhile.
TEST_F(Panels, OpenCodeFindsTheServerStartedAfterItsCheck) {
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
  const quint16 port = probe.serverPort();
  probe.close();
  auto& f = make<OpenCodeSetupFrame>("opencode", "OpenCode");
  f.setHarness({{"id", "opencode"}, {"name", "OpenCode"}, {"binaryName", "opencode"},
                {"transportConfig", QVariantMap{{"host", "127.0.0.1"}, {"port", port}}}});
  f.checkServer();
  ASSERT_TRUE(kivo_test::waitFor([&] { return f.serverState() != "checking"; }));
  ASSERT_EQ(f.serverState(), "stopped");

  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, port));
  askForPassword(server);
  QStringList seen;
  QObject::connect(&f, &OpenCodeSetupFrame::serverChanged, &f, [&] { seen << f.serverState(); });
  f.checkServer(true);
  ASSERT_TRUE(kivo_test::waitFor([&] { return f.serverState() == "running"; }));
  EXPECT_EQ(seen, QStringList{"running"});
}

// The panel checked before its harness named the port of Kivo's own server: the port it then
// shows is checked at once, and the earlier port's answer does not stand for it.
TEST_F(Panels, OpenCodeChecksThePortItsHarnessNamesOnceKnown) {
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
  const quint16 nothing = probe.serverPort();
  probe.close();
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  askForPassword(server);
  auto& f = make<OpenCodeSetupFrame>("opencode", "OpenCode");
  const auto at = [](int port) {
    return QVariantMap{{"id", "opencode"}, {"name", "OpenCode"}, {"binaryName", "opencode"},
                       {"transportConfig", QVariantMap{{"host", "127.0.0.1"}, {"port", port}}}};
  };
  f.setHarness(at(nothing));
  f.checkServer();
  f.setHarness(at(server.serverPort()));
  EXPECT_EQ(f.serverPort(), server.serverPort());
  ASSERT_TRUE(kivo_test::waitFor([&] { return f.serverState() == "running"; }));
}

TEST_F(Panels, OpenClawFindsItsGatewayTokenOncePerRun) {
  auto& f = make<OpenClawSetupFrame>("openclaw", "OpenClaw");
  EXPECT_TRUE(f.property("hasRuntimeConnection").toBool());
  f.appear();
  settle(f);
  EXPECT_EQ(f.authState(), "signedOut");
  EXPECT_TRUE(runs().empty());
  // A token written later is seen only by a new check, never by a panel shown again.
  QDir(home_.path()).mkpath(".openclaw");
  QFile file(QDir(home_.path()).filePath(".openclaw/openclaw.json"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"({"gateway":{"auth":{"token":"s3cret-value"}}})");
  file.close();
  auto& again = make<OpenClawSetupFrame>("openclaw", "OpenClaw");
  again.appear();
  EXPECT_EQ(again.authState(), "signedOut");
  again.checkAuthenticationStatus();
  settle(again);
  EXPECT_EQ(again.authState(), "authenticated");
  EXPECT_EQ(again.authenticatedStatusText(), "Token detected");
  EXPECT_EQ(*AuthCache::result("openclaw"), (AuthResult{true, QString("Token detected")}));
}

TEST_F(Panels, ZeroClawInstallsWithBrewAndPairsThroughTheCore) {
  auto& f = make<ZeroClawSetupFrame>("zeroclaw", "ZeroClaw");
  EXPECT_TRUE(f.property("hasRuntimeConnection").toBool());
  glue_fake::script("glue_run_harness_command", Answer{runAnswer("", "brew: command not found", 127)});
  f.install();
  settle(f);
  EXPECT_TRUE(glue_fake::calls_of("glue_discover_binary").empty());
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0], (std::vector<std::string>{"brew", R"(["install","zeroclaw"])"}));
  EXPECT_EQ(f.installResult()["headline"].toString(), "Command failed (exit 127).");

  // The core holds no token the gateway takes: not paired, and the pairing row is offered.
  glue_fake::script("glue_zeroclaw_pairing_state", Answer{R"({"paired":false,"message":null})"});
  f.appear();
  settle(f);
  EXPECT_EQ(f.authState(), "signedOut");
  EXPECT_EQ(f.gatewayPort(), ZeroClawSetupFrame::kDefaultGatewayPort);
  EXPECT_EQ(glue_fake::calls_of("glue_zeroclaw_pairing_state").back().args, (std::vector<std::optional<std::string>>{"zeroclaw"}));

  EXPECT_FALSE(f.canPair());
  f.pair();  // no code: nothing happens
  EXPECT_FALSE(f.isPairing());
  // The gateway's refusal is shown in its words; the code stays for another try.
  glue_fake::script("glue_zeroclaw_pair", Answer{R"({"paired":false,"message":"Pairing failed (HTTP 403): Invalid pairing code"})"});
  f.setPairingCode(" 123456 ");
  f.pair();
  EXPECT_TRUE(f.isPairing());
  EXPECT_FALSE(f.canPair());
  ASSERT_TRUE(kivo_test::waitFor([&] { return !f.isPairing(); }));
  EXPECT_EQ(f.pairingErrorMessage(), "Pairing failed (HTTP 403): Invalid pairing code");
  EXPECT_EQ(f.pairingCode(), " 123456 ");
  EXPECT_EQ(f.authState(), "signedOut");
  EXPECT_EQ(glue_fake::calls_of("glue_zeroclaw_pair").back().args, (std::vector<std::optional<std::string>>{"zeroclaw", "123456"}));
  glue_fake::script("glue_zeroclaw_pair", Answer{R"({"paired":true,"message":"Paired"})"});
  f.pair();
  ASSERT_TRUE(kivo_test::waitFor([&] { return !f.isPairing(); }));
  EXPECT_EQ(f.pairingErrorMessage(), "");
  EXPECT_EQ(f.pairingCode(), "");
  EXPECT_EQ(f.authState(), "authenticated");
  EXPECT_EQ(f.authenticatedStatusText(), "Paired");
  EXPECT_EQ(*AuthCache::result("zeroclaw"), (AuthResult{true, QString("Paired")}));
}

TEST_F(Panels, OnlyCodexReadsARuntimeConnection) {
  auto& f = make<CodexSetupFrame>("codex", "Codex");
  EXPECT_TRUE(f.property("hasRuntimeConnection").toBool());
  glue_fake::script("glue_get_harness_status",
                    Answer{R"({"harness_id":"codex","harness_name":"Codex","transport_type":"ws","state":"connected"})"});
  f.appear();
  settle(f);
  EXPECT_EQ(f.connectionView(), "connected");
  ClaudeCodeSetupFrame claude;
  EXPECT_FALSE(claude.property("hasRuntimeConnection").toBool());
}

}  // namespace
