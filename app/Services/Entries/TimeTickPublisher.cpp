#include "Services/Entries/TimeTickPublisher.h"

namespace kivo {

TimeTickPublisher::TimeTickPublisher(std::chrono::milliseconds interval, QObject* parent) : QObject(parent) {
  timer_.setInterval(interval);
  timer_.setTimerType(Qt::CoarseTimer);
  // The timer is a member: it stops with the publisher, so a firing never outlives it.
  connect(&timer_, &QTimer::timeout, this, &TimeTickPublisher::advance);
  timer_.start();
}

TimeTickPublisher* TimeTickPublisher::shared() {
  static TimeTickPublisher* const publisher = new TimeTickPublisher(std::chrono::seconds(15));
  return publisher;
}

void TimeTickPublisher::advance() {
  ++tick_;
  emit tickChanged();
}

}  // namespace kivo
