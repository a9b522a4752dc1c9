/*
 * Tests how the graph store loads its data on a worker, publishes it on the GUI thread and keeps a
 * picture of the minimap on disk. Scripted reads replace the real service: they count their calls
 * and can be held, which makes overlaps between events and reads repeatable. Results arrive
 * through the event loop, so a test has to run events before it looks at loaded data. Each fixture
 * test has its own directory, and reopening a store on the same path shows what was really saved.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "Attic/UserDefaults.h"
#include "Notifications/Notifications.h"
#include "Services/Glue/Qt/GlueEvents.h"
#include "Stores/GraphStore.h"

using kivo::GraphStore;
namespace gs = kivo::GlueService;

namespace {

// Runs the GUI thread's events until `done` holds (a hang fails through ctest's timeout).
template <class F>
void runEventsUntil(F done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
}

// The number of nodes marks which read produced the data, so a test can tell results apart by
// nodeCount alone.
gs::LifeMapData graphWithNodes(int count) {
  gs::LifeMapData data;
  for (int i = 0; i < count; ++i) data.nodes.emplace_back(gs::EntityNodePayload{.id = "n" + std::to_string(i)});
  return data;
}

// Reads that count their calls; a read can be held until released. The n-th read returns n nodes.
struct ScriptedReads {
  // Guards the held flag, which the test thread sets and the worker waits on. The counters are
  // atomic because both threads use them without this lock.
  std::mutex mutex;
  std::condition_variable cv;
  bool held = false;
  std::atomic<int> graphReads{0};
  std::atomic<int> leverageReads{0};
  std::atomic<uint32_t> lastLimit{0};
  std::vector<gs::LeverageItem> leverage;

  // The functions capture this object, so it must outlive the store that calls them. The tests
  // declare it before the store for that reason.
  GraphStore::Reads reads() {
    return {[this]() -> std::optional<gs::LifeMapData> {
              // Counts before waiting, so a held read already shows in the counter and its node
              // count is fixed by the order in which reads start.
              const int n = ++graphReads;
              std::unique_lock lock(mutex);
              // The condition is checked under the lock, so a release that comes before the wait
              // is not missed and a spurious wake-up does not let the read through.
              cv.wait(lock, [this] { return !held; });
              return graphWithNodes(n);
            },
            [this](uint32_t limit) {
              ++leverageReads;
              lastLimit = limit;
              return leverage;
            }};
  }
  void hold() { std::lock_guard lock(mutex); held = true; }
  // The inner block gives up the lock before the notification, so the woken worker can take it
  // right away.
  void release() {
    { std::lock_guard lock(mutex); held = false; }
    cv.notify_all();
  }
};

class GraphStoreTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString path() const { return dir.filePath("kivo.json"); }
};

// PNG is lossless, so a test can compare the restored pixels exactly.
QByteArray pngOf(QColor color, QSize size) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TEST_F(GraphStoreTest, RestoresTheCachedMinimap) {
  struct Case {
    const char* name;
    std::optional<QVariant> stored;
    bool hasImage;
  } cases[] = {
      {"png", QString::fromLatin1(pngOf(Qt::red, {6, 4}).toBase64()), true},
      {"garbage", QStringLiteral("bm90IGFuIGltYWdl"), false},
      {"number", 42, false},
      {"absent", std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The cases share one path. Without this the absent case would find the value of the case
    // before it.
    QFile::remove(path());
    if (c.stored) {
      auto defaults = kivo::openUserDefaults(path());
      defaults->setValue(kivo::kMinimapSnapshotCacheKey, *c.stored);
      // Writes the value to disk before the store opens the same file.
      defaults->sync();
    }
    ScriptedReads scripted;
    GraphStore store(scripted.reads(), path());
    EXPECT_EQ(store.hasMinimapSnapshot(), c.hasImage) << c.name;
    if (c.hasImage) {
      EXPECT_EQ(store.minimapSnapshot().size(), QSize(6, 4));
      EXPECT_EQ(store.minimapSnapshot().pixelColor(0, 0), QColor(Qt::red));
    }
    EXPECT_EQ(scripted.graphReads, 0) << "creating the store reads nothing";
    EXPECT_TRUE(store.nodes().empty());
  }
}

TEST_F(GraphStoreTest, EventsDuringAReadQueueOneMoreReadPublishedInOrder) {
  ScriptedReads scripted;
  GraphStore store(scripted.reads(), path());
  std::vector<int> published;
  // Records the node count at each publication. As the n-th read returns n nodes, the list 1, 2
  // proves both the number of publications and their order.
  QObject::connect(&store, &GraphStore::graphDataChanged, [&] { published.push_back(store.nodeCount()); });
  std::vector<bool> hasLoadedSeen;
  QObject::connect(&store, &GraphStore::hasLoadedChanged, [&] { hasLoadedSeen.push_back(store.hasLoaded()); });

  // Must come before the first event. The read that event starts then stays blocked while three
  // more events arrive, and those three together lead to a single further read: two in all.
  scripted.hold();
  auto* center = kivo::NotificationCenter::defaultCenter();
  center->post(kivo::notification::kivoNodeCreated);
  EXPECT_TRUE(store.isLoading());
  center->post(kivo::notification::kivoEdgeAdded);
  center->post(kivo::notification::kivoEdgeDeleted);
  center->post(kivo::notification::kivoNodeUpdated);
  scripted.release();
  runEventsUntil([&] { return store.hasLoaded(); });
  // Gives a surplus read the chance to finish and publish, so the exact counts below would reveal
  // it.
  store.waitForWorkers();
  QCoreApplication::processEvents();

  EXPECT_EQ(scripted.graphReads, 2);
  EXPECT_EQ(scripted.leverageReads, 2);
  EXPECT_EQ(scripted.lastLimit, GraphStore::kLeverageLimit);
  EXPECT_EQ(published, (std::vector<int>{1, 2}));
  EXPECT_EQ(hasLoadedSeen, (std::vector<bool>{true})) << "hasLoaded only after the last queued read";
  EXPECT_FALSE(store.isLoading());
  EXPECT_EQ(store.nodeCount(), 2);
}

TEST_F(GraphStoreTest, LoadIfNeededAndRefresh) {
  ScriptedReads scripted;
  GraphStore store(scripted.reads(), path());
  store.loadIfNeeded();
  store.load();  // joins the running read
  runEventsUntil([&] { return store.hasLoaded(); });
  EXPECT_EQ(scripted.graphReads, 1);
  store.loadIfNeeded();
  EXPECT_FALSE(store.isLoading());
  EXPECT_EQ(scripted.graphReads, 1);
  store.refresh();
  // The flag drops at once, which the wait below relies on: if it were still true, the loop would
  // end before the new read had finished.
  EXPECT_FALSE(store.hasLoaded());
  runEventsUntil([&] { return store.hasLoaded(); });
  EXPECT_EQ(scripted.graphReads, 2);
}

TEST_F(GraphStoreTest, AFailedReadClearsTheDataAndStillCompletes) {
  bool fail = false;
  GraphStore store({[&]() -> std::optional<gs::LifeMapData> {
                      if (fail) return std::nullopt;
                      return graphWithNodes(3);
                    },
                    [](uint32_t) { return std::vector<gs::LeverageItem>{}; }},
                   path());
  store.load();
  runEventsUntil([&] { return store.hasLoaded(); });
  EXPECT_EQ(store.nodeCount(), 3);
  fail = true;  // read on the worker only after refresh() below starts it
  store.refresh();
  runEventsUntil([&] { return store.hasLoaded(); });
  // The three nodes of the earlier read are gone. A failure leaves no data, not old data, yet
  // hasLoaded becomes true again so that a waiting view does not hang.
  EXPECT_FALSE(store.graphData().has_value());
  EXPECT_TRUE(store.nodes().empty());
}

// The key is the node id alone, so the action and the entry with id a share one slot and three
// items give two rows. The last score, 0.5, replaces 1.0 although it is lower: the order decides,
// not the size.
TEST(LeverageScoreTable, ALaterItemWithTheSameIdWins) {
  const std::vector<gs::LeverageItem> items{
      {.kind = "action", .node_id = "a", .score = 1.0},
      {.kind = "action", .node_id = "b", .score = 2.0},
      {.kind = "entry", .node_id = "a", .score = 0.5},
  };
  const auto table = kivo::leverageScoreTable(items);
  EXPECT_EQ(table.size(), 2);
  EXPECT_EQ(table.value("a"), 0.5);
  EXPECT_EQ(table.value("b"), 2.0);
}

TEST_F(GraphStoreTest, TwoSnapshotsCacheTheNewer) {
  ScriptedReads scripted;
  {
    GraphStore store(scripted.reads(), path());
    // The two pictures differ in size and colour, so either check shows which one was kept.
    QImage first(4, 4, QImage::Format_ARGB32), second(8, 5, QImage::Format_ARGB32);
    first.fill(Qt::red);
    second.fill(Qt::blue);
    store.updateMinimapSnapshot(first);
    store.updateMinimapSnapshot(second);
    EXPECT_EQ(store.minimapSnapshot().size(), QSize(8, 5)) << "published at once";
    store.updateMinimapSnapshot(QImage());  // no picture: shown image and cache keep the blue one
    EXPECT_EQ(store.minimapSnapshot().size(), QSize(8, 5));
    // The cache is written by a worker. Waiting here makes sure the file is complete before
    // another store opens it.
    store.waitForWorkers();
  }
  // A second store on the same path has only the file to go by, so a blue picture here means the
  // write of the older red one did not end up last.
  GraphStore reopened(scripted.reads(), path());
  ASSERT_TRUE(reopened.hasMinimapSnapshot());
  EXPECT_EQ(reopened.minimapSnapshot().size(), QSize(8, 5));
  EXPECT_EQ(reopened.minimapSnapshot().pixelColor(3, 3), QColor(Qt::blue));
}

}  // namespace
