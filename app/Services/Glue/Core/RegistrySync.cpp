#include "Services/Glue/Core/RegistrySync.h"

#include <cstdlib>

namespace kivo::GlueService {

base::json::ReadResult<RegistrySyncResult> RegistrySyncResult::read(const base::json::Node& n) {
  RegistrySyncResult r;
  auto done = readObject(n, "RegistrySyncResult",
                         {"families_upserted", "models_upserted", "default_assignments_synced", "agents_upserted",
                          "pending_updates_written", "avatars_provisioned", "last_sync", "last_checked_at"},
                         {0, 1, 2, 3, 4, 5}, r.families_upserted, r.models_upserted, r.default_assignments_synced,
                         r.agents_upserted, r.pending_updates_written, r.avatars_provisioned, r.last_sync,
                         r.last_checked_at);
  if (!done) return std::unexpected(done.error());
  return r;
}

base::json::ReadResult<PendingAgentUpdate> PendingAgentUpdate::read(const base::json::Node& n) {
  PendingAgentUpdate r;
  auto done = readObject(n, "PendingAgentUpdate", {"agent_id", "pending_update"}, {0, 1}, r.agent_id, r.pending_update);
  if (!done) return std::unexpected(done.error());
  return r;
}

namespace {

// The configuration's "sync" address and times; every other key is skipped.
struct SyncSnapshot {
  std::optional<std::string> base_url;
  std::optional<std::string> last_sync;
  std::optional<std::string> last_checked_at;
  static base::json::ReadResult<SyncSnapshot> read(const base::json::Node& n) {
    SyncSnapshot r;
    auto done = readObject(n, "SyncSnapshot", {"base_url", "last_sync", "last_checked_at"}, {}, r.base_url, r.last_sync,
                           r.last_checked_at);
    if (!done) return std::unexpected(done.error());
    return r;
  }
};

struct ConfigSnapshot {
  std::optional<SyncSnapshot> sync;
  static base::json::ReadResult<ConfigSnapshot> read(const base::json::Node& n) {
    if (n.kind != base::json::Kind::Object) return std::unexpected(base::json::invalid_type(n, "struct ConfigSnapshot"));
    ConfigSnapshot r;
    for (const base::json::Member& m : n.members) {
      if (m.key != "sync" || m.value.is_null()) continue;
      auto s = SyncSnapshot::read(m.value);
      if (!s) return std::unexpected(s.error());
      r.sync = std::move(*s);
    }
    return r;
  }
};

bool blank(const std::string& text) {
  return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

}  // namespace

Result<RegistrySyncResult> syncRegistry(const std::optional<std::string>& event) {
  return jsonCall<RegistrySyncResult>("glue_sync_registry", "registry sync result", [&] {
    return event && !blank(*event) ? glue_sync_registry_with_event(event->c_str()) : glue_sync_registry();
  });
}

Result<bool> resetAgentsToRegistry() {
  return flagCall("glue_reset_agents_to_registry", Logging::Logged, [] { return glue_reset_agents_to_registry(); });
}

Result<std::vector<PendingAgentUpdate>> getPendingAgentUpdates() {
  return jsonListCall<PendingAgentUpdate>("glue_get_pending_agent_updates", "pending agent updates",
                                          [] { return glue_get_pending_agent_updates(); });
}

Result<bool> acceptAgentPendingFields(const std::string& agentId, const std::vector<std::string>& fields) {
  std::optional<std::string> json;
  try {
    json = nlohmann::json(fields).dump();  // strict: a name that is not UTF-8 throws
  } catch (const std::exception&) {
  }
  if (!json) return std::unexpected(failedEncode("fields for pending update"));
  return statusCall("glue_accept_agent_pending_fields", Logging::Logged,
                    [&] { return glue_accept_agent_pending_fields(agentId.c_str(), json->c_str()); });
}

Result<bool> dismissAgentPendingUpdate(const std::string& agentId) {
  return statusCall("glue_dismiss_agent_pending_update", Logging::Logged,
                    [&] { return glue_dismiss_agent_pending_update(agentId.c_str()); });
}

Result<std::optional<std::string>> getRegistryLastCheckedAtIsoString() {
  auto config = jsonCall<ConfigSnapshot>("glue_get_config", "config snapshot", [] { return glue_get_config(); });
  if (!config) return std::unexpected(config.error());
  return config->sync ? config->sync->last_checked_at : std::nullopt;
}

std::optional<std::string> backendBaseUrl() {
  // The core's rule: the environment's address when it is set and not blank, else the stored one.
  if (const char* fromEnvironment = std::getenv("KIVO_SYNC_BASE_URL"); fromEnvironment && !blank(fromEnvironment))
    return std::string(fromEnvironment);
  auto config = jsonCall<ConfigSnapshot>("glue_get_config", "config snapshot", [] { return glue_get_config(); });
  if (!config || !config->sync || !config->sync->base_url || blank(*config->sync->base_url)) return std::nullopt;
  return config->sync->base_url;
}

Result<bool> setSyncAnonKey(const std::string& key) {
  return statusCall("glue_set_sync_anon_key", Logging::Logged, [&] { return glue_set_sync_anon_key(key.c_str()); });
}

}  // namespace kivo::GlueService
