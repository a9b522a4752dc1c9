// The party store on the real core: sessions with items, attachments and reactions made through
// the core, read back in the core's order; session changes reach the core and survive a refresh.
#include <QCoreApplication>
#include <QTemporaryDir>

#include "Party/State/PartyState.h"
#include "Services/Glue/Core/Conversations.h"
#include "Services/Glue/Core/Messages.h"
#include "Services/Glue/Core/PartySessions.h"
#include "Services/Glue/Core/Reactions.h"
#include "Services/Glue/Qt/StreamRegistry.h"
#include "party_core.hpp"

namespace {

using namespace kivo;
using namespace kivo::GlueService;
using party_test::PartyCore;

AgentConfig agentConfig(QString id, QString name) {
  AgentFields f;
  f.id = std::move(id);
  f.name = std::move(name);
  return AgentConfig(std::move(f));
}

// The first column of a query's rows, read from the core's database beside the core.
std::vector<std::string> column(PartyCore& core, const std::string& query) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open((core.root.data() / "kivo.db").c_str(), &db) != SQLITE_OK) return out;
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr) == SQLITE_OK)
    while (sqlite3_step(stmt) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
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
  ASSERT_TRUE(addMessage(older, party_test::selfSeat(older), "earlier"));
  core.sql("UPDATE conversations SET last_message_at = '2020-01-01T00:00:00+00:00' WHERE id = '" + older + "';");

  const std::string self = party_test::selfSeat(busy);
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
  PartyState store(PartyEnvironment{[] { return QList<AgentConfig>{agentConfig("a-ada", "Ada"), agentConfig("a-bob", "Bob")}; },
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

TEST(PartyStoreOnTheCore, ARoundAPrivateInvocationAndAReactionToggledTwice) {
  PartyCore core;
  if (core.skipped) GTEST_SKIP() << "one core per process";
  const std::string session = partyCreateSession().value_or("");
  ASSERT_FALSE(session.empty());
  ASSERT_TRUE(partySeatAgent(session, "a-ada"));
  std::vector<std::string> lines;
  setLogSink([&](const std::string& line) { lines.push_back(line); });
  PartyState store(PartyEnvironment{[] { return QList<AgentConfig>{agentConfig("a-ada", "Ada")}; },
                                    [] { return QStringLiteral("forum"); }, [](const QString&) {}});
  ASSERT_EQ(store.currentSessionId(), QString::fromStdString(session));
  auto contents = [&] {
    std::vector<std::string> out;
    for (const auto& m : store.currentMessages())
      if (m.itemType() == ItemType::message) out.push_back(m.payload().contentText().toStdString());
    return out;
  };
  auto seen = [&](const std::string& line) { return std::ranges::find(lines, line) != lines.end(); };

  // The agent's answer is held: the user's message shows with the first re-read, the agent's later.
  core.hold(true);
  store.sendMessage(QStringLiteral("  hello, Ada \n"));
  store.sendPool().waitForDone();
  EXPECT_TRUE(store.currentMessages().empty()) << "a send re-reads nothing";
  ASSERT_TRUE(party_test::pumpUntil([&] { return seen("[PartyState] Agent invoke started: Ada (a-ada)"); }));
  ASSERT_TRUE(party_test::pumpUntil([&] { return contents() == std::vector<std::string>{"hello, Ada"}; }));
  // The stand-in model answers in text only and never calls the posting tool, so the round ends
  // (the stream is gone) with the user's message as the session's only message.
  core.hold(false);
  ASSERT_TRUE(party_test::pumpUntil([] { return kivo::GlueService::StreamRegistry::shared().liveStreams() == 0; }));
  // The queued handling, and the re-reads it hands to the store's worker.
  for (int i = 0; i < 5; ++i) {
    store.readPool().waitForDone();
    QCoreApplication::processEvents();
  }
  EXPECT_TRUE(seen("[PartyState] Agent done: a-ada"));
  EXPECT_EQ(contents(), std::vector<std::string>{"hello, Ada"});

  // Ada's plain answer leaves its line in the feed, after the user's message.
  ASSERT_FALSE(store.currentMessages().empty());
  EXPECT_EQ(store.currentMessages().back().payload().contentText(), QStringLiteral("Ada answered in their private thread"));

  // A reaction toggled twice on the user's message: the bucket comes and goes.
  const auto userMessage = [&]() -> PartyMessage {
    const auto all = store.currentMessages();
    const auto it = std::ranges::find_if(all, [](const PartyMessage& m) { return m.itemType() == ItemType::message; });
    return it == all.end() ? PartyMessage{} : *it;
  };
  const PartyMessage question = userMessage();
  store.toggleReaction(question, QStringLiteral("👍"));
  ASSERT_EQ(userMessage().reactions().size(), 1u);
  EXPECT_TRUE(userMessage().reactions()[0].viewerSelected);
  EXPECT_EQ(userMessage().reactions()[0].count, 1);
  store.toggleReaction(question, QStringLiteral("👍"));
  EXPECT_TRUE(userMessage().reactions().empty());

  // A private invocation: the thread with Ada's seat shows it and the agent's answer.
  const auto& seats = store.agentsByRole().at("participant");
  ASSERT_EQ(seats.size(), 1u);
  const QString seatId = seats[0].participantId();
  store.sendToAgent(agentConfig("a-ada", "Ada"), *store.participant(seatId), QStringLiteral("just us"), std::nullopt);
  store.sendPool().waitForDone();
  ASSERT_TRUE(party_test::pumpUntil([] { return kivo::GlueService::StreamRegistry::shared().liveStreams() == 0; }));
  store.viewPrivateThread(seatId, QStringLiteral("participant"));
  ASSERT_TRUE(store.mode().isPrivate());
  // The workspace holds the agent's own transcript: the round it took part in, then this exchange.
  const auto thread = contents();
  ASSERT_GE(thread.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(thread.end() - 2, thread.end()), (std::vector<std::string>{"just us", "hello there"}));
  EXPECT_EQ(store.currentMessages().back().role(), ItemRole::assistant);
  store.returnToParty();
  EXPECT_EQ(contents(), std::vector<std::string>{"hello, Ada"});
  setLogSink({});
}

TEST(PartyStoreOnTheCore, TheAgentsPostArrivesAfterTheRound) {
  PartyCore core;
  if (core.skipped) GTEST_SKIP() << "one core per process";
  const std::string session = partyCreateSession().value_or("");
  ASSERT_FALSE(session.empty());
  ASSERT_TRUE(partySeatAgent(session, "a-ada"));
  // Ada's first turn calls the posting tool; the next one ends her turn with text.
  core.api.push({.tool_name = "share_to_party", .tool_input_json = R"({"content":"hi, I am Ada"})"});
  std::vector<std::string> lines;
  setLogSink([&](const std::string& line) { lines.push_back(line); });
  PartyState store(PartyEnvironment{[] { return QList<AgentConfig>{agentConfig("a-ada", "Ada")}; },
                                    [] { return QStringLiteral("forum"); }, [](const QString&) {}});
  auto posts = [&] {
    std::vector<std::pair<ItemRole, std::string>> out;
    for (const auto& m : store.currentMessages())
      if (m.itemType() == ItemType::message) out.emplace_back(m.role(), m.payload().contentText().toStdString());
    return out;
  };
  auto seen = [&](const std::string& line) { return std::ranges::find(lines, line) != lines.end(); };

  store.sendMessage(QStringLiteral("who is here?"));
  store.sendPool().waitForDone();
  ASSERT_TRUE(party_test::pumpUntil([&] { return seen("[PartyState] Message posted by Ada (a-ada)"); }));
  ASSERT_TRUE(party_test::pumpUntil([] { return kivo::GlueService::StreamRegistry::shared().liveStreams() == 0; }));
  // The queued handling, and the re-reads it hands to the store's worker.
  for (int i = 0; i < 5; ++i) {
    store.readPool().waitForDone();
    QCoreApplication::processEvents();
  }
  EXPECT_TRUE(seen("[PartyState] Agent done: a-ada"));
  const std::vector<std::pair<ItemRole, std::string>> expected{{ItemRole::user, "who is here?"},
                                                               {ItemRole::assistant, "hi, I am Ada"}};
  EXPECT_EQ(posts(), expected);
  const auto author = store.currentMessages().back().authorId();
  ASSERT_TRUE(author);
  const auto ada = store.participant(*author);
  ASSERT_TRUE(ada);
  EXPECT_EQ(ada->agent_id, std::optional<std::string>("a-ada"));
  EXPECT_EQ(core.api.bodies("/v1/responses").size(), 2u) << "the tool call, then the text that ends the turn";
  setLogSink({});
}

TEST(PartyStoreOnTheCore, AReplacedModeratorLeavesTheNewSeatAlone) {
  PartyCore core;
  if (core.skipped) GTEST_SKIP() << "one core per process";
  // A format whose moderator role holds one seat, and a record of the seat changes in the order
  // the core makes them.
  core.sql("INSERT INTO formats (id, name, created_at, updated_at) VALUES ('forum', 'Forum', 'now', 'now');"
           "INSERT INTO format_roles (id, format_id, role, max_count, position, created_at, updated_at) VALUES"
           " ('r-mod', 'forum', 'moderator', 1, 0, 'now', 'now'), ('r-part', 'forum', 'participant', NULL, 1, 'now', 'now');"
           "CREATE TABLE seat_changes (n INTEGER PRIMARY KEY AUTOINCREMENT, change TEXT NOT NULL);"
           "CREATE TRIGGER seat_taken AFTER INSERT ON conversation_participants WHEN NEW.role = 'moderator'"
           " BEGIN INSERT INTO seat_changes (change) VALUES ('taken ' || NEW.agent_id); END;"
           "CREATE TRIGGER seat_left AFTER UPDATE OF left_at ON conversation_participants"
           " WHEN NEW.role = 'moderator' AND OLD.left_at IS NULL AND NEW.left_at IS NOT NULL"
           " BEGIN INSERT INTO seat_changes (change) VALUES ('left ' || NEW.agent_id); END;");
  const std::string session = partyCreateSession().value_or("");
  ASSERT_FALSE(session.empty());
  PartyState store(PartyEnvironment{[] { return QList<AgentConfig>{agentConfig("a-mod", "Mod"), agentConfig("a-bob", "Bob")}; },
                                    [] { return QStringLiteral("forum"); }, [](const QString&) {}});
  ASSERT_TRUE(store.selectedFormat());
  auto moderators = [&] {
    std::vector<std::pair<std::string, std::string>> out;  // participant, agent
    for (const auto& p : getConversationParticipants(session))
      if (p.role == "moderator") out.emplace_back(p.participant_id, p.agent_id.value_or(""));
    return out;
  };

  store.setModerator(agentConfig("a-mod", "Mod"));
  const auto first = moderators();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].second, "a-mod");
  ASSERT_TRUE(store.moderatorSeat());
  EXPECT_EQ(store.moderatorSeat()->participantId().toStdString(), first[0].first);

  store.setModerator(agentConfig("a-bob", "Bob"));
  const auto second = moderators();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].second, "a-bob");
  EXPECT_NE(second[0].first, first[0].first);
  ASSERT_TRUE(store.moderatorSeat());
  EXPECT_EQ(store.moderatorSeat()->participantId().toStdString(), second[0].first);
  EXPECT_EQ(store.moderatorSeat()->agent().id(), QString("a-bob"));
  EXPECT_EQ(store.moderatorSeat()->displayName(), QString("Bob"));
  ASSERT_EQ(store.agentsByRole().at("moderator").size(), 1u);
  // The new seat came first, then the old one was left.
  EXPECT_EQ(column(core, "SELECT change FROM seat_changes ORDER BY n"),
            (std::vector<std::string>{"taken a-mod", "taken a-bob", "left a-mod"}));
}
}  // namespace

