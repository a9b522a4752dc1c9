// Reactions to party messages and the message search on the real core.
#include "Services/Glue/Core/Conversations.h"
#include "Services/Glue/Core/Messages.h"
#include "Services/Glue/Core/PartySessions.h"
#include "Services/Glue/Core/Reactions.h"
#include "party_core.hpp"

namespace {

using namespace kivo::GlueService;
using party_test::PartyCore;

// partyToggleReaction takes no reactor and acts for the session's own seat, so Ada's reactions are
// inserted with SQL. The same toggle is then called twice, and the summaries are read after each
// call.
TEST(Reactions, ToggledTwiceAndBucketOrder) {
  PartyCore core;
  if (core.skipped) GTEST_SKIP() << "one core per process";
  const std::string session = partyCreateSession().value_or("");
  ASSERT_FALSE(session.empty());
  const std::string self = party_test::selfSeat(session);
  auto ada = createConversationParticipant(session, "a-ada", "observer", std::string("Ada A."));
  ASSERT_TRUE(ada);
  auto first = addMessage(session, self, "hello");
  auto second = addMessage(session, self, "again");
  ASSERT_TRUE(first && second);
  // Ada reacted with "b" and "a" before the user.
  core.sql("INSERT INTO party_reactions (id, party_conversation_id, message_id, reactor_participant_id, emoji, created_at, updated_at) VALUES"
           " ('r1', '" + session + "', '" + first->id + "', '" + ada->participant_id + "', 'b', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z'),"
           " ('r2', '" + session + "', '" + first->id + "', '" + ada->participant_id + "', 'a', '2026-01-01T00:00:01Z', '2026-01-01T00:00:01Z');");

  std::vector<std::string> lines;
  setLogSink([&](const std::string& line) { lines.push_back(line); });
  auto added = partyToggleReaction(session, first->id, "b");
  ASSERT_TRUE(added && added->as<party::ReactionAdded>());
  EXPECT_EQ(added->as<party::ReactionAdded>()->reactorParticipantId, self);
  EXPECT_FALSE(added->as<party::ReactionAdded>()->reactorAgentId);

  // Asked second-first: answered in that order; "b" (2) before "a" (1); the viewer chose "b" only.
  auto summaries = partyGetReactionSummaries(session, {second->id, first->id}, self);
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0].messageId, second->id);
  EXPECT_TRUE(summaries[0].reactions.empty());
  // Bucket "b" counts r1 plus the user's toggle, so 2; "a" has r2 alone, so 1. The size is
  // asserted first because the indexes below would be out of range on a shorter list.
  ASSERT_EQ(summaries[1].reactions.size(), 2u);
  EXPECT_EQ(summaries[1].reactions[0].emoji, "b");
  EXPECT_EQ(summaries[1].reactions[0].count, 2);
  EXPECT_TRUE(summaries[1].reactions[0].viewerSelected);
  EXPECT_EQ(summaries[1].reactions[1].emoji, "a");
  EXPECT_FALSE(summaries[1].reactions[1].viewerSelected);

  // One record per reaction, not per emoji: r1, r2 and the user's new one make 3. r1, the older of
  // the two seeded rows, is expected first.
  auto records = partyGetMessageReactions(session, first->id);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].id, "r1");
  EXPECT_EQ(records[0].reactorName, "Ada A.");
  EXPECT_EQ(records[0].reactorAgentId, std::optional<std::string>("a-ada"));

  // The same seat and emoji again take the reaction away: "b" falls from 2 to 1 and ties with "a".
  // By age "b" would still lead, since r1 is older than r2, so the tie check also rules out
  // ordering by creation time.
  auto removed = partyToggleReaction(session, first->id, "b");
  ASSERT_TRUE(removed && removed->as<party::ReactionRemoved>());
  summaries = partyGetReactionSummaries(session, {first->id}, self);
  ASSERT_EQ(summaries.size(), 1u);
  ASSERT_EQ(summaries[0].reactions.size(), 2u);
  EXPECT_EQ(summaries[0].reactions[0].emoji, "a");  // equal counts: by the emoji's bytes
  EXPECT_EQ(summaries[0].reactions[1].count, 1);
  EXPECT_FALSE(summaries[0].reactions[1].viewerSelected);
  // Asking for no ids is valid and has an empty answer. A refusal returns an empty list too, so it
  // is the missing log line that tells the two apart.
  EXPECT_TRUE(partyGetReactionSummaries(session, {}, self).empty());
  EXPECT_TRUE(lines.empty());

  // Refusals: the whole summary call, and a blank emoji.
  EXPECT_TRUE(partyGetReactionSummaries(session, {first->id, "nope"}, self).empty());
  EXPECT_FALSE(partyToggleReaction(session, first->id, " "));
  // One line for each refusal. The known first->id in the refused summary call does not yield a
  // partial answer.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[GlueService] glue_party_get_reaction_summaries failed: Failed to get party reaction summaries: Invalid argument: Message not found: nope");
  EXPECT_TRUE(lines[1].starts_with("[GlueService] glue_party_toggle_reaction failed: ")) << lines[1];
  // An id that is not UTF-8 cannot be written as JSON: no call.
  EXPECT_TRUE(partyGetReactionSummaries(session, {"\xff"}, self).empty());
  EXPECT_EQ(lines.back(), "[GlueService] Failed to encode message IDs for partyGetReactionSummaries");
  // The sink refers to the local vector, so it is cleared before that vector goes out of scope.
  setLogSink({});
}

