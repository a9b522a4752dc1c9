// Conversations and their seats on the real core.
#include "Services/Glue/Core/Conversations.h"
#include "party_core.hpp"

namespace {

using namespace kivo::GlueService;
using party_test::PartyCore;

// Follows one conversation, plain, through its whole life: created, given a workspace, renamed,
// archived and deleted, with an untouched second conversation as the control for the lists.
// Changes are checked by reading the conversation again, not by the returned flag alone.
TEST(Conversations, ListsArchivesWorkspacesAndDeletes) {
  PartyCore core;
  if (core.skipped) GTEST_SKIP() << "one core per process";
  std::vector<std::string> lines;
  setLogSink([&](const std::string& line) { lines.push_back(line); });

  auto plain = createConversation();
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->title);
  EXPECT_EQ(plain->visibility, Visibility::normal);
  EXPECT_EQ(plain->source_provider, "kivo");
  // An empty title is stored as an empty string and stays distinct from no title, which the
  // conversation above has.
  auto empty = createConversation(std::string());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->title, std::optional<std::string>(""));
  auto workspace = createWorkspace(plain->id);
  ASSERT_TRUE(workspace);
  // A workspace is itself a conversation, hidden and tied to its parent by parent_id; that is why
  // the list below counts two conversations although three exist.
  EXPECT_EQ(workspace->visibility, Visibility::hidden);
  EXPECT_EQ(workspace->parent_id, std::optional<std::string>(plain->id));
  ASSERT_EQ(getWorkspaces(plain->id).size(), 1u);
  EXPECT_EQ(getWorkspaces(plain->id)[0].id, workspace->id);

  EXPECT_FALSE(getConversation("nope"));
  ASSERT_TRUE(getConversation(plain->id));
  EXPECT_TRUE(updateConversationTitle(plain->id, std::string("Renamed")));
  EXPECT_EQ(getConversation(plain->id)->title, std::optional<std::string>("Renamed"));
  // True even though no conversation has this id, so the result does not tell whether anything was
  // pinned.
  EXPECT_TRUE(setConversationPinned("nope", true));
  EXPECT_TRUE(updateConversationMetadata(plain->id, std::string(R"({"k":1})")));
  EXPECT_EQ(getConversation(plain->id)->metadata, std::optional<std::string>(R"({"k":1})"));

  // Listed (workspaces are not); archived ones leave the list and head the archive.
  auto ids = [](const std::vector<Conversation>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.id);
    return out;
  };
  EXPECT_EQ(listConversations().size(), 2u);
  EXPECT_TRUE(setConversationArchived(plain->id, true));
  EXPECT_EQ(ids(listConversations()), std::vector<std::string>{empty->id});
  // With the flag set the archived conversation is listed again beside the empty-titled one. The
  // workspace still does not appear, so the flag brings back archived conversations but not hidden
  // ones.
  EXPECT_EQ(listConversations(50, true).size(), 2u);
  ASSERT_FALSE(getArchivedConversations().empty());
  EXPECT_EQ(getArchivedConversations()[0].id, plain->id);

  // Deleting the parent takes its workspace along, as the second lookup below shows.
  EXPECT_TRUE(deleteConversation(plain->id));
  EXPECT_FALSE(getConversation(plain->id));
  EXPECT_FALSE(getConversation(workspace->id));
  EXPECT_TRUE(updateSelfProfile(std::string("Me"), std::nullopt));

  // A workspace of a parent that does not exist: the call's line.
  EXPECT_FALSE(createWorkspace("missing-parent"));
  setLogSink({});
  // One line for the whole test: the earlier lookups and the pin with the unknown id "nope" added
  // none, so only the failed creation is logged.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[GlueService] glue_create_conversation failed: ")) << lines[0];
}

// Seats one agent twice in a session, as participant and as observer, then changes and removes the
// participant seat while the observer seat must survive.
TEST(Conversations, SeatsAreAddedConfiguredAndRemovedByRole) {
  PartyCore core;
  if (core.skipped) GTEST_SKIP() << "one core per process";
  auto session = createConversation(std::string("Party"));
  ASSERT_TRUE(session);
  auto seat = createConversationParticipant(session->id, "a-ada");
  ASSERT_TRUE(seat);
  EXPECT_EQ(seat->kind, ParticipantKind::agent);
  // No name was passed, so the seat has none of its own; the agent's name is not copied into it.
  EXPECT_FALSE(seat->display_name);
  EXPECT_EQ(seat->role, "participant");
  // The same agent in another role, under its own seat.
  auto observer = createConversationParticipant(session->id, "a-ada", "observer", std::string("Ada A."));
  ASSERT_TRUE(observer);
  EXPECT_EQ(observer->display_name, std::optional<std::string>("Ada A."));

  auto seats = getConversationParticipants(session->id);
  EXPECT_EQ(seats.size(), 3u);  // the user's own seat too
  // The three seats are the user's one and the agent's two, so the second role added a seat
  // instead of replacing the first.
  EXPECT_EQ(std::count_if(seats.begin(), seats.end(), [](const auto& s) { return s.kind == ParticipantKind::self_; }), 1);

  EXPECT_TRUE(updateParticipantConfig(session->id, seat->participant_id, "participant", std::string(R"({"prompt":"p"})")));
  // Matches on id and role together, because the same agent sits here in two roles. It fetches the
  // seats again on each call, so the checks see what the core has stored and not the earlier
  // copies.
  auto find = [&](const std::string& id, const std::string& role) -> std::optional<ConversationParticipant> {
    for (auto& s : getConversationParticipants(session->id)) {
      if (s.participant_id == id && s.role == role) return s;
    }
    return std::nullopt;
  };
  EXPECT_EQ(find(seat->participant_id, "participant")->config_overrides, std::optional<std::string>(R"({"prompt":"p"})"));
  // Passing no value clears the stored overrides; it does not mean "leave them as they are".
  EXPECT_TRUE(updateParticipantConfig(session->id, seat->participant_id, "participant", std::nullopt));
  EXPECT_FALSE(find(seat->participant_id, "participant")->config_overrides);

  // Removing without a role ends the "participant" seat only; the other role stays.
  EXPECT_TRUE(removeConversationParticipant(session->id, seat->participant_id));
  EXPECT_FALSE(find(seat->participant_id, "participant"));
  EXPECT_TRUE(find(observer->participant_id, "observer"));
  // Removing someone who has no seat also counts as success.
  EXPECT_TRUE(removeConversationParticipant(session->id, "nobody"));
}

}  // namespace
