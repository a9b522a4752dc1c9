#include "core/db/roster/catalogue.hpp"

#include <nlohmann/json.hpp>

#include "base/json_reader.hpp"
#include "query.hpp"

namespace kivo::db::roster {

using namespace detail;

namespace {

constexpr std::string_view kModelSelect =
    "SELECT id, provider, family, version, variant, display_name, huggingface_id, repository_url, context_window, capabilities, "
    "is_open_weights, released_at, created_at FROM models ";

SqlResult<Model> read_model(const Statement& s) {
  RowReader r(s);
  Model m;
  m.id = r.text();
  m.provider = r.text();
  m.family = r.text();
  m.version = r.opt_text();
  m.variant = r.opt_text();
  m.display_name = r.text();
  m.huggingface_id = r.opt_text();
  m.repository_url = r.opt_text();
  m.context_window = r.opt_i32();
  m.capabilities = r.opt_text();
  m.is_open_weights = r.boolean();
  m.released_at = r.opt_text();
  m.created_at = r.text();
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return m;
}

std::string model_sql(std::string_view tail) { return std::string(kModelSelect) + std::string(tail); }

SqlResult<FormatRole> read_role(const Statement& s) {
  RowReader r(s);
  FormatRole f;
  f.id = r.text();
  f.format_id = r.text();
  f.role = r.text();
  f.min_count = r.i32();
  f.max_count = r.opt_i32();
  f.permissions = r.opt_text();
  f.position = r.i32();
  f.icon = r.opt_text();
  f.label = r.opt_text();
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return f;
}

SqlResult<DefaultAssignment> read_seat(const Statement& s) {
  RowReader r(s);
  DefaultAssignment d;
  d.id = r.text();
  d.scope = r.text();
  d.role = r.text();
  d.agent_id = r.text();
  d.position = r.opt_i32();
  d.format_id = r.opt_text();
  d.source = r.text();
  d.updated_at = r.text();
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return d;
}

constexpr std::string_view kSeatSelect = "SELECT id, scope, role, agent_id, position, format_id, source, updated_at FROM default_assignments ";

// A stored JSON column parsed whole (one value, white space around it only); the record keeps
// its compact text.
HvExpected<std::optional<std::string>> parse_json_column(const std::optional<std::string>& text, std::string_view prefix) {
  if (!text) return std::optional<std::string>{};
  auto doc = base::json::parse(*text);
  if (!doc) return hv_message(std::string(prefix) + doc.error().to_string());
  if (doc->trailing) return hv_message(std::string(prefix) + doc->trailing->to_string());
  return std::optional<std::string>(base::json::to_value(doc->root).dump());
}

}  // namespace

// ---- Models ------------------------------------------------------------------------------------

HvExpected<std::vector<Model>> get_all_models(KivoDb& db) {
  static const std::string sql = model_sql("ORDER BY provider, family, display_name");
  return read_rows(db.conn(), sql, read_model);
}

HvExpected<std::optional<Model>> get_model(KivoDb& db, const std::string& id) {
  static const std::string sql = model_sql("WHERE id = ?");
  return read_one(db.conn(), sql, "Query error: ", read_model, id);
}

HvExpected<std::vector<Model>> get_models_by_family(KivoDb& db, const std::string& family) {
  static const std::string sql = model_sql("WHERE family = ? ORDER BY display_name");
  return read_rows(db.conn(), sql, read_model, family);
}

HvExpected<std::vector<Model>> get_models_by_provider(KivoDb& db, const std::string& provider) {
  static const std::string sql = model_sql("WHERE provider = ? ORDER BY family, display_name");
  return read_rows(db.conn(), sql, read_model, provider);
}

HvExpected<std::optional<ModelCatalogEntry>> get_model_catalog_entry(KivoDb& db, const std::string& model_version_id,
                                                                     const std::string& provider_id) {
  auto row = read_one(db.conn(),
                      "SELECT model_version_id, provider_id, api_model_id, pricing_input, pricing_output, pricing_per_image, "
                      "request_config FROM model_catalog WHERE model_version_id = ? AND LOWER(TRIM(provider_id)) = LOWER(TRIM(?)) "
                      "LIMIT 1",
                      "Query error: ",
                      [](const Statement& s) -> SqlResult<ModelCatalogEntry> {
                        RowReader r(s);
                        ModelCatalogEntry e;
                        e.model_version_id = r.text();
                        e.provider_id = r.text();
                        e.api_model_id = r.text();
                        e.pricing_input = r.opt_f64();
                        e.pricing_output = r.opt_f64();
                        e.pricing_per_image = r.opt_text();
                        e.request_config = r.opt_text();
                        if (auto f = r.finish(); !f) return std::unexpected(f.error());
                        return e;
                      },
                      model_version_id, provider_id);
  if (!row || !*row) return row;
  ModelCatalogEntry& e = **row;
  auto pricing = parse_json_column(e.pricing_per_image, "Invalid model_catalog pricing_per_image: ");
  if (!pricing) return std::unexpected(pricing.error());
  e.pricing_per_image = std::move(*pricing);
  auto config = parse_json_column(e.request_config, "Invalid model_catalog request_config: ");
  if (!config) return std::unexpected(config.error());
  e.request_config = std::move(*config);
  return row;
}

HvExpected<OptText> find_catalog_model(KivoDb& db, const std::string& provider_id, const OptText& model) {
  if (is_blank(model)) return OptText{};
  const std::string wanted(trim(*model));
  return read_one(db.conn(),
                  "SELECT model_version_id FROM model_catalog WHERE LOWER(TRIM(provider_id)) = LOWER(TRIM(?1)) "
                  "AND (api_model_id = ?2 OR model_version_id = ?2) ORDER BY api_model_id = ?2 DESC, model_version_id LIMIT 1",
                  "Query error: ", [](const Statement& s) -> SqlResult<std::string> {
                    RowReader r(s);
                    std::string id = r.text();
                    if (auto f = r.finish(); !f) return std::unexpected(f.error());
                    return id;
                  },
                  provider_id, wanted);
}

HvExpected<OptText> resolve_model_identifier(KivoDb& db, const OptText& provider_id, const OptText& explicit_model,
                                             const OptText& model_version_id) {
  const OptText provider = non_blank(provider_id);
  const OptText explicit_id = non_blank(explicit_model);
  const OptText version = non_blank(model_version_id);
  if (explicit_id && (!version || *explicit_id != *version)) return explicit_id;
  if (!version) return OptText{};
  if (provider) {
    auto entry = get_model_catalog_entry(db, *version, *provider);
    if (!entry) return std::unexpected(entry.error());
    if (*entry && !is_blank((*entry)->api_model_id)) return OptText((*entry)->api_model_id);
  }
  return version;
}

HvExpected<void> upsert_model_from_registry(KivoDb& db, const RegistryModel& row) {
  return write(db.conn(),
               "INSERT INTO models (id, provider, family, version, variant, display_name, huggingface_id, repository_url, "
               "context_window, capabilities, is_open_weights, released_at, created_at) "
               "VALUES (?, ?, ?, ?, ?, ?, NULL, NULL, ?, ?, 0, ?, ?) "
               "ON CONFLICT(id) DO UPDATE SET provider = excluded.provider, family = excluded.family, version = excluded.version, "
               "variant = excluded.variant, display_name = excluded.display_name, context_window = excluded.context_window, "
               "capabilities = excluded.capabilities, released_at = excluded.released_at",
               "Upsert model error: ", row.id, row.provider, row.family, row.version, row.variant, row.display_name,
               row.context_window, row.capabilities, row.released_at, row.created_at.value_or(now()));
}

HvExpected<void> upsert_model_family_from_registry(KivoDb& db, const RegistryModelFamily& row) {
  const std::string ts = now();
  return write(db.conn(),
               "INSERT INTO model_families (id, display_name, default_avatar_ref, accent_color, created_at, updated_at) "
               "VALUES (?, ?, ?, ?, ?, ?) "
               "ON CONFLICT(id) DO UPDATE SET display_name = excluded.display_name, "
               "default_avatar_ref = excluded.default_avatar_ref, accent_color = excluded.accent_color, "
               "updated_at = excluded.updated_at",
               "Upsert model family error: ", row.id, row.display_name, row.default_avatar_ref, row.accent_color,
               row.created_at.value_or(ts), row.updated_at.value_or(ts));
}

HvExpected<void> upsert_model_catalog_from_registry(KivoDb& db, const RegistryModelCatalogEntry& row) {
  return write(db.conn(),
               "INSERT INTO model_catalog (model_version_id, provider_id, api_model_id, pricing_input, pricing_output, "
               "pricing_per_image, request_config) VALUES (?, ?, ?, ?, ?, ?, ?) "
               "ON CONFLICT(model_version_id, provider_id) DO UPDATE SET api_model_id = excluded.api_model_id, "
               "pricing_input = excluded.pricing_input, pricing_output = excluded.pricing_output, "
               "pricing_per_image = excluded.pricing_per_image, request_config = excluded.request_config",
               "Upsert model_catalog error: ", row.model_version_id, row.provider_id, row.api_model_id, row.pricing_input,
               row.pricing_output, row.pricing_per_image, row.request_config);
}

// ---- Formats and roles -------------------------------------------------------------------------

HvExpected<std::vector<Format>> list_formats(KivoDb& db) {
  return read_rows(db.conn(), "SELECT id, name, description FROM formats ORDER BY id", [](const Statement& s) -> SqlResult<Format> {
    RowReader r(s);
    Format f;
    f.id = r.text();
    f.name = r.text();
    f.description = r.opt_text();
    if (auto e = r.finish(); !e) return std::unexpected(e.error());
    return f;
  });
}

HvExpected<std::vector<FormatRole>> get_format_roles(KivoDb& db, const std::string& format_id) {
  return read_rows(db.conn(), "SELECT id, format_id, role, min_count, max_count, permissions, position, icon, label FROM format_roles "
                   "WHERE format_id = ? ORDER BY position", read_role, format_id);
}

HvExpected<void> upsert_format_from_registry(KivoDb& db, const RegistryFormat& row) {
  const std::string ts = now();
  return write(db.conn(),
               "INSERT INTO formats (id, name, description, created_at, updated_at) VALUES (?, ?, ?, ?, ?) "
               "ON CONFLICT(id) DO UPDATE SET name = excluded.name, description = excluded.description, "
               "updated_at = excluded.updated_at",
               "Upsert format error: ", row.id, row.name, row.description, row.created_at.value_or(ts), row.updated_at.value_or(ts));
}

HvExpected<void> upsert_format_role_from_registry(KivoDb& db, const RegistryFormatRole& row) {
  const std::string ts = now();
  return write(db.conn(),
               "INSERT INTO format_roles (id, format_id, role, min_count, max_count, permissions, position, icon, label, "
               "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
               "ON CONFLICT(id) DO UPDATE SET format_id = excluded.format_id, role = excluded.role, "
               "min_count = excluded.min_count, max_count = excluded.max_count, permissions = excluded.permissions, "
               "position = excluded.position, icon = excluded.icon, label = excluded.label, updated_at = excluded.updated_at",
               "Upsert format role error: ", row.id, row.format_id, row.role, row.min_count, row.max_count, row.permissions,
               row.position, row.icon, row.label, row.created_at.value_or(ts), row.updated_at.value_or(ts));
}

HvExpected<void> release_format_role_for_registry(KivoDb& db, const RegistryFormatRole& row) {
  return write(db.conn(), "DELETE FROM format_roles WHERE format_id = ? AND role = ? AND id <> ?",
               "Upsert format role error: ", row.format_id, row.role, row.id);
}

// ---- Default seat assignments ------------------------------------------------------------------

HvExpected<std::vector<DefaultAssignment>> get_default_assignments(KivoDb& db, const std::string& scope) {
  static const std::string sql = std::string(kSeatSelect) + "WHERE scope = ? ORDER BY position";
  return read_rows(db.conn(), sql, read_seat, scope);
}

HvExpected<std::vector<DefaultAssignment>> get_default_assignments_by_role(KivoDb& db, const std::string& scope,
                                                                           const std::string& role, const OptText& format_id) {
  if (format_id) {
    static const std::string sql = std::string(kSeatSelect) + "WHERE scope = ? AND role = ? AND format_id = ? ORDER BY position";
    return read_rows(db.conn(), sql, read_seat, scope, role, *format_id);
  }
  static const std::string sql = std::string(kSeatSelect) + "WHERE scope = ? AND role = ? ORDER BY position";
  return read_rows(db.conn(), sql, read_seat, scope, role);
}

HvExpected<void> set_default_assignment(KivoDb& db, const std::string& scope, const std::string& role, const std::string& agent_id,
                                        int32_t position) {
  const std::string ts = now();
  const std::string id = new_id();
  Connection& c = db.conn();
  // The displacement and the seat go in together: a failing seat write must not lose the seat
  // it displaced, and no other writer may take the freed position in between.
  return atomically(
      c,
      [&]() -> HvExpected<void> {
        if (auto r = write(c, "DELETE FROM default_assignments WHERE scope = ? AND role = ? AND position = ? AND agent_id <> ?",
                           "Set default assignment cleanup conflict error: ", scope, role, position, agent_id);
            !r) {
          return r;
        }
        return write(c,
                     "INSERT INTO default_assignments (id, scope, role, agent_id, position, format_id, source, updated_at) "
                     "VALUES (?, ?, ?, ?, ?, NULL, 'user', ?) "
                     "ON CONFLICT(scope, role, agent_id) DO UPDATE SET position = excluded.position, format_id = NULL, "
                     "source = 'user', updated_at = excluded.updated_at",
                     "Set default assignment error: ", id, scope, role, agent_id, position, ts);
      },
      "Set default assignment error: ", "Set default assignment error: ");
}

HvExpected<void> remove_default_assignment(KivoDb& db, const std::string& scope, const std::string& role,
                                           const std::string& agent_id) {
  return write(db.conn(), "DELETE FROM default_assignments WHERE scope = ? AND role = ? AND agent_id = ?",
               "Remove default assignment error: ", scope, role, agent_id);
}

HvExpected<void> clear_default_assignments(KivoDb& db) {
  return write(db.conn(), "DELETE FROM default_assignments WHERE source = 'cdn'", "Clear default assignments error: ");
}

HvExpected<void> upsert_default_assignment(KivoDb& db, const RegistryDefaultAssignment& row) {
  return write(db.conn(),
               "INSERT OR REPLACE INTO default_assignments (id, scope, role, agent_id, position, format_id, source, updated_at) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
               "Upsert default assignment error: ", row.id, row.scope, row.role, row.agent_id, row.position, row.format_id,
               row.source, row.updated_at.value_or(now()));
}

}  // namespace kivo::db::roster
