// Messages and attachments on the real core.
#include "Services/Glue/Core/Conversations.h"
#include "Services/Glue/Core/Messages.h"
#include "party_core.hpp"

namespace {

using namespace kivo::GlueService;
using party_test::PartyCore;

struct Fixture {
  std::string conversation;
  std::string self;   // the user's own seat
  std::string agent;  // an agent's seat
};

// Returns a value, so it can use only the EXPECT checks, which carry on after a failure. The ids
// therefore fall back to "" instead of being read from an empty optional.
Fixture conversationWithSeats() {
  Fixture f;
  auto c = createConversation(std::string("Chat"));
  EXPECT_TRUE(c);
  f.conversation = c ? c->id : "";
  for (const auto& seat : getConversationParticipants(f.conversation)) {
    // The user's seat comes with the conversation, so it is looked up; the agent's seat has to be
    // added.
    if (seat.kind == ParticipantKind::self_) f.self = seat.participant_id;
  }
  auto agent = createConversationParticipant(f.conversation, "a-ada");
  EXPECT_TRUE(agent);
  f.agent = agent ? agent->participant_id : "";
  return f;
}

// Takes a message and its reply through adding, reading and deleting, and separates three kinds of
// failure: an empty result alone, a text in getLastError, and a line in the log.
TEST(Messages, AddReadAndDelete) {
  PartyCore core;
  if (core.skipped) GTEST_SKIP() << "one core per process";
  const Fixture f = conversationWithSeats();
  std::vector<std::string> lines;
  setLogSink([&](const std::string& line) { lines.push_back(line); });

  auto mine = addMessage(f.conversation, f.self, "hello");
  ASSERT_TRUE(mine);
  EXPECT_FALSE(mine->parent_id);
  EXPECT_FALSE(mine->metadata);
  EXPECT_TRUE(mine->include_in_context);
  auto theirs = addMessage(f.conversation, f.agent, "hi back", mine->id);
  ASSERT_TRUE(theirs);
  EXPECT_EQ(theirs->parent_id, std::optional<std::string>(mine->id));
  // No role is passed to addMessage; it follows from the author's seat, "user" for the user's own
  // and assistant for the agent's.
  EXPECT_EQ(getMessage(mine->id)->role, std::optional<std::string>("user"));
  EXPECT_EQ(getMessage(theirs->id)->parsedRole(), ItemRole::assistant);
  EXPECT_FALSE(getMessage("nope"));
  // A limit of 0 means no messages, not "no limit".
  EXPECT_TRUE(getMessages(f.conversation, 0).empty());
  // The reply has a parent, yet its branch holds one message.
  EXPECT_EQ(getBranchMessages(theirs->id).size(), 1u);
  EXPECT_TRUE(getBranchMessages("nope").empty());
  // A message is not listed among its own siblings.
  EXPECT_TRUE(getSiblingMessages(mine->id).empty());
  EXPECT_TRUE(lines.empty());

  EXPECT_FALSE(updateMessageContent(mine->id, "changed"));
  // Read directly after the failing call, before another call can set a different text. These
  // refusals leave no log line, as the check further down confirms.
  EXPECT_EQ(getLastError(), std::optional<std::string>("update_message_content is not supported by items API"));
  EXPECT_FALSE(deleteMessage("nope"));
  EXPECT_EQ(getLastError(), std::optional<std::string>("Delete message error: Item not found: nope"));
  EXPECT_TRUE(deleteMessage(theirs->id));
  EXPECT_FALSE(getMessage(theirs->id));
  EXPECT_TRUE(lines.empty());

  // An author who is no participant: the call's line.
  EXPECT_FALSE(addMessage(f.conversation, "nobody", "x"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[GlueService] glue_add_message failed: Add message error: ")) << lines[0];

  // Children's messages are counted; none is 0.
  EXPECT_EQ(getChildMessageCount(f.conversation), 0);
  auto workspace = createWorkspace(f.conversation);
  ASSERT_TRUE(workspace);
  auto seats = getConversationParticipants(workspace->id);
  ASSERT_FALSE(seats.empty());
  ASSERT_TRUE(addMessage(workspace->id, seats[0].participant_id, "aside"));
  EXPECT_EQ(getChildMessageCount(f.conversation), 1);
  setLogSink({});
}

// Adds more messages than the default limit returns, to show which end is cut off and in what
// order the rest comes back.
TEST(Messages, NewestHundredOfHundredFiftyOldestFirst) {
  PartyCore core;
  if (core.skipped) GTEST_SKIP() << "one core per process";
  const Fixture f = conversationWithSeats();
  for (int i = 1; i <= 150; ++i) ASSERT_TRUE(addMessage(f.conversation, f.self, "m" + std::to_string(i)));
  auto items = getMessages(f.conversation);
  ASSERT_EQ(items.size(), 100u);
  for (size_t i = 0; i < items.size(); ++i) {
    // Numbering starts at 1, so the newest 100 of 150 begin at 150 - 100 + 1 = 51: index 0 is
    // "m51" and index 99 is "m150".
    EXPECT_EQ(items[i].sequence_number, static_cast<int64_t>(51 + i));
    EXPECT_EQ(items[i].content, std::optional<std::string>("m" + std::to_string(51 + i)));
  }
}

TEST(Messages, AttachmentsComeBackByPosition) {
  PartyCore core;
  if (core.skipped) GTEST_SKIP() << "one core per process";
  const Fixture f = conversationWithSeats();
  auto message = addMessage(f.conversation, f.self, "with files");
  ASSERT_TRUE(message);
  std::vector<std::string> lines;
  setLogSink([&](const std::string& line) { lines.push_back(line); });
  // Added out of order on purpose: a listing in order of insertion would give 2, 0, 1 and fail the
  // check below.
  for (int64_t position : {2, 0, 1}) {
    auto a = addAttachment(message->id, position, "file", std::nullopt, "f" + std::to_string(position), std::nullopt,
                           std::nullopt, std::nullopt);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->index, std::optional<int64_t>(position));
    EXPECT_EQ(a->messageId, std::optional<std::string>(message->id));
    EXPECT_FALSE(a->mimeType);
  }
  auto listed = getAttachments(message->id);
  ASSERT_EQ(listed.size(), 3u);
  for (int64_t i = 0; i < 3; ++i) EXPECT_EQ(listed[i].index, std::optional<int64_t>(i));
  EXPECT_TRUE(getAttachments("nope").empty());
  EXPECT_TRUE(lines.empty());

  // Positions that do not fit 32 bits never reach the core: no row, no line.
  for (int64_t position : {int64_t{1} << 31, -(int64_t{1} << 31) - 1, int64_t{1} << 32}) {
    // The values are one above the largest 32-bit integer, one below the smallest, and 2^32, which
    // would turn into the valid position 0 if its upper bits were simply cut off.
    EXPECT_FALSE(addAttachment(message->id, position, "file", {}, {}, {}, {}, {}));
  }
  EXPECT_EQ(getAttachments(message->id).size(), 3u);
  EXPECT_TRUE(lines.empty());

  // Position 0 is valid, so this call does reach the core, which refuses the unknown message and,
  // unlike the range check above, leaves a line.
  EXPECT_FALSE(addAttachment("nope", 0, "file", {}, {}, {}, {}, {}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[GlueService] glue_add_attachment failed: Add attachment error: ")) << lines[0];
  setLogSink({});
}

}  // namespace
