// Party sessions and their seats on the real core.
#include <set>

#include "Services/Glue/Core/Conversations.h"
#include "Services/Glue/Core/GlueService.h"
#include "Services/Glue/Core/PartySessions.h"
#include "party_core.hpp"

namespace {

using namespace kivo::GlueService;
using party_test::PartyCore;

// Changes the seats of one session step by step and compares the full set of agent seats after
// each stage, so a leftover or doubled seat shows as well as a missing one.
TEST(PartySessions, SeatsUnseatsAndOneModerator) {
  PartyCore core;
  if (core.skipped) GTEST_SKIP() << "one core per process";
  std::vector<std::string> lines;
  setLogSink([&](const std::string& line) { lines.push_back(line); });
  auto session = partyCreateSession();
  auto other = partyCreateSession();
  ASSERT_TRUE(session && other);
  EXPECT_NE(*session, *other);

  EXPECT_TRUE(partySeatAgent(*session, "a-ada"));
  EXPECT_TRUE(partySeatAgent(*session, "a-bob"));
  EXPECT_TRUE(partySetModerator(*session, "a-mod"));
  // Replaces a-mod, whose only seat disappears with the role.
  EXPECT_TRUE(partySetModerator(*session, "a-bob"));
  auto roles = [&] {
    std::multiset<std::string> out;
    for (const auto& seat : getConversationParticipants(*session)) {
      // The user's own seat has no agent and is left out. A multiset keeps duplicates, so an agent
      // seated twice in one role would be noticed.
      if (seat.agent_id) out.insert(*seat.agent_id + "/" + seat.role);
    }
    return out;
  };
  // One moderator; Bob's participant seat stays beside his moderator seat.
  EXPECT_EQ(roles(), (std::multiset<std::string>{"a-ada/participant", "a-bob/participant", "a-bob/moderator"}));

  EXPECT_TRUE(partyUnseatAgent(*session, "a-ada"));
  EXPECT_FALSE(partyUnseatAgent(*session, "a-ada"));
  EXPECT_EQ(getLastError(), std::optional<std::string>("Failed to unseat party agent: Agent a-ada is not seated in party session " + *session));
  // Refused with its own text and without a log line; the roles below show that neither refusal
  // changed the session.
  EXPECT_FALSE(partySeatAgent("", "a-ada"));
  EXPECT_EQ(getLastError(), std::optional<std::string>("session_id is empty"));
  EXPECT_EQ(roles(), (std::multiset<std::string>{"a-bob/participant", "a-bob/moderator"}));
  EXPECT_TRUE(lines.empty());
  setLogSink({});
}

}  // namespace
