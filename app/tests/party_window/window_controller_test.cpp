// The party window's link to the store on the stand-in core: every view callback reaches its store
// operation, console messages are sent while the window lives, and coming on screen reloads the
// party after the roster.
#include <QPromise>
#include <QSignalSpy>
#include <QThreadPool>

#include "Notifications/Notifications.h"
#include "Party/Window/PartyWindowController.h"
#include "event_wait.hpp"
#include "store_support.hpp"

// The party store's helpers are named in this folder's own namespace: in the anonymous one they
// would hide other folders' helpers of the same name (agent, StoreTest) from the files batched after.
namespace party_window_test {
namespace {

using namespace kivo;
using party_store_test::agent;
using party_store_test::conversation;
using party_store_test::format;
using party_store_test::formatRole;
using party_store_test::item;
using party_store_test::seat;
using party_store_test::self;
using party_store_test::StoreTest;
using party_store_test::World;

// Gives each test a world in which session s1 has a full party: the user, agent a as participant
// p1 and agent b as moderator m1. Agent c has no seat, so a test can add it. Tests that need other
// data change the world before makeStore().
class WindowTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    world.conversations = {conversation("s1"), conversation("s2")};
    world.participants["s1"] = {self("s1"), seat("s1", "p1", "participant", "a"), seat("s1", "m1", "moderator", "b")};
    world.items["s1"] = {item("s1", "i1")};
    // The second argument names the seat and role that this thread belongs to; tapping p1 as
    // participant opens w1 through it.
    world.workspaces["s1"] = {conversation("w1", std::string("private:p1:participant"))};
    world.formats = {format("forum"), format("debate")};
    world.roles["forum"] = {formatRole("forum", "moderator", 1), formatRole("forum", "participant", std::nullopt)};
    agents = {agent("a", "Ada"), agent("b", "Bob"), agent("c", "Cy")};
  }
  // A loader that reports the roster as loaded. Its second function is empty, so it suits only
  // windows that never have to start a load.
  PartyRosterLoader loaded() { return {[] { return true; }, {}}; }
  // The calls of `function` made by `act`, each as its arguments joined with "|".
  std::vector<std::string> callsDuring(const char* function, const std::function<void()>& act) {
    // Building the store and the window may already have called the same function, so only the
    // calls after this count are returned. Whatever `act` starts on another thread has to be
    // finished before it returns.
    const size_t before = callArgs(function).size();
    act();
    auto all = callArgs(function);
    return {all.begin() + qsizetype(before), all.end()};
  }
};

