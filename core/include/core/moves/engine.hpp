#pragma once
// The moves engine: resolving a move, running its callbacks, and running one block's callback.
//
// Resolution writes the move, fires `move_resolved` and hands the planned callbacks to the engine's
// runner, which runs them one after another in the background. What runs depends on who resolves:
// an agent (the `kivo_make_move` tool) runs only graph callbacks and compositions of them; every
// other callback waits until the user resolves the move or runs the block's callback through the
// application. Each callback runs at most once per (move, block, answer): a success is recorded on
// the move itself (see resolution.hpp), and a recorded pair is never run again, across resolutions
// and restarts. A composition records each child's success too: a run after a failure goes on at
// the step that failed and never runs a child that succeeded for the same answer again while its
// step still holds that child (a step whose child changed or is gone runs again); another answer
// runs every child afresh.
//
// Background runs belong to the runner; `stop()` (also run by the destructor) cancels them through
// their stop tokens (requests and children are dropped) and waits for them.
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "core/moves/callback_definition.hpp"
#include "core/moves/callback_run.hpp"
#include "core/moves/resolution.hpp"

namespace vinrow {
class SharedGraph;
}

namespace kivo::moves {

// Who resolves a move or runs a block's callback.
enum class Resolver : uint8_t { Agent, User };

// How one kind of callback runs: the invocation (its definition, move, block, answer) and the run's
// context; an outcome or an error text. It blocks until done, the time limit, or the context's stop.
using VariantRunner = std::function<CallbackRunResult(const CallbackInvocation&, const CallbackRunContext&)>;

// The runners of the kinds that act outside the graph. The engine runs http, graph and compose itself.
struct CallbackVariants {
  VariantRunner cli, launch, shell, party, python;
  // The core's runners of these five kinds.
  static CallbackVariants standard();
};

// Whether an agent's resolution may run the callback: graph callbacks and compositions of them.
bool runs_only_graph_operations(const CallbackDefinition& callback);

// The largest response body an http callback accepts.
inline constexpr uint64_t kHttpCallbackBodyCap = 10ull << 20;

// An http callback: the method (POST when absent; GET, POST, PUT, PATCH or DELETE in any case), the
// URL, headers and body with "{value}" replaced, a time limit of timeout_seconds clamped to 1..120
// (30 when absent) over the whole exchange. The request carries the move's headers and no others
// but Host and Content-Length: a body's content type is the move's to give. Result {"status",
// "body"}, message "HTTP <METHOD> <status>".
CallbackRunResult run_http_callback(const HttpCallback& callback, std::string_view value, const CallbackRunContext& context);

// What the application is told of one block's run: {"success":true,"message":<text or null>,
// "result":<value>} or {"success":false,"error":<text>}, compact.
std::string block_callback_answer(const CallbackRunResult& result);

// Background runs that the owner stops at teardown.
class CallbackRunner {
 public:
  CallbackRunner() = default;
  CallbackRunner(const CallbackRunner&) = delete;
  CallbackRunner& operator=(const CallbackRunner&) = delete;
  ~CallbackRunner() { stop(); }

  // Starts `work` on a thread of its own, given the run's stop token; false once stopped.
  bool start(std::function<void(std::stop_token)> work);
  // Requests every run to stop, waits for them all, and refuses later starts.
  void stop();
  // Waits until no run is in progress.
  void wait_idle();
  bool stopped() const;

 private:
  // Moves the threads of finished runs out of `running_` (joined by the caller, outside the lock).
  std::vector<std::jthread> take_finished_locked();

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::map<uint64_t, std::jthread> running_;
  std::vector<uint64_t> finished_;
  uint64_t next_id_ = 0;
  bool stopped_ = false;
};

struct EngineSettings {
  CallbackPrograms programs;
  CallbackHttpSettings http = default_http();
  PythonLimits python;
  CallbackVariants variants = CallbackVariants::standard();

