#pragma once
// Party rounds: one dispatch run per invocation, and the dispatcher that runs a session's queued
// invocations in waves (all of a wave at once, each on its own thread; the next wave after the
// slowest), feeds the follow-ups back, schedules one moderator follow-up and closes the round.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.hpp"
#include "core/db/pool.hpp"
#include "core/party/approvals.hpp"
#include "core/party/events.hpp"
#include "core/party/fanout.hpp"
#include "core/party/orchestrator.hpp"
#include "core/party/posts.hpp"
#include "core/party/seat.hpp"
#include "core/party/session.hpp"

namespace kivo::transport {
class HarnessConnections;
}
namespace kivo::mcp_server {
class AgentTokenRegistry;
}

namespace kivo::party {

struct PartyDispatcherResources {
  db::KivoDbPool pool;
  std::shared_ptr<const mcp_client::McpClientRuntimeManager> mcp_client_runtime;
  // Called once per invocation: how to start model streams, or why none can be.
  std::function<HvExpected<StreamStarter>()> inference_client;
  // Turn-loop settings besides max_turns (retry pause, injected sleep).
  Orchestrator orchestrator;
  // The longest one agent's turn may take; an expired turn is stopped and reported as failed.
  std::chrono::seconds turn_timeout{600};
  // Harness-backed agents: the connections of server harnesses, the bearer tokens their MCP
  // configuration carries, and the port of the core's MCP server, asked when a harness turn starts
  // (the server may start, stop or move after the resources are made); none: no server.
  std::shared_ptr<transport::HarnessConnections> harness_connections;
  std::shared_ptr<mcp_server::AgentTokenRegistry> agent_tokens;
  std::function<std::optional<uint16_t>()> mcp_server_port;
  // Where the party MCP server hands the shares a harness agent makes during its turn; the turn
  // subscribes its seat so each share reaches the round's stream.
  std::shared_ptr<PartyPostRelay> posts;
  // The environment a harness program gets for its turn (its stored API key); none: nothing added.
  std::function<std::map<std::string, std::string>(const std::string& harness_id)> harness_environment;
  // The workspace tools' surface, offered to every seated model agent (harness programs reach it
  // through their MCP configuration); none: not offered.
  std::shared_ptr<mcp_server::McpToolSurface> workspace;
  // Where a harness program's request for permission waits for the user's answer, and for how
  // long at most before it is refused (shorter when the program itself says it waits less).
  std::shared_ptr<ApprovalDesk> approvals = std::make_shared<ApprovalDesk>();
  std::chrono::milliseconds approval_wait{120'000};
  // The harness seats whose turn runs, shared by every copy of the resources (the party's rounds
  // and the private invocations): a seat's next turn waits for the one that runs.
  std::shared_ptr<SeatTurns> seat_turns = std::make_shared<SeatTurns>();
};

// The name a tool is offered under when another integration's tool already has its name:
// "<name>__<slug>" in the characters tool names allow, cut from the front to 64.
std::string distinct_tool_name(std::string_view name, std::string_view slug);

struct CollectedMcpTools {
  std::vector<inference::Tool> tools;
  std::map<std::string, McpToolRoute> routes;
};
HvExpected<CollectedMcpTools> collect_agent_mcp_tools(const db::KivoDbPool& pool, const mcp_client::McpClientRuntimeManager* runtime,
                                                      const std::string& agent_id);

// The turns a stop cut short, as the runs report them: who, why the program was not stopped when
// its interrupt failed, and what it may still do once stopped (a program whose interrupt leaves a
// command it started running: "<program> may finish a command it already started").
struct StoppedTurn {
  std::string agent_name;
  std::optional<std::string> failure;
  std::optional<std::string> caveat = std::nullopt;
  // The program had ended its turn when the stop came (its answer was being kept): nothing was cut.
  bool answered = false;
  // What the turn kept: the words it had streamed, in the seat's private thread, and the post it
  // had drafted whose revision did not land, in the party: the stop's line marks them with how the
  // turn ended, and the seat's own line leads to them.
  struct Kept {
    std::string participant_id, agent_id, conversation_id;
    std::optional<std::string> item_id;  // the words, none when none came
    std::optional<std::string> answers;  // the user's post the turn answered
    std::optional<std::string> draft_post = std::nullopt;
    bool operator==(const Kept&) const = default;
  };
  std::optional<Kept> kept = std::nullopt;
  bool operator==(const StoppedTurn&) const = default;
};
class StoppedTurns {
 public:
  void add(StoppedTurn turn);
  std::vector<StoppedTurn> take();

