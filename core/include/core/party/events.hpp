#pragma once
// The events a party round streams to the application (one JSON object each, "type" first), the
// turn loop's own events, and the mapping from the second to the first.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ambrel/engine/response_events.hpp"
#include "base/channel.hpp"

namespace kivo::party {

struct PartyEvent {
  enum class Type : uint8_t {
    AgentInvokeStarted,
    AgentThinking,
    AgentDone,
    AgentError,
    TextDelta,
    ToolUseStarted,
    ToolExecuted,
    CatchUpTriggered,
    CatchUpComplete,
    MessagePosted,
    ReactionAdded,
    ReactionRemoved,
    ModeratorNote,
    AgentSeated,
    AgentUnseated,
    RoundCompleted,
    Inference,
    ApprovalRequested,
    ApprovalResolved,
  };
  Type type = Type::ModeratorNote;
  std::string agent_id;
  std::string agent_name;
  std::string error;
  bool will_retry = false;
  // An agent_error that is a wait, not a failure: the turn waits for the seat's other turn to end
  // ("waiting": true, with will_retry), `error` saying so.
  bool waiting = false;
  std::string text;
  std::string tool_name;
  std::string tool_call_id;
  std::string output;
  uint32_t missed_message_count = 0;
  std::string message_id;
  std::string content;
  std::string session_id;
  std::string reaction_id;
  std::string reactor_participant_id;
  std::optional<std::string> reactor_agent_id;
  std::string reactor_name;
  std::string emoji;
  std::string note;
  std::optional<std::string> about_agent_id;
  std::string role;
  std::optional<ambrel::client::responses::ResponseEvent> event;
  // A program's request for permission: the key its answer is given by, what it wants to do (the
  // command, the paths, the host, the change as a diff), the answers it offers ("allow_once",
  // "allow_always", "deny", "deny_and_stop", "allow_rule") with their words on the card and the rule
  // "allow_rule" adds, the decisions it offers that Kivo cannot give, how long the party waits, and,
  // once resolved, the answer and who gave it ("user", "policy", "grant", "timeout", "program": the
  // program answered it itself; "program_settled": the program answered it itself while its card
  // waited, and no answer was sent; "stopped": the turn ended before an answer, and none was sent).
  std::string approval_id;
  std::optional<std::string> command;
  std::optional<std::string> path;
  std::optional<std::string> reason;
  std::vector<std::string> choices;
  std::vector<std::string> choice_labels;
  std::vector<std::string> other_paths;
  std::optional<std::string> host;
  std::optional<std::string> diff;
  std::optional<std::string> rule;
  std::vector<std::string> unexpressed;
  // What "allow_always" would keep allowing, in the user's words, when it is offered.
  std::optional<std::string> always_covers;
  // What "allow_rule" covers where it is less than the command asked ("rule_covers"); the request
  // asks to run a command outside the program's sandbox ("outside_sandbox", also on a
  // tool_use_started: the command runs so, with the user's rights); the requests of one
  // "deny_group" end the program's turn when one is refused while another waits, and "deny" then
  // reads as "deny_ends_label".
  std::optional<std::string> rule_covers;
  bool outside_sandbox = false;
  std::optional<std::string> deny_group;
  std::optional<std::string> deny_ends_label;
  uint64_t wait_ms = 0;
  std::string decision;
  std::string decided_by;
  // How the card closed in the card's own words, where the program settled the request itself
  // while it waited ("program_settled"): "OpenCode refused it along with the request you denied".
  std::optional<std::string> resolved_label;
  // A harness program's own work (tool_use_started): what the call works on as the program names
  // it ("target": the command, the file, the address), what kind of work that is ("kind":
  // "command", "edit", "read", "other"), and whether the command runs in the program's own sandbox;
  // a model agent's calls carry none of these. The program's subagent that works or asks
  // ("subagent", on a tool_use_started or an approval_requested), the call a request is for
  // ("tool_call_id" on an approval_requested, when the program names it), and a call the program
  // reports as failed ("failed", on a tool_executed).
  std::optional<std::string> target;
  std::string work_kind;
  bool sandboxed = false;
  std::optional<std::string> subagent;
  bool failed = false;
  // A tool_executed of a call that started a subagent in the background ("in_background": the
  // subagent, which works on), and the call's end with the subagent's report ("ended": true).
  std::optional<std::string> in_background;
  bool background_ended = false;

