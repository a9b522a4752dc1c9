// The moves engine: resolution, the background runner, the at-most-once run of each callback, and
// the kinds the engine runs itself (http, graph, compose).
#include "core/moves/engine.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/text.hpp"
#include "core/events/events.hpp"
#include "core/moves/callback_http.hpp"
#include "core/moves/graph_operations.hpp"
#include "core/moves/outside_callbacks.hpp"
#include "core/moves/python_callback.hpp"
#include "core/moves/shell_callback.hpp"
#include "vinrow/graph.hpp"
#include "vinrow/shared_graph.hpp"

namespace kivo::moves {

namespace {

constexpr std::string_view kLog = "moves";
using nlohmann::ordered_json;

// Puts a line break between the lines and none at the end, so one message comes back unchanged.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

}  // namespace

// ---- Variants ----

CallbackVariants CallbackVariants::standard() {
  // Each runner takes its kind out with std::get, which throws if the callback holds another one.
  // That holds together because execute_callback_invocation picks the runner by the kind the
  // callback holds. Http, graph and compose have no entry, as the engine runs them itself.
  CallbackVariants v;
  v.cli = [](const CallbackInvocation& i, const CallbackRunContext& c) {
    return run_cli_callback(std::get<CliCallback>(i.callback.kind), i.value, c);
  };
  v.launch = [](const CallbackInvocation& i, const CallbackRunContext& c) {
    return run_launch_callback(std::get<LaunchCallback>(i.callback.kind), i.value, c);
  };
  v.shell = [](const CallbackInvocation& i, const CallbackRunContext& c) {
    return run_shell_callback(std::get<ShellCallback>(i.callback.kind), i.value, c);
  };
  v.party = [](const CallbackInvocation& i, const CallbackRunContext& c) {
    return run_party_callback(std::get<PartyCallback>(i.callback.kind), i.value, c);
  };
  v.python = [](const CallbackInvocation& i, const CallbackRunContext& c) {
    return run_python_callback(std::get<PythonCallback>(i.callback.kind), i.block_id, i.value, c);
  };
  return v;
}

// Decides what may run when an agent, not the user, resolves a move. A composition qualifies if
// each direct child is a graph callback; one that contains another composition does not, even if
// that one holds graph callbacks alone.
bool runs_only_graph_operations(const CallbackDefinition& callback) {
  if (std::holds_alternative<GraphCallback>(callback.kind)) return true;
  if (const auto* compose = std::get_if<ComposeCallback>(&callback.kind)) {
    // Without this an empty composition would pass the loop below untested and count as
    // graph-only.
    if (compose->callbacks.empty()) return false;
    for (const auto& child : compose->callbacks)
      if (!std::holds_alternative<GraphCallback>(child.kind)) return false;
    return true;
  }
  return false;
}

// ---- HTTP ----

CallbackRunResult run_http_callback(const HttpCallback& callback, std::string_view value, const CallbackRunContext& context) {
  base::http::Request request;
  request.url = substitute_placeholder(callback.url, value);
  // POST is the default. The upper-cased copy is used for the tests, for the request and in the
  // success message.
  std::string method = callback.method.value_or("POST");
  for (char& c : method)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (method != "GET" && method != "POST" && method != "PUT" && method != "PATCH" && method != "DELETE")
    return std::unexpected(fmt::format("HTTP callback method must be one of GET, POST, PUT, PATCH, DELETE (got '{}')", method));
  request.method = method;
  // The default is 30 seconds. Decoding does not check the range, so it is enforced here: 0
  // becomes 1 and 500 becomes 120.
  uint64_t seconds = callback.timeout_seconds.value_or(30);
  seconds = std::clamp<uint64_t>(seconds, 1, 120);
  // The move's headers are the request's: no content type or other header of the client's own.
  request.only_given_headers = true;
  if (callback.headers)
    for (const auto& [name, header_value] : *callback.headers)
      request.headers.push_back({name, substitute_placeholder(header_value, value)});
  // With GET or DELETE a body template is left unused rather than refused.
  if (callback.body_template && (method == "POST" || method == "PUT" || method == "PATCH"))
    request.body = substitute_placeholder(*callback.body_template, value);

  // The two error wordings below tell a request that got no usable reply from a reply whose body
  // could not be read to the end, for instance because it passed the size cap.
  auto response = send_callback_request(std::move(request), std::chrono::seconds(seconds), context.http, context.stop);
  if (!response) {
    const auto& e = response.error();
    return std::unexpected(e.reading_body ? fmt::format("Failed to read HTTP response body: {}", e.text)
                                          : fmt::format("HTTP request failed: {}", e.text));
  }
  if (response->status < 200 || response->status > 299)
    return std::unexpected(fmt::format("HTTP callback request failed with status {}: {}", response->status, response->body));
  // A 200 with body "ok" gives {"status":200,"body":"ok"} and the message "HTTP POST 200". The
  // body stays a string even when it is JSON itself.
  ordered_json result{{"status", response->status}, {"body", response->body}};
  return CallbackOutcome{fmt::format("HTTP {} {}", method, response->status), JsonText::from(result)};
}

// Success carries message and result, with the message written as null when there is none; failure
// carries error instead of both. A reader should therefore look at success first. Invalid UTF-8 is
// replaced, so text from outside cannot make the dump throw.
std::string block_callback_answer(const CallbackRunResult& result) {
  ordered_json out;
  if (result) {
    out["success"] = true;
    out["message"] = result->message ? ordered_json(*result->message) : ordered_json(nullptr);
    out["result"] = result->result.value();
  } else {
    out["success"] = false;
    out["error"] = result.error();
  }
  return out.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// ---- Runner ----

std::vector<std::jthread> CallbackRunner::take_finished_locked() {
  // The caller must hold mu_. The threads are handed back instead of being joined here, because
  // destroying a jthread waits for its end and that wait should not happen under the lock. An id
  // no longer in running_ has been taken by stop() and is skipped.
  std::vector<std::jthread> out;
  for (uint64_t id : finished_)
    if (auto it = running_.find(id); it != running_.end()) {
      out.push_back(std::move(it->second));
      running_.erase(it);
    }
  finished_.clear();
  return out;
}

// Returns false once stop() has begun, and then `work` does not run. Finished threads are
// collected on each start, so they do not pile up in a long session.
bool CallbackRunner::start(std::function<void(std::stop_token)> work) {
  // Declared outside the locked block on purpose: its destructor joins, and by then the lock has
  // been released.
  std::vector<std::jthread> finished;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    finished = take_finished_locked();
    const uint64_t id = next_id_++;
    // The thread may finish its work before emplace returns, but it needs mu_ to report that, and
    // mu_ is held here. So an id does not reach finished_ before its thread is in running_.
    running_.emplace(id, std::jthread([this, id, work = std::move(work)](std::stop_token stop) {
                       // An exception leaving a thread's function would end the whole program, so
                       // a failed run is logged and still reported as finished.
                       try {
                         work(stop);
                       } catch (const std::exception& e) {
                         base::log::error(kLog, "Background callback run failed: {}", e.what());
                       }
                       std::lock_guard done(mu_);
                       // Changed under the lock that wait_idle holds while testing its condition,
                       // so the wake-up cannot be missed.
                       finished_.push_back(id);
                       changed_.notify_all();
                     }));
  }
  return true;  // `finished` joins here, outside the lock
}

// Refuses new runs, asks the current ones to stop and waits for them. A run must not call it,
// since it would wait for its own thread.
void CallbackRunner::stop() {
  std::map<uint64_t, std::jthread> all;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    // All are asked before any is joined, so they wind down side by side and not one after the
    // other.
    for (auto& [id, t] : running_) t.request_stop();
    // Moved out so that the joins happen without the lock. A run takes mu_ as its last act;
    // joining it while holding mu_ would deadlock.
    all = std::move(running_);
    running_.clear();
  }
  all.clear();  // joins every run
  std::lock_guard lock(mu_);
  // The runs just joined have added their ids, though their threads are no longer in running_.
  // Left in place, the ids would upset the count wait_idle compares.
  finished_.clear();
  changed_.notify_all();
}

