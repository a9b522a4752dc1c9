/*
 * Checks that one timer tick reaches two observers with the same count, raising the timeout by
 * hand instead of waiting fifteen seconds.
 */
#include <QTimer>
#include <gtest/gtest.h>

#include "Services/Entries/TimeTickPublisher.h"

TEST(TimeTickPublisher, TwoObserversSeeOneTick) {
  kivo::TimeTickPublisher publisher(std::chrono::seconds(15));
  EXPECT_EQ(publisher.tick(), 0u);
  auto* timer = publisher.findChild<QTimer*>();
  ASSERT_TRUE(timer);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->intervalAsDuration(), std::chrono::seconds(15));
  quint64 seenA = 0, seenB = 0;
  // The handlers read tick() back, so the count has to go up before the signal is sent.
  QObject::connect(&publisher, &kivo::TimeTickPublisher::tickChanged, [&] { seenA = publisher.tick(); });
  QObject::connect(&publisher, &kivo::TimeTickPublisher::tickChanged, [&] { seenB = publisher.tick(); });
  QMetaObject::invokeMethod(timer, "timeout");
  EXPECT_EQ(seenA, 1u);
  EXPECT_EQ(seenB, 1u);
  EXPECT_EQ(kivo::TimeTickPublisher::shared()->interval(), std::chrono::seconds(15));
}
