// A start that the core refuses because its graph store is damaged, as a person meets it: the
// alert offers the latest snapshot and setting the damaged graph aside, and each way out relaunches
// into a working app with the current data kept.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app_session.hpp"
#include "base/fs.hpp"
#include "testing/wait.hpp"

namespace {

using namespace app_e2e;
namespace fs = std::filesystem;

std::vector<std::string> alertButtons(AppSession& app) {
  std::vector<std::string> out;
  const Json answer = app.request({{"op", "buttons"}});
  for (const auto& b : answer.value("buttons", Json::array())) out.push_back(b.get<std::string>());
  return out;
}

bool shows(AppSession& app, const std::string& button) {
  return testing_support::eventually([&] {
    const auto all = alertButtons(app);
    return std::ranges::find(all, button) != all.end();
  }, 60s);
}

std::string alertText(AppSession& app) {
  std::string out;
  for (const auto& t : app.request({{"op", "buttons"}}).value("alerts", Json::array())) out += t.get<std::string>();
  return out;
}

// A row of a table of its own in kivo.db, written while the app is down.
void writeRow(const fs::path& db, const std::string& value) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  const std::string sql = "CREATE TABLE IF NOT EXISTS written_later(v TEXT); INSERT INTO written_later VALUES ('" + value + "')";
  EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
  sqlite3_close(h);
}

int rowsWritten(const fs::path& db, const std::string& value) {
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return -1;
  sqlite3_stmt* st = nullptr;
  int n = -1;
  if (sqlite3_prepare_v2(h, "SELECT count(*) FROM written_later WHERE v = ?", -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, value.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int(st, 0);
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  return n;
}

int entriesStartingWith(const fs::path& dir, const std::string& prefix) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) n += e.path().filename().string().starts_with(prefix);
  return n;
}

TEST(StartRecovery, ADamagedGraphStoreIsRestoredFromTheLatestSnapshotOrSetAside) {
  // The instance the app relaunches is reparented to this process, which ends it with the session.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  AppSession app;
  const auto failed = app.start();
  ASSERT_FALSE(failed) << *failed;
  const auto [status, made] = app.cli("POST", "/system/snapshots");
  ASSERT_EQ(status, 200) << made.dump();
  const fs::path store = app.dataRoot() / "graph" / "data.mdb";
  const auto damage = [&] { fs::resize_file(store, fs::file_size(store) / 2); };
  const std::vector<std::string> ways{"Restore the latest snapshot", "Set the damaged graph aside and start with an empty one",
                                      "Retry", "Quit"};

  // Damaged while the app was down, after a row went into kivo.db: the alert offers both ways out,
  // beside Retry and Quit, and says the restore replaces the graph alone.
  const fs::path db = app.dataRoot() / "kivo.db";
  const auto refused = app.restart(false, [&] {
    writeRow(db, "after the snapshot");
    damage();
  });
  ASSERT_FALSE(refused) << *refused;
  ASSERT_TRUE(shows(app, ways[0])) << app.log();
  EXPECT_EQ(alertButtons(app), ways);
  std::string snapshotName;
  for (const auto& e : fs::directory_iterator(app.dataRoot() / "snapshots"))
    snapshotName = std::max(snapshotName, e.path().filename().string());
  const std::string text = alertText(app);
  EXPECT_NE(text.find("Restoring the snapshot " + snapshotName + " (made "), std::string::npos) << text;
  EXPECT_NE(text.find("replaces the graph with the snapshot's."), std::string::npos) << text;
  EXPECT_NE(text.find("kivo.db and config.json are kept as they are"), std::string::npos) << text;
  ASSERT_EQ(app.request({{"op", "press"}, {"text", ways[0]}}).value("ok", false), true);
  // The snapshot's graph is in place after the relaunch, the row written since is still in kivo.db,
  // and the damaged graph kept as a pre-restore snapshot.
  const auto restored = app.followRelaunch();
  ASSERT_FALSE(restored) << *restored;
  EXPECT_EQ(rowsWritten(db, "after the snapshot"), 1);
  EXPECT_EQ(entriesStartingWith(app.dataRoot() / "snapshots", "pre-restore-"), 1);
  EXPECT_EQ(entriesStartingWith(app.dataRoot(), "graph-damaged-"), 0);

  // Again, now set aside: the damaged graph is kept whole in its own folder, and an empty one opens.
  std::string damaged;
  const auto again = app.restart(false, [&] {
    damage();
    damaged = *base::read_file(store);
  });
  ASSERT_FALSE(again) << *again;
  ASSERT_TRUE(shows(app, ways[1])) << app.log();
  ASSERT_EQ(app.request({{"op", "press"}, {"text", ways[1]}}).value("ok", false), true);
  const auto aside = app.followRelaunch();
  ASSERT_FALSE(aside) << *aside;
  int kept = 0;
  for (const auto& e : fs::directory_iterator(app.dataRoot())) {
    if (!e.path().filename().string().starts_with("graph-damaged-")) continue;
    ++kept;
    EXPECT_EQ(*base::read_file(e.path() / "data.mdb"), damaged);
  }
  EXPECT_EQ(kept, 1);
}

}  // namespace

