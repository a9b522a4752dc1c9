#pragma once
// Shares a harness program makes through the party MCP server, handed to the party round that
// runs the program's turn: while a turn runs, its seat is subscribed, and each share the server
// stores for that seat reaches the round's event stream as one "message_posted", in the order the
// shares were stored, and moves the session's newest message as a model agent's share does.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/channel.hpp"
#include "core/party/events.hpp"
#include "core/party/session.hpp"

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

   private:
    friend class PartyPostRelay;
    std::weak_ptr<PartyPostRelay> relay_;
    std::pair<std::string, std::string> key_;
    uint64_t serial_ = 0;
  };

  // Shares of `participant_id` in the party `session_id` go to `listener` until the returned
  // subscription ends.
  [[nodiscard]] Subscription subscribe(const std::string& session_id, const std::string& participant_id, Listener listener);

  // One stored share; false when no round listens for the seat (nothing is sent).
  bool publish(const std::string& session_id, const std::string& participant_id, const std::string& message_id,
               const std::string& content);

 private:
  struct Entry {
    Listener listener;
    uint64_t serial = 0;
  };
  void unsubscribe(const std::pair<std::string, std::string>& key, uint64_t serial);

  std::mutex mutex_;
  uint64_t next_serial_ = 0;
  std::map<std::pair<std::string, std::string>, Entry> listeners_;
};

}  // namespace kivo::party
