// The party's value types: how stored items become messages (kind, role, payload, display texts),
// how time texts read, and when two window modes are the same.
#include <gtest/gtest.h>

#include <base/json_reader.hpp>
#include <nlohmann/json.hpp>

#include "Party/State/PartyModels.h"

namespace {

using namespace kivo;
using GlueService::ItemRole;
using GlueService::ItemType;

// An item from the fields a case names, over the fields every stored item has.
GlueService::ChatItem chatItem(const char* fields) {
  // These values are valid on their own, so a case that fails to read points at the fields it
  // added.
  nlohmann::json j = {{"id", "i1"}, {"conversation_id", "c1"}, {"sequence_number", 1},
                      {"include_in_context", true}, {"created_at", "2026-01-05T15:07:00+00:00"}};
  // A field named by the case replaces the default of the same name; the others stay.
  j.update(nlohmann::json::parse(fields));
  // Goes through JSON text and the real reader, so the cases also cover how absent fields and
  // unlisted type names are read.
  auto read = base::json::read_text(j.dump(), &GlueService::ChatItem::read);
  EXPECT_TRUE(read.has_value()) << fields;
  // The function returns a value, so it cannot use ASSERT. A failed read is reported above and the
  // test goes on with an empty item.
  return read ? *read : GlueService::ChatItem{};
}

// One stored item and what the message built from it must show. The last three fields are the
// expected itemNameText, itemDetailText and payloadSummaryText.
struct ItemCase {
  const char* json;
  const char* self;  // nullptr: no self participant
  ItemType kind;
  ItemRole role;
  const char* name;
  const char* detail;
  const char* summary;
};

// A call's summary is its name, a space and its arguments, so arguments given as "" leave
// "file_search " with the space, while absent ones become "{}". Code and shell items join input
// and output without a stray space when the output is empty. A message without a given role is the
// user's when its author equals the self id, and two absent ids count as equal; any other author
// makes it the assistant's.
TEST(PartyMessage, ItemsReadByKind) {
  const ItemCase cases[] = {
      // Kinds the application does not list keep their text.
      {R"({"item_type":"web_search_call","content":"q"})", nullptr, ItemType::unknown, ItemRole::unknown, "web_search_call", "q",
       "[web_search_call] q"},
      {R"({"item_type":"unknown"})", nullptr, ItemType::unknown, ItemRole::unknown, "unknown", "", "[unknown]"},
      {R"({"item_type":"web_search_call","output":""})", nullptr, ItemType::unknown, ItemRole::unknown, "web_search_call", "",
       "[web_search_call]"},
      // Call fallbacks: id, kind name, "{}".
      {R"({"item_type":"tool_call"})", nullptr, ItemType::toolCall, ItemRole::assistant, "tool_call", "{}", "tool_call {}"},
      {R"({"item_type":"mcp_call","name":"fetch","content":"{\"u\":1}"})", nullptr, ItemType::mcpCall, ItemRole::assistant, "fetch",
       R"({"u":1})", R"(fetch {"u":1})"},
      {R"({"item_type":"computer_call"})", nullptr, ItemType::computerCall, ItemRole::assistant, "computer_call", "{}",
       "computer_call {}"},
      {R"({"item_type":"file_search","arguments":""})", nullptr, ItemType::fileSearch, ItemRole::assistant, "file_search", "",
       "file_search "},
      // Outputs: status decides the error flag exactly.
      {R"({"item_type":"tool_call_output","content":"out","status":"Failed"})", nullptr, ItemType::toolCallOutput, ItemRole::tool,
       "tool_call_output", "out", "out"},
      {R"({"item_type":"computer_call_output","output":"o","content":"c","status":"failed"})", nullptr,
       ItemType::computerCallOutput, ItemRole::tool, "computer_call_output", "o", "o"},
      // Content fallbacks: reasoning takes the output, a message does not.
      {R"({"item_type":"reasoning","output":"why"})", nullptr, ItemType::reasoning, ItemRole::assistant, "reasoning", "why", "why"},
      {R"({"item_type":"message","output":"why"})", nullptr, ItemType::message, ItemRole::user, "message", "", ""},
      {R"({"item_type":"mcp_approval_request","content":"ok?"})", nullptr, ItemType::mcpApprovalRequest, ItemRole::system,
       "mcp_approval_request", "ok?", "ok?"},
      {R"({"item_type":"mcp_approval_response","content":"yes"})", nullptr, ItemType::mcpApprovalResponse, ItemRole::user,
       "mcp_approval_response", "yes", "yes"},
      {R"({"item_type":"system","content":"s"})", nullptr, ItemType::system, ItemRole::system, "system", "s", "s"},
      {R"({"item_type":"image_generation"})", nullptr, ItemType::imageGeneration, ItemRole::assistant, "image_generation", "", ""},
      {R"({"item_type":"image_generation","content":"url"})", nullptr, ItemType::imageGeneration, ItemRole::assistant,
       "image_generation", "url", "url"},
      {R"j({"item_type":"code_interpreter","arguments":"print(1)","output":""})j", nullptr, ItemType::codeInterpreter,
       ItemRole::assistant, "code_interpreter", "", "print(1)"},
      {R"({"item_type":"local_shell","content":"ls","output":"a b"})", nullptr, ItemType::localShell, ItemRole::assistant,
       "local_shell", "a b", "ls a b"},
      // Self-id rules of messages.
      {R"({"item_type":"message","author_id":"me","content":"hi"})", "me", ItemType::message, ItemRole::user, "message", "hi", "hi"},
      {R"({"item_type":"message","author_id":"bot","content":"hi"})", "me", ItemType::message, ItemRole::assistant, "message", "hi",
       "hi"},
      {R"({"item_type":"message","content":"hi"})", "me", ItemType::message, ItemRole::assistant, "message", "hi", "hi"},
      {R"({"item_type":"message","author_id":"me","content":"hi"})", nullptr, ItemType::message, ItemRole::assistant, "message", "hi",
       "hi"},
      // Given roles: "tool" holds whatever the kind; "unknown" and unlisted roles take the kind's default.
      {R"({"item_type":"message","role":"tool","content":"x"})", nullptr, ItemType::message, ItemRole::tool, "message", "x", "x"},
      {R"({"item_type":"tool_call_output","role":"unknown","output":"x"})", nullptr, ItemType::toolCallOutput, ItemRole::tool,
       "tool_call_output", "x", "x"},
      {R"({"item_type":"reasoning","role":"critic","content":"x"})", nullptr, ItemType::reasoning, ItemRole::assistant, "reasoning",
       "x", "x"},
      {R"({"item_type":"reasoning","role":"system","content":"x"})", nullptr, ItemType::reasoning, ItemRole::system, "reasoning", "x",
       "x"},
  };
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(c.json);
    const PartyMessage m(chatItem(c.json), c.self ? std::optional<std::string>(c.self) : std::nullopt);
    EXPECT_EQ(m.itemType(), c.kind);
    // The kind is held by the message and by its payload; the two must agree, since the payload's
    // fields are read according to it.
    EXPECT_EQ(m.payload().kind(), c.kind);
    EXPECT_EQ(m.role(), c.role);
    EXPECT_EQ(m.itemNameText(), QString::fromUtf8(c.name));
    EXPECT_EQ(m.itemDetailText(), QString::fromUtf8(c.detail));
    EXPECT_EQ(m.payloadSummaryText(), QString::fromUtf8(c.summary));
    // Attachments and reactions are not part of the stored item. They stay empty until a changed
    // copy adds them.
    EXPECT_TRUE(m.attachments().empty());
    EXPECT_TRUE(m.reactions().empty());
  }
}