// Each row names one core function and its complete list of calls, so a missing call, an extra one
// or another order fails.
TEST_F(WindowTest, EveryCallbackReachesItsStoreOperation) {
  struct Row {
    const char* what;
    std::function<void(PartyWindowController&)> act;
    const char* function;
    std::vector<std::string> calls;
  };
  // Some arguments change on the way: togglePinned takes the present state, so false sends true,
  // and the title " Plans " arrives trimmed. An empty archive list makes no call, and clearing the
  // party removes the moderator before the participant.
  const Row rows[] = {
      {"select session", [](auto& w) { w.selectSession("s2"); }, "glue_get_messages", {"s2|500"}},
      {"archive session", [](auto& w) { w.archiveSession("s2"); }, "glue_set_conversation_archived", {"s2|true"}},
      {"archive sessions, in the order given", [](auto& w) { w.archiveSessions({"s2", "s1"}); },
       "glue_set_conversation_archived", {"s2|true", "s1|true"}},
      {"archive no sessions", [](auto& w) { w.archiveSessions({}); }, "glue_set_conversation_archived", {}},
      {"toggle pinned", [](auto& w) { w.togglePinned("s1", false); }, "glue_set_conversation_pinned", {"s1|true"}},
      {"rename", [](auto& w) { w.renameSession("s1", " Plans "); }, "glue_update_conversation_title", {"s1|Plans"}},
      {"new session", [](auto& w) { w.startNewSession(); }, "glue_party_create_session", {""}},
      {"tap seat opens its thread", [](auto& w) { w.tapSeat("p1", "participant"); }, "glue_get_workspaces", {"s1"}},
      {"add agent", [](auto& w) { w.addAgent(QVariant::fromValue(agent("c", "Cy")), "participant"); },
       "glue_create_conversation_participant", {"s1|c|participant|Cy"}},
      {"remove seat", [](auto& w) { w.removeSeat("p1", "participant"); }, "glue_remove_conversation_participant",
       {"s1|p1|participant"}},
      {"select format", [](auto& w) { w.selectFormat("debate"); }, "glue_get_format_roles", {"debate"}},
      {"clear party", [](auto& w) { w.clearParty(); }, "glue_remove_conversation_participant",
       {"s1|m1|moderator", "s1|p1|participant"}},
      // The deletion runs on the worker pool: the core may wait for a seat's turn to end.
      {"delete message", [](auto& w) {
         // The calls are counted as soon as this function returns, so the pool has to be empty by
         // then.
         w.deleteMessage("i1");
         QThreadPool::globalInstance()->waitForDone();
       }, "glue_delete_message", {"i1"}},
      {"toggle reaction", [](auto& w) { w.toggleReaction("i1", "👍"); }, "glue_party_toggle_reaction", {"s1|i1|👍"}},
  };
  // Rows such as archiving and removing a seat can change the world, so each starts again from
  // this copy.
  const World original = world;
  for (const Row& r : rows) {
    world = original;
    // Made before the window, which keeps using it, and therefore destroyed after it.
    auto store = makeStore();
    PartyWindowController window(*store, loaded());
    EXPECT_EQ(callsDuring(r.function, [&] { r.act(window); }), r.calls) << r.what;
  }
}

TEST_F(WindowTest, PrivateThreadChangesHeaderConversationAndMarkedSeat) {
  auto store = makeStore();
  PartyWindowController window(*store, loaded());
  EXPECT_TRUE(window.canClearParty());
  // An invalid QVariant stands for "none" towards QML; here it means that the party itself is
  // shown.
  EXPECT_FALSE(window.privateAgent().isValid());
  EXPECT_EQ(window.currentConversationId(), QVariant("s1"));
  // Only p1 holds this role; the user's own record and the moderator are not among its seats.
  EXPECT_EQ(window.seatsFor("participant").size(), 1);
  EXPECT_EQ(window.participantForSeat("p1").toMap().value("role"), "participant");
  EXPECT_FALSE(window.participantForSeat("nobody").isValid());

  // Attached after the window is built, so only the change made by the tap is counted. How often
  // the signal comes is left open; it has to come at least once.
  QSignalSpy mode(&window, &PartyWindowController::modeChanged);
  window.tapSeat("p1", "participant");
  EXPECT_GE(mode.size(), 1);
  EXPECT_EQ(window.privateAgent().value<AgentConfig>().name(), "Ada");
  EXPECT_EQ(window.currentConversationId(), QVariant("w1"));
  EXPECT_EQ(window.selectedParticipantIdFor("participant"), QVariant("p1"));
  // The mark belongs to the seat's role: with p1's thread open, the moderator column has none.
  EXPECT_FALSE(window.selectedParticipantIdFor("moderator").isValid());
  window.returnToParty();
  EXPECT_FALSE(window.privateAgent().isValid());
  EXPECT_EQ(window.currentConversationId(), QVariant("s1"));
}