namespace {

std::vector<PartyLiveRow> rowsSeenWhileStreaming(PartyState& store, const std::function<void()>& send,
                                                 std::vector<std::vector<PartyLiveRow>>& seen) {
  QObject::connect(&store, &PartyState::liveRowsChanged, &store, [&] { seen.push_back(store.liveRows()); });
  send();
  EXPECT_TRUE(party_test::pumpUntil([] { return kivo::GlueService::StreamRegistry::shared().liveStreams() == 0; }));
  // The queued handling, and the re-reads it hands to the store's worker.
  for (int i = 0; i < 5; ++i) {
    store.readPool().waitForDone();
    QCoreApplication::processEvents();
  }
  return store.liveRows();
}

}  // namespace

// A private reply shows as it streams, under the agent's name from its first event, growing delta
// by delta; once its turn has ended and the items are read again, the stored reply has taken its
// place.
TEST(PartyStoreOnTheCore, AReplyGrowsUnderTheAgentsNameWhileItStreams) {
  PartyCore core;
  if (core.skipped) GTEST_SKIP() << "one core per process";
  core.api.set_default_text("unused", 4);  // the reply arrives in four deltas
  const std::string session = partyCreateSession().value_or("");
  ASSERT_TRUE(partySeatAgent(session, "a-ada"));
  PartyState store(PartyEnvironment{[] { return QList<AgentConfig>{agentConfig("a-ada", "Ada")}; }, [] { return QStringLiteral("forum"); },
                                    [](const QString&) {}});
  const auto participants = getConversationParticipants(session);
  const auto seat = std::ranges::find_if(participants, [](const PartyState::Participant& p) {
    return p.agent_id == std::optional<std::string>("a-ada");
  });
  ASSERT_NE(seat, participants.end());
  store.viewPrivateThread(QString::fromStdString(seat->participant_id), QStringLiteral("participant"));
  ASSERT_TRUE(store.mode().isPrivate());
  std::vector<std::vector<PartyLiveRow>> seen;
  const auto after = rowsSeenWhileStreaming(store, [&] {
    store.sendToAgent(agentConfig("a-ada", "Ada"), *seat, QStringLiteral("just us"), std::nullopt);
    store.sendPool().waitForDone();
  }, seen);
  std::vector<QString> texts;  // the reply's distinct texts, in order
  for (const auto& rows : seen) {
    if (rows.empty()) continue;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].senderName, QStringLiteral("Ada"));
    EXPECT_EQ(rows[0].message.role(), ItemRole::assistant);
    const QString text = rows[0].message.payload().contentText();
    if (texts.empty() || texts.back() != text) texts.push_back(text);
  }
  std::vector<QString> growing;
  for (const QString& t : texts)
    if (t != QStringLiteral("…")) growing.push_back(t);
  ASSERT_GE(growing.size(), 3u) << "at least two intermediate texts before the whole reply";
  for (size_t i = 1; i < growing.size(); ++i) EXPECT_TRUE(growing[i].startsWith(growing[i - 1]) && growing[i] != growing[i - 1]);
  EXPECT_EQ(growing.back(), QStringLiteral("hello there"));
  EXPECT_TRUE(after.empty());
  EXPECT_EQ(store.currentMessages().back().payload().contentText(), QStringLiteral("hello there"));
}

