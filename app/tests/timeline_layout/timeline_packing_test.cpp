/*
 * Checks the geometry of the strip without any grouping: packNodes gives each node a distance from
 * today, pooledAdjacentViolators is the ordering step tried alone, and the canvas functions turn
 * distances into x positions, a content width and a visible subset. The node lists are built by
 * hand from ideals and one width, so the numbers can be followed on paper. The last test covers
 * the map of measured widths that packing takes its widths from.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "timeline_fixtures.hpp"

using kivo::timeline::DistanceMap;
using kivo::timeline::LayoutNode;
using kivo::timeline::WidthMap;

namespace {

// The index becomes the id, which lets a test look up a packed distance by its place in the input.
// Other fields keep their defaults.
std::vector<LayoutNode> nodes(const std::vector<double>& ideals, double width) {
  std::vector<LayoutNode> result;
  for (std::size_t i = 0; i < ideals.size(); ++i) {
    LayoutNode node;
    node.id = QString::number(i);
    node.idealDistance = ideals[i];
    node.width = width;
    result.push_back(node);
  }
  return result;
}

}  // namespace

TEST(TimelinePacking, PacksAsNearTheDaysAsTheGuttersAllow) {
  struct Case {
    const char* name;
    std::vector<double> ideals;
    double width;
    std::vector<double> distances;
  };
  // Each node has a tightest place: 44 plus half its width for the first, then both half widths
  // plus 28 for the next. The ideals minus those places are the slacks, which are pooled until
  // they never fall and are then kept at zero or more. For 630, 630 the places are 174 and 462,
  // the slacks 456 and 168 average to 312, and the result is 486 and 774.
  const Case cases[] = {
      {"crowded near today: all pushed to the least gaps", {210, 210, 420}, 260, {174, 462, 750}},
      {"two on one day: centred on it", {630, 630}, 260, {486, 774}},
      {"room enough: on their days", {210, 1050}, 260, {210, 1050}},
      {"out of order: pooled", {630, 210}, 260, {276, 564}},
      {"three on one day: spread evenly around it", {420, 420, 420}, 200, {192, 420, 648}},
      {"a single node on its day", {210}, 100, {210}},
      {"nothing", {}, 260, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DistanceMap packed = kivo::timeline::packNodes(nodes(c.ideals, c.width));
    ASSERT_EQ(std::size_t(packed.size()), c.distances.size());
    // Pooling averages values, so the distances are compared with a tolerance.
    for (std::size_t i = 0; i < c.distances.size(); ++i) EXPECT_NEAR(packed.value(QString::number(i)), c.distances[i], 1e-6);
  }
}

TEST(TimelinePacking, LaterNodeWithTheSameIdWins) {
  // The first node still takes up room during packing; only its entry in the map is overwritten,
  // which leaves one distance for the shared id.
  auto list = nodes({210, 1050}, 260);
  list[1].id = list[0].id;
  const DistanceMap packed = kivo::timeline::packNodes(list);
  EXPECT_EQ(packed.size(), 1);
  EXPECT_NEAR(packed.value("0"), 1050, 1e-6);
}

TEST(TimelinePacking, PooledAdjacentViolators) {
  struct Case {
    std::vector<double> values;
    double lowerBound;
    std::vector<double> expected;
  };
  // Neighbours that fall are replaced by their mean until the list never decreases, and the lower
  // bound is applied after that. The row with 1, 5, 2, 8 and bound 3 shows the order: 5 and 2 pool
  // to 3.5, then 1 rises to 3. Raising first would pool 5 and 3 to 4 instead.
  const Case cases[] = {
      {{-5, -1}, 0, {0, 0}},
      {{3, 1, 2}, 0, {2, 2, 2}},
      {{1, 1}, 0, {1, 1}},
      {{36, -252, -330}, 0, {0, 0, 0}},
      {{456, 168}, 0, {312, 312}},
      {{276, 48, -180}, 0, {48, 48, 48}},
      {{1, 5, 2, 8}, 3, {3, 3.5, 3.5, 8}},
      {{}, 0, {}},
  };
  for (const Case& c : cases) {
    const auto out = kivo::timeline::pooledAdjacentViolators(c.values, c.lowerBound);
    ASSERT_EQ(out.size(), c.expected.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.expected[i], 1e-6) << i;
  }
}

// The strip in content coordinates.
TEST(TimelineCanvas, TodayLineAndContentWidth) {
  struct Case {
    double viewWidth, pastExtent, futureExtent, todayX, contentWidth;
  };
  // The rows fit one rule for each side: the larger of half the view and the extent plus 180. In
  // the last row the past needs 880 + 180 = 1060, the future takes half of 1200 because 340 + 180
  // is less, and the sum is 1660.
  const Case cases[] = {
      {1000, 0, 0, 500, 1000},
      {1000, 900, 0, 1080, 1580},
      {1200, 880, 340, 1060, 1660},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kivo::timeline::todayX(c.viewWidth, c.pastExtent), c.todayX);
    EXPECT_EQ(kivo::timeline::contentWidth(c.viewWidth, c.pastExtent, c.futureExtent), c.contentWidth);
  }
}

TEST(TimelineCanvas, CentresAndWindow) {
  const auto past = nodes({210, 210, 630}, 260);
  const DistanceMap packedPast = kivo::timeline::packNodes(past);
  auto future = nodes({210}, 260);
  // Both lists number their nodes from zero, so the future node gets an id of its own.
  future[0].id = "f";
  const DistanceMap packedFuture = kivo::timeline::packNodes(future);
  const double x = kivo::timeline::todayX(1200, 880);
  // Past nodes lie left of the today line and future ones right of it: 1060 - 174 = 886, and 1060
  // + 210 = 1270.
  EXPECT_EQ(kivo::timeline::nodeCenterX(past[0], packedPast, x, true), 886);
  EXPECT_EQ(kivo::timeline::nodeCenterX(past[1], packedPast, x, true), 598);
  EXPECT_EQ(kivo::timeline::nodeCenterX(past[2], packedPast, x, true), 310);
  EXPECT_EQ(kivo::timeline::nodeCenterX(future[0], packedFuture, x, false), 1270);
  // A node missing from the packed distances stands at its ideal distance.
  EXPECT_EQ(kivo::timeline::nodeCenterX(future[0], {}, x, false), 1270);

  // Range 1000..2000 widens to 0..3000, centres tested, ends included.
  const auto probe = nodes({3000 - 100, 3000.5 - 100, -100, -100.5}, 10);
  const auto ids = [&](std::optional<std::pair<double, double>> range) {
    QStringList result;
    for (const auto& n : kivo::timeline::visibleNodes(probe, {}, 100, false, range)) result << n.id;
    return result;
  };
  EXPECT_EQ(ids(std::pair{1000.0, 2000.0}), (QStringList{"0", "2"}));
  EXPECT_EQ(ids(std::nullopt), (QStringList{"0", "1", "2", "3"}));
  // A range that is not finite filters nothing, the same as no range.
  EXPECT_EQ(ids(std::pair{std::numeric_limits<double>::quiet_NaN(), 2000.0}), (QStringList{"0", "1", "2", "3"}));
  // The margin on each side equals the range's own width, so half a point more gives -0.5..3001
  // and lets in both outer nodes.
  EXPECT_EQ(ids(std::pair{1000.0, 2000.5}), (QStringList{"0", "1", "2", "3"}));
  EXPECT_EQ(ids(std::pair{100.0, 200.0}), (QStringList{"2"}));
}

TEST(TimelineCanvas, WidthReports) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    WidthMap before;
    WidthMap reports;
    QSet<QString> live;
    bool changed;
    WidthMap after;
  };
  // A report counts only if it is finite, belongs to a live id and differs from the stored width
  // by more than half a point, with a missing width taken as zero. Stored widths of ids that are
  // no longer live are removed even when nothing is reported, and that removal alone returns true.
  // Ignoring small differences keeps rounding in a measurement from causing repack after repack.
  const Case cases[] = {
      {"zero", {}, {{"a", 0}}, {"a"}, false, {}},
      {"within half a point", {{"a", 260}}, {{"a", 260.4}}, {"a"}, false, {{"a", 260}}},
      {"new width", {}, {{"a", 261}}, {"a"}, true, {{"a", 261}}},
      {"too small to tell from none", {}, {{"a", 0.3}}, {"a"}, false, {}},
      {"not a number", {{"a", 260}}, {{"a", nan}}, {"a"}, false, {{"a", 260}}},
      {"infinite", {}, {{"a", inf}}, {"a"}, false, {}},
      {"a grown stack is remeasured", {{"a", 260}}, {{"a", 300}}, {"a"}, true, {{"a", 300}}},
      {"a node gone is dropped", {{"a", 260}, {"b", 270}}, {}, {"a"}, true, {{"a", 260}}},
      {"a report for a node gone is ignored", {}, {{"b", 270}}, {"a"}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WidthMap measured = c.before;
    EXPECT_EQ(kivo::timeline::applyWidthReports(measured, c.reports, c.live), c.changed);
    EXPECT_EQ(measured, c.after);
  }
}
