#pragma once
// The one Graph of a process behind one reader-writer lock. Reads share it: each statement reads the
// graph the database last published, so readers never see a change half made and never wait for
// one another. A change takes it alone, so operations made of several statements never interleave.
// A holder that leaves by an exception marks the lock poisoned: the graph may be half way through a
// multi-statement operation, so later holders are refused (callers report "Database lock error")
// rather than handed an unknown state.
#include <atomic>
#include <expected>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "vinrow/graph.hpp"

namespace vinrow {

struct LockPoisoned {};

class SharedGraph {
 public:
  explicit SharedGraph(Graph graph) : graph_(std::move(graph)) {}
  SharedGraph(const SharedGraph&) = delete;
  SharedGraph& operator=(const SharedGraph&) = delete;

  // Access to the graph while the lock is held, alone (`Lock` = unique_lock) or shared with other
  // readers (`Lock` = shared_lock, the graph then read only). Destroyed during unwinding by an
  // exception thrown after it was taken, it poisons the lock.
  template <class Lock, class G>
  class BasicGuard {
   public:
    BasicGuard(BasicGuard&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), lock_(std::move(o.lock_)), exceptions_(o.exceptions_) {}
    BasicGuard& operator=(BasicGuard&&) = delete;
    ~BasicGuard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true, std::memory_order_release);
    }
    G& operator*() const { return owner_->graph_; }
    G* operator->() const { return &owner_->graph_; }

   private:
    friend class SharedGraph;
    explicit BasicGuard(SharedGraph& owner) : owner_(&owner), lock_(owner.mu_), exceptions_(std::uncaught_exceptions()) {}
    SharedGraph* owner_;
    Lock lock_;
    int exceptions_;
  };
  using Guard = BasicGuard<std::unique_lock<std::shared_mutex>, Graph>;
  using ReadGuard = BasicGuard<std::shared_lock<std::shared_mutex>, const Graph>;

  // Waits for the lock alone; refused when an earlier holder left by an exception.
  std::expected<Guard, LockPoisoned> lock() { return take<Guard>(); }
  // Waits only while a change holds the lock; refused when poisoned.
  std::expected<ReadGuard, LockPoisoned> read() { return take<ReadGuard>(); }
  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

  // Runs f(Graph&) under the lock alone and returns its result; refused when poisoned. An
  // exception of `f` poisons the lock and propagates.
  template <class F>
  auto with(F&& f) -> std::expected<std::invoke_result_t<F, Graph&>, LockPoisoned> {
    return run(lock(), std::forward<F>(f));
  }
  // As `with`, for f(const Graph&) run beside other readers.
  template <class F>
  auto reading(F&& f) -> std::expected<std::invoke_result_t<F, const Graph&>, LockPoisoned> {
    return run(read(), std::forward<F>(f));
  }

 private:
  template <class G>
  std::expected<G, LockPoisoned> take() {
    G g(*this);
    if (is_poisoned()) return std::unexpected(LockPoisoned{});
    return g;
  }
  template <class Taken, class F>
  static auto run(Taken g, F&& f) -> std::expected<std::invoke_result_t<F, decltype(**g)>, LockPoisoned> {
    if (!g) return std::unexpected(g.error());
    if constexpr (std::is_void_v<std::invoke_result_t<F, decltype(**g)>>) {
      std::forward<F>(f)(**g);
      return {};
    } else {
      return std::forward<F>(f)(**g);
    }
  }

  std::shared_mutex mu_;
  std::atomic<bool> poisoned_{false};
  Graph graph_;
};

}  // namespace vinrow
