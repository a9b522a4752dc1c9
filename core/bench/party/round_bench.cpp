// A party round of N model agents, each streaming 2,000 text deltas from the loopback fake model API
// through the real inference client (Responses format), from the user's post to round_completed:
// events per second, time to round_completed and the rows written. Baseline: the same inference
// client reading the same N streams at once with nothing else done with them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "core/db/party/store.hpp"
#include "core/db/pool.hpp"
#include "core/db/sqlite.hpp"
#include "core/inference/client.hpp"
#include "core/inference/credentials.hpp"
#include "core/party/dispatcher.hpp"
#include "core/party/format.hpp"
#include "testing/fake_model_api.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace kivo;
namespace store = kivo::db::party;

// Measures what a party round adds on top of reading model streams. Both benchmarks build their
// own Round, which holds a loopback model API, a seeded database and an inference client pointed
// at that API. One posts a message, submits the fan-out to a dispatcher and drains the event
// channel until it closes; the other opens the same number of streams from bare threads. Both
// compare the received text with the text served, so a run that loses deltas is reported as an
// error instead of as a fast one. This count sets the number of words in that text and is also
// given to the API.
constexpr size_t kDeltas = 2000;

// Members are destroyed in reverse order, so the client goes before the pool, the API it talks to
// and the directory holding the database.
struct Round {
  testing_support::TempDir dir;
  testing_support::FakeModelApi api;
  std::optional<db::KivoDbPool> pool;
  std::shared_ptr<inference::InferenceClient> client;
  std::string party, self;
  std::string text;  // every agent's reply

  // Provider, access mode and model rows are written before the agents that name them, and agents
  // before their seats. The number of agents is the benchmark's argument, 8 or 32.
  explicit Round(int agents) {
    ::setenv("KIVO_DATA_ROOT", dir.path().c_str(), 1);
    // The words run tok0 to tok9 and start over. Each is five characters with its space, so 2,000
    // of them make a reply of 10,000 characters.
    for (size_t i = 0; i < kDeltas; ++i) text += "tok" + std::to_string(i % 10) + " ";
    api.set_default_text(text, kDeltas);
    pool.emplace(*db::KivoDbPool::open(dir.path() / "kivo.db"));
    auto conn = pool->get();
    (void)conn->conn().exec(
        "INSERT INTO compute_providers (id, name) VALUES ('openai', 'OpenAI');"
        "INSERT INTO compute_access_modes (id, provider_id, name, api_format) VALUES ('openai-api', 'openai', 'api', 'Responses');"
        "UPDATE compute_providers SET active_mode_id = 'openai-api' WHERE id = 'openai';"
        "INSERT INTO models (id, provider, family, display_name, capabilities) VALUES ('gpt-v1', 'openai', 'gpt', 'GPT', '{}');"
        "INSERT INTO model_catalog (model_version_id, provider_id, api_model_id) VALUES ('gpt-v1', 'openai', 'gpt-5');");
    party = store::create_conversation(*conn, std::string("Bench"), std::nullopt, store::Visibility::normal)->id;
    for (int i = 0; i < agents; ++i) {
      const std::string id = "a" + std::to_string(i);
      (void)conn->conn().exec("INSERT INTO agents (id, name, provider_id, model_id) VALUES ('" + id + "', 'Agent " + std::to_string(i) +
                              "', 'openai', 'gpt-v1')");
      (void)store::create_conversation_participant(*conn, party, id, "participant", std::nullopt, std::nullopt);
    }
    self = **store::get_self_participant_id_for_conversation(*conn, party);
    inference::ClientSettings s;
    // The key must be the access mode's id, openai-api. The credential below and the model id in
    // BM_StreamsAlone use the same string, and a different one would break the link between the
    // seeded mode, its address and its key.
    s.providers.bases = {{"openai-api", {api.base_url()}}};
    client = *inference::InferenceClient::create(
        std::make_shared<inference::MemoryCredentialStore>(inference::MemoryCredentialStore::with_credentials({{"openai-api", "sk-bench"}})), s);
  }
  // The destructor's body runs before the members are destroyed, so the variable is cleared while
  // the directory it names still exists.
  ~Round() { ::unsetenv("KIVO_DATA_ROOT"); }

  // The condition is put into the statement as it stands, so a caller supplies finished SQL with
  // its literals quoted. The reply text passed below holds just letters, digits and spaces. The
  // default of 1 is true for every row and counts them all.
  int64_t rows(const std::string& where = "1") {
    auto conn = pool->get();
    return *conn->conn().query_value<int64_t>("SELECT COUNT(*) FROM items WHERE " + where).value();
  }
};

