// The window's links to the application's stores, apart so that tests can build the window's logic
// on stores of their own.
#include "Party/Window/PartyWindowController.h"
#include "Stores/AgentStore.h"

namespace kivo {

PartyRosterLoader PartyRosterLoader::shared() {
  return {[] { return AgentStore::shared().hasLoaded(); }, [] { return AgentStore::shared().load(); }};
}

PartyWindowController::PartyWindowController(QObject* parent)
    : PartyWindowController(PartyState::shared(), PartyRosterLoader::shared(), parent) {}

}  // namespace kivo
