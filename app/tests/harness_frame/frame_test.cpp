// The harness setup frame on the stand-in core: layouts, chips, install arguments, result texts,
// sign-in checks and the cache, the runtime connection.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <future>
#include <nlohmann/json.hpp>

#include "Attic/Sections/Harness/HarnessSetupFrame.h"
#include "event_wait.hpp"
#include "glue_fake.hpp"
#include "harness_stand_in.hpp"

namespace {

using namespace kivo::harness;
using glue_fake::Answer;

using kivo_test::runAnswer;

class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    glue_fake::reset();
    AuthCache::clear();
    // Only the paths in `executables_` are executable files.
    glue_fake::respond("glue_is_executable", [this](const auto& args) {
      Answer a;
      a.flag = args[0] && executables_.contains(QString::fromStdString(*args[0]));
      return a;
    });
    frame_.setHarness({{"id", "h1"}, {"name", "Harness One"}, {"binaryName", "hone"}});
    frame_.setProperty("installPackage", "@maker/hone");
    frame_.setProperty("installVersion", "1.4.2");
    frame_.setProperty("installSuccessText", "Harness One installed.");
    frame_.setProperty("installToolMissingText", "npm not found — install Node.js to enable Harness One installation.");
    frame_.setProperty("statusArguments", QStringList{"auth", "status"});
    frame_.setProperty("loginArguments", QStringList{"login"});
  }
  void TearDown() override {
    EXPECT_TRUE(kivo_test::waitFor([&] { return frame_.pendingWork() == 0; }));
  }
  std::vector<std::vector<std::string>> runs() {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : glue_fake::calls_of("glue_run_harness_command"))
      out.push_back({*c.args[0], *c.args[1]});
    return out;
  }
  void settle() { ASSERT_TRUE(kivo_test::waitFor([&] { return frame_.pendingWork() == 0; })); }

  kivo_test::TemporaryHome home_;
  QStringList executables_;
  HarnessSetupFrame frame_;
};

TEST_F(Frame, LayoutByPathAndDetectedPaths) {
  struct Case {
    QString path;
    QStringList detected;
    bool installed;
    QString status, tone;
    bool warns;
    int chips;
  };
  executables_ = {"/opt/hone"};
  const Case cases[] = {
      {"", {}, false, "missing", "none", false, 0},
      {"", {"/usr/bin/hone"}, true, "missing", "none", false, 0},
      {"/opt/hone", {}, true, "ready", "ready", false, 0},
      {"/opt/none", {}, false, "invalid", "warning", true, 0},
      {"   ", {}, false, "invalid", "none", true, 0},
      {"/opt/hone", {"/opt/hone", "/usr/bin/hone"}, true, "ready", "ready", false, 2},
  };
  for (const Case& c : cases) {
    frame_.setDetectedPaths(c.detected);
    frame_.setPath(c.path);
    frame_.validatePath();
    EXPECT_EQ(frame_.isInstalled(), c.installed) << c.path.toStdString();
    EXPECT_EQ(frame_.status(), c.status) << c.path.toStdString();
    EXPECT_EQ(frame_.pathTone(), c.tone) << c.path.toStdString();
    EXPECT_EQ(frame_.fieldWarns(), c.warns) << c.path.toStdString();
    EXPECT_EQ(frame_.chips().size(), c.chips) << c.path.toStdString();
  }
  // An empty path never asks the core.
  const size_t asked = glue_fake::calls_of("glue_is_executable").size();
  frame_.setPath("");
  frame_.validatePath();
  EXPECT_EQ(glue_fake::calls_of("glue_is_executable").size(), asked);
}

