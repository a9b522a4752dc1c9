#pragma once
// A pool of threads for work that blocks: database calls, file work, child processes, calls into
// the application. Threads are started on demand up to a maximum and leave after sitting idle, so a
// burst of slow tasks never waits behind each other while the pool stays small when quiet.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace base {

struct BlockingPoolOptions {
  // Threads running at most; tasks beyond them queue.
  size_t max_threads = 64;
  // An idle thread leaves after this long.
  std::chrono::milliseconds idle_timeout{10000};
};

class BlockingPool {
 public:
  explicit BlockingPool(BlockingPoolOptions options = {});
  // Refuses new tasks, lets queued and running ones finish, and joins every thread.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues a task; false once the pool is shutting down. A task runs to its end even when whoever
  // queued it stopped waiting. Exceptions a task throws are caught and logged.
  bool submit(std::function<void()> task);

  // Stops taking tasks and waits for every queued and running one.
  void shutdown();

  size_t thread_count() const;

 private:
  // Everything the threads touch. A task may end the pool that runs it (its owner's last
  // reference goes with the task): that thread still returns into the pool's loop, so it keeps the
  // state alive by its own reference rather than through the pool.
  struct State;
  static void worker(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace base
