// Model requests written as the core reads them, and read back.
#include <gtest/gtest.h>

#include <cmath>

#include "Services/Glue/Core/GlueService.h"
#include "Services/Glue/Core/InferenceRequest.h"

namespace {

using namespace kivo::GlueService;
using kivo::AnyCodable;

// The shared base leaves optional settings unset, so a case built on it shows just the keys it
// sets itself. The one setting still written is max_tokens, which defaults to 4096.
InferenceRequest minimal() { return InferenceRequest{ModelId::ambrel("m"), {Message::user("hi")}}; }

// The expected texts are compared character by character, so key order, number form and the
// absence of unset keys are all part of the contract. Changing the order in which the record
// writes its keys fails these cases even if the JSON means the same.
TEST(InferenceRequests, EncodeToTheCoresForm) {
  InferenceRequest logit = minimal();
  // JSON keys must be strings, so the integer token ids are written quoted. The map is ordered by
  // number, which puts "-3" before "7" although 7 is listed first here.
  logit.logitBias = std::map<int64_t, double>{{7, -1.5}, {-3, 2.0}};
  InferenceRequest seeded = minimal();
  // This is 2^64 - 1, the largest unsigned 64-bit value. It fits neither a signed 64-bit integer
  // nor a double exactly, so the seed has to stay unsigned through both writing and reading to
  // keep every digit.
  seeded.seed = 18446744073709551615ull;
  // The second argument of the assistant message becomes its "name" key, written between role and
  // content. The system message has none, so its key is left out rather than written as null.
  InferenceRequest tools{ModelId::openai("gpt"), {Message::system("be brief"), Message::assistant("ok", "Ada")}};
  tools.tools = std::vector<ToolDefinition>{{"find", "Finds", {{"type", "object"}}}};
  // Choosing no tool differs from leaving toolChoice unset: it writes {"type":"none"}, while an
  // unset choice writes no key.
  tools.toolChoice = ToolChoice::none();
  InferenceRequest blocks = minimal();
  // The message is built from its members, role, name and content, because the helper used
  // elsewhere makes a single text block. This one mixes tool results, tool uses and both image
  // sources, and an empty tool input still has to be written as "input":{}.
  blocks.messages = {Message{MessageRole::user,
                             std::nullopt,
                             {ContentBlock{ContentBlock::ToolResult{"t1", "done", false}},
                              ContentBlock{ContentBlock::ToolUse{"t2", "f", {}}},
                              ContentBlock{ContentBlock::Image{ImageSource{ImageSource::Url{"https://x/p.png"}}}},
                              ContentBlock{ContentBlock::Image{ImageSource{ImageSource::Base64{"image/png", "AA=="}}}}}}};
  blocks.toolChoice = ToolChoice::automatic();
  // Endpoint and auth provider go inside the model object and appear only when set. The empty
  // message list is still written, as "messages":[].
  InferenceRequest full{ModelId{InferenceBackend::xai, "grok", "https://e", "acct"}, {}};
  full.system = "s";
  full.maxTokens = 10;
  full.temperature = 0.5;
  full.topK = 3;
  full.stopSequences = std::vector<std::string>{"END"};
  full.toolChoice = ToolChoice::tool("find");
  full.responseFormat = AnyCodable(AnyCodable::Object{{"type", "json_object"}});
  // False is a set value here and must be written as "reasoning":false; treating it as unset would
  // drop the key.
  full.reasoning = false;
  full.taskName = "title";
  full.topLogprobs = 2;

  const struct {
    const char* name;
    InferenceRequest request;
    const char* json;
  } cases[] = {
      {"minimal", minimal(),
       R"({"model":{"backend":"ambrel","name":"m"},"messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}],"max_tokens":4096})"},
      {"logit bias", logit,
       R"({"model":{"backend":"ambrel","name":"m"},"messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}],"max_tokens":4096,"logit_bias":{"-3":2.0,"7":-1.5}})"},
      {"seed", seeded,
       R"({"model":{"backend":"ambrel","name":"m"},"messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}],"max_tokens":4096,"seed":18446744073709551615})"},
      {"tools", tools,
       R"({"model":{"backend":"openai","name":"gpt"},"messages":[{"role":"system","content":[{"type":"text","text":"be brief"}]},{"role":"assistant","name":"Ada","content":[{"type":"text","text":"ok"}]}],"max_tokens":4096,"tools":[{"name":"find","description":"Finds","input_schema":{"type":"object"}}],"tool_choice":{"type":"none"}})"},
      {"blocks", blocks,
       R"({"model":{"backend":"ambrel","name":"m"},"messages":[{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"done","is_error":false},{"type":"tool_use","id":"t2","name":"f","input":{}},{"type":"image","source":{"type":"url","url":"https://x/p.png"}},{"type":"image","source":{"type":"base64","media_type":"image/png","data":"AA=="}}]}],"max_tokens":4096,"tool_choice":{"type":"auto"}})"},
      {"full", full,
       R"({"model":{"backend":"xai","name":"grok","endpoint":"https://e","auth_provider":"acct"},"messages":[],"system":"s","max_tokens":10,"temperature":0.5,"top_k":3,"stop_sequences":["END"],"tool_choice":{"type":"tool","name":"find"},"response_format":{"type":"json_object"},"reasoning":false,"task_name":"title","top_logprobs":2})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.request.encode(), std::optional<std::string>(c.json)) << c.name;
    // Reading the text back and writing it again gives the same text.
    auto back = decodeRecord<InferenceRequest>(c.json);
    // The assertion must come before the record is used, since a failed read holds an error and no
    // request. It also ends the whole test, so the cases after a failed one do not run.
    ASSERT_TRUE(back) << c.name << ": " << back.error();
    EXPECT_EQ(back->encode(), std::optional<std::string>(c.json)) << c.name;
  }
}

