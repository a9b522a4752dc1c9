#include "base/blocking_pool.hpp"

#include <exception>

#include "base/log.hpp"

namespace base {

BlockingPool::BlockingPool(BlockingPoolOptions options) : options_(options) {
  if (options_.max_threads == 0) options_.max_threads = 1;
}

BlockingPool::~BlockingPool() { shutdown(); }

bool BlockingPool::submit(std::function<void()> task) {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
    for (auto id : exited_ids_) {
      auto it = workers_.find(id);
      if (it == workers_.end()) continue;
      done.push_back(std::move(it->second));
      workers_.erase(it);
    }
    exited_ids_.clear();
    if (idle_ >= queue_.size() || threads_ >= options_.max_threads) {
      wake_.notify_one();
    } else {
      try {
        std::thread t([this] { worker(); });
        const auto id = t.get_id();
        workers_.emplace(id, std::move(t));
        ++threads_;
      } catch (...) {
        // No thread could be made: a running one takes the task when it is free.
        if (threads_ == 0) {
          queue_.pop_back();
          return false;
        }
      }
    }
  }
  for (auto& t : done) t.join();
  return true;
}

void BlockingPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      const bool woke = wake_.wait_for(lock, options_.idle_timeout, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) break;
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      log::error("blocking_pool", "A blocking task failed: {}", e.what());
    } catch (...) {
      log::error("blocking_pool", "A blocking task failed with an unknown exception");
    }
    task = nullptr;
    lock.lock();
  }
  --threads_;
  if (!stopping_) exited_ids_.push_back(std::this_thread::get_id());
}

void BlockingPool::shutdown() {
  std::unordered_map<std::thread::id, std::thread> all;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    all.swap(workers_);
    exited_ids_.clear();
  }
  for (auto& [id, t] : all) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    else if (t.joinable()) t.detach();
  }
}

size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

}  // namespace base
