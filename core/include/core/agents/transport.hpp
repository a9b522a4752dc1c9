#pragma once
// The turn transport of a harness-backed agent: one party turn handed to an outside coding-agent
// program and its answer turned into a stream of events. Party orchestration builds a transport per
// turn (`create_for_harness`), invokes it once with the rendered prompt, reads the stream to its
// end (the TextDelta texts are the reply) and shuts the transport down.
//
// Operations are blocking and each needs exclusive access to its transport. The stream returned by
// `invoke` is independent of the transport (another thread may read it while the transport is
// interrupted or shut down); when it ends or is destroyed it hands its event source back, and the
// next `invoke` waits (bounded) for that hand-back. Every wait takes a time limit and a stop token.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "core/db/records.hpp"
#include "core/inference/types.hpp"

namespace kivo::transport {

struct TransportRequest {
  std::string prompt;
  // For a program that tells at each turn whether it holds the seat's earlier turns (see
  // Transport::tells_what_it_holds): the prompt of only what came since the seat's last turn it
  // took, sent instead of `prompt` when it does. None when Kivo knows of no such turn. It leaves the
  // instructions out: the program holds the copy an earlier turn carried, unless it may have let it
  // go (it keeps its recent messages only), when `instructions` goes before it.
  std::optional<std::string> prompt_since_last_turn;
  // The instructions section of `prompt` ("System instructions:\n..."), and where the program got
  // it last: its count of the seat's messages when that turn began (see HeldTurn); none: unknown.
  std::optional<std::string> instructions;
  std::optional<uint64_t> instructions_at;
  // The seat's model as its provider names it, and that provider's id (Kivo's provider ids are
  // the ones the programs use: "anthropic", "openai", ...).
  std::optional<std::string> model;
  std::optional<std::string> model_provider;
  std::optional<std::string> participant_id;
  // The party session's working folder: where the program works (its current directory, its
  // thread's or session's folder).
  std::optional<std::string> working_directory;
  std::optional<std::string> input_format;
  std::vector<std::string> allowed_tools;
  // The MCP server configuration document for the harness, as JSON text.
  std::optional<std::string> mcp_config;
  // Added to the environment of a program the transport starts (the API key the person stored
  // for it, under the variable the program reads).
  std::map<std::string, std::string> environment;
};

struct TransportStats {
  std::optional<uint64_t> input_tokens;
  std::optional<uint64_t> output_tokens;
  std::optional<uint64_t> duration_ms;
  std::optional<double> cost_usd;
  bool operator==(const TransportStats&) const = default;
};

struct TextDelta {
  std::string text;
  bool operator==(const TextDelta&) const = default;
};
// What a request would do, as the standing policy reads it. Only Edit and Read (the programs'
// file tools, by name) may be allowed by the working folder; a command reaches anywhere, and
// anything else (a fetch, a sub-agent, an MCP tool, more access) is asked.
enum class ApprovalKind : uint8_t { Other, Command, Edit, Read };

struct ToolCallStarted {
  std::string tool_name;
  std::string tool_call_id;
  std::optional<std::string> input;  // compact JSON text; absent when the harness gave none
  // What the call works on, as the program's own front end names it: the command it runs, the file
  // it reads or edits, the address it fetches, the pattern it looks for, the task it gives a
  // subagent; and what kind of work that is. None when the program names nothing.
  std::optional<std::string> target = std::nullopt;
  ApprovalKind kind = ApprovalKind::Other;
  // The program's subagent that makes the call, as named ("subagent Explore"); none: the program.
  std::optional<std::string> subagent = std::nullopt;
  // The command runs inside the program's own sandbox (it was not let out of it).
  bool sandboxed = false;
  // The program asked to run the command outside its sandbox and was let: it runs with the user's
  // own rights.
  bool outside_sandbox = false;
  bool operator==(const ToolCallStarted&) const = default;
};
struct ToolCallCompleted {
  std::string tool_name;
  std::string tool_call_id;
  std::string output;
  // The program reports the call as failed (an error, a command that exited with a failure).
  bool failed = false;
  // The call started the subagent named here in the background: it works on after this result,
  // and its end comes as a second completion of the call, `background_ended`.
  std::optional<std::string> in_background = std::nullopt;
  bool background_ended = false;
  bool operator==(const ToolCallCompleted&) const = default;
};
// What the user may answer a program that asks before it acts: allow this once; allow it and keep
// the grant for this working folder; refuse it and let the program go on; refuse it and end the
// program's turn; allow it and let the program add its own rule for requests like it (`rule`).
enum class ApprovalDecision : uint8_t { AllowOnce, AllowAlways, Deny, DenyAndStop, AllowRule };

struct ApprovalRequested {
  std::string tool_name;
  std::string description;
  // The transport's own id for this request; `Transport::answer_approval` takes it back. Empty
  // when the program takes no answer (the request is only shown, answered by `decided` if given).
  std::string request_id;
  // What the program offers, in its order (empty: allow once and deny).
  std::vector<ApprovalDecision> choices;
  std::optional<std::string> command;  // the command it wants to run
  std::optional<std::string> path;     // the file or folder it wants to reach (the first, when several)
  std::optional<std::string> reason;   // the program's own explanation
  // How long the program itself waits before it gives up on an answer, when it says.
  std::optional<std::chrono::milliseconds> program_timeout;
  ApprovalKind kind = ApprovalKind::Other;
  // The further paths it touches beyond `path` (a change to several files).
  std::vector<std::string> other_paths;
  // Where the program itself says the path really leads (a link's target).
  std::optional<std::string> real_path;
  std::optional<std::string> host;  // the host it wants to reach
  std::optional<std::string> diff;  // the change it wants to make, as a unified diff
  std::optional<std::string> rule;  // what AllowRule adds to the program's own rules
  // Decisions the program offers that Kivo cannot give, in the program's own words.
  std::vector<std::string> unexpressed;
  // The program's own answer to a request it did not ask (it allowed it itself): only shown, as
  // answered by the program.
  std::optional<ApprovalDecision> decided;
  // The program's subagent that asks, as named ("subagent Explore"); none: the program itself.
  std::optional<std::string> subagent = std::nullopt;
  // The call the request is for, by the id its ToolCallStarted carries; none when the program
  // names none.
  std::optional<std::string> tool_call_id = std::nullopt;
  // The request is to run a command outside the program's own sandbox: allowed, it runs with the
  // user's rights.
  bool outside_sandbox = false;
  // What the rule of AllowRule covers, in the user's words, where it is less than the command
  // asked for ("commands starting with git add -A: not git commit -m x of this command line, ...").
  std::optional<std::string> rule_covers = std::nullopt;
  // The program ends its turn when one request of this group is refused while another of it waits
  // (OpenCode rejects the others itself, and its loop stops on their rejection): the group.
  std::optional<std::string> deny_group = std::nullopt;
  bool operator==(const ApprovalRequested&) const = default;
};
// The program answered one of its requests itself while it waited for Kivo's answer (OpenCode
// rejects a session's other waiting requests when one is rejected; Codex resolves or clears one): it
// takes no answer to it any more. `request_id` as its ApprovalRequested carried it; `decision`: the program's answer, where it
// says; `along_with`: the request Kivo refused whose refusal took this one with it.
struct ApprovalSettled {
  std::string request_id;
  std::optional<ApprovalDecision> decision;
  std::optional<std::string> along_with;
  bool operator==(const ApprovalSettled&) const = default;
};
struct FileEdit {
  std::string path;
  std::optional<std::string> description;
  bool operator==(const FileEdit&) const = default;
};
struct ReasoningContent {
  std::string text;
  bool operator==(const ReasoningContent&) const = default;
};
struct Error {
  std::string message;
  bool recoverable = false;
  // The program reports the failure and tries again itself: the turn goes on.
  bool will_retry = false;
  bool operator==(const Error&) const = default;
};
struct Completed {
  std::optional<TransportStats> stats;
  // What the program refused to do on its own rules in this turn, in its words (one line each).
  std::vector<std::string> refused;
  bool operator==(const Completed&) const = default;
};

using TransportEvent =
    std::variant<TextDelta, ToolCallStarted, ToolCallCompleted, ApprovalRequested, ApprovalSettled, FileEdit, ReasoningContent, Error, Completed>;

inline bool is_terminal(const TransportEvent& e) {
  if (const auto* error = std::get_if<Error>(&e)) return !error->will_retry;
  return std::holds_alternative<Completed>(e);
}

struct TransportError {
  enum class Kind : uint8_t { Halvory, Runtime };
  Kind kind = Kind::Runtime;
  std::string message;
};

template <class T>
using TransportResult = std::expected<T, TransportError>;

inline std::unexpected<TransportError> transport_fail(std::string message) {
  return std::unexpected(TransportError{TransportError::Kind::Runtime, std::move(message)});
}

using Millis = std::chrono::milliseconds;

// What a program that tells what it holds keeps of the last turn it was sent.
struct HeldTurn {
  // It keeps the turn's messages though the turn may not have completed: it began the turn (and
  // stores what it was sent when the turn fails), or the turn was stopped or ran out of time after
  // it was sent (it stores it as interrupted). Not so for a refusal before the turn began.
  bool held = false;
  // When the turn carried the instructions: the program's count of the seat's messages as it began.
  std::optional<uint64_t> instructions_at;
};

// Limits of the waits inside the transports.
struct TransportLimits {
  Millis hand_back{60'000};     // the previous stream handing its source back
  Millis acknowledgement{30'000};  // an answer to a request sent to a harness server
  Millis http_request{30'000};  // one HTTP exchange (the event stream itself has no total limit)
};

// The events of one turn. `next` answers the next event, none once the stream has ended, or
// Timeout / Stopped when the wait was cut short (the stream stays usable).
class EventStream {
 public:
  virtual ~EventStream() = default;
  virtual std::expected<std::optional<TransportEvent>, base::RecvError> next(Millis timeout, std::stop_token stop = {}) = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual TransportResult<std::unique_ptr<EventStream>> invoke(TransportRequest request, std::stop_token stop = {}) = 0;
  virtual TransportResult<void> interrupt() = 0;
  virtual TransportResult<void> shutdown() = 0;
  // Answers a request the current stream reported. Called from another thread than the one
  // reading the stream, while the turn runs.
  virtual TransportResult<void> answer_approval(const std::string& request_id, ApprovalDecision decision) {
    (void)request_id;
    (void)decision;
    return transport_fail("This program takes no answer to its requests");
  }
  // Whether the program keeps a seat's conversation from one turn to the next by itself; one that
  // does not is sent the whole of what Kivo holds for the seat each turn.
  virtual bool keeps_conversation() { return true; }
  // Whether the program says, as a turn starts, whether it still holds the seat's conversation
  // (a session it resumed, or one it lost or never had): `prompt` is then the whole of what Kivo
  // holds for the seat, and `prompt_since_last_turn` what it does not hold, and the program's
  // transport sends the one that fits.
  virtual bool tells_what_it_holds() { return false; }
  // What the program keeps of the last turn `invoke` sent (see HeldTurn); nothing by default.
  virtual HeldTurn last_turn_held() { return {}; }
  // Makes the program forget the seat's conversation, so the next turn sends the whole of what
  // Kivo then holds (for a message deleted in Kivo that the program holds). A program that keeps
  // nothing between turns has nothing to forget.
  virtual TransportResult<void> forget_conversation(const std::optional<std::string>& participant_id) {
    (void)participant_id;
    return {};
  }
  // Whether an interrupt that succeeded also ends a command the program had started; one that
  // lets such a command run on is named when a stop cuts its turn.
  virtual bool interrupt_ends_commands() { return true; }
  // What of the program's work still runs beside its turn (a subagent in the background), in
  // words for the line of a turn cut short: a shutdown ends it.
  virtual std::vector<std::string> unfinished_work() { return {}; }
  // Whether the server the turn ran on is one Kivo launched and has ended since (Kivo quits): the
  // turn ended with it, and whatever the program ran there.
  virtual bool server_ended_by_kivo() { return false; }
};

class HarnessConnections;  // the shared harness manager, see harness_link.hpp

// Picks the transport by the definition's transport text ("process", "websocket", "opencode",
// "gateway-api", "zeroclaw-gateway"); anything else fails with "unknown transport type: {}".
TransportResult<std::unique_ptr<Transport>> create_for_harness(const db::HarnessDefinition& definition,
                                                               std::shared_ptr<HarnessConnections> manager);

std::string render_harness_content_block(const inference::ContentBlock& block);
std::string render_harness_prompt(const inference::InferenceRequest& request);
// The prompt's instructions section ("System instructions:\n<system>"); none without a system text.
std::optional<std::string> render_harness_instructions(const inference::InferenceRequest& request);

// Reads a whole stream: the concatenated TextDelta texts, or the message of its Error event (or of
// a wait that ran out).
std::expected<std::string, std::string> collect_reply(EventStream& stream, Millis per_event, std::stop_token stop = {});

}  // namespace kivo::transport
