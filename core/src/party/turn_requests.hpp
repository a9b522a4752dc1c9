#pragma once
// The requests for permission of one harness turn. Each is answered by the standing policy at once
// when it decides; any other gets its card the moment the program asks and waits on a thread of its
// own for the user's answer (or its card's wait), while the turn reads on: two requests asked at
// once have their cards at once, each with its own wait, and neither is held behind the other.
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/agents/transport.hpp"
#include "core/party/dispatcher.hpp"

namespace kivo::party {

class TurnRequests {
 public:
  // `program_name`: the harness program as the user knows it ("OpenCode").
  TurnRequests(transport::Transport& program, std::string harness_id, std::string program_name, const PartyInvocationRequest& built,
               const PartyDispatcherResources& resources, std::string folder, db::harness::ApprovalPolicy policy,
               std::vector<db::harness::ApprovalGrant> grants, base::Sender<PartyEvent>& event_tx, std::stop_token stop);
  // Ends the waits still open (see finish).
  ~TurnRequests();
  TurnRequests(const TurnRequests&) = delete;
  TurnRequests& operator=(const TurnRequests&) = delete;

  // One request the program made: answered now, or shown and left to its waiter.
  void take(const transport::ApprovalRequested& asked);
  // The program answered one of its requests itself while its card waited: the card closes at once
  // with what the program did, and no answer of the user's to it is sent.
  void settled(const transport::ApprovalSettled& settled);
  // Stopped with the turn's stop, and once the user refused a request and stopped the turn with it:
  // what the turn's reading waits on.
  std::stop_token turn_stop() const { return turn_end_.get_token(); }
  // What the user refused when stopping the turn with it, in the words of the turn's line; none
  // while no request was refused so.
  std::optional<std::string> refused_and_stopped() const;
  // The request the user refused while others of its deny group waited, which ends the program's
  // turn (see ApprovalRequested::deny_group), in the words of the turn's line: "you denied bash:
  // touch x"; none while no such refusal was given.
  std::optional<std::string> ended_by_denial() const;
  // Ends every wait still open and waits for the answers under way: a request whose turn ended
  // before its answer is resolved as such ("stopped"), and the program is told nothing more.
  void finish();

 private:
  struct Open {
    transport::ApprovalRequested asked;
    std::vector<transport::ApprovalDecision> offered;
    bool by_grant = false;  // answered by a grant the user gave another request meanwhile
  };
  PartyEvent card(const transport::ApprovalRequested& asked, std::string key, const std::vector<transport::ApprovalDecision>& choices,
                  uint64_t wait_ms, const std::vector<std::string>& why = {}) const;
  void wait_for_answer(std::string key, std::chrono::milliseconds wait);
  // Sends the answer to the program, says it on the stream, and keeps an "allow always".
  void resolve(const std::string& key, const transport::ApprovalRequested& asked, transport::ApprovalDecision decision, const std::string& by);
  void keep_grant(const transport::ApprovalRequested& asked);

  transport::Transport& program_;
  const std::string harness_id_;
  const std::string program_name_;
  const PartyInvocationRequest& built_;
  const PartyDispatcherResources& resources_;
  const std::string folder_;
  const db::harness::ApprovalPolicy policy_;
  base::Sender<PartyEvent>& event_tx_;

  mutable std::mutex mu_;
  std::vector<db::harness::ApprovalGrant> grants_;
  std::map<std::string, Open> open_;
  std::optional<std::string> refused_;
  std::optional<std::string> ended_by_denial_;
  // Who answered each request answered so far ("user", "timeout", ...), by the program's id of it.
  std::map<std::string, std::string> answered_by_;
  // One answer reaches the program at a time: a transport's answers share its connection.
  std::mutex answering_;

  std::stop_source ending_;    // the waiters' stop
  std::stop_source turn_end_;  // the turn's reading's stop
  std::stop_callback<std::function<void()>> with_turn_;
  std::vector<std::jthread> waiters_;
};

// What a refused request wanted, as the turn's line names it: "Bash: rm -rf build", with the
// subagent that asked ("subagent Explore's Bash: …").
std::string refused_request_text(const transport::ApprovalRequested& asked);

}  // namespace kivo::party