// JSON has no form for NaN or infinity and its text must be valid UTF-8. One such value anywhere
// makes encode() return nothing, so a caller gets no partial request and no null in the value's
// place.
TEST(InferenceRequests, ValuesThatCannotBeWrittenFailTheWholeRequest) {
  InferenceRequest nan = minimal();
  nan.temperature = std::nan("");
  InferenceRequest infinite = minimal();
  infinite.logitBias = std::map<int64_t, double>{{1, INFINITY}};
  InferenceRequest deep = minimal();
  // The infinity sits two levels down, in an object inside an array, so the refusal has to travel
  // up from the nested value to the request.
  deep.responseFormat = AnyCodable(AnyCodable::Array{1, AnyCodable::Object{{"x", -INFINITY}}});
  InferenceRequest badText = minimal();
  // The byte 0xff cannot occur in valid UTF-8.
  badText.system = std::string("\xff");
  for (const auto* r : {&nan, &infinite, &deep, &badText}) EXPECT_EQ(r->encode(), std::nullopt);
}

TEST(InferenceRequests, ReadingDefaultsAndRefusals) {
  auto result = decodeRecord<ContentBlock>(R"({"type":"tool_result","tool_use_id":"t","content":"ok"})");
  // The && keeps a failed read from being dereferenced. The block's kind is checked first because
  // std::get throws when the variant holds another alternative.
  ASSERT_TRUE(result && std::get_if<ContentBlock::ToolResult>(&result->value));
  // A missing is_error reads as false, yet the writer puts the key out even when it is false, as
  // the blocks case above shows.
  EXPECT_FALSE(std::get<ContentBlock::ToolResult>(result->value).isError);
  auto use = decodeRecord<ContentBlock>(R"({"type":"tool_use","id":"t","name":"f"})");
  ASSERT_TRUE(use && std::get_if<ContentBlock::ToolUse>(&use->value));
  EXPECT_TRUE(std::get<ContentBlock::ToolUse>(use->value).input.empty());
  // A null endpoint reads the same as a missing one.
  auto model = decodeRecord<ModelId>(R"({"backend":"google","name":"g","endpoint":null})");
  ASSERT_TRUE(model);
  EXPECT_EQ(model->backend, InferenceBackend::google);
  EXPECT_FALSE(model->endpoint);

  // The kind comes from "type" alone: a block with a text member but no type is refused, not taken
  // for a text block. Unknown kinds name the offending value, for image sources as well as for
  // blocks.
  const struct {
    const char* json;
    const char* error;
  } refused[] = {
      {R"({"type":"video"})", "Unknown content block type: video"},
      {R"({"type":"image","source":{"type":"file"}})", "Unknown image source type: file"},
      {R"({"text":"no type"})", "missing field `type`"},
      {R"({"type":"tool_result","tool_use_id":"t"})", "missing field `content`"},
  };
  for (const auto& r : refused) {
    auto block = decodeRecord<ContentBlock>(r.json);
    ASSERT_FALSE(block) << r.json;
    // Only the start of the message is fixed, so further detail may follow it.
    EXPECT_TRUE(block.error().starts_with(r.error)) << block.error();
  }
  auto choice = decodeRecord<ToolChoice>(R"({"type":"required"})");
  ASSERT_FALSE(choice);
  EXPECT_TRUE(choice.error().starts_with("Unknown tool choice type: required")) << choice.error();
  // Backend names match by exact case, "tool" is not a message role, and a logit bias key has to
  // be an integer, so "x" fails the entire request.
  EXPECT_FALSE(decodeRecord<ModelId>(R"({"backend":"Ambrel","name":"m"})"));
  EXPECT_FALSE(decodeRecord<Message>(R"({"role":"tool","content":[]})"));
  EXPECT_FALSE(decodeRecord<InferenceRequest>(R"({"model":{"backend":"ambrel","name":"m"},"messages":[],"max_tokens":1,"logit_bias":{"x":1}})"));
}

