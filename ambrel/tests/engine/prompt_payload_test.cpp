// A prepared prompt becomes the prompt record of a batch request: the encoded message's text,
// images, capability data and layout table give back exactly the prompt the template rendered.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ambrel/engine/payload.hpp"
#include "ambrel/engine/prompt_payload.hpp"
#include "ambrel/prompt/multimodal.hpp"
#include "base/fs.hpp"
#include "base/ids.hpp"
#include "testing/temp_dir.hpp"

namespace {

using nlohmann::ordered_json;
using namespace ambrel;
namespace mm = ambrel::formatter::multimodal;

// Reads eight bytes, lowest first: E8 03 followed by six zeros gives 232 + 3 * 256 = 1000. The
// cast to unsigned char matters where char is signed, because a byte such as 0x89 would otherwise
// spread its sign over the higher bits. The caller must make sure that at + 7 is inside the
// string.
uint64_t u64_at(const std::string& s, size_t at) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
  return v;
}

// Builds a formatter from a folder whose config.json holds nothing but the model type. Each type
// gets its own folder, so the cases don't overwrite each other. Returns null after recording a
// failure, and the caller has to check for that before using it.
std::shared_ptr<const formatter::ChatFormatter> shipped(const testing_support::TempDir& dir, const std::string& model_type) {
  const auto config = dir.path() / model_type / "config.json";
  std::filesystem::create_directories(config.parent_path());
  EXPECT_TRUE(base::write_file_atomic(config, R"({"model_type": ")" + model_type + "\"}").has_value());
  auto f = formatter::ChatFormatter::create(config.parent_path());
  EXPECT_TRUE(f.has_value()) << model_type << ": " << (f ? "" : f.error().display());
  return f ? *f : nullptr;
}

// Wraps the bytes in a data URL. The media type is fixed as PNG whatever the bytes are; the test
// compares only the decoded bytes.
ordered_json image_part(const std::string& bytes) {
  return {{"type", "image_url"}, {"image_url", "data:image/png;base64," + base::base64_encode(bytes)}};
}

