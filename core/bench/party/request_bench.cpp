// Building a moderator's request (500 items with images in its thread, ten private threads in the
// party) against reading the same rows with plain prepared statements; mapping and writing the
// events of 100,000 text deltas against dumping the same objects with the JSON library directly.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/content/storage.hpp"
#include "core/db/party/store.hpp"
#include "core/db/sqlite.hpp"
#include "core/party/events.hpp"
#include "core/party/fanout.hpp"
#include "core/party/request.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace kivo;
namespace store = kivo::db::party;

// Two pairs of timings share this code: a request build beside plain SQL over the same rows, and
// an event mapper beside bare JSON dumps. The database pair reads one seeded store, which
// fixture() builds on its first call and keeps for the rest of the process, so both measure
// identical data. Setup stays outside the timed loops, and each loop hands its result to
// DoNotOptimize so the work is not removed. The delta pair touches neither the database nor the
// fixture and works in memory alone.
struct Fixture {
  testing_support::TempDir dir;
  // Declared after dir, so it is destroyed before it: the pool lets go of the database file before
  // the temporary directory is removed.
  std::optional<db::KivoDbPool> pool;
  std::string party, mod_seat, mod_thread;

  // The order matters. KIVO_DATA_ROOT is set before the pool opens, an agent's row is written
  // before a seat names it, and a seat exists before its private thread is asked for. The
  // attachment bytes later go under the same directory as the data root.
  Fixture() {
    ::setenv("KIVO_DATA_ROOT", dir.path().c_str(), 1);
    pool.emplace(*db::KivoDbPool::open(dir.path() / "kivo.db"));
    auto c = pool->get();
    auto& db = *c;
    (void)db.conn().exec("INSERT INTO agents (id, name, provider_id, backend_model) VALUES ('mod', 'Mod', 'ambrel', 'm')");
    party = store::create_conversation(db, std::string("P"), std::nullopt, store::Visibility::normal)->id;
    mod_seat = store::create_conversation_participant(db, party, "mod", "moderator", std::nullopt, std::nullopt)->id;
    const auto& forum = party::formats::resolve("forum");
    // Nine participants, agent0 to agent8, each get a seat and a private thread with 40 notes, 360
    // in all. With the moderator's own thread, made below, that gives the ten threads.
    for (int i = 0; i < 9; ++i) {
      const std::string id = "agent" + std::to_string(i);
      (void)db.conn().execute("INSERT INTO agents (id, name) VALUES (?, ?)", id, "Agent " + std::to_string(i));
      auto seat = store::create_conversation_participant(db, party, id, "participant", std::nullopt, std::nullopt)->id;
      auto t = *party::ensure_private_thread(db, party, seat, "participant");
      for (int k = 0; k < 40; ++k) (void)store::add_message_item(db, t, std::nullopt, store::ItemRole::user, std::string("note"), std::nullopt, std::nullopt, std::nullopt);
    }
    mod_thread = *party::ensure_private_thread(db, party, mod_seat, "moderator");
    // The first star unwraps the result and the second the optional inside it. The participant
    // found is the author of all 500 messages below.
    auto self = **store::get_self_participant_id_for_conversation(db, mod_thread);
    // The bytes are stored once and the 500 attachment rows share the returned hash, so the rows
    // grow with the thread while the stored content stays at 2,048 bytes. They are plain x
    // characters; only the declared type says PNG.
    auto sha = *content::storage::store_attachment_bytes(dir.path(), std::string(2048, 'x'), std::string("a.png"), std::string("image/png"));
    for (int i = 0; i < 500; ++i) {
      auto item = store::add_message_item(db, mod_thread, self, store::ItemRole::user, "message " + std::to_string(i), std::nullopt, std::nullopt, std::nullopt);
      (void)store::add_attachment(db, item->id, 0, "image", std::string("image/png"), std::string("a.png"), sha, std::nullopt, std::nullopt);
    }
    (void)forum;
  }
};

// A function-local static is built on the first call, which comes before a benchmark's loop, so
// seeding is never part of a measured time.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_BuildModeratorRequest(benchmark::State& state) {
  auto& f = fixture();
  auto conn = f.pool->get();
  // Made once, as is the borrowed connection, so an iteration pays for building the request and
  // not for preparing its input.
  auto in = party::BuildPartyInvocationInput::make(f.party, f.mod_thread, f.mod_seat, "moderator");
  for (auto _ : state) {
    auto r = party::build_party_inference_request(*conn, in);
    // The 500 thread items plus one further message make 501. A build that dropped or merged items
    // would do less work and look faster, so another count is reported as an error.
    if (!r || r->request.messages.size() != 501) state.SkipWithError("unexpected request");
    benchmark::DoNotOptimize(r);
  }
}

