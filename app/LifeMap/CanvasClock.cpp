/*
 * Holds one-shot work under an id until it is due or cancelled: on QTimers for real time, in a
 * plain map for time stepped by hand. DeferredWork sits on either clock and keeps at most one
 * piece pending.
 */
#include "LifeMap/CanvasClock.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <vector>

namespace kivo {

namespace {

class SystemCanvasClock : public CanvasClock {
 public:
  SystemCanvasClock() { elapsed_.start(); }
  double now() const override { return static_cast<double>(elapsed_.nsecsElapsed()) / 1e9; }
  uint64_t schedule(double delay, Work work) override {
    const uint64_t id = next_++;
    auto* timer = new QTimer(&owner_);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, &owner_, [this, id, timer, work = std::move(work)] {
      timers_.erase(id);
      timer->deleteLater();
      work();
    });
    timers_[id] = timer;
    // Seconds become whole milliseconds: 0.0166 gives 17, and a negative delay counts as 0.
    timer->start(static_cast<int>(std::lround(std::max(0.0, delay) * 1000)));
    return id;
  }
  void cancel(uint64_t id) override {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->stop();
    it->second->deleteLater();
    timers_.erase(it);
  }

 private:
  QElapsedTimer elapsed_;
  QObject owner_;
  uint64_t next_ = 1;
  std::map<uint64_t, QTimer*> timers_;
};

}  // namespace

std::shared_ptr<CanvasClock> systemCanvasClock() { return std::make_shared<SystemCanvasClock>(); }

uint64_t ManualCanvasClock::schedule(double delay, Work work) {
  const uint64_t id = next_++;
  work_[id] = Item{now_ + std::max(0.0, delay), id, std::move(work)};
  return id;
}

void ManualCanvasClock::cancel(uint64_t id) { work_.erase(id); }

void ManualCanvasClock::advance(double seconds) {
  const double end = now_ + std::max(0.0, seconds);
  // Small slack so that sums of fractions (1/12 + 1/12 ...) land on their due time.
  constexpr double slack = 1e-9;
  for (;;) {
    auto due = work_.end();
    for (auto it = work_.begin(); it != work_.end(); ++it) {
      if (it->second.due > end + slack) continue;
      // Only a strictly earlier item replaces the choice, and the map runs in id order, so equal
      // due times go to the one scheduled first.
      if (due == work_.end() || it->second.due < due->second.due) due = it;
    }
    if (due == work_.end()) break;
    now_ = std::max(now_, due->second.due);
    // Taken out before it runs, since the work may change the map. The next pass searches afresh:
    // in a first advance(1.0), work due at 0.4 that schedules more after 0.5 sees that run too, at
    // 0.9.
    Work work = std::move(due->second.work);
    work_.erase(due);
    work();
  }
  now_ = end;
}

void DeferredWork::schedule(double delay, CanvasClock::Work work) {
  cancel();
  work_ = std::make_shared<CanvasClock::Work>(std::move(work));
  // The clock gets only a weak reference: once cancel() or the destructor drops work_, a late call
  // returns before it touches this object.
  std::weak_ptr<CanvasClock::Work> held = work_;
  id_ = clock_->schedule(delay, [this, held] {
    auto work = held.lock();
    if (!work) return;
    // Cleared before the call, so the work can schedule again through this object.
    id_ = 0;
    work_.reset();
    (*work)();
  });
}

void DeferredWork::cancel() {
  if (id_ != 0) clock_->cancel(id_);
  id_ = 0;
  work_.reset();
}

bool DeferredWork::fire() {
  if (id_ == 0) return false;
  // This copy keeps the function alive, because cancel() drops work_.
  auto work = work_;
  cancel();
  (*work)();
  return true;
}

}  // namespace kivo
