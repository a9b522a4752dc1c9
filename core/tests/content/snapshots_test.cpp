/*
 * Drives the snapshot functions of a data root through whole round trips on real files: create,
 * restore at once or staged for the next start, verify, list, prune, delete and automatic
 * creation. Tests start from a temporary root, mostly filled with tagged files, change it after a
 * snapshot and then compare the complete tree, so an unexpected leftover or loss shows up as well
 * as a wrong value. Refusals are checked in three places: the error text, the bytes inside the
 * root and the names lying beside it. Staging and applying are separate calls that meet only
 * through a folder beside the root, which lets a test imitate a crash or tampering between the
 * two.
 */
#include <algorithm>
#include <ctime>
#include <functional>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include "base/fs.hpp"
#include "core/snapshots/snapshots.hpp"
#include "snapshot_test_support.hpp"
#include "testing/temp_dir.hpp"

namespace core_content_test {

using namespace kivo;
using namespace kivo::snapshots;
using namespace snapshot_test;
namespace fs = std::filesystem;

namespace {

// Gives the UTC date as ten characters, such as "2026-01-01", so that a test can name a file as if
// it were made today. strftime returns the length without the terminator, which is what the string
// constructor needs.
std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[16];
  return std::string(buf, std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm));
}

// Folders as the core makes those of a data root: the owner's alone, whatever the umask (a restore
// refuses a staged folder that others may write in).
void make_folder(const fs::path& p) {
  // The error code form is used so that a failure is reported with the path. ASSERT_FALSE needs a
  // void function and returns from this helper alone, so the calling test carries on after a
  // failure here.
  std::error_code ec;
  base::create_private_directories(p, ec);
  ASSERT_FALSE(ec) << p << ": " << ec.message();
}

// Creates missing parents first, so callers can name a deep path at once, and replaces a file that
// is already there. Several tests rely on that to overwrite kivo.db with bytes that are no
// database.
void touch(const fs::path& p, const std::string& bytes = "x") {
  make_folder(p.parent_path());
  ASSERT_TRUE(base::write_file_atomic(p, bytes));
}

// A data root beside which nothing else lies, so that leftovers of a restore can be seen.
struct Root {
  // Must be declared before `path`, which is initialised from it. Being a member, it also keeps
  // the folder alive for as long as the Root is in use.
  testing_support::TempDir tmp;
  fs::path path = tmp / "root";
  Root() { make_folder(path); }
  // Names everything in the parent folder, the root included, so a clean result is exactly
  // {"root"}. Directory iteration has no fixed order, hence the sort before callers compare
  // vectors.
  std::vector<std::string> beside() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp.path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// A database with the tables of a kivo.db, as every data root has.
void make_db(const fs::path& root) {
  // The connection is a temporary, closed at the end of the statement, so the file is complete
  // before a caller reads its bytes. The columns have no type, which lets tests insert text ids.
  Db(root / "kivo.db").exec("CREATE TABLE IF NOT EXISTS agents(id); CREATE TABLE IF NOT EXISTS conversations(id);"
                            "CREATE TABLE IF NOT EXISTS items(id)");
}

// The bytes of such a database, with `extra` run in it.
std::string db_bytes(const std::string& extra = "") {
  // A folder of its own keeps the database away from the root under test. Each connection is
  // closed before the file is read, so no content is still waiting in a journal or log.
  testing_support::TempDir dir;
  make_db(dir.path());
  if (!extra.empty()) Db(dir / "kivo.db").exec(extra);
  return base::read_file(dir / "kivo.db").value();
}

// The tag goes into every file except the database, so a test can tell which state a file came
// from. graph/empty is there to show that folders without files survive; mcp.json and content/obj
// lie outside what a snapshot takes.
void fill_basic(const fs::path& root, const std::string& tag) {
  make_db(root);
  touch(root / "graph" / "data.mdb", "graph data " + tag);
  touch(root / "graph" / "sub" / "part", "part " + tag);
  make_folder(root / "graph" / "empty");
  touch(root / "config.json", "{\"tag\": \"" + tag + "\"}");
  touch(root / "mcp.json", "catalog " + tag);
  touch(root / "content" / "obj", "content " + tag);
}

// Keeps the order of list_snapshots, in which backups come before ordinary snapshots. Tests
// therefore take element 0 as the backup right after a restore, and the list must not be empty
// there.
std::vector<std::string> snapshot_names(const fs::path& root) {
  std::vector<std::string> out;
  // Held in a named variable because looping directly over value() of a temporary result would
  // leave the loop with a dangling reference.
  const auto list = list_snapshots(root).value();
  for (const auto& i : list) out.push_back(i.filename);
  return out;
}

}  // namespace

