/*
 * Passes loadout requests to the core as C strings and turns the JSON it answers with into typed
 * records. Each reading call names a record type for a shared JSON call helper, which is why even
 * a bare list or a bare boolean is wrapped here in a struct with a static read(). Every change to
 * a tuning field goes through updateLoadoutField, which turns the value into JSON text before the
 * core is called. Renaming, deleting, activating and the skill changes send plain strings and
 * booleans and give back a flag. Nothing is kept here between calls.
 */
#include "Services/Glue/Core/Loadouts.h"

#include <cmath>

#include "Services/Glue/Core/RecordFields.h"

namespace kivo::GlueService {

base::json::ReadResult<AgentLoadout> AgentLoadout::read(const base::json::Node& n) {
  AgentLoadout r;
  // The names and the members after the index list pair up by position, so a new field has to go
  // into both lists at the same place. The index list counts into the names: 0 to 3 are id,
  // agent_id, name and is_active, and 18 and 19 are the two timestamps. These six are exactly the
  // members that are not std::optional. A name inserted before created_at would shift 18 and 19,
  // and the index list must follow.
  auto done = readObject(
      n, "AgentLoadout",
      {"id", "agent_id", "name", "is_active", "temperature", "max_tokens", "top_p", "top_k", "min_p", "frequency_penalty",
       "presence_penalty", "repetition_penalty", "repetition_context_size", "stop_sequences", "seed", "reasoning",
       "reasoning_effort", "system_prompt", "created_at", "updated_at"},
      {0, 1, 2, 3, 18, 19}, r.id, r.agent_id, r.name, r.is_active, r.temperature, r.max_tokens, r.top_p, r.top_k, r.min_p,
      r.frequency_penalty, r.presence_penalty, r.repetition_penalty, r.repetition_context_size, r.stop_sequences, r.seed,
      r.reasoning, r.reasoning_effort, r.system_prompt, r.created_at, r.updated_at);
  if (!done) return std::unexpected(done.error());
  return r;
}

// Writes the same 20 keys as read(), in the same order, so a field added to one belongs in the
// other as well. The result is whatever finish() makes of the collected fields, and it is optional
// because writing can fail.
std::optional<std::string> AgentLoadout::encode() const {
  return JsonObjectWriter()
      .add("id", id)
      .add("agent_id", agent_id)
      .add("name", name)
      .add("is_active", is_active)
      .add("temperature", temperature)
      .add("max_tokens", max_tokens)
      .add("top_p", top_p)
      .add("top_k", top_k)
      .add("min_p", min_p)
      .add("frequency_penalty", frequency_penalty)
      .add("presence_penalty", presence_penalty)
      .add("repetition_penalty", repetition_penalty)
      .add("repetition_context_size", repetition_context_size)
      .add("stop_sequences", stop_sequences)
      .add("seed", seed)
      .add("reasoning", reasoning)
      .add("reasoning_effort", reasoning_effort)
      .add("system_prompt", system_prompt)
      .add("created_at", created_at)
      .add("updated_at", updated_at)
      .finish();
}

base::json::ReadResult<LoadoutSkill> LoadoutSkill::read(const base::json::Node& n) {
  LoadoutSkill r;
  // Neither member is optional, so both positions, 0 and 1, are in the index list.
  auto done = readObject(n, "LoadoutSkill", {"skill_id", "eager"}, {0, 1}, r.skill_id, r.eager);
  if (!done) return std::unexpected(done.error());
  return r;
}

std::optional<std::string> LoadoutSkill::encode() const {
  return JsonObjectWriter().add("skill_id", skill_id).add("eager", eager).finish();
}

// Builds a JSON value from whichever alternative the variant holds, then writes it as text. A text
// gets its quotes and escapes from this: the text high becomes "high" with the quotes, while true,
// 40 and 0.7 are written bare. Both ways to fail, a number that is not finite and a text that is
// not UTF-8, end in nullopt and not in an exception.
std::optional<std::string> encodeLoadoutValue(const LoadoutValue& value) {
  nlohmann::json j;
  bool ok = true;
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        // V is the plain type of the alternative. Without the decay, decltype(v) would be a const
        // reference and none of the comparisons would match.
        if constexpr (std::is_same_v<V, std::monostate>) {
          j = nullptr;
        } else if constexpr (std::is_same_v<V, double>) {
          // The check is needed because nlohmann writes NaN and infinity as null without any
          // error, and null is the value that clears a field. A failed calculation would then
          // silently erase the setting.
          ok = std::isfinite(v);  // JSON has no NaN or infinity
          j = v;
        } else {
          j = v;
        }
      },
      value);
  if (!ok) return std::nullopt;
  try {
    return j.dump();  // strict: a text that is not UTF-8 throws
  } catch (const std::exception&) {
    // The exception ends here, so callers have a single failure to handle: an empty optional.
    return std::nullopt;
  }
}

