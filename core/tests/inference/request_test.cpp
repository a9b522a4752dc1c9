#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/inference/types.hpp"

namespace core_inference_test {

namespace {

using namespace kivo::inference;

const char* kModel = R"("model":{"api_format":"chat_completions","name":"m"})";

std::string req(const std::string& members) { return std::string("{") + kModel + R"(,"messages":[])" + members + "}"; }

TEST(RequestReading, MinimalRequestTakesDefaults) {
  auto r = read_request(req(""));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->model.api_format, ApiFormat::ChatCompletions);
  EXPECT_EQ(r->model.name, "m");
  EXPECT_EQ(r->max_tokens, 4096u);
  EXPECT_TRUE(r->messages.empty());
  EXPECT_EQ(*r, InferenceRequest::make(r->model, {}));
}

TEST(RequestReading, FieldValuesAndNulls) {
  auto r = read_request(req(R"(,"temperature":1,"top_p":null,"logit_bias":{"50256":-100,"-1":0.5},"seed":18446744073709551615,
      "stream":{"anything":[1,2]},"tools":[],"tool_choice":{"name":"x","type":"auto"},"response_format":{"b":1,"a":2,"b":3})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->temperature, 1.0f);
  EXPECT_FALSE(r->top_p);
  EXPECT_EQ((*r->logit_bias).at(50256), -100.0);
  EXPECT_EQ((*r->logit_bias).at(-1), 0.5);
  EXPECT_EQ(r->seed, UINT64_MAX);
  ASSERT_TRUE(r->tools);
  EXPECT_TRUE(r->tools->empty());
  EXPECT_EQ(r->tool_choice, ToolChoice::automatic());
  // A repeated member keeps its first position and its last value.
  EXPECT_EQ(r->response_format->text, R"({"b":3,"a":2})");
}

TEST(RequestReading, MessagesAndBlocks) {
  auto r = read_request(std::string("{") + kModel + R"(,"messages":[
    {"role":"user","name":"Ana","content":[{"text":"hi","type":"text"},{"type":"image","source":{"type":"base64","media_type":"image/png","data":"AA=="}}]},
    {"role":"assistant","content":[{"type":"tool_use","id":"c1","name":"f","input":{"b":1,"a":2,"b":3},"provider_metadata":{"thoughtSignature":"s"}}]},
    {"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":"ok"},{"type":"text","text":"","cache":{"x":1}}]}]})");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->messages.size(), 3u);
  const auto& m0 = r->messages[0];
  EXPECT_EQ(m0.name, "Ana");
  EXPECT_EQ(std::get<TextBlock>(m0.content[0]).text, "hi");
  EXPECT_EQ(std::get<ImageBlock>(m0.content[1]).source, ImageSource(ImageBase64{"image/png", "AA=="}));
  const auto& use = std::get<ToolUseBlock>(r->messages[1].content[0]);
  EXPECT_EQ(use.input.text, R"({"b":3,"a":2})");
  EXPECT_EQ(use.provider_metadata->text, R"({"thoughtSignature":"s"})");
  const auto& res = std::get<ToolResultBlock>(r->messages[2].content[0]);
  EXPECT_FALSE(res.is_error);
  EXPECT_EQ(std::get<TextBlock>(r->messages[2].content[1]).text, "");
}