 private:
  std::mutex mu_;
  std::vector<StoppedTurn> turns_;
};

// One invocation from start to end. Never fails: failures are stored and reported as events, and
// the result is then empty. A stopped run sends nothing more once it sees the stop, and stores only
// the words its turn had streamed (a model's or a program's) and a model's post drafted for a
// revision that did not land (posted as it stood), which the report names; a run stopped
// after its turn began is reported to `stopped` (when given) once its program was interrupted, and
// without `stopped` marks its kept words itself.
std::vector<Invocation> run_dispatch(const Invocation& invocation, const std::string& session_id, const PartyDispatcherResources& resources,
                                     const StreamStarter& start_stream, const SharedSessionState& session_state,
                                     base::Sender<PartyEvent> event_tx, const PartyRoundOptions& options, std::stop_token stop,
                                     StoppedTurns* stopped = nullptr);

// Why a round ended before its turns did: the user stopped it, Kivo quit, or the user left the
// session while it ran.
enum class RoundStop { User, Quit, Left };
// The session's line for a round that was stopped, naming the turns it cut, then what a stopped
// program may still do.
std::string stopped_round_text(RoundStop cause, const std::vector<StoppedTurn>& turns);
// How a stop ended a turn, as the words it cut off say under them: "Stopped by you", "Kivo quit",
// "You left the session".
std::string cut_notice(RoundStop cause);
// The session's line for a post that waited for the next wave when the round stopped, naming it
// by its first words: "Not sent when you left the session: “…”".
std::string unsent_post_text(RoundStop cause, std::string_view post);

// One run per party seat in a wave: the first invocation of a seat runs; a later one that carries a
// gate decision the kept one lacks is deferred to the next wave; any other is dropped.
struct SplitWave {
  std::vector<Invocation> runs;
  std::vector<Invocation> deferred;
};
SplitWave split_wave(std::vector<Invocation> wave);

// The resources' stream starter, or why there is none.
HvExpected<StreamStarter> inference_starter(const PartyDispatcherResources& resources);

// A post whose turns wait for the next wave: its words, and its copies in the seats' threads (the
// invocations' messages).
struct WaitingPost {
  std::string words;
  std::vector<std::string> copies;
};

class PartyDispatcher {
 public:
  explicit PartyDispatcher(PartyDispatcherResources resources);
  // As shutdown.
  ~PartyDispatcher();
  PartyDispatcher(const PartyDispatcher&) = delete;
  PartyDispatcher& operator=(const PartyDispatcher&) = delete;

  // `moderator_seed`: the post's words, which also name it in the session's line when the round
  // stops (or Kivo quits) before the wave it waits for.
  void submit(const std::string& session_id, std::vector<Invocation> invocations, SharedSessionState state, base::Sender<PartyEvent> event_tx,
              PartyRoundOptions options, std::string moderator_seed);

  size_t session_count() const;

  // Stops the session's running wave (User) or its whole round (Left: the user left the session).
  // Every run stopped has its program interrupted or its model stream cancelled, and the line
  // naming who was stopped is stored in the session and sent as a note on the stream of the wave.
  // A User stop ends the running wave only: what was posted while it ran is the next wave, as it
  // would have been. When no wave runs, or the user left, the round ends and its streams get their
  // "round_completed". Waits at most `wait` for all of that; false when the session had no round.
  // A post made while the round stops starts the next round once it has. The first stop asked for
  // a round names its cause.
  bool stop_session(const std::string& session_id, std::chrono::milliseconds wait = std::chrono::seconds(30),
                    RoundStop cause = RoundStop::User);
  // Kivo quits: every round is stopped as by stop_session, its line saying so, and the threads are
  // joined. Nothing is taken after it: a post then only gets its line saying it was not sent.
  void shutdown();

 private:
  struct SessionQueue {
    std::deque<Invocation> queue;
    SharedSessionState state;
    base::Sender<PartyEvent> event_tx;
    std::vector<base::Sender<PartyEvent>> superseded;  // streams of earlier posts, ended after the next wave
    PartyRoundOptions options;
    std::deque<std::string> moderator_seed_messages;
    // The posts whose turns wait for the next wave: a round stopped before it says of each that it
    // was not sent.
    std::vector<WaitingPost> waiting;
    // The round's stop (shared with the runs' tokens), and the posts made while it stops: they
    // become the session's next round.
    std::stop_source stop;
    RoundStop stop_cause = RoundStop::User;
    // The wave running (its serial, never 0) and its own stop; `wave_ended` is the serial of the
    // last wave whose runs are over (or, stopped, whose stop was handled).
    uint64_t wave = 0;
    uint64_t wave_ended = 0;
    std::stop_source wave_stop;
    std::unique_ptr<SessionQueue> next;
  };
  struct Wave {
    std::vector<Invocation> invocations;
    SharedSessionState state;
    base::Sender<PartyEvent> event_tx;
    PartyRoundOptions options;
    uint64_t serial = 0;
    std::stop_source stop;
  };

  void enqueue(const std::string& session_id, std::vector<Invocation> invocations, bool front = false);
  std::optional<Wave> dequeue_wave(const std::string& session_id);
  std::optional<base::Sender<PartyEvent>> close_if_empty(const std::string& session_id);
  std::vector<std::string> drain_moderator_seed_messages(const std::string& session_id);
  void drain_session(const std::string& session_id, std::stop_token quit);
  // One round of the session, until its queue is empty and the round closed, or it is stopped.
  void run_round(const std::string& session_id, std::stop_token stop, StoppedTurns& stopped);
  // The line of a wave the user stopped, on its stream; with nothing queued the round closes.
  // True when the round goes on: with what was posted meanwhile, or to the end its own stop gives it.
  bool finish_stopped_wave(const std::string& session_id, const Wave& wave, const std::vector<StoppedTurn>& turns);
  // The wave's runs are over: false when the user stopped it; else the wave has ended, and a stop
  // from now on stops the round, with the follow-ups the wave leaves.
  bool close_wave(const std::string& session_id, const Wave& wave);
  // After a stopped round: the line and the streams' ends; true when a post made meanwhile is the
  // next round.
  bool finish_stopped_round(const std::string& session_id, const std::stop_source& round, RoundStop cause,
                            const std::vector<StoppedTurn>& turns);
  static void add_posts(SessionQueue& q, std::vector<Invocation> invocations, base::Sender<PartyEvent> event_tx, PartyRoundOptions options,
                        std::string moderator_seed);

  PartyDispatcherResources resources_;
  mutable std::mutex mu_;
  std::map<std::string, SessionQueue> sessions_;
  std::condition_variable ended_;  // a session's entry went
  std::stop_source stop_;
  std::vector<std::jthread> drains_;  // guarded by mu_
  uint64_t waves_ = 0;                // guarded by mu_: the last wave's serial
};

}  // namespace kivo::party
