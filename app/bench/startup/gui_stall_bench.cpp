// The GUI thread's longest stall while the application works. A driver asks the running `kivo`
// (offscreen, software renderer) a trivial question ("windows") over its automation socket, one
// after another with 2 ms between them, and keeps the longest wait for an answer: the socket is
// served on the GUI thread, so an answer waits for whatever holds that thread (a frame, a read,
// a model rebuilt). The baseline is the same driver against the application idle on an empty data
// root, in the same run. Scenarios on a data root of 100,000 nodes: the seconds after the first
// frame (the stores and the widgets' views load; the first frame itself is the start-up
// benchmark's), the LifeMap widget brought to the centre (its canvas made on the whole graph).
// On a graph of 10,000 nodes under 100 coloured categories: the LifeMap's camera easing back after
// the command widget's "RECENTER". On a data root of 1,000 moves answered today: the move browser
// opened from a move's timeline card. On a data root whose newest party seats a model agent (at the
// loopback fake model API): the party's first opening (the console's first message, a short
// reply), and a party round once the party is open, the console's message answered in 300
// streamed pieces over 3 seconds. Each iteration is a new process; the reported time is the
// longest stall (the scenario's own clicks and keys, answered once handled, count too), the
// counter `probes` how many answers came.
// With GUI_STALL_TRACE=<folder>, every answer that came later than 16 ms is listed in
// <folder>/launch-N.late (start and end in monotonic nanoseconds, the request) and each launch's
// longest stall is printed; with GUI_STALL_PERF=1 too, the launch's GUI thread is sampled by
// `perf record` (call graphs by DWARF, clock CLOCK_MONOTONIC; CPU samples and the thread's
// switches off the CPU) into <folder>/launch-N.perf: the samples inside a late answer's window are
// what held the thread, a switch there what it waited in.
// The core's headers come before Qt's: Qt's keyword macros ("slots") would rewrite its names.
#include "core/db/sqlite.hpp"
#include "core/halvory/halvory.hpp"
#include "vinrow/graph.hpp"
#include "vinrow/shared_graph.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QHostAddress>
#include <QLocalSocket>
#include <QTcpSocket>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "bench/startup/app_process.hpp"
#include "testing/fake_model_api.hpp"
#include "testing/free_port.hpp"

