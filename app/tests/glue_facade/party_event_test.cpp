// Party events read from their JSON texts, and which of them end a stream.
#include <gtest/gtest.h>

#include "Services/Glue/Core/PartyEvent.h"

namespace {

using kivo::GlueService::PartyEvent;
namespace party = kivo::GlueService::party;

TEST(PartyEvents, EveryKindDecodesWithItsValues) {
  // A member the event does not know, here "extra", is ignored. type() gives back the name used in
  // the JSON, not that of the C++ type.
  auto started = PartyEvent::decode(R"({"type":"agent_invoke_started","agent_id":"a","agent_name":"Ada","extra":1})");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->as<party::AgentInvokeStarted>()->agentName, "Ada");
  EXPECT_EQ(started->type(), "agent_invoke_started");

  auto tool = PartyEvent::decode(R"({"type":"tool_executed","agent_id":"a","tool_name":"t","tool_call_id":"c","output":"o"})");
  // as<>() gives a null pointer when the event is of another kind, so both the decoding and the
  // kind are asserted before anything is read through it.
  ASSERT_TRUE(tool && tool->as<party::ToolExecuted>());
  EXPECT_EQ(tool->as<party::ToolExecuted>()->output, "o");
  // failed is absent from this text and reads as false; the next event sets it.
  EXPECT_FALSE(tool->as<party::ToolExecuted>()->failed);
  // An empty output is a valid value and does not make the event undecodable.
  auto failed = PartyEvent::decode(R"({"type":"tool_executed","agent_id":"a","tool_name":"t","tool_call_id":"c","output":"","failed":true})");
  ASSERT_TRUE(failed && failed->as<party::ToolExecuted>());
  EXPECT_TRUE(failed->as<party::ToolExecuted>()->failed);
  // A program's own call names what it works on; a model agent's names nothing.
  auto work = PartyEvent::decode(R"({"type":"tool_use_started","agent_id":"a","tool_name":"ls","tool_call_id":"c","target":"ls -a",)"
                                 R"("kind":"command","sandboxed":true,"subagent":"subagent Explore"})");
  ASSERT_TRUE(work && work->as<party::ToolUseStarted>());
  // A reference into the event held by work, so it is valid only as long as that event is.
  const auto& w = *work->as<party::ToolUseStarted>();
  EXPECT_EQ(w.target, std::optional<std::string>("ls -a"));
  EXPECT_EQ(w.kind, "command");
  EXPECT_TRUE(w.sandboxed);
  EXPECT_EQ(w.subagent, std::optional<std::string>("subagent Explore"));
  auto call = PartyEvent::decode(R"({"type":"tool_use_started","agent_id":"a","tool_name":"share_to_party","tool_call_id":"m"})");
  ASSERT_TRUE(call && call->as<party::ToolUseStarted>());
  // A missing target stays distinct from an empty one: it is nullopt. The two sandbox flags, also
  // missing, read as false.
  EXPECT_EQ(call->as<party::ToolUseStarted>()->target, std::nullopt);
  EXPECT_FALSE(call->as<party::ToolUseStarted>()->sandboxed);
  EXPECT_FALSE(call->as<party::ToolUseStarted>()->outsideSandbox);
  auto out = PartyEvent::decode(R"({"type":"tool_use_started","agent_id":"a","tool_name":"c","tool_call_id":"call_1","target":"touch x",)"
                                R"("kind":"command","outside_sandbox":true})");
  ASSERT_TRUE(out && out->as<party::ToolUseStarted>());
  // sandboxed and outside_sandbox are separate members. Setting one does not derive the other, so
  // both can be false, as in the call before.
  EXPECT_TRUE(out->as<party::ToolUseStarted>()->outsideSandbox);
  EXPECT_FALSE(out->as<party::ToolUseStarted>()->sandboxed);

  auto posted = PartyEvent::decode(R"({"type":"message_posted","message_id":"m","agent_id":"a","agent_name":"Ada","content":"hi"})");
  ASSERT_TRUE(posted && posted->as<party::MessagePosted>());
  EXPECT_EQ(posted->as<party::MessagePosted>()->content, "hi");

