#pragma once
// The schema of kivo.db: four statement texts applied at every start (no migrations, no stored
// version; every object is created only when absent), and the upkeep of the message index.
#include <string_view>

#include "core/db/sqlite.hpp"
#include "core/error.hpp"

namespace kivo::db::schema {

// Agents, loadouts, models, compute, harnesses, tunnel, formats and the curated MCP catalogue.
extern const std::string_view kRosterBatch;
// Conversations, participants, items, attachments, reactions and the message index.
extern const std::string_view kPartyBatch;
// Integrations the user added and their loadout links.
extern const std::string_view kIntegrationsBatch;
// The cached public MCP server registry.
extern const std::string_view kRegistryBatch;

// Applies the four batches in order, each in one transaction, and brings the message index in
// line with the message items (see fts below). Failure texts: "Failed to init Kivo roster schema:
// {}", "Failed to init chat schema: {}", "FTS backfill error: {}", "Failed to init integrations
// schema: {}", "Failed to init mcp registry schema: {}".
HvExpected<void> apply(Connection& c);

// The integrations and registry batches alone, for the integrations component's own set-up.
HvExpected<void> apply_integrations(Connection& c);
HvExpected<void> apply_registry(Connection& c);

}  // namespace kivo::db::schema

namespace kivo::db::fts {

// The message index `messages_fts` holds exactly the items of type "message" with content.
//
// The index is an FTS5 table, and FTS5 tables may not be written from triggers while
// `trusted_schema` is off (it stays off: a database can come from an imported snapshot). So the
// triggers on `items` write each index change into the plain table `messages_fts_queue`, in the
// same statement as the item change, and `flush` moves queued changes into the index. Every write
// of the stores flushes inside its own transaction; a search flushes first when something else
// left changes queued; opening flushes and checks the index against the items.

// Applies queued index changes in order and empties the queue. Run inside the caller's transaction.
SqlResult<void> flush(Connection& c);
// True when changes wait in the queue.
SqlResult<bool> has_pending(Connection& c);
// Flushes when changes wait, in its own IMMEDIATE transaction (for readers outside a transaction).
SqlResult<void> catch_up(Connection& c);

// Compares the index with the message items through the index's shadow tables (entry count and
// row ids); true when they differ or the index cannot be read.
SqlResult<bool> is_stale(Connection& c);
// Drops the whole index and indexes every message item with content, in one transaction.
SqlResult<void> rebuild(Connection& c);

}  // namespace kivo::db::fts
