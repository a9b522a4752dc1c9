#pragma once
// The loadouts store: an agent's named presets (tuning, system prompt, skills, MCP servers and
// integrations), one of them active. Each operation runs on the connection of the KivoDb it is
// given; failures are message-only HvErrors "<step phrase>: <SQLite text>" unless noted.
// Activation, duplication and deletion each run in one transaction, so an agent keeps exactly one
// active loadout whatever fails or runs beside them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/db/pool.hpp"
#include "core/db/records.hpp"
#include "core/db/roster/integrations.hpp"

namespace kivo::db::roster {

HvExpected<std::optional<AgentLoadout>> get_loadout(KivoDb& db, const std::string& id);
// The active loadout first, then by name.
HvExpected<std::vector<AgentLoadout>> get_loadouts(KivoDb& db, const std::string& agent_id);
HvExpected<std::optional<AgentLoadout>> get_active_loadout(KivoDb& db, const std::string& agent_id);

// An inactive loadout with no tuning set. "Insert error: {}".
HvExpected<AgentLoadout> create_loadout(KivoDb& db, const std::string& agent_id, const std::string& name);
// An inactive copy of the source's tuning, skill links and MCP links (not its integrations).
// "Source loadout not found", "Insert error: {}", "Copy skills error: {}", "Copy MCPs error: {}",
// "Failed to retrieve new loadout".
HvExpected<AgentLoadout> duplicate_loadout(KivoDb& db, const std::string& source_id, const std::string& new_name);
// A missing id succeeds. "Update error: {}".
HvExpected<void> rename_loadout(KivoDb& db, const std::string& id, const std::string& name);
// Refuses an agent's last loadout; when the active one goes, another becomes active.
// "Loadout not found: {}", "Cannot delete the only loadout for an agent", "Delete error: {}",
// "No remaining loadout: {}", "Update error: {}".
HvExpected<void> delete_loadout(KivoDb& db, const std::string& id);
// Makes this the agent's only active loadout. "Loadout not found: {}", "Update error: {}".
HvExpected<void> set_active_loadout(KivoDb& db, const std::string& loadout_id);

// The tuning columns, the only columns update_loadout_field writes.
inline constexpr std::string_view kLoadoutTuningColumns[] = {
    "temperature",      "max_tokens",         "top_p",         "top_k",           "min_p",
    "frequency_penalty", "presence_penalty",  "repetition_penalty", "repetition_context_size",
    "stop_sequences",   "seed",               "reasoning",     "reasoning_effort", "system_prompt"};

// A value for one tuning column: null, integer (booleans as 0/1), real or text.
using TuningValue = std::variant<std::monostate, int64_t, double, std::string>;

// Sets one tuning column; any other column name is refused (invalid argument "Unsupported loadout
// field: {}") before any SQL. A missing id succeeds. "Update error: {}".
HvExpected<void> update_loadout_field(KivoDb& db, const std::string& loadout_id, std::string_view column, const TuningValue& value);

// ---- Links -------------------------------------------------------------------------------------

// Whether the workspace tools (the life graph, entries, moves) come with the loadout's party
// turns: yes unless switched off. "Query error: {}", "Update error: {}".
HvExpected<bool> workspace_tools_on(KivoDb& db, const std::string& loadout_id);
HvExpected<void> set_workspace_tools(KivoDb& db, const std::string& loadout_id, bool on);
// The same for the agent's active loadout; an agent without one has them.
HvExpected<bool> agent_workspace_tools_on(KivoDb& db, const std::string& agent_id);

HvExpected<void> equip_skill(KivoDb& db, const std::string& loadout_id, const std::string& skill_id);
HvExpected<void> unequip_skill(KivoDb& db, const std::string& loadout_id, const std::string& skill_id);
HvExpected<void> set_skill_eager(KivoDb& db, const std::string& loadout_id, const std::string& skill_id, bool eager);
// By skill id.
HvExpected<std::vector<LoadoutSkill>> get_loadout_skills(KivoDb& db, const std::string& loadout_id);

HvExpected<void> equip_mcp(KivoDb& db, const std::string& loadout_id, const std::string& mcp_id);
HvExpected<void> unequip_mcp(KivoDb& db, const std::string& loadout_id, const std::string& mcp_id);
// The loadout's MCP servers, by name.
HvExpected<std::vector<McpServer>> get_loadout_mcps(KivoDb& db, const std::string& loadout_id);
// The tools the loadout allows of the server: absent when unrestricted (no link, or NULL);
// otherwise the stored JSON array's names, trimmed, blanks dropped.
// "Invalid allowed_tools JSON for loadout '{}' MCP '{}': {}".
HvExpected<std::optional<std::vector<std::string>>> get_loadout_mcp_allowed_tools(KivoDb& db, const std::string& loadout_id,
                                                                                  const std::string& mcp_id);

// ---- Forwards to the integrations module (see integrations.hpp) --------------------------------

HvExpected<IntegrationRef> add_integration(KivoDb& db, const NewIntegration& input);
HvExpected<IntegrationRef> get_integration(KivoDb& db, const std::string& integration_id);
HvExpected<void> equip_integration(KivoDb& db, const std::string& loadout_id, const std::string& integration_id);
HvExpected<void> unequip_integration(KivoDb& db, const std::string& loadout_id, const std::string& integration_id);
HvExpected<std::vector<IntegrationRef>> get_loadout_integrations(KivoDb& db, const std::string& loadout_id);
HvExpected<void> delete_integration(KivoDb& db, const std::string& integration_id);
HvExpected<std::string> start_oauth_flow(KivoDb& db, const std::string& integration_id);

}  // namespace kivo::db::roster
