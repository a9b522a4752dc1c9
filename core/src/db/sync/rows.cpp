/*
 * Turns registry sync JSON into typed rows, and turns one master roster row back into JSON text.
 * Decoding goes from decode_registry_sync_response to read_registry_sync_response, which runs
 * read_list on a table's value, and read_list runs that table's row reader on its elements. The
 * row readers share read_record, which works by index: a name's position in its kFields array ties
 * together the name, the required and defaulted lists and the switch case that stores the value.
 * Failures travel back up as ReadResult values instead of partly filled rows. No state is kept
 * between calls.
 */
#include "core/db/sync/rows.hpp"

#include <nlohmann/json.hpp>
#include "base/json_nesting.hpp"

namespace kivo::db::sync {
namespace {

namespace bj = base::json;
using bj::Node;
using Void = ReadResult<void>;

// Wraps an error so that one return statement fits functions with different ReadResult types: the
// std::unexpected converts to ReadResult<Row> in read_record and to Void in read_list. The
// parameter is taken by value, so passing ok.error() copies the error out of the result that held
// it before the move.
std::unexpected<bj::ReadError> fail(bj::ReadError e) { return std::unexpected(std::move(e)); }
using bj::read_into;
using bj::read_json_text_into;

// Reads one record: `set(i, value)` for each field present, then the required fields checked in
// declared order. `defaulted` lists the fields that may be left out at the end of the array form.
template <class Row, size_t N, class Set>
ReadResult<Row> read_record(const Node& n, std::string_view name, const std::string_view (&fields)[N],
                            std::initializer_list<size_t> required, std::initializer_list<size_t> defaulted, Row row,
                            Set&& set) {
  // N is deduced from the caller's array, so the span covers exactly the names declared there and
  // no separate count has to be kept in step.
  bj::StructReader r(n, name, std::span<const std::string_view>(fields, N));
  // The index i passed to both callbacks is a position in `fields`. The first callback writes
  // straight into the local row and returns the field reader's own result, so a bad value surfaces
  // in `ok`.
  auto ok = r.read([&](size_t i, const Node& v) -> Void { return set(row, i, v); },
                   [&](size_t i) {
                     // A linear scan is enough for these short lists. With {4, 5}, index 5 gives
                     // true and index 6 gives false.
                     for (size_t d : defaulted)
                       if (d == i) return true;
                     // An empty `defaulted` list always ends here, so such a record declares no
                     // field as defaulted.
                     return false;
                   });
  // A failed read returns before the required check, so a row with both a bad value and a missing
  // required field reports the read error. The half-filled row is dropped with this frame.
  if (!ok) return fail(ok.error());
  // This has to come after r.read, because presence is known only once the fields have been
  // visited. The indices in `required` are positions in `fields`, just like those given to `set`.
  if (auto q = r.require(required); !q) return fail(q.error());
  // Fields that were absent but not required still hold what the caller's starting row contained,
  // which is why callers pass a freshly built Row{}.
  return row;
}

// Reads a sequence by running `reader` on its elements and appending the results to `out` in input
// order. Nothing is cleared first, so the caller must supply an empty vector if it wants only the
// new rows. An empty sequence leaves `out` as it was, and duplicate ids are kept as separate rows
// because no comparison is made.
template <class T, class F>
Void read_list(const Node& n, std::vector<T>& out, F&& reader) {
  return bj::read_seq(n, [&](size_t, const Node& e) -> Void {
    auto row = reader(e);
    // The row's error is passed on as a Void failure, so one bad element makes the list read fail
    // instead of being skipped. Rows appended earlier stay in `out`; read_record then discards the
    // record that owns the vector.
    if (!row) return fail(row.error());
    // The move comes after the error check because dereferencing a failed result is undefined
    // behaviour.
    out.push_back(std::move(*row));
    return {};
  });
}

}  // namespace

// The row readers below do not call this function or the two after it. A default they rely on must
// already be in the Row{} value handed to read_record.
std::string default_cloud() { return "cloud"; }
std::string default_api_key() { return "api_key"; }
std::string default_chat_completions() { return "chat_completions"; }

// The pattern shared by the row readers: kFields gives the names, the index lists refer to
// positions in it, and the lambda maps an index to a member. Here {0, 1} requires id and
// display_name, and a key "accent_color" arrives as i == 3 and fills r.accent_color.
ReadResult<ModelFamilyRow> read_model_family_row(const Node& n) {
  // Order matters here. Moving or inserting a name shifts the indices after it, so the required
  // list, the defaulted list and the switch must change together; the compiler will not notice a
  // mismatch between members of the same type.
  static constexpr std::string_view kFields[] = {"id", "display_name", "default_avatar_ref", "accent_color", "created_at", "updated_at"};
  return read_record(n, "ModelFamilyRow", kFields, {0, 1}, {}, ModelFamilyRow{}, [](ModelFamilyRow& r, size_t i, const Node& v) -> Void {
    switch (i) {
      case 0: return read_into(v, r.id);
      case 1: return read_into(v, r.display_name);
      case 2: return read_into(v, r.default_avatar_ref);
      case 3: return read_into(v, r.accent_color);
      case 4: return read_into(v, r.created_at);
      // `default` stands for the last index, 5. A seventh name added to kFields without its own
      // case would also land here and overwrite updated_at.
      default: return read_into(v, r.updated_at);
    }
  });
}

// Requires id, family_id and display_name. That family_id matches a row in model_families is not
// checked here or by the response reader, so a dangling reference decodes without error.
ReadResult<ModelVersionRow> read_model_version_row(const Node& n) {
  static constexpr std::string_view kFields[] = {"id",      "family_id",  "display_name", "context_window", "capabilities",
                                                 "released_at", "variant", "created_at",   "updated_at"};
  return read_record(n, "ModelVersionRow", kFields, {0, 1, 2}, {}, ModelVersionRow{}, [](ModelVersionRow& r, size_t i, const Node& v) -> Void {
    switch (i) {
      case 0: return read_into(v, r.id);
      case 1: return read_into(v, r.family_id);
      case 2: return read_into(v, r.display_name);
      case 3: return read_into(v, r.context_window);
      // Goes through read_json_text_into instead of read_into: the member holds a JSON value as
      // text, not a decoded structure. Switching between the two readers changes what ends up in
      // the row.
      case 4: return read_json_text_into(v, r.capabilities);
      case 5: return read_into(v, r.released_at);
      case 6: return read_into(v, r.variant);
      case 7: return read_into(v, r.created_at);
      default: return read_into(v, r.updated_at);
    }
  });
}

// This row has no id of its own; the three identifying fields at 0, 1 and 2 are all required.
// Prices are optional as far as the required check goes, so code using them must allow for a
// missing price.
ReadResult<ModelCatalogRow> read_model_catalog_row(const Node& n) {
  static constexpr std::string_view kFields[] = {"model_version_id", "provider_id",    "api_model_id",      "pricing_input",
                                                 "pricing_output",   "request_config", "pricing_per_image", "updated_at"};
  return read_record(n, "ModelCatalogRow", kFields, {0, 1, 2}, {}, ModelCatalogRow{}, [](ModelCatalogRow& r, size_t i, const Node& v) -> Void {
    switch (i) {
      case 0: return read_into(v, r.model_version_id);
      case 1: return read_into(v, r.provider_id);
      case 2: return read_into(v, r.api_model_id);
      case 3: return read_into(v, r.pricing_input);
      case 4: return read_into(v, r.pricing_output);
      // request_config and pricing_per_image are carried as JSON text, while pricing_input and
      // pricing_output above are read as plain values.
      case 5: return read_json_text_into(v, r.request_config);
      case 6: return read_json_text_into(v, r.pricing_per_image);
      default: return read_into(v, r.updated_at);
    }
  });
}

// Requires only id and name. The {4, 5} list marks category and position as defaulted, so when
// they are left out the values set by ComputeProviderRow{} remain.
ReadResult<ComputeProviderRow> read_compute_provider_row(const Node& n) {
  static constexpr std::string_view kFields[] = {"id",       "name",          "icon",           "description", "category",
                                                 "position", "provider_type", "active_mode_id", "created_at",  "updated_at"};
  return read_record(n, "ComputeProviderRow", kFields, {0, 1}, {4, 5}, ComputeProviderRow{},
                     [](ComputeProviderRow& r, size_t i, const Node& v) -> Void {
                       switch (i) {
                         case 0: return read_into(v, r.id);
                         case 1: return read_into(v, r.name);
                         case 2: return read_into(v, r.icon);
                         case 3: return read_into(v, r.description);
                         case 4: return read_into(v, r.category);
                         case 5: return read_into(v, r.position);
                         case 6: return read_into(v, r.provider_type);
                         case 7: return read_into(v, r.active_mode_id);
                         case 8: return read_into(v, r.created_at);
                         default: return read_into(v, r.updated_at);
                       }
                     });
}

// The defaulted indices {4, 8, 13} are api_format, auth_type and position. They are spread through
// the table, so inserting a name near the front means recounting all three, as well as the
// required {0, 1, 2}.
ReadResult<ComputeAccessModeRow> read_compute_access_mode_row(const Node& n) {
  static constexpr std::string_view kFields[] = {
      "id",        "provider_id",        "name",            "description",            "api_format",
      "supported_formats", "default_base_url", "default_port", "auth_type",             "detection_strategy",
      "setup_guide_url",   "credential_key_pattern", "credential_placeholder", "position", "created_at",
      "updated_at"};
  return read_record(n, "ComputeAccessModeRow", kFields, {0, 1, 2}, {4, 8, 13}, ComputeAccessModeRow{},
                     [](ComputeAccessModeRow& r, size_t i, const Node& v) -> Void {
                       switch (i) {
                         case 0: return read_into(v, r.id);
                         case 1: return read_into(v, r.provider_id);
                         case 2: return read_into(v, r.name);
                         case 3: return read_into(v, r.description);
                         case 4: return read_into(v, r.api_format);
                         case 5: return read_into(v, r.supported_formats);
                         case 6: return read_into(v, r.default_base_url);
                         case 7: return read_into(v, r.default_port);
                         case 8: return read_into(v, r.auth_type);
                         case 9: return read_into(v, r.detection_strategy);
                         case 10: return read_into(v, r.setup_guide_url);
                         case 11: return read_into(v, r.credential_key_pattern);
                         case 12: return read_into(v, r.credential_placeholder);
                         case 13: return read_into(v, r.position);
                         case 14: return read_into(v, r.created_at);
                         default: return read_into(v, r.updated_at);
                       }
                     });
}

// The only row reader here that requires a timestamp: index 6 in the required list is updated_at,
// handled by the `default` case. position and format_id, at 4 and 5, are neither required nor
// defaulted.
ReadResult<DefaultAssignmentRow> read_default_assignment_row(const Node& n) {
  static constexpr std::string_view kFields[] = {"id", "scope", "role", "agent_id", "position", "format_id", "updated_at"};
  return read_record(n, "DefaultAssignmentRow", kFields, {0, 1, 2, 3, 6}, {}, DefaultAssignmentRow{},
                     [](DefaultAssignmentRow& r, size_t i, const Node& v) -> Void {
                       switch (i) {
                         case 0: return read_into(v, r.id);
                         case 1: return read_into(v, r.scope);
                         case 2: return read_into(v, r.role);
                         case 3: return read_into(v, r.agent_id);
                         case 4: return read_into(v, r.position);
                         case 5: return read_into(v, r.format_id);
                         default: return read_into(v, r.updated_at);
                       }
                     });
}

// Only id and name must be present; description and both timestamps may be missing without failing
// the row.
ReadResult<FormatRow> read_format_row(const Node& n) {
  static constexpr std::string_view kFields[] = {"id", "name", "description", "created_at", "updated_at"};
  return read_record(n, "FormatRow", kFields, {0, 1}, {}, FormatRow{}, [](FormatRow& r, size_t i, const Node& v) -> Void {
    switch (i) {
      case 0: return read_into(v, r.id);
      case 1: return read_into(v, r.name);
      case 2: return read_into(v, r.description);
      case 3: return read_into(v, r.created_at);
      default: return read_into(v, r.updated_at);
    }
  });
}

// min_count (3) and position (6) are required but max_count (4) is not. No comparison of min_count
// with max_count is made, so a consumer that needs an ordered range must check it.
ReadResult<FormatRoleRow> read_format_role_row(const Node& n) {
  static constexpr std::string_view kFields[] = {"id",       "format_id", "role",  "min_count",  "max_count", "permissions",
                                                 "position", "icon",      "label", "created_at", "updated_at"};
  return read_record(n, "FormatRoleRow", kFields, {0, 1, 2, 3, 6}, {}, FormatRoleRow{}, [](FormatRoleRow& r, size_t i, const Node& v) -> Void {
    switch (i) {
      case 0: return read_into(v, r.id);
      case 1: return read_into(v, r.format_id);
      case 2: return read_into(v, r.role);
      case 3: return read_into(v, r.min_count);
      case 4: return read_into(v, r.max_count);
      case 5: return read_json_text_into(v, r.permissions);
      case 6: return read_into(v, r.position);
      case 7: return read_into(v, r.icon);
      case 8: return read_into(v, r.label);
      case 9: return read_into(v, r.created_at);
      default: return read_into(v, r.updated_at);
    }
  });
}

// Its field order is the same as the key order written by pending_update_text, so a field added to
// one should be added to the other. `changed`, at 12, is the one defaulted field.
ReadResult<MasterRosterRow> read_master_roster_row(const Node& n) {
  static constexpr std::string_view kFields[] = {"id",         "name",           "family_id",    "model_version_id", "level",
                                                 "xp",         "avatar_url",     "accent_color", "avatar_tintable",  "default_config",
                                                 "custom_model", "harness_id",   "changed",      "created_at",       "updated_at"};
  return read_record(n, "MasterRosterRow", kFields, {0, 1}, {12}, MasterRosterRow{}, [](MasterRosterRow& r, size_t i, const Node& v) -> Void {
    switch (i) {
      case 0: return read_into(v, r.id);
      case 1: return read_into(v, r.name);
      case 2: return read_into(v, r.family_id);
      case 3: return read_into(v, r.model_version_id);
      case 4: return read_into(v, r.level);
      case 5: return read_into(v, r.xp);
      case 6: return read_into(v, r.avatar_url);
      case 7: return read_into(v, r.accent_color);
      case 8: return read_into(v, r.avatar_tintable);
      // pending_update_text later parses this text again, and relies on this step having accepted
      // the value.
      case 9: return read_json_text_into(v, r.default_config);
      case 10: return read_into(v, r.custom_model);
      case 11: return read_into(v, r.harness_id);
      case 12: return read_into(v, r.changed);
      case 13: return read_into(v, r.created_at);
      default: return read_into(v, r.updated_at);
    }
  });
}

// Requires id, name, binary_name and transport. The required list skips index 2 because
// description may be absent, so the list is not a simple prefix of the table.
ReadResult<HarnessRow> read_harness_row(const Node& n) {
  static constexpr std::string_view kFields[] = {"id",           "name",           "description",      "binary_name", "transport",
                                                 "default_args", "backend_locked", "homepage_url",     "config_file_path",
                                                 "config_format", "configured_binary_path", "created_at", "updated_at"};
  return read_record(n, "HarnessRow", kFields, {0, 1, 3, 4}, {}, HarnessRow{}, [](HarnessRow& r, size_t i, const Node& v) -> Void {
    switch (i) {
      case 0: return read_into(v, r.id);
      case 1: return read_into(v, r.name);
      case 2: return read_into(v, r.description);
      case 3: return read_into(v, r.binary_name);
      case 4: return read_into(v, r.transport);
      // Kept as JSON text, so anyone who needs the separate arguments has to parse the member
      // first.
      case 5: return read_json_text_into(v, r.default_args);
      case 6: return read_into(v, r.backend_locked);
      case 7: return read_into(v, r.homepage_url);
      case 8: return read_into(v, r.config_file_path);
      case 9: return read_into(v, r.config_format);
      case 10: return read_into(v, r.configured_binary_path);
      case 11: return read_into(v, r.created_at);
      default: return read_into(v, r.updated_at);
    }
  });
}

// Requires id and host; port, protocol, launch_command and detection_strategy may be missing. With
// no timestamps in this table, the `default` case is detection_strategy, unlike the other row
// readers.
ReadResult<HarnessTransportConfigRow> read_harness_transport_config_row(const Node& n) {
  static constexpr std::string_view kFields[] = {"id", "host", "port", "protocol", "launch_command", "detection_strategy"};
  return read_record(n, "HarnessTransportConfigRow", kFields, {0, 1}, {}, HarnessTransportConfigRow{},
                     [](HarnessTransportConfigRow& r, size_t i, const Node& v) -> Void {
                       switch (i) {
                         case 0: return read_into(v, r.id);
                         case 1: return read_into(v, r.host);
                         case 2: return read_into(v, r.port);
                         case 3: return read_into(v, r.protocol);
                         case 4: return read_into(v, r.launch_command);
                         default: return read_into(v, r.detection_strategy);
                       }
                     });
}

// The first five fields, id through type, are required. position, at 9, is the single defaulted
// field.
ReadResult<HarnessSettingSchemaRow> read_harness_setting_schema_row(const Node& n) {
  static constexpr std::string_view kFields[] = {"id",          "harness_id", "key",     "label",    "type",       "options",
                                                 "default_value", "description", "section", "position", "created_at", "updated_at"};
  return read_record(n, "HarnessSettingSchemaRow", kFields, {0, 1, 2, 3, 4}, {9}, HarnessSettingSchemaRow{},
                     [](HarnessSettingSchemaRow& r, size_t i, const Node& v) -> Void {
                       switch (i) {
                         case 0: return read_into(v, r.id);
                         case 1: return read_into(v, r.harness_id);
                         case 2: return read_into(v, r.key);
                         case 3: return read_into(v, r.label);
                         case 4: return read_into(v, r.type);
                         // options is stored as JSON text, whereas default_value on the next case
                         // uses the plain reader; the two are not handled alike.
                         case 5: return read_json_text_into(v, r.options);
                         case 6: return read_into(v, r.default_value);
                         case 7: return read_into(v, r.description);
                         case 8: return read_into(v, r.section);
                         case 9: return read_into(v, r.position);
                         case 10: return read_into(v, r.created_at);
                         default: return read_into(v, r.updated_at);
                       }
                     });
}

// The required set {0, 1, 7, 8, 13} is id, name, auth_type, transport_type and ordering. Neither
// transport_url nor transport_command is required whatever transport_type says, so the pairing of
// type and target is left to the consumer.
ReadResult<McpRow> read_mcp_row(const Node& n) {
  static constexpr std::string_view kFields[] = {"id",        "name",           "description",    "icon_url",          "repository_url",
                                                 "setup_url", "category",       "auth_type",      "transport_type",    "transport_url",
                                                 "transport_command", "transport_args", "recommended", "ordering", "created_at",
                                                 "updated_at"};
  return read_record(n, "McpRow", kFields, {0, 1, 7, 8, 13}, {12}, McpRow{}, [](McpRow& r, size_t i, const Node& v) -> Void {
    switch (i) {
      case 0: return read_into(v, r.id);
      case 1: return read_into(v, r.name);
      case 2: return read_into(v, r.description);
      case 3: return read_into(v, r.icon_url);
      case 4: return read_into(v, r.repository_url);
      case 5: return read_into(v, r.setup_url);
      case 6: return read_into(v, r.category);
      case 7: return read_into(v, r.auth_type);
      case 8: return read_into(v, r.transport_type);
      case 9: return read_into(v, r.transport_url);
      case 10: return read_into(v, r.transport_command);
      // transport_args uses read_into, so the member's own type decides how it is decoded, unlike
      // default_args in HarnessRow, which is kept as JSON text.
      case 11: return read_into(v, r.transport_args);
      case 12: return read_into(v, r.recommended);
      case 13: return read_into(v, r.ordering);
      case 14: return read_into(v, r.created_at);
      default: return read_into(v, r.updated_at);
    }
  });
}

// Both flags, is_required and is_secret, must be stated by the input, as must ordering; omitting
// one fails the row instead of assuming false or zero. default_value may be absent even when
// is_required is true.
ReadResult<McpEnvVarRow> read_mcp_env_var_row(const Node& n) {
  static constexpr std::string_view kFields[] = {"id",            "mcp_id",   "name",       "description", "is_required",
                                                 "is_secret",     "default_value", "ordering", "created_at", "updated_at"};
  return read_record(n, "McpEnvVarRow", kFields, {0, 1, 2, 4, 5, 7}, {}, McpEnvVarRow{}, [](McpEnvVarRow& r, size_t i, const Node& v) -> Void {
    switch (i) {
      case 0: return read_into(v, r.id);
      case 1: return read_into(v, r.mcp_id);
      case 2: return read_into(v, r.name);
      case 3: return read_into(v, r.description);
      case 4: return read_into(v, r.is_required);
      case 5: return read_into(v, r.is_secret);
      case 6: return read_into(v, r.default_value);
      case 7: return read_into(v, r.ordering);
      case 8: return read_into(v, r.created_at);
      default: return read_into(v, r.updated_at);
    }
  });
}

// Reads the outer record, whose fields are whole tables. Nothing is required and all fourteen
// indices are defaulted, so a response may carry just some tables. A table left out keeps its
// initial value from RegistrySyncResponse{}, so the result does not tell an absent table from one
// sent empty.
ReadResult<RegistrySyncResponse> read_registry_sync_response(const Node& n) {
  static constexpr std::string_view kFields[] = {
      "model_families", "model_versions",           "model_catalog",           "formats",             "format_roles",
      "master_roster",  "harnesses",                "harness_transport_config", "harness_settings_schema",
      "default_assignments", "mcps",                "mcp_env_vars",            "compute_providers",   "compute_access_modes"};
  return read_record(n, "RegistrySyncResponse", kFields, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
                     RegistrySyncResponse{}, [](RegistrySyncResponse& r, size_t i, const Node& v) -> Void {
                       switch (i) {
                         // Each case must pair a vector with the reader for its row type. One
                         // failing row fails its list, then this record, so no partial response
                         // reaches the caller.
                         case 0: return read_list(v, r.model_families, read_model_family_row);
                         case 1: return read_list(v, r.model_versions, read_model_version_row);
                         case 2: return read_list(v, r.model_catalog, read_model_catalog_row);
                         case 3: return read_list(v, r.formats, read_format_row);
                         case 4: return read_list(v, r.format_roles, read_format_role_row);
                         case 5: return read_list(v, r.master_roster, read_master_roster_row);
                         case 6: return read_list(v, r.harnesses, read_harness_row);
                         case 7: return read_list(v, r.harness_transport_config, read_harness_transport_config_row);
                         case 8: return read_list(v, r.harness_settings_schema, read_harness_setting_schema_row);
                         case 9: return read_list(v, r.default_assignments, read_default_assignment_row);
                         case 10: return read_list(v, r.mcps, read_mcp_row);
                         case 11: return read_list(v, r.mcp_env_vars, read_mcp_env_var_row);
                         case 12: return read_list(v, r.compute_providers, read_compute_provider_row);
                         // Index 13, compute_access_modes. A new table added at the end of kFields
                         // needs a case of its own and an entry in the defaulted list, or it would
                         // be read here as access modes.
                         default: return read_list(v, r.compute_access_modes, read_compute_access_mode_row);
                       }
                     });
}

// Entry point for raw response text. The result is either a complete response or an error, so
// callers must test it before use.
ReadResult<RegistrySyncResponse> decode_registry_sync_response(std::string_view text) {
  return bj::read_text(text, read_registry_sync_response);
}

// Builds compact JSON for one roster row with all fifteen keys present. Empty optionals are
// written as null instead of being omitted, so a reader of the text sees "xp":null, not a missing
// key.
std::string pending_update_text(const MasterRosterRow& row) {
  using J = nlohmann::ordered_json;
  // Both branches must be J so that the conditional has one type. An empty string that is present
  // stays "" and only a disengaged optional becomes null.
  auto text = [](const OptText& t) { return t ? J(*t) : J(nullptr); };
  // ordered_json keeps insertion order, so the assignments below fix the key order of the output;
  // plain nlohmann::json would sort the keys.
  J j = J::object();
  j["id"] = row.id;
  j["name"] = row.name;
  j["family_id"] = text(row.family_id);
  j["model_version_id"] = text(row.model_version_id);
  // Tests whether the optional is engaged, not its value, so a level of 0 is written as 0 and not
  // as null. The same holds for xp, and for false in avatar_tintable and changed.
  j["level"] = row.level ? J(*row.level) : J(nullptr);
  j["xp"] = row.xp ? J(*row.xp) : J(nullptr);
  j["avatar_url"] = text(row.avatar_url);
  j["accent_color"] = text(row.accent_color);
  j["avatar_tintable"] = row.avatar_tintable ? J(*row.avatar_tintable) : J(nullptr);
  // The value was checked when it was read, so its text parses back to the same value.
  j["default_config"] = row.default_config ? base::json::parse_ordered(*row.default_config) : J(nullptr);
  j["custom_model"] = text(row.custom_model);
  j["harness_id"] = text(row.harness_id);
  j["changed"] = row.changed ? J(*row.changed) : J(nullptr);
  j["created_at"] = text(row.created_at);
  j["updated_at"] = text(row.updated_at);
  // Indent -1 gives a single line, and `false` leaves non-ASCII characters unescaped. The replace
  // handler substitutes U+FFFD for invalid UTF-8; with the default strict handler, dump would
  // throw on such a string.
  return j.dump(-1, ' ', false, J::error_handler_t::replace);
}

}  // namespace kivo::db::sync