void CallbackRunner::wait_idle() {
  std::vector<std::jthread> finished;
  {
    std::unique_lock lock(mu_);
    // A finished thread stays in running_ until it is collected, so equal sizes mean that each has
    // reported: with 3 threads and 2 ids this waits, and the third id ends it. A run started in
    // the meantime prolongs the wait.
    changed_.wait(lock, [&] { return finished_.size() >= running_.size(); });
    finished = take_finished_locked();
  }
}

bool CallbackRunner::stopped() const {
  std::lock_guard lock(mu_);
  return stopped_;
}

// ---- Engine ----

MovesEngine::MovesEngine(std::shared_ptr<vinrow::SharedGraph> graph, std::shared_ptr<const db::KivoDbPool> db,
                         EngineSettings settings)
    : graph_(std::move(graph)), db_(std::move(db)), settings_(std::move(settings)) {}

// Background runs use the engine's members through `this`, so they must have ended before the
// members are destroyed.
MovesEngine::~MovesEngine() { runner_.stop(); }

// Gathers what one run needs. The database pointer is borrowed from the engine, so the context
// must not outlive it.
CallbackRunContext MovesEngine::context_for(std::stop_token stop, const std::optional<std::string>& proposing_agent) const {
  CallbackRunContext c;
  c.stop = std::move(stop);
  c.db = db_.get();
  c.proposing_agent_id = proposing_agent;
  c.programs = settings_.programs;
  c.http = settings_.http;
  c.python = settings_.python;
  // Holds its own share of the graph, so the function stays usable wherever the runner keeps it.
  // It passes on an operation's result and drops its message.
  c.graph = [graph = graph_](const JsonText& op) -> std::expected<JsonText, std::string> {
    auto r = execute_graph_operation(op, *graph);
    if (!r) return std::unexpected(r.error());
    return r->result;
  };
  return c;
}