// The window is never told that it appeared, so listening has to begin with its construction.
TEST_F(WindowTest, ConsoleMessagesAreSentWhileTheWindowLives) {
  auto store = makeStore();
  auto* center = NotificationCenter::defaultCenter();
  // Held by pointer so that the test can end the window while the store and the notification
  // center go on.
  auto window = std::make_unique<PartyWindowController>(*store, loaded());
  const auto sends = [&](const QVariantMap& info) {
    // A round starts on the state's worker: the call is made once that has run.
    return callsDuring("glue_party_send_message", [&] {
      center->post("consoleInput", {}, info);
      store->sendPool().waitForDone();
    });
  };
  // Session, text, format and attachments; the missing attachments arrive as null.
  EXPECT_EQ(sends({{"text", "hello"}}), std::vector<std::string>{"s1|hello|forum|<null>"});
  // Without a text, or with one that is no string, the message is dropped before it reaches the
  // core.
  EXPECT_TRUE(sends({}).empty());
  EXPECT_TRUE(sends({{"text", 7}}).empty());
  // Empties the log, so the next reading holds only what the empty text causes.
  takeLines();
  // An empty string is still a text, so it gets as far as the party state, which refuses it with a
  // log line instead of dropping it silently.
  EXPECT_TRUE(sends({{"text", ""}, {"attachments_json", "[{\"ref\":\"x\"}]"}}).empty());
  EXPECT_EQ(takeLines(), std::vector<std::string>{"[PartyState] Message not sent: the text is empty (attachments not sent)"});
  EXPECT_EQ(sends({{"text", "look"}, {"attachments_json", "[{\"ref\":\"x\"}]"}}),
            std::vector<std::string>{"s1|look|forum|[{\"ref\":\"x\"}]"});
  // The store is still there, so a call after this could only come from a listener that outlived
  // its window.
  window.reset();
  EXPECT_TRUE(sends({{"text", "after"}}).empty());
}

TEST_F(WindowTest, ComingOnScreenReloadsThePartyAfterTheRoster) {
  auto store = makeStore();
  // The test decides with this promise when the roster is ready.
  QPromise<void> roster;
  bool hasLoaded = false;
  int loads = 0;
  PartyWindowController window(*store, {[&] { return hasLoaded; }, [&] {
                                          ++loads;
                                          return roster.future();
                                        }});
  QSignalSpy reloaded(&window, &PartyWindowController::reloaded);
  // Creating the store may already have made these calls, so the checks below compare with the
  // counts at this point.
  const size_t formats = callsOf("glue_list_formats"), participants = callsOf("glue_get_conversation_participants");
  roster.start();
  window.appeared();
  // Gives a reload that does not wait for the roster the chance to show itself.
  QCoreApplication::processEvents();
  EXPECT_EQ(callsOf("glue_list_formats"), formats);  // waits for the roster
  // The reload follows through the event loop, so the test waits for its signal instead of
  // checking at once.
  roster.finish();
  ASSERT_TRUE(kivo_test::waitFor([&] { return reloaded.size() == 1; }));
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(callsOf("glue_list_formats"), formats + 1);
  EXPECT_GT(callsOf("glue_get_conversation_participants"), participants);

  // Loaded already: at once. Leaving the screen first drops a pending reload.
  hasLoaded = true;
  window.appeared();
  // No event loop turn in between: with the roster loaded, the reload has finished when appeared()
  // returns.
  EXPECT_EQ(reloaded.size(), 2);
  QPromise<void> second;
  hasLoaded = false;
  // A second window with a promise of its own, so no reload of the first one can be mistaken for
  // its own.
  PartyWindowController other(*store, {[&] { return hasLoaded; }, [&] { return second.future(); }});
  QSignalSpy otherReloaded(&other, &PartyWindowController::reloaded);
  second.start();
  other.appeared();
  // Has to come before finish(): the roster then arrives for a window that is off screen.
  other.disappeared();
  second.finish();
  // Two rounds, so that a reload which needs a further event after the first one would still be
  // noticed.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(otherReloaded.size(), 0);
}

TEST_F(WindowTest, NoCurrentSessionLoadsNoParticipants) {
  // Emptied before the store is made, so that it finds no session to make current.
  world.conversations.clear();
  auto store = makeStore();
  PartyWindowController window(*store, loaded());
  // Taken after the window is built, so the check covers appeared() alone.
  const size_t participants = callsOf("glue_get_conversation_participants");
  window.appeared();
  EXPECT_EQ(callsOf("glue_get_conversation_participants"), participants);
  EXPECT_FALSE(window.canClearParty());
}

}  // namespace
}  // namespace party_window_test
