// The full page's registry actions and the registry strip's status on an injected clock.
#include "Services/Entries/TimeTickPublisher.h"
#include "roster_support.hpp"

namespace {

using namespace roster_widget_test;

// A valid answer in which nothing changed, for tests that only need the synchronisation to
// succeed.
const char* const kSyncAnswer =
    R"({"families_upserted":0,"models_upserted":0,"default_assignments_synced":0,"agents_upserted":0,)"
    R"("pending_updates_written":0,"avatars_provisioned":0,"last_checked_at":"2025-03-01T00:00:00Z"})";

class FullPageTest : public RosterWidgetTest {
 protected:
  // Runs a registry action to its end. The spy exists before the action starts, so a signal sent
  // at once is not missed. The second wait lets the store's busy flags fall before the caller goes
  // on. A failed ASSERT leaves only this helper, not the test that called it.
  void runAction(RosterFullState& page, const std::function<void()>& action) {
    QSignalSpy done(&page, &RosterFullState::registryActionFinished);
    action();
    ASSERT_TRUE(kivo_test::waitFor([&] { return done.count() > 0; }));
    ASSERT_TRUE(kivo_test::waitFor([&] { return !store.isSyncingRegistry() && !store.isLoading(); }));
  }
};

TEST_F(FullPageTest, RegistryErrorsCarryTheCoresTextElseTheFallback) {
  struct Case {
    const char* what;
    const char* function;
    glue_fake::Answer answer;
    bool reset;
    QString shown;
  };
  // The two calls fail differently: a synchronisation by a null text although its flag is true, a
  // reset by a false flag. Either way the core's text is shown if there is one, else the fallback
  // for that action; success leaves the message empty.
  const std::vector<Case> cases = {
      {"sync with text", "glue_sync_registry", {std::nullopt, 0, true, "registry offline"}, false, "registry offline"},
      {"sync without text", "glue_sync_registry", {std::nullopt, 0, true, std::nullopt}, false, "Sync failed."},
      {"sync succeeds", "glue_sync_registry", {kSyncAnswer, 0, true, std::nullopt}, false, ""},
      {"reset with text", "glue_reset_agents_to_registry", {std::nullopt, 0, false, "no registry"}, true, "no registry"},
      {"reset without text", "glue_reset_agents_to_registry", {std::nullopt, 0, false, std::nullopt}, true, "Reset failed."},
      {"reset succeeds", "glue_reset_agents_to_registry", {std::nullopt, 0, true, std::nullopt}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    glue_fake::reset();
    loadRoster(agentsIn({{"a", 1}}));
    scriptRoster(agentsIn({{"a", 1}}));
    glue_fake::script(c.function, c.answer);
    // A new page for each case, so a message from the case before cannot be mistaken for this
    // one's.
    RosterFullState page;
    page.setStore(&store);
    if (c.reset) {
      page.requestReset();
      EXPECT_TRUE(page.showResetConfirmation());
      // The call is held until the in-flight state is read: a fast pool could finish it first.
      Gate held;
      glue_fake::on_call(c.function, [&] { held.wait(); });
      // The checks sit inside the action because runAction returns only after the finish, when the
      // flags have already fallen. The gate must be opened in here too, or that wait could not
      // end.
      runAction(page, [&] {
        page.confirmReset();
        EXPECT_FALSE(page.showResetConfirmation()) << "either button closes the alert";
        held.waitForCaller();
        EXPECT_TRUE(page.isResettingToRegistry());
        EXPECT_TRUE(page.isSyncDisabled());
        held.open();
      });
      EXPECT_FALSE(page.isResettingToRegistry());
    } else {
      runAction(page, [&] { page.syncRegistry(); });
    }
    EXPECT_EQ(page.syncErrorMessage(), c.shown);
  }
  take_lines();
}

TEST_F(FullPageTest, CancelChangesNothingAndReopeningStartsClean) {
  loadRoster(agentsIn({{"a", 1}}));
  // Clears the calls made by the setup load, so the empty record below shows that opening and
  // cancelling the alert asked the core nothing.
  glue_fake::reset();
  RosterFullState kept;  // a view the widget host keeps and shows again
  kept.setStore(&store);
  {
    RosterFullState& page = kept;
    page.setSelectedSection(RosterFullState::Skills);
    page.requestReset();
    page.cancelReset();
    EXPECT_FALSE(page.showResetConfirmation());
    EXPECT_TRUE(glue_fake::calls().empty());
    glue_fake::script("glue_sync_registry", glue_fake::Answer{std::nullopt, 0, true, "down"});
    runAction(page, [&] { page.syncRegistry(); });
    EXPECT_EQ(page.syncErrorMessage(), "down");
    page.setSelectedSection(RosterFullState::Agents);
    EXPECT_EQ(page.syncErrorMessage(), "down") << "the error belongs to the page, not the section";
    page.setSelectedSection(RosterFullState::Prompts);
    // Leaves three things behind for startOver to clear: a section other than the first, an error
    // message and an open alert.
    page.requestReset();
  }
  kept.startOver();
  EXPECT_EQ(kept.selectedSection(), RosterFullState::Agents);
  EXPECT_EQ(kept.syncErrorMessage(), "");
  EXPECT_FALSE(kept.showResetConfirmation());
  // A second page on the same store starts clean as well, so section, error and alert belong to
  // the page and not to the store.
  RosterFullState reopened;
  reopened.setStore(&store);
  EXPECT_EQ(reopened.selectedSection(), RosterFullState::Agents);
  EXPECT_EQ(reopened.syncErrorMessage(), "");
  EXPECT_FALSE(reopened.showResetConfirmation());
  take_lines();
}

TEST_F(FullPageTest, SyncIsDisabledWhileLoadingSyncingOrResetting) {
  loadRoster(agentsIn({{"a", 1}}));
  RosterFullState page;
  page.setStore(&store);
  EXPECT_FALSE(page.isSyncDisabled());

  Gate loading;
  scriptRoster(agentsIn({{"a", 1}}));
  // Installed after the setup load, which would otherwise be held with nobody to open the gate.
  glue_fake::on_call("glue_get_all_agents", [&] { loading.wait(); });
  auto load = store.refresh();
  loading.waitForCaller();
  EXPECT_TRUE(page.isSyncDisabled()) << "loading";
  loading.open();
  settleFuture(load);
  EXPECT_FALSE(page.isSyncDisabled());

  // Removes the previous stage's hook and answers, so each stage holds only the call it is about.
  glue_fake::reset();
  Gate syncing;
  glue_fake::on_call("glue_sync_registry", [&] { syncing.wait(); });
  glue_fake::script("glue_sync_registry", answer(kSyncAnswer));
  scriptRoster(agentsIn({{"a", 1}}));
  page.syncRegistry();
  syncing.waitForCaller();
  EXPECT_TRUE(page.isSyncDisabled()) << "syncing";
  syncing.open();
  // Waits for the reload as well as the synchronisation, because loading alone also disables the
  // button.
  ASSERT_TRUE(kivo_test::waitFor([&] { return !store.isSyncingRegistry() && !store.isLoading(); }));
  EXPECT_FALSE(page.isSyncDisabled());

  glue_fake::reset();
  Gate resetting;
  glue_fake::on_call("glue_reset_agents_to_registry", [&] { resetting.wait(); });
  scriptRoster(agentsIn({{"a", 1}}));
  // Called without requestReset: confirming starts the reset even when no alert was opened.
  page.confirmReset();
  resetting.waitForCaller();
  EXPECT_TRUE(page.isSyncDisabled()) << "resetting";
  EXPECT_TRUE(page.isResettingToRegistry());
  resetting.open();
  ASSERT_TRUE(kivo_test::waitFor([&] { return !page.isResettingToRegistry(); }));
  EXPECT_FALSE(page.isSyncDisabled());
  ASSERT_TRUE(kivo_test::waitFor([&] { return !store.isLoading(); }));
  take_lines();
}

TEST(RegistryStrip, StatusFollowsTheClockOnEveryTick) {
  // The expected texts are English, so the locale is fixed here. It is a process-wide default,
  // which is why the end of the test sets it to the C locale.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // With an interval of an hour the timer stays quiet during the test, and only the tick emitted
  // by hand counts.
  TimeTickPublisher ticks(std::chrono::hours(1));
  QDateTime now(QDate(2026, 3, 10), QTime(12, 0, 0));
  // The clock reads now by reference, so assigning to that variable moves the time the status
  // sees.
  RegistrySyncStatus status(&ticks, [&] { return now; });
  EXPECT_EQ(status.statusText(), "Not synced yet");
  EXPECT_EQ(status.statusTone(), RegistrySyncStatus::NeverSynced);
  EXPECT_EQ(status.pendingText(), "");

  status.setLastSyncAt(now.addSecs(-20 * 60));
  EXPECT_EQ(status.statusText(), "Updated 20 minutes ago");
  EXPECT_EQ(status.statusTone(), RegistrySyncStatus::Synced);
  // The minute passes; the next tick (at most 15 s later in the app) shows it, with no other input.
  now = now.addSecs(61);
  // The age is now 1200 + 61 = 1261 seconds, which is 21 full minutes, but the text stays as it
  // was until a tick arrives.
  EXPECT_EQ(status.statusText(), "Updated 20 minutes ago");
  emit ticks.tickChanged();
  EXPECT_EQ(status.statusText(), "Updated 21 minutes ago");
  EXPECT_LE(TimeTickPublisher::shared()->interval(), std::chrono::seconds(15));

  // A running synchronisation takes precedence over the stored time and shows at once, without a
  // tick.
  status.setSyncingRegistry(true);
  EXPECT_EQ(status.statusText(), "Syncing...");
  EXPECT_EQ(status.statusTone(), RegistrySyncStatus::Syncing);
  status.setSyncingRegistry(false);
  // One day back from 12:01:01 is the previous calendar day, worded as "yesterday" rather than as
  // a number of hours.
  status.setLastSyncAt(now.addDays(-1));
  EXPECT_EQ(status.statusText(), "Updated yesterday");

  // Zero gives an empty text rather than "0 updates", and one takes the singular.
  for (auto [count, text] : std::vector<std::pair<int, QString>>{{0, ""}, {1, "1 update available"}, {3, "3 updates available"}}) {
    status.setPendingCount(count);
    EXPECT_EQ(status.pendingText(), text);
  }
  QLocale::setDefault(QLocale::c());
}

}  // namespace