// Picks the runner by kind and runs the callback at once. It neither claims the answer nor records
// the run; calls that need the at-most-once rule go through run_once.
CallbackRunResult MovesEngine::execute_callback_invocation(const CallbackInvocation& invocation, std::stop_token stop,
                                                           const std::optional<std::string>& proposing_agent) const {
  const auto& kind = invocation.callback.kind;
  if (const auto* http = std::get_if<HttpCallback>(&kind))
    return run_http_callback(*http, invocation.value, context_for(stop, proposing_agent));
  if (const auto* graph = std::get_if<GraphCallback>(&kind)) return run_graph(*graph, invocation.value);
  if (const auto* compose = std::get_if<ComposeCallback>(&kind)) return run_compose(invocation, *compose, stop, proposing_agent);
  // A pointer, so the chosen function is not copied. The last branch takes whatever is left, at
  // present Python; a new kind needs its own branch above it.
  const VariantRunner* runner = nullptr;
  if (std::holds_alternative<CliCallback>(kind)) runner = &settings_.variants.cli;
  else if (std::holds_alternative<LaunchCallback>(kind)) runner = &settings_.variants.launch;
  else if (std::holds_alternative<ShellCallback>(kind)) runner = &settings_.variants.shell;
  else if (std::holds_alternative<PartyCallback>(kind)) runner = &settings_.variants.party;
  else runner = &settings_.variants.python;
  // A variant can be left unset; calling an empty std::function would throw, so that becomes an
  // ordinary error here.
  if (!*runner) return std::unexpected(fmt::format("Callbacks of type '{}' are not available", invocation.callback.tag()));
  return (*runner)(invocation, context_for(stop, proposing_agent));
}

