/*
 * Checks the schema that opening a pool sets up, and what a later open repairs in an existing
 * file. The Db helper owns a temporary database, and its reopen() closes everything and opens the
 * same file again, so a test can damage the schema by hand and then see it restored. Most tests
 * follow the full-text index: triggers on items queue each change, and the fts functions carry the
 * queue into messages_fts before a search.
 */
#include <gtest/gtest.h>

#include "core/db/pool.hpp"
#include "core/db/schema.hpp"
#include "testing/temp_dir.hpp"

namespace core_db_test {

using namespace kivo::db;

namespace {

// The folder is declared first and so destroyed last, after the connection has gone back and the
// pool has closed.
struct Db {
  testing_support::TempDir dir;
  std::optional<KivoDbPool> pool;
  std::optional<KivoDb> db;
  Db() { reopen(); }
  void reopen() {
    // The handle goes before its pool, and both before the new open, so that the open meets a
    // closed file and runs its full set-up. On the call from the constructor both are still empty.
    db.reset();
    pool.reset();
    auto p = KivoDbPool::open(dir / "kivo.db", 2);
    EXPECT_TRUE(p) << p.error().to_string();
    pool.emplace(std::move(*p));
    db.emplace(std::move(*pool->get()));
  }
  Connection& c() { return db->conn(); }
  // The assertion returns from this helper only, so a failing statement marks the test as failed
  // but the test carries on.
  void sql(std::string_view s) { ASSERT_TRUE(c().exec(s)) << c().last_error().message << " in " << s; }
  int64_t count(std::string_view q) { return **c().query_value<int64_t>(q); }
  // Ids of items found by a full-text match, through the index only.
  int64_t found(std::string_view word) {
    // Changes may still be waiting in the queue; without this step a search could miss a new item
    // or find a deleted one.
    EXPECT_TRUE(fts::catch_up(c()));
    return **c().query_value<int64_t>("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH ?", word);
  }
};

// Items refer to this conversation and foreign keys are on, so it must exist before add_item is
// called.
void seed_conversation(Db& d) {
  d.sql("INSERT INTO conversations(id, created_at, updated_at) VALUES ('c1', 't', 't')");
}

void add_item(Db& d, std::string_view id, std::string_view type, std::optional<std::string_view> content, int seq) {
  auto r = d.c().execute(
      "INSERT INTO items(id, conversation_id, type, sequence_number, role, content, created_at) VALUES (?, 'c1', ?, ?, 'user', ?, 't')",
      id, type, seq, content);
  ASSERT_TRUE(r) << r.error().message;
  // The index is brought up to date after each item, while statements run through d.sql() leave
  // their changes queued until found() is called.
  ASSERT_TRUE(fts::flush(d.c()));
}

}  // namespace

TEST(Schema, DefaultsAndConstraints) {
  Db d;
  d.sql("INSERT INTO agents(id, name) VALUES ('a', 'A')");
  auto st = d.c().prepare("SELECT avatar_ref, evolution_tier, level, xp, avatar_tintable, source, provider_id, created_at FROM agents");
  ASSERT_TRUE(st && *st->step());
  EXPECT_EQ(*st->get<std::string>(0), "");
  EXPECT_EQ(*st->get<int64_t>(1), 1);
  EXPECT_EQ(*st->get<int64_t>(2), 1);
  EXPECT_EQ(*st->get<double>(3), 0.0);
  EXPECT_EQ(*st->get<std::string>(5), "user");
  EXPECT_EQ(*st->get<std::string>(6), "ambrel");
  EXPECT_EQ(st->get<std::string>(7)->size(), 19u);  // YYYY-MM-DD HH:MM:SS

  d.sql("INSERT INTO tunnel_config(username, tunnel_token) VALUES ('u', '')");
  // No id was given, yet the row is found as 'default'. The sum checks three defaults at once:
  // 8000 + 20241 + 0, so the tunnel starts disabled.
  EXPECT_EQ(d.count("SELECT local_port + metrics_port + enabled FROM tunnel_config WHERE id = 'default'"), 8000 + 20241);

  struct Case {
    const char* sql;
    const char* error;
  };
  seed_conversation(d);
  // Takes slot 3, which makes the first case below a clash; the second fails because 7 lies
  // outside the range 1 to 6.
  d.sql("INSERT INTO agents(id, name, party_slot) VALUES ('b', 'B', 3)");
  for (const Case& k : std::initializer_list<Case>{
           {"INSERT INTO agents(id, name, party_slot) VALUES ('c', 'C', 3)", "UNIQUE constraint failed: agents.party_slot"},
           {"INSERT INTO agents(id, name, party_slot) VALUES ('c', 'C', 7)", "CHECK constraint failed: party_slot BETWEEN 1 AND 6"},
           {"INSERT INTO items(id, conversation_id, type, sequence_number, role, created_at) VALUES ('i', 'c1', 'Message', 1, 'user', 't')", nullptr},
           {"INSERT INTO items(id, conversation_id, type, sequence_number, role, created_at) VALUES ('i', 'nope', 'message', 1, 'user', 't')", "FOREIGN KEY constraint failed"},
           {"INSERT INTO mcp_registry(name) VALUES ('x')", "NOT NULL constraint failed: mcp_registry.cached_at"},
       }) {
    auto r = d.c().exec(k.sql);
    ASSERT_FALSE(r) << k.sql;
    // A null error means that only the failure itself is checked, not its text. There the type is
    // 'Message' with a capital, and the schema accepts only the lower-case spelling.
    if (k.error) {
      EXPECT_EQ(r.error().message, k.error);
    }
  }
  // Deleting an agent that held a seat is blocked.
  d.sql("INSERT INTO conversation_participants(id, conversation_id, kind, agent_id, joined_at) VALUES ('p', 'c1', 'agent', 'b', 't')");
  // The participant row still refers to agent 'b', so the foreign key keeps the agent from being
  // removed.
  EXPECT_FALSE(d.c().exec("DELETE FROM agents WHERE id = 'b'"));
}

TEST(Schema, FtsFollowsInsertEditDeleteAndCascades) {
  Db d;
  seed_conversation(d);
  add_item(d, "m1", "message", "hello brave world", 1);
  add_item(d, "t1", "tool_call", "hello tool", 2);
  add_item(d, "m2", "message", std::nullopt, 3);
  // Both m1 and t1 contain "hello"; finding one shows that tool calls are left out of the index.
  // The message without content is stored but adds nothing to search for.
  EXPECT_EQ(d.found("hello"), 1);
  EXPECT_EQ(d.found("tool"), 0);

  d.sql("UPDATE items SET content = 'goodbye world' WHERE id = 'm1'");
  // An edit has to take the old words out as well as put the new ones in.
  EXPECT_EQ(d.found("hello"), 0);
  EXPECT_EQ(d.found("goodbye"), 1);
  d.sql("UPDATE items SET status = 'done' WHERE id = 'm1'");
  // A change to a column the index does not use must not lose the entry.
  EXPECT_EQ(d.found("goodbye"), 1);
  // The entry follows the type as well: it goes when the item stops being a message and returns
  // when it becomes one again, with the content untouched.
  d.sql("UPDATE items SET type = 'reasoning' WHERE id = 'm1'");
  EXPECT_EQ(d.found("goodbye"), 0);
  d.sql("UPDATE items SET type = 'message' WHERE id = 'm1'");
  EXPECT_EQ(d.found("goodbye"), 1);

  d.sql("INSERT INTO message_attachments(id, message_id, idx, kind) VALUES ('a1', 'm1', 0, 'file')");
  d.sql("DELETE FROM items WHERE id = 'm1'");
  EXPECT_EQ(d.found("goodbye"), 0);
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM message_attachments"), 0);

  add_item(d, "m3", "message", "cascade me", 4);
  EXPECT_EQ(d.found("cascade"), 1);
  // Here the items are deleted by the foreign key and not by a statement of their own; SQLite
  // fires the delete triggers for such rows too.
  d.sql("DELETE FROM conversations WHERE id = 'c1'");
  EXPECT_EQ(d.found("cascade"), 0);
  // FTS5 keeps one row here for each indexed document, so zero also rules out leftovers that the
  // searched words would not reveal.
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM messages_fts_docsize"), 0);
}

TEST(Schema, OpeningRebuildsAMissingOrStaleIndexWithMessagesOnly) {
  Db d;
  seed_conversation(d);
  add_item(d, "m1", "message", "alpha", 1);
  // Rows written behind the index's back (no triggers, as an older writer would), and a
  // non-message item indexed the way FTS5's own rebuild does it.
  d.sql("DROP TRIGGER items_fts_ai");
  // With the trigger gone nothing is queued, so not even the catch-up in found() can discover this
  // row; only a rebuild on opening can.
  d.sql("INSERT INTO items(id, conversation_id, type, sequence_number, role, content, created_at) VALUES ('m2', 'c1', 'message', 2, 'user', 'beta', 't')");
  d.sql("INSERT INTO items(id, conversation_id, type, sequence_number, role, content, created_at) VALUES ('t1', 'c1', 'tool_call', 3, 'tool', 'gamma', 't')");
  d.sql("INSERT INTO messages_fts(rowid, content) SELECT rowid, content FROM items WHERE id = 't1'");
  EXPECT_EQ(d.found("beta"), 0);
  EXPECT_EQ(d.found("gamma"), 1);
  d.reopen();
  EXPECT_EQ(d.found("alpha"), 1);
  EXPECT_EQ(d.found("beta"), 1);
  // The rebuild must start from an empty index and take in messages only. Merely adding what was
  // missing would leave "gamma" findable.
  EXPECT_EQ(d.found("gamma"), 0);
  // The trigger is back.
  add_item(d, "m4", "message", "delta", 4);
  EXPECT_EQ(d.found("delta"), 1);
}

TEST(Schema, OldTriggersWritingTheIndexDirectlyAreReplaced) {
  Db d;
  seed_conversation(d);
  d.sql("DROP TRIGGER items_fts_ai");
  // It has the same name as the current trigger, so checking that a trigger of this name exists
  // would not reveal the old body.
  d.sql("CREATE TRIGGER items_fts_ai AFTER INSERT ON items WHEN new.type = 'message' AND new.content IS NOT NULL BEGIN "
        "INSERT INTO messages_fts(rowid, content) VALUES (new.rowid, new.content); END");
  // With trusted_schema off such a trigger fails every item insert.
  EXPECT_FALSE(d.c().exec("INSERT INTO items(id, conversation_id, type, sequence_number, role, content, created_at) VALUES ('m1', 'c1', 'message', 1, 'user', 'x', 't')"));
  d.reopen();
  // The id m1 is free because the failed insert above stored nothing.
  add_item(d, "m1", "message", "epsilon", 1);
  EXPECT_EQ(d.found("epsilon"), 1);
}

// Grants kept before grants had a working folder: the table gains its folder, a grant with a
// subject is kept with an empty folder (which holds in none), a grant of a whole tool is dropped,
// and a grant given anew is kept with its folder beside the old one.
TEST(Schema, GrantsWithoutAFolderAreKeptSoundWhenTheTableGainsIt) {
  Db d;
  // Puts back the older table, without a folder column, holding three grants. Only the first has a
  // subject, so it is the one row that survives the reopen.
  d.sql("DROP TABLE harness_approval_grants;"
        "CREATE TABLE harness_approval_grants (harness_id TEXT NOT NULL, tool_name TEXT NOT NULL, subject TEXT NOT NULL, "
        "created_at TEXT NOT NULL, UNIQUE (harness_id, tool_name, subject));"
        "INSERT INTO harness_approval_grants VALUES ('claude', 'Bash', 'ls', 't1'), ('claude', 'WebFetch', '', 't2'),"
        "('zeroclaw', 'shell', '', 't3');");
  d.reopen();
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM pragma_table_info('harness_approval_grants') WHERE name = 'folder'"), 1);
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM harness_approval_grants"), 1);
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM harness_approval_grants WHERE harness_id = 'claude' AND tool_name = 'Bash' AND subject = 'ls' "
                    "AND folder = '' AND created_at = 't1'"),
            1);
  // Differs from the kept grant in its folder and time, so the insert works only if the unique key
  // now includes the folder; under the old key it would be refused.
  d.sql("INSERT INTO harness_approval_grants (harness_id, folder, tool_name, subject, created_at) VALUES ('claude', '/w', 'Bash', 'ls', 't4')");
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM harness_approval_grants"), 2);
  // Opened again, nothing more is changed.
  d.reopen();
  // Still two: the step that drops grants without a subject and gives an empty folder does not
  // touch a table that already has the column.
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM harness_approval_grants"), 2);
}

TEST(Schema, QueuedChangesAreCaughtUpBeforeReading) {
  Db d;
  seed_conversation(d);
  // Inserted directly and not through add_item, so nothing has flushed the change yet.
  d.sql("INSERT INTO items(id, conversation_id, type, sequence_number, role, content, created_at) VALUES ('m1', 'c1', 'message', 1, 'user', 'zeta', 't')");
  EXPECT_TRUE(*fts::has_pending(d.c()));
  EXPECT_EQ(d.found("zeta"), 1);
  // The search itself emptied the queue, and the index then agrees with the items, so it is not
  // reported as stale.
  EXPECT_FALSE(*fts::has_pending(d.c()));
  EXPECT_FALSE(*fts::is_stale(d.c()));
}

}  // namespace core_db_test
