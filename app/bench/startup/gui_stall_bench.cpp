// The GUI thread's longest stall while the application works. A driver asks the running `kivo`
// (offscreen, software renderer) a trivial question ("windows") over its automation socket, one
// after another with 2 ms between them, and keeps the longest wait for an answer: the socket is
// served on the GUI thread, so an answer waits for whatever holds that thread (a frame, a read,
// a model rebuilt). The baseline is the same driver against the application idle on an empty data
// root, in the same run. Scenarios on a data root of 100,000 nodes: the seconds after start-up
// (the stores and the widgets' views load), the LifeMap widget brought to the centre (its canvas
// made on the whole graph), and its camera easing back after the command widget's "RECENTER". Each iteration is a new
// process; the reported time is the longest stall, the counter `probes` how many answers came.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "bench/startup/app_process.hpp"

namespace {

QTemporaryDir* home = nullptr;
QString emptyRoot, bigGraphRoot;

class Driver {
 public:
  bool start(const QString& root) {
    // A home of its own for each launch: the cockpit starts from its default layout every time.
    const QString launch = home->filePath("launch-" + QString::number(++launches));
    socketPath_ = launch + ".sock";
    QProcessEnvironment env = app_process::environment(launch);
    env.insert("KIVO_DATA_ROOT", root);
    env.insert("KIVO_AUTOMATION_SOCKET", socketPath_);
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start(KIVO_APP_EXECUTABLE, {});
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000) {
      socket_.connectToServer(socketPath_);
      if (socket_.waitForConnected(200)) return true;
      QThread::msleep(20);
    }
    return false;
  }
  void stop() {
    socket_.abort();
    ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
    if (!process_.waitForFinished(60000)) process_.kill();
    process_.waitForFinished();
    QFile::remove(socketPath_);
  }
  // One request; its answer, none when the socket failed.
  std::optional<QJsonObject> request(const QJsonObject& request) {
    socket_.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + "\n");
    socket_.flush();
    while (!socket_.canReadLine()) {
      if (!socket_.waitForReadyRead(60000)) return std::nullopt;
    }
    return QJsonDocument::fromJson(socket_.readLine()).object();
  }
  // Probes for `seconds`: the longest wait for an answer in seconds and the number of answers.
  std::pair<double, int> probe(double seconds) {
    const QJsonObject ask{{"op", "windows"}};
    QElapsedTimer total;
    total.start();
    double longest = 0;
    int answers = 0;
    while (total.elapsed() < seconds * 1000) {
      QElapsedTimer one;
      one.start();
      if (!request(ask)) return {-1, answers};
      longest = std::max(longest, static_cast<double>(one.nsecsElapsed()) / 1e9);
      ++answers;
      QThread::msleep(2);
    }
    return {longest, answers};
  }
  // The first item the query finds on screen, waiting up to 60 s for it.
  std::optional<QJsonObject> waitFor(const QJsonObject& query) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000) {
      QJsonObject ask = query;
      ask["op"] = "find";
      const auto answer = request(ask);
      if (!answer) return std::nullopt;
      const QJsonArray items = (*answer)["items"].toArray();
      if (!items.isEmpty()) return items.first().toObject();
      QThread::msleep(50);
    }
    return std::nullopt;
  }
  bool clickAt(double x, double y, int window) {
    const auto answer = request({{"op", "click"}, {"window", window}, {"x", x}, {"y", y}});
    return answer && (*answer)["ok"].toBool();
  }

 private:
  QProcess process_;
  QLocalSocket socket_;
  QString socketPath_;
  static inline int launches = 0;
};

// One launch on `root`: `prepare` (not measured) after the socket answers, then `act` and the
// probe for `seconds`.
void run(benchmark::State& state, const QString& root, double seconds, const std::function<bool(Driver&)>& prepare,
         const std::function<bool(Driver&)>& act) {
  int probes = 0;
  for (auto _ : state) {
    Driver driver;
    if (!driver.start(root)) {
      state.SkipWithError("the automation socket never answered");
      return;
    }
    if (prepare && !prepare(driver)) {
      driver.stop();
      state.SkipWithError("the scenario's preparation failed");
      return;
    }
    if (act && !act(driver)) {
      driver.stop();
      state.SkipWithError("the scenario's action failed");
      return;
    }
    const auto [longest, answers] = driver.probe(seconds);
    driver.stop();
    if (longest < 0) {
      state.SkipWithError("the socket failed");
      return;
    }
    probes += answers;
    state.SetIterationTime(longest);
  }
  state.counters["probes"] = probes;
}

// Brings the LifeMap widget to the centre: a click on its corner card's header.
bool openLifeMap(Driver& d) {
  for (const char* corner : {"topLeft", "topRight", "bottomLeft", "bottomRight"}) {
    const auto answer = d.request({{"op", "get"}, {"name", QString("corner_") + corner}, {"property", "widgetId"}});
    if (!answer || (*answer)["value"].toString() != "lifeMap") continue;
    const auto card = d.waitFor({{"name", QString("corner_") + corner}});
    return card && d.clickAt((*card)["x"].toDouble() + 24, (*card)["y"].toDouble() + 16, (*card)["window"].toInt());
  }
  return false;
}

bool settle(Driver& d) { return d.probe(5).first >= 0; }

bool openedAndDrawn(Driver& d) {
  return settle(d) && openLifeMap(d) && d.waitFor({{"type", "LifeMapView"}}) && d.probe(8).first >= 0;
}

bool recenter(Driver& d) {
  const auto button = d.waitFor({{"text", "RECENTER"}});
  if (!button) return false;
  return d.clickAt((*button)["x"].toDouble() + (*button)["width"].toDouble() / 2,
                   (*button)["y"].toDouble() + (*button)["height"].toDouble() / 2, (*button)["window"].toInt());
}

void BM_IdleEmptyRoot(benchmark::State& state) { run(state, emptyRoot, 3, settle, {}); }
void BM_StartUp100k(benchmark::State& state) { run(state, bigGraphRoot, 5, {}, {}); }
void BM_LifeMapOpens100k(benchmark::State& state) {
  run(state, bigGraphRoot, 8, settle, [](Driver& d) { return openLifeMap(d); });
}
void BM_LifeMapEasing100k(benchmark::State& state) { run(state, bigGraphRoot, 3, openedAndDrawn, recenter); }

BENCHMARK(BM_IdleEmptyRoot)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StartUp100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LifeMapOpens100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LifeMapEasing100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  app_process::seedIfAsked(argc, argv);
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  home = &dir;
  emptyRoot = dir.filePath("empty");
  bigGraphRoot = dir.filePath("graph-100k");
  if (!app_process::seed(bigGraphRoot, 100000, dir.path())) {
    std::fprintf(stderr, "could not seed the graph root\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fflush(stdout);
  std::_Exit(0);
}
