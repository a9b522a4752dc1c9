// The user's Stop of a party round in which a harness seat on OpenCode answers (its words streamed,
// its turn held open) beside N model agents mid-stream, OpenCode being the loopback stand-in of its
// server that takes a connection in only once data comes and closes each connection after its
// answer (so the abort needs a new one, as it does once the server has closed an idle one): the
// time from the stop to the stop's line (stop_session returning), and, as a counter, to the
// abort's arrival at the server. Baseline: the abort request alone, sent by a client of the same
// options (the same check of the listener it reaches) on a new connection.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>

#include "base/http_client.hpp"
#include "core/db/party/store.hpp"
#include "core/db/pool.hpp"
#include "core/db/sqlite.hpp"
#include "core/local_peer/local_peer.hpp"
#include "core/party/dispatcher.hpp"
#include "core/party/format.hpp"
#include "testing/fake_opencode.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace kivo;
namespace store = kivo::db::party;
using Clock = std::chrono::steady_clock;

// Each model agent's stream waits for the stop, woken by it (a poll would add its period to every
// stop timed).
party::StreamStarter hanging() {
  return [](inference::InferenceRequest, std::stop_token) -> inference::InferenceResult<inference::InferenceStream> {
    return inference::InferenceStream::spawn(inference::InferenceStream::Form::Cloud, [](inference::StreamSender&, std::stop_token st) {
      std::mutex m;
      std::condition_variable_any woken;
      std::unique_lock l(m);
      woken.wait(l, st, [] { return false; });
    });
  };
}

struct Round {
  testing_support::TempDir dir;
  testing_support::FakeOpenCode server{testing_support::FakeOpenCode::Options{.one_request_a_connection = true}};
  std::optional<db::KivoDbPool> pool;
  std::string party;

  explicit Round(int models) {
    ::setenv("KIVO_DATA_ROOT", dir.path().c_str(), 1);
    ::unsetenv("OPENCODE_SERVER_USERNAME");
    ::unsetenv("OPENCODE_SERVER_PASSWORD");
    server.hold();
    pool.emplace(*db::KivoDbPool::open(dir.path() / "kivo.db"));
    auto conn = pool->get();
    (void)conn->conn().exec(
        "INSERT INTO compute_providers (id, name) VALUES ('openai', 'OpenAI');"
        "INSERT INTO compute_access_modes (id, provider_id, name, api_format) VALUES ('openai-api', 'openai', 'api', 'Responses');"
        "UPDATE compute_providers SET active_mode_id = 'openai-api' WHERE id = 'openai';"
        "INSERT INTO models (id, provider, family, display_name, capabilities) VALUES ('gpt-v1', 'openai', 'gpt', 'GPT', '{}');"
        "INSERT INTO model_catalog (model_version_id, provider_id, api_model_id) VALUES ('gpt-v1', 'openai', 'gpt-5');"
        "INSERT INTO harnesses (id, name, binary_name, transport) VALUES ('opencode', 'OpenCode', 'opencode', 'opencode');"
        "INSERT INTO harness_transport_config (id, host, port) VALUES ('opencode', '127.0.0.1', " + std::to_string(server.port()) + ");"
        "INSERT INTO agents (id, name, provider_id, model_id, harness_id) VALUES ('oc', 'OpenCode seat', 'openai', 'gpt-v1', 'opencode')");
    party = store::create_conversation(*conn, std::string("Bench"), std::nullopt, store::Visibility::normal)->id;
    (void)store::create_conversation_participant(*conn, party, "oc", "participant", std::nullopt, std::nullopt);
    for (int i = 0; i < models; ++i) {
      const std::string id = "a" + std::to_string(i);
      (void)conn->conn().exec("INSERT INTO agents (id, name, provider_id, model_id) VALUES ('" + id + "', 'Agent " + std::to_string(i) +
                              "', 'openai', 'gpt-v1')");
      (void)store::create_conversation_participant(*conn, party, id, "participant", std::nullopt, std::nullopt);
    }
  }
  ~Round() { ::unsetenv("KIVO_DATA_ROOT"); }
};

void BM_StopWithOpenCodeInTheRound(benchmark::State& state) {
  Round r(int(state.range(0)));
  party::PartyDispatcher dispatcher(party::PartyDispatcherResources{*r.pool, nullptr, []() -> HvExpected<party::StreamStarter> { return hanging(); }, {}});
  double abort_ms = 0;  // summed over the rounds
  for (auto _ : state) {
    auto [tx, rx] = base::make_channel<party::PartyEvent>();
    {
      auto conn = r.pool->get();
      auto invocations = party::fanout_user_message(*conn, r.party, "go", {}, party::formats::resolve("forum"));
      dispatcher.submit(r.party, *invocations, *party::session_state_from_db(*conn, r.party), std::move(tx), party::PartyRoundOptions{}, "go");
    }
    // OpenCode's words came: its turn waits for the abort.
    bool answering = false;
    while (!answering) {
      auto e = rx.recv(std::chrono::seconds(20));
      if (!e) break;
      answering = e->type == party::PartyEvent::Type::TextDelta && e->agent() == std::optional<std::string_view>("oc");
    }
    if (!answering) {
      state.SkipWithError("OpenCode's words never came");
      break;
    }
    const size_t aborts = r.server.abort_times().size();
    const auto stopped = Clock::now();
    dispatcher.stop_session(r.party);
    const auto ended = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(ended - stopped).count());
    const auto times = r.server.abort_times();
    if (times.size() != aborts + 1) {
      state.SkipWithError("the stop sent OpenCode no abort, or more than one");
      break;
    }
    abort_ms += std::chrono::duration<double, std::milli>(times.back() - stopped).count();
    while (rx.recv(std::chrono::seconds(20))) {
    }
  }
  state.counters["abort_ms"] = abort_ms / double(std::max<int64_t>(state.iterations(), 1));
}

void BM_AbortAlone(benchmark::State& state) {
  Round r(0);
  base::http::Options o;
  o.ignore_proxy_environment = true;
  const int port = r.server.port();
  o.check_peer = [port](int fd) { return local_peer::listener_refusal(fd, "127.0.0.1", port); };
  base::http::Client client(o);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/session/ses_x/abort";
  size_t sent = 0;
  for (auto _ : state) {
    const auto started = Clock::now();
    auto answered = client.fetch({"POST", url, {{"Content-Type", "application/json"}}, "{}"});
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    if (!answered || answered->status != 200) {
      state.SkipWithError("the abort was not answered");
      break;
    }
    ++sent;
  }
  // Checked once: each abort reached the stand-in, as each stop's did.
  if (r.server.aborts().size() != sent) state.SkipWithError("an abort did not reach the stand-in");
}

}  // namespace

BENCHMARK(BM_StopWithOpenCodeInTheRound)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_AbortAlone)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);
