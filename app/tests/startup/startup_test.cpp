// The application started as its own process, offscreen, on a temporary home: what it logs, which
// data root it takes, and what a core that cannot start leaves running.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <csignal>
#include <QDir>
#include <cerrno>

#include "App/KivoApp.h"
#include "Attic/Sections/Integrations/Cards/IntegrationLaunch.h"
#include "Services/Glue/Core/Integrations.h"
#include "glue.h"
#include "testing/fake_backend.hpp"

namespace {

using kivo::chooseDataRoot;

// A home of its own, or the one of an earlier run.
struct Home {
  QTemporaryDir dir;
  QString filePath(const QString& name) const { return dir.filePath(name); }
  QString path() const { return dir.path(); }
};

struct AppRun {
  explicit AppRun(const Home& h, QString program = KIVO_APP_EXECUTABLE) : home(h), program(std::move(program)) {}
  const Home& home;
  QString program;
  QProcess process;
  QString out;

  // Starts the application with KIVO_DATA_ROOT set to `root` (unset when none).
  void start(const std::optional<QString>& root, const QStringList& extra = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    env.insert("XDG_DATA_HOME", home.filePath("share"));
    env.insert("KIVO_CREDENTIAL_STORE", "memory");
    env.insert("KIVO_PORT", "0");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_QUICK_BACKEND", "software");
    env.remove("KIVO_DATA_ROOT");
    // The key and the backend of the registry sync come from the build and the test alone.
    env.remove("KIVO_SYNC_ANON_KEY");
    env.remove("KIVO_SYNC_BASE_URL");
    if (root) env.insert("KIVO_DATA_ROOT", *root);
    for (const QString& assignment : extra) env.insert(assignment.section('=', 0, 0), assignment.section('=', 1));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, {});
    ASSERT_TRUE(process.waitForStarted());
  }
  // Reads standard output until a line starts with `prefix` (or the process ends).
  bool waitForLine(const QString& prefix) {
    for (int i = 0; i < 1200; ++i) {
      out += QString::fromUtf8(process.readAllStandardOutput());
      if (out.startsWith(prefix) || out.contains("\n" + prefix)) return true;
      if (process.state() == QProcess::NotRunning) return false;
      process.waitForReadyRead(100);
    }
    return false;
  }
  // Sends SIGTERM and waits for the exit; the exit code, or -1 for a crash or a hang.
  int stop() {
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    if (!process.waitForFinished(60000)) {
      process.kill();
      process.waitForFinished();
      return -1;
    }
    out += QString::fromUtf8(process.readAllStandardOutput());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }
  QStringList lines(const QString& tag) const {
    QStringList found;
    for (const QString& line : out.split('\n'))
      if (line.startsWith(tag)) found.push_back(line);
    return found;
  }
};

TEST(DataRoot, ChoiceTable) {
  struct Case {
    std::optional<QString> environment;
    QString path;
    bool overridden;
  };
  const Case cases[] = {
      {std::nullopt, "/h/Kivo", false},
      {"", "/h/Kivo", false},
      {" \n\t ", "/h/Kivo", false},
      {"  ~/data  ", "/h/data", true},
      {"~", "/h", true},
      {"/srv/kivo\n", "/srv/kivo", true},
      {"rel/root", "rel/root", true},
      {"~other/x", "~other/x", true},  // only the user's own home is expanded
  };
  for (const Case& c : cases) {
    const auto choice = chooseDataRoot(c.environment, "/h");
    EXPECT_EQ(choice.path, c.path) << c.environment.value_or("<unset>").toStdString();
    EXPECT_EQ(choice.overridden, c.overridden) << c.environment.value_or("<unset>").toStdString();
  }
}

TEST(RegistryKey, InformationDictionaryTable) {
  const std::pair<const char*, std::optional<QString>> cases[] = {
      {R"({"SupabaseAnonKey":"k1"})", "k1"},
      {R"({"SupabaseAnonKey":""})", std::nullopt},
      {R"({"SupabaseAnonKey":42})", std::nullopt},
      {R"({"Other":"k1"})", std::nullopt},
      {"", std::nullopt},
      {"[\"k1\"]", std::nullopt},
  };
  for (const auto& [json, key] : cases) EXPECT_EQ(kivo::registryKeyFromInfo(json), key) << json;
  // The built dictionary is there and, without a configured key, names none.
  QFile info(":/kivo/AppInfo.json");
  ASSERT_TRUE(info.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QJsonDocument::fromJson(info.readAll()).object().contains("SupabaseAnonKey"));
}

