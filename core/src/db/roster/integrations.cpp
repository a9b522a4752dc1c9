/*
 * Passes integration requests made on a KivoDb to a separately installed module, and supplies the
 * error used when there is none. The free functions wrap their arguments in a lambda and hand it
 * to `forward`, which fetches the module through `integration_forwards()` and runs the lambda with
 * the database's connection. The `IntegrationForwards` bodies are fallbacks that give the same
 * error for operations an implementation does not provide. No SQL is issued here, and arguments go
 * through unchanged except in `set_integration_name_by_slug`. A module has to be installed with
 * `set_integration_forwards` before these calls can succeed.
 */
#include "core/db/roster/integrations.hpp"

#include <utility>

#include "../store_util.hpp"

namespace kivo::db::roster {

namespace {

// `forwards()` in loadouts.cpp returns the same wording from its own literal, so change both
// together if the two groups of calls are to keep reporting alike.
constexpr std::string_view kUnavailable = "Integrations module is not available";

// Returning a bare std::unexpected lets one helper serve every result type below, since it
// converts to an HvExpected of any value type, void included.
std::unexpected<HvError> unavailable() { return hv_message(std::string(kUnavailable)); }

// Calls `op` on the installed module with the KivoDb's own connection, or reports the module
// missing.
template <class Op>
auto forward(KivoDb& db, Op&& op) -> decltype(op(std::declval<IntegrationForwards&>(), db.conn())) {
  // This local shared_ptr keeps the module alive until `op` returns, even if another thread
  // installs a different one meanwhile. The lock inside `integration_forwards()` is already
  // released by then, so a slow operation does not block installation.
  auto f = integration_forwards();
  // This branch yields a std::unexpected and the next one an HvExpected, so the trailing return
  // type has to be spelled out; plain `auto` could not deduce one type from both.
  if (!f) return unavailable();
  return op(*f, db.conn());
}

}  // namespace

// ---- What an implementation leaves out ---------------------------------------------------------

HvExpected<std::string> IntegrationForwards::preview_curated_mcp(Connection&, const std::string&) { return unavailable(); }
// When a module is installed but lacks an operation, `forward` succeeds in finding it and the call
// ends in one of these bodies. The caller sees the same text as with no module at all, so the
// message alone does not tell the two cases apart.
HvExpected<std::string> IntegrationForwards::preview_registry_entry(Connection&, const std::string&) { return unavailable(); }
HvExpected<IntegrationRef> IntegrationForwards::install_curated_mcp(Connection&, const std::string&, const std::string&) {
  return unavailable();
}
HvExpected<IntegrationRef> IntegrationForwards::install_registry_entry(Connection&, const std::string&, const std::string&) {
  return unavailable();
}
HvExpected<std::optional<std::string>> IntegrationForwards::accept_oauth_state(Connection&, const std::string&, const std::string&) {
  return unavailable();
}
HvExpected<void> IntegrationForwards::mark_connected(Connection&, const std::string&, const std::optional<std::string>&) {
  return unavailable();
}
HvExpected<void> IntegrationForwards::mark_disconnected(Connection&, const std::string&) { return unavailable(); }
HvExpected<void> IntegrationForwards::mark_error(Connection&, const std::string&, const std::string&) { return unavailable(); }
HvExpected<void> IntegrationForwards::set_display_metadata_by_slug(Connection&, const std::string&, const std::optional<std::string>&,
                                                                   const std::optional<std::string>&,
                                                                   const std::optional<std::string>&) {
  return unavailable();
}
HvExpected<void> IntegrationForwards::sync_from_mcp_catalog(Connection&, const integration::McpCatalog&) { return unavailable(); }
HvExpected<std::vector<integration::RegistryEntry>> IntegrationForwards::registry_entries(Connection&, const RegistryQuery&) {
  return unavailable();
}
// The fallback is an error rather than an empty optional, so a missing operation is not mistaken
// for a lookup that found no entry.
HvExpected<std::optional<integration::RegistryEntry>> IntegrationForwards::registry_entry(Connection&, const std::string&) {
  return unavailable();
}
// An error here, not 0, keeps "cannot count" distinct from an empty registry; the list operations
// likewise do not fall back to an empty list.
HvExpected<uint32_t> IntegrationForwards::registry_count(Connection&) { return unavailable(); }
HvExpected<std::vector<std::string>> IntegrationForwards::registry_categories(Connection&) { return unavailable(); }
HvExpected<void> IntegrationForwards::upsert_registry_entries(Connection&, const std::vector<integration::RegistryEntry>&) {
  return unavailable();
}
HvExpected<std::vector<IntegrationRef>> IntegrationForwards::all_integrations(Connection&) { return unavailable(); }
HvExpected<std::vector<IntegrationRef>> IntegrationForwards::connected_integrations(Connection&) { return unavailable(); }
HvExpected<IntegrationRef> IntegrationForwards::integration_by_slug(Connection&, const std::string&) { return unavailable(); }

// ---- Forwards ----------------------------------------------------------------------------------

HvExpected<std::string> preview_curated_mcp(KivoDb& db, const std::string& mcp_id) {
  // Capturing by reference is fine in these lambdas because `forward` calls them before it
  // returns. A version that stored or deferred the lambda would need copies.
  return forward(db, [&](IntegrationForwards& f, Connection& c) { return f.preview_curated_mcp(c, mcp_id); });
}

HvExpected<std::string> preview_mcp_registry_entry(KivoDb& db, const std::string& name) {
  return forward(db, [&](IntegrationForwards& f, Connection& c) { return f.preview_registry_entry(c, name); });
}

HvExpected<IntegrationRef> install_curated_mcp(KivoDb& db, const std::string& mcp_id, const std::string& confirmed_digest) {
  return forward(db, [&](IntegrationForwards& f, Connection& c) { return f.install_curated_mcp(c, mcp_id, confirmed_digest); });
}

HvExpected<IntegrationRef> install_mcp_registry_entry(KivoDb& db, const std::string& name, const std::string& confirmed_digest) {
  return forward(db, [&](IntegrationForwards& f, Connection& c) { return f.install_registry_entry(c, name, confirmed_digest); });
}

HvExpected<std::optional<std::string>> accept_integration_oauth_state(KivoDb& db, const std::string& integration_id,
                                                                      const std::string& state) {
  // The result has two layers to check: the outer one carries an error, and only when it holds a
  // value may the inner optional be tested for a string.
  return forward(db, [&](IntegrationForwards& f, Connection& c) { return f.accept_oauth_state(c, integration_id, state); });
}

HvExpected<void> mark_integration_connected(KivoDb& db, const std::string& integration_id,
                                            const std::optional<std::string>& credential_key) {
  return forward(db, [&](IntegrationForwards& f, Connection& c) { return f.mark_connected(c, integration_id, credential_key); });
}

HvExpected<void> mark_integration_disconnected(KivoDb& db, const std::string& integration_id) {
  return forward(db, [&](IntegrationForwards& f, Connection& c) { return f.mark_disconnected(c, integration_id); });
}

HvExpected<void> mark_integration_error(KivoDb& db, const std::string& integration_id, const std::string& message) {
  return forward(db, [&](IntegrationForwards& f, Connection& c) { return f.mark_error(c, integration_id, message); });
}

HvExpected<void> set_integration_name_by_slug(KivoDb& db, const std::string& slug, const std::string& name) {
  // Checked here, before the module is reached, so a refused name never writes anything.
  const std::string_view trimmed = detail::trim(name);
  // A name of only spaces trims to nothing and is refused with this message even when no module is
  // installed, because the check comes before `forward`.
  if (trimmed.empty()) return hv_message("Integration name cannot be empty");
  const std::optional<std::string> new_name{std::string(trimmed)};
  return forward(db, [&](IntegrationForwards& f, Connection& c) {
    // The module receives the trimmed text, so "  Mail  " arrives as "Mail". The other two
    // metadata values are passed as nullopt, since this call carries nothing but a name.
    return f.set_display_metadata_by_slug(c, slug, new_name, std::nullopt, std::nullopt);
  });
}

HvExpected<void> sync_integrations_from_mcp_catalog(KivoDb& db, const integration::McpCatalog& catalog) {
  return forward(db, [&](IntegrationForwards& f, Connection& c) { return f.sync_from_mcp_catalog(c, catalog); });
}

HvExpected<std::vector<integration::RegistryEntry>> get_mcp_registry_entries(KivoDb& db, const RegistryQuery& query) {
  return forward(db, [&](IntegrationForwards& f, Connection& c) { return f.registry_entries(c, query); });
}

HvExpected<std::optional<integration::RegistryEntry>> get_mcp_registry_entry(KivoDb& db, const std::string& name) {
  return forward(db, [&](IntegrationForwards& f, Connection& c) { return f.registry_entry(c, name); });
}

HvExpected<uint32_t> get_mcp_registry_count(KivoDb& db) {
  return forward(db, [&](IntegrationForwards& f, Connection& c) { return f.registry_count(c); });
}

HvExpected<std::vector<std::string>> get_mcp_registry_categories(KivoDb& db) {
  return forward(db, [&](IntegrationForwards& f, Connection& c) { return f.registry_categories(c); });
}

HvExpected<void> upsert_mcp_registry_entries(KivoDb& db, const std::vector<integration::RegistryEntry>& entries) {
  // The whole list goes over in a single call, an empty one included; it is neither split nor
  // filtered on the way.
  return forward(db, [&](IntegrationForwards& f, Connection& c) { return f.upsert_registry_entries(c, entries); });
}

HvExpected<std::vector<IntegrationRef>> get_all_integrations(KivoDb& db) {
  return forward(db, [&](IntegrationForwards& f, Connection& c) { return f.all_integrations(c); });
}

HvExpected<std::vector<IntegrationRef>> get_connected_integrations(KivoDb& db) {
  return forward(db, [&](IntegrationForwards& f, Connection& c) { return f.connected_integrations(c); });
}

HvExpected<IntegrationRef> get_integration_by_slug(KivoDb& db, const std::string& slug) {
  return forward(db, [&](IntegrationForwards& f, Connection& c) { return f.integration_by_slug(c, slug); });
}

}  // namespace kivo::db::roster
