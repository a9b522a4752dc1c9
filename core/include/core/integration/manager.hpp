#pragma once
// The integration store's operations over one borrowed connection to kivo.db: adding, marking,
// equipping, renaming and deleting integrations, starting and finishing the check of an OAuth
// authorization, the mcp.json synchronisation, the registry cache, and the installation of curated
// and registry servers.
//
// Failures are message-only HvErrors whose text names the failed step ("Failed to add integration:
// {SQLite text}"); a lookup that finds nothing is an absent result. Times are RFC 3339 UTC texts with
// the offset +00:00; ids are "int_" and 12 lower-case hexadecimal digits.
//
// Installation is two steps: a preview gives the exact catalog entry that would be written (and its
// digest); the install recomputes the entry and writes it only when it equals the confirmed one.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/credentials/store.hpp"
#include "core/db/roster/integrations.hpp"
#include "core/db/sqlite.hpp"
#include "core/error.hpp"
#include "core/integration/catalog.hpp"
#include "core/integration/oauth.hpp"
#include "core/integration/schema.hpp"

namespace kivo::integration {

namespace registry {
struct RegistryFetch;
}

struct ManagerSettings {
  // The public code-hosting site whose owner avatars stand in for missing registry icons.
  std::string code_host = "github.com";
  // Where mcp.json lies; empty: the folder of the database file.
  std::filesystem::path data_dir;
  // Remote servers must be https; a test may allow plain http to a loopback address.
  bool allow_loopback_http_remotes = false;
};

// The entry an install would write, as confirmed by the user.
struct InstallPreview {
  std::string name;       // the catalog entry's name and the integration's slug
  McpServerConfig entry;  // exactly what goes into mcp.json
  std::string digest;     // SHA-256 of the entry's compact JSON text, hexadecimal
  bool operator==(const InstallPreview&) const = default;
  // {"name","transport","command","args","url" (or null),"env_names","env" (each variable's
  //  value, so what the runner gets is seen before it is confirmed),"header_names","auth_type",
  //  "digest"}; header values are not shown.
  std::string to_json_text() const;
};
InstallPreview make_preview(std::string name, McpServerConfig entry);

// How far the last downloads of the registry's list got, and the servers it marks.
struct RegistryState {
  std::optional<std::string> last_attempt_at;   // the last download, whole or not
  std::optional<std::string> last_complete_at;  // the last whole one
  uint32_t pages_read = 0;                      // of the last download
  uint32_t servers_read = 0;
  bool complete = false;
  std::optional<std::string> error;  // why the last download ended early
  std::vector<std::string> deprecated;
  std::vector<std::string> deleted;  // left the cache; an integration installed from one is flagged
  // {"last_attempt_at","last_complete_at","pages_read","servers_read","complete","error",
  //  "deprecated","deleted"}
  std::string to_json_text() const;
};

// One value a registry entry asks the user for: an environment variable, a header, an argument
// or a variable of the remote's address (or of another input's value).
struct InstallInput {
  std::string key;   // what the value is given under: "env.NAME", "header.NAME", "package.N", "runtime.N", "url.VAR", ...
  std::string kind;  // "environment", "header", "argument" or "url"
  std::string name;  // the variable's, header's or flag's name, or the argument's value hint
  std::optional<std::string> description;
  bool is_required = false;
  bool is_secret = false;
  std::optional<std::string> default_value;
  std::vector<std::string> choices;
  std::optional<std::string> placeholder;
  bool operator==(const InstallInput&) const = default;
};
// The user's values by input key; blank ones count as not given.
using InstallValues = std::map<std::string, std::string>;

// What the install form of a registry entry shows: the inputs of the package or remote it would
// install from (fixed values are not inputs), and the remotes passed over with the reason.
struct RegistryInstallForm {
  std::string name;
  std::string transport;  // "stdio" or "http"
  std::vector<InstallInput> inputs;
  std::vector<std::string> skipped;
  // The words a stdio install runs ("npx", "-y", ..., "pkg@1.0.0", ...) or the address an http one
  // calls, each value the user gives written as "<its name>".
  std::vector<std::string> command;
  std::optional<std::string> url;
  // {"name","transport","inputs":[{"key","kind","name","description","is_required","is_secret",
  //  "default","choices","placeholder"}],"skipped","command","url"}
  std::string to_json_text() const;
};

// The outcome of a returned authorization: the PKCE verifier to send with the code, if any.
struct OAuthCallback {
  std::optional<std::string> code_verifier;
};

// An absent value stays absent; a present one is trimmed and absent when nothing is left.
std::optional<std::string> normalize_optional_string(const std::optional<std::string>& s);

class IntegrationManager {
 public:
  IntegrationManager(db::Connection& c, credentials::CredentialStore& store, ManagerSettings settings = {})
      : c_(c), store_(store), settings_(std::move(settings)) {}

  HvExpected<void> init_schema();
  HvExpected<void> init_registry_schema();