namespace {

QTemporaryDir* home = nullptr;
QString emptyRoot, bigGraphRoot, categoriesRoot, movesRoot, partyRoot, firstPartyRoot;
testing_support::FakeModelApi* modelApi = nullptr;

constexpr int kCategorisedNodes = 10000;
constexpr int kCategories = 100;
constexpr int kMoves = 1000;

// The scenes written into a data root by a child process ("--scene <name> <root> <home>"), through
// the core's graph: "categories" (kCategories coloured categories, each with the nodes i of
// i % kCategories under it by a "has" edge), "moves" (kMoves moves, each answered) and "party" (a
// provider of its own, "fakeprov", on the Responses API, and an agent of it whose endpoint is the
// model API named by GUI_STALL_MODEL_API, seated in a new party).
bool writeScene(const std::string& scene, const QString& root, const QString& homePath) {
  return app_process::writeGraph(root, 0, homePath, [&] {
    if (scene == "party") {
      const auto taken = [](char* text) {
        std::string out = text ? text : "";
        glue_free_string(text);
        return out;
      };
      auto db = kivo::halvory::Halvory::instance()->db_pool().get();
      if (!db || !db->conn().exec("INSERT INTO compute_providers (id, name) VALUES ('fakeprov', 'Fake');"
                                  "INSERT INTO compute_access_modes (id, provider_id, name, api_format) "
                                  "VALUES ('fake-api', 'fakeprov', 'api', 'Responses');"
                                  "UPDATE compute_providers SET active_mode_id = 'fake-api' WHERE id = 'fakeprov';"))
        return false;
      const nlohmann::json agent = nlohmann::json::parse(
          taken(glue_create_agent(R"({"name":"Ada","avatar_ref":"","provider_id":"fakeprov","backend_model":"fake-model"})")),
          nullptr, false);
      if (!agent.is_object()) return false;
      const std::string id = agent.value("id", "");
      if (!db->conn().exec(fmt::format("UPDATE agents SET backend_endpoint = '{}' WHERE id = '{}';",
                                       qEnvironmentVariable("GUI_STALL_MODEL_API").toStdString(), id)))
        return false;
      const std::string session = taken(glue_party_create_session());
      return !session.empty() && glue_party_seat_agent(session.c_str(), id.c_str()) == 0;
    }
    const auto written = kivo::halvory::Halvory::instance()->graph()->with([&](vinrow::Graph& g) {
    if (scene == "categories") {
      for (int c = 0; c < kCategories; ++c) {
        const std::string color = fmt::format("#{:02x}{:02x}{:02x}", (c * 37) % 256, (c * 91) % 256, (c * 53) % 256);
        if (!g.create_node(nlohmann::json{{"id", fmt::format("c{}", c)}, {"kind", "category"},
                                          {"name", fmt::format("Category {}", c)}, {"color", color}}))
          return false;
      }
      for (int i = 0; i < kCategorisedNodes - kCategories; ++i) {
        const std::string id = fmt::format("n{}", i);
        if (!g.create_node(nlohmann::json{{"id", id}, {"kind", i % 2 ? "concept" : "action"}, {"name", fmt::format("Node {}", i)}}) ||
            !g.add_edge(fmt::format("c{}", i % kCategories), id, "has"))
          return false;
      }
      return true;
    }
    const std::string blocks =
        R"([{"type":"text","id":"t","content":"Two fixes are ready."},)"
        R"({"type":"choice","id":"c","question":"When?","options":["Now","Tonight"]}])";
    for (int i = 0; i < kMoves; ++i) {
      const std::string id = fmt::format("move-{}", i);
      if (!g.create_move(id, "bench-agent", fmt::format("Move {}", i), "A lede", "A context", blocks) ||
          !g.make_move(id, "user", std::nullopt, R"({"c":"Now"})"))
        return false;
    }
    return true;
    });
    return written && *written;
  });
}

class Driver {
 public:
  bool start(const QString& root, const QProcessEnvironment& extra = {}) {
    // A home of its own for each launch: the cockpit starts from its default layout every time.
    const QString launch = home->filePath("launch-" + QString::number(++launches));
    socketPath_ = launch + ".sock";
    logPath_ = launch + ".log";
    QProcessEnvironment env = app_process::environment(launch);
    env.insert("KIVO_DATA_ROOT", root);
    env.insert("KIVO_AUTOMATION_SOCKET", socketPath_);
    env.insert(extra);
    root_ = root;
    port_ = env.value("KIVO_PORT").toUShort();
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A file, not a pipe: nothing here drains a pipe while it probes.
    process_.setStandardOutputFile(logPath_);
    process_.start(KIVO_APP_EXECUTABLE, {});
    traceIfAsked();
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
    if (perf_.state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(perf_.processId()), SIGINT);
      perf_.waitForFinished(60000);
    }
    ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
    if (!process_.waitForFinished(60000)) process_.kill();
    process_.waitForFinished();
    QFile::remove(socketPath_);
  }
  // One request; its answer, none when the socket failed. A click, a key or typed text is
  // answered once the GUI thread has handled it: the wait for that answer is a stall of the
  // action itself, kept in `actionStall`.
  std::optional<QJsonObject> request(const QJsonObject& request) {
    QElapsedTimer wait;
    wait.start();
    const QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact);
    const long long started = monotonicNs();
    socket_.write(line + "\n");
    socket_.flush();
    while (!socket_.canReadLine()) {
      if (!socket_.waitForReadyRead(60000)) return std::nullopt;
    }
    if (late_.isOpen() && wait.nsecsElapsed() > 16'000'000)
      late_.write(QByteArray::number(started) + " " + QByteArray::number(monotonicNs()) + " " + line + "\n");
    const QString op = request["op"].toString();
    if (op == "click" || op == "key" || op == "type")
      actionStall = std::max(actionStall, static_cast<double>(wait.nsecsElapsed()) / 1e9);
    return QJsonDocument::fromJson(socket_.readLine()).object();
  }
  // The longest wait for an action's answer since it was last reset, in seconds.
  double actionStall = 0;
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
  // One request to the core's local command API (the token it leaves in the data root), as the
  // command-line client makes it; whether it answered 200.
  bool post(const QString& path, const QJsonObject& body) {
    QFile tokenFile(QDir(root_).filePath("cli-token"));
    if (!port_ || !tokenFile.open(QIODevice::ReadOnly)) return false;
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    QTcpSocket http;
    http.connectToHost(QHostAddress::LocalHost, port_);
    if (!http.waitForConnected(5000)) return false;
    http.write("POST /cli" + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port_) + "\r\nConnection: close\r\nAuthorization: Bearer " +
               tokenFile.readAll().trimmed() + "\r\nContent-Type: application/json\r\nContent-Length: " +
               QByteArray::number(payload.size()) + "\r\n\r\n" + payload);
    QByteArray answer;
    while (http.waitForReadyRead(20000)) answer += http.readAll();
    if (answer.startsWith("HTTP/1.1 200")) return true;
    std::fprintf(stderr, "POST %s: %s\n", qPrintable(path), answer.left(300).constData());
    return false;
  }
  // Waits up to 60 s for the main window's first frame (the application logs it).
  bool firstFrame() {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000) {
      QFile log(logPath_);
      if (log.open(QIODevice::ReadOnly) && log.readAll().contains("[Kivo] Main window shown")) return true;
      QThread::msleep(5);
    }
    return false;
  }
  bool traced() const { return late_.isOpen(); }
  // A line in the list of late answers where the scenario's measured part begins.
  void mark(const char* phase) {
    if (traced()) late_.write("# " + QByteArray::number(monotonicNs()) + " " + phase + "\n");
  }
  int launch() const { return launches; }
  bool clickAt(double x, double y, int window) {
    const auto answer = request({{"op", "click"}, {"window", window}, {"x", x}, {"y", y}});
    return answer && (*answer)["ok"].toBool();
  }

 private:
  static long long monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
  }
  void traceIfAsked() {
    const QString folder = qEnvironmentVariable("GUI_STALL_TRACE");
    if (folder.isEmpty()) return;
    const QString base = QDir(folder).filePath("launch-" + QString::number(launches));
    late_.setFileName(base + ".late");
    late_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
    if (qEnvironmentVariable("GUI_STALL_PERF") != "1") return;
    perf_.setProcessChannelMode(QProcess::ForwardedChannels);
    perf_.start("perf", {"record", "-q", "-k", "CLOCK_MONOTONIC", "-e", "cpu-clock", "-F", "499", "-e", "sched:sched_switch",
                         "--call-graph", "dwarf,16384", "-t",
                         QString::number(process_.processId()), "-o", base + ".perf"});
    perf_.waitForStarted();
  }
  QProcess process_;
  QProcess perf_;
  QFile late_;
  QLocalSocket socket_;
  QString socketPath_;
  QString logPath_;
  QString root_;
  quint16 port_ = 0;
  static inline int launches = 0;
};

