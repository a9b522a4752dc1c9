#pragma once
// Idle objects kept for reuse, each under a key: `take` hands one out (any of that key), `give`
// puts one back. Thread-safe.
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace base {

template <class T>
class KeyedPool {
 public:
  std::optional<T> take(const std::string& key) {
    std::lock_guard lk(mu_);
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if (it->first == key) {
        T value = std::move(it->second);
        idle_.erase(it);
        return value;
      }
    }
    return std::nullopt;
  }
  // Both by reference, so `key` may be a member of `value`: it is copied before `value` moves.
  void give(const std::string& key, T&& value) {
    std::string k = key;
    std::lock_guard lk(mu_);
    idle_.emplace_back(std::move(k), std::move(value));
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, T>> idle_;
};

}  // namespace base