  auto added = PartyEvent::decode(
      R"({"type":"reaction_added","session_id":"s","message_id":"m","reaction_id":"r","reactor_participant_id":"p","reactor_agent_id":"a","reactor_name":"Me","emoji":"👍"})");
  ASSERT_TRUE(added && added->as<party::ReactionAdded>());
  // Optional member, given here; the edge cases cover it being null or absent.
  EXPECT_EQ(added->as<party::ReactionAdded>()->reactorAgentId, std::optional<std::string>("a"));
  // The emoji passes through as its UTF-8 bytes, with no change.
  EXPECT_EQ(added->as<party::ReactionAdded>()->emoji, "👍");

  auto seated = PartyEvent::decode(R"({"type":"agent_seated","agent_id":"a","agent_name":"Ada","role":"moderator"})");
  ASSERT_TRUE(seated && seated->as<party::AgentSeated>());
  EXPECT_EQ(seated->as<party::AgentSeated>()->role, "moderator");

  auto inference = PartyEvent::decode(R"({"type":"inference","agent_id":"a","event":{"OutputTextDelta":{"delta":"x"}}})");
  ASSERT_TRUE(inference && inference->as<party::Inference>());
  // The inner event is not turned into a type of its own. It stays a generic object, so the
  // expected value is built by hand with the same nesting: one key, OutputTextDelta, whose value
  // is an object with delta "x".
  const kivo::AnyCodable::Object expected{{"OutputTextDelta", kivo::AnyCodable::Object{{"delta", "x"}}}};
  EXPECT_EQ(inference->as<party::Inference>()->event, expected);

