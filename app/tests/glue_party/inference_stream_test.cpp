// Streamed model requests on the real core with the fake model API as the provider: a tool call
// and a text answer arrive translated on the GUI thread; an inference and a party stream run at
// once and cancelling one leaves the other whole.
#include <QThread>

#include "Services/Glue/Core/PartySessions.h"
#include "Services/Glue/Qt/InferenceStream.h"
#include "party_core.hpp"

namespace {

using namespace kivo::GlueService;
using party_test::PartyCore;
using party_test::pumpUntil;

struct Seen {
  std::vector<StreamEvent> events;
  bool offGuiThread = false;
};

// The handler keeps a reference to seen, so the Seen must outlive the stream. The thread is
// checked on every event, and one delivery off the GUI thread is enough to set the flag for good.
StreamEventHandler recorder(Seen& seen) {
  return [&seen](const StreamEvent& e) {
    seen.events.push_back(e);
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) seen.offGuiThread = true;
  };
}

// The request carries its own endpoint and access mode, so it also works with PartyCore(false),
// which adds no provider rows. The name "fake-api" is the one the test keychain has a key for.
InferenceRequest request(const PartyCore& core, std::string text) {
  return InferenceRequest{ModelId{InferenceBackend::openai, "m1", core.api.base_url(), "fake-api"},
                          {Message::user(std::move(text))}};
}

// An error ends the wait as well as a normal finish, so a failed stream is reported by the checks
// that follow instead of running into the time limit. Only the last event is looked at.
bool ended(const Seen& seen) {
  return !seen.events.empty() && (seen.events.back().as<stream::Done>() || seen.events.back().as<stream::Error>());
}

TEST(InferenceStreamsOnTheCore, ToolCallThenTextArriveTranslated) {
  PartyCore core(false);
  if (core.skipped) GTEST_SKIP() << "one core per process";
  // Queued for the next request only; the second request below finds no queued answer and gets
  // PartyCore's standard reply, "hello there".
  core.api.push({.text = "", .tool_name = "lookup", .tool_input_json = R"({"q":1})"});
  InferenceRequest withTool = request(core, "find it");
  withTool.tools = std::vector<ToolDefinition>{{"lookup", "Looks up", {{"type", "object"}}}};
  Seen call;
  ASSERT_NE(streamInference(withTool, recorder(call)), 0u);
  // Waits for the last event and also for the registry to drop the stream, so the next request
  // starts with no live stream.
  ASSERT_TRUE(pumpUntil([&] { return ended(call) && StreamRegistry::shared().liveStreams() == 0; }));
  EXPECT_FALSE(call.offGuiThread);
  ASSERT_GE(call.events.size(), 3u);
  const auto* start = call.events.front().as<stream::ToolUseStart>();
  ASSERT_TRUE(start);
  EXPECT_EQ(start->name, "lookup");
  EXPECT_FALSE(start->id.empty());
  std::string input;
  // Skips the start event and the last two, the end of the tool call and Done. With five events i
  // takes the values 1 and 2. The arguments may come in several pieces, so they are joined before
  // they are compared.
  for (size_t i = 1; i + 2 < call.events.size(); ++i) {
    const auto* d = call.events[i].as<stream::ToolUseDelta>();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->id, start->id);
    input += d->inputJson;
  }
  EXPECT_EQ(input, R"({"q":1})");
  EXPECT_EQ(call.events[call.events.size() - 2], StreamEvent{stream::ToolUseEnd{start->id}});
  ASSERT_TRUE(call.events.back().as<stream::Done>());
  EXPECT_EQ(call.events.back().as<stream::Done>()->finishReason, FinishReason::toolUse);

  Seen text;
  ASSERT_NE(streamInference(request(core, "hi"), recorder(text)), 0u);
  ASSERT_TRUE(pumpUntil([&] { return ended(text) && StreamRegistry::shared().liveStreams() == 0; }));
  std::string said;
  for (const auto& e : text.events)
    if (const auto* d = e.as<stream::Delta>()) said += d->text;
  EXPECT_EQ(said, "hello there");
  ASSERT_TRUE(text.events.back().as<stream::Done>());
  EXPECT_EQ(text.events.back().as<stream::Done>()->finishReason, FinishReason::stop);
  EXPECT_GT(text.events.back().as<stream::Done>()->outputTokens, 0u);
  EXPECT_EQ(StreamRegistry::shared().mappedHandles(), 0u);
}

TEST(InferenceStreamsOnTheCore, InferenceAndPartyAtOnceOneCancelled) {
  PartyCore core;
  if (core.skipped) GTEST_SKIP() << "one core per process";
  const std::string session = partyCreateSession().value_or("");
  ASSERT_FALSE(session.empty());
  ASSERT_TRUE(partySeatAgent(session, "a-ada"));

  // The model request waits in the provider while the party round starts.
  core.hold(true);
  // Stays empty to the end: no event of the cancelled request may arrive.
  Seen model;
  const uint64_t inference = streamInference(request(core, "hold on"), recorder(model));
  ASSERT_NE(inference, 0u);
  // Blocks until the request is inside the fake API, so the cancel below hits a running request
  // and not one still being prepared.
  core.waitRequests(1);
  std::vector<PartyEvent> party;
  const uint64_t round = partyInvokeInPrivate(session, "a-ada", "hello", [&](const PartyEvent& e) { party.push_back(e); });
  ASSERT_NE(round, 0u);
  EXPECT_NE(round, inference);

  // Cancelled before the answers are released and before the test runs the event loop, so nothing
  // can have reached the handler yet. That is what makes an exactly empty list a fair check at the
  // end.
  EXPECT_TRUE(cancelInference(inference));
  core.hold(false);
  ASSERT_TRUE(pumpUntil([&] { return !party.empty() && party.back().isTerminal(); }));
  EXPECT_TRUE(party.back().as<party::RoundCompleted>());
  std::string said;
  for (const auto& e : party)
    if (const auto* d = e.as<party::TextDelta>()) said += d->text;
  EXPECT_EQ(said, "hello there");
  // Once the core has let go of the cancelled stream, everything it sent has been queued: none of
  // it reaches the handler.
  pumpUntil([&] { return !glue_inference_cancel(inference); });
  // The wait may see the stream gone just after its last pass over the queue; this further pass
  // delivers anything queued in between, so that a stray event would show.
  QCoreApplication::processEvents();
  EXPECT_TRUE(model.events.empty());
  EXPECT_FALSE(cancelInference(inference));
  EXPECT_EQ(StreamRegistry::shared().liveStreams(), 0u);
  EXPECT_EQ(StreamRegistry::shared().mappedHandles(), 0u);
}

}  // namespace
