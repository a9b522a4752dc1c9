/* The C interface of the Kivo core: what the desktop application calls, and the callbacks through
 * which the core answers. Plain C11; every function has C linkage.
 *
 * Rules that hold for every glue_ function unless its comment says otherwise:
 * - Calls are synchronous: they run on the caller's thread and return when the core's work is done
 *   (every wait inside has a time limit). Any thread may call any function.
 * - Texts in and out are NUL-terminated UTF-8; JSON texts are compact. A NULL text argument fails
 *   with "<parameter> is null", a text that is not UTF-8 with "Invalid UTF-8 <parameter>", the
 *   arguments tested in their order (functions that name other texts say so).
 * - Returned strings are allocated with malloc and owned by the caller, who releases each exactly
 *   once with glue_free_string. Argument strings stay the caller's; the core copies what it keeps.
 * - Failure: a function returning a pointer returns NULL, one returning HvResult a code other than
 *   HV_SUCCESS, one returning bool false (or the value its comment names), and the failure's text
 *   becomes the calling thread's last error (glue_get_last_error). Reads that find nothing ("not
 *   found" reads, as documented) return NULL and leave the last error as it was. A success never
 *   clears the last error.
 * - No C++ exception crosses this interface: one escaping the core gives the failure value and the
 *   last error "<function> failed: internal error: <what>".
 * - The last error is per thread and written only by the thread that made the call; work the core
 *   runs on its own threads hands its error back to the caller.
 * - Callbacks registered here are never called while the core holds a lock, connection or thread
 *   that a glue_ call needs, so a callback may call glue_ functions. */
#ifndef KIVO_GLUE_H
#define KIVO_GLUE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------
 * Status codes of the functions that return no data.
 * ------------------------------------------------------------------------------------------- */

typedef int32_t HvResult;
enum {
  HV_SUCCESS = 0,
  HV_NOT_INITIALIZED = 1,  /* the core object is not built ("Halvory not initialized") */
  HV_ALREADY_INITIALIZED = 2,
  HV_STORE_ERROR = 3,      /* the life graph or the database */
  HV_IO_ERROR = 4,
  HV_RUNTIME_ERROR = 5,
  HV_INVALID_ARGUMENT = 6,
  HV_MCP_ERROR = 7,
  HV_OTHER_ERROR = 99
};

/* ---------------------------------------------------------------------------------------------
 * Errors and buffers handed out by the core.
 * ------------------------------------------------------------------------------------------- */

/* The calling thread's last error text as a new string (release with glue_free_string), or NULL
 * when there is none. Reading does not clear it; a successful call leaves it unchanged. */
char* glue_get_last_error(void);
/* Clears the calling thread's last error. */
void glue_clear_last_error(void);
/* Releases a text returned by the core; NULL is ignored. */
void glue_free_string(char* text);
/* Releases a byte buffer handed out by the core (a captured frame); NULL or a zero length is
 * ignored. */
void glue_free_bytes(uint8_t* bytes, size_t length);

/* ---------------------------------------------------------------------------------------------
 * Life cycle. One core object per process: built by the first successful glue_init and kept for
 * the life of the process; glue_deinit stops its activity but does not empty the slot.
 * ------------------------------------------------------------------------------------------- */

/* True when data_dir holds no configuration yet. Asked before glue_init. False with "data_dir is
 * null" or "Invalid UTF-8 data_dir". */
bool glue_is_first_run(const char* data_dir);
/* Builds the core object on the data root: file logging (once per process), a restore staged by
 * an earlier run put in place, the core opened, the canvas given the life graph. HV_SUCCESS, else
 * the start-up's code with its text as the last error (also printed to standard error):
 * HV_INVALID_ARGUMENT "glue_init: data_dir is null" or "glue_init: invalid UTF-8 path: <why>",
 * HV_ALREADY_INITIALIZED "Halvory already initialized" when a core was built before (also after
 * glue_deinit). */
HvResult glue_init(const char* data_dir);
/* True once glue_init has succeeded (and still after glue_deinit). */
bool glue_is_initialized(void);
/* Stops the core's activity: canvas callbacks unregistered and canvas shut down, the canvas's graph
 * removed, the event callback unregistered and the app bridge emptied (pending bridge waits end at
 * once), then the core's teardown, waited for at most KIVO_TEARDOWN_SECONDS (default 10) seconds:
 * the MCP server, tunnel and harness programs ended and reaped. After it returns no callback
 * reaches the application. HV_SUCCESS, also without a core; HV_RUNTIME_ERROR with
 * "glue_deinit failed: teardown did not finish within <n> ms" when the bound passed. */
HvResult glue_deinit(void);
/* The number of agents the core's registry counts as running; 0 without a core. Sets no error. */
uint32_t glue_agent_count(void);

/* ---------------------------------------------------------------------------------------------
 * Core events: how the core tells the application that the life graph changed.
 * ------------------------------------------------------------------------------------------- */

/* Called synchronously on the thread that made the change, after the change is stored and with no
 * core lock held, so it may call glue_ functions. Both texts are owned by the core and valid only
 * during the call: copy what you keep. Names: "node_created", "node_updated", "node_deleted",
 * "edge_added", "edge_deleted", "agent_status_changed", "move_created", "move_resolved",
 * "move_deleted", "entry_created", "entry_updated", "entry_deleted", "mcp_sign_in_started"
 * ({"integration_id","server","url","prompt"}: an integration's sign-in waits for the user's
 * browser, as glue_mcp_client_sign_in_pending shows it; fired again when its address becomes known
 * or a fresh one-use page replaces a used one) and "mcp_sign_in_ended" ({"integration_id"}:
 * it stopped waiting) ("edge_resolved" and
 * "edge_fulfilled" are defined but nothing fires them); the payload is
 * {"type":<name>,"data":{...}}. It may be entered from several threads at once. */
typedef void (*GlueEventCallback)(const char* event_name, const char* payload_json);

/* Stores the callback in the core's one event slot, replacing any earlier one (NULL empties it).
 * Always HV_SUCCESS. With no callback stored, events are dropped. */
HvResult glue_register_event_callback(GlueEventCallback callback);
/* Empties the event slot. Always HV_SUCCESS. */
HvResult glue_unregister_event_callback(void);
/* Whether the event slot holds a callback. */
bool glue_has_event_callback(void);

/* ---------------------------------------------------------------------------------------------
 * The app command bridge: how the core's local command API asks the application.
 * ------------------------------------------------------------------------------------------- */

/* Called with a command name and a JSON payload on a thread of the core's own (never one that a
 * glue_ call is waiting on); returns a JSON text allocated with malloc (the core frees it) or NULL.
 * A reply {"error": "..."} reports a failure. It may be called from several threads at once; the
 * core waits for it at most 60 s, and stopping the MCP server or glue_deinit ends those waits at
 * once. */
typedef char* (*GlueBridgeCallback)(const char* command, const char* payload_json);

/* Registers the bridge callback, replacing any earlier one; NULL unregisters it. */
void glue_register_app_bridge(GlueBridgeCallback callback);

/* Frees a text returned by the bridge callback; NULL is ignored. The application never needs it:
 * the core frees each reply itself. */
void glue_free_bridge_result(char* text);

/* ---------------------------------------------------------------------------------------------
 * The local MCP server (it also carries the local command API). Only a failed start sets the last
 * error.
 * ------------------------------------------------------------------------------------------- */

/* Stops a running server, then starts one on port (a taken port falls back to the server's
 * others) and returns once it is bound: HV_SUCCESS, HV_NOT_INITIALIZED, or the failure's code with
 * its cause as the last error (such as "IO error: Failed to write <data root>/cli-token: No space
 * left on device (os error 28)"). After a failure the core tries the start again every 10 s until
 * it succeeds or the server is stopped or started anew; glue_get_mcp_port gives the port once it
 * runs. */
HvResult glue_start_mcp_server(uint16_t port);
/* Disconnects the MCP clients of integrations, then stops the server (ending pending bridge waits
 * at once): HV_SUCCESS or HV_NOT_INITIALIZED. */
HvResult glue_stop_mcp_server(void);
/* The running server's port; 0 when none runs, while one is starting, or without a core. Never
 * waits. */
uint16_t glue_get_mcp_port(void);

/* ---------------------------------------------------------------------------------------------
 * Roster: agents, registry synchronisation, listings, loadouts, party formats and harnesses.
 * ------------------------------------------------------------------------------------------- */

/* Agents. An agent object has the 17 keys "id", "name", "avatar_ref", "accent_color",
 * "evolution_tier", "level", "xp", "avatar_tintable", "source", "party_slot", "provider_id",
 * "backend_model", "backend_endpoint", "model_id", "harness_id", "created_at", "updated_at" in that
 * order, absent values as null ("provider_id" is "ambrel" for a row without one). Reads fail with
 * "Kivo DB not initialized: <why>" (no core or connection) or "Query error: <why>". */

/* Every agent: seated agents by party slot, then the others by name. NULL on failure. */
char* glue_get_all_agents(void);
/* The seated agents by slot. NULL on failure. */
char* glue_get_party_agents(void);
/* One agent object; NULL without an error when no agent has the id. */
char* glue_get_agent(const char* agent_id);
/* Creates an agent (source "user") with an active loadout "Default" from a JSON object with "name",
 * "avatar_ref" and optional "accent_color", "level" (1), "xp" (0.0), "avatar_tintable" (false),
 * "provider_id" ("ambrel"), "backend_model"; unknown keys are ignored. Returns the stored agent.
 * NULL with "config_json is null", "Invalid UTF-8 config_json", "Invalid config JSON: <why>",
 * "Kivo DB not initialized: <why>" or "Create error: <why>". */
char* glue_create_agent(const char* config_json);
/* Rewrites the editable fields of the agent "id" of the JSON object (keys as for glue_create_agent;
 * absent "accent_color" and "backend_model" become null), sets source "user", gives the agent a
 * "Default" loadout when it has none; returns the agent as stored. Texts as for glue_create_agent
 * with "Update error: <why>". */
char* glue_update_agent(const char* config_json);
/* Deletes the agent with its loadouts; true also when no agent had the id. False (no error text)
 * for NULL or non-UTF-8, without a database, or when the delete fails. */
bool glue_delete_agent(const char* agent_id);
/* Seats the agent at slot (1 to 6), or unseats it for a negative slot; true also for an unknown id.
 * A slot the table refuses (taken, out of range), NULL, non-UTF-8 or a database failure gives false,
 * changes no agent and sets no error text. */
