#pragma once
// One event of a party stream (a round or a private invocation) as the party views use it: a
// closed set of kinds, each with its typed values, read from the event's JSON text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Services/Glue/Core/AnyCodable.h"

namespace kivo::GlueService {

namespace party {
struct AgentInvokeStarted { std::string agentId, agentName; };
struct AgentThinking { std::string agentId; };
struct AgentDone { std::string agentId; };
// `waiting`: the turn waits for the seat's other turn to end (with willRetry), `error` says so.
struct AgentError { std::string agentId, error; bool willRetry = false; bool waiting = false; };
struct TextDelta { std::string agentId, text; };
// A harness program's own call names what it works on (`target`: the command, the file, the
// address), its kind ("command", "edit", "read", "other"), whether its command runs in the
// program's own sandbox or was let out of it (to run with the user's rights), and the subagent that
// makes it; a model agent's call names none of these.
struct ToolUseStarted {
  std::string agentId, toolName, toolCallId;
  std::optional<std::string> target;
  std::string kind;
  bool sandboxed = false;
  bool outsideSandbox = false;
  std::optional<std::string> subagent;
};
// `failed`: the program reports the call as failed. `inBackground`: the call started that subagent in
// the background, which works on; `ended`: the call's end with the subagent's report.
struct ToolExecuted {
  std::string agentId, toolName, toolCallId, output;
  bool failed = false;
  std::optional<std::string> inBackground;
  bool ended = false;
};
struct CatchUpTriggered { std::string agentId; uint32_t missedMessageCount = 0; };
struct CatchUpComplete { std::string agentId; uint32_t missedMessageCount = 0; };
struct MessagePosted { std::string messageId, agentId, agentName, content; };
struct Reaction {
  std::string sessionId, messageId, reactionId, reactorParticipantId;
  std::optional<std::string> reactorAgentId;
  std::string reactorName, emoji;
};
struct ReactionAdded : Reaction {};
struct ReactionRemoved : Reaction {};
struct ModeratorNote { std::string note; std::optional<std::string> aboutAgentId; };
struct AgentSeated { std::string agentId, agentName, role; };
struct AgentUnseated { std::string agentId; };
struct RoundCompleted { std::string sessionId; };
// One model response event of the agent's turn as the core wrote it: an object keyed by the
// event's kind (empty when the core sent the bare "Done", or anything that is not an object).
// InferenceEventTranslator (StreamEvent.h) makes stream events of them.
struct Inference { std::string agentId; AnyCodable::Object event; };
// A harness program asks before it acts: the card's key, who asks, its words, what it reaches (the
// command, the paths, the host), the change it wants to make as a diff, the answers it offers
// ("allow_once", "allow_always", "deny", "deny_and_stop", "allow_rule") with their words and the
// rule "allow_rule" adds, the decisions it offers that cannot be given here, what "allow_always"
// would keep allowing, and how long the party waits (0: already decided, or only shown); what the
// rule covers where that is less than the command (`ruleCovers`), whether the command would run
// outside the program's sandbox, and the group whose requests end the program's turn when one is
// denied while another waits, with the words "deny" then takes (`denyEndsLabel`).
struct ApprovalRequested {
  std::string agentId, agentName, approvalId, toolName, description;
  std::optional<std::string> command, path, reason, host, diff, rule, alwaysCovers, ruleCovers, denyGroup, denyEndsLabel;
  bool outsideSandbox = false;
  std::optional<std::string> subagent;  // the program's subagent that asks
  std::optional<std::string> toolCallId;  // the call it is for (its tool_use_started's id)
  std::vector<std::string> otherPaths;
  std::vector<std::string> choices, choiceLabels;
  std::vector<std::string> unexpressed;
  uint64_t waitMs = 0;
};
// The answer that went back: one of the choices' names, given by "user", "policy", "grant" (the
// user's earlier "allow always"), "timeout", or "program" (the program decided itself, unasked);
// "stopped": the turn ended before an answer, and none went back; "program_settled": the program
// answered it itself while its card waited, and none went back, with the card's words for what it
// did (`resolvedLabel`).
struct ApprovalResolved {
  std::string agentId, approvalId, decision, decidedBy;
  std::optional<std::string> resolvedLabel;
};
}  // namespace party

struct PartyEvent {
  using Value = std::variant<party::AgentInvokeStarted, party::AgentThinking, party::AgentDone, party::AgentError,
                             party::TextDelta, party::ToolUseStarted, party::ToolExecuted, party::CatchUpTriggered,
                             party::CatchUpComplete, party::MessagePosted, party::ReactionAdded, party::ReactionRemoved,
                             party::ModeratorNote, party::AgentSeated, party::AgentUnseated, party::RoundCompleted,
                             party::Inference, party::ApprovalRequested, party::ApprovalResolved>;
  Value value;

  // The event of one JSON text; none when the text is not an event of a known kind with its
  // required members. Never throws, never prints.
  static std::optional<PartyEvent> decode(std::string_view text);
  // Whether the stream ends with this event: the round completed, or the core's note of a
  // cancelled or failed stream.
  bool isTerminal() const;
  // The "type" text of the event's kind.
  std::string_view type() const;

  template <class T>
  const T* as() const { return std::get_if<T>(&value); }
};

}  // namespace kivo::GlueService
