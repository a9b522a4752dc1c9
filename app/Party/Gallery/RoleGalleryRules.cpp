/*
 * Pure functions that decide whether a role takes another seat and filter the roster for its
 * pickers and drops. They hold no state: the caller passes the roster, the seat count and the
 * limit on each call, and results keep roster order.
 */
#include "Party/Gallery/RoleGalleryRules.h"

namespace kivo::role_gallery {

// A maximum of 3 admits a seat at count 2 and refuses at 3; a maximum of 0 refuses even the first.
bool hasRoom(qsizetype seatCount, std::optional<qint64> maxCount) { return !maxCount || seatCount < *maxCount; }

QList<AgentConfig> singleEligibleAgents(const QList<AgentConfig>& agents, const std::optional<QString>& firstSeatAgentId,
                                        const QStringList& seatedInParty) {
  QList<AgentConfig> out;
  // An empty `firstSeatAgentId` compares unequal to any id, so with no first seat only the party
  // list excludes agents.
  for (const AgentConfig& a : agents)
    if (a.id() != firstSeatAgentId && !seatedInParty.contains(a.id())) out.push_back(a);
  return out;
}

QList<AgentConfig> multiEligibleAgents(const QList<AgentConfig>& agents, qsizetype seatCount, std::optional<qint64> maxCount,
                                       const QStringList& seatedInParty) {
  if (!hasRoom(seatCount, maxCount)) return {};
  QList<AgentConfig> out;
  for (const AgentConfig& a : agents)
    if (!seatedInParty.contains(a.id())) out.push_back(a);
  return out;
}

std::optional<AgentConfig> agentForDrop(const QList<AgentConfig>& agents, const QString& text, qsizetype seatCount,
                                        std::optional<qint64> maxCount) {
  // Room is checked before the search, so a full role refuses even a known id.
  if (!hasRoom(seatCount, maxCount)) return std::nullopt;
  for (const AgentConfig& a : agents)
    if (a.id() == text) return a;
  return std::nullopt;
}

}  // namespace kivo::role_gallery