// A turn the core gives up on shows, where the reply would be, under the agent's name with the
// core's reason, and stays after the round; a message to a party with nobody seated says so.
TEST(PartyStoreOnTheCore, AFailedTurnAndAnEmptyPartySayWhy) {
  PartyCore core;
  if (core.skipped) GTEST_SKIP() << "one core per process";
  core.sql("UPDATE agents SET backend_endpoint = 'http://127.0.0.1:9' WHERE id = 'a-bob';");
  const std::string session = partyCreateSession().value_or("");
  ASSERT_TRUE(partySeatAgent(session, "a-bob"));
  PartyState store(PartyEnvironment{[] { return QList<AgentConfig>{agentConfig("a-bob", "Bob")}; },
                                    [] { return QStringLiteral("forum"); }, [](const QString&) {}});
  std::vector<std::vector<PartyLiveRow>> seen;
  const auto after = rowsSeenWhileStreaming(store, [&] {
    store.sendMessage(QStringLiteral("anyone?"));
    store.sendPool().waitForDone();
  }, seen);
  // The core keeps the failure as a line of the session: the conversation shows it once, and
  // no live row says it again; a store opened afresh (as after a restart) shows the same line.
  const auto failureLines = [](const PartyState& s) {
    std::vector<QString> out;
    for (const auto& m : s.currentMessages())
      if (m.payload().contentText().contains(QStringLiteral("Could not answer: "))) out.push_back(m.payload().contentText());
    for (const auto& r : s.liveRows())
      if (r.message.payload().contentText().contains(QStringLiteral("Could not answer: "))) out.push_back(r.message.payload().contentText());
    return out;
  };
  EXPECT_TRUE(after.empty());
  const std::vector<QString> lines = failureLines(store);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].startsWith(QString::fromUtf8("Bob \u2014 Could not answer: ")) && lines[0].size() > 30) << lines[0].toStdString();
  {
    PartyState reopened(PartyEnvironment{[] { return QList<AgentConfig>{agentConfig("a-bob", "Bob")}; },
                                         [] { return QStringLiteral("forum"); }, [](const QString&) {}});
    reopened.selectSession(QString::fromStdString(session));
    for (int i = 0; i < 5; ++i) {
      reopened.readPool().waitForDone();
      QCoreApplication::processEvents();
    }
    EXPECT_EQ(failureLines(reopened), lines);
  }

  store.startNewSession();
  EXPECT_TRUE(store.liveRows().empty()) << "live rows belong to their conversation";
  seen.clear();
  const auto lonely = rowsSeenWhileStreaming(store, [&] {
    store.sendMessage(QStringLiteral("hello?"));
    store.sendPool().waitForDone();
  }, seen);
  ASSERT_EQ(lonely.size(), 1u);
  EXPECT_EQ(lonely[0].message.role(), ItemRole::system);
  EXPECT_TRUE(lonely[0].message.payload().contentText().startsWith(QStringLiteral("Nobody is seated in this party, so no one will answer.")));
  EXPECT_EQ(store.currentMessages().back().payload().contentText(), QStringLiteral("hello?")) << "the message is kept";
}