// A data root is written when a benchmark first needs it (a filter that leaves it out waits for none).
bool seeded(const QString& root) {
  static QSet<QString> done;
  if (done.contains(root)) return true;
  const bool ok = root == emptyRoot ||
                  (root == bigGraphRoot
                       ? app_process::seed(root, 100000, home->path())
                       : QProcess::execute(QCoreApplication::applicationFilePath(),
                                           {"--scene", root == categoriesRoot ? "categories" : root == movesRoot ? "moves" : "party",
                                            root, home->path()}) == 0);
  if (ok) done.insert(root);
  return ok;
}

// One launch on `root`: `prepare` (not measured) after the socket answers, then `act` and the
// probe for `seconds`.
void run(benchmark::State& state, const QString& root, double seconds, const std::function<bool(Driver&)>& prepare,
         const std::function<bool(Driver&)>& act, const QProcessEnvironment& extra = {}) {
  if (!seeded(root)) {
    state.SkipWithError("could not write the data root");
    return;
  }
  int probes = 0;
  for (auto _ : state) {
    Driver driver;
    if (!driver.start(root, extra)) {
      state.SkipWithError("the automation socket never answered");
      return;
    }
    if (prepare && !prepare(driver)) {
      driver.stop();
      state.SkipWithError("the scenario's preparation failed");
      return;
    }
    driver.actionStall = 0;
    driver.mark("measured");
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
    if (driver.traced())
      std::fprintf(stderr, "[stall] launch %d: %.1f ms (action %.1f ms)\n", driver.launch(),
                   std::max(longest, driver.actionStall) * 1e3, driver.actionStall * 1e3);
    state.SetIterationTime(std::max(longest, driver.actionStall));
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

// Opens the move browser: a click on the timeline card of an answered move (the browser shows
// every move answered that day).
bool openMoveBrowser(Driver& d) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 60000) {
    const auto answer = d.request({{"op", "find"}, {"name", "title"}, {"all", true}});
    if (!answer) return false;
    for (const auto& value : (*answer)["items"].toArray()) {
      const QJsonObject card = value.toObject();
      if (!card["text"].toString().startsWith("Move ") || card["width"].toDouble() <= 0) continue;
      return d.clickAt(card["x"].toDouble() + card["width"].toDouble() / 2, card["y"].toDouble() + card["height"].toDouble() / 2,
                       card["window"].toInt());
    }
    QThread::msleep(100);
  }
  return false;
}

