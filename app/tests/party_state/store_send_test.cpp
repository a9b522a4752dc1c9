// The party store's send path, stream events and reactions on the stand-in core.
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <tuple>

#include "Party/Messages/Stream/MessageStreamModel.h"
#include "event_wait.hpp"
#include "Notifications/Notifications.h"
#include "Services/Glue/Qt/GlueEvents.h"
#include "store_support.hpp"

namespace {

using namespace party_store_test;

// Runs the GUI thread's queue, and the re-reads it hands to the store's worker, until nothing is left.
void pump(PartyState* store) {
  for (int i = 0; i < 5; ++i) {
    if (store) store->readPool().waitForDone();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

// A deletion runs on the worker pool (the core may wait for a seat's turn to end), and what follows
// it on the GUI thread.
void settleDeletion() {
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

glue_fake::Answer handle(int32_t code, std::optional<std::string> error = {}) {
  glue_fake::Answer a;
  a.code = code;
  a.error = std::move(error);
  return a;
}

class SendTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    world.conversations = {conversation("s1"), conversation("s2")};
    world.participants["s1"] = {self("s1"), seat("s1", "p1", "participant", "a"), seat("s1", "m1", "moderator", "b")};
    world.participants["s2"] = {self("s2")};
    world.items["s1"] = {item("s1", "i1"), item("s1", "i2", "reasoning")};
    world.workspaces["s1"] = {conversation("w1", std::string("private:p1:participant"))};
    world.participants["w1"] = {self("w1", "me-w"), seat("w1", "p1w", "participant", "a")};
    world.items["w1"] = {item("w1", "w-i1", "message", std::string("p1w"))};
    world.formats.clear();
    agents = {agent("a", "Ada"), agent("b", "Bob")};
    storedFormat = QStringLiteral("forum");
  }
  // A store whose stream starts answer handle 7 unless scripted otherwise.
  std::unique_ptr<PartyState> makeSendingStore() {
    auto store = makeStore();
    glue_fake::respond("glue_party_send_message", [](const auto&) { return handle(7); });
    glue_fake::respond("glue_party_invoke_in_private", [](const auto&) { return handle(8); });
    takeLines();
    return store;
  }
  // The next read of a conversation's items waits at `gate` with what it read (the later ones
  // answer at once), as a core slow to answer would; the flag says it has begun.
  std::shared_ptr<std::atomic<bool>> holdNextItemsRead(kivo_test::Gate& gate) {
    auto held = std::make_shared<std::atomic<bool>>(false);
    glue_fake::respond("glue_get_messages", [this, &gate, held](const auto& args) {
      glue_fake::Answer answer;
      answer.text = jsonList(world.items[*args[0]]);
      if (!held->exchange(true)) gate.wait();
      return answer;
    });
    return held;
  }
  // A store that has sent "go", followed by `model`.
  std::unique_ptr<PartyState> sentAndShownIn(MessageStreamModel& model) {
    auto store = makeSendingStore();
    store->sendMessage("go");
    store->sendPool().waitForDone();
    model.setState(store.get());
    pump(store.get());
    return store;
  }
};

struct SendCase {
  const char* name;
  std::function<void(SendTest&, PartyState&)> before;
  QString text;
  QString attachments;  // null: none
  std::vector<std::string> party;
  std::vector<std::string> privately;
  std::vector<std::string> lines;
};

TEST_F(SendTest, SendTable) {
  const QString none;
  const QString files = QStringLiteral(R"([{"path":"/tmp/a.png"}])");
  auto closeSessions = [](SendTest& t, PartyState& s) {
    s.archiveSession("s1");
    s.archiveSession("s2");
  };
  const SendCase cases[] = {
      {"blank", {}, " \n\t ", none, {}, {}, {}},
      {"blank with attachments", {}, "  ", files, {}, {}, {"[PartyState] Message not sent: the text is empty (attachments not sent)"}},
      {"blank with an empty attachment list", {}, "  ", "[]", {}, {}, {}},
      {"untrimmed, no format: forum", {}, "  hello \n", files, {"s1|hello|forum|" + files.toStdString()}, {}, {}},
      {"the selected format",
       [](SendTest& t, PartyState& s) {
         t.world.formats = {format("debate")};
         s.loadFormats();
       },
       "hi", none, {"s1|hi|debate|<null>"}, {}, {}},
      {"no session: one is made first and is current",
       [&](SendTest& t, PartyState& s) {
         closeSessions(t, s);
         glue_fake::script("glue_party_create_session", glue_fake::Answer{std::string("new")});
         t.world.conversations = {conversation("new")};
       },
       "hi", none, {"new|hi|forum|<null>"}, {}, {}},
      {"no session and the core makes none",
       [&](SendTest& t, PartyState& s) {
         closeSessions(t, s);
         glue_fake::script("glue_party_create_session", glue_fake::Answer{std::nullopt, 0, true, std::string("full")});
       },
       "hi", none, {}, {}, {"[GlueService] glue_party_create_session failed: full", "[PartyState] Failed to create party session"}},
      {"private thread", [](SendTest&, PartyState& s) { s.viewPrivateThread("p1", "participant"); }, "psst", none, {},
       {"s1|a|psst|forum|<null>"}, {}},
      {"private thread whose agent left the roster",
       [](SendTest& t, PartyState& s) {
         s.viewPrivateThread("p1", "participant");
         t.agents = {agent("b", "Bob")};
       },
       "psst", none, {}, {}, {}},
      {"round refused with the core's reason",
       [](SendTest&, PartyState&) { glue_fake::script("glue_party_send_message", handle(0, std::string("Party round failed: no agents"))); },
       "hi", none, {"s1|hi|forum|<null>"}, {}, {"[PartyState] Failed to start party round: Party round failed: no agents"}},
      {"round refused without a reason",
       [](SendTest&, PartyState&) { glue_fake::script("glue_party_send_message", handle(0)); }, "hi", none,
       {"s1|hi|forum|<null>"}, {}, {"[PartyState] Failed to start party round: unknown error"}},
      {"private invocation refused",
       [](SendTest&, PartyState& s) {
         s.viewPrivateThread("p1", "participant");
         glue_fake::script("glue_party_invoke_in_private", handle(0));
       },
       "hi", none, {}, {"s1|a|hi|forum|<null>"}, {"[PartyState] Failed to start private invocation for a: unknown error"}},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto store = makeSendingStore();
    if (c.before) c.before(*this, *store);
    const size_t reads = callsOf("glue_get_messages");
    const size_t partyStarts = callsOf("glue_party_send_message");
    takeLines();
    store->sendMessage(c.text, c.attachments);
    store->sendPool().waitForDone();
    pump(store.get());
    EXPECT_EQ(partyStarts, 0u);
    EXPECT_EQ(callArgs("glue_party_send_message"), c.party);
    EXPECT_EQ(callArgs("glue_party_invoke_in_private"), c.privately);
    EXPECT_EQ(takeLines(), c.lines);
    // A send the core took reads its conversation once, which then shows the message it stored.
    const bool started = (!c.party.empty() || !c.privately.empty()) && c.lines.empty();
    EXPECT_EQ(callsOf("glue_get_messages"), reads + (started ? 1 : 0)) << "the message is read back once";
    if (!c.party.empty()) {
      ASSERT_TRUE(store->currentSessionId());
      EXPECT_EQ(store->sessions().front().id(), *store->currentSessionId());
    }
    TearDown();
  }
}

// A round starts off the GUI thread (the core writes the message first, which may wait on the
// database): the sends return while a start is held, the starts keep the order of the sends, and a
// refused one is logged with the reason the core gave on the thread that asked.
TEST_F(SendTest, RoundsStartOffTheGuiThreadInTheOrderSent) {
  auto store = makeSendingStore();
  kivo_test::Gate gate;
  int started = 0;
  glue_fake::respond("glue_party_send_message", [&](const auto&) {
    if (started++ == 0) gate.wait();
    return started == 2 ? handle(0, std::string("Party round failed: busy")) : handle(7);
  });
  takeLines();
  store->sendMessage("one");
  gate.waitForCaller();
  store->sendMessage("two");
  store->sendMessage("three");
  EXPECT_EQ(callArgs("glue_party_send_message"), std::vector<std::string>{"s1|one|forum|<null>"});
  gate.open();
  store->sendPool().waitForDone();
  pump(store.get());
  EXPECT_EQ(callArgs("glue_party_send_message"),
            (std::vector<std::string>{"s1|one|forum|<null>", "s1|two|forum|<null>", "s1|three|forum|<null>"}));
  EXPECT_EQ(takeLines(), std::vector<std::string>{"[PartyState] Failed to start party round: Party round failed: busy"});
}

TEST_F(SendTest, AParticipantWithoutAgentIdStartsNothing) {
  auto store = makeSendingStore();
  store->sendToAgent(agent("a", "Ada"), seat("s1", "p7", "participant", std::nullopt), "hi", std::nullopt);
  EXPECT_TRUE(glue_fake::calls_of("glue_party_invoke_in_private").empty());
  EXPECT_TRUE(takeLines().empty());
}

struct EventCase {
  const char* json;
  std::optional<std::string> line;
  size_t messageReads;      // of the current session
  size_t participantReads;  // of the current session
};

TEST_F(SendTest, EventTable) {
  const EventCase cases[] = {
      {R"({"type":"agent_invoke_started","agent_id":"a","agent_name":"Ada"})", "Agent invoke started: Ada (a)", 1, 0},
      {R"({"type":"agent_thinking","agent_id":"a"})", "Agent thinking: a", 0, 0},
      {R"({"type":"agent_done","agent_id":"a"})", "Agent done: a", 0, 0},
      {R"({"type":"agent_error","agent_id":"a","error":"quota","will_retry":true})", "Agent error (a, retry=true): quota", 1, 0},
      {R"({"type":"text_delta","agent_id":"a","text":"he"})", std::nullopt, 0, 0},
      {R"({"type":"tool_use_started","agent_id":"a","tool_name":"search","tool_call_id":"c1"})", "a tool use started: search", 0, 0},
      {R"({"type":"tool_executed","agent_id":"a","tool_name":"search","tool_call_id":"c1","output":"secret"})",
       "a tool executed: search", 0, 0},
      {R"({"type":"catch_up_triggered","agent_id":"a","missed_message_count":4})", "Catch-up triggered for a: 4 missed", 0, 0},
      {R"({"type":"catch_up_complete","agent_id":"a","missed_message_count":4})", "Catch-up complete for a: 4 reconciled", 0, 0},
      {R"({"type":"message_posted","message_id":"i9","agent_id":"a","agent_name":"Ada","content":"the whole text"})",
       "Message posted by Ada (a)", 1, 0},
      {R"({"type":"reaction_added","session_id":"s1","message_id":"i1","reaction_id":"r","reactor_participant_id":"p1","reactor_name":"Ada","emoji":"👍"})",
       "Reaction added on i1 by Ada: 👍", 0, 0},
      {R"({"type":"reaction_removed","session_id":"s1","message_id":"i1","reaction_id":"r","reactor_participant_id":"p1","reactor_name":"Ada","emoji":"👍"})",
       "Reaction removed on i1 by Ada: 👍", 0, 0},
      {R"({"type":"moderator_note","note":"Ada next","about_agent_id":"a"})", "Moderator note about a: Ada next", 0, 0},
      {R"({"type":"moderator_note","note":"Cancelled"})", "Moderator note: Cancelled", 0, 0},
      {R"({"type":"agent_seated","agent_id":"a","agent_name":"Ada","role":"participant"})", std::nullopt, 0, 1},
      {R"({"type":"agent_unseated","agent_id":"a"})", std::nullopt, 0, 1},
      {R"({"type":"round_completed","session_id":"another"})", std::nullopt, 1, 0},
      {R"({"type":"inference","agent_id":"a","event":{"type":"OutputTextDelta"}})", std::nullopt, 0, 0},
  };
  auto store = makeSendingStore();
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.json);
    glue_fake::reset();
    world.install();
    takeLines();
    auto event = PartyEvent::decode(c.json);
    ASSERT_TRUE(event);
    store->handlePartyEvent(*event);
    pump(store.get());
    const auto got = takeLines();
    EXPECT_EQ(got, c.line ? std::vector<std::string>{"[PartyState] " + *c.line} : std::vector<std::string>{});
    // Re-reads concern the current session whatever session the event names.
    EXPECT_EQ(argsOf("glue_get_messages", 0), std::vector<std::string>(c.messageReads, "s1"));
    EXPECT_EQ(argsOf("glue_get_conversation_participants", 0), std::vector<std::string>(c.participantReads, "s1"));
  }
}

