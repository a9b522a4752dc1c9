#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

#include "skiv/lifemap/text.hpp"

namespace model_test {

namespace {

using namespace skiv::lifemap;
using types::GraphNode;

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// DejaVu Sans in font units (2048 per em): hhea ascender 1901, descender -483; advances of the
// glyphs below as its hmtx table gives them.
constexpr float kScale = 12.0f / 2048.0f;
float units(int u) { return static_cast<float>(u) * kScale; }
constexpr std::uint32_t kGlyphA = 68, kGlyphX = 91, kGlyphSpace = 3, kGlyphQuestion = 34;
const float kAdvA = units(1255), kAdvX = units(1212), kAdvQuestion = units(1087);
const float kLineHeight = units(1901) - units(-483);

GraphNode named(std::string id, std::string name, std::uint8_t kind = types::kConcept) {
  GraphNode n;
  n.id = std::move(id);
  n.name = std::move(name);
  n.kind = kind;
  return n;
}

const text::LabelFont& dejavu() {
  static const auto font = text::load_label_font(std::filesystem::path(kDejaVu));
  return *font;
}

// Width of n copies of 'x' by the running sum of advances and letter spacing.
float xs_width(int n) {
  float w = 0.0f;
  for (int i = 0; i < n; ++i) {
    if (i > 0) w = w + 1.2f;
    w = w + kAdvX;
  }
  return w;
}

TEST(LabelText, DisplayNameTrimsAndFallsBackToTheId) {
  struct Case {
    std::string name;
    std::uint8_t kind;
    std::string expected;
  };
  const Case cases[] = {
      {"  Alpha beta \t", types::kConcept, "Alpha beta"},
      {" \u00a0 \n", types::kAction, "id-1"},
      {"", types::kEntry, "id-1"},  // an entry without a title
      {"\u2003Gamma\u3000", types::kCategory, "Gamma"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::node_display_name(named("id-1", c.name, c.kind)), c.expected) << c.name;
}

TEST(LabelText, FallbackVisualsWithoutAFont) {
  const auto cache = text::build_node_visual_cache(
      std::vector<GraphNode>{named("a", "abcdefghij"), named("b", "  "), named("c", "\u00e9\u00e9")}, std::nullopt);
  ASSERT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache[0].text_width, 67.2f);
  EXPECT_EQ(cache[0].half_width, 67.6f);
  EXPECT_EQ(cache[0].half_height, 27.0f);
  EXPECT_EQ(cache[0].text_height, 12.0f);
  EXPECT_EQ(cache[0].baseline, 9.36f);
  EXPECT_TRUE(cache[0].glyphs.empty());
  EXPECT_EQ(cache[1].text_width, 12.0f);  // the id "b": one character, floored at 12
  EXPECT_EQ(cache[1].half_width, 48.0f);
  EXPECT_EQ(cache[2].text_width, 2.0f * 12.0f * 0.56f);  // two characters, counted as scalars, not bytes
}

TEST(LabelText, FontLoadingFindsASystemFontAndRejectsBadFiles) {
  const auto font = text::load_label_font();
  ASSERT_TRUE(font.has_value());
  EXPECT_FALSE(font->bytes->empty());
  EXPECT_EQ(font->face_index, 0u);
  EXPECT_FALSE(text::load_label_font(std::filesystem::path("/nonexistent/font.ttf")).has_value());
  EXPECT_FALSE(text::load_label_font(std::filesystem::path("/etc/hostname")).has_value());
  // Bytes that are no font give fallback visuals.
  text::LabelFont junk{std::make_shared<std::vector<unsigned char>>(64, 7), 0};
  EXPECT_EQ(text::build_node_visual(named("a", "abcdefghij"), junk).half_width, 67.6f);
}

TEST(LabelText, GlyphsAndMetricsOfTheDejaVuFont) {
  const auto v = text::build_node_visual(named("a", " ax\u4e00 "), dejavu());
  ASSERT_EQ(v.glyphs.size(), 3u);
  EXPECT_EQ(v.glyphs[0], (types::LabelGlyph{kGlyphA, 0.0f, 0.0f}));
  EXPECT_EQ(v.glyphs[1], (types::LabelGlyph{kGlyphX, kAdvA + 1.2f, 0.0f}));
  // A character the font lacks takes the question mark's glyph and advance.
  EXPECT_EQ(v.glyphs[2], (types::LabelGlyph{kGlyphQuestion, ((kAdvA + 1.2f) + kAdvX) + 1.2f, 0.0f}));
  EXPECT_EQ(v.text_width, (((kAdvA + 1.2f) + kAdvX) + 1.2f) + kAdvQuestion);
  EXPECT_EQ(v.text_height, kLineHeight);
  EXPECT_EQ(v.baseline, units(1901));
  EXPECT_EQ(v.half_height, 27.0f);  // one line: 13.97 + 40 is below 54
  EXPECT_EQ(v.glyph_origins, (types::GlyphBox{0.0f, 0.0f, v.glyphs[2].x, 0.0f}));
  EXPECT_EQ(v.half_width, 48.0f);
}

// The box of a label's glyph origins, over lines; none gives an empty box, one not finite the plane.
TEST(LabelText, GlyphOriginBox) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::vector<types::LabelGlyph> glyphs;
    types::GlyphBox box;
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"one", {{1, 3.5f, 0.0f}}, {3.5f, 0.0f, 3.5f, 0.0f}},
      {"two lines", {{1, 0.0f, 0.0f}, {2, 9.0f, 0.0f}, {3, -1.0f, 14.0f}, {4, 4.0f, 14.0f}}, {-1.0f, 0.0f, 9.0f, 14.0f}},
      {"one not finite", {{1, 0.0f, 0.0f}, {2, std::nanf(""), 0.0f}, {3, 5.0f, 1.0f}}, {-inf, -inf, inf, inf}},
  };
  for (const Case& c : cases) EXPECT_EQ(text::glyph_origin_box(c.glyphs), c.box) << c.what;
}

