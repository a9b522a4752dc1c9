#pragma once
// One call on a worker pool, its result as a future: continuations attached with a context object
// run on that object's thread, so a caller on the GUI thread resumes there.
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <functional>
#include <memory>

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

}  // namespace kivo