bool glue_set_party_slot(const char* agent_id, int32_t slot);
/* Sets the agent's avatar reference, source and update time; true also for an unknown id. False
 * with "<argument> is null", "Invalid UTF-8 <argument>", "Kivo DB not initialized: <why>" or
 * "Update avatar error: <why>". */
bool glue_update_agent_avatar(const char* agent_id, const char* avatar_ref, const char* source);
/* The status of a harness agent the core knows as running (a JSON object), NULL without an error
 * when the id is not registered; NULL with "Halvory not initialized" without a core. */
char* glue_get_agent_status(const char* agent_id);
/* Every registered harness agent's status, a JSON array. NULL with "Halvory not initialized". */
char* glue_list_agents(void);

/* The registry's offers for agents the user edited: [{"agent_id", "pending_update"}] by agent
 * name, "pending_update" being the offer's JSON text. Reads fail as for glue_get_all_agents. */
char* glue_get_pending_agent_updates(void);
/* Copies the named members of the agent's offer into the agent; the members not named stay
 * offered, and the offer is gone once none of "name", "accent_color", "avatar_tintable",
 * "model_version_id", "custom_model" is left. fields_json is a JSON array of those names.
 * HV_INVALID_ARGUMENT for "agent_id is null", "agent_id is invalid UTF-8", "agent_id is empty",
 * "fields_json is null", "fields_json is invalid UTF-8", "Invalid fields_json: <why>" (also for an
 * element that is not a string); else the reason's code with "Kivo DB not initialized: <why>" or
 * "Accept pending fields error: <why>" (no offer, no such agent, an unsupported name, an offer
 * without the name or avatar_tintable asked for). */
HvResult glue_accept_agent_pending_fields(const char* agent_id, const char* fields_json);
/* Drops the agent's offer. HV_INVALID_ARGUMENT as for glue_accept_agent_pending_fields; else the
 * reason's code with "Kivo DB not initialized: <why>" or "Dismiss pending update error: <why>". */
HvResult glue_dismiss_agent_pending_update(const char* agent_id);

/* Registry synchronisation with the maker's backend (with the key of glue_set_sync_anon_key; without
 * one, or when the backend does not answer, the catalog shipped with the program is applied). One
 * runs at a time in the process, whether started here or through the local command API; a second
 * waits for the first (up to two minutes) and starts from the times it wrote. Each blocks its
 * caller for the whole run: call it off the main thread. */

/* Runs one synchronisation, writes sync.last_sync and sync.last_checked_at into the configuration,
 * and returns {"families_upserted", "models_upserted", "formats_synced", "format_roles_synced",
 * "default_assignments_synced", "agents_upserted", "pending_updates_written",
 * "avatars_provisioned" (integers), "last_sync", "last_checked_at" (text or null)}. NULL with
 * "Halvory not initialized: <why>" or "Sync error: <why>". */
char* glue_sync_registry(void);
/* As glue_sync_registry, sending the event's name as given; NULL or a blank text sends none. Text
 * that is not UTF-8 fails with "event is invalid UTF-8". */
char* glue_sync_registry_with_event(const char* event);
/* A synchronisation that resets every registry agent to the registry's values. False with
 * "Halvory not initialized: <why>" or "Reset agents error: <why>". */
bool glue_reset_agents_to_registry(void);

/* The running configuration as compact JSON. NULL with "Failed to get config: <why>". */
char* glue_get_config(void);
/* Stores the key unchanged as sync.anon_key and rewrites config.json. HV_INVALID_ARGUMENT for
 * "sync anon key is null", "sync anon key is invalid UTF-8", "sync anon key is empty"; else the
 * reason's code with "Failed to set sync anon key: <why>". */
HvResult glue_set_sync_anon_key(const char* key);
/* Stores the flag finder_sidebar and rewrites config.json. The reason's code with "Failed to set
 * finder sidebar: <why>" on failure. */
HvResult glue_set_finder_sidebar(bool enabled);

/* Listings. A model object has "id", "provider", "family", "version", "variant", "display_name",
 * "huggingface_id", "repository_url", "context_window", "capabilities", "is_open_weights",
 * "released_at", "created_at". Failures as for glue_get_all_agents. */

/* [{"provider", "api_format"}] for each provider whose active access mode takes an API key, by
 * provider. */
char* glue_get_api_key_providers(void);
/* Every model by provider, family and display name. */
char* glue_get_all_models(void);
/* One model; NULL without an error when no model has the id. */
char* glue_get_model(const char* model_id);
/* The provider's models (exact match) by family and display name. */
char* glue_get_models_by_provider(const char* provider);
/* The family's models (exact match) by display name. */
char* glue_get_models_by_family(const char* family);
/* The skills of the data root's skills folder: [{"id", "name", "description", "path"}] by id, []
 * without a folder. NULL with "Halvory not initialized: <why>". */
char* glue_get_all_skills(void);
/* The MCP server library: [{"id", "name", "server_type", "config_json", "created_at"}] by name. */
char* glue_get_all_mcp_servers(void);

/* Loadouts. A loadout object has "id", "agent_id", "name", "is_active", "temperature",
 * "max_tokens", "top_p", "top_k", "min_p", "frequency_penalty", "presence_penalty",
 * "repetition_penalty", "repetition_context_size", "stop_sequences", "seed", "reasoning",
 * "reasoning_effort", "system_prompt", "created_at", "updated_at", unset settings null. Reads fail
 * as for glue_get_all_agents. */

/* The agent's loadouts, the active one first, then by name; [] for none. */
char* glue_get_loadouts(const char* agent_id);
/* The agent's active loadout; NULL without an error when it has none. */
char* glue_get_active_loadout(const char* agent_id);
/* One loadout; NULL without an error when no loadout has the id. */
char* glue_get_loadout(const char* loadout_id);
/* A new inactive loadout with no settings. NULL with the argument texts, "Kivo DB not initialized:
 * <why>" or "Create error: <why>". */
char* glue_create_loadout(const char* agent_id, const char* name);
/* An inactive copy of the loadout (settings, skills with their eager flags, MCP servers with their
 * allowed tools) under the new name. NULL with the argument texts or "Duplicate error: <why>". */
char* glue_duplicate_loadout(const char* loadout_id, const char* new_name);
/* Renames the loadout. False (no error text) for NULL, non-UTF-8 or a database failure. */
bool glue_rename_loadout(const char* loadout_id, const char* name);
/* Deletes the loadout; another of the agent's becomes active when it was active; the agent's only
 * loadout is refused. False with "Delete error: <why>"; NULL or non-UTF-8: false, no error text. */
bool glue_delete_loadout(const char* loadout_id);
/* Makes the loadout its agent's only active one. False (no error text) for an unknown id, NULL,
 * non-UTF-8 or a database failure. */
bool glue_set_active_loadout(const char* loadout_id);
/* Sets one tuning column from a JSON value (null clears it): "temperature", "top_p", "min_p",
 * "frequency_penalty", "presence_penalty", "repetition_penalty" a number; "max_tokens", "top_k",
 * "repetition_context_size" an integer of 32 bits, "seed" of 64 bits; "reasoning" a boolean;
 * "stop_sequences", "reasoning_effort", "system_prompt" a string. False with "<argument> is null",
 * "Invalid field name: <field>", "Invalid int value: <why>", "Invalid float value: <why>",
 * "Invalid bool value: <why>" or "Invalid string value: <why>"; false without an error text for
 * non-UTF-8 arguments and database failures. */
bool glue_update_loadout_field(const char* loadout_id, const char* field, const char* value_json);
/* Whether the loadout's party turns come with the workspace tools (the LifeMap, its entries,
 * moves): "true" or "false", on unless switched off. NULL with "loadout_id is null", "Kivo DB not
 * initialized: <why>" or "Query error: <why>". */
char* glue_get_loadout_workspace_tools(const char* loadout_id);
/* Switches the workspace tools of the loadout's party turns on or off; an unknown loadout changes
 * nothing. False with "loadout_id is null", "Kivo DB not initialized: <why>" or "Update error: <why>". */
bool glue_set_loadout_workspace_tools(const char* loadout_id, bool on);
/* The generation settings the agent's model refuses, as a JSON array of the tuning field names
 * above (for example ["temperature","top_p"]): what the model catalog's request settings name for
 * the model the agent's requests go to, the same settings those requests leave out. [] when the
 * model refuses none or nothing says (a model named by the agent itself, a local model, no model
 * catalog row, no active access mode). A harness agent's program chooses its own generation
 * settings, so none of the loadout's reach a model: every tuning field but "system_prompt". NULL
 * without an error when no agent has the id; NULL with the argument texts, "Kivo DB not
 * initialized: <why>" or "Query error: <why>". */
char* glue_get_agent_refused_parameters(const char* agent_id);
/* Equips the skill (not eager); an equipped skill stays as it is. False with "Equip error: <why>". */
bool glue_equip_skill(const char* loadout_id, const char* skill_id);
/* Unequips the skill. False with "Unequip error: <why>". */
bool glue_unequip_skill(const char* loadout_id, const char* skill_id);
/* Sets the equipped skill's eager flag. False with "Set eager error: <why>". */
bool glue_set_skill_eager(const char* loadout_id, const char* skill_id, bool eager);
/* [{"skill_id", "eager"}] by skill id. */
char* glue_get_loadout_skills(const char* loadout_id);
/* The loadout's MCP servers (objects as for glue_get_all_mcp_servers) by name. */
char* glue_get_loadout_mcps(const char* loadout_id);

/* Party formats and default seat assignments. Reads fail as for glue_get_all_agents. An assignment
 * object has "id", "scope", "role", "agent_id", "position", "format_id", "source", "updated_at". */

/* [{"id", "name", "description"}] by id. */
char* glue_list_formats(void);
/* The format's roles: [{"id", "format_id", "role", "min_count", "max_count", "permissions",
 * "position", "icon", "label"}] by position. */
char* glue_get_format_roles(const char* format_id);
/* The scope's assignments by position. */
char* glue_get_default_assignments(const char* scope);
/* The scope's assignments of the role (only the format's when format_id is not NULL), by position. */
char* glue_get_default_assignments_by_role(const char* scope, const char* role, const char* format_id);
/* Seats the agent for the scope and role at the position (source "user", no format), displacing
 * any other agent there. False with the argument texts or "Set default assignment error: <why>". */
bool glue_set_default_assignment(const char* scope, const char* role, const char* agent_id, int32_t position);
/* Removes the agent's assignment for the scope and role (none removed also succeeds). False with
 * the argument texts or "Remove default assignment error: <why>". */
bool glue_remove_default_assignment(const char* scope, const char* role, const char* agent_id);