// The start-up order of the log, then the quit path on SIGTERM: exit 0, no crash at exit.
TEST(AppProcess, StartsInOrderAndStopsCleanly) {
  Home home;
  AppRun run(home);
  run.start(QStringLiteral("  ~/data  "));
  ASSERT_TRUE(run.waitForLine("[Kivo] Inference initialized")) << run.out.toStdString();
  // Without a registry key the catalog shipped beside the program is applied on the first start.
  EXPECT_TRUE(run.waitForLine("[Kivo] Registry sync completed: 7 agents")) << run.out.toStdString();
  EXPECT_EQ(run.stop(), 0) << run.out.toStdString();
  const QString root = run.home.filePath("data");
  QStringList expected = {
      "[Kivo] KIVO_DATA_ROOT override: using " + root,
      "[Kivo] Glue initialized successfully at " + root,
      "[Kivo] First run detected - created the data folder " + root,
      "[Kivo] SupabaseAnonKey missing from the build's AppInfo.json; applying the shipped catalog",
      "[Kivo] Smoke test passed: Glue is operational, JSON schema validated",
      "[GlueService] Event callback registered",
      "[GlueService] App bridge callback registered",
      "[GlueService] MCP server started on port ",
      "[Kivo] Inference initialized with Keychain credential store",
  };
  QStringList ordered;
  for (const QString& line : run.out.split('\n'))
    for (const QString& e : expected)
      if (line.startsWith(e)) ordered.push_back(e);
  EXPECT_EQ(ordered, expected) << run.out.toStdString();
  EXPECT_TRUE(QFile::exists(root + "/config.json"));
  EXPECT_TRUE(run.out.contains("[Kivo] Stop signal received; quitting"));
}

// Unset or blank: the home's Kivo folder; a second start on it is no first run.
TEST(AppProcess, DefaultRootAndSecondRun) {
  Home home;
  const QString root = home.filePath("Kivo");
  for (const auto& [environment, firstRun] : {std::pair{std::optional<QString>("   "), true}, {std::nullopt, false}}) {
    AppRun run(home);
    run.start(environment);
    ASSERT_TRUE(run.waitForLine("[Kivo] Smoke test passed")) << run.out.toStdString();
    EXPECT_EQ(run.stop(), 0);
    EXPECT_EQ(run.lines("[Kivo] Production mode"), QStringList{"[Kivo] Production mode: using " + root});
    EXPECT_EQ(run.lines("[Kivo] First run").size(), firstRun ? 1 : 0) << run.out.toStdString();
  }
}

// A root that is a file: the failure line, nothing registered or served; the alert holds the
// process until it is answered (here: the stop signal).
TEST(AppProcess, InitFailureStartsNothing) {
  Home home;
  AppRun run(home);
  const QString file = run.home.filePath("root-file");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  run.start(file);
  ASSERT_TRUE(run.waitForLine("[Kivo] Init failed: ")) << run.out.toStdString();
  EXPECT_EQ(run.process.state(), QProcess::Running);
  EXPECT_EQ(run.stop(), 1);
  EXPECT_EQ(run.lines("[Kivo] Init failed: ").size(), 1);
  EXPECT_TRUE(run.lines("[GlueService]").isEmpty()) << run.out.toStdString();
  EXPECT_TRUE(run.lines("[Kivo] Smoke test").isEmpty());
  EXPECT_TRUE(run.lines("[Kivo] Glue initialized").isEmpty());
}

// A second launch on the same data root hands over to the running instance and ends at once, without
// opening the core; the first one keeps running.
TEST(AppProcess, SecondLaunchHandsOverAndExits) {
  Home home;
  AppRun first(home);
  first.start(QStringLiteral("~/data"));
  ASSERT_TRUE(first.waitForLine("[Kivo] Smoke test passed")) << first.out.toStdString();
  AppRun second(home);
  second.start(QStringLiteral("~/data"));
  ASSERT_TRUE(second.process.waitForFinished(60000));
  second.out += QString::fromUtf8(second.process.readAllStandardOutput());
  EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.process.exitCode(), 0);
  EXPECT_EQ(second.lines("[Kivo]"), QStringList{"[Kivo] Kivo is already running; handed over to it"})
      << second.out.toStdString();
  EXPECT_EQ(first.process.state(), QProcess::Running);
  EXPECT_EQ(first.stop(), 0);
  // Another data root is another instance.
  AppRun other(home);
  other.start(QStringLiteral("~/other"));
  ASSERT_TRUE(other.waitForLine("[Kivo] Smoke test passed")) << other.out.toStdString();
  EXPECT_EQ(other.stop(), 0);
}

