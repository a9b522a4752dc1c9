// The application's party store: the roster store's agents and the stored default format. Kept
// apart from the store so that its tests give their own environment.
#include "Attic/SettingsStorage.h"
#include "Environment/AppSingleton.h"
#include "Party/State/PartyBridge.h"
#include "Party/State/PartyState.h"
#include "Stores/AgentStore.h"

namespace kivo {

PartyState& PartyState::shared() {
  static PartyState* const store = adoptAppSingleton(new PartyState(PartyEnvironment{
      [] { return AgentStore::shared().agents(); },
      [] { return SettingsStorage::shared()->defaultFormatId(); },
      [](const QString& id) { SettingsStorage::shared()->setDefaultFormatId(id); },
  }));
  return *store;
}

PartyState* PartyState::create(QQmlEngine*, QJSEngine*) { return &shared(); }

GlueService::BridgePartyStore* partyBridgeStore() {
  static PartyBridgeStore store([]() -> PartyState& { return PartyState::shared(); });
  return &store;
}

}  // namespace kivo
