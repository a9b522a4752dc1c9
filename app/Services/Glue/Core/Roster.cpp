#include "Services/Glue/Core/Roster.h"

#include <limits>

namespace kivo::GlueService {

base::json::ReadResult<Agent> Agent::read(const base::json::Node& n) {
  Agent r;
  auto done = readObject(n, "Agent",
                         {"id", "name", "avatar_ref", "accent_color", "evolution_tier", "level", "xp", "avatar_tintable",
                          "source", "party_slot", "provider_id", "backend_model", "backend_endpoint", "model_id",
                          "harness_id", "created_at", "updated_at"},
                         {0, 1, 2, 4, 5, 6, 7, 8, 10, 15, 16}, r.id, r.name, r.avatar_ref, r.accent_color,
                         r.evolution_tier, r.level, r.xp, r.avatar_tintable, r.source, r.party_slot, r.provider_id,
                         r.backend_model, r.backend_endpoint, r.model_id, r.harness_id, r.created_at, r.updated_at);
  if (!done) return std::unexpected(done.error());
  return r;
}

std::optional<std::string> Agent::encode() const {
  return JsonObjectWriter()
      .add("id", id)
      .add("name", name)
      .add("avatar_ref", avatar_ref)
      .add("accent_color", accent_color)
      .add("evolution_tier", evolution_tier)
      .add("level", level)
      .add("xp", xp)
      .add("avatar_tintable", avatar_tintable)
      .add("source", source)
      .add("party_slot", party_slot)
      .add("provider_id", provider_id)
      .add("backend_model", backend_model)
      .add("backend_endpoint", backend_endpoint)
      .add("model_id", model_id)
      .add("harness_id", harness_id)
      .add("created_at", created_at)
      .add("updated_at", updated_at)
      .finish();
}

base::json::ReadResult<Model> Model::read(const base::json::Node& n) {
  Model r;
  auto done = readObject(n, "Model",
                         {"id", "provider", "family", "version", "variant", "display_name", "huggingface_id",
                          "repository_url", "context_window", "capabilities", "is_open_weights", "released_at",
                          "created_at"},
                         {0, 1, 2, 5, 10, 12}, r.id, r.provider, r.family, r.version, r.variant, r.display_name,
                         r.huggingface_id, r.repository_url, r.context_window, r.capabilities, r.is_open_weights,
                         r.released_at, r.created_at);
  if (!done) return std::unexpected(done.error());
  return r;
}

std::optional<std::string> Model::encode() const {
  return JsonObjectWriter()
      .add("id", id)
      .add("provider", provider)
      .add("family", family)
      .add("version", version)
      .add("variant", variant)
      .add("display_name", display_name)
      .add("huggingface_id", huggingface_id)
      .add("repository_url", repository_url)
      .add("context_window", context_window)
      .add("capabilities", capabilities)
      .add("is_open_weights", is_open_weights)
      .add("released_at", released_at)
      .add("created_at", created_at)
      .finish();
}

base::json::ReadResult<Skill> Skill::read(const base::json::Node& n) {
  Skill r;
  auto done = readObject(n, "Skill", {"id", "name", "description", "path"}, {0, 1}, r.id, r.name, r.description, r.path);
  if (!done) return std::unexpected(done.error());
  return r;
}

std::optional<std::string> Skill::encode() const {
  return JsonObjectWriter().add("id", id).add("name", name).add("description", description).add("path", path).finish();
}

base::json::ReadResult<McpServer> McpServer::read(const base::json::Node& n) {
  McpServer r;
  auto done = readObject(n, "McpServer", {"id", "name", "server_type", "config_json", "created_at"}, {0, 1, 2, 4}, r.id,
                         r.name, r.server_type, r.config_json, r.created_at);
  if (!done) return std::unexpected(done.error());
  return r;
}

std::optional<std::string> McpServer::encode() const {
  return JsonObjectWriter()
      .add("id", id)
      .add("name", name)
      .add("server_type", server_type)
      .add("config_json", config_json)
      .add("created_at", created_at)
      .finish();
}

base::json::ReadResult<ProviderInfo> ProviderInfo::read(const base::json::Node& n) {
  ProviderInfo r;
  auto done = readObject(n, "ProviderInfo", {"provider", "api_format"}, {0, 1}, r.provider, r.apiFormat);
  if (!done) return std::unexpected(done.error());
  return r;
}

std::optional<std::string> ProviderInfo::encode() const {
  return JsonObjectWriter().add("provider", provider).add("api_format", apiFormat).finish();
}

namespace {

// The eight editable fields, shared by the create and the update config.
template <class Config>
JsonObjectWriter& addEditable(JsonObjectWriter& w, const Config& c) {
  return w.add("name", c.name)
      .add("avatar_ref", c.avatar_ref)
      .add("accent_color", c.accent_color)
      .add("level", c.level)
      .add("xp", c.xp)
      .add("avatar_tintable", c.avatar_tintable)
      .add("provider_id", c.provider_id)
      .add("backend_model", c.backend_model);
}

// A JSON call whose argument is an encoded record: an encoding that fails prints its line and
// leaves the core uncalled.
template <class T, class Call>
Result<T> encodedJsonCall(const std::optional<std::string>& json, std::string_view encodeSubject,
                          std::string_view function, std::string_view decodeSubject, Call&& call) {
  if (!json) return std::unexpected(failedEncode(encodeSubject));
  return jsonCall<T>(function, decodeSubject, [&] { return call(json->c_str()); });
}

}  // namespace

std::optional<std::string> CreateAgentConfig::encode() const {
  JsonObjectWriter w;
  return addEditable(w, *this).finish();
}

std::optional<std::string> UpdateAgentConfig::encode() const {
  JsonObjectWriter w;
  w.add("id", id);
  return addEditable(w, *this).finish();
}

Result<std::vector<Agent>> getAllAgents() {
  return jsonListCall<Agent>("glue_get_all_agents", "agents", [] { return glue_get_all_agents(); });
}

Result<std::optional<Agent>> getAgent(const std::string& id) {
  return jsonLookupCall<Agent>("glue_get_agent", "agent", [&] { return glue_get_agent(id.c_str()); });
}

Result<Agent> createAgent(const CreateAgentConfig& config) {
  return encodedJsonCall<Agent>(config.encode(), "agent config", "glue_create_agent", "created agent",
                                [](const char* json) { return glue_create_agent(json); });
}

Result<Agent> updateAgent(const UpdateAgentConfig& config) {
  return encodedJsonCall<Agent>(config.encode(), "agent update config", "glue_update_agent", "updated agent",
                                [](const char* json) { return glue_update_agent(json); });
}

Result<bool> deleteAgent(const std::string& id) {
  return flagCall("glue_delete_agent", Logging::Silent, [&] { return glue_delete_agent(id.c_str()); });
}

Result<bool> updateAgentAvatar(const std::string& id, const std::string& avatarRef, const std::string& source) {
  return flagCall("glue_update_agent_avatar", Logging::Silent,
                  [&] { return glue_update_agent_avatar(id.c_str(), avatarRef.c_str(), source.c_str()); });
}

Result<std::vector<Agent>> getPartyAgents() {
  return jsonListCall<Agent>("glue_get_party_agents", "party agents", [] { return glue_get_party_agents(); });
}

Result<int32_t> int32Argument(int64_t value, std::string_view name) {
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    return std::unexpected(Failure{FailureKind::Encode, std::string(name) + " out of range: " + std::to_string(value), 0});
  return static_cast<int32_t>(value);
}

Result<bool> setPartySlot(const std::string& agentId, std::optional<int64_t> slot) {
  const auto value = int32Argument(slot.value_or(-1), "slot");
  if (!value) return std::unexpected(value.error());
  return flagCall("glue_set_party_slot", Logging::Silent, [&] { return glue_set_party_slot(agentId.c_str(), *value); });
}

Result<std::vector<Model>> getAllModels() {
  return jsonListCall<Model>("glue_get_all_models", "models", [] { return glue_get_all_models(); });
}

Result<std::optional<Model>> getModel(const std::string& id) {
  return jsonLookupCall<Model>("glue_get_model", "model", [&] { return glue_get_model(id.c_str()); });
}

Result<std::vector<Model>> getModelsByProvider(const std::string& provider) {
  return jsonListCall<Model>("glue_get_models_by_provider", "models",
                             [&] { return glue_get_models_by_provider(provider.c_str()); });
}

Result<std::vector<Model>> getModelsByFamily(const std::string& family) {
  return jsonListCall<Model>("glue_get_models_by_family", "models", [&] { return glue_get_models_by_family(family.c_str()); });
}

Result<std::vector<Skill>> getAllSkills() {
  return jsonListCall<Skill>("glue_get_all_skills", "skills", [] { return glue_get_all_skills(); });
}

Result<std::optional<std::string>> resolveBackendAPIModelID(const std::string& modelVersionId,
                                                            const std::string& providerId) {
  clearLastError();
  CoreString text(glue_resolve_backend_api_model_id(modelVersionId.c_str(), providerId.c_str()));
  if (text) return std::optional<std::string>(text.str());
  if (!getLastError()) return std::optional<std::string>();
  return std::unexpected(failedCall("glue_resolve_backend_api_model_id", Logging::Silent));
}

uint32_t runningAgentCount() { return glue_agent_count(); }

Result<std::vector<McpServer>> getAllMCPServers() {
  return jsonListCall<McpServer>("glue_get_all_mcp_servers", "MCP servers", [] { return glue_get_all_mcp_servers(); });
}

Result<std::vector<ProviderInfo>> getAPIKeyProviders() {
  return jsonListCall<ProviderInfo>("glue_get_api_key_providers", "API key providers",
                                    [] { return glue_get_api_key_providers(); });
}

}  // namespace kivo::GlueService