TEST(LabelText, LineBreakingTable) {
  const std::string word40(40, 'x');
  const std::string word8(8, 'x');
  std::string eight_words;
  for (int i = 0; i < 8; ++i) eight_words += word8 + " ";
  struct Case {
    std::string name;
    std::vector<std::size_t> line_lengths;  // glyphs per line
    float half_width;
    float half_height;
  };
  const Case cases[] = {
      // The first word stays whole, however wide.
      {word40, {40}, 112.8f, 27.0f},
      // After a short first word the long one is broken by characters: 14 x's fit in 116.
      {"ab " + word40, {2, 14, 14, 12}, (xs_width(14) + 68.0f) * 0.5f,
       std::fmin(std::fmax(kLineHeight * 4 + 40.0f, 54.0f), 126.9f) * 0.5f},
      // Words that fit share a line with one space between them.
      {"xx xx", {5}, (((xs_width(2) + 1.2f) + units(651)) + 1.2f + xs_width(2) + 68.0f) * 0.5f, 27.0f},
      // Eight words too wide to share a line: the box stops at the cap.
      {eight_words, {8, 8, 8, 8, 8, 8, 8, 8}, (xs_width(8) + 68.0f) * 0.5f, 63.45f},
  };
  for (const auto& c : cases) {
    const auto v = text::build_node_visual(named("id", c.name), dejavu());
    std::vector<std::size_t> lengths;
    for (const auto& g : v.glyphs) {
      const auto line = static_cast<std::size_t>(g.y / kLineHeight + 0.5f);
      if (line >= lengths.size()) lengths.resize(line + 1, 0);
      ++lengths[line];
      EXPECT_EQ(g.y, kLineHeight * static_cast<float>(line));
    }
    EXPECT_EQ(lengths, c.line_lengths) << c.name;
    EXPECT_EQ(v.half_width, c.half_width) << c.name;
    EXPECT_EQ(v.half_height, c.half_height) << c.name;
  }
  // The space inside a shared line is the font's space glyph.
  EXPECT_EQ(text::build_node_visual(named("id", "xx xx"), dejavu()).glyphs[2].glyph_id, kGlyphSpace);
  // The 40-character word alone: its width is the running sum, well beyond one line.
  EXPECT_EQ(text::build_node_visual(named("id", word40), dejavu()).text_width, xs_width(40));
}

TEST(LabelText, CacheMatchesSingleVisualsAndFallsBackPerFont) {
  std::vector<GraphNode> nodes{named("a", "Morning run"), named("b", "  "), named("c", "Quarterly tax filing")};
  const auto cache = text::build_node_visual_cache(nodes, dejavu());
  ASSERT_EQ(cache.size(), 3u);
  for (std::size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(cache[i], text::build_node_visual(nodes[i], dejavu()));
  EXPECT_EQ(cache[1].glyphs.size(), 1u);  // the id "b"
}

}  // namespace

}  // namespace model_test