TEST(PartyMessage, PayloadValues) {
  const PartyMessage call(chatItem(R"({"item_type":"tool_call"})"), std::nullopt);
  // A call without a call_id takes the item's own id, here the "i1" that chatItem supplies.
  EXPECT_EQ(call.payload().callId(), "i1");
  const PartyMessage failed(chatItem(R"({"item_type":"tool_call_output","call_id":"k","status":"error"})"), std::nullopt);
  EXPECT_EQ(failed.payload().callId(), "k");
  EXPECT_TRUE(failed.payload().isError());
  // The status is compared with its case: "error" sets the flag, "Error" does not, and neither
  // does a missing status.
  EXPECT_FALSE(PartyMessage(chatItem(R"({"item_type":"tool_call_output","status":"Error"})"), std::nullopt).payload().isError());
  EXPECT_FALSE(PartyMessage(chatItem(R"({"item_type":"tool_call_output"})"), std::nullopt).payload().isError());
  // A missing output stays absent in the payload, even though the display texts show it as an
  // empty string.
  EXPECT_FALSE(PartyMessage(chatItem(R"({"item_type":"image_generation"})"), std::nullopt).payload().output().has_value());
  EXPECT_FALSE(PartyMessage(chatItem(R"({"item_type":"unknown"})"), std::nullopt).payload().content().has_value());
  const PartyMessage shell(chatItem(R"({"item_type":"local_shell","content":"ls"})"), std::nullopt);
  EXPECT_FALSE(shell.payload().output().has_value());
  // With no output the summary is the bare command, without a trailing space.
  EXPECT_EQ(shell.payloadSummaryText(), "ls");
}

