/*
 * Opens a session in the core and changes who sits in it. The id from partyCreateSession is what
 * the three seat calls take, and these share seatCall, differing only in the core function they
 * pass.
 */
#include "Services/Glue/Core/PartySessions.h"

#include "Services/Glue/Core/GlueService.h"

namespace kivo::GlueService {

std::optional<std::string> partyCreateSession() {
  CoreString id(glue_party_create_session());
  if (!id) {
    failedCall("glue_party_create_session", Logging::Logged);
    return std::nullopt;
  }
  return id.str();
}

namespace {
bool seatCall(::HvResult (*call)(const char*, const char*), const std::string& sessionId, const std::string& agentId) {
  // An error result becomes false, and the function name can stay empty because Silent asks for no
  // line.
  return statusCall("", Logging::Silent, [&] { return call(sessionId.c_str(), agentId.c_str()); }).value_or(false);
}
}  // namespace

bool partySeatAgent(const std::string& sessionId, const std::string& agentId) {
  return seatCall(glue_party_seat_agent, sessionId, agentId);
}

bool partyUnseatAgent(const std::string& sessionId, const std::string& agentId) {
  return seatCall(glue_party_unseat_agent, sessionId, agentId);
}

bool partySetModerator(const std::string& sessionId, const std::string& agentId) {
  return seatCall(glue_party_set_moderator, sessionId, agentId);
}

}  // namespace kivo::GlueService
