// The party settings section: default format, archived list, selection, titles and dates, and a
// restore or delete on a worker thread.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>
#include <mutex>

#include "Attic/Sections/PartyArchiveModel.h"
#include "event_wait.hpp"
#include "store_support.hpp"

// The party store's helpers are named in this folder's own namespace: in the anonymous one they
// would hide other folders' helpers of the same name (agent, StoreTest) from the files batched after.
namespace party_window_test {
namespace {

using namespace kivo;
using party_store_test::conversation;
using party_store_test::format;

struct Fake {
  std::vector<GlueService::Conversation> archived;
  std::map<std::string, int64_t> childCounts;
  std::vector<GlueService::Format> formats;
  QString stored = "forum";
  int storedWrites = 0;
  std::mutex mutex;
  std::vector<std::string> restored, removed;
  std::vector<bool> onGuiThread;
  int partyRefreshes = 0;
  QThreadPool pool;

  PartyArchiveServices services() {
    return {
        .archived = [this](uint32_t limit) {
          // Pins the limit the model passes whenever it reads the archived list.
          EXPECT_EQ(limit, 100u);
          return archived;
        },
        .childMessageCount = [this](const std::string& id) { return childCounts.contains(id) ? childCounts[id] : -1; },
        .restore = [this](const std::string& id) { return record(restored, id); },
        .remove = [this](const std::string& id) { return record(removed, id); },
        .runInBackground = [this](std::function<void()> work) { pool.start(std::move(work)); },
        .formats = [this] { return formats; },
        .defaultFormatId = [this] { return stored; },
        .setDefaultFormatId = [this](const QString& id) {
          stored = id;
          // Counted apart from the value, so a test can tell an untouched setting from one
          // rewritten with the same id.
          ++storedWrites;
        },
        .partyChanged = [this] { ++partyRefreshes; },
    };
  }
  // Shared by restore and remove, which run on pool threads, hence the lock. It notes the calling
  // thread and takes the conversation out of the archived list, so the model's next read no longer
  // finds it.
  bool record(std::vector<std::string>& list, const std::string& id) {
    std::lock_guard lock(mutex);
    list.push_back(id);
    onGuiThread.push_back(QThread::currentThread() == qApp->thread());
    std::erase_if(archived, [&](const auto& c) { return c.id == id; });
    // The id "bad" reports failure, but only after it has been recorded and erased like the
    // others.
    return id != "bad";
  }
};

TEST(PartyArchiveModel, SelectionFollowsTheListAndTheCountsNotTheMembers) {
  Fake fake;
  fake.archived = {conversation("c1"), conversation("c2"), conversation("c3")};
  // c3 has no entry, so the fake answers -1 for it just as it does for c2; the model shows both as
  // 0.
  fake.childCounts = {{"c1", 4}, {"c2", -1}};
  PartyArchiveModel model(fake.services());
  model.refresh();
  EXPECT_EQ(model.childMessageCount("c1"), 4);
  EXPECT_EQ(model.childMessageCount("c2"), 0);  // the core could not count
  EXPECT_EQ(model.childMessageCount("c3"), 0);

  model.toggleSelectAll();
  EXPECT_TRUE(model.allSelected());
  model.toggleSelectAll();
  EXPECT_EQ(model.selectedCount(), 0);
  model.toggleSelection("c1");
  model.toggleSelection("c3");
  // The second toggle of c1 undoes the first, which leaves c3 alone.
  model.toggleSelection("c1");
  EXPECT_EQ(model.selection(), QSet<QString>{"c3"});

  // Restored elsewhere: the refresh drops its id from the selection.
  model.toggleSelection("c2");
  fake.archived = {conversation("c1"), conversation("c2")};
  model.refresh();
  EXPECT_EQ(model.selection(), QSet<QString>{"c2"});
  // Selecting the rows one by one reaches the same state as toggleSelectAll.
  model.toggleSelection("c1");
  EXPECT_TRUE(model.allSelected());

  fake.archived.clear();
  model.refresh();
  EXPECT_FALSE(model.allSelected());  // an empty list is never all selected
}

TEST(PartyArchiveModel, TheStoredFormatIsKeptReplacedOrLeftAlone) {
  struct Row {
    std::vector<GlueService::Format> formats;
    QString stored, selected, storedAfter;
    int writes;
  };
  // A stored id that is on offer is kept without a write. An unknown one gives way to the first
  // format offered, here "debate", and is saved once. With no formats at all the selection is
  // empty and the stored "gone" survives.
  const Row rows[] = {
      {{format("debate"), format("forum")}, "forum", "forum", "forum", 0},
      {{format("debate"), format("forum")}, "gone", "debate", "debate", 1},
      {{}, "gone", "", "gone", 0},
  };
  for (const Row& r : rows) {
    Fake fake;
    fake.formats = r.formats;
    fake.stored = r.stored;
    PartyArchiveModel model(fake.services());
    model.loadFormats();
    EXPECT_EQ(model.selectedFormatId(), r.selected);
    EXPECT_EQ(fake.stored, r.storedAfter);
    EXPECT_EQ(fake.storedWrites, r.writes);
  }
  Fake fake;
  fake.formats = {format("debate"), format("forum")};
  PartyArchiveModel model(fake.services());
  model.loadFormats();
  // An id that is not on offer is ignored: neither the selection nor the setting changes.
  model.chooseFormat("nope");
  EXPECT_EQ(fake.storedWrites, 0);
  model.chooseFormat("debate");
  EXPECT_EQ(model.selectedFormatId(), "debate");
  EXPECT_EQ(fake.stored, "debate");
}

TEST(PartyArchiveModel, TitlesAndDatesInUsEnglish) {
  const QLocale us(QLocale::English, QLocale::UnitedStates);
  const QTimeZone utc = QTimeZone::utc();
  // Only displayTitle takes this time; it stands in when the creation date cannot be parsed, as in
  // the "yesterday" row.
  const QDateTime now(QDate(2026, 3, 1), QTime(8, 5), QTimeZone::utc());
  struct Row {
    std::optional<std::string> title;
    std::string created;
    QString title_, created_;
  };
  const Row rows[] = {
      {"  Plans \n", "2026-01-05T15:07:00Z", "Plans", "1/5/26, 3:07\u202fPM"},
      {"   ", "2026-01-05T15:07:00.250Z", "Jan 5, 2026 at 3:07\u202fPM", "1/5/26, 3:07\u202fPM"},
      {std::nullopt, "2026-01-05T17:07:00+02:00", "Jan 5, 2026 at 3:07\u202fPM", "1/5/26, 3:07\u202fPM"},
      {std::nullopt, "yesterday", "Mar 1, 2026 at 8:05\u202fAM", "yesterday"},
  };
  for (const Row& r : rows) {
    auto c = conversation("c1", r.title);
    c.created_at = r.created;
    EXPECT_EQ(party_archive::displayTitle(c, now, us, utc), r.title_) << r.created;
    EXPECT_EQ(party_archive::createdDateText(c, us, utc), r.created_) << r.created;
  }
}

TEST(PartyArchiveModel, RestoreRunsOnAWorkerThenReloadsThePartyOnTheGuiThread) {
  Fake fake;
  fake.archived = {conversation("c1"), conversation("bad"), conversation("c3")};
  PartyArchiveModel model(fake.services());
  model.refresh();
  model.restoreSelected();  // nothing selected: nothing happens
  EXPECT_FALSE(model.isApplyingChanges());

  model.toggleSelection("c1");
  model.toggleSelection("bad");
  model.restoreSelected();
  EXPECT_TRUE(model.isApplyingChanges());
  model.toggleSelection("c3");  // ignored while the restore runs
  model.toggleSelectAll();
  EXPECT_EQ(model.selectedCount(), 2);

  // Attached after the restore has started, so the test relies on changesApplied not being emitted
  // until waitFor lets the GUI thread process events.
  QSignalSpy applied(&model, &PartyArchiveModel::changesApplied);
  ASSERT_TRUE(kivo_test::waitFor([&] { return applied.size() == 1; }));
  // Lets the workers finish before the fake's lists are read here without the lock.
  fake.pool.waitForDone();
  std::vector<std::string> restored = fake.restored;
  // The selection is a QSet, which has no fixed order, so the ids are sorted before comparing.
  std::ranges::sort(restored);
  EXPECT_EQ(restored, (std::vector<std::string>{"bad", "c1"}));  // a failure does not stop the others
  EXPECT_EQ(fake.onGuiThread, (std::vector<bool>{false, false}));
  EXPECT_FALSE(model.isApplyingChanges());
  EXPECT_EQ(model.selectedCount(), 0);
  // The fake erased both c1 and "bad", so c3 is the one left.
  EXPECT_EQ(model.conversations().size(), 1u);  // re-read
  // One party refresh for the whole batch of two, not one for each id.
  EXPECT_EQ(fake.partyRefreshes, 1);

  model.toggleSelection("c3");
  model.deleteSelected();
  // The spy keeps the signal from the restore, so the delete brings the count to 2.
  ASSERT_TRUE(kivo_test::waitFor([&] { return applied.size() == 2; }));
  EXPECT_EQ(fake.removed, std::vector<std::string>{"c3"});
  EXPECT_TRUE(model.conversations().empty());
  EXPECT_EQ(fake.partyRefreshes, 2);
}

}  // namespace
}  // namespace party_window_test
