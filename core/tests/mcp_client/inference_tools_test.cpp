#include "core/mcp_client/inference_tools.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/ids.hpp"
#include "core/content/storage.hpp"
#include "testing/temp_dir.hpp"

namespace kivo::mcp_client {
namespace {

TEST(McpInferenceTools, ConvertsTools) {
  // A description of spaces alone counts as missing and gets the fallback text; the absent
  // properties leave no key in the schema.
  Tool t{"search", std::string("   "), ToolInput{"object", std::nullopt, std::vector<std::string>{"q"}}};
  auto out = convert_tool_to_inference(t);
  EXPECT_EQ(out.name, "search");
  EXPECT_EQ(out.description, "MCP tool");
  EXPECT_EQ(out.input_schema.text, R"({"type":"object","required":["q"]})");

  // A description with any text keeps its outer spaces, and z stays ahead of a, so property order
  // survives the conversion.
  Tool full{"f", std::string(" Finds "), ToolInput{"object", Json{R"({"z":{"type":"string"},"a":{}})"}, std::nullopt}};
  auto f = convert_tool_to_inference(full);
  EXPECT_EQ(f.description, " Finds ");
  EXPECT_EQ(f.input_schema.text, R"({"type":"object","properties":{"z":{"type":"string"},"a":{}}})");
}

TEST(McpInferenceTools, DecodesBase64InEitherAlphabet) {
  const std::string bytes = "\xfb\xff\xbf";  // "+/+/" in the standard alphabet
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  // Padding may be left out, but "aGl=" fails: l is 37, binary 100101, and its last two bits
  // belong to no byte. A lone "a" carries 6 bits, too few for one byte.
  const Case cases[] = {
      {"+/+/", bytes}, {"-_-_", bytes}, {"aGk=", "hi"}, {"aGk", "hi"}, {"", ""},
      {"+_+/", std::nullopt},   // mixed alphabets
      {"aGk==", std::nullopt},  // bad padding
      {"aGl=", std::nullopt},   // non-zero trailing bits
      {"a", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = decode_base64(c.text);
    if (c.bytes) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, *c.bytes) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().to_string(), "Failed to decode MCP tool binary payload");
    }
  }
}

TEST(McpInferenceTools, ExtensionsFromMimeTypes) {
  // Case and parameters are dropped, then the subtype is cut at "+", so "x/+y" leaves nothing and
  // becomes bin. A missing or blank type gives octet-stream instead, while one without a subtype
  // gives bin.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"Image/PNG; charset=binary", "png"}, {"image/jpeg", "jpg"}, {"image/x-icon", "x-icon"},
      {"application/octet-stream", "octet-stream"}, {std::nullopt, "octet-stream"}, {"  ", "octet-stream"},
      {"audio/mpeg", "mpeg"}, {"application/vnd.api+json", "vnd.api"}, {"text", "bin"}, {"text/", "bin"},
      {"image/svg+xml", "svg"}, {"application/json", "json"}, {"x/+y", "bin"}, {"a/jpeg", "jpg"},
  };
  for (const auto& [mime, ext] : cases) EXPECT_EQ(extension_from_mime(mime), ext) << mime.value_or("<none>");
}

TEST(McpInferenceTools, ResultsBecomeOneText) {
  testing_support::TempDir root;
  auto empty = call_tool_result_to_output(root.path(), CallToolResult{});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "MCP tool returned no content");
  // One empty text item is still content, so the placeholder is not used.
  auto blank = call_tool_result_to_output(root.path(), CallToolResult{{TextContent{""}}, false});
  ASSERT_TRUE(blank);
  EXPECT_EQ(*blank, "");

  const std::string blob = base::base64_encode("%PDF-1.4");
  // A resource yields its blob first, then its text, then its URI. The error flag, true here,
  // leaves the text unchanged.
  CallToolResult r{{ResourceContent{{"file:///a.pdf", "application/pdf", "ignored", blob}},
                    ResourceContent{{"file:///b", std::nullopt, "inline text", std::nullopt}},
                    ResourceContent{{"file:///c", std::nullopt, std::nullopt, std::nullopt}},
                    ImageContent{base::base64_encode("icon"), "image/x-icon"},
                    OtherContent{"audio", Json{R"({"type":"audio","data":"AAAA","mimeType":"audio/wav"})"}}},
                   true};
  auto out = call_tool_result_to_output(root.path(), r);
  ASSERT_TRUE(out) << out.error().to_string();
  // The address is built from the hash of the decoded bytes, not of the base64 text.
  const std::string pdf = "kivo://content/" + content::storage::compute_hash("%PDF-1.4") + ".pdf";
  // x-icon cannot name a stored object; such bytes are kept as bin.
  const std::string icon = "kivo://content/" + content::storage::compute_hash("icon") + ".bin";
  EXPECT_EQ(*out, pdf + "\ninline text\nfile:///c\n" + icon + "\n" + R"({"type":"audio","data":"AAAA","mimeType":"audio/wav"})");
  EXPECT_EQ(content::storage::read(root.path(), pdf).value(), "%PDF-1.4");

  // One undecodable item fails the whole result, even after a good text item.
  auto bad = call_tool_result_to_output(root.path(), CallToolResult{{TextContent{"a"}, ImageContent{"@@", "image/png"}}, false});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Failed to decode MCP tool binary payload");

  // A data root that cannot hold the store.
  const auto file_root = root / "plain-file";
  // The temporary stream closes at the end of this statement, so a regular file stands where a
  // directory is needed.
  std::ofstream(file_root) << "x";
  auto unstorable = call_tool_result_to_output(file_root, CallToolResult{{ImageContent{"aGk=", "image/png"}}, false});
  ASSERT_FALSE(unstorable);
  EXPECT_TRUE(unstorable.error().to_string().starts_with("Failed to store MCP image data: ")) << unstorable.error().to_string();
}

TEST(McpInferenceTools, DataDirFromTheEnvironment) {
  const char* old_root = std::getenv("KIVO_DATA_ROOT");
  // Copied before the first setenv, which may invalidate the pointer getenv returned; later
  // old_root is only tested for null.
  const std::string saved_root = old_root ? old_root : "";
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("KIVO_DATA_ROOT", "  /data/kivo  ", 1);
  EXPECT_EQ(resolve_kivo_data_dir(), std::filesystem::path("/data/kivo"));
  ::setenv("KIVO_DATA_ROOT", "   ", 1);
  // A blank value counts as unset and falls back to the home directory; without HOME there is
  // nothing to compare.
  if (!home.empty()) { EXPECT_EQ(resolve_kivo_data_dir(), std::filesystem::path(home) / "Kivo"); }
  if (old_root)
    ::setenv("KIVO_DATA_ROOT", saved_root.c_str(), 1);
  else
    ::unsetenv("KIVO_DATA_ROOT");
}

}  // namespace
}  // namespace kivo::mcp_client