// The model API's key, given through the local command API (the memory credential store lives in
// the application's process), then the console's message to the party.
bool sendToParty(Driver& d, const testing_support::ModelTurn& reply) {
  modelApi->push(reply);
  // The console's field takes keys once a click has given it the focus (a click as the window
  // settles may not: it is made again).
  const auto focused = [&] {
    const auto answer = d.request({{"op", "get"}, {"name", "input"}, {"property", "activeFocus"}});
    return answer && (*answer)["value"].toBool();
  };
  for (int attempt = 0; attempt < 10 && !focused(); ++attempt) {
    const auto input = d.waitFor({{"name", "inputField"}});
    if (!input || !d.clickAt((*input)["x"].toDouble() + (*input)["width"].toDouble() / 2,
                             (*input)["y"].toDouble() + (*input)["height"].toDouble() / 2, (*input)["window"].toInt()))
      return false;
    for (int wait = 0; wait < 20 && !focused(); ++wait) QThread::msleep(50);
  }
  if (!focused()) return false;
  const auto typed = d.request({{"op", "type"}, {"text", "Tell me something, Ada"}});
  const auto sent = d.request({{"op", "key"}, {"key", "Return"}});
  return typed && (*typed)["ok"].toBool() && sent && (*sent)["ok"].toBool();
}
// The model API's key, once the application has settled.
bool keyGiven(Driver& d) { return settle(d) && d.post("/providers/key", {{"provider", "fake-api"}, {"key", "sk-bench"}}); }
// The console's first message: the party opens and builds its views, and a short reply comes.
bool firstMessage(Driver& d) { return sendToParty(d, {.text = "Hello there."}); }
// The key, then a first round: the party's views are built (the round measured is the next one).
bool partyOpen(Driver& d) { return keyGiven(d) && firstMessage(d) && d.probe(3).first >= 0; }
// A reply of 3,000 characters in 300 pieces, 10 ms apart.
bool streamedRound(Driver& d) {
  std::string text;
  for (int i = 0; text.size() < 3000; ++i) text += fmt::format("word{} ", i);
  return sendToParty(d, {.text = text, .pieces = 300, .pause = std::chrono::milliseconds(10)});
}

