// Streamed model requests in the stream registry: the core's event texts reach the handler as
// stream events on the GUI thread, the stream ends with "Done" or an error, and refusals keep
// their reason. The core here is never initialized, so a real start is refused.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <cmath>
#include <thread>

#include "Services/Glue/Core/GlueService.h"
#include "Services/Glue/Qt/InferenceStream.h"

namespace {

using namespace kivo::GlueService;

void drain() {
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
}

struct BridgeSeen {
  std::vector<StreamEvent> events;
  bool offGuiThread = false;
};

StreamEventHandler bridgeRecorder(BridgeSeen& seen) {
  return [&seen](const StreamEvent& e) {
    seen.events.push_back(e);
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) seen.offGuiThread = true;
  };
}

std::string textDelta(const char* text) { return std::string(R"({"OutputTextDelta":{"delta":")") + text + "\"}}"; }
StreamEvent delta(const char* text) { return {stream::Delta{text}}; }

TEST(InferenceStreams, EventsArriveTranslatedUntilDone) {
  StreamRegistry registry;
  BridgeSeen seen;
  const int64_t id = registry.add(StreamRegistry::Kind::Inference, inferenceDelivery(bridgeRecorder(seen)));
  registry.started(id, 5);
  std::thread core([&] {
    registry.post(id, textDelta("a"));
    registry.post(id, R"({"ResponseCreated":{}})");
    registry.post(id, textDelta("b"));
    registry.post(id, R"({"ResponseCompleted":{"response":{"usage":{"input_tokens":1,"output_tokens":2}}}})");
    registry.post(id, R"("Done")");
    registry.post(id, textDelta("late"));
  });
  core.join();
  drain();
  EXPECT_EQ(seen.events, (std::vector<StreamEvent>{delta("a"), delta("b"), StreamEvent{stream::Done{1, 2, FinishReason::stop}}}));
  EXPECT_FALSE(seen.offGuiThread);
  EXPECT_EQ(registry.liveStreams(), 0u);
  EXPECT_EQ(registry.mappedHandles(), 0u);
}

TEST(InferenceStreams, AnErrorEndsTheStream) {
  StreamRegistry registry;
  BridgeSeen seen;
  const int64_t id = registry.add(StreamRegistry::Kind::Inference, inferenceDelivery(bridgeRecorder(seen)));
  registry.started(id, 5);
  registry.post(id, R"({"type":"error","error":{"message":"boom","type":"inference_error"}})");
  registry.post(id, textDelta("late"));
  drain();
  EXPECT_EQ(seen.events, (std::vector<StreamEvent>{StreamEvent{stream::Error{"boom", false}}}));
  EXPECT_EQ(registry.liveStreams(), 0u);
}

// Party and inference streams side by side; cancelling one drops its queued events only.
TEST(InferenceStreams, MixedStreamsKeepTheirHandlersAndCancelDropsQueuedEvents) {
  StreamRegistry registry;
  BridgeSeen model;
  std::vector<std::string> party;
  const int64_t p = registry.add(StreamRegistry::Kind::Party, StreamRegistry::partyDelivery([&](const PartyEvent& e) {
    if (auto* d = e.as<kivo::GlueService::party::TextDelta>()) party.push_back(d->text);
  }));
  const int64_t i = registry.add(StreamRegistry::Kind::Inference, inferenceDelivery(bridgeRecorder(model)));
  EXPECT_EQ(i, p + 1);
  registry.started(p, 11);
  registry.started(i, 12);
  registry.post(p, R"({"type":"text_delta","agent_id":"a","text":"p1"})");
  registry.post(i, textDelta("i1"));
  drain();
  registry.post(i, textDelta("queued"));
  registry.post(p, R"({"type":"text_delta","agent_id":"a","text":"p2"})");
  EXPECT_TRUE(registry.cancel(12, [](uint64_t) { return true; }));
  drain();
  EXPECT_EQ(model.events, std::vector<StreamEvent>{delta("i1")});
  EXPECT_EQ(party, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(registry.kindOf(p), StreamRegistry::Kind::Party);
  EXPECT_FALSE(registry.kindOf(i));
}

// Before the core has an inference client: its refusal reaches the handler, then nothing.
TEST(InferenceStreams, RefusedStartDeliversItsReasonThenNothing) {
  BridgeSeen seen;
  const size_t before = StreamRegistry::shared().liveStreams();
  EXPECT_EQ(streamInference(InferenceRequest{ModelId::ambrel("m"), {Message::user("hi")}}, bridgeRecorder(seen)), 0u);
  EXPECT_TRUE(seen.events.empty());
  drain();
  EXPECT_EQ(seen.events, (std::vector<StreamEvent>{StreamEvent{stream::Error{"Inference client not initialized", false}}}));
  EXPECT_FALSE(seen.offGuiThread);
  EXPECT_EQ(StreamRegistry::shared().liveStreams(), before);
}

// A request that cannot be written: the handler hears it at once and the core is not called.
TEST(InferenceStreams, UnwritableRequestFailsAtOnce) {
  BridgeSeen seen;
  InferenceRequest request{ModelId::ambrel("m"), {Message::user("hi")}};
  request.temperature = std::nan("");
  const size_t before = StreamRegistry::shared().liveStreams();
  clearLastError();
  EXPECT_EQ(streamInference(request, bridgeRecorder(seen)), 0u);
  EXPECT_EQ(seen.events, (std::vector<StreamEvent>{StreamEvent{stream::Error{"Failed to encode request", false}}}));
  EXPECT_EQ(getLastError(), std::nullopt);  // the core was not called
  drain();
  EXPECT_EQ(seen.events.size(), 1u);
  EXPECT_EQ(StreamRegistry::shared().liveStreams(), before);

  // Events without a stream to go to: a NULL text, and an event of a stream that has gone.
  auto& registry = StreamRegistry::shared();
  const int64_t gone = registry.add(StreamRegistry::Kind::Inference, inferenceDelivery(bridgeRecorder(seen)));
  registry.started(gone, 0);
  drain();
  std::vector<std::string> lines;
  setLogSink([&](const std::string& line) { lines.push_back(line); });
  inferenceStreamCallback(nullptr, nullptr);
  inferenceStreamCallback(R"({"OutputTextDelta":{"delta":"late"}})", reinterpret_cast<void*>(static_cast<intptr_t>(gone)));
  drain();
  setLogSink({});
  EXPECT_EQ(lines, (std::vector<std::string>{"[inferenceStreamCallback] received null event pointer",
                                             "[inferenceStreamCallback] no callback for id " + std::to_string(gone)}));
  EXPECT_EQ(seen.events.size(), 1u);
}

}  // namespace