TEST_F(SendTest, EventsFromAnotherThreadArriveInOrderOnTheGuiThreadAndReReadsCoalesce) {
  auto store = makeSendingStore();
  store->sendMessage("go");
  store->sendPool().waitForDone();
  pump(store.get());  // the read that shows the message sent
  ASSERT_EQ(glue_fake::calls_of("glue_party_send_message").size(), 1u);
  std::vector<bool> onGui;
  setLogSink([&](const std::string& line) {
    lines.push_back(line);
    onGui.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
  });
  const size_t reads = callsOf("glue_get_messages");
  std::thread core([] {
    for (int i = 0; i < 5; ++i) {
      const std::string json = R"({"type":"agent_thinking","agent_id":"a)" + std::to_string(i) + R"("})";
      glue_fake::fire_stream(0, json.c_str());
    }
    for (int i = 0; i < 50; ++i)
      glue_fake::fire_stream(0, R"({"type":"message_posted","message_id":"m","agent_id":"a","agent_name":"Ada","content":"x"})");
  });
  core.join();
  pump(store.get());
  ASSERT_EQ(lines.size(), 55u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(lines[i], "[PartyState] Agent thinking: a" + std::to_string(i));
  EXPECT_EQ(std::ranges::count(onGui, false), 0);
  EXPECT_EQ(callsOf("glue_get_messages"), reads + 1) << "50 queued message_posted events, one re-read";

  // Once the store is gone, its stream's events reach nothing.
  lines.clear();
  store.reset();
  std::thread late([] { glue_fake::fire_stream(0, R"({"type":"agent_done","agent_id":"a"})"); });
  late.join();
  pump(store.get());
  EXPECT_TRUE(lines.empty());
}

TEST_F(SendTest, AMessagePostedInAPrivateThreadReReadsTheSessionAndTheThread) {
  auto store = makeSendingStore();
  store->viewPrivateThread("p1", "participant");
  glue_fake::reset();
  world.install();
  store->handlePartyEvent(*PartyEvent::decode(R"({"type":"round_completed","session_id":"w1"})"));
  store->handlePartyEvent(*PartyEvent::decode(R"({"type":"agent_invoke_started","agent_id":"a","agent_name":"Ada"})"));
  pump(store.get());
  // Both are read on the store's worker, the thread shown first.
  EXPECT_EQ(argsOf("glue_get_messages", 0), (std::vector<std::string>{"w1", "s1"}));
}

TEST_F(SendTest, DeletingAMessage) {
  auto store = makeSendingStore();
  const size_t reads = callsOf("glue_get_messages");
  store->deleteMessage("i1");
  settleDeletion();
  EXPECT_EQ(argsOf("glue_delete_message", 0), std::vector<std::string>{"i1"});
  EXPECT_EQ(callsOf("glue_get_messages"), reads + 1);
  glue_fake::script("glue_delete_message", glue_fake::Answer{std::nullopt, 0, false, std::string("locked")});
  store->deleteMessage("i2");
  settleDeletion();
  EXPECT_EQ(callsOf("glue_get_messages"), reads + 1);
  EXPECT_EQ(takeLines(), std::vector<std::string>{"[PartyState] Failed to delete message i2: locked"});
  // The conversation shown says why the message stayed.
  ASSERT_FALSE(store->liveRows().empty());
  EXPECT_EQ(store->liveRows().back().message.payload().content(), std::optional<QString>(QStringLiteral("locked")));
}

// A deletion the core holds until a seat's turn ends leaves the window free meanwhile: the thread
// is read again once the deletion is done.
TEST_F(SendTest, ADeletionThatWaitsForATurnLeavesTheWindowFree) {
  auto store = makeSendingStore();
  const size_t reads = callsOf("glue_get_messages");
  kivo_test::Gate turn;
  glue_fake::on_call("glue_delete_message", [&] { turn.wait(); });
  store->deleteMessage("i1");
  turn.waitForCaller();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  EXPECT_EQ(callsOf("glue_get_messages"), reads);
  turn.open();
  EXPECT_TRUE(kivo_test::waitFor([&] { return callsOf("glue_get_messages") == reads + 1; }));
}

// ---- Reactions ----

std::string buckets(const PartyMessage& m) {
  std::string out;
  for (const auto& b : m.reactions())
    out += (out.empty() ? "" : " ") + b.emoji + std::to_string(b.count) + (b.viewerSelected ? "*" : "");
  return out;
}

struct ReactionCase {
  const char* name;
  std::string start;  // the message's buckets as the core summarises them (JSON)
  std::vector<std::tuple<bool, std::string, std::string>> events;  // added?, reactor, emoji
  std::string after;
};

TEST_F(SendTest, ReactionUpdateTable) {
  const ReactionCase cases[] = {
      {"first reaction of the user", "[]", {{true, "me", "👍"}}, "👍1*"},
      {"an agent joins the user's emoji", R"([{"emoji":"👍","count":1,"viewerSelected":true}])", {{true, "p1", "👍"}}, "👍2*"},
      {"counts 2, 3, 2 ordered", "[]",
       {{true, "p1", "c"}, {true, "p1", "a"}, {true, "m1", "c"}, {true, "m1", "b"}, {true, "me", "b"}, {true, "p1", "b"},
        {true, "m1", "a"}},
       "b3* a2 c2"},
      {"the last reaction removes the bucket", R"([{"emoji":"👍","count":1,"viewerSelected":false}])", {{false, "p1", "👍"}}, ""},
      {"the user's removal from three", R"([{"emoji":"👍","count":3,"viewerSelected":true}])", {{false, "me", "👍"}}, "👍2"},
      {"removal without a bucket only sorts", R"([{"emoji":"b","count":1,"viewerSelected":false},{"emoji":"a","count":1,"viewerSelected":false}])",
       {{false, "me", "z"}}, "a1 b1"},
      {"code points, not UTF-16 units", "[]", {{true, "p1", "\u263A\uFE0F"}, {true, "p1", "\u263A\U0001F3FB"}},
       "\u263A\uFE0F1 \u263A\U0001F3FB1"},
      {"a message of another session is dropped", "[]", {{true, "me", "x"}}, ""},
  };
  for (const ReactionCase& c : cases) {
    SCOPED_TRACE(c.name);
    world.buckets["i1"] = c.start;
    auto store = makeSendingStore();
    const std::string session = std::string(c.name).starts_with("a message of another") ? "s2" : "s1";
    for (const auto& [added, reactor, emoji] : c.events)
      added ? store->applyReactionAdded(session, "i1", reactor, emoji) : store->applyReactionRemoved(session, "i1", reactor, emoji);
    EXPECT_EQ(buckets(store->currentMessages()[0]), c.after);
    EXPECT_EQ(buckets(store->currentMessagesModel()->index(0).data(PartyMessageListModel::MessageRole).value<PartyMessage>()),
              c.after);
  }
}

TEST_F(SendTest, ToggleSendsTheTrimmedEmojiOfPlainMessagesOnly) {
  auto store = makeSendingStore();
  const auto messages = store->currentMessages();
  store->toggleReaction(messages[1], "👍");  // reasoning
  store->toggleReaction(messages[0], " \n ");
  EXPECT_TRUE(glue_fake::calls_of("glue_party_toggle_reaction").empty());

  glue_fake::script("glue_party_toggle_reaction", glue_fake::Answer{std::string(
      R"({"type":"reaction_added","session_id":"s1","message_id":"i1","reaction_id":"r","reactor_participant_id":"me","reactor_name":"Me","emoji":"👍"})")});
  store->toggleReaction(QStringLiteral("i1"), " 👍 ");
  EXPECT_EQ(callArgs("glue_party_toggle_reaction"), std::vector<std::string>{"s1|i1|👍"});
  EXPECT_EQ(buckets(store->currentMessages()[0]), "👍1*");
  EXPECT_EQ(takeLines(), std::vector<std::string>{"[PartyState] Reaction added on i1 by Me: 👍"});

  glue_fake::script("glue_party_toggle_reaction", glue_fake::Answer{std::nullopt, 0, true, std::string("nope")});
  store->toggleReaction(QStringLiteral("i1"), "👍");
  EXPECT_EQ(buckets(store->currentMessages()[0]), "👍1*");
  const auto got = takeLines();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "[PartyState] Failed to toggle reaction: nope");
}

