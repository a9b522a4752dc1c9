/*
 * Checks how response events, snapshots and output items are turned into JSON and read back. The
 * write tests compare exact text, so they fix key order, escaping and which empty fields are left
 * out. The read tests feed JSON to the readers and compare either the record, in part by writing
 * it out again, or the exact error message. The two directions meet in round trips, where a
 * snapshot that was written must read back equal. None of the tests needs an engine or a
 * connection.
 */
#include "ambrel/engine/response_events.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace ambrel::client::responses;
using nlohmann::json;

namespace {

// Sets only the fields that are always written. The optional ones stay empty, so tests can add
// them one at a time and see the effect in the text.
ResponseSnapshot bare_snapshot() {
  ResponseSnapshot s;
  s.id = "resp_1";
  s.object = "response";
  s.created_at = 1700000000;
  s.status = OutputStatus::InProgress;
  s.model = "m";
  return s;
}

}  // namespace

// An event is written as an object whose single key names its kind and whose value holds the
// fields. Done has no fields and becomes a plain JSON string, quotes included.
TEST(ResponseEventsWrite, DoneIsBareStringOthersOneKeyObject) {
  EXPECT_EQ(to_json_text(ResponseEvent(Done{})), "\"Done\"");
  // An empty output list is still written as [], while completed_at, incomplete_details and usage
  // disappear when they are not set.
  EXPECT_EQ(to_json_text(ResponseEvent(ResponseCreatedEvent{0, bare_snapshot()})),
            R"({"ResponseCreated":{"sequence_number":0,"response":{"id":"resp_1","object":"response","created_at":1700000000,"status":"in_progress","model":"m","output":[]}}})");
  EXPECT_EQ(to_json_text(ResponseEvent(StreamErrorEvent{3, {"boom", "inference_error"}})),
            R"({"Error":{"sequence_number":3,"error":{"message":"boom","type":"inference_error"}}})");
}

// Fills in each optional part of the snapshot to fix its place in the text: completed_at follows
// created_at, incomplete_details follows status, and usage comes last. The quotes and the line
// break in the message text must come out escaped.
TEST(ResponseEventsWrite, SnapshotWithEverything) {
  ResponseSnapshot s = bare_snapshot();
  s.completed_at = 1700000005;
  s.status = OutputStatus::Incomplete;
  s.incomplete_details = IncompleteDetails{"max_output_tokens"};
  s.usage = ResponseUsage{3, 4, 7, InputTokensDetails{1}, OutputTokensDetails{2}};
  s.output.push_back(OutputMessage{"message", "msg_1", OutputStatus::Completed, "assistant",
                                   {OutputTextContent{"output_text", "hi \"x\"\n", {}, {}}}});
  EXPECT_EQ(to_json_text(s),
            R"({"id":"resp_1","object":"response","created_at":1700000000,"completed_at":1700000005,"status":"incomplete",)"
            R"("incomplete_details":{"reason":"max_output_tokens"},"model":"m","output":[{"type":"message","id":"msg_1",)"
            R"("status":"completed","role":"assistant","content":[{"type":"output_text","text":"hi \"x\"\n","annotations":[],"logprobs":[]}]}],)"
            R"("usage":{"input_tokens":3,"output_tokens":4,"total_tokens":7,"input_tokens_details":{"cached_tokens":1},"output_tokens_details":{"reasoning_tokens":2}}})");
}

