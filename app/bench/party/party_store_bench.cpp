// The party store on the real core with 100 sessions of 500 items each (half of them plain messages
// with one attachment, half tool calls).
// - Creation: the store reads the session list and the current session's messages (lazy) against
//   the same store reading every listed session's messages (eager), in the same run. Creation is
//   synchronous on the GUI thread, so the time until `sessions` is published is all GUI-thread
//   time; `gui_stall_ms` is the longest creation and `messages_read` the messages it holds.
// - Re-reads: a session re-read after message_posted against the same facade calls alone, and a
//   burst of 200 re-reading events coalesced against one re-read per event.
// - Messages: 500 items of the core's JSON decoded by the facade alone, against decoded and built
//   into `PartyMessage` values.
#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <string>

#include "Party/State/PartyState.h"
#include "Services/Glue/Core/Conversations.h"
#include "Services/Glue/Core/GlueService.h"
#include "Services/Glue/Core/Messages.h"
#include "Services/Glue/Core/PartySessions.h"
#include "Services/Glue/Core/Reactions.h"
#include "testing/glue_core_root.hpp"

namespace {

using namespace kivo;
using Clock = std::chrono::steady_clock;

constexpr int kSessions = 100;
constexpr int kItems = 500;

testing_support::GlueCoreRoot* root = nullptr;
std::string itemsJson;  // one session's items as the core answers them
std::string sampleSelf;

bool exec(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

// The sessions through the core, their items and attachments straight into the database in one
// transaction (the core would take minutes for 50,000 single writes).
bool fill() {
  std::vector<std::pair<std::string, std::string>> sessions;  // id, self participant
  for (int i = 0; i < kSessions; ++i) {
    auto id = GlueService::partyCreateSession();
    if (!id) return false;
    std::string self;
    for (const auto& p : GlueService::getConversationParticipants(*id))
      if (p.kind == GlueService::ParticipantKind::self_) self = p.participant_id;
    sessions.emplace_back(*id, self);
  }
  sqlite3* db = nullptr;
  if (sqlite3_open((root->data() / "kivo.db").c_str(), &db) != SQLITE_OK) return false;
  sqlite3_busy_timeout(db, 10000);
  bool ok = exec(db, "BEGIN");
  sqlite3_stmt* item = nullptr;
  sqlite3_stmt* attachment = nullptr;
  ok = ok && sqlite3_prepare_v2(db,
                                "INSERT INTO items (id, conversation_id, type, sequence_number, role, author_id, content, "
                                "call_id, name, arguments, created_at) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                                -1, &item, nullptr) == SQLITE_OK;
  ok = ok && sqlite3_prepare_v2(db,
                                "INSERT INTO message_attachments (id, message_id, idx, kind, mime_type, filename) "
                                "VALUES (?,?,0,'image','image/png','shot.png')",
                                -1, &attachment, nullptr) == SQLITE_OK;
  const std::string text(200, 'x');
  for (size_t s = 0; ok && s < sessions.size(); ++s) {
    for (int i = 0; ok && i < kItems; ++i) {
      const std::string id = "it-" + std::to_string(s) + "-" + std::to_string(i);
      const bool plain = i % 2 == 0;
      sqlite3_reset(item);
      sqlite3_bind_text(item, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(item, 2, sessions[s].first.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(item, 3, plain ? "message" : "tool_call", -1, SQLITE_STATIC);
      sqlite3_bind_int(item, 4, i + 1);
      sqlite3_bind_text(item, 5, plain ? "user" : "assistant", -1, SQLITE_STATIC);
      sqlite3_bind_text(item, 6, sessions[s].second.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(item, 7, text.c_str(), -1, SQLITE_STATIC);
      if (plain) {
        for (int k = 8; k <= 10; ++k) sqlite3_bind_null(item, k);
      } else {
        sqlite3_bind_text(item, 8, ("call-" + id).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(item, 9, "lookup", -1, SQLITE_STATIC);
        sqlite3_bind_text(item, 10, R"({"q":"where"})", -1, SQLITE_STATIC);
      }
      sqlite3_bind_text(item, 11, "2026-01-05T15:07:00.123456+00:00", -1, SQLITE_STATIC);
      ok = sqlite3_step(item) == SQLITE_DONE;
      if (ok && plain) {
        sqlite3_reset(attachment);
        sqlite3_bind_text(attachment, 1, ("at-" + id).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(attachment, 2, id.c_str(), -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(attachment) == SQLITE_DONE;
      }
    }
  }
  sqlite3_finalize(item);
  sqlite3_finalize(attachment);
  ok = ok && exec(db, "COMMIT");
  sqlite3_close(db);
  if (!ok) return false;
  char* raw = glue_get_messages(sessions[0].first.c_str(), kItems);
  if (raw == nullptr) return false;
  itemsJson = raw;
  glue_free_string(raw);
  sampleSelf = sessions[0].second;
  return true;
}

PartyEnvironment environment(bool eager) {
  PartyEnvironment env{[] { return QList<AgentConfig>{}; }, [] { return QStringLiteral("forum"); }, [](const QString&) {}};
  env.readAllSessions = eager;
  return env;
}

void creation(benchmark::State& state, bool eager) {
  double longest = 0;
  size_t messages = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    PartyState store(environment(eager));
    longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    messages = 0;
    for (const PartySession& s : store.sessions()) messages += s.messages().size();
    if (store.sessions().size() != size_t(kSessions)) state.SkipWithError("not every session was listed");
  }
  state.counters["gui_stall_ms"] = longest;
  state.counters["messages_read"] = double(messages);
}

void StoreCreationLazy(benchmark::State& state) { creation(state, false); }
void StoreCreationEager(benchmark::State& state) { creation(state, true); }

void DecodeItemsAlone(benchmark::State& state) {
  for (auto _ : state) {
    auto items = GlueService::decodeList<GlueService::ChatItem>(itemsJson);
    benchmark::DoNotOptimize(items);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

void DecodeAndBuildMessages(benchmark::State& state) {
  const std::optional<std::string> self = sampleSelf;
  for (auto _ : state) {
    auto items = GlueService::decodeList<GlueService::ChatItem>(itemsJson);
    std::vector<PartyMessage> messages;
    messages.reserve(items->size());
    for (const auto& item : *items) messages.emplace_back(item, self);
    benchmark::DoNotOptimize(messages);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

// A re-read of the current session (500 items, 250 plain messages) after message_posted, against
// the same facade calls alone (items, one attachment read per plain message, the summaries).
void ReReadAfterMessagePosted(benchmark::State& state) {
  PartyState store(environment(false));
  const auto event = GlueService::PartyEvent::decode(
      R"({"type":"message_posted","message_id":"m","agent_id":"a","agent_name":"A","content":"x"})");
  for (auto _ : state) {
    store.handlePartyEvent(*event);
    QCoreApplication::processEvents();
  }
  if (store.currentMessages().size() != size_t(kItems)) state.SkipWithError("the session is not of the expected shape");
}

void FacadeCallsAlone(benchmark::State& state) {
  PartyState store(environment(false));
  const std::string session = store.currentSessionId()->toStdString();
  const std::string self = store.selfParticipantId()->toStdString();
  for (auto _ : state) {
    std::vector<std::string> plain;
    for (const auto& item : GlueService::getMessages(session, kItems)) {
      if (item.item_type != "message") continue;
      benchmark::DoNotOptimize(GlueService::getAttachments(item.id));
      plain.push_back(item.id);
    }
    benchmark::DoNotOptimize(GlueService::partyGetReactionSummaries(session, plain, self));
  }
}

// 200 events that each ask for a re-read, handled as they arrive (coalesced into one queued
// re-read), against one re-read per event.
void BurstCoalesced(benchmark::State& state) {
  PartyState store(environment(false));
  const auto event = GlueService::PartyEvent::decode(R"({"type":"round_completed","session_id":"s"})");
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) store.handlePartyEvent(*event);
    QCoreApplication::processEvents();
  }
}

void BurstOneReReadEach(benchmark::State& state) {
  PartyState store(environment(false));
  for (auto _ : state)
    for (int i = 0; i < 200; ++i) store.refreshMessages();
}

BENCHMARK(ReReadAfterMessagePosted)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FacadeCallsAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BurstCoalesced)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BurstOneReReadEach)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(StoreCreationEager)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(StoreCreationLazy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(DecodeItemsAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeAndBuildMessages)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing_support::GlueCoreRoot core;
  root = &core;
  if (core.open() != HV_SUCCESS || !fill()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
