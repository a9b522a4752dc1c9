#pragma once
// The party store as the app bridge's "navigate.party" sees it. The store is reached through the
// given function on each call, so installing the bridge's commands does not make it: it is still
// made on first use.
#include <functional>

#include "Services/Glue/Qt/BridgeCommands.h"

namespace kivo {

class PartyState;

class PartyBridgeStore final : public GlueService::BridgePartyStore {
 public:
  explicit PartyBridgeStore(std::function<PartyState&()> store) : store_(std::move(store)) {}
  void reloadSessions() override;
  std::vector<QString> sessionIds() const override;
  void selectSession(const QString& id) override;

 private:
  std::function<PartyState&()> store_;
};

// The bridge's view of PartyState::shared(), for the whole process.
GlueService::BridgePartyStore* partyBridgeStore();

}  // namespace kivo
