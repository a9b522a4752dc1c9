// The idle application's CPU time and memory. CPU: the process's user and system time over 10 s in
// which nothing happens, after a party round and an MCP session, against the same 10 s right after
// a fresh launch (the baseline), in the same run. Memory: the process's resident set after a fresh
// launch, after one party round and MCP session and after five, so that growth which settles (fonts,
// components loaded once, glyph caches) shows apart from growth which repeats every round.
//
// A party round: a model agent seated in the party answers a message sent from the universal input
// (which keeps the keyboard) through the loopback fake model API, its reply streamed in pieces. An
// MCP session: an outside client's initialize, tools/list and a few tool calls on the application's
// server. Each measurement is a new process on a new data root. The application draws on the X
// display of DISPLAY (an X server such as Xvfb) with its usual renderer, where every redraw has its
// true cost; the rounds need it. Without, only the fresh launch is measured, offscreen on the
// software renderer.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <optional>
#include <unistd.h>

#include "../startup/app_process.hpp"
#include "testing/fake_model_api.hpp"
#include "testing/free_port.hpp"

namespace {

using namespace std::chrono_literals;

constexpr int kIdleSeconds = 10;
constexpr int kMaxSettleSeconds = 15;
constexpr int kRounds = 5;  // "rss_round5_mb" is read after the last
// A reply with the Markdown an agent's answers carry (inline code, emphasis, a list, a code block).
constexpr char kReply[] =
    "Here is my answer, streamed in pieces as a model sends it: call `make_move` with **care**.\n\n"
    "- first, read the graph\n- then, write the node\n\n```cpp\nint answer() { return 42; }\n```\n";

// The process's user and system time so far, in seconds (-1 when it cannot be read).
double cpuSeconds(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray line = stat.readAll();
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return -1;
  return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// The process's resident set in MB (-1 when it cannot be read).
double residentMb(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
  return -1;
}

void pump(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

class App {
 public:
  ~App() {
    ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
    if (!process_.waitForFinished(30000)) process_.kill();
  }

  bool start() {
    port_ = testing_support::free_port();
    QProcessEnvironment env = app_process::environment(dir_.path());
    env.insert("KIVO_DATA_ROOT", dir_.filePath("root"));
    env.insert("KIVO_PORT", QString::number(port_));
    env.insert("KIVO_PARTY_MCP_PORT", QString::number(testing_support::free_port()));
    env.insert("KIVO_AUTOMATION_SOCKET", dir_.filePath("automation"));
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
      env.insert("QT_QPA_PLATFORM", "xcb");
      env.remove("QT_QUICK_BACKEND");
    }
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(KIVO_APP_EXECUTABLE, {});
    while (!output_.contains("[Kivo] Main window shown") && process_.waitForReadyRead(60000)) output_ += process_.readAll();
    if (!output_.contains("[Kivo] Main window shown")) return false;
    for (int i = 0; i < 100 && driver_.state() != QLocalSocket::ConnectedState; ++i) {
      driver_.connectToServer(dir_.filePath("automation"));
      if (!driver_.waitForConnected(200)) pump(100);
    }
    pump(3000);  // start-up work settles
    return driver_.state() == QLocalSocket::ConnectedState;
  }

  // A model agent on the OpenAI-compatible provider, reached at the fake model API, with a key.
  bool makeModelAgent() {
    const auto made = cli("POST", "/agents/", {{"name", "Ada"}, {"provider_id", "openai-compatible"}, {"backend_model", "fake-model"}});
    agentId_ = made.value("data").toObject().value("id").toString();
    if (agentId_.isEmpty()) return fail("no agent made", made);
    const QString endpoint = QString::fromStdString(model_.base_url()) + "/v1";
    if (const auto r = cli("PUT", "/agents/" + agentId_, {{"backend_endpoint", endpoint}}); !r.value("data").isObject())
      return fail("the agent's endpoint was refused", r);
    if (const auto r = cli("POST", "/providers/key", {{"provider", "openai-compatible"}, {"key", "local-key"}}); r.contains("error"))
      return fail("the key was refused", r);
    return true;
  }

  // A party round from the universal input: the message is sent and the seated agent's reply has
  // arrived. The first round's message opens the party's session, where the agent is then seated
  // and addressed again.
  bool partyRound() {
    const auto drawerOpen = [&] {
      return command({{"op", "get"}, {"name", "partyDrawer"}, {"property", "expanded"}, {"all", true}}).value("value").toBool();
    };
    const auto send = [&](const QString& text) {
      if (!drawerOpen()) {
        if (!drive({{"op", "key"}, {"key", "Space"}})) return false;
        for (int i = 0; i < 50 && !drawerOpen(); ++i) pump(100);
        pump(1000);  // the drawer comes to rest
      }
      return drive({{"op", "click"}, {"name", "input"}}) && drive({{"op", "type"}, {"text", text}}) &&
             drive({{"op", "key"}, {"key", "Return"}});
    };
    if (sessionId_.isEmpty()) {
      if (!send("hello party")) return fail("the first message was not sent", {});
      QJsonObject listed;
      for (int i = 0; i < 50 && sessionId_.isEmpty(); ++i, pump(200)) {
        listed = cli("GET", "/party/sessions");
        const QJsonArray sessions = listed.value("data").toArray();
        if (!sessions.isEmpty()) sessionId_ = sessions.first().toObject().value("id").toString();
      }
      if (sessionId_.isEmpty()) return fail("the message opened no session", listed);
      if (const auto r = cli("POST", "/party/sessions/" + sessionId_ + "/participants", {{"agent_id", agentId_}});
          !r.value("data").isObject())
        return fail("the agent was not seated", r);
    }
    model_.push({.text = kReply, .pieces = 8, .pause = 150ms});
    const int before = replies();
    if (!send(QStringLiteral("round %1: Ada, what do you think?").arg(++rounds_))) return fail("the message was not sent", {});
    for (int i = 0; i < 100 && replies() == before; ++i) pump(200);
    if (replies() == before) return fail("no reply arrived", {});
    pump(2000);  // the streamed rows settle into the conversation
    return true;
  }

  // An outside MCP client's session: initialize, tools/list, and calls that write and read the graph.
  bool mcpSession() {
    QNetworkAccessManager net;
    const auto post = [&](const QJsonObject& body, const QByteArray& session) {
      QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/kivo/mcp").arg(port_)));
      request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
      request.setRawHeader("Accept", "application/json, text/event-stream");
      if (!session.isEmpty()) request.setRawHeader("Mcp-Session-Id", session);
      std::unique_ptr<QNetworkReply> reply(net.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)));
      QEventLoop loop;
      QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
      QTimer::singleShot(20000, &loop, &QEventLoop::quit);
      if (!reply->isFinished()) loop.exec();
      return reply;
    };
    const auto init = post({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                            {"params", QJsonObject{{"protocolVersion", "2025-03-26"}, {"capabilities", QJsonObject{}},
                                                   {"clientInfo", QJsonObject{{"name", "idle-bench"}, {"version", "1"}}}}}},
                           {});
    const QByteArray session = init->rawHeader("Mcp-Session-Id");
    if (init->error() != QNetworkReply::NoError || session.isEmpty()) return fail("no MCP session", {});
    int id = 1;
    const auto call = [&](const QString& method, const QJsonObject& params) {
      const auto reply = post({{"jsonrpc", "2.0"}, {"id", ++id}, {"method", method}, {"params", params}}, session);
      const QByteArray body = reply->readAll();
      if (reply->error() == QNetworkReply::NoError && !body.contains("\"isError\":true")) return true;
      return fail(method + " " + QJsonDocument(params).toJson(QJsonDocument::Compact) + " failed: " + body, {});
    };
    const auto tool = [&](const QString& name, const QJsonObject& arguments) {
      return call("tools/call", {{"name", name}, {"arguments", arguments}});
    };
    const QString node = QStringLiteral("idle-%1").arg(++nodes_);
    const bool ok = call("tools/list", {}) &&
                    tool("kivo_create", {{"entity_type", "concept"}, {"data", QJsonObject{{"id", node}, {"name", "Idea " + node}}}}) &&
                    tool("kivo_create", {{"entity_type", "entry"},
                                         {"data", QJsonObject{{"entry_type", "note"}, {"title", "Note on " + node},
                                                              {"content", "Written by an agent"}, {"about", QJsonArray{node}},
                                                              {"author", "agent"}}}}) &&
                    tool("kivo_get", {{"entity_type", "concept"}, {"id", node}}) && tool("kivo_recent", {});
    pump(2000);
    return ok;
  }

