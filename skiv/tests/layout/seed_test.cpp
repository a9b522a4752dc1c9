/*
 * Checks where groups start before any forces act, and the numeric steps behind it. A seeded
 * generator supplies start vectors, power iteration turns a graph Laplacian into eigenvectors, and
 * the placement uses a spiral without edges, the x axis for a joined pair and an outer ring for an
 * isolated group. Power iteration takes the eigenvectors already known as a basis and stays clear
 * of them, so the order in which they are found matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "skiv/lifemap/layout/seed.hpp"

namespace layout_test {

namespace {

using namespace skiv::lifemap::layout;

TEST(RandomUnitVector, SeedZeroStartsFromStateOne) {
  const auto v = random_unit_vector(3, 0);
  ASSERT_EQ(v.size(), 3u);
  // Exact values, so any change to the generator's arithmetic shows here.
  EXPECT_EQ(v[0], -0.84480006f);
  EXPECT_EQ(v[1], -0.36094832f);
  EXPECT_EQ(v[2], -0.12573570f);
  // Wrapping 64-bit arithmetic on the largest seed is defined and deterministic.
  EXPECT_EQ(random_unit_vector(4, ~0ull), random_unit_vector(4, ~0ull));
}

// Equal to `want` or its negation, within the iteration's stop tolerance.
void expect_parallel(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  // An eigenvector is fixed only up to its sign, so the sign is taken from the first component.
  // That works as long as want[0] is not zero.
  const float sign = (got[0] * want[0] < 0.0f) ? -1.0f : 1.0f;
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], sign * want[i], 2e-3f) << i;
}

TEST(PowerIteration, PathLaplacianGivesItsTwoEigenvectors) {
  // Laplacian of the path 0-1-2, row by row. Its eigenvalues are 0, 1 and 3; the one for 0 is the
  // constant vector, which the basis holds from the start.
  const std::vector<float> lap{1, -1, 0, -1, 2, -1, 0, -1, 1};
  const float r3 = 1.0f / std::sqrt(3.0f);
  std::vector<std::vector<float>> basis{{r3, r3, r3}};
  const auto x = power_iteration_smallest_nontrivial(lap, 3, basis, 12345);
  ASSERT_TRUE(x.has_value());
  const float r2 = 1.0f / std::sqrt(2.0f);
  expect_parallel(*x, {r2, 0.0f, -r2});
  // Must happen before the second call: with (1, 0, -1)/sqrt(2) excluded too, what remains is the
  // vector for eigenvalue 3, (1, -2, 1)/sqrt(6).
  basis.push_back(*x);
  const auto y = power_iteration_smallest_nontrivial(lap, 3, basis, 48271);
  ASSERT_TRUE(y.has_value());
  const float r6 = 1.0f / std::sqrt(6.0f);
  expect_parallel(*y, {r6, -2.0f * r6, r6});
}

TEST(PowerIteration, NothingForZeroEmptyOrFullyDeflatedInput) {
  // A zero matrix has no eigenvector with a nonzero eigenvalue, and size 0 has no vector at all;
  // both give an empty optional.
  EXPECT_FALSE(power_iteration_smallest_nontrivial(std::vector<float>(9, 0.0f), 3, {}, 1).has_value());
  EXPECT_FALSE(power_iteration_smallest_nontrivial({}, 0, {}, 1).has_value());
  // A short matrix counts its missing entries as 0: here the path Laplacian without its last row.
  const std::vector<float> full{1, -1, 0, -1, 2, -1, 0, -1, 0};
  const std::vector<float> cut{1, -1, 0, -1, 2, -1, 0, -1};
  EXPECT_EQ(power_iteration_smallest_nontrivial(cut, 3, {}, 5), power_iteration_smallest_nontrivial(full, 3, {}, 5));
  // Two components: the result would be a component indicator, in the null space.
  const std::vector<float> split{1, -1, 0, 0, -1, 1, 0, 0, 0, 0, 1, -1, 0, 0, -1, 1};
  // Excluding the constant vector is not enough here: (1, 1, -1, -1)/2 also has eigenvalue 0,
  // since no edge joins the two halves.
  const std::vector<std::vector<float>> ones{{0.5f, 0.5f, 0.5f, 0.5f}};
  const auto v = power_iteration_smallest_nontrivial(split, 4, ones, 7);
  EXPECT_FALSE(v.has_value());
}

VisibleEdge about(std::size_t s, std::size_t t) {
  VisibleEdge e;
  e.source = s;
  e.target = t;
  e.kind = kAbout;
  return e;
}

// Group 0 sits at radius 120 and angle 0, group 1 at radius 218 turned by one golden angle.
TEST(SeedPlacement, NoEdgesGoOnTheGoldenSpiral) {
  const auto p = seed_group_positions(2, std::vector<float>{10, 10}, {});
  EXPECT_EQ(p[0], (Vec2{120.0f, 0.0f}));
  EXPECT_EQ(p[1], (Vec2{218.0f * ::cosf(kGoldenAngle), 218.0f * ::sinf(kGoldenAngle)}));
}

TEST(SeedPlacement, TwoJoinedGroupsSitOnTheXAxis) {
  const std::vector<float> radii{10.0f, 20.0f};
  const auto p = seed_group_positions(2, radii, std::vector<VisibleEdge>{about(0, 1)});
  // 10 + 20 + 264 = 294, so the groups land at x = -147 and 147, centred on the origin.
  const float d = (10.0f + 20.0f) + 264.0f;
  EXPECT_EQ(p[0], (Vec2{-0.5f * d, 0.0f}));
  EXPECT_EQ(p[1], (Vec2{0.5f * d, 0.0f}));
}

TEST(SeedPlacement, FirstIsolatedGroupGoesOnTheOuterRingAtAQuarterTurn) {
  const std::vector<float> radii{10.0f, 10.0f, 10.0f};
  const auto p = seed_group_positions(3, radii, std::vector<VisibleEdge>{about(0, 1)});
  // The ring is centred on the midpoint of the joined pair, so angle and distance are measured
  // from there.
  const float mx = (p[0].x + p[1].x) * 0.5f, my = (p[0].y + p[1].y) * 0.5f;
  EXPECT_NEAR(std::atan2(p[2].y - my, p[2].x - mx), 1.5707964f, 1e-5f);
  EXPECT_GT(std::hypot(p[2].x - mx, p[2].y - my), 720.0f);
}

}  // namespace

}  // namespace layout_test