TEST(Snapshots, LiveDatabaseWithRowsInTheLogIsRestoredWhole) {
  Root src;
  fill_basic(src.path, "a");
  // Stays open while the snapshot is made. Closing the last connection would checkpoint the log
  // into kivo.db and delete it, and the case under test would be gone.
  Db live(src.path / "kivo.db");
  // Switching off automatic checkpoints keeps the rows in the log: 20 batches of 50 inserts give
  // the 1000 rows counted after the restore.
  live.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);");
  for (int batch = 0; batch < 20; ++batch) {
    std::string sql = "BEGIN;";
    for (int i = 0; i < 50; ++i) sql += fmt::format("INSERT INTO t(v) VALUES('row {} {}');", batch, i);
    live.exec(sql + "COMMIT;");
  }
  // The rows are committed but only in the write-ahead log: the bare file would lose them.
  ASSERT_GT(fs::file_size(src.path / "kivo.db-wal"), 0u);

  auto snap = create_snapshot(src.path);
  ASSERT_TRUE(snap) << snap.error().to_string();
  EXPECT_EQ(snap->parent_path(), src.path / "snapshots");
  // The order is part of the expectation: the graph folder with its contents sorted by path, then
  // the database, then the configuration. The absence of mcp.json, content and the snapshots
  // folder itself is checked by the same comparison.
  EXPECT_EQ(entry_names(*snap), (std::vector<std::string>{"graph/", "graph/data.mdb", "graph/empty/", "graph/sub/",
                                                           "graph/sub/part", "kivo.db", "config.json"}));

  // A stale log of another database in the target must never be applied to the restored one.
  Root dst;
  fs::copy_file(src.path / "kivo.db-wal", dst.path / "kivo.db-wal");
  touch(dst.path / "kivo.db-shm", "stale");
  auto r = restore_snapshot(dst.path, *snap);
  ASSERT_TRUE(r) << r.error().to_string();
  // Checked before SQLite opens the restored file, since opening a database in WAL mode can create
  // both side files anew.
  EXPECT_FALSE(fs::exists(dst.path / "kivo.db-wal"));
  EXPECT_FALSE(fs::exists(dst.path / "kivo.db-shm"));
  {
    // The block closes this connection before the tree is read, so that files SQLite keeps while a
    // database is open do not disturb the later checks.
    Db restored(dst.path / "kivo.db");
    EXPECT_EQ(restored.scalar("SELECT count(*) FROM t"), 1000);
    // integrity_check yields a single row "ok" for a sound database and rows describing the
    // problems otherwise, so a count of 1 means sound.
    EXPECT_EQ(restored.scalar("SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"), 1);
  }
  // Not const because operator[] is used on it. A missing path then reads as an empty string and
  // fails the comparison, but it is also inserted, so contains() must be asked about paths not
  // indexed before.
  auto t = tree(dst.path);
  EXPECT_EQ(t["graph/data.mdb"], "graph data a");
  EXPECT_EQ(t["graph/sub/part"], "part a");
  EXPECT_EQ(t["graph/empty"], "<dir>");
  EXPECT_EQ(t["config.json"], "{\"tag\": \"a\"}");
  EXPECT_FALSE(t.contains("mcp.json"));
  // Only the backup of the (empty) previous state was added, and nothing is left beside the root.
  auto list = list_snapshots(dst.path).value();
  // The snapshot itself lies in the source root, so the target's own folder holds just the one
  // backup.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].filename.starts_with("pre-restore-"));
  EXPECT_EQ(dst.beside(), std::vector<std::string>{"root"});
}

TEST(Snapshots, RestoreReplacesStateAndBackupBringsItBack) {
  Root root;
  fill_basic(root.path, "old");
  auto snap = create_snapshot(root.path);
  ASSERT_TRUE(snap);
  const auto at_snapshot = tree(root.path);

  // Change everything the snapshot covers, and what it does not.
  fs::remove_all(root.path / "graph" / "sub");
  touch(root.path / "graph" / "added", "new");
  touch(root.path / "config.json", "{\"tag\": \"new\"}");
  touch(root.path / "mcp.json", "catalog new");
  const auto changed = tree(root.path);

  ASSERT_TRUE(restore_snapshot(root.path, *snap));
  auto restored = tree(root.path);
  // Two archives exist by now, the snapshot and the backup. The name is taken here because the
  // second restore below writes a backup of its own.
  const std::string backup = snapshot_names(root.path)[0];
  ASSERT_TRUE(backup.starts_with("pre-restore-")) << backup;
  EXPECT_EQ(restored["graph/sub/part"], "part old");
  EXPECT_FALSE(restored.contains("graph/added"));
  EXPECT_EQ(restored["config.json"], "{\"tag\": \"old\"}");
  EXPECT_EQ(restored["mcp.json"], "catalog new");  // not part of a snapshot
  EXPECT_EQ(root.beside(), std::vector<std::string>{"root"});

  // The backup holds the state just before the restore.
  ASSERT_TRUE(restore_snapshot(root.path, root.path / "snapshots" / backup));
  // Going back to the backup also undoes the first restore's undoing: the added file returns and
  // graph/sub/part, removed before the backup was made, is absent again.
  auto back = tree(root.path);
  EXPECT_EQ(back["graph/added"], "new");
  EXPECT_FALSE(back.contains("graph/sub/part"));
  EXPECT_EQ(back["config.json"], "{\"tag\": \"new\"}");
}

// A restore replaces the database and the configuration: an archive that lacks either (an empty
// one included) would remove the current data, so it is refused and nothing changes.
TEST(Snapshots, ArchivesWithoutTheDatabaseOrConfigurationAreRefused) {
  // A real database, so that the missing entry is the one possible reason for the refusal. With
  // random bytes the test could pass on the wrong error.
  const CraftedEntry db{"kivo.db", AE_IFREG, db_bytes()};
  const CraftedEntry config{"config.json", AE_IFREG, "{}"};
  const std::pair<std::vector<CraftedEntry>, std::string> cases[] = {
      {{}, "the archive holds no kivo.db, which every snapshot holds"},
      {{config, {"graph/g", AE_IFREG, "g"}}, "the archive holds no kivo.db, which every snapshot holds"},
      {{db}, "the archive holds no config.json, which every snapshot holds"},
  };
  for (const auto& [entries, error] : cases) {
    Root root;
    fill_basic(root.path, "keep");
    const auto before = tree(root.path);
    write_crafted(root.tmp / "partial.kivo", entries);
    // Both ways run against the same root, which works because a refusal must leave it as it was.
    // The tree comparison also shows that no backup is written for a refused archive, as it would
    // appear under snapshots.
    for (bool staged : {false, true}) {
      auto r = staged ? stage_restore(root.path, root.tmp / "partial.kivo") : restore_snapshot(root.path, root.tmp / "partial.kivo");
      ASSERT_FALSE(r) << error;
      EXPECT_EQ(r.error().to_string(), "Failed to extract snapshot: " + error);
      EXPECT_EQ(tree(root.path), before);
      EXPECT_EQ(root.beside(), (std::vector<std::string>{"partial.kivo", "root"}));
    }
  }
}

