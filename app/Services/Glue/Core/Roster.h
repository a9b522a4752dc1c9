#pragma once
// The roster as the core keeps it: agents, registry models, skills, MCP server rows and the
// providers that take an API key; the calls that read and change agents and list the rest.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Services/Glue/Core/GlueService.h"

namespace kivo::GlueService {

// A whole number the core takes as a signed 32-bit integer; one outside that range is an
// encoding failure ("<name> out of range: <value>", no line), so it never crosses as another number.
Result<int32_t> int32Argument(int64_t value, std::string_view name);

// ---- Records ----

// One agent. Times are the core's text, kept as written.
struct Agent {
  std::string id;
  std::string name;
  std::string avatar_ref;  // "" for a registry agent whose avatar is not fetched yet
  std::optional<std::string> accent_color;
  int64_t evolution_tier = 0;
  int64_t level = 0;
  double xp = 0;
  bool avatar_tintable = false;
  std::string source;  // "user" or "cdn"
  std::optional<int64_t> party_slot;
  std::string provider_id;
  std::optional<std::string> backend_model;
  std::optional<std::string> backend_endpoint;
  std::optional<std::string> model_id;
  std::optional<std::string> harness_id;
  std::string created_at;
  std::string updated_at;

  static base::json::ReadResult<Agent> read(const base::json::Node& n);
  // Every field under its own key, absent optionals left out; none when a value cannot be written.
  std::optional<std::string> encode() const;
};

// One model of the registry.
struct Model {
  std::string id;
  std::string provider;
  std::string family;
  std::optional<std::string> version;
  std::optional<std::string> variant;
  std::string display_name;
  std::optional<std::string> huggingface_id;
  std::optional<std::string> repository_url;
  std::optional<int64_t> context_window;
  std::optional<std::string> capabilities;
  bool is_open_weights = false;
  std::optional<std::string> released_at;
  std::string created_at;

  static base::json::ReadResult<Model> read(const base::json::Node& n);
  std::optional<std::string> encode() const;
};

// One skill of the data root's skills folder.
struct Skill {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> path;

  static base::json::ReadResult<Skill> read(const base::json::Node& n);
  std::optional<std::string> encode() const;
};

// One MCP server row; its configuration stays the JSON text the core sent.
struct McpServer {
  std::string id;
  std::string name;
  std::string server_type;
  std::optional<std::string> config_json;
  std::string created_at;

  static base::json::ReadResult<McpServer> read(const base::json::Node& n);
  std::optional<std::string> encode() const;
};

// A provider whose active access mode takes an API key, and the API format it speaks
// (key "api_format").
struct ProviderInfo {
  std::string provider;
  std::string apiFormat;

  bool operator==(const ProviderInfo&) const = default;
  static base::json::ReadResult<ProviderInfo> read(const base::json::Node& n);
  std::optional<std::string> encode() const;
};

// What a new agent starts with.
struct CreateAgentConfig {
  std::string name;
  std::string avatar_ref;
  std::optional<std::string> accent_color;
  int64_t level = 0;
  double xp = 0;
  bool avatar_tintable = false;
  std::string provider_id;
  std::optional<std::string> backend_model;

  // Compact JSON, absent optionals left out (never null); none when a value cannot be written
  // (a number that is not finite, a text that is not UTF-8).
  std::optional<std::string> encode() const;
};

// The editable fields of an agent; an absent accent colour or backend model clears it.
struct UpdateAgentConfig {
  std::string id;
  std::string name;
  std::string avatar_ref;
  std::optional<std::string> accent_color;
  int64_t level = 0;
  double xp = 0;
  bool avatar_tintable = false;
  std::string provider_id;
  std::optional<std::string> backend_model;

  std::optional<std::string> encode() const;
};

// ---- Agent calls ----

// Every agent: seated ones by slot, then the rest by name. "[GlueService] glue_get_all_agents
// failed: <error>" / "[GlueService] Failed to decode agents: <why>".
Result<std::vector<Agent>> getAllAgents();
// One agent; none (no line) when no agent has the id. The thread's last error is cleared first,
// so an older failure is never shown as this call's.
Result<std::optional<Agent>> getAgent(const std::string& id);
// The stored agent. "[GlueService] Failed to encode agent config" (core not called),
// "... glue_create_agent failed: <error>", "... Failed to decode created agent: <why>".
Result<Agent> createAgent(const CreateAgentConfig& config);
// "... Failed to encode agent update config", "... glue_update_agent failed: <error>",
// "... Failed to decode updated agent: <why>".
Result<Agent> updateAgent(const UpdateAgentConfig& config);
// True when the delete ran (also for an unknown id); no line.
Result<bool> deleteAgent(const std::string& id);
// Sets the agent's avatar reference, its source ("user" or "cdn") and its update time; true also
// for an unknown id. No line.
Result<bool> updateAgentAvatar(const std::string& id, const std::string& avatarRef, const std::string& source);
// The seated agents by slot.
Result<std::vector<Agent>> getPartyAgents();
// Seats the agent (none unseats it). A slot outside the signed 32-bit range fails without calling
// the core (it would cross as another number). No line.
Result<bool> setPartySlot(const std::string& agentId, std::optional<int64_t> slot);

// ---- Listings ----

Result<std::vector<Model>> getAllModels();
// None (no line) when no model has the id; clears the thread's last error first.
Result<std::optional<Model>> getModel(const std::string& id);
Result<std::vector<Model>> getModelsByProvider(const std::string& provider);
Result<std::vector<Model>> getModelsByFamily(const std::string& family);
Result<std::vector<Skill>> getAllSkills();
Result<std::vector<McpServer>> getAllMCPServers();
Result<std::vector<ProviderInfo>> getAPIKeyProviders();
// The API model id the backend uses for a registry model version; none (no line) when the core
// knows no mapping. The thread's last error is cleared first.
Result<std::optional<std::string>> resolveBackendAPIModelID(const std::string& modelVersionId,
                                                            const std::string& providerId);
// The number of agents the core's agent registry counts as running (0 before start-up).
uint32_t runningAgentCount();

}  // namespace kivo::GlueService

template <>
struct std::hash<kivo::GlueService::ProviderInfo> {
  size_t operator()(const kivo::GlueService::ProviderInfo& p) const noexcept {
    const size_t a = std::hash<std::string>{}(p.provider);
    return a ^ (std::hash<std::string>{}(p.apiFormat) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};
