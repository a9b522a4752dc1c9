// The party store's loading, seats, formats and lookups on the stand-in core.
#include <QSignalSpy>

#include "Party/State/PartyBridge.h"
#include "store_support.hpp"

namespace {

using namespace party_store_test;

// Creating the store runs the whole first load, so the calls are already recorded when makeStore
// returns. Without a session to make current, neither participants nor messages are asked for.
TEST_F(StoreTest, NoSessionsLeaveEverythingEmpty) {
  auto store = makeStore();
  EXPECT_TRUE(store->sessions().empty());
  EXPECT_FALSE(store->currentSessionId());
  EXPECT_TRUE(store->agentsByRole().empty());
  EXPECT_TRUE(store->agentsByParticipantId().empty());
  EXPECT_FALSE(store->selfParticipantId());
  EXPECT_EQ(callsOf("glue_get_conversation_participants"), 0u);
  EXPECT_EQ(callsOf("glue_get_messages"), 0u);
  EXPECT_EQ(argsOf("glue_list_conversations", 0), std::vector<std::string>{"100"});
  EXPECT_EQ(argsOf("glue_list_conversations", 1), std::vector<std::string>{"false"});
  EXPECT_EQ(store->sessionsModel()->count(), 0);
  EXPECT_FALSE(store->currentSession());
  EXPECT_TRUE(store->currentMessages().empty());
}

TEST_F(StoreTest, SeatsByRoleWithIndexedNamesAndSingleSlotTrim) {
  // The core's content must be in place before makeStore, since the store reads it while being
  // created.
  world.conversations = {conversation("s1")};
  world.formats = {format("forum")};
  // "judge" takes one seat by the format; "moderator" by its name; "panel" says 3, so not single.
  world.roles["forum"] = {formatRole("forum", "judge", 1), formatRole("forum", "moderator", std::nullopt),
                          formatRole("forum", "panel", 3)};
  // Listed out of order, so the expected order has to come from the store: by joined_at, then by
  // participant id, which puts p2 before p4. The last three get no seat: one agent is not in the
  // roster, one participant has no agent, and one is of the imported kind.
  world.participants["s1"] = {
      self("s1"),
      seat("s1", "p3", "participant", "a", "2026-01-03T00:00:00+00:00"),
      seat("s1", "p1", "participant", "a", "2026-01-01T00:00:00+00:00"),
      seat("s1", "p2", "participant", "a", "2026-01-02T00:00:00+00:00"),
      seat("s1", "p4", "participant", "b", "2026-01-02T00:00:00+00:00"),
      seat("s1", "m2", "moderator", "a", "2026-01-01T00:00:00+00:00"),
      seat("s1", "m1", "moderator", "b", "2026-01-01T00:00:00+00:00"),
      seat("s1", "j2", "judge", "a", "2026-01-01T00:00:00+00:00"),
      seat("s1", "j1", "judge", "b", "2026-01-02T00:00:00+00:00"),
      seat("s1", "x1", "panel", "a", "2026-01-01T00:00:00+00:00"),
      seat("s1", "x2", "panel", "a", "2026-01-02T00:00:00+00:00"),
      seat("s1", "gone", "participant", "deleted", "2026-01-01T00:00:00+00:00"),
      seat("s1", "noagent", "participant", std::nullopt),
      seat("s1", "imp", "participant", "a", "2026-01-01T00:00:00+00:00", ParticipantKind::imported),
  };
  agents = {agent("a", "Ada"), agent("b", "Bob")};
  auto store = makeStore();

  // Names are numbered per agent within a role: the first seat is plain "Ada", the next "Ada (1)"
  // and the third "Ada (2)". Bob between them does not advance Ada's number, and "panel" starts
  // again at plain "Ada".
  const std::map<std::string, std::vector<std::string>> expected{
      {"participant", {"p1=Ada", "p2=Ada (1)", "p4=Bob", "p3=Ada (2)"}},
      {"moderator", {"m1=Bob"}},  // equal joined_at: the smaller participant id
      {"judge", {"j2=Ada"}},      // the earlier joined_at
      {"panel", {"x1=Ada", "x2=Ada (1)"}},
  };
  EXPECT_EQ(seatNames(*store), expected);
  EXPECT_EQ(store->selfParticipantId(), QString("me"));
  // Holds seated participants only. The second moderator m2 and the second judge j1 were trimmed
  // from their roles and are missing here too.
  std::vector<std::string> byParticipant;
  for (const auto& [id, a] : store->agentsByParticipantId()) byParticipant.push_back((id + "=" + a.id()).toStdString());
  EXPECT_EQ(byParticipant, (std::vector<std::string>{"j2=a", "m1=b", "p1=a", "p2=a", "p3=a", "p4=b", "x1=a", "x2=a"}));

  // The deleted agent's participant is cached without a seat: its lookup asks the core nothing.
  const size_t reads = callsOf("glue_get_conversation_participants");
  auto gone = store->conversationParticipant("deleted", "participant");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->participant_id, "gone");
  EXPECT_EQ(callsOf("glue_get_conversation_participants"), reads);
  // The participant is known, but its agent is not in the roster, so there is no agent to return.
  EXPECT_FALSE(store->agentForParticipant(*gone));
  // The lookup takes an agent id and a role, not a participant id. Agent "a" sits in several
  // roles, so the role picks the seat.
  EXPECT_EQ(store->agentForParticipant(*store->conversationParticipant("a", "panel"))->name(), QString("Ada"));
}

