// The console's attachment list: files read at once (regular files only), names and MIME types
// cleaned, kinds classified, and the whole list refused on the first bad entry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "glue/party_attachments.hpp"
#include "testing/temp_dir.hpp"

namespace glue_glue_test {

namespace {

TEST(PartyAttachments, ReadsEachFileAndClassifiesIt) {
  testing_support::TempDir dir;
  std::ofstream(dir / "a.png") << "PNG";
  std::ofstream(dir / "main.rs") << "fn main() {}";
  std::ofstream(dir / "notes.txt") << "hello";
  const std::string json = "[{\"path\":\" " + (dir / "a.png").string() +
                           " \",\"mime_type\":\" IMAGE/PNG; charset=x \"},"
                           "{\"path\":\"" + (dir / "main.rs").string() + "\",\"filename\":\" code.rs \"},"
                           "{\"path\":\"" + (dir / "notes.txt").string() + "\",\"mime_type\":\"text/x-python\"},"
                           "{\"path\":\"" + (dir / "notes.txt").string() + "\",\"mime_type\":\"audio/ogg\"},"
                           "{\"path\":\"" + (dir / "notes.txt").string() + "\"}]";
  auto got = glue::parse_party_attachments_json(json);
  ASSERT_TRUE(got) << got.error().to_string();
  ASSERT_EQ(got->size(), 5u);
  const struct {
    const char* kind;
    const char* bytes;
    std::optional<std::string> mime, name;
  } want[] = {{"image", "PNG", "image/png", "a.png"},
              {"code", "fn main() {}", std::nullopt, "code.rs"},
              {"code", "hello", "text/x-python", "notes.txt"},
              {"audio", "hello", "audio/ogg", "notes.txt"},
              {"file", "hello", std::nullopt, "notes.txt"}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ((*got)[i].kind, want[i].kind) << i;
    EXPECT_EQ((*got)[i].bytes, want[i].bytes) << i;
    EXPECT_EQ((*got)[i].mime_type, want[i].mime) << i;
    EXPECT_EQ((*got)[i].filename, want[i].name) << i;
  }
}

TEST(PartyAttachments, RefusalsAndFifos) {
  testing_support::TempDir dir;
  const std::string fifo = (dir / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = (dir / "missing").string();
  const struct {
    std::string json, error;
  } cases[] = {
      {"{\"path\":\"x\"}", "Invalid attachments_json payload: "},
      {"[{\"path\":\"  \"}]", "Attachment path cannot be empty"},
      // A FIFO is refused at once rather than waiting for a writer.
      {"[{\"path\":\"" + fifo + "\"}]", "Failed to read attachment '" + fifo + "': not a regular file"},
      {"[{\"path\":\"" + missing + "\"}]", "Failed to read attachment '" + missing + "': "},
  };
  for (const auto& c : cases) {
    auto got = glue::parse_party_attachments_json(c.json);
    ASSERT_FALSE(got) << c.json;
    EXPECT_TRUE(got.error().to_string().starts_with(c.error)) << got.error().to_string();
  }
}

}  // namespace

}  // namespace glue_glue_test