  // Secrets of the configurations go to the credential store first (secrets.hpp).
  HvExpected<Integration> add(const std::string& name, const std::string& slug, Transport transport, TransportConfig transport_config,
                              AuthType auth_type, std::optional<OAuthConfig> oauth_config);
  HvExpected<std::optional<Integration>> get(std::string_view id);
  HvExpected<std::optional<Integration>> get_by_slug(std::string_view slug);
  HvExpected<std::vector<Integration>> get_all();
  HvExpected<std::vector<Integration>> get_connected();
  HvExpected<std::vector<Integration>> get_loadout_integrations(std::string_view loadout_id);
  // Also removes the integration's credential items.
  HvExpected<void> remove(std::string_view id);
  HvExpected<void> mark_connected(std::string_view id, const std::optional<std::string>& credential_key);
  HvExpected<void> mark_disconnected(std::string_view id);
  HvExpected<void> mark_error(std::string_view id, std::string_view message);
  HvExpected<void> equip_to_loadout(std::string_view loadout_id, std::string_view integration_id);
  HvExpected<void> unequip_from_loadout(std::string_view loadout_id, std::string_view integration_id);
  HvExpected<void> set_name_by_slug(std::string_view slug, std::string_view name);
  HvExpected<void> set_display_metadata_by_slug(std::string_view slug, const std::optional<std::string>& name,
                                                const std::optional<std::string>& description, const std::optional<std::string>& icon);
  HvExpected<std::filesystem::path> resolve_data_dir();

  // The authorization URL; the state (and the PKCE verifier, in the credential store) are kept
  // until the redirect comes back.
  // With `redirect_uri`, the flow's redirect goes there instead of the configured one.
  HvExpected<std::string> start_oauth_flow(std::string_view id, const std::optional<std::string>& redirect_uri = std::nullopt);
  // Accepts a returned state once: only when it equals the stored one; the stored state is cleared
  // then, so a replay fails. "OAuth state mismatch" otherwise.
  HvExpected<OAuthCallback> accept_oauth_state(std::string_view id, std::string_view returned_state);

  // Makes the integrations table match the catalog, in one transaction.
  HvExpected<void> sync_from_mcp_catalog(const McpCatalog& catalog);
  // Loads mcp.json under its lock, applies `change`, moves literal secrets to the store, writes the
  // file and synchronises, all under the lock.
  HvExpected<McpCatalog> update_catalog(const std::function<HvExpected<void>(McpCatalog&)>& change);

  // Registry cache.
  HvExpected<void> upsert_registry_entries(const std::vector<RegistryEntry>& entries);
  // Stores one download in one transaction: its entries, the statuses it gave (a deleted server
  // leaves the cache), and how far it got; a whole list also drops what it no longer lists.
  HvExpected<void> store_registry_fetch(const registry::RegistryFetch& fetch);
  HvExpected<RegistryState> get_registry_state();
  HvExpected<std::vector<RegistryEntry>> get_registry_entries(const std::optional<std::string>& query,
                                                              const std::optional<std::string>& category,
                                                              const std::optional<std::string>& sort, uint32_t limit, uint32_t offset);
  HvExpected<std::vector<std::string>> get_registry_categories();
  HvExpected<uint32_t> get_registry_count();
  HvExpected<std::optional<RegistryEntry>> get_registry_entry(std::string_view name);

  // Curated servers (the mcps table).
  HvExpected<InstallPreview> preview_curated_mcp(const std::string& mcp_id);
  HvExpected<Integration> install_curated_mcp(const std::string& mcp_id, const InstallPreview& confirmed);
  HvExpected<std::optional<std::string>> get_recommended_display_name_for_registry_name(std::string_view registry_name);
  HvExpected<std::optional<TransportConfig>> get_recommended_transport_config_for_registry_name(std::string_view registry_name);

  // Registry servers (the cache, or the curated transport of the same name).
  HvExpected<RegistryInstallForm> registry_install_form(const std::string& name);
  // With the user's values; a required input without one fails with "Registry entry '{}' needs a
  // value for {names}".
  HvExpected<InstallPreview> preview_registry_entry(const std::string& name, const InstallValues& values = {});
  HvExpected<Integration> install_registry_entry(const std::string& name, const InstallPreview& confirmed, const InstallValues& values = {});

  const ManagerSettings& settings() const { return settings_; }

 private:
  HvExpected<std::filesystem::path> catalog_path();
  HvExpected<void> delete_row(std::string_view id);
  HvExpected<void> upsert_registry_entries_at(const std::vector<RegistryEntry>& entries, const std::string& cached_at);

  db::Connection& c_;
  credentials::CredentialStore& store_;
  ManagerSettings settings_;
};

// The cache row reader (the fifteen columns of mcp_registry in table order, from `first`); a
// missing icon is derived from a repository on `code_host`. Never fails.
RegistryEntry row_to_registry_entry(const db::Statement& s, std::string_view code_host, int first = 0);
// The avatar of the repository owner on `code_host`, or none.
std::optional<std::string> derive_icon_url(std::string_view repository_url, std::string_view code_host);

}  // namespace kivo::integration
