// Message expansion (roles, content parts, images, capability payloads) and prompt layout.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "ambrel/prompt/multimodal.hpp"
#include "base/ids.hpp"
#include "testing/temp_dir.hpp"
#include "test_util.hpp"

namespace {

using nlohmann::ordered_json;
using namespace ambrel::formatter;
using namespace ambrel::formatter::multimodal;
using Kind = ambrel::error::Kind;

// Builds a formatter from the shared token set, without reading a model folder. That set defines
// only the user and agent roles, so with_system decides whether a system role exists, and image
// sets the start-image token, which is absent by default.
ChatFormatter formatter(bool with_system = true, std::optional<std::string> image = std::nullopt,
                        const char* caps = "{}", const char* tmpl = "") {
  auto t = *ControlTokens::parse(prompt_test::kTokensJson);
  if (with_system) t.roles.system = Role{"system", "[S]", "[/S]", std::nullopt};
  t.start_image_token = std::move(image);
  return ChatFormatter("/m", "t", t, tmpl, ordered_json::parse(caps), {});
}

std::vector<ordered_json> mm_msgs(const char* json) {
  std::vector<ordered_json> out;
  for (auto& m : ordered_json::parse(json)) out.push_back(m);
  return out;
}

// Only the eight signature bytes of a PNG, not a picture that could be decoded. The tests that use
// it therefore rely on image bytes being carried through as they are, and can expect a length of
// 8.
std::string png_url() { return "data:image/png;base64," + base::base64_encode(std::string("\x89PNG\r\n\x1a\n", 8)); }

TEST(MultimodalMessages, RolesContentAndInstructions) {
  const auto f = formatter();
  // Role names are matched without regard to case: Assistant and MODEL become agent, Developer
  // becomes system, and the unknown Narrator is merely lowercased. A missing role means user. The
  // user message with null content disappears, while the assistant message without content stays
  // with an empty string because it carries tool calls. Instructions that are present but empty
  // still add a leading system message.
  auto r = build_multimodal_messages(f, mm_msgs(R"([
      {"role": "Assistant", "content": "a"}, {"role": "MODEL", "content": "b"}, {"role": "Developer", "content": "c"},
      {"role": "Narrator", "content": "d"}, {"content": "e", "name": "dropped"}, {"role": "user", "content": null},
      {"role": "assistant", "tool_calls": [{"id": "1"}]}, {"role": "tool", "content": [], "tool_calls": null}])"),
                                     std::string(""));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(ordered_json(r->messages), ordered_json::parse(R"([
      {"role": "system", "content": ""}, {"role": "agent", "content": "a"}, {"role": "agent", "content": "b"},
      {"role": "system", "content": "c"}, {"role": "narrator", "content": "d"}, {"role": "user", "content": "e"},
      {"role": "agent", "content": "", "tool_calls": [{"id": "1"}]}, {"role": "tool", "content": [], "tool_calls": null}])"));
  // With no system role to hold them, the instructions become a user message, even when the
  // conversation itself is empty.
  auto no_system = build_multimodal_messages(formatter(false), {}, std::string("be brief"));
  ASSERT_TRUE(no_system.has_value());
  EXPECT_EQ(ordered_json(no_system->messages), ordered_json::parse(R"([{"role": "user", "content": "be brief"}])"));
}