CallbackRunResult MovesEngine::run_compose(const CallbackInvocation& invocation, const ComposeCallback& compose,
                                           std::stop_token stop, const std::optional<std::string>& proposing_agent,
                                           const CallbacksRun* ran) const {
  // Runs the children in order and stops at the first failure. The messages are joined line by
  // line, and the result is that of the last child run in this call. With `ran` given, successes
  // are recorded and earlier ones skipped: if child 0 succeeds and child 1 fails, the next run for
  // the same answer begins at child 1.
  if (compose.callbacks.empty()) return std::unexpected("Compose callback requires at least one child callback");
  std::vector<std::string> messages;
  JsonText result;
  for (size_t i = 0; i < compose.callbacks.size(); ++i) {
    const CallbackDefinition& child = compose.callbacks[i];
    // Tested when the step is reached, so children before it have run by then.
    if (std::holds_alternative<ComposeCallback>(child.kind))
      return std::unexpected(fmt::format("Compose callback failed at step {} (compose): nested compose is not allowed", i));
    // A child that succeeded for this answer in an earlier run is done while the step still holds
    // it: it is not run (sent) again, and its message then is the one it gave that time. One
    // changed since (the move was updated) runs afresh.
    const std::string digest = ran ? callback_digest(child) : std::string();
    // The match covers block, value, position and content, so an unchanged child moved from step 0
    // to step 1 counts as not yet run.
    if (ran && ran->contains_step(invocation.block_id, invocation.value, i, digest)) {
      if (auto said = ran->step_message(invocation.block_id, invocation.value, i, digest)) messages.push_back(std::move(*said));
      continue;
    }
    // Everything but the callback is the parent's, so a child sees the same answer and block as
    // the composition.
    const CallbackInvocation step{child, invocation.move_id, invocation.block_id, invocation.value, invocation.mode};
    auto outcome = execute_callback_invocation(step, stop, proposing_agent);
    if (!outcome) return std::unexpected(fmt::format("Compose callback failed at step {} ({}): {}", i, child.tag(), outcome.error()));
    // Recorded before the next child starts. Were it done at the end, a later failure would lose
    // it and this child would run twice.
    if (ran) record_run(invocation, CallbackStep{invocation.block_id, invocation.value, i, digest}, outcome->message);
    if (outcome->message) messages.push_back(*outcome->message);
    result = std::move(outcome->result);
  }
  return CallbackOutcome{messages.empty() ? std::nullopt : std::optional(join_lines(messages)), std::move(result)};
}

CallbackRunResult MovesEngine::run_graph(const GraphCallback& graph, std::string_view value) const {
  // Carries out the operations in list order, one call for each, and ends at the first failure
  // with its position and name. Like an empty composition, an empty list is an error and not a
  // success that did nothing.
  if (graph.operations.empty()) return std::unexpected("Graph callback requires at least one operation");
  std::vector<std::string> messages;
  ordered_json results = ordered_json::array();
  for (size_t i = 0; i < graph.operations.size(); ++i) {
    const JsonText op = substitute_json_placeholders(graph.operations[i], value);
    // Parsed for the operation's name alone, which the error message uses; "unknown" stands in
    // when there is no string "op". The operation itself is executed from the text.
    const ordered_json parsed = op.value();
    std::string name = "unknown";
    if (parsed.is_object())
      if (auto it = parsed.find("op"); it != parsed.end() && it->is_string()) name = it->get<std::string>();
    auto outcome = execute_graph_operation(op, *graph_);
    if (!outcome) return std::unexpected(fmt::format("Graph callback failed at step {} ({}): {}", i, name, outcome.error()));
    if (outcome->message) messages.push_back(*outcome->message);
    // One result for each operation in the same order, so two operations give
    // {"operations":[first, second]}.
    results.push_back(outcome->result.value());
  }
  ordered_json result{{"operations", std::move(results)}};
  return CallbackOutcome{messages.empty() ? std::nullopt : std::optional(join_lines(messages)), JsonText::from(result)};
}

