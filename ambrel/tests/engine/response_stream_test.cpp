// The streaming task over hand-made deltas.
#include <gtest/gtest.h>
#include <set>
#include <thread>

#include "ambrel/engine/response_stream.hpp"

using namespace ambrel::client::responses;
using ambrel::ipc::ResponseDelta;
using ambrel::ipc::ResponseStateEvent;
using namespace std::chrono_literals;

namespace {

// Checks the event sequence that stream_response_events makes from engine deltas, along with the
// final snapshot. Most tests build deltas by hand and pass them through one helper, which queues
// them, closes the delta channel, runs the task on the calling thread and then drains the event
// channel. In these runs a stream opens with created and in-progress events and ends with a
// terminal event and Done, so tests index from both ends. The dropped-reader test needs a real
// thread instead, because it must act while the task is running.
ResponseStateEvent se(const char* type, const char* item, uint32_t index, std::string delta = "",
                      const char* identifier = "", std::optional<RawJson> value = std::nullopt) {
  return ResponseStateEvent{type, item, index, identifier, std::move(delta), std::move(value)};
}

// Feeds the deltas (then closes the channel unless `keep_open`) and collects every event.
std::vector<ResponseEvent> run(std::vector<ResponseDelta> deltas) {
  auto [dtx, drx] = base::make_channel<ResponseDelta>();
  for (auto& d : deltas) dtx.try_send(std::move(d));
  // Dropping the sender has to come before the call below. The task runs on this same thread, so
  // nobody could close the channel later, and a list without a final delta would leave it waiting.
  dtx.reset();
  // Nothing reads events until the task returns, so this channel has to hold a whole stream.
  auto [etx, erx] = base::make_channel<ResponseEvent>(256);
  stream_response_events("resp_1", "model", std::move(drx), std::move(etx));
  std::vector<ResponseEvent> out;
  while (auto e = erx.try_recv()) out.push_back(std::move(*e));
  return out;
}

std::vector<std::string> names(const std::vector<ResponseEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.emplace_back(event_name(e));
  return out;
}

ResponseDelta final_delta(std::optional<std::string> reason = std::nullopt) {
  ResponseDelta d;
  d.is_final_delta = true;
  // The reason stays unset by default, which the task treats as a normal completion.
  d.finish_reason = std::move(reason);
  return d;
}

}  // namespace

TEST(ResponseStream, ClosingAtOnceWithoutFinalFails) {
  const auto events = run({});
  EXPECT_EQ(names(events), (std::vector<std::string>{"ResponseCreated", "ResponseInProgress", "ResponseFailed", "Error", "Done"}));
  EXPECT_EQ(std::get<StreamErrorEvent>(events[3]).error.message, "Engine stream ended without a final delta");
  // The error event takes part in the numbering: created is 0, in progress 1, failed 2, error 3.
  EXPECT_EQ(std::get<StreamErrorEvent>(events[3]).sequence_number, 3u);
}

TEST(ResponseStream, FinalAtOnceCompletesWithEmptyOutput) {
  const auto events = run({final_delta()});
  // The list is asserted, not just expected, because the lines below index into it and std::get
  // throws on another type.
  ASSERT_EQ(names(events), (std::vector<std::string>{"ResponseCreated", "ResponseInProgress", "ResponseCompleted", "Done"}));
  const auto& done = std::get<ResponseCompletedEvent>(events[2]);
  EXPECT_EQ(done.sequence_number, 2u);
  EXPECT_TRUE(done.response.output.empty());
  EXPECT_TRUE(done.response.completed_at.has_value());
  // No delta reported token counts, so usage is absent and not a set of zeros.
  EXPECT_FALSE(done.response.usage.has_value());
  // The created event holds a snapshot from the start of the stream, which later completion does
  // not change.
  EXPECT_EQ(std::get<ResponseCreatedEvent>(events[0]).response.status, OutputStatus::InProgress);
}

TEST(ResponseStream, ErrorDeltaDropsItsStateEventsAndFails) {
  ResponseDelta d;
  d.error = "boom";
  d.state_events = {se("item_started", "message", 0)};
  // The channel closes right after this delta, yet the message checked below is the delta's own
  // "boom", not the one for a missing final delta.
  const auto events = run({d});
  EXPECT_EQ(names(events), (std::vector<std::string>{"ResponseCreated", "ResponseInProgress", "ResponseFailed", "Error", "Done"}));
  const auto& failed = std::get<ResponseFailedEvent>(events[2]);
  EXPECT_EQ(failed.response.status, OutputStatus::Failed);
  EXPECT_FALSE(failed.response.completed_at.has_value());
  EXPECT_EQ(std::get<StreamErrorEvent>(events[3]).error, (StreamErrorDetail{"boom", "inference_error"}));
}

