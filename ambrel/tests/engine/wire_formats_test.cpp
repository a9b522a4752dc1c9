// Batch payload bytes, delta decoding, request conversion, vision helpers, errors.
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ambrel/engine/delta.hpp"
#include "ambrel/prompt/error.hpp"
#include "ambrel/engine/payload.hpp"
#include "ambrel/engine/requests.hpp"
#include "ambrel/engine/vision.hpp"
#include "base/ids.hpp"

using namespace ambrel;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Pins down the exact bytes and texts that cross the client's boundaries: batch request payloads,
// response deltas, converted chat messages and tools, vision payloads and error texts. Expected
// values are mostly literal strings, so key order, number format and padding count as part of the
// contract. Payload tests split a built message into its JSON header and binary section, then
// check that the header's offsets fit that section. Many of the other tests are tables in which
// each row stands for one rule.
struct Decoded {
  ordered_json header;
  std::string bin;
};

// Reads the header length from the first four bytes, lowest byte first, then splits there. Bytes
// 2C 01 00 00 give 300, so the JSON fills 4 to 303 and the binary section starts at 304. The
// message must hold at least the four length bytes.
Decoded decode(const std::string& msg) {
  uint32_t n = 0;
  // The step through unsigned char keeps a byte of 0x80 or more from being sign-extended and
  // setting all the higher bits of n.
  for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<unsigned char>(msg[i])) << (8 * i);
  return {ordered_json::parse(msg.substr(4, n)), msg.substr(4 + n)};
}

// Builds the string byte by byte so that zero bytes are kept; a plain literal turned into a string
// would end at the first one.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

}  // namespace

