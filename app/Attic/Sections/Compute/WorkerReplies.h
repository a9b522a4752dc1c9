#pragma once
// Work for a GUI object on the thread pool: the job runs off the GUI thread and its result is handed
// back to the object on the GUI thread. An object destroyed meanwhile gets nothing and does not wait
// for the job (a listing may wait for a slow provider).
#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

#include <memory>
#include <mutex>
#include <utility>

namespace kivo::attic {

class WorkerReplies {
 public:
  explicit WorkerReplies(QObject* owner) : link_(std::make_shared<Link>(owner)) {}
  ~WorkerReplies() {
    std::lock_guard lock(link_->mutex);
    link_->owner = nullptr;
  }
  WorkerReplies(const WorkerReplies&) = delete;
  WorkerReplies& operator=(const WorkerReplies&) = delete;

  // Runs job() on the pool, then apply(result) on the owner's thread while the owner lives.
  template <class Job, class Apply>
  void run(Job job, Apply apply) {
    QThreadPool::globalInstance()->start([link = link_, job = std::move(job), apply = std::move(apply)]() mutable {
      auto result = job();
      std::lock_guard lock(link->mutex);
      if (!link->owner) return;
      QMetaObject::invokeMethod(
          link->owner, [apply = std::move(apply), result = std::move(result)]() mutable { apply(std::move(result)); },
          Qt::QueuedConnection);
    });
  }

 private:
  struct Link {
    explicit Link(QObject* o) : owner(o) {}
    std::mutex mutex;
    QObject* owner;
  };
  std::shared_ptr<Link> link_;
};

}  // namespace kivo::attic
