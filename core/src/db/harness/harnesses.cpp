/*
 * Keeps harness definitions, their transport settings and their setting schemas in SQLite. A
 * registry answer enters through write_registry_harnesses, which applies the whole group in one
 * transaction using the single-row upserts. Both functions that write a transport row also record
 * its origin, and the transport_* queries answer from that origin alone. The row mappers read
 * columns by position, so a SELECT and its mapper must change together.
 */
#include "core/db/harness/harnesses.hpp"

#include <fmt/format.h>

#include "base/time.hpp"
#include "common.hpp"

namespace kivo::db::harness {

using namespace detail;

namespace {

// The left join keeps a harness that has no transport row; the five `t` columns are then NULL. A
// column added here needs a read at the same position in harness_from_row.
constexpr std::string_view kHarnessSelect =
    "SELECT h.id, h.name, h.description, h.binary_name, h.transport, h.default_args, h.backend_locked, h.homepage_url, "
    "h.config_file_path, h.config_format, h.configured_binary_path, h.created_at, h.updated_at, "
    "t.host, t.port, t.protocol, t.launch_command, t.detection_strategy "
    "FROM harnesses h LEFT JOIN harness_transport_config t ON t.id = h.id";

// Single reads are not checked one by one: a failed read is kept in the reader and comes out at
// finish(), so `h` must not be used before that call.
SqlResult<HarnessDefinition> harness_from_row(const Statement& s, int) {
  RowReader r(s);
  HarnessDefinition h;
  h.id = r.text();
  h.name = r.text();
  h.description = r.opt_text();
  h.binary_name = r.text();
  h.transport = r.text();
  h.default_args = parse_default_args(r.opt_text());
  h.backend_locked = r.i32() != 0;
  h.homepage_url = r.opt_text();
  h.config_file_path = r.opt_text();
  h.config_format = r.opt_text();
  h.configured_binary_path = r.opt_text();
  h.created_at = r.text();
  h.updated_at = r.text();
  // The transport row gives `host` a default and forbids NULL, so NULL means no row was joined.
  if (auto host = r.opt_text(); r.ok() && host) {
    HarnessTransportConfig t;
    t.id = h.id;
    t.host = std::move(*host);
    t.port = r.opt_i32();
    t.protocol = r.opt_text();
    t.launch_command = r.opt_text();
    t.detection_strategy = r.opt_text();
    h.transport_config = std::move(t);
  }
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return h;
}

SqlResult<HarnessSettingSchema> setting_from_row(const Statement& s, int) {
  RowReader r(s);
  HarnessSettingSchema h;
  h.id = r.text();
  h.harness_id = r.text();
  h.key = r.text();
  h.label = r.text();
  h.setting_type = r.text();
  h.options = parse_setting_options(r.opt_text());
  h.default_value = r.opt_text();
  h.description = r.opt_text();
  h.section = r.opt_text();
  h.position = r.i32();
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return h;
}

}  // namespace

// An unknown id is not an error: it gives an empty optional, which set_harness_port turns into its
// own "not found" message.
HvExpected<std::optional<HarnessDefinition>> get_harness(KivoDb& db, const std::string& id) {
  static const std::string sql = std::string(kHarnessSelect) + " WHERE h.id = ?";
  return read_one(db.conn(), sql, "Query error: ", harness_from_row, id);
}

HvExpected<std::vector<HarnessDefinition>> get_all_harnesses(KivoDb& db) {
  // The id breaks ties between equal names, so the order is the same on each call.
  static const std::string sql = std::string(kHarnessSelect) + " ORDER BY h.name ASC, h.id ASC";
  return read_list(db.conn(), sql, {"Query error: ", "Query error: "}, harness_from_row);
}

HvExpected<std::vector<HarnessSettingSchema>> get_harness_settings_schema(KivoDb& db, const std::string& harness_id) {
  return read_list(db.conn(),
                   "SELECT id, harness_id, key, label, type, options, default_value, description, section, position "
                   "FROM harness_settings_schema WHERE harness_id = ? ORDER BY position ASC, id ASC",
                   {"Query error: ", "Query error: "}, setting_from_row, harness_id);
}

// A configured binary path that arrives empty does not erase the stored one: with "/opt/x" stored
// and NULL incoming, COALESCE keeps "/opt/x". `created_at` is absent from the update list, so an
// existing row keeps the time of its first insert. Both missing timestamps take the same `now`, so
// a new row starts with equal times.
HvExpected<void> upsert_harness_from_registry(KivoDb& db, const RegistryHarness& row) {
  const std::string now = base::rfc3339_now();
  return write(db.conn(),
               "INSERT INTO harnesses (id, name, description, binary_name, transport, default_args, backend_locked, homepage_url, "
               "config_file_path, config_format, configured_binary_path, created_at, updated_at) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
               "ON CONFLICT(id) DO UPDATE SET name = excluded.name, description = excluded.description, "
               "binary_name = excluded.binary_name, transport = excluded.transport, default_args = excluded.default_args, "
               "backend_locked = excluded.backend_locked, homepage_url = excluded.homepage_url, "
               "config_file_path = excluded.config_file_path, config_format = excluded.config_format, "
               "configured_binary_path = COALESCE(excluded.configured_binary_path, harnesses.configured_binary_path), "
               "updated_at = excluded.updated_at",
               "Upsert harness error: ", row.id, row.name, row.description, row.binary_name, row.transport, row.default_args,
               row.backend_locked, row.homepage_url, non_blank(row.config_file_path), non_blank(row.config_format),
               non_blank(row.configured_binary_path), row.created_at.value_or(now), row.updated_at.value_or(now));
}

// There is one origin row per harness and a later call overwrites it, so the origin tells who
// wrote the transport last, not who wrote it first.
HvExpected<void> set_transport_origin(KivoDb& db, const std::string& harness_id, std::string_view origin) {
  return write(db.conn(),
               "INSERT INTO harness_transport_origin (id, origin) VALUES (?, ?) ON CONFLICT(id) DO UPDATE SET origin = excluded.origin",
               "Record harness transport origin error: ", harness_id, std::string(origin));
}

HvExpected<bool> transport_trusted(KivoDb& db, const std::string& harness_id) {
  // The result has two layers: the outer one is a failed query, the inner one is empty when no row
  // exists.
  auto origin = db.conn().query_value<std::string>("SELECT origin FROM harness_transport_origin WHERE id = ?", harness_id);
  if (!origin) return fail_with("Query error: ", origin.error());
  // No origin row: the transport row was written before origins were recorded, by an install that
  // already connected it; refusing it now would break a working setup at the upgrade.
  if (!*origin) return true;
  // A recorded origin outside these three gives false, so a new origin constant is refused until
  // it is listed here.
  return **origin == kTransportFromShipped || **origin == kTransportFromUser || **origin == kTransportFromAccepted;
}

HvExpected<bool> transport_set_by_user(KivoDb& db, const std::string& harness_id) {
  auto origin = db.conn().query_value<std::string>("SELECT origin FROM harness_transport_origin WHERE id = ?", harness_id);
  if (!origin) return fail_with("Query error: ", origin.error());
  // A missing row compares as an empty optional and gives false here, whereas transport_trusted
  // and transport_chosen answer true for it.
  return *origin == std::optional<std::string>(std::string(kTransportFromUser));
}

// Differs from transport_trusted in one case: a transport with the shipped origin gives true there
// and false here.
HvExpected<bool> transport_chosen(KivoDb& db, const std::string& harness_id) {
  auto origin = db.conn().query_value<std::string>("SELECT origin FROM harness_transport_origin WHERE id = ?", harness_id);
  if (!origin) return fail_with("Query error: ", origin.error());
  if (!*origin) return true;
  return **origin == kTransportFromUser || **origin == kTransportFromAccepted;
}

// REPLACE swaps the whole row, so no column keeps its earlier value; set_harness_port is the one
// that changes the port and leaves the rest. The row and its origin are two statements with no
// transaction of their own here; write_registry_harnesses runs them inside its transaction.
HvExpected<void> set_harness_transport_config(KivoDb& db, const HarnessTransportConfig& config, std::string_view origin) {
  auto done = write(db.conn(),
                    "INSERT OR REPLACE INTO harness_transport_config (id, host, port, protocol, launch_command, detection_strategy) "
                    "VALUES (?, ?, ?, ?, ?, ?)",
                    "Upsert harness transport config error: ", config.id, config.host, config.port, config.protocol,
                    config.launch_command, config.detection_strategy);
  if (!done) return done;
  return set_transport_origin(db, config.id, origin);
}

// Unlike the registry upsert, this has no COALESCE, so an empty path does clear the stored one. An
// id without a harness simply matches no row.
HvExpected<void> set_harness_configured_binary_path(KivoDb& db, const std::string& harness_id, const OptText& path) {
  return write(db.conn(), "UPDATE harnesses SET configured_binary_path = ?, updated_at = ? WHERE id = ?",
               "Update harness path error: ", non_blank(path), base::rfc3339_now(), harness_id);
}

HvExpected<void> set_harness_port(KivoDb& db, const std::string& harness_id, int32_t port) {
  // The range is checked before the database is touched: 1 and 65535 pass, 0 and 65536 are
  // refused.
  if (port < 1 || port > 65535) return hv_fail(HvError::invalid_argument(fmt::format("Harness port must be from 1 to 65535, not {}", port)));
  auto found = get_harness(db, harness_id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return hv_fail(HvError::invalid_argument("Harness not found: " + harness_id));
  // A harness without a transport row gets one on this machine's loopback address (the column's
  // default); an existing row keeps its host, protocol and commands.
  return atomically(
      db.conn(),
      [&]() -> HvExpected<void> {
        auto done = write(db.conn(),
                          "INSERT INTO harness_transport_config (id, port) VALUES (?, ?) ON CONFLICT(id) DO UPDATE SET port = excluded.port",
                          "Update harness port error: ", harness_id, port);
        if (!done) return done;
        return set_transport_origin(db, harness_id, kTransportFromUser);
      },
      "Update harness port error: ", "Update harness port error: ");
}

// The conflict is on `id`, so an existing row may move to another harness or key. Here
// `created_at` is overwritten as well, so a row that arrives without one gets a fresh time at each
// call.
HvExpected<void> upsert_harness_setting_schema_from_registry(KivoDb& db, const RegistryHarnessSetting& row) {
  const std::string now = base::rfc3339_now();
  return write(db.conn(),
               "INSERT INTO harness_settings_schema (id, harness_id, key, label, type, options, default_value, description, "
               "section, position, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
               "ON CONFLICT(id) DO UPDATE SET harness_id = excluded.harness_id, key = excluded.key, label = excluded.label, "
               "type = excluded.type, options = excluded.options, default_value = excluded.default_value, "
               "description = excluded.description, section = excluded.section, position = excluded.position, "
               "created_at = excluded.created_at, updated_at = excluded.updated_at",
               "Upsert harness setting schema error: ", row.id, row.harness_id, row.key, row.label, row.setting_type, row.options,
               row.default_value, row.description, row.section, row.position, row.created_at.value_or(now),
               row.updated_at.value_or(now));
}

// The delete spans the settings of all harnesses, so `keep_ids` must hold the ids to keep for
// every harness, not for one. An empty list removes the whole table content.
HvExpected<void> delete_harness_settings_schema_not_in(KivoDb& db, const std::vector<std::string>& keep_ids) {
  auto& c = db.conn();
  if (keep_ids.empty()) return write(c, "DELETE FROM harness_settings_schema", "Delete harness settings schema error: ");
  const std::string sql = "DELETE FROM harness_settings_schema WHERE id NOT IN (" + placeholders(keep_ids.size()) + ")";
  if (auto r = run_with_list(c, sql, keep_ids); !r) return fail_with("Delete harness settings schema error: ", r.error());
  return {};
}

// Harnesses go first, so a transport or setting of the same group finds its harness row already
// present. The first failing row ends the block with its error. Harnesses and transports that the
// group does not mention stay stored, since nothing here deletes them.
HvExpected<void> write_registry_harnesses(KivoDb& db, const RegistryHarnessGroup& group) {
  return atomically(
      db.conn(),
      [&]() -> HvExpected<void> {
        for (const auto& h : group.harnesses)
          if (auto r = upsert_harness_from_registry(db, h); !r) return r;
        for (const auto& t : group.transports)
          if (auto r = set_harness_transport_config(db, t, kTransportFromRegistry); !r) return r;
        // With no settings list the block ends successfully here, and the harness and transport
        // rows above are still committed.
        if (!group.settings) return {};
        std::vector<std::string> ids;
        ids.reserve(group.settings->size());
        for (const auto& s : *group.settings) {
          if (auto r = upsert_harness_setting_schema_from_registry(db, s); !r) return r;
          ids.push_back(s.id);
        }
        // An answer that carried no settings is not a statement that there are none.
        if (ids.empty()) return {};
        // With settings 1, 2 and 3 stored and 1 and 3 in the group, both are upserted and 2 is
        // deleted.
        return delete_harness_settings_schema_not_in(db, ids);
      },
      "Begin harness registry transaction error: ", "Commit harness registry transaction error: ");
}

// The two prefixes differ so that one harness id yields two separate keys: "a" gives
// "harness_gateway_token/a" and "harness_server_password/a". Changing a prefix would make values
// stored under the old key unreachable.
std::string gateway_token_key(const std::string& harness_id) { return "harness_gateway_token/" + harness_id; }
std::string server_password_key(const std::string& harness_id) { return "harness_server_password/" + harness_id; }

}  // namespace kivo::db::harness