TEST(BatchPayload, WorkedExampleByteForByte) {
  ipc::PromptPayload p;
  p.text = "abc";
  p.image_buffers = {"12345"};
  // The channel number 0x1a2b appears in the header as decimal 6699.
  auto msg = ipc::build_batch_request_payload(7, "m", "/p", 0, 0x1a2b, {p});
  ASSERT_TRUE(msg) << msg.error().display();
  const Decoded d = decode(*msg);
  // Each block is padded to a multiple of 16: 3 text bytes to 16, the 8-byte size entry to 32, 5
  // image bytes to 48. Two 16-byte layout records then end at 80. A record has its kind in the
  // first byte, 0 for text and 1 for image, and its length from byte 8. No layout was given, so
  // the builder made one with text before image.
  const std::string expected_bin = std::string("abc") + std::string(13, '\0') +        // text at 0
                                   bytes({5, 0, 0, 0, 0, 0, 0, 0}) + std::string(8, '\0') +  // size table at 16
                                   "12345" + std::string(11, '\0') +                      // image data at 32
                                   bytes({0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}) +  // layout at 48
                                   bytes({1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(d.bin, expected_bin);
  EXPECT_EQ(d.bin.size(), 80u);
  const std::string header_text = msg->substr(4, msg->size() - 4 - 80);
  // Compared as text and not as parsed JSON, so a moved key or 1 in place of 1.0 fails. It also
  // fixes the values written for fields the caller left alone, such as top_k -1 and an offset of 0
  // for absent capability data.
  EXPECT_EQ(header_text,
            R"({"request_id":7,"model_id":"m","model_path":"/p","request_type":0,"request_channel_id":0,"response_channel_id":6699,)"
            R"("prompts":[{"prompt_index":0,"num_candidates":1,"best_of":1,"final_candidates":1,"max_generated_tokens":0,)"
            R"("text_offset":0,"text_size":3,"image_data_offset":32,"image_data_size":5,"image_sizes_offset":16,"image_count":1,)"
            R"("capability_data_offset":0,"capability_data_size":0,"capabilities":[],"layout_offset":48,"layout_count":2,)"
            R"("temperature":1.0,"top_p":1.0,"top_k":-1,"min_p":0.0,"rng_seed":0,"top_logprobs":0,"frequency_penalty":0.0,)"
            R"("presence_penalty":0.0,"repetition_context_size":60,"repetition_penalty":1.0,"stop_sequences":[],"tool_schemas_json":"",)"
            R"("tool_calling_tokens":{"formats":[],"section_start":"","section_end":""},"tool_choice":"auto","max_tool_calls":0,)"
            R"("response_format_json":"","logit_bias":[],"task_name":null,"reasoning_effort":null}]})");
}

TEST(BatchPayload, EdgeCases) {
  // Empty prompt: one text record {0, 0} at offset 0.
  auto empty = ipc::build_batch_request_payload(1, "m", "/p", 0, 1, {ipc::PromptPayload{}});
  ASSERT_TRUE(empty);
  Decoded d = decode(*empty);
  // Even a prompt with no content takes 16 bytes, since its single layout record is still written.
  EXPECT_EQ(d.bin, std::string(16, '\0'));
  EXPECT_EQ(d.header["prompts"][0]["layout_offset"], 0);
  EXPECT_EQ(d.header["prompts"][0]["layout_count"], 1);

  // Second prompt continues after the first's layout table.
  ipc::PromptPayload a;
  a.text = "abc";
  a.image_buffers = {"12345"};
  ipc::PromptPayload b;
  b.text = "xy";
  // Zero candidates is raised to 1 in the header, while the unset final_candidates comes out as 4,
  // following best_of.
  b.num_candidates = 0;
  b.best_of = 4;
  // Only the low 32 bits of the seed reach the header: 0x1234567890 becomes 0x34567890.
  b.rng_seed = 0x1234567890ull;
  // JSON has no NaN, so the header holds null here.
  b.temperature = NAN;
  b.capabilities = {{"coord", bytes({1, 2, 3, 4, 5, 6, 7, 8}), 0}};
  // The capability length of 99 does not match the 8 payload bytes, and the build still succeeds.
  // The text length of 2 does have to match "xy".
  b.layout = {{"text", 2}, {"capability", 99}};
  auto two = ipc::build_batch_request_payload(1, "m", "/p", 0, 1, {a, b});
  ASSERT_TRUE(two) << two.error().display();
  d = decode(*two);
  const auto& p1 = d.header["prompts"][1];
  EXPECT_EQ(p1["prompt_index"], 1);
  // Offsets count from the start of the shared binary section, not from the prompt's own data. The
  // first prompt ends at 80, "xy" is padded to 96, the 8 capability bytes to 112, and two layout
  // records end at 144.
  EXPECT_EQ(p1["text_offset"], 80);
  EXPECT_EQ(p1["capability_data_offset"], 96);
  EXPECT_EQ(p1["capabilities"], ordered_json::parse(R"([{"name":"coord","position":0,"payload_size":8}])"));
  EXPECT_EQ(p1["layout_offset"], 112);
  EXPECT_EQ(p1["num_candidates"], 1);
  EXPECT_EQ(p1["best_of"], 4);
  EXPECT_EQ(p1["final_candidates"], 4);
  EXPECT_EQ(p1["rng_seed"], 0x34567890u);
  EXPECT_TRUE(p1["temperature"].is_null());
  EXPECT_EQ(d.bin.size(), 144u);
  EXPECT_EQ(d.bin.substr(80, 2), "xy");
  // The second prompt's layout starts at 112, so its second record starts at 128.
  EXPECT_EQ(d.bin[128], 2);  // capability record code

  struct Bad {
    std::vector<ipc::PromptPayload> prompts;
    const char* text;
  };
  ipc::PromptPayload t7;
  t7.text = "1234567";
  t7.layout = {{"text", 5}};
  ipc::PromptPayload img;
  img.image_buffers = {"abc"};
  // The text length of 0 agrees with the empty text, which leaves the image length, 2 against 3,
  // as the only mismatch.
  img.layout = {{"text", 0}, {"image", 2}};
  // The last row puts the bad prompt second to show that the message names its zero-based index.
  const Bad bad[] = {
      {{}, "Serialization error: At least one prompt is required"},
      {{t7}, "Serialization error: Prompt 0: Layout text bytes (5) != actual text size (7)"},
      {{ipc::PromptPayload{}, img}, "Serialization error: Prompt 1: Layout image bytes (2) != actual image size (3)"},
  };
  for (const auto& c : bad) {
    auto r = ipc::build_batch_request_payload(1, "m", "/p", 0, 1, c.prompts);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.text);
  }
  // No records give no bytes. The 16-byte record of an empty prompt therefore comes from the
  // payload builder, not from this encoder.
  EXPECT_EQ(ipc::encode_layout({}), "");
  EXPECT_EQ(ipc::default_tool_choice(), "auto");

  ipc::PromptPayload f3;
  f3.final_candidates = 3;
  ipc::PromptPayload zero;
  zero.num_candidates = 0;
  ipc::PromptPayload f0;
  f0.final_candidates = 0;
  EXPECT_EQ(ipc::expected_final_count({f3}), 3u);
  EXPECT_EQ(ipc::expected_final_count({zero}), 1u);
  EXPECT_EQ(ipc::expected_final_count({f0}), 1u);
  // Each prompt is raised to at least 1 before the sum, so 3 and 0 give 4.
  EXPECT_EQ(ipc::expected_final_count({f3, zero}), 4u);
}

TEST(ResponseDeltaFormat, DecodingTable) {
  struct Case {
    std::string body;
    bool ok;
  };
  // Null is fine for optional fields such as content but not for tokens or is_final_delta. Unknown
  // keys are skipped, repeated ones refused. The numeric rows sit just past a limit: 256 for a
  // byte, 4294967296 for an unsigned and 2147483648 for a signed 32-bit value. After the body only
  // whitespace may follow. An array gives fields by position and may stop early, but the row with
  // 22 elements is refused.
  const Case cases[] = {
      {"{}", true},
      {R"({"content":null})", true},
      {R"({"tokens":null})", false},
      {R"({"tokens":[-1,5]})", true},
      {R"({"unknown":{"deep":[1,2]},"request_id":3})", true},
      {R"({"content":"a","content":"b"})", false},
      {R"({"state_events":[{"value":null}]})", true},
      {R"({"state_events":[{"output_index":-1}]})", false},
      {R"({"top_logprobs":[{"bytes":[0,255]}]})", true},
      {R"({"top_logprobs":[{"bytes":[256]}]})", false},
      {R"({"request_id":-1})", false},
      {R"({"prompt_index":4294967296})", false},
      {R"({"tokens":[2147483648]})", false},
      {R"({"request_id":1.5})", false},
      {R"({"cumulative_logprob":-1})", true},
      {R"({} x)", false},
      {"{} \n", true},
      {R"([5,null,2])", true},
      {R"([1,2,3,4,5,6,7,false,null,null,1,1,1,[],[],null,null,null,[],null,null,"extra"])", false},
      {R"({"state_events":[["item_started","message",2]]})", true},
      {R"({"is_final_delta":null})", false},
  };
  for (const auto& c : cases) {
    auto r = ipc::read_response_delta(c.body);
    EXPECT_EQ(r.has_value(), c.ok) << c.body << " -> " << (r ? "ok" : r.error());
  }
  // Mixes both forms in one list: the first state event is an object, the second an array read by
  // position. A null value in the object counts as no value.
  auto d = ipc::read_response_delta(R"({"tokens":[-1,5],"content":null,"state_events":[{"value":null,"delta":"d"},["item_started","message",2,"",""]]})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->tokens, (std::vector<int32_t>{-1, 5}));
  EXPECT_FALSE(d->content.has_value());
  EXPECT_FALSE(d->state_events[0].value.has_value());
  EXPECT_EQ(d->state_events[1].output_index, 2u);
  // By position, 5 is the request id, null leaves the second field unset and 2 is the prompt
  // index. Fields after the end of the array keep their defaults.
  auto arr = ipc::read_response_delta("[5,null,2]");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->request_id, 5u);
  EXPECT_EQ(arr->prompt_index, 2u);
  EXPECT_FALSE(arr->is_final_delta);
  // Raw bytes of a cut character survive the read.
  auto cut = ipc::read_response_delta(std::string("{\"content\":\"a\xE2\x82\"}"));
  ASSERT_TRUE(cut);
  // The two bytes must stay as they are, because the rest of the character can come in the next
  // delta; replacing them here would lose it.
  EXPECT_EQ(*cut->content, "a\xE2\x82");
  // Written form reads back the same.
  ipc::ResponseDelta full;
  full.request_id = 9;
  // The quote inside the content checks that writing escapes it and reading undoes that.
  full.content = "x\"y";
  full.is_final_delta = true;
  full.tokens = {1, -2};
  full.top_logprobs = {{"t", -0.5, std::vector<uint8_t>{0, 255}}};
  full.state_events = {{"content_delta", "message", 1, "id", "d", ipc::RawJson{R"({"k":1})"}}};
  full.reasoning_tokens = 4;
  EXPECT_EQ(ipc::read_response_delta(ipc::write_response_delta(full)).value(), full);
}

TEST(ResponseDeltaFormat, MessagesAndGenericParse) {
  ipc::ResponseDelta d;
  d.request_id = 1;
  // The topic is "resp:", the channel in lowercase hex, and a colon, ten characters for 1a2b. The
  // JSON body follows directly at index 10.
  EXPECT_EQ(ipc::delta_message(0x1a2b, d).substr(0, 10), "resp:1a2b:");
  EXPECT_EQ(ipc::delta_message(0x1a2b, d)[10], '{');
  EXPECT_EQ(ipc::response_topic(255), "resp:ff:");
  // A zero byte separates the event name from its JSON. The length is given explicitly because the
  // string would otherwise stop at that byte: 14 for the prefix, 12 for the name, 1 for the zero
  // and 7 for the body make 34.
  EXPECT_EQ(ipc::event_message("model_loaded", R"({"a":1})"), std::string("__QEB_EVENT__:model_loaded\0{\"a\":1}", 34));
  // This parser takes any JSON value and leaves it as it is, so an array stays an array and is not
  // mapped to delta fields.
  EXPECT_TRUE(ipc::parse_response_delta("[1,2]").value().is_array());
  auto bad = ipc::parse_response_delta(R"({"a":)");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), error::Kind::Json);
  EXPECT_NE(ipc::debug_string(d).find("ResponseDelta {\n    request_id: 1,\n    sequence_id: None,"), std::string::npos);
  // Texts in their debug form (a cut character as U+FFFD), floats with their decimal point.
  d.content = std::string("a\"\n\xE2\x82");
  d.cumulative_logprob = -1.0;
  // Quote and newline appear escaped, and the two leftover bytes E2 82 together become one
  // replacement character, EF BF BD.
  EXPECT_NE(ipc::debug_string(d).find("    content: Some(\"a\\\"\\n\xEF\xBF\xBD"), std::string::npos) << ipc::debug_string(d);
  EXPECT_NE(ipc::debug_string(d).find("    cumulative_logprob: Some(-1.0),\n"), std::string::npos);
  // A float where an integer belongs is named by its value.
  auto fractional = ipc::read_response_delta(R"({"request_id":1.50})");
  ASSERT_FALSE(fractional);
  EXPECT_NE(fractional.error().find("invalid type: floating point `1.5`, expected u64"), std::string::npos) << fractional.error();
  // Written floats read back exactly.
  ipc::ResponseDelta small;
  small.cumulative_logprob = -1.25e-7;
  EXPECT_EQ(ipc::read_response_delta(ipc::write_response_delta(small)).value().cumulative_logprob, -1.25e-7);
}