TEST_F(Frame, ChipsShortenTheHomeFolderAndMarkTheCurrentPath) {
  const QString own = home_.path() + "/.local/bin/hone";
  frame_.setDetectedPaths({own, "/usr/local/bin/hone"});
  frame_.setPath("/usr/local/bin/hone");
  const QVariantList chips = frame_.chips();
  ASSERT_EQ(chips.size(), 2);
  EXPECT_EQ(chips[0].toMap()["label"].toString(), "~/.local/bin/hone");
  EXPECT_EQ(chips[0].toMap()["path"].toString(), own);
  EXPECT_FALSE(chips[0].toMap()["selected"].toBool());
  EXPECT_EQ(chips[1].toMap()["label"].toString(), "/usr/local/bin/hone");
  EXPECT_TRUE(chips[1].toMap()["selected"].toBool());
  // One path is enough where the panel asks for chips from one on.
  frame_.setDetectedPaths({own});
  EXPECT_TRUE(frame_.chips().isEmpty());
  frame_.setProperty("minimumChips", 1);
  EXPECT_EQ(frame_.chips().size(), 1);
  EXPECT_EQ(shortenHarnessPath(home_.path()), "~");
  // A chip hands its full path to the owner.
  QStringList edited;
  QObject::connect(&frame_, &HarnessSetupFrame::pathEdited, [&](const QString& p) { edited << p; });
  frame_.editPath(own);
  EXPECT_EQ(edited, QStringList{own});
  EXPECT_EQ(frame_.path(), own);
}

TEST_F(Frame, TrailingSpacePathIsInvalidButItsStatusCheckRunsTheTrimmedProgram) {
  executables_ = {"/opt/hone"};
  glue_fake::script("glue_run_harness_command", Answer{runAnswer("Signed in as me@example.com\n", "", 0)});
  frame_.setPath("/opt/hone ");
  frame_.appear();
  EXPECT_FALSE(frame_.isPathValid());
  EXPECT_EQ(frame_.status(), "invalid");
  EXPECT_EQ(frame_.resolvedCommand(), "/opt/hone");
  settle();
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0][0], "/opt/hone");
  EXPECT_EQ(runs()[0][1], R"(["auth","status"])");
  EXPECT_EQ(frame_.authState(), "authenticated");
  EXPECT_EQ(frame_.authCheckInfo(), "Signed in as me@example.com");
  ASSERT_TRUE(AuthCache::result("h1"));
  EXPECT_TRUE(AuthCache::result("h1")->isAuthenticated);
}

TEST_F(Frame, InstallRunsNpmWithAPinnedSpecIntoTheUsersLocalFolder) {
  glue_fake::script("glue_discover_binary", Answer{R"(["/usr/bin/npm","/usr/local/bin/npm"])"});
  glue_fake::script("glue_run_harness_command", Answer{runAnswer("", "", 0)});
  int refreshes = 0;
  QObject::connect(&frame_, &HarnessSetupFrame::refreshRequested, [&] { ++refreshes; });
  frame_.install();
  EXPECT_TRUE(frame_.installRunning());
  EXPECT_TRUE(frame_.installResult().isEmpty());
  settle();
  const auto discover = glue_fake::calls_of("glue_discover_binary");
  ASSERT_EQ(discover.size(), 1u);
  EXPECT_EQ(*discover[0].args[0], "npm");
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0][0], "/usr/bin/npm");
  const std::string prefix = QDir(home_.path()).filePath(".local").toStdString();
  EXPECT_EQ(nlohmann::json::parse(runs()[0][1]),
            (nlohmann::json{"install", "-g", "--prefix", prefix, "@maker/hone@1.4.2"}));
  EXPECT_FALSE(frame_.installRunning());
  EXPECT_EQ(frame_.installResult()["headline"].toString(), "Harness One installed.");
  EXPECT_TRUE(frame_.installResult()["success"].toBool());
  EXPECT_EQ(frame_.installResult()["output"].toString(), "");
  EXPECT_EQ(refreshes, 1);
}

