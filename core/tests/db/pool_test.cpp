/*
 * Runs the kivo.db connection pool against real SQLite files, with a fresh temporary folder for
 * each test. A test opens a pool, takes a handle with get() and works through its conn(); the
 * handle gives the connection back when it goes out of scope, so the bare inner blocks decide when
 * a return happens. Limits are reached by holding handles or by shrinking max_size, and
 * connection_serial() tells one connection from another. Failures are compared by their full text,
 * so a change of wording in the pool shows up here.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "base/fs.hpp"
#include "core/db/pool.hpp"
#include "core/db/schema.hpp"
#include "testing/temp_dir.hpp"

namespace core_db_test {

using namespace kivo::db;
using namespace std::chrono_literals;

namespace {

// Takes a snapshot of the whole schema as one string per sqlite_master row, in creation order, so
// two snapshots compare equal only when names, tables and SQL all match. IFNULL matters because
// automatic indexes have no SQL text, and joining NULL with || would turn the entire row into
// NULL.
std::vector<std::string> schema_rows(Connection& c) {
  auto st = c.prepare("SELECT type || ' ' || name || ' ' || tbl_name || ' ' || IFNULL(sql, '') FROM sqlite_master ORDER BY rowid");
  EXPECT_TRUE(st);
  std::vector<std::string> out;
  while (*st->step()) out.push_back(*st->get<std::string>(0));
  return out;
}

PoolOptions quick(uint32_t n = 8) {
  PoolOptions o;
  o.max_size = n;
  // Short enough that a test which runs the pool dry ends quickly, yet long enough for the 50 ms
  // hand-over in NinthCheckoutWaitsThenFails.
  o.checkout_timeout = 300ms;
  return o;
}

}  // namespace

TEST(Pool, OpeningCreatesEverythingAndOpeningAgainChangesNothing) {
  testing_support::TempDir dir;
  auto path = dir / "kivo.db";
  std::vector<std::string> first;
  int64_t version = 0;
  {
    // The first pool lives only in this block, so the open further down starts with no connection
    // of this one left.
    auto pool = KivoDbPool::open(path);
    ASSERT_TRUE(pool) << pool.error().to_string();
    EXPECT_TRUE(std::filesystem::exists(path));
    auto db = pool->get();
    ASSERT_TRUE(db);
    first = schema_rows(db->conn());
    // SQLite raises schema_version with each schema change, so this also catches an object that
    // was dropped and created again with the same text. The first * takes the value out of the
    // result, the second out of the optional row.
    version = **db->conn().query_value<int64_t>("PRAGMA schema_version");
    ASSERT_TRUE(db->conn().execute("INSERT INTO agents(id, name) VALUES ('a1', 'Ada')"));
  }
  for (auto name : {"agents", "agent_loadouts", "mcp_servers", "loadout_mcps", "loadout_skills", "agent_a2a_peers", "models",
                    "model_families", "compute_providers", "compute_access_modes", "compute_targets", "model_catalog",
                    "harnesses", "harness_settings_schema", "harness_transport_config", "tunnel_config", "formats",
                    "format_roles", "default_assignments", "mcps", "mcp_env_vars", "conversations",
                    "conversation_participants", "items", "message_attachments", "party_reactions", "messages_fts",
                    "integrations", "loadout_integrations", "mcp_registry", "idx_mcp_env_vars_mcp_id",
                    "idx_items_sequence", "items_fts_ai", "items_fts_ad", "items_fts_au"}) {
    bool found = false;
    // The spaces on both sides ask for a whole word: " mcps " is not found inside "loadout_mcps".
    for (const auto& r : first) found |= r.find(std::string(" ") + name + " ") != std::string::npos;
    EXPECT_TRUE(found) << name;
  }
  auto pool = KivoDbPool::open(path);
  ASSERT_TRUE(pool) << pool.error().to_string();
  auto db = pool->get();
  EXPECT_EQ(schema_rows(db->conn()), first);
  EXPECT_EQ(**db->conn().query_value<int64_t>("PRAGMA schema_version"), version);
  // The row written through the first pool is still there, so opening again did not recreate the
  // table.
  EXPECT_EQ(**db->conn().query_value<std::string>("SELECT name FROM agents WHERE id = 'a1'"), "Ada");
}

TEST(Pool, EveryConnectionHasTheSettings) {
  testing_support::TempDir dir;
  auto pool = KivoDbPool::open(dir / "kivo.db");
  ASSERT_TRUE(pool);
  // Keeps each handle checked out. Without this a returned connection could be handed out again,
  // and the loop would look at the same one eight times.
  std::vector<KivoDb> held;
  std::set<uint64_t> serials;
  for (int i = 0; i < 8; ++i) {
    auto db = pool->get();
    ASSERT_TRUE(db) << db.error().to_string();
    auto& c = db->conn();
    EXPECT_EQ(**c.query_value<std::string>("PRAGMA journal_mode"), "wal");
    // Unlike the WAL mode, which is stored in the file, these three settings belong to a single
    // connection, so the pool has to apply them to each one it opens.
    EXPECT_EQ(**c.query_value<int64_t>("PRAGMA foreign_keys"), 1);
    EXPECT_EQ(**c.query_value<int64_t>("PRAGMA busy_timeout"), 5000);
    EXPECT_EQ(**c.query_value<int64_t>("PRAGMA trusted_schema"), 0);
    serials.insert(db->connection_serial());
    held.push_back(std::move(*db));
  }
  // Eight different serials mean that eight separate connections were checked.
  EXPECT_EQ(serials.size(), 8u);
  EXPECT_EQ(pool->open_connections(), 8u);
}

TEST(Pool, NinthCheckoutWaitsThenFails) {
  testing_support::TempDir dir;
  auto pool = KivoDbPool::open(dir / "kivo.db", quick());
  ASSERT_TRUE(pool);
  std::vector<KivoDb> held;
  for (int i = 0; i < 8; ++i) held.push_back(std::move(*pool->get()));
  auto start = std::chrono::steady_clock::now();
  auto ninth = pool->get();
  ASSERT_FALSE(ninth);
  // Proves that the checkout waited for its full time-out rather than failing as soon as the pool
  // was found empty.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(ninth.error().kind(), kivo::HvErrorKind::Message);
  EXPECT_EQ(ninth.error().to_string(), "Failed to get kivo.db pooled connection: timed out waiting for connection");

  // A connection given back while a checkout waits is handed to the waiter.
  std::thread giver([&] {
    // Gives the main thread time to start waiting; the connection comes back about 250 ms before
    // the checkout would give up.
    std::this_thread::sleep_for(50ms);
    held.pop_back();
  });
  auto waited = pool->get();
  // The thread works on held by reference, so it must be finished before the test leaves its
  // scope.
  giver.join();
  EXPECT_TRUE(waited);
}

TEST(Pool, ConnectionLeftInTransactionIsRolledBackAndReleasesTheLock) {
  testing_support::TempDir dir;
  // With a single place in the pool, the second checkout cannot avoid the transaction by getting
  // some other connection.
  auto pool = KivoDbPool::open(dir / "kivo.db", quick(1));
  ASSERT_TRUE(pool);
  {
    auto db = pool->get();
    // BEGIN IMMEDIATE takes the write lock at once, and the handle then goes back with the
    // transaction still open.
    ASSERT_TRUE(db->conn().exec("BEGIN IMMEDIATE; INSERT INTO agents(id, name) VALUES ('x', 'X');"));
  }
  auto db = pool->get();
  ASSERT_TRUE(db);
  EXPECT_FALSE(db->conn().in_transaction());
  EXPECT_EQ(**db->conn().query_value<int64_t>("SELECT COUNT(*) FROM agents"), 0);
  // A new write succeeds only if the lock went away together with the transaction.
  EXPECT_TRUE(db->conn().execute("INSERT INTO agents(id, name) VALUES ('y', 'Y')"));
}

TEST(Pool, DiscardedConnectionIsReplaced) {
  testing_support::TempDir dir;
  auto pool = KivoDbPool::open(dir / "kivo.db", quick(2));
  ASSERT_TRUE(pool);
  uint64_t broken = 0;
  {
    auto db = pool->get();
    broken = db->connection_serial();
    // The connection is dropped when the handle ends, not put back among the idle ones.
    db->discard();
  }
  // Back at the full size of 2 before anyone asks for another connection.
  EXPECT_EQ(pool->open_connections(), 2u);
  // Both connections are held together so that the entire pool is seen; a single checkout could
  // miss the broken one.
  auto a = pool->get();
  auto b = pool->get();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->connection_serial(), broken);
  EXPECT_NE(b->connection_serial(), broken);
  EXPECT_EQ(**a->conn().query_value<int64_t>("PRAGMA foreign_keys"), 1);
}

TEST(Pool, AgedConnectionIsReplacedOnReturn) {
  testing_support::TempDir dir;
  auto o = quick(1);
  o.max_lifetime = 1ms;
  auto pool = KivoDbPool::open(dir / "kivo.db", o);
  ASSERT_TRUE(pool);
  uint64_t first = 0;
  {
    auto db = pool->get();
    first = db->connection_serial();
    // Five times the allowed lifetime, so the connection is certainly too old when the block ends
    // and it is returned.
    std::this_thread::sleep_for(5ms);
  }
  auto db = pool->get();
  ASSERT_TRUE(db);
  EXPECT_NE(db->connection_serial(), first);
}

TEST(Pool, UnopenableFileFailsToBuild) {
  testing_support::TempDir dir;
  auto o = quick(2);
  // SQLite creates a missing file but not a missing folder, so no attempt to open can succeed. The
  // error names the time-out and then SQLite's own cause.
  auto pool = KivoDbPool::open(dir / "missing" / "kivo.db", o);
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().to_string(), "Failed to build kivo.db pool: timed out waiting for connection: unable to open database file");
}

// A file that is not a database, or is damaged, is reported at once with SQLite's own cause (no
// wait for a time-out that cannot help) and kept as it is.
TEST(Pool, DamagedFileIsReportedAtOnceAndKept) {
  std::string damaged_header;
  {
    testing_support::TempDir dir;
    { ASSERT_TRUE(KivoDbPool::open(dir / "kivo.db", quick(1))); }
    // Read after the pool has closed, since SQLite moves the write-ahead log into the main file
    // when the last connection closes.
    damaged_header = base::read_file(dir / "kivo.db").value();
    // XOR with a non-zero value changes each of the 16 bytes, for example 'S' from 0x53 to 0x09,
    // while the rest of the file stays a valid database.
    for (size_t i = 0; i < 16; ++i) damaged_header[i] = static_cast<char>(damaged_header[i] ^ 0x5A);  // the magic text
  }
  const std::pair<const char*, std::string> cases[] = {
      {"text", std::string(4096, 'z')},
      {"seven bytes", "SQLite "},
      {"damaged header", damaged_header},
  };
  for (const auto& [what, bytes] : cases) {
    testing_support::TempDir dir;
    const auto path = dir / "kivo.db";
    ASSERT_TRUE(base::write_file_atomic(path, bytes));
    auto o = quick(2);
    // None of the three files is empty, so even with this flag on the damage is what must be
    // reported, not emptiness.
    o.refuse_empty_file = true;
    auto pool = KivoDbPool::open(path, o);
    ASSERT_FALSE(pool) << what;
    EXPECT_EQ(pool.error().to_string(),
              "Failed to build kivo.db pool: " + path.string() + " is damaged and is left as it is: file is not a database")
        << what;
    // Byte for byte the same: the failed open must not have written to the file.
    EXPECT_EQ(base::read_file(path).value(), bytes) << what;
  }
}

// An emptied kivo.db in a data root that is not new is refused and kept; in a new root (the flag
// off) an empty file is a new database, and a missing one is created either way.
TEST(Pool, EmptyFileIsRefusedWhereTheDatabaseShouldExist) {
  testing_support::TempDir dir;
  const auto path = dir / "kivo.db";
  ASSERT_TRUE(base::write_file_atomic(path, ""));
  auto o = quick(2);
  o.refuse_empty_file = true;
  auto refused = KivoDbPool::open(path, o);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Failed to build kivo.db pool: " + path.string() +
                                             " is empty (0 bytes) although the data root is not new; it is left as it is rather "
                                             "than started as a new database (move it away to start afresh)");
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  // A refused open leaves no log beside the file either.
  EXPECT_FALSE(std::filesystem::exists(dir / "kivo.db-wal"));

  { ASSERT_TRUE(KivoDbPool::open(path, quick(1))); }
  // The same file with the flag off was accepted and filled with the schema.
  EXPECT_GT(std::filesystem::file_size(path), 0u);
  auto missing = dir / "other.db";
  { ASSERT_TRUE(KivoDbPool::open(missing, o)); }
  // The flag concerns a file that exists with no content; one that is absent is created even with
  // the flag on.
  EXPECT_GT(std::filesystem::file_size(missing), 0u);
  // And the filled database opens with the flag on.
  EXPECT_TRUE(KivoDbPool::open(path, o));
}

TEST(Pool, CheckpointEmptiesTheLog) {
  testing_support::TempDir dir;
  auto pool = KivoDbPool::open(dir / "kivo.db");
  ASSERT_TRUE(pool);
  auto db = pool->get();
  ASSERT_TRUE(db->conn().execute("INSERT INTO agents(id, name) VALUES ('a', 'A')"));
  // In WAL mode the insert is first written to this side file.
  EXPECT_GT(std::filesystem::file_size(dir / "kivo.db-wal"), 0u);
  ASSERT_TRUE(db->checkpoint_wal());
  // The log is cut to 0 bytes but stays in place; file_size throws if the file does not exist.
  EXPECT_EQ(std::filesystem::file_size(dir / "kivo.db-wal"), 0u);
}

TEST(Pool, WriterBlockedLongerThanBusyTimeoutFailsWithBusy) {
  testing_support::TempDir dir;
  auto pool = KivoDbPool::open(dir / "kivo.db");
  ASSERT_TRUE(pool);
  auto a = pool->get();
  auto b = pool->get();
  ASSERT_TRUE(b->conn().exec("PRAGMA busy_timeout = 50"));  // keep the test short
  // Holds the write lock without writing anything, which is enough to block b for its whole 50 ms.
  ASSERT_TRUE(a->conn().exec("BEGIN IMMEDIATE"));
  auto r = b->conn().execute("INSERT INTO agents(id, name) VALUES ('b', 'B')");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "database is locked");
  EXPECT_EQ(prefixed("Insert error: ", r.error()).to_string(), "Insert error: database is locked");
  b->discard();  // its busy time-out was changed for the test
}

}  // namespace core_db_test
