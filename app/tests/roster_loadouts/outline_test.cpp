// The outline of the loadout cards and placeholders: the corner cut never passes 30 % of the
// shorter side.
#include <gtest/gtest.h>

#include "Widgets/Roster/AgentDetail/SlotOutline.h"

namespace {

using kivo::SlotOutline;

TEST(SlotOutline, TheCutIsTheChamferUpToThirtyPercentOfTheShorterSide) {
  struct Case {
    QSizeF size;
    qreal chamfer;
    qreal cut;
  };
  for (const Case& c : std::vector<Case>{{{100, 10}, 8, 3}, {{28, 28}, 4, 4}, {{200, 40}, 10, 10}, {{50, 20}, 6, 6}}) {
    SCOPED_TRACE(::testing::Message() << c.size.width() << "x" << c.size.height() << " chamfer " << c.chamfer);
    const QPainterPath path = SlotOutline::outline(QRectF(QPointF(0, 0), c.size), c.chamfer);
    // From the middle of the top edge, clockwise: the top edge ends c before the corner, the cut
    // reaches the right edge c below it.
    ASSERT_GE(path.elementCount(), 3);
    EXPECT_DOUBLE_EQ(path.elementAt(1).x, c.size.width() - c.cut);
    EXPECT_DOUBLE_EQ(path.elementAt(1).y, 0);
    EXPECT_DOUBLE_EQ(path.elementAt(2).x, c.size.width());
    EXPECT_DOUBLE_EQ(path.elementAt(2).y, c.cut);
    EXPECT_EQ(path.boundingRect(), QRectF(QPointF(0, 0), c.size));
  }
}

}  // namespace
