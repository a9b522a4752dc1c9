#pragma once
// The part of the life graph the canvas reads, and the per-node label records built from it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace skiv::lifemap::types {

// Node kind codes of the life graph.
enum NodeKind : std::uint8_t {
  kCategory = 0,
  kAction = 1,
  kEntity = 2,
  kEvent = 3,
  kCondition = 4,
  kConcept = 5,
  kEntry = 6,
};

// "category", "action", ...; an empty text for a code outside the known kinds.
const char* node_kind_name(std::uint8_t kind);

struct GraphNode {
  std::string id;
  std::uint8_t kind = kConcept;
  std::string name;                  // the entry's title for an entry; empty when it has none
  std::optional<std::string> color;  // categories only
  std::optional<std::int64_t> phase;  // actions only
};

// `kind` uses the edge codes of layout::EdgeKind. `met` is read for needs edges only, `weight`
// for impacts and dynamic edges only.
struct GraphEdge {
  std::uint8_t kind = 0;
  std::string from_id;
  std::string to_id;
  std::optional<bool> met;
  std::optional<double> weight;
};

struct LifeMapData {
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
};

// PageRank2 score per node id; an id missing scores 0.
using PageRankScores = std::unordered_map<std::string, double>;

using Rgba = std::array<float, 4>;

struct LabelGlyph {
  std::uint32_t glyph_id = 0;
  float x = 0.0f;  // from the line start
  float y = 0.0f;  // line height times the line index
  friend bool operator==(const LabelGlyph&, const LabelGlyph&) = default;
};

// The box of a label's glyph origins, in glyph units; the whole plane when one is not finite.
struct GlyphBox {
  float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
  friend bool operator==(const GlyphBox&, const GlyphBox&) = default;
};

// One node's label laid out once at font size 12, and the box it asks for.
struct CachedNodeVisual {
  std::vector<LabelGlyph> glyphs;
  GlyphBox glyph_origins;  // of `glyphs`
  float text_width = 0.0f;
  float text_height = 0.0f;
  float baseline = 0.0f;
  float half_width = 0.0f;
  float half_height = 0.0f;
  friend bool operator==(const CachedNodeVisual&, const CachedNodeVisual&) = default;
};

}  // namespace skiv::lifemap::types