// Takes the same messages along two routes: rendered directly by the template, and prepared,
// encoded and decoded again. The prompt rebuilt from the decoded layout must equal the rendered
// one, so a lost, moved or doubled piece shows up as a text difference.
TEST(PromptPayload, EncodedLayoutGivesBackTheRenderedPrompt) {
  testing_support::TempDir dir;
  struct Case {
    std::string model_type;
    bool capability;  // the profile's template writes a placeholder for a capability part
    std::optional<std::string> task;
  };
  const Case cases[] = {{"llama3", false, {}}, {"gemma3", false, {}}, {"qwen2", false, {}}, {"moondream3", true, "point"}};
  // 1000 bytes need more than one byte in the size table, which checks its byte order as well. The
  // two sizes differ, so swapped images would be noticed.
  const std::string first(1000, '\x01'), second("\x89PNG\r\n\x1a\n", 8);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model_type);
    auto f = shipped(dir, c.model_type);
    ASSERT_TRUE(f);
    ordered_json content = ordered_json::array({image_part(first), {{"type", "text"}, {"text", "Compare é and "}},
                                                image_part(second), {{"type", "text"}, {"text", " please"}}});
    if (c.capability) content.push_back({{"type", "capability"}, {"name", "point"}, {"data", {0.25, 0.75}}});
    const std::vector<ordered_json> messages{{{"role", "system"}, {"content", "Be brief."}}, {{"role", "user"}, {"content", content}}};

    // The prompt as the template renders it, placeholders and all.
    auto expanded = mm::build_multimodal_messages(*f, messages, std::nullopt);
    ASSERT_TRUE(expanded.has_value()) << expanded.error().display();
    // The task has to be the same as in the options below, or the two routes would render
    // different prompts.
    auto rendered = f->render_template(expanded->messages, true, false, c.task, nullptr);
    ASSERT_TRUE(rendered.has_value()) << rendered.error().display();

    mm::PromptOptions options;
    options.task = c.task;
    auto prepared = mm::prepare_prompt(*f, messages, options);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().error.display();
    // The prepared prompt is moved from here and must not be used afterwards; the formatter stays
    // usable.
    auto msg = ipc::build_batch_request_payload(1, "m", "/m", 0, 7, {client::to_prompt_payload(std::move(*prepared), *f)});
    ASSERT_TRUE(msg.has_value()) << msg.error().display();

    // The message starts with the header's length n in four bytes, lowest first, then the JSON
    // header, then the binary part at 4 + n. Offsets in the header count from the start of the
    // binary part, not of the message.
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<unsigned char>((*msg)[i])) << (8 * i);
    const auto header = ordered_json::parse(msg->substr(4, n));
    const std::string bin = msg->substr(4 + n);
    const auto& p = header["prompts"][0];
    const std::string text = bin.substr(p["text_offset"].get<size_t>(), p["text_size"].get<size_t>());
    std::vector<std::string> images;
    // Sizes are 8-byte entries in a table of their own, while the images lie back to back. The
    // second image therefore starts 1000 bytes after the first.
    for (size_t k = 0, at = p["image_data_offset"].get<size_t>(); k < p["image_count"].get<size_t>(); ++k) {
      const uint64_t size = u64_at(bin, p["image_sizes_offset"].get<size_t>() + 8 * k);
      images.push_back(bin.substr(at, size));
      at += size;
    }
    EXPECT_EQ(images, (std::vector<std::string>{first, second}));

    // Walk the layout table: text records take the next bytes of the text, image and capability
    // records stand where the template wrote their placeholders.
    const bool stripped_image_token = !f->control_tokens().start_image_token;
    const std::string image_token(f->image_placeholder_token());
    const std::string capability_token(f->capability_placeholder_token().value_or(mm::kDefaultCapabilityToken));
    std::string rebuilt;
    size_t text_at = 0, image = 0, capability = 0;
    const size_t table = p["layout_offset"].get<size_t>();
    ASSERT_GT(p["layout_count"].get<size_t>(), 0u);
    // Each record takes 16 bytes: one for the kind, seven zeros, then the length in eight. Record
    // 2 starts at table + 32 and has its length at table + 40.
    for (size_t r = 0; r < p["layout_count"].get<size_t>(); ++r) {
      const auto code = static_cast<unsigned char>(bin[table + 16 * r]);
      const uint64_t length = u64_at(bin, table + 16 * r + 8);
      EXPECT_EQ(bin.substr(table + 16 * r + 1, 7), std::string(7, '\0'));
      if (code == 0) {
        // substr would quietly shorten a length that runs past the end, so this is checked first.
        ASSERT_LE(text_at + length, text.size());
        rebuilt += text.substr(text_at, length);
        text_at += length;
      } else if (code == 1) {
        ASSERT_LT(image, images.size());
        EXPECT_EQ(length, images[image].size());
        if (stripped_image_token) rebuilt += image_token;
        else EXPECT_TRUE(rebuilt.ends_with(image_token)) << rebuilt;
        ++image;
      } else {
        ASSERT_EQ(code, 2);
        ASSERT_LT(capability, p["capabilities"].size());
        // The length of a capability record is the size of its payload, not of the placeholder
        // added below.
        EXPECT_EQ(length, p["capabilities"][capability]["payload_size"].get<uint64_t>());
        rebuilt += capability_token;
        ++capability;
      }
    }
    // The records must use up the whole text and both images, with nothing left over.
    EXPECT_EQ(text_at, text.size());
    EXPECT_EQ(image, 2u);
    EXPECT_EQ(rebuilt, *rendered);

    // The two numbers in data take 8 bytes together, four each, and they are the only payload, so
    // the total size is 8 too.
    if (c.capability) {
      ASSERT_EQ(p["capabilities"].size(), 1u);
      EXPECT_EQ(p["capabilities"][0]["name"], "point");
      EXPECT_EQ(p["capabilities"][0]["position"], 0);
      EXPECT_EQ(p["capabilities"][0]["payload_size"], 8);
      EXPECT_EQ(p["capability_data_size"], 8);
    } else {
      EXPECT_EQ(p["capabilities"].size(), 0u);
    }
    ordered_json formats = ordered_json::array();
    for (const auto& t : f->tool_calling_tokens().formats) formats.push_back({{"call_start", t.call_start}, {"call_end", t.call_end}});
    EXPECT_EQ(p["tool_calling_tokens"]["formats"], formats);
  }
}

