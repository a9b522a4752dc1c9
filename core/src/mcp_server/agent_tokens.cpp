#include "core/mcp_server/agent_tokens.hpp"

#include "base/ids.hpp"

namespace kivo::mcp_server {

std::string AgentTokenRegistry::issue(AgentIdentity identity) {
  std::string token = "kvt_" + base::to_hex(base::random_bytes(32));
  std::lock_guard lock(mutex_);
  by_digest_.insert_or_assign(base::sha256_hex(token), std::move(identity));
  return token;
}

std::optional<AgentIdentity> AgentTokenRegistry::verify(std::string_view token) const {
  if (token.empty()) return std::nullopt;
  // Looking the digest up, rather than the token, keeps lookup timing unrelated to how much of a
  // guessed token matches a real one.
  const std::string digest = base::sha256_hex(token);
  std::lock_guard lock(mutex_);
  auto it = by_digest_.find(digest);
  if (it == by_digest_.end()) return std::nullopt;
  return it->second;
}

bool AgentTokenRegistry::revoke(std::string_view token) {
  const std::string digest = base::sha256_hex(token);
  std::lock_guard lock(mutex_);
  return by_digest_.erase(digest) > 0;
}

size_t AgentTokenRegistry::revoke_agent(std::string_view agent_id) {
  std::lock_guard lock(mutex_);
  return std::erase_if(by_digest_, [&](const auto& e) { return e.second.agent_id == agent_id; });
}

size_t AgentTokenRegistry::size() const {
  std::lock_guard lock(mutex_);
  return by_digest_.size();
}

}  // namespace kivo::mcp_server
