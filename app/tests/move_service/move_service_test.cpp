#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include "Notifications/Notifications.h"
#include "Services/Glue/Qt/GlueEvents.h"
#include "Services/Moves/MoveService.h"
#include "event_wait.hpp"

namespace kivo {
namespace {

// No core runs here: the facade's reads fail (and print their lines), which leaves the lists empty;
// what is checked is the service's wiring on the GUI thread.
TEST(MoveService, FollowsMoveNotificationsAndTellsObservers) {
  MoveService* service = MoveService::shared();
  ASSERT_EQ(service->thread(), QCoreApplication::instance()->thread());
  int spotlight = 0, pending = 0;
  QObject context;
  QObject::connect(service, &MoveService::spotlightMoveChanged, &context, [&] { ++spotlight; });
  QObject::connect(service, &MoveService::pendingCountChanged, &context, [&] { ++pending; });

  Move s{.id = "S", .title = "Spotlight"};
  service->viewMove(s);
  EXPECT_EQ(spotlight, 1);
  EXPECT_EQ(service->pendingCount(), 1);
  EXPECT_EQ(service->spotlightValue().toMap().value("title").toString(), "Spotlight");

  auto* center = NotificationCenter::defaultCenter();
  center->post(notification::kivoMoveDeleted, QVariant(42));  // not a text: ignored
  center->post(notification::kivoMoveResolved, QStringLiteral("{\"type\":\"move_resolved\",\"data\":{}}"));
  EXPECT_TRUE(service->spotlightValue().isValid());
  center->post(notification::kivoMoveDeleted, QStringLiteral("{\"type\":\"move_deleted\",\"data\":{\"move_id\":\"S\"}}"));
  EXPECT_FALSE(service->spotlightValue().isValid());
  EXPECT_EQ(spotlight, 2);
  EXPECT_EQ(pending, 2);
  EXPECT_TRUE(service->isIdle());

  // Dismissing a pending spotlight queues it, and the queue's model shows it.
  service->viewMove(s);
  service->dismissMove();
  ASSERT_EQ(service->inboundModel()->rowCount(), 1);
  EXPECT_EQ(service->inboundModel()->data(service->inboundModel()->index(0), MoveListModel::IdRole).toString(), "S");
  service->selectMove(QStringLiteral("S"));
  EXPECT_EQ(service->inboundModel()->rowCount(), 0);
  EXPECT_EQ(service->spotlightValue().toMap().value("id").toString(), "S");
}

TEST(MoveService, ACallbackRunsOnAWorkerAndFinishesOnTheGuiThread) {
  MoveService* service = MoveService::shared();
  QThread* finishedOn = nullptr;
  auto future = service->executeCallback("b1", "yes", "no-such-move").then(service, [&](const MoveCallbackOutcome& outcome) {
    finishedOn = QThread::currentThread();
    return outcome;
  });
  kivo_test::waitFor([&] { return future.isFinished(); }, 10000);
  ASSERT_TRUE(future.isFinished());
  const MoveCallbackOutcome outcome = future.result();
  EXPECT_FALSE(outcome.ok);
  EXPECT_FALSE(outcome.error.isEmpty());
  EXPECT_EQ(finishedOn, QCoreApplication::instance()->thread());
  EXPECT_FALSE(service->showError());  // a failed callback is the caller's, not the service's error
}

}  // namespace
}  // namespace kivo
