/*
 * Calls the party tools directly on a test database, with no server or token in between: a tool
 * name, JSON arguments and a caller's context go in, and the output text, the invocations and the
 * change in the feed are compared. A share is posted, answered with an error, or held back with an
 * intent for the moderator. The moderator tests set such an intent by hand instead of taking it
 * from an earlier share. Many expectations rest on the fixture's seats: Ada, a moderator, and two
 * participants named "Bob" and " bob ", which match the same recipient.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/party/tools.hpp"
#include "party_test_support.hpp"

namespace core_party_test {

namespace {

using namespace party_test;
using nlohmann::ordered_json;
using party::InvocationIntent;

// Each call of ada() or mod() builds a new context, so a routing intent that a test sets on its
// own copy does not leak into later calls.
class PartyTools : public PartyDb {
 protected:
  const party::Format& forum() { return party::formats::resolve("forum"); }
  // Failure has two levels that tests must keep apart: an unexpected result means the call was
  // refused, while a value whose output has status "error" is a call that was answered. The args
  // text must be valid JSON, or the parse throws before the tool is reached.
  HvExpected<party::PartyToolExecution> run(const std::string& tool, const std::string& args, const party::ShareToPartyContext& ctx) {
    return party::execute_party_tool(db(), forum(), tool, ordered_json::parse(args), ctx);
  }
  party::ShareToPartyContext ada() { return context(ada_, "a-ada", "Ada"); }
  party::ShareToPartyContext mod() { return context(mod_, "a-mod", "Mod"); }
};

TEST_F(PartyTools, ShareResolvesRecipients) {
  struct Case {
    std::string label;
    bool from_moderator;
    std::string recipient;  // JSON value, or empty for none
    std::string status;
    std::string error;
    std::vector<std::string> invoked;  // agent ids
    bool posted;
  };
  // Recipients are compared trimmed and without regard to case, so " ALL " means everyone and "ada
  // " is Ada herself. "bob" fits both Bobs: from Ada the choice goes to the moderator, but from
  // the moderator there is nobody left to ask, so it is an error that quotes the name as typed.
  // Sent by the moderator, "all" reaches the three agents other than the sender.
  const std::vector<Case> cases = {
      {"none", false, "", "posted", "", {}, true},
      {"blank", false, R"("   ")", "posted", "", {}, true},
      {"self", false, R"("aDA")", "error", "Cannot send to yourself.", {}, false},
      {"all with a moderator", false, R"(" ALL ")", "pending_moderator", "", {"a-mod"}, false},
      {"all from the moderator", true, R"("all")", "posted", "", {"a-ada", "a-bob", "a-bob2"}, true},
      {"one match", false, R"("ada ")", "error", "Cannot send to yourself.", {}, false},
      {"one other", true, R"("Ada")", "posted", "", {"a-ada"}, true},
      {"two matches", false, R"("bob")", "pending_moderator", "", {"a-mod"}, false},
      {"two matches from the moderator", true, R"("BOB")", "error", "Recipient 'BOB' is ambiguous.", {}, false},
      {"the moderator", false, R"("mod")", "error", "Cannot route messages to role 'moderator'", {}, false},
      {"unknown", false, R"("Eve")", "error", "No participant named 'Eve' found in this party.", {}, false},
  };
  for (const auto& c : cases) {
    const auto before = party_posts();
    // Padded on purpose: the post, the intent and the private message are each expected to carry
    // the trimmed "news".
    ordered_json args = {{"content", "  news  "}};
    if (!c.recipient.empty()) args["recipient"] = ordered_json::parse(c.recipient);
    auto r = party::execute_party_tool(db(), forum(), "share_to_party", args, c.from_moderator ? mod() : ada());
    // Rows that expect an error pass here too, because a bad recipient is reported inside the
    // output.
    ASSERT_TRUE(r) << c.label << ": " << r.error().to_string();
    auto out = ordered_json::parse(r->output);
    EXPECT_EQ(out["status"], c.status) << c.label;
    // Status has to be the first key, since the output is compared as text and its order is part
    // of the answer.
    EXPECT_EQ(out.begin().key(), "status") << c.label;
    if (!c.error.empty()) {
      EXPECT_EQ(r->output, ordered_json({{"status", "error"}, {"error", c.error}}).dump()) << c.label;
    }
    std::vector<std::string> invoked;
    for (const auto& i : r->invocations) invoked.push_back(i.agent_id);
    // The order of the invocations counts here, not just who is in them.
    EXPECT_EQ(invoked, c.invoked) << c.label;
    // A share held for the moderator adds nothing to the feed yet, so its row expects a difference
    // of 0, like the errors.
    EXPECT_EQ(party_posts() - before, c.posted ? 1 : 0) << c.label;
    EXPECT_EQ(r->posted_message.has_value(), c.posted) << c.label;
    if (c.posted) {
      EXPECT_EQ(r->output, ordered_json({{"status", "posted"}, {"message_id", r->posted_message->id}}).dump());
      EXPECT_EQ(r->posted_message->content, "news");
    }
    for (const auto& inv : r->invocations) {
      // The private message is already stored when the tool returns, and the invocation carries
      // only its id.
      auto item = store::get_item(db(), inv.private_message_id)->value();
      if (c.status == "pending_moderator") {
        ASSERT_TRUE(inv.intent) << c.label;
        // The intent keeps who asked and the trimmed text, which is what a later decision needs to
        // post in that agent's name.
        EXPECT_EQ(inv.intent->requesting_agent_id, "a-ada");
        EXPECT_EQ(inv.intent->content, "news");
        EXPECT_EQ(inv.intent->kind, c.label == "two matches" ? InvocationIntent::Kind::Disambiguate : InvocationIntent::Kind::BroadcastGate);
        if (c.label == "two matches") {
          // Names are shown as stored, blanks included: the separator ", ", the name " bob " and
          // the " (" after it give the doubled spaces. The ids are listed because the names alone
          // cannot tell the two apart.
          EXPECT_EQ(item.content, "Agent Ada wants to send to 'bob' but multiple participants match: Bob (" + bob_ + "),  bob  (" +
                                      bob2_ + "). Use the route_party_message tool to select the correct recipient or reject.");
        }
      } else {
        EXPECT_EQ(item.content, "news");
      }
    }
  }
  // Mirrors are made once per author and thread: Ada's seat was mirrored into the moderator's
  // thread once although two requests went there.
  auto mod_thread_r = party::ensure_private_thread(db(), party_, mod_, "moderator");
  ASSERT_TRUE(mod_thread_r) << mod_thread_r.error().to_string();
  auto mod_thread = *mod_thread_r;
  // Counts by parent seat within the moderator's thread. Two rows above sent Ada's requests there,
  // "all" and "bob", so a mirror made per request would give 2.
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation_participants WHERE conversation_id = '" + mod_thread +
                  "' AND parent_participant_id = '" + ada_ + "'"),
            1);
}

TEST_F(PartyTools, WithoutAGateHolderNothingIsHeldBack) {
  // With the moderator's seat gone there is no one to hold a share for, which changes the outcome
  // of both requests below.
  ASSERT_TRUE(store::remove_conversation_participant(db(), party_, mod_, "moderator"));
  auto all = run("share_to_party", R"({"content":"hi all","recipient":"all"})", ada());
  ASSERT_TRUE(all);
  EXPECT_EQ(ordered_json::parse(all->output)["status"], "posted");
  EXPECT_EQ(all->invocations.size(), 2u);  // both Bobs
  auto two = run("share_to_party", R"({"content":"hi","recipient":"bob"})", ada());
  // The same request that waits for a moderator when one is seated goes straight back to the
  // sender as an error.
  EXPECT_EQ(two->output, R"({"status":"error","error":"Recipient 'bob' is ambiguous."})");
}

TEST_F(PartyTools, DecodingAndRefusals) {
  struct Case {
    std::string tool, args, error;
  };
  // Tool names are case-sensitive, and arguments are decoded before the state is looked at: the
  // action "maybe" fails as an unknown variant, while a valid "approve" gets as far as the missing
  // routing intent. Content made only of blanks counts as empty.
  const std::vector<Case> cases = {
      {"Share_to_party", R"({})", "Invalid argument: Unknown party tool: Share_to_party"},
      {"share_to_party", R"({})", "Invalid argument: Invalid share_to_party input: missing field `content`"},
      {"share_to_party", R"(5)", "Invalid argument: Invalid share_to_party input: invalid type: integer `5`, expected struct ShareToPartyInput"},
      {"share_to_party", R"({"content":"  "})", "Invalid argument: share_to_party content cannot be empty"},
      {"react_to_party", R"({})", "Invalid argument: Invalid react_to_party input: missing field `message_id`"},
      {"route_party_message", R"({"action":"maybe"})",
       "Invalid argument: Invalid route_party_message input: unknown variant `maybe`, expected one of `approve`, `reject`, `post_only`"},
      {"route_party_message", R"({"action":"approve"})", "Invalid argument: route_party_message requires an active routing intent"},
      {"approve_party_broadcast", R"({"action":1})",
       "Invalid argument: Invalid approve_party_broadcast input: invalid type: integer `1`, expected enum RoutePartyMessageAction"},
  };
  for (const auto& c : cases) {
    auto r = run(c.tool, c.args, ada());
    ASSERT_FALSE(r) << c.tool << " " << c.args << " -> " << (r ? r->output : "");
    EXPECT_EQ(r.error().to_string(), c.error);
  }
  // Array form by position; unknown keys ignored.
  auto arr = run("share_to_party", R"(["by position", "Bob"])", mod());
  ASSERT_TRUE(arr) << arr.error().to_string();
  // An error is the proof wanted here: had the second element not been read as the recipient, the
  // share would have been posted.
  EXPECT_EQ(ordered_json::parse(arr->output)["status"], "error");  // ambiguous from the moderator
  auto extra = run("share_to_party", R"({"content":"x","mood":"happy"})", ada());
  ASSERT_TRUE(extra);
  auto stranger = context("nobody", "a-x", "X");
  // A context alone does not make an author; its participant must hold a seat in the party.
  EXPECT_EQ(run("share_to_party", R"({"content":"x"})", stranger).error().to_string(),
            "Invalid argument: share_to_party author is not an active party participant");
}

TEST_F(PartyTools, AnArchivedPartyTakesNothing) {
  // Posted before archiving so that the reaction below has a real target and can fail only because
  // of the archive.
  auto posted = run("share_to_party", R"({"content":"before"})", ada());
  ASSERT_TRUE(posted) << posted.error().to_string();
  const std::string message_id = posted->posted_message->id;
  ASSERT_TRUE(store::set_conversation_archived(db(), party_, true));
  const auto posts = party_posts();
  const auto reactions = count("SELECT COUNT(*) FROM party_reactions");
  auto ctx = mod();
  // Gives the routing tools the intent they require; without it they would have a second reason to
  // refuse.
  ctx.routing_intent = InvocationIntent{InvocationIntent::Kind::BroadcastGate, "a-ada", "to everyone"};
  // The caller is the moderator, who may not react in an open party either, so the react_to_party
  // row also shows that the archive check comes before the check of the role.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"share_to_party", R"({"content":"after"})"},
      {"react_to_party", R"({"message_id":")" + message_id + R"(","emoji":"+1"})"},
      {"route_party_message", R"({"action":"approve"})"},
      {"approve_party_broadcast", R"({"action":"post_only"})"},
  };
  for (const auto& [tool, args] : calls) {
    auto r = run(tool, args, ctx);
    ASSERT_FALSE(r) << tool << " -> " << r->output;
    EXPECT_EQ(r.error().to_string(), "Invalid argument: " + tool + " refused: the party " + party_ + " is archived");
  }
  EXPECT_EQ(party_posts(), posts);
  // Posts and reactions are counted separately, since a reaction does not show in the number of
  // posts.
  EXPECT_EQ(count("SELECT COUNT(*) FROM party_reactions"), reactions);
  // Unarchived, it takes posts again.
  ASSERT_TRUE(store::set_conversation_archived(db(), party_, false));
  auto again = run("share_to_party", R"({"content":"back"})", ada());
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(ordered_json::parse(again->output)["status"], "posted");
}

TEST_F(PartyTools, ModeratorDecisions) {
  auto ctx = mod();
  // The same context serves approve, reject and post_only in turn, so a decision does not use up
  // the intent it is given.
  ctx.routing_intent = InvocationIntent{InvocationIntent::Kind::BroadcastGate, "a-ada", "to everyone"};
  // approve: posted for Ada, both Bobs invoked, Ada not.
  auto ok = run("approve_party_broadcast", R"({"action":"approve"})", ctx);
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->output, R"({"status":"approved","forwarded_to":["Bob"," bob "]})");
  // The author is Ada's seat although the moderator made the call, because the intent names her
  // agent as the one asking.
  EXPECT_EQ(ok->posted_message->author_id, ada_);
  EXPECT_EQ(ok->invocations.size(), 2u);

  // reject needs a reason; with one, Ada's thread gets the notice and nothing is posted.
  const auto posts = party_posts();
  // A reason of blanks is the same as none. The message names route_party_message even when the
  // call came in under the broadcast tool.
  EXPECT_EQ(run("approve_party_broadcast", R"({"action":"reject","reason":"  "})", ctx).error().to_string(),
            "Invalid argument: route_party_message reject action requires a reason");
  auto no = run("approve_party_broadcast", R"({"action":"reject","reason":" off topic "})", ctx);
  EXPECT_EQ(no->output, R"({"status":"rejected","reason":"off topic"})");
  auto ada_thread_r = party::ensure_private_thread(db(), party_, ada_, "participant");
  ASSERT_TRUE(ada_thread_r) << ada_thread_r.error().to_string();
  auto ada_thread = *ada_thread_r;
  auto items = store::get_items(db(), ada_thread, 10).value();
  EXPECT_EQ(items.back().content, "Your routed message was rejected by the moderator.\n\nReason: off topic");
  // The notice has the system role, so it does not pass for something the moderator or another
  // participant said.
  EXPECT_EQ(items.back().role, store::ItemRole::system);
  EXPECT_EQ(party_posts(), posts);

  // post_only posts in Ada's name and invokes nobody.
  auto only = run("approve_party_broadcast", R"({"action":"post_only","reason":"ignored"})", ctx);
  EXPECT_EQ(ordered_json::parse(only->output)["status"], "posted");
  EXPECT_TRUE(only->invocations.empty());

  // Disambiguation: names resolved before anything is written.
  ctx.routing_intent = InvocationIntent{InvocationIntent::Kind::Disambiguate, "a-ada", "for one bob"};
  // With two candidates a plain yes does not say which one is meant, so the broadcast tool, which
  // takes no choice, is refused for this kind of intent.
  EXPECT_EQ(run("approve_party_broadcast", R"({"action":"approve"})", ctx).error().to_string(),
            "Invalid argument: approve_party_broadcast is only valid for broadcast moderation");
  const auto before = party_posts();
  struct Refusal {
    std::string args, error;
  };
  // Approving a disambiguation needs an explicit list, and each entry must lead to exactly one
  // seat that is not the moderator's. A name shared by two seats is never settled by guessing; the
  // error asks for an id.
  for (const auto& r : std::vector<Refusal>{
           {R"({"action":"approve"})", "Invalid argument: route_party_message approve action requires agents for disambiguation"},
           {R"({"action":"approve","agents":["bob"]})",
            "Invalid argument: route_party_message recipient 'bob' is ambiguous; use a participant ID"},
           {R"({"action":"approve","agents":["Eve"]})", "Invalid argument: route_party_message could not resolve recipient 'Eve'"},
           {R"({"action":"approve","agents":["Mod"]})", "Invalid argument: Cannot route messages to role 'moderator'"},
       }) {
    EXPECT_EQ(run("route_party_message", r.args, ctx).error().to_string(), r.error) << r.args;
  }
  EXPECT_EQ(party_posts(), before);  // refused approvals wrote nothing

  // Of the three entries one remains: the repeated id is taken once, and Ada is dropped because
  // she made the request. The id picks the second Bob where his name would be ambiguous.
  auto pick = run("route_party_message", R"({"action":"approve","agents":[")" + bob2_ + R"(", " Ada ", ")" + bob2_ + R"("]})", ctx);
  ASSERT_TRUE(pick) << pick.error().to_string();
  ASSERT_EQ(pick->invocations.size(), 1u);
  EXPECT_EQ(pick->invocations[0].participant_id, bob2_);
  EXPECT_EQ(pick->output, R"({"status":"approved","forwarded_to":[" bob "]})");
  EXPECT_EQ(party_posts(), before + 1);

  // The intent stores an agent id that is matched to a seat only when the decision is made, so an
  // agent without a seat stops even post_only, which needs an author.
  ctx.routing_intent->requesting_agent_id = "a-gone";
  EXPECT_EQ(run("route_party_message", R"({"action":"post_only"})", ctx).error().to_string(),
            "Requesting agent a-gone is not seated in party " + party_);
}

TEST_F(PartyTools, ReactionsToggle) {
  auto post = store::add_message_item(db(), party_, self_, store::ItemRole::user, std::string("hi"), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(post);
  // Both values are padded here but not in the later removal, which therefore works only if id and
  // emoji are trimmed before they are compared.
  const std::string args = R"({"message_id":" )" + post->id + R"( ","emoji":" 👍 "})";
  auto on = run("react_to_party", args, ada());
  ASSERT_TRUE(on) << on.error().to_string();
  auto id = ordered_json::parse(on->output)["reaction_id"].get<std::string>();
  EXPECT_EQ(on->output, R"({"status":"added","reaction_id":")" + id + R"("})");
  auto user = context(self_, self_, "me");
  // The same emoji from another participant is a reaction of its own and must not switch Ada's
  // off.
  EXPECT_EQ(ordered_json::parse(run("react_to_party", args, user)->output)["status"], "added");
  auto off = run("react_to_party", R"({"message_id":")" + post->id + R"(","emoji":"👍"})", ada());
  // Removal returns the id of the reaction that was there, the same one that adding it gave.
  EXPECT_EQ(off->output, R"({"status":"removed","reaction_id":")" + id + R"("})");
  // Two were added and Ada's was taken away, so 2 - 1 = 1 remains, the user's.
  EXPECT_EQ(count("SELECT COUNT(*) FROM party_reactions"), 1);

  EXPECT_EQ(run("react_to_party", args, mod()).error().to_string(), "Invalid argument: Role 'moderator' cannot react to party messages");
  EXPECT_EQ(run("react_to_party", R"({"message_id":"x","emoji":"👍"})", ada()).error().to_string(),
            "Invalid argument: react_to_party target message not found: x");
  auto thread = party::ensure_private_thread(db(), party_, ada_, "participant").value();
  auto private_item = store::add_message_item(db(), thread, std::nullopt, store::ItemRole::user, std::string("p"), std::nullopt,
                                              std::nullopt, std::nullopt);
  // This message exists, unlike "x" above, but belongs to Ada's private thread, so finding the id
  // is not enough: its conversation must be the party itself.
  EXPECT_EQ(run("react_to_party", R"({"message_id":")" + private_item->id + R"(","emoji":"👍"})", ada()).error().to_string(),
            "Invalid argument: react_to_party message is outside the active party conversation");
}

}  // namespace

}  // namespace core_party_test
