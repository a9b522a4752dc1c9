// Core events reaching a GUI-thread receiver: through the facade's event hub (copy, queued hop,
// log line, notification) against a bare queued signal carrying the same two strings. Payloads of
// 200 B and 4 KB, fired from 1 and 4 threads while the GUI thread runs its queue.
//
// The hub prints one line per event to standard output; run with standard output sent to a file
// or /dev/null and read the results with --benchmark_out.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Notifications/Notifications.h"
#include "gui_batch.hpp"
#include "Services/Glue/Qt/GlueEvents.h"

namespace {

using kivo::bench::kBatch;
using kivo::bench::run_batch;

class Emitter : public QObject {
  Q_OBJECT
 signals:
  void event(const QString& name, const QString& payload);
};

std::string payload_of(size_t size) {
  std::string p = R"({"type":"node_updated","data":{"text":")";
  while (p.size() + 3 < size) p += 'x';
  return p + "\"}}";
}

void BM_HubEvents(benchmark::State& state) {
  const std::string payload = payload_of(static_cast<size_t>(state.range(0)));
  const int threads = static_cast<int>(state.range(1));
  std::atomic<int> received{0};
  QObject context;
  kivo::NotificationCenter::defaultCenter()->addObserver(kivo::notification::kivoNodeUpdated, &context,
                                                         [&](const kivo::Notification&) { ++received; });
  kivo::GlueService::registerEventCallback();
  for (auto _ : state) run_batch(threads, received, [&] { kivo::GlueService::glueEventCallback("node_updated", payload.c_str()); });
  kivo::GlueService::unregisterEventCallback();
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_QueuedSignal(benchmark::State& state) {
  const std::string payload = payload_of(static_cast<size_t>(state.range(0)));
  const int threads = static_cast<int>(state.range(1));
  std::atomic<int> received{0};
  Emitter emitter;
  QObject receiver;
  QObject::connect(&emitter, &Emitter::event, &receiver, [&](const QString&, const QString&) { ++received; },
                   Qt::QueuedConnection);
  for (auto _ : state)
    run_batch(threads, received, [&] { emit emitter.event(QString::fromUtf8("node_updated"), QString::fromUtf8(payload.c_str())); });
  state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_HubEvents)->ArgsProduct({{200, 4096}, {1, 4}})->ArgNames({"bytes", "threads"})->UseRealTime();
BENCHMARK(BM_QueuedSignal)->ArgsProduct({{200, 4096}, {1, 4}})->ArgNames({"bytes", "threads"})->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

#include "glue_events_bench.moc"
