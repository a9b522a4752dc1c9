// The agent store over the real core: agents created and edited, a registry synchronisation that
// offers a change of an edited agent, one field of the offer taken, the rest dismissed, and a
// taken seat refused.
#include "Services/Glue/Core/RegistrySync.h"
#include "Stores/AgentStore.h"
#include "event_wait.hpp"
#include "roster_core_support.hpp"

namespace {

using namespace kivo;

class StoreOnCore : public roster_test::RegistryRoster {
 protected:
  const AgentConfig* find(const QString& id) {
    for (const AgentConfig& a : store_.agents())
      if (a.id() == id) return &a;
    return nullptr;
  }

  AgentStore store_{nullptr};
};

TEST_F(StoreOnCore, EditsSyncOffersAndSeats) {
  // Create and update.
  AgentDraft draft{"Neo", "kivo://content/n.png", QString("#112233"), 2, 0.25, true, " OpenAI ", std::nullopt};
  ASSERT_TRUE(kivo_test::awaitFuture(store_.createAgent(draft)).value_or(false));
  ASSERT_EQ(store_.agents().size(), 1);
  const QString neo = store_.agents()[0].id();
  EXPECT_EQ(store_.agents()[0].name(), "Neo");
  EXPECT_EQ(store_.agents()[0].providerId(), "openai");
  EXPECT_EQ(store_.agents()[0].accentColor(), QColor(0x11, 0x22, 0x33));
  draft.name = "Neo Two";
  ASSERT_TRUE(kivo_test::awaitFuture(store_.updateAgent(neo, draft)).value_or(false));
  EXPECT_EQ(find(neo)->name(), "Neo Two");

  // The registry brings an agent; the user edits it; the registry changes it: an offer.
  ASSERT_TRUE(kivo::GlueService::setSyncAnonKey("anon-key").value_or(false));
  serve(R"({"master_roster":[{"id":"agent-ada","name":"Ada","accent_color":"#ff8800","level":3,"changed":false,
            "updated_at":"2025-01-06T00:00:00Z"}]})");
  auto first = kivo_test::awaitFuture(store_.syncRegistry());
  ASSERT_TRUE(first && *first) << (first && !*first ? (*first).error().text() : "busy");
  ASSERT_NE(find("agent-ada"), nullptr);
  EXPECT_TRUE(store_.lastRegistrySyncAt().has_value());
  const AgentConfig ada = *find("agent-ada");
  ASSERT_TRUE(kivo_test::awaitFuture(store_.updateAgent("agent-ada", AgentDraft{"My Ada", ada.avatarRef(), QString("#000000"), ada.level(),
                                                               ada.xp(), ada.avatarTintable(), ada.providerId(), std::nullopt}))
                  .value_or(false));
  serve(R"({"master_roster":[{"id":"agent-ada","name":"Ada Two","accent_color":"#00ff00","level":3,"changed":true,
            "updated_at":"2025-02-01T00:00:00Z"}]})");
  auto second = kivo_test::awaitFuture(store_.syncRegistry());
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((**second).pending_updates_written, 1);
  ASSERT_TRUE(find("agent-ada")->hasPendingUpdate());
  EXPECT_EQ(store_.pendingRegistryUpdateCount(), 1);

  // Taking the name leaves the colour offered; dismissing drops the rest.
  ASSERT_TRUE(kivo_test::awaitFuture(store_.acceptPendingUpdate("agent-ada", {"name"})).value_or(false));
  EXPECT_EQ(find("agent-ada")->name(), "Ada Two");
  ASSERT_TRUE(find("agent-ada")->hasPendingUpdate());
  EXPECT_EQ(nlohmann::json::parse(find("agent-ada")->pendingUpdateJson()->toStdString())["accent_color"], "#00ff00");
  ASSERT_TRUE(kivo_test::awaitFuture(store_.dismissPendingUpdate("agent-ada")).value_or(false));
  EXPECT_FALSE(find("agent-ada")->hasPendingUpdate());
  EXPECT_EQ(find("agent-ada")->fields().accentColorName, QString("#000000"));

  // Seats: a free seat is taken; the same seat for another agent is refused and patches nothing.
  ASSERT_TRUE(kivo_test::awaitFuture(store_.setPartySlot(neo, 1)).value_or(false));
  EXPECT_EQ(find(neo)->partySlot(), 1);
  auto taken = kivo_test::awaitFuture(store_.setPartySlot("agent-ada", 1));
  EXPECT_FALSE(taken.value_or(false));
  EXPECT_EQ(find("agent-ada")->partySlot(), std::nullopt);
  kivo_test::settleFuture(store_.refresh());
  EXPECT_EQ(find(neo)->partySlot(), 1);
  EXPECT_EQ(find("agent-ada")->partySlot(), std::nullopt);
}

}  // namespace