// A few kilobytes of archive can hold gigabytes of zeros: unpacking stops at the limit, and
// nothing of it is kept.
TEST(Snapshots, ExtractionIsCappedInBytes) {
  Root root;
  fill_basic(root.path, "keep");
  const auto before = tree(root.path);
  // The blob is 8 << 20 = 8388608 zero bytes; with the page overhead the file is larger than that,
  // yet it compresses to less than 64 KiB.
  const std::string zeros = db_bytes("CREATE TABLE z(b); INSERT INTO z VALUES (zeroblob(8 << 20))");
  ASSERT_GT(zeros.size(), 8u << 20);
  write_crafted(root.tmp / "bomb.kivo", {{"config.json", AE_IFREG, "{}"}, {"kivo.db", AE_IFREG, zeros}});
  ASSERT_LT(fs::file_size(root.tmp / "bomb.kivo"), 64u * 1024);
  for (bool staged : {false, true}) {
    // 1 << 20 is the 1048576 named in the error. The later restore allows 16 << 20 = 16777216
    // bytes, which is enough for the database and the two bytes of configuration. That archive has
    // no graph entry, so a graph is not required.
    const RestoreLimits limits{1 << 20};
    auto r = staged ? stage_restore(root.path, root.tmp / "bomb.kivo", limits) : restore_snapshot(root.path, root.tmp / "bomb.kivo", limits);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Failed to extract snapshot: the archive unpacks to more than the limit of 1048576 bytes");
    EXPECT_EQ(tree(root.path), before);
    EXPECT_EQ(root.beside(), (std::vector<std::string>{"bomb.kivo", "root"}));
  }
  // Within the limit the same archive restores.
  ASSERT_TRUE(restore_snapshot(root.path, root.tmp / "bomb.kivo", RestoreLimits{16 << 20}));
  EXPECT_EQ(fs::file_size(root.path / "kivo.db"), zeros.size());
}