TEST_F(Frame, InstallFailures) {
  struct Case {
    QString version;
    std::optional<std::string> npm;  // discovery's answer
    std::optional<std::string> run;  // the program's answer
    QString headline, output;
    bool ran;
  };
  const Case cases[] = {
      {"1.4.2", "[]", std::nullopt, "Command failed (exit -1).",
       "npm not found — install Node.js to enable Harness One installation.", false},
      {"latest", std::nullopt, std::nullopt, "Command failed (exit -1).",
       "Install refused: '@maker/hone@latest' names no exact version.", false},
      {"^1.4", std::nullopt, std::nullopt, "Command failed (exit -1).",
       "Install refused: '@maker/hone@^1.4' names no exact version.", false},
      {"1.4.2", R"(["/usr/bin/npm"])", runAnswer("  added 1 package\n", "EACCES\n", 243), "Command failed (exit 243).",
       "added 1 package\nEACCES", true},
  };
  for (const Case& c : cases) {
    glue_fake::reset();
    glue_fake::respond("glue_is_executable", [](const auto&) { return Answer{std::nullopt, 0, false}; });
    if (c.npm) glue_fake::script("glue_discover_binary", Answer{*c.npm});
    if (c.run) glue_fake::script("glue_run_harness_command", Answer{*c.run});
    int refreshes = 0;
    auto connection = QObject::connect(&frame_, &HarnessSetupFrame::refreshRequested, [&] { ++refreshes; });
    frame_.setProperty("installVersion", c.version);
    frame_.install();
    settle();
    QObject::disconnect(connection);
    EXPECT_EQ(frame_.installResult()["headline"].toString(), c.headline) << c.version.toStdString();
    EXPECT_EQ(frame_.installResult()["output"].toString(), c.output) << c.version.toStdString();
    EXPECT_EQ(runs().size(), c.ran ? 1u : 0u);
    EXPECT_EQ(refreshes, 0);
  }
}

// A cached state shows at once, and the status is read again all the same (the program may have
// been signed in or out elsewhere since the panel was last open).
TEST_F(Frame, CachedSignInShowsAtOnceAndIsReadAgain) {
  executables_ = {"/opt/hone"};
  AuthCache::store("h1", AuthResult{true, QString("me@example.com")});
  frame_.setPath("/opt/hone");
  glue_fake::script("glue_run_harness_command", Answer{runAnswer("", "not logged in", 1)});
  frame_.appear();
  EXPECT_EQ(frame_.authState(), "authenticated");
  EXPECT_EQ(frame_.headerStatus(), "ready");
  settle();
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_EQ(frame_.authState(), "signedOut");
  // The header agrees with the sign-in block.
  EXPECT_EQ(frame_.headerStatus(), "signedOut");
  EXPECT_FALSE(AuthCache::result("h1")->isAuthenticated);

  // No cache, a path that is no program: nothing runs, the checking row stays.
  AuthCache::clear();
  HarnessSetupFrame other;
  other.setHarness({{"id", "h2"}, {"binaryName", "htwo"}});
  other.setProperty("statusArguments", QStringList{"status"});
  other.setPath("/opt/missing");
  other.appear();
  EXPECT_TRUE(kivo_test::waitFor([&] { return other.pendingWork() == 0; }));
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_EQ(other.authState(), "checking");
  EXPECT_TRUE(other.isAuthenticatedValue().isNull());
}

TEST_F(Frame, AProgramFoundAfterThePanelAppearedGetsItsStatusChecked) {
  // Fresh panel without a path (the scan has not answered yet): nothing to check.
  executables_ = {"/opt/hone"};
  frame_.appear();
  settle();
  EXPECT_TRUE(runs().empty());
  EXPECT_EQ(frame_.authState(), "checking");

  struct Case {
    QString path;
    size_t runs;
    std::string state;
  };
  // A path that is no program checks nothing; the scan's find runs the status command once; a known
  // status is not asked again when the same or another program is chosen.
  glue_fake::script("glue_run_harness_command", Answer{runAnswer("", "not logged in", 1)});
  for (const Case& c : std::vector<Case>{{"/opt/missing", 0, "checking"}, {"/opt/hone", 1, "signedOut"}, {"/opt/missing", 1, "signedOut"}}) {
    frame_.setPath(c.path);
    settle();
    EXPECT_EQ(runs().size(), c.runs) << c.path.toStdString();
    EXPECT_EQ(frame_.authState().toStdString(), c.state) << c.path.toStdString();
  }
  ASSERT_FALSE(runs().empty());
  EXPECT_EQ(runs()[0][0], "/opt/hone");
  EXPECT_EQ(runs()[0][1], R"(["auth","status"])");
}

