// Layouts checked to the bit against golden_layouts.txt, which an independent f32 transcription
// (golden_layouts.py) wrote; both the fast engine and the step-by-step reference must match it.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "skiv/lifemap/layout/layout.hpp"
#include "skiv/lifemap/layout/reference.hpp"

namespace layout_test {

namespace {

using namespace skiv::lifemap::layout;

// One recorded layout: the four inputs of compute_layout, then the expected result. radii, parents
// and positions are indexed like ids, and index holds the expected id-to-index pairs.
struct GoldenCase {
  std::string name;
  std::vector<std::string> ids;
  std::vector<float> radii;
  std::vector<std::size_t> parents;
  std::vector<VisibleEdge> edges;
  std::vector<Vec2> positions;
  std::vector<std::pair<std::string, std::size_t>> index;
};

// Floats are stored as the hexadecimal form of their 32 bits, so no decimal rounding creeps in:
// 3f800000 reads back as exactly 1.0f.
float from_bits(const std::string& hex) { return std::bit_cast<float>(static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16))); }
// Comparing bits is stricter than comparing floats: 0.0 and -0.0 differ, while a NaN equals a NaN
// with the same bits.
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// Reads the file line by line. A "case" line opens a new record, and each later line gives a key,
// a count and that many items for the latest record, so data lines must come after a "case" line.
std::vector<GoldenCase> load() {
  std::ifstream in(std::string(KIVO_SOURCE_DIR) + "/skiv/tests/layout/golden_layouts.txt");
  // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value. If
  // the file can't be opened the list comes back empty and the callers fail on it.
  EXPECT_TRUE(in.good());
  std::vector<GoldenCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string key;
    std::size_t count = 0;
    s >> key;
    if (key == "case") {
      cases.emplace_back();
      s >> cases.back().name;
      continue;
    }
    if (key == "end") continue;
    // Taken anew for each line, since adding a case may move the vector's elements.
    auto& c = cases.back();
    s >> count;
    for (std::size_t i = 0; i < count; ++i) {
      std::string a, b;
      if (key == "nodes") {
        s >> a;
        c.ids.push_back(a);
      } else if (key == "radii") {
        s >> a;
        c.radii.push_back(from_bits(a));
      } else if (key == "parents") {
        s >> a;
        c.parents.push_back(std::stoull(a));
      } else if (key == "edges") {
        VisibleEdge e;
        // met and kind are read as unsigned because extraction into an 8-bit type would take one
        // character: the text 2 would be stored as 50.
        unsigned met = 0, kind = 0;
        s >> e.has_weight >> a >> e.source >> e.target >> met >> kind;
        e.weight = from_bits(a);
        e.met = static_cast<std::uint8_t>(met);
        e.kind = static_cast<std::uint8_t>(kind);
        c.edges.push_back(e);
      } else if (key == "positions") {
        s >> a >> b;
        c.positions.push_back({from_bits(a), from_bits(b)});
      } else if (key == "index") {
        std::size_t idx = 0;
        s >> a >> idx;
        c.index.emplace_back(a, idx);
      }
    }
  }
  return cases;
}

// The size checks come first because the loops index both arrays. With equal map sizes, finding
// each expected id also rules out extra ones, as long as the recorded pairs repeat no id.
void expect_matches(const GoldenCase& c, const LayoutResult& got, const char* which) {
  SCOPED_TRACE(std::string(which) + " " + c.name);
  ASSERT_EQ(got.positions.size(), c.positions.size());
  for (std::size_t i = 0; i < c.positions.size(); ++i) {
    EXPECT_EQ(bits(got.positions[i].x), bits(c.positions[i].x)) << "node " << i << " x";
    EXPECT_EQ(bits(got.positions[i].y), bits(c.positions[i].y)) << "node " << i << " y";
  }
  ASSERT_EQ(got.index_by_id.size(), c.index.size());
  for (const auto& [id, idx] : c.index) EXPECT_EQ(got.index_by_id.at(id), idx) << id;
}

TEST(GoldenLayout, FastAndReferenceMatchTheIndependentTranscriptionBitForBit) {
  const auto cases = load();
  // A fixed count keeps an empty or cut-off file from passing with nothing compared.
  ASSERT_EQ(cases.size(), 12u);
  for (const auto& c : cases) {
    expect_matches(c, compute_layout(c.ids, c.edges, c.radii, c.parents), "fast");
    expect_matches(c, reference::compute_layout(c.ids, c.edges, c.radii, c.parents), "reference");
  }
}

// Checks properties that can be read without the recorded bits, so a wrong golden file is not
// simply taken at its word.
TEST(GoldenLayout, CasesShowTheStatedShapes) {
  const auto cases = load();
  auto find = [&](const std::string& name) -> const GoldenCase& {
    for (const auto& c : cases)
      if (c.name == name) return c;
    // A missing name throws, which googletest reports as a failure of this test.
    throw std::runtime_error("no case " + name);
  };
  EXPECT_TRUE(find("empty").positions.empty());
  EXPECT_EQ(find("single").positions[0], (Vec2{0.0f, 0.0f}));
  // One group: the root stays at the origin, nothing is scaled.
  EXPECT_EQ(find("one_group").positions[0], (Vec2{0.0f, 0.0f}));
  // Duplicate ids: the later index wins, every node keeps a position.
  const auto& dup = find("duplicate_ids");
  EXPECT_EQ(dup.positions.size(), 5u);
  const auto layout = compute_layout(dup.ids, dup.edges, dup.radii, dup.parents);
  EXPECT_EQ(layout.index_by_id.at("x"), 2u);
  EXPECT_EQ(layout.index_by_id.at("y"), 4u);
  // Two unconnected groups end symmetric about the origin, overlap-free.
  const auto& two = find("two_unconnected").positions;
  // Requires an exact mirror image in x. Two groups both at x = 0 would fail, since negation flips
  // the sign bit.
  EXPECT_EQ(bits(two[0].x), bits(-two[1].x));
  EXPECT_GE(std::hypot(two[1].x - two[0].x, two[1].y - two[0].y), 140.0f);
}

}  // namespace

}  // namespace layout_test