  // The core's card of a program's request, and its resolution.
  auto asked = PartyEvent::decode(
      R"({"type":"approval_requested","agent_id":"a","agent_name":"Ada","approval_id":"k","tool_name":"Bash","description":"Run ls",)"
      R"("command":"ls","path":null,"reason":"look","choices":["allow_once","deny"],"wait_ms":120000})");
  ASSERT_TRUE(asked && asked->as<party::ApprovalRequested>());
  // This card is looked at again further down, to show what its missing members read as, so asked
  // has to live until then.
  const auto& card = *asked->as<party::ApprovalRequested>();
  EXPECT_EQ(card.approvalId, "k");
  EXPECT_EQ(card.command, std::optional<std::string>("ls"));
  // path is an explicit null, while the subagent checked below is not in the text at all; both
  // read as nullopt.
  EXPECT_EQ(card.path, std::nullopt);
  EXPECT_EQ(card.reason, std::optional<std::string>("look"));
  EXPECT_EQ(card.choices, (std::vector<std::string>{"allow_once", "deny"}));
  // An unsigned number of milliseconds, 120000, taken over without conversion.
  EXPECT_EQ(card.waitMs, 120000u);
  EXPECT_EQ(card.subagent, std::nullopt);
  EXPECT_EQ(card.toolCallId, std::nullopt);
  auto subagents = PartyEvent::decode(
      R"({"type":"approval_requested","agent_id":"a","agent_name":"Ada","approval_id":"k","tool_name":"Bash","description":"Run ls",)"
      R"("choices":["allow_once","deny"],"wait_ms":120000,"subagent":"subagent Explore","tool_call_id":"toolu_1"})");
  // This text leaves out command, path and reason altogether and still decodes, so a card does not
  // depend on them.
  ASSERT_TRUE(subagents && subagents->as<party::ApprovalRequested>());
  EXPECT_EQ(subagents->as<party::ApprovalRequested>()->subagent, std::optional<std::string>("subagent Explore"));
  EXPECT_EQ(subagents->as<party::ApprovalRequested>()->toolCallId, std::optional<std::string>("toolu_1"));
  // What its rule leaves, that it runs outside the sandbox, and the group a denial ends the turn of.
  auto marked = PartyEvent::decode(
      R"({"type":"approval_requested","agent_id":"a","agent_name":"Ada","approval_id":"k","tool_name":"command","description":"Run",)"
      R"("choices":["allow_once","allow_rule","deny"],"wait_ms":120000,"rule":"git add -A","rule_covers":"commands starting with git add -A — not git commit",)"
      R"("outside_sandbox":true,"deny_group":"ses_1","deny_ends_label":"Deny — OpenCode then ends its turn"})");
  ASSERT_TRUE(marked && marked->as<party::ApprovalRequested>());
  const auto& m = *marked->as<party::ApprovalRequested>();
  // The explanation of the rule is kept word for word, the dash included; it is text for display,
  // separate from the rule itself.
  EXPECT_EQ(m.ruleCovers, std::optional<std::string>("commands starting with git add -A — not git commit"));
  EXPECT_TRUE(m.outsideSandbox);
  // The group and the label come as two independent optionals, and neither is derived from the
  // other.
  EXPECT_EQ(m.denyGroup, std::optional<std::string>("ses_1"));
  EXPECT_EQ(m.denyEndsLabel, std::optional<std::string>("Deny — OpenCode then ends its turn"));
  // Back to the first card, which had none of these members: the flag falls back to false and the
  // group to nullopt.
  EXPECT_FALSE(card.outsideSandbox);
  EXPECT_EQ(card.denyGroup, std::nullopt);
  // A change's card: its files, its diff, each choice in the program's words and the rule it adds,
  // and what cannot be given here.
  auto change = PartyEvent::decode(
      R"({"type":"approval_requested","agent_id":"a","agent_name":"Ada","approval_id":"c","tool_name":"file_change","description":"Change",)"
      R"("command":null,"path":"/w/a","other_paths":["/w/b"],"host":null,"diff":"--- /w/a\n+++ /w/a\n+x\n","rule":"touch",)"
      R"("choices":["allow_once","allow_rule","deny_and_stop"],"choice_labels":["Allow once","Allow commands like this from now on","Refuse and stop"],)"
      R"("unexpressed":["applyNetworkPolicyAmendment: allow a.example"],"always_covers":"Allow always: /w/a, /w/b. Another file asks again.","wait_ms":1})");
  ASSERT_TRUE(change && change->as<party::ApprovalRequested>());
  const auto& c = *change->as<party::ApprovalRequested>();
  // other_paths holds only the further files. "/w/a" is the card's own path and is not repeated in
  // the list.
  EXPECT_EQ(c.otherPaths, (std::vector<std::string>{"/w/b"}));
  // The source text is a raw literal, so its \n is a JSON escape that the parser turns into a line
  // break; the expected literal holds real line breaks. Equality shows the diff was unescaped
  // exactly once.
  EXPECT_EQ(c.diff, std::optional<std::string>("--- /w/a\n+++ /w/a\n+x\n"));
  EXPECT_EQ(c.rule, std::optional<std::string>("touch"));
  // host is null in the text and reads as none.
  EXPECT_EQ(c.host, std::nullopt);
  // The labels run parallel to choices by position, three of each here: "Refuse and stop" stands
  // third, as deny_and_stop does. Changing the order of one list alone would put the wrong words
  // on a choice.
  EXPECT_EQ(c.choiceLabels, (std::vector<std::string>{"Allow once", "Allow commands like this from now on", "Refuse and stop"}));
  // What the card cannot offer is kept as plain text, not interpreted.
  EXPECT_EQ(c.unexpressed, (std::vector<std::string>{"applyNetworkPolicyAmendment: allow a.example"}));
  EXPECT_EQ(c.alwaysCovers, std::optional<std::string>("Allow always: /w/a, /w/b. Another file asks again."));
  // Whoever answered passes as the core names them, the program itself too.
  for (const char* by : {"timeout", "program", "stopped"}) {
    // The name is spliced into the JSON: the raw literal ends inside the open quote of decided_by,
    // and the last piece closes the string and the object.
    auto resolved = PartyEvent::decode(
        std::string(R"({"type":"approval_resolved","agent_id":"a","approval_id":"k","decision":"deny","decided_by":")") + by + "\"}");
    ASSERT_TRUE(resolved && resolved->as<party::ApprovalResolved>()) << by;
    // decidedBy is free text, not a fixed set of values, so a new name needs no change in the
    // decoder.
    EXPECT_EQ(resolved->as<party::ApprovalResolved>()->decidedBy, by);
  }
  // decided_by is required: a resolution that does not say who decided gives no event.
  EXPECT_FALSE(PartyEvent::decode(R"({"type":"approval_resolved","agent_id":"a","approval_id":"k"})"));
  // One the program settled itself while its card waited carries the card's words for it.
  auto settled = PartyEvent::decode(R"({"type":"approval_resolved","agent_id":"a","approval_id":"k","decision":"deny",)"
                                    R"("decided_by":"program_settled","resolved_label":"OpenCode refused it along with the request you denied"})");
  ASSERT_TRUE(settled && settled->as<party::ApprovalResolved>());
  // The label is optional. The resolutions in the loop above decode without one.
  EXPECT_EQ(settled->as<party::ApprovalResolved>()->resolvedLabel, std::optional<std::string>("OpenCode refused it along with the request you denied"));
}

