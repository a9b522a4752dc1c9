/*
 * Checks how one InferenceRequest becomes the JSON body of four provider wire formats, and how
 * their stream events are read back. worked_example gives the body tests the same conversation, so
 * the formats can be compared field by field; bodies are compared as exact strings, so key order
 * counts. Three of the readers give ProviderChunk items, while the Responses reader gives numbered
 * response events directly. The readers carry tool ids, token counts or a sequence number from one
 * event to the next, so calls that share such state must keep their order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/text.hpp"
#include "core/inference/cloud/formats.hpp"

namespace core_inference_test {

namespace {

using namespace kivo::inference;
namespace ev = ambrel::client::responses;

// Builds a conversation that touches the main block kinds: a user's text and image, an assistant's
// text and tool call, and the tool's result. The result comes in a user message and is tied to its
// call by the id "I", which the builders need to find the call again.
InferenceRequest worked_example(ApiFormat format) {
  ModelId model{format, "M", std::nullopt, std::nullopt, std::nullopt};
  Message user{Role::User, std::nullopt, {TextBlock{"A"}, ImageBlock{ImageBase64{"image/png", "B"}}}};
  Message assistant{Role::Assistant, std::nullopt, {TextBlock{"C"}, ToolUseBlock{"I", "T", JsonValue{R"({"q":1})"}, std::nullopt}}};
  Message result{Role::User, std::nullopt, {ToolResultBlock{"I", "R", false}}};
  auto r = InferenceRequest::make(model, {user, assistant, result})
               .with_tools({Tool{"T", "D", JsonValue{R"({"type":"object"})"}}})
               .with_tool_choice(ToolChoice::automatic());
  r.system = "S";
  r.max_tokens = 1024;
  // 0.5 is exact in binary, so it prints the same whether a format writes it as float or double;
  // 0.7 below does not.
  r.temperature = 0.5f;
  return r;
}

TEST(ChatCompletionsFormat, Bodies) {
  // The system text becomes the first message, and the result a message of its own with role
  // "tool". The call's input is sent as a string holding JSON, hence the escaped quotes, while the
  // tool's schema is sent as an object.
  EXPECT_EQ(chat_completions::build_request(worked_example(ApiFormat::ChatCompletions)),
            R"({"model":"M","messages":[{"role":"system","content":"S"},{"role":"user","content":[{"type":"text","text":"A"},)"
            R"({"type":"image_url","image_url":{"url":"data:image/png;base64,B"}}]},{"role":"assistant","content":"C","tool_calls":)"
            R"([{"id":"I","type":"function","function":{"name":"T","arguments":"{\"q\":1}"}}]},{"role":"tool","content":"R","tool_call_id":"I"}],)"
            R"("max_tokens":1024,"temperature":0.5,"tools":[{"type":"function","function":{"name":"T","description":"D","parameters":{"type":"object"}}}],)"
            R"("tool_choice":"auto","stream":true,"stream_options":{"include_usage":true}})");
  ModelId m{ApiFormat::ChatCompletions, "m", {}, {}, {}};
  // Four edge cases. A message without blocks keeps its role and name and has no content field. An
  // image alone still needs the array form. The third message starts with text and sends just
  // that, as a plain string. The fourth starts with a tool result and sends one "tool" message per
  // result, without its text.
  auto minimal = InferenceRequest::make(m, {Message{Role::User, "bob", {}}, Message{Role::User, {}, {ImageBlock{ImageUrl{"u"}}}},
                                            Message{Role::User, {}, {TextBlock{"t"}, ToolResultBlock{"x", "y", true}, ToolUseBlock{"i", "n", {}, {}}}},
                                            Message{Role::User, {}, {ToolResultBlock{"a", "1", false}, TextBlock{"dropped"}, ToolResultBlock{"b", "2", false}}}});
  // No max_tokens was set, so the default of 4096 is written.
  EXPECT_EQ(chat_completions::build_request(minimal),
            R"({"model":"m","messages":[{"role":"user","name":"bob"},{"role":"user","content":[{"type":"image_url","image_url":{"url":"u"}}]},)"
            R"({"role":"user","content":"t"},{"role":"tool","content":"1","tool_call_id":"a"},{"role":"tool","content":"2","tool_call_id":"b"}],)"
            R"("max_tokens":4096,"stream":true,"stream_options":{"include_usage":true}})");
  // JSON has no NaN, so that bias is written as null. An empty stop list is still sent as [],
  // which keeps it apart from a list that was not set.
  auto sampling = InferenceRequest::make(m, {}).with_logit_bias({{-5, NAN}, {7, 1.0}}).with_stop_sequences({}).with_tool_choice(ToolChoice::tool("f"));
  // The seed is written as a signed 64-bit number, so 2^63 comes out as -9223372036854775808.
  sampling.seed = 9223372036854775808ull;
  // Asking for top_logprobs also writes "logprobs":true, which the request doesn't set itself.
  sampling.top_logprobs = 3;
  // Written as the shortest text that fits the float, 0.7, not as its value widened to double.
  sampling.temperature = 0.7f;
  sampling.frequency_penalty = 1.0;
  // The bare schema is wrapped in a json_schema object under the fixed name "response".
  sampling.response_format = JsonValue{R"({"type":"object"})"};
  EXPECT_EQ(chat_completions::build_request(sampling),
            R"({"model":"m","messages":[],"max_tokens":4096,"temperature":0.7,"frequency_penalty":1.0,"stop":[],"seed":-9223372036854775808,)"
            R"("logit_bias":{"-5":null,"7":1.0},"logprobs":true,"top_logprobs":3,"response_format":{"type":"json_schema","json_schema":)"
            R"({"name":"response","schema":{"type":"object"}}},"tool_choice":{"type":"function","function":{"name":"f"}},"stream":true,)"
            R"("stream_options":{"include_usage":true}})");
}

TEST(ChatCompletionsFormat, Urls) {
  const std::string d = "https://api.example";
  // No base URL selects the default, and /v1 is put between base and path.
  EXPECT_EQ(chat_completions::openai_compatible_url(std::nullopt, "chat/completions", d), "https://api.example/v1/chat/completions");
  EXPECT_EQ(chat_completions::openai_compatible_url("https://h/", "chat/completions", d), "https://h/v1/chat/completions");
  // A base that already ends in a version segment, here v1 and below V1 or v2, gets no second one;
  // trailing slashes go before that is looked at.
  EXPECT_EQ(chat_completions::openai_compatible_url("https://h/v1/", "chat/completions", d), "https://h/v1/chat/completions");
  EXPECT_EQ(chat_completions::openai_compatible_url("https://h/a/b/v1", "models", d), "https://h/a/b/v1/models");
  EXPECT_EQ(chat_completions::openai_compatible_url("https://h/V1", "models", d), "https://h/V1/models");
  EXPECT_EQ(chat_completions::openai_compatible_url("https://h/v2", "models", d), "https://h/v2/models");
  // Trimming leaves an empty base, which still counts as given: the default host is not used for
  // it.
  EXPECT_EQ(chat_completions::openai_compatible_url("///", "models", d), "/v1/models");
  EXPECT_EQ(responses::openai_compatible_url("https://h/v1/", "responses", d), "https://h/v1/responses");
}

TEST(ChatCompletionsFormat, ReadsEvents) {
  // Later pieces of a call carry its index but not its id, so ids must live across the parse calls
  // below.
  chat_completions::ToolIds ids;
  auto parse = [&](std::string_view data) { return chat_completions::parse_sse_event_with_tool_ids("", data, ids); };
  EXPECT_TRUE(parse("[DONE]").empty());
  // The end marker is matched by exact case. This text goes to the JSON parser instead, which
  // accepts the bracket and stops at the "d" in column 2.
  auto bad = parse("[done]");
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_TRUE(bad[0].error().to_string().starts_with("Failed to parse stream: expected value at line 1 column 2")) << bad[0].error().to_string();
  // An error wins over choices in the same event: the content "x" is not what comes first.
  EXPECT_EQ(parse(R"({"error":{"message":"m"},"choices":[{"delta":{"content":"x"}}]})")[0].value(), ProviderChunk(chunk::Error{"m"}));
  EXPECT_EQ(parse(R"({"error":null})")[0].value(), ProviderChunk(chunk::Error{"Unknown error"}));
  EXPECT_TRUE(parse(R"({"choices":[{"delta":{"content":""}}]})").empty());
  // An event with usage and no choices still gives a finish, so token counts sent after the finish
  // reason are not lost.
  EXPECT_EQ(parse(R"({"choices":[],"usage":{"prompt_tokens":7,"completion_tokens":3}})")[0].value(), ProviderChunk(chunk::Finish{7, 3, ChunkFinishReason::Stop}));
  // Id, name and first arguments in one event give two chunks, the start and then a delta. This
  // also records call_a for index 0, which the next check needs.
  auto first = parse(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_a","function":{"name":"f","arguments":"{\"x\""}}]}}]})");
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].value(), ProviderChunk(chunk::ToolCallStart{"call_a", "f", std::nullopt}));
  EXPECT_EQ(parse(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":":1}"}}]}}]})")[0].value(),
            ProviderChunk(chunk::ToolCallDelta{"call_a", ":1}"}));
  // Index 2 was not announced, so its id is made from the index as call_2. Arguments sent as an
  // object instead of a string are turned into text with their key order kept, b before a.
  EXPECT_EQ(parse(R"({"choices":[{"delta":{"tool_calls":[{"index":2,"function":{"arguments":{"b":1,"a":2}}}]}}]})")[0].value(),
            ProviderChunk(chunk::ToolCallDelta{"call_2", R"({"b":1,"a":2})"}));
  EXPECT_EQ(parse(R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})")[0].value(), ProviderChunk(chunk::Finish{0, 0, ChunkFinishReason::ToolCalls}));
  // A negative count is read as 0, while the valid count beside it is kept.
  EXPECT_EQ(parse(R"({"choices":[{"delta":{},"finish_reason":"length"}],"usage":{"prompt_tokens":-1,"completion_tokens":2}})")[0].value(),
            ProviderChunk(chunk::Finish{0, 2, ChunkFinishReason::MaxTokens}));
  EXPECT_EQ(parse(R"({"choices":[{"delta":{},"finish_reason":"content_filter"}]})")[0].value(), ProviderChunk(chunk::Finish{0, 0, ChunkFinishReason::ContentFilter}));
}

// A refusal comes in "refusal" instead of "content" (OpenAI's API reference:
// ChatCompletionStreamResponseDelta.refusal in a stream, ChatCompletionResponseMessage.refusal in a
// whole answer): its words are the answer's text, and the finish after it is a refusal.
TEST(ChatCompletionsFormat, ARefusalIsReadAsTextAndEndsAsARefusal) {
  struct Case {
    std::string name;
    std::vector<std::string> events;
    std::vector<ProviderChunk> want;
  };
  // The first case opens with an empty refusal, which must give no text chunk. The second has
  // "message" in place of "delta" and brings the words and the finish in one event, so the text
  // has to come out before the finish.
  const std::vector<Case> cases = {
      {"streamed",
       {R"({"choices":[{"index":0,"delta":{"role":"assistant","content":null,"refusal":""},"finish_reason":null}]})",
        R"({"choices":[{"index":0,"delta":{"refusal":"I can't"},"finish_reason":null}]})", R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})",
        "[DONE]"},
       {chunk::TextDelta{"I can't"}, chunk::Finish{0, 0, ChunkFinishReason::Refusal}}},
      {"a whole message",
       {R"({"choices":[{"index":0,"message":{"role":"assistant","content":null,"refusal":"No."},"finish_reason":"stop"}]})", "[DONE]"},
       {chunk::TextDelta{"No."}, chunk::Finish{0, 0, ChunkFinishReason::Refusal}}},
      {"no refusal",
       {R"({"choices":[{"index":0,"delta":{"content":"Yes."},"finish_reason":null}]})", R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})",
        "[DONE]"},
       {chunk::TextDelta{"Yes."}, chunk::Finish{0, 0, ChunkFinishReason::Stop}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The state must be new for each case: it carries the fact that a refusal was seen over to the
    // later "stop" event. Shared, it could turn the finish of the "no refusal" case into a refusal
    // as well.
    chat_completions::StreamState state;
    std::vector<ChunkItem> out;
    for (const auto& e : c.events) chat_completions::parse_stream_event("", e, state, out);
    std::vector<ProviderChunk> got;
    // value() also makes the case fail if an item holds an error instead of a chunk.
    for (auto& item : out) got.push_back(item.value());
    EXPECT_EQ(got, c.want);
  }
}

TEST(ChatCompletionsFormat, ErrorBodies) {
  using P = std::pair<std::optional<std::string>, std::optional<std::string>>;
  EXPECT_EQ(chat_completions::parse_error_code_and_message(R"({"error":{"code":"insufficient_quota","message":"pay"}})"), P("insufficient_quota", "pay"));
  // The error may be a plain string, which is then the message and leaves no code.
  EXPECT_EQ(chat_completions::parse_error_code_and_message(R"({"error":"plain"})"), P(std::nullopt, "plain"));
  // Without an "error" field the top level is read. The code 5 is a number, not a string, and is
  // left out, while the message is still used.
  EXPECT_EQ(chat_completions::parse_error_code_and_message(R"({"code":5,"message":"m"})"), P(std::nullopt, "m"));
  EXPECT_EQ(chat_completions::parse_error_code_and_message("not json"), P());
  // A low credit balance counts here, but not in the Messages format's check of the same kind
  // further down.
  EXPECT_TRUE(chat_completions::has_quota_or_billing_message("Your credit balance is too low"));
  EXPECT_TRUE(chat_completions::has_quota_or_billing_message("BILLING hard limit"));
  EXPECT_FALSE(chat_completions::has_quota_or_billing_message("rate limit reached"));
}

TEST(ResponsesFormat, Bodies) {
  // The call and its result are items of "input" beside the messages, not parts of them, joined by
  // call_id. The system text goes into "instructions". Text is input_text from the user and
  // output_text, with an annotations list, from the assistant.
  EXPECT_EQ(responses::build_request(worked_example(ApiFormat::Responses)),
            R"({"model":"M","input":[{"type":"message","role":"user","content":[{"type":"input_text","text":"A"},)"
            R"({"type":"input_image","image_url":"data:image/png;base64,B"}]},)"
            R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"C","annotations":[]}]},)"
            R"({"type":"function_call","call_id":"I","name":"T","arguments":"{\"q\":1}"},{"type":"function_call_output","call_id":"I","output":"R"}],)"
            R"("stream":true,"instructions":"S","max_output_tokens":1024,"temperature":0.5,"tools":[{"type":"function","name":"T","description":"D",)"
            R"("parameters":{"type":"object"}}],"tool_choice":"auto"})");
  // A message without blocks vanishes together with its name, which leaves "input" empty, where
  // the chat format would send its role and name.
  auto r = InferenceRequest::make(ModelId{ApiFormat::Responses, "m", {}, {}, {}}, {Message{Role::User, "n", {}}}).with_tool_choice(ToolChoice::tool("X"));
  // This format widens the float to double, hence 0.699999988079071 in the body instead of 0.7.
  r.temperature = 0.7f;
  r.reasoning = true;
  r.reasoning_effort = "high";
  EXPECT_EQ(responses::build_request(r),
            R"({"model":"m","input":[],"stream":true,"max_output_tokens":4096,"temperature":0.699999988079071,"reasoning":{"effort":"high"},)"
            R"("tool_choice":{"type":"function","name":"X"}})");
}

TEST(ResponsesFormat, ReadsEventsWithItsOwnNumbering) {
  // The counter belongs to the caller and is passed to the reader by reference, so it runs on from
  // one call to the next.
  uint64_t seq = 0;
  auto one = [&](std::string_view event, std::string_view data) { return responses::parse_sse_event(event, data, seq); };
  EXPECT_TRUE(one("", "").empty());
  // The end marker becomes an event here, where the chat reader gives nothing for it.
  EXPECT_TRUE(std::holds_alternative<ev::Done>(one("", "[DONE]").at(0).value()));
  auto created = one("", R"({"type":"response.created","sequence_number":5,"response":{"id":"r","object":"response","created_at":1,"status":"in_progress","model":"m","output":[]}})");
  ASSERT_EQ(created.size(), 1u);
  // The provider's 5 is replaced by the reader's own 0.
  EXPECT_EQ(std::get<ev::ResponseCreatedEvent>(created[0].value()).sequence_number, 0u);
  // The data has no "type", so the event name from the stream says what it is.
  auto delta = one("response.output_text.delta", R"({"item_id":"i","output_index":0,"content_index":0,"delta":"hi"})");
  EXPECT_EQ(std::get<ev::OutputTextDeltaEvent>(delta.at(0).value()), (ev::OutputTextDeltaEvent{1, "i", 0, 0, "hi", {}}));
  // An event with a negative index is dropped, as is the incomplete refusal below. Neither takes a
  // number: after 0 and 1, the next good event still gets 2.
  EXPECT_TRUE(one("", R"({"type":"response.output_text.delta","output_index":-1,"content_index":0,"item_id":"i","delta":"x"})").empty());
  EXPECT_TRUE(one("", R"({"type":"response.refusal.delta"})").empty());
  // A refusal streamed in a message's place (ResponseRefusalDeltaEvent, ResponseRefusalDoneEvent).
  EXPECT_EQ(one("", R"({"type":"response.refusal.delta","item_id":"m","output_index":0,"content_index":0,"delta":"No"})").at(0).value(),
            ev::ResponseEvent(ev::RefusalDeltaEvent{2, "m", 0, 0, "No"}));
  EXPECT_EQ(one("", R"({"type":"response.refusal.done","item_id":"m","output_index":0,"content_index":0,"refusal":"No."})").at(0).value(),
            ev::ResponseEvent(ev::RefusalDoneEvent{3, "m", 0, 0, "No."}));
  // Restarts the count for the checks below. The incomplete completion takes no number,
  // content_part.added takes 2, the error with a message 3, the error known by its event name 4
  // and the added item 5.
  seq = 2;
  EXPECT_TRUE(one("", R"({"type":"response.completed","response":{"id":"r"}})").empty());
  EXPECT_TRUE(one("response.content_part.added", "[1]").empty());  // uses up number 2
  auto err = one("", R"({"type":"error","message":"slow down"})");
  EXPECT_EQ(std::get<ev::StreamErrorEvent>(err.at(0).value()), (ev::StreamErrorEvent{3, {"slow down", "error"}}));
  auto named = one("error", R"({})");
  // Empty data still gives an error event, with default text and type; the one above took both
  // from its data.
  EXPECT_EQ(std::get<ev::StreamErrorEvent>(named.at(0).value()).error, (ev::StreamErrorDetail{"Unknown error", "stream_error"}));
  auto item = one("", R"({"type":"response.output_item.added","output_index":1,"item":{"type":"function_call","id":"fc","call_id":"c","name":"f","arguments":"","status":"in_progress"}})");
  EXPECT_EQ(std::get<ev::OutputItemAddedEvent>(item.at(0).value()).sequence_number, 5u);
  // Broken JSON comes back as an error item, unlike the well-formed but incomplete events above,
  // which are dropped.
  EXPECT_FALSE(one("", "{").at(0).has_value());
}

TEST(MessagesFormat, Bodies) {
  auto r = worked_example(ApiFormat::Messages);
  // This body has no field for a speaker's name, so it goes in front of the text as "[Ana]: Hi".
  r.messages[0].name = "Ana";
  r.messages[0].content[0] = TextBlock{"Hi"};
  // Drops the text "C", so that the assistant message consists of a tool call alone.
  r.messages[1].content.erase(r.messages[1].content.begin());
  r.temperature = 0.7f;
  // Inserted last, because it shifts the indexes used above. System messages in the list are
  // dropped; the body's "system" comes from the request's own field, "S".
  r.messages.insert(r.messages.begin(), Message{Role::System, {}, {TextBlock{"dropped"}}});
  // The call's input is sent as an object here, not as a string. The result's error flag was false
  // and is left out; the next body shows it written when true.
  EXPECT_EQ(messages::build_request(r),
            R"({"model":"M","messages":[{"role":"user","content":[{"type":"text","text":"[Ana]: Hi"},{"type":"image","source":{"type":"base64",)"
            R"("media_type":"image/png","data":"B"}}]},{"role":"assistant","content":[{"type":"tool_use","id":"I","name":"T","input":{"q":1}}]},)"
            R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"I","content":"R"}]}],"system":"S","max_tokens":1024,"temperature":0.7,)"
            R"("tools":[{"name":"T","description":"D","input_schema":{"type":"object"}}],"tool_choice":{"type":"auto"},"stream":true})");
  // The name goes in front of the first text alone: "[Bo]: A", then plain "B".
  auto m = InferenceRequest::make(ModelId{ApiFormat::Messages, "c", {}, {}, {}},
                                  {Message{Role::Assistant, "Bo", {TextBlock{"A"}, TextBlock{"B"}}}, Message{Role::User, {}, {ToolResultBlock{"i", "e", true}}}})
               .with_tool_choice(ToolChoice::required());
  // A required tool call is spelled "any" in this format.
  EXPECT_EQ(messages::build_request(m),
            R"({"model":"c","messages":[{"role":"assistant","content":[{"type":"text","text":"[Bo]: A"},{"type":"text","text":"B"}]},)"
            R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"i","content":"e","is_error":true}]}],"max_tokens":4096,)"
            R"("tool_choice":{"type":"any"},"stream":true})");
}

TEST(MessagesFormat, ReadsEventsAndErrors) {
  messages::StreamState st;
  auto p = [&](std::string_view e, std::string_view d) { return messages::parse_sse_event(e, d, st); };
  // Gives no chunk, but the state keeps the 25 input tokens for the finish below. The early output
  // count of 1 is replaced there by 57.
  EXPECT_TRUE(p("message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":25,"output_tokens":1}}})").empty());
  // No block was opened at index 3, so the id is made from the index.
  EXPECT_EQ(p("", R"({"type":"content_block_delta","index":3,"delta":{"type":"input_json_delta","partial_json":"{"}})")[0].value(),
            ProviderChunk(chunk::ToolCallDelta{"tool_3", "{"}));
  EXPECT_EQ(p("", R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t1","name":"f"}})")[0].value(),
            ProviderChunk(chunk::ToolCallStart{"t1", "f", std::nullopt}));
  // Opens a second call while the first is still open, so that the checks below show ids being
  // found by block index and not by the latest start.
  EXPECT_EQ(p("", R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"t2","name":"g"}})").size(), 1u);
  EXPECT_EQ(p("", R"({"type":"content_block_stop","index":1})")[0].value(), ProviderChunk(chunk::ToolCallEnd{"t1"}));
  // The first stop forgot the block, so a repeated one gives no second end chunk.
  EXPECT_TRUE(p("", R"({"type":"content_block_stop","index":1})").empty());
  EXPECT_EQ(p("", R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"x"}})")[0].value(),
            ProviderChunk(chunk::ToolCallDelta{"t2", "x"}));
  EXPECT_EQ(p("", R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"},"usage":{"output_tokens":57}})")[0].value(),
            ProviderChunk(chunk::Finish{25, 57, ChunkFinishReason::MaxTokens}));
  // The stop reasons of Anthropic's StopReason (anthropic-sdk-python types/stop_reason.py).
  for (const auto& [reason, kind] : std::vector<std::pair<std::string, ChunkFinishReason>>{
           {"end_turn", ChunkFinishReason::Stop}, {"stop_sequence", ChunkFinishReason::Stop}, {"pause_turn", ChunkFinishReason::Stop},
           {"tool_use", ChunkFinishReason::ToolCalls}, {"refusal", ChunkFinishReason::Refusal},
           {"model_context_window_exceeded", ChunkFinishReason::ContextWindow}})
    EXPECT_EQ(std::get<chunk::Finish>(*p("", R"({"type":"message_delta","delta":{"stop_reason":")" + reason + R"("},"usage":{"output_tokens":1}})")[0]).reason,
              kind)
        << reason;
  EXPECT_EQ(p("error", R"({"type":"error"})")[0].value(), ProviderChunk(chunk::Error{"The provider reported an error: Unknown error"}));
  // The event name takes precedence over the type in the data: a ping is ignored even if its data
  // looks like an error.
  EXPECT_TRUE(p("ping", R"({"type":"error","error":{"message":"x"}})").empty());
  EXPECT_TRUE(p("", "[DONE]").empty());
  EXPECT_FALSE(p("", "{")[0].has_value());
  // The nested message is preferred to the one at the top level.
  EXPECT_EQ(messages::parse_error_message(R"({"error":{"message":"inner"},"message":"outer"})"), "inner");
  EXPECT_EQ(messages::parse_error_message("nope"), std::nullopt);
  EXPECT_TRUE(messages::has_billing_or_quota_message("QUOTA exceeded"));
  // The same idea as the chat format's check, but with a narrower set of words: a credit balance
  // doesn't count here.
  EXPECT_FALSE(messages::has_billing_or_quota_message("credit balance too low"));
}

TEST(GenerateContentFormat, Bodies) {
  auto r = worked_example(ApiFormat::GenerateContent);
  r.messages[0].name = "Ana";
  r.messages[0].content[0] = TextBlock{"Hi"};
  // The last field is the provider's own data for the call. Its thoughtSignature must come back
  // beside functionCall, not inside it, as the body below shows.
  r.messages[1].content = {ToolUseBlock{"I", "T", JsonValue{R"({"q":1})"}, JsonValue{R"({"thoughtSignature":"sig"})"}}};
  r.temperature.reset();
  (*r.tools)[0].input_schema = JsonValue{R"({"additionalProperties":false,"type":"object","properties":{"q":{"type":"number","additionalProperties":true}},"required":["q"]})"};
  // Naming one tool becomes mode ANY with a list of allowed names that holds just this tool.
  r.tool_choice = ToolChoice::tool("T");
  // A result block holds the id "I" but no tool name, so "T" in functionResponse has to be found
  // through the earlier call. Removing additionalProperties moves the schema's last key into its
  // place: type, properties, required come out as required, type, properties.
  EXPECT_EQ(generate_content::build_request(r),
            R"({"contents":[{"role":"user","parts":[{"text":"[Ana]: Hi"},{"inlineData":{"mimeType":"image/png","data":"B"}}]},)"
            R"({"role":"model","parts":[{"functionCall":{"name":"T","args":{"q":1}},"thoughtSignature":"sig"}]},)"
            R"({"role":"user","parts":[{"functionResponse":{"name":"T","response":{"result":"R"}}}]}],)"
            R"("systemInstruction":{"role":"user","parts":[{"text":"S"}]},"tools":[{"functionDeclarations":[{"name":"T","description":"D",)"
            R"("parameters":{"required":["q"],"type":"object","properties":{"q":{"type":"number"}}}}]}],)"
            R"("toolConfig":{"functionCallingConfig":{"mode":"ANY","allowedFunctionNames":["T"]}},"generationConfig":{"maxOutputTokens":1024}})");
  EXPECT_EQ((*r.tools)[0].input_schema.text.find("additionalProperties"), 2u);  // the request itself is unchanged
  // The message without blocks, the system message and the empty text all disappear, so one
  // content with one part is left.
  auto only = InferenceRequest::make(ModelId{ApiFormat::GenerateContent, "g", {}, {}, {}},
                                     {Message{Role::User, {}, {}}, Message{Role::System, {}, {TextBlock{"x"}}},
                                      Message{Role::User, {}, {TextBlock{""}, ImageBlock{ImageUrl{"http://a/b.png"}}}}});
  EXPECT_EQ(generate_content::build_request(only),
            R"({"contents":[{"role":"user","parts":[{"fileData":{"mimeType":"image/jpeg","fileUri":"http://a/b.png"}}]}],)"
            R"("generationConfig":{"maxOutputTokens":4096}})");
  // The cleaning goes down into "items", and the removal again puts the last key, b, ahead of a.
  // The entries of "anyOf" are left as they are.
  EXPECT_EQ(generate_content::strip_unsupported_schema_fields(
                R"({"type":"array","items":{"additionalProperties":false,"a":1,"b":2},"anyOf":[{"additionalProperties":false}]})"),
            R"({"type":"array","items":{"b":2,"a":1},"anyOf":[{"additionalProperties":false}]})");
}

// Gemini's own call ids go back with the call and its result (FunctionCall.id and
// FunctionResponse.id of the Gemini API reference); an id made here is never sent.
TEST(GenerateContentFormat, TheApisCallIdsGoBackWithTheirResults) {
  // The two calls differ in their provider data: call-7 carries {"id":"call-7"} from the API, and
  // the other has none.
  auto r = InferenceRequest::make(ModelId{ApiFormat::GenerateContent, "g", {}, {}, {}},
                                  {Message::user("Find"),
                                   Message{Role::Assistant, {}, {ToolUseBlock{"call-7", "lookup", JsonValue{"{}"}, JsonValue{R"({"id":"call-7"})"}},
                                                                 ToolUseBlock{"fc_lookup_ab_1", "lookup", JsonValue{"{}"}, std::nullopt}}},
                                   Message{Role::User, {}, {ToolResultBlock{"call-7", "3 notes", false}, ToolResultBlock{"fc_lookup_ab_1", "none", false}}}});
  // Result blocks carry no provider data, so whether one sends an id is settled by the call it
  // answers: call-7 appears in both places, the other id in neither.
  EXPECT_EQ(generate_content::build_request(r),
            R"({"contents":[{"role":"user","parts":[{"text":"Find"}]},)"
            R"({"role":"model","parts":[{"functionCall":{"id":"call-7","name":"lookup","args":{}}},{"functionCall":{"name":"lookup","args":{}}}]},)"
            R"({"role":"user","parts":[{"functionResponse":{"id":"call-7","name":"lookup","response":{"result":"3 notes"}}},)"
            R"({"functionResponse":{"name":"lookup","response":{"result":"none"}}}]}],"generationConfig":{"maxOutputTokens":4096}})");
}

TEST(GenerateContentFormat, ReadsEvents) {
  generate_content::StreamState st;
  auto p = [&](std::string_view d) { return generate_content::parse_sse_event("", d, st); };
  // One event gives four chunks. The API sends a call whole, so its start, arguments and end
  // follow at once.
  auto items = p(R"({"candidates":[{"content":{"parts":[{"text":"Hi"},{"functionCall":{"name":"lookup","args":{"q":1}},"thoughtSignature":"s"}]}}]})");
  ASSERT_EQ(items.size(), 4u);
  // The mark is filled in while the first event is read, so it can't be used to build the expected
  // id before that.
  ASSERT_EQ(st.call_mark.size(), 16u);
  // An id made here joins the tool's name, the stream's mark and a counter that starts at 1.
  const std::string first = "fc_lookup_" + st.call_mark + "_1";
  EXPECT_EQ(items[0].value(), ProviderChunk(chunk::TextDelta{"Hi"}));
  // The signature travels with the start chunk, in the same form that build_request takes it back
  // from a tool call.
  EXPECT_EQ(items[1].value(), ProviderChunk(chunk::ToolCallStart{first, "lookup", JsonValue{R"({"thoughtSignature":"s"})"}}));
  EXPECT_EQ(items[2].value(), ProviderChunk(chunk::ToolCallDelta{first, R"({"q":1})"}));
  EXPECT_EQ(items[3].value(), ProviderChunk(chunk::ToolCallEnd{first}));
  // A call in a later event at the same position gets an id of its own.
  auto later = p(R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"lookup"}}]}}]})");
  EXPECT_EQ(later[0].value(), ProviderChunk(chunk::ToolCallStart{"fc_lookup_" + st.call_mark + "_2", "lookup", std::nullopt}));
  // A call without args gives "{}", so that the collected arguments are still valid JSON.
  EXPECT_EQ(later[1].value(), ProviderChunk(chunk::ToolCallDelta{"fc_lookup_" + st.call_mark + "_2", "{}"}));
  // The same call in the next turn's stream gets another id: results are matched to calls by id
  // across the whole conversation.
  generate_content::StreamState next;
  auto again = generate_content::parse_sse_event("", R"({"candidates":[{"content":{"parts":[{"text":"Hi"},{"functionCall":{"name":"lookup"}}]}}]})", next);
  ASSERT_EQ(again.size(), 4u);
  // Both streams start counting at 1 and name the same tool, so the mark is what keeps the ids
  // apart.
  EXPECT_NE(std::get<chunk::ToolCallStart>(*again[1]).call_id, first);
  // An id the API gives is kept, and marked as the API's own so it goes back with the call's result.
  auto given = p(R"({"candidates":[{"content":{"parts":[{"functionCall":{"id":"call-7","name":"lookup"}}]}}]})");
  EXPECT_EQ(given[0].value(), ProviderChunk(chunk::ToolCallStart{"call-7", "lookup", JsonValue{R"({"id":"call-7"})"}}));
  // A finish takes its counts from its own event: these 4 and 2 don't show up in the finish below,
  // which has no usage and reports 0 and 0.
  EXPECT_EQ(p(R"({"candidates":[{"content":{"parts":[]},"finishReason":"SAFETY"}],"usageMetadata":{"promptTokenCount":4,"candidatesTokenCount":2}})")[0].value(),
            ProviderChunk(chunk::Finish{4, 2, ChunkFinishReason::ContentFilter}));
  EXPECT_EQ(p(R"({"candidates":[{"content":{"parts":[]},"finishReason":"MAX_TOKENS"}]})")[0].value(), ProviderChunk(chunk::Finish{0, 0, ChunkFinishReason::MaxTokens}));
  // Usage without a finish reason gives no chunk, since the answer is still running.
  EXPECT_TRUE(p(R"({"candidates":[{"content":{"parts":[]}}],"usageMetadata":{"promptTokenCount":4}})").empty());
  // Every other reason ends the answer early under its own name, however its text ends.
  for (const std::string reason : {"OTHER", "MALFORMED_FUNCTION_CALL", "UNEXPECTED_TOOL_CALL", "TOO_MANY_TOOL_CALLS", "LANGUAGE", "RECITATION", "A_LATER_REASON"}) {
    auto end = p(R"({"candidates":[{"content":{"parts":[{"text":"cut mi"}]},"finishReason":")" + reason + R"("}]})");
    // Stops here on a wrong count, because end[1] below would be out of range.
    ASSERT_EQ(end.size(), 2u) << reason;
    // The reason is kept in lower case, so "A_LATER_REASON" gives Other with "a_later_reason", and
    // a name this reader doesn't know is still reported.
    EXPECT_EQ(end[1].value(), ProviderChunk(chunk::Finish{0, 0, ChunkFinishReason::Other, base::ascii_lower(reason)})) << reason;
  }
  // The state has seen tool calls and several early ends by now, yet STOP is still a plain stop.
  EXPECT_EQ(p(R"({"candidates":[{"content":{"parts":[]},"finishReason":"STOP"}]})")[0].value(), ProviderChunk(chunk::Finish{0, 0, ChunkFinishReason::Stop}));
  EXPECT_EQ(p(R"({"error":{"code":1}})")[0].value(), ProviderChunk(chunk::Error{"The provider reported an error: Unknown error"}));
  // This format has no end marker, so the text is parsed as JSON and gives an error item.
  EXPECT_FALSE(p("[DONE]")[0].has_value());
}

}  // namespace

}  // namespace core_inference_test
