/*
 * Polls a count on a worker thread and announces changes on the monitor's own thread. Each timer
 * tick runs scan, which starts a read in the pool and queues take with the result. The reading_
 * flag is held from the start of a read until take runs, so reads never pile up behind a slow one.
 */
#include "Services/AgentMonitor.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QPointer>
#include <cmath>

#include "Environment/AppSingleton.h"
#include "Notifications/Notifications.h"
#include "Services/Glue/Core/Roster.h"

namespace kivo {
namespace {
class QtMonitorTimer final : public MonitorTimer {
 public:
  QtMonitorTimer() {
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &MonitorTimer::tick);
  }
  void start(int intervalMs) override { timer_.start(intervalMs); }
  int intervalMs() const override { return timer_.interval(); }

 private:
  QTimer timer_;
};
}  // namespace

// An empty reader or a null timer selects the default, so a caller can replace either one alone.
AgentMonitor::AgentMonitor(CountReader readCount, std::unique_ptr<MonitorTimer> timer, QObject* parent)
    : console::AgentCountSource(parent),
      readCount_(readCount ? std::move(readCount) : CountReader([] { return GlueService::runningAgentCount(); })),
      timer_(timer ? std::move(timer) : std::make_unique<QtMonitorTimer>()) {
  reader_.setMaxThreadCount(1);
  connect(timer_.get(), &MonitorTimer::tick, this, &AgentMonitor::scan);
}

// A running read still uses this object and its reader, so it must finish before the members are
// destroyed.
AgentMonitor::~AgentMonitor() { reader_.waitForDone(); }

AgentMonitor& AgentMonitor::shared() {
  static AgentMonitor* const monitor = adoptAppSingleton(new AgentMonitor({}));
  return *monitor;
}

AgentMonitor* AgentMonitor::create(QQmlEngine*, QJSEngine*) { return &shared(); }

void AgentMonitor::startMonitoring(double intervalSeconds) {
  // A second call is ignored and the first interval stays in force.
  if (isMonitoring_) return;
  // Zero, negative, infinite and NaN intervals fall back to 2000 ms; 0.5 gives 500 ms.
  const double ms = std::isfinite(intervalSeconds) && intervalSeconds > 0 ? intervalSeconds * 1000.0 : 2000.0;
  isMonitoring_ = true;
  emit isMonitoringChanged();
  // The timer first fires after a full interval, so this gives an early first count.
  scan();
  timer_->start(static_cast<int>(std::lround(ms)));
}

void AgentMonitor::scan() {
  if (reading_.exchange(true)) return;  // the last read is still out: this tick is dropped
  QPointer<AgentMonitor> self(this);
  reader_.start([this, self] {
    const int64_t count = readCount_();
    QMetaObject::invokeMethod(
        this, [self, count] { if (self) self->take(count); }, Qt::QueuedConnection);
  });
}

void AgentMonitor::take(int64_t count) {
  // Released before the comparison; otherwise one unchanged count would block every later scan.
  reading_ = false;
  if (count == runningCount_) return;
  runningCount_ = static_cast<int>(count);
  emit runningCountChanged();
  emit changed();
  NotificationCenter::defaultCenter()->post(notification::agentCountChanged, QVariant::fromValue(runningCount_));
}

}  // namespace kivo
