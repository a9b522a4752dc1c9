#pragma once
// The one Graph of a process behind one mutex. A holder that leaves by an exception marks the mutex
// poisoned: the graph may be half way through a multi-statement operation, so later holders are
// refused (callers report "Database lock error") rather than handed an unknown state.
#include <atomic>
#include <expected>
#include <mutex>
#include <utility>

#include "vinrow/graph.hpp"

namespace vinrow {

struct LockPoisoned {};

class SharedGraph {
 public:
  explicit SharedGraph(Graph graph) : graph_(std::move(graph)) {}
  SharedGraph(const SharedGraph&) = delete;
  SharedGraph& operator=(const SharedGraph&) = delete;

  // Access to the graph while the lock is held. Destroyed during unwinding by an exception thrown
  // after it was taken, it poisons the mutex.
  class Guard {
   public:
    Guard(Guard&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), lock_(std::move(o.lock_)), exceptions_(o.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard();
    Graph& operator*() const { return owner_->graph_; }
    Graph* operator->() const { return &owner_->graph_; }

   private:
    friend class SharedGraph;
    explicit Guard(SharedGraph& owner);
    SharedGraph* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // Waits for the lock; refused when an earlier holder left by an exception.
  std::expected<Guard, LockPoisoned> lock();
  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

  // Runs f(Graph&) under the lock and returns its result; refused when poisoned. An exception of
  // `f` poisons the mutex and propagates.
  template <class F>
  auto with(F&& f) -> std::expected<std::invoke_result_t<F, Graph&>, LockPoisoned> {
    auto g = lock();
    if (!g) return std::unexpected(g.error());
    if constexpr (std::is_void_v<std::invoke_result_t<F, Graph&>>) {
      std::forward<F>(f)(**g);
      return {};
    } else {
      return std::forward<F>(f)(**g);
    }
  }

 private:
  std::mutex mu_;
  std::atomic<bool> poisoned_{false};
  Graph graph_;
};

}  // namespace vinrow