  // The body cap of http callbacks; private addresses as the content fetch settings allow them.
  static CallbackHttpSettings default_http(bool allow_private_addresses = false) {
    CallbackHttpSettings h;
    h.allow_private_addresses = allow_private_addresses;
    h.max_body_bytes = kHttpCallbackBodyCap;
    return h;
  }
};

struct ResolveRequest {
  std::string id;
  std::string made_by;
  std::optional<std::string> status;    // "made" when absent
  std::optional<std::string> response;  // the stored answers stay when absent
  Resolver resolver = Resolver::Agent;
  // The move's revision (move_revision) as the resolver saw it. The user must give it: a move that
  // changed since, or none given, is refused and nothing is written or run. An agent's resolution
  // runs graph callbacks only and is checked when it gives one.
  std::optional<std::string> revision;
};

struct ResolvedMove {
  std::string id;
  std::string made_by;
  std::string status;
};

class MovesEngine {
 public:
  // `db` may be empty where no party callback runs.
  MovesEngine(std::shared_ptr<vinrow::SharedGraph> graph, std::shared_ptr<const db::KivoDbPool> db,
              EngineSettings settings = {});
  ~MovesEngine();
  MovesEngine(const MovesEngine&) = delete;
  MovesEngine& operator=(const MovesEngine&) = delete;

  // Writes the resolution, fires `move_resolved` (after the graph lock is released) and starts the
  // background run of the planned callbacks. Errors: "Database lock error", "Failed to make move: {}",
  // "Move '{id}' changed since it was shown", "Move '{id}' cannot be resolved without the revision
  // that was shown".
  std::expected<ResolvedMove, std::string> resolve_move(const ResolveRequest& request);

  // Runs the callback of one block of a stored move for `value` on the calling thread, the user as
  // resolver, for the move's `revision` as the user saw it ("Move '{id}' changed since it was shown"
  // when it changed; nothing runs). A (block, answer) that already ran is not run again: the
  // outcome then says so.
  CallbackRunResult execute_block_callback(std::string_view move_id, std::string_view block_id, std::string_view value,
                                           std::string_view revision, std::stop_token stop = {});

  // Runs one invocation (no record is read or written): the kind's runner, or the engine's own
  // http, graph and compose runs.
  CallbackRunResult execute_callback_invocation(const CallbackInvocation& invocation, std::stop_token stop = {},
                                                const std::optional<std::string>& proposing_agent = std::nullopt) const;

  // Plans and runs a resolved move's callbacks one after another (what the background run does).
  void execute_deferred_callbacks(const std::string& move_id, const std::string& blocks,
                                  const std::optional<std::string>& response, const std::optional<std::string>& agent_id,
                                  Resolver resolver, std::stop_token stop);

  CallbackRunner& runner() { return runner_; }
  // Stops the background runs (teardown); later resolutions still write but run no callback.
  void stop() { runner_.stop(); }

 private:
  using Key = std::tuple<std::string, std::string, std::string>;
  // Runs one planned or requested invocation at most once: claims its key, checks the record,
  // runs, records a success. nullopt when skipped because it already ran or is running.
  std::optional<CallbackRunResult> run_once(const CallbackInvocation& invocation, const std::optional<std::string>& agent_id,
                                            std::stop_token stop);
  CallbackRunContext context_for(std::stop_token stop, const std::optional<std::string>& proposing_agent) const;
  // `ran`: the move's record, whose steps for this answer are skipped, each new success recorded;
  // none runs every child and records nothing.
  CallbackRunResult run_compose(const CallbackInvocation& invocation, const ComposeCallback& compose, std::stop_token stop,
                                const std::optional<std::string>& proposing_agent, const CallbacksRun* ran = nullptr) const;
  // Records the success of the invocation, or of its composition's child `step`; a failure to
  // record is logged.
  void record_run(const CallbackInvocation& invocation, const std::optional<CallbackStep>& step,
                  const std::optional<std::string>& message = std::nullopt) const;
  CallbackRunResult run_graph(const GraphCallback& graph, std::string_view value) const;

  std::shared_ptr<vinrow::SharedGraph> graph_;
  std::shared_ptr<const db::KivoDbPool> db_;
  EngineSettings settings_;
  std::mutex claims_mu_;
  std::set<Key> claims_;
  CallbackRunner runner_;  // last: stopped and joined first
};

}  // namespace kivo::moves
