// The tray menu: its entries and their states, and what each action does to the cockpit's state.
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWindow>
#include <gtest/gtest.h>

#include "eventually.hpp"

#include "App/MenuBarView.h"
#include "Widgets/Core/HUDState.h"

namespace {

using kivo::HUDState;
using kivo::KivoMenuBarController;

using startup_test::eventually;

TEST(MenuBar, EntriesAndStates) {
  for (const bool updater : {false, true}) {
    QStringList titles;
    for (const auto& entry : KivoMenuBarController::menuEntries(updater)) {
      titles << (entry.isSeparator() ? QStringLiteral("-") : entry.title);
      EXPECT_EQ(entry.enabled, entry.title != "Check for Updates" || updater) << entry.title.toStdString();
      const QString key = entry.shortcut.toString(QKeySequence::PortableText);
      const QString expected = entry.title == "Open Kivo" ? "Ctrl+O"
                               : entry.title == "Attic"   ? "Ctrl+,"
                               : entry.title == "Quit Kivo" ? "Ctrl+Q"
                                                            : "";
      EXPECT_EQ(key, expected) << entry.title.toStdString();
      if (!entry.isSeparator()) {
        EXPECT_GE(KivoMenuBarController::staticMetaObject.indexOfMethod((entry.action + "()").toLatin1()), 0)
            << entry.action.toStdString();
      }
    }
    EXPECT_EQ(titles, (QStringList{"Open Kivo", "-", "Party", "Timeline", "Life Map", "Roster", "-", "Attic",
                                   "Check for Updates", "-", "Quit Kivo"}));
  }
}

struct MenuActions : ::testing::Test {
  QTemporaryDir dir;
  HUDState hud{dir.filePath("defaults.json")};
  KivoMenuBarController menu{&hud};
  int activations = 0;
  void SetUp() override { menu.setWindowActivator([this] { ++activations; }); }
  // Runs the action and waits until the deferred change is in.
  void run(void (KivoMenuBarController::*action)()) {
    QSignalSpy applied(&menu, &KivoMenuBarController::applied);
    const int before = activations;
    (menu.*action)();
    EXPECT_EQ(activations, before + 1);  // the window comes forward first
    EXPECT_TRUE(applied.isEmpty());      // the change waits behind it
    EXPECT_TRUE(eventually([&] { return !applied.isEmpty(); }));
  }
  QStringList everyWidget() const {
    QStringList ids{hud.activeWidgetId()};
    for (const auto& [corner, id] : hud.cornerAssignments()) ids << id;
    ids.sort();
    return ids;
  }
};

TEST_F(MenuActions, RosterSwapsWithTheCentre) {
  const QString corner = [&] {
    for (const auto& [c, id] : hud.cornerAssignments())
      if (id == "roster") return QString::number(static_cast<int>(c));
    return QString();
  }();
  ASSERT_FALSE(corner.isEmpty());
  const QStringList before = everyWidget();
  run(&KivoMenuBarController::openRoster);
  EXPECT_EQ(hud.activeWidgetId(), "roster");
  for (const auto& [c, id] : hud.cornerAssignments())
    if (QString::number(static_cast<int>(c)) == corner) {
      EXPECT_EQ(id, "timeline");
    }
  EXPECT_EQ(everyWidget(), before);  // each widget exactly once
}

TEST_F(MenuActions, TimelineInTheCentreClosesTheDrawers) {
  hud.setPartyExpanded(true);
  const auto corners = hud.cornerAssignments();
  run(&KivoMenuBarController::openTimeline);
  EXPECT_EQ(hud.activeWidgetId(), "timeline");
  EXPECT_FALSE(hud.isPartyExpanded());
  EXPECT_FALSE(hud.isAtticExpanded());
  EXPECT_EQ(hud.cornerAssignments(), corners);
}

TEST_F(MenuActions, PartyTwiceStaysOpenAtticTwiceToggles) {
  run(&KivoMenuBarController::openParty);
  EXPECT_TRUE(hud.isPartyExpanded());
  run(&KivoMenuBarController::openParty);
  EXPECT_TRUE(hud.isPartyExpanded());
  run(&KivoMenuBarController::openAttic);
  EXPECT_TRUE(hud.isAtticExpanded());
  EXPECT_FALSE(hud.isPartyExpanded());
  run(&KivoMenuBarController::openAttic);
  EXPECT_FALSE(hud.isAtticExpanded());
}

TEST_F(MenuActions, LifeMapAndOpenKivo) {
  run(&KivoMenuBarController::openLifeMap);
  EXPECT_EQ(hud.activeWidgetId(), "lifeMap");
  const QString active = hud.activeWidgetId();
  menu.openKivo();
  EXPECT_EQ(activations, 2);
  EXPECT_EQ(hud.activeWidgetId(), active);
  menu.checkForUpdates();  // no updater: nothing happens
}

// Without an activator of its own, the window titled "Kivo" is found and restored.
TEST(MenuBar, OpenKivoRestoresAMinimisedWindow) {
  QTemporaryDir dir;
  HUDState hud(dir.filePath("defaults.json"));
  KivoMenuBarController menu(&hud);
  QWindow other, window;
  other.setTitle("Other");
  other.show();
  window.setTitle("Kivo");
  window.showMinimized();
  menu.openKivo();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.visibility(), QWindow::Windowed);
  window.hide();
  menu.openKivo();
  EXPECT_TRUE(window.isVisible());
}

}  // namespace