TEST(ResponseEventsWrite, RecordsAndOmissions) {
  struct Case {
    std::string got;
    std::string want;
  };
  // The arguments are a string that happens to contain JSON, so they are written quoted and
  // escaped.
  OutputFunctionCall fc{"function_call", "fc_1", "call_1", "f", "{\"a\":1}", std::nullopt, OutputStatus::Completed};
  OutputFunctionCall fcm = fc;
  // Raw JSON goes into the output as it stands, without quotes, unlike the arguments. In fc the
  // field is not set and its key is left out altogether.
  fcm.metadata = RawJson{R"({"k":[1,2]})"};
  OutputReasoning r{"reasoning", "reasoning_1", OutputStatus::InProgress, {{"summary_text", "s"}}, {{"reasoning_text", "t"}}, std::nullopt};
  OutputReasoning re = r;
  re.encrypted_content = "enc";
  const Case cases[] = {
      {to_json_text(ResponseUsage{1, 2, 3, std::nullopt, std::nullopt}), R"({"input_tokens":1,"output_tokens":2,"total_tokens":3})"},
      {to_json_text(ResponseOutputItem(fc)),
       R"({"type":"function_call","id":"fc_1","call_id":"call_1","name":"f","arguments":"{\"a\":1}","status":"completed"})"},
      {to_json_text(ResponseOutputItem(fcm)),
       R"({"type":"function_call","id":"fc_1","call_id":"call_1","name":"f","arguments":"{\"a\":1}","metadata":{"k":[1,2]},"status":"completed"})"},
      {to_json_text(ResponseOutputItem(r)),
       R"({"type":"reasoning","id":"reasoning_1","status":"in_progress","summary":[{"type":"summary_text","text":"s"}],"content":[{"type":"reasoning_text","text":"t"}]})"},
      {to_json_text(ResponseOutputItem(re)),
       R"({"type":"reasoning","id":"reasoning_1","status":"in_progress","summary":[{"type":"summary_text","text":"s"}],"content":[{"type":"reasoning_text","text":"t"}],"encrypted_content":"enc"})"},
      {to_json_text(ResponseContentPart(OutputTextContent{"output_text", "", {}, {}})),
       R"({"OutputText":{"type":"output_text","text":"","annotations":[],"logprobs":[]}})"},
      {to_json_text(ResponseContentPart(ReasoningContent{"reasoning_text", "x"})), R"({"Reasoning":{"type":"reasoning_text","text":"x"}})"},
      {to_json_text(ResponseEvent(OutputTextDeltaEvent{5, "msg_1", 0, 0, "é\x01", {}})),
       R"({"OutputTextDelta":{"sequence_number":5,"item_id":"msg_1","output_index":0,"content_index":0,"delta":"é\u0001","logprobs":[]}})"},
      {to_json_text(ResponseEvent(FunctionCallArgumentsDoneEvent{6, "fc_1", 2, "{}"})),
       R"({"FunctionCallArgumentsDone":{"sequence_number":6,"item_id":"fc_1","output_index":2,"arguments":"{}"}})"},
      {to_json_text(ResponseEvent(ReasoningSummaryTextDeltaEvent{7, "r", 1, 4, "d"})),
       R"({"ReasoningSummaryTextDelta":{"sequence_number":7,"item_id":"r","output_index":1,"summary_index":4,"delta":"d"}})"},
      {to_json_text(ResponseEvent(ContentPartDoneEvent{8, "msg_1", 0, 1, ReasoningContent{"reasoning_text", "t"}})),
       R"({"ContentPartDone":{"sequence_number":8,"item_id":"msg_1","output_index":0,"content_index":1,"part":{"Reasoning":{"type":"reasoning_text","text":"t"}}}})"},
      {to_json_text(ResponseEvent(OutputItemAddedEvent{9, 0, OutputMessage{"message", "msg_1", OutputStatus::InProgress, "assistant", {}}})),
       R"({"OutputItemAdded":{"sequence_number":9,"output_index":0,"item":{"type":"message","id":"msg_1","status":"in_progress","role":"assistant","content":[]}}})"},
      {to_json_text(ResponseEvent(OutputTextDoneEvent{2, "m", 1, 3, "t", {RawJson{"{}"}}})),
       R"({"OutputTextDone":{"sequence_number":2,"item_id":"m","output_index":1,"content_index":3,"text":"t","logprobs":[{}]}})"},
      {to_json_text(ResponseEvent(FunctionCallArgumentsDeltaEvent{3, "fc", 0, "{\"a"})),
       R"({"FunctionCallArgumentsDelta":{"sequence_number":3,"item_id":"fc","output_index":0,"delta":"{\"a"}})"},
      {to_json_text(ResponseEvent(ReasoningDoneEvent{4, "r", 2, 1, "t"})),
       R"({"ReasoningDone":{"sequence_number":4,"item_id":"r","output_index":2,"content_index":1,"text":"t"}})"},
      {to_json_text(ResponseEvent(ReasoningSummaryTextDoneEvent{5, "r", 2, 0, "s"})),
       R"({"ReasoningSummaryTextDone":{"sequence_number":5,"item_id":"r","output_index":2,"summary_index":0,"text":"s"}})"},
      {to_json_text(ResponseEvent(RefusalDoneEvent{6, "m", 0, 0, "No."})),
       R"({"RefusalDone":{"sequence_number":6,"item_id":"m","output_index":0,"content_index":0,"refusal":"No."}})"},
      // Invalid UTF-8 is written as U+FFFD rather than failing.
      {to_json_text(ResponseEvent(ReasoningDeltaEvent{1, "r", 0, 0, std::string("a\xE2\x82", 3)})),
       R"({"ReasoningDelta":{"sequence_number":1,"item_id":"r","output_index":0,"content_index":0,"delta":"a��"}})"},
  };
  // A mismatch does not stop the loop, so one run shows each case that differs.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ResponseEventsWrite, EveryEventIsValidJsonWithItsName) {
  // The sequence numbers run from 1 to 12, all different and none of them 0, so a number that is
  // left out or taken from another field does not pass by chance. Several records are left at
  // their defaults, which must still give valid JSON.
  const ResponseEvent events[] = {
      ResponseInProgressEvent{1, bare_snapshot()}, ResponseCompletedEvent{2, bare_snapshot()},
      ResponseFailedEvent{3, bare_snapshot()},     ResponseIncompleteEvent{4, bare_snapshot()},
      OutputItemDoneEvent{5, 0, OutputReasoning{}}, ContentPartAddedEvent{6, "i", 0, 0, OutputTextContent{}},
      OutputTextDoneEvent{7, "i", 0, 0, "t", {}},  FunctionCallArgumentsDeltaEvent{8, "i", 0, "d"},
      ReasoningDoneEvent{9, "i", 0, 0, "t"},       ReasoningSummaryTextDoneEvent{10, "i", 0, 0, "t"},
      RefusalDeltaEvent{11, "i", 0, 0, "n"},       RefusalDoneEvent{12, "i", 0, 0, "no"}};
  for (const auto& e : events) {
    const json j = json::parse(to_json_text(e));
    ASSERT_TRUE(j.is_object());
    ASSERT_EQ(j.size(), 1u);
    // The key in the JSON and event_name() have to agree, so a renamed event must change in both
    // places.
    EXPECT_EQ(j.begin().key(), event_name(e));
    // The dereference needs an event that carries a number. Done is kept out of the list for that
    // reason and checked below.
    EXPECT_EQ(j.begin().value()["sequence_number"], *sequence_number(e));
  }
  // As a JSON value this is the string itself; the extra quotes appear only in the text form.
  EXPECT_EQ(to_json_value(ResponseEvent(Done{})), "Done");
}

