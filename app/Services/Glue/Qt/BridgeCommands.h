#pragma once
// The bodies of the app bridge's commands (all but the screenshot): the credentials, the stored
// settings, the local engine, the HUD's navigation, the provider test and integration secrets.
// They act on the application's own stores, handed over once at start-up.
#include <QJsonObject>
#include <QString>
#include <vector>

#include "Services/Glue/Qt/GlueBridge.h"

namespace kivo {
class SettingsStorage;
class HUDState;
}  // namespace kivo

namespace kivo::GlueService {

// What "navigate.party" needs of the party store.
class BridgePartyStore {
 public:
  virtual ~BridgePartyStore() = default;
  // Empties the workspace and participant caches and reads the sessions from the core again.
  virtual void reloadSessions() = 0;
  // The ids of the loaded sessions, in the store's order.
  virtual std::vector<QString> sessionIds() const = 0;
  // Makes the session current.
  virtual void selectSession(const QString& id) = 0;
};

struct BridgeStores {
  SettingsStorage* settings = nullptr;
  HUDState* hud = nullptr;
  BridgePartyStore* party = nullptr;  // none: every session id is unknown
};

// Installs the bodies with setBridgeCommand; the stores must outlive them (or be replaced by a
// later call). The settings and HUD commands run on the GUI thread, as the dispatcher's table says;
// without their store they are left without a body.
void installBridgeCommands(BridgeStores stores);


}  // namespace kivo::GlueService
