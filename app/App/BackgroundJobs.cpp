/*
 * Puts jobs on a thread pool until stop() sets the flag that start() checks.
 */
#include "App/BackgroundJobs.h"

namespace kivo {

BackgroundJobs& BackgroundJobs::shared() {
  static BackgroundJobs* jobs = new BackgroundJobs(QThreadPool::globalInstance());  // never destroyed
  return *jobs;
}

bool BackgroundJobs::start(std::function<void()> job) {
  if (stopped_.load()) return false;
  pool_->start(std::move(job));
  return true;
}

bool BackgroundJobs::stop(int timeoutMs, const std::function<void()>& endEarly) {
  stopped_.store(true);
  // Queued jobs go first, or they would take the threads that endEarly frees.
  pool_->clear();
  if (endEarly) endEarly();
  return pool_->waitForDone(timeoutMs);
}

}  // namespace kivo
