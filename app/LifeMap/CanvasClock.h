#pragma once
// The time source of the LifeMap canvas item: the current time and one-shot work on the GUI
// thread after a delay. The application uses the system clock; tests drive a manual one, so every
// debounce and deferral is checked without waiting.
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace kivo {

class CanvasClock {
 public:
  using Work = std::function<void()>;
  virtual ~CanvasClock() = default;
  // Seconds since an arbitrary start.
  virtual double now() const = 0;
  // Runs `work` once, `delay` seconds from now, on the GUI thread; the id cancels it.
  virtual uint64_t schedule(double delay, Work work) = 0;
  virtual void cancel(uint64_t id) = 0;
};

// QTimer single shots on the thread that made it.
std::shared_ptr<CanvasClock> systemCanvasClock();

// Time moves only by advance(); due work runs inside advance() in order of due time (then of
// scheduling).
class ManualCanvasClock : public CanvasClock {
 public:
  double now() const override { return now_; }
  uint64_t schedule(double delay, Work work) override;
  void cancel(uint64_t id) override;
  void advance(double seconds);
  size_t pending() const { return work_.size(); }

 private:
  struct Item {
    double due;
    uint64_t id;
    Work work;
  };
  double now_ = 0;
  uint64_t next_ = 1;
  std::map<uint64_t, Item> work_;
};

// One cancellable piece of deferred work: scheduling it again replaces the pending one.
class DeferredWork {
 public:
  explicit DeferredWork(std::shared_ptr<CanvasClock> clock) : clock_(std::move(clock)) {}
  DeferredWork(const DeferredWork&) = delete;
  DeferredWork& operator=(const DeferredWork&) = delete;
  ~DeferredWork() { cancel(); }

  void schedule(double delay, CanvasClock::Work work);
  void cancel();
  bool pending() const { return id_ != 0; }
  // Runs the pending work now (and forgets it); false when none was pending.
  bool fire();

 private:
  std::shared_ptr<CanvasClock> clock_;
  uint64_t id_ = 0;
  std::shared_ptr<CanvasClock::Work> work_;
};

}  // namespace kivo