  static PartyEvent agent_invoke_started(std::string agent_id, std::string agent_name);
  static PartyEvent agent_thinking(std::string agent_id);
  static PartyEvent agent_done(std::string agent_id);
  static PartyEvent agent_error(std::string agent_id, std::string error, bool will_retry);
  static PartyEvent agent_waiting(std::string agent_id, std::string why);
  static PartyEvent text_delta(std::string agent_id, std::string text);
  static PartyEvent tool_use_started(std::string agent_id, std::string tool_name, std::string tool_call_id);
  static PartyEvent tool_executed(std::string agent_id, std::string tool_name, std::string tool_call_id, std::string output);
  static PartyEvent catch_up_triggered(std::string agent_id, uint32_t missed);
  static PartyEvent catch_up_complete(std::string agent_id, uint32_t missed);
  static PartyEvent message_posted(std::string message_id, std::string agent_id, std::string agent_name, std::string content);
  static PartyEvent reaction(bool added, std::string session_id, std::string message_id, std::string reaction_id,
                             std::string reactor_participant_id, std::optional<std::string> reactor_agent_id,
                             std::string reactor_name, std::string emoji);
  static PartyEvent moderator_note(std::string note, std::optional<std::string> about_agent_id = std::nullopt);
  static PartyEvent agent_seated(std::string agent_id, std::string agent_name, std::string role);
  static PartyEvent agent_unseated(std::string agent_id);
  static PartyEvent round_completed(std::string session_id);
  static PartyEvent inference(std::string agent_id, ambrel::client::responses::ResponseEvent event);
  // `description` goes in `text`.
  static PartyEvent approval_requested(std::string agent_id, std::string agent_name, std::string approval_id, std::string tool_name,
                                       std::string description, std::optional<std::string> command, std::optional<std::string> path,
                                       std::optional<std::string> reason, std::vector<std::string> choices, uint64_t wait_ms);
  static PartyEvent approval_resolved(std::string agent_id, std::string approval_id, std::string decision, std::string decided_by);

  // The agent the event concerns: the reactor for reactions, the note's agent, none for a
  // completed round.
  std::optional<std::string_view> agent() const;
  // The compact JSON text the application reads.
  std::string to_json() const;
};

// One event of a model-backed agent's turn loop.
struct OrchestratorEvent {
  enum class Type : uint8_t {
    TurnStart,
    Inference,
    TextDelta,
    ToolUseStart,
    ToolExecuted,
    MessagePosted,
    CatchUpTriggered,
    CatchUpComplete,
    Done,
    Error,
  };
  Type type = Type::Done;
  uint32_t turn = 0;
  std::optional<ambrel::client::responses::ResponseEvent> event;
  std::string text;
  std::string tool_call_id;
  std::string tool_name;
  std::string output;
  std::string arguments = "{}";  // the call's argument object as JSON text
  std::string message_id;
  std::string content;
  uint32_t missed_message_count = 0;
  std::string error;
  bool will_retry = false;
};

// The reaction event of a react_to_party call that toggled a reaction (its answer and arguments as
// JSON text), whoever made the call; none when the answer toggled nothing.
std::optional<PartyEvent> reaction_event(const std::string& session_id, const std::string& participant_id, const std::string& agent_id,
                                         const std::string& agent_name, std::string_view output, std::string_view arguments);

// Sends the party events of one turn-loop event; `thinking_sent` and `error_reported` belong to
// one invocation (both false when it starts). A closed channel drops the events.
void map_orchestrator_event(base::Sender<PartyEvent>& event_tx, const std::string& session_id, const std::string& agent_id,
                            const std::string& agent_name, const std::string& participant_id, OrchestratorEvent event,
                            bool& thinking_sent, bool& error_reported);

}  // namespace kivo::party
