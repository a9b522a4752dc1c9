/*
 * Checks the layout of the request payload: four length bytes, a JSON header of that length, then
 * a binary blob that the header's offsets point into. Helpers build a payload from prompts and cut
 * it back into header and blob, so that a test can follow an offset from one into the other. The
 * first test pins the result for one short prompt, and the table then alters that prompt case by
 * case and looks at either the payload or the error text. The last test covers a parent id, an
 * empty prompt list and the segment type bytes.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/ambrel/serialization.hpp"

using namespace app::ambrel;
using nlohmann::json;

namespace {

struct Split {
  json header;
  std::string blob;
};

Split split(const std::string& payload) {
  uint32_t n = 0;
  // The length is little-endian. The cast to unsigned char comes first because plain char may be
  // signed: a byte 0x80 would widen to 0xFFFFFF80 and spoil the higher bytes. Bytes 2C 01 00 00
  // give 44 + 1 * 256 = 300.
  for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<unsigned char>(payload[i])) << (8 * i);
  return {json::parse(payload.substr(4, n)), payload.substr(4 + n)};
}

std::string build(const std::vector<PromptInput>& prompts, std::optional<uint64_t> parent = std::nullopt) {
  auto p = Serialization::buildRequestPayload(9, "m", "/models/m", RequestType::generate, 48879, prompts, 3, parent);
  // EXPECT and not ASSERT, because gtest's fatal macros return without a value and so need a void
  // function.
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().description());
  return p ? *p : std::string();
}

PromptInput text(std::string t) {
  PromptInput p;
  p.prompt = std::move(t);
  return p;
}

}  // namespace

TEST(Serialization, HiIsOneTextSegmentInA32ByteBlob) {
  const Split s = split(build({text("hi")}));
  const json& p = s.header["prompts"][0];
  EXPECT_EQ(p["text_offset"], 0);
  EXPECT_EQ(p["text_size"], 2);
  EXPECT_EQ(p["layout_offset"], 16);
  EXPECT_EQ(p["layout_count"], 1);
  // Values left unset are still written, as 0, and not omitted from the header.
  for (const char* k : {"image_data_offset", "image_data_size", "image_sizes_offset", "image_count", "capability_data_offset",
                        "capability_data_size", "max_generated_tokens", "rng_seed", "top_logprobs", "repetition_context_size"})
    EXPECT_EQ(p[k], 0) << k;
  for (const char* k : {"num_candidates", "best_of", "final_candidates"}) EXPECT_EQ(p[k], 1) << k;
  EXPECT_EQ(p["temperature"], 1.0);
  EXPECT_EQ(p["top_p"], 1.0);
  EXPECT_EQ(p["top_k"], -1);
  EXPECT_EQ(p["repetition_penalty"], 1.0);
  // Pins the number of keys, so a field added or dropped fails here even if no other check names
  // it.
  EXPECT_EQ(p.size(), 30u);
  EXPECT_EQ(s.header["request_id"], 9);
  EXPECT_EQ(s.header["response_channel_id"], 48879);
  EXPECT_EQ(s.header["request_channel_id"], 3);
  EXPECT_EQ(s.header["request_type"], 0);
  std::string want = "hi";
  // Pads the 2 text bytes to 16, which is where layout_offset points.
  want.append(14, '\0');
  // One layout record of 16 bytes: the type, 0 for text, in the first half and the length 2,
  // little-endian, from byte 8. The explicit size is needed because the constructor would
  // otherwise stop at the first zero byte.
  want += std::string("\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00", 16);
  EXPECT_EQ(s.blob, want);
  // Sorted keys, compact.
  const std::string payload = build({text("hi")});
  EXPECT_EQ(payload.substr(4, 14), R"({"model_id":"m)");
}

TEST(Serialization, Table) {
  struct Case {
    std::string name;
    // Edits a list that starts as the single prompt "hi"; it may also append prompts.
    std::function<void(std::vector<PromptInput>&)> setup;
    std::function<void(const Split&)> check;  // none: expect `error`
    std::string error;
  };
  const std::vector<Case> cases = {
      {"candidate defaults follow", [](auto& ps) { ps[0].num_candidates = -3; },
       [](const Split& s) {
         EXPECT_EQ(s.header["prompts"][0]["num_candidates"], 1);
         EXPECT_EQ(s.header["prompts"][0]["best_of"], 1);
       }},
      {"best_of drives final", [](auto& ps) { ps[0].num_candidates = 0; ps[0].best_of = 4; },
       [](const Split& s) {
         EXPECT_EQ(s.header["prompts"][0]["num_candidates"], 1);
         EXPECT_EQ(s.header["prompts"][0]["final_candidates"], 4);
       }},
      {"logit_bias keys", [](auto& ps) { ps[0].logits_params.logit_bias = {{"42", 1.5}, {"+7", 2}, {"-1", -3}, {"abc", 9}}; },
       [](const Split& s) {
         // A leading plus sign is accepted and a key that is no number is dropped without an
         // error. JSON arrays compare in order, so the order of the tokens counts too.
         EXPECT_EQ(s.header["prompts"][0]["logit_bias"],
                   json::parse(R"([{"bias":1.5,"token":42},{"bias":2.0,"token":7},{"bias":-3.0,"token":-1}])"));
       }},
      {"rng_seed low 32 bits", [](auto& ps) { ps[0].sampling_params.rng_seed = 4294967297LL; },
       [](const Split& s) { EXPECT_EQ(s.header["prompts"][0]["rng_seed"], 1); }},
      {"text layout mismatch", [](auto& ps) { ps[0].prompt = "hello"; ps[0].layout = {{"text", 3}}; }, nullptr,
       "Layout text length mismatch (expected 5, got 3)"},
      {"image layout mismatch", [](auto& ps) { ps[0].image_buffers = {"abcd"}; ps[0].layout = {{"text", 2}, {"image", 3}}; }, nullptr,
       "Layout image length mismatch (expected 4, got 3)"},
      {"IMAGE counts as image, capability length 0",
       [](auto& ps) {
         ps[0].image_buffers = {"abc", "de"};
         ps[0].capabilities = {{"point", "xyz", 4}};
         ps[0].layout = {{"TEXT", 2}, {"IMAGE", 5}, {"capability", 100}};
       },
       [](const Split& s) {
         // Each block starts on a multiple of 16: text at 0, image sizes at 16, image data at 32
         // to 37, capability data at 48 to 51, layout at 64. Three records of 16 bytes then end
         // the blob at 112.
         const json& p = s.header["prompts"][0];
         EXPECT_EQ(p["image_count"], 2);
         EXPECT_EQ(p["image_sizes_offset"], 16);
         EXPECT_EQ(p["image_data_offset"], 32);
         EXPECT_EQ(s.blob.substr(32, 5), "abcde");
         EXPECT_EQ(p["capability_data_offset"], 48);
         EXPECT_EQ(p["capabilities"], json::parse(R"([{"name":"point","payload_size":3,"position":4}])"));
         const uint64_t layout = p["layout_offset"];
         EXPECT_EQ(layout, 64u);
         EXPECT_EQ(p["layout_count"], 3);
         // The third record starts at 2 * 16 = 32 past the layout; its type byte 2 is capability.
         EXPECT_EQ(s.blob[layout + 32], '\x02');
         EXPECT_EQ(s.blob.substr(layout + 40, 8), std::string(8, '\0'));  // 100 written as 0
         EXPECT_EQ(s.blob.size(), layout + 48);
       }},
      {"video", [](auto& ps) { ps[0].layout = {{"video", 2}}; }, nullptr, "Unsupported layout segment type: video"},
      {"negative length", [](auto& ps) { ps[0].layout = {{"text", 4}, {"text", -2}}; }, nullptr,
       "Invalid request value: negative text segment length -2"},
      {"non-finite temperature", [](auto& ps) { ps[0].sampling_params.temperature = std::numeric_limits<double>::infinity(); }, nullptr,
       "Invalid request value: temperature must be a finite number"},
      {"NaN bias", [](auto& ps) { ps[0].logits_params.logit_bias = {{"1", std::nan("")}}; }, nullptr,
       "Invalid request value: logit_bias 1 must be a finite number"},
      {"empty text has no layout", [](auto& ps) { ps[0].prompt = ""; },
       [](const Split& s) {
         EXPECT_EQ(s.header["prompts"][0]["layout_offset"], 0);
         EXPECT_EQ(s.header["prompts"][0]["layout_count"], 0);
         EXPECT_TRUE(s.blob.empty());
       }},
      {"second prompt aligned", [](auto& ps) { ps.push_back(text("abc")); ps[1].task_name = "t"; },
       [](const Split& s) {
         // Offsets count from the start of the shared blob, not per prompt: "hi" takes 16 bytes
         // with padding and its layout record 16 more.
         EXPECT_EQ(s.header["prompts"][1]["text_offset"], 32);
         EXPECT_EQ(s.header["prompts"][1]["prompt_index"], 1);
         EXPECT_EQ(s.header["prompts"][1]["task_name"], "t");
         // An unset task name leaves the key out. It is asked for with contains, since operator[]
         // on a const json needs a key that exists.
         EXPECT_FALSE(s.header["prompts"][0].contains("task_name"));
       }},
      {"prompt_bytes first", [](auto& ps) { ps[0].prompt_bytes = std::string("\xff\x01", 2); },
       [](const Split& s) { EXPECT_EQ(s.blob.substr(0, 2), std::string("\xff\x01", 2)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PromptInput> ps = {text("hi")};
    c.setup(ps);
    auto p = Serialization::buildRequestPayload(1, "m", "p", RequestType::generate, 2, ps);
    if (c.check) {
      // A failed ASSERT leaves the whole test, so the cases after it do not run.
      ASSERT_TRUE(p.has_value()) << p.error().description();
      c.check(split(*p));
    } else {
      ASSERT_FALSE(p.has_value());
      EXPECT_EQ(p.error().description(), c.error);
    }
  }
}

TEST(Serialization, ParentIdAndNoPrompts) {
  // A parent id takes the place of the request id 9 that build passes.
  EXPECT_EQ(split(build({text("x")}, 77)).header["request_id"], 77);
  auto none = Serialization::buildRequestPayload(1, "m", "p", RequestType::generate, 2, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().description(), "At least one prompt is required");
  EXPECT_EQ(segmentTypeFromByte(2), SegmentType::capability);
  EXPECT_FALSE(segmentTypeFromByte(3));
}