namespace {

// A list of field names read as one record, so the lookup call shape reads it.
struct FieldNames {
  std::vector<std::string> names;
  static base::json::ReadResult<FieldNames> read(const base::json::Node& n) {
    FieldNames r;
    // The node itself is the array, with no object around it, so the value is read straight into
    // names and not through readObject.
    auto done = fields::readValue(n, r.names);
    if (!done) return std::unexpected(done.error());
    return r;
  }
};

// A bare JSON boolean read as a record, so that the record call helpers can return it. It starts
// as false, but a failed read returns the error and never this default.
struct Flag {
  bool on = false;
  static base::json::ReadResult<Flag> read(const base::json::Node& n) {
    Flag r;
    auto done = fields::readValue(n, r.on);
    if (!done) return std::unexpected(done.error());
    return r;
  }
};

Result<bool> silentLoadoutFlag(std::string_view function, bool answer) {
  return flagCall(function, Logging::Silent, [answer] { return answer; });
}

}  // namespace

Result<std::vector<AgentLoadout>> getLoadouts(const std::string& agentId) {
  return jsonListCall<AgentLoadout>("glue_get_loadouts", "loadouts", [&] { return glue_get_loadouts(agentId.c_str()); });
}

// A lookup has three outcomes: a failure, a success holding nothing, and a success holding a
// loadout. Callers must test the Result first and the optional inside it second.
Result<std::optional<AgentLoadout>> getActiveLoadout(const std::string& agentId) {
  return jsonLookupCall<AgentLoadout>("glue_get_active_loadout", "active loadout",
                                      [&] { return glue_get_active_loadout(agentId.c_str()); });
}

Result<std::optional<AgentLoadout>> getLoadout(const std::string& loadoutId) {
  return jsonLookupCall<AgentLoadout>("glue_get_loadout", "loadout", [&] { return glue_get_loadout(loadoutId.c_str()); });
}

// Uses jsonCall and not the lookup form, so there is no "none" outcome: the caller gets the new
// loadout or a failure.
Result<AgentLoadout> createLoadout(const std::string& agentId, const std::string& name) {
  return jsonCall<AgentLoadout>("glue_create_loadout", "created loadout",
                                [&] { return glue_create_loadout(agentId.c_str(), name.c_str()); });
}

Result<AgentLoadout> duplicateLoadout(const std::string& loadoutId, const std::string& newName) {
  return jsonCall<AgentLoadout>("glue_duplicate_loadout", "duplicated loadout",
                                [&] { return glue_duplicate_loadout(loadoutId.c_str(), newName.c_str()); });
}

Result<bool> renameLoadout(const std::string& loadoutId, const std::string& name) {
  return silentLoadoutFlag("glue_rename_loadout", glue_rename_loadout(loadoutId.c_str(), name.c_str()));
}

Result<bool> deleteLoadout(const std::string& loadoutId) {
  return silentLoadoutFlag("glue_delete_loadout", glue_delete_loadout(loadoutId.c_str()));
}

Result<bool> setActiveLoadout(const std::string& loadoutId) {
  return silentLoadoutFlag("glue_set_active_loadout", glue_set_active_loadout(loadoutId.c_str()));
}

