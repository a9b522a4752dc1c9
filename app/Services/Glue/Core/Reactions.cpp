/*
 * Reads and toggles emoji reactions through the core and turns its JSON answers into records and
 * events. The two list calls give an empty vector on failure, which a caller cannot tell from "no
 * reactions"; the toggle gives none instead.
 */
#include "Services/Glue/Core/Reactions.h"

#include <nlohmann/json.hpp>

namespace kivo::GlueService {

std::vector<ReactionSummary> partyGetReactionSummaries(const std::string& sessionId, const std::vector<std::string>& messageIds,
                                                       const std::string& viewerParticipantId) {
  std::string ids;
  try {
    // The ids travel as one JSON array, such as ["m1","m2"], or [] for an empty list. dump()
    // throws on text that is not UTF-8, and then the core is not called.
    ids = nlohmann::json(messageIds).dump();
  } catch (const nlohmann::json::exception&) {  // an id that is not UTF-8
    failedEncode("message IDs for partyGetReactionSummaries");
    return {};
  }
  return jsonListCall<ReactionSummary>("glue_party_get_reaction_summaries", "party reaction summaries", [&] {
           return glue_party_get_reaction_summaries(sessionId.c_str(), ids.c_str(), viewerParticipantId.c_str());
         })
      .value_or(std::vector<ReactionSummary>{});
}

std::optional<PartyEvent> partyToggleReaction(const std::string& sessionId, const std::string& messageId, const std::string& emoji) {
  CoreString text(glue_party_toggle_reaction(sessionId.c_str(), messageId.c_str(), emoji.c_str()));
  if (!text) {
    failedCall("glue_party_toggle_reaction", Logging::Logged);
    return std::nullopt;
  }
  auto event = PartyEvent::decode(text.view());
  // None from here means that the answer could not be read, not that the core refused the toggle.
  if (!event) log("Failed to decode party reaction event");
  return event;
}

std::vector<ReactionRecord> partyGetMessageReactions(const std::string& sessionId, const std::string& messageId) {
  return jsonListCall<ReactionRecord>("glue_party_get_message_reactions", "party message reactions", [&] {
           return glue_party_get_message_reactions(sessionId.c_str(), messageId.c_str());
         })
      .value_or(std::vector<ReactionRecord>{});
}

}  // namespace kivo::GlueService