  // The CPU time the process uses over the idle seconds, counted from the first second in which it
  // used none: the last redraw an MCP session causes comes about 2 s after its calls, and a window
  // opened just then counted that one frame (some 80 ms on the software renderer) or not, by a few
  // milliseconds. Whatever keeps running never gives such a second: after kMaxSettleSeconds the
  // window opens anyway and counts it.
  double idle() {
    double last = cpuSeconds(process_.processId());
    for (int i = 0; i < kMaxSettleSeconds && last >= 0; ++i) {
      pump(1000);
      const double now = cpuSeconds(process_.processId());
      if (now == last) break;
      last = now;
    }
    const double before = cpuSeconds(process_.processId());
    QThread::sleep(kIdleSeconds);
    const double after = cpuSeconds(process_.processId());
    return before < 0 || after < 0 ? -1 : after - before;
  }
  double resident() const { return residentMb(process_.processId()); }
  const QString& error() const { return error_; }

 private:
  bool drive(const QJsonObject& request) { return command(request).value("ok").toBool(); }
  QJsonObject command(const QJsonObject& request) {
    driver_.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    driver_.flush();
    QByteArray answer;
    while (!answer.contains('\n') && driver_.waitForReadyRead(20000)) answer += driver_.readAll();
    return QJsonDocument::fromJson(answer.trimmed()).object();
  }