TEST(RequestConversion, MessagesFromInput) {
  using namespace client::responses;
  ResponsesRequest text;
  text.input = std::string("hi");
  auto m = text.to_messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].dump(), R"({"role":"user","content":"hi"})");

  ResponsesRequest items;
  // Five items give four messages, since the reasoning item makes none. The first content is JSON
  // text, quotes included, and has to come out as the plain string a.
  items.input = std::vector<ResponseInputItem>{
      InputMessage{"user", RawJson{R"("a")"}, std::nullopt, std::nullopt},
      InputFunctionCall{"c1", "f", "{}"},
      InputFunctionCallOutput{"c1", "ok"},
      InputReasoning{},
      InputMessage{"user", RawJson{R"([{"type":"input_text","text":"x"}])"}, std::vector<RawJson>{RawJson{"{}"}}, "t9"},
  };
  m = items.to_messages();
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].dump(), R"({"role":"user","content":"a"})");
  // A function call becomes an assistant message with empty content. Its id c1 comes back as
  // tool_call_id in the next message, which is what links the result to the call.
  EXPECT_EQ(m[1].dump(),
            R"({"role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}}]})");
  EXPECT_EQ(m[2].dump(), R"({"role":"tool","content":"ok","tool_call_id":"c1"})");
  // Optional tool fields are written only when set, so the first message has neither of them.
  // Structured content passes through as an array.
  EXPECT_EQ(m[3].dump(), R"({"role":"user","content":[{"type":"input_text","text":"x"}],"tool_calls":[{}],"tool_call_id":"t9"})");
  items.input = std::vector<ResponseInputItem>{};
  EXPECT_TRUE(items.to_messages().empty());
}