namespace {

// A kivo.db that is no database, found at the next start: the alert offers the snapshot's kivo.db
// (the graph and config.json kept) and setting the damaged file aside; the restore relaunches into
// a working app with the database of the snapshot.
// A start on a data root that another process's core holds (the host, say): the alert names that
// process and offers no way out that would change the data root under it (no restore, nothing set
// aside), only Retry and Quit; Retry once it has let go starts the app on the data root as it was.
TEST(StartRecovery, ADataRootHeldByAnotherCoreNamesItsProcessAndOffersOnlyRetry) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  AppSession app;
  const auto failed = app.start();
  ASSERT_FALSE(failed) << *failed;
  const auto [status, made] = app.cli("POST", "/system/snapshots");
  ASSERT_EQ(status, 200) << made.dump();
  // This process holds the data root as a core does.
  base::UniqueFd held;
  const auto refused = app.restart(false, [&] {
    held.reset(::open((app.dataRoot() / "core.lock").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    const std::string pid = std::to_string(::getpid());
    ASSERT_EQ(::ftruncate(held.get(), 0), 0);
    ASSERT_EQ(::pwrite(held.get(), pid.data(), pid.size(), 0), static_cast<ssize_t>(pid.size()));
  });
  ASSERT_FALSE(refused) << *refused;
  ASSERT_TRUE(shows(app, "Retry")) << app.log();
  EXPECT_EQ(alertButtons(app), (std::vector<std::string>{"Retry", "Quit"}));
  const std::string text = alertText(app);
  EXPECT_NE(text.find(fmt::format("The data root {} is in use by process {} (", app.dataRoot().string(), ::getpid())), std::string::npos) << text;
  EXPECT_EQ(entriesStartingWith(app.dataRoot() / "snapshots", "pre-restore-"), 0);
  held.reset();
  ASSERT_EQ(app.request({{"op", "press"}, {"text", "Retry"}}).value("ok", false), true);
  const auto started = app.followRelaunch();
  ASSERT_FALSE(started) << *started;
  EXPECT_EQ(entriesStartingWith(app.dataRoot(), "graph-damaged-"), 0);
}

TEST(StartRecovery, ADamagedDatabaseIsRestoredFromTheLatestSnapshotOrSetAside) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  AppSession app;
  const auto failed = app.start();
  ASSERT_FALSE(failed) << *failed;
  const fs::path db = app.dataRoot() / "kivo.db";
  const auto before = app.restart(true, [&] { writeRow(db, "in the snapshot"); });
  ASSERT_FALSE(before) << *before;
  const auto [status, made] = app.cli("POST", "/system/snapshots");
  ASSERT_EQ(status, 200) << made.dump();
  const std::string notADatabase(16384, 'z');
  const auto damage = [&] {
    ASSERT_TRUE(base::write_file_atomic(db, notADatabase));
    for (const char* side : {"-wal", "-shm"}) fs::remove(db.string() + side);
  };
  const std::vector<std::string> ways{"Restore the latest snapshot", "Set the damaged kivo.db aside and start with an empty one",
                                      "Retry", "Quit"};

  const auto refused = app.restart(false, damage);
  ASSERT_FALSE(refused) << *refused;
  ASSERT_TRUE(shows(app, ways[0])) << app.log();
  EXPECT_EQ(alertButtons(app), ways);
  const std::string text = alertText(app);
  EXPECT_NE(text.find("replaces kivo.db with the snapshot's."), std::string::npos) << text;
  EXPECT_NE(text.find("the graph and config.json are kept as they are"), std::string::npos) << text;
  ASSERT_EQ(app.request({{"op", "press"}, {"text", ways[0]}}).value("ok", false), true);
  const auto restored = app.followRelaunch();
  ASSERT_FALSE(restored) << *restored;
  EXPECT_EQ(rowsWritten(db, "in the snapshot"), 1);
  EXPECT_EQ(entriesStartingWith(app.dataRoot() / "snapshots", "pre-restore-"), 1);

  // Again, now set aside: the damaged file is kept whole beside the data, and an empty one opens.
  const auto again = app.restart(false, damage);
  ASSERT_FALSE(again) << *again;
  ASSERT_TRUE(shows(app, ways[1])) << app.log();
  ASSERT_EQ(app.request({{"op", "press"}, {"text", ways[1]}}).value("ok", false), true);
  const auto aside = app.followRelaunch();
  ASSERT_FALSE(aside) << *aside;
  int kept = 0;
  for (const auto& e : fs::directory_iterator(app.dataRoot())) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with("kivo.db-damaged-") || name.ends_with("-wal") || name.ends_with("-shm")) continue;
    ++kept;
    EXPECT_EQ(*base::read_file(e.path()), notADatabase);
  }
  EXPECT_EQ(kept, 1);
}

}  // namespace
