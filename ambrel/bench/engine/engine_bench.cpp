// Engine client throughput: deltas per second and per-delta latency from the fake engine to the
// response-event consumer (1 and 16 concurrent requests), and batch encoding speed with 8 MB of
// images. Each group has an in-process baseline in the same run: parsing the same deltas without
// any IPC, and copying the same image bytes once.
#include <benchmark/benchmark.h>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <unistd.h>

#include "ambrel/engine/engine_exe.hpp"
#include "ambrel/engine/ipc_client.hpp"
#include "ambrel/engine/payload.hpp"
#include "ambrel/engine/response_stream.hpp"
#include "base/process.hpp"
#include "testing/temp_dir.hpp"

using namespace std::chrono;
using namespace ambrel;

namespace {

// Times the path from a running fake engine through the IPC client to response events, and the
// encoding of one large batch request. The streaming benchmark shares one lazily started engine
// and client; each request gets a consumer thread, which starts a second thread turning raw deltas
// into events and reads those events from a channel. Consumers write to their own slots, and the
// totals are added up after the joins. The other benchmarks need no engine and build their input
// before the timed loop.
constexpr int kTokens = 1000;

// An explicit QEB_LOCAL_BUILD wins; otherwise the folder is derived from the running binary, two
// levels up: /b/bench/x gives /b/testing/programs/fake_engine.
std::filesystem::path build_dir() {
  if (const char* b = std::getenv("QEB_LOCAL_BUILD")) return b;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "testing/programs/fake_engine";
}

// Members are destroyed in reverse order, so the client goes first, then the process, and the
// folder with the script and log last.
struct Engine {
  testing_support::TempDir dir;
  base::Process process;
  std::shared_ptr<ipc::IPCClient> client;

