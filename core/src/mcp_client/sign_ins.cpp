#include "core/mcp_client/sign_ins.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

namespace kivo::mcp_client {

std::string PendingSignIn::prompt() const { return fmt::format("Finish signing in to {} in your browser", server); }

std::string PendingSignIn::to_json_text() const {
  nlohmann::ordered_json j{{"server", server}, {"url", url}, {"prompt", prompt()}};
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::stop_token SignInBoard::begin(const std::string& key, PendingSignIn pending) {
  std::lock_guard lk(mu_);
  auto [it, inserted] = entries_.try_emplace(key);
  if (!inserted) it->second.stop.request_stop();
  it->second = Entry{std::move(pending), std::stop_source()};
  return it->second.stop.get_token();
}

void SignInBoard::end(const std::string& key, const std::stop_token& token) {
  std::lock_guard lk(mu_);
  auto it = entries_.find(key);
  if (it != entries_.end() && it->second.stop.get_token() == token) entries_.erase(it);
}

std::optional<PendingSignIn> SignInBoard::pending(const std::string& key) const {
  std::lock_guard lk(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second.shown;
}

bool SignInBoard::cancel(const std::string& key) {
  std::lock_guard lk(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  it->second.stop.request_stop();
  entries_.erase(it);
  return true;
}

void SignInBoard::cancel_all() {
  std::lock_guard lk(mu_);
  for (auto& [key, e] : entries_) e.stop.request_stop();
  entries_.clear();
}

}  // namespace kivo::mcp_client