TEST_F(StoreTest, EmptyAgentStoreCachesEveryAgentParticipantButSeatsNone) {
  // The fixture's agent list is still empty here, so neither of the two agent participants can be
  // matched to an agent.
  world.conversations = {conversation("s1")};
  world.participants["s1"] = {self("s1"), seat("s1", "p1", "participant", "a"), seat("s1", "m1", "moderator", "b")};
  auto store = makeStore();
  EXPECT_TRUE(store->agentsByRole().empty());
  EXPECT_TRUE(store->agentsByParticipantId().empty());
  const size_t reads = callsOf("glue_get_conversation_participants");
  // Both participants are found without a further core read: the cache does not depend on the
  // agent being known.
  EXPECT_TRUE(store->conversationParticipant("a", "participant"));
  EXPECT_TRUE(store->participant("m1"));
  EXPECT_EQ(callsOf("glue_get_conversation_participants"), reads);

  // Once the roster has the agents, a new read of the participants seats them.
  agents = {agent("a", "Ada"), agent("b", "Bob")};
  // Filling the roster changes no seats by itself here; the participants are read again to match
  // them with the agents.
  store->loadParticipants("s1");
  EXPECT_EQ(seatNames(*store), (std::map<std::string, std::vector<std::string>>{{"moderator", {"m1=Bob"}},
                                                                                {"participant", {"p1=Ada"}}}));
}

TEST_F(StoreTest, LookupsMissOnceThenAnswerFromTheCache) {
  world.conversations = {conversation("s1")};
  world.participants["s1"] = {self("s1"), seat("s1", "p1", "participant", "a")};
  // The other seat's workspace is listed first, so the right one must be matched by its
  // "private:<participant>:<role>" text and cannot simply be the first.
  world.workspaces["s1"] = {conversation("w-other", std::string("private:p9:participant")),
                            conversation("w1", std::string("private:p1:participant"))};
  agents = {agent("a", "Ada")};
  auto store = makeStore();
  const size_t reads = callsOf("glue_get_conversation_participants");

  // The user's own participant is not cached by the load: one core read, then none.
  ASSERT_TRUE(store->participant("me"));
  // This second lookup is answered from the cache, so the two lookups of "me" together cost one
  // read.
  EXPECT_EQ(store->participant("me")->kind, ParticipantKind::self_);
  EXPECT_EQ(callsOf("glue_get_conversation_participants"), reads + 1);
  // A participant the core does not have is asked each time and never cached.
  EXPECT_FALSE(store->conversationParticipant("a", "moderator"));
  EXPECT_FALSE(store->conversationParticipant("a", "moderator"));
  // One read for "me" plus one for each of the two misses makes three.
  EXPECT_EQ(callsOf("glue_get_conversation_participants"), reads + 3);

  // The load cached p1, so this lookup finds it and the optional can be dereferenced.
  const auto p1 = *store->participant("p1");
  EXPECT_EQ(store->workspaceId(p1), QString("w1"));
  EXPECT_EQ(store->workspaceId(p1), QString("w1"));
  // A found workspace is cached, so two lookups cost one core call.
  EXPECT_EQ(callsOf("glue_get_workspaces"), 1u);
  EXPECT_FALSE(store->workspaceId(seat("s1", "p5", "participant", "a")));
  EXPECT_FALSE(store->workspaceId(seat("s1", "p5", "participant", "a")));
  // Nothing is kept for a seat without a workspace, so its two lookups add two calls to the
  // earlier one. A workspace created later can therefore still be found.
  EXPECT_EQ(callsOf("glue_get_workspaces"), 3u);
}