  // One request to the local command API with the token the core leaves in the data root: the answer.
  QJsonObject cli(const QByteArray& method, const QString& path, const QJsonObject& body = {}) {
    QFile tokenFile(dir_.filePath("root/cli-token"));
    if (!tokenFile.open(QIODevice::ReadOnly)) return {{"error", "no command API token"}};
    QNetworkAccessManager net;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/cli%2").arg(port_).arg(path)));
    request.setRawHeader("Authorization", "Bearer " + tokenFile.readAll().trimmed());
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    const QByteArray payload = method == "GET" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    std::unique_ptr<QNetworkReply> reply(net.sendCustomRequest(request, method, payload));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    if (reply->error() != QNetworkReply::NoError && !answer.contains("error")) return {{"error", reply->errorString()}};
    return answer;
  }

  // The agent turns the application has seen end, by its log.
  int replies() {
    output_ += process_.readAll();
    return int(output_.count("[PartyState] Agent done:"));
  }

  // The reason, with the end of what the application printed.
  bool fail(const QString& what, const QJsonObject& answer) {
    output_ += process_.readAll();
    error_ = what + ": " + QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)) + "\n" +
             QString::fromUtf8(output_.right(3000)) +
             QStringLiteral("\n(%1 model requests)").arg(model_.bodies("/v1/chat/completions").size());
    return false;
  }

  testing_support::FakeModelApi model_;
  QTemporaryDir dir_;
  QProcess process_;
  QByteArray output_;  // what the application printed
  QLocalSocket driver_;
  quint16 port_ = 0;
  QString agentId_;
  QString sessionId_;
  int rounds_ = 0;
  int nodes_ = 0;
  QString error_;
};

// A started application with its model agent, or the reason it failed (reported by the state).
std::unique_ptr<App> launch(benchmark::State& state) {
  auto app = std::make_unique<App>();
  if (!app->start()) {
    state.SkipWithError("the application did not start");
    return nullptr;
  }
  if (!app->makeModelAgent()) {
    state.SkipWithError(app->error().toStdString().c_str());
    return nullptr;
  }
  return app;
}

bool useOnce(benchmark::State& state, App& app) {
  // Offscreen, the message typed into the universal input opens no session: the rounds are driven
  // on an X display only.
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    state.SkipWithError("the party rounds need an X display: set DISPLAY (an X server such as Xvfb)");
    return false;
  }
  if (app.partyRound() && app.mcpSession()) return true;
  state.SkipWithError(app.error().toStdString().c_str());
  return false;
}

// Counters are set once, from the sums over the iterations: a counter averaged over iterations
// divides its one value by their number.
void measureIdle(benchmark::State& state, bool afterUse) {
  double cpu = 0;
  for (auto _ : state) {
    const auto app = launch(state);
    if (!app || (afterUse && !useOnce(state, *app))) return;
    const double used = app->idle();
    if (used < 0) {
      state.SkipWithError("no CPU time");
      return;
    }
    state.SetIterationTime(used);
    cpu += used;
  }
  state.counters["cpu_percent"] = benchmark::Counter(100.0 * cpu / kIdleSeconds, benchmark::Counter::kAvgIterations);
}

void BM_IdleAfterFreshLaunch(benchmark::State& state) { measureIdle(state, false); }
void BM_IdleAfterPartyRoundAndMcpSession(benchmark::State& state) { measureIdle(state, true); }

// The resident set after a fresh launch, after the first round (a party round and an MCP session)
// and after the last, each read once the application has rested; the time is the rounds'.
void BM_ResidentSetOverRounds(benchmark::State& state) {
  double fresh = 0, first = 0, last = 0;
  for (auto _ : state) {
    const auto app = launch(state);
    if (!app) return;
    fresh += app->resident();
    const auto start = std::chrono::steady_clock::now();
    for (int round = 1; round <= kRounds; ++round) {
      if (!useOnce(state, *app)) return;
      if (round == 1) first += app->resident();
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    last += app->resident();
  }
  const auto average = benchmark::Counter::kAvgIterations;
  state.counters["rss_fresh_mb"] = benchmark::Counter(fresh, average);
  state.counters["rss_round1_mb"] = benchmark::Counter(first, average);
  state.counters["rss_round5_mb"] = benchmark::Counter(last, average);
  state.counters["mb_per_later_round"] = benchmark::Counter((last - first) / (kRounds - 1), average);
}

BENCHMARK(BM_IdleAfterFreshLaunch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IdleAfterPartyRoundAndMcpSession)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ResidentSetOverRounds)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
