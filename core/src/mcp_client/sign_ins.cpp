/*
 * Records which sign-ins are waiting, by key, and announces changes to the application. A step
 * calls begin and gets a stop token, may update its text with show, and finishes with end; the
 * token proves that the entry is still its own. State changes under mu_, while events fire after
 * its release, ordered by tickets that take_turn hands out and Turn serves one by one. Failed
 * renewals are kept in a map of their own, which cancelling and closing leave alone.
 */
#include "core/mcp_client/sign_ins.hpp"

#include <fmt/core.h>

#include <vector>

#include <nlohmann/json.hpp>

#include "core/events/events.hpp"

namespace kivo::mcp_client {

std::string PendingSignIn::prompt() const {
  switch (step) {
    case SignInStep::LookUp: return fmt::format("Looking up how to sign in to {}", server);
    case SignInStep::Register: return fmt::format("Registering Kivo with {}", server);
    // Leaves the switch for the shared return below, which also covers a value outside the
    // enumerators.
    case SignInStep::Browser: break;
    case SignInStep::Token: return fmt::format("Finishing the sign-in to {}", server);
    case SignInStep::Renew: return fmt::format("Renewing the sign-in to {}", server);
  }
  return fmt::format("Finish signing in to {} in your browser", server);
}

namespace {
const char* step_name(SignInStep step) {
  switch (step) {
    case SignInStep::LookUp: return "look_up";
    case SignInStep::Register: return "register";
    case SignInStep::Browser: break;
    case SignInStep::Token: return "token";
    case SignInStep::Renew: return "renew";
  }
  return "browser";
}
}  // namespace

std::string PendingSignIn::to_json_text() const {
  nlohmann::ordered_json j{{"server", server}, {"url", url}, {"prompt", prompt()}, {"step", step_name(step)}};
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

// The application learns of a wait where the user is (the card, a turn's line in the feed) from
// these; they fire after the board's lock is released.
void announce_started(const std::string& key, const PendingSignIn& p) {
  events::callback::fire(events::McpSignInStarted{key, p.server, p.url, p.prompt()});
}
void announce_ended(const std::string& key) { events::callback::fire(events::McpSignInEnded{key}); }

}  // namespace

// Call with mu_ held, so that ticket order equals the order of the state changes. Each ticket
// needs a Turn: one that is taken and never served would block all later announcements.
uint64_t SignInBoard::take_turn() { return next_turn_++; }

// Waits for its turn to announce; the next turn comes when it goes (whether it announced or not).
class SignInBoard::Turn {
 public:
  Turn(SignInBoard& board, uint64_t turn) : board_(board), turn_(turn) {
    std::unique_lock lk(board_.turn_mu_);
    // If begin took ticket 4 and end took 5, the thread with 5 waits here until 4 is done, so
    // "started" goes out before "ended". A thread that holds a Turn must not wait for another,
    // since its own would have to finish first.
    board_.turn_cv_.wait(lk, [&] { return board_.serving_ == turn_; });
  }
  ~Turn() {
    {
      std::lock_guard lk(board_.turn_mu_);
      ++board_.serving_;
    }
    // Wakes all waiters because they share one condition variable and only the one whose number
    // matches may go on.
    board_.turn_cv_.notify_all();
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  SignInBoard& board_;
  uint64_t turn_;
};

std::stop_token SignInBoard::begin(const std::string& key, PendingSignIn pending) {
  // A copy for the event: pending is moved into the entry, and the entry may be changed or gone
  // once the lock is released.
  const PendingSignIn shown = pending;
  std::stop_token token;
  uint64_t turn = 0;
  {
    std::lock_guard lk(mu_);
    if (closed_) {
      // Nothing is shown: the step is over as it begins.
      std::stop_source over;
      over.request_stop();
      // The token shares the stop state, so it still reports the stop after its source is
      // destroyed. No ticket was taken, so none is left unserved.
      return over.get_token();
    }
    auto [it, inserted] = entries_.try_emplace(key);
    // A new step under the same key stops the earlier one. The replaced stop source gives the
    // entry a different token, so the earlier step's later show or end no longer matches.
    if (!inserted) it->second.stop.request_stop();
    it->second = Entry{std::move(pending), std::stop_source()};
    token = it->second.stop.get_token();
    turn = take_turn();
  }
  Turn announcing(*this, turn);
  announce_started(key, shown);
  return token;
}

void SignInBoard::end(const std::string& key, const std::stop_token& token) {
  bool ended = false;
  uint64_t turn = 0;
  {
    std::lock_guard lk(mu_);
    auto it = entries_.find(key);
    // Tokens are equal only when they share a stop state, so a step that was replaced or cancelled
    // cannot remove its successor's entry.
    if (it != entries_.end() && it->second.stop.get_token() == token) {
      entries_.erase(it);
      ended = true;
    }
    // Taken even if nothing was erased; the Turn below then waits and passes the turn on without
    // an event.
    turn = take_turn();
  }
  Turn announcing(*this, turn);
  if (ended) announce_ended(key);
}

void SignInBoard::show(const std::string& key, const std::stop_token& token, PendingSignIn pending) {
  const PendingSignIn shown = pending;
  uint64_t turn = 0;
  {
    std::lock_guard lk(mu_);
    auto it = entries_.find(key);
    // Returns before a ticket is taken, so there is nothing to serve.
    if (it == entries_.end() || it->second.stop.get_token() != token) return;
    it->second.shown = std::move(pending);
    turn = take_turn();
  }
  Turn announcing(*this, turn);
  announce_started(key, shown);
}

std::optional<PendingSignIn> SignInBoard::pending(const std::string& key) const {
  std::lock_guard lk(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second.shown;
}

bool SignInBoard::cancel(const std::string& key) {
  uint64_t turn = 0;
  {
    std::lock_guard lk(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    it->second.stop.request_stop();
    // Erased here, so the stopped step's own end finds no match and "ended" is not announced
    // twice.
    entries_.erase(it);
    turn = take_turn();
  }
  Turn announcing(*this, turn);
  announce_ended(key);
  return true;
}

void SignInBoard::note_renewal(const std::string& key, std::optional<std::string> failure) {
  uint64_t turn = 0;
  {
    std::lock_guard lk(mu_);
    auto it = renewal_failures_.find(key);
    // No failure means the renewal worked. Reporting "x" twice announces once; a following success
    // erases the entry and announces, and a second success changes nothing.
    const bool same = failure ? it != renewal_failures_.end() && it->second == *failure : it == renewal_failures_.end();
    if (same) return;
    if (failure) renewal_failures_[key] = std::move(*failure);
    else renewal_failures_.erase(it);
    turn = take_turn();
  }
  Turn announcing(*this, turn);
  announce_ended(key);
}

std::optional<std::string> SignInBoard::renewal_failure(const std::string& key) const {
  std::lock_guard lk(mu_);
  auto it = renewal_failures_.find(key);
  if (it == renewal_failures_.end()) return std::nullopt;
  return it->second;
}

void SignInBoard::close() {
  {
    std::lock_guard lk(mu_);
    // Set before cancelling: a begin that got in earlier is cancelled below, and a later one gets
    // a stopped token.
    closed_ = true;
  }
  cancel_all();
}

void SignInBoard::cancel_all() {
  std::vector<std::string> ended;
  uint64_t turn = 0;
  {
    std::lock_guard lk(mu_);
    for (auto& [key, e] : entries_) {
      e.stop.request_stop();
      ended.push_back(key);
    }
    entries_.clear();
    // One ticket covers the whole batch, so no other announcement falls between these.
    turn = take_turn();
  }
  Turn announcing(*this, turn);
  for (const auto& key : ended) announce_ended(key);
}

}  // namespace kivo::mcp_client