TEST_F(SendTest, ReactionsInAPrivateThreadGoToItsWorkspace) {
  auto store = makeSendingStore();
  store->viewPrivateThread("p1", "participant");
  ASSERT_EQ(store->privateThreadMessages().size(), 1u);
  // The workspace has its own self participant ("me-w"); "me" is a stranger there.
  store->applyReactionAdded("w1", "w-i1", "me-w", "👍");
  store->applyReactionAdded("w1", "w-i1", "me", "👍");
  EXPECT_EQ(buckets(store->privateThreadMessages()[0]), "👍2*");
  glue_fake::script("glue_party_toggle_reaction", glue_fake::Answer{std::nullopt, 0, true, std::string("x")});
  store->toggleReaction(store->privateThreadMessages()[0], "🎉");
  EXPECT_EQ(callArgs("glue_party_toggle_reaction").back(), "w1|w-i1|🎉");
  // Back in the party, the workspace's events are dropped.
  store->returnToParty();
  store->applyReactionAdded("w1", "w-i1", "me-w", "🎉");
  EXPECT_TRUE(store->privateThreadMessages().empty());
}

TEST_F(SendTest, WithoutASelfParticipantNoReactionIsTheUsers) {
  world.participants["s1"] = {seat("s1", "p1", "participant", "a")};
  world.buckets["i1"] = R"([{"emoji":"👍","count":2,"viewerSelected":true}])";
  auto store = makeSendingStore();
  store->applyReactionAdded("s1", "i1", "me", "🎉");
  store->applyReactionRemoved("s1", "i1", "me", "👍");
  // No self: the summaries were never read, so the message starts without buckets.
  EXPECT_EQ(buckets(store->currentMessages()[0]), "🎉1");
}

}  // namespace

// A reply streamed faster than frames reaches the stream view at most once a frame, each time as an
// update of its one row naming only what a piece changes; a piece after a quiet spell shows at once.
TEST_F(SendTest, StreamedPiecesReachTheMessageStreamAtMostOnceAFrame) {
  MessageStreamModel model;
  auto store = sentAndShownIn(model);
  int inserted = 0;
  std::vector<QList<int>> changes;
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
  QObject::connect(&model, &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex&, const QModelIndex&, const QList<int>& roles) { changes.push_back(roles); });
  const auto piece = [] { glue_fake::fire_stream(0, R"({"type":"text_delta","agent_id":"a","text":"ab"})"); };
  const auto shownText = [&] {
    const QVariant message = model.data(model.index(model.rowCount() - 1), MessageStreamModel::MessageRole);
    return message.value<PartyMessage>().payload().contentText();
  };
  // Well past a frame: a pending update has run by then.
  const auto settle = [&] {
    QThread::msleep(40);
    pump(store.get());
  };
  settle();
  piece();
  pump(store.get());
  EXPECT_EQ(inserted, 1) << "the first piece shows without waiting for a frame";
  EXPECT_EQ(shownText(), QStringLiteral("ab"));

  // Each piece handled on its own, as pieces arrive over the network.
  constexpr int kPieces = 50;
  QElapsedTimer clock;
  clock.start();
  for (int i = 1; i < kPieces; ++i) {
    piece();
    pump(store.get());
  }
  const qint64 elapsed = clock.elapsed();
  settle();
  EXPECT_EQ(inserted, 1);
  EXPECT_EQ(shownText(), QString("ab").repeated(kPieces));
  ASSERT_FALSE(changes.empty());
  EXPECT_LE(changes.size(), size_t(elapsed / 16 + 2)) << kPieces << " pieces in " << elapsed << " ms";
  for (const QList<int>& roles : changes) {
    EXPECT_TRUE(roles.contains(MessageStreamModel::MessageRole) && roles.contains(MessageStreamModel::CopyTextRole));
    for (const int unchanged : {MessageStreamModel::KindRole, MessageStreamModel::SenderNameRole,
                                MessageStreamModel::AgentAccentRole, MessageStreamModel::ItemTypeRole})
      EXPECT_FALSE(roles.contains(unchanged)) << unchanged;
  }
}

// The end of a round on a long conversation costs what changed: the conversation is read off the
// GUI thread, and the stream keeps every row it had (no reset, no row made again), the live reply's
// row taking the stored reply; what it shows then equals a fresh read.
TEST_F(SendTest, TheEndOfARoundReadsOffTheGuiThreadAndChangesOnlyTheReplysRow) {
  constexpr int kEarlier = 40;
  for (int i = 0; i < kEarlier; ++i)
    world.items["s1"].push_back(item("s1", "old" + std::to_string(i), "message", i % 2 ? "p1" : "me", "earlier " + std::to_string(i)));
  MessageAttachment file;
  file.id = "f1";
  file.kind = "file";
  file.messageId = "old3";
  world.attachments["old3"] = {file};
  MessageStreamModel model;
  auto store = sentAndShownIn(model);
  // The user's message is stored as the round starts; the agent's reply streams.
  world.items["s1"].push_back(item("s1", "mine", "message", "me", "go"));
  glue_fake::fire_stream(0, R"({"type":"agent_invoke_started","agent_id":"a","agent_name":"Ada"})");
  glue_fake::fire_stream(0, R"({"type":"text_delta","agent_id":"a","text":"the reply"})");
  QThread::msleep(40);
  pump(store.get());
  const int stored = int(world.items["s1"].size());
  ASSERT_GE(stored, kEarlier + 1);
  ASSERT_EQ(model.rowCount(), stored + 1) << "the stored items, the live reply";
  std::vector<QPersistentModelIndex> rows;
  for (int row = 0; row < model.rowCount(); ++row) rows.emplace_back(model.index(row));

  ChatItem reply = item("s1", "reply", "message", "p1", "the reply");
  reply.role = "assistant";
  world.items["s1"].push_back(reply);
  int resets = 0, removed = 0, inserted = 0, moved = 0;
  std::set<int> changedRows;
  QObject::connect(&model, &QAbstractItemModel::modelAboutToBeReset, [&] { ++resets; });
  QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
  QObject::connect(&model, &QAbstractItemModel::rowsMoved, [&] { ++moved; });
  QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& from, const QModelIndex& to) {
    for (int row = from.row(); row <= to.row(); ++row) changedRows.insert(row);
  });
  const size_t readsBefore = glue_fake::calls().size();
  glue_fake::fire_stream(0, R"({"type":"agent_done","agent_id":"a"})");
  glue_fake::fire_stream(0, R"({"type":"round_completed","session_id":"s1"})");
  pump(store.get());

  EXPECT_EQ(std::tuple(resets, removed, inserted, moved), std::tuple(0, 0, 0, 0));
  EXPECT_EQ(changedRows, std::set<int>{stored}) << "only the reply's row changes";
  ASSERT_EQ(model.rowCount(), stored + 1);
  for (int row = 0; row < model.rowCount(); ++row) EXPECT_EQ(rows[size_t(row)].row(), row) << "row " << row << " kept";
  const std::vector<glue_fake::Call> calls = glue_fake::calls();
  size_t reads = 0;
  for (size_t i = readsBefore; i < calls.size(); ++i) {
    if (calls[i].function != "glue_get_messages" && calls[i].function != "glue_get_attachments") continue;
    ++reads;
    EXPECT_NE(calls[i].thread, std::this_thread::get_id()) << calls[i].function << " on the GUI thread";
  }
  const auto plain = std::ranges::count(world.items["s1"], std::string("message"), &ChatItem::item_type);
  EXPECT_EQ(reads, size_t(1 + plain)) << "one read of the conversation and its messages' attachments";

  const PartyState fresh(environment());
  std::vector<PartyMessage> shown;
  for (int row = 0; row < model.rowCount(); ++row)
    shown.push_back(model.data(model.index(row), MessageStreamModel::MessageRole).value<PartyMessage>());
  EXPECT_EQ(shown, fresh.currentMessages());
  EXPECT_EQ(shown.back().id(), QStringLiteral("reply"));
  const auto withFile = std::ranges::find(shown, QStringLiteral("old3"), &PartyMessage::id);
  ASSERT_NE(withFile, shown.end());
  EXPECT_EQ(withFile->attachments().size(), 1u);
}

