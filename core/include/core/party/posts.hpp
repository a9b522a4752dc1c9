#pragma once
// Party tool calls a harness program makes through the party MCP server, handed to the party round
// that runs the program's turn, so they have the effects a model agent's calls have: while a turn
// runs, its seat is subscribed; each share the server stores for that seat reaches the round's
// event stream as one "message_posted" (and moves the session's newest message), each toggled
// reaction as one "reaction_added" or "reaction_removed", in the order the calls ran, and the turns
// a call prepared (agents the share addressed) become the turn's follow-ups.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/channel.hpp"
#include "core/party/events.hpp"
#include "core/party/session.hpp"
#include "core/party/tools.hpp"

namespace kivo::party {

class PartyPostRelay : public std::enable_shared_from_this<PartyPostRelay> {
 public:
  // Who listens for one seat's shares: the round's stream and session state, and the names the
  // events carry.
  struct Listener {
    base::Sender<PartyEvent> events;
    SharedSessionState session_state;
    std::string agent_id;
    std::string agent_name;
  };

  // Ends the subscription it was returned for (a later subscription of the same seat stays).
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&&) noexcept = default;
    ~Subscription();
    // Ends the subscription; the turns the seat's calls prepared while it ran, in call order.
    std::vector<Invocation> finish();

   private:
    friend class PartyPostRelay;
    std::weak_ptr<PartyPostRelay> relay_;
    std::pair<std::string, std::string> key_;
    uint64_t serial_ = 0;
  };

  // Shares of `participant_id` in the party `session_id` go to `listener` until the returned
  // subscription ends.
  [[nodiscard]] Subscription subscribe(const std::string& session_id, const std::string& participant_id, Listener listener);

  // One party tool call the server ran for the seat (`arguments`: its argument object as JSON
  // text); false when no round listens for the seat (nothing is sent or kept).
  bool publish(const std::string& session_id, const std::string& participant_id, std::string_view tool_name,
               std::string_view arguments, const PartyToolExecution& run);

 private:
  struct Entry {
    Listener listener;
    uint64_t serial = 0;
    std::vector<Invocation> follow_ups;
  };
  std::vector<Invocation> unsubscribe(const std::pair<std::string, std::string>& key, uint64_t serial);

  std::mutex mutex_;
  uint64_t next_serial_ = 0;
  std::map<std::pair<std::string, std::string>, Entry> listeners_;
};

}  // namespace kivo::party
