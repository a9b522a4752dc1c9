/*
 * Checks how overlapping discs are pushed apart: single passes, the repeated resolution with an
 * optional pinned disc, the warning when it gives up, and bit equality with the plain reference
 * version. Two discs need a distance of both radii plus 120, so the radius-10 discs used in most
 * tests need 140. Positions are changed in place, which is why tests compare the array after the
 * call or work on copies.
 */
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "base/log.hpp"
#include "skiv/lifemap/layout/overlap.hpp"
#include "skiv/lifemap/layout/reference.hpp"

namespace layout_test {

namespace {

using namespace skiv::lifemap::layout;
using namespace skiv::lifemap::layout::overlap;

TEST(Overlap, CoincidentDiscsPartAlongTheIndexDirection) {
  // Coinciding centres give no direction to push along, so one is derived from the indices 0 and
  // 1. That keeps the result the same on every run.
  const float theta = ::sinf(0.0f * 12.9898f + 1.0f * 78.233f) * 3.1415927f;
  // The push covers the missing distance, 140 - 0, plus a margin of 0.01 that leaves the pair
  // slightly beyond the limit. Unpinned, each disc moves half of it, about 70.005.
  const float push = (140.0f - 0.0f) + 0.01f;
  const float mx = ::cosf(theta) * push, my = ::sinf(theta) * push;
  const std::vector<float> radii{10.0f, 10.0f};
  struct Row {
    bool pin;
    Vec2 first, second;
  };
  const Row rows[] = {
      {false, {0.0f - mx * 0.5f, 0.0f - my * 0.5f}, {mx * 0.5f, my * 0.5f}},
      {true, {0.0f, 0.0f}, {mx, my}},  // disc 0 pinned: disc 1 moves the whole way
  };
  for (const auto& r : rows) {
    std::vector<Vec2> p(2);
    // The last argument is the index of the pinned disc and has no effect when the pin flag is
    // false. The return value says whether the pass moved anything.
    EXPECT_TRUE(resolve_no_overlap_pass(p, radii, r.pin, 0));
    EXPECT_EQ(p[0], r.first);
    EXPECT_EQ(p[1], r.second);
    EXPECT_NEAR(std::hypot(p[1].x - p[0].x, p[1].y - p[0].y), 140.01f, 1e-3f);
  }
}

// The limit itself is not an overlap: at exactly 140 the pass reports no movement.
TEST(Overlap, ExactlyNeedApartOrFewerThanTwoDiscsDoNotMove) {
  std::vector<Vec2> p{{0.0f, 0.0f}, {140.0f, 0.0f}};
  const std::vector<float> radii{10.0f, 10.0f};
  EXPECT_FALSE(resolve_no_overlap_pass(p, radii, false, 0));
  resolve_no_overlap(p, radii, std::nullopt);
  EXPECT_EQ(p[1], (Vec2{140.0f, 0.0f}));
  std::vector<Vec2> one{{0.0f, 0.0f}};
  resolve_no_overlap(one, radii, 0);
  EXPECT_EQ(one[0], Vec2{});
  // Only the first min(positions, radii) discs take part.
  std::vector<Vec2> three(3);
  // Three positions but one radius leave a single disc to resolve, so the coinciding points stay
  // where they are.
  resolve_no_overlap(three, std::vector<float>{10.0f}, std::nullopt);
  EXPECT_EQ(three[1], Vec2{});
}

// Discs in a row 0.5 apart. With 20 of them the whole row spans 9.5, so with radius 10 each pair
// starts far inside the needed 140.
std::vector<Vec2> chain(std::size_t n) {
  std::vector<Vec2> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = {static_cast<float>(i) * 0.5f, 0.0f};
  return p;
}

TEST(Overlap, ExhaustionLogsOneWarningWithTheRemainingPairs) {
  // Must exist before the resolve calls, since their warnings are what it is there to collect.
  base::log::Capture log;
  const std::vector<float> radii(20, 10.0f);
  auto p = chain(20);
  resolve_no_overlap(p, radii, std::nullopt);
  const std::size_t left = count_overlapping_pairs(p, radii);
  // Without pairs left over there would be no warning to check, so this guards the test's own
  // setup.
  ASSERT_GT(left, 0u);
  // A pin breaks the symmetry that keeps the short chain stuck; a long chain stays stuck.
  const std::vector<float> radii_long(200, 10.0f);
  auto pinned = chain(200);
  resolve_no_overlap(pinned, radii_long, 0);
  const std::size_t left_pinned = count_overlapping_pairs(pinned, radii_long);
  ASSERT_GT(left_pinned, 0u);
  std::istringstream in(log.text());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (line.find("skiv lifemap overlap resolution exhausted") != std::string::npos) lines.push_back(line);
  // One line per call, in call order, which the two checks below rely on.
  ASSERT_EQ(lines.size(), 2u);
  const std::string target = fmt::format("{}: ", kLogTarget);
  const auto expect_line = [&target](const std::string& line, const std::string& fields) {
    EXPECT_NE(line.find("warn"), std::string::npos) << line;
    EXPECT_NE(line.find(target), std::string::npos) << line;
    EXPECT_NE(line.find(fields), std::string::npos) << line;
  };
  expect_line(lines[0], "overlap_pairs=" + std::to_string(left) + " node_count=20 pinned=false");
  expect_line(lines[1], "overlap_pairs=" + std::to_string(left_pinned) + " node_count=200 pinned=true");
}

TEST(Overlap, EarlyExitForFarPairsKeepsTheBits) {
  // Random clusters, some discs coinciding, with and without a pin: the pass that skips far pairs
  // before the square root gives exactly the plain pass's result.
  std::uint64_t state = 99;
  auto next = [&] {
    // A 64-bit generator with wrapping arithmetic. The top 24 bits divided by 2^24 fit a float
    // exactly and give values from 0 up to but not including 1.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<float>(static_cast<std::uint32_t>(state >> 40)) / 16777216.0f;
  };
  for (std::size_t m : {2u, 7u, 40u, 150u}) {
    std::vector<Vec2> p(m);
    std::vector<float> r(m);
    for (std::size_t i = 0; i < m; ++i) {
      p[i] = {next() * 900.0f - 450.0f, next() * 900.0f - 450.0f};
      // Makes discs 4, 9, 14 and so on coincide with their predecessor, to exercise the
      // index-based direction as well.
      if (i % 5 == 4) p[i] = p[i - 1];
      r[i] = next() * 60.0f + 1.0f;
    }
    for (std::optional<std::size_t> pin : {std::optional<std::size_t>{}, std::optional<std::size_t>{m / 2}}) {
      auto fast = p, slow = p;
      resolve_no_overlap(fast, r, pin);
      reference::resolve_no_overlap(slow, r, pin);
      for (std::size_t i = 0; i < m; ++i) {
        // Both coordinates are compared as one 64-bit value, so even a differing sign of zero
        // counts.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(fast[i]), std::bit_cast<std::uint64_t>(slow[i])) << m << " " << i;
      }
    }
  }
}

}  // namespace

}  // namespace layout_test