// The end of a round in a private thread reads the thread (its participants, its items and their
// attachments) off the GUI thread, and the stored reply then takes the place of the live one.
TEST_F(SendTest, TheEndOfARoundInAPrivateThreadReadsItOffTheGuiThread) {
  auto store = makeSendingStore();
  store->viewPrivateThread("p1", "participant");
  MessageStreamModel model;
  model.setState(store.get());
  store->sendMessage("psst");
  store->sendPool().waitForDone();
  ASSERT_EQ(glue_fake::calls_of("glue_party_invoke_in_private").size(), 1u);
  glue_fake::fire_stream(0, R"({"type":"agent_invoke_started","agent_id":"a","agent_name":"Ada"})");
  glue_fake::fire_stream(0, R"({"type":"text_delta","agent_id":"a","text":"a secret"})");
  pump(store.get());
  ASSERT_TRUE(kivo_test::waitFor([&] { return model.rowCount() == int(world.items["w1"].size()) + 1; }))
      << "the thread's items, the live reply";

  ChatItem reply = item("w1", "w-reply", "message", std::string("p1w"), "a secret");
  reply.role = "assistant";
  world.items["w1"].push_back(reply);
  const size_t before = glue_fake::calls().size();
  glue_fake::fire_stream(0, R"({"type":"agent_done","agent_id":"a"})");
  glue_fake::fire_stream(0, R"({"type":"round_completed","session_id":"s1"})");
  pump(store.get());

  const std::vector<glue_fake::Call> calls = glue_fake::calls();
  std::set<std::string> read;
  for (size_t i = before; i < calls.size(); ++i) {
    const std::string& f = calls[i].function;
    if (f != "glue_get_messages" && f != "glue_get_attachments" && f != "glue_get_conversation_participants" &&
        f != "glue_get_workspaces")
      continue;
    read.insert(f);
    EXPECT_NE(calls[i].thread, std::this_thread::get_id()) << f << " on the GUI thread";
  }
  EXPECT_TRUE(read.contains("glue_get_messages") && read.contains("glue_get_conversation_participants"));
  ASSERT_FALSE(store->privateThreadMessages().empty());
  EXPECT_EQ(store->privateThreadMessages().back().id(), QStringLiteral("w-reply"));
  EXPECT_EQ(store->agentsByParticipantId().count(QStringLiteral("p1w")), 1u) << "the thread's agents";
  ASSERT_TRUE(kivo_test::waitFor([&] { return model.rowCount() == int(world.items["w1"].size()); }))
      << "the live reply gave way to the stored one";
  EXPECT_EQ(model.data(model.index(model.rowCount() - 1), MessageStreamModel::EntryIdRole).toString(), QStringLiteral("w-reply"));
}

// The Stop of the conversation shown, and every way of leaving the session, ask the core to stop the
// round's stream by its handle (leaving first says the user left); the stream goes on to its end (the core's note of who was stopped,
// then "Cancelled"), which ends the round in the store: nothing runs, the card still waiting goes,
// and the session is read again for the stop's line.
TEST_F(SendTest, StopAndLeavingTheSessionStopTheRound) {
  struct Case {
    std::string name;
    std::function<void(PartyState&)> act;
  };
  const std::vector<Case> cases = {
      {"stop", [](PartyState& s) { s.stopRound(); }},
      {"another session", [](PartyState& s) { s.selectSession(QStringLiteral("s2")); }},
      {"clear party", [](PartyState& s) { s.clearParty(); }},
      {"new session", [](PartyState& s) { s.startNewSession(); }},
      {"archive", [](PartyState& s) { s.archiveSession(QStringLiteral("s1")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    glue_fake::reset();
    auto store = makeSendingStore();
    glue_fake::respond("glue_party_cancel", [](const auto&) { return handle(0); });
    EXPECT_FALSE(store->roundRunning());
    store->sendMessage("go");
    EXPECT_TRUE(store->roundRunning()) << "running from the moment it is sent";
    store->sendPool().waitForDone();
    glue_fake::fire_stream(0, R"({"type":"agent_invoke_started","agent_id":"a","agent_name":"Ada"})");
    glue_fake::fire_stream(0, R"({"type":"approval_requested","agent_id":"a","agent_name":"Ada","approval_id":"k1","tool_name":"Bash",)"
                              R"("description":"sleep","choices":["allow_once","deny"],"wait_ms":120000})");
    pump(store.get());
    EXPECT_EQ(store->approvalCardsValue().size(), 1);
    EXPECT_TRUE(glue_fake::calls_of("glue_party_cancel").empty());

    c.act(*store);
    const auto cancels = glue_fake::calls_of("glue_party_cancel");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].args.at(0), std::optional<std::string>("7"));
    // Leaving the session tells the core so, for the round's line; Stop and Clear Party do not.
    const auto leaves = glue_fake::calls_of("glue_party_leave_session");
    const bool leaving = c.name == "another session" || c.name == "new session" || c.name == "archive";
    ASSERT_EQ(leaves.size(), leaving ? 1u : 0u);
    if (leaving) {
      EXPECT_EQ(leaves[0].args.at(0), std::optional<std::string>("s1"));
    }
    if (c.name == "stop") {
      EXPECT_TRUE(store->roundRunning());
      EXPECT_TRUE(store->roundStopping());
      // Asked once: a second press sends nothing more.
      store->stopRound();
      EXPECT_EQ(glue_fake::calls_of("glue_party_cancel").size(), 1u);
    }
    const size_t reads = glue_fake::calls_of("glue_get_messages").size();
    glue_fake::fire_stream(0, R"({"type":"moderator_note","note":"Stopped by you: Ada"})");
    glue_fake::fire_stream(0, R"({"type":"moderator_note","note":"Cancelled"})");
    pump(store.get());
    EXPECT_FALSE(store->roundRunning());
    EXPECT_FALSE(store->roundStopping());
    if (c.name == "stop") {
      EXPECT_EQ(store->approvalCardsValue().size(), 0);
      EXPECT_GT(glue_fake::calls_of("glue_get_messages").size(), reads) << "the session is read again for the stop's line";
      for (const auto& row : store->liveRows())
        EXPECT_NE(row.message.status(), std::optional<QString>(QStringLiteral("in_progress"))) << "no reply still coming";
    }
  }
}

// A message sent while the answers to an earlier one run shows once the core has stored it, marked
// as waiting, and the reply still coming keeps its row. Stop ends the stream of the answers under
// way only: the waiting message keeps its stream, and its mark goes when the earlier stream ends.
TEST_F(SendTest, AMessageSentWhileAnswersRunWaitsAndOutlivesTheStop) {
  auto store = makeSendingStore();
  int started = 0;
  glue_fake::respond("glue_party_send_message", [&](const auto&) { return handle(++started == 1 ? 7 : 9); });
  glue_fake::respond("glue_party_cancel", [](const auto&) { return handle(0); });
  MessageStreamModel model;
  model.setState(store.get());
  const auto post = [&](const std::string& id, const std::string& text) {
    ChatItem i = item("s1", id, "message", std::string("me"), text);
    i.role = "user";
    world.items["s1"].push_back(i);  // as the core stores it before the start answers
    store->sendMessage(QString::fromStdString(text));
    store->sendPool().waitForDone();
    pump(store.get());
  };
  post("u1", "one");
  glue_fake::fire_stream(0, R"({"type":"agent_invoke_started","agent_id":"a","agent_name":"Ada"})");
  pump(store.get());
  post("u2", "two");
  const auto shown = [&] {
    QStringList ids;
    for (const PartyMessage& m : store->currentMessagesModel()->items()) ids << m.id();
    return ids;
  };
  EXPECT_TRUE(shown().contains(QStringLiteral("u2"))) << "the waiting message is not shown";
  EXPECT_EQ(store->waitingPosts(), QSet<QString>{QStringLiteral("u2")});
  ASSERT_TRUE(kivo_test::waitFor([&] {
    const int row = model.rowOf(QStringLiteral("u2"));
    return row >= 0 && model.data(model.index(row), MessageStreamModel::WaitingRole).toBool();
  })) << "the feed does not mark it";
  ASSERT_FALSE(store->liveRows().empty()) << "the reply still coming lost its row";
  EXPECT_EQ(store->liveRows().back().message.payload().content(), std::optional<QString>(QStringLiteral("…")));

  store->stopRound();
  const auto cancels = glue_fake::calls_of("glue_party_cancel");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].args.at(0), std::optional<std::string>("7"));
  glue_fake::fire_stream(0, R"({"type":"moderator_note","note":"Stopped by you: Ada"})");
  glue_fake::fire_stream(0, R"({"type":"moderator_note","note":"Cancelled"})");
  pump(store.get());
  EXPECT_TRUE(store->roundRunning()) << "the waiting message's stream goes on";
  EXPECT_FALSE(store->roundStopping());
  EXPECT_TRUE(store->waitingPosts().isEmpty());
  glue_fake::fire_stream(1, R"({"type":"round_completed","session_id":"s1"})");
  pump(store.get());
  EXPECT_FALSE(store->roundRunning());
}

