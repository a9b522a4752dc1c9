// Party events per second reaching a C callback through glue_party_send_message, against the same
// round's events read from the party event channel in C++: one model agent whose answer comes from
// the fake model API as 100,000 text deltas.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/db/party/store.hpp"
#include "core/halvory/halvory.hpp"
#include "core/inference/client.hpp"
#include "core/inference/credentials.hpp"
#include "core/party/dispatcher.hpp"
#include "core/party/flow.hpp"
#include "core/party/orchestrator.hpp"
#include "glue.h"
#include "testing/fake_model_api.hpp"
#include "testing/temp_dir.hpp"

namespace {

// The fixture hands this to the fake API twice, as the answer's length in characters and as the
// number of deltas, so each delta carries one 'x'.
constexpr size_t kDeltas = 100'000;

// Gives the same key for whatever name is asked. The core frees the returned text, so it must come
// from malloc, as strdup's does, and can't be a literal.
char* key(const char*) { return strdup("sk-bench"); }
bool keep(const char*, const char*) { return true; }

struct Fixture {
  testing_support::TempDir dir;
  testing_support::FakeModelApi api;
  std::string session;

  Fixture() {
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    ::setenv("KIVO_CREDENTIAL_STORE", "memory", 1);
    ::setenv("KIVO_MCP_REGISTRY_URL", "http://127.0.0.1:9", 1);
    api.set_default_text(std::string(kDeltas, 'x'), kDeltas);
    if (glue_init((dir / "data").c_str()) != HV_SUCCESS) std::abort();
    if (!glue_inference_init(key, keep)) std::abort();
    auto db = kivo::halvory::Halvory::instance()->db_pool().get();
    if (!db) std::abort();
    // The access mode names its provider and the provider names its active mode, so the provider
    // goes in first without one and is updated once the mode exists.
    const std::string sql =
        "INSERT INTO compute_providers (id, name) VALUES ('fakeprov', 'Fake');"
        "INSERT INTO compute_access_modes (id, provider_id, name, api_format) VALUES ('fake-api', 'fakeprov', 'api', 'Responses');"
        "UPDATE compute_providers SET active_mode_id = 'fake-api' WHERE id = 'fakeprov';"
        "INSERT INTO agents (id, name, provider_id, backend_model, backend_endpoint) VALUES ('a-ada', 'Ada', 'fakeprov', 'm1', '" +
        api.base_url() + "');";
    if (!db->conn().exec(sql)) std::abort();
    char* id = glue_party_create_session();
    if (!id) std::abort();
    session = id;
    glue_free_string(id);
    if (glue_party_seat_agent(session.c_str(), "a-ada") != HV_SUCCESS) std::abort();
  }
};

// Built on first use and shared by both benchmarks. It is never deleted, so the fake API and the
// directory outlive the last round.
Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

// Lives on the benchmark's stack for one round. mu guards both fields, because the callback runs
// on a thread of the stream.
struct Counter {
  std::mutex mu;
  std::condition_variable done_cv;
  size_t events = 0;
  bool done = false;
};

void count_event(const char* json, void* user) {
  auto* c = static_cast<Counter*>(user);
  std::lock_guard lock(c->mu);
  ++c->events;
  // The match relies on compact JSON, with no space after the colon. A moderator note also ends
  // the wait, since a cancelled, failed or refused round sends one in place of round_completed.
  if (std::strstr(json, "\"type\":\"round_completed\"") || std::strstr(json, "\"type\":\"moderator_note\"")) {
    c->done = true;
    // Notified with mu held: the waiter can't return and destroy the Counter before this call is
    // over.
    c->done_cv.notify_all();
  }
}

void BM_PartyEventsToCCallback(benchmark::State& state) {
  auto& f = fixture();
  size_t events = 0;
  for (auto _ : state) {
    Counter c;
    // A refused start calls count_event on this thread before returning 0. So mu must not be held
    // here, and done is already set when the wait below is reached.
    if (glue_party_send_message(f.session.c_str(), "go", nullptr, nullptr, count_event, &c) == 0) state.SkipWithError("not started");
    std::unique_lock lock(c.mu);
    c.done_cv.wait(lock, [&] { return c.done; });
    events += c.events;
  }
  state.SetItemsProcessed(static_cast<int64_t>(events));
  // If three rounds gave 300,030 events in all, this reports 100,010.
  state.counters["events_per_round"] = static_cast<double>(events) / static_cast<double>(state.iterations());
}
// Real time, because the round runs on other threads while this one sleeps in the wait.
BENCHMARK(BM_PartyEventsToCCallback)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The baseline: the same round on a dispatcher of the core's resources, its events read from the
// channel in C++ (no JSON text, no C callback).
void BM_PartyEventsFromChannel(benchmark::State& state) {
  // Must come first: building the fixture runs glue_init, which creates the core fetched on the
  // next line.
  auto& f = fixture();
  auto core = kivo::halvory::Halvory::instance();
  auto resources = core->party_dispatcher_resources();
  // The key is filed under the access mode's id from the fixture's SQL, not under the provider's.
  auto credentials = std::make_shared<kivo::inference::MemoryCredentialStore>(
      kivo::inference::MemoryCredentialStore::with_credentials({{"fake-api", "sk-bench"}}));
  auto client = kivo::inference::InferenceClient::create(credentials);
  if (!client) std::abort();
  // Changes only this local copy of the resources. The lambda's shared_ptr keeps the client alive
  // as long as the dispatcher may ask for it.
  resources.inference_client = [c = std::shared_ptr<const kivo::inference::InferenceClient>(*client)]() -> kivo::HvExpected<kivo::party::StreamStarter> {
    return kivo::party::stream_from(c);
  };
  kivo::party::PartyDispatcher dispatcher(resources);
  size_t events = 0;
  for (auto _ : state) {
    auto db = core->db_pool().get();
    auto [tx, rx] = base::make_channel<kivo::party::PartyEvent>();
    if (!kivo::party::send_party_message(*db, f.session, "go", {}, {}, dispatcher, std::move(tx))) state.SkipWithError("not started");
    // Ends at RoundCompleted or when recv yields nothing, at the latest after five minutes without
    // an event. A moderator note is only counted here.
    while (auto e = rx.recv(std::chrono::minutes(5))) {
      ++events;
      if (e->type == kivo::party::PartyEvent::Type::RoundCompleted) break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(events));
  state.counters["events_per_round"] = static_cast<double>(events) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PartyEventsFromChannel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
