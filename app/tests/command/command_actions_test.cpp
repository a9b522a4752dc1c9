/*
 * Presses the command widget's cards against a real HUDState and checks what changes. A press
 * looks its card up by label in CommandActions::sections() and hands the card's effect and widget
 * to perform(). The results are read back as a one-line layout, the list of posted notifications
 * and the reset alert's flag. The Reset HUD card only raises that alert and answerResetAlert()
 * decides, while the mini RESET button acts at once.
 */
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "Notifications/Notifications.h"
#include "Widgets/Command/CommandActions.h"
#include "Widgets/Core/HUDState.h"

namespace {

using kivo::CommandActions;
using kivo::HUDState;

// A HUD state over its own user defaults, and every notification posted while it lives, in order.
struct CommandTest : ::testing::Test {
  // Declaration order matters: the directory must exist before the HUD state takes a path in it,
  // and the HUD state before the actions that point to it. The context comes last, so it is
  // destroyed first, while the list its observers write to still exists.
  QTemporaryDir dir;
  HUDState hud{dir.filePath("kivo.json")};
  CommandActions actions{&hud, nullptr};
  QStringList posted;
  QObject context;

  CommandTest() {
    for (const auto& name : {kivo::notification::recenter, kivo::notification::refreshGraph}) {
      kivo::NotificationCenter::defaultCenter()->addObserver(
          name, &context, [this](const kivo::Notification& n) { posted << n.name; });
    }
  }

  // The layout in one line: "<centre> | <corners in order> | <open drawer>", "-" for empty.
  QString layout() const {
    QStringList corners;
    const auto map = hud.cornerAssignments();
    // Walks the slots in their fixed order, not the map's, so the text can be compared whole; an
    // unassigned slot still takes its place as "-".
    for (auto slot : kivo::allWidgetSlots()) {
      corners << (map.contains(slot) ? map.at(slot) : QStringLiteral("-"));
    }
    // With both drawers open this would say "attic", so a test that cares about both has to ask
    // for each flag.
    const QString drawer = hud.isAtticExpanded() ? "attic" : hud.isPartyExpanded() ? "party" : "none";
    return hud.activeWidgetId() + " | " + corners.join(' ') + " | " + drawer;
  }