TEST(PartyMessage, ChangedCopiesLeaveTheSourceAlone) {
  const PartyMessage m(chatItem(R"({"item_type":"message","content":"hi"})"), std::nullopt);
  // withReactions returns a new message with the same id and leaves the source untouched, so a
  // holder of the old value does not see the change.
  const PartyMessage reacted = m.withReactions({GlueService::ReactionBucket{"👍", 2, true}});
  EXPECT_TRUE(m.reactions().empty());
  ASSERT_EQ(reacted.reactions().size(), 1u);
  EXPECT_EQ(reacted.id(), m.id());
}

TEST(PartyTime, ReadsWithAndWithoutFraction) {
  // Times compare as instants, so 16:07 at +01:00 equals this 15:07 in UTC. A fraction is kept to
  // the millisecond: nine digits, .250000000, give the same 250 ms as .250.
  const QDateTime expected = QDateTime(QDate(2026, 1, 5), QTime(15, 7, 0), Qt::UTC);
  struct Case {
    const char* text;
    QDateTime time;
  } cases[] = {
      {"2026-01-05T15:07:00Z", expected},
      {"2026-01-05T15:07:00+00:00", expected},
      {"2026-01-05T16:07:00+01:00", expected},
      {"2026-01-05T15:07:00.250Z", expected.addMSecs(250)},
      {"2026-01-05T15:07:00.250000000+00:00", expected.addMSecs(250)},
  };
  for (const Case& c : cases) EXPECT_EQ(parsePartyTime(c.text), c.time) << c.text;
  // Unreadable text yields the current time, not an invalid one. That covers an empty text, a
  // month of 13 and a date without a time.
  for (const char* bad : {"", "yesterday", "2026-13-05T15:07:00Z", "2026-01-05"}) {
    // The clock is read before and after the call, because the exact result cannot be known; the
    // answer must lie between the two.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const QDateTime got = parsePartyTime(bad);
    EXPECT_GE(got, before) << bad;
    EXPECT_LE(got, QDateTime::currentDateTimeUtc()) << bad;
  }
}

TEST(PartySession, DisplayTitle) {
  GlueService::Conversation conversation;
  conversation.id = "c1";
  conversation.created_at = "2026-01-05T15:07:00+00:00";
  conversation.pinned = true;
  const PartySession untitled(conversation, {});
  // An absent title falls back to the formatted creation time, so the session still has something
  // to show.
  EXPECT_EQ(untitled.displayTitle(), formatSessionTime(untitled.createdAt()));
  EXPECT_FALSE(untitled.displayTitle().isEmpty());
  EXPECT_TRUE(untitled.pinned());
  // An empty title is not an absent one: it is shown as it is and does not fall back to the time.
  conversation.title = "";
  EXPECT_EQ(PartySession(conversation, {}).displayTitle(), "");
  conversation.title = "Plans";
  EXPECT_EQ(PartySession(conversation, {}).displayTitle(), "Plans");
}

TEST(PartyMode, EqualityBySeat) {
  GlueService::ConversationParticipant a;
  a.participant_id = "p1";
  a.role = "participant";
  // Differs from the first seat in display name and overrides alone. The two modes still compare
  // equal, so an edit to a seat does not look like a move to another window mode.
  GlueService::ConversationParticipant renamed = a;
  renamed.display_name = "Other";
  renamed.config_overrides = R"({"temperature":1})";
  // The same participant id in another role is another seat, so the role has to take part in the
  // comparison.
  GlueService::ConversationParticipant moderator = a;
  moderator.role = "moderator";

  // A default-built mode is the party mode.
  EXPECT_EQ(PartyMode::party(), PartyMode());
  EXPECT_EQ(PartyMode::privateThread(a), PartyMode::privateThread(renamed));
  EXPECT_NE(PartyMode::privateThread(a), PartyMode::privateThread(moderator));
  EXPECT_NE(PartyMode::privateThread(a), PartyMode::party());
  EXPECT_TRUE(PartyMode::privateThread(a).isPrivate());
  EXPECT_FALSE(PartyMode::party().isPrivate());
}

}  // namespace