/* Compute providers, access modes and targets. */

/* The providers of the category (trimmed; NULL or blank: all) by position, then name. NULL with
 * "Invalid UTF-8 in category", "Kivo DB not initialized: <why>" or "List compute providers error:
 * <why>". */
char* glue_list_compute_providers(const char* category);
/* The provider's access modes. NULL with "provider_id is null", "Invalid UTF-8 in provider_id",
 * "Kivo DB not initialized: <why>" or "List access modes error: <why>". */
char* glue_list_access_modes(const char* provider_id);
/* Every compute target, the most recently updated first. NULL with "Kivo DB not initialized:
 * <why>" or "List compute targets error: <why>". */
char* glue_list_compute_targets(void);
/* Makes one of the provider's own access modes its active one (remembered as the user's choice).
 * False with "provider_id is null", "Invalid UTF-8 provider_id" (likewise mode_id), "Kivo DB not
 * initialized: <why>" or "Set active access mode error: <why>" (unknown provider or mode, or a mode
 * of another provider). */
bool glue_set_active_access_mode(const char* provider_id, const char* mode_id);
/* Creates a compute target from a JSON object ("name" required; "id", "access_mode_id",
 * "base_url", "port", "auth_type", "credential_provider", "start_hook", "stop_hook",
 * "health_check", "trust_tier", "status", "error_message" optional, texts trimmed and blank ones
 * absent; other keys ignored) and returns its id as plain text (not JSON). A base URL (with the
 * port added when it names none; a bare host means http) must be an http or https address with a
 * host and nothing but a path after it. NULL with "config_json is null", "Invalid UTF-8 in
 * config_json", "Invalid config JSON: <why>", "Kivo DB not initialized: <why>" or "Create compute
 * target error: <why>" (a malformed base URL: "Invalid argument: Invalid endpoint URL '<url>':
 * <reason>"). */
char* glue_create_compute_target(const char* config_json);
/* Deletes the target. False with "id is null", "Invalid UTF-8 in id", "Kivo DB not initialized:
 * <why>" or "Delete compute target error: <why>" (also for an unknown id). */
bool glue_delete_compute_target(const char* id);

/* ---------------------------------------------------------------------------------------------
 * Party and inference: streams, content, conversations, messages and attachments.
 * ------------------------------------------------------------------------------------------- */

/* Streams. glue_inference_stream, glue_party_send_message and glue_party_invoke_in_private share
 * one registry and one counter: a stream id is 1 or more, never reused, and a cancel reaches only
 * the stream it names. A started stream ends with exactly one terminal event and nothing after it.
 * A stream that is not started returns 0 after sending its reason as one event through the
 * callback (on the calling thread) and leaving it as the caller's last error. A NULL callback
 * returns 0 with "callback is null". glue_deinit cancels every stream and waits (within its bound)
 * for their terminal events. */

/* Called once per event, on a thread of the stream (or on the calling thread for a stream that was
 * not started). event_json is valid during the call only; user_data is the caller's, unchanged.
 * The callback may call any glue_ function, including a cancel of its own stream. */
typedef void (*GlueStreamCallback)(const char* event_json, void* user_data);

/* The application's keychain. get: the value stored under key as a malloc'ed text the core frees,
 * or NULL (an empty value counts as absent). set: stores value under key (the empty value removes
 * it); true on success. Both may be called on any core thread. */
typedef char* (*GlueCredentialGetCallback)(const char* key);
typedef bool (*GlueCredentialSetCallback)(const char* key, const char* value);

/* Installs the process-wide inference client: keys (by provider id) through the two callbacks, local
 * models through the core's local engine (also when glue_init comes later). True only for the call that installed it; a later
 * call returns false and sets no error. False with "Failed to create inference client: <why>". */
bool glue_inference_init(GlueCredentialGetCallback get, GlueCredentialSetCallback set);

/* Streams one model request (JSON: {"model": {"backend": "ambrel"|"anthropic"|"openai"|"google"|
 * "xai", "name", "endpoint"?, "auth_provider"?}, "messages": [{"role", "name"?, "content": [blocks]}],
 * "system"?, "max_tokens"?, sampling fields, "tools"?, "tool_choice"?, ...}). Events: each response
 * event as {"<Kind>": {...}}, ending with the text "Done"; or an error event
 * {"type":"error","error":{"message":<text>,"type":"inference_error"}} (the client's failure, a
 * stream that ended without its final event, "Cancelled"). Returns the stream id, or 0 with the
 * error event "Inference client not initialized", "Runtime error: Halvory not initialized",
 * "Invalid request JSON" (NULL or not UTF-8) or "Invalid request: <reader's message>". */
uint64_t glue_inference_stream(const char* request_json, GlueStreamCallback callback, void* user_data);
/* Cancels a stream of any of the three kinds. False with "Stream handle <id> not found" when no
 * running stream has the id (never started, or already ended). */
bool glue_inference_cancel(uint64_t stream_id);
/* Whether the client's local engine is connected. False with "Inference client not initialized"
 * before glue_inference_init. Quick: reads the connection state only. */
bool glue_inference_is_ambrel_available(void);
/* Connects the local engine (launching it when none runs), blocking until connected or failed.
 * False with "Inference client not initialized", "Runtime error: Halvory not initialized" or
 * "Failed to connect to Ambrel: <why>". */
bool glue_inference_connect_ambrel(void);
/* As glue_inference_connect_ambrel, connecting to an engine that already runs (no launch). */
bool glue_inference_connect_ambrel_only(void);
/* Shuts the local engine down. False with "Inference client not initialized" or
 * "Failed to shutdown Ambrel: <why>". */
bool glue_inference_shutdown(void);
/* Whether the keychain holds a non-empty key for the provider id. False with "Inference client not
 * initialized" or "Invalid UTF-8 in backend string" (also for NULL). */
bool glue_inference_has_credential(const char* provider_id);
/* The model ids the provider's account can use, as a JSON array (release with glue_free_string);
 * ["local"] for "ambrel" while the local engine is connected. api_format: "messages", "responses",
 * "generate_content", anything else chat completions. NULL with "Inference client not
 * initialized", "Runtime error: Halvory not initialized", "Invalid UTF-8 in backend string",
 * "Invalid UTF-8 in api_format string", "Backend/provider must not be empty", "Ambrel not
 * connected" or "Failed to list models: <why>". */
char* glue_inference_list_models(const char* provider_id, const char* api_format);
/* As glue_inference_list_models, asked at base_url (a Base URL the user typed and has not saved)
 * in place of the provider's own address when base_url is not blank; its key still goes only over
 * https or to a loopback host, and only to a base the provider's configuration allows. Also NULL
 * with "Invalid UTF-8 in base_url string". */
char* glue_inference_list_models_at(const char* provider_id, const char* api_format, const char* base_url);
/* The API model id (trimmed) the model catalog gives for a model version at a provider (the
 * provider compared trimmed of spaces and without letter case); NULL without an error when there is
 * no row or the id is blank. NULL with "model_version_id is null", "Invalid UTF-8 ...", "Kivo DB not
 * initialized: <why>" or "Resolve model_catalog model error: <why>". */
char* glue_resolve_backend_api_model_id(const char* model_version_id, const char* provider_id);

/* Posts the user's message to a party session and streams the round: one party event JSON object
 * per call ("type" first: "agent_invoke_started", "text_delta", "message_posted", "moderator_note",
 * ..., "inference" embedding a response event), ending with "round_completed", or the
 * moderator note "Cancelled" after a cancel, or "Party round failed: round ended without
 * completing" when the round ends without completing. format_id: NULL or blank means "forum".
 * attachments_json: NULL or a JSON array of {"path", "filename"?, "mime_type"?}. Returns the
 * stream id, or 0 after one moderator note: "Inference client not initialized", "Invalid
 * session_id" / "Invalid content" (last error "<name> is null", "Invalid UTF-8 in <name>" or
 * "<name> is empty"), "Invalid attachments: <why>" or "Party round failed: <why>" (an unknown
 * session: "... Self participant missing for conversation <id>"). */
uint64_t glue_party_send_message(const char* session_id, const char* content, const char* format_id, const char* attachments_json,
                                 GlueStreamCallback callback, void* user_data);
/* One seated agent answers privately; events as for glue_party_send_message, ending with
 * "round_completed", the note "Cancelled" (about the agent) or "Private invocation failed: <why>".
 * Refusals as for glue_party_send_message, plus "Invalid agent_id". */
uint64_t glue_party_invoke_in_private(const char* session_id, const char* agent_id, const char* content, const char* format_id,
                                      const char* attachments_json, GlueStreamCallback callback, void* user_data);
/* As glue_inference_cancel: HV_SUCCESS, or HV_INVALID_ARGUMENT with "Stream handle <id> not found". */
HvResult glue_party_cancel(uint64_t stream_id);
/* The user leaves a party session: its round, when one runs, stops as a cancel of its stream stops
 * it, and the line it leaves says "Stopped when you left the session: <who>". Returns at once; the
 * stop goes on in the round's thread. HV_SUCCESS also when no round runs; HV_INVALID_ARGUMENT with
 * "session_id is null", "Invalid UTF-8 in session_id" or "session_id is empty". */
HvResult glue_party_leave_session(const char* session_id);
/* The user's answer to a harness program's request for permission, shown in a party stream as the
 * event "approval_requested" (its "approval_id"): decision one of the event's "choices" ("allow_once",
 * "allow_always", "deny", "deny_and_stop", "allow_rule"); one the card did not offer falls back to the
 * nearest it did (an allowing one to "allow_once", else "deny").
 * HV_INVALID_ARGUMENT with "<name> is null", "Invalid decision: <d>" or "No request waits under
 * <id>" (answered already, expired or unknown). */
HvResult glue_party_answer_approval(const char* approval_id, const char* decision);
/* A harness program's standing policy for its requests, read before each turn: "ask" (the
 * default), "allow_in_folder" or "deny", as text to release with glue_free_string; NULL with
 * "harness_id is null" or the store's error. */
char* glue_get_harness_approval_policy(const char* harness_id);
/* Stores the policy ("ask", "allow_in_folder", "deny"); HV_INVALID_ARGUMENT with "Invalid policy: <p>". */
HvResult glue_set_harness_approval_policy(const char* harness_id, const char* policy);

/* A new party session (a conversation with the user's own seat): its id as plain text (release
 * with glue_free_string), or NULL with "Halvory not initialized" or "Failed to create party
 * session: <why>". */