TEST(ResponseStream, FinishReasons) {
  // Reasons match without regard to case, and both max_tokens and max_output_tokens become
  // max_output_tokens. A plain stop or no reason at all means completed, not incomplete.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"length", "max_output_tokens"}, {"MAX_TOKENS", "max_output_tokens"}, {"Max_Output_Tokens", "max_output_tokens"},
      {"content_filter", "content_filter"}, {"stop", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& [reason, details] : cases) {
    const auto events = run({final_delta(reason)});
    // Done is last, so the terminal event is the one before it.
    const auto& terminal = events[events.size() - 2];
    if (details) {
      ASSERT_TRUE(std::holds_alternative<ResponseIncompleteEvent>(terminal)) << reason.value_or("none");
      EXPECT_EQ(std::get<ResponseIncompleteEvent>(terminal).response.incomplete_details->reason, *details);
    } else {
      EXPECT_TRUE(std::holds_alternative<ResponseCompletedEvent>(terminal));
    }
  }
  // An earlier finish reason still counts at the end.
  ResponseDelta early;
  early.finish_reason = "length";
  // The final delta has no reason of its own, and that must not clear the "length" seen earlier.
  const auto events = run({early, final_delta()});
  EXPECT_TRUE(std::holds_alternative<ResponseIncompleteEvent>(events[events.size() - 2]));
}

