#pragma once
// The database's forwards to the integrations module. The module itself (its manager over a
// borrowed connection, its `Integration` record, the mcp.json catalog, OAuth, the cache of the
// public MCP registry) lives above the database library, so every caller of KivoDb reaches it
// through this interface, installed once at start-up by whoever builds the module. Every forward
// runs on the connection of the KivoDb it is given and returns the module's result unchanged.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db/pool.hpp"
#include "core/db/sqlite.hpp"
#include "core/error.hpp"

namespace kivo::integration {
// Defined by the integrations module; the forwards hand them on without reading them.
struct Integration;
struct McpCatalog;  // the parsed mcp.json catalog

// One server of the local copy of the public MCP registry: a row of mcp_registry.
struct RegistryEntry {
  std::string name;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> version;
  std::optional<std::string> icon_url;
  std::optional<std::string> website_url;
  std::optional<std::string> repository_url;
  std::optional<std::string> packages_json;  // JSON text
  std::optional<std::string> remotes_json;   // JSON text
  std::optional<std::string> categories;     // comma-separated
  std::optional<std::string> keywords;       // comma-separated
  std::optional<std::string> author;
  std::optional<std::string> published_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> cached_at;  // set by the writer
  bool operator==(const RegistryEntry&) const = default;
};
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

// A page of the registry cache: optional search text, category and sort key ("updated" or
// "published" for newest first, anything else by title); a limit of 0 means the module's default.
struct RegistryQuery {
  std::optional<std::string> search;
  std::optional<std::string> category;
  std::optional<std::string> sort;
  uint32_t limit = 0;
  uint32_t offset = 0;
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

  // The rest of the module's operations. An implementation that leaves one out reports it as not
  // available, like the missing module.
  // Installing is confirmed: the preview (JSON text) shows the exact catalog entry with its digest,
  // and the install writes the entry only while its digest still equals the confirmed one.
  virtual HvExpected<std::string> preview_curated_mcp(Connection& c, const std::string& mcp_id);
  virtual HvExpected<std::string> preview_registry_entry(Connection& c, const std::string& name);
  virtual HvExpected<IntegrationRef> install_curated_mcp(Connection& c, const std::string& mcp_id, const std::string& confirmed_digest);
  virtual HvExpected<IntegrationRef> install_registry_entry(Connection& c, const std::string& name, const std::string& confirmed_digest);
  // Accepts the state an authorization redirect returned, once; gives the PKCE verifier, if any.
  virtual HvExpected<std::optional<std::string>> accept_oauth_state(Connection& c, const std::string& integration_id,
                                                                    const std::string& state);
  virtual HvExpected<void> mark_connected(Connection& c, const std::string& integration_id,
                                          const std::optional<std::string>& credential_key);
  virtual HvExpected<void> mark_disconnected(Connection& c, const std::string& integration_id);
  virtual HvExpected<void> mark_error(Connection& c, const std::string& integration_id, const std::string& message);
  // An absent value keeps the stored one.
  virtual HvExpected<void> set_display_metadata_by_slug(Connection& c, const std::string& slug, const std::optional<std::string>& name,
                                                        const std::optional<std::string>& description,
                                                        const std::optional<std::string>& icon);
  virtual HvExpected<void> sync_from_mcp_catalog(Connection& c, const integration::McpCatalog& catalog);
  virtual HvExpected<std::vector<integration::RegistryEntry>> registry_entries(Connection& c, const RegistryQuery& query);
  virtual HvExpected<std::optional<integration::RegistryEntry>> registry_entry(Connection& c, const std::string& name);
  virtual HvExpected<uint32_t> registry_count(Connection& c);
  virtual HvExpected<std::vector<std::string>> registry_categories(Connection& c);
  virtual HvExpected<void> upsert_registry_entries(Connection& c, const std::vector<integration::RegistryEntry>& entries);
  virtual HvExpected<std::vector<IntegrationRef>> all_integrations(Connection& c);
  virtual HvExpected<std::vector<IntegrationRef>> connected_integrations(Connection& c);
  virtual HvExpected<IntegrationRef> integration_by_slug(Connection& c, const std::string& slug);  // null when absent
};

// Installs (or, with null, removes) the process's integrations module. Until one is installed every
// forward fails with "Integrations module is not available".
void set_integration_forwards(std::shared_ptr<IntegrationForwards> forwards);
std::shared_ptr<IntegrationForwards> integration_forwards();

// ---- Forwards on a KivoDb's connection ---------------------------------------------------------
// (The loadout ones, add, get, delete and OAuth, are with the loadouts store.)

HvExpected<std::string> preview_curated_mcp(KivoDb& db, const std::string& mcp_id);
HvExpected<std::string> preview_mcp_registry_entry(KivoDb& db, const std::string& name);
HvExpected<IntegrationRef> install_curated_mcp(KivoDb& db, const std::string& mcp_id, const std::string& confirmed_digest);
HvExpected<IntegrationRef> install_mcp_registry_entry(KivoDb& db, const std::string& name, const std::string& confirmed_digest);
HvExpected<std::optional<std::string>> accept_integration_oauth_state(KivoDb& db, const std::string& integration_id,
                                                                      const std::string& state);
HvExpected<void> mark_integration_connected(KivoDb& db, const std::string& integration_id,
                                            const std::optional<std::string>& credential_key);
HvExpected<void> mark_integration_disconnected(KivoDb& db, const std::string& integration_id);
HvExpected<void> mark_integration_error(KivoDb& db, const std::string& integration_id, const std::string& message);
// Renames the integration with this slug to the name without its surrounding white space, keeping
// its description and icon. A name that is nothing but white space is refused before anything is
// written: "Integration name cannot be empty".
HvExpected<void> set_integration_name_by_slug(KivoDb& db, const std::string& slug, const std::string& name);
HvExpected<void> sync_integrations_from_mcp_catalog(KivoDb& db, const integration::McpCatalog& catalog);
HvExpected<std::vector<integration::RegistryEntry>> get_mcp_registry_entries(KivoDb& db, const RegistryQuery& query);
HvExpected<std::optional<integration::RegistryEntry>> get_mcp_registry_entry(KivoDb& db, const std::string& name);
HvExpected<uint32_t> get_mcp_registry_count(KivoDb& db);
HvExpected<std::vector<std::string>> get_mcp_registry_categories(KivoDb& db);
HvExpected<void> upsert_mcp_registry_entries(KivoDb& db, const std::vector<integration::RegistryEntry>& entries);
HvExpected<std::vector<IntegrationRef>> get_all_integrations(KivoDb& db);
HvExpected<std::vector<IntegrationRef>> get_connected_integrations(KivoDb& db);
HvExpected<IntegrationRef> get_integration_by_slug(KivoDb& db, const std::string& slug);  // null when absent

}  // namespace kivo::db::roster
