// Party streams on the real core: a round and a private invocation of model agents reach their
// handlers in order on the GUI thread; a cancelled stream delivers nothing more.
#include <QThread>
#include <set>

#include "Services/Glue/Core/GlueService.h"
#include "Services/Glue/Core/PartySessions.h"
#include "Services/Glue/Qt/StreamRegistry.h"
#include "party_core.hpp"

namespace {

using namespace kivo::GlueService;
using party_test::PartyCore;
using party_test::pumpUntil;

struct StreamSeen {
  std::vector<PartyEvent> events;
  bool offGuiThread = false;
  bool ended() const { return !events.empty() && events.back().isTerminal(); }
  size_t count(std::string_view type) const {
    return std::count_if(events.begin(), events.end(), [&](const PartyEvent& e) { return e.type() == type; });
  }
};

PartyEventHandler streamRecorder(StreamSeen& seen) {
  return [&seen](const PartyEvent& e) {
    seen.events.push_back(e);
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) seen.offGuiThread = true;
  };
}

std::string newSession() {
  const std::string session = partyCreateSession().value_or("");
  EXPECT_FALSE(session.empty());
  EXPECT_TRUE(partySeatAgent(session, "a-ada"));
  EXPECT_TRUE(partySeatAgent(session, "a-bob"));
  EXPECT_TRUE(partySetModerator(session, "a-mod"));
  return session;
}

TEST(PartyStreams, RoundArrivesInOrderOnTheGuiThread) {
  PartyCore core;
  if (core.skipped) GTEST_SKIP() << "one core per process";
  const std::string session = newSession();
  StreamSeen seen;
  const uint64_t handle = partySendMessage(session, "Hi all", streamRecorder(seen));
  ASSERT_NE(handle, 0u);
  ASSERT_TRUE(pumpUntil([&] { return seen.ended(); }));
  EXPECT_FALSE(seen.offGuiThread);
  ASSERT_TRUE(seen.events.back().as<party::RoundCompleted>());
  EXPECT_EQ(seen.events.back().as<party::RoundCompleted>()->sessionId, session);
  EXPECT_EQ(seen.count("round_completed"), 1u);
  EXPECT_EQ(seen.count("agent_invoke_started"), 3u);
  // Each agent's own events keep the core's order (agents of a wave run at once, so only each
  // agent's own order is fixed): started, the response's events with its text, done.
  const std::vector<std::string> turn = {"agent_invoke_started", "inference", "inference", "inference", "agent_thinking",
                                         "text_delta", "inference", "inference", "agent_done"};
  for (const char* agent : {"a-ada", "a-bob", "a-mod"}) {
    std::vector<std::string> order;
    std::string text;
    for (const auto& e : seen.events) {
      const bool mine = std::visit([&](const auto& v) {
        if constexpr (requires { v.agentId; }) return v.agentId == agent;
        return false;
      }, e.value);
      if (!mine) continue;
      order.emplace_back(e.type());
      if (auto* d = e.as<party::TextDelta>()) text += d->text;
    }
    EXPECT_EQ(order, turn) << agent;
    EXPECT_EQ(text, "hello there") << agent;
  }
  // Nothing is left in the registry; the core no longer knows the handle.
  EXPECT_EQ(StreamRegistry::shared().liveStreams(), 0u);
  EXPECT_EQ(StreamRegistry::shared().mappedHandles(), 0u);
  pumpUntil([&] { return glue_party_cancel(handle) != HV_SUCCESS; });
  EXPECT_FALSE(cancelInference(handle));
}

TEST(PartyStreams, PrivateInvocationEndsWithRoundCompleted) {
  PartyCore core;
  if (core.skipped) GTEST_SKIP() << "one core per process";
  const std::string session = newSession();
  StreamSeen seen;
  ASSERT_NE(partyInvokeInPrivate(session, "a-bob", "psst", streamRecorder(seen)), 0u);
  ASSERT_TRUE(pumpUntil([&] { return seen.ended(); }));
  EXPECT_FALSE(seen.offGuiThread);
  EXPECT_TRUE(seen.events.back().as<party::RoundCompleted>());
  for (const auto& e : seen.events) {
    if (auto* s = e.as<party::AgentInvokeStarted>()) {
      EXPECT_EQ(s->agentId, "a-bob");
    }
  }
  EXPECT_EQ(seen.count("agent_invoke_started"), 1u);
  // An agent that is not seated: the stream starts, and the core's failure note ends it.
  StreamSeen refused;
  ASSERT_NE(partyInvokeInPrivate(session, "a-zed", "psst", streamRecorder(refused)), 0u);
  ASSERT_TRUE(pumpUntil([&] { return refused.ended(); }));
  ASSERT_TRUE(refused.events.back().as<party::ModeratorNote>());
  EXPECT_TRUE(refused.events.back().as<party::ModeratorNote>()->note.starts_with("Private invocation failed:"))
      << refused.events.back().as<party::ModeratorNote>()->note;
  EXPECT_EQ(StreamRegistry::shared().liveStreams(), 0u);
}

TEST(PartyStreams, CancelledStreamDeliversNothingMore) {
  PartyCore core;
  if (core.skipped) GTEST_SKIP() << "one core per process";
  const std::string session = newSession();
  core.hold(true);
  StreamSeen seen;
  const uint64_t handle = partySendMessage(session, "Hi all", streamRecorder(seen));
  ASSERT_NE(handle, 0u);
  core.waitRequests(1);
  QCoreApplication::processEvents();
  const size_t before = seen.events.size();
  EXPECT_TRUE(cancelInference(handle));
  core.hold(false);
  // Wait until the core has ended the stream (it sent its "Cancelled" note by then), then run
  // everything queued: none of it reaches the handler.
  pumpUntil([&] { return glue_party_cancel(handle) != HV_SUCCESS; });
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(seen.events.size(), before);
  EXPECT_FALSE(cancelInference(handle));
  EXPECT_EQ(StreamRegistry::shared().liveStreams(), 0u);
}

// Blank content: the core refuses the start, and its note still reaches the handler.
TEST(PartyStreams, RefusalNoteReachesTheHandler) {
  PartyCore core;
  if (core.skipped) GTEST_SKIP() << "one core per process";
  const std::string session = newSession();
  StreamSeen seen;
  EXPECT_EQ(partySendMessage(session, "   ", streamRecorder(seen)), 0u);
  ASSERT_TRUE(pumpUntil([&] { return StreamRegistry::shared().liveStreams() == 0; }));
  ASSERT_EQ(seen.events.size(), 1u);
  ASSERT_TRUE(seen.events[0].as<party::ModeratorNote>());
  EXPECT_EQ(seen.events[0].as<party::ModeratorNote>()->note, "Invalid content");
}

}  // namespace