TEST_F(StoreTest, NoSelfParticipantMeansNoReactionsAndTheAbsentSelfRule) {
  world.conversations = {conversation("s1")};
  world.participants["s1"] = {seat("s1", "p1", "participant", "a")};
  world.items["s1"] = {item("s1", "i1", "message", std::string("p1")), item("s1", "i2", "message", std::nullopt),
                       item("s1", "i3", "reasoning")};
  // The core does hold a reaction for i1. It must not show, because summaries are asked for on
  // behalf of a viewer and there is none.
  world.buckets["i1"] = R"([{"emoji":"👍","count":2,"viewerSelected":false}])";
  auto store = makeStore();
  ASSERT_FALSE(store->selfParticipantId());
  const auto messages = store->currentMessages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].role(), ItemRole::assistant);  // an author, and no self to match
  EXPECT_EQ(messages[1].role(), ItemRole::user);       // no author equals no self
  for (const auto& m : messages) EXPECT_TRUE(m.reactions().empty());
  // The request is left out altogether, not sent with an empty viewer.
  EXPECT_EQ(callsOf("glue_party_get_reaction_summaries"), 0u);
}

TEST_F(StoreTest, PlainMessagesGetAttachmentsAndReactionsOthersNever) {
  world.conversations = {conversation("s1")};
  world.participants["s1"] = {self("s1")};
  // Two plain messages with a tool call between them, the second by another participant.
  world.items["s1"] = {item("s1", "i1"), item("s1", "i2", "tool_call"), item("s1", "i3", "message", std::string("p1"))};
  MessageAttachment a;
  a.id = "att1";
  a.kind = "image";
  world.attachments["i1"] = {a};
  world.attachments["i2"] = {a};  // never asked: not a plain message
  world.buckets["i3"] = R"([{"emoji":"👍","count":2,"viewerSelected":true}])";
  auto store = makeStore();
  // Attachments are asked for message by message, whereas the reactions of all plain messages go
  // out in one call with the ids as a JSON array.
  EXPECT_EQ(argsOf("glue_get_attachments", 0), (std::vector<std::string>{"i1", "i3"}));
  EXPECT_EQ(argsOf("glue_party_get_reaction_summaries", 1), std::vector<std::string>{R"(["i1","i3"])"});
  EXPECT_EQ(argsOf("glue_party_get_reaction_summaries", 2), std::vector<std::string>{"me"});
  EXPECT_EQ(argsOf("glue_get_messages", 1), std::vector<std::string>{"500"});
  const auto messages = store->currentMessages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].attachments().size(), 1u);
  EXPECT_TRUE(messages[1].attachments().empty());
  ASSERT_EQ(messages[2].reactions().size(), 1u);
  // The summary for i3 reaches the third message, so results are matched by item id and not by
  // their place in the answer.
  EXPECT_EQ(messages[2].reactions()[0].count, 2);
  EXPECT_TRUE(messages[2].reactions()[0].viewerSelected);
  EXPECT_EQ(messages[0].role(), ItemRole::user);
  EXPECT_EQ(messages[2].role(), ItemRole::assistant);
}

