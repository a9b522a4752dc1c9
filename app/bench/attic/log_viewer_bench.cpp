// The live log viewer under load, each figure against its baseline in the same run:
// - 100,000 lines appended in batches of 10 into a 750-line window: the text controller's
//   incremental path (one front trim + appends) against rebuilding the whole document per batch;
//   GUI-thread time per line is the time per iteration divided by the items processed.
// - the start-up tail of a 1 GiB log (the last 500 lines) by the tail model against coreutils'
//   `tail -n 500` on the same file (a whole process, so its start-up is part of its figure).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextDocument>

#include "Attic/Sections/LogViewerCard/LiveLogTailModel.h"
#include "Attic/Sections/LogViewerCard/LogTextController.h"
#include "bench/offscreen_main.hpp"

namespace {

using namespace kivo::attic;

constexpr int kLines = 100000;
constexpr int kBatch = 10;
constexpr int kWindow = 750;

const QList<LogLine>& allLines() {
  static const QList<LogLine> lines = [] {
    QList<LogLine> out;
    const char* levels[] = {"DEBUG", "INFO", "WARN", "ERROR"};
    for (int i = 0; i < kLines; ++i)
      out << LogLine::make(i, QStringLiteral("[2025-03-01 09:15:02.345] [%1] request %2 handled in 12 ms")
                                  .arg(levels[i % 4])
                                  .arg(i));
    return out;
  }();
  return lines;
}

// The rebuild baseline renders the whole window for every batch; it runs over the first 10,000 lines
// only (a full run would take minutes), which the per-line figure (items per second) makes comparable.
template <bool incremental>
void appendLines(benchmark::State& state) {
  const QList<LogLine>& lines = allLines();
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    QTextDocument doc;
    doc.documentLayout();
    LogTextController text;
    text.setDocument(&doc);
    for (int end = kBatch; end <= count; end += kBatch) {
      const int begin = std::max(0, end - kWindow);
      const QList<LogLine> window = lines.mid(begin, end - begin);
      if (!incremental) {
        doc.clear();
        text.setDocument(&doc);
      }
      text.update(window, {}, QString::number(end));
    }
    benchmark::DoNotOptimize(doc.characterCount());
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(appendLines<true>)->Name("LogText/IncrementalPerBatch")->Arg(kLines)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(appendLines<false>)->Name("LogText/RebuildPerBatch")->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

QString bigLog() {
  static QTemporaryDir dir;
  static const QString path = [] {
    const QString p = dir.filePath(QStringLiteral("big.log"));
    QFile file(p);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(p));
    QByteArray block;
    for (int i = 0; block.size() < (1 << 20); ++i)
      block += "[2025-03-01 09:15:02.345] [INFO] request " + QByteArray::number(i) + " handled in 12 ms\n";
    for (int i = 0; i < 1024; ++i) file.write(block);
    return p;
  }();
  return path;
}

void tailModelStart(benchmark::State& state) {
  const QString path = bigLog();
  for (auto _ : state) {
    LiveLogTailModel model(path);
    bool done = false;
    QObject::connect(&model, &LiveLogTailModel::linesChanged, [&] { done = true; });
    model.start();
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (model.lines().size() != 500) state.SkipWithError("not 500 lines");
  }
}
BENCHMARK(tailModelStart)->Name("Tail1GiB/LiveLogTailModel")->Unit(benchmark::kMillisecond)->Iterations(10);

void coreutilsTail(benchmark::State& state) {
  const QString path = bigLog();
  for (auto _ : state) {
    QProcess tail;
    tail.start(QStringLiteral("tail"), {QStringLiteral("-n"), QStringLiteral("500"), path});
    tail.waitForFinished();
    if (tail.readAllStandardOutput().count('\n') != 500) state.SkipWithError("not 500 lines");
  }
}
BENCHMARK(coreutilsTail)->Name("Tail1GiB/CoreutilsTail")->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) { return runOffscreenBenchmarks(argc, argv); }