TEST(RequestConversion, ToolNormalisationAndChoiceTables) {
  using namespace client::responses;
  struct Case {
    const char* in;
    const char* out;
  };
  // A tool is rewritten only if its type is function, its name is a string and the parameters key
  // exists, even with null. Otherwise it comes back unchanged, non-objects included. A missing or
  // non-string description falls back to the name, and strict is true unless it is a real boolean
  // false.
  const Case tools[] = {
      {R"({"type":"function","name":"get","parameters":{"type":"object"}})",
       R"({"name":"get","type":"object","description":"get","properties":{"name":{"const":"get"},"arguments":{"type":"object"}},"strict":true,"required":["name","arguments"]})"},
      {R"({"type":"function","name":"g","description":"d","parameters":null,"strict":false})",
       R"({"name":"g","type":"object","description":"d","properties":{"name":{"const":"g"},"arguments":null},"strict":false,"required":["name","arguments"]})"},
      {R"({"type":"function","name":"g","parameters":{},"strict":"yes","description":5})",
       R"({"name":"g","type":"object","description":"g","properties":{"name":{"const":"g"},"arguments":{}},"strict":true,"required":["name","arguments"]})"},
      {R"({"type":"function","name":"g"})", R"({"type":"function","name":"g"})"},
      {R"({"type":"function","name":7,"parameters":{}})", R"({"type":"function","name":7,"parameters":{}})"},
      {R"({"type":"web_search","name":"g","parameters":{}})", R"({"type":"web_search","name":"g","parameters":{}})"},
      {R"([1,2])", R"([1,2])"},
      {R"(null)", R"(null)"},
  };
  for (const auto& c : tools) EXPECT_EQ(normalize_response_tool_schema(ordered_json::parse(c.in)).dump(), c.out) << c.in;

  // An absent choice and a JSON null both mean auto. A JSON string loses its quotes, and other
  // values become compact JSON, so spaces in the input disappear.
  const std::pair<std::optional<RawJson>, std::string> choices[] = {
      {std::nullopt, "auto"},
      {RawJson{"null"}, "auto"},
      {RawJson{R"("required")"}, "required"},
      {RawJson{R"({"type": "function", "name": "x"})"}, R"({"type":"function","name":"x"})"},
      {RawJson{"true"}, "true"},
      {RawJson{"[1, 2]"}, "[1,2]"},
  };
  for (const auto& [in, out] : choices) EXPECT_EQ(tool_choice_to_string(in), out);
  EXPECT_EQ(value_to_string(ordered_json(3)), "3");
  EXPECT_EQ(value_to_string(ordered_json("x")), "x");
  // Here null becomes the word null; turning it into auto belongs to tool_choice_to_string alone.
  EXPECT_EQ(value_to_string(ordered_json(nullptr)), "null");

  client::SamplingParams s;
  // Callers that leave these fields alone send these values, so changing a default changes their
  // requests.
  EXPECT_EQ(s.top_k, -1);
  EXPECT_EQ(s.max_tokens, 1024);
  EXPECT_EQ(s.repetition_context_size, 60);
  EXPECT_EQ(s.n, 1);
  EXPECT_EQ(s.seed, 0u);
}

