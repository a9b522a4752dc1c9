/*
 * Checks the layout's force terms on hand-placed edges: rest length and stiffness per edge kind,
 * the spring pull built from them, the push that untangles crossing edges, and the count of
 * crossings. The spring tests reuse numbers from the parameter table, so a change to a kind's base
 * or stiffness shows up in both. Forces accumulate in a caller-owned array that starts at zero,
 * and most comparisons are exact, so expected values are written with a fixed grouping of the
 * multiplications.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixtures.hpp"
#include "skiv/lifemap/layout/forces.hpp"
#include "skiv/lifemap/layout/layout.hpp"

namespace layout_test {

namespace {

using namespace skiv::lifemap::layout;
using namespace skiv::lifemap::layout::forces;

// Builds a test edge from node indices; leaving out the weight gives an edge without one, which is
// a different case from a weight of 1 given explicitly.
VisibleEdge edge(std::size_t s, std::size_t t, std::uint8_t kind, std::optional<float> weight = {},
                 std::uint8_t met = kMetNotApplicable) {
  return skiv_test::visible_edge(s, t, kind, weight, met);
}

TEST(EdgeParameters, TableOfKinds) {
  const float nan = std::nanf("");
  struct Row {
    VisibleEdge e;
    float base;
    float stiffness;
  };
  // For a weighted kImpacts edge both numbers depend on the weight: at 2.0 the base is 280 + 16 *
  // 2^0.4, about 301.1, and the stiffness 0.42 * 2^0.65, about 0.66. kDynamic and kMakes keep
  // their base of 300 and scale stiffness alone.
  const Row rows[] = {
      {edge(0, 1, kHas), 272.0f, 0.74f},
      {edge(0, 1, kAbout), 314.0f, 0.08f},
      {edge(0, 1, kNeeds, {}, 1), 256.0f, 1.18f},
      {edge(0, 1, kNeeds, {}, 0), 256.0f, 1.34f},
      {edge(0, 1, kMakes), 300.0f, 0.26f},
      {edge(0, 1, kFor), 300.0f, 0.26f},
      {edge(0, 1, kImpacts), 296.0f, 0.42f},  // no weight: wc = 1
      {edge(0, 1, kDynamic, 10.0f), 300.0f, 0.26f * ::powf(2.8f, 0.55f)},  // clamped to 2.8
      {edge(0, 1, kMakes, 0.1f), 300.0f, 0.26f * ::powf(0.35f, 0.55f)},    // clamped to 0.35
      {edge(0, 1, kImpacts, 2.0f), 280.0f + 16.0f * ::powf(2.0f, 0.4f), 0.42f * ::powf(2.0f, 0.65f)},
      {edge(0, 1, kDynamic, nan), 300.0f, 0.0f},  // a weight that is not a number gives no stiffness
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.e.kind));
    EXPECT_EQ(edge_rest_base(r.e), r.base);
    EXPECT_EQ(edge_stiffness(r.e), r.stiffness);
  }
  EXPECT_EQ(edge_stiffness(edge(0, 1, kImpacts, nan)), 0.0f);
}

// The rest length is the base plus both radii, 272 + 1 + 1 = 274, so at distance 400 the stretch
// is 126. A stretched spring pulls the ends together: the source gets +x, the target -x.
TEST(SpringForce, HasEdgeAt400PullsWithStretch126) {
  std::vector<Vec2> pos{{0.0f, 0.0f}, {400.0f, 0.0f}};
  std::vector<float> radii{1.0f, 1.0f};
  std::vector<Vec2> f(2);
  const float strength = 0.024f;
  apply_edge_spring_force(f, pos, radii, edge(0, 1, kHas), strength);
  // The parentheses matter: multiplying in another order may round differently and fail the exact
  // comparison.
  const float expected = 126.0f * (strength * 0.74f);  // rest 274
  EXPECT_EQ(f[0], (Vec2{expected, 0.0f}));
  EXPECT_EQ(f[1], (Vec2{-expected, 0.0f}));
}

TEST(SpringForce, HorizontalBiasOfNeedsAndImpactsAtRestLength) {
  // Vertical edges at exactly their rest length: only the bias acts, and only along x.
  struct Row {
    VisibleEdge e;
    float rest;
    float v;
  };
  const float s = 2.0f;
  // Each rest is the kind's base plus radii 1 + 1, for example 256 + 2 = 258. A positive v drives
  // the source right and the target left; kImpacts has the opposite sign, and kAbout has no bias
  // at all.
  const Row rows[] = {
      {edge(0, 1, kNeeds, {}, 1), 258.0f, (s * 0.24f) * ((0.024f * 1.18f) * 0.22f)},
      {edge(0, 1, kNeeds, {}, 0), 258.0f, (s * 0.24f) * ((0.024f * 1.34f) * 0.22f)},
      {edge(0, 1, kFor), 302.0f, (s * 0.24f) * ((0.024f * 0.26f) * 0.22f)},
      {edge(0, 1, kImpacts), 298.0f, ((0.024f * 0.42f) * 0.22f) * (s * -0.24f)},
      {edge(0, 1, kAbout), 316.0f, 0.0f},
  };
  for (const auto& r : rows) {
    // Folding met into the trace tells the two kNeeds rows apart.
    SCOPED_TRACE(static_cast<int>(r.e.kind) * 10 + r.e.met);
    std::vector<Vec2> pos{{0.0f, 0.0f}, {0.0f, r.rest}};
    std::vector<float> radii{1.0f, 1.0f};
    std::vector<Vec2> f(2);
    apply_edge_spring_force(f, pos, radii, r.e, 0.024f);
    EXPECT_EQ(f[0].x, r.v);
    EXPECT_EQ(f[1].x, -r.v);
    EXPECT_EQ(f[0].y, 0.0f);
  }
}

// Covers a self-loop, a target index 7 with just two positions, and then arrays that are too
// short. All calls share one force array, so a stray write from any of them shows at the end.
TEST(SpringForce, SelfLoopAndOutOfRangeAddNothing) {
  std::vector<Vec2> pos{{0.0f, 0.0f}, {50.0f, 0.0f}};
  std::vector<float> radii{1.0f, 1.0f};
  std::vector<Vec2> f(2);
  apply_edge_spring_force(f, pos, radii, edge(1, 1, kNeeds), 0.024f);
  apply_edge_spring_force(f, pos, radii, edge(0, 7, kNeeds), 0.024f);
  // Radii or forces too short for the ends: nothing is touched.
  apply_edge_spring_force(f, pos, std::vector<float>{1.0f}, edge(0, 1, kNeeds), 0.024f);
  // One force slot is not enough for an edge ending at node 1, so node 0 must stay untouched too.
  apply_edge_spring_force(std::span<Vec2>(f).first(1), pos, radii, edge(0, 1, kNeeds), 0.024f);
  EXPECT_EQ(f[0], Vec2{});
  EXPECT_EQ(f[1], Vec2{});
}

TEST(CrossingForces, SharedEndpointNeverPushes) {
  std::vector<Vec2> pos{{0.0f, 0.0f}, {100.0f, 100.0f}, {100.0f, -100.0f}};
  std::vector<Vec2> f(3);
  const std::vector<VisibleEdge> edges{edge(0, 1, kAbout), edge(0, 2, kAbout)};
  apply_crossing_reduction_forces(f, pos, edges);
  for (const auto& v : f) EXPECT_EQ(v, Vec2{});
}

TEST(CrossingForces, AnXPushesEachEndOnceWithTheSameMagnitude) {
  std::vector<Vec2> pos{{-100.0f, 0.0f}, {100.0f, 0.0f}, {0.0f, -100.0f}, {0.0f, 100.0f}};
  std::vector<Vec2> f(4);
  const std::vector<VisibleEdge> edges{edge(0, 1, kNeeds, {}, 0), edge(2, 3, kAbout)};
  apply_crossing_reduction_forces(f, pos, edges);
  // The floor decides here: 1.34/256 + 0.08/314 is about 0.0055, below 0.05, so m = 18 * 0.05 =
  // 0.9.
  const float m = 18.0f * std::fmax(1.34f / 256.0f + 0.08f / 314.0f, 0.05f);
  // Each end moves away from the other edge's line, on its own side.
  EXPECT_EQ(f[0], (Vec2{-m, 0.0f}));
  EXPECT_EQ(f[1], (Vec2{m, 0.0f}));
  EXPECT_EQ(f[2], (Vec2{0.0f, -m}));
  EXPECT_EQ(f[3], (Vec2{0.0f, m}));
}

TEST(CrossingCount, SharedEndpointXAndCollinear) {
  struct Row {
    std::vector<Vec2> pos;
    std::vector<VisibleEdge> edges;
    std::size_t expected;
  };
  // In the third row the edges overlap along the x axis from 100 to 200; a shared stretch of line
  // is not counted as a crossing.
  const Row rows[] = {
      {{{0, 0}, {100, 100}, {100, -100}}, {edge(0, 1, kAbout), edge(0, 2, kAbout)}, 0},
      {{{-100, 0}, {100, 0}, {0, -100}, {0, 100}}, {edge(0, 1, kAbout), edge(2, 3, kAbout)}, 1},
      {{{0, 0}, {200, 0}, {100, 0}, {300, 0}}, {edge(0, 1, kAbout), edge(2, 3, kAbout)}, 0},
      // An edge with an end beyond the positions is skipped.
      {{{-100, 0}, {100, 0}, {0, -100}}, {edge(0, 1, kAbout), edge(2, 9, kAbout)}, 0},
  };
  for (const auto& r : rows) EXPECT_EQ(count_group_crossings(r.pos, r.edges), r.expected);
}

}  // namespace

}  // namespace layout_test
