#pragma once
// The integrations module as the rest of the core reaches it: the implementation of the database's
// integration forwards (installed once at start-up), and starting an integration's MCP client with
// its secrets resolved from the credential store.
#include <chrono>
#include <functional>
#include <memory>

#include "core/credentials/store.hpp"
#include "core/db/roster/integrations.hpp"
#include "core/integration/manager.hpp"
#include "core/integration/registry.hpp"
#include "core/mcp_client/runtime.hpp"

namespace kivo::integration {

class IntegrationModule final : public db::roster::IntegrationForwards {
 public:
  IntegrationModule(std::shared_ptr<credentials::CredentialStore> store, ManagerSettings settings = {})
      : store_(std::move(store)), settings_(std::move(settings)) {}

  IntegrationManager manager(db::Connection& c) const { return IntegrationManager(c, *store_, settings_); }

  using IntegrationRef = db::roster::IntegrationRef;
  HvExpected<IntegrationRef> add(db::Connection& c, const db::roster::NewIntegration& input) override;
  HvExpected<IntegrationRef> get(db::Connection& c, const std::string& integration_id) override;
  HvExpected<void> equip_to_loadout(db::Connection& c, const std::string& loadout_id, const std::string& integration_id) override;
  HvExpected<void> unequip_from_loadout(db::Connection& c, const std::string& loadout_id, const std::string& integration_id) override;
  HvExpected<std::vector<IntegrationRef>> loadout_integrations(db::Connection& c, const std::string& loadout_id) override;
  HvExpected<void> remove(db::Connection& c, const std::string& integration_id) override;
  HvExpected<std::string> start_oauth_flow(db::Connection& c, const std::string& integration_id) override;
  HvExpected<std::optional<std::string>> accept_oauth_state(db::Connection& c, const std::string& integration_id,
                                                            const std::string& state) override;
  HvExpected<std::string> preview_curated_mcp(db::Connection& c, const std::string& mcp_id) override;
  HvExpected<std::string> preview_registry_entry(db::Connection& c, const std::string& name) override;
  HvExpected<IntegrationRef> install_curated_mcp(db::Connection& c, const std::string& mcp_id, const std::string& confirmed_digest) override;
  HvExpected<IntegrationRef> install_registry_entry(db::Connection& c, const std::string& name, const std::string& confirmed_digest) override;
  HvExpected<void> mark_connected(db::Connection& c, const std::string& integration_id,
                                  const std::optional<std::string>& credential_key) override;
  HvExpected<void> mark_disconnected(db::Connection& c, const std::string& integration_id) override;
  HvExpected<void> mark_error(db::Connection& c, const std::string& integration_id, const std::string& message) override;
  HvExpected<void> set_display_metadata_by_slug(db::Connection& c, const std::string& slug, const std::optional<std::string>& name,
                                                const std::optional<std::string>& description,
                                                const std::optional<std::string>& icon) override;
  HvExpected<void> sync_from_mcp_catalog(db::Connection& c, const McpCatalog& catalog) override;
  HvExpected<std::vector<RegistryEntry>> registry_entries(db::Connection& c, const db::roster::RegistryQuery& query) override;
  HvExpected<std::optional<RegistryEntry>> registry_entry(db::Connection& c, const std::string& name) override;
  HvExpected<uint32_t> registry_count(db::Connection& c) override;
  HvExpected<std::vector<std::string>> registry_categories(db::Connection& c) override;
  HvExpected<void> upsert_registry_entries(db::Connection& c, const std::vector<RegistryEntry>& entries) override;
  HvExpected<void> store_registry_fetch(db::Connection& c, const registry::RegistryFetch& fetch) { return manager(c).store_registry_fetch(fetch); }
  HvExpected<std::vector<IntegrationRef>> all_integrations(db::Connection& c) override;
  HvExpected<std::vector<IntegrationRef>> connected_integrations(db::Connection& c) override;
  HvExpected<IntegrationRef> integration_by_slug(db::Connection& c, const std::string& slug) override;