char* glue_party_create_session(void);
/* Seats, unseats and makes moderator an agent in a session. Arguments: non-NULL UTF-8, not blank
 * (HV_INVALID_ARGUMENT with "<name> is null", "Invalid UTF-8 in <name>" or "<name> is empty", names
 * "session_id", "agent_id"). Seat: a "participant" seat; failures "Failed to seat party agent:
 * <why>". Unseat: ends the agent's present "participant" seat in that session only; an agent not
 * seated there fails with HV_INVALID_ARGUMENT and "Failed to unseat party agent: Agent <agent> is
 * not seated in party session <session>". Moderator: in one transaction, a "moderator" seat for the
 * agent and every other present moderator seat of the session ended; failures "Failed to set party
 * moderator: <why>". */
HvResult glue_party_seat_agent(const char* session_id, const char* agent_id);
HvResult glue_party_unseat_agent(const char* session_id, const char* agent_id);
HvResult glue_party_set_moderator(const char* session_id, const char* agent_id);

/* Stores a regular file's bytes in the content store: "kivo://content/<sha256>.<ext>" (the path's
 * extension lower-cased, "bin" without one); release with glue_free_string. A FIFO, device or
 * folder is refused at once. NULL with "path is null", "Invalid UTF-8 path", "Failed to access data
 * dir: <why>" or "Store error: <why>". */
char* glue_content_store_from_path(const char* path);
/* The stored file's absolute path for a reference (with or without "kivo://content/"). NULL with
 * "reference is null", "Invalid UTF-8 reference", "Failed to access data dir: <why>", "Content
 * error: <why>" (nothing stored, malformed reference) or "Path contains invalid UTF-8". */
char* glue_content_get_path(const char* reference);
/* Whether the reference names a stored file; false (no error) for NULL, non-UTF-8 text, a
 * malformed reference or before glue_init. */
bool glue_content_exists(const char* reference);

/* The built-in prompt templates of a party seat and of the moderator seat, with the placeholders
 * {{participants}} and {{agent_name}}; release with glue_free_string. */
char* glue_get_default_party_prompt(void);
char* glue_get_default_moderator_prompt(void);

/* Conversations, seats and messages. JSON results are released with glue_free_string. Text
 * arguments named in an error follow the common wording ("<name> is null", "Invalid UTF-8 <name>");
 * without the core or a connection: "Chat not initialized: <why>". The C bool setters answer true
 * when the write ran (also when nothing matched) and set no error; their optional texts store null
 * when NULL or not UTF-8.
 *
 * A conversation object: "id", "parent_id", "title", "visibility" ("normal"/"hidden"), "pinned",
 * "archived", "source_provider", "source_id", "summary", "summary_up_to", "metadata",
 * "message_count", "last_message_at", "created_at", "updated_at". */
/* One conversation, or NULL without an error when none has the id; "Query error: <why>". */
char* glue_get_conversation(const char* conversation_id);
/* Visible conversations: pinned first, newest activity, newest creation; "List conversations
 * error: <why>". */
char* glue_list_conversations(uint32_t limit, bool include_archived);
/* Archived visible conversations, most recently updated first. */
char* glue_get_archived_conversations(uint32_t limit);
/* Hidden child conversations of a parent, oldest first. */
char* glue_get_workspaces(const char* parent_id);
/* A new conversation (visibility "hidden" only for exactly that text) with the user's own seat;
 * "Create conversation error: <why>". */
char* glue_create_conversation(const char* title, const char* parent_id, const char* visibility);
bool glue_update_conversation_title(const char* conversation_id, const char* title);
bool glue_update_conversation_metadata(const char* conversation_id, const char* metadata);
bool glue_set_conversation_pinned(const char* conversation_id, bool pinned);
bool glue_set_conversation_archived(const char* conversation_id, bool archived);
/* The folder a party session's coding-agent programs work in: {"folder": "...", "chosen": bool}
 * ("chosen": set for the session, else the application's current folder); NULL with the error. */
char* glue_get_session_working_directory(const char* session_id);
/* Sets the session's working folder (an absolute path to a folder; "~" is the home folder), or
 * clears it with NULL or a blank text; false with the error (a relative path, no such folder). */
bool glue_set_session_working_directory(const char* session_id, const char* folder);
/* Deletes the conversation with its workspaces, seats, items, attachments and reactions. */
bool glue_delete_conversation(const char* conversation_id);
/* Names every self seat; the context is not kept. */
bool glue_update_self_profile(const char* display_name, const char* context);
/* The message counts of the conversation's children summed; -1 on failure ("Get child message
 * count error: <why>"). */
int64_t glue_get_child_message_count(const char* conversation_id);
/* A new "agent" seat (role "participant" when NULL): its object ("id", "conversation_id", "role",
 * "kind", "agent_id", "parent_participant_id", "display_name", "provider", "model_name",
 * "config_overrides", "joined_at", "left_at"); "Create conversation participant error: <why>". */
char* glue_create_conversation_participant(const char* conversation_id, const char* agent_id, const char* role, const char* display_name);
/* The present seats of a conversation; "Get participants error: <why>". */
char* glue_get_conversation_participants(const char* conversation_id);
/* Sets the configuration overrides of the seat matching conversation, id and role. */
bool glue_update_participant_config(const char* conversation_id, const char* participant_id, const char* role, const char* config_json);
/* Ends the seat matching conversation, id and role (NULL: "participant"); the row stays. */
bool glue_remove_conversation_participant(const char* conversation_id, const char* participant_id, const char* role);
/* Messages of visible, unarchived conversations matching every word of the query, best first:
 * [{"message", "conversation_title", "snippet"}]; "Search error: <why>". */
char* glue_search_messages(const char* query, uint32_t limit);

/* Reactions on party messages. Arguments are required, not blank ("<name> is null", "Invalid UTF-8
 * in <name>", "<name> is empty"); every message named must be a message of that session ("...
 * Invalid argument: Message not found: <id>", "... Item <id> is not a message", "... Message <id> is
 * not in party session <session>"). */
/* [{"messageId", "reactions": [{"emoji", "count", "viewerSelected"}]}] per requested id (a JSON
 * array of texts), emoji by count highest first, then by bytes. NULL with "Failed to get party
 * reaction summaries: <why>". */
char* glue_party_get_reaction_summaries(const char* session_id, const char* message_ids_json, const char* viewer_participant_id);
/* Toggles the user's own reaction with that emoji on the message: the party event JSON of type
 * "reaction_added" or "reaction_removed". NULL with "Failed to toggle party reaction: <why>". */
char* glue_party_toggle_reaction(const char* session_id, const char* message_id, const char* emoji);
/* Every reaction on the message by creation time, then id: [{"id", "partyConversationId",
 * "messageId", "reactorParticipantId", "reactorAgentId", "reactorName", "emoji", "createdAt",
 * "updatedAt"}]. NULL with "Failed to get party message reactions: <why>". */
char* glue_party_get_message_reactions(const char* session_id, const char* message_id);

/* An item object: "id", "conversation_id", "sequence_number", "item_type", "status", "role",
 * "author_id", "content", "call_id", "name", "arguments", "output", "parent_id", "branch_id",
 * "include_in_context", "importance", "source_provider", "source_id", "metadata", "created_at". */
/* Appends a message (role "user" when the author is the user's own seat, else "assistant");
 * "Resolve author role error: <why>", "Add message error: <why>". */
char* glue_add_message(const char* conversation_id, const char* author_id, const char* content, const char* parent_id, const char* branch_id,
                       const char* metadata);
/* The newest `limit` items, oldest first; "Get messages error: <why>". */
char* glue_get_messages(const char* conversation_id, uint32_t limit);
/* One item, or NULL without an error when none has the id; "Query error: <why>". */
char* glue_get_message(const char* message_id);
/* [leaf item] or [] (items keep no branches); "Get branch messages error: <why>". */
char* glue_get_branch_messages(const char* leaf_message_id);
/* Always [] after a successful lookup; "Get sibling messages error: <why>". */
char* glue_get_sibling_messages(const char* message_id);
/* Not supported: false, with "update_message_content is not supported by items API" for valid
 * arguments. */
bool glue_update_message_content(const char* message_id, const char* content);
/* Not supported: false, with "set_message_include_in_context is not supported by items API". */
bool glue_set_message_include_in_context(const char* message_id, bool include);
/* Deletes an item with its attachments and reactions, and a user's party post with its copies in
 * the seats' private threads; false with "Delete message error: <why>" ("... Item not found: <id>").
 * An item a seat's program holds (a ZeroClaw gateway keeping the seat's session) is first forgotten
 * there: the gateway's session of the seat is deleted, and the seat's next turn sends the thread
 * whole; when the gateway cannot be told the item is kept ("Delete message error: Kivo kept the
 * message: <why>"). While the turn of such a seat runs and may carry the item, the call blocks until
 * that turn ends (or is stopped), then deletes what the turn left; it keeps the item when the turn
 * outlasts its time limit and the longest wait for an answer ("... Kivo kept the message: the turn
 * of <seat> did not end within <n> s; delete it again once it has"), or when the party dispatcher is
 * torn down first ("... Kivo kept the message: Kivo is closing"). Call it off the UI thread. */
bool glue_delete_message(const char* message_id);
/* What deleting the item does beyond Kivo, for the card to say before it deletes: "" when nothing
 * (no program holds it, or it keeps nothing between turns), else which programs lose the seat's
 * session and, while a seat's turn runs that may carry the item, that the deletion waits for it and
 * keeps its answer; NULL with "Deletion note error: <why>". */
char* glue_message_deletion_note(const char* message_id);
/* An attachment object: "id", "message_id", "idx", "kind", "mime_type", "filename",
 * "content_sha", "url", "caption". "Add attachment error: <why>". */
char* glue_add_attachment(const char* message_id, int32_t idx, const char* kind, const char* mime_type, const char* filename,
                          const char* content_sha, const char* url, const char* caption);
/* A message's attachments by position; "Get attachments error: <why>". */
char* glue_get_attachments(const char* message_id);

/* ---------------------------------------------------------------------------------------------
 * Integrations, MCP clients and the public registry.
 * ------------------------------------------------------------------------------------------- */

/* Two families report failures differently here. The readers return malloc'ed JSON (or a value)
 * and on failure NULL with the thread's last error. The commands (marked "Command") return NULL on
 * success and on failure the error text, owned by the caller (glue_free_string); they leave the
 * last error alone. A NULL or non-UTF-8 text argument is refused with "<name> is null" or
 * "Invalid UTF-8 <name>". "Kivo DB not initialized: " + reason when the database cannot be
 * reached. Rows are handed out as stored: secrets are "kivo-credential:" references. All run on
 * the calling thread and block until done. */

