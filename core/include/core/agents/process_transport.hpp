#pragma once
// The turn transport of harness programs that speak Claude Code's stream-json over their standard
// streams: one child per transport, the prompt written as one user message line, the output lines
// mapped to turn events until the result message that ends the turn: the first result at which no
// subagent of the program's runs in the background.
//
// The MCP configuration never appears on the command line (other local users could read it there):
// it goes to a 0600 file in the private per-user folder and `--mcp-config` gets the file's path.
// The child leads its own process group; `shutdown`, and destroying the transport, kill that group
// and reap the child.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/process.hpp"
#include "core/agents/transport.hpp"

namespace kivo::transport {

namespace process_detail {
// One stream-json output message to events; `turn_ended` is set by a result message. Text arriving
// as partial deltas is remembered in `saw_deltas`, so the whole assistant message that follows does
// not repeat it.
struct PromptState;
struct MapState {
  bool saw_deltas = false;
  // The reply's text so far is kept apart from the next text block the program starts (a later
  // message of the turn, the turn it takes on a subagent's report), as its own front end shows it.
  bool wrote_text = false;
  bool text_block_begins = false;
  // The subagents the program started (its `Agent` tool), by task id (the `agent_id` their
  // messages and requests carry), as named on what they ask and do: "subagent <type>".
  std::map<std::string, std::string> subagents;
  // What the program refused on its own rules in the results that did not end the turn.
  std::vector<std::string> refused;
  // The names of the tools the program called, by call id, for the results it prints later.
  std::map<std::string, std::string> tool_names;
  // The calls that started a subagent in the background (their result comes at once, while it
  // works on), with the subagent as named: their end comes with its report.
  std::map<std::string, std::string> background_calls;
  // The program's questions through `--permission-prompt-tool stdio` (none: they are not read).
  std::shared_ptr<PromptState> prompts;
};
// The questions the program asked on its output and has not had answered, and the way to its input.
struct PromptState {
  struct Asked {
    std::string tool_use_id;
    std::string input;        // the tool's input as the program gave it, compact JSON
  };
  std::mutex mu;  // the questions; never held while writing
  std::map<std::string, Asked> asked;
  std::set<std::string> answered_calls;  // tool calls whose permission the party answered
  // The subagents running in the background, by task id, with what they are doing ("subagent
  // general-purpose (Look around)"): a result while any runs does not end the turn, since they
  // ask and work on, and the program starts a turn of its own on their report.
  std::map<std::string, std::string> background;
  // Writes one line to the child's input; false when it is gone. Lines never interleave.
  bool write_line(const std::string& line);

  // Kivo's own control requests (an interrupt) and the program's answers: `ask` writes the request
  // and awaits its answer (false when it could not be written or the output is no longer read);
  // `wait_answer` gives the answer ("" for success, else the program's error), or none when none
  // came in time. The output's reader records answers and, when it stops reading, says so: a turn
  // that ended needs no answer, and it is taken as success.
  bool ask(const std::string& request_id, const std::string& line);
  std::optional<std::string> wait_answer(const std::string& request_id, std::chrono::milliseconds timeout);
  void answered(const std::string& request_id, std::string error);
  void reading_ended();
  // The child's input while it runs (-1: none); set and cleared under the writers' lock, so that
  // no write is under way when it closes.
  void set_input(int fd);

 private:
  std::mutex write_mu_;
  int input_fd_ = -1;
  std::condition_variable answer_cv_;  // with mu
  std::map<std::string, std::optional<std::string>> controls_;  // guarded by mu
  bool reading_ = true;                                          // guarded by mu
};
std::vector<TransportEvent> map_sdk_message(std::string_view line_json, MapState& state, bool& turn_ended);
}  // namespace process_detail

class ProcessTransport final : public Transport {
 public:
  explicit ProcessTransport(const db::HarnessDefinition& definition, TransportLimits limits = {});
  ~ProcessTransport() override;

  TransportResult<std::unique_ptr<EventStream>> invoke(TransportRequest request, std::stop_token stop = {}) override;
  TransportResult<void> interrupt() override;
  TransportResult<void> shutdown() override;
  TransportResult<void> answer_approval(const std::string& request_id, ApprovalDecision decision) override;
  std::vector<std::string> unfinished_work() override;

  const std::string& binary_path() const { return binary_path_; }
  // The argument list a child is started with for this request (the MCP file path in place).
  std::vector<std::string> build_args(const TransportRequest& request, const std::optional<std::filesystem::path>& mcp_file) const;
  // The child's process id while one is held.
  std::optional<int> child_pid() const;

 private:
  using Rx = base::Receiver<TransportEvent>;
  TransportResult<void> ensure_spawned(const TransportRequest& request);
  void stop_child();

  std::string binary_path_;
  std::vector<std::string> default_args_;
  TransportLimits limits_;
  std::optional<base::Process> child_;
  base::UniqueFd stdin_;
  std::optional<Rx> event_rx_;
  std::optional<base::OneShotReceiver<Rx>> event_rx_return_;
  std::vector<std::thread> readers_;
  std::optional<std::filesystem::path> mcp_file_;
  std::shared_ptr<process_detail::PromptState> prompts_ = std::make_shared<process_detail::PromptState>();
  uint64_t interrupts_ = 0;
};



}  // namespace kivo::transport
