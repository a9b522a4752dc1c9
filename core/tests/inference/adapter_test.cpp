/*
 * Feeds hand-built provider chunks into a ResponseEventAdapter and checks the response events it
 * turns them into. The start events are taken first, then each chunk appends whatever it causes,
 * so the collected list is in stream order. That list is reduced to names with sequence numbers
 * for comparing the flow, and single events are then unpacked by position to check texts, ids and
 * usage. An adapter carries its numbering and open items from chunk to chunk, so every scenario
 * builds a new one.
 */
#include <gtest/gtest.h>

#include "core/inference/cloud/adapter.hpp"

namespace core_inference_test {

namespace {

using namespace kivo::inference;
namespace ev = ambrel::client::responses;

// "Name:seq" for each event, "Done" for Done.
std::vector<std::string> names(const std::vector<ResponseEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    auto seq = ev::sequence_number(e);
    out.push_back(std::string(ev::event_name(e)) + (seq ? ":" + std::to_string(*seq) : ""));
  }
  return out;
}

// The start events have to be fetched before the first chunk is ingested, as they take sequence
// numbers 0 and 1.
std::vector<ResponseEvent> run(ResponseEventAdapter& a, std::vector<ProviderChunk> chunks) {
  std::vector<ResponseEvent> out = a.start_events();
  for (auto& c : chunks) a.ingest_into(std::move(c), out);
  return out;
}

TEST(ResponseEventAdapter, WorkedExample) {
  ResponseEventAdapter a("gpt-test");
  auto events = run(a, {chunk::TextDelta{"Hel"}, chunk::TextDelta{"lo"}, chunk::ToolCallStart{"c1", "lookup", std::nullopt},
                        chunk::ToolCallDelta{"c1", "{\"q\":"}, chunk::ToolCallDelta{"c1", "1}"}, chunk::ToolCallEnd{"c1"},
                        chunk::Finish{10, 5, ChunkFinishReason::ToolCalls}});
  // The tool call is closed by its own end chunk (8 and 9), while the text item stays open until
  // the finish (10 and 11), even though it was opened first.
  EXPECT_EQ(names(events), (std::vector<std::string>{
                               "ResponseCreated:0", "ResponseInProgress:1", "OutputItemAdded:2", "OutputTextDelta:3", "OutputTextDelta:4",
                               "OutputItemAdded:5", "FunctionCallArgumentsDelta:6", "FunctionCallArgumentsDelta:7",
                               "FunctionCallArgumentsDone:8", "OutputItemDone:9", "OutputTextDone:10", "OutputItemDone:11",
                               "ResponseCompleted:12", "Done"}));
  EXPECT_EQ(std::get<ev::FunctionCallArgumentsDoneEvent>(events[8]).arguments, "{\"q\":1}");
  EXPECT_EQ(std::get<ev::OutputTextDoneEvent>(events[10]).text, "Hello");
  // The snapshot lists items by when they were opened, not closed: the message is output[0] and
  // the call output[1].
  const auto& done = std::get<ev::ResponseCompletedEvent>(events[12]).response;
  EXPECT_EQ(done.status, ev::OutputStatus::Completed);
  EXPECT_EQ(done.model, "gpt-test");
  EXPECT_TRUE(done.completed_at);
  ASSERT_EQ(done.output.size(), 2u);
  const auto& msg = std::get<ev::OutputMessage>(done.output[0]);
  EXPECT_EQ(msg.content.at(0).text, "Hello");
  EXPECT_EQ(std::get<ev::OutputFunctionCall>(done.output[1]).arguments, "{\"q\":1}");
  // The total is derived from the finish chunk: 10 + 5 = 15.
  EXPECT_EQ(done.usage, (ev::ResponseUsage{10, 5, 15, std::nullopt, std::nullopt}));
  // Ids: "resp_" + 32 hex digits and so on, fresh per adapter.
  EXPECT_EQ(done.id.size(), 37u);
  // With the same 32 digits, 36 and 35 leave prefixes of four and three characters.
  EXPECT_EQ(msg.id.size(), 36u);
  EXPECT_EQ(std::get<ev::OutputFunctionCall>(done.output[1]).id.size(), 35u);
  EXPECT_NE(ResponseEventAdapter("m").id(), a.id());
  // Over: later chunks give nothing.
  EXPECT_TRUE(a.ingest(chunk::TextDelta{"late"}).empty());
}

TEST(ResponseEventAdapter, EndsAndEdgeCases) {
  {
    ResponseEventAdapter a("m");
    // A finish without any content opens no item, so the completed event directly follows the
    // start events.
    EXPECT_EQ(names(run(a, {chunk::Finish{0, 0, ChunkFinishReason::Stop}})),
              (std::vector<std::string>{"ResponseCreated:0", "ResponseInProgress:1", "ResponseCompleted:2", "Done"}));
  }
  {
    ResponseEventAdapter a("m");
    auto events = run(a, {chunk::Error{"boom"}});
    EXPECT_EQ(names(events), (std::vector<std::string>{"ResponseCreated:0", "ResponseInProgress:1", "ResponseFailed:2", "Error:3", "Done"}));
    const auto& failed = std::get<ev::ResponseFailedEvent>(events[2]).response;
    EXPECT_EQ(failed.status, ev::OutputStatus::Failed);
    // Usage arrives with a finish chunk, and an error ends the response without one; the
    // completion time is set all the same.
    EXPECT_FALSE(failed.usage);
    EXPECT_TRUE(failed.completed_at);
    EXPECT_EQ(std::get<ev::StreamErrorEvent>(events[3]).error, (ev::StreamErrorDetail{"boom", "inference_error"}));
  }
  {
    ResponseEventAdapter a("m");
    // The first two chunks open nothing. The delta for "never" opens a call without a start chunk,
    // and ending the unknown "zzz" or ending "never" twice gives no event. A delta after the end
    // is still passed on as event 6, but the call is not closed again at the finish.
    auto events = run(a, {chunk::TextDelta{""}, chunk::ToolCallDelta{"c", ""}, chunk::ToolCallDelta{"never", "x"}, chunk::ToolCallEnd{"zzz"},
                          chunk::ToolCallEnd{"never"}, chunk::ToolCallEnd{"never"}, chunk::ToolCallDelta{"never", "y"},
                          chunk::Finish{5000000000ull, 1, ChunkFinishReason::MaxTokens}});
    EXPECT_EQ(names(events), (std::vector<std::string>{"ResponseCreated:0", "ResponseInProgress:1", "OutputItemAdded:2", "FunctionCallArgumentsDelta:3",
                                                       "FunctionCallArgumentsDone:4", "OutputItemDone:5", "FunctionCallArgumentsDelta:6",
                                                       "ResponseIncomplete:7", "Done"}));
    EXPECT_EQ(std::get<ev::OutputFunctionCall>(std::get<ev::OutputItemAddedEvent>(events[2]).item).name, "");
    const auto& snap = std::get<ev::ResponseIncompleteEvent>(events[7]).response;
    EXPECT_EQ(snap.incomplete_details, (ev::IncompleteDetails{"max_output_tokens"}));
    // 5000000000 does not fit in 32 bits and is held at the largest value, 4294967295. Adding the
    // one output token to the total must not wrap round to 0 either.
    EXPECT_EQ(snap.usage->input_tokens, 4294967295u);
    EXPECT_EQ(snap.usage->total_tokens, 4294967295u);
  }
  {
    // Calls left open at the end close in call-id order; the snapshot lists by output index.
    ResponseEventAdapter a("m");
    // The second start for "a" fills in the name and metadata of the call already open instead of
    // adding another, so "b", "a" and the text have output indexes 0, 1 and 2.
    auto events = run(a, {chunk::ToolCallStart{"b", "fb", std::nullopt}, chunk::ToolCallStart{"a", "", std::nullopt},
                          chunk::ToolCallStart{"a", "fa", JsonValue{"{\"k\":1}"}}, chunk::TextDelta{"t"},
                          chunk::Finish{1, 1, ChunkFinishReason::ContentFilter}});
    std::vector<std::string> order;
    for (const auto& e : events)
      if (auto* d = std::get_if<ev::OutputItemDoneEvent>(&e)) order.push_back(std::to_string(d->output_index));
    // The message closes first (2), then call "a" (1) before call "b" (0).
    EXPECT_EQ(order, (std::vector<std::string>{"2", "1", "0"}));
    // Done is the last event, so the final snapshot sits one before it.
    const auto& snap = std::get<ev::ResponseIncompleteEvent>(events[events.size() - 2]).response;
    EXPECT_EQ(snap.incomplete_details->reason, "content_filter");
    const auto& call_a = std::get<ev::OutputFunctionCall>(snap.output[1]);
    EXPECT_EQ(call_a.call_id, "a");
    EXPECT_EQ(call_a.name, "fa");
    EXPECT_EQ(call_a.metadata, (JsonValue{"{\"k\":1}"}));
    EXPECT_TRUE(std::holds_alternative<ev::OutputMessage>(snap.output[2]));
  }
  {
    // Empty call ids each make their own call.
    ResponseEventAdapter a("m");
    // The start's generated id is not remembered under the empty one, so the delta that follows
    // opens a second call.
    auto events = run(a, {chunk::ToolCallStart{"", "x", std::nullopt}, chunk::ToolCallDelta{"", "1"}});
    EXPECT_EQ(names(events), (std::vector<std::string>{"ResponseCreated:0", "ResponseInProgress:1", "OutputItemAdded:2", "OutputItemAdded:3",
                                                       "FunctionCallArgumentsDelta:4"}));
    const auto& first = std::get<ev::OutputFunctionCall>(std::get<ev::OutputItemAddedEvent>(events[2]).item);
    // The prefix "call_" has 5 characters, which leaves 32 for the generated part.
    EXPECT_EQ(first.call_id.size(), 37u);
    EXPECT_TRUE(first.call_id.starts_with("call_"));
  }
}

}  // namespace

}  // namespace core_inference_test
