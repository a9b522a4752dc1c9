// A tool call's arguments are outside JSON that reaches the party inside a string: the decoders of
// Chat Completions and Responses (whole and streamed) and of Anthropic's streamed Messages hand the
// text on as it came, and the party's parse of it is held to the bounds the answer's own parse is
// (its nesting, the size of one answer). The other forms carry the arguments as a value of the
// answer itself, which the answer's own parse bounds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/inference/cloud/stream_tasks.hpp"
#include "core/party/orchestrator.hpp"

namespace core_party_tool_arguments_test {

namespace {

using namespace kivo;
namespace ev = ambrel::client::responses;
using inference::ApiFormat;

// An answer decoded as it arrives: the error the decoder ended it with, else the extraction's
// result for its final snapshot, in the words a turn shows ("ERR ..." or "calls N").
std::string turn_of(ApiFormat format, const std::vector<std::string>& pieces, bool whole) {
  inference::CloudStreamDecoder d(format, "model-x");
  if (whole) d.expect_whole_answer();
  std::optional<ev::ResponseSnapshot> last;
  std::string error;
  inference::CloudStreamDecoder::Emit emit = [&](inference::StreamItem item) {
    if (!item) {
      error = item.error().to_string();
      return true;
    }
    std::visit(
        [&](const auto& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, ev::ResponseCompletedEvent> || std::is_same_v<T, ev::ResponseIncompleteEvent> ||
                        std::is_same_v<T, ev::ResponseFailedEvent>)
            last = e.response;
        },
        *item);
    return true;
  };
  bool going = d.start(emit);
  for (const auto& p : pieces) going = going && d.feed(p, emit);
  if (going) d.end_of_body(emit);
  if (!error.empty()) return "ERR " + error;
  if (!last) return "no answer";
  auto calls = party::extract_tool_calls(*last);
  if (!calls) return "ERR " + calls.error().to_string();
  return "calls " + std::to_string(calls->size());
}

std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

struct Body {
  std::vector<std::string> pieces;
  bool whole = false;
};

// The answers of each format whose one tool call, "x" with id "t1", carries `args` (JSON text),
// split in two where the format streams it in pieces.
std::vector<std::pair<std::string, Body>> answers(ApiFormat format, const std::string& args) {
  const std::string a = args.substr(0, args.size() / 2), b = args.substr(args.size() / 2);
  switch (format) {
    case ApiFormat::ChatCompletions:
      return {
          {"streamed",
           {{"data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"t1\",\"type\":\"function\",\"function\":{\"name\":"
             "\"x\",\"arguments\":" + quoted(a) + "}}]}}]}\n\n",
             "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":" + quoted(b) + "}}]}}]}\n\n",
             "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\ndata: [DONE]\n\n"}}},
          {"whole",
           {{"{\"id\":\"c\",\"object\":\"chat.completion\",\"choices\":[{\"index\":0,\"message\":{\"role\":\"assistant\",\"tool_calls\":[{\"id\":"
             "\"t1\",\"type\":\"function\",\"function\":{\"name\":\"x\",\"arguments\":" + quoted(args) + "}}]},\"finish_reason\":\"tool_calls\"}]}"},
            true}},
      };
    case ApiFormat::Responses: {
      const std::string response = "{\"id\":\"r\",\"object\":\"response\",\"created_at\":1,\"status\":\"completed\",\"model\":\"m\",\"output\":["
                                   "{\"type\":\"function_call\",\"id\":\"fc\",\"call_id\":\"t1\",\"name\":\"x\",\"arguments\":" + quoted(args) +
                                   ",\"status\":\"completed\"}]}";
      return {
          {"streamed",
           {{"event: response.function_call_arguments.delta\ndata: {\"type\":\"response.function_call_arguments.delta\",\"sequence_number\":1,"
             "\"item_id\":\"fc\",\"output_index\":0,\"delta\":" + quoted(a) + "}\n\n",
             "event: response.completed\ndata: {\"type\":\"response.completed\",\"sequence_number\":2,\"response\":" + response + "}\n\n"}}},
          {"whole", {{response}, true}},
      };
    }
    case ApiFormat::Messages:
      return {
          {"streamed",
           {{"event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\",\"usage\":{\"input_tokens\":1,\"output_tokens\":1}}}\n\n"
             "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"tool_use\",\"id\":\"t1\","
             "\"name\":\"x\",\"input\":{}}}\n\n",
             "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"input_json_delta\","
             "\"partial_json\":" + quoted(a) + "}}\n\n",
             "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"input_json_delta\","
             "\"partial_json\":" + quoted(b) + "}}\n\n",
             "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
             "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"tool_use\"},\"usage\":{\"output_tokens\":9}}\n\n"
             "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"}}},
          {"whole",
           {{"{\"id\":\"m\",\"type\":\"message\",\"role\":\"assistant\",\"content\":[{\"type\":\"tool_use\",\"id\":\"t1\",\"name\":\"x\",\"input\":" +
             args + "}],\"stop_reason\":\"tool_use\"}"},
            true}},
      };
    case ApiFormat::GenerateContent: {
      const std::string answer =
          "{\"candidates\":[{\"content\":{\"role\":\"model\",\"parts\":[{\"functionCall\":{\"name\":\"x\",\"args\":" + args + "}}]},\"finishReason\":\"STOP\"}]}";
      return {{"streamed", {{"data: " + answer + "\n\n"}}}, {"whole", {{answer}, true}}};
    }
  }
  return {};
}