TEST(PromptPayload, ConversionsKeepOrderAndDropNames) {
  const std::vector<mm::LayoutSegment> layout{{"text", std::nullopt, 3}, {"capability", "p", 8}, {"image", std::nullopt, 5}};
  const auto entries = client::convert_layout(layout);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].kind, "capability");
  EXPECT_EQ(entries[1].length, 8u);
  EXPECT_EQ(entries[2].kind, "image");
  // The input is deliberately not in name order: b must stay ahead of a. Both positions must come
  // out as 0, which the sum below checks at once.
  const auto caps = client::convert_capabilities({{"b", "12345678"}, {"a", "1234"}});
  ASSERT_EQ(caps.size(), 2u);
  EXPECT_EQ(caps[0].name, "b");
  EXPECT_EQ(caps[1].payload, "1234");
  EXPECT_EQ(caps[0].position + caps[1].position, 0u);
}

TEST(PromptPayload, FailedPreparationsAsClientErrors) {
  auto tokens = *formatter::ControlTokens::parse(R"({"template_type": "t", "begin_of_text": "", "end_of_message": "",
      "end_of_sequence": "", "roles": {"user": {"role_name": "user", "role_start_tag": "", "role_end_tag": ""}}})");
  const formatter::ChatFormatter broken("/m", "t", tokens, "{{ raise_exception('no template for this') }}",
                                        ordered_json::object(), {});
  // This template writes an x for each message and never an image placeholder, so one supplied
  // image meets 0 placeholders.
  const formatter::ChatFormatter no_image_slot("/m", "t", tokens, "{% for m in messages %}x{% endfor %}", ordered_json::object(), {});
  const ordered_json text_msg = {{"role", "user"}, {"content", "hi"}};
  const ordered_json image_msg = {{"role", "user"}, {"content", ordered_json::array({image_part("abc")})}};
  const ordered_json bad_msg = {{"role", "user"}, {"content", 5}};
  struct Case {
    // Points to a formatter declared above the table, which outlives it.
    const formatter::ChatFormatter* f;
    ordered_json message;
    client::ClientError::Kind kind;
    std::string prefix;
  };
  const Case cases[] = {
      {&no_image_slot, bad_msg, client::ClientError::Kind::Multimodal,
       "Multimodal error: Message content must be a string or list of content parts"},
      {&no_image_slot, image_msg, client::ClientError::Kind::Multimodal,
       "Multimodal error: Mismatch between image placeholders (0) and supplied images (1)"},
      {&broken, text_msg, client::ClientError::Kind::Formatter, "Formatter error: Template error: no template for this"},
  };
  for (const auto& c : cases) {
    // Each case fails at a different point: on content that is neither a string nor a list, on the
    // image count, and inside the template. Only the last is a formatter error.
    auto p = mm::prepare_prompt(*c.f, {c.message}, {});
    ASSERT_FALSE(p.has_value()) << c.prefix;
    const auto e = client::to_client_error(p.error());
    EXPECT_EQ(e.kind, c.kind);
    // Compares just the start of the message, so any detail after it does not matter.
    EXPECT_EQ(e.display().substr(0, c.prefix.size()), c.prefix);
  }
}

}  // namespace