TEST(MultimodalMessages, PartsImagesAndCapabilities) {
  const auto f = formatter();
  const std::string url = png_url();
  ordered_json input = ordered_json::array();
  // Part types also ignore case. An image may be given as a plain string or as an object with url
  // or data, and url wins when both are there. What stands before ";base64," is not checked, and
  // an empty payload yields an empty image rather than an error.
  input.push_back({{"role", "user"}, {"content", ordered_json::array({
      {{"type", "Input_Text"}, {"text", "look"}},
      {{"type", "image_url"}, {"image_url", {{"url", url}, {"data", "ignored"}}}},
      {{"type", "capability"}, {"name", "point"}, {"data", {1, -2, 0.5, "x"}}},
      {{"type", "INPUT_IMAGE"}, {"image_url", "anything;base64," + base::base64_encode("abc")}},
      {{"type", "image"}, {"image_url", {{"data", "x;base64,"}}}}})}});
  auto r = build_multimodal_messages(f, {input[0]}, std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  // The messages keep only a marker for each image or capability, which is what the template sees;
  // the payloads leave through images and capability_parts in the order they were met.
  EXPECT_EQ(r->messages[0]["content"], ordered_json::parse(R"([{"type": "text", "text": "look"}, {"type": "image"}, {"type": "capability"}, {"type": "image"}, {"type": "image"}])"));
  ASSERT_EQ(r->images.size(), 3u);
  EXPECT_EQ(r->images[0], std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(r->images[1], "abc");
  EXPECT_EQ(r->images[2], "");
  ASSERT_EQ(r->capability_parts.size(), 1u);
  // Each entry becomes a 32-bit float, so four entries give 16 bytes. The entry that is not a
  // number, "x", becomes 0 and keeps its place.
  const float want[] = {1.0f, -2.0f, 0.5f, 0.0f};
  std::string bytes(16, '\0');
  std::memcpy(bytes.data(), want, 16);  // little-endian host
  EXPECT_EQ(r->capability_parts[0], (CapabilityPart{"point", bytes}));
  using R = ContentPartRef;
  // Indexes count within each kind, not across the content: the capability between the first two
  // images is number 0, and the next image is number 1. Text parts are not listed.
  EXPECT_EQ(r->content_order, (std::vector<R>{{R::Kind::Image, 0}, {R::Kind::Capability, 0}, {R::Kind::Image, 1}, {R::Kind::Image, 2}}));
}

TEST(MultimodalMessages, Errors) {
  const auto f = formatter();
  struct Row {
    std::string messages;
    Kind kind;
    std::string message;
  };
  const std::string b64 = base::base64_encode("abcd");  // "YWJjZA=="
  // Message numbers refer to the input list, so a message with null content still counts: the bad
  // part after it is in message 1. File paths and web addresses are refused because only data URLs
  // are accepted. Base64 is strict: a line break, missing padding and stray low bits all fail.
  // YWJjZB== differs from the valid YWJjZA== only in bits that padding leaves unused.
  const Row rows[] = {
      {R"([{"content": 5}])", Kind::InvalidContent, "Message content must be a string or list of content parts"},
      {R"([{"content": {"type": "text"}}])", Kind::InvalidContent, "Message content must be a string or list of content parts"},
      {R"([{"content": null}, {"content": ["x"]}])", Kind::MissingContentType, "Content part 0 in message 1 is missing a valid 'type'"},
      {R"([{"content": [{"text": "x"}, {"type": 1}]}])", Kind::MissingContentType, "Content part 0 in message 0 is missing a valid 'type'"},
      {R"([{"content": [{"type": "text"}]}])", Kind::Other, "Text content missing for part 0 in message 0"},
      {R"([{"content": [{"type": "image", "image_url": {"other": 1}}]}])", Kind::Other, "Image content part missing image_url"},
      {R"([{"content": [{"type": "image", "image_url": "/tmp/cat.png"}]}])", Kind::InvalidImageUrl, "Invalid image data URL format"},
      {R"([{"content": [{"type": "image", "image_url": "https://example.invalid/cat.png"}]}])", Kind::InvalidImageUrl, "Invalid image data URL format"},
      {R"([{"content": [{"type": "image", "image_url": "data:image/png;base64,YWJj\nZA=="}]}])", Kind::InvalidBase64, "Invalid base64-encoded image content"},
      {R"([{"content": [{"type": "image", "image_url": "data:image/png;base64,YWJjZA"}]}])", Kind::InvalidBase64, "Invalid base64-encoded image content"},
      {R"([{"content": [{"type": "image", "image_url": "data:image/png;base64,YWJjZB=="}]}])", Kind::InvalidBase64, "Invalid base64-encoded image content"},
      {R"([{"content": [{"type": "capability", "data": []}]}])", Kind::Other, "Capability part 0 in message 0 missing 'name'"},
      {R"([{"content": [{"type": "text", "text": "a"}, {"type": "capability", "name": "p", "data": 1}]}])", Kind::Other, "Capability part 1 in message 0 missing 'data' array"},
      {R"([{"content": [{"type": "AUDIO"}]}])", Kind::Other, "Unsupported content type: audio"},
  };
  for (const auto& r : rows) {
    auto out = build_multimodal_messages(f, mm_msgs(r.messages.c_str()), std::nullopt);
    ASSERT_FALSE(out.has_value()) << r.messages;
    EXPECT_EQ(out.error().kind(), r.kind) << r.messages;
    EXPECT_EQ(out.error().display(), r.message) << r.messages;
  }
}

// Flattens a layout into one string, such as "text=2 image=1000 text=2 ", so that order, names and
// lengths are compared at once. The trailing space belongs to the expected values.
std::string layout_text(const std::vector<LayoutSegment>& layout) {
  std::string s;
  for (const auto& seg : layout) s += seg.kind + (seg.name ? ":" + *seg.name : "") + "=" + std::to_string(seg.length) + " ";
  return s;
}

TEST(Layout, WorkedExample) {
  const std::string prompt = "AB<|image|>CD";
  const std::vector<std::string> images{std::string(1000, 'x')};
  const std::vector<ContentPartRef> order{{ContentPartRef::Kind::Image, 0}};
  // The flag says whether placeholders are left out of the text lengths. The token is 9 bytes
  // long, so the first text segment is 2 bytes without it and 2 + 9 = 11 with it.
  auto excluded = build_multimodal_layout(prompt, images, {}, order, "<|image|>", true, std::nullopt);
  ASSERT_TRUE(excluded.has_value());
  EXPECT_EQ(layout_text(*excluded), "text=2 image=1000 text=2 ");
  // Stripping has to agree with the flag, or the lengths would not add up to the text: 2 + 2
  // covers ABCD, and 11 + 2 covers the whole prompt. A formatter with this start-image token keeps
  // it in the text.
  EXPECT_EQ(formatter().strip_template_placeholders(prompt), "ABCD");
  auto kept = build_multimodal_layout(prompt, images, {}, order, "<|image|>", false, std::nullopt);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(layout_text(*kept), "text=11 image=1000 text=2 ");
  EXPECT_EQ(formatter(true, std::string("<|image|>")).strip_template_placeholders(prompt), prompt);
}

TEST(Layout, Cases) {
  using R = ContentPartRef;
  const std::vector<CapabilityPart> two_caps{{"point", std::string(8, 'p')}, {"size", std::string(4, 's')}};
  const std::vector<std::string> one_image{"img"};
  struct Row {
    const char* name;
    std::string prompt;
    std::vector<std::string> images;
    std::vector<CapabilityPart> caps;
    std::vector<R> order;
    std::string want;  // layout, or the error message
  };
  // With no images supplied, an image token is ordinary text: 1 + 9 + 1 = 11. Capabilities go
  // where their own tokens stand. If the prompt has none, the content order places them around the
  // images, as in the order walk, where the second capability directly follows the image and
  // precedes the remaining text. With neither tokens nor order they do not appear. Adjacent
  // placeholders leave no empty text segment between them.
  const Row rows[] = {
      {"text only", "x<|image|>y", {}, {}, {}, "text=11 "},
      {"empty prompt", "", {}, {}, {}, "Response request must include at least one content segment"},
      {"two tokens one image", "<|image|>a<|image|>", one_image, {}, {{R::Kind::Image, 0}}, "Mismatch between image placeholders (2) and supplied images (1)"},
      {"capability tokens", "a<|image|>b<|coord|>c<|coord|>", one_image, two_caps, {}, "text=1 image=3 text=1 capability:point=8 text=1 capability:size=4 "},
      {"capability mismatch", "<|coord|>", {}, two_caps, {}, "Mismatch between capability placeholders (1) and capability parts (2)"},
      {"order walk", "a<|image|>b", one_image, two_caps,
       {{R::Kind::Capability, 0}, {R::Kind::Image, 0}, {R::Kind::Capability, 1}}, "capability:point=8 text=1 image=3 capability:size=4 text=1 "},
      {"no order", "abc", {}, two_caps, {}, "text=3 "},
      {"adjacent", "<|image|><|coord|>", one_image, {two_caps[0]}, {}, "image=3 capability:point=8 "},
      {"order names too many", "a<|image|>", one_image, {}, {{R::Kind::Image, 0}, {R::Kind::Image, 1}}, "Content order names image 1 but only 1 were supplied"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto out = build_multimodal_layout(r.prompt, r.images, r.caps, r.order, "<|image|>", true, std::nullopt);
    // A row states either a layout or an error message, and whichever came out is compared with
    // it.
    EXPECT_EQ(out ? layout_text(*out) : out.error().display(), r.want);
  }
  // The tokens "<ab" and "b>" both claim byte 2 of "<ab>", so the prompt cannot be cut into
  // separate segments and the call must fail.
  auto clash = build_multimodal_layout("<ab>", one_image, {two_caps[0]}, {}, "<ab", true, std::string_view("b>"));
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error().kind(), Kind::Other);
  EXPECT_EQ(clash.error().display(), "Image and capability placeholders overlap at bytes 0 and 2");
}

TEST(Layout, SegmentReader) {
  auto ok = LayoutSegment::from_json(ordered_json::parse(R"({"kind": "capability", "name": "p", "length": 8})"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, (LayoutSegment{"capability", std::string("p"), 8}));
  auto bad = LayoutSegment::from_json(ordered_json::parse("[1]"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().display().find("struct LayoutSegment"), std::string::npos);
}

TEST(PreparePrompt, ImagesAndCapabilitiesWithShippedProfile) {
  testing_support::TempDir dir;
  // The model type in this one file is all that create is given to find the shipped profile.
  prompt_test::write(dir.path() / "model" / "config.json", R"({"model_type": "moondream3"})");
  auto f = ChatFormatter::create(dir.path() / "model");
  ASSERT_TRUE(f.has_value()) << f.error().display();
  ordered_json m = {{"role", "user"}, {"content", ordered_json::array({
      {{"type", "image_url"}, {"image_url", png_url()}},
      {{"type", "text"}, {"text", "Point at the cat near "}},
      {{"type", "capability"}, {"name", "point"}, {"data", {0.25, 0.75}}}})}};
  PromptOptions options;
  options.task = "point";
  auto p = prepare_prompt(**f, {m}, options);
  ASSERT_TRUE(p.has_value()) << p.error().error.display();
  EXPECT_EQ(p->text, "<|endoftext|><|md_query|>Point at the cat near <|md_end|><|md_task|>point<|md_answer|>");
  // The 13 bytes are the opening token. The 34 are the query token (12) and the sentence with its
  // trailing space (22). The 39 are the end token (10), task token (11), "point" (5) and answer
  // token (13). Two floats make the capability 8 bytes.
  EXPECT_EQ(layout_text(p->layout), "text=13 image=8 text=34 capability:point=8 text=39 ");
  uint64_t text_bytes = 0;
  for (const auto& s : p->layout)
    if (s.kind == "text") text_bytes += s.length;
  // The rule a reader of the layout depends on: text segments cover the final text exactly, with
  // no placeholder bytes counted, so it can be walked by lengths alone.
  EXPECT_EQ(text_bytes, p->text.size());
  EXPECT_EQ(p->images.size(), 1u);

  // A template that writes no placeholder for an image is a mismatch, reported as a multimodal error.
  auto llama = formatter(true, std::nullopt, "{}", "{% for m in interactions %}{{ m.role }}{% endfor %}");
  // The template itself renders without trouble. The failure comes afterwards, when the
  // placeholders are counted against the images, and the stage lets a caller tell the two apart.
  auto mismatch = prepare_prompt(llama, {m}, {});
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().stage, PrepareError::Stage::Multimodal);
  EXPECT_EQ(mismatch.error().error.display(), "Mismatch between image placeholders (0) and supplied images (1)");
}

}  // namespace
