// The view state over real folders: the watch and its quarter-second reload, search, deletes and
// the status line, with the timers replaced by a scripted scheduler (nothing here waits for time).
#include <gtest/gtest.h>

#include <unistd.h>

#include <QFile>
#include <atomic>
#include <future>
#include <memory>
#include <vector>

#include "Widgets/Roster/Prompts/LibraryState.h"
#include "Widgets/Roster/Prompts/PromptFiles.h"
#include "event_wait.hpp"
#include "library_support.hpp"
#include "testing/other_user.hpp"

namespace {

using namespace kivo;
using kivo_test::waitFor;
using library_test::TempRoots;
using library_test::write;

// Records every scheduled work; the test runs it.
struct ScriptedTimers {
  struct Item {
    int ms;
    std::function<void()> work;
    bool cancelled = false;
  };
  std::vector<std::shared_ptr<Item>> items;

  library::Scheduler scheduler() {
    return [this](int ms, std::function<void()> work) -> library::Cancel {
      auto item = std::make_shared<Item>(Item{ms, std::move(work)});
      items.push_back(item);
      return [item] { item->cancelled = true; };
    };
  }
  std::vector<std::shared_ptr<Item>> pending(int ms) const {
    std::vector<std::shared_ptr<Item>> out;
    for (const auto& item : items)
      if (item->ms == ms && !item->cancelled && item->work) out.push_back(item);
    return out;
  }
  // Runs the one pending work of `ms`.
  void fire(int ms) {
    auto due = pending(ms);
    ASSERT_EQ(due.size(), 1u);
    auto work = std::exchange(due[0]->work, nullptr);
    work();
  }
};

library::LibraryKind promptKind() {
  return {"prompts", prompts::promptsFolder, prompts::scanPrompts,
          [](const QString& root) { return prompts::availableImportSources(root, prompts::knownImportSources()); }};
}

// Lets late file-system events arrive (a settle, not a timing check).
void settle() { waitFor([] { return false; }, 150); }

class LibraryStateTest : public ::testing::Test {
 protected:
  void SetUp() override { state.setScheduler(timers.scheduler()); }
  void loadNow() {
    const int before = state.loadsApplied();
    state.load();
    ASSERT_TRUE(waitFor([&] { return state.loadsApplied() > before; }));
  }
  void reloadAfterEvent() {
    const int before = state.loadsApplied();
    ASSERT_TRUE(waitFor([&] { return !timers.pending(250).empty(); }));
    settle();
    timers.fire(250);
    ASSERT_TRUE(waitFor([&] { return state.loadsApplied() > before; }));
  }
  QStringList names() const {
    QStringList out;
    for (const auto& e : state.visibleEntries()) out << e.name;
    return out;
  }

