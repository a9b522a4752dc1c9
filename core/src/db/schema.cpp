/*
 * Brings a SQLite database up to the tables, indexes and triggers that the Kivo stores use, and
 * keeps a full-text index of message items in step with them. apply runs the roster, chat,
 * integrations and registry batches in that order, each in its own transaction, so a later failure
 * leaves the earlier ones committed. Item changes reach the index in two stages: triggers append
 * to messages_fts_queue, and flush replays that queue into messages_fts. Within apply, catch_up
 * drains the queue, is_stale compares index and items, and rebuild runs if they differ.
 */
#include "core/db/schema.hpp"

#include <array>

namespace kivo::db::schema {

// Every statement is IF NOT EXISTS, so the batch can run again, but an existing table keeps its
// old columns: a column added here needs a migration step as well, such as
// migrate_unfoldered_grants. agents.party_slot refuses 7 and a slot already taken, while NULL
// passes both rules, so many agents may have no slot. compute_providers and compute_access_modes
// refer to each other: insert a provider with a NULL active_mode_id, then its modes, then set the
// active one.
const std::string_view kRosterBatch = R"SQL(
CREATE TABLE IF NOT EXISTS agents (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    avatar_ref TEXT NOT NULL DEFAULT '',
    accent_color TEXT,
    evolution_tier INTEGER NOT NULL DEFAULT 1,
    level INTEGER NOT NULL DEFAULT 1,
    xp REAL NOT NULL DEFAULT 0.0,
    avatar_tintable INTEGER NOT NULL DEFAULT 0,
    party_slot INTEGER UNIQUE CHECK (party_slot BETWEEN 1 AND 6),
    source TEXT NOT NULL DEFAULT 'user',
    pending_update TEXT,
    provider_id TEXT NOT NULL DEFAULT 'ambrel',
    backend_model TEXT,
    backend_endpoint TEXT,
    model_id TEXT REFERENCES models(id),
    harness_id TEXT REFERENCES harnesses(id),
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS agent_loadouts (
    id TEXT PRIMARY KEY,
    agent_id TEXT NOT NULL REFERENCES agents(id) ON DELETE CASCADE,
    name TEXT NOT NULL DEFAULT 'Default',
    is_active INTEGER NOT NULL DEFAULT 0,
    temperature REAL,
    max_tokens INTEGER,
    top_p REAL,
    top_k INTEGER,
    min_p REAL,
    frequency_penalty REAL,
    presence_penalty REAL,
    repetition_penalty REAL,
    repetition_context_size INTEGER,
    stop_sequences TEXT,
    seed INTEGER,
    reasoning INTEGER DEFAULT 0,
    reasoning_effort TEXT,
    system_prompt TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS mcp_servers (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    server_type TEXT NOT NULL,
    config_json TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS loadout_mcps (
    loadout_id TEXT NOT NULL REFERENCES agent_loadouts(id) ON DELETE CASCADE,
    mcp_id TEXT NOT NULL REFERENCES mcp_servers(id) ON DELETE CASCADE,
    allowed_tools TEXT,
    PRIMARY KEY (loadout_id, mcp_id)
);

-- A loadout listed here leaves the workspace tools out of its agent's party turns.
CREATE TABLE IF NOT EXISTS loadout_workspace_off (
    loadout_id TEXT PRIMARY KEY REFERENCES agent_loadouts(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS loadout_skills (
    loadout_id TEXT NOT NULL REFERENCES agent_loadouts(id) ON DELETE CASCADE,
    skill_id TEXT NOT NULL,
    eager INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (loadout_id, skill_id)
);

CREATE TABLE IF NOT EXISTS agent_a2a_peers (
    agent_id TEXT NOT NULL REFERENCES agents(id) ON DELETE CASCADE,
    peer_agent_id TEXT NOT NULL REFERENCES agents(id) ON DELETE CASCADE,
    PRIMARY KEY (agent_id, peer_agent_id)
);

CREATE TABLE IF NOT EXISTS models (
    id TEXT PRIMARY KEY,
    provider TEXT NOT NULL,
    family TEXT NOT NULL,
    version TEXT,
    variant TEXT,
    display_name TEXT NOT NULL,
    huggingface_id TEXT,
    repository_url TEXT,
    context_window INTEGER,
    capabilities TEXT,
    is_open_weights INTEGER NOT NULL DEFAULT 0,
    released_at TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS model_families (
    id TEXT PRIMARY KEY,
    display_name TEXT NOT NULL,
    default_avatar_ref TEXT,
    accent_color TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS compute_providers (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    icon TEXT,
    description TEXT,
    category TEXT NOT NULL DEFAULT 'cloud',
    position INTEGER NOT NULL DEFAULT 0,
    provider_type TEXT,
    active_mode_id TEXT REFERENCES compute_access_modes(id),
    source TEXT NOT NULL DEFAULT 'cdn',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS compute_access_modes (
    id TEXT PRIMARY KEY,
    provider_id TEXT NOT NULL REFERENCES compute_providers(id),
    name TEXT NOT NULL,
    description TEXT,
    api_format TEXT NOT NULL DEFAULT 'chat_completions',
    supported_formats TEXT,
    default_base_url TEXT,
    default_port INTEGER,
    auth_type TEXT NOT NULL DEFAULT 'api_key',
    detection_strategy TEXT,
    setup_guide_url TEXT,
    credential_key_pattern TEXT,
    credential_placeholder TEXT,
    position INTEGER NOT NULL DEFAULT 0,
    source TEXT NOT NULL DEFAULT 'cdn',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS compute_targets (
    id TEXT PRIMARY KEY,
    access_mode_id TEXT REFERENCES compute_access_modes(id),
    name TEXT NOT NULL,
    base_url TEXT,
    port INTEGER,
    auth_type TEXT NOT NULL DEFAULT 'none',
    credential_provider TEXT,
    start_hook TEXT,
    stop_hook TEXT,
    health_check TEXT,
    trust_tier TEXT,
    status TEXT NOT NULL DEFAULT 'disconnected',
    error_message TEXT,
    source TEXT NOT NULL DEFAULT 'user',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS model_catalog (
    model_version_id TEXT NOT NULL REFERENCES models(id),
    provider_id TEXT NOT NULL REFERENCES compute_providers(id),
    api_model_id TEXT NOT NULL,
    pricing_input REAL,
    pricing_output REAL,
    pricing_per_image TEXT,
    request_config TEXT,
    PRIMARY KEY (model_version_id, provider_id)
);

CREATE TABLE IF NOT EXISTS harnesses (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT,
    binary_name TEXT NOT NULL,
    transport TEXT NOT NULL,
    default_args TEXT,
    backend_locked INTEGER NOT NULL DEFAULT 0,
    homepage_url TEXT,
    config_file_path TEXT,
    config_format TEXT,
    configured_binary_path TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS harness_settings_schema (
    id TEXT PRIMARY KEY,
    harness_id TEXT NOT NULL REFERENCES harnesses(id) ON DELETE CASCADE,
    key TEXT NOT NULL,
    label TEXT NOT NULL,
    type TEXT NOT NULL,
    options TEXT,
    default_value TEXT,
    description TEXT,
    section TEXT,
    position INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE (harness_id, key)
);

CREATE TABLE IF NOT EXISTS harness_transport_config (
    id TEXT PRIMARY KEY REFERENCES harnesses(id),
    host TEXT NOT NULL DEFAULT '127.0.0.1',
    port INTEGER,
    protocol TEXT,
    launch_command TEXT,
    detection_strategy TEXT
);

-- Where each transport row came from: 'shipped' (the program's own catalog), 'registry' (a registry
-- answer, for a harness new to this machine), 'user' (set in the app) or 'accepted' (a registry
-- proposal the user accepted). Only a row from the registry alone is never connected at start-up.
CREATE TABLE IF NOT EXISTS harness_transport_origin (
    id TEXT PRIMARY KEY,
    origin TEXT NOT NULL
);

-- Command fields the registry proposed for a harness, held until the user accepts them.
CREATE TABLE IF NOT EXISTS harness_proposals (
    harness_id TEXT PRIMARY KEY REFERENCES harnesses(id) ON DELETE CASCADE,
    proposal TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

-- What a harness program may do without asking: 'ask' (the default when no row), 'allow_in_folder'
-- (what stays within the party's working folder) or 'deny'.
CREATE TABLE IF NOT EXISTS harness_approval_policy (
    harness_id TEXT PRIMARY KEY,
    policy TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

-- Requests the user answered "allow always": the tool, the command, paths or host it acts on, and
-- the working folder it was given in (it holds in that folder only).
CREATE TABLE IF NOT EXISTS harness_approval_grants (
    harness_id TEXT NOT NULL,
    folder TEXT NOT NULL,
    tool_name TEXT NOT NULL,
    subject TEXT NOT NULL,
    created_at TEXT NOT NULL,
    UNIQUE (harness_id, folder, tool_name, subject)
);

CREATE TABLE IF NOT EXISTS tunnel_config (
    id TEXT PRIMARY KEY DEFAULT 'default',
    username TEXT NOT NULL,
    tunnel_token TEXT NOT NULL,
    local_port INTEGER NOT NULL DEFAULT 8000,
    metrics_port INTEGER NOT NULL DEFAULT 20241,
    enabled INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS formats (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS format_roles (
    id TEXT PRIMARY KEY,
    format_id TEXT NOT NULL REFERENCES formats(id) ON DELETE CASCADE,
    role TEXT NOT NULL,
    min_count INTEGER NOT NULL DEFAULT 0,
    max_count INTEGER,
    permissions TEXT,
    position INTEGER NOT NULL DEFAULT 0,
    icon TEXT,
    label TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (format_id, role)
);

CREATE TABLE IF NOT EXISTS default_assignments (
    id TEXT PRIMARY KEY,
    scope TEXT NOT NULL,
    role TEXT NOT NULL,
    agent_id TEXT NOT NULL REFERENCES agents(id) ON DELETE CASCADE,
    position INTEGER,
    format_id TEXT REFERENCES formats(id),
    source TEXT NOT NULL DEFAULT 'cdn',
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE (scope, role, agent_id),
    UNIQUE (scope, role, position)
);

CREATE TABLE IF NOT EXISTS mcps (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT,
    icon_url TEXT,
    repository_url TEXT,
    setup_url TEXT,
    category TEXT,
    auth_type TEXT NOT NULL DEFAULT 'none',
    transport_type TEXT NOT NULL DEFAULT 'stdio',
    transport_url TEXT,
    transport_command TEXT,
    transport_args TEXT,
    recommended INTEGER NOT NULL DEFAULT 0,
    ordering INTEGER NOT NULL,
    created_at TEXT,
    updated_at TEXT
);

CREATE TABLE IF NOT EXISTS mcp_env_vars (
    id INTEGER PRIMARY KEY,
    mcp_id TEXT NOT NULL REFERENCES mcps(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    description TEXT,
    is_required INTEGER NOT NULL DEFAULT 0,
    is_secret INTEGER NOT NULL DEFAULT 0,
    default_value TEXT,
    ordering INTEGER NOT NULL DEFAULT 0,
    created_at TEXT,
    updated_at TEXT
);

CREATE INDEX IF NOT EXISTS idx_loadouts_agent ON agent_loadouts(agent_id);
CREATE INDEX IF NOT EXISTS idx_loadouts_active ON agent_loadouts(agent_id, is_active);
CREATE INDEX IF NOT EXISTS idx_loadout_mcps ON loadout_mcps(loadout_id);
CREATE INDEX IF NOT EXISTS idx_loadout_skills ON loadout_skills(loadout_id);
CREATE INDEX IF NOT EXISTS idx_models_provider ON models(provider);
CREATE INDEX IF NOT EXISTS idx_models_family ON models(family);
CREATE INDEX IF NOT EXISTS idx_compute_providers_category ON compute_providers(category, position);
CREATE INDEX IF NOT EXISTS idx_compute_providers_active_mode ON compute_providers(active_mode_id);
CREATE INDEX IF NOT EXISTS idx_compute_access_modes_provider ON compute_access_modes(provider_id, position);
CREATE INDEX IF NOT EXISTS idx_compute_targets_access_mode ON compute_targets(access_mode_id, status);
CREATE INDEX IF NOT EXISTS idx_model_catalog_provider ON model_catalog(provider_id, model_version_id);
CREATE INDEX IF NOT EXISTS idx_harnesses_transport ON harnesses(transport);
CREATE INDEX IF NOT EXISTS idx_mcps_ordering ON mcps(ordering);
CREATE INDEX IF NOT EXISTS idx_mcp_env_vars_mcp_id ON mcp_env_vars(mcp_id);
)SQL";

// The per-connection settings (WAL, foreign keys, busy time-out, trusted_schema off) are applied
// by the pool to every connection when it opens, so this batch sets no PRAGMA of its own.
const std::string_view kPartyBatch = R"SQL(
CREATE TABLE IF NOT EXISTS conversations (
    id TEXT PRIMARY KEY,
    parent_id TEXT REFERENCES conversations(id) ON DELETE CASCADE,
    title TEXT,
    visibility TEXT NOT NULL DEFAULT 'normal',
    pinned INTEGER NOT NULL DEFAULT 0,
    archived INTEGER NOT NULL DEFAULT 0,
    source_provider TEXT NOT NULL DEFAULT 'kivo',
    source_id TEXT,
    summary TEXT,
    summary_up_to TEXT REFERENCES items(id),
    metadata TEXT,
    message_count INTEGER NOT NULL DEFAULT 0,
    last_message_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_conversations_list ON conversations(visibility, archived, pinned DESC, last_message_at DESC);
CREATE INDEX IF NOT EXISTS idx_conversations_parent ON conversations(parent_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_conversations_source ON conversations(source_provider, source_id) WHERE source_id IS NOT NULL;

CREATE TABLE IF NOT EXISTS conversation_participants (
    id TEXT PRIMARY KEY,
    conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
    role TEXT NOT NULL DEFAULT 'participant',
    kind TEXT NOT NULL,
    agent_id TEXT REFERENCES agents(id),
    parent_participant_id TEXT,
    display_name TEXT,
    provider TEXT,
    model_name TEXT,
    config_overrides TEXT,
    joined_at TEXT NOT NULL,
    left_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_conv_participants_conversation ON conversation_participants(conversation_id, role, left_at);
CREATE INDEX IF NOT EXISTS idx_conv_participants_agent ON conversation_participants(conversation_id, agent_id, left_at) WHERE agent_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_conv_participants_kind ON conversation_participants(conversation_id, kind, left_at);

CREATE TABLE IF NOT EXISTS items (
    id TEXT PRIMARY KEY,
    conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
    type TEXT NOT NULL,
    sequence_number INTEGER NOT NULL,
    status TEXT,
    role TEXT NOT NULL,
    author_id TEXT REFERENCES conversation_participants(id),
    content TEXT,
    call_id TEXT,
    name TEXT,
    arguments TEXT,
    output TEXT,
    parent_id TEXT REFERENCES items(id),
    branch_id TEXT,
    include_in_context INTEGER NOT NULL DEFAULT 1,
    importance REAL,
    source_provider TEXT,
    source_id TEXT,
    metadata TEXT,
    created_at TEXT NOT NULL,
    CHECK (type IN ('message', 'tool_call', 'tool_call_output', 'reasoning', 'computer_call',
                    'computer_call_output', 'mcp_call', 'mcp_approval_request', 'mcp_approval_response',
                    'file_search', 'code_interpreter', 'image_generation', 'local_shell', 'system')),
    CHECK (role IN ('user', 'assistant', 'system', 'tool'))
);
CREATE INDEX IF NOT EXISTS idx_items_order ON items(conversation_id, sequence_number);
CREATE UNIQUE INDEX IF NOT EXISTS idx_items_sequence ON items(conversation_id, sequence_number);
CREATE INDEX IF NOT EXISTS idx_items_type ON items(conversation_id, type, sequence_number);
CREATE INDEX IF NOT EXISTS idx_items_author ON items(author_id) WHERE author_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_items_parent ON items(parent_id) WHERE parent_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_items_branch ON items(conversation_id, branch_id) WHERE branch_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_items_call ON items(conversation_id, call_id, sequence_number) WHERE call_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_items_status ON items(status) WHERE status IS NOT NULL;

CREATE TABLE IF NOT EXISTS message_attachments (
    id TEXT PRIMARY KEY,
    message_id TEXT NOT NULL REFERENCES items(id) ON DELETE CASCADE,
    idx INTEGER NOT NULL,
    kind TEXT NOT NULL,
    mime_type TEXT,
    filename TEXT,
    content_sha TEXT,
    url TEXT,
    caption TEXT
);
CREATE INDEX IF NOT EXISTS idx_attachments_message ON message_attachments(message_id, idx);

CREATE TABLE IF NOT EXISTS party_reactions (
    id TEXT PRIMARY KEY,
    party_conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
    message_id TEXT NOT NULL REFERENCES items(id) ON DELETE CASCADE,
    reactor_participant_id TEXT NOT NULL REFERENCES conversation_participants(id),
    emoji TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (message_id, reactor_participant_id, emoji),
    CHECK (length(trim(emoji)) > 0)
);
CREATE INDEX IF NOT EXISTS idx_party_reactions_message ON party_reactions(message_id, created_at);
CREATE INDEX IF NOT EXISTS idx_party_reactions_conversation ON party_reactions(party_conversation_id, created_at);
CREATE INDEX IF NOT EXISTS idx_party_reactions_reactor ON party_reactions(reactor_participant_id, created_at);

CREATE VIRTUAL TABLE IF NOT EXISTS messages_fts USING fts5(content, content='items', content_rowid='rowid');

CREATE TABLE IF NOT EXISTS messages_fts_queue (
    seq INTEGER PRIMARY KEY,
    op TEXT NOT NULL CHECK (op IN ('insert', 'delete')),
    item_rowid INTEGER NOT NULL,
    content TEXT NOT NULL
);
)SQL";

namespace {

// The index triggers, compared by their stored text so that a database whose triggers write the
// index directly (which fails every item write while trusted_schema is off) gets these instead.
struct TriggerDef {
  // Also joined into the DROP TRIGGER text, so it must be the name that sql creates and must need
  // no quoting.
  std::string_view name;
  // The CREATE statement in the form SQLite keeps in sqlite_master: without IF NOT EXISTS and
  // without a semicolon after END. In another form the comparison would never match, and the
  // trigger would be dropped and made again on each run.
  std::string_view sql;
};

// The text is queued as it was at the change, because an FTS5 'delete' has to be given the text
// that was indexed. The update trigger queues the delete before the insert: changing row 7 from
// 'a' to 'b' gives (delete, 7, 'a') and then (insert, 7, 'b'), while a change of type from
// 'message' to 'reasoning' gives the delete alone. IS NOT treats NULL as a value, so content going
// from NULL to 'a' is noticed; <> would yield NULL and skip it.
constexpr std::array<TriggerDef, 3> kTriggers = {{
    {"items_fts_ai",
     "CREATE TRIGGER items_fts_ai AFTER INSERT ON items "
     "WHEN new.type = 'message' AND new.content IS NOT NULL BEGIN "
     "INSERT INTO messages_fts_queue(op, item_rowid, content) VALUES ('insert', new.rowid, new.content); "
     "END"},
    {"items_fts_ad",
     "CREATE TRIGGER items_fts_ad AFTER DELETE ON items "
     "WHEN old.type = 'message' AND old.content IS NOT NULL BEGIN "
     "INSERT INTO messages_fts_queue(op, item_rowid, content) VALUES ('delete', old.rowid, old.content); "
     "END"},
    // Only a change of what the index holds (row id, type or content) moves the entry; a status
    // or metadata update leaves it as it is, which is the same index as removing and re-adding it.
    {"items_fts_au",
     "CREATE TRIGGER items_fts_au AFTER UPDATE ON items "
     "WHEN old.rowid IS NOT new.rowid OR old.type IS NOT new.type OR old.content IS NOT new.content BEGIN "
     "INSERT INTO messages_fts_queue(op, item_rowid, content) "
     "SELECT 'delete', old.rowid, old.content WHERE old.type = 'message' AND old.content IS NOT NULL; "
     "INSERT INTO messages_fts_queue(op, item_rowid, content) "
     "SELECT 'insert', new.rowid, new.content WHERE new.type = 'message' AND new.content IS NOT NULL; "
     "END"},
}};

// Puts each trigger into the exact form listed in kTriggers and leaves matching ones alone. It
// must run after kPartyBatch, since the triggers need the items table, and inside the caller's
// transaction, so that a drop is not committed without its replacement.
SqlResult<void> ensure_triggers(Connection& c) {
  for (const auto& t : kTriggers) {
    // The outer result holds a query failure; the inner optional is empty when no trigger has that
    // name.
    auto stored = c.query_value<std::string>("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?", t.name);
    if (!stored) return std::unexpected(stored.error());
    // The comparison is byte for byte, so even a change of spacing in kTriggers replaces the
    // trigger in existing databases.
    if (*stored && **stored == t.sql) continue;
    if (*stored) {
      // SQLite cannot bind an identifier as a parameter, hence the joined string. The old trigger
      // has to go first, because a plain CREATE TRIGGER fails on a name in use.
      if (auto r = c.exec("DROP TRIGGER " + std::string(t.name)); !r) return r;
    }
    if (auto r = c.exec(t.sql); !r) return r;
  }
  return {};
}

// Runs body between begin and commit and passes on the first error. An immediate transaction takes
// SQLite's write lock at the start, so what body reads first, such as stored trigger text or a
// table's columns, cannot be changed by another connection before it writes. body must return its
// failures: a step whose error is dropped would still be committed.
SqlResult<void> in_transaction(Connection& c, auto&& body) {
  auto tx = c.transaction(TxKind::Immediate);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = body(); !r) return r;
  return tx->commit();
}

// Grants kept before grants had a working folder: each held in every folder, and one with no
// subject allowed the whole tool. The table is rebuilt with its folder; a grant with a subject is
// kept with an empty folder, which matches no working folder (the user grants it again where it is
// wanted), and a whole-tool grant, which Kivo no longer gives, is dropped.
SqlResult<void> migrate_unfoldered_grants(Connection& c) {
  // A new database has no such table, so the count is 0 and kRosterBatch creates it in its current
  // shape.
  auto has_table = c.query_value<int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'harness_approval_grants'");
  if (!has_table) return std::unexpected(has_table.error());
  if (!*has_table || **has_table == 0) return {};
  auto has_folder = c.query_value<int64_t>("SELECT COUNT(*) FROM pragma_table_info('harness_approval_grants') WHERE name = 'folder'");
  if (!has_folder) return std::unexpected(has_folder.error());
  if (*has_folder && **has_folder > 0) return {};
  // SQLite cannot alter a UNIQUE rule in place, so the table is renamed, created again and filled
  // from the old one. Columns and UNIQUE rule must stay the same as in kRosterBatch, whose CREATE
  // then passes over this table. For example ('h1', 'run', 'ls') becomes ('h1', '', 'run', 'ls'),
  // and a row with subject '' is not copied; OR IGNORE keeps one row where two become equal. The
  // steps rely on the caller's transaction: a stop halfway would otherwise leave the old rows
  // under the other name.
  return c.exec(
      "ALTER TABLE harness_approval_grants RENAME TO harness_approval_grants_unfoldered;"
      "CREATE TABLE harness_approval_grants (harness_id TEXT NOT NULL, folder TEXT NOT NULL, tool_name TEXT NOT NULL, "
      "subject TEXT NOT NULL, created_at TEXT NOT NULL, UNIQUE (harness_id, folder, tool_name, subject));"
      "INSERT OR IGNORE INTO harness_approval_grants (harness_id, folder, tool_name, subject, created_at) "
      "SELECT harness_id, '', tool_name, subject, created_at FROM harness_approval_grants_unfoldered WHERE subject <> '';"
      "DROP TABLE harness_approval_grants_unfoldered;");
}

}  // namespace

// loadout_integrations refers to agent_loadouts from kRosterBatch. SQLite lets the table be
// created without its parent but looks for it when a row is written, so the roster tables must
// exist before an integration is attached to a loadout. Deleting either side removes the link, and
// the primary key allows each pair once.
const std::string_view kIntegrationsBatch = R"SQL(
CREATE TABLE IF NOT EXISTS integrations (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    slug TEXT NOT NULL UNIQUE,
    icon TEXT,
    description TEXT,
    category TEXT,
    auth_type TEXT NOT NULL DEFAULT 'none',
    oauth_config TEXT,
    credential_key TEXT,
    oauth_expires_at TEXT,
    oauth_state TEXT,
    transport TEXT NOT NULL DEFAULT 'stdio',
    transport_config TEXT,
    status TEXT NOT NULL DEFAULT 'available',
    error_message TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    connected_at TEXT
);

CREATE TABLE IF NOT EXISTS loadout_integrations (
    loadout_id TEXT NOT NULL REFERENCES agent_loadouts(id) ON DELETE CASCADE,
    integration_id TEXT NOT NULL REFERENCES integrations(id) ON DELETE CASCADE,
    PRIMARY KEY (loadout_id, integration_id)
);

CREATE INDEX IF NOT EXISTS idx_integrations_slug ON integrations(slug);
CREATE INDEX IF NOT EXISTS idx_integrations_status ON integrations(status);
CREATE INDEX IF NOT EXISTS idx_loadout_integrations_loadout ON loadout_integrations(loadout_id);
)SQL";

// None of these tables has a foreign key, so deleting a row of mcp_registry leaves its status row
// in place. mcp_registry_fetch can hold one row only: the primary key refuses a second id 1 and
// the CHECK any other id, so later writes must update or replace that row. last_complete_at may be
// NULL while last_attempt_at may not, so an attempt can be recorded before any download has
// completed.
const std::string_view kRegistryBatch = R"SQL(
CREATE TABLE IF NOT EXISTS mcp_registry (
    name TEXT PRIMARY KEY,
    title TEXT,
    description TEXT,
    version TEXT,
    icon_url TEXT,
    website_url TEXT,
    repository_url TEXT,
    packages_json TEXT,
    remotes_json TEXT,
    categories TEXT,
    keywords TEXT,
    author TEXT,
    published_at TEXT,
    updated_at TEXT,
    cached_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_mcp_registry_cached_at ON mcp_registry(cached_at);

-- Beside the cache: the servers whose registry status is not "active" (so that a deleted one can
-- still be named after its row is gone), and one row on the downloads.
CREATE TABLE IF NOT EXISTS mcp_registry_status (
    name TEXT PRIMARY KEY,
    status TEXT NOT NULL,
    changed_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS mcp_registry_fetch (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    last_attempt_at TEXT NOT NULL,
    last_complete_at TEXT,
    pages_read INTEGER NOT NULL,
    servers_read INTEGER NOT NULL,
    complete INTEGER NOT NULL,
    error TEXT
);
)SQL";

// Can be run again on the same database, as the batch only creates what is absent. apply calls it
// once the roster tables it refers to are in place.
HvExpected<void> apply_integrations(Connection& c) {
  auto r = in_transaction(c, [&] { return c.exec(kIntegrationsBatch); });
  if (!r) return fail_with("Failed to init integrations schema: ", r.error());
  return {};
}

// Works like apply_integrations, but depends on no other group of tables.
HvExpected<void> apply_registry(Connection& c) {
  auto r = in_transaction(c, [&] { return c.exec(kRegistryBatch); });
  if (!r) return fail_with("Failed to init mcp registry schema: ", r.error());
  return {};
}

// Takes a new, older or current database. Each stage checks first or creates only what is absent,
// so the whole call can be repeated after a failure. A failure stops the later stages and carries
// a prefix that names its own.
HvExpected<void> apply(Connection& c) {
  if (auto r = in_transaction(c, [&]() -> SqlResult<void> {
        // The batch alone would leave an old grants table without its folder column, since IF NOT
        // EXISTS accepts the table as it stands.
        if (auto m = migrate_unfoldered_grants(c); !m) return m;
        return c.exec(kRosterBatch);
      });
      !r) {
    return fail_with("Failed to init Kivo roster schema: ", r.error());
  }
  // Tables and triggers are committed together, so no other connection can write an item in
  // between that the queue would miss.
  auto party = in_transaction(c, [&]() -> SqlResult<void> {
    if (auto r = c.exec(kPartyBatch); !r) return r;
    return ensure_triggers(c);
  });
  if (!party) return fail_with("Failed to init chat schema: ", party.error());

  // Bring the index in line: queued changes first, then a full rebuild only when the index
  // still disagrees with the message items. A failing count of the items skips the check.
  auto backfill = [&]() -> SqlResult<void> {
    // Queued changes must be in the index before it is compared: with 10 messages, 9 entries and 1
    // queued insert, is_stale would report a mismatch and cause a needless rebuild. This runs
    // after the chat stage has committed, because catch_up and rebuild begin transactions of their
    // own.
    if (auto r = fts::catch_up(c); !r) return r;
    auto stale = fts::is_stale(c);
    // An error counts as not stale, so apply goes on with the index as it is.
    if (!stale || !*stale) return {};
    return fts::rebuild(c);
  };
  if (auto r = backfill(); !r) return fail_with("FTS backfill error: ", r.error());

  if (auto r = apply_integrations(c); !r) return r;
  return apply_registry(c);
}

}  // namespace kivo::db::schema

namespace kivo::db::fts {

// Replays the queue in seq order, then empties it; an update's delete has to reach the index
// before its insert. It opens no transaction, so the caller must hold one, as catch_up does. With
// separate commits, a stop between the two statements would leave the queue full and apply the
// same changes a second time. On an empty queue both statements do nothing.
SqlResult<void> flush(Connection& c) {
  // A NULL in the command column is a plain insert; 'delete' removes the entry with its old text.
  if (auto r = c.execute(
          "INSERT INTO messages_fts(messages_fts, rowid, content) "
          "SELECT CASE op WHEN 'delete' THEN 'delete' END, item_rowid, content FROM messages_fts_queue ORDER BY seq");
      !r) {
    return r;
  }
  // Inside the caller's write transaction no other connection can queue a row after the replay, so
  // emptying the whole table loses no change.
  return c.execute("DELETE FROM messages_fts_queue");
}

// EXISTS stops at the first row, so the cost does not grow with the length of the queue.
SqlResult<bool> has_pending(Connection& c) {
  auto v = c.query_value<bool>("SELECT EXISTS (SELECT 1 FROM messages_fts_queue)");
  if (!v) return std::unexpected(v.error());
  return v->value_or(false);
}

// Looks before it opens a transaction, so a database with nothing queued needs no write lock. If
// another connection flushes between the look and the lock, flush simply finds an empty queue.
SqlResult<void> catch_up(Connection& c) {
  auto pending = has_pending(c);
  if (!pending) return std::unexpected(pending.error());
  if (!*pending) return {};
  return schema::in_transaction(c, [&] { return flush(c); });
}

// Compares by counting rows, not by text: entries and message items must be equal in number, and
// every entry must join to a message item. With 10 messages and 10 entries, one of them for a
// 'reasoning' item, the totals agree but only 9 match, so the index is stale. No messages and no
// entries is not stale. Queued changes are not taken into account, hence catch_up first.
SqlResult<bool> is_stale(Connection& c) {
  auto messages = c.query_value<int64_t>("SELECT COUNT(*) FROM items WHERE type = 'message' AND content IS NOT NULL");
  if (!messages || !*messages) return false;  // the items cannot be counted: leave the index alone
  // One docsize row per indexed entry; the join finds the entries that are message items.
  auto entries = c.query_value<int64_t>("SELECT COUNT(*) FROM messages_fts_docsize");
  // Unlike a failed count of the items, a failed count here means stale, because a rebuild writes
  // the index anew. The docsize table is counted since a plain scan of messages_fts reads from
  // items, its content table, and would say nothing about the index.
  if (!entries || !*entries) return true;
  if (**entries != **messages) return true;
  auto matching = c.query_value<int64_t>(
      "SELECT COUNT(*) FROM messages_fts_docsize d JOIN items i ON i.rowid = d.id "
      "WHERE i.type = 'message' AND i.content IS NOT NULL");
  if (!matching || !*matching) return true;
  // The totals agree at this point, so fewer matches means that some entry belongs to no message
  // item and some message has no entry.
  return **matching != **messages;
}

// Empties the index and fills it from the message items in one transaction, so other connections
// see the old index until the new one is complete. It reads every message, which is why apply asks
// is_stale first.
SqlResult<void> rebuild(Connection& c) {
  // FTS5's own 'rebuild' would index every item with content whatever its type; the index holds
  // message items only, as the triggers keep it.
  return schema::in_transaction(c, [&]() -> SqlResult<void> {
    // 'delete-all' clears the index without being given the old texts, which deleting entry by
    // entry would require. FTS5 offers it for tables whose content is kept elsewhere, as here.
    if (auto r = c.exec("INSERT INTO messages_fts(messages_fts) VALUES('delete-all')"); !r) return r;
    // The refill below reads the current items, which already include the queued changes; a queued
    // insert replayed later would index its row a second time.
    if (auto r = c.exec("DELETE FROM messages_fts_queue"); !r) return r;
    // This filter must stay the same as the one in the triggers and in is_stale; if it differed,
    // is_stale could report a mismatch again right after a rebuild.
    return c.exec(
        "INSERT INTO messages_fts(rowid, content) "
        "SELECT rowid, content FROM items WHERE type = 'message' AND content IS NOT NULL");
  });
}

}  // namespace kivo::db::fts