// Another program chosen while the first one's status check runs: the first check ends last, and
// its reading is dropped, on screen and in the cache.
TEST_F(Frame, OnlyTheLatestStatusCheckCounts) {
  executables_ = {"/opt/slow", "/opt/quick"};
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  glue_fake::respond("glue_run_harness_command", [gate](const auto& args) {
    if (*args[0] == "/opt/slow") {
      gate.wait();
      return Answer{runAnswer("Signed in as slow@example.com\n", "", 0)};
    }
    return Answer{runAnswer("", "not logged in", 1)};
  });
  frame_.setPath("/opt/slow");
  frame_.appear();
  ASSERT_TRUE(kivo_test::waitFor([&] { return runs().size() == 1; }));
  frame_.setPath("/opt/quick");
  ASSERT_TRUE(kivo_test::waitFor([&] { return frame_.authState() == "signedOut"; }));
  release.set_value();
  settle();
  EXPECT_EQ(runs().size(), 2u);
  EXPECT_EQ(frame_.authState(), "signedOut");
  ASSERT_TRUE(AuthCache::result("h1"));
  EXPECT_FALSE(AuthCache::result("h1")->isAuthenticated);
}

TEST_F(Frame, APathChangedWhileACheckRunsDropsThatChecksReading) {
  executables_ = {"/opt/slow"};
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  glue_fake::respond("glue_run_harness_command", [gate](const auto&) {
    gate.wait();
    return Answer{runAnswer("Signed in as slow@example.com\n", "", 0)};
  });
  frame_.setPath("/opt/slow");
  frame_.appear();
  ASSERT_TRUE(kivo_test::waitFor([&] { return runs().size() == 1; }));
  // A path that is no program starts no check of its own; the running one must not speak for it.
  frame_.setPath("/opt/missing");
  release.set_value();
  settle();
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_NE(frame_.authState(), "authenticated");
  EXPECT_FALSE(AuthCache::result("h1"));
}