// A stop asked for while the round's start still runs reaches the core once the start has given
// the stream's handle.
TEST_F(SendTest, AStopBeforeTheStartAnsweredReachesTheCoreAfterIt) {
  auto store = makeStore();
  kivo_test::Gate gate;
  glue_fake::respond("glue_party_send_message", [&](const auto&) {
    gate.wait();
    return handle(9);
  });
  glue_fake::respond("glue_party_cancel", [](const auto&) { return handle(0); });
  store->sendMessage("go");
  store->stopRound();
  EXPECT_TRUE(glue_fake::calls_of("glue_party_cancel").empty());
  gate.open();
  store->sendPool().waitForDone();
  pump(store.get());
  const auto cancels = glue_fake::calls_of("glue_party_cancel");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].args.at(0), std::optional<std::string>("9"));
  EXPECT_TRUE(store->roundStopping());
}

// While the core waits to try a failed turn again the reply says it is retrying; the text that
// follows replaces that, and a failure it gives up on shows as the reply's error.
TEST_F(SendTest, ALiveReplySaysRetryingWhileTheCoreWaits) {
  auto store = makeSendingStore();
  store->sendMessage("go");
  store->sendPool().waitForDone();
  auto shown = [&]() -> QString {
    const auto rows = store->liveRows();
    return rows.empty() ? QStringLiteral("<none>") : rows.back().message.payload().content().value_or(QStringLiteral("<no content>"));
  };
  glue_fake::fire_stream(0, R"({"type":"agent_invoke_started","agent_id":"a","agent_name":"Ada"})");
  pump(store.get());
  EXPECT_EQ(shown(), QStringLiteral("…"));
  glue_fake::fire_stream(0, R"({"type":"agent_error","agent_id":"a","error":"Turn attempt 1 failed: overloaded. Retrying.","will_retry":true})");
  pump(store.get());
  EXPECT_EQ(shown(), QStringLiteral("retrying… (Turn attempt 1 failed: overloaded. Retrying.)"));
  glue_fake::fire_stream(0, R"({"type":"text_delta","agent_id":"a","text":"Hello"})");
  pump(store.get());
  EXPECT_EQ(shown(), QStringLiteral("Hello"));
  glue_fake::fire_stream(0, R"({"type":"agent_error","agent_id":"a","error":"boom","will_retry":false})");
  pump(store.get());
  EXPECT_EQ(shown(), QStringLiteral("Could not answer: boom"));
}

// A turn that waits for the seat's other turn says so as a wait, not a retry, until its text comes.
TEST_F(SendTest, ALiveReplySaysItWaitsForTheSeatsOtherTurn) {
  auto store = makeSendingStore();
  store->sendMessage("go");
  store->sendPool().waitForDone();
  glue_fake::fire_stream(0, R"({"type":"agent_invoke_started","agent_id":"a","agent_name":"Ada"})");
  glue_fake::fire_stream(0, R"({"type":"agent_error","agent_id":"a","error":"Waits for its turn that is running to end","will_retry":true,"waiting":true})");
  pump(store.get());
  ASSERT_FALSE(store->liveRows().empty());
  EXPECT_EQ(store->liveRows().back().message.payload().content(), std::optional<QString>(QStringLiteral("Waits for its turn that is running to end…")));
  glue_fake::fire_stream(0, R"({"type":"text_delta","agent_id":"a","text":"Hello"})");
  pump(store.get());
  EXPECT_EQ(store->liveRows().back().message.payload().content(), std::optional<QString>(QStringLiteral("Hello")));
}

// A "retrying…" row goes when the program moves on without text: it runs a tool, or asks to (and
// then the row says it waits for the answer).
TEST_F(SendTest, ARetryingRowGoesWhenTheProgramMovesOn) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"tool_use_started","agent_id":"a","tool_name":"Bash","tool_call_id":"c1"})", "…"},
      {R"({"type":"tool_executed","agent_id":"a","tool_name":"Bash","tool_call_id":"c1","output":""})", "…"},
      {R"({"type":"approval_requested","agent_id":"a","agent_name":"Ada","approval_id":"k1","tool_name":"Bash",)"
       R"("description":"sleep","choices":["allow_once"],"wait_ms":1000})",
       "Waits for your answer…"}};
  for (const auto& [next, shown] : cases) {
    SCOPED_TRACE(next);
    glue_fake::reset();
    auto store = makeSendingStore();
    store->sendMessage("go");
    store->sendPool().waitForDone();
    glue_fake::fire_stream(0, R"({"type":"agent_invoke_started","agent_id":"a","agent_name":"Ada"})");
    glue_fake::fire_stream(0, R"({"type":"agent_error","agent_id":"a","error":"Reconnecting... 1/5","will_retry":true})");
    pump(store.get());
    ASSERT_FALSE(store->liveRows().empty());
    EXPECT_EQ(store->liveRows().back().message.payload().content(), std::optional<QString>(QStringLiteral("retrying… (Reconnecting... 1/5)")));
    glue_fake::fire_stream(0, next);
    pump(store.get());
    ASSERT_FALSE(store->liveRows().empty());
    EXPECT_EQ(store->liveRows().back().message.payload().content(), std::optional<QString>(QString::fromUtf8(shown)));
  }
}

// A turn's call refused for a sign-in that waits, by a model agent as by a program, has a row in
// the feed of the session with the call's output (under which the view shows the prompt, address
// and Cancel) for as long as the wait lasts: past the turn's end and the next message, gone once
// the sign-in ends. Another call's output gets no row.
TEST_F(SendTest, ACallThatMetAWaitingSignInHasItsRowInTheFeed) {
  auto store = makeSendingStore();
  const QString url = QStringLiteral("http://127.0.0.1:40111/oauth/start?one=use");
  const auto post = [](const QString& name, const QString& data) {
    NotificationCenter::defaultCenter()->post(name, QVariant(QStringLiteral(R"({"data":%1})").arg(data)));
  };
  post(notification::kivoMcpSignInStarted,
       QStringLiteral(R"({"integration_id":"i-ex","server":"Example","url":"%1","prompt":"Finish signing in to Example in your browser"})").arg(url));
  const auto callRows = [&] {
    std::vector<std::pair<QString, QString>> out;
    for (const auto& row : store->liveRows())
      if (row.message.itemTypeText() == QStringLiteral("tool_call_output"))
        out.emplace_back(row.senderName, row.message.payload().output().value_or(QString()));
    return out;
  };
  store->sendMessage("go");
  store->sendPool().waitForDone();
  glue_fake::fire_stream(0, R"({"type":"agent_invoke_started","agent_id":"a","agent_name":"Ada"})");
  glue_fake::fire_stream(0, R"({"type":"tool_executed","agent_id":"a","tool_name":"echo","tool_call_id":"c0","output":"Echo: hi"})");
  glue_fake::fire_stream(0, (R"({"type":"tool_executed","agent_id":"a","tool_name":"search","tool_call_id":"c1","output":"Finish signing in to Example in your browser: )" +
                             url + R"("})").toStdString().c_str());
  glue_fake::fire_stream(0, R"({"type":"agent_done","agent_id":"a"})");
  glue_fake::fire_stream(0, R"({"type":"round_completed","session_id":"s1"})");
  pump(store.get());
  const std::vector<std::pair<QString, QString>> shown{{QStringLiteral("Ada"), QStringLiteral("Finish signing in to Example in your browser: ") + url}};
  EXPECT_EQ(callRows(), shown);
  store->sendMessage("next");
  store->sendPool().waitForDone();
  pump(store.get());
  EXPECT_EQ(callRows(), shown) << "the wait goes on past the next message";
  post(notification::kivoMcpSignInEnded, QStringLiteral(R"({"integration_id":"i-ex"})"));
  pump(store.get());
  EXPECT_TRUE(callRows().empty());
}

