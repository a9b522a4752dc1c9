// CPU time the application spends idle: the process's user and system time over 10 s in which
// nothing happens, after a party round and an MCP session (the message sent from the universal
// input, which keeps the keyboard, then an outside client's initialize and tools/list), against the
// same 10 s right after a fresh launch (the baseline), in the same run. Each measurement is a new
// process on a new data root; its time is the CPU time used. With DISPLAY set (an X server such as
// Xvfb) the application draws there with its usual renderer, where every redraw has its true cost;
// without, offscreen on the software renderer.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int kIdleSeconds = 10;

// The process's user and system time so far, in seconds (-1 when it cannot be read).
double cpuSeconds(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray line = stat.readAll();
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return -1;
  return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

void pump(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

quint16 freePort() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  return server.serverPort();
}

class App {
 public:
  bool start() {
    port_ = freePort();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir_.path());
    env.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
    env.insert("XDG_CACHE_HOME", dir_.filePath("cache"));
    env.insert("XDG_DATA_HOME", dir_.filePath("share"));
    env.insert("KIVO_DATA_ROOT", dir_.filePath("root"));
    env.insert("KIVO_CREDENTIAL_STORE", "memory");
    env.insert("KIVO_MCP_REGISTRY_URL", "http://127.0.0.1:9/");
    env.insert("KIVO_SYNC_BASE_URL", "http://127.0.0.1:9");
    env.insert("KIVO_PORT", QString::number(port_));
    env.insert("KIVO_AUTOMATION_SOCKET", dir_.filePath("automation"));
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
      env.insert("QT_QPA_PLATFORM", "offscreen");
      env.insert("QT_QUICK_BACKEND", "software");
    } else {
      env.insert("QT_QPA_PLATFORM", "xcb");
    }
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(KIVO_APP_EXECUTABLE, {});
    QByteArray out;
    while (!out.contains("[Kivo] Main window shown") && process_.waitForReadyRead(60000)) out += process_.readAll();
    if (!out.contains("[Kivo] Main window shown")) return false;
    for (int i = 0; i < 100 && driver_.state() != QLocalSocket::ConnectedState; ++i) {
      driver_.connectToServer(dir_.filePath("automation"));
      if (!driver_.waitForConnected(200)) pump(100);
    }
    pump(3000);  // start-up work settles
    return driver_.state() == QLocalSocket::ConnectedState;
  }
  ~App() {
    ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
    if (!process_.waitForFinished(30000)) process_.kill();
  }

  bool drive(const QJsonObject& request) {
    driver_.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    driver_.flush();
    QByteArray answer;
    while (!answer.contains('\n') && driver_.waitForReadyRead(20000)) answer += driver_.readAll();
    return QJsonDocument::fromJson(answer.trimmed()).object().value("ok").toBool();
  }

  // A party round from the universal input: the message is sent and its round runs to its end.
  bool partyRound() {
    if (!drive({{"op", "key"}, {"key", "Space"}})) return false;
    pump(1000);
    if (!drive({{"op", "click"}, {"name", "input"}}) || !drive({{"op", "type"}, {"text", "hello party"}}) ||
        !drive({{"op", "key"}, {"key", "Return"}}))
      return false;
    pump(3000);
    return true;
  }

  // An outside MCP client's session: initialize, then tools/list.
  bool mcpSession() {
    QNetworkAccessManager net;
    const auto post = [&](const QJsonObject& body, const QByteArray& session) -> QNetworkReply* {
      QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/kivo/mcp").arg(port_)));
      request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
      request.setRawHeader("Accept", "application/json, text/event-stream");
      if (!session.isEmpty()) request.setRawHeader("Mcp-Session-Id", session);
      QNetworkReply* reply = net.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
      QEventLoop loop;
      QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
      QTimer::singleShot(20000, &loop, &QEventLoop::quit);
      loop.exec();
      return reply;
    };
    QNetworkReply* init = post({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                                {"params", QJsonObject{{"protocolVersion", "2025-03-26"}, {"capabilities", QJsonObject{}},
                                                       {"clientInfo", QJsonObject{{"name", "idle-bench"}, {"version", "1"}}}}}},
                               {});
    const QByteArray session = init->rawHeader("Mcp-Session-Id");
    const bool ok = init->error() == QNetworkReply::NoError && !session.isEmpty();
    init->deleteLater();
    if (!ok) return false;
    QNetworkReply* list = post({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}}, session);
    const bool listed = list->error() == QNetworkReply::NoError;
    list->deleteLater();
    pump(2000);
    return listed;
  }

  // The CPU time the process uses over the idle seconds.
  double idle() {
    const double before = cpuSeconds(process_.processId());
    QThread::sleep(kIdleSeconds);
    const double after = cpuSeconds(process_.processId());
    return before < 0 || after < 0 ? -1 : after - before;
  }

 private:
  QTemporaryDir dir_;
  QProcess process_;
  QLocalSocket driver_;
  quint16 port_ = 0;
};

void measure(benchmark::State& state, bool afterUse) {
  for (auto _ : state) {
    App app;
    if (!app.start()) {
      state.SkipWithError("the application did not start");
      return;
    }
    if (afterUse && (!app.partyRound() || !app.mcpSession())) {
      state.SkipWithError("the party round or the MCP session failed");
      return;
    }
    const double cpu = app.idle();
    if (cpu < 0) {
      state.SkipWithError("no CPU time");
      return;
    }
    state.SetIterationTime(cpu);
    state.counters["cpu_percent"] = benchmark::Counter(100.0 * cpu / kIdleSeconds, benchmark::Counter::kAvgIterations);
  }
}

void BM_IdleAfterFreshLaunch(benchmark::State& state) { measure(state, false); }
void BM_IdleAfterPartyRoundAndMcpSession(benchmark::State& state) { measure(state, true); }

BENCHMARK(BM_IdleAfterFreshLaunch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IdleAfterPartyRoundAndMcpSession)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
