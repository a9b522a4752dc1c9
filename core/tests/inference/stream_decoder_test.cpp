#include <gtest/gtest.h>

#include <algorithm>

#include "core/inference/cloud/stream_tasks.hpp"
#include "base/text.hpp"
#include "fixtures.hpp"

namespace core_inference_test {

namespace {

using namespace kivo::inference;
namespace ev = ambrel::client::responses;

struct Run {
  std::vector<std::string> names;
  std::vector<StreamItem> items;
};

Run decode(ApiFormat format, const std::vector<std::string>& pieces, bool end = true) {
  Run run;
  CloudStreamDecoder d(format, "model-x");
  CloudStreamDecoder::Emit emit = [&](StreamItem item) {
    run.names.push_back(fixtures::describe(item));
    run.items.push_back(std::move(item));
    return true;
  };
  bool going = d.start(emit);
  for (const auto& p : pieces) {
    if (!going) break;
    going = d.feed(p, emit);
  }
  if (going && end) d.end_of_body(emit);
  return run;
}

const ev::ResponseSnapshot& final_snapshot(const Run& r) {
  const auto& last = r.items.at(r.items.size() - 2).value();
  if (auto* c = std::get_if<ev::ResponseCompletedEvent>(&last)) return c->response;
  if (auto* f = std::get_if<ev::ResponseFailedEvent>(&last)) return f->response;
  return std::get<ev::ResponseIncompleteEvent>(last).response;
}

TEST(CloudStreamDecoder, FixturesGiveTheExactEventsWhereverTheBodyIsCut) {
  struct Case {
    ApiFormat format;
    const std::string& body;
    const std::vector<std::string>& events;
  };
  const std::vector<Case> cases = {{ApiFormat::ChatCompletions, fixtures::kChat, fixtures::kChatEvents},
                                   {ApiFormat::Messages, fixtures::kMessages, fixtures::kMessagesEvents},
                                   {ApiFormat::GenerateContent, fixtures::kGemini, fixtures::kGeminiEvents},
                                   {ApiFormat::Responses, fixtures::kResponses, fixtures::kResponsesEvents}};
  for (const auto& c : cases) {
    SCOPED_TRACE(to_string(c.format));
    EXPECT_EQ(decode(c.format, {c.body}).names, c.events);
    for (size_t cut = 1; cut < c.body.size(); ++cut) {
      ASSERT_EQ(decode(c.format, {c.body.substr(0, cut), c.body.substr(cut)}).names, c.events) << "cut at " << cut;
    }
    std::vector<std::string> bytes;
    for (char ch : c.body) bytes.emplace_back(1, ch);
    EXPECT_EQ(decode(c.format, bytes).names, c.events);
  }
}

TEST(CloudStreamDecoder, UsageAndContent) {
  {
    // Usage that follows the finish chunk is kept.
    auto r = decode(ApiFormat::ChatCompletions, {fixtures::kChat});
    const auto& snap = final_snapshot(r);
    EXPECT_EQ(snap.usage, (ev::ResponseUsage{12, 7, 19, std::nullopt, std::nullopt}));
    EXPECT_EQ(snap.model, "model-x");
    EXPECT_EQ(std::get<ev::OutputMessage>(snap.output[0]).content.at(0).text, "Caf\xC3\xA9 ");
    EXPECT_EQ(std::get<ev::OutputFunctionCall>(snap.output[1]).arguments, "{\"q\":1}");
  }
  {
    // Input tokens come from message_start.
    auto r = decode(ApiFormat::Messages, {fixtures::kMessages});
    EXPECT_EQ(final_snapshot(r).usage, (ev::ResponseUsage{25, 9, 34, std::nullopt, std::nullopt}));
    EXPECT_EQ(std::get<ev::OutputFunctionCall>(final_snapshot(r).output[1]).arguments, "{\"a\":2}");
  }
  {
    // Two calls to one function in two events stay two calls.
    auto r = decode(ApiFormat::GenerateContent, {fixtures::kGemini});
    const auto& snap = final_snapshot(r);
    ASSERT_EQ(snap.output.size(), 3u);
    EXPECT_EQ(std::get<ev::OutputFunctionCall>(snap.output[1]).arguments, "{\"x\":1}");
    EXPECT_EQ(std::get<ev::OutputFunctionCall>(snap.output[2]).arguments, "{\"x\":2}");
    EXPECT_EQ(snap.usage->total_tokens, 12u);
  }
}

TEST(CloudStreamDecoder, WaysOfEnding) {
  const std::string text = "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n";
  // Missing finish: a failed response, told in the user's words.
  auto missing = decode(ApiFormat::ChatCompletions, {text + "data: [DONE]\n\n"});
  EXPECT_EQ(missing.names, (std::vector<std::string>{"ResponseCreated:0", "ResponseInProgress:1", "OutputItemAdded:2", "OutputTextDelta:3",
                                                     "OutputTextDone:4", "OutputItemDone:5", "ResponseFailed:6", "Error:7", "Done"}));
  EXPECT_EQ(std::get<ev::StreamErrorEvent>(missing.items[7].value()).error,
            (ev::StreamErrorDetail{"the connection to the provider closed before the answer ended", "inference_error"}));
  // A Responses stream whose body ends before its terminal event: the same words, as an error.
  const std::string created = fixtures::kResponses.substr(0, fixtures::kResponses.find("\n\n") + 2);
  auto cut = decode(ApiFormat::Responses, {created});
  ASSERT_FALSE(cut.names.empty());
  EXPECT_EQ(cut.names.back(), "ERR Network error: the connection to the provider closed before the answer ended");
  // An error reported inside the stream.
  auto failed = decode(ApiFormat::ChatCompletions, {text + "data: {\"error\":{\"message\":\"overloaded\"}}\n\n" + text});
  EXPECT_EQ(failed.names.back(), "Done");
  EXPECT_EQ(std::get<ev::StreamErrorEvent>(failed.items[failed.items.size() - 2].value()).error.message, "the provider reported an error: overloaded");
  // Data that is not JSON ends the stream with the error and without Done.
  auto broken = decode(ApiFormat::Messages, {"data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"x\"}}\n\ndata: {oops\n\n"});
  EXPECT_EQ(broken.names.size(), 5u);
  EXPECT_TRUE(broken.names.back().starts_with("ERR Failed to parse stream: key must be a string at line 1 column 2")) << broken.names.back();
  // Bytes that are not UTF-8.
  auto bad = decode(ApiFormat::GenerateContent, {"data: {\"x\":\"\xFF\"}\n\n"});
  EXPECT_EQ(bad.names.back(), "ERR Failed to parse stream: invalid utf-8 sequence of 1 bytes from index 12");
  // The responses format passes errors on and reads on; the body's end closes it.
  auto resp = decode(ApiFormat::Responses, {"data: nope\n\n" + fixtures::kResponses});
  EXPECT_TRUE(resp.names.front().starts_with("ERR Failed to parse stream: "));
  EXPECT_EQ(resp.names.size(), 5u);
  // A body read error: the HTTP client's own text; a connection that closed midway in the user's
  // words, naming the provider.
  CloudStreamDecoder d(ApiFormat::ChatCompletions, "m");
  std::vector<std::string> names;
  CloudStreamDecoder::Emit emit = [&](StreamItem i) { return names.push_back(fixtures::describe(i)), true; };
  d.start(emit);
  d.body_error("Timeout was reached: no data received for 5000 ms", emit);
  EXPECT_EQ(names.back(), "ERR Network error: Timeout was reached: no data received for 5000 ms");
  CloudStreamDecoder closed(ApiFormat::Messages, "m", "anthropic");
  closed.start(emit);
  closed.body_error(base::http::Error{base::http::Error::Kind::Other, "Transferred a partial file: transfer closed with outstanding read data remaining",
                                      false, false, true},
                    emit);
  EXPECT_EQ(names.back(), "ERR Network error: the connection to anthropic closed before the answer ended");
}

// Which bodies are whole answers: JSON by its media type, whatever its parameters and case.
TEST(CloudStreamDecoder, AJsonBodyIsAWholeAnswer) {
  struct Case {
    std::string type;
    bool json;
  };
  for (const Case& c : {Case{"application/json", true}, Case{"Application/JSON; charset=utf-8", true}, Case{" application/json ;x=y", true},
                        Case{"application/problem+json", true}, Case{"text/event-stream", false}, Case{"text/json-ish", false},
                        Case{"text/plain", false}, Case{"", false}})
    EXPECT_EQ(base::is_json_content_type(c.type), c.json) << c.type;
}

// A whole answer arrives in pieces and is read once it has all come; one that is not JSON, or not
// the format's answer, is a parse error, never a cut stream; one larger than the limit ends early.
TEST(CloudStreamDecoder, AWholeAnswerIsReadAtItsEnd) {
  auto whole = [](ApiFormat format, const std::vector<std::string>& pieces) {
    std::vector<std::string> names;
    CloudStreamDecoder d(format, "m", "xAI");
    d.expect_whole_answer();
    CloudStreamDecoder::Emit emit = [&](StreamItem i) { return names.push_back(fixtures::describe(i)), true; };
    bool going = d.start(emit);
    for (const auto& p : pieces) going = going && d.feed(p, emit);
    if (going) d.end_of_body(emit);
    return names;
  };
  const std::string answer =
      R"({"id":"c","object":"chat.completion","created":1,"model":"grok-4.3","choices":[{"index":0,"message":{"role":"assistant","content":"Hi there"},"finish_reason":"stop"}]})";
  auto text = whole(ApiFormat::ChatCompletions, {answer.substr(0, 40), answer.substr(40)});
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(text.end()[-2].starts_with("ResponseCompleted")) << ::testing::PrintToString(text);
  EXPECT_EQ(std::count_if(text.begin(), text.end(), [](const std::string& n) { return n.starts_with("ERR"); }), 0);
  for (ApiFormat f : {ApiFormat::ChatCompletions, ApiFormat::Messages, ApiFormat::GenerateContent, ApiFormat::Responses}) {
    auto broken = whole(f, {"<html>not json"});
    ASSERT_FALSE(broken.empty());
    EXPECT_TRUE(std::any_of(broken.begin(), broken.end(), [](const std::string& n) { return n.starts_with("ERR Failed to parse stream"); }))
        << ::testing::PrintToString(broken);
    EXPECT_TRUE(std::none_of(broken.begin(), broken.end(), [](const std::string& n) { return n.find("closed before") != std::string::npos; }));
  }
  auto big = whole(ApiFormat::Messages, {std::string(CloudStreamDecoder::kMaxEventBytes, ' '), "{}"});
  ASSERT_FALSE(big.empty());
  EXPECT_EQ(big.back(), "ERR Failed to parse stream: the answer is larger than the limit of 16777216 bytes");
}

// A tool call's input nested far past the outside bound (100,000 deep, inside the size limit), in
// every format, as a stream's event and as a whole answer: a clear error for that answer, read
// before anything parses or dumps it; the decoder of the next answer reads it whole.
TEST(CloudStreamDecoder, AnAnswerNestedPastTheBoundIsRefusedAndTheNextIsRead) {
  const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  struct Case {
    ApiFormat format;
    std::string stream;  // the body of a stream with the deep event
    std::string whole;   // a whole answer holding the deep value
    const std::string& next;
    const std::vector<std::string>& next_events;
  };
  const Case cases[] = {
      {ApiFormat::Messages,
       "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"tool_use\",\"id\":\"t1\","
       "\"name\":\"x\",\"input\":" + deep + "}}\n\n",
       "{\"id\":\"m\",\"type\":\"message\",\"role\":\"assistant\",\"content\":[{\"type\":\"tool_use\",\"id\":\"t1\",\"name\":\"x\",\"input\":" + deep +
           "}],\"stop_reason\":\"tool_use\"}",
       fixtures::kMessages, fixtures::kMessagesEvents},
      {ApiFormat::ChatCompletions,
       "data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"t1\","
       "\"type\":\"function\",\"function\":{\"name\":\"x\",\"arguments\":\"{}\"}}]},\"logprobs\":" + deep + "}]}\n\n",
       "{\"id\":\"c\",\"object\":\"chat.completion\",\"choices\":[{\"index\":0,\"message\":{\"role\":\"assistant\",\"tool_calls\":[{\"id\":\"t1\","
       "\"type\":\"function\",\"function\":{\"name\":\"x\",\"arguments\":\"{}\"}}]},\"logprobs\":" + deep + ",\"finish_reason\":\"tool_calls\"}]}",
       fixtures::kChat, fixtures::kChatEvents},
      {ApiFormat::GenerateContent,
       "data: {\"candidates\":[{\"content\":{\"role\":\"model\",\"parts\":[{\"functionCall\":{\"name\":\"x\",\"args\":" + deep + "}}]}}]}\n\n",
       "{\"candidates\":[{\"content\":{\"role\":\"model\",\"parts\":[{\"functionCall\":{\"name\":\"x\",\"args\":" + deep +
           "}}]},\"finishReason\":\"STOP\"}]}",
       fixtures::kGemini, fixtures::kGeminiEvents},
      {ApiFormat::Responses,
       "event: response.output_item.done\ndata: {\"type\":\"response.output_item.done\",\"output_index\":0,\"item\":{\"type\":\"function_call\","
       "\"call_id\":\"t1\",\"name\":\"x\",\"arguments\":\"{}\",\"extra\":" + deep + "}}\n\n",
       "{\"id\":\"r\",\"object\":\"response\",\"status\":\"completed\",\"output\":[{\"type\":\"function_call\",\"call_id\":\"t1\",\"name\":\"x\","
       "\"arguments\":\"{}\",\"extra\":" + deep + "}]}",
       fixtures::kResponses, fixtures::kResponsesEvents},
  };
  const auto refused = [](const std::vector<std::string>& names) {
    return std::ranges::any_of(names, [](const std::string& n) {
      return n.starts_with("ERR Failed to parse stream: JSON nested deeper than 128 levels (at byte ");
    });
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_string(c.format));
    const auto streamed = decode(c.format, {c.stream});
    EXPECT_TRUE(refused(streamed.names)) << ::testing::PrintToString(streamed.names);
    std::vector<std::string> whole;
    CloudStreamDecoder d(c.format, "model-x");
    d.expect_whole_answer();
    CloudStreamDecoder::Emit emit = [&](StreamItem i) { return whole.push_back(fixtures::describe(i)), true; };
    if (d.start(emit) && d.feed(c.whole, emit)) d.end_of_body(emit);
    EXPECT_TRUE(refused(whole)) << ::testing::PrintToString(whole);
    EXPECT_EQ(decode(c.format, {c.next}).names, c.next_events);
  }
}

TEST(CloudStreamDecoder, StopsWhenTheReaderIsGone) {
  CloudStreamDecoder d(ApiFormat::ChatCompletions, "m");
  int sent = 0;
  CloudStreamDecoder::Emit emit = [&](StreamItem) { return ++sent < 3; };
  ASSERT_TRUE(d.start(emit));
  EXPECT_FALSE(d.feed(fixtures::kChat, emit));
  EXPECT_EQ(sent, 3);
  EXPECT_FALSE(d.feed(fixtures::kChat, emit));
  EXPECT_EQ(sent, 3);
}

// The error a provider sends inside its answer, in every format, streamed and as a whole answer,
// is told naming the provider. The shapes are the references': OpenAI's Responses streaming
// events "error" and "response.failed" (its response's error object), the chat completions error
// object that OpenAI-style servers stream in place of a chunk, Anthropic's "error" event
// (Messages streaming reference, "Error events"), and Gemini's google.rpc.Status as a chunk.
TEST(CloudStreamDecoder, AnErrorTheProviderSendsInItsAnswerNamesIt) {
  struct Case {
    ApiFormat format;
    std::string provider, body;
    bool whole;
    std::string told;
  };
  const std::vector<Case> cases = {
      {ApiFormat::Responses, "OpenAI",
       "event: error\ndata: {\"type\":\"error\",\"code\":\"server_error\",\"message\":\"The server had an error\",\"param\":null,"
       "\"sequence_number\":1}\n\n",
       false, "OpenAI reported an error: The server had an error"},
      {ApiFormat::Responses, "OpenAI",
       "event: response.failed\ndata: {\"type\":\"response.failed\",\"sequence_number\":1,\"response\":{\"id\":\"resp_1\",\"object\":\"response\","
       "\"created_at\":1740855869,\"status\":\"failed\",\"error\":{\"code\":\"server_error\",\"message\":\"The model failed to generate a "
       "response.\"},\"model\":\"gpt-6.1-sol\",\"output\":[]}}\n\n",
       false, "OpenAI reported an error: The model failed to generate a response."},
      {ApiFormat::Responses, "OpenAI",
       "event: response.failed\ndata: {\"type\":\"response.failed\",\"sequence_number\":1,\"response\":{\"id\":\"resp_1\",\"object\":\"response\","
       "\"created_at\":1740855869,\"status\":\"failed\",\"error\":null,\"model\":\"gpt-6.1-sol\",\"output\":[]}}\n\n",
       false, "OpenAI ended the answer as failed without saying why"},
      {ApiFormat::Responses, "OpenAI", R"({"error":{"code":"server_error","message":"The server had an error"}})", true,
       "OpenAI reported an error: The server had an error"},
      {ApiFormat::ChatCompletions, "xAI", "data: {\"error\":{\"message\":\"The service is overloaded\",\"type\":\"server_error\"}}\n\n", false,
       "xAI reported an error: The service is overloaded"},
      {ApiFormat::ChatCompletions, "xAI", R"({"error":{"message":"The service is overloaded","type":"server_error"}})", true,
       "xAI reported an error: The service is overloaded"},
      {ApiFormat::Messages, "Anthropic",
       "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"type\":\"message\",\"role\":\"assistant\","
       "\"content\":[],\"usage\":{\"input_tokens\":9,\"output_tokens\":1}}}\n\n"
       "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n\n",
       false, "Anthropic reported an error: Overloaded"},
      {ApiFormat::Messages, "Anthropic", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", true,
       "Anthropic reported an error: Overloaded"},
      {ApiFormat::GenerateContent, "Google",
       "data: {\"error\":{\"code\":500,\"message\":\"An internal error has occurred.\",\"status\":\"INTERNAL\"}}\n\n", false,
       "Google reported an error: An internal error has occurred."},
      {ApiFormat::GenerateContent, "Google", R"([{"error":{"code":500,"message":"An internal error has occurred.","status":"INTERNAL"}}])", true,
       "Google reported an error: An internal error has occurred."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(to_string(c.format)) + (c.whole ? " whole" : " streamed") + ": " + c.told);
    CloudStreamDecoder d(c.format, "model-x", c.provider);
    if (c.whole) d.expect_whole_answer();
    std::optional<std::string> told;
    CloudStreamDecoder::Emit emit = [&](StreamItem i) {
      if (!i) told = i.error().message();
      else if (auto* e = std::get_if<ev::StreamErrorEvent>(&*i)) told = e->error.message;  // the last one is the turn's
      return true;
    };
    if (d.start(emit) && d.feed(c.body, emit)) d.end_of_body(emit);
    EXPECT_EQ(told, c.told);
  }
}

// What counts against the silence bound: whole events (of any kind but Anthropic's ping), whole
// elements of a JSON array answer and a whole JSON answer; never bytes alone, a comment line or a
// half event. The silence line says how many words came.
TEST(CloudStreamDecoder, EventsNotBytesEndASilence) {
  struct Case {
    ApiFormat format;
    std::vector<std::string> pieces;
    bool whole;
    uint64_t events, words;
  };
  const std::string delta =
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Hello there, friend\"}}\n\n";
  const std::vector<Case> cases = {
      {ApiFormat::Messages, {"\n", ":", " keep-alive\n", "\n", ": another\n\n"}, false, 0, 0},
      {ApiFormat::Messages, {"event: ping\ndata: {\"type\": \"ping\"}\n\n", "event: ping\n", "data: {\"type\": \"ping\"}\n\n"}, false, 0, 0},
      // Half an event, then the rest of it.
      {ApiFormat::Messages, {delta.substr(0, 40)}, false, 0, 0},
      {ApiFormat::Messages, {delta.substr(0, 40), delta.substr(40)}, false, 1, 3},
      {ApiFormat::ChatCompletions, {"data: {\"choices\":[{\"delta\":{\"content\":\"one two\"}}]}\n\n", "data: {\"choices\":[{\"delta\":{\"content\":\" three\"}}]}\n\n"},
       false, 2, 3},
      {ApiFormat::ChatCompletions, {"data: {\"choices\":[{\"delta\":{\"content\":\"split wo\"}}]}\n\n", "data: {\"choices\":[{\"delta\":{\"content\":\"rd\"}}]}\n\n"},
       false, 2, 2},
      // Gemini's JSON array, one element at a time; a bracket inside a string is text.
      {ApiFormat::GenerateContent, {"[{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"a ]}\"}]}}]}", ",\n{\"candidates\":", "[]}"}, true, 2, 0},
      // The array's last element, then its end: both count.
      {ApiFormat::GenerateContent, {"[{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"a ]\\\"}\"}]}}]}]"}, true, 2, 0},
      {ApiFormat::ChatCompletions, {"{\"choices\":[{\"message\":{\"content\":\"x\"}}]", "  "}, true, 0, 0},
      {ApiFormat::ChatCompletions, {"{\"choices\":[{\"message\":{\"content\":\"x\"}}]", "}"}, true, 1, 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(i);
    CloudStreamDecoder d(c.format, "model-x", "Anthropic");
    if (c.whole) d.expect_whole_answer();
    CloudStreamDecoder::Emit emit = [](StreamItem) { return true; };
    ASSERT_TRUE(d.start(emit));
    for (const auto& p : c.pieces) ASSERT_TRUE(d.feed(p, emit));
    EXPECT_EQ(d.events(), c.events);
    EXPECT_EQ(d.words(), c.words);
  }
  // The line, before and after words, and that it is never retried.
  for (const auto& [body, line] : std::vector<std::pair<std::string, std::string>>{
           {"", "Anthropic at http://127.0.0.1:9: no answer within 2 min"},
           {delta, "Anthropic at http://127.0.0.1:9: stopped sending after 3 words, silent for 2 min"}}) {
    CloudStreamDecoder d(ApiFormat::Messages, "model-x", "Anthropic");
    d.set_silence("Anthropic at http://127.0.0.1:9", "2 min");
    std::optional<InferenceError> error;
    CloudStreamDecoder::Emit emit = [&](StreamItem i) {
      if (!i) error = i.error();
      return true;
    };
    ASSERT_TRUE(d.start(emit));
    ASSERT_TRUE(d.feed(body, emit));
    d.went_silent(emit);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), line);
    EXPECT_EQ(error->provider(), "Anthropic");
    EXPECT_TRUE(error->is_silence());
    EXPECT_FALSE(error->is_retryable());
  }
}

}  // namespace

}  // namespace core_inference_test
