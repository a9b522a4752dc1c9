#pragma once
// The loadout store's forwards to the integrations module. The module itself (its manager over a
// borrowed connection, its `Integration` record, OAuth) lives above the database library, so the
// store reaches it through this interface, installed once at start-up by whoever builds the
// module. Every forward returns the module's result unchanged.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db/sqlite.hpp"
#include "core/error.hpp"

namespace kivo::integration {
// Defined by the integrations module; the forwards hand it on without reading it.
struct Integration;
}  // namespace kivo::integration

namespace kivo::db::roster {

using IntegrationRef = std::shared_ptr<const integration::Integration>;

// What a new integration is made of, in the column forms of the integrations table.
struct NewIntegration {
  std::string name;
  std::string slug;
  std::string transport;         // "stdio" or "http"
  std::string transport_config;  // JSON text
  std::string auth_type;
  std::optional<std::string> oauth_config;  // JSON text
};

class IntegrationForwards {
 public:
  virtual ~IntegrationForwards() = default;
  virtual HvExpected<IntegrationRef> add(Connection& c, const NewIntegration& input) = 0;
  virtual HvExpected<IntegrationRef> get(Connection& c, const std::string& integration_id) = 0;  // null when absent
  virtual HvExpected<void> equip_to_loadout(Connection& c, const std::string& loadout_id, const std::string& integration_id) = 0;
  virtual HvExpected<void> unequip_from_loadout(Connection& c, const std::string& loadout_id, const std::string& integration_id) = 0;
  virtual HvExpected<std::vector<IntegrationRef>> loadout_integrations(Connection& c, const std::string& loadout_id) = 0;
  virtual HvExpected<void> remove(Connection& c, const std::string& integration_id) = 0;
  virtual HvExpected<std::string> start_oauth_flow(Connection& c, const std::string& integration_id) = 0;
};

// Installs (or, with null, removes) the process's integrations module. Until one is installed every
// forward fails with "Integrations module is not available".
void set_integration_forwards(std::shared_ptr<IntegrationForwards> forwards);
std::shared_ptr<IntegrationForwards> integration_forwards();

}  // namespace kivo::db::roster