 private:
  std::shared_ptr<credentials::CredentialStore> store_;
  ManagerSettings settings_;
};

// Makes the module and installs it as the process's integration forwards.
std::shared_ptr<IntegrationModule> install_integration_module(std::shared_ptr<credentials::CredentialStore> store,
                                                              ManagerSettings settings = {});

// Starts the integration's client in the runtime under its id, over the transport its
// configuration names, with the integration's own credential references replaced by their values.
// "Integration has no transport config" when it has none.
HvExpected<void> connect_integration(mcp_client::McpClientRuntimeManager& runtime, const credentials::CredentialStore& store,
                                     const Integration& integration);
// The same, and an HTTP server that asks for a sign-in is signed in to (http_authorizer);
// `signing_in`, when set, is told the address the browser was sent to as soon as it was, while
// the connect waits for the sign-in to finish.
HvExpected<void> connect_integration(mcp_client::McpClientRuntimeManager& runtime,
                                     const std::shared_ptr<credentials::CredentialStore>& store, const Integration& integration,
                                     std::function<void(const std::string& address)> signing_in = {});

// The sign-in of an HTTP integration whose server asks for OAuth, by MCP's authorization
// rules: the client pre-registered by the integration's OAuth settings when
// they name a client ID, the tokens kept in the credential store under the integration's prefix
// (so a restart signs in without the browser), the browser the desktop's. None for an integration
// that signs in with an API key. With a board, the browser step waits on it under the
// integration's id, named by the integration's name, until it ends or is cancelled there.
// Unattended (nobody watching: the start-up), a connect that would need the browser fails with
// "Sign in to continue" instead (mcp_client::oauth::Options::attended). The environment's
// KIVO_SIGN_IN_STEP_SECONDS bounds each step's requests and KIVO_SIGN_IN_BROWSER_SECONDS the wait
// for the browser (whole seconds, 1 to 3600; the defaults otherwise).
std::shared_ptr<mcp_client::HttpAuthorizer> http_authorizer(std::shared_ptr<credentials::CredentialStore> store,
                                                            const Integration& integration, const std::string& url,
                                                            std::shared_ptr<mcp_client::SignInBoard> board = nullptr,
                                                            std::function<void(const std::string& address)> signing_in = {},
                                                            bool attended = true);

// Runs work on a manager of its own connection (a flow finishes on another thread).
using ManagerRunner = std::function<HvExpected<void>(const std::function<HvExpected<void>(IntegrationManager&)>&)>;

// The integration's OAuth settings flow, to its end: the authorization URL (for the browser) with
// a loopback listener of ours as its redirect when the settings name none or a loopback one
// (RFC 8252), then, on a thread of its own, the browser's return awaited, its state compared, the
// code redeemed (complete_oauth_flow) and the row marked connected, or marked with the error. A
// configured redirect elsewhere is kept, and nothing here can receive it.
// `signed_in` runs on that thread once the row is connected (the app connects the server then).
HvExpected<std::string> begin_oauth_flow(IntegrationManager& m, ManagerRunner later, std::shared_ptr<credentials::CredentialStore> store,
                                         const std::string& id, std::chrono::milliseconds timeout = std::chrono::minutes(5),
                                         std::function<void()> signed_in = {});
// Redeems a returned code at the settings' token_url: the state accepted once, the PKCE verifier
// sent when the settings require PKCE, the tokens kept as the integration's sign-in (where its
// HTTP connects find them), the row marked connected.
HvExpected<void> complete_oauth_flow(IntegrationManager& m, credentials::CredentialStore& store, const std::string& id,
                                     const std::string& code, const std::string& state, const std::string& redirect_uri);

// An integration described by hand: its server goes into mcp.json under the slug.
struct CatalogIntegration {
  std::string name;
  std::string slug;
  Transport transport = Transport::Stdio;
  TransportConfig transport_config;
  AuthType auth_type = AuthType::None;
  std::optional<OAuthConfig> oauth_config;
};

// Adds the row and its server in mcp.json together (under the catalog lock), so the next mirroring
// of the catalog keeps it; a failed file write takes the row back out. Returns the stored row.
HvExpected<Integration> add_to_catalog(IntegrationManager& manager, const CatalogIntegration& input);

// Removes the server from mcp.json, then the row with its secrets, then ends a live client of the
// id in `runtime` (when given; its failure is logged, not returned). False when no row had the id
// (the row removal and the client's end still run, both no-ops then).
HvExpected<bool> delete_from_catalog(IntegrationManager& manager, mcp_client::McpClientRuntimeManager* runtime, std::string_view id);

}  // namespace kivo::integration
