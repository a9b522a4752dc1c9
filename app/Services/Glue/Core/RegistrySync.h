#pragma once
// Keeping the roster in step with the maker's registry: synchronisation, resetting the registry's
// agents, the registry's offers for agents the user edited, and the backend's anonymous key.
// A synchronisation blocks its caller for a whole network exchange: call it off the GUI thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Services/Glue/Core/GlueService.h"

namespace kivo::GlueService {

// What one synchronisation wrote. The core's format counts are not kept.
struct RegistrySyncResult {
  int64_t families_upserted = 0;
  int64_t models_upserted = 0;
  int64_t default_assignments_synced = 0;
  int64_t agents_upserted = 0;
  int64_t pending_updates_written = 0;
  int64_t avatars_provisioned = 0;
  std::optional<std::string> last_sync;
  std::optional<std::string> last_checked_at;

  static base::json::ReadResult<RegistrySyncResult> read(const base::json::Node& n);
};

// The registry's version of an agent the user edited, kept as the core's JSON text.
struct PendingAgentUpdate {
  std::string agent_id;
  std::string pending_update;

  static base::json::ReadResult<PendingAgentUpdate> read(const base::json::Node& n);
};

// One synchronisation. An event that is blank after trimming is not sent (the plain call runs);
// any other event is sent exactly as given. "[GlueService] glue_sync_registry failed: <error>"
// for either C function; "... Failed to decode registry sync result: <why>".
Result<RegistrySyncResult> syncRegistry(const std::optional<std::string>& event);
// "[GlueService] glue_reset_agents_to_registry failed: <error>".
Result<bool> resetAgentsToRegistry();
// By agent name; "pending agent updates" in the decode line.
Result<std::vector<PendingAgentUpdate>> getPendingAgentUpdates();
// Takes the named fields of the agent's offer; the fields not named stay offered.
// "[GlueService] Failed to encode fields for pending update" (core not called) /
// "[GlueService] glue_accept_agent_pending_fields failed: <error>".
Result<bool> acceptAgentPendingFields(const std::string& agentId, const std::vector<std::string>& fields);
// "[GlueService] glue_dismiss_agent_pending_update failed: <error>".
Result<bool> dismissAgentPendingUpdate(const std::string& agentId);
// The time of the last check as the core wrote it; none (no line) when the configuration holds
// none. "[GlueService] glue_get_config failed: <error>" / "... Failed to decode config snapshot: <why>".
Result<std::optional<std::string>> getRegistryLastCheckedAtIsoString();
// The maker's backend as the core reaches it (registry sync and the local engine's release
// manifest): KIVO_SYNC_BASE_URL when set and not blank, else the configuration's sync.base_url;
// none when neither names one or the core cannot be asked.
std::optional<std::string> backendBaseUrl();
// "[GlueService] glue_set_sync_anon_key failed: <error>". The key appears in no line.
Result<bool> setSyncAnonKey(const std::string& key);

}  // namespace kivo::GlueService
