// The running-agent monitor on a timer the test fires: changes only are announced, a second start
// keeps the first period, and a tick during a read that has not come back is dropped.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "Notifications/Notifications.h"
#include "Services/AgentMonitor.h"
#include "event_wait.hpp"

namespace {

using namespace kivo;

// Drives an AgentMonitor step by step: HandTimer ticks only when the test fires it, and Counts
// supplies the number each read returns and can hold a read back. Reads run off the test's thread,
// so a test first waits for a read to begin with waitForReads, then calls drain to have its result
// taken. MonitorPosts gathers the counts that were announced.
class HandTimer final : public MonitorTimer {
 public:
  void start(int ms) override {
    interval_ = ms;
    ++starts;
  }
  int intervalMs() const override { return interval_; }
  void fire() { emit tick(); }
  int starts = 0;

 private:
  int interval_ = 0;
};

// Counts the core reports, one per read; a read can be held until the test lets it go.
class Counts {
 public:
  explicit Counts(std::deque<uint32_t> counts) : counts_(std::move(counts)) {}
  uint32_t read() {
    std::unique_lock lock(m_);
    ++reads;
    // Announced on entry, before the wait below, so waitForReads can return while this read is
    // still held.
    cv_.notify_all();
    cv_.wait(lock, [this] { return !held_; });
    // Once the list is used up, every further read reports 0.
    uint32_t c = counts_.empty() ? 0 : counts_.front();
    if (!counts_.empty()) counts_.pop_front();
    return c;
  }
  void hold(bool held) {
    std::lock_guard lock(m_);
    held_ = held;
    cv_.notify_all();
  }
  void waitForReads(int n) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return reads >= n; });
  }
  int readCount() {
    std::lock_guard lock(m_);
    return reads;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<uint32_t> counts_;
  bool held_ = false;
  int reads = 0;
};

struct MonitorPosts {
  MonitorPosts() {
    id = NotificationCenter::defaultCenter()->addObserver(notification::agentCountChanged, &context,
                                                          [this](const Notification& n) { values.push_back(n.object.toInt()); });
  }
  QObject context;
  int id = 0;
  std::vector<int> values;
};

// Lets the read that is out come back and its count be taken.
void drain(AgentMonitor& m) {
  kivo_test::waitFor([&] { return !m.isReading(); }, 60000);
  QCoreApplication::processEvents();
}

TEST(AgentMonitor, AnnouncesChangesOnly) {
  Counts counts({0, 3, 3, 0});
  auto timer = std::make_unique<HandTimer>();
  // Taken before the move: the monitor owns the timer from then on, so the pointer is good only
  // while the monitor lives.
  HandTimer* hand = timer.get();
  AgentMonitor monitor([&] { return counts.read(); }, std::move(timer));
  MonitorPosts posts;
  int changes = 0;
  QObject::connect(&monitor, &console::AgentCountSource::changed, [&] { ++changes; });
  static_cast<console::AgentCountSource&>(monitor).startMonitoring(2.0);
  for (int i = 1; i <= 4; ++i) {
    counts.waitForReads(i);
    drain(monitor);
    // Starting the monitor makes the first read, so four reads need only three ticks.
    if (i < 4) hand->fire();
  }
  // The first 0 equals the monitor's initial count and the second 3 repeats the one before, so
  // only 3 and the final 0 are announced.
  EXPECT_EQ(posts.values, (std::vector<int>{3, 0}));
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(monitor.runningCount(), 0);
  EXPECT_TRUE(monitor.isMonitoring());
}

TEST(AgentMonitor, ASecondStartKeepsThePeriod) {
  Counts counts({});
  auto timer = std::make_unique<HandTimer>();
  HandTimer* hand = timer.get();
  AgentMonitor monitor([&] { return counts.read(); }, std::move(timer));
  monitor.startMonitoring();
  monitor.startMonitoring(0.5);
  EXPECT_EQ(hand->starts, 1);
  // The second start asked for half a second, but the first one's default of two seconds stands.
  EXPECT_EQ(monitor.timer().intervalMs(), 2000);
  counts.waitForReads(1);
  drain(monitor);
  EXPECT_EQ(counts.readCount(), 1);
}

TEST(AgentMonitor, TicksDuringABlockedReadAreDropped) {
  Counts counts({5, 5});
  auto timer = std::make_unique<HandTimer>();
  HandTimer* hand = timer.get();
  AgentMonitor monitor([&] { return counts.read(); }, std::move(timer));
  MonitorPosts posts;
  // Held before the start, so the first read is sure to be still out when the ticks come.
  counts.hold(true);
  monitor.startMonitoring();
  counts.waitForReads(1);
  for (int i = 0; i < 5; ++i) hand->fire();
  counts.hold(false);
  drain(monitor);
  // The five ticks were dropped, not queued: letting the read go starts no others.
  EXPECT_EQ(counts.readCount(), 1);
  EXPECT_EQ(posts.values, (std::vector<int>{5}));
  hand->fire();
  counts.waitForReads(2);
  drain(monitor);
  EXPECT_EQ(counts.readCount(), 2);
  EXPECT_EQ(posts.values, (std::vector<int>{5}));
}

}  // namespace
