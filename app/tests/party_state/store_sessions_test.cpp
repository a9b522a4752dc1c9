// The party store's session operations on the stand-in core: one table of operations with the
// list, the current session, the lines and the core's arguments they leave.
#include <functional>

#include "store_support.hpp"

namespace {

using namespace party_store_test;

// The ids, the current session, the pins and the lines are compared in full for each case, so an
// empty value there means "none". The titles and coreArgs are spot checks: only the entries given
// are looked at, and an empty map or list checks nothing.
struct SessionCase {
  const char* name;
  std::vector<Conversation> listed;                 // the core's list at creation
  std::function<void(PartyState&)> script;          // stand-in answers, then the operation
  std::vector<std::string> sessions;                // ids after, in order
  std::optional<std::string> current;
  std::vector<std::string> pinned;                  // pinnedSessions after
  std::map<std::string, std::optional<std::string>> titles;  // titles after, by id
  std::vector<std::string> lines;
  // A function paired with an empty list asserts that it was not called by the operation, as with
  // glue_get_messages when a session other than the current one is archived.
  std::vector<std::pair<const char*, std::vector<std::string>>> coreArgs;  // a function's calls, args joined
};

glue_fake::Answer fails() {
  glue_fake::Answer a;
  a.flag = false;
  return a;
}

TEST_F(StoreTest, SessionOperationsTable) {
  // The mix matters to the expected values: s1 has a title and is current after creation, s2 has
  // no title and no pin, and s3 is pinned from the start.
  const auto three = std::vector<Conversation>{conversation("s1", std::string("One")), conversation("s2"),
                                               conversation("s3", std::string("Three"), true)};
  const SessionCase cases[] = {
      {"archive the only session",
       {conversation("s1")},
       [](PartyState& s) { s.archiveSession("s1"); },
       {},
       std::nullopt,
       {},
       {},
       {},
       {{"glue_set_conversation_archived", {"s1|true"}}}},
      {"archive another session: only the list changes",
       three,
       [](PartyState& s) { s.archiveSession("s2"); },
       {"s1", "s3"},
       "s1",
       {"s3"},
       {},
       {},
       {{"glue_get_messages", {}}}},
      {"archive the current session: the first remaining one becomes current and is read",
       three,
       [](PartyState& s) { s.archiveSession("s1"); },
       {"s2", "s3"},
       "s2",
       {"s3"},
       {},
       {},
       {{"glue_get_messages", {"s2|500"}}}},
      {"failed archive changes nothing",
       three,
       [](PartyState& s) {
         // Scripted inside the operation, so the answer is put in place after the loop's reset and
         // just before the call it is meant for.
         glue_fake::script("glue_set_conversation_archived", fails());
         s.archiveSession("s1");
       },
       {"s1", "s2", "s3"},
       "s1",
       {"s3"},
       {{"s1", "One"}},
       {"[PartyState] Failed to archive conversation: s1"},
       {}},
      {"rename to blanks clears the title",
       three,
       [](PartyState& s) { s.renameSession("s1", "   \n"); },
       {"s1", "s2", "s3"},
       "s1",
       {"s3"},
       {{"s1", std::nullopt}},
       {},
       {{"glue_update_conversation_title", {"s1|<null>"}}}},
      {"rename stores the trimmed title",
       three,
       [](PartyState& s) { s.renameSession("s2", "  Plan \t"); },
       {"s1", "s2", "s3"},
       "s1",
       {"s3"},
       {{"s2", "Plan"}},
       {},
       {{"glue_update_conversation_title", {"s2|Plan"}}}},
      {"failed rename changes nothing",
       three,
       [](PartyState& s) {
         glue_fake::script("glue_update_conversation_title", fails());
         s.renameSession("s1", "New");
       },
       {"s1", "s2", "s3"},
       "s1",
       {"s3"},
       {{"s1", "One"}},
       {"[PartyState] Failed to update title for session: s1"},
       {}},
      {"a stale pin toggled twice sets the same state twice and keeps the order",
       three,
       [](PartyState& s) {
         // A copy, not a reference, so its pinned value stays false after the first toggle. Both
         // calls therefore ask the core for the opposite of false, which gives "s2|true" twice
         // rather than true and then false.
         const PartySession stale = s.sessions()[1];
         s.togglePinned(stale.id(), stale.pinned());
         s.togglePinned(stale.id(), stale.pinned());
       },
       {"s1", "s2", "s3"},
       "s1",
       {"s2", "s3"},
       {},
       {},
       {{"glue_set_conversation_pinned", {"s2|true", "s2|true"}}}},
      {"failed pin changes nothing",
       three,
       [](PartyState& s) {
         glue_fake::script("glue_set_conversation_pinned", fails());
         s.togglePinned("s1", false);
       },
       {"s1", "s2", "s3"},
       "s1",
       {"s3"},
       {},
       {"[PartyState] Failed to update pinned state for: s1"},
       {}},
      {"a new session goes first and becomes current",
       three,
       [](PartyState& s) {
         // The core answers creation with just an id. The store then reads the conversation by
         // that id, which the loop has made readable, and reads no messages for it.
         glue_fake::script("glue_party_create_session", glue_fake::Answer{std::string("new")});
         s.startNewSession();
       },
       {"new", "s1", "s2", "s3"},
       "new",
       {"s3"},
       {{"new", std::nullopt}},
       {},
       {{"glue_get_conversation", {"new"}}, {"glue_get_messages", {}}}},
      {"creation refused by the core changes nothing",
       three,
       [](PartyState& s) {
         // The error text shows up in the service's line, and the store adds its own line after
         // it. No conversation is asked for, since there is no id.
         glue_fake::script("glue_party_create_session", glue_fake::Answer{std::nullopt, 0, true, std::string("boom")});
         s.startNewSession();
       },
       {"s1", "s2", "s3"},
       "s1",
       {"s3"},
       {},
       {"[GlueService] glue_party_create_session failed: boom", "[PartyState] Failed to create new party session"},
       {}},
      {"a created session the core cannot return changes nothing",
       three,
       [](PartyState& s) {
         // The id "lost" is not in the world, so the read by id gets an empty answer. Creation
         // itself succeeded, so only the store's line is printed.
         glue_fake::script("glue_party_create_session", glue_fake::Answer{std::string("lost")});
         s.startNewSession();
       },
       {"s1", "s2", "s3"},
       "s1",
       {"s3"},
       {},
       {"[PartyState] Failed to create new party session"},
       {{"glue_get_conversation", {"lost"}}}},
  };
  // All cases share one fixture and one world, so each pass replaces the conversation list and
  // builds a new store.
  for (const SessionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled before the store is built, because the store takes its list and current session from
    // the core at creation. The responders read the world when called, so no new install is needed
    // for this change.
    world.conversations = c.listed;
    for (const auto& conv : c.listed) world.participants[conv.id] = {self(conv.id)};
    auto store = std::make_unique<PartyState>(environment());
    // The stand-in is reset between creation and the operation, so only the operation's calls count.
    glue_fake::reset();
    // Follows the reset so that the world's responders are in place when the operation runs.
    world.install();
    world.conversations.push_back(conversation("new"));  // readable by id once created; never listed
    // Throws away what creation printed, leaving c.lines to cover the operation alone.
    takeLines();
    c.script(*store);
    world.conversations.pop_back();

    EXPECT_EQ(sessionIds(store->sessions()), c.sessions);
    EXPECT_EQ(store->currentSessionId() ? std::optional(store->currentSessionId()->toStdString()) : std::nullopt, c.current);
    EXPECT_EQ(sessionIds(store->pinnedSessions()), c.pinned);
    // Each session is either pinned or unpinned: after the stale pin case the two sizes are 2 and
    // 1, which add up to the 3 sessions.
    EXPECT_EQ(store->pinnedSessions().size() + store->unpinnedSessions().size(), c.sessions.size());
    // The models have to follow the plain lists, so a change that updates one without the other
    // fails here.
    EXPECT_EQ(store->sessionsModel()->count(), int(c.sessions.size()));
    EXPECT_EQ(store->pinnedSessionsModel()->count(), int(c.pinned.size()));
    for (const auto& [id, title] : c.titles) {
      auto found = std::ranges::find(store->sessions(), QString::fromStdString(id), &PartySession::id);
      // Fatal on purpose: the next line dereferences the iterator. It ends the whole test, so
      // later cases do not run after a missing id.
      ASSERT_NE(found, store->sessions().end());
      EXPECT_EQ(found->title() ? std::optional(found->title()->toStdString()) : std::nullopt, title);
    }
    EXPECT_EQ(takeLines(), c.lines);
    for (const auto& [function, expected] : c.coreArgs) {
      EXPECT_EQ(callArgs(function), expected) << function;
    }
    EXPECT_FALSE(store->mode().isPrivate());
    // Once the last session is archived there is no current one, so no seat of the user may remain
    // from it.
    if (c.sessions.empty()) {
      EXPECT_FALSE(store->selfParticipantId());
    }
  }
}

// Counterpart of the table case that archives s1 and reads s2 with "s2|500". Here s2 was selected
// earlier, so its messages are already held and becoming current again must not read them a second
// time.
TEST_F(StoreTest, ArchivingTheCurrentSessionReadsNothingItAlreadyHas) {
  world.conversations = {conversation("s1"), conversation("s2")};
  world.participants["s1"] = {self("s1")};
  world.participants["s2"] = {self("s2")};
  world.items["s2"] = {item("s2", "x")};
  auto store = makeStore();
  store->selectSession("s2");
  store->selectSession("s1");
  // Taken after both selections, so reads made by creation and selection are in the baseline and
  // any further read comes from archiving.
  const size_t reads = callsOf("glue_get_messages");
  store->archiveSession("s1");
  EXPECT_EQ(store->currentSessionId(), QString("s2"));
  EXPECT_EQ(callsOf("glue_get_messages"), reads);
  // The single item "x" must show without a new read, which proves the model was switched to the
  // messages held for s2.
  EXPECT_EQ(store->currentMessagesModel()->count(), 1);
  EXPECT_EQ(store->selfParticipantId(), QString("me"));
}

}  // namespace
