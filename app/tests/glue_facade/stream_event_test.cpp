// Stream events: the short forms, and the translator fed with what the core writes (its recorded
// event texts of a streamed request and of a party agent's turn).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Services/Glue/Core/GlueService.h"
#include "Services/Glue/Core/StreamEvent.h"

namespace {

using namespace kivo::GlueService;

// Routes the glue's log sink into `lines` for the length of one test, so a test can check the
// printed lines as strictly as the decoded events.
class StreamEvents : public ::testing::Test {
 protected:
  // The sink holds a bare `this`, so it may stay installed only as long as the fixture lives.
  void SetUp() override { setLogSink([this](const std::string& line) { lines.push_back(line); }); }
  // Replaces the sink with an empty function. Without this, a line logged after the test would be
  // pushed into a destroyed fixture.
  void TearDown() override { setLogSink({}); }
  // Hands over the lines gathered since the last call and leaves the vector empty, so a table row
  // is compared with its own lines and not with those of earlier rows.
  std::vector<std::string> take() { return std::exchange(lines, {}); }
  std::vector<std::string> lines;
};

// Reads a recorded file from the directory named by the KIVO_GLUE_GOLDEN_DIR macro, one event text
// per line, skipping empty lines. A file that cannot be opened gives an empty vector and no error
// here; the size check or the event comparison in the calling test fails instead.
std::vector<std::string> goldenLines(const char* name) {
  std::ifstream in(std::filesystem::path(KIVO_GLUE_GOLDEN_DIR) / name);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// Builders for expected events, which keep the table rows short. `error` defaults to not
// retryable, which is also what decoding must give when the field is missing or is no boolean.
StreamEvent delta(std::string t) { return {stream::Delta{std::move(t)}}; }
StreamEvent done(uint64_t in, uint64_t out, FinishReason r) { return {stream::Done{in, out, r}}; }
StreamEvent error(std::string m, bool retry = false) { return {stream::Error{std::move(m), retry}}; }

// Decoding has three outcomes here: an event in silence, an event with warnings, or no event and
// one line with the reason. A bad token count only warns and reads as 0, while a missing `text`,
// `id`, `name` or `input_json` refuses the whole event.
TEST_F(StreamEvents, ShortFormsDecodeWithTheirLines) {
  const std::string noType = "[StreamEvent] decode failed: missing 'type' field";
  const std::string structure = "[StreamEvent] decode failed: invalid JSON structure";
  // Type names are matched by case except that "Error" reads like "error"; "Delta" is refused. A
  // missing finish reason and the unlisted "content_filter" both become `stop`. The count
  // 9223372036854775808 is one more than a signed 64-bit integer holds, so it must be read as
  // unsigned to come through unchanged.
  const struct {
    std::string text;
    // Empty when the text must be refused.
    std::optional<StreamEvent> event;
    // The exact lines in the order printed; an empty list demands silence, so an extra warning
    // fails the row.
    std::vector<std::string> lines;
  } cases[] = {
      {R"({"type":"delta","text":"Hi"})", delta("Hi"), {}},
      {R"({"type":"tool_use_start","id":"c","name":"f"})", StreamEvent{stream::ToolUseStart{"c", "f"}}, {}},
      {R"({"type":"tool_use_delta","id":"c","input_json":"{\"a\""})", StreamEvent{stream::ToolUseDelta{"c", "{\"a\""}}, {}},
      {R"({"type":"tool_use_end","id":"c"})", StreamEvent{stream::ToolUseEnd{"c"}}, {}},
      {R"({"type":"done","input_tokens":12,"output_tokens":34})", done(12, 34, FinishReason::stop), {}},
      {R"({"type":"done","output_tokens":-1,"finish_reason":"tool_use"})", done(0, 0, FinishReason::toolUse),
       {"[StreamEvent] warning: Done event missing or invalid 'input_tokens'",
        "[StreamEvent] warning: Done event missing or invalid 'output_tokens'"}},
      {R"({"type":"done","input_tokens":1,"output_tokens":2,"finish_reason":"content_filter"})", done(1, 2, FinishReason::stop), {}},
      {R"({"type":"done","input_tokens":9223372036854775808,"output_tokens":2.5,"finish_reason":"length"})",
       done(9223372036854775808ull, 0, FinishReason::length),
       {"[StreamEvent] warning: Done event missing or invalid 'output_tokens'"}},
      {R"({"type":"error"})", error("Unknown error"), {}},
      {R"({"type":"error","message":"m","retryable":true})", error("m", true), {}},
      {R"({"type":"error","error":{"message":"Inference client not initialized","type":"inference_error"}})",
       error("Inference client not initialized"), {}},
      {R"({"type":"Error","message":7,"retryable":"yes"})", error("Unknown error"), {}},
      {R"({"type":"Delta","text":"x"})", std::nullopt, {"[StreamEvent] decode failed: unknown type 'Delta'"}},
      {R"({"type":"delta"})", std::nullopt, {"[StreamEvent] decode failed: Delta missing 'text'"}},
      {R"({"type":"tool_use_start","id":"c"})", std::nullopt, {"[StreamEvent] decode failed: ToolUseStart missing 'id' or 'name'"}},
      {R"({"type":"tool_use_delta","id":"c"})", std::nullopt, {"[StreamEvent] decode failed: ToolUseDelta missing 'id' or 'input_json'"}},
      {R"({"type":"tool_use_end"})", std::nullopt, {"[StreamEvent] decode failed: ToolUseEnd missing 'id'"}},
      {R"({"type":5})", std::nullopt, {noType}},
      {"{}", std::nullopt, {noType}},
      {R"("Done")", std::nullopt, {structure}},
      {"[1]", std::nullopt, {structure}},
      {"not json", std::nullopt, {structure}},
      {"{\"type\":\"delta\",\"text\":\"\xff\"}", std::nullopt, {"[StreamEvent] decode failed: invalid UTF-8 in JSON"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StreamEvent::decode(c.text), c.event) << c.text;
    // Must run for each row, also to clear the lines before the next text is decoded.
    EXPECT_EQ(take(), c.lines) << c.text;
  }
  // The wire spelling has an underscore that the enumerator's name lacks, so the two must not be
  // derived from each other.
  EXPECT_EQ(rawValue(FinishReason::toolUse), "tool_use");
}

// The core's recorded events of a streamed request: one delta, done with the usage, then the end.
TEST_F(StreamEvents, TranslatorReadsTheCoresStream) {
  const auto texts = goldenLines("inference_stream.jsonl");
  // Stops at once if the recording is missing or has changed length; with no texts the loop below
  // would check nothing.
  ASSERT_EQ(texts.size(), 6u);
  // One translator has to see the whole stream in order, because it keeps state from one text to
  // the next, such as which call an item id belongs to.
  InferenceEventTranslator translator;
  std::vector<StreamEvent> events;
  for (size_t i = 0; i < texts.size(); ++i) {
    auto step = translator.translate(texts[i]);
    events.insert(events.end(), step.events.begin(), step.events.end());
    // Only the last text may end the stream: with six texts, `ended` must be false for indexes 0
    // to 4 and true for 5. The `done` event with the usage therefore does not end it by itself.
    EXPECT_EQ(step.ended, i + 1 == texts.size()) << texts[i];
  }
  // Six texts give just two events, so the others must translate to nothing.
  EXPECT_EQ(events, (std::vector<StreamEvent>{delta("ok"), done(3, 5, FinishReason::stop)}));
  // Kinds that give no event must also be passed over without a line.
  EXPECT_TRUE(take().empty());
}

// A party agent's turn: its inference events give the same stream events, the text deltas in order.
TEST_F(StreamEvents, TranslatorReadsAPartyAgentsTurn) {
  InferenceEventTranslator translator;
  std::vector<StreamEvent> events;
  for (const auto& text : goldenLines("party_round_agent.jsonl")) {
    auto event = PartyEvent::decode(text);
    // The pointer taken from the event below needs a decoded event, so a text that fails to decode
    // stops the test and is shown.
    ASSERT_TRUE(event) << text;
    // Gives null for the other kinds of party event, which are skipped; only inference events
    // carry parts of the stream.
    if (const auto* inference = event->as<party::Inference>()) {
      // This overload takes the already decoded inference event instead of a text, and must lead
      // to the same stream events.
      auto step = translator.translate(*inference);
      // None of the recorded inference events ends the stream, not even the one that gives `done`;
      // the end is tried separately below.
      EXPECT_FALSE(step.ended);
      events.insert(events.end(), step.events.begin(), step.events.end());
    }
  }
  EXPECT_EQ(events, (std::vector<StreamEvent>{delta("hello"), delta(" there"), done(3, 5, FinishReason::stop)}));
  // The bare "Done" of a turn arrives as an empty event and ends it.
  EXPECT_TRUE(translator.translate(*PartyEvent::decode(R"({"type":"inference","agent_id":"a","event":"Done"})")->as<party::Inference>()).ended);
}

// Runs each row's texts through a translator and compares three things: all events joined
// together, the index of the text that ended the stream, and the printed lines. Malformed input
// and unknown kinds must not end the stream, while an error must.
TEST_F(StreamEvents, TranslatorTable) {
  // The item id "fc_1" and the call id "call_9" differ on purpose: later argument events name only
  // the item, yet the stream events must carry "call_9". A translator that passed the item id
  // through would fail.
  const std::string call =
      R"({"OutputItemAdded":{"sequence_number":1,"output_index":0,"item":{"type":"function_call","id":"fc_1","call_id":"call_9","name":"lookup","arguments":"","status":"in_progress"}}})";
  // With an empty `call_id` the item id "fc_2" has to serve as the call's id in the start and end
  // events.
  const std::string callNoId =
      R"({"OutputItemAdded":{"sequence_number":1,"output_index":1,"item":{"type":"function_call","id":"fc_2","call_id":"","name":"other","arguments":""}}})";
  // A fragment without outer braces, spliced into a response object by the rows that use it. Those
  // rows expect 7 and 9 in `done`; the total of 16 is not carried over.
  const std::string usage = R"("usage":{"input_tokens":7,"output_tokens":9,"total_tokens":16})";
  // The finish reason depends on more than the response's status. A completed response gives
  // `toolUse` if a call was streamed, even with an empty output, or if its output holds a call. An
  // incomplete one gives `length` for "max_output_tokens" and `stop` for "content_filter". Without
  // usage both counts are 0.
  const struct {
    std::string name;
    // Fed in this order to one translator; an argument event for an item not seen before keeps the
    // id it came with, as "unknown" shows.
    std::vector<std::string> texts;
    // Argument text must come out exactly once. For item "p" the delta brought {"a" and the
    // finished item holds {"a":1}, so only :1} is still sent before the end event. When both an
    // arguments-done and an item-done event arrive, as for "call_9", the call still ends once.
    std::vector<StreamEvent> events;
    // In the first row seven texts end at index 6, the bare "Done", although the completed
    // response at index 5 has already given the `done` event. An index of 0 means the first text
    // ended the stream.
    size_t endsAt;  // index of the text that ended the stream; texts.size() when none did
    // Defaults to empty, so a row that leaves it out demands that nothing is printed.
    std::vector<std::string> lines = {};
  } cases[] = {
      {"a tool call, its item id mapped to the call's id",
       {call, R"({"FunctionCallArgumentsDelta":{"sequence_number":2,"item_id":"fc_1","output_index":0,"delta":"{\"q\":"}})",
        R"({"FunctionCallArgumentsDelta":{"sequence_number":3,"item_id":"fc_1","output_index":0,"delta":"1}"}})",
        R"({"FunctionCallArgumentsDone":{"sequence_number":4,"item_id":"fc_1","output_index":0,"arguments":"{\"q\":1}"}})",
        R"({"OutputItemDone":{"sequence_number":5,"output_index":0,"item":{"type":"function_call","id":"fc_1","call_id":"call_9","name":"lookup","arguments":"{\"q\":1}","status":"completed"}}})",
        R"({"ResponseCompleted":{"sequence_number":6,"response":{"id":"r","status":"completed","output":[],)" + usage + "}}}",
        R"("Done")"},
       {StreamEvent{stream::ToolUseStart{"call_9", "lookup"}}, StreamEvent{stream::ToolUseDelta{"call_9", "{\"q\":"}},
        StreamEvent{stream::ToolUseDelta{"call_9", "1}"}}, StreamEvent{stream::ToolUseEnd{"call_9"}},
        done(7, 9, FinishReason::toolUse)},
       6},
      {"a call without a call id keeps its item id; a call in the output alone means tool use",
       {callNoId, R"({"FunctionCallArgumentsDone":{"item_id":"fc_2","arguments":""}})",
        R"({"FunctionCallArgumentsDelta":{"item_id":"unknown","delta":"x"}})"},
       {StreamEvent{stream::ToolUseStart{"fc_2", "other"}}, StreamEvent{stream::ToolUseEnd{"fc_2"}},
        StreamEvent{stream::ToolUseDelta{"unknown", "x"}}},
       3},
      {"calls sent whole in their items, or partly as deltas: what is missing comes with the item's end",
       {R"({"OutputItemAdded":{"item":{"type":"function_call","id":"w","call_id":"cw","name":"f","arguments":"{}"}}})",
        R"({"OutputItemDone":{"item":{"type":"function_call","id":"w","call_id":"cw","name":"f","arguments":"{}"}}})",
        R"({"OutputItemDone":{"item":{"type":"function_call","id":"d","call_id":"cd","name":"g","arguments":"[1]"}}})",
        R"({"OutputItemAdded":{"item":{"type":"function_call","id":"p","call_id":"cp","name":"h","arguments":""}}})",
        R"({"FunctionCallArgumentsDelta":{"item_id":"p","delta":"{\"a\""}})",
        R"({"OutputItemDone":{"item":{"type":"function_call","id":"p","call_id":"cp","name":"h","arguments":"{\"a\":1}"}}})"},
       {StreamEvent{stream::ToolUseStart{"cw", "f"}}, StreamEvent{stream::ToolUseDelta{"cw", "{}"}}, StreamEvent{stream::ToolUseEnd{"cw"}},
        StreamEvent{stream::ToolUseStart{"cd", "g"}}, StreamEvent{stream::ToolUseDelta{"cd", "[1]"}}, StreamEvent{stream::ToolUseEnd{"cd"}},
        StreamEvent{stream::ToolUseStart{"cp", "h"}}, StreamEvent{stream::ToolUseDelta{"cp", "{\"a\""}},
        StreamEvent{stream::ToolUseDelta{"cp", ":1}"}}, StreamEvent{stream::ToolUseEnd{"cp"}}},
       6},
      {"a response cut at the token limit",
       {R"({"ResponseIncomplete":{"response":{"status":"incomplete","incomplete_details":{"reason":"max_output_tokens"},)" + usage + "}}}"},
       {done(7, 9, FinishReason::length)},
       1},
      {"cut for another reason; completed with a call output but none streamed; no usage",
       {R"({"ResponseIncomplete":{"response":{"incomplete_details":{"reason":"content_filter"}}}})",
        R"({"ResponseCompleted":{"response":{"output":[{"type":"message"},{"type":"function_call"}]}}})"},
       {done(0, 0, FinishReason::stop), done(0, 0, FinishReason::toolUse)},
       2},
      {"the core's error event ends the stream; nothing after it counts",
       {R"({"OutputTextDelta":{"delta":"a"}})", R"({"type":"error","error":{"message":"Cancelled","type":"inference_error"}})"},
       {delta("a"), error("Cancelled")},
       1},
      {"a refusal streamed in the message's place reads as its text",
       {R"({"RefusalDelta":{"sequence_number":2,"item_id":"m","output_index":0,"content_index":0,"delta":"I can't"}})",
        R"({"RefusalDone":{"sequence_number":3,"item_id":"m","output_index":0,"content_index":0,"refusal":"I can't"}})"},
       {delta("I can't")},
       2},
      {"an error response event",
       {R"({"Error":{"sequence_number":3,"error":{"message":"overloaded","type":"inference_error"}}})"}, {error("overloaded")}, 0},
      {"a failed response", {R"({"ResponseFailed":{"response":{"status":"failed"}}})"}, {error("Response failed")}, 0},
      {"the short forms still read; a short done does not end the stream",
       {R"({"type":"delta","text":"x"})", R"({"type":"done","input_tokens":1,"output_tokens":1})", R"({"type":"Error","message":"m"})"},
       {delta("x"), done(1, 1, FinishReason::stop), error("m")},
       2},
      {"other kinds give nothing, silently",
       {R"({"ResponseCreated":{"response":{}}})", R"({"ReasoningDelta":{"delta":"hmm"}})",
        R"({"OutputItemAdded":{"item":{"type":"message","id":"m"}}})", R"({"SomethingNew":[1]})"},
       {},
       4},
      {"malformed events of the kinds read are printed and skipped",
       {R"({"OutputTextDelta":{"item_id":"m"}})", R"({"OutputTextDelta":"x"})", R"({"a":1,"b":2})", "[]"},
       {},
       4,
       {"[StreamEvent] decode failed: OutputTextDelta missing 'delta'",
        "[StreamEvent] decode failed: OutputTextDelta missing 'delta'",
        "[StreamEvent] decode failed: missing 'type' field", "[StreamEvent] decode failed: invalid JSON structure"}},
  };
  for (const auto& c : cases) {
    // Made anew for each row, so that item ids and calls seen in one row cannot change the ids or
    // the finish reason of the next.
    InferenceEventTranslator translator;
    std::vector<StreamEvent> events;
    // The number of texts is no valid index, so it can stand for "not ended".
    size_t endsAt = c.texts.size();
    // Feeding does not stop at an end, so an event given by a later text would still show up in
    // the comparison.
    for (size_t i = 0; i < c.texts.size(); ++i) {
      auto step = translator.translate(c.texts[i]);
      events.insert(events.end(), step.events.begin(), step.events.end());
      // Keeps the first end only: once `endsAt` has moved off the number of texts, later ends
      // leave it alone.
      if (step.ended && endsAt == c.texts.size()) endsAt = i;
    }
    EXPECT_EQ(events, c.events) << c.name;
    EXPECT_EQ(endsAt, c.endsAt) << c.name;
    // Checked last, after all texts of the row, and clears the lines for the next one.
    EXPECT_EQ(take(), c.lines) << c.name;
  }
}

}  // namespace
