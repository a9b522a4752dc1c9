#pragma once
// Models, model families and the model catalog; party formats with their roles; default seat
// assignments. Each operation runs on the connection of the KivoDb it is given; failures are
// message-only HvErrors "<step phrase>: <SQLite text>".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/pool.hpp"
#include "core/db/records.hpp"

namespace kivo::db::roster {

using OptText = std::optional<std::string>;

// ---- Models ------------------------------------------------------------------------------------

// By provider, family, display name.
HvExpected<std::vector<Model>> get_all_models(KivoDb& db);
HvExpected<std::optional<Model>> get_model(KivoDb& db, const std::string& id);
// By display name.
HvExpected<std::vector<Model>> get_models_by_family(KivoDb& db, const std::string& family);
// By family, then display name.
HvExpected<std::vector<Model>> get_models_by_provider(KivoDb& db, const std::string& provider);

// The catalog row of a model version at a provider (provider matched trimmed, ASCII case-folded).
// "Query error: {}", "Invalid model_catalog pricing_per_image: {}",
// "Invalid model_catalog request_config: {}".
HvExpected<std::optional<ModelCatalogEntry>> get_model_catalog_entry(KivoDb& db, const std::string& model_version_id,
                                                                     const std::string& provider_id);

// The catalog's model version that a provider's model id names: the version whose API id at that
// provider is `model` (trimmed), else the version of that id offered by the provider; none for a
// blank or unknown model. "Query error: {}".
HvExpected<OptText> find_catalog_model(KivoDb& db, const std::string& provider_id, const OptText& model);

// The model identifier to send to a provider's API for an agent: an explicit identifier that
// differs from the model version wins; otherwise the catalog's API id of the version at the
// provider, else the version itself. Blank arguments count as absent.
HvExpected<OptText> resolve_model_identifier(KivoDb& db, const OptText& provider_id, const OptText& explicit_model,
                                             const OptText& model_version_id);

struct RegistryModel {
  std::string id;
  std::string provider;
  std::string family;
  OptText version;
  OptText variant;
  std::string display_name;
  std::optional<int32_t> context_window;
  OptText capabilities;  // JSON text
  OptText released_at;
  OptText created_at;  // absent: now
};
// Keeps created_at, huggingface_id, repository_url and is_open_weights of an existing row.
// "Upsert model error: {}".
HvExpected<void> upsert_model_from_registry(KivoDb& db, const RegistryModel& row);

struct RegistryModelFamily {
  std::string id;
  std::string display_name;
  OptText default_avatar_ref;
  OptText accent_color;
  OptText created_at;
  OptText updated_at;
};
// "Upsert model family error: {}".
HvExpected<void> upsert_model_family_from_registry(KivoDb& db, const RegistryModelFamily& row);

struct RegistryModelCatalogEntry {
  std::string model_version_id;
  std::string provider_id;
  std::string api_model_id;
  std::optional<double> pricing_input;
  std::optional<double> pricing_output;
  OptText pricing_per_image;  // JSON text
  OptText request_config;     // JSON text
};
// "Upsert model_catalog error: {}".
HvExpected<void> upsert_model_catalog_from_registry(KivoDb& db, const RegistryModelCatalogEntry& row);

// ---- Formats and roles -------------------------------------------------------------------------

// By id.
HvExpected<std::vector<Format>> list_formats(KivoDb& db);
// By position.
HvExpected<std::vector<FormatRole>> get_format_roles(KivoDb& db, const std::string& format_id);

struct RegistryFormat {
  std::string id;
  std::string name;
  OptText description;
  OptText created_at;
  OptText updated_at;
};
// "Upsert format error: {}".
HvExpected<void> upsert_format_from_registry(KivoDb& db, const RegistryFormat& row);

struct RegistryFormatRole {
  std::string id;
  std::string format_id;
  std::string role;
  int32_t min_count = 0;
  std::optional<int32_t> max_count;
  OptText permissions;  // JSON text
  int32_t position = 0;
  OptText icon;
  OptText label;
  OptText created_at;
  OptText updated_at;
};
// "Upsert format role error: {}".
HvExpected<void> upsert_format_role_from_registry(KivoDb& db, const RegistryFormatRole& row);
// Removes the row that holds the role's (format_id, role) under another id than the row's, so a
// registry answer can take over a role an earlier source (the shipped catalog) wrote under its own
// id. Failure "Upsert format role error: {}".
HvExpected<void> release_format_role_for_registry(KivoDb& db, const RegistryFormatRole& row);

// ---- Default seat assignments ------------------------------------------------------------------

// A scope's seats by position (no position first).
HvExpected<std::vector<DefaultAssignment>> get_default_assignments(KivoDb& db, const std::string& scope);
// With a format id only that format's seats; without, every seat of the role.
HvExpected<std::vector<DefaultAssignment>> get_default_assignments_by_role(KivoDb& db, const std::string& scope,
                                                                           const std::string& role, const OptText& format_id);
// Seats the agent at the position (a user seat), displacing whoever held it, in one transaction.
// "Set default assignment cleanup conflict error: {}", "Set default assignment error: {}".
HvExpected<void> set_default_assignment(KivoDb& db, const std::string& scope, const std::string& role, const std::string& agent_id,
                                        int32_t position);
// "Remove default assignment error: {}".
HvExpected<void> remove_default_assignment(KivoDb& db, const std::string& scope, const std::string& role,
                                           const std::string& agent_id);
// Removes the registry's seats, keeping the user's. "Clear default assignments error: {}".
HvExpected<void> clear_default_assignments(KivoDb& db);

struct RegistryDefaultAssignment {
  std::string id;
  std::string scope;
  std::string role;
  std::string agent_id;
  std::optional<int32_t> position;
  OptText format_id;
  std::string source = "cdn";
  OptText updated_at;  // absent: now
};
// Replaces every seat that collides on id, (scope, role, agent) or (scope, role, position).
// "Upsert default assignment error: {}".
HvExpected<void> upsert_default_assignment(KivoDb& db, const RegistryDefaultAssignment& row);

}  // namespace kivo::db::roster