TEST(Vision, QueryMessagesAndPayloads) {
  using client::moondream::MoondreamClient;
  using client::moondream::Point;
  using client::moondream::Region;
  auto only_text = MoondreamClient::build_query_messages("q", std::nullopt, {});
  ASSERT_TRUE(only_text);
  EXPECT_EQ(only_text->at(0).dump(), R"({"role":"user","content":[{"type":"input_text","text":"q"}]})");
  // A region becomes a centre and a size: 10 to 30 gives centre 20 and width 20, 20 to 80 gives
  // centre 50 and height 60. A point gives only a coordinate. The image comes first, then the
  // references in the given order, and the question last.
  auto full = MoondreamClient::build_query_messages("q", "data:image/png;base64,AA==", {Region{10, 20, 30, 80}, Point{1.5, 2}});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->at(0)["content"].dump(),
            R"([{"type":"input_image","image_url":"data:image/png;base64,AA=="},{"type":"capability","name":"coord","data":[20.0,50.0]},)"
            R"({"type":"capability","name":"size","data":[20.0,60.0]},{"type":"capability","name":"coord","data":[1.5,2.0]},{"type":"input_text","text":"q"}])");
  // One coordinate that is not finite makes the whole call fail, so no partial message list comes
  // back.
  auto nan = MoondreamClient::build_query_messages("q", std::nullopt, {Point{NAN, 1}});
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error().display(), "Multimodal error: Spatial reference coordinates must be finite");

  // Both values are exact in 32-bit floats, so the comparison after widening to double can be
  // exact.
  float fs[2] = {1.5f, 2.0f};
  std::string raw(8, '\0');
  std::memcpy(raw.data(), fs, 8);  // little-endian host
  auto size = MoondreamClient::decode_size(base::base64_encode(raw));
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (std::pair<double, double>{1.5, 2.0}));
  // The length is checked after base64 decoding: a size is two 4-byte floats and a coordinate is
  // one, and each decoder refuses the other's length.
  EXPECT_EQ(MoondreamClient::decode_size(base::base64_encode(raw.substr(0, 4))).error().display(),
            "Multimodal error: Size payload must be 8 bytes; received 4 bytes");
  EXPECT_EQ(MoondreamClient::decode_coordinate(base::base64_encode(raw)).error().display(),
            "Multimodal error: Coordinate payload must be 4 bytes; received 8 bytes");
  EXPECT_EQ(MoondreamClient::decode_coordinate(base::base64_encode(raw.substr(0, 4))).value(), 1.5);
  // Searching backwards from position 0 makes this a prefix test, which leaves the decoder's own
  // wording after the colon open.
  EXPECT_EQ(MoondreamClient::decode_coordinate("***").error().display().rfind("Multimodal error: Failed to decode base64: ", 0), 0u);

  std::vector<client::moondream::GroundingSpan> spans;
  std::vector<std::string> text = {"ab", "cd"};
  std::vector<double> coords = {1};
  std::optional<size_t> start = 7;
  // One number is not a full point, so no span is added. The text, coordinates and start are
  // cleared all the same, so nothing leaks into the next span.
  MoondreamClient::finalize_grounding(spans, text, coords, start);
  EXPECT_TRUE(spans.empty());
  EXPECT_TRUE(text.empty() && coords.empty() && !start);
  text = {"ab", "cd"};
  coords = {1, 2, 3, 4, 5};
  start = 7;
  // Numbers are taken in pairs, so the fifth is dropped. The end is the start plus the length of
  // the joined text: 7 + 4 = 11.
  MoondreamClient::finalize_grounding(spans, text, coords, start);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].points, (std::vector<std::pair<double, double>>{{1, 2}, {3, 4}}));
  EXPECT_EQ(spans[0].start, 7u);
  EXPECT_EQ(spans[0].end, 11u);
  text = {"ab", "cd"};
  coords = {1, 2};
  MoondreamClient::finalize_grounding(spans, text, coords, start);
  // The previous call cleared start, and an unset start counts as 0, so this span runs from 0 to
  // 4.
  EXPECT_EQ(spans[1].start, 0u);
  EXPECT_EQ(spans[1].end, 4u);
}

