#include "core/integration/manager.hpp"

#include "base/ids.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "core/db/schema.hpp"
#include "core/integration/secrets.hpp"
#include "manager_util.hpp"

namespace kivo::integration {

using db::fail_with;

namespace detail {

std::string new_integration_id() {
  std::string hex;
  for (char ch : base::uuid_v4())
    if (ch != '-') hex += ch;
  return "int_" + hex.substr(0, 12);
}

std::optional<std::string_view> column_text(const db::Statement& s, int i) {
  if (s.column_type(i) != db::ColumnType::Text) return std::nullopt;
  return s.text_view(i);
}

std::optional<std::string> trimmed_non_empty(std::optional<std::string_view> s) {
  if (!s) return std::nullopt;
  const std::string_view t = base::trim_unicode(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace detail

std::optional<std::string> normalize_optional_string(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return detail::trimmed_non_empty(std::string_view(*s));
}

HvExpected<void> IntegrationManager::init_schema() { return db::schema::apply_integrations(c_); }
HvExpected<void> IntegrationManager::init_registry_schema() { return db::schema::apply_registry(c_); }

HvExpected<Integration> IntegrationManager::add(const std::string& name, const std::string& slug, Transport transport,
                                                TransportConfig transport_config, AuthType auth_type,
                                                std::optional<OAuthConfig> oauth_config) {
  const std::string id = detail::new_integration_id();
  const std::string now = base::rfc3339_now();
  secrets::Stash stash;
  secrets::stash_secrets(slug, transport_config, stash);
  std::optional<std::string> oauth_text;
  if (oauth_config) {
    secrets::stash_secrets(slug, *oauth_config, stash);
    oauth_text = to_json_text(*oauth_config);
  }
  // The secrets first, outside the transaction (a store may wait for an unlock prompt, which must
  // not hold the database's write lock), then the row. A refused insert, such as a slug that is
  // taken, puts the items back as they were: those of the integration that holds the slug stay.
  credentials::SecretWrites written(store_);
  if (auto r = secrets::store_stash(written, stash); !r) return hv_message("Failed to add integration: " + r.error().to_string());
  auto inserted = detail::in_one_step(c_, "Failed to add integration: ", "Failed to add integration: ", [&]() -> HvExpected<void> {
    if (auto r = c_.execute(
            "INSERT INTO integrations (id, name, slug, auth_type, oauth_config, transport, transport_config, status, created_at, "
            "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 'available', ?, ?)",
            id, name, slug, to_word(auth_type), oauth_text, to_word(transport), to_json_text(transport_config), now, now);
        !r) {
      return fail_with("Failed to add integration: ", r.error());
    }
    return {};
  });
  if (!inserted) return std::unexpected(inserted.error());
  written.keep();
  auto got = get(id);
  if (!got) return std::unexpected(got.error());
  if (!*got) return hv_message("Failed to retrieve created integration");
  return std::move(**got);
}

HvExpected<std::optional<Integration>> IntegrationManager::get(std::string_view id) { return get_integration(c_, id); }
HvExpected<std::optional<Integration>> IntegrationManager::get_by_slug(std::string_view slug) { return get_integration_by_slug(c_, slug); }
HvExpected<std::vector<Integration>> IntegrationManager::get_all() { return get_all_integrations(c_); }
HvExpected<std::vector<Integration>> IntegrationManager::get_connected() { return get_connected_integrations(c_); }
HvExpected<std::vector<Integration>> IntegrationManager::get_loadout_integrations(std::string_view loadout_id) {
  return integration::get_loadout_integrations(c_, loadout_id);
}

HvExpected<void> IntegrationManager::delete_row(std::string_view id) {
  if (auto r = c_.execute("DELETE FROM integrations WHERE id = ?", id); !r) return fail_with("Failed to delete integration: ", r.error());
  return {};
}

HvExpected<void> IntegrationManager::remove(std::string_view id) {
  auto row = get(id);
  if (!row) return std::unexpected(row.error());
  if (auto r = delete_row(id); !r) return r;
  if (*row) secrets::remove_all(store_, (*row)->slug);
  return {};
}

HvExpected<void> IntegrationManager::mark_connected(std::string_view id, const std::optional<std::string>& credential_key) {
  const std::string now = base::rfc3339_now();
  if (auto r = c_.execute(
          "UPDATE integrations SET status = 'connected', credential_key = ?, connected_at = ?, error_message = NULL, updated_at = ? "
          "WHERE id = ?",
          credential_key, now, now, id);
      !r) {
    return fail_with("Failed to mark integration connected: ", r.error());
  }
  return {};
}

HvExpected<void> IntegrationManager::mark_disconnected(std::string_view id) {
  if (auto r = c_.execute(
          "UPDATE integrations SET status = 'available', credential_key = NULL, connected_at = NULL, error_message = NULL, "
          "updated_at = ? WHERE id = ?",
          base::rfc3339_now(), id);
      !r) {
    return fail_with("Failed to mark integration disconnected: ", r.error());
  }
  return {};
}

HvExpected<void> IntegrationManager::mark_error(std::string_view id, std::string_view message) {
  if (auto r = c_.execute("UPDATE integrations SET error_message = ?, updated_at = ? WHERE id = ?", message, base::rfc3339_now(), id); !r) {
    return fail_with("Failed to mark integration error: ", r.error());
  }
  return {};
}

HvExpected<void> IntegrationManager::equip_to_loadout(std::string_view loadout_id, std::string_view integration_id) {
  if (auto r = c_.execute("INSERT OR IGNORE INTO loadout_integrations (loadout_id, integration_id) VALUES (?, ?)", loadout_id,
                          integration_id);
      !r) {
    return fail_with("Failed to equip integration: ", r.error());
  }
  return {};
}

HvExpected<void> IntegrationManager::unequip_from_loadout(std::string_view loadout_id, std::string_view integration_id) {
  if (auto r = c_.execute("DELETE FROM loadout_integrations WHERE loadout_id = ? AND integration_id = ?", loadout_id, integration_id); !r) {
    return fail_with("Failed to unequip integration: ", r.error());
  }
  return {};
}

HvExpected<void> IntegrationManager::set_name_by_slug(std::string_view slug, std::string_view name) {
  const std::string_view trimmed = base::trim_unicode(name);
  if (trimmed.empty()) return hv_message("Integration name cannot be empty");
  return set_display_metadata_by_slug(slug, std::string(trimmed), std::nullopt, std::nullopt);
}

HvExpected<void> IntegrationManager::set_display_metadata_by_slug(std::string_view slug, const std::optional<std::string>& name,
                                                                  const std::optional<std::string>& description,
                                                                  const std::optional<std::string>& icon) {
  if (auto r = c_.execute(
          "UPDATE integrations SET name = COALESCE(?1, name), description = COALESCE(?2, description), icon = COALESCE(?3, icon), "
          "updated_at = ?4 WHERE slug = ?5",
          name, description, icon, base::rfc3339_now(), slug);
      !r) {
    return fail_with("Failed to update integration display metadata: ", r.error());
  }
  return {};
}

HvExpected<std::filesystem::path> IntegrationManager::resolve_data_dir() {
  if (!settings_.data_dir.empty()) return settings_.data_dir;
  auto st = c_.prepare_cached("SELECT file FROM pragma_database_list WHERE name = 'main'");
  if (!st) return fail_with("Failed to locate kivo.db path: ", st.error());
  auto has = st->step();
  if (!has) return fail_with("Failed to locate kivo.db path: ", has.error());
  if (!*has) return hv_message("Failed to locate kivo.db path: Query returned no rows");
  const auto file = detail::column_text(*st, 0);
  if (!file || base::trim_unicode(*file).empty()) return hv_message("kivo.db path is not available");
  const std::filesystem::path p{std::string(*file)};
  if (!p.has_parent_path() || p.parent_path() == p) return hv_message("Failed to resolve data directory from kivo.db");
  return p.parent_path();
}

HvExpected<std::filesystem::path> IntegrationManager::catalog_path() {
  auto dir = resolve_data_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / catalog::kFileName;
}

// ---- OAuth -----------------------------------------------------------------------------------

HvExpected<std::string> IntegrationManager::start_oauth_flow(std::string_view id, const std::optional<std::string>& redirect_uri) {
  auto row = get(id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return hv_message("Integration not found");
  const Integration& i = **row;
  if (i.auth_type != AuthType::OAuth2) return hv_message("Integration does not use OAuth");
  if (!i.oauth_config) return hv_message("Missing OAuth config");
  OAuthConfig config = *i.oauth_config;
  if (redirect_uri) config.redirect_uri = redirect_uri;
  const AuthRequest req = OAuthFlow(std::move(config)).generate_auth_url();
  const std::string verifier_key = secrets::pkce_verifier_key(i.slug);
  auto kept = req.code_verifier ? store_.set(verifier_key, *req.code_verifier) : store_.remove(verifier_key);
  if (!kept) return hv_message("Failed to store OAuth state: " + kept.error().to_string());
  if (auto r = c_.execute("UPDATE integrations SET oauth_state = ?, status = 'pending' WHERE id = ?", req.state, id); !r) {
    return fail_with("Failed to store OAuth state: ", r.error());
  }
  return req.url;
}

HvExpected<OAuthCallback> IntegrationManager::accept_oauth_state(std::string_view id, std::string_view returned_state) {
  auto st = c_.prepare_cached("SELECT slug, oauth_state FROM integrations WHERE id = ?");
  if (!st) return fail_with("Query error: ", st.error());
  if (auto r = st->bind_all(id); !r) return fail_with("Query error: ", r.error());
  auto has = st->step();
  if (!has) return fail_with("Query error: ", has.error());
  if (!*has) return hv_message("Integration not found");
  const std::string slug(detail::column_text(*st, 0).value_or(""));
  const auto stored = detail::column_text(*st, 1);
  const bool equal = stored && !stored->empty() && constant_time_equals(*stored, returned_state);
  const std::string stored_text(stored.value_or(""));
  st->reset();
  if (!equal) return hv_message("OAuth state mismatch");
  // Cleared only if still the same state, so two callbacks racing for one state cannot both pass.
  if (auto r = c_.execute("UPDATE integrations SET oauth_state = NULL WHERE id = ? AND oauth_state = ?", id, stored_text); !r) {
    return fail_with("Failed to clear OAuth state: ", r.error());
  }
  if (c_.changes() != 1) return hv_message("OAuth state mismatch");
  OAuthCallback out;
  const std::string key = secrets::pkce_verifier_key(slug);
  auto verifier = store_.get(key);
  if (!verifier) return std::unexpected(verifier.error());
  out.code_verifier = std::move(*verifier);
  if (out.code_verifier) (void)store_.remove(key);
  return out;
}

}  // namespace kivo::integration