// Five messages hold "zebra", but only three of them sit in conversations the search may report:
// two in the titled one and one in the untitled one. The archived and workspace messages also hold
// "okapi", which occurs nowhere else, so a leak from either shows up as a hit for that word.
TEST(Search, ListedUnarchivedConversationsOnly) {
  PartyCore core;
  if (core.skipped) GTEST_SKIP() << "one core per process";
  auto listed = createConversation(std::string("Listed"));
  auto untitled = createConversation();
  auto archived = createConversation(std::string("Old"));
  ASSERT_TRUE(listed && untitled && archived);
  auto workspace = createWorkspace(listed->id);
  ASSERT_TRUE(workspace);
  ASSERT_TRUE(addMessage(listed->id, party_test::selfSeat(listed->id), "the zebra crossed the road"));
  ASSERT_TRUE(addMessage(listed->id, party_test::selfSeat(listed->id), "zebra zebra zebra"));
  ASSERT_TRUE(addMessage(untitled->id, party_test::selfSeat(untitled->id),
                         "a long message where one word, zebra, sits among many many other words so that the extract of the text "
                         "around it has to be cut at one end or the other end because it is long"));
  ASSERT_TRUE(addMessage(archived->id, party_test::selfSeat(archived->id), "archived okapi and zebra"));
  ASSERT_TRUE(addMessage(workspace->id, party_test::selfSeat(workspace->id), "hidden okapi and zebra"));
  ASSERT_TRUE(setConversationArchived(archived->id, true));

  std::vector<std::string> lines;
  setLogSink([&](const std::string& line) { lines.push_back(line); });
  EXPECT_TRUE(searchMessages("okapi").empty());  // only archived and workspace messages have it
  EXPECT_TRUE(searchMessages("giraffe").empty());
  auto hits = searchMessages("zebra");
  ASSERT_EQ(hits.size(), 3u);
  for (const auto& hit : hits) {
    EXPECT_NE(hit.snippet.find("<<zebra>>"), std::string::npos) << hit.snippet;
    EXPECT_TRUE(hit.message.conversation_id == listed->id || hit.message.conversation_id == untitled->id);
    if (hit.message.conversation_id == untitled->id) {
      // A conversation without a title gives no value, not an empty string.
      EXPECT_FALSE(hit.conversation_title);
      EXPECT_TRUE(hit.snippet.starts_with("...") || hit.snippet.ends_with("...")) << hit.snippet;
    } else {
      EXPECT_EQ(hit.conversation_title, std::optional<std::string>("Listed"));
    }
  }
  EXPECT_EQ(hits[0].message.content, std::optional<std::string>("zebra zebra zebra"));  // best ranked first
  // The limit cuts the three hits to 2, and 0 means no hits rather than no limit.
  EXPECT_EQ(searchMessages("zebra", 2).size(), 2u);
  EXPECT_TRUE(searchMessages("zebra", 0).empty());
  EXPECT_TRUE(lines.empty());

  // The core reads the query as words (each quoted for the index), so a stray quote is no syntax
  // error: it finds the word, without a failure line.
  EXPECT_EQ(searchMessages("\"zebra").size(), 3u);
  // Both words must occur in the message, and only "the zebra crossed the road" has them, so 3
  // hits become 1.
  EXPECT_EQ(searchMessages("zebra\" road").size(), 1u);
  EXPECT_TRUE(lines.empty());
  setLogSink({});
}

}  // namespace
