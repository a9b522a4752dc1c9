#pragma once
// The roster records: one plain struct per row of the roster tables, fields in JSON key order,
// and the input records the C bridge reads from the application's JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/json_form.hpp"
#include "core/error.hpp"

namespace kivo::db {

struct Agent {
  std::string id;
  std::string name;
  std::string avatar_ref;
  std::optional<std::string> accent_color;
  int32_t evolution_tier = 1;
  int32_t level = 1;
  double xp = 0.0;
  bool avatar_tintable = false;
  std::string source;  // "user" or "cdn"
  std::optional<int32_t> party_slot;
  std::string provider_id;
  std::optional<std::string> backend_model;
  std::optional<std::string> backend_endpoint;
  std::optional<std::string> model_id;
  std::optional<std::string> harness_id;
  std::string created_at;
  std::string updated_at;
  bool operator==(const Agent&) const = default;
};

struct AgentLoadout {
  std::string id;
  std::string agent_id;
  std::string name;
  bool is_active = false;
  std::optional<double> temperature;
  std::optional<int32_t> max_tokens;
  std::optional<double> top_p;
  std::optional<int32_t> top_k;
  std::optional<double> min_p;
  std::optional<double> frequency_penalty;
  std::optional<double> presence_penalty;
  std::optional<double> repetition_penalty;
  std::optional<int32_t> repetition_context_size;
  std::optional<std::string> stop_sequences;  // the column's text, not parsed
  std::optional<int64_t> seed;
  std::optional<bool> reasoning;
  std::optional<std::string> reasoning_effort;
  std::optional<std::string> system_prompt;
  std::string created_at;
  std::string updated_at;
  bool operator==(const AgentLoadout&) const = default;
};

struct LoadoutSkill {
  std::string skill_id;
  bool eager = false;
  bool operator==(const LoadoutSkill&) const = default;
};

// A row of the MCP server library (not the local MCP HTTP server).
struct McpServer {
  std::string id;
  std::string name;
  std::string server_type;
  std::optional<std::string> config_json;  // JSON text, not parsed
  std::string created_at;
  bool operator==(const McpServer&) const = default;
};

struct Model {
  std::string id;
  std::string provider;
  std::string family;
  std::optional<std::string> version;
  std::optional<std::string> variant;
  std::string display_name;
  std::optional<std::string> huggingface_id;
  std::optional<std::string> repository_url;
  std::optional<int32_t> context_window;
  std::optional<std::string> capabilities;
  bool is_open_weights = false;
  std::optional<std::string> released_at;
  std::string created_at;
  bool operator==(const Model&) const = default;
};

struct ComputeProvider {
  std::string id;
  std::string name;
  std::optional<std::string> icon;
  std::optional<std::string> description;
  std::string category;
  int32_t position = 0;
  std::optional<std::string> provider_type;
  std::optional<std::string> active_mode_id;
  std::string source;
  std::string created_at;
  std::string updated_at;
  bool operator==(const ComputeProvider&) const = default;
};

struct ComputeAccessMode {
  std::string id;
  std::string provider_id;
  std::string name;
  std::optional<std::string> description;
  std::string api_format;
  std::optional<std::string> supported_formats;
  std::optional<std::string> default_base_url;
  std::optional<int32_t> default_port;
  std::string auth_type;
  std::optional<std::string> detection_strategy;
  std::optional<std::string> setup_guide_url;
  std::optional<std::string> credential_key_pattern;
  std::optional<std::string> credential_placeholder;
  int32_t position = 0;
  std::string source;
  std::string created_at;
  std::string updated_at;
  bool operator==(const ComputeAccessMode&) const = default;
};

struct ComputeTarget {
  std::string id;
  std::optional<std::string> access_mode_id;
  std::string name;
  std::optional<std::string> base_url;
  std::optional<int32_t> port;
  std::string auth_type;
  std::optional<std::string> credential_provider;
  std::optional<std::string> start_hook;
  std::optional<std::string> stop_hook;
  std::optional<std::string> health_check;
  std::optional<std::string> trust_tier;
  std::string status;
  std::optional<std::string> error_message;
  std::string source;
  std::string created_at;
  std::string updated_at;
  bool operator==(const ComputeTarget&) const = default;
};

struct HarnessTransportConfig {
  std::string id;  // the harness id
  std::string host;
  std::optional<int32_t> port;
  std::optional<std::string> protocol;
  std::optional<std::string> launch_command;
  std::optional<std::string> detection_strategy;
  bool operator==(const HarnessTransportConfig&) const = default;
};

struct HarnessDefinition {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string binary_name;
  std::string transport;
  std::vector<std::string> default_args;
  bool backend_locked = false;
  std::optional<std::string> homepage_url;
  std::optional<std::string> config_file_path;
  std::optional<std::string> config_format;
  std::optional<std::string> configured_binary_path;
  std::optional<HarnessTransportConfig> transport_config;
  std::string created_at;
  std::string updated_at;
  bool operator==(const HarnessDefinition&) const = default;
};

// The `default_args` column: a JSON array of strings; anything else (NULL, not JSON, another
// shape) gives an empty list.
std::vector<std::string> parse_default_args(const std::optional<std::string>& column);

struct HarnessSettingSchema {
  std::string id;
  std::string harness_id;
  std::string key;
  std::string label;
  std::string setting_type;  // column `type`
  // The column's JSON text, embedded as a JSON value when written; absent when NULL or not JSON
  // (see parse_setting_options). Kept as compact JSON text here so the header needs no json.hpp.
  std::optional<std::string> options;
  std::optional<std::string> default_value;
  std::optional<std::string> description;
  std::optional<std::string> section;
  int32_t position = 0;
  bool operator==(const HarnessSettingSchema&) const = default;
};

// The `options` column as the record keeps it: the compact text of its JSON value, or absent when
// the column is NULL or not valid JSON.
std::optional<std::string> parse_setting_options(const std::optional<std::string>& column);

// The single row of tunnel_config (no id field).
struct TunnelConfig {
  std::string username;
  std::string tunnel_token;
  int32_t local_port = 8000;
  int32_t metrics_port = 20241;
  bool enabled = false;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  bool operator==(const TunnelConfig&) const = default;
};

// A row of the formats table (not the party-format interface); timestamps are not part of it.
struct Format {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  bool operator==(const Format&) const = default;
};

struct FormatRole {
  std::string id;
  std::string format_id;
  std::string role;
  int32_t min_count = 0;
  std::optional<int32_t> max_count;
  std::optional<std::string> permissions;
  int32_t position = 0;
  std::optional<std::string> icon;
  std::optional<std::string> label;
  bool operator==(const FormatRole&) const = default;
};

struct DefaultAssignment {
  std::string id;
  std::string scope;
  std::string role;
  std::string agent_id;
  std::optional<int32_t> position;
  std::optional<std::string> format_id;
  std::string source;
  std::string updated_at;
  bool operator==(const DefaultAssignment&) const = default;
};

struct Mcp {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> icon_url;
  std::optional<std::string> repository_url;
  std::optional<std::string> setup_url;
  std::optional<std::string> category;
  std::string auth_type;
  std::string transport_type;
  std::optional<std::string> transport_url;
  std::optional<std::string> transport_command;
  std::optional<std::string> transport_args;
  bool recommended = false;
  int32_t ordering = 0;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  bool operator==(const Mcp&) const = default;
};

struct McpEnvVar {
  int64_t id = 0;
  std::string mcp_id;
  std::string name;
  std::optional<std::string> description;
  bool is_required = false;
  bool is_secret = false;
  std::optional<std::string> default_value;
  int32_t ordering = 0;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  bool operator==(const McpEnvVar&) const = default;
};

// An agent with a pending registry change; the JSON document travels as text (a JSON string).
struct PendingAgentUpdate {
  std::string agent_id;
  std::string pending_update;
  bool operator==(const PendingAgentUpdate&) const = default;
};

// One row of model_catalog: the identifier under which a provider's API knows a model version.
// The two JSON columns are kept as the compact text of their parsed value ("null" for JSON null).
struct ModelCatalogEntry {
  std::string model_version_id;
  std::string provider_id;
  std::string api_model_id;
  std::optional<double> pricing_input;
  std::optional<double> pricing_output;
  std::optional<std::string> pricing_per_image;
  std::optional<std::string> request_config;
  bool operator==(const ModelCatalogEntry&) const = default;
};

// The registry's offer for an agent the user has edited, stored as JSON in agents.pending_update.
// Every member is optional (absent or null: not offered).
struct PendingMasterRosterUpdate {
  std::optional<std::string> name;
  std::optional<std::string> model_version_id;
  std::optional<std::string> accent_color;
  std::optional<bool> avatar_tintable;
  std::optional<std::string> custom_model;
  bool operator==(const PendingMasterRosterUpdate&) const = default;
};

// Reads a pending update: an object (unknown members ignored, a repeated member refused) or an
// array of exactly five values in member order. The error is the JSON reader's positioned text.
HvExpected<PendingMasterRosterUpdate> read_pending_master_roster_update(std::string_view text);

KIVO_DB_JSON_FORM(Agent)
KIVO_DB_JSON_FORM(AgentLoadout)
KIVO_DB_JSON_FORM(LoadoutSkill)
KIVO_DB_JSON_FORM(McpServer)
KIVO_DB_JSON_FORM(Model)
KIVO_DB_JSON_FORM(ComputeProvider)
KIVO_DB_JSON_FORM(ComputeAccessMode)
KIVO_DB_JSON_FORM(ComputeTarget)
KIVO_DB_JSON_FORM(HarnessTransportConfig)
KIVO_DB_JSON_FORM(HarnessDefinition)
KIVO_DB_JSON_FORM(HarnessSettingSchema)
KIVO_DB_JSON_FORM(TunnelConfig)
KIVO_DB_JSON_FORM(Format)
KIVO_DB_JSON_FORM(FormatRole)
KIVO_DB_JSON_FORM(DefaultAssignment)
KIVO_DB_JSON_FORM(Mcp)
KIVO_DB_JSON_FORM(McpEnvVar)
KIVO_DB_JSON_FORM(PendingAgentUpdate)
KIVO_DB_JSON_FORM(ModelCatalogEntry)
KIVO_DB_JSON_FORM(PendingMasterRosterUpdate)

}  // namespace kivo::db
