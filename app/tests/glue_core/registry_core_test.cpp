// Registry synchronisation on the real core against a stand-in backend: no key, an event sent
// with the one request, a user-edited agent offered the registry's change, and accepting one field
// of the offer leaving the rest offered.
#include "Services/Glue/Core/RegistrySync.h"
#include "roster_core_support.hpp"

namespace {

using namespace kivo::GlueService;
using roster_test::Lines;

class RealRegistry : public roster_test::RegistryRoster {};

TEST_F(RealRegistry, SyncNeedsTheKeySendsTheEventAndOffersChangesOfEditedAgents) {
  serve(R"({"master_roster":[{"id":"agent-ada","name":"Ada","accent_color":"#ff8800","level":3,"changed":false,
            "updated_at":"2025-01-06T00:00:00Z"}]})");
  // No key: no request, the failure line.
  EXPECT_FALSE(syncRegistry(std::nullopt).has_value());
  EXPECT_FALSE(resetAgentsToRegistry().has_value());
  Lines lines = take_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("[GlueService] glue_sync_registry failed: ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("[GlueService] glue_reset_agents_to_registry failed: ")) << lines[1];
  EXPECT_TRUE(backend_.requests().empty());
  EXPECT_FALSE(setSyncAnonKey("   ").has_value());
  EXPECT_EQ(take_lines(), Lines{"[GlueService] glue_set_sync_anon_key failed: sync anon key is empty"});

  ASSERT_TRUE(setSyncAnonKey("anon-key").value_or(false));
  auto first = syncRegistry(" first_launch ");
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_EQ(first->agents_upserted, 1);
  ASSERT_EQ(backend_.requests().size(), 1u);
  EXPECT_EQ(backend_.requests()[0].header("Authorization"), "Bearer anon-key");
  EXPECT_NE(backend_.requests()[0].header("X-Kivo-Event").value_or("").find("first_launch"), std::string::npos);
  EXPECT_EQ(getRegistryLastCheckedAtIsoString().value_or(std::nullopt), first->last_checked_at);
  EXPECT_TRUE(getPendingAgentUpdates().value_or(std::vector<PendingAgentUpdate>{PendingAgentUpdate{}}).empty());

  // The user edits the registry's agent; the registry then changes its name and colour.
  auto ada = getAgent("agent-ada").value_or(std::nullopt);
  ASSERT_TRUE(ada.has_value());
  EXPECT_EQ(ada->source, "cdn");
  ASSERT_TRUE(updateAgent(UpdateAgentConfig{ada->id, "My Ada", ada->avatar_ref, "#000000", ada->level, ada->xp,
                                            ada->avatar_tintable, ada->provider_id, std::nullopt})
                  .has_value());
  serve(R"({"master_roster":[{"id":"agent-ada","name":"Ada Two","accent_color":"#00ff00","level":3,"changed":true,
            "updated_at":"2025-02-01T00:00:00Z"}]})");
  auto second = syncRegistry(std::nullopt);
  ASSERT_TRUE(second.has_value()) << second.error().text();
  EXPECT_EQ(second->pending_updates_written, 1);
  EXPECT_FALSE(backend_.requests().back().header("X-Kivo-Event").has_value());

  auto pending = getPendingAgentUpdates().value_or(std::vector<PendingAgentUpdate>{});
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].agent_id, "agent-ada");
  EXPECT_EQ(nlohmann::json::parse(pending[0].pending_update)["name"], "Ada Two");

  // Taking the name alone leaves the colour offered.
  EXPECT_FALSE(acceptAgentPendingFields("agent-ada", {"level"}).has_value());
  ASSERT_TRUE(acceptAgentPendingFields("agent-ada", {"name"}).value_or(false));
  auto after = getAgent("agent-ada").value_or(std::nullopt).value_or(Agent{});
  EXPECT_EQ(after.name, "Ada Two");
  EXPECT_EQ(after.accent_color, "#000000");
  pending = getPendingAgentUpdates().value_or(std::vector<PendingAgentUpdate>{});
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(pending[0].pending_update)["accent_color"], "#00ff00");

  // Dismissing drops the rest and keeps the agent's values.
  ASSERT_TRUE(dismissAgentPendingUpdate("agent-ada").value_or(false));
  EXPECT_TRUE(getPendingAgentUpdates().value_or(std::vector<PendingAgentUpdate>{PendingAgentUpdate{}}).empty());
  EXPECT_EQ(getAgent("agent-ada").value_or(std::nullopt).value_or(Agent{}).accent_color, "#000000");
  EXPECT_FALSE(dismissAgentPendingUpdate("").has_value());
  lines = take_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("[GlueService] glue_accept_agent_pending_fields failed: ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("[GlueService] glue_dismiss_agent_pending_update failed: ")) << lines[1];
}

}  // namespace