/* JSON array of every integration row, ordered by name; NULL with "Query error: " + reason. */
char* glue_get_all_integrations(void);
/* The rows whose status is "connected", ordered by name; failures as above. */
char* glue_get_connected_integrations(void);
/* The rows linked to the loadout, ordered by name; failures as above. */
char* glue_get_loadout_integrations(const char* loadout_id);
/* The row as a JSON object; NULL without an error when there is none; "Query error: " + reason. */
char* glue_get_integration(const char* integration_id);
/* The same by slug. */
char* glue_get_integration_by_slug(const char* slug);
/* Adds a hand-described server (JSON {"name","slug","transport","transport_config","auth_type",
 * "oauth_config"?}) to mcp.json under its trimmed slug together with its row, and returns the row.
 * The transport "http" needs {"url","headers"?}, any other {"command","args"?,"env"?}. NULL with
 * "Invalid config JSON: " + reason, "Invalid transport_config: " + reason,
 * "Add error: mcp.json catalog currently supports auth_type \"none\" only" ("api_key", "oauth2"
 * or any OAuth settings), "Add error: transport does not match transport_config",
 * "Add error: slug cannot be empty", "Add error: integration slug '<slug>' already exists", or
 * "Add error: " + reason. */
char* glue_add_integration(const char* config_json);
/* Command. Removes the server from mcp.json, then the row and its credential items, then ends a
 * live client of the id (its failure is logged only). "Delete error: integration not found",
 * "Delete error: " + reason. */
char* glue_delete_integration(const char* integration_id);
/* Command. Links the integration to the loadout (twice is no error); "Equip error: " + reason. */
char* glue_equip_integration(const char* loadout_id, const char* integration_id);
/* Command. Removes the link (none is no error); "Unequip error: " + reason. */
char* glue_unequip_integration(const char* loadout_id, const char* integration_id);
/* Command. Status "connected", the credential key (NULL: none), connection and update times now,
 * no error message; an unknown id is no error. "Mark connected error: " + reason. */
char* glue_integration_mark_connected(const char* integration_id, const char* credential_key);
/* Command. Status "available"; credential key, connection time and error message cleared.
 * "Mark disconnected error: " + reason. */
char* glue_integration_mark_disconnected(const char* integration_id);
/* Command. Stores the error message and the update time; the status stays.
 * "Mark error failed: " + reason. */
char* glue_integration_mark_error(const char* integration_id, const char* error_message);
/* The authorization URL of an "oauth2" integration (a new state is stored on the row, status
 * "pending"). The flow ends here: the returned code is not redeemed by the core. NULL with
 * "OAuth error: " + reason. */
char* glue_start_oauth_flow(const char* integration_id);

/* Command. Closes a client held for the integration, then starts command with args_json (JSON
 * array of texts) and env_json (JSON object of texts added to the inherited environment; NULL: none)
 * as a child speaking MCP over its standard streams, initializes it and keeps it with its tool
 * list. The integration's own credential references in env_json are replaced by the stored
 * secrets first. The row is not changed. "Invalid args_json: ", "Invalid UTF-8 in env_json: ",
 * "Invalid env_json: ", "MCP client connect failed: " + reason. */
char* glue_mcp_client_connect(const char* integration_id, const char* command, const char* args_json, const char* env_json);
/* Command. The same for a server at url over HTTP with headers_json (NULL: none). "Invalid
 * headers_json: ", "Invalid UTF-8 in headers_json: ", "MCP client connect HTTP failed: " + reason, where an
 * error answer of the server is summed up ("The server answered 500 Internal Server Error:
 * invalid_token (expired)", with "Sign in again" named when a sent token was refused). */
char* glue_mcp_client_connect_http(const char* integration_id, const char* url, const char* headers_json);
/* Command. The same with nobody watching (the start-up's reconnection): kept tokens are used and
 * refreshed, but a server that needs the user's browser to sign in opens no page; the connect fails
 * with exactly "Sign in to continue". */
char* glue_mcp_client_connect_http_unattended(const char* integration_id, const char* url, const char* headers_json);
/* Command. Removes and closes the client; "MCP client disconnect failed: " + reason
 * ("MCP client is not connected: <id>" when none is held). A close the server refused still
 * removes the client: "Disconnected, but " + what happened ("the server did not answer its close within
 * 3 s", "the server refused its close (<status>): <its words>", "its close did not reach the
 * server: <why>"). */
char* glue_mcp_client_disconnect(const char* integration_id);
/* Whether a client is held for the integration; false on failure with
 * "MCP client status check failed: " + reason. */
bool glue_mcp_client_is_connected(const char* integration_id);
/* JSON array of the tools listed at connection time; NULL with "MCP client list tools failed: " +
 * reason. */
char* glue_mcp_client_list_tools(const char* integration_id);
/* JSON array of {"integration_id","tool_count"}, by id; NULL with
 * "MCP client list connected failed: " + reason. */
char* glue_mcp_client_list_connected(void);
/* Calls the tool with arguments_json (any JSON text; NULL or null: no arguments) and returns the
 * call's result {"content":[...],"isError":...}; NULL with "Invalid arguments_json: " + reason or
 * "MCP client call tool failed: " + reason. */
char* glue_mcp_client_call_tool(const char* integration_id, const char* tool_name, const char* arguments_json);
/* Closes every client; without a core it does nothing. Sets no error. */
void glue_mcp_client_disconnect_all(void);
/* Query. The sign-in of the integration's server under way, as JSON {"server": name, "url": the
 * address to open or copy, "prompt": "Finish signing in to <server> in your browser", "step":
 * "browser"}, or the text null when none is under way. At its other steps ("look_up", "register",
 * "token", "renew") the url is empty and the prompt says what it does ("Renewing the sign-in to
 * <server>"); glue_mcp_client_cancel_sign_in ends any of them. */
char* glue_mcp_client_sign_in_pending(const char* integration_id);
/* Ends the integration's waiting sign-in at once (its connect or call fails with "Sign-in
 * cancelled"); false when none was waiting. */
bool glue_mcp_client_cancel_sign_in(const char* integration_id);
/* The application quits: every sign-in under way ends as glue_mcp_client_cancel_sign_in ends it
 * (renewals included, whose request is then not sent), and one that begins later ends as it
 * begins. Without a core it does nothing. Sets no error. */
void glue_mcp_client_end_sign_ins(void);
/* Query. Whether a sign-in (tokens, a registered client) is kept for the integration. */
bool glue_mcp_client_has_sign_in(const char* integration_id);
/* Query. Whether the integration's sign-in finished: its tokens are kept (a registered client
 * alone is a sign-in that never finished). */
bool glue_mcp_client_sign_in_finished(const char* integration_id);
/* Query. Why the last renewal of the integration's tokens failed with them kept ("The sign-in to
 * <server> could not be renewed: ..."), as a JSON string; the text null when the last renewal did
 * not fail that way, or none was made. A change fires "mcp_sign_in_ended" for the integration. */
char* glue_mcp_client_renewal_failure(const char* integration_id);
/* Query. Whether the integration's sign-in has lost its tokens: its authorization server refused
 * to renew them, so every call is refused until it signs in again. */
bool glue_mcp_client_sign_in_lost(const char* integration_id);
/* Query. The account the integration's kept sign-in ended on (the name or address its ID token
 * gave), also after its server refused to renew its tokens, as a JSON string, or the text null
 * when none is kept or it names none. */
char* glue_mcp_client_sign_in_account(const char* integration_id);
/* Command. Forgets the integration's kept sign-in (its tokens and registered client) and cancels
 * one under way, so that the next connect signs in afresh. "MCP sign-in reset failed: " + reason. */
char* glue_mcp_client_forget_sign_in(const char* integration_id);

/* JSON array of the curated servers, by "ordering" then "id"; NULL with "MCP query error: " +
 * reason. */
char* glue_get_mcps(void);
/* JSON array of a curated server's variables, by "ordering" then "id"; NULL with
 * "MCP env var query error: " + reason. */
char* glue_get_mcp_env_vars(const char* mcp_id);
/* Installs the curated server as an integration (mcp.json and row; nothing is started) and
 * returns the row; NULL with "Install error: " + reason. */
char* glue_install_curated_mcp(const char* id);
/* The same for a cached registry entry (a usable local package or remote endpoint); NULL with
 * "Install error: " + reason. */
char* glue_install_mcp_registry_entry(const char* name);
/* JSON array of cached registry entries. query and category (NULL or blank: none) are trimmed;
 * sort "published" or "updated" orders newest first, anything else by title then name. A limit of
 * 0 means 50. NULL with "Invalid UTF-8 in query: ", "... in category: ", "... in sort: " or
 * "Registry query error: " + reason. */
char* glue_search_mcp_registry(const char* query, const char* category, const char* sort, uint32_t limit, uint32_t offset);
/* JSON array of the distinct category names of the cached entries, in byte order; NULL with
 * "Registry query error: " + reason. */
char* glue_get_mcp_registry_categories(void);
/* The number of cached entries; 0 with "Registry count error: " + reason on failure. */
uint32_t glue_get_mcp_registry_count(void);
/* What installing the cached entry asks of the user: {"name","transport","inputs":[{"key","kind",
 * "name","description","is_required","is_secret","default","choices","placeholder"}],"skipped":[
 * texts: remotes passed over and why],"command":[the words a stdio install runs, each value to give
 * as "<its name>"],"url": the address an http install calls, or null}. NULL with "Install error: "
 * + reason. */
char* glue_get_mcp_registry_install_form(const char* name);
/* As glue_install_mcp_registry_entry with the user's values (JSON object from input key to text;
 * NULL: none). A required input without a value fails with "Install error: Registry entry '<name>'
 * needs a value for <names>"; "Invalid values_json: " + reason. */
char* glue_install_mcp_registry_entry_with_values(const char* name, const char* values_json);
/* How far the last downloads of the list got: {"last_attempt_at","last_complete_at","pages_read",
 * "servers_read","complete","error","deprecated":[names],"deleted":[names]}. NULL with
 * "Registry query error: " + reason. */
char* glue_get_mcp_registry_state(void);
/* Command. Fetches the public registry's server list page by page (a failed page is asked again
 * after a pause) and stores what was read in the cache in one step, with the servers' statuses:
 * deleted ones leave the cache, and a whole list drops what it no longer lists. A list that ended
 * early keeps its pages and returns "Registry fetch error: " + why; "Registry cache update error: "
 * + reason. */