// The at-most-once gate for both the background runs and the single-block path. An empty optional
// means nothing was run, because the answer is recorded as done or another run has it; otherwise
// it holds the outcome, which may be a failure. The claim keeps two runs apart in time, and the
// record covers runs that ended earlier.
std::optional<CallbackRunResult> MovesEngine::run_once(const CallbackInvocation& invocation,
                                                       const std::optional<std::string>& agent_id, std::stop_token stop) {
  Key key{invocation.move_id, invocation.block_id, invocation.value};
  {
    // Held for the insert alone; the claim in the set, not the lock, protects the long run that
    // follows, so other answers can proceed.
    std::lock_guard lock(claims_mu_);
    if (!claims_.insert(key).second) return std::nullopt;  // another run of the same answer is in progress
  }
  // Gives the claim back on each way out, exceptions included. It refers to `key`, which is
  // declared earlier and so destroyed later.
  struct Release {
    MovesEngine* self;
    const Key& key;
    ~Release() {
      std::lock_guard lock(self->claims_mu_);
      self->claims_.erase(key);
    }
  } release{this, key};

  // The record may have changed since planning (another resolution, the single-block path).
  auto read = graph_->with([&](vinrow::Graph& g) { return read_callbacks_run(g, invocation.move_id); });
  CallbacksRun ran;
  if (read && *read) ran = std::move(**read);
  // Must come after the claim. The run before records its success and then releases, so whoever
  // gets the claim next finds the record; reading first would leave a gap between the two.
  if (ran.contains(invocation.block_id, invocation.value)) return std::nullopt;

  // A composition records each child's success as it comes, so that a run after a failure goes on
  // at the step that failed.
  const auto* compose = std::get_if<ComposeCallback>(&invocation.callback.kind);
  // A composition is run directly, not through execute_callback_invocation, which passes no record
  // and would start from the first child again.
  auto outcome = compose ? run_compose(invocation, *compose, stop, agent_id, &ran)
                         : execute_callback_invocation(invocation, stop, agent_id);
  // A failure is not recorded, so the same answer can be tried again. The claim is still held
  // while this is written.
  if (outcome) record_run(invocation, std::nullopt);
  return outcome;
}

// With a step it records one child and the message it gave; without one it records the whole
// callback, and the message is not stored. The callback has already taken effect by now, so a
// failed write is logged and does not turn the outcome into an error.
void MovesEngine::record_run(const CallbackInvocation& invocation, const std::optional<CallbackStep>& step,
                             const std::optional<std::string>& message) const {
  auto recorded = graph_->with([&](vinrow::Graph& g) {
    return step ? record_callback_step(g, invocation.move_id, invocation.block_id, invocation.value, step->step, step->digest, message)
                : record_callback_run(g, invocation.move_id, invocation.block_id, invocation.value);
  });
  // Two layers of failure: the outer one when the graph's lock could not be had, the inner one
  // when the write itself failed.
  if (!recorded)
    base::log::warn(kLog, "Callback ran but could not be recorded move_id={} block_id={} error=Graph lock poisoned",
                    invocation.move_id, invocation.block_id);
  else if (!*recorded)
    base::log::warn(kLog, "Callback ran but could not be recorded move_id={} block_id={} error={}", invocation.move_id,
                    invocation.block_id, recorded->error());
}

// Runs on the background thread. It plans from the stored blocks and the response, then runs the
// callbacks one by one; a failure is logged and the next one still runs.
void MovesEngine::execute_deferred_callbacks(const std::string& move_id, const std::string& blocks,
                                             const std::optional<std::string>& response,
                                             const std::optional<std::string>& agent_id, Resolver resolver,
                                             std::stop_token stop) {
  CallbacksRun already;
  // The graph is held just for this read, as callbacks use it themselves while they run.
  if (auto ran = graph_->with([&](vinrow::Graph& g) { return read_callbacks_run(g, move_id); }); ran && *ran) already = **ran;
  auto plan = collect_resolution_callback_invocations(move_id, blocks,
                                                      response ? std::optional<std::string_view>(*response) : std::nullopt, already);
  if (!plan) {
    base::log::error(kLog, "Move resolved but callback planning failed move_id={} error={}", move_id, plan.error());
    return;
  }
  for (const CallbackInvocation& invocation : *plan) {
    // Checked between callbacks; one already running gets the token and has to watch it itself.
    if (stop.stop_requested()) return;
    // A skipped callback is not recorded, so it is still open when the user resolves the move.
    if (resolver == Resolver::Agent && !runs_only_graph_operations(invocation.callback)) {
      base::log::info(kLog, "Skipping {} callback until the user resolves the move move_id={} block_id={}",
                      invocation.callback.tag(), move_id, invocation.block_id);
      continue;
    }
    // `already` is a snapshot from before the first callback, so run_once looks again. An empty
    // answer from it is no error and is not logged.
    auto outcome = run_once(invocation, agent_id, stop);
    if (outcome && !*outcome) base::log::error(kLog, "Deferred move callback execution failed error={}", outcome->error());
  }
}

