// The synchronisation of the integrations table with mcp.json.
#include <map>
#include <unordered_map>

#include "base/time.hpp"
#include "core/integration/manager.hpp"
#include "core/integration/secrets.hpp"
#include "manager_util.hpp"

namespace kivo::integration {

using db::fail_with;

namespace {

struct DisplayCandidates {
  std::optional<std::string> name, description, icon;
  bool any() const { return name || description || icon; }
};

}  // namespace

HvExpected<void> IntegrationManager::sync_from_mcp_catalog(const McpCatalog& catalog) {
  // Literal secrets move to the store first, outside the transaction (a store may wait for an
  // unlock prompt, which must not hold the database's write lock); they are put back if the rows
  // cannot be written.
  credentials::SecretWrites written(store_);
  std::map<std::string, TransportConfig, std::less<>> secured;
  for (const auto& [name, entry] : catalog.servers) {
    TransportConfig transport = entry.transport;
    secrets::Stash stash;
    secrets::stash_secrets(name, transport, stash);
    if (auto r = secrets::store_stash(written, stash); !r) return hv_message("Failed to sync integration: " + r.error().to_string());
    secured.emplace(name, std::move(transport));
  }
  std::vector<std::string> removed_slugs;
  auto done = detail::in_one_step(c_, "Failed to start integrations sync: ", "Failed to commit integrations sync: ", [&]() -> HvExpected<void> {
    removed_slugs.clear();
    auto existing = get_all();
    if (!existing) return std::unexpected(existing.error());
    std::unordered_map<std::string_view, const Integration*> by_slug;
    for (const auto& i : *existing) by_slug.emplace(i.slug, &i);
    const std::string now = base::rfc3339_now();

    for (const auto& [name, entry] : catalog.servers) {
      const TransportConfig& transport = secured.find(name)->second;
      const std::string_view transport_word = to_word(entry.is_stdio() ? Transport::Stdio : Transport::Http);
      const std::string config = to_json_text(transport);
      const std::string_view auth = to_word(entry.auth_type);

      if (by_slug.contains(name)) {
        // The row keeps its OAuth configuration: the catalog carries none, so clearing it would lose
        // the client registration on every start.
        if (auto r = c_.execute("UPDATE integrations SET auth_type = ?, transport = ?, transport_config = ?, updated_at = ? WHERE slug = ?",
                                auth, transport_word, config, now, name);
            !r) {
          return fail_with("Failed to sync integration: ", r.error());
        }
        continue;
      }
      if (auto r = c_.execute(
              "INSERT INTO integrations (id, name, slug, auth_type, oauth_config, transport, transport_config, status, created_at, "
              "updated_at) VALUES (?, ?, ?, ?, NULL, ?, ?, 'available', ?, ?)",
              detail::new_integration_id(), name, name, auth, transport_word, config, now, now);
          !r) {
        return fail_with("Failed to insert integration: ", r.error());
      }

      DisplayCandidates d;
      auto cached = get_registry_entry(name);
      if (!cached) return std::unexpected(cached.error());
      if (*cached) {
        d.name = normalize_optional_string((*cached)->title);
        d.description = normalize_optional_string((*cached)->description);
        d.icon = normalize_optional_string((*cached)->icon_url);
      }
      auto st = c_.prepare_cached("SELECT name, description, icon_url FROM mcps WHERE id = ? LIMIT 1");
      if (!st) return fail_with("Query error: ", st.error());
      if (auto r = st->bind_all(name); !r) return fail_with("Query error: ", r.error());
      auto has = st->step();
      if (!has) return fail_with("Query error: ", has.error());
      if (*has) {
        if (auto v = detail::trimmed_non_empty(detail::column_text(*st, 0))) d.name = std::move(v);
        if (auto v = detail::trimmed_non_empty(detail::column_text(*st, 1))) d.description = std::move(v);
        if (auto v = detail::trimmed_non_empty(detail::column_text(*st, 2))) d.icon = std::move(v);
      }
      st->reset();
      if (d.any()) {
        if (auto r = set_display_metadata_by_slug(name, d.name, d.description, d.icon); !r) return r;
      }
    }

    for (const auto& i : *existing) {
      if (catalog.servers.contains(i.slug)) continue;
      if (auto r = delete_row(i.id); !r) return r;
      removed_slugs.push_back(i.slug);
    }
    return {};
  });
  if (!done) return done;
  written.keep();
  // Only once the rows are gone for good: a rolled-back sync still refers to them.
  for (const auto& slug : removed_slugs) secrets::remove_all(store_, slug);
  return {};
}

HvExpected<McpCatalog> IntegrationManager::update_catalog(const std::function<HvExpected<void>(McpCatalog&)>& change) {
  auto path = catalog_path();
  if (!path) return std::unexpected(path.error());
  return catalog::update_catalog(
      *path,
      [&](McpCatalog& c) -> HvExpected<void> {
        if (auto r = change(c); !r) return r;
        // Literal secrets that a hand-edited file carries move to the store with this write.
        return secrets::secure(store_, c);
      },
      [&](const McpCatalog& c) { return sync_from_mcp_catalog(c); });
}

}  // namespace kivo::integration