TEST(ResponseStream, MessageReasoningAndToolCallItems) {
  ResponseDelta a;
  // The output index ties events to an item. Index 1 starts with an empty type and goes on as
  // "message"; both count as message text, so "Hel" and "lo" join to "Hello".
  a.state_events = {se("item_started", "reasoning", 0), se("content_delta", "reasoning", 0, "think"),
                    se("item_completed", "reasoning", 0), se("item_started", "", 1), se("content_delta", "", 1, "Hel"),
                    se("content_delta", "message", 1, "lo")};
  a.prompt_token_count = 5;
  a.generation_len = 2;
  ResponseDelta b;
  // The function name is the part of the identifier after "tool_call:", here "get". Argument
  // pieces are passed on as they come and joined only in the snapshot, so a single piece need not
  // be valid JSON.
  b.state_events = {se("item_started", "tool_call", 2, "", "tool_call:get"),
                    se("content_delta", "tool_call", 2, "{\"a\"", "arguments"),
                    se("content_delta", "tool_call", 2, ":1}", "arguments"),
                    se("item_completed", "tool_call", 2, "", "tool_call:get")};
  b.generation_len = 1;  // totals never go down
  b.cached_token_count = 3;
  const auto events = run({a, b, final_delta()});
  EXPECT_EQ(names(events),
            (std::vector<std::string>{"ResponseCreated", "ResponseInProgress", "OutputItemAdded", "ContentPartAdded",
                                      "ReasoningDelta", "ReasoningDone", "OutputItemDone", "OutputItemAdded",
                                      "ContentPartAdded", "OutputTextDelta", "OutputTextDelta", "OutputItemAdded",
                                      "FunctionCallArgumentsDelta", "FunctionCallArgumentsDelta", "OutputItemDone",
                                      // the message was never completed: closed before the terminal event
                                      "OutputTextDone", "ContentPartDone", "OutputItemDone", "ResponseCompleted", "Done"}));
  // Numbers run from 0 without gaps. The loop stops one short because the last event, Done, is
  // left out of the numbering check.
  for (size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(sequence_number(events[i]), i);
  const auto& snap = std::get<ResponseCompletedEvent>(events[events.size() - 2]).response;
  ASSERT_EQ(snap.output.size(), 3u);
  EXPECT_EQ(std::get<OutputReasoning>(snap.output[0]).content.at(0).text, "think");
  EXPECT_EQ(std::get<OutputMessage>(snap.output[1]).content.at(0).text, "Hello");
  // No item_completed came for this message; closing it at the end of the stream also marks it
  // completed.
  EXPECT_EQ(std::get<OutputMessage>(snap.output[1]).status, OutputStatus::Completed);
  const auto& call = std::get<OutputFunctionCall>(snap.output[2]);
  EXPECT_EQ(call.name, "get");
  EXPECT_EQ(call.arguments, "{\"a\":1}");
  EXPECT_EQ(call.id.substr(0, 3), "fc_");
  EXPECT_EQ(call.call_id.size(), 5u + 22u);
  // Prompt 5 plus output 2 gives 7. The later generation_len of 1 does not lower the 2, and the
  // cached count of 3 arrives only with the second delta.
  EXPECT_EQ(snap.usage, (ResponseUsage{5, 2, 7, InputTokensDetails{3}, std::nullopt}));
}

TEST(ResponseStream, SplitCharacterHeldUntilComplete) {
  ResponseDelta a, b, c;
  // E2 82 are the first two bytes of the three-byte character E2 82 AC. Only "a" can go out now;
  // the rest waits for AC in the next delta.
  a.state_events = {se("item_started", "message", 0), se("content_delta", "message", 0, "a\xE2\x82")};
  b.state_events = {se("content_delta", "message", 0, "\xAC")};
  c.state_events = {se("content_delta", "message", 0, "\xF0\x9D")};  // never completed
  const auto events = run({a, b, c, final_delta()});
  std::vector<std::string> deltas;
  for (const auto& e : events)
    if (const auto* d = std::get_if<OutputTextDeltaEvent>(&e)) deltas.push_back(d->delta);
  // The stray tail is flushed before the done events so the deltas add up to the text.
  EXPECT_EQ(deltas, (std::vector<std::string>{"a", "\xE2\x82\xAC", "\xF0\x9D"}));
}

TEST(ResponseStream, DroppedReaderEndsTheTask) {
  auto [dtx, drx] = base::make_channel<ResponseDelta>();
  auto [etx, erx] = base::make_channel<ResponseEvent>(256);
  // Default arguments do not apply when a function is started through std::thread, so
  // StreamOptions is passed explicitly.
  std::thread task(stream_response_events, "r", "m", std::move(drx), std::move(etx), StreamOptions{});
  // Waiting for a first event shows that the task is running before its reader goes away.
  ASSERT_TRUE(erx.recv(5s).has_value());
  erx.reset();
  ResponseDelta d;
  d.state_events = {se("item_started", "message", 0)};
  dtx.try_send(d);  // the task fails its next send and ends, even though the engine goes on
  task.join();
  // The task owned the delta receiver, so its end closes that channel, which is how the sending
  // side learns of it. Checking before the join would race with the task.
  EXPECT_FALSE(dtx.is_open());
}

// Each event is decided by the type it carries and its own kind; the item keeps the shape it was
// made with.
TEST(ResponseStream, EventsFollowTheirOwnTypeAndKind) {
  struct Case {
    const char* name;
    std::vector<ResponseStateEvent> state_events;
    std::vector<std::string> events;  // between ResponseInProgress and the terminal event
    std::vector<std::string> output;  // each output item as written in the final snapshot
  };
  // In the first case no item_started came, so the item appears without OutputItemAdded. The
  // untyped "a" makes it a message; "b" streams as reasoning but is still added to the message
  // text, giving "ab". In the last case the custom type streams no text events, and the final
  // value replaces "draft" as JSON text.
  const Case cases[] = {
      {"an untyped item that goes on as reasoning streams reasoning",
       {se("content_delta", "", 0, "a"), se("content_delta", "reasoning", 0, "b"), se("item_completed", "reasoning", 0)},
       {"OutputTextDelta", "ReasoningDelta", "ReasoningDone", "OutputItemDone"},
       {R"({"type":"message","id":"*","status":"completed","role":"assistant","content":[{"type":"output_text","text":"ab","annotations":[],"logprobs":[]}]})"}},
      {"an event of another kind makes no item",
       {se("item_updated", "message", 0, "x"), se("item_failed", "reasoning", 1)},
       {},
       {}},
      {"a final value replaces the text of an item of another type",
       {se("item_started", "custom", 0), se("content_delta", "custom", 0, "draft"),
        se("item_completed", "custom", 0, "", "", RawJson{R"({"k":1})"})},
       {"OutputItemAdded", "OutputItemDone"},
       {R"({"type":"message","id":"*","status":"completed","role":"assistant","content":[{"type":"output_text","text":"{\"k\":1}","annotations":[],"logprobs":[]}]})"}},
  };
  for (const auto& c : cases) {
    ResponseDelta d;
    d.state_events = c.state_events;
    const auto events = run({d, final_delta()});
    std::vector<std::string> got = names(events);
    // Guards the iterator range below, which cuts two names from each end and would be invalid on
    // a shorter list.
    ASSERT_GE(got.size(), 4u) << c.name;
    EXPECT_EQ(std::vector<std::string>(got.begin() + 2, got.end() - 2), c.events) << c.name;
    const auto& snap = std::get<ResponseCompletedEvent>(events[events.size() - 2]).response;
    std::vector<std::string> output;
    for (const auto& item : snap.output) {
      std::string text = to_json_text(item);
      // Six is the length of the searched key with its opening quote, so id points at the first
      // character of the value. Ids are replaced by a star to allow comparison with fixed text.
      const auto id = text.find(R"("id":")") + 6;
      text.replace(id, text.find('"', id) - id, "*");
      output.push_back(text);
    }
    EXPECT_EQ(output, c.output) << c.name;
    // Every event of one item names the same item.
    std::set<std::string> ids;
    for (const auto& e : events) {
      if (const auto* t = std::get_if<OutputTextDeltaEvent>(&e)) ids.insert(t->item_id);
      if (const auto* r = std::get_if<ReasoningDeltaEvent>(&e)) ids.insert(r->item_id);
      if (const auto* r = std::get_if<ReasoningDoneEvent>(&e)) ids.insert(r->item_id);
    }
    // The bound is at most one, not exactly one, because some cases emit none of these three event
    // types.
    EXPECT_LE(ids.size(), 1u) << c.name;
  }
}
