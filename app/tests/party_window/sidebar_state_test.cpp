// The session sidebar's clicks, ranges, context menus, bulk archive and renaming.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "Party/Window/SessionSidebarState.h"
#include "event_wait.hpp"

namespace {

using kivo::SessionSidebarState;

// Plain ints, as click() takes them, so a row can combine them with |.
constexpr int kPlain = Qt::NoModifier, kCtrl = Qt::ControlModifier, kShift = Qt::ShiftModifier;

// Rows "h1", "h2" pinned, then "s1".."s3".
struct Sidebar {
  // Declared first, because the spies below connect to it as they are built.
  SessionSidebarState state;
  QSignalSpy opened{&state, &SessionSidebarState::selectSession};
  QSignalSpy archived{&state, &SessionSidebarState::archiveSession};
  QSignalSpy bulk{&state, &SessionSidebarState::archiveSessions};
  QSignalSpy renamed{&state, &SessionSidebarState::renameSession};
  // The order given here is the display order over both groups; ranges and the bulk archive follow
  // it.
  explicit Sidebar(std::optional<QString> current) {
    state.setOrder({"h1", "h2", "s1", "s2", "s3"});
    state.setCurrentSessionId(std::move(current));
  }
};

struct Click {
  QString id;
  int modifiers;
};

// Each row plays its clicks on a new sidebar, then compares the selection, the anchor for the next
// range and the sessions opened on the way.
TEST(SessionSidebarState, ClicksWithAndWithoutModifiers) {
  struct Row {
    const char* what;
    std::optional<QString> current;
    std::vector<Click> clicks;
    QStringList selected;
    std::optional<QString> anchor;
    QStringList opened;
  };
  // Plain and ctrl clicks move the anchor, shift clicks leave it. With s2 as anchor, shift on s3
  // selects s2 and s3; shift on h1 then measures from s2 again and gives h1, h2, s1, s2. Without
  // an anchor the open session serves as the start, and if that is not in the order, only the
  // clicked row is selected. Only plain clicks open a session.
  const Row rows[] = {
      {"plain click on the open session opens it again", "s1", {{"s1", kPlain}}, {}, "s1", {"s1"}},
      {"plain click clears a selection", "s1", {{"s2", kCtrl}, {"s3", kPlain}}, {}, "s3", {"s3"}},
      {"ctrl adds the open session first", "s1", {{"s2", kCtrl}}, {"s1", "s2"}, "s2", {}},
      {"ctrl on the open session with nothing selected", "s1", {{"s1", kCtrl}}, {}, "s1", {}},
      {"ctrl toggles one row off", "s1", {{"s2", kCtrl}, {"s3", kCtrl}, {"s2", kCtrl}}, {"s1", "s3"}, "s2", {}},
      {"shift without anchor or open session", std::nullopt, {{"s2", kShift}}, {"s2"}, std::nullopt, {}},
      {"shift from the open session", "s1", {{"s3", kShift}}, {"s1", "s2", "s3"}, std::nullopt, {}},
      {"shift across both groups", std::nullopt, {{"h2", kPlain}, {"s2", kShift}}, {"h2", "s1", "s2"}, "h2", {"h2"}},
      {"second shift replaces the range", std::nullopt, {{"s2", kPlain}, {"s3", kShift}, {"h1", kShift}},
       {"h1", "h2", "s1", "s2"}, "s2", {"s2"}},
      {"shift wins over ctrl", "s1", {{"s2", kShift | kCtrl}}, {"s1", "s2"}, std::nullopt, {}},
      {"shift on an unknown row", "s1", {{"zz", kShift}}, {}, std::nullopt, {}},
      {"anchor that vanished selects the clicked row", "gone", {{"s2", kShift}}, {"s2"}, std::nullopt, {}},
  };
  for (const Row& r : rows) {
    Sidebar s(r.current);
    for (const Click& c : r.clicks) s.state.click(c.id, c.modifiers);
    EXPECT_EQ(s.state.multiSelectedIdList(), r.selected) << r.what;
    // A ctrl click that takes a row out still makes it the anchor, as the s2 row shows.
    EXPECT_EQ(s.state.lastClickedId(), r.anchor) << r.what;
    QStringList opened;
    for (const auto& args : s.opened) opened << args.at(0).toString();
    EXPECT_EQ(opened, r.opened) << r.what;
  }
}

TEST(SessionSidebarState, ContextMenuOutsideTheSelectionMakesThatRowTheSelection) {
  Sidebar s("s1");
  // The open session s1 joins the selection with this first ctrl click, which is why two clicks
  // give three rows.
  s.state.click("s2", kCtrl);
  s.state.click("s3", kCtrl);  // s1, s2, s3
  EXPECT_TRUE(s.state.showsBulkMenu("s2"));
  // s2 is part of the selection, so preparing its menu leaves all three rows selected.
  s.state.prepareContextMenu("s2");
  EXPECT_EQ(s.state.multiSelectedCount(), 3);
  s.state.prepareContextMenu("h1");
  EXPECT_EQ(s.state.multiSelectedIdList(), QStringList{"h1"});
  EXPECT_EQ(s.state.lastClickedId(), QString("h1"));
  // One selected row is not enough for the bulk menu, even on that row.
  EXPECT_FALSE(s.state.showsBulkMenu("h1"));
}

TEST(SessionSidebarState, BulkArchiveGoesOutInDisplayOrderAndClearsTheSelection) {
  // No session is open, so the first ctrl click selects s3 alone.
  Sidebar s(std::nullopt);
  s.state.click("s3", kCtrl);
  s.state.click("h1", kCtrl);
  s.state.click("s1", kCtrl);
  s.state.click("vanished", kCtrl);  // ids of vanished rows drop out of the archive
  // s1 is in the selection, so the whole selection goes out, in one signal with a list and not in
  // one signal for each row. Clicked as s3, h1, s1, it arrives as h1, s1, s3.
  s.state.archiveFromRow("s1");
  ASSERT_EQ(s.bulk.size(), 1);
  EXPECT_EQ(s.bulk.at(0).at(0).toStringList(), (QStringList{"h1", "s1", "s3"}));
  EXPECT_EQ(s.state.multiSelectedCount(), 0);
  EXPECT_EQ(s.archived.size(), 0);

  // One selected row or a row outside the selection: a single archive; the selection stays.
  s.state.click("s2", kCtrl);
  // With one row selected this sends neither signal: the one single archive counted below is s3,
  // from the next call.
  s.state.archiveSelected();
  s.state.archiveFromRow("s3");
  EXPECT_EQ(s.bulk.size(), 1);
  ASSERT_EQ(s.archived.size(), 1);
  EXPECT_EQ(s.archived.at(0).at(0).toString(), "s3");
  EXPECT_EQ(s.state.multiSelectedIdList(), QStringList{"s2"});
}

TEST(SessionSidebarState, RenameStartsWithTheShownTitleAndEndsBySubmitEscapeOrLostFocus) {
  Sidebar s("s1");
  s.state.beginRenaming("s2", "Jan 5, 2026, 3:07 PM");
  EXPECT_EQ(s.state.renamingSessionId(), QString("s2"));
  EXPECT_EQ(s.state.renameText(), "Jan 5, 2026, 3:07 PM");
  EXPECT_EQ(s.state.focusedRenameSessionId(), std::nullopt);  // one event-loop turn later
  // The focus is set from the event loop, so the test has to let it run before it can see the
  // field focused.
  kivo_test::waitFor([&] { return s.state.focusedRenameSessionId().has_value(); });
  EXPECT_EQ(s.state.focusedRenameSessionId(), QString("s2"));

  s.state.commitRename("s2");  // unchanged: the shown title becomes the title
  // The signal carries the session's id first and the new title second.
  ASSERT_EQ(s.renamed.size(), 1);
  EXPECT_EQ(s.renamed.at(0).at(1).toString(), "Jan 5, 2026, 3:07 PM");
  EXPECT_EQ(s.state.renamingSessionId(), std::nullopt);
  EXPECT_EQ(s.state.renameText(), "");

  s.state.beginRenaming("s3", "Old");
  kivo_test::waitFor([&] { return s.state.focusedRenameSessionId().has_value(); });
  s.state.setRenameText("");
  s.state.commitRename("s3");  // an empty title still goes out
  ASSERT_EQ(s.renamed.size(), 2);
  EXPECT_EQ(s.renamed.at(1).at(1).toString(), "");

  s.state.beginRenaming("s3", "Old");
  // The field must have had the focus before losing it can end the renaming.
  kivo_test::waitFor([&] { return s.state.focusedRenameSessionId().has_value(); });
  s.state.setRenameText("New");
  s.state.setFocusedRenameSessionId(std::nullopt);  // the focus went elsewhere
  EXPECT_EQ(s.state.renamingSessionId(), std::nullopt);
  s.state.beginRenaming("s1", "One");
  s.state.cancelRenaming();  // Escape
  // Still the two submitted titles: losing the focus dropped "New", and cancelling dropped "One".
  EXPECT_EQ(s.renamed.size(), 2);
  EXPECT_EQ(s.state.renameText(), "");
}

TEST(SessionSidebarState, ClosingTheDrawerOrStartingASessionDropsTheSelection) {
  Sidebar s("s1");
  QSignalSpy started(&s.state, &SessionSidebarState::newSessionRequested);
  s.state.setExpanded(true);
  s.state.click("s2", kCtrl);
  // Already open, so nothing changes and s1 and s2 stay selected.
  s.state.setExpanded(true);
  EXPECT_EQ(s.state.multiSelectedCount(), 2);
  s.state.setExpanded(false);
  EXPECT_EQ(s.state.multiSelectedCount(), 0);
  // Opening the drawer again must not bring the old selection back.
  s.state.setExpanded(true);
  EXPECT_EQ(s.state.multiSelectedCount(), 0);
  // Builds a new selection, so that the zero below is the work of newSession() and not left over
  // from the closing.
  s.state.click("s2", kCtrl);
  s.state.newSession();
  EXPECT_EQ(s.state.multiSelectedCount(), 0);
  EXPECT_EQ(started.size(), 1);
}

}  // namespace
