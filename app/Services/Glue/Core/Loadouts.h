#pragma once
// An agent's loadouts (named tuning presets, exactly one active), the skills equipped on them and
// their MCP servers.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Services/Glue/Core/GlueService.h"
#include "Services/Glue/Core/Roster.h"

namespace kivo::GlueService {

// One loadout; an absent setting is one the loadout does not set. The stop list is the core's text,
// neither parsed nor built here.
struct AgentLoadout {
  std::string id;
  std::string agent_id;
  std::string name;
  bool is_active = false;
  std::optional<double> temperature;
  std::optional<int64_t> max_tokens;
  std::optional<double> top_p;
  std::optional<int64_t> top_k;
  std::optional<double> min_p;
  std::optional<double> frequency_penalty;
  std::optional<double> presence_penalty;
  std::optional<double> repetition_penalty;
  std::optional<int64_t> repetition_context_size;
  std::optional<std::string> stop_sequences;
  std::optional<int64_t> seed;
  std::optional<bool> reasoning;
  std::optional<std::string> reasoning_effort;
  std::optional<std::string> system_prompt;
  std::string created_at;
  std::string updated_at;

  static base::json::ReadResult<AgentLoadout> read(const base::json::Node& n);
  std::optional<std::string> encode() const;
};

// One skill equipped on a loadout.
struct LoadoutSkill {
  std::string skill_id;
  bool eager = false;

  static base::json::ReadResult<LoadoutSkill> read(const base::json::Node& n);
  std::optional<std::string> encode() const;
};

// The value of one tuning field: null (clears it), a boolean, an integer, a number or a text.
using LoadoutValue = std::variant<std::monostate, bool, int64_t, double, std::string>;
// The value as JSON text ("null" for none); none when it cannot be written (a number that is not
// finite, a text that is not UTF-8).
std::optional<std::string> encodeLoadoutValue(const LoadoutValue& value);

// The agent's loadouts, the active one first, then by name. "[GlueService] glue_get_loadouts
// failed: <error>" / "... Failed to decode loadouts: <why>".
Result<std::vector<AgentLoadout>> getLoadouts(const std::string& agentId);
// None (no line) when the agent has no active loadout or no loadout has the id; the thread's last
// error is cleared first.
Result<std::optional<AgentLoadout>> getActiveLoadout(const std::string& agentId);
Result<std::optional<AgentLoadout>> getLoadout(const std::string& loadoutId);
// "created loadout" / "duplicated loadout" in the decode line.
Result<AgentLoadout> createLoadout(const std::string& agentId, const std::string& name);
Result<AgentLoadout> duplicateLoadout(const std::string& loadoutId, const std::string& newName);
// Flag calls without a line; a caller that shows a message reads getLastError() itself.
Result<bool> renameLoadout(const std::string& loadoutId, const std::string& name);
Result<bool> deleteLoadout(const std::string& loadoutId);
Result<bool> setActiveLoadout(const std::string& loadoutId);
// Changes one tuning field. A value that cannot be written prints "[GlueService] Failed to encode
// value for field <field>" and fails without calling the core.
Result<bool> updateLoadoutField(const std::string& loadoutId, const std::string& field, const LoadoutValue& value);
Result<bool> updateTemperature(const std::string& loadoutId, std::optional<double> temperature);
Result<bool> updateSystemPrompt(const std::string& loadoutId, const std::optional<std::string>& prompt);
Result<bool> equipSkill(const std::string& loadoutId, const std::string& skillId);
Result<bool> unequipSkill(const std::string& loadoutId, const std::string& skillId);
Result<bool> setSkillEager(const std::string& loadoutId, const std::string& skillId, bool eager);
// The generation settings the agent's model refuses, as tuning field names ("temperature", ...);
// every tuning field but the system prompt for a harness agent, whose program chooses its own.
// None (no line) when no agent has the id; the thread's last error is cleared first.
// "refused parameters" in the decode line.
Result<std::optional<std::vector<std::string>>> getRefusedParameters(const std::string& agentId);
// By skill id; "loadout skills" in the decode line.
Result<std::vector<LoadoutSkill>> getLoadoutSkills(const std::string& loadoutId);
// Whether the loadout's party turns come with the workspace tools; "loadout workspace tools" in
// the decode line. Switching them is a flag call that logs its failure.
Result<bool> getLoadoutWorkspaceTools(const std::string& loadoutId);
Result<bool> setLoadoutWorkspaceTools(const std::string& loadoutId, bool on);
// By server name; "loadout MCPs" in the decode line.
Result<std::vector<McpServer>> getLoadoutMCPs(const std::string& loadoutId);

}  // namespace kivo::GlueService