char* glue_refresh_mcp_registry(void);

/* ---- Harness definitions, discovery and runtime ---- */

/* JSON array of harness definitions, by name then id; NULL with "Query error: " + reason. */
char* glue_get_all_harnesses(void);
/* JSON array of the harness's settings, by position then id; NULL with "Query error: " + reason. */
char* glue_get_harness_settings_schema(const char* harness_id);
/* The harness's configuration file (from its definition's path and "json"/"toml" format) as one
 * JSON object entry per leaf, nested keys joined with "."; a missing or blank file gives {}.
 * NULL with "Query error: " + reason. */
char* glue_read_harness_config(const char* harness_id);
/* Sets the dotted key to the JSON value and writes the file back; 0, or -1 with the argument's
 * refusal or "Write harness config setting error: " + reason. */
int32_t glue_write_harness_config_setting(const char* harness_id, const char* key, const char* value);
/* JSON array, one object per known harness ("claude-code", "codex", "opencode") with "harness_id",
 * "display_name", "binary_name", "detected_paths" and "recommended_path" (null when none). Needs no
 * core. */
char* glue_discover_harnesses(void);
/* JSON array of executable paths for the program, each once: a known harness program's default
 * locations and the search path, then default_paths_json (a JSON array of texts; NULL or non-UTF-8:
 * none); for any other program the search path only when nothing was found. NULL with
 * "glue_discover_binary: binary_name is null or invalid" or
 * "glue_discover_binary: failed to parse default_paths_json: " + reason. */
char* glue_discover_binary(const char* binary_name, const char* default_paths_json);
/* Whether the path ("~" expanded) is a regular file with an execute bit; false for NULL. No error. */
bool glue_is_executable(const char* path);
/* The path with a leading "~" expanded; NULL (no error) for NULL or non-UTF-8. */
char* glue_expand_path(const char* path);
/* Stores (NULL clears) the definition's configured_binary_path. HV_INVALID_ARGUMENT with
 * "glue_set_harness_configured_binary_path: harness_id is null or invalid" or
 * "...: configured_binary_path is invalid"; "Kivo DB not initialized: " + reason; else
 * "glue_set_harness_configured_binary_path failed: " + reason with its code. */
HvResult glue_set_harness_configured_binary_path(const char* harness_id, const char* path);
/* Stores the port of the harness's server (its transport row, made on 127.0.0.1 when it has none;
 * host, protocol and commands stay); it is read back as "transport_config"."port" of
 * glue_get_all_harnesses. A connection not open takes it at its next connect. HV_INVALID_ARGUMENT
 * with "glue_set_harness_port: harness_id is null or invalid",
 * "glue_set_harness_port failed: Invalid argument: Harness port must be from 1 to 65535, not <n>" or
 * "glue_set_harness_port failed: Invalid argument: Harness not found: <id>"; "Kivo DB not
 * initialized: " + reason; else "glue_set_harness_port failed: " + reason with its code. */
HvResult glue_set_harness_port(const char* harness_id, int32_t port);
/* What the registry offered for harnesses on this machine and waits for the user: a JSON array by
 * harness id of {"harness_id", "name", "changes"}, each change {"field", "old_value", "new_value", "masked",
 * "seen"} (the live and offered values as text, null for an empty column; a token is shown as eight
 * U+2022 bullets, never in the clear, and "masked" is true; "seen" names the offered value, for
 * glue_accept_harness_proposal). The fields are "binary_name", "default_args",
 * "configured_binary_path", "transport", "config_file_path", "launch_command", "host", "port",
 * "protocol", "detection_strategy". A change that no longer differs from the live value is dropped
 * from the store (with any token it held) and not listed. NULL with "Kivo DB not initialized: " +
 * reason or "Harness proposals error: " + reason. */
char* glue_get_harness_proposals(void);
/* Writes the named fields of the harness's proposal into its live place (fields_json a JSON array
 * of field names, or of {"field","seen"} objects as glue_get_harness_proposals listed them, which
 * accepts each only while it still offers the value listed, refusing all with "The proposal for
 * harness <id> changed after it was shown (<field>): nothing was accepted; look at it again"
 * otherwise; NULL: every pending field): the harness row, the transport row (created when the
 * harness has none; it is then one start-up connects), an offered token into the credential store.
 * The harness manager then reloads the harness and, when its transport, host, port, token or
 * detection changed, reconnects it (a failed connect shows in its status; the values stay
 * accepted). HV_INVALID_ARGUMENT with "glue_accept_harness_proposal: harness_id is null or
 * invalid", "...: fields_json is invalid UTF-8" or "...: Invalid fields_json: " + reason;
 * "Kivo DB not initialized: " + reason; else "glue_accept_harness_proposal failed: " + reason
 * (e.g. "No pending proposal for harness: <id>", "Proposal for harness <id> has no <field>",
 * "Invalid argument: Unsupported harness proposal field: <field>") with its code. */
HvResult glue_accept_harness_proposal(const char* harness_id, const char* fields_json);
/* Drops the named fields of the harness's proposal (NULL: all of it) and any token they offered;
 * the live rows stay. Errors as glue_accept_harness_proposal, with "glue_dismiss_harness_proposal". */
HvResult glue_dismiss_harness_proposal(const char* harness_id, const char* fields_json);
/* {"harness_id","harness_name","transport_type","state","error_message"} of the harness manager's
 * connection; NULL without an error when it holds none; NULL with
 * "glue_get_harness_status: harness_id is null or invalid" or "Runtime not initialized: " + reason. */
char* glue_get_harness_status(const char* harness_id);
/* JSON array of those objects, one per connection; NULL with "Runtime not initialized: " + reason. */
char* glue_harness_list_statuses(void);
/* ZeroClaw's pairing with its gateway (where it listens: the [gateway] host, port and path_prefix of
 * ZeroClaw's configuration, the port the user typed for the harness instead): trades the one-time `code` at POST /pair for the gateway's token, checks that the gateway
 * takes it, and keeps it in the credential store, never in a file or this answer. JSON
 * {"paired": bool, "message": text or null}, the message a refusal in the gateway's words. NULL
 * with "harness_id is null"/"code is null" (or invalid UTF-8) or "Kivo DB not initialized: " + reason. */
char* glue_zeroclaw_pair(const char* harness_id, const char* code);
/* Whether Kivo holds a token the gateway takes, asked of the gateway (a blocking call):
 * {"paired": true, "message": "Paired"}, or {"paired": false, "message": null} without a token, or
 * false with why (its refusal, the gateway not answering); true without a token when the gateway's
 * /health says it asks for no pairing. Besides: "paircode_command", the command that makes the
 * running gateway give a new code ("zeroclaw gateway get-paircode --new", null when TLS makes it
 * unusable), "paircode_hint", the sentence that tells how to get a new code, "printed_code", the
 * code a gateway Kivo started printed while the gateway still holds it (null without one, or once
 * it was used or replaced), "port", the port the gateway is reached on (the one the user typed,
 * else its configuration's), and "override_notes", an array of texts naming the ZEROCLAW_ variables
 * of the environment that beat a setting Kivo writes or that ZeroClaw cannot take. NULL as
 * glue_zeroclaw_pair. */
char* glue_zeroclaw_pairing_state(const char* harness_id);
/* The "override_notes" of glue_zeroclaw_pairing_state alone (a JSON array of texts), for the agent's
 * Harness tab, where the settings they name are edited; it asks nothing of the gateway. */
char* glue_zeroclaw_override_notes(void);
/* The agent the harness's turns go to: {"chosen": alias or null, "configured": [the aliases of
 * ZeroClaw's [agents.<alias>] tables, in its file's order], "config_path": that file}; without a
 * choice the first configured one answers. NULL as glue_zeroclaw_pair. */
char* glue_zeroclaw_agents(const char* harness_id);
/* Chooses the agent a harness's turns go to (NULL or blank: no choice), kept in config.json.
 * HV_INVALID_ARGUMENT for a null or invalid harness_id or an invalid alias; "Kivo DB not
 * initialized: " + reason; else "glue_set_harness_agent failed: " + reason. */
HvResult glue_set_harness_agent(const char* harness_id, const char* alias);
/* True only for "claude-code" with its workspace hooks installed. */
bool glue_is_harness_configured(const char* harness_id);
/* Installs the workspace hooks of "claude-code"; "codex" and "opencode" fail with
 * "glue_configure_harness failed: " + reason. HV_INVALID_ARGUMENT with
 * "glue_configure_harness: unknown harness '<id>'" or "glue_configure_harness: harness_id is null or
 * invalid". */
HvResult glue_configure_harness(const char* harness_id);
/* The same, removing the hooks; texts begin "glue_unconfigure_harness". */
HvResult glue_unconfigure_harness(const char* harness_id);
/* Opens the harness manager's connection of the harness (on a core thread, waited for). False with
 * "glue_connect_harness: harness_id is null or invalid", "Runtime not initialized: " + reason or
 * "glue_connect_harness failed: " + reason; a transport other than "websocket" or "gateway-api" is
 * refused: "glue_connect_harness failed: Harness '<id>' uses transport '<t>', which has no
 * connection to open". */
bool glue_connect_harness(const char* harness_id);
/* Closes it; false with "glue_disconnect_harness: harness_id is null or invalid" or
 * "glue_disconnect_harness failed: " + reason. */
bool glue_disconnect_harness(const char* harness_id);
/* Runs the program with args_json (JSON array of texts) through the login shell (zsh, else
 * /bin/sh; no argument is read as shell text), standard input empty, and returns
 * {"stdout","stderr","exit_status"} (-1 for a signal or a program stopped). The time limit is
 * KIVO_HARNESS_COMMAND_TIMEOUT_SECONDS, default 900: then the process group is killed and "stderr"
 * ends "Command timed out after <n> s" after what was read. Each stream is capped at 16 MiB (the
 * group is killed; "stderr" ends "Command stopped: its output exceeded 16777216 bytes"). Blocks the
 * calling thread. NULL with "glue_run_harness_command: binary_path is null or invalid",
 * "...: args_json is null or invalid" or "...: failed to parse args_json: " + reason. */