TEST(ClientErrors, DisplayAndDebugTexts) {
  using error::Error;
  using error::Kind;
  struct Case {
    Error e;
    const char* display;
    const char* debug;
  };
  // The debug form depends on the kind: a bare name without arguments, values in parentheses, or
  // named fields for Integrity. Strings are quoted and escaped there but shown raw in the display
  // text. Io has two forms, one for a system error code and one for free text. A wrapped error
  // gets its debug text from the caller.
  const Case cases[] = {
      {Error(Kind::Other, {""}), "", "Other(\"\")"},
      {Error(Kind::DownloadFailed, {"org/m", "404"}), "Failed to download model 'org/m': 404", "DownloadFailed(\"org/m\", \"404\")"},
      {Error(Kind::Integrity, {"aa", "bb"}), "Integrity check failed: expected aa, got bb", "Integrity { expected: \"aa\", actual: \"bb\" }"},
      {Error::missing_content_type(2, 5), "Content part 2 in message 5 is missing a valid 'type'", "MissingContentType(2, 5)"},
      {Error::placeholder_mismatch(1, 3), "Mismatch between image placeholders (1) and supplied images (3)", "PlaceholderMismatch(1, 3)"},
      {Error(Kind::MissingConfig, {"/m"}), "Model directory '/m' is missing config.json", "MissingConfig(\"/m\")"},
      {Error(Kind::NotConnected), "IPC client not connected", "NotConnected"},
      {Error(Kind::InvalidResponse), "Invalid response from QEB", "InvalidResponse"},
      {Error(Kind::Internal, {"x"}), "Internal error: x", "Internal(\"x\")"},
      {Error(Kind::Template, {"a \"b\"\n"}), "Template error: a \"b\"\n", "Template(\"a \\\"b\\\"\\n\")"},
      {Error::io(2), "IO error: No such file or directory (os error 2)",
       "Io(Os { code: 2, message: \"No such file or directory\" })"},
      {Error(Kind::Io, {"stream did not contain valid UTF-8"}), "IO error: stream did not contain valid UTF-8",
       "Io(Custom { kind: Other, error: \"stream did not contain valid UTF-8\" })"},
      {Error::json("expected value"), "JSON error: expected value", "Json(Error(\"expected value\"))"},
      {Error::wrapped(Kind::Nng, "Timed out", "NngError(5)", 5), "NNG error: Timed out", "Nng(NngError(5))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.display(), c.display);
    EXPECT_EQ(c.e.debug(), c.debug);
  }
  EXPECT_EQ(Error::io(2).code(), 2);
  EXPECT_EQ(Error(Kind::ModelNotFound, {"m"}).detail(), "m");
  // A kind without arguments gives an empty detail, not an error.
  EXPECT_EQ(Error(Kind::EmptyRequest).detail(), "");
  using client::ClientError;
  // The conversion picks the client's category by kind. Timeout and LockFailed keep their full
  // display text behind a new prefix, while Template passes on only its detail, so the result
  // reads "Formatter error: t" without a second prefix.
  EXPECT_EQ(ClientError::from(Error(Kind::Timeout)).display(), "IPC error: Request timeout");
  EXPECT_EQ(ClientError::from(Error(Kind::ModelNotReady, {"m"})).display(), "Model not ready: m");
  EXPECT_EQ(ClientError::from(Error(Kind::Template, {"t"})).display(), "Formatter error: t");
  EXPECT_EQ(ClientError::from(Error(Kind::InvalidBase64)).display(),
            "Multimodal error: Invalid base64-encoded image content");
  EXPECT_EQ(ClientError::from(Error(Kind::LockFailed, {"l"})).display(), "Request failed: Failed to acquire lock: l");
}
