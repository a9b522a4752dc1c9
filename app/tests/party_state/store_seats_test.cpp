// Seats, roles and the moderator on the stand-in core.
#include "store_support.hpp"

namespace {

using namespace party_store_test;

// One session, s1, where agent a holds two seats (p1, p2) and b moderates. The double seat makes
// tests tell a seat from its agent: what names an agent may match two seats, what names a
// participant id matches one.
class SeatTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    world.conversations = {conversation("s1")};
    world.participants["s1"] = {self("s1"), seat("s1", "p1", "participant", "a", "2026-01-01T00:00:00+00:00"),
                                seat("s1", "p2", "participant", "a", "2026-01-02T00:00:00+00:00"),
                                seat("s1", "m1", "moderator", "b")};
    // The string ties workspace w1 to seat p1 in the participant role; p2 has no workspace here.
    world.workspaces["s1"] = {conversation("w1", std::string("private:p1:participant"))};
    world.formats = {format("forum")};
    // Moderator is limited to one seat and participant has no limit, so setModerator has to
    // replace m1 while seatAgent can add a third seat for a.
    world.roles["forum"] = {formatRole("forum", "moderator", 1), formatRole("forum", "participant", std::nullopt)};
    // Cy holds no seat, which leaves c free to be the newcomer in the table below.
    agents = {agent("a", "Ada"), agent("b", "Bob"), agent("c", "Cy")};
  }
};

TEST_F(SeatTest, ViewsOfTheSeats) {
  auto store = makeStore();
  EXPECT_EQ(store->moderatorSeat()->participantId(), QString("m1"));
  EXPECT_EQ(store->moderator()->id(), QString("b"));
  ASSERT_EQ(store->seatedAgents().size(), 2u);
  // The empty name shows that the match goes by agent id.
  EXPECT_TRUE(store->isSeated(agent("a", "")));
  EXPECT_FALSE(store->isSeated(agent("b", "")));  // the moderator is not a party member
  EXPECT_FALSE(store->selectedParticipantId("participant"));
  store->viewPrivateThread("p2", "participant");
  EXPECT_EQ(store->selectedParticipantId("participant"), QString("p2"));
  // The selection belongs to the role the thread was opened with, so asking under another role
  // gives nothing.
  EXPECT_FALSE(store->selectedParticipantId("moderator"));
  EXPECT_EQ(store->selectedParticipantAgentId(), QString("a"));
  EXPECT_FALSE(store->selectedModeratorAgentId());
}

// One action and all it may cause. Creations read session|agent|role|name, removals
// session|seat|role, both in call order.
struct SeatCase {
  const char* name;
  std::function<void(PartyState&)> act;
  std::vector<std::string> created;
  std::vector<std::string> removed;
  // Role to "seat=shown name". A role left without seats has no entry, as after removing the
  // moderator.
  std::map<std::string, std::vector<std::string>> seatsAfter;
  std::vector<std::string> lines;
};

