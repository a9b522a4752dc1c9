/*
 * Checks the fixed texts by which widgets, corners and navigation targets are known. Each id or
 * raw value is turned into text and parsed back, so the two directions must agree, and near misses
 * must parse to nothing. The order of the lists is checked too, by comparing them with tables
 * index by index.
 */
#include <gtest/gtest.h>

#include "Widgets/Core/BuiltInWidget.h"
#include "Widgets/Core/HUDState.h"

namespace {

using kivo::BuiltInWidget;
using kivo::WidgetSlot;

TEST(BuiltInWidget, TheCatalogueInOrder) {
  const struct {
    BuiltInWidget widget;
    const char* id;
    const char* displayName;
    const char* icon;
  } expected[] = {
      {BuiltInWidget::timeline, "timeline", "Timeline", "signpost.right"},
      {BuiltInWidget::lifeMap, "lifeMap", "Life Map", "circle.hexagongrid"},
      {BuiltInWidget::roster, "roster", "Roster", "person.2"},
      {BuiltInWidget::actions, "actions", "Actions", "flag"},
      {BuiltInWidget::command, "command", "Command", "terminal"},
  };
  const auto all = BuiltInWidget::allCases();
  // Has to stop the test on a mismatch, because the loop uses the same index for both lists.
  ASSERT_EQ(all.size(), std::size(expected));
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(all[i], expected[i].widget);
    EXPECT_EQ(all[i].id(), expected[i].id);
    EXPECT_EQ(all[i].displayName(), expected[i].displayName);
    EXPECT_EQ(all[i].icon(), expected[i].icon);
    EXPECT_EQ(BuiltInWidget::fromId(all[i].id()), all[i]);
  }
}

TEST(BuiltInWidget, IdsParseByExactMatchOnly) {
  // "Life Map" and "Timeline" are display names, not ids; the others differ from a real id by case
  // or by a space, or are empty.
  for (const char* text : {"Life Map", "lifemap", "LIFEMAP", "LifeMap", " lifeMap", "lifeMap ", "", "Timeline"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(BuiltInWidget::fromId(QString::fromUtf8(text)), std::nullopt);
  }
  EXPECT_EQ(BuiltInWidget::fromId(u"lifeMap"), BuiltInWidget::lifeMap);
}

TEST(WidgetSlot, RawValuesAreTheCaseNamesAndParseExactly) {
  const char* names[] = {"topLeft", "topRight", "bottomLeft", "bottomRight"};
  const auto all = kivo::allWidgetSlots();
  for (size_t i = 0; i < all.size(); ++i) {
    // Comparing by index fixes the order of the corners as well as their names.
    EXPECT_EQ(kivo::rawValue(all[i]), names[i]);
    EXPECT_EQ(kivo::widgetSlotFromRawValue(QString::fromUtf8(names[i])), all[i]);
  }
  for (const char* text : {"TopLeft", "topleft", "top-left", "left", ""}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(kivo::widgetSlotFromRawValue(QString::fromUtf8(text)), std::nullopt);
  }
}

TEST(HUDNavigationDestination, EqualWhenAllThreeTextsAre) {
  using kivo::HUDNavigationDestination;
  const auto node = HUDNavigationDestination::lifeMapNode("n1", "person", "Ada");
  EXPECT_EQ(node, HUDNavigationDestination::lifeMapNode("n1", "person", "Ada"));
  // Each of the three inequalities changes just one text, so a comparison that left out the id,
  // the kind or the name would fail.
  EXPECT_NE(node, HUDNavigationDestination::lifeMapNode("n2", "person", "Ada"));
  EXPECT_NE(node, HUDNavigationDestination::lifeMapNode("n1", "place", "Ada"));
  EXPECT_NE(node, HUDNavigationDestination::lifeMapNode("n1", "person", "Ada L."));
}

}  // namespace
