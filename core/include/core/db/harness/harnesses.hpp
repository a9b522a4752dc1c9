#pragma once
// Harness definitions (coding-agent programs the application drives), their transport rows and
// the schema of their configurable settings. Free functions over the connection of the KivoDb they
// are given; failures are message-only HvErrors "<step phrase>: <SQLite text>". Nothing here opens
// a transaction except write_registry_harnesses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/pool.hpp"
#include "core/db/records.hpp"

namespace kivo::db::harness {

using OptText = std::optional<std::string>;

// One harness with its transport row when it has one. "Query error: {}".
HvExpected<std::optional<HarnessDefinition>> get_harness(KivoDb& db, const std::string& id);
// Every harness by name, then id. "Query error: {}", "Row error: {}".
HvExpected<std::vector<HarnessDefinition>> get_all_harnesses(KivoDb& db);

// A harness's settings by position, then id; options that are not JSON are dropped.
// "Query error: {}", "Row error: {}".
HvExpected<std::vector<HarnessSettingSchema>> get_harness_settings_schema(KivoDb& db, const std::string& harness_id);

struct RegistryHarness {
  std::string id;
  std::string name;
  OptText description;
  std::string binary_name;
  std::string transport;
  OptText default_args;  // JSON text
  bool backend_locked = false;
  OptText homepage_url;
  OptText config_file_path;        // blank: NULL
  OptText config_format;           // blank: NULL
  OptText configured_binary_path;  // blank: NULL, and then a stored path is kept
  OptText created_at;              // absent: now; kept on update
  OptText updated_at;              // absent: now
};
// "Upsert harness error: {}".
HvExpected<void> upsert_harness_from_registry(KivoDb& db, const RegistryHarness& row);

// The credential-store key of a gateway harness's token; its transport row's `protocol` holds
// the reference to it.
std::string gateway_token_key(const std::string& harness_id);
// Where the password of the server Kivo starts for a harness (OpenCode's) is kept in the credential
// store: "harness_server_password/<id>".
std::string server_password_key(const std::string& harness_id);

// Where a transport row came from (table harness_transport_origin). Every write of a transport
// row records one, so that start-up can tell a row the user stands behind from one a registry
// answer made on its own.
inline constexpr std::string_view kTransportFromShipped = "shipped";
inline constexpr std::string_view kTransportFromRegistry = "registry";
inline constexpr std::string_view kTransportFromUser = "user";
inline constexpr std::string_view kTransportFromAccepted = "accepted";

// Records `origin` for the harness's transport row. "Record harness transport origin error: {}".
HvExpected<void> set_transport_origin(KivoDb& db, const std::string& harness_id, std::string_view origin);

// Whether start-up may connect the harness's transport row: a row from the shipped catalog, the
// user or an accepted proposal, and a row older than the origin table (a row this machine already
// used). Only a row a registry answer made alone is not. "Query error: {}".
HvExpected<bool> transport_trusted(KivoDb& db, const std::string& harness_id);
// Whether the transport row was last written by the user (a port typed in a panel), not by a
// catalog. "Query error: {}".
HvExpected<bool> transport_set_by_user(KivoDb& db, const std::string& harness_id);

// Whether the user chose the harness's transport row: set by the user, an accepted proposal, or a
// row older than the origin table. A row as the shipped catalog or a registry wrote it is not, and
// start-up launches no server for it. "Query error: {}".
HvExpected<bool> transport_chosen(KivoDb& db, const std::string& harness_id);

// Replaces the harness's transport row with these six values and records where they came from.
// "Upsert harness transport config error: {}", "Record harness transport origin error: {}".
HvExpected<void> set_harness_transport_config(KivoDb& db, const HarnessTransportConfig& config, std::string_view origin);

// The port of the harness's server, as the user sets it (its transport row, made with the default
// host when it has none, is then the user's); the row's other values stay. Invalid argument for a port outside 1 to 65535 ("Harness
// port must be from 1 to 65535, not {}") or an unknown harness ("Harness not found: {}");
// "Query error: {}", "Update harness port error: {}".
HvExpected<void> set_harness_port(KivoDb& db, const std::string& harness_id, int32_t port);

// NULL when the path is absent or blank. "Update harness path error: {}".
HvExpected<void> set_harness_configured_binary_path(KivoDb& db, const std::string& harness_id, const OptText& path);

struct RegistryHarnessSetting {
  std::string id;
  std::string harness_id;
  std::string key;
  std::string label;
  std::string setting_type;  // column `type`
  OptText options;           // JSON text, stored unparsed
  OptText default_value;
  OptText description;
  OptText section;
  int32_t position = 0;
  OptText created_at;  // absent: now; overwritten on update
  OptText updated_at;  // absent: now
};
// "Upsert harness setting schema error: {}".
HvExpected<void> upsert_harness_setting_schema_from_registry(KivoDb& db, const RegistryHarnessSetting& row);

// Deletes the settings whose id is not listed; an empty list deletes every setting.
// "Delete harness settings schema error: {}".
HvExpected<void> delete_harness_settings_schema_not_in(KivoDb& db, const std::vector<std::string>& keep_ids);

// The harness group of one registry answer. A list that the answer did not carry is absent.
struct RegistryHarnessGroup {
  std::vector<RegistryHarness> harnesses;
  std::vector<HarnessTransportConfig> transports;
  std::optional<std::vector<RegistryHarnessSetting>> settings;
};
// Writes the group in one transaction (a savepoint inside the caller's): harnesses, transport
// rows, settings, then removes the settings the answer no longer lists. The removal runs only when
// the answer carried a non-empty settings list, so an incremental or empty answer never wipes the
// schema. A failure changes nothing. Failures are the steps' own texts, and
// "Begin harness registry transaction error: {}", "Commit harness registry transaction error: {}".
HvExpected<void> write_registry_harnesses(KivoDb& db, const RegistryHarnessGroup& group);

}  // namespace kivo::db::harness
