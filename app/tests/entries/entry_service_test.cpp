/*
 * Checks when EntryService loads, how it merges bursts of change events and which result it
 * publishes. Script plays the core: a test sets the next answer and may hold one load until
 * release(). Loads run off the test's thread, so Script guards its state with a mutex, and the
 * tests process events until a result shows up.
 */
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

#include "Notifications/Notifications.h"
#include "Services/Entries/EntryService.h"
#include "Services/Glue/Qt/GlueEvents.h"
#include "event_wait.hpp"

using kivo::EntryService;
using kivo::GlueService::GlueEntry;

namespace {

template <class Pred>
bool processUntil(Pred pred) {
  // The limit turns a result that never comes into a failed ASSERT instead of a hang.
  return kivo_test::waitFor(pred, 10000);
}

GlueEntry summary(const std::string& id) {
  GlueEntry e;
  e.id = id;
  e.entry_type = "note";
  e.content = id;
  e.created_at = "2025-03-01T10:15:30Z";
  return e;
}

// A scripted core: each load returns the answer set at its start; a held load waits for release.
struct Script {
  // Guards answer, holdNext and released. `calls` is atomic because the tests read it without the
  // lock.
  std::mutex m;
  std::condition_variable cv;
  std::atomic<int> calls{0};
  EntryService::Summaries answer = std::vector<GlueEntry>{};
  bool holdNext = false;
  // Never reset, so a Script can hold back a load only until its first release().
  bool released = false;

  EntryService::Loader loader() {
    return [this]() -> EntryService::Summaries {
      std::unique_lock lock(m);
      ++calls;
      // Copied before the wait, so a held load still returns its old answer after set() has put in
      // a new one.
      EntryService::Summaries mine = answer;
      if (holdNext) {
        // Cleared at once, so the load that follows is not held as well.
        holdNext = false;
        // Waiting gives up the mutex, which lets set() and later loads go on meanwhile.
        cv.wait(lock, [this] { return released; });
      }
      return mine;
    };
  }
  void set(EntryService::Summaries a, bool hold = false) {
    std::lock_guard lock(m);
    answer = std::move(a);
    holdNext = hold;
  }
  void release() {
    std::lock_guard lock(m);
    released = true;
    cv.notify_all();
  }
};

QStringList ids(const EntryService& s) {
  QStringList out;
  for (const auto& e : s.timelineEntries()) out << e.id;
  return out;
}

}  // namespace

TEST(EntryService, LoadsOnCreationAndSkipsBadTimes) {
  Script script;
  auto bad = summary("bad");
  // A space in place of the "T" makes the time invalid, so this entry is skipped without losing
  // its neighbours.
  bad.created_at = "2025-03-01 10:15:30Z";
  script.set(std::vector<GlueEntry>{summary("b"), bad, summary("a")});
  ::testing::internal::CaptureStdout();
  EntryService service(script.loader());
  ASSERT_TRUE(processUntil([&] { return !service.timelineEntries().isEmpty(); }));
  ::testing::internal::GetCapturedStdout();
  // Both entries have the same time, so this is the order the loader gave.
  EXPECT_EQ(ids(service), (QStringList{"b", "a"}));
  EXPECT_EQ(script.calls, 1);
}

TEST(EntryService, BurstOfEventsGivesOneReload) {
  Script script;
  // With an hour to settle, the timer cannot fire during the test; the reload happens only when
  // the timeout is raised by hand.
  EntryService service(script.loader(), std::chrono::hours(1));
  // The first load has to be under way before the answer changes, or it could pick up "new"
  // itself.
  ASSERT_TRUE(processUntil([&] { return script.calls == 1; }));
  script.set(std::vector<GlueEntry>{summary("new")});
  const QString names[] = {kivo::notification::kivoEntryCreated, kivo::notification::kivoEntryUpdated,
                           kivo::notification::kivoEntryDeleted};
  for (int i = 0; i < 20; ++i) kivo::NotificationCenter::defaultCenter()->post(names[i % 3]);
  QCoreApplication::processEvents();
  EXPECT_EQ(script.calls, 1);
  auto* coalesce = service.findChild<QTimer*>();
  ASSERT_TRUE(coalesce && coalesce->isActive());
  QMetaObject::invokeMethod(coalesce, "timeout");  // the burst has settled
  ASSERT_TRUE(processUntil([&] { return ids(service) == QStringList{"new"}; }));
  // One load at creation and one for all twenty events.
  EXPECT_EQ(script.calls, 2);
}

TEST(EntryService, OvertakenLoadNeverPublishesAndFailureKeepsList) {
  Script script;
  script.set(std::vector<GlueEntry>{summary("old")}, /*hold=*/true);
  EntryService service(script.loader());
  // The count rises under the lock that set() also needs, and the load gives that lock up only by
  // waiting, so it already holds "old" when the answer changes.
  ASSERT_TRUE(processUntil([&] { return script.calls == 1; }));
  script.set(std::vector<GlueEntry>{summary("newest")});
  service.loadEntries();
  ASSERT_TRUE(processUntil([&] { return ids(service) == QStringList{"newest"}; }));
  int changes = 0;
  QObject::connect(&service, &EntryService::timelineEntriesChanged, [&] { ++changes; });
  script.release();
  // Nothing visible can be waited for when no change is expected. The pool is drained and the
  // events handled instead, so a late result would have had its chance to be published.
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(ids(service), QStringList{"newest"});
  EXPECT_EQ(changes, 0);

  kivo::GlueService::Failure failure;
  failure.error = "core down";
  script.set(std::unexpected(failure));
  ::testing::internal::CaptureStdout();
  service.loadEntries();
  // The third call, after the held load and the one that overtook it.
  ASSERT_TRUE(processUntil([&] { return script.calls == 3; }));
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[EntryService] Failed to load entries: core down\n");
  EXPECT_EQ(ids(service), QStringList{"newest"});
  // A failed load only prints its message: the list stays and no change is signalled.
  EXPECT_EQ(changes, 0);
}