TEST_F(SeatTest, SeatTable) {
  // The number follows the seats present: once p1 is gone, p2 shows as plain "Ada".
  const std::map<std::string, std::vector<std::string>> unchanged{{"moderator", {"m1=Bob"}},
                                                                  {"participant", {"p1=Ada", "p2=Ada (1)"}}};
  const SeatCase cases[] = {
      {"a new moderator replaces the old one, made first",
       [](PartyState& s) { s.setModerator(agent("c", "Cy")); },
       {"s1|c|moderator|Cy"}, {"s1|m1|moderator"},
       {{"moderator", {"new4=Cy"}}, {"participant", {"p1=Ada", "p2=Ada (1)"}}}, {}},
      {"a failed creation removes nothing",
       [](PartyState& s) {
         glue_fake::script("glue_create_conversation_participant", glue_fake::Answer{});
         s.setModerator(agent("c", "Cy"));
       },
       {"s1|c|moderator|Cy"}, {}, unchanged,
       {"[GlueService] glue_create_conversation_participant failed: unknown error",
        "[PartyState] Failed to assign c to role moderator"}},
      {"a failed removal takes the new seat away again",
       [](PartyState& s) {
         // Only the first removal fails: m1 stays, then the second removal takes new4 away, so the
         // seats end as they began.
         glue_fake::script("glue_remove_conversation_participant", glue_fake::Answer{std::nullopt, 0, false});
         s.setModerator(agent("c", "Cy"));
       },
       {"s1|c|moderator|Cy"}, {"s1|m1|moderator", "s1|new4|moderator"}, unchanged,
       {"[PartyState] Failed to assign c to role moderator"}},
      {"a third seat of one agent is named with (2)",
       [](PartyState& s) { s.seatAgent(agent("a", "Ada")); },
       {"s1|a|participant|Ada (2)"}, {},
       {{"moderator", {"m1=Bob"}}, {"participant", {"p1=Ada", "p2=Ada (1)", "new4=Ada (2)"}}}, {}},
      {"a role the format does not list replaces nothing",
       [](PartyState& s) { s.addAgent(agent("c", "Cy"), "judge"); },
       {"s1|c|judge|Cy"}, {}, {{"judge", {"new4=Cy"}}, {"moderator", {"m1=Bob"}}, {"participant", {"p1=Ada", "p2=Ada (1)"}}}, {}},
      {"unseating a twice-seated agent removes its first seat",
       [](PartyState& s) { s.unseatAgent(agent("a", "Ada")); },
       {}, {"s1|p1|participant"}, {{"moderator", {"m1=Bob"}}, {"participant", {"p2=Ada"}}}, {}},
      {"the wrong role calls nothing",
       [](PartyState& s) { s.removeAgentFromRole("p1", "moderator"); }, {}, {}, unchanged, {}},
      {"removing the moderator",
       [](PartyState& s) { s.removeModerator(); }, {}, {"s1|m1|moderator"}, {{"participant", {"p1=Ada", "p2=Ada (1)"}}}, {}},
  };
  for (const SeatCase& c : cases) {
    SCOPED_TRACE(c.name);
    // GoogleTest has already run SetUp once for the whole test; running it again per case keeps
    // one case's seats and calls out of the next, and each new seat is expected as new4.
    SetUp();
    auto store = makeStore();
    // Drops what building the store logged, so that only the action's lines are compared.
    takeLines();
    c.act(*store);
    EXPECT_EQ(callArgs("glue_create_conversation_participant"), c.created);
    EXPECT_EQ(callArgs("glue_remove_conversation_participant"), c.removed);
    EXPECT_EQ(seatNames(*store), c.seatsAfter);
    EXPECT_EQ(takeLines(), c.lines);
    TearDown();
  }
}

TEST_F(SeatTest, ClearingThePartyClosesTheOpenThread) {
  auto store = makeStore();
  store->viewPrivateThread("p1", "participant");
  ASSERT_TRUE(store->mode().isPrivate());
  // Asking here also fills the workspace cache that the end of the test expects to be emptied.
  ASSERT_TRUE(store->workspaceId(*store->participant("p1")));
  store->clearParty();
  // The moderator goes first, then the participants in seat order; the user's own participant is
  // not removed.
  EXPECT_EQ(callArgs("glue_remove_conversation_participant"),
            (std::vector<std::string>{"s1|m1|moderator", "s1|p1|participant", "s1|p2|participant"}));
  EXPECT_TRUE(store->agentsByRole().empty());
  EXPECT_FALSE(store->mode().isPrivate());
  EXPECT_TRUE(store->privateThreadMessages().empty());
  // The seat's cached workspace went with it: asking again reads the core.
  const size_t reads = callsOf("glue_get_workspaces");
  (void)store->workspaceId(seat("s1", "p1", "participant", "a"));
  // A cached answer would leave the count at its old value.
  EXPECT_EQ(callsOf("glue_get_workspaces"), reads + 1);
}

}  // namespace
