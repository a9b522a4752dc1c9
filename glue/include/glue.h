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
 * "move_deleted", "entry_created", "entry_updated", "entry_deleted" ("edge_resolved" and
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
 * The local MCP server (it also carries the local command API). These set no last error.
 * ------------------------------------------------------------------------------------------- */

/* Stops a running server, then starts one on port (a taken port falls back to the server's
 * others) and returns once it is bound: HV_SUCCESS, HV_NOT_INITIALIZED, or the failure's code. */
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
/* Deletes an item with its attachments and reactions; false with "Delete message error: <why>"
 * ("... Item not found: <id>"). */
bool glue_delete_message(const char* message_id);
/* An attachment object: "id", "message_id", "idx", "kind", "mime_type", "filename",
 * "content_sha", "url", "caption". "Add attachment error: <why>". */
char* glue_add_attachment(const char* message_id, int32_t idx, const char* kind, const char* mime_type, const char* filename,
                          const char* content_sha, const char* url, const char* caption);
/* A message's attachments by position; "Get attachments error: <why>". */
char* glue_get_attachments(const char* message_id);

/* ---------------------------------------------------------------------------------------------
 * Integrations, MCP clients and the public registry.
 * ------------------------------------------------------------------------------------------- */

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
 * "made_at" and "response" (null where absent). Lists are newest first by "created_at".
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
 * callbacks in the background. HV_INVALID_ARGUMENT with "glue_make_move: move_id is null or
 * invalid" or "glue_make_move: made_by is null or invalid"; HV_STORE_ERROR with the graph's text
 * ("... Move '<id>' not found"). */
HvResult glue_make_move(const char* move_id, const char* made_by, const char* status, const char* response);
/* Runs the callback of one block of the move with value on this thread (under the callback's own
 * time limit) and returns {"success":true,"message":<text or null>,"result":<JSON>}; a callback
 * that already ran for this answer is not run again. NULL with "glue_execute_block_callback:
 * move_id is null or invalid" (block_id, value likewise) or "glue_execute_block_callback failed:
 * <why>" ("Move '<id>' not found", "Block '<b>' does not define an on_response callback", ...). */
char* glue_execute_block_callback(const char* move_id, const char* block_id, const char* value);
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
 * "metrics_port"} (null where not applicable). NULL with "Runtime not initialized: <why>" or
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