  Engine() {
    ::setenv("QEB_LOCAL_BUILD", build_dir().c_str(), 1);
    auto exe = engine::local_build_executable();
    if (!exe) throw std::runtime_error("fake engine not built");
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before the engine is spawned.
    std::ofstream(dir / "script.json") << nlohmann::json{{"mode", "tokens"}, {"tokens", kTokens}, {"stamp", true}, {"delay_us", 20},
                                                         {"heartbeat_ms", 200}}.dump();
    base::ProcessOptions o;
    o.argv = {exe->string()};
    o.env_set = {{"AMBREL_IPC_ROOT", dir.path().string()}, {"FAKE_QEB_SCRIPT", (dir / "script.json").string()}};
    o.stdout_mode = base::Stdio::File;
    o.stdout_file = dir / "engine.log";
    process = std::move(*base::Process::spawn(o));
    ::setenv("AMBREL_IPC_ROOT", dir.path().c_str(), 1);
    auto [tx, rx] = base::make_oneshot<bool>();
    // Holding the sender through a shared_ptr lets the callback be copied while all copies signal
    // the same receiver.
    auto shared_tx = std::make_shared<base::OneShotSender<bool>>(std::move(tx));
    client = ipc::IPCClient::with_event_callback(
        [shared_tx](const std::string& name, const nlohmann::json&) {
          if (name == "telemetry") shared_tx->send(true);
        },
        ipc::IpcOptions{milliseconds(5000), milliseconds(10000)});
    if (!client->connect()) throw std::runtime_error("connect failed");
    // Waits until a telemetry event has come through the client, which keeps engine start-up out
    // of the measurements.
    if (!rx.recv(seconds(20))) throw std::runtime_error("no heartbeat");
  }
};

Engine& engine() {
  // Built on the first call, which BM_DeltasToEvents makes before its timed loop, then reused by
  // the 1 and 16 request runs. If the constructor throws, the next call tries again.
  static Engine e;
  return e;
}

void BM_DeltasToEvents(benchmark::State& state) {
  Engine& e = engine();
  const int concurrent = static_cast<int>(state.range(0));
  int64_t deltas = 0;
  double latency_ns = 0;
  int64_t samples = 0;
  for (auto _ : state) {
    std::vector<std::thread> consumers;
    // Sized before any thread starts and never resized, so the references the consumers capture
    // stay valid; each thread touches only index r and needs no lock.
    std::vector<double> lat(concurrent, 0);
    std::vector<int64_t> count(concurrent, 0);
    for (int r = 0; r < concurrent; ++r) {
      ipc::PromptPayload p;
      p.text = "bench";
      auto sent = e.client->send_batch_request(e.client->next_request_id(), "m", "/m", {p});
      if (!sent) {
        state.SkipWithError(sent.error().display().c_str());
        return;
      }
      consumers.emplace_back([rx = std::move(sent->second), &lat, &count, r]() mutable {
        auto [tx, events] = base::make_channel<client::responses::ResponseEvent>(256);
        std::thread task(client::responses::stream_response_events, "resp", "m", std::move(rx), std::move(tx),
                         client::responses::StreamOptions{});
        // The 30 seconds limit each wait for an event, not the whole stream.
        while (auto ev = events.recv(seconds(30))) {
          if (const auto* d = std::get_if<client::responses::OutputTextDeltaEvent>(&*ev)) {
            // The delta text is itself the send time in decimal nanoseconds. Subtracting it works
            // because steady_clock on Linux is one monotonic clock for all processes of the
            // machine: a stamp of 5000000 read at 5030000 adds 30000 ns.
            const int64_t sent_ns = std::stoll(d->delta);
            const int64_t now = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
            lat[r] += static_cast<double>(now - sent_ns);
            ++count[r];
          }
        }
        task.join();
      });
    }
    for (auto& t : consumers) t.join();
    for (int r = 0; r < concurrent; ++r) {
      deltas += count[r];
      latency_ns += lat[r];
      samples += count[r];
    }
  }
  state.SetItemsProcessed(deltas);
  // Mean over all received text deltas, converted to microseconds: 3000000 ns over 100 samples
  // gives 30. Without samples it reports 0 instead of dividing by zero.
  state.counters["latency_us"] = samples ? latency_ns / samples / 1000.0 : 0;
}
// Wall time is the useful measure here, since the benchmark thread mostly sleeps in join while
// other threads work.
BENCHMARK(BM_DeltasToEvents)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: the same delta bodies parsed in-process, no sockets and no events.
void BM_DeltaParseBaseline(benchmark::State& state) {
  ipc::ResponseDelta d;
  d.request_id = 1;
  d.content = "1234567890123";
  d.generation_len = 5;
  d.state_events = {{"content_delta", "message", 0, "", "1234567890123", std::nullopt}};
  const std::string body = ipc::write_response_delta(d);
  for (auto _ : state) benchmark::DoNotOptimize(ipc::read_response_delta(body));
  // One delta per iteration, so items per second compares directly with BM_DeltasToEvents.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeltaParseBaseline);

std::vector<ipc::PromptPayload> image_prompt() {
  ipc::PromptPayload p;
  p.text = std::string(4096, 'a');
  // Eight images of 1048576 bytes make 8388608; with the 4096 bytes of text the payload is 8392704
  // bytes.
  for (int i = 0; i < 8; ++i) p.image_buffers.emplace_back(1 << 20, static_cast<char>(i));
  return {p};
}

void BM_BatchEncode8MB(benchmark::State& state) {
  const auto prompts = image_prompt();
  size_t bytes = 0;
  for (auto _ : state) {
    auto msg = ipc::build_batch_request_payload(1, "m", "/m", 0, 1, prompts);
    // Counts the encoded message, so the byte rate includes whatever the encoding adds to the
    // payload.
    bytes += msg->size();
    benchmark::DoNotOptimize(msg);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_BatchEncode8MB)->Unit(benchmark::kMillisecond);

// Baseline: one allocation and one copy of the same bytes.
void BM_CopyBaseline8MB(benchmark::State& state) {
  const auto prompts = image_prompt();
  size_t bytes = 0;
  for (auto _ : state) {
    size_t total = prompts[0].text.size();
    for (const auto& i : prompts[0].image_buffers) total += i.size();
    std::string out(total, '\0');
    size_t at = 0;
    std::memcpy(out.data(), prompts[0].text.data(), prompts[0].text.size());
    // From here `at` is where the next image starts: 4096 for the first, 1052672 for the second.
    at += prompts[0].text.size();
    for (const auto& i : prompts[0].image_buffers) {
      std::memcpy(out.data() + at, i.data(), i.size());
      at += i.size();
    }
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_CopyBaseline8MB)->Unit(benchmark::kMillisecond);

}  // namespace
