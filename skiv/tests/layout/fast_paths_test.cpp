// The fast engine against the step-by-step reference, bit for bit, on generated inputs; and its
// determinism across calls and threads.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <thread>
#include <vector>

#include "fixtures.hpp"
#include "skiv/lifemap/layout/layout.hpp"
#include "skiv/lifemap/layout/reference.hpp"

namespace layout_test {

namespace {

using namespace skiv::lifemap::layout;

void expect_same_bits(const LayoutResult& a, const LayoutResult& b) {
  ASSERT_EQ(a.positions.size(), b.positions.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < a.positions.size(); ++i) {
    if (std::bit_cast<std::uint64_t>(a.positions[i]) != std::bit_cast<std::uint64_t>(b.positions[i])) ++differing;
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_EQ(a.index_by_id, b.index_by_id);
}

LayoutResult run(const skiv_test::LayoutInput& in) { return compute_layout(in.ids, in.edges, in.radii, in.parents); }

TEST(FastPaths, EqualTheReferenceOnGeneratedGroups) {
  struct Row {
    std::size_t groups, links_x10, max_members;
  };
  const Row rows[] = {{2, 10, 1}, {3, 20, 3}, {5, 25, 4}, {8, 20, 3}, {13, 25, 5},
                      {30, 20, 4}, {60, 12, 6}, {120, 8, 4}, {300, 4, 3}};
  std::uint64_t seed = 1;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.groups);
    const auto in = skiv_test::generate_layout(r.groups, r.links_x10, r.max_members, seed++);
    expect_same_bits(run(in), reference::compute_layout(in.ids, in.edges, in.radii, in.parents));
  }
}

TEST(FastPaths, OddInputsEqualTheReference) {
  // Invalid ends, NaN and infinite radii and weights, parents beyond the nodes and in cycles.
  auto in = skiv_test::generate_layout(12, 25, 3, 77);
  const float nan = std::nanf(""), inf = INFINITY;
  in.radii[1] = nan;
  in.radii[4] = inf;
  in.radii.resize(in.radii.size() - 2);  // the last two nodes have no radius
  in.parents[2] = 1u << 30;
  in.parents[5] = in.parents.size() - 1;
  in.parents.back() = 5;
  in.edges[in.edges.size() - 1].target = 1u << 20;
  in.edges[in.edges.size() - 2].has_weight = 1;
  in.edges[in.edges.size() - 2].weight = nan;
  in.edges[in.edges.size() - 3].kind = 200;  // an unknown kind code
  expect_same_bits(run(in), reference::compute_layout(in.ids, in.edges, in.radii, in.parents));
}

TEST(FastPaths, SameBitsOnEveryCallAndThread) {
  const auto in = skiv_test::generate_layout(40, 20, 4, 5);
  const LayoutResult first = run(in);
  expect_same_bits(first, run(in));
  LayoutResult a, b;
  std::thread ta([&] { a = run(in); });
  std::thread tb([&] { b = run(in); });
  ta.join();
  tb.join();
  expect_same_bits(first, a);
  expect_same_bits(first, b);
}

TEST(FastPaths, LongTreeChainNeedsNoCallStack) {
  // A chain a million levels deep: each node is the only child of the one before.
  const std::size_t n = 1'000'000;
  std::vector<std::vector<std::size_t>> children(n);
  for (std::size_t i = 0; i + 1 < n; ++i) children[i].push_back(i + 1);
  const std::vector<float> radii(n, 1.0f);
  std::vector<Vec2> offsets(n);
  std::vector<bool> visiting(n, false);
  place_group_descendants(0, children, radii, offsets, visiting);
  const float ring = std::fmax(1.0f * 2.4f + ((1.0f / 1.0f + 1.0f) + 72.0f), 74.0f / 6.2831855f + 60.0f);
  EXPECT_EQ(offsets[n - 1], (Vec2{ring, 0.0f}));
  EXPECT_EQ(offsets[0], Vec2{});
  EXPECT_FALSE(visiting[0]);
}

TEST(FastPaths, ParentCycleInTheTreeIsWalkedOnce) {
  // 0 -> 1 -> 2 -> 0: the walk from 0 places 1, 2 and (as 2's child) 0, then stops at 0.
  std::vector<std::vector<std::size_t>> children{{1}, {2}, {0}};
  const std::vector<float> radii(3, 5.0f);
  std::vector<Vec2> offsets(3);
  std::vector<bool> visiting(3, false);
  place_group_descendants(0, children, radii, offsets, visiting);
  const float ring = std::fmax(2.4f + ((5.0f / 1.0f + 5.0f) + 72.0f), 82.0f / 6.2831855f + 60.0f);
  for (const auto& o : offsets) EXPECT_EQ(o, (Vec2{ring, 0.0f}));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(visiting[i]);
}

}  // namespace

}  // namespace layout_test
