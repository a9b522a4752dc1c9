/*
 * Turns node names into positioned label glyphs and the box sizes that go with them. A font is
 * loaded once as raw bytes, either from a given path or through fontconfig, and a short-lived
 * FreeType face is opened over those bytes to measure characters. Names are decoded to code
 * points, wrapped greedily into lines and placed glyph by glyph, with wrapping and placement
 * adding up widths in the same way. When no face can be opened, sizes are estimated from the
 * character count and no glyphs are produced.
 */
#include "skiv/lifemap/text.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <unordered_map>

#include "base/log.hpp"
#include "base/text.hpp"

namespace skiv::lifemap::text {

using types::CachedNodeVisual;
using types::GraphNode;
using types::LabelGlyph;

namespace {

constexpr float kFontSize = 12.0f;
// Added between neighbouring characters only, never before the first or after the last one of a
// line.
constexpr float kLetterSpacing = 1.2f;
constexpr float kMaxLineWidth = 116.0f;

// Unicode White_Space.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Code points of `s`; a byte that starts no well-formed sequence reads as U+FFFD.
std::u32string decode(std::string_view s) {
  // The loop below reads continuation bytes without bounds checks and picks the sequence length
  // from the lead byte alone. Both depend on this step having made the text well formed.
  const std::string clean = base::utf8_lossy(s);
  std::u32string out;
  out.reserve(clean.size());
  const auto* p = reinterpret_cast<const unsigned char*>(clean.data());
  const std::size_t n = clean.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      out.push_back(b);
      i += 1;
    } else if (b < 0xE0) {
      out.push_back(static_cast<char32_t>(((b & 0x1F) << 6) | (p[i + 1] & 0x3F)));
      i += 2;
    } else if (b < 0xF0) {
      // For example, the bytes E2 82 AC give 0x2000 | 0x80 | 0x2C, which is U+20AC.
      out.push_back(static_cast<char32_t>(((b & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F)));
      i += 3;
    } else {
      out.push_back(static_cast<char32_t>(((b & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12) | ((p[i + 2] & 0x3F) << 6) |
                                          (p[i + 3] & 0x3F)));
      i += 4;
    }
  }
  return out;
}

// Adds 68 of padding and keeps the full width between 96 and 225.6, then halves it: a text width
// of 100 gives 84, and a very long text gives 112.8.
float box_half_width(float text_width) { return std::fmin(std::fmax(text_width + 68.0f, 96.0f), 225.6f) * 0.5f; }

// One FreeType face over the font's bytes, with a cache of advances and glyphs per character that
// lives as long as one cache build (the values depend on the character only).
class Face {
 public:
  // Any failure leaves face_ null, which ok() reports; metric() may be called only when ok() is
  // true. FreeType reads from the given buffer without copying it, so the font's bytes must
  // outlive this object.
  explicit Face(const LabelFont& font) {
    if (!font.bytes || font.bytes->empty()) return;
    if (FT_Init_FreeType(&lib_) != 0) {
      lib_ = nullptr;
      return;
    }
    if (FT_New_Memory_Face(lib_, font.bytes->data(), static_cast<FT_Long>(font.bytes->size()),
                           static_cast<FT_Long>(font.face_index), &face_) != 0 ||
        face_->units_per_EM == 0) {
      // A face without units per em has no outline scale to divide by, so it is closed and treated
      // as a failure.
      if (face_) FT_Done_Face(face_);
      face_ = nullptr;
      return;
    }
    // Converts font units to label units: with 1000 units per em, the scale is 0.012 and an
    // advance of 600 becomes 7.2.
    scale_ = kFontSize / static_cast<float>(face_->units_per_EM);
    ascent_ = static_cast<float>(face_->ascender) * scale_;
    descent_ = static_cast<float>(face_->descender) * scale_;
    fallback_glyph_ = FT_Get_Char_Index(face_, U'?');
    space_glyph_ = FT_Get_Char_Index(face_, U' ');
  }
  ~Face() {
    // The face belongs to the library, so it has to be released first.
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;

  bool ok() const { return face_ != nullptr; }
  float ascent() const { return ascent_; }
  float descent() const { return descent_; }

  struct Metric {
    std::uint32_t glyph;
    float advance;
  };

  // Measures each character once. ASCII goes through a plain array and the rest through a hash
  // map; the result is returned by value, so later insertions do not affect it.
  Metric metric(char32_t c) {
    if (c < kAsciiCache) {
      if (!ascii_known_[c]) {
        ascii_[c] = measure(c);
        ascii_known_[c] = true;
      }
      return ascii_[c];
    }
    auto it = other_.find(c);
    if (it == other_.end()) it = other_.emplace(c, measure(c)).first;
    return it->second;
  }

 private:
  static constexpr char32_t kAsciiCache = 128;

  Metric measure(char32_t c) const {
    std::uint32_t g = FT_Get_Char_Index(face_, c);
    // Index 0 is FreeType's answer for a character the font lacks. Unusual spaces then take the
    // ordinary space glyph, if there is one, and other characters are shown as a question mark.
    if (g == 0) g = (is_space(c) && space_glyph_ != 0) ? space_glyph_ : fallback_glyph_;
    FT_Fixed adv = 0;
    // Unscaled: the advance in font units, scaled here, so hinting never enters.
    if (FT_Get_Advance(face_, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING, &adv) != 0)
      return {g, is_space(c) ? 3.84f : 6.72f};
    return {g, static_cast<float>(adv) * scale_};
  }

  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
  float scale_ = 0.0f;
  float ascent_ = 0.0f;
  float descent_ = 0.0f;
  std::uint32_t fallback_glyph_ = 0;
  std::uint32_t space_glyph_ = 0;
  Metric ascii_[kAsciiCache] = {};
  // A separate flag is needed because a zeroed Metric cannot be told apart from a measured one.
  bool ascii_known_[kAsciiCache] = {};
  std::unordered_map<char32_t, Metric> other_;
};

// Continues a running line width with one more character: letter spacing before it unless the
// line is empty, then its advance. Evaluated the same way as the glyph placement.
float extend(Face& face, float width, bool empty, char32_t c) {
  if (!empty) width = width + kLetterSpacing;
  return width + face.metric(c).advance;
}

float text_width_of(Face& face, std::u32string_view s) {
  float w = 0.0f;
  for (std::size_t i = 0; i < s.size(); ++i) w = extend(face, w, i == 0, s[i]);
  return w;
}

// Splits the name at white space, fills lines word by word, then places the glyphs. Runs of spaces
// collapse to a single space between words, and the box size follows from the widest line and the
// number of lines.
CachedNodeVisual layout_node_label(Face& face, const std::u32string& name) {
  const float line_height = std::fmax(face.ascent() - face.descent(), 12.0f);

  std::vector<std::u32string> words;
  {
    std::u32string word;
    for (char32_t c : name) {
      if (is_space(c)) {
        if (!word.empty()) words.push_back(std::move(word));
        // The string has just been moved from, so it is cleared to give it a known empty state
        // before reuse.
        word.clear();
      } else {
        word.push_back(c);
      }
    }
    if (!word.empty()) words.push_back(std::move(word));
  }

  std::vector<std::u32string> lines;
  std::u32string current;
  float current_width = 0.0f;
  for (std::size_t w = 0; w < words.size(); ++w) {
    const std::u32string& word = words[w];
    if (w == 0) {
      current = word;
      current_width = text_width_of(face, current);
      continue;
    }
    // Measures the line as if a space and the word were appended. With a current width of 60, a
    // space advance of 3.3 and five characters of 7 each, it becomes 64.5 and then 105.5, which
    // fits within 116.
    float joined = extend(face, current_width, current.empty(), U' ');
    for (char32_t c : word) joined = extend(face, joined, false, c);
    if (joined <= kMaxLineWidth) {
      current.push_back(U' ');
      current += word;
      current_width = joined;
      continue;
    }
    if (!current.empty()) lines.push_back(std::move(current));
    current.clear();
    const float word_width = text_width_of(face, word);
    if (word_width <= kMaxLineWidth) {
      current = word;
      current_width = word_width;
      continue;
    }
    float chunk_width = 0.0f;
    // Cuts the word wherever the next character would pass the limit. With advances of 7, k
    // characters take 8.2k - 1.2, so a 20-character word gives a line of 14 (113.6) and leaves 6.
    for (char32_t c : word) {
      const float next = extend(face, chunk_width, current.empty(), c);
      // A single character wider than a line still forms its own line rather than an empty one.
      if (next > kMaxLineWidth && !current.empty()) {
        lines.push_back(std::move(current));
        current.clear();
        chunk_width = extend(face, 0.0f, true, c);
      } else {
        chunk_width = next;
      }
      current.push_back(c);
    }
    // The remainder stays open as the current line, so the next word can still join it.
    current_width = chunk_width;
  }
  if (!current.empty()) lines.push_back(std::move(current));
  // A name with no words still yields one line, so the height below is never computed from zero
  // lines.
  if (lines.empty()) lines.push_back(name);

  CachedNodeVisual v;
  float widest = 0.0f;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // The offset of the line from the top of the text; the distance down to the baseline is stored
    // once in v.baseline and is not included here.
    const float y = line_height * static_cast<float>(k);
    float x = 0.0f;
    const std::u32string& line = lines[k];
    for (std::size_t i = 0; i < line.size(); ++i) {
      const auto m = face.metric(line[i]);
      v.glyphs.push_back(LabelGlyph{m.glyph, x, y});
      x = x + m.advance;
      if (i + 1 < line.size()) x = x + kLetterSpacing;
    }
    widest = std::fmax(widest, x);
  }
  v.glyph_origins = glyph_origin_box(v.glyphs);
  v.text_width = std::fmax(widest, 4.2f);
  v.text_height = std::fmax(line_height * static_cast<float>(lines.size()), line_height);
  v.baseline = std::fmax(face.ascent(), 8.88f);
  v.half_width = box_half_width(v.text_width);
  // Adds 40 of padding and keeps the full height between 54 and 126.9. One line of height 14 gives
  // 27, the same half height as the fallback visual.
  v.half_height = std::fmin(std::fmax(v.text_height + 40.0f, 54.0f), 126.9f) * 0.5f;
  return v;
}

std::optional<LabelFont> read_font(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  auto bytes = std::make_shared<std::vector<unsigned char>>(std::istreambuf_iterator<char>(in),
                                                            std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  LabelFont font{std::move(bytes), 0};
  // Opened only to prove that FreeType can use the file, so an unreadable font is rejected here
  // and the caller can try another one.
  Face face(font);
  if (!face.ok()) return std::nullopt;
  return font;
}

// Returns the file of the closest installed match, which fontconfig may pick from a different
// family. The substitutions have to run before FcFontMatch for the user's rules and the defaults
// to count.
std::optional<std::string> fontconfig_match(const char* family) {
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) return std::nullopt;
  std::optional<std::string> file;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
  if (pattern != nullptr) {
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    if (match != nullptr) {
      FcChar8* name = nullptr;
      // The returned name points into the match pattern, so it is copied into a string before the
      // pattern is destroyed.
      if (FcPatternGetString(match, FC_FILE, 0, &name) == FcResultMatch && name != nullptr)
        file = reinterpret_cast<const char*>(name);
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
  }
  FcConfigDestroy(config);
  return file;
}

}  // namespace

// With an explicit path, only that file is tried; the system families are searched, in order, only
// when no path was given. Either way, failure is logged and leaves the caller without a font.
std::optional<LabelFont> load_label_font(const std::optional<std::filesystem::path>& path) {
  if (path) {
    if (auto font = read_font(path->string())) return font;
  } else {
    for (const char* family : {"sans-serif", "monospace"}) {
      const auto file = fontconfig_match(family);
      if (!file) continue;
      if (auto font = read_font(*file)) return font;
    }
  }
  base::log::warn(kLogTarget, "skiv lifemap could not load a system font for node labels");
  return std::nullopt;
}

// A name that is blank after trimming is replaced by the node's id.
std::string node_display_name(const GraphNode& node) {
  const std::string_view trimmed = base::trim_unicode(node.name);
  if (trimmed.empty()) return node.id;
  return std::string(trimmed);
}

// Bounds the glyph origins only, not the drawn shapes, which can extend past them.
types::GlyphBox glyph_origin_box(std::span<const LabelGlyph> glyphs) {
  if (glyphs.empty()) return {};
  constexpr float inf = std::numeric_limits<float>::infinity();
  types::GlyphBox b{inf, inf, -inf, -inf};
  for (const LabelGlyph& g : glyphs) {
    // fmin and fmax would silently drop a NaN, so one non-finite origin makes the box unbounded
    // instead of misleadingly small.
    if (!std::isfinite(g.x) || !std::isfinite(g.y)) return {-inf, -inf, inf, inf};
    b = {std::fmin(b.x0, g.x), std::fmin(b.y0, g.y), std::fmax(b.x1, g.x), std::fmax(b.y1, g.y)};
  }
  return b;
}

CachedNodeVisual fallback_node_visual(const GraphNode& node) {
  const std::size_t chars = decode(node_display_name(node)).size();
  CachedNodeVisual v;
  // Assumes 6.72 per character on a single line: 10 characters give 67.2 and a half width of 67.6.
  // Characters are counted as code points, not bytes.
  v.text_width = std::fmax(static_cast<float>(chars) * 12.0f * 0.56f, 12.0f);
  v.text_height = 12.0f;
  v.baseline = 9.36f;
  v.half_width = box_half_width(v.text_width);
  v.half_height = 27.0f;
  return v;
}

// Returns one visual per node in the same order, so both lists share indices. A single face serves
// the whole batch, which lets names reuse each other's measured characters.
std::vector<CachedNodeVisual> build_node_visual_cache(std::span<const GraphNode> nodes,
                                                      const std::optional<LabelFont>& font) {
  std::vector<CachedNodeVisual> out;
  out.reserve(nodes.size());
  std::optional<Face> face;
  if (font) face.emplace(*font);
  if (!face || !face->ok()) {
    for (const auto& n : nodes) out.push_back(fallback_node_visual(n));
    return out;
  }
  for (const auto& n : nodes) out.push_back(layout_node_label(*face, decode(node_display_name(n))));
  return out;
}

// Opens a face for this one label, so nothing measured is kept between calls; for many nodes the
// batch function above does less work.
CachedNodeVisual build_node_visual(const GraphNode& node, const LabelFont& font) {
  Face face(font);
  if (!face.ok()) return fallback_node_visual(node);
  return layout_node_label(face, decode(node_display_name(node)));
}

}  // namespace skiv::lifemap::text
