// The party store on the real core: sessions with items, attachments and reactions made through
// the core, read back in the core's order; session changes reach the core and survive a refresh.
#include <QTemporaryDir>

#include "Party/State/PartyState.h"
#include "Services/Glue/Core/Conversations.h"
#include "Services/Glue/Core/Messages.h"
#include "Services/Glue/Core/PartySessions.h"
#include "Services/Glue/Core/Reactions.h"
#include "party_core.hpp"

namespace {

using namespace kivo;
using namespace kivo::GlueService;
using party_test::PartyCore;

std::string selfSeat(const std::string& conversation) {
  for (const auto& seat : getConversationParticipants(conversation))
    if (seat.kind == ParticipantKind::self_) return seat.participant_id;
  return {};
}

AgentConfig agent(QString id, QString name) {
  AgentFields f;
  f.id = std::move(id);
  f.name = std::move(name);
  return AgentConfig(std::move(f));
}

std::vector<std::string> ids(const std::vector<PartySession>& sessions) {
  std::vector<std::string> out;
  for (const auto& s : sessions) out.push_back(s.id().toStdString());
  return out;
}

std::vector<std::string> ids(const std::vector<Conversation>& conversations) {
  std::vector<std::string> out;
  for (const auto& c : conversations) out.push_back(c.id);
  return out;
}

TEST(PartyStoreOnTheCore, LoadsSessionsMessagesAttachmentsReactionsAndChangesSessions) {
  PartyCore core;
  if (core.skipped) GTEST_SKIP() << "one core per process";
  // An older session with one message, a newer one with the conversation, and an empty one.
  const std::string older = partyCreateSession().value_or("");
  const std::string busy = partyCreateSession().value_or("");
  const std::string empty = partyCreateSession().value_or("");
  ASSERT_FALSE(older.empty() || busy.empty() || empty.empty());
  ASSERT_TRUE(addMessage(older, selfSeat(older), "earlier"));
  core.sql("UPDATE conversations SET last_message_at = '2020-01-01T00:00:00+00:00' WHERE id = '" + older + "';");

  const std::string self = selfSeat(busy);
  ASSERT_TRUE(partySeatAgent(busy, "a-ada"));
  std::string ada;
  for (const auto& p : getConversationParticipants(busy))
    if (p.agent_id == std::optional<std::string>("a-ada")) ada = p.participant_id;
  ASSERT_FALSE(ada.empty());
  auto question = addMessage(busy, self, "what is up?");
  auto answer = addMessage(busy, ada, "not much");
  ASSERT_TRUE(question && answer);
  ASSERT_TRUE(addAttachment(question->id, 1, "file", std::string("text/plain"), std::string("b.txt"), std::nullopt,
                            std::nullopt, std::nullopt));
  ASSERT_TRUE(addAttachment(question->id, 0, "image", std::string("image/png"), std::string("a.png"), std::nullopt,
                            std::nullopt, std::nullopt));
  ASSERT_TRUE(partyToggleReaction(busy, answer->id, "👍"));

  QString stored = QStringLiteral("forum");
  PartyState store(PartyEnvironment{[] { return QList<AgentConfig>{agent("a-ada", "Ada"), agent("a-bob", "Bob")}; },
                                    [&] { return stored; }, [&](const QString& id) { stored = id; }});

  // The core's order, kept: the session with the newest message first, the empty one last.
  EXPECT_EQ(ids(store.sessions()), ids(listConversations(100)));
  EXPECT_EQ(ids(store.sessions()), (std::vector<std::string>{busy, older, empty}));
  EXPECT_EQ(store.currentSessionId(), QString::fromStdString(busy));
  EXPECT_EQ(store.selfParticipantId(), QString::fromStdString(self));
  ASSERT_EQ(store.agentsByRole().count("participant"), 1u);
  EXPECT_EQ(store.agentsByRole().at("participant")[0].displayName(), QString("Ada"));

  const auto messages = store.currentMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].id().toStdString(), question->id);
  EXPECT_EQ(messages[0].role(), ItemRole::user);
  ASSERT_EQ(messages[0].attachments().size(), 2u);
  EXPECT_EQ(messages[0].attachments()[0].filename, std::optional<std::string>("a.png"));  // by position
  EXPECT_EQ(messages[0].attachments()[1].filename, std::optional<std::string>("b.txt"));
  EXPECT_TRUE(messages[0].reactions().empty());
  EXPECT_EQ(messages[1].role(), ItemRole::assistant);
  ASSERT_EQ(messages[1].reactions().size(), 1u);
  EXPECT_EQ(messages[1].reactions()[0].emoji, "👍");
  EXPECT_EQ(messages[1].reactions()[0].count, 1);
  EXPECT_TRUE(messages[1].reactions()[0].viewerSelected);
  EXPECT_FALSE(store.isLoaded(QString::fromStdString(older)));
  store.selectSession(QString::fromStdString(older));
  ASSERT_EQ(store.currentMessages().size(), 1u);
  EXPECT_EQ(store.currentMessages()[0].payload().contentText(), QString("earlier"));

  // A new session heads the list; renamed, pinned and archived through the core.
  store.startNewSession();
  ASSERT_TRUE(store.currentSessionId());
  const QString fresh = *store.currentSessionId();
  EXPECT_EQ(ids(store.sessions()).front(), fresh.toStdString());
  EXPECT_EQ(store.sessions().size(), 4u);
  EXPECT_TRUE(store.currentMessages().empty());
  store.renameSession(fresh, QStringLiteral("  Plans  "));
  EXPECT_EQ(getConversation(fresh.toStdString())->title, std::optional<std::string>("Plans"));
  store.togglePinned(QString::fromStdString(empty), false);
  EXPECT_TRUE(getConversation(empty)->pinned);
  store.archiveSession(QString::fromStdString(older));
  EXPECT_TRUE(getConversation(older)->archived);
  EXPECT_EQ(ids(store.pinnedSessions()), std::vector<std::string>{empty});

  // A refresh reads the core's list again: the pinned one first, the archived one gone.
  store.refresh();
  EXPECT_EQ(ids(store.sessions()), ids(listConversations(100)));
  EXPECT_EQ(ids(store.sessions()).front(), empty);
  EXPECT_EQ(store.sessions().size(), 3u);
  EXPECT_EQ(store.currentSessionId(), QString::fromStdString(empty));
  auto renamed = std::ranges::find(store.sessions(), fresh, &PartySession::id);
  ASSERT_NE(renamed, store.sessions().end());
  EXPECT_EQ(renamed->displayTitle(), QString("Plans"));
}

}  // namespace