TEST_F(Frame, FailedLoginShowsItsOutputEnablesTheButtonAndChecksAgain) {
  executables_ = {"/opt/hone"};
  frame_.setPath("/opt/hone");
  AuthCache::store("h1", AuthResult{false, std::nullopt});
  glue_fake::script("glue_run_harness_command", Answer{runAnswer("", "not logged in", 1)});
  frame_.appear();
  settle();
  // The login is stopped at the runner's time limit; the status check then says signed out.
  glue_fake::script("glue_harness_command_start",
                    Answer{kivo_test::commandEvents({"Open the browser\n"}, "Command timed out after 900 s", -1), 5});
  glue_fake::script("glue_run_harness_command", Answer{runAnswer("", "not logged in", 1)});
  frame_.login();
  EXPECT_TRUE(frame_.authRunning());
  settle();
  EXPECT_FALSE(frame_.authRunning());
  const auto starts = glue_fake::calls_of("glue_harness_command_start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(*starts[0].args[0], "/opt/hone");
  EXPECT_EQ(*starts[0].args[1], R"(["login"])");
  ASSERT_EQ(runs().size(), 2u);
  EXPECT_EQ(runs()[1][1], R"(["auth","status"])");
  EXPECT_EQ(frame_.loginOutput(), "Open the browser\n");
  EXPECT_EQ(frame_.authState(), "signedOut");
  EXPECT_EQ(frame_.authErrorMessage(), "Authentication failed.\nOpen the browser\nCommand timed out after 900 s");
  ASSERT_TRUE(AuthCache::result("h1"));
  EXPECT_FALSE(AuthCache::result("h1")->isAuthenticated);
}

// The sign-in's output shows piece by piece while it runs; a pasted code goes to its input as one
// line; Cancel asks the core to stop it, and its cancelled end says so.
TEST_F(Frame, LoginOutputAsItComesInputAndCancel) {
  executables_ = {"/opt/hone"};
  frame_.setPath("/opt/hone");
  frame_.appear();
  settle();
  // A start that delivers only output: the run goes on.
  glue_fake::script("glue_harness_command_start", Answer{
      nlohmann::json{{"type", "output"}, {"stream", "stdout"}, {"text", "Visit https://example.test/a\n"}}.dump() + "\n" +
          nlohmann::json{{"type", "output"}, {"stream", "stderr"}, {"text", "Paste code here > "}}.dump(),
      9});
  frame_.login();
  ASSERT_TRUE(kivo_test::waitFor([&] { return frame_.loginOutput() == "Visit https://example.test/a\nPaste code here > "; }));
  EXPECT_TRUE(frame_.authRunning());
  frame_.sendLoginInput("  CODE-42 \n");
  frame_.sendLoginInput("   ");
  const auto writes = glue_fake::calls_of("glue_harness_command_write");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].args, (std::vector<std::optional<std::string>>{"9", "CODE-42\n"}));
  frame_.cancelLogin();
  ASSERT_EQ(glue_fake::calls_of("glue_harness_command_cancel").size(), 1u);
  EXPECT_EQ(*glue_fake::calls_of("glue_harness_command_cancel")[0].args[0], "9");
  EXPECT_TRUE(frame_.authRunning());  // until the core's exit event arrives
  // The core's cancelled end, through the same callback the start was given.
  ASSERT_TRUE(glue_fake::fire_stream(0, nlohmann::json{{"type", "exit"}, {"stdout", ""}, {"stderr", "Cancelled"},
                                                       {"exit_status", -1}, {"cancelled", true}}.dump().c_str()));
  settle();
  EXPECT_FALSE(frame_.authRunning());
  EXPECT_EQ(frame_.authErrorMessage(), "Sign-in cancelled.");
}

TEST_F(Frame, IntegrationToggleFlipsOnlyOnSuccess) {
  glue_fake::script("glue_is_harness_configured", Answer{std::nullopt, 0, false});
  frame_.appear();
  EXPECT_FALSE(frame_.isIntegrationConfigured());
  glue_fake::script("glue_configure_harness", Answer{std::nullopt, 6, true, "unknown harness"});
  frame_.toggleIntegration();
  EXPECT_TRUE(frame_.isConfiguringIntegration());
  settle();
  EXPECT_FALSE(frame_.isConfiguringIntegration());
  EXPECT_FALSE(frame_.isIntegrationConfigured());
  frame_.toggleIntegration();  // the default answer succeeds
  settle();
  EXPECT_TRUE(frame_.isIntegrationConfigured());
  EXPECT_EQ(glue_fake::calls_of("glue_configure_harness").size(), 2u);
  frame_.toggleIntegration();
  settle();
  EXPECT_FALSE(frame_.isIntegrationConfigured());
  EXPECT_EQ(glue_fake::calls_of("glue_unconfigure_harness").size(), 1u);
}