// Whatever modes the archive names, restored folders are 0700 and files 0600.
TEST(Snapshots, RestoredItemsGetTheDataRootsModes) {
  Root root;
  fill_basic(root.path, "keep");
  const fs::path archive = root.tmp / "open.kivo";
  // Mode 07777 asks for set-user-ID, set-group-ID and sticky bits on top of full access. No entry
  // names graph/deep or graph/deep/er, so the restore has to create these parents itself, and they
  // must end up private too.
  write_crafted(archive, {{"kivo.db", AE_IFREG, db_bytes()}, {"config.json", AE_IFREG, "{}"}, {"graph/", AE_IFDIR},
                          {"graph/deep/er/file", AE_IFREG, "f"}},
                07777);
  ASSERT_TRUE(restore_snapshot(root.path, archive));
  for (const char* p : {"kivo.db", "config.json", "graph/deep/er/file"}) {
    struct stat st{};
    // lstat looks at the item itself and not at a link's target. Masking with 07777 drops the file
    // type but keeps the special bits, so a surviving set-user-ID bit would fail the comparison.
    ASSERT_EQ(::lstat((root.path / p).c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << p;
  }
  for (const char* p : {"graph", "graph/deep", "graph/deep/er"}) {
    struct stat st{};
    ASSERT_EQ(::lstat((root.path / p).c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << p;
  }
}

TEST(Snapshots, RestoreFromMissingFileWritesNothing) {
  Root root;
  // The missing archive must be noticed before the backup is written, which the absent snapshots
  // folder shows.
  auto r = restore_snapshot(root.path, root.path / "nope.kivo");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Snapshot file not found: " + (root.path / "nope.kivo").string());
  EXPECT_FALSE(fs::exists(root.path / "snapshots"));
}

TEST(Snapshots, CraftedArchivesAreRefusedAndLeaveTheRootUnchanged) {
  struct Case {
    const char* what;
    std::vector<CraftedEntry> entries;
    std::string error;
  };
  // Neither a real database nor accompanied by a config.json in most cases that use it. The
  // expected errors still name the bad entry, so entries are judged while reading, before the
  // checks of the finished set.
  const CraftedEntry good_db{"kivo.db", AE_IFREG, "not really a database"};
  const CraftedEntry config{"config.json", AE_IFREG, "{}"};
  const std::string sound = db_bytes();
  testing_support::TempDir other;
  // A sound SQLite file without the expected tables: it passes as a database and has to be refused
  // for its contents.
  Db(other / "other.db").exec("CREATE TABLE notes(x)");
  const std::string other_db = base::read_file(other / "other.db").value();
  // Trailing slashes are dropped before names are compared and reported: "kivo.db/" is refused as
  // kivo.db, and "graph/" followed by "graph" counts as a duplicate. The zero-byte database fails
  // on the missing agents table and not as "not a database", because SQLite takes an empty file
  // for a valid empty database.
  const std::vector<Case> cases = {
      {"absolute path", {good_db, {"/tmp/evil", AE_IFREG, "x"}}, "absolute path refused: /tmp/evil"},
      {"dot-dot", {good_db, {"../evil", AE_IFREG, "x"}}, "path leaving the data root refused: ../evil"},
      {"dot-dot inside graph", {good_db, {"graph/../../evil", AE_IFREG, "x"}}, "path leaving the data root refused: graph/../../evil"},
      {"symbolic link", {good_db, {"graph/", AE_IFDIR}, {"graph/link", AE_IFLNK, "/etc/passwd"}}, "link refused: graph/link"},
      {"hard link", {good_db, {"config.json", AE_IFREG, "kivo.db", true}}, "link refused: config.json"},
      {"unexpected file", {good_db, {"notes.txt", AE_IFREG, "x"}}, "unexpected entry refused: notes.txt"},
      {"content store", {good_db, {"content/abc.txt", AE_IFREG, "x"}}, "unexpected entry refused: content/abc.txt"},
      {"graph as a file", {good_db, {"graph", AE_IFREG, "x"}}, "unexpected entry refused: graph"},
      {"database as a folder", {{"kivo.db/", AE_IFDIR}}, "unexpected entry refused: kivo.db"},
      {"dot component", {good_db, {"./config.json", AE_IFREG, "x"}}, "unexpected entry refused: ./config.json"},
      {"fifo", {good_db, {"graph/pipe", AE_IFIFO}}, "unsupported entry type refused: graph/pipe"},
      // An entry named twice would replace the first as it is written (the whole database, then
      // a few bytes); the database an archive brings must be whole and a kivo.db.
      {"database twice", {config, {"kivo.db", AE_IFREG, sound}, {"kivo.db", AE_IFREG, "7 bytes"}}, "duplicate entry refused: kivo.db"},
      {"configuration twice", {{"kivo.db", AE_IFREG, sound}, config, {"config.json", AE_IFREG, "{\"x\":1}"}},
       "duplicate entry refused: config.json"},
      {"graph file twice", {config, {"kivo.db", AE_IFREG, sound}, {"graph/data.mdb", AE_IFREG, "a"}, {"graph/data.mdb", AE_IFREG, "b"}},
       "duplicate entry refused: graph/data.mdb"},
      {"graph folder twice", {config, {"kivo.db", AE_IFREG, sound}, {"graph/", AE_IFDIR}, {"graph", AE_IFDIR}}, "duplicate entry refused: graph"},
      {"not a database", {config, {"kivo.db", AE_IFREG, "7 bytes"}}, "its kivo.db is refused: file is not a database"},
      {"empty database", {config, {"kivo.db", AE_IFREG, ""}}, "its kivo.db is refused: it has no agents table"},
      {"another database", {config, {"kivo.db", AE_IFREG, other_db}}, "its kivo.db is refused: it has no agents table"},
  };
  for (const auto& c : cases) {
    Root root;
    fill_basic(root.path, "keep");
    // Plain text stands in for the database and its log. The tree comparison is by bytes, so it
    // notices if a refused restore replaced, checkpointed or removed either of them.
    touch(root.path / "kivo.db", "current db");
    touch(root.path / "kivo.db-wal", "current wal");
    touch(root.path / "snapshots" / "2026-01-01T00-00-00.kivo", "older snapshot");
    // Lies beside the root, not in it, so it is absent from the compared tree and has to be listed
    // in the expected names of beside().
    const fs::path crafted = root.tmp / "crafted.kivo";
    write_crafted(crafted, c.entries);
    const auto before = tree(root.path);

    for (bool staged : {false, true}) {
      auto r = staged ? stage_restore(root.path, crafted) : restore_snapshot(root.path, crafted);
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().to_string(), "Failed to extract snapshot: " + c.error) << c.what;
      EXPECT_EQ(tree(root.path), before) << c.what;
      EXPECT_EQ(root.beside(), (std::vector<std::string>{"crafted.kivo", "root"})) << c.what;
    }
    // False means that nothing was waiting to be applied, so a refused staging cannot take effect
    // at the next start.
    EXPECT_FALSE(apply_staged_restore(root.path).value()) << c.what;
  }

  Root root;
  fill_basic(root.path, "keep");
  const auto before = tree(root.path);
  // Fails at the level of the archive format, before there is an entry to judge. The test fixes
  // just the prefix of the message and leaves the detail open.
  touch(root.tmp / "plain.kivo", "this is not a gzip stream");
  auto r = restore_snapshot(root.path, root.tmp / "plain.kivo");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("Failed to extract snapshot: ")) << r.error().to_string();
  EXPECT_EQ(tree(root.path), before);
}

// A damaged database in an archive is refused with SQLite's reason, and the user's stays as it was;
// the same archive with the sound database restores it.
TEST(Snapshots, AnArchivesDamagedDatabaseIsRefused) {
  const std::string good = db_bytes("INSERT INTO agents VALUES ('from the snapshot')");
  // The 2000 rows of 100 digits are about 200000 bytes, spread over many pages. That puts the
  // middle of the file well inside table data and far from the header.
  std::string damaged = db_bytes("CREATE TABLE big(v); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                                 "INSERT INTO big SELECT printf('%0100d', i) FROM n");
  // Scribble over the middle of a table's pages: the header still says "SQLite format 3".
  for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 600; ++i) damaged[i] = static_cast<char>(0xA5);
  const CraftedEntry config{"config.json", AE_IFREG, "{}"};
  Root root;
  fill_basic(root.path, "keep");
  // The doubled quote is SQL for a single one. The row goes in before the tree is recorded, and
  // the temporary connection is closed by then, so the recorded bytes are final.
  Db(root.path / "kivo.db").exec("INSERT INTO agents VALUES ('the user''s')");
  const auto before = tree(root.path);
  write_crafted(root.tmp / "damaged.kivo", {config, {"kivo.db", AE_IFREG, damaged}});
  auto r = restore_snapshot(root.path, root.tmp / "damaged.kivo");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("Failed to extract snapshot: its kivo.db is refused: ")) << r.error().to_string();
  EXPECT_EQ(tree(root.path), before);
  // Asked after the tree comparison, so the bytes are compared before SQLite touches the file
  // again.
  EXPECT_EQ(Db(root.path / "kivo.db").scalar("SELECT count(*) FROM agents WHERE id = 'the user''s'"), 1);
  write_crafted(root.tmp / "good.kivo", {config, {"kivo.db", AE_IFREG, good}});
  ASSERT_TRUE(restore_snapshot(root.path, root.tmp / "good.kivo"));
  EXPECT_EQ(Db(root.path / "kivo.db").scalar("SELECT count(*) FROM agents WHERE id = 'from the snapshot'"), 1);
}

TEST(Snapshots, StagedRestoreIsAppliedAtNextStart) {
  Root root;
  fill_basic(root.path, "old");
  auto snap = create_snapshot(root.path);
  ASSERT_TRUE(snap);
  touch(root.path / "config.json", "{\"tag\": \"running\"}");
  // A log beside the database at the time of the swap belongs to the old database. Applying has to
  // remove it, or SQLite would find it next to the restored file.
  touch(root.path / "kivo.db-wal", "log of the running database");

  ASSERT_TRUE(stage_restore(root.path, *snap));
  // Nothing of the running state changes until the next start; the backup is written now.
  EXPECT_EQ(tree(root.path)["config.json"], "{\"tag\": \"running\"}");
  EXPECT_TRUE(snapshot_names(root.path)[0].starts_with("pre-restore-"));

  // The result is true when a staged restore was applied. The staged folder is used up by it, so
  // the repeated call at the end of the test gives false.
  auto applied = apply_staged_restore(root.path);
  ASSERT_TRUE(applied) << applied.error().to_string();
  EXPECT_TRUE(*applied);
  auto t = tree(root.path);
  EXPECT_EQ(t["config.json"], "{\"tag\": \"old\"}");
  EXPECT_FALSE(t.contains("kivo.db-wal"));
  EXPECT_EQ(root.beside(), std::vector<std::string>{"root"});
  EXPECT_FALSE(apply_staged_restore(root.path).value());
}

// A data root tagged "old" in a snapshot, then changed to "running", with the snapshot's restore
// staged beside it; the staged folder.
namespace {
// The returned name is built from the root's folder name: "root" gives ".root.restore-staged" in
// the same parent. Tests use it to change the staged state before it is applied.
fs::path stage_old_over_running(const Root& root) {
  fill_basic(root.path, "old");
  auto snap = create_snapshot(root.path);
  EXPECT_TRUE(snap);
  touch(root.path / "config.json", "{\"tag\": \"running\"}");
  // EXPECT is used because ASSERT cannot return from a function that yields a value. The `snap &&`
  // keeps a failed creation from being dereferenced.
  EXPECT_TRUE(snap && stage_restore(root.path, *snap));
  return root.tmp / ".root.restore-staged";
}
}  // namespace

TEST(Snapshots, SwapInterruptedByACrashIsCompletedAtStart) {
  Root root;
  // As if the process died after moving the current items out and the graph in.
  const fs::path staged = stage_old_over_running(root);
  ASSERT_TRUE(fs::is_directory(staged / "new"));
  // `new` holds the unpacked items waiting to go in, `old` the current ones moved out of the way.
  // The kivo.db has moved in neither direction here, so the next start finds a different stage of
  // the swap for each item.
  make_folder(staged / "old");
  for (const char* item : {"graph", "config.json"}) fs::rename(root.path / item, staged / "old" / item);
  // An empty marker file: with it the staged folder looks like a swap that has begun, not like one
  // still waiting.
  touch(staged / "applying", "");
  fs::rename(staged / "new" / "graph", root.path / "graph");
  // And an unpacking of another request that was cut short.
  fs::create_directories(root.tmp / ".root.restore-0123456789ab" / "new");

  // Completion has to go forward: the graph is already in place, and the configuration must come
  // from `new` and not from `old`. The name check below also requires the cut-short unpacking
  // folder to be cleared away.
  ASSERT_TRUE(apply_staged_restore(root.path).value());
  auto t = tree(root.path);
  EXPECT_EQ(t["config.json"], "{\"tag\": \"old\"}");
  EXPECT_EQ(t["graph/data.mdb"], "graph data old");
  EXPECT_EQ(root.beside(), std::vector<std::string>{"root"});
}

// A staged folder that another user planted beside the data root (in a shared folder), or that
// others could have changed, is never applied: it stays as it is and the data root too.
TEST(Snapshots, AStagedRestoreThatIsNotOursIsLeftUntouched) {
  // Changing a file's owner to someone else needs root, so without it the test is skipped instead
  // of failing.
  if (::geteuid() != 0) GTEST_SKIP() << "making files of another user needs root";
  constexpr uid_t kOther = 54321;
  struct Case {
    const char* what;
    std::function<void(const fs::path& staged, const fs::path& elsewhere)> spoil;
  };
  // The cases cover the staged folder itself and the files within it, since one foreign or
  // writable file inside is enough to refuse the whole.
  const std::vector<Case> cases = {
      {"owned by another user", [&](const fs::path& s, const fs::path&) { ASSERT_EQ(::lchown(s.c_str(), kOther, kOther), 0); }},
      {"a link to a folder of ours",
       [](const fs::path& s, const fs::path& elsewhere) {
         // The real folder keeps its owner and modes, so the link under the expected name is the
         // sole reason to refuse it.
         fs::rename(s, elsewhere);
         fs::create_directory_symlink(elsewhere, s);
       }},
      {"writable by the group", [](const fs::path& s, const fs::path&) { fs::permissions(s, fs::perms::group_write, fs::perm_options::add); }},
      {"writable by others", [](const fs::path& s, const fs::path&) { fs::permissions(s, fs::perms::others_write, fs::perm_options::add); }},
      {"a file of another user inside",
       [&](const fs::path& s, const fs::path&) { ASSERT_EQ(::lchown((s / "new" / "kivo.db").c_str(), kOther, kOther), 0); }},
      {"a file writable by all inside",
       [](const fs::path& s, const fs::path&) { fs::permissions(s / "new" / "config.json", fs::perms::all); }},
  };
  for (const Case& c : cases) {
    Root root;
    const fs::path staged = stage_old_over_running(root);
    c.spoil(staged, root.tmp / "elsewhere");
    const auto before = tree(root.path);
    // Records paths and bytes, not owners or modes. For the linked case it reads through the link,
    // so the folder behind it is compared too.
    const auto staged_before = tree(staged);

    // The refusal is reported as "nothing applied" and not as an error; value() would throw on an
    // error.
    EXPECT_FALSE(apply_staged_restore(root.path).value()) << c.what;
    EXPECT_EQ(tree(root.path), before) << c.what;
    EXPECT_EQ(tree(staged), staged_before) << c.what;
    // symlink_status examines the name itself, so a link that was removed would be noticed even if
    // its target still existed.
    EXPECT_TRUE(fs::exists(fs::symlink_status(staged))) << c.what;
  }
}

TEST(Snapshots, ListSortsAndSkipsNonSnapshots) {
  Root root;
  // The snapshots folder does not exist yet, and that counts as an empty list, not as an error.
  EXPECT_TRUE(list_snapshots(root.path).value().empty());
  const fs::path dir = root.path / "snapshots";
  // Of the six names three are listed: the extension must be lower case, and ".kivo" is a bare
  // name without an extension. Each file contains its own name, so its size is known:
  // "2026-01-01T00-00-00.kivo" is 19 + 5 = 24 bytes, the size_bytes in the JSON below.
  for (const char* n : {"2026-01-01T00-00-00.kivo", "2026-03-01T08-05-09.kivo", "pre-restore-2026-02-01T00-00-00.kivo",
                        "x.KIVO", "a.tar.gz", ".kivo"})
    touch(dir / n, n);
  auto list = list_snapshots(root.path).value();
  ASSERT_EQ(list.size(), 3u);
  // The backup of February comes before the snapshot of March: backups are listed ahead of
  // ordinary snapshots whatever their dates, and the latter run from newest to oldest.
  EXPECT_EQ(list[0].filename, "pre-restore-2026-02-01T00-00-00.kivo");
  EXPECT_EQ(list[0].timestamp, "pre-restore-2026-02-01T00-00-00");
  EXPECT_EQ(list[1].filename, "2026-03-01T08-05-09.kivo");
  EXPECT_EQ(list[1].path, (dir / "2026-03-01T08-05-09.kivo").string());
  EXPECT_EQ(list[1].size_bytes, std::string("2026-03-01T08-05-09.kivo").size());
  EXPECT_EQ(list[2].timestamp, "2026-01-01T00-00-00");

  // Compared as text, so the order of the keys matters as well as their values.
  EXPECT_EQ(to_json_text(std::vector<SnapshotInfo>{list[2]}),
            fmt::format("[{{\"path\":\"{}\",\"filename\":\"2026-01-01T00-00-00.kivo\",\"timestamp\":\"2026-01-01T00-00-00\",\"size_bytes\":24}}]",
                        (dir / "2026-01-01T00-00-00.kivo").string()));
  EXPECT_EQ(to_json_text(AutoSnapshotResult{true, 3}), "{\"created\":true,\"pruned\":3}");
}

TEST(Snapshots, DeleteChecks) {
  Root root;
  const fs::path dir = root.path / "snapshots";
  touch(dir / "a.kivo");
  touch(dir / "b.txt");
  touch(dir / "x.KIVO");
  touch(dir / ".kivo");
  touch(root.path / "kivo.db");
  touch(root.path / "outside.kivo");
  fs::create_symlink(root.path / "outside.kivo", dir / "link.kivo");
  struct Case {
    fs::path path;
    std::string error;
  };
  // Being inside the folder is judged on the resolved path: the ".." leads out of it, and
  // link.kivo lies in it but points outside. Names inside the folder then need a real, lower-case
  // .kivo extension.
  const Case cases[] = {
      {dir / "missing.kivo", "Snapshot not found: " + (dir / "missing.kivo").string()},
      {dir / ".." / "kivo.db", "Cannot delete files outside snapshots directory"},
      {root.path / "outside.kivo", "Cannot delete files outside snapshots directory"},
      {dir / "link.kivo", "Cannot delete files outside snapshots directory"},
      {dir / "b.txt", "Can only delete .kivo files"},
      {dir / "x.KIVO", "Can only delete .kivo files"},
      {dir / ".kivo", "Can only delete .kivo files"},
  };
  for (const auto& c : cases) {
    auto r = delete_snapshot(root.path, c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().to_string(), c.error);
  }
  EXPECT_TRUE(fs::exists(root.path / "kivo.db"));
  ASSERT_TRUE(delete_snapshot(root.path, dir / "a.kivo"));
  EXPECT_FALSE(fs::exists(dir / "a.kivo"));
}

TEST(Snapshots, PruneKeepsNewestAndEveryBackup) {
  Root root;
  const fs::path dir = root.path / "snapshots";
  // Days run from 01 to 40, past the end of the month. Ordering goes by the name, and the
  // two-digit padding keeps that order equal to the numeric one.
  for (int i = 0; i < 40; ++i) touch(dir / fmt::format("2026-01-{:02}T00-00-00.kivo", i + 1));
  touch(dir / "pre-restore-2025-01-01T00-00-00.kivo");
  touch(dir / "pre-restore-2026-12-01T00-00-00.kivo");
  touch(dir / "other.KIVO");

  // Backups use up places but are not deleted: 40 snapshots and 2 backups make 42, and getting
  // down to 30 removes the 12 oldest snapshots. Days 40 to 13 remain behind the two backups, which
  // puts day 13 at index 29.
  EXPECT_EQ(prune_snapshots(root.path, 30).value(), 12u);
  auto names = snapshot_names(root.path);
  ASSERT_EQ(names.size(), 30u);
  EXPECT_EQ(names[0], "pre-restore-2026-12-01T00-00-00.kivo");
  EXPECT_EQ(names[1], "pre-restore-2025-01-01T00-00-00.kivo");
  EXPECT_EQ(names[2], "2026-01-40T00-00-00.kivo");
  EXPECT_EQ(names[29], "2026-01-13T00-00-00.kivo");
  EXPECT_EQ(prune_snapshots(root.path, 30).value(), 0u);

  // With no places left the 28 remaining snapshots go and the backups stay. The file with the
  // upper-case extension is neither counted nor removed.
  EXPECT_EQ(prune_snapshots(root.path, 0).value(), 28u);
  EXPECT_EQ(snapshot_names(root.path), (std::vector<std::string>{"pre-restore-2026-12-01T00-00-00.kivo", "pre-restore-2025-01-01T00-00-00.kivo"}));
  EXPECT_TRUE(fs::exists(dir / "other.KIVO"));
}

TEST(Snapshots, AutoSnapshotOncePerDay) {
  Root root;
  touch(root.path / "config.json", "{}");
  // The second argument switches the feature on. When it is off, not even the snapshots folder is
  // created.
  EXPECT_EQ(auto_snapshot(root.path, false, 30).value(), (AutoSnapshotResult{false, 0}));
  EXPECT_FALSE(fs::exists(root.path / "snapshots"));

  EXPECT_EQ(auto_snapshot(root.path, true, 30).value(), (AutoSnapshotResult{true, 0}));
  EXPECT_EQ(snapshot_names(root.path).size(), 1u);
  EXPECT_EQ(auto_snapshot(root.path, true, 30).value(), (AutoSnapshotResult{false, 0}));

  // A backup does not count as the day's snapshot.
  Root other;
  touch(other.path / "snapshots" / ("pre-restore-" + today() + "T00-00-00.kivo"));
  EXPECT_TRUE(auto_snapshot(other.path, true, 30).value().created);
  // With a retention of 0 even the new snapshot is pruned.
  Root zero;
  // This overload takes its settings from the configuration. Pruning runs after creation, hence
  // created is true with 1 pruned and an empty folder at the end. It also shows that an empty root
  // can be snapshotted.
  config::KivoConfig cfg;
  cfg.snapshots.retention_count = 0;
  EXPECT_EQ(auto_snapshot(zero.path, cfg).value(), (AutoSnapshotResult{true, 1}));
  EXPECT_TRUE(snapshot_names(zero.path).empty());
}

TEST(Snapshots, FailedCreationLeavesNoPartialSnapshot) {
  Root root;
  fill_basic(root.path, "a");
  touch(root.path / "kivo.db", std::string(4096, 'z'));  // not a database
  auto r = create_snapshot(root.path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Failed to add kivo.db to snapshot: file is not a database");
  // is_empty would throw for a missing folder, so this shows that the folder was made and the
  // unfinished archive removed from it.
  EXPECT_TRUE(fs::is_empty(root.path / "snapshots"));
}

TEST(Snapshots, LaterStagedRestoreReplacesEarlierOne) {
  Root root;
  make_db(root.path);
  touch(root.path / "config.json", "first");
  const fs::path first = create_snapshot(root.path).value();
  const fs::path kept = root.tmp / "first.kivo";
  // Moved out of the snapshots folder, so the second snapshot, made moments later, cannot meet a
  // file of the same name. It also has the restore read an archive from outside that folder.
  fs::rename(first, kept);
  touch(root.path / "config.json", "second");
  const fs::path second = create_snapshot(root.path).value();
  touch(root.path / "config.json", "running");

  ASSERT_TRUE(stage_restore(root.path, kept));
  // Staging again must discard the first unpacked set. The three texts "first", "second" and
  // "running" tell apart a kept earlier staging, the right result and a restore that was not
  // applied.
  ASSERT_TRUE(stage_restore(root.path, second));
  ASSERT_TRUE(apply_staged_restore(root.path).value());
  EXPECT_EQ(base::read_file(root.path / "config.json").value(), "second");
}

}  // namespace core_content_test

namespace core_content_test {

// A restore out of damage replaces only the parts asked for: the others stay as they are, a kept
// kivo.db with its write-ahead log and what it holds since the snapshot; the backup holds the
// whole data root as it was.
TEST(Snapshots, ARestoreOfSomePartsKeepsTheOthers) {
  // The flags say which parts are expected back in the snapshot's state. The last case passes no
  // parts at all and expects all three, which is the default.
  struct Case {
    RestoreParts parts;
    bool graph_back, db_back, config_back;
  };
  const Case cases[] = {
      {{.graph = true, .database = false, .config = false}, true, false, false},
      {{.graph = false, .database = true, .config = false}, false, true, false},
      {{.graph = true, .database = true, .config = false}, true, true, false},
      {{.graph = false, .database = false, .config = true}, false, false, true},
      {{}, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.parts));
    Root root;
    fill_basic(root.path, "old");
    auto snap = create_snapshot(root.path);
    ASSERT_TRUE(snap);
    // Written after the snapshot: a row in the log of a live database, a new config, a new graph file.
    touch(root.path / "graph" / "added", "new");
    touch(root.path / "config.json", "{\"tag\": \"new\"}");
    // Remains open during the restore, so the added row stays in the log. It is declared after
    // `root` and is therefore closed before the folder is deleted.
    Db live(root.path / "kivo.db");
    live.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; INSERT INTO agents VALUES ('after the snapshot')");
    const bool wal_before = fs::exists(root.path / "kivo.db-wal");

    auto r = restore_snapshot(root.path, *snap, {}, c.parts);
    ASSERT_TRUE(r) << r.error().to_string();
    const auto now = tree(root.path);
    // The graph is replaced as a whole, not merged, so the added file disappears exactly when the
    // graph is restored. data.mdb was not changed after the snapshot and reads the same either
    // way.
    EXPECT_EQ(now.contains("graph/added"), !c.graph_back);
    EXPECT_EQ(now.at("graph/data.mdb"), "graph data old");
    EXPECT_EQ(now.at("config.json"), c.config_back ? "{\"tag\": \"old\"}" : "{\"tag\": \"new\"}");
    // Looked at before the next line opens the database, since that could create a log. A replaced
    // database loses its old log, while a kept one still needs it: the added row is found through
    // it.
    EXPECT_EQ(fs::exists(root.path / "kivo.db-wal"), !c.db_back && wal_before);
    EXPECT_EQ(Db(root.path / "kivo.db").scalar("SELECT count(*) FROM agents WHERE id = 'after the snapshot'"), c.db_back ? 0 : 1);
    EXPECT_EQ(root.beside(), std::vector<std::string>{"root"});
    // The backup is whole whatever was replaced: it restores everything written since.
    const auto names = snapshot_names(root.path);
    ASSERT_TRUE(names[0].starts_with("pre-restore-"));
    std::vector<std::string> expected{"graph/", "graph/added", "graph/data.mdb", "graph/empty/", "graph/sub/", "graph/sub/part", "kivo.db",
                                      "config.json"};
    EXPECT_EQ(entry_names(root.path / "snapshots" / names[0]), expected);
  }
  Root root;
  fill_basic(root.path, "x");
  auto snap = create_snapshot(root.path);
  // Selecting no part is an error, not a restore that succeeds without doing anything.
  auto none = restore_snapshot(root.path, *snap, {}, {.graph = false, .database = false, .config = false});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "Failed to restore snapshot: nothing to restore");
}