// An output item is read by its fields and not by its "type": it becomes the first of message,
// function call and reasoning whose required fields fit. Reasoning needs little more than a type
// and an id, so it also catches incomplete messages and calls, and fields it does not know are
// lost.
TEST(ResponseEventsRead, OutputItemAttempts) {
  struct Case {
    const char* input;
    int want_index;  // -1: error
    const char* want;  // the written form of the result, or the error
  };
  // A function call without status shows the fallback: it fails as a call, then fits as reasoning,
  // which keeps type and id, sets status to completed and drops call_id, name and arguments. An
  // unknown status such as "done" fits none of the three and gives the error. A null metadata
  // counts as not set. In the array form the fields are taken by position, so all seven must be
  // there in the written order.
  const Case cases[] = {
      {R"({"type":"message","id":"m","status":"completed","role":"assistant","content":[{"type":"output_text","text":"a"}]})", 0,
       R"({"type":"message","id":"m","status":"completed","role":"assistant","content":[{"type":"output_text","text":"a","annotations":[],"logprobs":[]}]})"},
      // no role/content/call fields: reasoning, whatever its type says
      {R"({"type":"message","id":"x","status":"in_progress"})", 2,
       R"({"type":"message","id":"x","status":"in_progress","summary":[],"content":[]})"},
      // a message without status reads as reasoning with its parts' type and text
      {R"({"type":"message","id":"m","role":"assistant","content":[{"type":"output_text","text":"a","annotations":[]}]})", 2,
       R"({"type":"message","id":"m","status":"completed","summary":[],"content":[{"type":"output_text","text":"a"}]})"},
      // a part without text fails the whole read
      {R"({"type":"message","id":"m","role":"assistant","content":[{"type":"refusal","refusal":"no"}]})", -1,
       "data did not match any variant of untagged enum ResponseOutputItem"},
      // a message with its status holds a refusal part (ResponseOutputRefusal), written back as it came
      {R"({"type":"message","id":"m","status":"completed","role":"assistant","content":[{"type":"refusal","refusal":"no"}]})", 0,
       R"({"type":"message","id":"m","status":"completed","role":"assistant","content":[{"type":"refusal","refusal":"no"}]})"},
      {R"({"type":"x","id":"i"})", 2, R"({"type":"x","id":"i","status":"completed","summary":[],"content":[]})"},
      {R"({"type":"x"})", -1, "data did not match any variant of untagged enum ResponseOutputItem"},
      {R"({"type":"function_call","id":"f","call_id":"c","name":"n","arguments":"{}","metadata":null,"status":"completed"})", 1,
       R"({"type":"function_call","id":"f","call_id":"c","name":"n","arguments":"{}","status":"completed"})"},
      {R"({"type":"function_call","id":"f","call_id":"c","name":"n","arguments":"{}"})", 2,
       R"({"type":"function_call","id":"f","status":"completed","summary":[],"content":[]})"},
      {R"({"type":"message","id":"m","status":"done","role":"assistant","content":[]})", -1,
       "data did not match any variant of untagged enum ResponseOutputItem"},
      {R"({"type":"reasoning","id":"r","encrypted_content":null,"summary":[{"type":"summary_text","text":"s"}]})", 2,
       R"({"type":"reasoning","id":"r","status":"completed","summary":[{"type":"summary_text","text":"s"}],"content":[]})"},
      // array form of a function call
      {R"(["function_call","f","c","n","{}",{"m":1},"failed"])", 1,
       R"({"type":"function_call","id":"f","call_id":"c","name":"n","arguments":"{}","metadata":{"m":1},"status":"failed"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = read_output_item(json::parse(c.input));
    if (c.want_index < 0) {
      ASSERT_FALSE(r.has_value());
      // The message is the same whichever field was wrong, because it stands for the failure of
      // all three attempts.
      EXPECT_EQ(r.error().message, c.want);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      // The text alone would not settle which record was chosen, since a reasoning item can carry
      // "message" as its type.
      EXPECT_EQ(static_cast<int>(r->index()), c.want_index);
      // Writing the result out again makes the filled-in defaults visible, such as the empty
      // annotations and logprobs.
      EXPECT_EQ(to_json_text(*r), c.want);
    }
  }
}

TEST(ResponseEventsRead, SnapshotUsageAndErrors) {
  // A null usage reads as not set, and the unknown key "extra" is ignored instead of failing the
  // read.
  auto s = read_snapshot(json::parse(
      R"({"id":"r","object":"response","created_at":5,"status":"completed","model":"m","output":[],"usage":null,"extra":1})"));
  ASSERT_TRUE(s.has_value()) << s.error().message;
  EXPECT_FALSE(s->usage.has_value());
  EXPECT_FALSE(s->completed_at.has_value());

  // The null input details and the filled output details sit in one usage record, which shows that
  // each is read independently. The output item has just a type and an id, so it becomes a
  // reasoning item with defaults.
  auto full = read_snapshot(json::parse(
      R"({"id":"r","object":"response","created_at":5,"completed_at":9,"status":"incomplete","incomplete_details":{"reason":"x"},"model":"m","output":[{"type":"r","id":"i"}],"usage":{"input_tokens":1,"output_tokens":2,"total_tokens":3,"input_tokens_details":null,"output_tokens_details":{"reasoning_tokens":4}}})"));
  ASSERT_TRUE(full.has_value()) << full.error().message;
  EXPECT_EQ(full->usage->output_tokens_details->reasoning_tokens, 4u);
  EXPECT_FALSE(full->usage->input_tokens_details.has_value());
  // Written form reads back to the same record.
  auto again = read_snapshot(json::parse(to_json_text(*full)));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *full);

  // Times are signed: one before 1970 reads and writes back unchanged.
  const std::string before_1970 =
      R"({"id":"r","object":"response","created_at":-86400,"completed_at":-1,"status":"completed","model":"m","output":[]})";
  // This input is already in written form, with the same key order and no nulls, so here the text
  // itself must come back unchanged.
  auto old = read_snapshot(json::parse(before_1970));
  ASSERT_TRUE(old.has_value()) << old.error().message;
  EXPECT_EQ(old->created_at, -86400);
  EXPECT_EQ(old->completed_at, -1);
  EXPECT_EQ(to_json_text(*old), before_1970);

  struct Case {
    const char* input;
    const char* error;
  };
  // The large created_at is one more than 9223372036854775807, the highest signed 64-bit value,
  // and must be refused instead of wrapping to a negative time. The array has ten entries for a
  // record of nine fields. In {"id":7} the wrong type is reported and not the many missing fields.
  // Values quoted in a message are escaped, so the line break in "5\n" appears as a backslash and
  // an n, and 2.0 keeps its decimal so that it reads as a float.
  const Case errors[] = {
      {R"({"id":"r","object":"response","created_at":5,"status":"completed","model":"m"})", "missing field `output`"},
      {R"({"id":"r","object":"response","created_at":5,"status":"done","model":"m","output":[]})",
       "unknown variant `done`, expected one of `completed`, `incomplete`, `in_progress`, `failed`"},
      {R"({"id":"r","object":"response","created_at":5,"status":"completed","model":"m","output":[],"usage":{"input_tokens":1,"output_tokens":2}})",
       "missing field `total_tokens`"},
      {R"({"id":"r","object":"response","created_at":9223372036854775808,"status":"completed","model":"m","output":[]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"(["r","response",5,null,"completed",null,"m",[],null,1])", "invalid length 10, expected struct ResponseSnapshot with 9 elements"},
      {R"({"id":7})", "invalid type: integer `7`, expected a string"},
      {R"({"id":2.0})", "invalid type: floating point `2.0`, expected a string"},
      {R"({"id":"r","object":"response","created_at":"5\n"})", "invalid type: string \"5\\n\", expected i64"},
  };
  // The full message is compared, so changing the wording or the order of the checks in the reader
  // breaks these cases.
  for (const auto& c : errors) {
    auto r = read_snapshot(json::parse(c.input));
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error().message, c.error);
  }
}

