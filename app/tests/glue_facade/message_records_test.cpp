// Item, message and attachment records read from the core's JSON.
#include <gtest/gtest.h>

#include "json_edit.hpp"

#include "Services/Glue/Core/Messages.h"

namespace {

using namespace kivo::GlueService;

// A complete, valid item that the tests vary one member at a time. Most optional members are null
// here, so it also shows that null is accepted for them.
const char* kItem =
    R"({"id":"i1","conversation_id":"c1","sequence_number":3,"item_type":"message","status":"completed","role":"user",)"
    R"("author_id":"p1","content":"hi","call_id":null,"name":null,"arguments":null,"output":null,"parent_id":null,)"
    R"("branch_id":null,"include_in_context":true,"importance":null,"source_provider":null,"source_id":null,)"
    R"("metadata":null,"created_at":"2026-01-01T00:00:00.000001Z"})";

TEST(MessageRecords, ItemsKeepKindAndRoleAsText) {
  // The type and role columns count only where item is true, because they are read from the
  // decoded item; in the other rows they are filler.
  const struct {
    const char* key;
    const char* value;
    bool item;     // decodes as an item
    bool message;  // decodes as a message
    ItemType type;
    ItemRole role;
  } cases[] = {
      {"item_type", R"("message")", true, true, ItemType::message, ItemRole::user},
      {"item_type", R"("tool_call")", true, true, ItemType::toolCall, ItemRole::user},
      {"role", "null", true, true, ItemType::message, ItemRole::unknown},
      {"role", R"("robot")", true, true, ItemType::message, ItemRole::unknown},
      {"item_type", R"("Message")", true, true, ItemType::unknown, ItemRole::user},
      {"item_type", R"("unknown")", true, true, ItemType::unknown, ItemRole::user},
      {"include_in_context", nullptr, false, false, ItemType::message, ItemRole::user},
      {"include_in_context", "1", false, false, ItemType::message, ItemRole::user},
      {"sequence_number", "3.5", false, true, ItemType::message, ItemRole::user},
      {"content", "null", true, false, ItemType::message, ItemRole::user},
      {"importance", "0.5", true, true, ItemType::message, ItemRole::user},
  };
  // Each text is read as both record types, which differ in what they demand. A sequence number of
  // 3.5 stops the item but not the message, while null content stops the message but not the item.
  // An unfamiliar kind or role never stops either: "Message" and "robot" decode and are reported
  // as unknown.
  for (const auto& c : cases) {
    const std::string text = withMember(kItem, c.key, c.value);
    auto item = decodeRecord<ChatItem>(text);
    EXPECT_EQ(item.has_value(), c.item) << text;
    EXPECT_EQ(decodeRecord<ChatMessage>(text).has_value(), c.message) << text;
    if (item) {
      EXPECT_EQ(item->parsedItemType(), c.type) << text;
      EXPECT_EQ(item->parsedRole(), c.role) << text;
    }
  }
  // One bad element fails the whole list.
  EXPECT_TRUE(decodeList<ChatItem>(std::string("[") + kItem + "]"));
  // The first element is valid and only the second has the fractional number, so a list that kept
  // its good part would fail here.
  EXPECT_FALSE(decodeList<ChatItem>(std::string("[") + kItem + "," + withMember(kItem, "sequence_number", "3.5") + "]"));
  // Written back with the same keys, absent optionals left out.
  auto item = decodeRecord<ChatItem>(kItem);
  ASSERT_TRUE(item);
  auto json = item->toJson();
  ASSERT_TRUE(json);
  EXPECT_EQ(json->find("call_id"), std::string::npos);
  // Reading the written text and writing it again must give the identical string, so nothing is
  // lost or reordered on the way.
  EXPECT_EQ(decodeRecord<ChatItem>(*json)->toJson(), json);
}

TEST(MessageRecords, OnlyMessagesTakeReactions) {
  // The loop relies on the kinds being numbered from 0 without gaps and on unknown being the last;
  // a kind added after unknown would not be visited.
  for (int t = 0; t <= static_cast<int>(ItemType::unknown); ++t) {
    const auto type = static_cast<ItemType>(t);
    EXPECT_EQ(isReactable(type), type == ItemType::message) << itemTypeText(type);
    // The text of each kind must lead back to the same kind, and that includes unknown itself.
    EXPECT_EQ(itemTypeFrom(itemTypeText(type)), type);
  }
  // Names match by exact case. These lookups return nothing for a stranger, whereas the item's own
  // parsed accessors turn it into unknown.
  EXPECT_FALSE(itemTypeFrom("Message"));
  EXPECT_FALSE(itemRoleFrom("User"));
}

TEST(MessageRecords, Attachments) {
  auto a = decodeRecord<MessageAttachment>(R"({"id":"a","kind":"file","mimeType":"text/plain","idx":2,"message_id":"m"})");
  ASSERT_TRUE(a);
  // The camel-case key in the text is not the one this field is read from, so it is ignored and
  // the field stays empty. The index, in turn, comes from the key "idx".
  EXPECT_FALSE(a->mimeType);
  EXPECT_EQ(a->index, std::optional<int64_t>(2));
  EXPECT_EQ(a->messageId, std::optional<std::string>("m"));
  // kind is required; an id alone is no attachment.
  EXPECT_FALSE(decodeRecord<MessageAttachment>(R"({"id":"a"})"));
  // Fields not named here stay empty, and the exact text shows that they are left out and not
  // written as null.
  MessageAttachment bare{.id = "a", .kind = "image"};
  EXPECT_EQ(bare.toJson(), std::optional<std::string>(R"({"id":"a","kind":"image"})"));
}

}  // namespace