// A kivo.db SQLite cannot read: found damaged (and a sound, missing or busy one not), restored from
// a snapshot with its damaged bytes kept in the backup, or set aside whole with its side files.
TEST(Snapshots, ADamagedDatabaseIsRestoredOrSetAside) {
  Root root;
  fill_basic(root.path, "old");
  EXPECT_EQ(database_damage(root.path / "kivo.db"), std::nullopt);
  EXPECT_EQ(database_damage(root.path / "missing.db"), std::nullopt);
  auto snap = create_snapshot(root.path);
  ASSERT_TRUE(snap);
  const std::string not_a_db(8192, 'z');
  // SQLite would open a zero-byte file as a valid empty database, so that case has a message of
  // its own. Each text is searched for within a longer message.
  for (const std::string& bytes : {not_a_db, std::string()}) {
    touch(root.path / "kivo.db", bytes);
    const auto why = database_damage(root.path / "kivo.db");
    ASSERT_TRUE(why);
    EXPECT_NE(why->find(bytes.empty() ? "is empty (0 bytes)" : "file is not a database"), std::string::npos) << *why;
  }
  // The loop ended with the empty file, so the unreadable bytes have to be written again before
  // the restore.
  touch(root.path / "kivo.db", not_a_db);
  touch(root.path / "config.json", "{\"tag\": \"kept\"}");
  auto r = restore_snapshot(root.path, *snap, {}, {.graph = false, .database = true, .config = false});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(database_damage(root.path / "kivo.db"), std::nullopt);
  EXPECT_EQ(*base::read_file(root.path / "config.json"), "{\"tag\": \"kept\"}");
  const auto backup = root.path / "snapshots" / snapshot_names(root.path)[0];
  // create_snapshot refuses a database it cannot read, but the backup made by a restore keeps the
  // damaged bytes unaltered, so they can still be recovered.
  EXPECT_EQ(entry_bytes(backup, "kivo.db"), not_a_db);

  touch(root.path / "kivo.db", not_a_db);
  touch(root.path / "kivo.db-wal", "log");
  auto aside = set_database_aside(root.path);
  ASSERT_TRUE(aside) << aside.error().to_string();
  EXPECT_TRUE(aside->filename().string().starts_with("kivo.db-damaged-"));
  EXPECT_EQ(*base::read_file(*aside), not_a_db);
  // SQLite looks for a log under the database's name plus "-wal". Giving both files the same new
  // stem keeps them together as a pair.
  EXPECT_EQ(*base::read_file(aside->string() + "-wal"), "log");
  EXPECT_FALSE(fs::exists(root.path / "kivo.db"));
  EXPECT_FALSE(fs::exists(root.path / "kivo.db-wal"));
  // The first call moved kivo.db away, so there is nothing left to set aside, and that is reported
  // as an error.
  auto again = set_database_aside(root.path);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().to_string().starts_with("Failed to set kivo.db aside: ")) << again.error().to_string();
}

