// Party text_delta events (100-byte text) from the core's stream callback to the handler on the
// GUI thread, decoded into party events, against a bare queued signal carrying the same text and
// parsed with nlohmann on the GUI thread. Fired from 1 and 4 threads while the GUI thread runs its
// queue.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "gui_batch.hpp"
#include "Services/Glue/Qt/StreamRegistry.h"

namespace {

using kivo::bench::kBatch;
using kivo::bench::run_batch;

class Emitter : public QObject {
  Q_OBJECT
 signals:
  void event(const QString& text);
};

std::string delta_event() {
  return R"({"type":"text_delta","agent_id":"a-ada","text":")" + std::string(100, 'x') + "\"}";
}

void BM_PartyStream(benchmark::State& state) {
  const std::string text = delta_event();
  const int threads = static_cast<int>(state.range(0));
  std::atomic<int> received{0};
  size_t bytes = 0;
  using namespace kivo::GlueService;
  const int64_t id = StreamRegistry::shared().add(StreamRegistry::Kind::Party, StreamRegistry::partyDelivery([&](const PartyEvent& e) {
    if (auto* d = e.as<party::TextDelta>()) bytes += d->text.size();
    ++received;
  }));
  void* user_data = reinterpret_cast<void*>(static_cast<intptr_t>(id));
  for (auto _ : state) run_batch(threads, received, [&] { partyEventCallback(text.c_str(), user_data); });
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_QueuedSignalAndParse(benchmark::State& state) {
  const std::string text = delta_event();
  const int threads = static_cast<int>(state.range(0));
  std::atomic<int> received{0};
  size_t bytes = 0;
  Emitter emitter;
  QObject receiver;
  QObject::connect(&emitter, &Emitter::event, &receiver, [&](const QString& t) {
    const auto json = nlohmann::json::parse(t.toStdString(), nullptr, false);
    if (json.is_object() && json.value("type", "") == "text_delta") bytes += json.value("text", "").size();
    ++received;
  }, Qt::QueuedConnection);
  for (auto _ : state) run_batch(threads, received, [&] { emit emitter.event(QString::fromUtf8(text.c_str())); });
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_PartyStream)->Arg(1)->Arg(4)->ArgName("threads")->UseRealTime();
BENCHMARK(BM_QueuedSignalAndParse)->Arg(1)->Arg(4)->ArgName("threads")->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

#include "party_stream_bench.moc"