  TempRoots roots;
  ScriptedTimers timers;
  library::LibraryState state{promptKind(), nullptr};
};

TEST_F(LibraryStateTest, OneReloadAQuarterSecondAfterABurst) {
  QDir().mkpath(roots.prompts());
  state.appear();
  ASSERT_TRUE(waitFor([&] { return state.loadsApplied() == 1; }));
  EXPECT_EQ(state.monitor().watchedPath(), roots.prompts());
  EXPECT_TRUE(timers.pending(250).empty());
  for (int i = 0; i < 20; ++i) write(roots.prompts() + QString("/p%1.md").arg(i, 2, 10, QChar('0')), "text");
  reloadAfterEvent();
  EXPECT_EQ(state.loadsApplied(), 2);
  EXPECT_EQ(state.count(), 20);
  EXPECT_EQ(timers.pending(250).size(), 0u);
  // The same folder again changes nothing, not even a pending reload.
  state.windowActivated();
  state.monitor().configure(roots.prompts());
  EXPECT_EQ(timers.pending(250).size(), 1u);
}

TEST_F(LibraryStateTest, WatchFollowsThePromptsFolder) {
  state.appear();
  ASSERT_TRUE(waitFor([&] { return state.loadsApplied() == 1; }));
  EXPECT_EQ(state.monitor().watchedPath(), roots.root());
  QDir().mkpath(roots.prompts());
  reloadAfterEvent();
  EXPECT_EQ(state.monitor().watchedPath(), roots.prompts());

  // Replaced at the same path: the new folder is watched, so its files show.
  QDir(roots.prompts()).removeRecursively();
  QDir().mkpath(roots.prompts());
  reloadAfterEvent();
  write(roots.prompts() + "/new.md", "in the new folder");
  reloadAfterEvent();
  EXPECT_EQ(names(), QStringList({"new"}));

  QDir(roots.prompts()).removeRecursively();
  reloadAfterEvent();
  EXPECT_EQ(state.monitor().watchedPath(), roots.root());
  EXPECT_EQ(state.count(), 0);

  // Leaving cancels the pending reload and the watch.
  QDir().mkpath(roots.prompts());
  ASSERT_TRUE(waitFor([&] { return !timers.pending(250).empty(); }));
  state.disappear();
  EXPECT_TRUE(timers.pending(250).empty());
  EXPECT_EQ(state.monitor().watchedPath(), std::nullopt);
}

TEST_F(LibraryStateTest, NothingToWatchWithoutADataRoot) {
  QDir(roots.root()).removeRecursively();
  loadNow();
  EXPECT_EQ(state.monitor().watchedPath(), std::nullopt);
  EXPECT_EQ(state.emptyStateText(), "No prompts yet.");
}

TEST_F(LibraryStateTest, OnlyTheNewestScanIsApplied) {
  write(roots.prompts() + "/a.md", "a");
  state.load();
  state.load();
  ASSERT_TRUE(waitFor([&] { return state.loadsApplied() == 1; }));
  settle();
  EXPECT_EQ(state.loadsApplied(), 1);
}

TEST_F(LibraryStateTest, Search) {
  write(roots.prompts() + "/code.md", "---\nname: Code review\ndescription: Checks diffs\n---\n");
  write(roots.prompts() + "/plan.md", "---\nname: Daily plan\ndescription: Morning Review of tasks\n---\n");
  write(roots.prompts() + "/secret-id.md", "---\nname: Résumé\ndescription: CV\n---\n");
  loadNow();
  const struct {
    QString search;
    QStringList shown;
  } cases[] = {
      {"", {"Code review", "Daily plan", "Résumé"}},
      {"   ", {"Code review", "Daily plan", "Résumé"}},
      {"REVIEW", {"Code review", "Daily plan"}},
      {" diffs ", {"Code review"}},
      {"RÉSUMÉ", {"Résumé"}},
      {"resume", {}},
      {"secret", {}},
  };
  for (const auto& c : cases) {
    state.setSearchText(c.search);
    EXPECT_EQ(names(), c.shown) << c.search.toStdString();
    EXPECT_EQ(state.count(), 3);
  }
  state.setSearchText(" zzz ");
  EXPECT_EQ(state.emptyStateText(), "No prompts match \" zzz \".");
}

TEST_F(LibraryStateTest, DeleteOutcomes) {
  write(roots.prompts() + "/a.md", "---\nname: Alpha\n---\n");
  write(roots.prompts() + "/b.md", "---\nname: Beta\n---\n");
  loadNow();
  const int before = state.loadsApplied();
  state.deleteEntry("a.md");
  ASSERT_TRUE(waitFor([&] { return state.loadsApplied() > before; }));
  EXPECT_EQ(state.statusMessage(), "Deleted Alpha.");
  EXPECT_EQ(names(), QStringList({"Beta"}));
  QFile::remove(roots.prompts() + "/b.md");
  state.deleteEntry("b.md");
  ASSERT_TRUE(waitFor([&] { return state.statusMessage() == "Beta was already removed."; }));
  ASSERT_TRUE(waitFor([&] { return state.count() == 0; }));
  // An id is a name in the folder, never a path out of it.
  write(roots.root() + "/keep.md", "x");
  state.deleteEntry("../keep.md");
  settle();
  EXPECT_TRUE(QFile::exists(roots.root() + "/keep.md"));
}

// The superuser removes files from read-only folders, so under root the case runs again as an
// ordinary user.
TEST_F(LibraryStateTest, DeleteInAReadOnlyFolderFails) {
  if (::geteuid() == 0) {
    const auto status = testing_support::rerun_as_user(testing_support::kOtherUid, "LibraryStateTest.DeleteInAReadOnlyFolderFails");
    EXPECT_TRUE(status.success()) << status.to_string();
    return;
  }
  write(roots.prompts() + "/a.md", "---\nname: Alpha\n---\n");
  loadNow();
  QFile::setPermissions(roots.prompts(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  state.deleteEntry("a.md");
  ASSERT_TRUE(waitFor([&] { return !state.statusMessage().isEmpty(); }));
  QFile::setPermissions(roots.prompts(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  EXPECT_EQ(state.statusMessage(), "Failed to delete Alpha.");
}

TEST_F(LibraryStateTest, StatusLineClearsFiveSecondsAfterItsLastChange) {
  state.setStatusMessage(QString("first"));
  ASSERT_EQ(timers.pending(5000).size(), 1u);
  const auto first = timers.pending(5000)[0];
  state.setStatusMessage(QString("second"));
  EXPECT_TRUE(first->cancelled);
  ASSERT_EQ(timers.pending(5000).size(), 1u);
  state.setStatusMessage(QString("second"));  // no change: no restart
  EXPECT_EQ(timers.items.size(), 2u);
  timers.fire(5000);
  EXPECT_EQ(state.statusMessage(), "");
  state.setStatusMessage(QString("third"));
  state.setStatusMessage(std::nullopt);
  EXPECT_TRUE(timers.pending(5000).empty());
}

}  // namespace

namespace {

// A state that goes while its scan still runs (the section left mid-scan) goes at once: the scan
// ends on its own and its result is dropped.
TEST(LibraryStateLifetime, GoingNeverWaitsForARunningScan) {
  auto started = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  library::LibraryKind slow{"prompts", prompts::promptsFolder,
                            [started, released, finished](const QString&) {
                              started->set_value();
                              released.wait();
                              finished->store(true);
                              return library::ScanResult{};
                            },
                            [](const QString&) { return QList<library::ImportSource>{}; }};
  auto state = std::make_unique<library::LibraryState>(slow, nullptr);
  state->load();
  started->get_future().wait();
  state.reset();  // would wait here for ever while the scan waits for the release below
  EXPECT_FALSE(finished->load());
  release->set_value();
  EXPECT_TRUE(waitFor([&] { return finished->load(); }));
  QCoreApplication::processEvents();  // the dropped result finds no state and does nothing
}

}  // namespace