// Per format and way of arriving: the arguments 100,000 levels deep (195 KiB) give a clear error
// for the answer, read before anything parses or walks them, and the same answer with arguments
// of a sane depth is read.
TEST(ToolArguments, NestedPastTheBoundInEveryFormatTheAnswerFailsInWordsNotACrash) {
  const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  const std::string inner = "ERR Failed to parse stream: Invalid tool arguments for x (t1): [json.exception.parse_error.101] parse error: "
                            "JSON nested deeper than 128 levels (at byte 133)";
  const std::string outer = "ERR Failed to parse stream: JSON nested deeper than 128 levels (at byte ";
  struct Case {
    ApiFormat format;
    bool in_a_string;  // the decoder hands the arguments on as text
  };
  for (const Case& c : {Case{ApiFormat::ChatCompletions, true}, Case{ApiFormat::Responses, true}, Case{ApiFormat::Messages, true},
                        Case{ApiFormat::GenerateContent, false}}) {
    for (const auto& [way, body] : answers(c.format, deep)) {
      SCOPED_TRACE(std::string(inference::to_string(c.format)) + " " + way);
      const std::string got = turn_of(c.format, body.pieces, body.whole);
      // Anthropic's whole answer has its input as a value of the answer, not as text.
      if (c.in_a_string && !(c.format == ApiFormat::Messages && body.whole)) EXPECT_EQ(got, inner);
      else EXPECT_TRUE(got.starts_with(outer)) << got;
    }
    for (const auto& [way, body] : answers(c.format, "{\"a\":[[1]]}")) EXPECT_EQ(turn_of(c.format, body.pieces, body.whole), "calls 1") << way;
  }
}

// Arguments streamed in pieces that are each within the bound of one event but together larger than
// one answer may be: refused by their size before they are parsed.
TEST(ToolArguments, StreamedPastTheSizeOfOneAnswerTheAnswerFailsInWords) {
  const size_t limit = inference::CloudStreamDecoder::kMaxEventBytes;
  const std::string big = "[\"" + std::string(limit, 'x') + "\"]";
  for (ApiFormat format : {ApiFormat::ChatCompletions, ApiFormat::Messages}) {
    const auto streamed = answers(format, big);
    const auto& [way, body] = streamed.front();
    EXPECT_EQ(turn_of(format, body.pieces, body.whole),
              "ERR Failed to parse stream: Invalid tool arguments for x (t1): the arguments are larger than the limit of 16777216 bytes")
        << std::string(inference::to_string(format)) << " " << way;
  }
}

// Arguments of 400,000 distinct keys (6.3 MiB) in every format and way of arriving: read, with every
// member in its place (read in time that grows with them, not with their square: bench/ has the
// figures), and a key given twice among them is one member with its last value, as before.
TEST(ToolArguments, ManyDistinctKeysAreReadAndARepeatedOneKeepsItsLastValue) {
  constexpr size_t kKeys = 400000;
  std::string args = "{";
  for (size_t i = 0; i < kKeys; ++i) args += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  args += ",\"k7\":\"again\"}";
  for (ApiFormat format : {ApiFormat::ChatCompletions, ApiFormat::Responses, ApiFormat::Messages, ApiFormat::GenerateContent}) {
    for (const auto& [way, body] : answers(format, args)) {
      SCOPED_TRACE(std::string(inference::to_string(format)) + " " + way);
      std::optional<ev::ResponseSnapshot> last;
      inference::CloudStreamDecoder d(format, "model-x");
      if (body.whole) d.expect_whole_answer();
      std::string error;
      inference::CloudStreamDecoder::Emit emit = [&](inference::StreamItem item) {
        if (!item) error = item.error().to_string();
        else if (const auto* done = std::get_if<ev::ResponseCompletedEvent>(&*item)) last = done->response;
        return true;
      };
      bool going = d.start(emit);
      for (const auto& p : body.pieces) going = going && d.feed(p, emit);
      if (going) d.end_of_body(emit);
      ASSERT_EQ(error, "");
      ASSERT_TRUE(last);
      auto calls = party::extract_tool_calls(*last);
      ASSERT_TRUE(calls) << calls.error().to_string();
      ASSERT_EQ(calls->size(), 1u);
      const auto value = calls->front().arguments.value();
      ASSERT_TRUE(value.is_object());
      EXPECT_EQ(value.size(), kKeys);
      EXPECT_EQ(value["k7"], "again");
      EXPECT_EQ(value["k399999"], 399999);
      const auto& members = value.get_ref<const nlohmann::ordered_json::object_t&>();
      EXPECT_EQ((members.begin() + 7)->first, "k7");
      EXPECT_EQ(members.back().first, "k399999");
    }
  }
}

}  // namespace

}  // namespace core_party_tool_arguments_test
