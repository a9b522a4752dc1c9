#pragma once
// What one party session remembers between the turn loops of its agents: the newest party
// message and, per agent, the newest one that agent has seen. A share drafted while others posted
// is held back and the agent is shown what it missed (the catch-up).
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/db/party/records.hpp"
#include "core/db/pool.hpp"
#include "core/error.hpp"

namespace kivo::party {

struct AgentInvocationState {
  std::string started_at;  // RFC 3339, UTC
  std::optional<std::string> baseline_party_message_id;
  std::string debug_string() const;
};

struct PartySessionState {
  std::string party_conversation_id;
  std::optional<std::string> latest_party_message_id;
  std::map<std::string, AgentInvocationState> agent_invocations;

  void set_latest_party_message_id(std::optional<std::string> id) { latest_party_message_id = std::move(id); }
  void start_agent_invocation(const std::string& agent_id);
  bool needs_catch_up(const std::string& agent_id) const;
  std::optional<std::string> agent_baseline_message_id(const std::string& agent_id) const;
  void mark_message_posted(const std::string& agent_id, const std::string& message_id);
  void mark_agent_seen_latest(const std::string& agent_id);
  std::string debug_string() const;
};

inline constexpr const char* kSessionStatePoisoned = "Session state lock poisoned";

// The state behind its mutex, shared by the session's queue and every turn loop of the session.
// A holder that throws while holding the lock poisons it for the rest of the state's life.
class SessionStateCell {
 public:
  explicit SessionStateCell(PartySessionState state) : state_(std::move(state)) {}

  // Runs `f(state)` under the lock; the poisoned text when the lock is poisoned.
  template <class F>
  auto with(F&& f) -> std::expected<decltype(f(std::declval<PartySessionState&>())), std::string> {
    std::lock_guard lk(mu_);
    if (poisoned_) return std::unexpected(std::string(kSessionStatePoisoned));
    try {
      if constexpr (std::is_void_v<decltype(f(state_))>) {
        f(state_);
        return {};
      } else {
        return f(state_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }
  void poison_for_test() {
    std::lock_guard lk(mu_);
    poisoned_ = true;
  }

 private:
  std::mutex mu_;
  bool poisoned_ = false;
  PartySessionState state_;
};

using SharedSessionState = std::shared_ptr<SessionStateCell>;

inline SharedSessionState shared(PartySessionState state) { return std::make_shared<SessionStateCell>(std::move(state)); }

HvExpected<std::optional<std::string>> load_latest_party_message_id(db::KivoDb& db, const std::string& session_id);
HvExpected<std::vector<db::party::Item>> load_party_messages_since(db::KivoDb& db, const std::string& session_id,
                                                                  const std::optional<std::string>& since, uint32_t limit);
HvExpected<SharedSessionState> session_state_from_db(db::KivoDb& db, const std::string& session_id);

}  // namespace kivo::party
