/*
 * Posts to the process-wide centre and checks which observers ran, when and on which thread. A
 * post made on the GUI thread is delivered before it returns, while one from another thread waits
 * for the event loop. The centre outlives the tests, so observers are tied to local QObjects and
 * end with them.
 */
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

#include "Notifications/Notifications.h"

namespace {

using kivo::Notification;
using kivo::NotificationCenter;

TEST(NotificationCenter, APostOnTheGuiThreadReachesObserversBeforeItReturns) {
  auto* center = NotificationCenter::defaultCenter();
  QObject owner;
  QStringList seen;
  center->addObserver(kivo::notification::recenter, &owner, [&](const Notification& n) { seen << n.name; });
  center->post(kivo::notification::recenter);
  // Nobody observes this name, so `seen` must still hold a single entry.
  center->post(kivo::notification::refreshGraph);
  EXPECT_EQ(seen, QStringList{"recenter"});
}

TEST(NotificationCenter, PostsFromOtherThreadsArriveOnTheGuiThreadInTheirOrder) {
  auto* center = NotificationCenter::defaultCenter();
  QObject owner;
  std::vector<int> order;
  bool all_on_gui_thread = true;
  center->addObserver("kivoNodeCreated", &owner, [&](const Notification& n) {
    all_on_gui_thread = all_on_gui_thread && QThread::currentThread() == qApp->thread();
    order.push_back(n.object.toInt());
  });
  std::thread worker([center] {
    for (int i = 0; i < 100; ++i) {
      center->post("kivoNodeCreated", i);
    }
  });
  // Joining first means all 100 posts are made, so an empty `order` shows that they are queued and
  // not merely late.
  worker.join();
  EXPECT_TRUE(order.empty());  // queued, not yet delivered
  QCoreApplication::processEvents();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(order[i], i);
  }
  EXPECT_TRUE(all_on_gui_thread);
}

TEST(NotificationCenter, AnObserverEndsWithItsContextOrItsToken) {
  auto* center = NotificationCenter::defaultCenter();
  int calls = 0;
  auto owner = std::make_unique<QObject>();
  center->addObserver("consoleInput", owner.get(), [&](const Notification&) { ++calls; });
  QObject other;
  // Adding 10 instead of 1 lets the sum tell the observers apart: 1 + 10 = 11, and a survivor of
  // the removals would make it 12 or 21.
  const int token = center->addObserver("consoleInput", &other, [&](const Notification&) { calls += 10; });
  center->post("consoleInput", {}, {{"text", "hi"}});
  EXPECT_EQ(calls, 11);
  owner.reset();
  center->removeObserver(token);
  center->post("consoleInput", {}, {{"text", "hi"}});
  EXPECT_EQ(calls, 11);
}

}  // namespace
