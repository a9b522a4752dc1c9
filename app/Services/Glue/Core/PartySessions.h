#pragma once
// Party sessions and who sits in them: a session is a party conversation, its agents are its
// participants ("participant" seats, and one "moderator").
#include <optional>
#include <string>

namespace kivo::GlueService {

// A new session's id; none on failure, with "[GlueService] glue_party_create_session failed: <error>".
std::optional<std::string> partyCreateSession();
// Seat, unseat, or make moderator (the previous moderator loses the role). False on any refusal,
// silently: the reason is the calling thread's last error.
bool partySeatAgent(const std::string& sessionId, const std::string& agentId);
bool partyUnseatAgent(const std::string& sessionId, const std::string& agentId);
bool partySetModerator(const std::string& sessionId, const std::string& agentId);

}  // namespace kivo::GlueService
