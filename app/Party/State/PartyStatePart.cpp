/*
 * Gives the store's parts their shared error text, the tagged log line and the lookup of the self
 * participant.
 */
#include "Party/State/PartyStatePart.h"

#include "Services/Glue/Core/GlueService.h"

namespace kivo {

std::string PartyStatePart::lastErrorText() { return GlueService::getLastError().value_or("unknown error"); }

void PartyStatePart::log(const QString& text) { GlueService::printLine(("[PartyState] " + text).toStdString()); }

// The first self entry in list order wins; a list without one gives nullopt.
std::optional<std::string> PartyStatePart::selfIn(const std::vector<Participant>& participants) {
  for (const Participant& p : participants)
    if (p.kind == GlueService::ParticipantKind::self_) return p.participant_id;
  return std::nullopt;
}

}  // namespace kivo
