// Party seats and the registry's busy flag.
#include "agent_store_support.hpp"

namespace {

using namespace store_test;

// Names agents by position and adds an unseated "x" at the end: {1, 2, 4} gives a0 in 1, a1 in 2,
// a2 in 4 and x on the bench.
std::vector<Agent> seatedIn(std::vector<std::optional<int64_t>> seats) {
  std::vector<Agent> out;
  for (size_t i = 0; i < seats.size(); ++i) out.push_back(agent("a" + std::to_string(i), seats[i]));
  out.push_back(agent("x"));
  return out;
}

TEST_F(StoreTest, ToggleSeatsInTheLowestFreeSlotAndKeepsOneSeated) {
  struct Case {
    const char* what;
    std::vector<std::optional<int64_t>> seats;
    const char* toggled;
    // Slots travel as text, and "-1" takes the agent out of its seat.
    std::optional<std::string> sent;  // the slot sent to the core, none when nothing is sent
  };
  // The lowest free slot is sought within 1 to 6. With 2, 3, 4, 5 and 9 taken that is 1; the agent
  // in 9 still counts as seated, but blocks none of the six.
  const std::vector<Case> cases = {
      {"gap at 3", {1, 2, 4}, "x", "3"},
      {"slot 1 free, one out of range", {2, 3, 4, 5, 9}, "x", "1"},
      {"five seated: the sixth", {1, 2, 3, 4, 5}, "x", "6"},
      {"six seated", {1, 2, 3, 4, 5, 6}, "x", std::nullopt},
      {"only seated agent", {1}, "a0", std::nullopt},
      {"one of two", {1, 2}, "a1", "-1"},
      {"unknown agent", {1}, "nobody", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    glue_fake::reset();
    loadRoster(seatedIn(c.seats));
    // A second reset drops the setup's own load from the record; otherwise the check for zero
    // loads could not hold.
    glue_fake::reset();
    auto r = awaitFuture(store.toggleParty(c.toggled));
    auto sent = glue_fake::calls_of("glue_set_party_slot");
    ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
    EXPECT_EQ(r.has_value() && *r, c.sent.has_value());
    if (c.sent) {
      EXPECT_EQ(sent[0].args[1], c.sent);
      EXPECT_EQ(slotOf(c.toggled), *c.sent == "-1" ? std::nullopt : std::optional<int64_t>(std::stoll(*c.sent)));
    }
    EXPECT_EQ(loads(), 0u) << "a seat change patches the row, it does not reload";
  }
}

TEST_F(StoreTest, ARefusedSlotPatchesNothingAndPartyListsBySlot) {
  loadRoster({agent("c", 3), agent("a", 1), agent("b", 2), agent("d")});
  QStringList order;
  for (const AgentConfig& a : store.partyAgents()) order << a.id();
  // The roster came as c, a, b, d; the party is sorted by slot and leaves out d, which has no
  // seat.
  EXPECT_EQ(order, (QStringList{"a", "b", "c"}));

  glue_fake::script("glue_set_party_slot", glue_fake::Answer{std::nullopt, 0, false, "slot 2 is taken"});
  auto refused = awaitFuture(store.setPartySlot("d", 2));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "slot 2 is taken");
  EXPECT_EQ(slotOf("d"), std::nullopt);

  // The last seated agent is never deleted; a seated one beside others is asked for.
  glue_fake::reset();
  // Here a, b and c are seated, so a may go. The roster loaded next seats a alone, and the same
  // request is refused without a call.
  EXPECT_TRUE(awaitFuture(store.deleteAgent("a")).has_value());
  EXPECT_EQ(glue_fake::calls_of("glue_delete_agent").size(), 1u);
  glue_fake::reset();
  loadRoster({agent("a", 1), agent("b")});
  glue_fake::reset();
  EXPECT_FALSE(awaitFuture(store.deleteAgent("a")).value_or(true));
  EXPECT_TRUE(glue_fake::calls().empty());
  take_lines();
}

TEST_F(StoreTest, OneRegistryOperationAtATime) {
  loadRoster({agent("a", 1)});
  Gate gate;
  glue_fake::on_call("glue_sync_registry", [&] { gate.wait(); });
  glue_fake::script("glue_sync_registry", answer(R"({"families_upserted":0,"models_upserted":0,"default_assignments_synced":0,)"
                                                 R"("agents_upserted":2,"pending_updates_written":0,"avatars_provisioned":0,)"
                                                 R"("last_checked_at":"2025-03-01T00:00:00Z"})"));
  scriptRoster({agent("a", 1)});
  auto first = store.syncRegistry();
  // Once the worker is inside the first synchronisation, the two requests below are certain to
  // meet a busy registry.
  gate.waitForCaller();
  EXPECT_TRUE(store.isSyncingRegistry());
  // The refusals differ in form: a second synchronisation comes back without a value, the reset
  // with a plain false.
  EXPECT_FALSE(awaitFuture(store.syncRegistry()).has_value());
  EXPECT_FALSE(awaitFuture(store.resetToRegistry()).value_or(true));
  EXPECT_TRUE(glue_fake::calls_of("glue_reset_agents_to_registry").empty());
  gate.open();
  auto result = awaitFuture(first);
  ASSERT_TRUE(result && *result) << "the first synchronisation answers";
  EXPECT_EQ((*result)->agents_upserted, 2);
  EXPECT_EQ(glue_fake::calls_of("glue_sync_registry").size(), 1u);
  EXPECT_FALSE(store.isSyncingRegistry());
  // One load from the setup and one after the synchronisation; the refused requests added none.
  EXPECT_EQ(loads(), 2u);
  take_lines();
}

}  // namespace