// Stores the resolution and returns without waiting for the callbacks, whose failures therefore
// appear in the log and not in this result.
std::expected<ResolvedMove, std::string> MovesEngine::resolve_move(const ResolveRequest& request) {
  const std::string status = request.status.value_or("made");
  // Lives outside the locked block so that the stored move can be used after the lock is gone.
  std::optional<vinrow::Move> move;
  {
    auto guard = graph_->lock();
    if (!guard) return std::unexpected("Database lock error");
    // What the resolver saw must still be what is stored, checked under the same lock as the write.
    if (request.revision || request.resolver == Resolver::User) {
      // A user has to name the revision they were shown; an agent may leave it out, but if it
      // gives one, it is compared as well. A move that does not exist is not refused here and goes
      // on to make_move.
      auto shown = (*guard)->get_move(request.id);
      if (!shown) return std::unexpected(fmt::format("Failed to make move: {}", shown.error().display()));
      if (*shown) {
        if (!request.revision)
          return std::unexpected(
              fmt::format("Move '{}' cannot be resolved without the revision that was shown", request.id));
        if (move_revision((**shown).blocks) != *request.revision) return std::unexpected(move_changed_text(request.id));
      }
    }
    auto made = (*guard)->make_move(request.id, request.made_by, status,
                                    request.response ? std::optional<std::string_view>(*request.response) : std::nullopt);
    if (!made) return std::unexpected(fmt::format("Failed to make move: {}", made.error().display()));
    // Read back under the same lock, so the callbacks are planned from what was just written,
    // before another writer can change it. If this read fails the resolution stands, and no
    // callbacks are started.
    auto read = (*guard)->get_move(request.id);
    if (!read)
      base::log::warn(kLog, "Move resolved but callback planning could not read move move_id={} error={}", request.id,
                      read.error().display());
    else
      move = std::move(*read);
  }
  // Fired after the lock is released, so a listener that uses the graph does not block on it.
  events::callback::fire(events::MoveResolved{request.id, status});
  if (move) {
    const Resolver resolver = request.resolver;
    // The move goes into the lambda by value, since this call may return first. Capturing `this`
    // works because the destructor waits for the runs.
    const bool started = runner_.start([this, m = std::move(*move), resolver](std::stop_token stop) {
      execute_deferred_callbacks(m.id, m.blocks, m.response, m.agent_id, resolver, stop);
    });
    if (!started) base::log::warn(kLog, "Move resolved while the engine is stopping; its callbacks did not run move_id={}", request.id);
  }
  return ResolvedMove{request.id, request.made_by, status};
}

// Runs one block's callback on the calling thread and returns its outcome. The revision is
// required here whoever asks, so a callback changed since it was shown is not run.
CallbackRunResult MovesEngine::execute_block_callback(std::string_view move_id, std::string_view block_id,
                                                      std::string_view value, std::string_view revision,
                                                      std::stop_token stop) {
  auto read = graph_->with([&](vinrow::Graph& g) { return g.get_move(move_id); });
  // Three layers to open: the lock, the read, and whether the move exists. Each has its own error
  // text.
  if (!read) return std::unexpected("Database lock error");
  if (!*read) return std::unexpected(fmt::format("Failed to read move: {}", read->error().display()));
  if (!**read) return std::unexpected(fmt::format("Move '{}' not found", move_id));
  // Refers into `read`, which lives until the end of the function.
  const vinrow::Move& move = ***read;
  if (move_revision(move.blocks) != revision) return std::unexpected(move_changed_text(move_id));
  auto invocation = build_single_callback_invocation(move_id, move.blocks, block_id, value);
  if (!invocation) return std::unexpected(invocation.error());
  auto outcome = run_once(*invocation, move.agent_id, stop);
  // Empty covers both a recorded run and one still in progress. It is answered as a success, so a
  // repeated click on the same answer shows no error.
  if (!outcome) return CallbackOutcome{"Callback already ran for this answer", JsonText{}};
  return std::move(*outcome);
}

}  // namespace kivo::moves