// A content part is an object with exactly one key, OutputText or Reasoning, which selects the
// type of the value under it. The "type" inside plays no part in that choice: the value "t" is no
// obstacle.
TEST(ResponseEventsRead, ContentParts) {
  auto ok = read_content_part_added(json::parse(
      R"({"sequence_number":1,"item_id":"m","output_index":0,"content_index":2,"part":{"OutputText":{"type":"output_text","text":"a"}}})"));
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  // The index is 2 and not 0, so a reader that ignored it and left a default would be caught.
  EXPECT_EQ(ok->content_index, 2u);
  EXPECT_TRUE(std::holds_alternative<OutputTextContent>(ok->part));

  // The same shape without content_index must fail. The index has no default, unlike the status of
  // a reasoning item.
  auto done = read_content_part_done(json::parse(R"({"sequence_number":1,"item_id":"m","output_index":0,"part":{"Reasoning":{"type":"t","text":"a"}}})"));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().message, "missing field `content_index`");

  // A provider's own part object (several keys) is not a content part.
  EXPECT_FALSE(read_content_part(json::parse(R"({"type":"output_text","text":"a","annotations":[]})")).has_value());
  // A refusal is accepted inside a message's content but not as a part here, and the error lists
  // the two names that are.
  auto bad = read_content_part(json::parse(R"({"Refusal":{"type":"t","text":"a"}})"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "unknown variant `Refusal`, expected `OutputText` or `Reasoning`");
  // The value under the key may also be an array, with type first and text second.
  auto r = read_content_part(json::parse(R"({"Reasoning":["reasoning_text","x"]})"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(std::get<ReasoningContent>(*r).text, "x");
}
