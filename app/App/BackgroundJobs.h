#pragma once
// The application's background jobs on a thread pool, with an end: once the quit path begins no new
// job starts, queued ones are dropped and running ones are awaited for a bounded time, so the core
// is never stopped under a job that still uses it.
#include <QThreadPool>
#include <atomic>
#include <functional>

namespace kivo {

class BackgroundJobs {
 public:
  explicit BackgroundJobs(QThreadPool* pool) : pool_(pool) {}
  // The application's jobs, on the global pool.
  static BackgroundJobs& shared();

  // Queues `job`; false (and nothing runs) once stop() was called.
  bool start(std::function<void()> job);
  // Refuses new jobs, drops the queued ones, runs `endEarly` (what ends the running ones without
  // their waits: the quit's Cancel of the sign-ins), and waits up to `timeoutMs` for the running
  // ones. True when none is left running.
  bool stop(int timeoutMs, const std::function<void()>& endEarly = {});
  bool stopped() const { return stopped_.load(); }

 private:
  QThreadPool* pool_;
  std::atomic<bool> stopped_{false};
};

}  // namespace kivo
