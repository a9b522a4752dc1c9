#pragma once
// The turn transports that run over a harness's long-lived WebSocket connection, through the
// harness manager: Codex app-server threads ("thread/start", "turn/start") and OpenClaw gateway runs
// ("agent" requests). The connection's reader routes each incoming message to the channel
// registered under its thread or run key; a transport registers a placeholder key until the
// harness names the thread or run.
//
// Several transports share one connection, so request ids and placeholder keys come from one
// process-wide counter (never two alike on a connection), and a bootstrap takes its thread or run id
// only from the answer to its own request. A stream whose channel closes before the turn's terminal
// event (the socket dropped) yields an Error.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/agents/harness_link.hpp"
#include "core/agents/transport.hpp"

namespace kivo::transport {

// The next id of the process-wide sequence (never 0).
uint64_t next_request_id();

namespace ws_detail {
// A command as Codex's own front end shows it: the script of the login shell it wraps each command
// in (`/bin/bash -lc 'ls -a'` shows as `ls -a`), any other command as it stands.
std::string shown_command(const std::string& command);
// A shell script's commands as Codex reads them to judge them against its rules: each command's
// words, when the script is only plain commands (words, and strings without expansions) joined by
// "&&", "||", ";", "|" or line ends; none for anything else (a redirection, a variable, a
// substitution, a subshell), which Codex judges as the one command that runs the script.
std::optional<std::vector<std::vector<std::string>>> plain_commands(std::string_view script);
// What rules allowing `prefixes` leave of `command` (as Codex gives it): the commands of its script
// that start with none of them, as a shell shows them; none when they cover all of it.
std::vector<std::string> left_by_rule(const std::string& command, const std::vector<std::vector<std::string>>& prefixes);
// What one Codex thread's stream keeps between its messages: the server requests that wait for the
// user's answer, the paths of the file changes it announced, its turn id and its last token usage.
// `map` runs on the thread reading the stream, `answer` on another.
class CodexRequests {
 public:
  CodexRequests(std::string harness_id, std::shared_ptr<HarnessConnections> manager)
      : harness_id_(std::move(harness_id)), manager_(std::move(manager)) {}
  // One message to an event, with what earlier messages said; a server request Kivo does not answer
  // for the user is refused at once, so that the program never waits on it.
  std::optional<TransportEvent> map(const Json& message);
  // An event the last message gave after the one `map` returned, taken once: a command Codex
  // announced as it asked to run it outside its sandbox is named again, as running outside it.
  std::optional<TransportEvent> next_queued();
  TransportResult<void> answer(const std::string& request_id, ApprovalDecision decision);
  std::optional<std::string> turn_id() const;
  void set_turn_id(std::string id);
  // Whether the thread's commands run in Codex's own sandbox (its thread/start answer said so).
  void set_sandboxed(bool sandboxed);

 private:
  struct Pending;
  // A file change item as it started: every path it touches, and its diff.
  struct FileChange {
    std::vector<std::string> paths;
    std::string diff;
  };
  // The change of a file change item's `changes`; none when the item has no list of them.
  static std::optional<FileChange> change_of(const Json& item);
  static void describe_change(ApprovalRequested& asked, const std::optional<FileChange>& change, const std::optional<std::string>& root);
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Pending>> pending_;
  std::map<std::string, FileChange> file_changes_;
  // The file change items Codex asked about, until they complete; the commands it asked to run.
  std::set<std::string> asked_commands_;
  std::set<std::string> asked_changes_;
  // The commands announced as running in the sandbox, until they complete: Codex may ask to run
  // one outside it after it announced it.
  std::map<std::string, ToolCallStarted> sandboxed_starts_;
  std::deque<TransportEvent> queued_;
  bool sandboxed_ = false;
  std::optional<TransportStats> usage_;
  std::optional<std::string> turn_id_;
  std::string harness_id_;
  std::shared_ptr<HarnessConnections> manager_;
};
}  // namespace ws_detail

class CodexTransport final : public Transport {
 public:
  CodexTransport(std::string harness_id, std::shared_ptr<HarnessConnections> manager, TransportLimits limits = {});
  ~CodexTransport() override;

  TransportResult<std::unique_ptr<EventStream>> invoke(TransportRequest request, std::stop_token stop = {}) override;
  TransportResult<void> interrupt() override;
  TransportResult<void> shutdown() override;
  TransportResult<void> answer_approval(const std::string& request_id, ApprovalDecision decision) override;
  bool server_ended_by_kivo() override { return manager_ && manager_->ended_launched_server(harness_id_); }

  const std::optional<std::string>& thread_id() const { return thread_id_; }
  // The turn the last `invoke` started, as Codex named it.
  std::optional<std::string> turn_id() const;

 private:
  using Rx = base::Receiver<Json>;
  TransportResult<void> ensure_thread_started(const Json& params, std::stop_token stop);
  // Signs the server in with the turn's OPENAI_API_KEY when this process has not given it that key
  // (and waits for the answer).
  TransportResult<void> sign_in_with(const TransportRequest& request, std::stop_token stop);

  std::string harness_id_;
  std::shared_ptr<HarnessConnections> manager_;
  TransportLimits limits_;
  std::optional<std::string> thread_id_;
  bool sandboxed_ = false;  // the thread's commands run in Codex's own sandbox
  std::optional<Rx> event_rx_;
  std::optional<base::OneShotReceiver<Rx>> event_rx_return_;
  std::shared_ptr<ws_detail::CodexRequests> requests_;
};

class OpenClawTransport final : public Transport {
 public:
  static TransportResult<std::unique_ptr<OpenClawTransport>> create(const db::HarnessDefinition& definition,
                                                                    std::shared_ptr<HarnessConnections> manager,
                                                                    TransportLimits limits = {});
  ~OpenClawTransport() override;

  TransportResult<std::unique_ptr<EventStream>> invoke(TransportRequest request, std::stop_token stop = {}) override;
  TransportResult<void> interrupt() override;
  TransportResult<void> shutdown() override;

  const std::optional<std::string>& active_run_id() const { return active_run_id_; }

 private:
  using Rx = base::Receiver<Json>;
  OpenClawTransport() = default;
  TransportResult<void> clear_active_run();

  std::string harness_id_;
  std::string agent_id_ = "main";  // the gateway's default agent
  std::optional<std::string> active_session_;
  std::string instance_tag_;  // random, so idempotency keys differ across transports and restarts
  std::shared_ptr<HarnessConnections> manager_;
  TransportLimits limits_;
  std::optional<std::string> active_run_id_;
  std::optional<Rx> event_rx_;
  std::optional<base::OneShotReceiver<Rx>> event_rx_return_;
};

// The gateway session of one party seat: "agent:<agent>:kivo-<seat>" ("agent:<agent>:kivo" without
// a seat).
std::string openclaw_session_key(const std::string& agent_id, const std::optional<std::string>& participant_id);

namespace ws_detail {
// One Codex message to an event; none when it is skipped.
std::optional<TransportEvent> map_codex_message(const Json& message);
// One OpenClaw run message to an event; none when it yields nothing.
std::optional<TransportEvent> map_openclaw_message(const Json& message);
// The "thread/start" parameters of a turn: its working folder, its model, and the MCP servers of
// its configuration document as the thread's own `mcp_servers`, their tools approved (as the
// allowed tools of the other programs are), so the seat's token reaches only this thread.
Json codex_thread_start_params(const TransportRequest& request);
// The thread id a bootstrap message carries for the "thread/start" request `request_id`.
std::optional<std::string> extract_started_thread_id(const Json& message, uint64_t request_id);
}  // namespace ws_detail

}  // namespace kivo::transport
