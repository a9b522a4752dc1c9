#pragma once
// Per-agent bearer tokens. The core issues a token for an agent (optionally bound to one party
// participant) and writes it into that agent's harness MCP configuration; the server honours the
// identity headers X-Kivo-Agent-Id / X-Kivo-Participant-Id, or an identity found from the caller's
// process, only when the request carries the matching token in "Authorization: Bearer <token>".
// Only SHA-256 digests of the tokens are kept, so a memory dump or a log of the registry never
// shows a usable token.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kivo::mcp_server {

struct AgentIdentity {
  std::string agent_id;
  std::optional<std::string> participant_id;
  // Whether the token admits the workspace tools (/kivo/mcp, /kivo/sse). An agent whose workspace
  // tools are switched off gets a token without them: its program still reaches the server from
  // its shell, but its token no longer proves anything there.
  bool workspace_tools = true;
  bool operator==(const AgentIdentity&) const = default;
};

class AgentTokenRegistry {
 public:
  // A new token (256 random bits, "kvt_" and 64 hexadecimal digits) for the identity. Earlier
  // tokens of the same agent stay valid until revoked, so configurations already written keep
  // working.
  std::string issue(AgentIdentity identity);
  // The identity a token was issued for, or none for an unknown or empty token.
  std::optional<AgentIdentity> verify(std::string_view token) const;
  // Drops one token. True when it was known.
  bool revoke(std::string_view token);
  // Drops every token of an agent; returns how many there were.
  size_t revoke_agent(std::string_view agent_id);
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, AgentIdentity> by_digest_;
};

}  // namespace kivo::mcp_server