TEST(Snapshots, VerifyingASnapshotChangesNothing) {
  Root root;
  fill_basic(root.path, "v");
  auto snap = create_snapshot(root.path);
  ASSERT_TRUE(snap);
  const auto before = tree(root.path);
  fs::path seen;
  // The callback gets the folder of the unpacked graph and decides whether it is acceptable. The
  // contents are read inside it, while the unpacked copy is known to exist.
  ASSERT_TRUE(verify_snapshot(root.path, *snap, [&](const fs::path& graph) -> HvExpected<void> {
    seen = graph;
    EXPECT_EQ(*base::read_file(graph / "data.mdb"), "graph data v");
    return {};
  }));
  // Shows that the callback really ran; without this its expectation on data.mdb could be skipped
  // unnoticed.
  EXPECT_FALSE(seen.empty());
  auto refused = verify_snapshot(root.path, *snap, [](const fs::path&) -> HvExpected<void> { return hv_message("broken"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "its graph is refused: broken");
  testing_support::TempDir elsewhere;
  // The first 40 bytes are a gzip stream that breaks off. The file is kept in another folder so
  // that the root's surroundings stay as recorded, and the call without a callback shows that the
  // graph check is optional.
  touch(elsewhere / "cut.kivo", base::read_file(*snap)->substr(0, 40));
  EXPECT_FALSE(verify_snapshot(root.path, elsewhere / "cut.kivo"));
  EXPECT_EQ(tree(root.path), before);
  EXPECT_EQ(root.beside(), std::vector<std::string>{"root"});
  // The backup prefix is dropped, and the dashes of the time part become colons. A name that
  // carries no time gives an empty string, not an error.
  EXPECT_EQ(made_at(SnapshotInfo{.timestamp = "pre-restore-2026-03-01T08-05-09"}), "2026-03-01 08:05:09 UTC");
  EXPECT_EQ(made_at(SnapshotInfo{.timestamp = "mine"}), "");
}

}  // namespace core_content_test
