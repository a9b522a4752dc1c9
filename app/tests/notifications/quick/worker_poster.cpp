// KivoNotificationsTest.Worker: posts through the notification centre from a thread of its own.
#include <QCoreApplication>
#include <QObject>
#include <QQmlEngine>
#include <QThread>
#include <thread>

#include "Notifications/Notifications.h"

namespace {

class WorkerPoster : public QObject {
  Q_OBJECT
 public:
  // Posts from a new thread and returns once that thread has posted and ended.
  Q_INVOKABLE void post(const QString& name, const QVariant& object, const QVariantMap& userInfo) const {
    std::thread worker([=] { kivo::NotificationCenter::defaultCenter()->post(name, object, userInfo); });
    worker.join();
  }
  Q_INVOKABLE bool onGuiThread() const { return QThread::currentThread() == QCoreApplication::instance()->thread(); }
};

const int registered = qmlRegisterSingletonType<WorkerPoster>(
    "KivoNotificationsTest", 1, 0, "Worker", [](QQmlEngine*, QJSEngine*) -> QObject* { return new WorkerPoster; });

}  // namespace

#include "worker_poster.moc"