// The same rows through plain statements: the thread's items with their attachments, the feed,
// each private thread's items, the seats.
void BM_PlainReads(benchmark::State& state) {
  auto& f = fixture();
  auto conn = f.pool->get();
  auto& c = conn->conn();
  for (auto _ : state) {
    size_t rows = 0;
    auto items = c.prepare_cached("SELECT id, role, content, author_id FROM items WHERE conversation_id = ? ORDER BY sequence_number DESC LIMIT 500");
    (void)items->bind_all(f.mod_thread);
    // The ids are gathered first because the attachment query runs once for each of them: 500
    // items mean 500 executions of one cached statement.
    std::vector<std::string> ids;
    while (*items->step()) {
      ids.push_back(*items->get<std::string>(0));
      ++rows;
    }
    // Assigning over the handle gives up the finished items statement before the attachment reads
    // begin.
    items = c.prepare_cached("SELECT 1");
    for (const auto& id : ids) {
      auto a = c.prepare_cached("SELECT content_sha, mime_type, filename FROM message_attachments WHERE message_id = ? ORDER BY idx");
      (void)a->bind_all(id);
      while (*a->step()) ++rows;
    }
    auto threads = c.prepare_cached("SELECT id FROM conversations WHERE parent_id = ?");
    (void)threads->bind_all(f.party);
    std::vector<std::string> tids;
    while (*threads->step()) tids.push_back(*threads->get<std::string>(0));
    // Forty is both the LIMIT and the number of notes seeded in a participant's thread, so those
    // are read whole, while a longer thread such as the moderator's gives just its newest 40 here.
    for (const auto& t : tids) {
      auto ti = c.prepare_cached("SELECT content, author_id FROM items WHERE conversation_id = ? ORDER BY sequence_number DESC LIMIT 40");
      (void)ti->bind_all(t);
      while (*ti->step()) ++rows;
    }
    benchmark::DoNotOptimize(rows);
  }
}

void BM_MapAndWriteTextDeltas(benchmark::State& state) {
  for (auto _ : state) {
    auto [tx, rx] = base::make_channel<party::PartyEvent>();
    // These two flags are passed to every call and must outlive the inner loop, since they carry
    // the mapper's state from one delta to the next. They start afresh with each iteration.
    bool thinking = false, reported = false;
    size_t bytes = 0;
    // The channel is drained after each mapped delta, so the queue stays short and the time covers
    // mapping and writing rather than a backlog of 100,000 deltas. A call may yield more than one
    // event, hence the inner while.
    for (int i = 0; i < 100000; ++i) {
      party::map_orchestrator_event(tx, "s", "agent", "Agent", "p",
                                    party::OrchestratorEvent{.type = party::OrchestratorEvent::Type::TextDelta, .text = "token "},
                                    thinking, reported);
      while (auto e = rx.try_recv()) bytes += e->to_json().size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_DumpTextDeltaObjects(benchmark::State& state) {
  for (auto _ : state) {
    size_t bytes = 0;
    for (int i = 0; i < 100000; ++i) {
      // ordered_json writes keys in the order they were added: type, agent_id, text. Each object
      // dumps to 56 bytes.
      nlohmann::ordered_json o = nlohmann::ordered_json::object();
      o["type"] = "text_delta";
      o["agent_id"] = "agent";
      o["text"] = "token ";
      bytes += o.dump().size();
    }
    // One agent_thinking object of 44 bytes is added per iteration, beside the deltas. The total
    // is 100,000 * 56 + 44 = 5,600,044 bytes.
    bytes += std::string(R"({"type":"agent_thinking","agent_id":"agent"})").size();
    benchmark::DoNotOptimize(bytes);
  }
}

// Benchmarks run in the order registered, so in an unfiltered run this one makes the fixture and
// BM_PlainReads finds it ready.
BENCHMARK(BM_BuildModeratorRequest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapAndWriteTextDeltas)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpTextDeltaObjects)->Unit(benchmark::kMillisecond);

}  // namespace
