// Events per second from the fake engine (2,000 tokens per request) through the whole inference
// front (InferenceClient::stream over the local engine provider) against the core engine client's
// own event stream alone (Client::aresponses) in the same run. Both event counts are checked equal
// once before timing.
#include <benchmark/benchmark.h>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/fs.hpp"
#include "core/inference/ambrel.hpp"
#include "core/inference/client.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace kivo::inference;
// The token count goes into the engine script, and the count check in rig() uses it as the lowest
// acceptable number of events, so both follow a change made here.
constexpr int kTokens = 2000;

// Holds one provider connected to the fake engine. The front's client is built over that same
// provider, so both measured paths talk to one engine with one request and differ only in the
// layers in between.
struct Rig {
  testing_support::TempDir dir;
  std::shared_ptr<AmbrelProvider> provider;
  std::shared_ptr<InferenceClient> client;
  InferenceRequest request;

  // The environment is set before the provider is created, so code that reads it from then on
  // finds the temporary paths. The engine path goes two levels up from the running program:
  // build/bench/local_bench gives build/testing/programs/fake_engine.
  Rig() {
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    ::setenv("AMBREL_IPC_ROOT", (dir / "cache/com.vantorel/ipc").c_str(), 1);
    ::setenv("QEB_LOCAL_BUILD", (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
                                 "testing/programs/fake_engine").c_str(), 1);
    ::setenv("FAKE_QEB_SCRIPT", (dir / "script.json").c_str(), 1);
    std::filesystem::create_directories(dir / "home");
    std::filesystem::create_directories(dir / "model");
    (void)base::ensure_private_dir(dir / "cache/com.vantorel/ipc");
    // The temporary ofstream closes at the end of the statement, so the script is complete on disk
    // before connect() is called. Its content is an object with mode "tokens" and tokens 2000.
    std::ofstream(dir / "script.json") << nlohmann::json{{"mode", "tokens"}, {"tokens", kTokens}}.dump();
    std::ofstream(dir / "model/config.json") << R"({"model_type":"llama"})";
    AmbrelProviderOptions o;
    o.registry.hub.cache_dir = dir / "hub";
    o.client.ipc.dial_timeout = std::chrono::seconds(5);
    provider = *AmbrelProvider::create(o);
    if (auto ok = provider->connect(); !ok) throw std::runtime_error(ok.error().to_string());
    client = *InferenceClient::create(std::make_shared<MemoryCredentialStore>(), {}, provider);
    // The model is named by its directory path, and engine_client_alone() passes that same name
    // on.
    request = InferenceRequest::make(ModelId{ApiFormat::Responses, (dir / "model").string(), {}, "ambrel", {}}, {Message::user("bench")});
  }
  ~Rig() { (void)provider->shutdown(); }

  // Counts only the items that hold a value; an error item is passed over and reading goes on
  // until the stream ends.
  int64_t through_front() {
    auto s = client->stream(request);
    if (!s) throw std::runtime_error(s.error().to_string());
    int64_t n = 0;
    while (auto item = s->next()) n += item->has_value() ? 1 : 0;
    return n;
  }
  // The request is converted again on each call, so that conversion is part of the baseline's
  // time. std::get throws if the reply is not the streaming alternative.
  int64_t engine_client_alone() {
    auto r = provider->current_client()->aresponses(request.model.name, *convert_request(request), true);
    if (!r) throw std::runtime_error(r.error().display());
    auto& rx = std::get<base::Receiver<ambrel::client::responses::ResponseEvent>>(*r);
    // Each wait is limited to 30 seconds, and the first receive that yields nothing ends the
    // count.
    int64_t n = 0;
    while (rx.recv(std::chrono::seconds(30))) ++n;
    return n;
  }
};

// Both benchmarks share this rig. It is built and checked on the first call, which they make ahead
// of their timed loops.
Rig& rig() {
  static Rig r;
  static const bool checked = [] {
    const int64_t a = r.through_front(), b = r.engine_client_alone();
    // More events than tokens is accepted, since a stream may carry events besides the tokens;
    // fewer than 2000 is not.
    if (a != b || a < kTokens) throw std::runtime_error("event counts differ");
    return true;
  }();
  (void)checked;
  return r;
}

// Events are summed over all iterations and kIsRate divides the sum by the elapsed time.
// UseRealTime makes that wall time, so waiting for the engine counts too.
void BM_InferenceClientStream(benchmark::State& state) {
  Rig& r = rig();
  int64_t events = 0;
  for (auto _ : state) events += r.through_front();
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InferenceClientStream)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EngineClientAlone(benchmark::State& state) {
  Rig& r = rig();
  int64_t events = 0;
  for (auto _ : state) events += r.engine_client_alone();
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EngineClientAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
