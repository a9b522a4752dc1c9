/*
 * Checks the arithmetic that places a widget in a corner of the HUD and the room that placed
 * widgets take from each corner. Insets are worked out from the frames and the same area the
 * frames were made for. The last test goes through the class meant for QML, which takes slot names
 * and a list of variants.
 */
#include <gtest/gtest.h>

#include "Cockpit/HUD/HUDOverlayLayout.h"

namespace {

using kivo::HUDSafeInsets;
using kivo::WidgetSlot;

TEST(HUDOverlayLayout, CornersSitTwentyPointsFromTheirEdges) {
  // For the top right in 500 by 400, x is 500 - 20 - 120 = 360; for the bottom right, y is 400 -
  // 20 - 80 = 300.
  const struct {
    WidgetSlot slot;
    QSizeF area;
    QRectF frame;
  } cases[] = {
      {WidgetSlot::topLeft, {500, 400}, {20, 20, 120, 80}},
      {WidgetSlot::topRight, {500, 400}, {360, 20, 120, 80}},
      {WidgetSlot::bottomLeft, {500, 400}, {20, 300, 120, 80}},
      {WidgetSlot::bottomRight, {500, 400}, {360, 300, 120, 80}},
      // After a resize the right and bottom corners follow the new edges; top-left stays.
      {WidgetSlot::topLeft, {800, 600}, {20, 20, 120, 80}},
      {WidgetSlot::bottomRight, {800, 600}, {660, 500, 120, 80}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kivo::rawValue(c.slot).toStdString());
    EXPECT_EQ(kivo::hudCornerFrame(c.slot, {120, 80}, c.area), c.frame);
  }
}

TEST(HUDOverlayLayout, SafeInsetsFollowVisibleFramesOnly) {
  const QSizeF area(500, 400);
  kivo::HUDCornerFrames frames;
  EXPECT_EQ(kivo::hudSafeInsets(frames, area), HUDSafeInsets::zero());

  frames.topLeft = kivo::hudCornerFrame(WidgetSlot::topLeft, {120, 80}, area);
  frames.bottomRight = kivo::hudCornerFrame(WidgetSlot::bottomRight, {100, 60}, area);
  const HUDSafeInsets insets = kivo::hudSafeInsets(frames, area);
  // An inset reaches 20 points past the widget: 20 + 120 + 20 = 160 across and 20 + 80 + 20 = 120
  // down.
  EXPECT_EQ(insets.topLeft, (HUDSafeInsets::Corner{160, 120}));
  EXPECT_EQ(insets.topRight, HUDSafeInsets::Corner::zero());
  EXPECT_EQ(insets.bottomLeft, HUDSafeInsets::Corner::zero());
  EXPECT_EQ(insets.bottomRight, (HUDSafeInsets::Corner{140, 100}));
}

TEST(HUDOverlayLayout, QmlFacadeParsesSlotsAndNulls) {
  kivo::HUDOverlayLayout layout;
  EXPECT_EQ(layout.cornerFrame("topRight", 120, 80, 500, 400), QRectF(360, 20, 120, 80));
  // Slot names are case-sensitive, and one that does not parse gives an empty rectangle.
  EXPECT_EQ(layout.cornerFrame("TopRight", 120, 80, 500, 400), QRectF());
  // The list is read by position, with the top right second; a null entry takes no room.
  const HUDSafeInsets insets =
      layout.safeInsets({QVariant(), QVariant(QRectF(360, 20, 120, 80)), QVariant(), QVariant()}, 500, 400);
  EXPECT_EQ(insets.topRight, (HUDSafeInsets::Corner{160, 120}));
  EXPECT_EQ(insets.topLeft, HUDSafeInsets::Corner::zero());
}

}  // namespace