// A relaunched instance opens nothing until the one that started it has exited.
TEST(AppProcess, RelaunchWaitsForThePreviousInstance) {
  QProcess previous;
  previous.start("sleep", {"600"});
  ASSERT_TRUE(previous.waitForStarted());
  Home home;
  AppRun run(home);
  const QString pid = QString::number(previous.processId());
  run.start(QStringLiteral("~/data"), {"KIVO_WAIT_FOR_PID=" + pid});
  ASSERT_TRUE(run.waitForLine("[Kivo] Waiting for the previous instance (pid " + pid + ") to exit"))
      << run.out.toStdString();
  // Still waiting: nothing about the data root yet.
  EXPECT_TRUE(run.lines("[Kivo] KIVO_DATA_ROOT").isEmpty()) << run.out.toStdString();
  previous.kill();
  previous.waitForFinished();
  ASSERT_TRUE(run.waitForLine("[Kivo] Smoke test passed")) << run.out.toStdString();
  EXPECT_EQ(run.stop(), 0);
}

// The live children of `pid` whose command name starts with one of `names`.
std::vector<pid_t> childrenOf(qint64 pid, const QStringList& names) {
  std::vector<pid_t> found;
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile stat("/proc/" + entry + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromUtf8(stat.readAll());
    const int open = text.indexOf('('), close = text.lastIndexOf(')');
    if (open < 0 || close < 0) continue;
    const QString comm = text.mid(open + 1, close - open - 1);
    const QStringList rest = text.mid(close + 2).split(' ');
    if (rest.size() < 2 || rest[0] == "Z" || rest[1].toLongLong() != pid) continue;
    for (const QString& name : names)
      if (comm.startsWith(name.left(15))) found.push_back(static_cast<pid_t>(entry.toInt()));
  }
  return found;
}

bool alive(pid_t pid) {
  QFile stat("/proc/" + QString::number(pid) + "/stat");
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QString text = QString::fromUtf8(stat.readAll());
  return !text.mid(text.lastIndexOf(')') + 2).startsWith('Z');
}

// Integrations connected in the last run come back at start-up, their servers our children. A quit
// while the reconnection is still waiting on a server that never answers: exit 0, no child left.
TEST(AppProcess, ReconnectsAtStartAndQuitsWithAJobRunning) {
  Home home;
  const QString root = home.filePath("data");
  ::setenv("HOME", home.path().toUtf8().constData(), 1);
  ::setenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8().constData(), 1);
  ::setenv("XDG_CACHE_HOME", home.filePath("cache").toUtf8().constData(), 1);
  ::setenv("KIVO_CREDENTIAL_STORE", "memory", 1);
  ::setenv("KIVO_MCP_REGISTRY_URL", "http://127.0.0.1:9/", 1);
  ASSERT_EQ(glue_init(root.toUtf8().constData()), HV_SUCCESS);
  using namespace kivo::GlueService;
  const auto add = [](const char* name, std::string command, std::vector<std::string> args) {
    AddIntegrationConfig config{name, name, "stdio", {std::move(command), std::move(args), std::nullopt, std::nullopt, std::nullopt}, "none", std::nullopt};
    const auto added = addIntegration(config);
    ASSERT_TRUE(added.has_value()) << added.error().text();
    // Described in full by the user (the custom form), so what it runs counts as confirmed.
    kivo::integrations::rememberConfirmedLaunch(*added);
    ASSERT_EQ(markIntegrationConnected(added->id, std::nullopt), std::nullopt);
  };
  add("Alpha", FAKE_MCP_SERVER, {"--tools", "1"});
  add("Zulu", "sleep", {"600"});  // never answers the handshake
  ASSERT_EQ(glue_deinit(), HV_SUCCESS);

  AppRun run(home);
  run.start(QStringLiteral("~/data"));
  ASSERT_TRUE(run.waitForLine("[Kivo] Auto-reconnected: Alpha")) << run.out.toStdString();
  const qint64 app = run.process.processId();
  std::vector<pid_t> children;
  for (int i = 0; i < 600 && children.size() < 2; ++i) {
    children = childrenOf(app, {"fake_mcp_server", "sleep"});
    if (children.size() < 2) run.process.waitForReadyRead(50);
  }
  ASSERT_EQ(children.size(), 2u) << run.out.toStdString();
  EXPECT_EQ(run.stop(), 0) << run.out.toStdString();
  for (const pid_t child : children) EXPECT_FALSE(alive(child)) << child << "\n" << run.out.toStdString();
  EXPECT_EQ(run.lines("[Kivo] Auto-reconnecting"), QStringList{"[Kivo] Auto-reconnecting 2 integration(s)"});
}

}  // namespace

