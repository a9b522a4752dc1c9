/*
 * Runs blocking tasks on threads that are started on demand and retire after idling. One mutex
 * guards the queue, the counters and the thread handles, while tasks and joins run outside it.
 * Workers share ownership of the state, so one that outlives the pool can still use it. Shutdown
 * refuses new tasks but lets the workers drain the queue.
 */
#include "base/blocking_pool.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/log.hpp"

namespace base {

struct BlockingPool::State {
  BlockingPoolOptions options;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  std::unordered_map<std::thread::id, std::thread> workers;
  std::vector<std::thread::id> exited_ids;  // left after idling; joined by the next submit or shutdown
  size_t threads = 0;
  size_t idle = 0;
  bool stopping = false;
};

BlockingPool::BlockingPool(BlockingPoolOptions options) : state_(std::make_shared<State>()) {
  // With zero, submit would take the limit as reached and only notify, leaving no thread to run
  // the task.
  if (options.max_threads == 0) options.max_threads = 1;
  state_->options = options;
}

BlockingPool::~BlockingPool() { shutdown(); }

bool BlockingPool::submit(std::function<void()> task) {
  State& s = *state_;
  std::vector<std::thread> done;
  {
    std::lock_guard lock(s.mutex);
    if (s.stopping) return false;
    s.queue.push_back(std::move(task));
    for (auto id : s.exited_ids) {
      auto it = s.workers.find(id);
      if (it == s.workers.end()) continue;
      done.push_back(std::move(it->second));
      s.workers.erase(it);
    }
    s.exited_ids.clear();
    // The queue already counts the new task, and a notified worker stays counted as idle until it
    // holds the mutex again. With one idle worker, a first submit finds 1 >= 1 and notifies; a
    // second before it wakes finds 1 < 2 and starts a thread.
    if (s.idle >= s.queue.size() || s.threads >= s.options.max_threads) {
      s.wake.notify_one();
    } else {
      try {
        std::thread t([state = state_] { worker(state); });
        const auto id = t.get_id();
        s.workers.emplace(id, std::move(t));
        ++s.threads;
      } catch (...) {
        // No thread could be made: a running one takes the task when it is free.
        if (s.threads == 0) {
          s.queue.pop_back();
          return false;
        }
      }
    }
  }
  for (auto& t : done) t.join();
  return true;
}

void BlockingPool::worker(const std::shared_ptr<State>& state) {
  State& s = *state;
  std::unique_lock lock(s.mutex);
  for (;;) {
    if (s.queue.empty()) {
      if (s.stopping) break;
      ++s.idle;
      const bool woke = s.wake.wait_for(lock, s.options.idle_timeout, [&] { return !s.queue.empty() || s.stopping; });
      --s.idle;
      if (!woke) break;
      continue;
    }
    auto task = std::move(s.queue.front());
    s.queue.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      log::error("blocking_pool", "A blocking task failed: {}", e.what());
    } catch (...) {
      log::error("blocking_pool", "A blocking task failed with an unknown exception");
    }
    // Destroys the task's captures while unlocked: a destructor that calls back into the pool
    // would otherwise deadlock.
    task = nullptr;
    lock.lock();
  }
  --s.threads;
  if (!s.stopping) s.exited_ids.push_back(std::this_thread::get_id());
}

void BlockingPool::shutdown() {
  State& s = *state_;
  std::unordered_map<std::thread::id, std::thread> all;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
    s.wake.notify_all();
    // Workers need the mutex to finish, so their handles are moved out and joined after it is
    // released; a repeated call finds none.
    all.swap(s.workers);
    s.exited_ids.clear();
  }
  for (auto& [id, t] : all) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    else if (t.joinable()) t.detach();  // the pool ends from one of its own tasks: that thread ends by itself
  }
}

size_t BlockingPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

}  // namespace base
