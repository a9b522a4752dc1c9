/*
 * Checks the rectangles of a sliding drawer: its frame when open and closed, and the area left for
 * content inside that frame. Modal drawers fill the area and leave it completely when closed,
 * while persistent ones stop short of the opposite side's inset and keep a tab visible. The
 * expected values are written out as numbers for an area of 400 x 300 and a tab of 36.
 */
#include <gtest/gtest.h>

#include "Drawers/DrawerGeometry.h"

namespace {

using kivo::DrawerBehavior;
using kivo::DrawerEdge;
using kivo::HUDSafeInsets;

// Leading 30, trailing 50, top 40, bottom 60: every side different so a swapped side shows.
const HUDSafeInsets kInsets = HUDSafeInsets::fromSides(40, 30, 50, 60);
const QSizeF kArea(400, 300);
const DrawerBehavior kTab = DrawerBehavior::persistentWithTab(36);

// For the top drawer with a tab, the height is 300 - 60 = 240 and the closed position 36 - 240 =
// -204. The bottom one starts at 40 and closes to 300 - 36 = 264.
TEST(DrawerGeometry, FramesOpenAndClosed) {
  const struct {
    DrawerEdge edge;
    DrawerBehavior behavior;
    QRectF open, closed;
  } cases[] = {
      {DrawerEdge::top, DrawerBehavior::modal(), {0, 0, 400, 300}, {0, -300, 400, 300}},
      {DrawerEdge::bottom, DrawerBehavior::modal(), {0, 0, 400, 300}, {0, 300, 400, 300}},
      {DrawerEdge::left, DrawerBehavior::modal(), {0, 0, 400, 300}, {-400, 0, 400, 300}},
      {DrawerEdge::right, DrawerBehavior::modal(), {0, 0, 400, 300}, {400, 0, 400, 300}},
      // Persistent: short of the opposite side's corners, the tab left inside when closed.
      {DrawerEdge::top, kTab, {0, 0, 400, 240}, {0, -204, 400, 240}},
      {DrawerEdge::bottom, kTab, {0, 40, 400, 260}, {0, 264, 400, 260}},
      {DrawerEdge::left, kTab, {0, 0, 350, 300}, {-314, 0, 350, 300}},
      {DrawerEdge::right, kTab, {30, 0, 370, 300}, {364, 0, 370, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "edge " << int(c.edge) << " persistent " << c.behavior.persistent);
    EXPECT_EQ(kivo::drawerFrame(kArea, c.edge, c.behavior, kInsets, true), c.open);
    EXPECT_EQ(kivo::drawerFrame(kArea, c.edge, c.behavior, kInsets, false), c.closed);
  }
}

TEST(DrawerGeometry, ClosedTopDrawerShowsExactlyItsTabWhateverTheHeight) {
  // At 80 the bottom inset of 60 leaves a drawer just 20 high, less than the tab, and its lower
  // edge must still sit at 36.
  for (qreal height : {80.0, 300.0, 1000.0}) {
    const QRectF f = kivo::drawerFrame({400, height}, DrawerEdge::top, kTab, kInsets, false);
    EXPECT_EQ(f.bottom(), 36) << height;
  }
}

// Top and bottom drawers lose the side insets: 400 - 30 - 50 = 320. The tab is taken from the side
// facing into the area, so the bottom drawer's content starts at 40 + 36 = 76.
TEST(DrawerGeometry, ContentRects) {
  const struct {
    DrawerEdge edge;
    DrawerBehavior behavior;
    QRectF frame, content;
  } cases[] = {
      {DrawerEdge::top, DrawerBehavior::modal(), {0, 0, 400, 300}, {30, 0, 320, 300}},
      {DrawerEdge::bottom, DrawerBehavior::modal(), {0, 0, 400, 300}, {30, 0, 320, 300}},
      {DrawerEdge::left, DrawerBehavior::modal(), {0, 0, 400, 300}, {0, 0, 400, 300}},
      {DrawerEdge::top, kTab, {0, 0, 400, 240}, {30, 0, 320, 204}},
      {DrawerEdge::bottom, kTab, {0, 40, 400, 260}, {30, 76, 320, 224}},
      {DrawerEdge::left, kTab, {0, 0, 350, 300}, {0, 0, 314, 300}},
      {DrawerEdge::right, kTab, {30, 0, 370, 300}, {66, 0, 334, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "edge " << int(c.edge) << " persistent " << c.behavior.persistent);
    EXPECT_EQ(kivo::drawerContentRect(c.frame, c.edge, c.behavior, kInsets, true), c.content);
    // A closed drawer has no content area, not even one behind its tab.
    EXPECT_EQ(kivo::drawerContentRect(c.frame, c.edge, c.behavior, kInsets, false), QRectF());
  }
}

TEST(DrawerGeometry, ContentKeepsAtLeastTwentyPointsPerSideAndNeverGoesNegative) {
  const HUDSafeInsets none = HUDSafeInsets::zero();
  // With zero insets the minimum of 20 applies on each side: 400 - 40 = 360.
  EXPECT_EQ(kivo::drawerContentRect({0, 0, 400, 300}, DrawerEdge::top, DrawerBehavior::modal(), none, true),
            QRectF(20, 0, 360, 300));
  // The margins take 40 of a width of 30 and the tab 36 of a height of 20, so both sizes stop at
  // 0.
  const QRectF narrow = kivo::drawerContentRect({0, 0, 30, 20}, DrawerEdge::top, kTab, none, true);
  EXPECT_EQ(narrow.width(), 0);
  EXPECT_EQ(narrow.height(), 0);
}

TEST(DrawerGeometry, QmlFacadeTreatsTabSizeZeroAsModal) {
  kivo::DrawerGeometry geometry;
  // A tab size of 0 slides the drawer out completely, to 300; with 36 the result matches the
  // persistent top drawer above.
  EXPECT_EQ(geometry.frame(400, 300, kivo::DrawerGeometry::Bottom, 0, kInsets, false), QRectF(0, 300, 400, 300));
  EXPECT_EQ(geometry.frame(400, 300, kivo::DrawerGeometry::Top, 36, kInsets, false), QRectF(0, -204, 400, 240));
}

}  // namespace
