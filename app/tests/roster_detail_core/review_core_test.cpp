// The pending update review over the real core: a registry synchronisation offers a new name and
// accent for an edited agent; accepting the name leaves the Accent row; dismissing removes the card.
#include <QCoreApplication>

#include "Services/Glue/Core/RegistrySync.h"
#include "Stores/AgentStore.h"
#include "Widgets/Roster/AgentDetail/AgentDetailController.h"
#include "event_wait.hpp"
#include "roster_core_support.hpp"

namespace {

using namespace kivo;

// Waits up to 60 seconds for the running update to end, then handles the events still queued.
// Nothing is asserted here, so a timeout shows up in the checks that follow the call.
void settleWhile(const AgentDetailController& detail) {
  kivo_test::waitFor([&] { return !detail.isApplyingPendingUpdate(); }, 60000);
  QCoreApplication::processEvents();
}

class ReviewOnCore : public roster_test::RegistryRoster {
 protected:
  // Declared before the two backends because both are built on it; members are constructed in this
  // order and destroyed in reverse.
  AgentStore store_{nullptr};
  StoreLoadoutBackend roster_{store_};
  StorePendingUpdateBackend updates_{store_};
};

TEST_F(ReviewOnCore, AcceptOneRowThenDismiss) {
  ASSERT_TRUE(GlueService::setSyncAnonKey("anon-key").value_or(false));
  // The first synchronisation brings the agent in with registry values, giving the later edit
  // something to differ from.
  serve(R"({"master_roster":[{"id":"agent-ada","name":"Ada","accent_color":"#ff8800","level":3,"changed":false,
            "updated_at":"2025-01-06T00:00:00Z"}]})");
  auto first = kivo_test::awaitFuture(store_.syncRegistry());
  // Checks both that a result came back and that it reports success.
  ASSERT_TRUE(first && *first);
  const auto ada = roster_.agent("agent-ada");
  ASSERT_TRUE(ada);
  // Changes name and accent locally and passes the stored level, xp, tint and provider back, so
  // that only those two fields can differ from the next proposal.
  ASSERT_TRUE(kivo_test::awaitFuture(store_.updateAgent("agent-ada", AgentDraft{"My Ada", ada->avatarRef(), QString("#000000"), ada->level(),
                                                               ada->xp(), ada->avatarTintable(), ada->providerId(),
                                                               std::nullopt}))
                  .value_or(false));
  // The level stays 3, so only name and accent are offered.
  serve(R"({"master_roster":[{"id":"agent-ada","name":"Ada Two","accent_color":"#00ff00","level":3,"changed":true,
            "updated_at":"2025-02-01T00:00:00Z"}]})");
  auto second = kivo_test::awaitFuture(store_.syncRegistry());
  ASSERT_TRUE(second && *second);

  AgentDetailController detail(&roster_, &updates_);
  // This copy was read before the edit and the second synchronisation. The rows can show "My Ada"
  // as the old value only because the controller fetches the current record through its backend.
  detail.setAgent(*ada);
  settleWhile(detail);
  ASSERT_TRUE(detail.showsPendingUpdateCard());
  QStringList rows;
  for (const auto& c : detail.pendingChanges()) rows << c.id + ":" + c.oldValue + "->" + c.newValue;
  EXPECT_EQ(rows, (QStringList{"name:My Ada->Ada Two", "accent_color:#000000->#00ff00"}));

  detail.acceptChange("name");
  settleWhile(detail);
  EXPECT_FALSE(detail.pendingUpdateError());
  EXPECT_EQ(detail.currentAgent().name(), "Ada Two");
  ASSERT_EQ(detail.pendingChanges().size(), 1);
  EXPECT_EQ(detail.pendingChanges()[0].id, "accent_color");

  detail.dismissPendingUpdate();
  settleWhile(detail);
  EXPECT_FALSE(detail.pendingUpdateError());
  EXPECT_FALSE(detail.showsPendingUpdateCard());
  EXPECT_FALSE(detail.currentAgent().hasPendingUpdate());
  // Dismissing drops the proposal only; the accent set by the local edit stays.
  EXPECT_EQ(detail.currentAgent().fields().accentColorName, QString("#000000"));
}

}  // namespace
