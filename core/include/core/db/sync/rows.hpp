#pragma once
// The rows of the registry synchronisation's answer, as plain records, and their strict readers.
//
// Every reader takes one JSON value (a parsed node) and accepts the record's object form (members
// in any order, unknown members skipped, a repeated field refused) and its array form (the fields
// by position). Errors carry the reader's text and the position where reading stopped, e.g.
// "missing field `id` at line 1 column 35" or
// "invalid length 2, expected struct ModelFamilyRow with 6 elements at line 1 column 12".
//
// JSON-valued fields (capabilities, request_config, ...) are held as the compact JSON text of the
// value received (object keys in the order received); they are stored as that text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.hpp"

namespace kivo::db::sync {

using OptText = std::optional<std::string>;
// The compact JSON text of an optional JSON value; never the text "null" (null gives none).
using OptJson = std::optional<std::string>;

template <class T>
using ReadResult = base::json::ReadResult<T>;

// The defaults of the defaulted text fields.
std::string default_cloud();             // "cloud"
std::string default_api_key();           // "api_key"
std::string default_chat_completions();  // "chat_completions"

struct ModelFamilyRow {
  std::string id;
  std::string display_name;
  OptText default_avatar_ref;
  OptText accent_color;
  OptText created_at;
  OptText updated_at;
  bool operator==(const ModelFamilyRow&) const = default;
};

struct ModelVersionRow {
  std::string id;
  std::string family_id;
  std::string display_name;
  std::optional<int32_t> context_window;
  OptJson capabilities;
  OptText released_at;
  OptText variant;
  OptText created_at;
  OptText updated_at;
  bool operator==(const ModelVersionRow&) const = default;
};

struct ModelCatalogRow {
  std::string model_version_id;
  std::string provider_id;
  std::string api_model_id;
  std::optional<double> pricing_input;
  std::optional<double> pricing_output;
  OptJson request_config;
  OptJson pricing_per_image;
  OptText updated_at;
  bool operator==(const ModelCatalogRow&) const = default;
};

struct ComputeProviderRow {
  std::string id;
  std::string name;
  OptText icon;
  OptText description;
  std::string category = default_cloud();
  int32_t position = 0;
  OptText provider_type;
  OptText active_mode_id;
  OptText created_at;
  OptText updated_at;
  bool operator==(const ComputeProviderRow&) const = default;
};

struct ComputeAccessModeRow {
  std::string id;
  std::string provider_id;
  std::string name;
  OptText description;
  std::string api_format = default_chat_completions();
  OptText supported_formats;
  OptText default_base_url;
  std::optional<int32_t> default_port;
  std::string auth_type = default_api_key();
  OptText detection_strategy;
  OptText setup_guide_url;
  OptText credential_key_pattern;
  OptText credential_placeholder;
  int32_t position = 0;
  OptText created_at;
  OptText updated_at;
  bool operator==(const ComputeAccessModeRow&) const = default;
};

struct DefaultAssignmentRow {
  std::string id;
  std::string scope;
  std::string role;
  std::string agent_id;
  std::optional<int32_t> position;
  OptText format_id;
  std::string updated_at;
  bool operator==(const DefaultAssignmentRow&) const = default;
};

struct FormatRow {
  std::string id;
  std::string name;
  OptText description;
  OptText created_at;
  OptText updated_at;
  bool operator==(const FormatRow&) const = default;
};

struct FormatRoleRow {
  std::string id;
  std::string format_id;
  std::string role;
  int32_t min_count = 0;
  std::optional<int32_t> max_count;
  OptJson permissions;
  int32_t position = 0;
  OptText icon;
  OptText label;
  OptText created_at;
  OptText updated_at;
  bool operator==(const FormatRoleRow&) const = default;
};

struct MasterRosterRow {
  std::string id;
  std::string name;
  OptText family_id;
  OptText model_version_id;
  std::optional<int32_t> level;
  std::optional<double> xp;
  OptText avatar_url;
  OptText accent_color;
  std::optional<bool> avatar_tintable;
  OptJson default_config;
  OptText custom_model;
  OptText harness_id;
  std::optional<bool> changed;
  OptText created_at;
  OptText updated_at;
  bool operator==(const MasterRosterRow&) const = default;
};

struct HarnessRow {
  std::string id;
  std::string name;
  OptText description;
  std::string binary_name;
  std::string transport;
  OptJson default_args;
  std::optional<bool> backend_locked;
  OptText homepage_url;
  OptText config_file_path;
  OptText config_format;
  OptText configured_binary_path;
  OptText created_at;
  OptText updated_at;
  bool operator==(const HarnessRow&) const = default;
};

struct HarnessTransportConfigRow {
  std::string id;  // the harness id
  std::string host;
  std::optional<int32_t> port;
  OptText protocol;
  OptText launch_command;
  OptText detection_strategy;
  bool operator==(const HarnessTransportConfigRow&) const = default;
};

struct HarnessSettingSchemaRow {
  std::string id;
  std::string harness_id;
  std::string key;
  std::string label;
  std::string type;
  OptJson options;
  OptText default_value;
  OptText description;
  OptText section;
  int32_t position = 0;
  OptText created_at;
  OptText updated_at;
  bool operator==(const HarnessSettingSchemaRow&) const = default;
};

struct McpRow {
  std::string id;
  std::string name;
  OptText description;
  OptText icon_url;
  OptText repository_url;
  OptText setup_url;
  OptText category;
  std::string auth_type;
  std::string transport_type;
  OptText transport_url;
  OptText transport_command;
  OptText transport_args;  // one text, not an array
  bool recommended = false;
  int32_t ordering = 0;
  OptText created_at;
  OptText updated_at;
  bool operator==(const McpRow&) const = default;
};

struct McpEnvVarRow {
  int64_t id = 0;
  std::string mcp_id;
  std::string name;
  OptText description;
  bool is_required = false;
  bool is_secret = false;
  OptText default_value;
  int32_t ordering = 0;
  OptText created_at;
  OptText updated_at;
  bool operator==(const McpEnvVarRow&) const = default;
};

// The whole answer: fourteen lists, each empty when its key is absent.
struct RegistrySyncResponse {
  std::vector<ModelFamilyRow> model_families;
  std::vector<ModelVersionRow> model_versions;
  std::vector<ModelCatalogRow> model_catalog;
  std::vector<FormatRow> formats;
  std::vector<FormatRoleRow> format_roles;
  std::vector<MasterRosterRow> master_roster;
  std::vector<HarnessRow> harnesses;
  std::vector<HarnessTransportConfigRow> harness_transport_config;
  std::vector<HarnessSettingSchemaRow> harness_settings_schema;
  std::vector<DefaultAssignmentRow> default_assignments;
  std::vector<McpRow> mcps;
  std::vector<McpEnvVarRow> mcp_env_vars;
  std::vector<ComputeProviderRow> compute_providers;
  std::vector<ComputeAccessModeRow> compute_access_modes;
  bool operator==(const RegistrySyncResponse&) const = default;
};

// ---- Readers of one value -------------------------------------------------------------------
ReadResult<ModelFamilyRow> read_model_family_row(const base::json::Node& n);
ReadResult<ModelVersionRow> read_model_version_row(const base::json::Node& n);
ReadResult<ModelCatalogRow> read_model_catalog_row(const base::json::Node& n);
ReadResult<ComputeProviderRow> read_compute_provider_row(const base::json::Node& n);
ReadResult<ComputeAccessModeRow> read_compute_access_mode_row(const base::json::Node& n);
ReadResult<DefaultAssignmentRow> read_default_assignment_row(const base::json::Node& n);
ReadResult<FormatRow> read_format_row(const base::json::Node& n);
ReadResult<FormatRoleRow> read_format_role_row(const base::json::Node& n);
ReadResult<MasterRosterRow> read_master_roster_row(const base::json::Node& n);
ReadResult<HarnessRow> read_harness_row(const base::json::Node& n);
ReadResult<HarnessTransportConfigRow> read_harness_transport_config_row(const base::json::Node& n);
ReadResult<HarnessSettingSchemaRow> read_harness_setting_schema_row(const base::json::Node& n);
ReadResult<McpRow> read_mcp_row(const base::json::Node& n);
ReadResult<McpEnvVarRow> read_mcp_env_var_row(const base::json::Node& n);
ReadResult<RegistrySyncResponse> read_registry_sync_response(const base::json::Node& n);

// ---- Whole texts ----------------------------------------------------------------------------
// One JSON text holding one value (and nothing after it but white space) read with the record's
// reader; the error's to_string() is the description with its line and column.
ReadResult<RegistrySyncResponse> decode_registry_sync_response(std::string_view text);
template <class F>
auto read_row_text(std::string_view text, F&& reader) {
  return base::json::read_text(text, std::forward<F>(reader));
}

// The pending-update text of a registry agent: compact JSON, all fifteen keys in field order,
// null for each absent value, xp with a fractional part, default_config as received.
std::string pending_update_text(const MasterRosterRow& row);

}  // namespace kivo::db::sync