// One row of the format table: what the core lists and what is stored before the load, then which
// format is selected, what is stored afterwards and how many writes that took.
struct FormatCase {
  const char* name;
  std::vector<std::string> formats;
  QString stored;
  std::string selected;  // "" none
  QString storedAfter;
  int writes;
};

TEST_F(StoreTest, FormatSelectionTable) {
  const FormatCase cases[] = {
      {"stored one exists", {"debate", "forum"}, "forum", "forum", "forum", 0},
      {"stored one gone: first listed, written back", {"debate", "panel"}, "forum", "debate", "debate", 1},
      {"no formats: none, stored default kept", {}, "forum", "", "forum", 0},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture, so the formats of the row before have to go first.
    world.formats.clear();
    for (const auto& id : c.formats) world.formats.push_back(format(id));
    world.roles["debate"] = {formatRole("debate", "judge", 1)};
    storedFormat = c.stored;
    // Reset for each row, so the count covers the writes of this store's load alone.
    formatWrites = 0;
    auto store = makeStore();
    EXPECT_EQ(store->selectedFormatId().toStdString(), c.selected);
    EXPECT_EQ(storedFormat, c.storedAfter);
    // A stored format that still exists is not written again. With no formats listed the stored
    // one is kept, so an empty list does not erase the user's choice.
    EXPECT_EQ(formatWrites, c.writes);
    // Roles are read for the selected format only: one call, or none when nothing is selected.
    EXPECT_EQ(callsOf("glue_get_format_roles"), c.selected.empty() ? 0u : 1u);
    EXPECT_EQ(store->currentFormatRoles().size(), c.selected == "debate" ? 1u : 0u);
  }
}

TEST_F(StoreTest, SelectFormatStoresItAndReadsItsRolesOnly) {
  world.conversations = {conversation("s1")};
  world.participants["s1"] = {self("s1")};
  world.formats = {format("forum"), format("debate")};
  world.roles["debate"] = {formatRole("debate", "judge", 1)};
  auto store = makeStore();
  // The format selected by the load names no "judge" role with one seat, while "moderator" is
  // single by its name whatever the format says.
  EXPECT_FALSE(store->isSingleSlotRole("judge"));
  EXPECT_TRUE(store->isSingleSlotRole("moderator"));
  // Taken after the load, so the later comparison shows reads caused by the selection alone.
  const size_t seatReads = callsOf("glue_get_conversation_participants");
  store->selectFormat(QStringLiteral("debate"));
  EXPECT_EQ(store->selectedFormatId(), QString("debate"));
  EXPECT_EQ(storedFormat, QString("debate"));
  // The new format's roles are in force as soon as selectFormat returns, without a reload of the
  // participants.
  EXPECT_TRUE(store->isSingleSlotRole("judge"));
  EXPECT_EQ(callsOf("glue_get_conversation_participants"), seatReads);
  store->selectFormat(QStringLiteral("unknown"));  // not listed: nothing
  EXPECT_EQ(store->selectedFormatId(), QString("debate"));
}