// What a program does without a card shows in its seat's live row while it runs, with what it
// works on as the program names it, under the words so far; once done it is one folded line among
// the cards (no request, nothing to answer), which stays past the round's end and goes with the
// next message. The events as the core sends them for each program (a subagent's call names it),
// and a call still running when the round ends says its turn stopped.
TEST_F(SendTest, WorkWithoutACardShowsInTheLiveRowThenAsAFoldedLine) {
  struct Case {
    const char* name;
    std::string started;
    bool failed;
    QString live, line;
  };
  const std::vector<Case> cases = {
      {"OpenCode's command", R"({"type":"tool_use_started","agent_id":"a","tool_name":"bash","tool_call_id":"c1","target":"pytest -q","kind":"command"})",
       false, QStringLiteral("Running `pytest -q`…"), QStringLiteral("Ada ran `pytest -q`")},
      {"Codex's command in its sandbox",
       R"({"type":"tool_use_started","agent_id":"a","tool_name":"/bin/bash -lc 'pytest -q'","tool_call_id":"c1","target":"/bin/bash -lc 'pytest -q'","kind":"command","sandboxed":true})",
       true, QStringLiteral("Running `/bin/bash -lc 'pytest -q'` in its sandbox…"),
       QStringLiteral("Ada ran `/bin/bash -lc 'pytest -q'` in its sandbox — failed")},
      {"Claude Code's read", R"({"type":"tool_use_started","agent_id":"a","tool_name":"Read","tool_call_id":"c1","target":"/w/notes.txt","kind":"read"})",
       false, QStringLiteral("Reading /w/notes.txt…"), QStringLiteral("Ada read /w/notes.txt")},
      {"a subagent's command",
       R"J({"type":"tool_use_started","agent_id":"a","tool_name":"Bash (subagent Explore)","tool_call_id":"c1","target":"ls","kind":"command","subagent":"subagent Explore"})J",
       false, QStringLiteral("subagent Explore: Running `ls`…"), QStringLiteral("Ada's subagent Explore ran `ls`")},
      {"a fetch", R"({"type":"tool_use_started","agent_id":"a","tool_name":"webfetch","tool_call_id":"c1","target":"https://example.org/","kind":"other"})",
       false, QStringLiteral("webfetch: https://example.org/…"), QStringLiteral("Ada used webfetch: https://example.org/")},
  };
  const auto liveText = [](PartyState& store) {
    const auto rows = store.liveRows();
    return rows.empty() ? QStringLiteral("<none>") : rows.back().message.payload().content().value_or(QString());
  };
  const auto lines = [](PartyState& store) {
    QStringList out;
    for (const QVariant& c : store.approvalCardsValue()) {
      const QVariantMap card = c.toMap();
      if (card.value("kind") == "work") out.push_back(card.value("workLine").toString());
    }
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    glue_fake::reset();
    auto store = makeSendingStore();
    store->sendMessage("go");
    store->sendPool().waitForDone();
    glue_fake::fire_stream(0, R"({"type":"agent_invoke_started","agent_id":"a","agent_name":"Ada"})");
    glue_fake::fire_stream(0, c.started.c_str());
    pump(store.get());
    EXPECT_EQ(liveText(*store), c.live);
    EXPECT_TRUE(store->approvalCardsValue().isEmpty()) << "no card while it runs";
    glue_fake::fire_stream(0, R"({"type":"text_delta","agent_id":"a","text":"Checking."})");
    pump(store.get());
    EXPECT_EQ(liveText(*store), QStringLiteral("Checking.\n\n") + c.live);
    glue_fake::fire_stream(0, (std::string(R"({"type":"tool_executed","agent_id":"a","tool_name":"x","tool_call_id":"c1","output":"")") +
                               (c.failed ? R"(,"failed":true})" : "}"))
                                  .c_str());
    pump(store.get());
    EXPECT_EQ(liveText(*store), QStringLiteral("Checking."));
    EXPECT_EQ(lines(*store), QStringList{c.line});
    const QVariantMap card = store->approvalCardsValue().front().toMap();
    EXPECT_EQ(card.value("deadlineMs").toLongLong(), 0) << "nothing waits";
    glue_fake::fire_stream(0, R"({"type":"agent_done","agent_id":"a"})");
    glue_fake::fire_stream(0, R"({"type":"round_completed","session_id":"s1"})");
    pump(store.get());
    EXPECT_EQ(lines(*store), QStringList{c.line}) << "the line stays past the round's end";
    store->sendMessage("next");
    store->sendPool().waitForDone();
    pump(store.get());
    EXPECT_TRUE(lines(*store).isEmpty()) << "the next message takes it away";
  }
  // A call the round's end cut: its line says the turn stopped first.
  glue_fake::reset();
  auto store = makeSendingStore();
  store->sendMessage("go");
  store->sendPool().waitForDone();
  glue_fake::fire_stream(0, R"({"type":"tool_use_started","agent_id":"a","tool_name":"bash","tool_call_id":"c9","target":"sleep 30","kind":"command"})");
  glue_fake::fire_stream(0, R"({"type":"moderator_note","note":"Stopped by you: Ada"})");
  glue_fake::fire_stream(0, R"({"type":"moderator_note","note":"Cancelled"})");
  pump(store.get());
  EXPECT_EQ(lines(*store), QStringList{QStringLiteral("Ada ran `sleep 30` — stopped")});
  // A call the program asked about has its card, which is its line: no line of work beside it, and
  // the row says the answer is waited for.
  glue_fake::reset();
  store = makeSendingStore();
  store->sendMessage("go");
  store->sendPool().waitForDone();
  glue_fake::fire_stream(0, R"({"type":"agent_invoke_started","agent_id":"a","agent_name":"Ada"})");
  glue_fake::fire_stream(0, R"({"type":"tool_use_started","agent_id":"a","tool_name":"Bash","tool_call_id":"c5","target":"rm -rf build","kind":"command"})");
  glue_fake::fire_stream(0, R"({"type":"approval_requested","agent_id":"a","agent_name":"Ada","approval_id":"k5","tool_name":"Bash",)"
                            R"("description":"rm -rf build","choices":["allow_once","deny"],"wait_ms":120000,"tool_call_id":"c5"})");
  pump(store.get());
  EXPECT_EQ(liveText(*store), QStringLiteral("Waits for your answer…"));
  glue_fake::fire_stream(0, R"({"type":"approval_resolved","agent_id":"a","approval_id":"k5","decision":"allow_once","decided_by":"user"})");
  glue_fake::fire_stream(0, R"({"type":"tool_executed","agent_id":"a","tool_name":"Bash","tool_call_id":"c5","output":""})");
  pump(store.get());
  EXPECT_EQ(liveText(*store), QStringLiteral("…"));
  EXPECT_TRUE(lines(*store).isEmpty());
  EXPECT_EQ(store->approvalCardsValue().size(), 1);
  // Codex announces its command in the sandbox, asks to run it outside, and names it again as it
  // then runs: allowed, the row says it runs, with the user's rights, not in the sandbox.
  glue_fake::reset();
  store = makeSendingStore();
  store->sendMessage("go");
  store->sendPool().waitForDone();
  glue_fake::fire_stream(0, R"({"type":"agent_invoke_started","agent_id":"a","agent_name":"Ada"})");
  glue_fake::fire_stream(0, R"({"type":"tool_use_started","agent_id":"a","tool_name":"c","tool_call_id":"call_1","target":"sleep 31; touch cx-late","kind":"command","sandboxed":true})");
  glue_fake::fire_stream(0, R"({"type":"approval_requested","agent_id":"a","agent_name":"Ada","approval_id":"k1","tool_name":"command",)"
                            R"("description":"Run it","choices":["allow_once","deny"],"wait_ms":120000,"tool_call_id":"call_1"})");
  glue_fake::fire_stream(0, R"({"type":"tool_use_started","agent_id":"a","tool_name":"c","tool_call_id":"call_1","target":"sleep 31; touch cx-late","kind":"command","outside_sandbox":true})");
  pump(store.get());
  EXPECT_EQ(liveText(*store), QStringLiteral("Waits for your answer…"));
  glue_fake::fire_stream(0, R"({"type":"approval_resolved","agent_id":"a","approval_id":"k1","decision":"allow_once","decided_by":"user"})");
  pump(store.get());
  EXPECT_EQ(liveText(*store), QStringLiteral("Running `sleep 31; touch cx-late` with your rights…"));
  glue_fake::fire_stream(0, R"({"type":"tool_executed","agent_id":"a","tool_name":"c","tool_call_id":"call_1","output":""})");
  pump(store.get());
  EXPECT_TRUE(lines(*store).isEmpty()) << "its card is its line";
  // A subagent started in the background: its call's line says it works on until its report
  // comes, then that it worked; one the round's end cut says it was stopped.
  for (const bool reported : {true, false}) {
    glue_fake::reset();
    store = makeSendingStore();
    store->sendMessage("go");
    store->sendPool().waitForDone();
    glue_fake::fire_stream(0, R"({"type":"agent_invoke_started","agent_id":"a","agent_name":"Ada"})");
    glue_fake::fire_stream(0, R"({"type":"tool_use_started","agent_id":"a","tool_name":"Agent","tool_call_id":"toolu_1","target":"Make the file","kind":"other"})");
    glue_fake::fire_stream(0, R"({"type":"tool_executed","agent_id":"a","tool_name":"Agent","tool_call_id":"toolu_1","output":"launched","in_background":"subagent general-purpose"})");
    pump(store.get());
    EXPECT_EQ(lines(*store), QStringList{QStringLiteral("Ada's subagent general-purpose works in the background: Make the file")});
    if (reported) {
      glue_fake::fire_stream(0, R"({"type":"tool_executed","agent_id":"a","tool_name":"Agent","tool_call_id":"toolu_1","output":"done","in_background":"subagent general-purpose","ended":true})");
    } else {
      glue_fake::fire_stream(0, R"({"type":"moderator_note","note":"Stopped by you: Ada"})");
      glue_fake::fire_stream(0, R"({"type":"moderator_note","note":"Cancelled"})");
    }
    pump(store.get());
    EXPECT_EQ(lines(*store), QStringList{reported ? QStringLiteral("Ada's subagent general-purpose worked in the background: Make the file")
                                                  : QStringLiteral("Ada's subagent general-purpose worked in the background: Make the file — stopped")});
  }
  // A model agent's call names nothing it works on: no line, the row waits as before.
  glue_fake::reset();
  store = makeSendingStore();
  store->sendMessage("go");
  store->sendPool().waitForDone();
  glue_fake::fire_stream(0, R"({"type":"agent_invoke_started","agent_id":"a","agent_name":"Ada"})");
  glue_fake::fire_stream(0, R"({"type":"tool_use_started","agent_id":"a","tool_name":"share_to_party","tool_call_id":"m1"})");
  glue_fake::fire_stream(0, R"({"type":"tool_executed","agent_id":"a","tool_name":"share_to_party","tool_call_id":"m1","output":"ok"})");
  pump(store.get());
  EXPECT_EQ(liveText(*store), QStringLiteral("…"));
  EXPECT_TRUE(store->approvalCardsValue().isEmpty());
}