// The application built with a registry key, against a test backend named by KIVO_SYNC_BASE_URL.
// A first run syncs, then sends "first_launch" only after a sync that succeeded; the run after it
// syncs once, without an event. The backend's answers are used in order, the last one standing.
struct StartSyncCase {
  const char* name;
  std::vector<int> answers;
  QStringList firstRunLines;  // the first run's "[Kivo] Registry sync" and "[Kivo] First-launch" lines
  std::vector<std::optional<std::string>> firstRunEvents;  // X-Kivo-Event of each request, in order
};

TEST(AppProcess, RegistrySyncAtStartWithAKey) {
  const std::string kSyncPath = "/functions/v1/registry-sync";
  const QString completed = "[Kivo] Registry sync completed: 0 agents, 0 models";
  const StartSyncCase cases[] = {
      {"accepted", {200}, {completed, "[Kivo] First-launch activation event sent"}, {std::nullopt, "first_launch"}},
      {"first launch refused",
       {200, 500},
       {completed, "[Kivo] First-launch activation sync failed: Sync error: Registry sync failed with HTTP 500 Internal Server Error"},
       {std::nullopt, "first_launch"}},
      {"server error", {500}, {"[Kivo] Registry sync failed: Sync error: Registry sync failed with HTTP 500 Internal Server Error"}, {std::nullopt}},
      {"key rejected", {401}, {"[Kivo] Registry sync failed: Sync error: Registry sync failed with HTTP 401 Unauthorized"}, {std::nullopt}},
  };
  const auto syncLines = [](const AppRun& run) {
    return run.lines("[Kivo] Registry sync") + run.lines("[Kivo] First-launch");
  };
  for (const StartSyncCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::FakeBackend backend;
    for (size_t i = 0; i < c.answers.size(); ++i) {
      testing_support::ScriptedAnswer answer{.status = c.answers[i], .body = c.answers[i] == 200 ? "{}" : R"({"error":"no"})"};
      if (i + 1 < c.answers.size())
        backend.answer_once(kSyncPath, answer);
      else
        backend.answer(kSyncPath, answer);
    }
    Home home;
    const QStringList env = {"KIVO_SYNC_BASE_URL=" + QString::fromStdString(backend.base_url())};
    {
      AppRun run(home, KIVO_KEYED_APP_EXECUTABLE);
      run.start(QStringLiteral("~/data"), env);
      ASSERT_TRUE(run.waitForLine(c.firstRunLines.back())) << run.out.toStdString();
      // The quit path waits for the running sync job, so the backend has seen all it will see.
      EXPECT_EQ(run.stop(), 0) << run.out.toStdString();
      EXPECT_EQ(syncLines(run), c.firstRunLines) << run.out.toStdString();
      const auto requests = backend.requests_to(kSyncPath);
      ASSERT_EQ(requests.size(), c.firstRunEvents.size());
      for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "GET");
        EXPECT_EQ(requests[i].header("Authorization"), "Bearer " KIVO_TEST_REGISTRY_KEY);
        EXPECT_EQ(requests[i].header("X-Kivo-Event"), c.firstRunEvents[i]) << i;
      }
    }
    backend.clear_requests();
    AppRun second(home, KIVO_KEYED_APP_EXECUTABLE);
    second.start(QStringLiteral("~/data"), env);
    ASSERT_TRUE(second.waitForLine("[Kivo] Registry sync ")) << second.out.toStdString();
    EXPECT_EQ(second.stop(), 0);
    EXPECT_TRUE(second.lines("[Kivo] First").isEmpty()) << second.out.toStdString();
    const auto requests = backend.requests_to(kSyncPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("X-Kivo-Event"), std::nullopt);
  }
}
