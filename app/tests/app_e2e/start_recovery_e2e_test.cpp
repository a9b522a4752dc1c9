// A start that the core refuses because its graph store is damaged, as a person meets it: the
// alert offers the latest snapshot and setting the damaged graph aside, and each way out relaunches
// into a working app with the current data kept.
#include <gtest/gtest.h>
#include <sys/prctl.h>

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

  // Damaged while the app was down: the alert offers both ways out, beside Retry and Quit.
  const auto refused = app.restart(false, damage);
  ASSERT_FALSE(refused) << *refused;
  ASSERT_TRUE(shows(app, ways[0])) << app.log();
  EXPECT_EQ(alertButtons(app), ways);
  ASSERT_EQ(app.request({{"op", "press"}, {"text", ways[0]}}).value("ok", false), true);
  // The snapshot is in place after the relaunch, and the damaged data kept as a pre-restore snapshot.
  const auto restored = app.followRelaunch();
  ASSERT_FALSE(restored) << *restored;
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