// A request the program settled itself while its card waited closes with the core's words for
// what it did, and a click on it afterwards reaches no program.
TEST_F(SendTest, ARequestTheProgramSettledItselfClosesWithItsWordsAndTakesNoAnswer) {
  auto store = makeSendingStore();
  store->sendMessage("go");
  store->sendPool().waitForDone();
  glue_fake::fire_stream(0, R"({"type":"approval_requested","agent_id":"a","agent_name":"Ada","approval_id":"k1","tool_name":"bash",)"
                            R"("description":"subagent general: bash: touch b","choices":["allow_once","deny"],"wait_ms":120000,)"
                            R"("subagent":"subagent general"})");
  glue_fake::fire_stream(0, R"({"type":"approval_resolved","agent_id":"a","approval_id":"k1","decision":"deny","decided_by":"program_settled",)"
                            R"("resolved_label":"OpenCode refused it along with the request you denied"})");
  pump(store.get());
  ASSERT_EQ(store->approvalCardsValue().size(), 1);
  const QVariantMap card = store->approvalCardsValue()[0].toMap();
  EXPECT_EQ(card["decision"].toString(), "deny");
  EXPECT_EQ(card["decidedBy"].toString(), "program_settled");
  EXPECT_EQ(card["resolvedLabel"].toString(), "OpenCode refused it along with the request you denied");
  EXPECT_EQ(store->partyRequestsWaiting(), 0);
  store->answerApproval("k1", "allow_once");
  EXPECT_TRUE(glue_fake::calls_of("glue_party_answer_approval").empty());
}

// A seat's private thread opened while the party's requests wait says how many wait there, and
// the party's round can be stopped from it; back in the party they show as ever, and nothing is
// said of them there.
TEST_F(SendTest, APrivateThreadSaysThePartysRequestsWaitAndStopsItsRound) {
  auto store = makeSendingStore();
  glue_fake::respond("glue_party_cancel", [](const auto&) { return handle(0); });
  store->sendMessage("go");
  store->sendPool().waitForDone();
  for (const char* id : {"k1", "k2"})
    glue_fake::fire_stream(0, (std::string(R"({"type":"approval_requested","agent_id":"a","agent_name":"Ada","approval_id":")") + id +
                               R"(","tool_name":"Bash","description":"sleep","choices":["allow_once","deny"],"wait_ms":120000})")
                                  .c_str());
  glue_fake::fire_stream(0, R"({"type":"approval_resolved","agent_id":"a","approval_id":"k2","decision":"deny","decided_by":"user"})");
  pump(store.get());
  EXPECT_EQ(store->partyRequestsWaiting(), 0) << "the party shows them itself";
  EXPECT_FALSE(store->partyRoundRunning());
  store->viewPrivateThread("p1", "participant");
  pump(store.get());
  EXPECT_TRUE(store->approvalCardsValue().isEmpty()) << "the thread's own cards only";
  EXPECT_EQ(store->partyRequestsWaiting(), 1) << "the one still waiting";
  EXPECT_TRUE(store->partyRoundRunning());
  store->stopPartyRound();
  const auto cancels = glue_fake::calls_of("glue_party_cancel");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].args.at(0), std::optional<std::string>("7"));
  EXPECT_FALSE(store->partyRoundRunning()) << "asked to stop";
  store->returnToParty();
  pump(store.get());
  EXPECT_EQ(store->partyRequestsWaiting(), 0);
  EXPECT_EQ(store->approvalCardsValue().size(), 2);
}

// An answer that ended early keeps its text with the reason under it, and a failed turn's row
// stays: neither goes when the round's items are read again or when the next message is sent,
// and both stay after the items they followed.
TEST_F(SendTest, ACutOffAnswerKeepsItsTextAndAFailedTurnStaysPastTheNextMessage) {
  auto store = makeSendingStore();
  store->sendMessage("go");
  store->sendPool().waitForDone();
  auto texts = [&] {
    std::vector<std::string> out;
    for (const auto& r : store->liveRows())
      out.push_back(r.message.payload().content().value_or(QString()).toStdString() + (r.after ? " @" + std::to_string(*r.after) : ""));
    return out;
  };
  glue_fake::fire_stream(0, R"({"type":"agent_invoke_started","agent_id":"a","agent_name":"Ada"})");
  glue_fake::fire_stream(0, R"({"type":"text_delta","agent_id":"a","text":"So far, so go"})");
  glue_fake::fire_stream(0, R"({"type":"agent_error","agent_id":"a","error":"The answer was cut off: the model reached its output token limit","will_retry":false})");
  glue_fake::fire_stream(0, R"({"type":"agent_done","agent_id":"a"})");
  glue_fake::fire_stream(0, R"({"type":"round_completed","session_id":"s1"})");
  pump(store.get());
  const std::vector<std::string> cut = {"So far, so go", "The answer was cut off: the model reached its output token limit"};
  EXPECT_EQ(texts(), cut);
  const size_t shown = store->currentMessages().size();

  store->sendMessage("and then?");
  store->sendPool().waitForDone();
  glue_fake::fire_stream(1, R"({"type":"agent_invoke_started","agent_id":"a","agent_name":"Ada"})");
  glue_fake::fire_stream(1, R"({"type":"agent_error","agent_id":"a","error":"Invalid value: 'x'.","will_retry":false})");
  glue_fake::fire_stream(1, R"({"type":"round_completed","session_id":"s1"})");
  pump(store.get());
  const std::string at = " @" + std::to_string(shown);
  EXPECT_EQ(texts(), (std::vector<std::string>{cut[0] + at, cut[1] + at, "Could not answer: Invalid value: 'x'."}));

  store->sendMessage("still there?");
  store->sendPool().waitForDone();
  pump(store.get());
  ASSERT_EQ(texts().size(), 3u);
  EXPECT_TRUE(texts()[2].starts_with("Could not answer: Invalid value: 'x'. @")) << texts()[2];

  // The feed shows each kept row after the items it followed.
  MessageStreamModel model;
  model.setMessages(store->currentMessages(), store->liveRows());
  EXPECT_EQ(model.rowCount(), int(store->currentMessages().size() + 3));
  EXPECT_EQ(model.data(model.index(int(shown)), MessageStreamModel::EntryIdRole).toString(), QStringLiteral("live:s1:kept1"));
  EXPECT_EQ(model.data(model.index(int(shown) + 1), MessageStreamModel::EntryIdRole).toString(), QStringLiteral("live:s1:kept1:notice"));
}

// A failed turn and a cut-off answer are kept by the core as lines of the session: once the
// conversation holds the line, its live rows go, the failure and the words cut off (the line leads
// to them), so the failure shows once and no words are left as a row under what comes after; a
// failure the session does not hold keeps its row.
TEST_F(SendTest, AFailureTheSessionKeepsShowsOnceFromItsStoredLine) {
  auto stored = [](std::string id, std::string agentId, std::string error) {
    ChatItem line = item("s1", std::move(id), "system", std::string("p1"), "Ada \u2014 Could not answer: " + error);
    line.metadata = nlohmann::json{{"failed_reply", {{"participant_id", "p1"}, {"agent_id", agentId}, {"error", error}}}}.dump();
    return line;
  };
  auto store = makeSendingStore();
  store->sendMessage("go");
  store->sendPool().waitForDone();
  auto texts = [&] {
    std::vector<std::string> out;
    for (const auto& r : store->liveRows()) out.push_back(r.message.payload().content().value_or(QString()).toStdString());
    return out;
  };
  const std::string cut = "The answer was cut off: the model reached its output token limit";
  glue_fake::fire_stream(0, R"({"type":"agent_invoke_started","agent_id":"a","agent_name":"Ada"})");
  glue_fake::fire_stream(0, R"({"type":"agent_invoke_started","agent_id":"b","agent_name":"Bob"})");
  glue_fake::fire_stream(0, R"({"type":"text_delta","agent_id":"a","text":"So far"})");
  glue_fake::fire_stream(0, R"({"type":"agent_error","agent_id":"b","error":"boom","will_retry":false})");
  glue_fake::fire_stream(0, (R"({"type":"agent_error","agent_id":"a","error":")" + cut + R"(","will_retry":false})").c_str());
  glue_fake::fire_stream(0, R"({"type":"agent_done","agent_id":"a"})");
  pump(store.get());
  EXPECT_EQ(texts(), (std::vector<std::string>{"So far", cut, "Could not answer: boom"}));

  // The core wrote both lines before it told of the failures; the next read brings them.
  world.items["s1"].push_back(stored("f1", "a", cut));
  world.items["s1"].push_back(stored("f2", "b", "boom"));
  glue_fake::fire_stream(0, R"({"type":"round_completed","session_id":"s1"})");
  pump(store.get());
  EXPECT_EQ(texts(), std::vector<std::string>{});
  std::vector<std::string> shown;
  for (const auto& m : store->currentMessages())
    if (auto c = m.payload().content(); c && c->contains(QStringLiteral("Could not answer"))) shown.push_back(c->toStdString());
  EXPECT_EQ(shown, (std::vector<std::string>{"Ada \u2014 Could not answer: " + cut, "Ada \u2014 Could not answer: boom"}));

  // Another failure of the same agent the session does not hold yet keeps its row.
  store->sendMessage("again");
  store->sendPool().waitForDone();
  glue_fake::fire_stream(1, R"({"type":"agent_invoke_started","agent_id":"b","agent_name":"Bob"})");
  glue_fake::fire_stream(1, R"({"type":"agent_error","agent_id":"b","error":"other","will_retry":false})");
  pump(store.get());
  EXPECT_EQ(texts(), (std::vector<std::string>{"Could not answer: other"}));
}

