#include "core/integration/module.hpp"

#include <fmt/core.h>

#include "base/log.hpp"

#include "core/integration/secrets.hpp"

namespace kivo::integration {

using db::Connection;
using db::roster::IntegrationRef;

namespace {

IntegrationRef share(Integration i) { return std::make_shared<const Integration>(std::move(i)); }

HvExpected<IntegrationRef> share_opt(HvExpected<std::optional<Integration>> r) {
  if (!r) return std::unexpected(r.error());
  if (!*r) return IntegrationRef{};
  return share(std::move(**r));
}

HvExpected<IntegrationRef> share_one(HvExpected<Integration> r) {
  if (!r) return std::unexpected(r.error());
  return share(std::move(*r));
}

HvExpected<std::vector<IntegrationRef>> share_all(HvExpected<std::vector<Integration>> r) {
  if (!r) return std::unexpected(r.error());
  std::vector<IntegrationRef> out;
  out.reserve(r->size());
  for (auto& i : *r) out.push_back(share(std::move(i)));
  return out;
}

template <class T>
std::optional<T> word_of(std::string_view w, std::initializer_list<std::pair<std::string_view, T>> words) {
  for (const auto& [text, value] : words)
    if (text == w) return value;
  return std::nullopt;
}

std::unexpected<HvError> add_failure(std::string text) { return hv_message("Failed to add integration: " + std::move(text)); }

}  // namespace

HvExpected<IntegrationRef> IntegrationModule::add(Connection& c, const db::roster::NewIntegration& in) {
  const auto transport = word_of<Transport>(in.transport, {{"stdio", Transport::Stdio}, {"http", Transport::Http}});
  if (!transport) return add_failure("unknown transport '" + in.transport + "'");
  const auto auth =
      word_of<AuthType>(in.auth_type, {{"none", AuthType::None}, {"api_key", AuthType::ApiKey}, {"oauth2", AuthType::OAuth2}});
  if (!auth) return add_failure("unknown auth type '" + in.auth_type + "'");
  auto config = read_transport_config_text(in.transport_config);
  if (!config) return hv_fail(HvError::json(config.error().to_string()));
  std::optional<OAuthConfig> oauth;
  if (in.oauth_config) {
    auto o = read_oauth_config_text(*in.oauth_config);
    if (!o) return hv_fail(HvError::json(o.error().to_string()));
    oauth = std::move(*o);
  }
  return share_one(manager(c).add(in.name, in.slug, *transport, std::move(*config), *auth, std::move(oauth)));
}

HvExpected<IntegrationRef> IntegrationModule::get(Connection& c, const std::string& id) { return share_opt(manager(c).get(id)); }
HvExpected<void> IntegrationModule::equip_to_loadout(Connection& c, const std::string& loadout_id, const std::string& id) {
  return manager(c).equip_to_loadout(loadout_id, id);
}
HvExpected<void> IntegrationModule::unequip_from_loadout(Connection& c, const std::string& loadout_id, const std::string& id) {
  return manager(c).unequip_from_loadout(loadout_id, id);
}
HvExpected<std::vector<IntegrationRef>> IntegrationModule::loadout_integrations(Connection& c, const std::string& loadout_id) {
  return share_all(manager(c).get_loadout_integrations(loadout_id));
}
HvExpected<void> IntegrationModule::remove(Connection& c, const std::string& id) { return manager(c).remove(id); }
HvExpected<std::string> IntegrationModule::start_oauth_flow(Connection& c, const std::string& id) { return manager(c).start_oauth_flow(id); }

HvExpected<std::optional<std::string>> IntegrationModule::accept_oauth_state(Connection& c, const std::string& id, const std::string& state) {
  auto r = manager(c).accept_oauth_state(id, state);
  if (!r) return std::unexpected(r.error());
  return std::move(r->code_verifier);
}

HvExpected<std::string> IntegrationModule::preview_curated_mcp(Connection& c, const std::string& mcp_id) {
  auto p = manager(c).preview_curated_mcp(mcp_id);
  if (!p) return std::unexpected(p.error());
  return p->to_json_text();
}

HvExpected<std::string> IntegrationModule::preview_registry_entry(Connection& c, const std::string& name) {
  auto p = manager(c).preview_registry_entry(name);
  if (!p) return std::unexpected(p.error());
  return p->to_json_text();
}

namespace {

// The preview the user confirmed by its digest: the current one, when the digests agree.
template <class Preview, class Install>
HvExpected<IntegrationRef> confirmed_install(const std::string& name, const std::string& digest, Preview&& preview, Install&& install) {
  auto p = preview();
  if (!p) return std::unexpected(p.error());
  if (p->digest != digest) return hv_message("Installation of '" + name + "' was not confirmed: the entry differs from the preview");
  return share_one(install(*p));
}

}  // namespace

HvExpected<IntegrationRef> IntegrationModule::install_curated_mcp(Connection& c, const std::string& mcp_id, const std::string& digest) {
  auto m = manager(c);
  return confirmed_install(
      mcp_id, digest, [&] { return m.preview_curated_mcp(mcp_id); }, [&](const InstallPreview& p) { return m.install_curated_mcp(mcp_id, p); });
}

HvExpected<IntegrationRef> IntegrationModule::install_registry_entry(Connection& c, const std::string& name, const std::string& digest) {
  auto m = manager(c);
  return confirmed_install(
      name, digest, [&] { return m.preview_registry_entry(name); }, [&](const InstallPreview& p) { return m.install_registry_entry(name, p); });
}

HvExpected<void> IntegrationModule::mark_connected(Connection& c, const std::string& id, const std::optional<std::string>& key) {
  return manager(c).mark_connected(id, key);
}
HvExpected<void> IntegrationModule::mark_disconnected(Connection& c, const std::string& id) { return manager(c).mark_disconnected(id); }
HvExpected<void> IntegrationModule::mark_error(Connection& c, const std::string& id, const std::string& message) {
  return manager(c).mark_error(id, message);
}
HvExpected<void> IntegrationModule::set_display_metadata_by_slug(Connection& c, const std::string& slug, const std::optional<std::string>& name,
                                                                 const std::optional<std::string>& description,
                                                                 const std::optional<std::string>& icon) {
  return manager(c).set_display_metadata_by_slug(slug, name, description, icon);
}
HvExpected<void> IntegrationModule::sync_from_mcp_catalog(Connection& c, const McpCatalog& catalog) {
  return manager(c).sync_from_mcp_catalog(catalog);
}
HvExpected<std::vector<RegistryEntry>> IntegrationModule::registry_entries(Connection& c, const db::roster::RegistryQuery& q) {
  return manager(c).get_registry_entries(q.search, q.category, q.sort, q.limit, q.offset);
}
HvExpected<std::optional<RegistryEntry>> IntegrationModule::registry_entry(Connection& c, const std::string& name) {
  return manager(c).get_registry_entry(name);
}
HvExpected<uint32_t> IntegrationModule::registry_count(Connection& c) { return manager(c).get_registry_count(); }
HvExpected<std::vector<std::string>> IntegrationModule::registry_categories(Connection& c) { return manager(c).get_registry_categories(); }
HvExpected<void> IntegrationModule::upsert_registry_entries(Connection& c, const std::vector<RegistryEntry>& entries) {
  return manager(c).upsert_registry_entries(entries);
}
HvExpected<std::vector<IntegrationRef>> IntegrationModule::all_integrations(Connection& c) { return share_all(manager(c).get_all()); }
HvExpected<std::vector<IntegrationRef>> IntegrationModule::connected_integrations(Connection& c) {
  return share_all(manager(c).get_connected());
}
HvExpected<IntegrationRef> IntegrationModule::integration_by_slug(Connection& c, const std::string& slug) {
  return share_opt(manager(c).get_by_slug(slug));
}

std::shared_ptr<IntegrationModule> install_integration_module(std::shared_ptr<credentials::CredentialStore> store, ManagerSettings settings) {
  auto m = std::make_shared<IntegrationModule>(std::move(store), std::move(settings));
  db::roster::set_integration_forwards(m);
  return m;
}

HvExpected<void> connect_integration(mcp_client::McpClientRuntimeManager& runtime, const credentials::CredentialStore& store,
                                     const Integration& integration) {
  if (!integration.transport_config) return hv_message("Integration has no transport config");
  auto resolved = secrets::resolve(store, integration.slug, *integration.transport_config);
  if (!resolved) return std::unexpected(resolved.error());
  if (auto* s = std::get_if<StdioTransport>(&*resolved)) return runtime.connect_stdio(integration.id, s->command, s->args, s->env);
  const auto& h = std::get<HttpTransport>(*resolved);
  return runtime.connect_http(integration.id, h.url, h.headers);
}

HvExpected<Integration> add_to_catalog(IntegrationManager& m, const CatalogIntegration& input) {
  std::optional<Integration> row;
  auto written = m.update_catalog([&](McpCatalog& catalog) -> HvExpected<void> {
    auto r = m.add(input.name, input.slug, input.transport, input.transport_config, input.auth_type, input.oauth_config);
    if (!r) return std::unexpected(r.error());
    row = std::move(*r);
    if (catalog.servers.contains(input.slug)) {
      return hv_message(fmt::format("Failed to add integration: mcp.json already has a server named '{}'", input.slug));
    }
    // The row's configuration holds references to the stored secrets, never the secrets.
    catalog.servers[input.slug] = McpServerConfig{*row->transport_config, input.auth_type};
    return {};
  });
  if (!written) {
    if (row) (void)m.remove(row->id);
    return std::unexpected(written.error());
  }
  auto stored = m.get(row->id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return hv_message("Failed to retrieve created integration");
  return std::move(**stored);
}

HvExpected<bool> delete_from_catalog(IntegrationManager& m, mcp_client::McpClientRuntimeManager* runtime, std::string_view id) {
  auto row = m.get(id);
  if (!row) return std::unexpected(row.error());
  if (*row) {
    auto written = m.update_catalog([&](McpCatalog& catalog) -> HvExpected<void> {
      catalog.servers.erase((*row)->slug);
      return {};
    });
    if (!written) return std::unexpected(written.error());
  }
  if (auto removed = m.remove(id); !removed) return std::unexpected(removed.error());
  if (runtime) {
    if (auto closed = runtime->disconnect_if_present(std::string(id)); !closed) {
      base::log::warn("integration", "closing the client of deleted integration {} failed: {}", id, closed.error().to_string());
    }
  }
  return row->has_value();
}

}  // namespace kivo::integration
