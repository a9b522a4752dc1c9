#pragma once
// Emoji reactions to party messages: per message, one bucket per emoji; the full list with the
// reactors' names; and the user's own toggle, answered by the party event it produced. Their JSON
// keys are in camel case, exactly the field names.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Services/Glue/Core/GlueService.h"
#include "Services/Glue/Core/PartyEvent.h"

namespace kivo::GlueService {

struct ReactionRecord {
  std::string id;
  std::string partyConversationId;
  std::string messageId;
  std::string reactorParticipantId;
  std::optional<std::string> reactorAgentId;
  std::string reactorName;
  std::string emoji;
  std::string createdAt;
  std::string updatedAt;

  static base::json::ReadResult<ReactionRecord> read(const base::json::Node& n);
};

struct ReactionBucket {
  std::string emoji;
  int64_t count = 0;
  bool viewerSelected = false;

  static base::json::ReadResult<ReactionBucket> read(const base::json::Node& n);
};

struct ReactionSummary {
  std::string messageId;
  std::vector<ReactionBucket> reactions;  // most used first, then by the emoji's bytes

  static base::json::ReadResult<ReactionSummary> read(const base::json::Node& n);
};

// One summary per requested id, in the order asked; empty on any failure (the call fails as a
// whole when one id is not a message of the session).
std::vector<ReactionSummary> partyGetReactionSummaries(const std::string& sessionId, const std::vector<std::string>& messageIds,
                                                       const std::string& viewerParticipantId);
// Adds or removes the user's own reaction; the "reaction_added"/"reaction_removed" event.
std::optional<PartyEvent> partyToggleReaction(const std::string& sessionId, const std::string& messageId, const std::string& emoji);
// Every reaction on the message, oldest first.
std::vector<ReactionRecord> partyGetMessageReactions(const std::string& sessionId, const std::string& messageId);

}  // namespace kivo::GlueService