char* glue_run_harness_command(const char* binary_path, const char* args_json);
/* Starts the program as glue_run_harness_command does, but as a stream (sharing the id space and
 * the teardown of glue_inference_stream's): each piece of output is an event
 * {"type":"output","stream":"stdout"|"stderr","text"} as soon as it is read, and the last one is
 * {"type":"exit","stdout","stderr","exit_status","cancelled"} with the last 256 KiB of each stream. Standard input
 * is a pipe open to glue_harness_command_write. options_json (NULL: none) is an object:
 * "harness_id" adds the environment variable the program reads its stored API key from (Claude
 * Code: ANTHROPIC_API_KEY); "input": "api_key" writes that stored key and a line break to standard
 * input and closes it (Codex's `login --with-api-key`). The time limit is that of
 * glue_run_harness_command. Returns the stream id, or 0 after one exit event holding the reason
 * ("glue_harness_command_start: binary_path is null or invalid", "...: args_json is null or
 * invalid", "...: failed to parse args_json: ", "...: options_json is not a JSON object", "...: no
 * API key is stored for <id>", or the system's text when the shell cannot be started). */
uint64_t glue_harness_command_start(const char* binary_path, const char* args_json, const char* options_json,
                                    GlueStreamCallback callback, void* user_data);
/* Writes the UTF-8 text to the running command's standard input (a code pasted by the person).
 * False with "Stream handle <id> not found" or "glue_harness_command_write: the program's input is
 * closed". */
bool glue_harness_command_write(uint64_t handle, const char* text);
/* Kills the command's whole process group; its exit event follows with "cancelled" true and
 * "stderr" ending "Cancelled". False with "Stream handle <id> not found" once it has ended. */
bool glue_harness_command_cancel(uint64_t handle);
/* Stores the API key the person entered for the harness program in the core's credential store
 * (the Secret Service), trimmed; NULL or a blank key removes it. The key never appears in an error
 * or a log. HV_INVALID_ARGUMENT with "glue_set_harness_api_key: harness_id is null or invalid";
 * HV_RUNTIME_ERROR with "glue_set_harness_api_key failed: " + the store's reason. */
HvResult glue_set_harness_api_key(const char* harness_id, const char* api_key);
/* Whether a key is stored for the harness; false (with the store's reason as the last error) when
 * the store cannot be read. */
bool glue_harness_has_api_key(const char* harness_id);
/* Whether the program's API accepts the stored key, asked there (Claude Code's: GET /v1/models at
 * ANTHROPIC_BASE_URL, else https://api.anthropic.com). A JSON object {"outcome", "message"}:
 * "none" (no key stored, or a harness whose key is not checked), "accepted", "refused" (with the
 * API's own message) or "unchecked" (no answer or another status, with the reason). NULL with the
 * store's reason as the last error when the store cannot be read. Release with glue_free_string. */
char* glue_harness_check_api_key(const char* harness_id);

/* ---------------------------------------------------------------------------------------------
 * The life graph: nodes, edges, entries and analyses. Reads and writes hold the graph's lock only
 * for themselves; events fire after it is released. Node and edge objects carry "kind" or
 * "label" beside their fields.
 * ------------------------------------------------------------------------------------------- */

/* JSON array of the nodes of one kind ("category", "action", "entity", "event", "condition",
 * "concept"), ordered by name. filters_json (NULL: none) is an object of field name to text, each
 * an equality condition ("phase" read as an integer). NULL with "glue_get_nodes: kind is null or
 * invalid", "Entry nodes must use create_entry/get_entries APIs", "Invalid node kind '<kind>'",
 * "glue_get_nodes: invalid filters JSON: <why>" or "glue_get_nodes failed: <why>" (an unknown
 * field: "... Unknown filter field: '<f>'. Allowed: [...]"). */
char* glue_get_nodes(const char* kind, const char* filters_json);
/* One node as a JSON object; NULL without an error when the graph holds no such node. NULL with
 * "glue_get_node: id is null or invalid" or "glue_get_node failed: <why>". */
char* glue_get_node(const char* id);
/* JSON array of the edges touching the node, newest first. direction "from", "to" or "both" (NULL
 * or non-UTF-8: "both"); label NULL for every label. NULL with "glue_get_node_edges: node_id is null
 * or invalid", "Invalid direction '<d>'. Expected 'from', 'to', or 'both'" or
 * "glue_get_node_edges failed: <why>". */
char* glue_get_node_edges(const char* node_id, const char* direction, const char* label);
/* Creates a node from a JSON object holding at least "id" and "kind" and fires "node_created".
 * HV_INVALID_ARGUMENT with "glue_create_node: fields_json is null or invalid", "glue_create_node:
 * invalid fields JSON: <why>", "glue_create_node: missing required field 'id'" (or 'kind'); the
 * graph's code with "glue_create_node failed: <why>". */
HvResult glue_create_node(const char* fields_json);
/* Sets the given fields of the node and fires "node_updated" with its stored kind. HV_INVALID_ARGUMENT
 * with "glue_update_node: id is null or invalid", "glue_update_node: fields_json is null or
 * invalid" or "glue_update_node: invalid fields JSON: <why>"; the graph's code with
 * "glue_update_node failed: <why>". */
HvResult glue_update_node(const char* id, const char* fields_json);
/* Deletes the node with its edges and fires "node_deleted". HV_INVALID_ARGUMENT with
 * "glue_delete_node: id is null or invalid"; the graph's code with "glue_delete_node failed: <why>". */
HvResult glue_delete_node(const char* id);
/* {"nodes": [...], "edges": [...]}: the whole life graph for the LifeMap view. NULL with
 * "glue_get_lifemap_data failed: <why>". */
char* glue_get_lifemap_data(void);
/* JSON array of entries ({"id", "title", "entry_type", "content", "author", "created_at",
 * "updated_at"}), newest first. entry_types_json: NULL for every type, else a JSON array of type
 * names (an empty array gives none). limit: the newest `limit` entries of those types; below 1 all
 * of them. preview_mode "three_slice" (also NULL) or "prefix" shortens each content to 200
 * characters. NULL with "Invalid entry_types JSON: <why>", "Invalid preview_mode '<m>'. Expected
 * one of: three_slice, prefix" or "glue_get_entry_summaries failed: <why>". */
char* glue_get_entry_summaries(const char* entry_types_json, int32_t limit, const char* preview_mode);
/* One entry with its whole content; NULL without an error when the graph holds no such entry. NULL
 * with "glue_get_entry: entry_id is null", "glue_get_entry: invalid UTF-8" or "glue_get_entry
 * failed: <why>". */
char* glue_get_entry(const char* entry_id);
/* Deletes the entry and fires "entry_deleted". HV_INVALID_ARGUMENT with "glue_delete_entry:
 * entry_id is null" or "glue_delete_entry: invalid UTF-8"; the graph's code with
 * "glue_delete_entry failed: <why>". */
HvResult glue_delete_entry(const char* entry_id);
/* JSON array of at most `limit` leverage findings in ranking order, each {"kind", "node_id",
 * "transitive_unlocks", "directly_blocks", "score"}. NULL with "glue_find_leverage failed: <why>". */
char* glue_find_leverage(uint32_t limit);
/* JSON object of node id to PageRank2 score (ids in byte order). NULL with
 * "glue_get_pagerank2_scores failed: <why>". */
char* glue_get_pagerank2_scores(void);

/* ---------------------------------------------------------------------------------------------
 * Moves: what agents propose and the user answers. A move object holds "id", "agent_id", "title",
 * "lede", "context", "blocks" (the block array as JSON text), "status", "created_at", "made_by",
 * "made_at", "response" (null where absent) and "revision": a digest of the blocks and their
 * callbacks as they are now, which an answer must name so that it never runs a move changed after
 * it was shown. Lists are newest first by "created_at".
 * ------------------------------------------------------------------------------------------- */

/* Every move, or those whose status equals status (NULL or non-UTF-8: every move). NULL with
 * "glue_get_moves failed: <why>". */
char* glue_get_moves(const char* status);
/* The moves with status "pending". NULL with "glue_get_pending_moves failed: <why>". */
char* glue_get_pending_moves(void);
/* One move; NULL without an error when there is none. NULL with "glue_get_move: move_id is null or
 * invalid" or "glue_get_move failed: <why>". */
char* glue_get_move(const char* move_id);
/* JSON array of {"type", "id"}: the node each "about" link of the move points to (its kind label
 * and id). NULL with "glue_get_move_subjects: move_id is null or invalid" or
 * "glue_get_move_subjects failed: <why>". */
char* glue_get_move_subjects(const char* move_id);
/* The moves linked to the node of that kind and id. NULL with "glue_get_moves_about: node_type is
 * null or invalid", "glue_get_moves_about: node_id is null or invalid" or "glue_get_moves_about
 * failed: <why>" (an unknown kind: "... Invalid node type '<type>'"). */
char* glue_get_moves_about(const char* node_type, const char* node_id);
/* Resolves the move as the user: made_by, made_at (now), status (NULL or non-UTF-8: "made") and
 * response (NULL or non-UTF-8: the stored one stays); fires "move_resolved" and starts the move's
 * callbacks in the background, for the move's "revision" as the user was shown it.
 * HV_INVALID_ARGUMENT with "glue_make_move: move_id is null or invalid" or "glue_make_move: made_by
 * is null or invalid"; HV_STORE_ERROR with the graph's text ("... Move '<id>' not found") or, nothing
 * written or run, "Move '<id>' changed since it was shown" (revision NULL: "Move '<id>' cannot be
 * resolved without the revision that was shown"). */
HvResult glue_make_move(const char* move_id, const char* made_by, const char* status, const char* response,
                        const char* revision);
/* Runs the callback of one block of the move with value on this thread (under the callback's own
 * time limit) and returns {"success":true,"message":<text or null>,"result":<JSON>}; a callback
 * that already ran for this answer is not run again. NULL with "glue_execute_block_callback:
 * move_id is null or invalid" (block_id, value, revision likewise) or "glue_execute_block_callback
 * failed: <why>" ("Move '<id>' not found", "Move '<id>' changed since it was shown" when the move's
 * revision is no longer the one given, nothing run; "Block '<b>' does not define an on_response
 * callback", ...). */
char* glue_execute_block_callback(const char* move_id, const char* block_id, const char* value, const char* revision);
/* Deletes the move with its links. HV_INVALID_ARGUMENT with "glue_delete_move: move_id is null or
 * invalid"; the graph's code with "glue_delete_move failed: <why>". */
HvResult glue_delete_move(const char* move_id);

/* ---------------------------------------------------------------------------------------------
 * Workspace snapshots: gzip tar archives (".kivo") of the graph, kivo.db and config.json in the
 * data root's "snapshots" folder, named by their UTC creation time.
 * ------------------------------------------------------------------------------------------- */

/* The daily snapshot: when automatic snapshots are on and none was written today (UTC), writes one,
 * then prunes to the configured count. {"created": bool, "pruned": n} (created false and pruned 0
 * when off). NULL with "Failed to load config: <why>" or "Auto-snapshot failed: <why>". */
