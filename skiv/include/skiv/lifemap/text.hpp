#pragma once
// Node labels: the system font, the display text of a node, and each label laid out once into
// glyphs at size 12 with the box size it asks for. Metrics are read unhinted from font units, so
// the values depend on the font file only.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "skiv/lifemap/types.hpp"

namespace skiv::lifemap::text {

inline constexpr const char* kLogTarget = "skiv::lifemap::text";

// A font file held in memory; the face used is `face_index` (always 0).
struct LabelFont {
  std::shared_ptr<const std::vector<unsigned char>> bytes;
  std::uint32_t face_index = 0;
};

// Without a path: the files fontconfig matches for "sans-serif", then "monospace", the first that
// reads and parses. With a path: that file only. None: one warning and no font.
std::optional<LabelFont> load_label_font(const std::optional<std::filesystem::path>& path = std::nullopt);

// The name (an entry's title) without surrounding white space; the id when that leaves nothing.
std::string node_display_name(const types::GraphNode& node);

// The box of the glyphs' origins (none: an empty box at the origin).
types::GlyphBox glyph_origin_box(std::span<const types::LabelGlyph> glyphs);

// The visual of a node without a font: no glyphs, a width from the character count.
types::CachedNodeVisual fallback_node_visual(const types::GraphNode& node);

// One visual per node in node order; fallback visuals when the font is absent or does not parse.
std::vector<types::CachedNodeVisual> build_node_visual_cache(std::span<const types::GraphNode> nodes,
                                                             const std::optional<LabelFont>& font);

// One node's visual; the fallback visual when the font does not parse.
types::CachedNodeVisual build_node_visual(const types::GraphNode& node, const LabelFont& font);

}  // namespace skiv::lifemap::text
