// Core events reaching the GUI thread as notifications: from several threads at once, always after
// the callback returned, NULL dropped, unknown names logged and not posted.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <map>
#include <mutex>
#include <thread>

#include "Notifications/Notifications.h"
#include "Services/Glue/Core/GlueService.h"
#include "Services/Glue/Qt/GlueEvents.h"
#include "event_wait.hpp"

namespace {

using namespace kivo;
using namespace kivo::GlueService;

struct Posted {
  QString name;
  QString payload;
  bool onGuiThread;
};

// posted_ has no lock because its observers are expected to run on the GUI thread, which also runs
// the tests; lines_ is guarded by mutex_ because a log line may come from another thread.
class GlueEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    registerEventCallback();
    // Each route of the table gets an observer, so an event that posts another route's
    // notification is recorded under the wrong name instead of being missed.
    for (const EventRoute& route : eventTable()) {
      NotificationCenter::defaultCenter()->addObserver(route.notification, &context_, [this](const Notification& n) {
        posted_.push_back(Posted{n.name, n.object.toString(), QThread::currentThread() == qApp->thread()});
      });
    }
    setLogSink([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
    take_lines();
  }
  void TearDown() override {
    // The sink goes first: it captures this fixture, and the unregistration below logs a line.
    setLogSink({});
    unregisterEventCallback();
  }

  // Lets the GUI thread run its queue until `count` notifications arrived (or a generous bound).
  void pump_until(size_t count) {
    // The wait can also end at its time bound, so callers check the size themselves. The extra
    // pass over the queue gives surplus notifications a chance to show up.
    kivo_test::waitFor([&] { return posted_.size() >= count; }, 30000);
    QCoreApplication::processEvents();
  }

  std::vector<std::string> take_lines() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

  QObject context_;
  std::vector<Posted> posted_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(GlueEvents, EveryNameOfTheTablePostsItsNotificationWithThePayload) {
  const std::map<std::string, QString> expected = {
      {"node_created", "kivoNodeCreated"},     {"node_updated", "kivoNodeUpdated"},
      {"node_deleted", "kivoNodeDeleted"},     {"edge_added", "kivoEdgeAdded"},
      {"edge_resolved", "kivoEdgeResolved"},   {"edge_fulfilled", "kivoEdgeFulfilled"},
      {"edge_deleted", "kivoEdgeDeleted"},     {"log_added", "kivoLogAdded"},
      {"agent_status_changed", "kivoAgentStatusChanged"}, {"move_created", "kivoMoveCreated"},
      {"move_resolved", "kivoMoveResolved"},   {"move_deleted", "kivoMoveDeleted"},
      {"entry_created", "kivoEntryCreated"},   {"entry_updated", "kivoEntryUpdated"},
      {"entry_deleted", "kivoEntryDeleted"},   {"mcp_sign_in_started", "kivoMcpSignInStarted"},
      {"mcp_sign_in_ended", "kivoMcpSignInEnded"},
  };
  ASSERT_EQ(eventTable().size(), expected.size());
  for (const auto& [event, notification] : expected) {
    const std::string payload = R"({"type":")" + event + R"(","data":{"id":"n1"}})";
    glueEventCallback(event.c_str(), payload.c_str());
    // The target is computed after the callback returned. That works because the notification is
    // still queued then; were it posted inside the callback, posted_ would already count it and
    // the wait would ask for one too many.
    pump_until(posted_.size() + 1);
    ASSERT_FALSE(posted_.empty());
    EXPECT_EQ(posted_.back().name, notification);
    EXPECT_EQ(posted_.back().payload, QString::fromStdString(payload));
  }
  EXPECT_EQ(posted_.size(), expected.size());
  EXPECT_EQ(take_lines().front(), "[GlueService] Event received: " + expected.begin()->first);
}

TEST_F(GlueEvents, EventsFromFourThreadsAndTheGuiThreadKeepEachThreadsOrder) {
  constexpr int kPerThread = 200;
  // On the GUI thread the notification comes only after the callback returned and the thread went
  // back to its queue.
  glueEventCallback("node_updated", "gui-0");
  EXPECT_TRUE(posted_.empty());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string payload = std::to_string(t) + "-" + std::to_string(i);
        // Two event names alternate, so a thread's order has to hold across names. payload dies at
        // the end of the iteration, before delivery, so the callback must keep its own copy of the
        // text.
        glueEventCallback(i % 2 ? "move_created" : "entry_updated", payload.c_str());
      }
    });
  }
  for (int i = 1; i < kPerThread; ++i) glueEventCallback("node_updated", ("gui-" + std::to_string(i)).c_str());
  EXPECT_TRUE(posted_.empty());
  // Joining blocks the GUI thread, so this would hang if the callback waited for delivery.
  // Afterwards all 5 * 200 = 1000 events have been handed over.
  for (auto& t : threads) t.join();
  pump_until(5 * kPerThread);
  ASSERT_EQ(posted_.size(), 5u * kPerThread);

  std::map<QString, int> next;
  // Threads may interleave, but within one the indexes must run 0, 1, 2 and so on. For "2-17"
  // next["2"] has to be 17; a lost, doubled or swapped event breaks the match. A sender seen for
  // the first time starts at 0, as operator[] creates its entry.
  for (const Posted& p : posted_) {
    EXPECT_TRUE(p.onGuiThread);
    const QString thread = p.payload.section('-', 0, 0);
    const int index = p.payload.section('-', 1, 1).toInt();
    EXPECT_EQ(index, next[thread]) << p.payload.toStdString();
    next[thread] = index + 1;
  }
  EXPECT_EQ(next.size(), 5u);
}

TEST_F(GlueEvents, NullIsDroppedAndUnknownNamesAreLoggedNotPosted) {
  glueEventCallback(nullptr, "{}");
  glueEventCallback("node_created", nullptr);
  glueEventCallback("Node_Created", "{}");
  glueEventCallback("bogus", "{}");
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(posted_.empty());
  // Names match by exact case, so Node_Created is unknown. The two calls with a NULL argument
  // leave no line at all, even the one with a known name.
  EXPECT_EQ(take_lines(), (std::vector<std::string>{
                              "[GlueService] Event received: Node_Created",
                              "[GlueService] Unknown event type: Node_Created",
                              "[GlueService] Event received: bogus",
                              "[GlueService] Unknown event type: bogus",
                          }));
}

TEST_F(GlueEvents, AfterShutdownEventsAreDropped) {
  glueEventCallback("node_created", "queued before");  // on its way to the GUI thread
  shutdownEventHub();
  std::thread([] { glueEventCallback("node_created", "after"); }).join();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(posted_.empty());
  // Not even the event sent before the shutdown leaves an "Event received" line; that line goes
  // with delivery, not with the callback.
  EXPECT_TRUE(take_lines().empty());
}

TEST_F(GlueEvents, RegistrationReplacesAndEachPrintsItsLine) {
  take_lines();
  registerEventCallback();
  registerEventCallback();
  EXPECT_TRUE(glue_has_event_callback());
  unregisterEventCallback();
  // Registrations are not counted: one unregistration undoes both.
  EXPECT_FALSE(glue_has_event_callback());
  EXPECT_EQ(take_lines(), (std::vector<std::string>{"[GlueService] Event callback registered",
                                                    "[GlueService] Event callback registered",
                                                    "[GlueService] Event callback unregistered"}));
}

}  // namespace
