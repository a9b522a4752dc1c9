#pragma once
// Waiting in tests: the GUI thread's events run until a condition holds, and a gate holds a
// stand-in call on a worker until the test lets it go.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFuture>
#include <QTimer>
#include <condition_variable>
#include <mutex>

namespace kivo_test {

// Runs the GUI thread's pending events, or waits up to `ms` for one to arrive. A wait loop on it
// sleeps between its checks: processEvents with a time alone returns at once when nothing is
// pending, so a loop on that spins a core for as long as it waits.
inline void runEvents(int ms = 5) {
  QTimer wake;
  wake.setSingleShot(true);
  wake.start(ms);
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// Runs the GUI thread's events until `done` holds or `timeoutMs` pass; says whether it holds.
template <class F>
bool waitFor(F&& done, int timeoutMs = 10000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done() && !deadline.hasExpired()) runEvents();
  return done();
}

// Runs the GUI thread's events until the future is done, then once more for its continuations.
template <class T>
void settleFuture(const QFuture<T>& future) {
  while (!future.isFinished()) runEvents();
  QCoreApplication::processEvents();
}

// The future's result, once settled.
template <class T>
T awaitFuture(QFuture<T> future) {
  settleFuture(future);
  return future.result();
}

// A gate a stand-in call waits at until the test opens it.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(m_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  void waitForCaller() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return waiting_ > 0; });
  }
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool open_ = false;
};

}  // namespace kivo_test