bool recenter(Driver& d) {
  const auto button = d.waitFor({{"text", "RECENTER"}});
  if (!button) return false;
  return d.clickAt((*button)["x"].toDouble() + (*button)["width"].toDouble() / 2,
                   (*button)["y"].toDouble() + (*button)["height"].toDouble() / 2, (*button)["window"].toInt());
}

void BM_IdleEmptyRoot(benchmark::State& state) { run(state, emptyRoot, 3, settle, {}); }
void BM_StartUp100k(benchmark::State& state) {
  run(state, bigGraphRoot, 5, [](Driver& d) { return d.firstFrame(); }, {});
}
void BM_LifeMapOpens100k(benchmark::State& state) {
  run(state, bigGraphRoot, 8, settle, [](Driver& d) { return openLifeMap(d); });
}
void BM_LifeMapEasingCategories10k(benchmark::State& state) { run(state, categoriesRoot, 3, openedAndDrawn, recenter); }
void BM_MoveBrowserOpens1000(benchmark::State& state) { run(state, movesRoot, 4, settle, openMoveBrowser); }
// A party scenario on `root` (a party data root of its own, and a home of its own, so that one
// scenario's conversation and window state are not the next one's): `prepare`, then `act` (which
// sends `turns` messages in all) and the probe.
void runParty(benchmark::State& state, const QString& root, double seconds, const std::function<bool(Driver&)>& prepare,
              const std::function<bool(Driver&)>& act, size_t turns) {
  // One home for every launch, started once before: on a home's first launch the console's field
  // does not take the focus offscreen.
  const QProcessEnvironment own = app_process::environment(root + "-home");
  QProcessEnvironment extra;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) extra.insert(name, own.value(name));
  if (seeded(root)) {
    Driver first;
    if (first.start(root, extra)) settle(first);
    first.stop();
  }
  extra.insert("KIVO_PORT", QString::number(testing_support::free_port()));
  const size_t before = modelApi->bodies("/v1/responses").size() + modelApi->bodies("/v1/chat/completions").size();
  run(state, root, seconds, prepare, act, extra);
  // A round that never reached the model measured nothing.
  if (modelApi->bodies("/v1/responses").size() + modelApi->bodies("/v1/chat/completions").size() <
      before + turns * state.iterations())
    state.SkipWithError("the party's turns did not reach the model API");
}
void BM_PartyOpens(benchmark::State& state) { runParty(state, firstPartyRoot, 3, keyGiven, firstMessage, 1); }
void BM_PartyRound(benchmark::State& state) { runParty(state, partyRoot, 5, partyOpen, streamedRound, 2); }

BENCHMARK(BM_IdleEmptyRoot)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StartUp100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LifeMapOpens100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LifeMapEasingCategories10k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MoveBrowserOpens1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PartyOpens)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PartyRound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  app_process::seedIfAsked(argc, argv);
  if (argc == 5 && std::string(argv[1]) == "--scene") {
    const bool ok = writeScene(argv[2], QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    std::fflush(stdout);
    std::_Exit(ok ? 0 : 1);
  }
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  home = &dir;
  emptyRoot = dir.filePath("empty");
  bigGraphRoot = dir.filePath("graph-100k");
  categoriesRoot = dir.filePath("categories-10k");
  movesRoot = dir.filePath("moves-1000");
  partyRoot = dir.filePath("party");
  firstPartyRoot = dir.filePath("first-party");
  testing_support::FakeModelApi api;
  modelApi = &api;
  qputenv("GUI_STALL_MODEL_API", QByteArray::fromStdString(api.base_url()));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fflush(stdout);
  dir.remove();  // _Exit runs no destructor
  std::_Exit(0);
}
