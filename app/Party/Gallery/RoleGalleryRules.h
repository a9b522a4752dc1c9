#pragma once
// The rules of one role's column in the party's role gallery: whether the role takes another seat,
// which agents its pickers offer, and which agent a text dropped on it names.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "Widgets/Roster/AgentDetail/AgentConfig.h"

namespace kivo::role_gallery {

// No maximum, or fewer seats than it.
bool hasRoom(qsizetype seatCount, std::optional<qint64> maxCount);
// The pickers offer only agents not yet in the party: `seatedInParty` holds the agents of every
// seat of the party, in whichever role. (A drop still seats any agent, so an agent can be given a
// second seat on purpose.)
// The single-seat picker: every agent but the one in the first seat and those seated in the party,
// in roster order.
QList<AgentConfig> singleEligibleAgents(const QList<AgentConfig>& agents, const std::optional<QString>& firstSeatAgentId,
                                        const QStringList& seatedInParty = {});
// The multi-seat picker: while the role has room, every agent not seated in the party; else none.
QList<AgentConfig> multiEligibleAgents(const QList<AgentConfig>& agents, qsizetype seatCount, std::optional<qint64> maxCount,
                                       const QStringList& seatedInParty = {});
// The agent a drop seats: the first whose id is the dropped text, when the role has room.
std::optional<AgentConfig> agentForDrop(const QList<AgentConfig>& agents, const QString& text, qsizetype seatCount,
                                        std::optional<qint64> maxCount);

}  // namespace kivo::role_gallery
