#pragma once
// Records shared by the layout, the scene and the renderer: a point in world units and an edge
// between two visible nodes (or, inside the layout, between two rigid groups).
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace skiv::lifemap::layout {

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

// Edge kinds of the life graph, in the order of their codes.
enum EdgeKind : std::uint8_t {
  kHas = 0,
  kAbout = 1,
  kNeeds = 2,
  kMakes = 3,
  kFor = 4,
  kImpacts = 5,
  kDynamic = 6,
};

// Value of `met` for every edge that is not a need.
inline constexpr std::uint8_t kMetNotApplicable = 2;

struct VisibleEdge {
  std::uint32_t has_weight = 0;  // bit 0: `weight` is present
  float weight = 0.0f;
  std::size_t source = 0;
  std::size_t target = 0;
  std::uint8_t met = kMetNotApplicable;  // needs only: 1 met, 0 not met
  std::uint8_t kind = kHas;

  bool weighted() const { return (has_weight & 1u) != 0; }
};

struct LayoutResult {
  std::vector<Vec2> positions;                            // world position of node i at index i
  std::unordered_map<std::string, std::size_t> index_by_id;  // a repeated id keeps its last index
};

// The angle step of every spiral and fallback direction.
inline constexpr float kGoldenAngle = 2.3999631f;

}  // namespace skiv::lifemap::layout