TEST(InferenceRequests, EnumerationsByRawValue) {
  std::vector<std::string> raws;
  // Each backend must survive the trip to its text and back. The list below also fixes the order
  // of allInferenceBackends(), so a new backend has to be added there in its place.
  for (InferenceBackend b : allInferenceBackends()) {
    raws.emplace_back(rawValue(b));
    EXPECT_EQ(inferenceBackendFromRaw(rawValue(b)), b);
  }
  EXPECT_EQ(raws, (std::vector<std::string>{"ambrel", "anthropic", "openai", "google", "xai"}));
  EXPECT_EQ(messageRoleFromRaw("system"), MessageRole::system);
  EXPECT_EQ(messageRoleFromRaw("System"), std::nullopt);
}

// Any JSON value kept by kind: integers stay integers, 3.5 a double, null the null marker.
TEST(InferenceRequests, AnyCodableRoundTrips) {
  // Object keys are in alphabetical order in these texts because that is the order they are
  // written in; another order would read well but not compare equal. The last text is the largest
  // signed 64-bit integer, which a double could not hold exactly.
  const char* texts[] = {R"([1,"a",null])", R"({"a":[true,false],"b":{"c":3.5},"d":-4})", R"("x")", "null",
                         "9223372036854775807"};
  for (const char* text : texts) {
    auto value = decodeRecord<AnyCodable>(text);
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(value->encode(), std::optional<std::string>(text));
  }
  // The number's spelling decides its kind: 3.0 is whole but stays a double, while 1 is an
  // integer.
  auto list = decodeRecord<AnyCodable>(R"([1,"a",null,3.0])");
  const auto& items = *list->get<AnyCodable::Array>();
  EXPECT_TRUE(items[0].get<int64_t>());
  EXPECT_TRUE(items[1].get<std::string>());
  EXPECT_TRUE(items[2].get<std::nullptr_t>());
  EXPECT_TRUE(items[3].get<double>());
}

}  // namespace
