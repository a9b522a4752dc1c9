#pragma once
// One call on a worker pool, its result as a future: continuations attached with a context object
// run on that object's thread, so a caller on the GUI thread resumes there.
#include <QCoreApplication>
#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <type_traits>

namespace kivo {

template <class T>
QFuture<T> runOnPool(QThreadPool& pool, std::function<T()> call) {
  auto promise = std::make_shared<QPromise<T>>();
  QFuture<T> future = promise->future();
  promise->start();
  pool.start([promise, call = std::move(call)] {
    promise->addResult(call());
    promise->finish();
  });
  return future;
}

// Runs `work` on the shared worker pool and `done` with its value on the GUI thread while `owner`
// lives; when it is gone by then, `orphan` gets the value instead (when given). The owner never
// waits for the work.
template <class T>
void runOffThread(QObject* owner, std::function<T()> work, std::function<void(T)> done,
                  std::function<void(T)> orphan = {}) {
  QPointer<QObject> guard(owner);
  QThreadPool::globalInstance()->start([guard, work = std::move(work), done = std::move(done),
                                        orphan = std::move(orphan)]() mutable {
    T value = work();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, value = std::move(value), done = std::move(done), orphan = std::move(orphan)]() mutable {
          if (guard) done(std::move(value));
          else if (orphan) orphan(std::move(value));
        },
        Qt::QueuedConnection);
  });
}

// The same, with the value's type taken from `work`.
template <class Work, class Done>
void runOffThreadFor(QObject* owner, Work work, Done done) {
  using T = std::invoke_result_t<Work&>;
  runOffThread<T>(owner, std::function<T()>(std::move(work)), std::function<void(T)>(std::move(done)));
}

}  // namespace kivo
