// Conversation and participant records read from and written as the core's JSON.
#include <gtest/gtest.h>

#include "json_edit.hpp"

#include "Services/Glue/Core/Conversations.h"

namespace {

using namespace kivo::GlueService;

// metadata is a string whose content happens to be JSON; it is kept as text and not parsed.
// last_message_at is left out on purpose, to show that a missing optional key reads as none.
const char* kConversation =
    R"({"id":"c1","parent_id":null,"title":"Plans","visibility":"normal","pinned":false,"archived":true,)"
    R"("source_provider":"kivo","source_id":null,"summary":null,"summary_up_to":null,"metadata":"{\"a\":1}",)"
    R"("message_count":3,"created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-02T00:00:00Z"})";

TEST(ConversationRecords, ConversationReadsAndWritesItsKeys) {
  auto c = decodeRecord<Conversation>(kConversation);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->title, std::optional<std::string>("Plans"));
  EXPECT_TRUE(c->archived);
  EXPECT_EQ(c->metadata, std::optional<std::string>("{\"a\":1}"));
  EXPECT_FALSE(c->last_message_at);
  EXPECT_EQ(c->message_count, 3);
  auto json = c->toJson();
  ASSERT_TRUE(json);
  // Empty optional fields are left out when writing, so parent_id, which came in as null, does not
  // appear at all.
  EXPECT_EQ(json->find("last_message_at"), std::string::npos);
  EXPECT_EQ(json->find("parent_id"), std::string::npos);
  auto again = decodeRecord<Conversation>(*json);
  ASSERT_TRUE(again);
  // The texts are compared after a second pass, because the first one drops nulls and so cannot
  // equal the input.
  EXPECT_EQ(again->toJson(), json);

  // Texts replaced member by member: what fails the whole record.
  const struct {
    const char* key;
    const char* value;  // null: the member left out
    bool ok;
  } cases[] = {
      {"metadata", R"({"a":1})", false}, {"metadata", "null", true},        {"metadata", nullptr, true},
      {"pinned", "1", false},             {"pinned", "0", false},           {"visibility", R"("archived")", false},
      {"visibility", R"("hidden")", true}, {"visibility", "5", false},      {"message_count", R"("3")", false},
      {"id", "null", false},              {"created_at", nullptr, false},   {"last_message_at", R"("2026")", true},
  };
  // Each case changes one member of the same valid record, so a failure can come only from that
  // member. Metadata given as an object fails though null or a missing key passes, and 0 or 1 is
  // not taken for a boolean.
  for (const auto& k : cases) {
    const std::string text = withMember(kConversation, k.key, k.value);
    EXPECT_EQ(decodeRecord<Conversation>(text).has_value(), k.ok) << text;
  }
}

const char* kSeat =
    R"({"id":"abc","conversation_id":"c1","role":"participant","kind":"self","agent_id":null,"display_name":"Me",)"
    R"("parent_participant_id":null,"provider":null,"model_name":null,"config_overrides":null,"joined_at":"2026-01-01T00:00:00Z","left_at":null})";

// The member participant_id is stored under the key "id" in both directions, and the kind self_ is
// written as "self".
TEST(ConversationRecords, ParticipantIdComesFromId) {
  auto p = decodeRecord<ConversationParticipant>(kSeat);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->participant_id, "abc");
  EXPECT_EQ(p->kind, ParticipantKind::self_);
  // The key joins id and role with a colon, so one id in two roles gives two keys.
  EXPECT_EQ(p->cacheKey(), "abc:participant");
  auto json = p->toJson();
  ASSERT_TRUE(json);
  EXPECT_NE(json->find(R"("id":"abc")"), std::string::npos);
  EXPECT_NE(json->find(R"("kind":"self")"), std::string::npos);
  EXPECT_EQ(json->find("participant_id"), std::string::npos);
  EXPECT_EQ(decodeRecord<ConversationParticipant>(*json), p);

  std::string renamed = kSeat;
  // The quotes are part of the search, so it finds the key "id" and not the end of
  // "conversation_id"; 4 is the length with quotes.
  renamed.replace(renamed.find("\"id\""), 4, "\"participant_id\"");
  EXPECT_FALSE(decodeRecord<ConversationParticipant>(renamed));
  std::string robot = kSeat;
  robot.replace(robot.find("\"self\""), 6, "\"robot\"");
  EXPECT_FALSE(decodeRecord<ConversationParticipant>(robot));
  // One unknown kind spoils the whole list.
  EXPECT_FALSE(decodeList<ConversationParticipant>("[" + std::string(kSeat) + "," + robot + "]"));

  auto left = *p;
  // Equality must take left_at into account, or a participant who has left would compare equal to
  // the one still present.
  left.left_at = "2026-02-01T00:00:00Z";
  EXPECT_NE(left, *p);
}

}  // namespace
