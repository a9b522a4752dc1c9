/*
 * Keeps each armed delay or poll as a QTimer of its own, filed in a map under the token the caller
 * got, until it is cancelled or, for a single shot, fires.
 */
#include "Environment/SectionClock.h"

#include <QObject>
#include <QTimer>
#include <map>

namespace kivo {

namespace {

class TimerClock final : public SectionClock {
 public:
  Token after(int milliseconds, std::function<void()> action) override { return start(milliseconds, true, std::move(action)); }
  Token every(int milliseconds, std::function<void()> action) override {
    return start(milliseconds, false, std::move(action));
  }
  void cancel(Token token) override {
    auto it = timers_.find(token);
    if (it == timers_.end()) return;
    it->second->stop();
    // cancel() can run inside this timer's own timeout, and a QTimer must not be deleted while it
    // is still emitting, so deletion waits for the event loop.
    it->second->deleteLater();
    timers_.erase(it);
  }

 private:
  Token start(int milliseconds, bool once, std::function<void()> action) {
    // The first token is 1, so a caller can keep 0 for nothing armed.
    const Token token = ++next_;
    auto* timer = new QTimer(&owner_);
    timer->setSingleShot(once);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, &owner_, [this, token, once, action = std::move(action)] {
      // The action may cancel or arm timers: a single shot leaves the map first.
      if (once) cancel(token);
      action();
    });
    timers_[token] = timer;
    timer->start(milliseconds);
    return token;
  }

  QObject owner_;
  Token next_ = 0;
  std::map<Token, QTimer*> timers_;
};

}  // namespace

SectionClock& SectionClock::system() {
  static TimerClock clock;
  return clock;
}

}  // namespace kivo