char* glue_auto_snapshot(void);
/* Writes a snapshot and returns its path. NULL with "Failed to access data dir: <why>" or
 * "Failed to create snapshot: <why>". */
char* glue_create_snapshot(void);
/* JSON array of {"path", "filename", "timestamp", "size_bytes"}, by file name descending. NULL with
 * "Failed to access data dir: <why>" or "Failed to list snapshots: <why>". */
char* glue_list_snapshots(void);
/* Restores a snapshot: checks and unpacks it now and writes the backup "pre-restore-<time>.kivo" of
 * the current workspace; the archive's content replaces the workspace at the next glue_init (the
 * open database and graph are never swapped under the running core). HV_INVALID_ARGUMENT with
 * "snapshot_path is null" or "Invalid UTF-8 snapshot_path"; HV_IO_ERROR with "Failed to restore
 * snapshot: <why>" ("... Snapshot file not found: <path>"). */
HvResult glue_restore_snapshot(const char* snapshot_path);
/* The ways out of a start that failed (glue_init refused the data root), for a data root no core
 * has open; each is refused while a core runs ("<name>: the core is running"), or while one of
 * another process runs on data_dir ("<name>: The data root <dir> is in use by process N (...) ...").
 * The newest dated snapshot of data_dir as {"path","filename","timestamp","size_bytes"}, the text
 * "null" when there is none; NULL with "data_dir is null", "Invalid UTF-8 data_dir" or "Failed to
 * list snapshots: <why>". */
char* glue_latest_snapshot(const char* data_dir);
/* What a way out can do for data_dir after a start refused with start_error (may be NULL):
 * {"damaged":{"graph"|"kivo.db"|"config.json": why, ...}, "replaces":[item names], "replaces_text":
 * "the graph and kivo.db", "snapshot": the newest snapshot that can be restored as glue_latest_snapshot
 * gives one plus "made_at" ("2026-03-01 08:05:09 UTC"), or null, "newest": whether no newer one was
 * passed over, "passed_over":["<file name>: <why>", ...]}. A restore out of damage replaces only the
 * damaged items; with none found damaged it replaces all three. NULL with the texts above or
 * "Failed to list snapshots: <why>". */
char* glue_start_recovery(const char* data_dir, const char* start_error);
/* Stages the snapshot's restore as glue_restore_snapshot does (its pre-restore backup written now,
 * of the files as they lie), to be put in place by the next glue_init. parts: a JSON array of the
 * items to replace ("graph", "kivo.db", "config.json"; the others stay as they are), NULL for all
 * three. HV_INVALID_ARGUMENT as above or for parts that are not such an array,
 * HV_ALREADY_INITIALIZED while a core runs, HV_IO_ERROR with "Failed to restore snapshot: <why>". */
HvResult glue_stage_restore_before_start(const char* data_dir, const char* snapshot_path, const char* parts);
/* Moves data_dir's kivo.db, with its -wal, -shm and -journal files, aside to
 * "kivo.db-damaged-<UTC time>" in the data root (never deleted), so the next glue_init starts with
 * an empty database; returns its new path. NULL with the texts above or "Failed to set kivo.db
 * aside: <why>". */
char* glue_set_database_aside(const char* data_dir);
/* Moves data_dir's "graph" folder aside to "graph-damaged-<UTC time>" in the data root (never
 * deleted), so the next glue_init starts with an empty graph; returns that folder's path. NULL with
 * the texts above or "Failed to set the graph aside: <why>". */
char* glue_set_graph_aside(const char* data_dir);
/* Deletes one ".kivo" file of the snapshots folder. HV_INVALID_ARGUMENT as above; HV_IO_ERROR with
 * "Failed to delete snapshot: <why>" ("Cannot delete files outside snapshots directory", "Can only
 * delete .kivo files", "Snapshot not found: <path>"). */
HvResult glue_delete_snapshot(const char* snapshot_path);
/* Keeps the first keep_count listed snapshots and deletes the later ones, "pre-restore-" backups
 * excepted; returns how many it deleted. -1 with "keep_count must be non-negative", "Failed to
 * access data dir: <why>" or "Failed to prune snapshots: <why>". */
int32_t glue_prune_snapshots(int32_t keep_count);

/* ---------------------------------------------------------------------------------------------
 * The relay tunnel (the cloudflared program).
 * ------------------------------------------------------------------------------------------- */

/* {"state": "stopped"|"starting"|"connected"|"error", "error_message", "username", "local_port",
 * "metrics_port" (the one in use while the program runs), "last_error" (the last error line
 * cloudflared wrote)} (null where not applicable). NULL with "Runtime not initialized: <why>" or
 * "glue_tunnel_status failed: <why>". */
char* glue_tunnel_status(void);
/* Starts cloudflared with the stored configuration and watches it in the background (state
 * "starting", then "connected" or "error"). The code of the failure with "Runtime not initialized:
 * <why>" or "glue_tunnel_start failed: <why>" ("Tunnel is not configured yet", "cloudflared binary
 * not found in app bundle or PATH", ...). */
HvResult glue_tunnel_start(void);
/* Sends the program SIGTERM (SIGKILL after a grace period), reaps it and sets the state "stopped".
 * HV_NOT_INITIALIZED with "Runtime not initialized: <why>". */
HvResult glue_tunnel_stop(void);
/* The stored configuration {"username", "tunnel_token", "local_port", "metrics_port", "enabled",
 * "created_at", "updated_at"}; NULL without an error when none is stored. NULL with "Kivo DB not
 * initialized: <why>" or "glue_tunnel_get_config failed: <why>". */
char* glue_tunnel_get_config(void);
/* Stores the configuration (an object with "username", "tunnel_token", "local_port",
 * "metrics_port", "enabled"; texts trimmed), replacing the earlier one; neither starts nor stops
 * the tunnel. HV_INVALID_ARGUMENT with "glue_tunnel_set_config: config_json is null or invalid",
 * "glue_tunnel_set_config: invalid JSON payload: <why>", "glue_tunnel_set_config: username cannot
 * be empty", "glue_tunnel_set_config: tunnel_token cannot be empty" or "glue_tunnel_set_config:
 * <port> must be between 1 and 65535, got <n>"; HV_STORE_ERROR with "Kivo DB not initialized:
 * <why>"; the database's code with "glue_tunnel_set_config failed: <why>". */
HvResult glue_tunnel_set_config(const char* config_json);
/* Deletes the stored configuration (none stored is no error). HV_STORE_ERROR with "Kivo DB not
 * initialized: <why>"; the database's code with "glue_tunnel_clear_config failed: <why>". */
HvResult glue_tunnel_clear_config(void);

/* ---------------------------------------------------------------------------------------------
 * The LifeMap canvas. One canvas per process, drawn on the CPU; every function may be called from
 * any thread. Coordinates are view points (origin top left), sizes pixels. A failure returns false
 * (render_frame -1) and leaves "<function> failed: <message>" as the thread's last error;
 * argument errors leave their text alone. Callbacks run on the calling thread after the canvas is
 * unlocked, in order, before the call returns, so a callback may call these functions; it must
 * copy the strings it keeps.
 * ------------------------------------------------------------------------------------------- */

/* kind 1 select, 2 deselect; id, kind name and display name may each be NULL. */
typedef void (*GlueLifeMapSelectionCallback)(uint32_t kind, const char* node_id, const char* node_kind,
                                             const char* node_name, float screen_x, float screen_y);
/* kind 1 drill down, 2 pop focus; breadcrumb is a JSON array of node ids, outermost first. */
typedef void (*GlueLifeMapNavigationCallback)(uint32_t kind, const char* node_id, const char* breadcrumb_json,
                                              uint32_t depth);

/* Creates the canvas (at least 16 x 16) and loads the life graph; replaces a canvas already there.
 * On failure the existing canvas stays. */
bool glue_skiv_lifemap_initialize_cpu(uint32_t width, uint32_t height);
void glue_skiv_lifemap_shutdown(void);
bool glue_skiv_lifemap_resize(uint32_t width, uint32_t height);
/* Renders one frame; the redraw hint: 0 idle, 1 subtle animation, 2 full animation; -1 on failure. */
int32_t glue_skiv_lifemap_render_frame(void);
bool glue_skiv_lifemap_reload(void);
bool glue_skiv_lifemap_mouse_down(uint32_t click_count, float x, float y);
bool glue_skiv_lifemap_mouse_up(uint32_t click_count, float x, float y);
bool glue_skiv_lifemap_mouse_moved(float x, float y);
bool glue_skiv_lifemap_mouse_dragged(float x, float y);
bool glue_skiv_lifemap_mouse_exited(void);
bool glue_skiv_lifemap_pan(float dx, float dy);
bool glue_skiv_lifemap_zoom(float delta, float focus_x, float focus_y);
/* phase bits: 1 began, 8 ended, 16 cancelled. */
bool glue_skiv_lifemap_zoom_with_phase(uint32_t phase, float delta, float focus_x, float focus_y);
bool glue_skiv_lifemap_set_camera(float pan_x, float pan_y, float zoom);
/* The current (not the target) pan and zoom. */
bool glue_skiv_lifemap_get_camera(float* pan_x, float* pan_y, float* zoom);
bool glue_skiv_lifemap_reset_camera(void);
bool glue_skiv_lifemap_focus_node(const char* node_id);
bool glue_skiv_lifemap_pop_focus_to_depth(uint32_t depth);
/* scope NULL: the whole graph. */
bool glue_skiv_lifemap_query_pagerank2(const char* scope);
/* The last main pass (without glow) as width x height x 4 RGBA bytes, owned by the caller and
 * released with glue_free_bytes(bytes, length). */
bool glue_skiv_lifemap_capture_frame_rgba(uint8_t** bytes, size_t* length, uint32_t* width, uint32_t* height);
/* Copies the presented frame (main pass plus glow) as RGBA8 rows of `stride` bytes into dst;
 * width and height must be the canvas's size. */
bool glue_skiv_lifemap_copy_presented_frame(uint8_t* dst, size_t stride, uint32_t width, uint32_t height);
bool glue_skiv_lifemap_register_selection_callback(GlueLifeMapSelectionCallback callback);
bool glue_skiv_lifemap_unregister_selection_callback(void);
bool glue_skiv_lifemap_register_navigation_callback(GlueLifeMapNavigationCallback callback);
bool glue_skiv_lifemap_unregister_navigation_callback(void);

#ifdef __cplusplus
}
#endif

#endif /* KIVO_GLUE_H */
