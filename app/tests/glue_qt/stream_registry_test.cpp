// The stream registry: callback ids across kinds, refused starts, cancels and interleaved streams,
// delivered on the GUI thread. The core here is never initialized, so a party start is refused.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <thread>

#include "Services/Glue/Core/GlueService.h"
#include "Services/Glue/Qt/StreamRegistry.h"

namespace {

using namespace kivo::GlueService;
namespace party = kivo::GlueService::party;

void drainJobs() {
  // Two rounds: a queued job may queue another one (a removal behind deliveries).
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
}

struct PartySeen {
  std::vector<std::string> types;
  std::vector<std::string> texts;
  bool offGuiThread = false;
};

PartyEventHandler partyRecorder(PartySeen& seen) {
  return [&seen](const PartyEvent& e) {
    seen.types.emplace_back(e.type());
    if (auto* d = e.as<party::TextDelta>()) seen.texts.push_back(d->text);
    if (auto* n = e.as<party::ModeratorNote>()) seen.texts.push_back(n->note);
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) seen.offGuiThread = true;
  };
}

std::string partyDelta(const char* text) { return std::string(R"({"type":"text_delta","agent_id":"a","text":")") + text + "\"}"; }

TEST(StreamRegistry, IdsComeFromOneCounterAcrossKinds) {
  StreamRegistry registry;
  PartySeen seen;
  EXPECT_EQ(registry.add(StreamRegistry::Kind::Party, StreamRegistry::partyDelivery(partyRecorder(seen))), 1);
  EXPECT_EQ(registry.add(StreamRegistry::Kind::Inference, [](const std::string&) { return false; }), 2);
  EXPECT_EQ(registry.kindOf(1), StreamRegistry::Kind::Party);
  EXPECT_EQ(registry.kindOf(2), StreamRegistry::Kind::Inference);
  // A refused start leaves nothing behind, and its id is never handed out again.
  registry.started(2, 0);
  drainJobs();
  EXPECT_FALSE(registry.kindOf(2));
  EXPECT_EQ(registry.add(StreamRegistry::Kind::Party, StreamRegistry::partyDelivery(partyRecorder(seen))), 3);
}

TEST(StreamRegistry, EventsArriveOnTheGuiThreadInOrderUntilTheTerminalOne) {
  StreamRegistry registry;
  PartySeen seen;
  const int64_t id = registry.add(StreamRegistry::Kind::Party, StreamRegistry::partyDelivery(partyRecorder(seen)));
  registry.started(id, 41);
  std::thread core([&] {
    registry.post(id, partyDelta("a"));
    registry.post(id, "not an event");  // printed and skipped; the stream goes on
    registry.post(id, partyDelta("b"));
    registry.post(id, R"({"type":"round_completed","session_id":"s"})");
    registry.post(id, partyDelta("late"));
  });
  core.join();
  std::vector<std::string> lines;
  setLogSink([&](const std::string& line) { lines.push_back(line); });
  drainJobs();
  setLogSink({});
  EXPECT_EQ(seen.texts, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(seen.types.back(), "round_completed");
  EXPECT_FALSE(seen.offGuiThread);
  EXPECT_EQ(lines, std::vector<std::string>{"[partyEventCallback] Failed to decode: not an event"});
  // The finished stream leaves no entry: neither its handler nor its handle.
  EXPECT_EQ(registry.liveStreams(), 0u);
  EXPECT_EQ(registry.mappedHandles(), 0u);
}

TEST(StreamRegistry, CancelDropsQueuedEvents) {
  StreamRegistry registry;
  PartySeen seen;
  const int64_t id = registry.add(StreamRegistry::Kind::Party, StreamRegistry::partyDelivery(partyRecorder(seen)));
  registry.started(id, 7);
  registry.post(id, partyDelta("queued"));
  registry.post(id, R"({"type":"moderator_note","note":"Cancelled"})");
  uint64_t asked = 0;
  EXPECT_TRUE(registry.cancel(7, [&](uint64_t h) { asked = h; return true; }));
  EXPECT_EQ(asked, 7u);
  drainJobs();
  EXPECT_TRUE(seen.types.empty());
  EXPECT_EQ(registry.liveStreams(), 0u);
  // The core's answer is the result; unknown handles change nothing.
  EXPECT_FALSE(registry.cancel(7, [](uint64_t) { return false; }));
  EXPECT_FALSE(registry.cancel(0, [](uint64_t) { return false; }));
}

TEST(StreamRegistry, InterleavedStreamsKeepTheirHandlers) {
  StreamRegistry registry;
  PartySeen first, second;
  const int64_t a = registry.add(StreamRegistry::Kind::Party, StreamRegistry::partyDelivery(partyRecorder(first)));
  const int64_t b = registry.add(StreamRegistry::Kind::Party, StreamRegistry::partyDelivery(partyRecorder(second)));
  registry.started(a, 1);
  registry.started(b, 2);
  // A live handle's mapping is never replaced.
  registry.started(b, 1);
  registry.post(a, partyDelta("a1"));
  registry.post(b, partyDelta("b1"));
  registry.post(a, partyDelta("a2"));
  registry.post(b, partyDelta("b2"));
  drainJobs();
  EXPECT_EQ(first.texts, (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(second.texts, (std::vector<std::string>{"b1", "b2"}));
  EXPECT_TRUE(registry.cancel(1, [](uint64_t) { return true; }));
  EXPECT_EQ(registry.kindOf(b), StreamRegistry::Kind::Party);
}

TEST(StreamRegistry, StreamThatEndedBeforeItsHandleCameBackLeavesNoMapping) {
  StreamRegistry registry;
  PartySeen seen;
  const int64_t id = registry.add(StreamRegistry::Kind::Party, StreamRegistry::partyDelivery(partyRecorder(seen)));
  registry.post(id, R"({"type":"round_completed","session_id":"s"})");
  drainJobs();
  registry.started(id, 9);
  EXPECT_EQ(registry.mappedHandles(), 0u);
}

// The real start call before the core has an inference client: the refusal's note reaches the
// handler on the GUI thread, then nothing, and the registry keeps no entry.
TEST(StreamRegistry, RefusedStartDeliversItsNoteThenNothing) {
  PartySeen seen;
  const size_t before = StreamRegistry::shared().liveStreams();
  EXPECT_EQ(partySendMessage("s", "hi", partyRecorder(seen)), 0u);
  EXPECT_TRUE(seen.types.empty());  // not before the GUI thread runs it
  drainJobs();
  EXPECT_EQ(seen.types, std::vector<std::string>{"moderator_note"});
  EXPECT_EQ(seen.texts, std::vector<std::string>{"Inference client not initialized"});
  EXPECT_EQ(StreamRegistry::shared().liveStreams(), before);
  // A late event for that id finds no handler.
  partyEventCallback(R"({"type":"agent_done","agent_id":"a"})", reinterpret_cast<void*>(intptr_t{1}));
  partyEventCallback(nullptr, nullptr);
  drainJobs();
  EXPECT_EQ(seen.types.size(), 1u);
  EXPECT_FALSE(cancelInference(12345));
}

}  // namespace