  // Presses the card with this label.
  void press(const QString& label) {
    for (const auto& section : CommandActions::sections()) {
      for (const auto& card : section.toMap().value("cards").toList()) {
        const auto c = card.toMap();
        if (c.value("label") == label) {
          // The effect travels as an int inside the map and is cast back here; a card without a
          // widget passes an empty string.
          actions.perform(static_cast<CommandActions::Effect>(c.value("effect").toInt()), c.value("widget").toString());
          return;
        }
      }
    }
    FAIL() << "no card " << label.toStdString();
  }
};

constexpr auto kDefault = "timeline | roster actions command lifeMap | none";

TEST_F(CommandTest, TheCardsAreTheThreeSectionsInOrder) {
  QStringList lines;
  for (const auto& section : CommandActions::sections()) {
    QStringList cards;
    for (const auto& card : section.toMap().value("cards").toList()) {
      cards << card.toMap().value("icon").toString() + ":" + card.toMap().value("label").toString();
    }
    lines << section.toMap().value("title").toString() + " = " + cards.join(", ");
  }
  EXPECT_EQ(lines.join('\n').toStdString(),
            "View Controls = scope:Recenter, arrow.counterclockwise:Reset HUD, square.grid.2x2:Reset Widgets\n"
            "Navigation = house:Home, flag:Actions, person.2:Roster\n"
            "System = gear:Attic, arrow.clockwise:Refresh");
}

// Each card pressed once from a layout with the life map in the centre and the settings drawer open.
TEST_F(CommandTest, EachCardHasItsEffect) {
  struct Case {
    QString label;
    QString layoutAfter;
    QStringList posts;
    bool alert;
  };
  // The default layout after swap("lifeMap"), which puts timeline in the corner lifeMap left, and
  // with the attic opened.
  const QString start = "lifeMap | roster actions command timeline | attic";
  // Actions and Roster trade places with the centre and close the drawer: actions leaves the
  // second corner, lifeMap takes it, and timeline stays in the fourth. Home finds timeline's card
  // target already settled by the layout and leaves the drawer open.
  const Case cases[] = {
      {"Recenter", start, {"recenter"}, false},
      {"Reset HUD", start, {}, true},
      {"Reset Widgets", kDefault, {"recenter"}, false},
      {"Home", start, {}, false},  // already in the centre
      {"Actions", "actions | roster lifeMap command timeline | none", {}, false},
      {"Roster", "roster | lifeMap actions command timeline | none", {}, false},
      {"Attic", "lifeMap | roster actions command timeline | none", {}, false},
      {"Refresh", start, {"refreshGraph"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label.toStdString());
    hud.resetToDefaults();
    hud.swap("lifeMap");
    hud.toggleAttic();
    // Takes down the alert the Reset HUD case leaves up; otherwise the next case would start with
    // it showing.
    actions.answerResetAlert(false);
    ASSERT_EQ(layout(), start);
    // Cleared after the setup, so that only what the press posts is compared.
    posted.clear();
    press(c.label);
    EXPECT_EQ(layout(), c.layoutAfter);
    EXPECT_EQ(posted, c.posts);
    EXPECT_EQ(actions.showResetConfirm(), c.alert);
  }
}

TEST_F(CommandTest, RosterInNoCornerChangesNothingAndAtticTogglesTheDrawers) {
  // Only actions has a corner now, so the Roster card finds no corner to swap with.
  hud.setCornerAssignments({{kivo::WidgetSlot::topLeft, "actions"}});
  press("Roster");
  EXPECT_EQ(hud.activeWidgetId(), "timeline");
  hud.toggleParty();
  press("Attic");
  EXPECT_TRUE(hud.isAtticExpanded());
  EXPECT_FALSE(hud.isPartyExpanded());
  press("Attic");
  EXPECT_FALSE(hud.isAtticExpanded());
}

TEST_F(CommandTest, TheResetAlertResetsOnlyOnReset) {
  QSignalSpy alert(&actions, &CommandActions::showResetConfirmChanged);
  // Moves away from the default layout first, or a cancelled reset would look the same as a
  // completed one.
  hud.swap("roster");
  const auto before = layout();
  press("Reset HUD");
  EXPECT_TRUE(actions.showResetConfirm());
  EXPECT_EQ(layout(), before);
  actions.answerResetAlert(false);  // Cancel
  EXPECT_FALSE(actions.showResetConfirm());
  EXPECT_EQ(layout(), before);
  EXPECT_TRUE(posted.isEmpty());

  press("Reset HUD");
  actions.answerResetAlert(true);  // Reset
  EXPECT_FALSE(actions.showResetConfirm());
  EXPECT_EQ(layout(), kDefault);
  EXPECT_EQ(posted, QStringList{"recenter"});
  // Two presses raise the alert and two answers take it down: four changes.
  EXPECT_EQ(alert.count(), 4);
}

TEST_F(CommandTest, TheMiniButtonsRecentreAndResetAtOnce) {
  const auto buttons = CommandActions::miniButtons();
  ASSERT_EQ(buttons.size(), 2);
  EXPECT_EQ(buttons[0].toMap().value("label"), "RECENTER");
  EXPECT_EQ(buttons[1].toMap().value("label"), "RESET");
  EXPECT_EQ(buttons[1].toMap().value("icon"), "arrow.counterclockwise");

  hud.swap("actions");
  actions.perform(static_cast<CommandActions::Effect>(buttons[0].toMap().value("effect").toInt()));
  EXPECT_EQ(hud.activeWidgetId(), "actions");
  EXPECT_EQ(posted, QStringList{"recenter"});
  actions.perform(static_cast<CommandActions::Effect>(buttons[1].toMap().value("effect").toInt()));
  EXPECT_EQ(layout(), kDefault);
  EXPECT_FALSE(actions.showResetConfirm());
  // The list was not cleared in between: one entry is from RECENTER, the other from the reset.
  EXPECT_EQ(posted, (QStringList{"recenter", "recenter"}));
}

}  // namespace