void BM_PartyRound(benchmark::State& state) {
  Round r(int(state.range(0)));
  // The starter holds r by reference. r is declared before the dispatcher and so outlives it.
  party::PartyDispatcherResources res{*r.pool, nullptr,
                                      [&r]() -> HvExpected<party::StreamStarter> { return party::stream_from(r.client); }, {}};
  // One dispatcher serves all iterations; its construction is not timed.
  party::PartyDispatcher dispatcher(std::move(res));
  size_t events = 0;
  int64_t rows_before = r.rows();
  // The check holds for the first round alone, because rows pile up in the database: with 8 agents
  // the matching count is 8 after one round and would be 16 after two.
  bool checked = false;
  for (auto _ : state) {
    // A fresh channel for each round. The sender is moved into submit, so this function keeps none
    // and the receive loop can end when the round lets go of it.
    auto [tx, rx] = base::make_channel<party::PartyEvent>();
    {
      // The inner scope gives the connection back to the pool before the wait for events, leaving
      // it free for the round's own work.
      auto conn = r.pool->get();
      (void)store::add_message_item(*conn, r.party, r.self, store::ItemRole::user, std::string("go"), std::nullopt, std::nullopt, std::nullopt);
      // The post is stored before the fan-out and before the session state is read, so both see a
      // conversation that already holds the user's message.
      auto invocations = party::fanout_user_message(*conn, r.party, "go", {}, party::formats::resolve("forum"));
      dispatcher.submit(r.party, *invocations, *party::session_state_from_db(*conn, r.party), std::move(tx), party::PartyRoundOptions{}, "go");
    }
    bool completed = false;
    // An empty result means the channel closed or 60 seconds passed without an event. The
    // completed flag tells a finished round from one that stalled or broke off.
    while (auto e = rx.recv(std::chrono::seconds(60))) {
      ++events;
      if (e->type == party::PartyEvent::Type::RoundCompleted) completed = true;
    }
    if (!completed) state.SkipWithError("the round did not complete");
    // Checked once: every agent stored the whole streamed reply, as the bare reader sees it.
    if (!checked && r.rows("role = 'assistant' AND content = '" + r.text + "'") != state.range(0))
      state.SkipWithError("a stored reply differs from the streamed text");
    checked = true;
  }
  state.counters["events_per_s"] = benchmark::Counter(double(events), benchmark::Counter::kIsRate);
  // An average over the iterations. With 8 agents, the user's post and the eight replies alone
  // make nine rows a round.
  state.counters["rows_per_round"] = double(r.rows() - rows_before) / double(state.iterations());
}

void BM_StreamsAlone(benchmark::State& state) {
  Round r(int(state.range(0)));
  size_t items = 0;
  for (auto _ : state) {
    std::vector<std::thread> readers;
    // Both atomics are shared by the reader threads of this iteration. They are local to it, and
    // the threads are joined before it ends, so the references the lambdas hold stay valid.
    std::atomic<size_t> seen{0};
    std::atomic<bool> mismatch{false};
    for (int i = 0; i < state.range(0); ++i) {
      readers.emplace_back([&] {
        inference::InferenceRequest request;
        request.model = inference::ModelId{inference::ApiFormat::Responses, "gpt-5", std::nullopt, std::string("openai-api"), std::nullopt};
        request.messages.push_back(inference::Message::user("go"));
        auto s = r.client->stream(std::move(request));
        if (!s) return;
        std::optional<inference::StreamItem> item;
        std::string reply;
        // Any outcome other than an item ends the reading, a 60-second wait included. A reply cut
        // short this way then fails the comparison below.
        while (s->next_for(std::chrono::milliseconds(60'000), item) == inference::InferenceStream::Poll::Item) {
          // Counts every item received, not just text deltas, so the total may exceed 2,000 a
          // stream.
          ++seen;
          if (item && *item)
            if (const auto* d = std::get_if<ambrel::client::responses::OutputTextDeltaEvent>(&**item)) reply += d->delta;
        }
        if (reply != r.text) mismatch = true;
      });
    }
    for (auto& t : readers) t.join();
    items += seen;
    if (mismatch) state.SkipWithError("a stream's text differs from the reply served");
  }
  state.counters["items_per_s"] = benchmark::Counter(double(items), benchmark::Counter::kIsRate);
}

}  // namespace

// The work happens on other threads, so wall time is what counts; the calling thread's CPU time
// would leave most of it out.
BENCHMARK(BM_PartyRound)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_StreamsAlone)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