// Members with their own rules, and texts that give no event.
TEST(PartyEvents, EdgeCases) {
  // An agent error needs only its agent. The missing text becomes "Unknown error" and the missing
  // will_retry becomes false, so the failure is still reported.
  auto error = PartyEvent::decode(R"({"type":"agent_error","agent_id":"a"})");
  ASSERT_TRUE(error && error->as<party::AgentError>());
  EXPECT_EQ(error->as<party::AgentError>()->error, "Unknown error");
  EXPECT_FALSE(error->as<party::AgentError>()->willRetry);
  // The string "true" is not a JSON bool. It counts as false and does not make the event fail;
  // only a real true asks for a retry.
  auto retry = PartyEvent::decode(R"({"type":"agent_error","agent_id":"a","will_retry":"true"})");
  EXPECT_FALSE(retry->as<party::AgentError>()->willRetry);
  EXPECT_TRUE(PartyEvent::decode(R"({"type":"agent_error","agent_id":"a","will_retry":true})")->as<party::AgentError>()->willRetry);

  // A count that cannot be used never costs the event. Negative, text, missing and fractional
  // values all read as 0, so 7.5 is not rounded to 7. A value too large is held at the uint32_t
  // maximum: 9000000000 gives 4294967295, where plain wrapping would have given 410065408.
  const struct {
    const char* text;
    uint32_t count;
  } counts[] = {
      {R"({"type":"catch_up_triggered","agent_id":"a","missed_message_count":-5})", 0},
      {R"({"type":"catch_up_triggered","agent_id":"a","missed_message_count":"3"})", 0},
      {R"({"type":"catch_up_triggered","agent_id":"a"})", 0},
      {R"({"type":"catch_up_complete","agent_id":"a","missed_message_count":7})", 7},
      {R"({"type":"catch_up_complete","agent_id":"a","missed_message_count":7.5})", 0},
      {R"({"type":"catch_up_complete","agent_id":"a","missed_message_count":9000000000})", 4294967295u},
  };
  for (const auto& c : counts) {
    auto e = PartyEvent::decode(c.text);
    ASSERT_TRUE(e) << c.text;
    // The rows hold just these two kinds, so whatever is not a CatchUpTriggered is read as a
    // CatchUpComplete. A row of a third kind would dereference a null pointer here.
    const uint32_t got = e->as<party::CatchUpTriggered>() ? e->as<party::CatchUpTriggered>()->missedMessageCount
                                                          : e->as<party::CatchUpComplete>()->missedMessageCount;
    EXPECT_EQ(got, c.count) << c.text;
  }

  // The same reaction twice, with reactor_agent_id null and then absent; both must give no agent.
  for (const char* text : {R"({"type":"reaction_removed","session_id":"s","message_id":"m","reaction_id":"r","reactor_participant_id":"p","reactor_agent_id":null,"reactor_name":"Me","emoji":"x"})",
                           R"({"type":"reaction_removed","session_id":"s","message_id":"m","reaction_id":"r","reactor_participant_id":"p","reactor_name":"Me","emoji":"x"})"}) {
    auto e = PartyEvent::decode(text);
    ASSERT_TRUE(e && e->as<party::ReactionRemoved>()) << text;
    EXPECT_FALSE(e->as<party::ReactionRemoved>()->reactorAgentId);
  }

  // An inference whose event is a string, a list or missing still decodes, with an empty object in
  // its place. Only agent_id is indispensable, as the refused texts below show.
  for (const char* text : {R"({"type":"inference","agent_id":"a","event":"Done"})", R"({"type":"inference","agent_id":"a","event":[1]})",
                           R"({"type":"inference","agent_id":"a"})"}) {
    auto e = PartyEvent::decode(text);
    ASSERT_TRUE(e && e->as<party::Inference>()) << text;
    EXPECT_TRUE(e->as<party::Inference>()->event.empty());
  }

  auto note = PartyEvent::decode(R"({"type":"moderator_note"})");
  ASSERT_TRUE(note && note->as<party::ModeratorNote>());
  // A missing note reads as empty text, and an empty note does not end the stream.
  EXPECT_EQ(note->as<party::ModeratorNote>()->note, "");
  EXPECT_FALSE(note->as<party::ModeratorNote>()->aboutAgentId);
  EXPECT_FALSE(note->isTerminal());

  // Members without a fallback must be present and of the right type, or there is no event: emoji,
  // text and agent_id are missing, null or a number here. The type must be a known name in its
  // exact case, and the root must be an object, so a list around a valid event and a bare event
  // name are refused too.
  const char* refused[] = {
      R"({"type":"reaction_added","session_id":"s","message_id":"m","reaction_id":"r","reactor_participant_id":"p","reactor_name":"Me"})",
      R"({"type":"text_delta","agent_id":"a"})",
      R"({"type":"text_delta","agent_id":"a","text":5})",
      R"({"type":"text_delta","agent_id":null,"text":"x"})",
      R"({"type":"inference","event":{}})",
      R"({"type":"Text_Delta","agent_id":"a","text":"x"})",
      R"({"type":"something_else"})",
      R"({"type":5})",
      R"({"agent_id":"a"})",
      R"([{"type":"round_completed","session_id":"s"}])",
      R"("round_completed")",
      "not json",
      "",
  };
  // Unparsable and empty input also has to come back as no event; an exception escaping from
  // decode would fail the test.
  for (const char* text : refused) EXPECT_FALSE(PartyEvent::decode(text)) << text;
}

