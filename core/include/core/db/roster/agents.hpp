#pragma once
// The agents store: the roster's agents, their party seats, re-keying, and the registry's writes
// and pending updates for agents the user has edited. Each operation runs on the one connection of
// the KivoDb it is given; a failure is a message-only HvError "<step phrase>: <SQLite text>" unless
// noted. Operations that write several statements run them in one transaction (a savepoint when
// the caller already holds one), so an agent is never left without its active loadout.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/input_records.hpp"
#include "core/db/pool.hpp"
#include "core/db/records.hpp"

namespace kivo::db::roster {

using OptText = std::optional<std::string>;

// A bare agent with the given source and no loadout. "Insert error: {}".
HvExpected<Agent> create_agent(KivoDb& db, const std::string& name, const std::string& avatar_ref, const std::string& source,
                               const std::string& provider_id);

// The fields of a new or edited agent are the application's input record. Values it left out take
// the defaults every caller uses: level 1, xp 0.0, not tintable, provider "ambrel"; an absent accent
// colour or backend model stays absent.
using AgentFields = CreateAgentConfig;

// A user's agent and its active "Default" loadout, in one transaction.
// "Insert agent error: {}", "Insert loadout error: {}".
HvExpected<Agent> create_agent_full(KivoDb& db, const CreateAgentConfig& fields);
// Replaces the user-editable fields (source becomes "user"; absent optionals clear their column)
// and gives the agent a "Default" loadout when it has none, in one transaction; returns the row as
// stored. "Update agent error: {}", "Insert loadout error: {}", "Agent not found after update".
// `backend_endpoint`: none keeps the stored one; a blank or absent text clears it; any other is
// trimmed and stored when check_endpoint_url (compute.hpp) accepts it, and otherwise refused with
// that error before anything is written.
HvExpected<Agent> update_agent_full(KivoDb& db, const std::string& id, const CreateAgentConfig& fields,
                                    const std::optional<std::optional<std::string>>& backend_endpoint = std::nullopt);
HvExpected<Agent> update_agent_full(KivoDb& db, const UpdateAgentConfig& config);
// Sets the name; a missing id succeeds. "Update error: {}".
HvExpected<void> update_agent(KivoDb& db, const std::string& id, const std::string& name);
// Deletes the agent with its loadouts, links, peers and seats; refused by the database while a
// conversation seat still names it. A missing id succeeds. "Delete error: {}".
HvExpected<void> delete_agent(KivoDb& db, const std::string& id);

HvExpected<std::optional<Agent>> get_agent(KivoDb& db, const std::string& id);
// Seated agents by slot, then the others by name.
HvExpected<std::vector<Agent>> get_all_agents(KivoDb& db);
HvExpected<std::vector<Agent>> get_party_agents(KivoDb& db);
// Case-insensitive (ASCII) match; the user's agent wins, then the most recently updated.
HvExpected<std::optional<Agent>> get_agent_by_name(KivoDb& db, const std::string& name);
// Seats the agent (or unseats it when absent). The table refuses a taken slot or one outside 1..6.
// A missing id succeeds. "Update error: {}".
HvExpected<void> set_party_slot(KivoDb& db, const std::string& id, std::optional<int32_t> slot);
HvExpected<bool> has_any_party_slot_assignment(KivoDb& db);

// Gives an agent a new id and carries along every row of every table that names it (found from
// the schema's foreign keys, so a table added later is carried too), in one transaction.
HvExpected<void> rekey_agent_id(KivoDb& db, const std::string& old_id, const std::string& new_id);

// Sets avatar_ref, source and updated_at; a missing id succeeds. "Update error: {}".
HvExpected<void> update_agent_avatar(KivoDb& db, const std::string& id, const std::string& avatar_ref, const std::string& source);

// ---- The registry's agents and their pending updates ------------------------------------------

struct RegistryAgent {
  std::string id;
  std::string name;
  OptText accent_color;
  bool avatar_tintable = false;
  std::string provider_id;
  OptText backend_model;
  OptText model_id;
  OptText harness_id;
  std::optional<int32_t> level;  // absent: 1 on insert, kept on update
  std::optional<double> xp;      // absent: 0.0 on insert, kept on update
  OptText created_at;            // absent: now
  OptText updated_at;            // absent: now
};

// Inserts or overwrites the registry agent (source "cdn", pending update cleared; avatar, tier,
// seat, endpoint and creation time kept) and gives it an active "Default" loadout when it has none,
// in one transaction. "Upsert agent error: {}", "Query error: {}", "Insert loadout error: {}".
HvExpected<void> upsert_cdn_agent_from_registry(KivoDb& db, const RegistryAgent& row);

// Stores the text verbatim; a missing id succeeds. "Set pending update error: {}".
HvExpected<void> set_agent_pending_update(KivoDb& db, const std::string& agent_id, const std::string& pending_json);
// Agents with a pending update, by name.
HvExpected<std::vector<PendingAgentUpdate>> get_pending_agent_updates(KivoDb& db);
// Dismisses the pending update. "Agent not found: {}", "Clear pending update error: {}".
HvExpected<void> clear_agent_pending_update(KivoDb& db, const std::string& agent_id);
// Copies the chosen members of the pending update into the agent and takes them out of the update,
// in one statement: members not chosen stay pending (the review accepts them one by one), and the
// update is cleared once none of the five is left.
// Members: "name", "accent_color", "avatar_tintable", "model_version_id", "custom_model".
HvExpected<void> accept_agent_pending_fields(KivoDb& db, const std::string& agent_id, const std::vector<std::string>& fields);

}  // namespace kivo::db::roster
