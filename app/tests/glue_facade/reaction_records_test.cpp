// Reaction records (camel-case keys) and search hits read from the core's JSON.
#include <gtest/gtest.h>

#include "Services/Glue/Core/Messages.h"
#include "Services/Glue/Core/Reactions.h"
#include "json_edit.hpp"

namespace {

using namespace kivo::GlueService;

// A complete record from which the cases below are made by changing one member at a time, so a
// failed decode points to that member.
const char* kReaction =
    R"({"id":"r","partyConversationId":"s","messageId":"m","reactorParticipantId":"p","reactorAgentId":"a","reactorName":"Ada",)"
    R"("emoji":"👍","createdAt":"t","updatedAt":"t"})";

TEST(ReactionRecords, RecordsAndSummaries) {
  // A null pointer takes the member out, while the text "null" keeps the key with a JSON null. The
  // agent id may be either, but the message id must be there and the emoji must be text.
  const struct {
    const char* key;
    const char* value;
    bool ok;
  } cases[] = {
      {"reactorAgentId", nullptr, true}, {"reactorAgentId", "null", true}, {"messageId", nullptr, false}, {"emoji", "1", false},
  };
  for (const auto& c : cases) {
    const std::string text = withMember(kReaction, c.key, c.value);
    auto r = decodeRecord<ReactionRecord>(text);
    EXPECT_EQ(r.has_value(), c.ok) << text;
    if (r && std::string(c.key) == "reactorAgentId") {
      EXPECT_FALSE(r->reactorAgentId);
    }
  }
  // The snake-case key is not the record's: the whole list fails.
  std::string snake = withMember(withMember(kReaction, "messageId", nullptr).c_str(), "message_id", R"("m")");
  // The first element is good and the second is not, so this shows that a bad element fails the
  // list instead of being dropped from it.
  EXPECT_FALSE(decodeList<ReactionRecord>("[" + std::string(kReaction) + "," + snake + "]"));

  auto summaries = decodeList<ReactionSummary>(
      R"([{"messageId":"m1","reactions":[{"emoji":"b","count":2,"viewerSelected":true},{"emoji":"a","count":1,"viewerSelected":false}]},)"
      R"({"messageId":"m2","reactions":[]}])");
  ASSERT_TRUE(summaries) << summaries.error();
  ASSERT_EQ(summaries->size(), 2u);
  ASSERT_EQ((*summaries)[0].reactions.size(), 2u);
  // The reactions keep the order of the JSON: "b" with its count of 2 stays ahead of "a".
  EXPECT_EQ((*summaries)[0].reactions[0].count, 2);
  EXPECT_TRUE((*summaries)[0].reactions[0].viewerSelected);
  EXPECT_TRUE((*summaries)[1].reactions.empty());
  // A count given as text is not converted to a number, and the error in the inner reaction fails
  // the outer list as well.
  EXPECT_FALSE(decodeList<ReactionSummary>(R"([{"messageId":"m1","reactions":[{"emoji":"b","count":"2","viewerSelected":true}]}])"));
  // The reactions key is required even though its array may be empty, as it is for "m2" above.
  EXPECT_FALSE(decodeList<ReactionSummary>(R"([{"messageId":"m1"}])"));
}

TEST(ReactionRecords, SearchHitsEmbedTheirItem) {
  // A complete conversation item, placed whole inside the hit as its message, so the item's own
  // required keys apply there too.
  const std::string item =
      R"({"id":"i","conversation_id":"c","sequence_number":1,"item_type":"message","include_in_context":true,"created_at":"t","content":"x"})";
  // The null title reads as absent, and the snippet keeps its << >> marks as they came.
  auto hit = decodeRecord<SearchResult>(R"({"message":)" + item + R"(,"conversation_title":null,"snippet":"<<x>>"})");
  ASSERT_TRUE(hit) << hit.error();
  EXPECT_EQ(hit->message.id, "i");
  EXPECT_FALSE(hit->conversation_title);
  EXPECT_EQ(hit->snippet, "<<x>>");
  // The embedded message has just an id, so it fails as an item and takes the whole hit with it.
  EXPECT_FALSE(decodeRecord<SearchResult>(R"({"message":{"id":"i"},"snippet":"x"})"));
}

}  // namespace