TEST(PartyEvents, TerminalEvents) {
  // A completed round ends the stream whatever session it names, even an empty one. For notes the
  // text decides: "Cancelled" must match exactly, so a full stop, a small letter or added words
  // make it an ordinary note. The three failure notes end the stream with differing details after
  // the colon. An agent's error or completion does not, even with will_retry false, since it
  // concerns that one agent.
  const struct {
    const char* text;
    bool terminal;
  } cases[] = {
      {R"({"type":"round_completed","session_id":""})", true},
      {R"({"type":"round_completed","session_id":"other"})", true},
      {R"({"type":"moderator_note","note":"Cancelled"})", true},
      {R"({"type":"moderator_note","note":"Cancelled."})", false},
      {R"({"type":"moderator_note","note":"cancelled"})", false},
      {R"({"type":"moderator_note","note":"Cancelled by user"})", false},
      {R"({"type":"moderator_note","note":"Party round failed: boom"})", true},
      {R"({"type":"moderator_note","note":"Private invocation failed: why"})", true},
      {R"({"type":"moderator_note","note":"Failed to create runtime: x"})", true},
      {R"({"type":"moderator_note","note":"Invalid session_id"})", false},
      {R"({"type":"agent_error","agent_id":"a","will_retry":false})", false},
      {R"({"type":"agent_done","agent_id":"a"})", false},
  };
  for (const auto& c : cases) {
    auto e = PartyEvent::decode(c.text);
    // Rows that do not end a stream must still decode; this keeps a refused text from passing for
    // a non-terminal event.
    ASSERT_TRUE(e) << c.text;
    EXPECT_EQ(e->isTerminal(), c.terminal) << c.text;
  }
}

}  // namespace