Result<bool> updateLoadoutField(const std::string& loadoutId, const std::string& field, const LoadoutValue& value) {
  // The value is encoded first, so one that cannot be written never reaches the core. The optional
  // is a named local because the core call below takes a pointer into its text.
  const std::optional<std::string> json = encodeLoadoutValue(value);
  if (!json) return std::unexpected(failedEncode("value for field " + field));
  return silentLoadoutFlag("glue_update_loadout_field", glue_update_loadout_field(loadoutId.c_str(), field.c_str(), json->c_str()));
}

Result<bool> updateTemperature(const std::string& loadoutId, std::optional<double> temperature) {
  // An absent temperature becomes a default LoadoutValue, which holds monostate and is sent as
  // null, clearing the setting. A temperature of 0 is a present value and is sent as a number, so
  // it is not mistaken for clearing.
  return updateLoadoutField(loadoutId, "temperature", temperature ? LoadoutValue(*temperature) : LoadoutValue());
}

Result<bool> updateSystemPrompt(const std::string& loadoutId, const std::optional<std::string>& prompt) {
  // Only an absent prompt clears the field. An empty prompt is still a text and is sent as an
  // empty JSON string.
  return updateLoadoutField(loadoutId, "system_prompt", prompt ? LoadoutValue(*prompt) : LoadoutValue());
}

Result<bool> equipSkill(const std::string& loadoutId, const std::string& skillId) {
  return silentLoadoutFlag("glue_equip_skill", glue_equip_skill(loadoutId.c_str(), skillId.c_str()));
}

Result<bool> unequipSkill(const std::string& loadoutId, const std::string& skillId) {
  return silentLoadoutFlag("glue_unequip_skill", glue_unequip_skill(loadoutId.c_str(), skillId.c_str()));
}

Result<bool> setSkillEager(const std::string& loadoutId, const std::string& skillId, bool eager) {
  return silentLoadoutFlag("glue_set_skill_eager", glue_set_skill_eager(loadoutId.c_str(), skillId.c_str(), eager));
}

Result<std::vector<LoadoutSkill>> getLoadoutSkills(const std::string& loadoutId) {
  return jsonListCall<LoadoutSkill>("glue_get_loadout_skills", "loadout skills",
                                    [&] { return glue_get_loadout_skills(loadoutId.c_str()); });
}

Result<std::optional<std::vector<std::string>>> getRefusedParameters(const std::string& agentId) {
  auto read = jsonLookupCall<FieldNames>("glue_get_agent_refused_parameters", "refused parameters",
                                         [&] { return glue_get_agent_refused_parameters(agentId.c_str()); });
  if (!read) return std::unexpected(std::move(read.error()));
  // The outer Result is known to be good here, and the inner optional says whether there was an
  // answer at all. Returning an empty optional keeps "no such agent" apart from an agent whose
  // model refuses nothing, which is a present but empty list.
  if (!*read) return std::optional<std::vector<std::string>>();
  // Unwraps the helper record and moves its strings out, so FieldNames stays private to this file.
  return std::optional<std::vector<std::string>>(std::move((*read)->names));
}

Result<bool> getLoadoutWorkspaceTools(const std::string& loadoutId) {
  auto read = jsonCall<Flag>("glue_get_loadout_workspace_tools", "loadout workspace tools",
                             [&] { return glue_get_loadout_workspace_tools(loadoutId.c_str()); });
  // A failure is passed on as it is. It must not be folded into false, which would read as the
  // tools being switched off.
  if (!read) return std::unexpected(std::move(read.error()));
  return read->on;
}

Result<bool> setLoadoutWorkspaceTools(const std::string& loadoutId, bool on) {
  return flagCall("glue_set_loadout_workspace_tools", Logging::Logged,
                  [&] { return glue_set_loadout_workspace_tools(loadoutId.c_str(), on); });
}

Result<std::vector<McpServer>> getLoadoutMCPs(const std::string& loadoutId) {
  return jsonListCall<McpServer>("glue_get_loadout_mcps", "loadout MCPs", [&] { return glue_get_loadout_mcps(loadoutId.c_str()); });
}

}  // namespace kivo::GlueService
