/*
 * Carries out the bridge's session commands on the party store: refreshes it, lists its session
 * ids in order, or selects one.
 */
#include "Party/State/PartyBridge.h"

#include "Party/State/PartyState.h"

namespace kivo {

void PartyBridgeStore::reloadSessions() { store_().refresh(); }

std::vector<QString> PartyBridgeStore::sessionIds() const {
  std::vector<QString> ids;
  for (const PartySession& session : store_().sessions()) ids.push_back(session.id());
  return ids;
}

void PartyBridgeStore::selectSession(const QString& id) { store_().selectSession(id); }

}  // namespace kivo