// An answer that stopped early is kept by the core as a line of the session ("stopped_reply"): once
// the conversation holds it, the stored line (with the time the core gave it) stands for the live
// notice and its words, which it leads to; the live rows keep the time their reply began until
// then; and a store made anew, as after a restart, shows the stored line with its original time.
TEST_F(SendTest, AnEarlyStopTheSessionKeepsShowsFromItsStoredLineWithItsOwnTime) {
  const std::string cut = "The answer was cut off: the model reached its output token limit";
  auto stored = [&] {
    ChatItem line = item("s1", "f1", "system", std::string("p1"), "Ada \u2014 " + cut);
    line.metadata = nlohmann::json{{"stopped_reply", {{"participant_id", "p1"}, {"agent_id", "a"}, {"reason", "max_output_tokens"}, {"notice", cut}}}}.dump();
    line.created_at = "2026-01-05T15:08:09+00:00";
    return line;
  };
  const QDateTime storedAt = QDateTime::fromString(QStringLiteral("2026-01-05T15:08:09Z"), Qt::ISODate);
  auto store = makeSendingStore();
  store->sendMessage("go");
  store->sendPool().waitForDone();
  const QDateTime began = QDateTime::currentDateTimeUtc().addMSecs(-1);
  glue_fake::fire_stream(0, R"({"type":"agent_invoke_started","agent_id":"a","agent_name":"Ada"})");
  glue_fake::fire_stream(0, R"({"type":"text_delta","agent_id":"a","text":"So far"})");
  glue_fake::fire_stream(0, (R"({"type":"agent_error","agent_id":"a","error":")" + cut + R"(","will_retry":false})").c_str());
  glue_fake::fire_stream(0, R"({"type":"agent_done","agent_id":"a"})");
  pump(store.get());
  const QDateTime ended = QDateTime::currentDateTimeUtc().addMSecs(1);
  auto rows = store->liveRows();
  ASSERT_EQ(rows.size(), 2u);
  const QDateTime shownAt = rows[0].message.timestamp();
  EXPECT_TRUE(shownAt >= began && shownAt <= ended) << shownAt.toString(Qt::ISODateWithMs).toStdString();
  EXPECT_EQ(rows[1].message.timestamp(), shownAt);

  world.items["s1"].push_back(stored());
  glue_fake::fire_stream(0, R"({"type":"round_completed","session_id":"s1"})");
  pump(store.get());
  EXPECT_TRUE(store->liveRows().empty());
  auto line = [](const std::vector<PartyMessage>& items) -> std::optional<PartyMessage> {
    for (const auto& m : items)
      if (m.id() == QStringLiteral("f1")) return m;
    return std::nullopt;
  };
  auto shown = line(store->currentMessages());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->timestamp(), storedAt);

  // The next message brings no row of it back.
  store->sendMessage("and then?");
  store->sendPool().waitForDone();
  pump(store.get());
  EXPECT_TRUE(store->liveRows().empty());

  // After a restart the session's line is there, with its own time.
  store.reset();
  auto again = makeSendingStore();
  pump(again.get());
  EXPECT_TRUE(again->liveRows().empty());
  auto kept = line(again->currentMessages());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->payload().content(), QString::fromStdString("Ada \u2014 " + cut));
  EXPECT_EQ(kept->timestamp(), storedAt);
}

// A read made on the GUI thread while the end of a round is read on the worker (here a delete's)
// shows the stored reply, and the finished live reply goes with it, not a round later.
TEST_F(SendTest, AReadWhileARoundsReadRunsTakesTheFinishedReplyAway) {
  auto store = makeSendingStore();
  store->sendMessage("go");
  store->sendPool().waitForDone();
  glue_fake::fire_stream(0, R"({"type":"agent_invoke_started","agent_id":"a","agent_name":"Ada"})");
  glue_fake::fire_stream(0, R"({"type":"text_delta","agent_id":"a","text":"the reply"})");
  pump(store.get());
  ChatItem reply = item("s1", "reply", "message", "p1", "the reply");
  reply.role = "assistant";
  world.items["s1"].push_back(reply);

  kivo_test::Gate gate;
  const auto held = holdNextItemsRead(gate);
  glue_fake::fire_stream(0, R"({"type":"agent_done","agent_id":"a"})");
  glue_fake::fire_stream(0, R"({"type":"round_completed","session_id":"s1"})");
  ASSERT_TRUE(kivo_test::waitFor([&] { return held->load(); }));
  ASSERT_EQ(store->liveRows().size(), 1u) << "the finished reply shows until its stored item does";

  store->deleteMessage("i1");
  settleDeletion();
  EXPECT_TRUE(store->liveRows().empty());
  EXPECT_EQ(store->currentMessages().back().id(), QStringLiteral("reply"));
  gate.open();
  pump(store.get());
  EXPECT_TRUE(store->liveRows().empty());
  EXPECT_EQ(store->currentMessages().back().id(), QStringLiteral("reply"));
}

// A reaction the user makes while a read of the conversation runs on the worker outlives that
// read: its answer, read before the core stored the reaction, is dropped and one more read follows.
TEST_F(SendTest, AReactionMadeWhileAReadRunsOutlivesTheRead) {
  auto store = makeSendingStore();
  const size_t reads = callsOf("glue_get_messages");
  kivo_test::Gate gate;
  const auto held = holdNextItemsRead(gate);
  store->handlePartyEvent(*PartyEvent::decode(R"({"type":"round_completed","session_id":"s1"})"));
  ASSERT_TRUE(kivo_test::waitFor([&] { return held->load(); }));
  // The read under way answers the reactions as they were before the toggle.
  glue_fake::script("glue_party_get_reaction_summaries", glue_fake::Answer{std::string(R"([{"messageId":"i1","reactions":[]}])")});
  world.buckets["i1"] = R"([{"emoji":"👍","count":1,"viewerSelected":true}])";
  glue_fake::script("glue_party_toggle_reaction", glue_fake::Answer{std::string(
      R"({"type":"reaction_added","session_id":"s1","message_id":"i1","reaction_id":"r","reactor_participant_id":"me","reactor_name":"Me","emoji":"👍"})")});
  store->toggleReaction(QStringLiteral("i1"), "👍");
  ASSERT_EQ(buckets(store->currentMessages()[0]), "👍1*");

  gate.open();
  pump(store.get());
  EXPECT_EQ(buckets(store->currentMessages()[0]), "👍1*");
  EXPECT_EQ(callsOf("glue_get_messages"), reads + 2) << "the stale read and one more";
}

// Events that ask for re-reads while one runs on the worker make one more read after it, not one
// each: only the last would count.
TEST_F(SendTest, ReReadsAskedForWhileOneRunsBecomeOneMore) {
  auto store = makeSendingStore();
  const size_t reads = callsOf("glue_get_messages");
  kivo_test::Gate gate;
  const auto held = holdNextItemsRead(gate);
  const PartyEvent posted =
      *PartyEvent::decode(R"({"type":"message_posted","message_id":"i9","agent_id":"a","agent_name":"Ada","content":"x"})");
  store->handlePartyEvent(posted);
  ASSERT_TRUE(kivo_test::waitFor([&] { return held->load(); }));
  world.items["s1"].push_back(item("s1", "later"));
  for (int i = 0; i < 10; ++i) {
    store->handlePartyEvent(posted);
    QCoreApplication::processEvents();
    store->handlePartyEvent(*PartyEvent::decode(R"({"type":"agent_invoke_started","agent_id":"a","agent_name":"Ada"})"));
    QCoreApplication::processEvents();
  }
  gate.open();
  pump(store.get());
  EXPECT_EQ(callsOf("glue_get_messages"), reads + 2);
  EXPECT_EQ(store->currentMessages().back().id(), QStringLiteral("later")) << "the last read is taken";
}