TEST_F(StoreTest, ThreeSessionsReadOneAndSelectingReadsAnother) {
  // Several sessions, each with content of its own, so a read of the wrong one would show in the
  // ids.
  world.conversations = {conversation("s1"), conversation("s2"), conversation("s3")};
  for (const char* s : {"s1", "s2", "s3"}) {
    world.participants[s] = {self(s)};
    world.items[s] = {item(s, std::string(s) + "-i1")};
  }
  auto store = makeStore();
  // The load makes the first listed session current and reads that one alone; the other two stay
  // unloaded until they are selected.
  EXPECT_EQ(argsOf("glue_get_messages", 0), std::vector<std::string>{"s1"});
  EXPECT_EQ(argsOf("glue_get_conversation_participants", 0), std::vector<std::string>{"s1"});
  EXPECT_EQ(sessionIds(store->sessions()), (std::vector<std::string>{"s1", "s2", "s3"}));
  EXPECT_TRUE(store->isLoaded("s1"));
  EXPECT_FALSE(store->isLoaded("s2"));
  EXPECT_EQ(store->currentMessagesModel()->count(), 1);

  store->selectSession("s2");
  // The recorded arguments cover the store's whole life, so the read for "s1" from the load is
  // still first.
  EXPECT_EQ(argsOf("glue_get_messages", 0), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(store->currentSessionId(), QString("s2"));
  EXPECT_TRUE(store->isLoaded("s2"));
  ASSERT_EQ(store->currentMessages().size(), 1u);
  EXPECT_EQ(store->currentMessages()[0].id(), QString("s2-i1"));
  // Selecting re-reads even a loaded session.
  store->selectSession("s1");
  store->selectSession("s1");
  // One read by the load, then one for each of the three selections: s2, s1 and s1 again.
  EXPECT_EQ(callsOf("glue_get_messages"), 4u);
}

TEST_F(StoreTest, RefreshThatChangesTheCurrentSessionLeavesThePrivateThread) {
  world.conversations = {conversation("s1"), conversation("s2")};
  world.participants["s1"] = {self("s1"), seat("s1", "p1", "participant", "a")};
  world.participants["s2"] = {self("s2")};
  // This text ties workspace w1 to p1 in the role "participant"; it is how opening the thread
  // finds the conversation to read.
  world.workspaces["s1"] = {conversation("w1", std::string("private:p1:participant"))};
  // The user has another participant id in the workspace, "me-w" instead of the one in s1.
  world.participants["w1"] = {self("w1", "me-w"), seat("w1", "p1w", "participant", "a")};
  world.items["w1"] = {item("w1", "w-i1", "message", std::string("me-w"))};
  agents = {agent("a", "Ada")};
  auto store = makeStore();
  // Created after the load, so only mode changes from here on are counted.
  QSignalSpy modes(store.get(), &PartyState::modeChanged);

  store->viewPrivateThread("p1", "participant");
  ASSERT_TRUE(store->mode().isPrivate());
  ASSERT_EQ(store->privateThreadMessages().size(), 1u);
  EXPECT_EQ(store->currentMessagesModel()->count(), 1);
  // The item's author is "me-w". Judged by the party's self id it would come out as the
  // assistant's.
  EXPECT_EQ(store->currentMessages()[0].role(), ItemRole::user);  // the workspace's own self id
  // The same session stays current: the thread stays open.
  store->refresh();
  EXPECT_TRUE(store->mode().isPrivate());

  // The core now lists another session first.
  std::swap(world.conversations[0], world.conversations[1]);
  // s1 still exists, but a refresh takes the first listed session as current, which is now s2. The
  // thread belonged to s1, so it has to close with it.
  store->refresh();
  EXPECT_EQ(store->currentSessionId(), QString("s2"));
  EXPECT_FALSE(store->mode().isPrivate());
  EXPECT_TRUE(store->privateThreadMessages().empty());
  // s2 has no items, so zero rows shows that the model left the thread's message behind.
  EXPECT_EQ(store->currentMessagesModel()->count(), 0);
  // One change for opening and one for leaving; the refresh that kept the session announced
  // nothing.
  EXPECT_EQ(modes.count(), 2);
}

TEST_F(StoreTest, PrivateThreadNeedsASeatInThatRoleAndToggles) {
  world.conversations = {conversation("s1")};
  world.participants["s1"] = {self("s1"), seat("s1", "p1", "participant", "a")};
  world.items["s1"] = {item("s1", "i1")};
  agents = {agent("a", "Ada")};
  auto store = makeStore();
  // Both calls must be ignored: p1 exists but not as a moderator, and p9 does not exist at all.
  store->viewPrivateThread("p1", "moderator");  // no seat in that role
  store->viewPrivateThread("p9", "participant");
  EXPECT_FALSE(store->mode().isPrivate());

  // No workspace yet: the thread opens empty.
  store->togglePrivateThread("p1", "participant");
  ASSERT_TRUE(store->mode().isPrivate());
  // The key joins participant id and role, so the same participant in another role would be
  // another thread.
  EXPECT_EQ(store->mode().participantKey(), QString("p1:participant"));
  EXPECT_EQ(store->privateThreadAgent()->id(), QString("a"));
  // The party has one message, so zero rows proves that the model switched to the thread, which
  // has none.
  EXPECT_EQ(store->currentMessagesModel()->count(), 0);
  const size_t reads = callsOf("glue_get_messages");
  // Toggling the thread that is already open closes it. The party's messages were kept meanwhile,
  // so the one row comes back without a core read.
  store->togglePrivateThread("p1", "participant");
  EXPECT_FALSE(store->mode().isPrivate());
  EXPECT_EQ(callsOf("glue_get_messages"), reads);  // closing by toggle re-reads nothing
  EXPECT_EQ(store->currentMessagesModel()->count(), 1);
  store->viewPrivateThread("p1", "participant");
  store->returnToParty();
  EXPECT_FALSE(store->mode().isPrivate());
  // The thread opened just before has no workspace and reads no messages, so the one extra read
  // belongs to returnToParty.
  EXPECT_EQ(callsOf("glue_get_messages"), reads + 1);  // returning re-reads the party's messages
}

// The model must announce differences row by row. A reset on each read would make an attached view
// rebuild rows that had not changed.
TEST_F(StoreTest, AReReadThatChangedNothingLeavesTheRowsAlone) {
  world.conversations = {conversation("s1")};
  world.participants["s1"] = {self("s1")};
  world.items["s1"] = {item("s1", "i1"), item("s1", "i2"), item("s1", "i3")};
  auto store = makeStore();
  // The same model object is used through all the reads below, so the spies stay attached to what
  // the store updates.
  PartyMessageListModel* model = store->currentMessagesModel();
  QSignalSpy resets(model, &QAbstractItemModel::modelReset);
  QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy moved(model, &QAbstractItemModel::rowsMoved);
  QSignalSpy changed(model, &QAbstractItemModel::dataChanged);

  store->refreshMessages();
  store->refresh();
  // Neither the message read nor the full refresh may announce anything, as the core's answer was
  // the same both times.
  EXPECT_EQ(inserted.count() + removed.count() + moved.count() + changed.count() + resets.count(), 0);

  // One new item, one changed, one gone, one moved: each announced on its own rows.
  world.items["s1"] = {item("s1", "i3"), item("s1", "i1", "message", std::string("me"), "edited"), item("s1", "i4")};
  // The order goes from i1, i2, i3 to i3, i1, i4: i2 is removed, i3 moves to the front, i4 is
  // inserted and i1 changes its text. That is one signal of each kind and no reset.
  store->refreshMessages();
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(removed.count(), 1);
  EXPECT_EQ(moved.count(), 1);
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_EQ(changed.count(), 1);
  std::vector<QString> ids;
  for (int row = 0; row < model->rowCount(); ++row)
    ids.push_back(model->index(row).data(PartyMessageListModel::IdRole).toString());
  // The signal counts alone would not show a row put in the wrong place, so the final order is
  // checked as well.
  EXPECT_EQ(ids, (std::vector<QString>{"i3", "i1", "i4"}));
  // The changed row must carry the new message itself, not merely have signalled a change.
  EXPECT_EQ(model->index(1).data(PartyMessageListModel::MessageRole).value<PartyMessage>().payload().contentText(),
            QString("edited"));
}

TEST_F(StoreTest, TheBridgeSeesTheStoresSessions) {
  world.conversations = {conversation("s1"), conversation("s2")};
  auto store = makeStore();
  // The bridge gets a function that returns the store and does not own it. The store is declared
  // first and so outlives the bridge.
  PartyBridgeStore bridge([&]() -> PartyState& { return *store; });
  // Added after the load, so the bridge can list it only if its reload reaches the core through
  // the store.
  world.conversations.push_back(conversation("s3"));
  bridge.reloadSessions();
  EXPECT_EQ(bridge.sessionIds(), (std::vector<QString>{"s1", "s2", "s3"}));
  // The selection is checked on the store, not on the bridge: both must act on the same current
  // session.
  bridge.selectSession("s3");
  EXPECT_EQ(store->currentSessionId(), QString("s3"));
}

}  // namespace
