// Process start to the main window's first frame, offscreen on the software renderer: the
// application on an empty data root and on ones holding a 10k- and a 100k-node life graph (the
// baseline is the empty root: the graph must not delay the first frame), against a minimal
// Qt Quick program (this binary with --minimal-window) showing an empty window of the same size,
// in the same run. Each start is a new process; the time ends at the first frame's log line.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <string>

#include "bench/startup/app_process.hpp"

namespace {

QTemporaryDir* home = nullptr;
QString emptyRoot, graphRoot, bigGraphRoot;

// Starts `program`, waits for the line that starts with `marker`: the seconds it took; then stops it.
double startToLine(const QString& program, const QStringList& arguments, const QString& root, const QByteArray& marker) {
  QProcess process;
  QProcessEnvironment env = app_process::environment(home->path());
  if (!root.isEmpty()) env.insert("KIVO_DATA_ROOT", root);
  process.setProcessEnvironment(env);
  QElapsedTimer clock;
  clock.start();
  process.start(program, arguments);
  QByteArray out;
  double seconds = -1;
  while (process.waitForReadyRead(60000) || process.bytesAvailable() > 0) {
    out += process.readAllStandardOutput();
    if (out.contains("\n" + marker) || out.startsWith(marker)) {
      seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
      break;
    }
  }
  ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
  if (!process.waitForFinished(60000)) process.kill();
  process.waitForFinished();
  return seconds;
}

void run(benchmark::State& state, const QString& program, const QStringList& arguments, const QString& root,
         const QByteArray& marker) {
  for (auto _ : state) {
    const double seconds = startToLine(program, arguments, root, marker);
    if (seconds < 0) {
      state.SkipWithError("no first frame");
      return;
    }
    state.SetIterationTime(seconds);
  }
}

void BM_MinimalQuickWindow(benchmark::State& state) {
  run(state, QCoreApplication::applicationFilePath(), {"--minimal-window"}, {}, "first frame");
}
void BM_KivoEmptyRoot(benchmark::State& state) { run(state, KIVO_APP_EXECUTABLE, {}, emptyRoot, "[Kivo] Main window shown"); }
void BM_KivoGraph10k(benchmark::State& state) { run(state, KIVO_APP_EXECUTABLE, {}, graphRoot, "[Kivo] Main window shown"); }
void BM_KivoGraph100k(benchmark::State& state) {
  run(state, KIVO_APP_EXECUTABLE, {}, bigGraphRoot, "[Kivo] Main window shown");
}

BENCHMARK(BM_MinimalQuickWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_KivoEmptyRoot)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_KivoGraph10k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_KivoGraph100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--minimal-window") {
    QGuiApplication app(argc, argv);
    QQuickWindow window;
    window.resize(1280, 800);  // the main window's size
    QObject::connect(&window, &QQuickWindow::frameSwapped, &app, [] {
      std::puts("first frame");
      std::fflush(stdout);
    }, Qt::SingleShotConnection);
    window.show();
    return QGuiApplication::exec();
  }
  app_process::seedIfAsked(argc, argv);
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  home = &dir;
  emptyRoot = dir.filePath("empty");
  graphRoot = dir.filePath("graph");
  bigGraphRoot = dir.filePath("graph-100k");
  // The empty root is made by a first start (not measured), so every measured start finds it.
  startToLine(KIVO_APP_EXECUTABLE, {}, emptyRoot, "[Kivo] Main window shown");
  if (!app_process::seed(graphRoot, 10000, dir.path()) || !app_process::seed(bigGraphRoot, 100000, dir.path())) {
    std::fprintf(stderr, "could not seed the graph root\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fflush(stdout);
  std::_Exit(0);  // the core object keeps its threads for the life of the process
}