TEST(RequestReading, ErrorTexts) {
  struct Case {
    std::string json;
    std::string message;  // without the position
  };
  const std::vector<Case> cases = {
      {R"({"messages":[]})", "missing field `model`"},
      {R"({})", "missing field `model`"},
      {std::string("{") + kModel + "}", "missing field `messages`"},
      {R"({"Model":{"api_format":"responses","name":"m"},"messages":[]})", "missing field `model`"},
      {"[1]", "invalid type: integer `1`, expected struct ModelId"},
      {"\"x\"", "invalid type: string \"x\", expected struct InferenceRequest"},
      {req(R"(,"max_tokens":null)"), "invalid type: null, expected u32"},
      {req(R"(,"top_k":40.5)"), "invalid type: floating point `40.5`, expected i32"},
      {req(R"(,"n":2147483648)"), "invalid value: integer `2147483648`, expected i32"},
      {req(R"(,"seed":-1)"), "invalid value: integer `-1`, expected u64"},
      {req(R"(,"top_p":0.5,"top_p":0.5)"), "duplicate field `top_p`"},
      {req(R"(,"logit_bias":{"abc":1})"), "invalid value: expected key to be a number in quotes"},
      {R"({"model":{"api_format":"openai","name":"m"},"messages":[]})",
       "unknown variant `openai`, expected one of `responses`, `chat_completions`, `messages`, `generate_content`"},
      {R"({"model":{"name":"m"},"messages":[]})", "missing field `api_format`"},
      {std::string("{") + kModel + R"(,"messages":[{"role":"tool","content":[]}]})",
       "unknown variant `tool`, expected one of `user`, `assistant`, `system`"},
      {std::string("{") + kModel + R"(,"messages":[{"role":"User","content":[]}]})",
       "unknown variant `User`, expected one of `user`, `assistant`, `system`"},
      {std::string("{") + kModel + R"(,"messages":[{"role":"user","content":"hi"}]})", "invalid type: string \"hi\", expected a sequence"},
      {req(R"(,"tools":[{"name":"t","description":"d","inputSchema":{}}])"), "missing field `input_schema`"},
      {req(R"(,"tool_choice":"auto")"), "invalid type: string \"auto\", expected internally tagged enum ToolChoice"},
      {req(R"(,"tool_choice":{"type":"tool"})"), "missing field `name`"},
      {req(R"(,"tool_choice":{"type":5})"), "invalid type: integer `5`, expected variant identifier"},
  };
  for (const auto& c : cases) {
    auto r = read_request(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_TRUE(r.error().starts_with(c.message + " at line ")) << c.json << "\n got: " << r.error();
  }
  // The position is where reading stopped.
  EXPECT_EQ(read_request(R"({"messages":[]})").error(), "missing field `model` at line 1 column 15");
}

TEST(ContentBlockReading, TaggedObjectRules) {
  struct Case {
    std::string json;
    std::string message;  // empty: reads
  };
  const std::vector<Case> cases = {
      {R"({"text":"a","type":"text"})", ""},
      {R"({"type":"text","source":{"x":1}})", "missing field `text`"},
      {R"({"type":"text","text":"a","text":"b"})", "duplicate field `text`"},
      {R"({"type":"text","type":"text","text":"a"})", "duplicate field `type`"},
      {R"({"text":"a"})", "missing field `type`"},
      {R"({"type":"Text","text":"a"})", "unknown variant `Text`, expected one of `text`, `image`, `tool_use`, `tool_result`"},
      {R"("text")", "invalid type: string \"text\", expected internally tagged enum ContentBlock"},
      {R"({"type":"tool_use","input":{}})", "missing field `id`"},
      {R"({"type":"tool_use","id":"i","name":"n"})", "missing field `input`"},
      {R"({"type":"tool_use","id":"i","name":"n","input":null,"provider_metadata":null})", ""},
      {R"({"type":"tool_result","tool_use_id":"i","content":"c","is_error":null})", "invalid type: null, expected a boolean"},
      {R"({"type":"tool_result","tool_use_id":"i","content":[{"type":"text","text":"x"}]})", "invalid type: sequence, expected a string"},
      {R"({"type":"image","source":"http://x"})", "invalid type: string \"http://x\", expected internally tagged enum ImageSource"},
      {R"({"type":"image","source":{"type":"base64","media_type":"image/png"}})", "missing field `data`"},
      {R"({"type":"image","source":{"type":"file"}})", "unknown variant `file`, expected `base64` or `url`"},
  };
  for (const auto& c : cases) {
    auto r = read_content_block(c.json);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << c.json << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.json;
      EXPECT_TRUE(r.error().starts_with(c.message + " at line ")) << c.json << "\n got: " << r.error();
    }
  }
  auto failed = read_content_block(R"({"type":"tool_result","tool_use_id":"i","content":"c","is_error":true})");
  ASSERT_TRUE(failed);
  EXPECT_TRUE(std::get<ToolResultBlock>(*failed).is_error);
  auto tool = read_tool_choice(R"({"name":"x","type":"tool"})");
  ASSERT_TRUE(tool);
  EXPECT_EQ(*tool, ToolChoice::tool("x"));
}

TEST(RequestModel, BuildersCopiesAndUserMessage) {
  auto m = Message::user("hi");
  EXPECT_EQ(m.role, Role::User);
  EXPECT_FALSE(m.name);
  EXPECT_EQ(m.content, (std::vector<ContentBlock>{TextBlock{"hi"}}));
  auto r = InferenceRequest::make(ModelId{ApiFormat::Messages, "claude", {}, {}, {}}, {m}).with_tools({}).with_stop_sequences({"x"});
  ASSERT_TRUE(r.tools);
  EXPECT_TRUE(r.tools->empty());
  InferenceRequest copy = r;
  std::get<TextBlock>(copy.messages[0].content[0]).text = "changed";
  EXPECT_EQ(std::get<TextBlock>(r.messages[0].content[0]).text, "hi");
}

}  // namespace

}  // namespace core_inference_test