TEST_F(Frame, RuntimeConnectionStatesAndErrors) {
  frame_.setProperty("hasRuntimeConnection", true);
  struct Case {
    std::optional<std::string> status;
    QString view, error;
  };
  const Case cases[] = {
      {std::nullopt, "idle", "Connection failed"},
      {R"({"harness_id":"h1","harness_name":"H","transport_type":"ws","state":"reconnecting"})", "connecting", "Connection failed"},
      {R"({"harness_id":"h1","harness_name":"H","transport_type":"ws","state":"Connected"})", "idle", "Connection failed"},
      {R"({"harness_id":"h1","harness_name":"H","transport_type":"ws","state":"error","error_message":"  refused \n"})", "error", "refused"},
      {R"({"harness_id":"h1","harness_name":"H","transport_type":"ws","state":"error","error_message":"  "})", "error", "Connection failed"},
  };
  for (const Case& c : cases) {
    if (c.status) glue_fake::script("glue_get_harness_status", Answer{*c.status});
    frame_.refreshConnectionStatus();
    settle();
    EXPECT_EQ(frame_.connectionView(), c.view) << c.status.value_or("none");
    EXPECT_EQ(frame_.connectionErrorText(), c.error) << c.status.value_or("none");
  }
  // A failed connect keeps the core's error text, shown while the state is "error" without a message.
  glue_fake::script("glue_connect_harness", Answer{std::nullopt, 0, false, "port 4096 busy"});
  glue_fake::script("glue_get_harness_status", Answer{R"({"harness_id":"h1","harness_name":"H","transport_type":"ws","state":"error"})"});
  frame_.connectHarness();
  EXPECT_TRUE(frame_.isConnectionActionRunning());
  settle();
  EXPECT_FALSE(frame_.isConnectionActionRunning());
  EXPECT_EQ(frame_.connectionErrorText(), "port 4096 busy");
  glue_fake::script("glue_get_harness_status", Answer{R"({"harness_id":"h1","harness_name":"H","transport_type":"ws","state":"connected"})"});
  frame_.refreshConnectionStatus();
  settle();
  EXPECT_EQ(frame_.connectionView(), "connected");
  glue_fake::script("glue_get_harness_status", Answer{R"({"harness_id":"h1","harness_name":"H","transport_type":"ws","state":"error"})"});
  frame_.refreshConnectionStatus();
  settle();
  EXPECT_EQ(frame_.connectionErrorText(), "Connection failed");  // "connected" cleared the stored text
}

// The status poll: every 2 s while the panel is active, on an injected timer whose ticks the test fires.
TEST_F(Frame, RuntimeStatusPollTicksOnTheTimerWhileActive) {
  QTimer timer;
  frame_.setStatusTimer(&timer);
  frame_.setProperty("hasRuntimeConnection", true);
  EXPECT_EQ(timer.interval(), 2000);
  EXPECT_FALSE(timer.isActive());
  frame_.setActive(true);
  EXPECT_TRUE(timer.isActive());
  settle();
  const size_t before = glue_fake::calls_of("glue_get_harness_status").size();
  glue_fake::script("glue_get_harness_status", Answer{R"({"harness_id":"h1","harness_name":"H","transport_type":"ws","state":"connected"})"});
  ASSERT_TRUE(QMetaObject::invokeMethod(&timer, "timeout"));
  settle();
  EXPECT_EQ(glue_fake::calls_of("glue_get_harness_status").size(), before + 1);
  EXPECT_EQ(frame_.connectionView(), "connected");
  frame_.setActive(false);
  EXPECT_FALSE(timer.isActive());
}

TEST(HarnessHelpers, PinnedVersionsAndStatusLooks) {
  for (const char* v : {"1.0.0", "2.0.14", "0.1.0-beta.3"}) EXPECT_TRUE(isPinnedVersion(v)) << v;
  for (const char* v : {"", "latest", "1.0", "^1.0.0", "~1.0.0", "1.0.0 || 2", "next", "1.0.x"})
    EXPECT_FALSE(isPinnedVersion(v)) << v;
  EXPECT_FALSE(pinnedInstallArguments("", "1.0.0", "/home/u"));
  EXPECT_FALSE(pinnedInstallArguments("pkg", "1.0.0", ""));
  EXPECT_EQ(statusLabel(HarnessStatus::Missing), "Missing");
  EXPECT_EQ(statusIcon(HarnessStatus::Missing), "xmark.circle.fill");
  EXPECT_EQ(statusIcon(HarnessStatus::Invalid), "exclamationmark.triangle.fill");
  EXPECT_EQ(statusLabel(HarnessStatus::Invalid), "Invalid");
}

}  // namespace
