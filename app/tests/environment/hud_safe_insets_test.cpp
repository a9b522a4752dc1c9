/*
 * Checks the arithmetic of HUDSafeInsets, which holds a width and a height for each of four
 * corners. The tests read sides out of corners, build corners from sides, derive the insets a
 * drawer sees, and compare for equality. Corners are written in the order top left, top right,
 * bottom left, bottom right, each as width then height, and the expected numbers depend on that
 * order.
 */
#include <gtest/gtest.h>

#include "Environment/HUDSafeInsets.h"

namespace {

using kivo::DrawerEdge;
using kivo::HUDSafeInsets;
using Corner = HUDSafeInsets::Corner;

// Filled by position as leading, trailing, top, bottom, which is not the order that fromSides
// takes.
struct Sides {
  qreal leading, trailing, top, bottom;
};

void expectSides(const HUDSafeInsets& insets, Sides sides) {
  EXPECT_EQ(insets.leading(), sides.leading);
  EXPECT_EQ(insets.trailing(), sides.trailing);
  EXPECT_EQ(insets.top(), sides.top);
  EXPECT_EQ(insets.bottom(), sides.bottom);
  // QMarginsF takes left, top, right, bottom, so top and trailing change places compared with
  // Sides.
  EXPECT_EQ(insets.edgeInsets(), QMarginsF(sides.leading, sides.top, sides.trailing, sides.bottom));
  // The argument names the edge a drawer is attached to; the result is the inset of the side
  // facing it.
  EXPECT_EQ(insets.opposite(DrawerEdge::top), sides.bottom);
  EXPECT_EQ(insets.opposite(DrawerEdge::bottom), sides.top);
  EXPECT_EQ(insets.opposite(DrawerEdge::left), sides.trailing);
  EXPECT_EQ(insets.opposite(DrawerEdge::right), sides.leading);
}

// Widths decide leading and trailing, heights decide top and bottom. For "all differ", leading is
// max(10, 50) = 50, trailing max(30, 70) = 70, top max(20, 40) = 40 and bottom max(60, 80) = 80.
TEST(HUDSafeInsets, EachSideIsTheLargerOfItsTwoCorners) {
  const struct {
    const char* name;
    HUDSafeInsets insets;
    Sides sides;
  } cases[] = {
      {"zero", HUDSafeInsets::zero(), {0, 0, 0, 0}},
      {"default", HUDSafeInsets::defaultInsets(), {180, 180, 120, 120}},
      {"only bottom right", {{}, {}, {}, {200, 150}}, {0, 200, 0, 150}},
      // Every side taken from a different corner than its neighbour, so a swapped max shows.
      {"all differ", {{10, 20}, {30, 40}, {50, 60}, {70, 80}}, {50, 70, 40, 80}},
      {"larger on the other corner", {{90, 85}, {75, 5}, {15, 95}, {25, 55}}, {90, 75, 85, 95}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectSides(c.insets, c.sides);
  }
}

// fromSides writes each side into both corners that touch it, so the larger of the two is the
// number put in.
TEST(HUDSafeInsets, SidesInGiveTheSameSidesBack) {
  const HUDSafeInsets insets = HUDSafeInsets::fromSides(/*top*/ 12, /*leading*/ 34, /*trailing*/ 56, /*bottom*/ 78);
  expectSides(insets, {34, 56, 12, 78});
  EXPECT_EQ(insets, HUDSafeInsets({34, 12}, {56, 12}, {34, 78}, {56, 78}));
  EXPECT_EQ(HUDSafeInsets::defaultInsets(), HUDSafeInsets({180, 120}, {180, 120}, {180, 120}, {180, 120}));
}

// Heights pass through unchanged. A top drawer gives the top corners' widths to the bottom
// corners, a bottom drawer does the reverse, and full screen takes the larger width per side. In
// "mixed" the bottom is wider, so full screen equals the bottom drawer; "wider top" tells them
// apart with 90 over 5 and 80 over 6.
TEST(HUDSafeInsets, ADrawerSeesTheWidthsOfItsOwnCornersAndEveryHeight) {
  const HUDSafeInsets onlyBottomRight({}, {}, {}, {200, 150});
  const HUDSafeInsets mixed({10, 20}, {30, 40}, {50, 60}, {70, 80});
  const struct {
    const char* name;
    HUDSafeInsets insets;
    HUDSafeInsets::DrawerContext context;
    HUDSafeInsets expected;
  } cases[] = {
      {"bottom right, top drawer", onlyBottomRight, HUDSafeInsets::topPersistent, {{0, 0}, {0, 0}, {0, 0}, {0, 150}}},
      {"bottom right, bottom drawer", onlyBottomRight, HUDSafeInsets::bottomPersistent,
       {{0, 0}, {200, 0}, {0, 0}, {200, 150}}},
      {"bottom right, full screen", onlyBottomRight, HUDSafeInsets::fullScreen,
       {{0, 0}, {200, 0}, {0, 0}, {200, 150}}},
      {"mixed, top drawer", mixed, HUDSafeInsets::topPersistent, {{10, 20}, {30, 40}, {10, 60}, {30, 80}}},
      {"mixed, bottom drawer", mixed, HUDSafeInsets::bottomPersistent, {{50, 20}, {70, 40}, {50, 60}, {70, 80}}},
      {"mixed, full screen", mixed, HUDSafeInsets::fullScreen, {{50, 20}, {70, 40}, {50, 60}, {70, 80}}},
      {"wider top, full screen", {{90, 1}, {80, 2}, {5, 3}, {6, 4}}, HUDSafeInsets::fullScreen,
       {{90, 1}, {80, 2}, {90, 3}, {80, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.insets.forDrawer(c.context), c.expected);
  }
}

TEST(HUDSafeInsets, OnePointOnAnyOfTheEightNumbersMakesThemUnequal) {
  const HUDSafeInsets base({10, 20}, {30, 40}, {50, 60}, {70, 80});
  Corner HUDSafeInsets::* const corners[] = {&HUDSafeInsets::topLeft, &HUDSafeInsets::topRight,
                                              &HUDSafeInsets::bottomLeft, &HUDSafeInsets::bottomRight};
  qreal Corner::* const fields[] = {&Corner::width, &Corner::height};
  int unequal = 0;
  for (auto corner : corners) {
    for (auto field : fields) {
      for (qreal delta : {1.0, -1.0}) {
        HUDSafeInsets changed = base;
        (changed.*corner).*field += delta;
        EXPECT_NE(changed, base);
        EXPECT_NE(changed.*corner, base.*corner);
        unequal += changed != base ? 1 : 0;
      }
    }
  }
  // Four corners, two fields and two deltas make 16, so the count also proves that the loops ran
  // in full.
  EXPECT_EQ(unequal, 16);
  EXPECT_EQ(HUDSafeInsets(base), base);
  EXPECT_EQ(Corner::zero(), Corner{});
}

}  // namespace
