/*
 * Checks how a party format decides by role who receives a post and which tools are offered, and
 * how a user's post turns into one invocation per target. The Forum tests work on literals alone,
 * while the Fanout tests run on a database fixture that supplies the seats, the connection pool
 * and the SQL helpers. For each target, a post finds or creates a hidden private thread and stores
 * the message there, and the invocation carries the ids of both. Names and roles are compared by
 * different rules: roles exactly, names trimmed and with ASCII case ignored.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "core/content/storage.hpp"
#include "core/party/fanout.hpp"
#include "core/party/format.hpp"
#include "party_test_support.hpp"

namespace core_party_test {

namespace {

using namespace party_test;
using party::InvocationIntent;

TEST(Forum, AnswersByRoleWithExactCase) {
  // An unknown format id resolves to the forum instead of failing.
  const party::Format& f = party::formats::resolve("no-such-format");
  EXPECT_EQ(f.id(), "forum");
  struct Case {
    std::string role;
    bool snapshot, react, fanout;
  };
  // "Moderator" and "Participant" behave just like the unrelated "observer". Fan-out admits the
  // exact role "participant" and nothing else here, while reacting is refused only to the exact
  // "moderator", so a misspelt role can still react but receives no posts.
  for (const Case& c : std::vector<Case>{{"moderator", true, false, false},
                                         {"participant", false, true, true},
                                         {"Moderator", false, true, false},
                                         {"Participant", false, true, false},
                                         {"observer", false, true, false}}) {
    EXPECT_EQ(f.receives_context_snapshot(c.role), c.snapshot) << c.role;
    EXPECT_EQ(f.can_react(c.role), c.react) << c.role;
    EXPECT_EQ(f.include_in_fanout(c.role), c.fanout) << c.role;
    // Any role other than the exact "moderator" in this table gets the participant prompt.
    EXPECT_EQ(f.system_prompt(c.role), c.role == "moderator" ? party::kModeratorPromptTemplate : party::kParticipantPromptTemplate);
  }
  // Seeing and routing are separate rules: a moderator can see a moderator but cannot route to
  // one.
  EXPECT_TRUE(f.can_see_peer("moderator", "moderator"));
  EXPECT_FALSE(f.can_see_peer("participant", "moderator"));
  EXPECT_TRUE(f.can_see_peer("observer", "participant"));
  EXPECT_FALSE(f.can_route_to("moderator", "moderator"));
  EXPECT_TRUE(f.can_route_to("moderator", "participant"));
  EXPECT_EQ(f.post_round(), "moderator");
  EXPECT_EQ(f.broadcast_gate(), "moderator");

  // The sizes are bytes and pin the whole wording, so an edit to a template has to change its
  // number too. The dash checked below counts as three bytes.
  EXPECT_EQ(party::kParticipantPromptTemplate.size(), 566u);
  EXPECT_EQ(party::kModeratorPromptTemplate.size(), 537u);
  EXPECT_TRUE(party::kParticipantPromptTemplate.ends_with("the whole party.\n"));
  EXPECT_NE(party::kModeratorPromptTemplate.find("every agent \xE2\x80\x94 use it deliberately.\n"), std::string::npos);

  // Without an intent both party tools are offered and the model is free to use neither.
  auto [open, open_choice] = f.tools("moderator", std::nullopt);
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].name, "share_to_party");
  EXPECT_EQ(open[1].name, "react_to_party");
  EXPECT_FALSE(open_choice);
  // An intent narrows the offer to a single tool and forces the choice, so the reply has to be a
  // decision and cannot be free text.
  auto [gate, gate_choice] = f.tools("participant", InvocationIntent{InvocationIntent::Kind::BroadcastGate, "a", "x"});
  ASSERT_EQ(gate.size(), 1u);
  EXPECT_EQ(gate[0].name, "approve_party_broadcast");
  EXPECT_EQ(gate_choice, inference::ToolChoice::tool("approve_party_broadcast"));
  auto [pick, pick_choice] = f.tools("moderator", InvocationIntent{InvocationIntent::Kind::Disambiguate, "a", "x"});
  EXPECT_EQ(pick[0].name, "route_party_message");
  EXPECT_EQ(pick_choice, inference::ToolChoice::tool("route_party_message"));
}

TEST(Forum, RoutingRequestTexts) {
  using K = InvocationIntent::Kind;
  // The message is quoted exactly as written, with its blanks, whereas the recipient's name below
  // is trimmed.
  EXPECT_EQ(party::moderator_routing_request_message("A", " hi ", K::BroadcastGate, std::nullopt, {}),
            "Agent A wants to share the following with all participants:\n\n hi \n\nUse the route_party_message tool to "
            "approve, reject, or post without responses.");
  // No recipient becomes 'unknown' and no candidates becomes "none", so the sentence stays
  // readable. A recipient of blanks is treated like a missing one.
  EXPECT_EQ(party::moderator_routing_request_message("A", "x", K::Disambiguate, std::nullopt, {}),
            "Agent A wants to send to 'unknown' but multiple participants match: none. Use the route_party_message tool "
            "to select the correct recipient or reject.");
  EXPECT_EQ(party::moderator_routing_request_message("A", "x", K::Disambiguate, std::string("   "), {"B (p1)", "b (p2)"}),
            "Agent A wants to send to 'unknown' but multiple participants match: B (p1), b (p2). Use the "
            "route_party_message tool to select the correct recipient or reject.");
  // The first 30 characters end right after the closing quote of 'Bob', which is enough to show
  // the trimming.
  EXPECT_EQ(party::moderator_routing_request_message("A", "x", K::Disambiguate, std::string(" Bob "), {"B (p1)"})
                .substr(0, 30),
            "Agent A wants to send to 'Bob'");
  EXPECT_EQ((party::Invocation{"a", "p", "r", "c", "m", InvocationIntent{K::Disambiguate, "x", "y\"z"}}.debug_string()),
            "Invocation { agent_id: \"a\", participant_id: \"p\", role: \"r\", private_conversation_id: \"c\", "
            "private_message_id: \"m\", intent: Some(Disambiguate { requesting_agent_id: \"x\", content: \"y\\\"z\" }) }");
  // A blank id falls back to the forum. Other ids are trimmed and kept without checking that such
  // a format exists, as "x" shows.
  EXPECT_EQ(party::PartyRoundOptions::with_format(std::string("   ")).format_id, "forum");
  EXPECT_EQ(party::PartyRoundOptions::with_format(std::string(" x ")).debug_string(),
            "PartyRoundOptions { format_id: \"x\", max_turns: 10, catch_up_limit: 100, private_history_limit: 500 }");
}

using Fanout = PartyDb;

TEST_F(Fanout, UserPostReachesParticipantSeatsOnly) {
  const auto& forum = party::formats::resolve("forum");
  auto targets = party::list_fanout_targets(db(), party_, forum);
  ASSERT_TRUE(targets);
  ASSERT_EQ(targets->size(), 3u);  // no moderator, no self
  // The party list also holds the moderator, hence four. Lookup by agent id reaches the moderator
  // as well, although fan-out skips that seat.
  auto all = party::list_party_targets(db(), party_, forum);
  EXPECT_EQ(all->size(), 4u);
  EXPECT_EQ((*party::find_fanout_target_by_agent_id(db(), party_, "a-mod", forum))->role, "moderator");

  // The second file has neither a media type nor a name. It must still be stored, with its
  // filename left empty.
  std::vector<party::Attachment> files = {{"image", "png-bytes", std::string("image/png"), std::string("a.png")},
                                          {"file", "raw", std::nullopt, std::nullopt}};
  auto invocations = party::fanout_user_message(db(), party_, "hello", files, forum);
  ASSERT_TRUE(invocations) << invocations.error().to_string();
  ASSERT_EQ(invocations->size(), 3u);
  for (const auto& inv : *invocations) {
    auto thread = store::get_conversation(db(), inv.private_conversation_id)->value();
    // The title is built from the seat's id and role, and parent_id ties the thread to the party.
    EXPECT_EQ(thread.title, "private:" + inv.participant_id + ":participant");
    EXPECT_EQ(thread.parent_id, party_);
    EXPECT_EQ(thread.visibility, store::Visibility::hidden);
    auto item = store::get_item(db(), inv.private_message_id)->value();
    EXPECT_EQ(item.content, "hello");
    EXPECT_EQ(item.role, store::ItemRole::user);
    // The author is the private thread's own self participant, looked up by the thread's id and
    // not by the party's.
    EXPECT_EQ(item.author_id, *store::get_self_participant_id_for_conversation(db(), thread.id).value());
    auto rows = store::get_attachments(db(), item.id).value();
    ASSERT_EQ(rows.size(), 2u);
    // idx keeps the order in which the files were attached.
    EXPECT_EQ(rows[0].idx, 0);
    EXPECT_EQ(rows[1].idx, 1);
    EXPECT_FALSE(rows[1].filename);
    // The row holds only the content hash. The bytes lie on disk under that hash with the ending
    // .bin.
    EXPECT_TRUE(content::storage::exists(dir_.path(), *rows[1].content_sha + ".bin"));
    EXPECT_FALSE(inv.intent);
  }
  // A second post reuses every thread.
  auto again = party::fanout_user_message(db(), party_, "again", {}, forum);
  EXPECT_EQ(again->front().private_conversation_id, invocations->front().private_conversation_id);
  // Still three threads after two posts to three seats.
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations WHERE parent_id = '" + party_ + "'"), 3);

  // Translates a seat of the party into the participant that stands for it inside the private
  // thread. A seat with no such link is an error, not an empty result.
  auto linked = party::resolve_workspace_participant_id(db(), invocations->front().private_conversation_id,
                                                        invocations->front().participant_id);
  ASSERT_TRUE(linked);
  EXPECT_EQ(party::resolve_workspace_participant_id(db(), invocations->front().private_conversation_id, "nobody").error().to_string(),
            "Invalid argument: Workspace conversation " + invocations->front().private_conversation_id +
                " has no participant linked to parent participant nobody");
}

TEST_F(Fanout, RacingCallersGetOneThreadWithItsAgent) {
  // Sized up front so that each thread writes its own element. No lock is needed because the
  // vector never grows while they run.
  std::vector<std::string> ids(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < ids.size(); ++i) {
    // i is captured by value, since the loop changes it while the threads are running.
    threads.emplace_back([&, i] {
      // Each thread takes its own connection from the pool, so the callers compete in the database
      // and not over one shared handle.
      auto conn = pool_->get();
      ASSERT_TRUE(conn);
      auto id = party::ensure_private_thread(*conn, party_, ada_, "participant");
      // A failed assertion leaves only this lambda. The id then stays empty and would show up as
      // an extra entry in the set below.
      ASSERT_TRUE(id) << id.error().to_string();
      ids[i] = *id;
    });
  }
  // All threads must have finished before ids is read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
  // The equal ids alone would not reveal a surplus thread left behind by a caller that lost the
  // race, so the rows are counted too.
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations WHERE parent_id = '" + party_ + "'"), 1);
  auto members = store::get_conversation_participants(db(), ids[0]).value();
  ASSERT_EQ(members.size(), 2u);
  // The order of the two members is not relied on.
  const auto& agent = members[0].kind == store::ParticipantKind::self ? members[1] : members[0];
  EXPECT_EQ(agent.agent_id, "a-ada");
  EXPECT_EQ(agent.parent_participant_id, ada_);

  // A seat without an agent leaves no thread behind.
  auto self_thread = party::ensure_private_thread(db(), party_, self_, "participant");
  EXPECT_EQ(self_thread.error().to_string(), "Invalid argument: Participant " + self_ + " has no agent_id");
  EXPECT_EQ(party::ensure_private_thread(db(), party_, "ghost", "participant").error().to_string(),
            "Invalid argument: Participant ghost missing for private thread");
  // Both failed calls must leave the count where it was, at the one thread from the race.
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations WHERE parent_id = '" + party_ + "'"), 1);
}

TEST_F(Fanout, NamesMatchTrimmedWithAsciiCaseOnly) {
  const auto& forum = party::formats::resolve("forum");
  seat("a-zoe", "participant", std::nullopt);
  // A seat whose agent has no roster row (left behind by a removed agent) is matched by its id.
  sql("PRAGMA foreign_keys = OFF");
  // The agent id points to no row, so the insert would break the foreign key if enforcement were
  // on. It is switched back on right after.
  seat("a-unlisted", "participant", std::nullopt);
  sql("PRAGMA foreign_keys = ON");
  struct Case {
    std::string name;
    size_t matches;
  };
  // A name shared by several seats returns them all, as "BOB" does with two, and a name of blanks
  // matches none. Only ASCII letters ignore case: "ZO" matches "zo", but the two-byte capital
  // \xC3\x8B does not match the small \xC3\xAB. "Mod" is found too, so the search is not limited
  // to seats that receive posts.
  for (const Case& c : std::vector<Case>{{"  BOB ", 2}, {"ada", 1}, {"Mod", 1}, {"", 0}, {"   ", 0}, {"zo\xC3\xAB", 1},
                                         {"ZO\xC3\xAB", 1}, {"zo\xC3\x8B", 0}, {"A-UNLISTED", 1}, {"nobody", 0}}) {
    auto found = party::find_fanout_targets_by_name(db(), party_, c.name, forum);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), c.matches) << c.name;
  }
}

}  // namespace

}  // namespace core_party_test
