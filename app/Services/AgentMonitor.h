#pragma once
// Watches how many agents the core is running and announces each change as `agentCountChanged`
// through the notification centre (object: the new count). The count is read on the monitor's own
// thread every polling period; a tick that comes while a read is still out is dropped, so a slow
// core never builds a queue of reads.
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "Console/ConsoleStores.h"

class QJSEngine;
class QQmlEngine;

namespace kivo {

namespace notification {
inline const QString agentCountChanged = QStringLiteral("agentCountChanged");
}

// What drives the polling: a repeating timer on the GUI thread. Tests give one they fire by hand.
class MonitorTimer : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  virtual void start(int intervalMs) = 0;
  virtual int intervalMs() const = 0;

 signals:
  void tick();
};

// The console reads it as its running-agent source (`changed` follows every announced change).
class AgentMonitor : public console::AgentCountSource {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(int runningCount READ runningCount NOTIFY runningCountChanged)
  Q_PROPERTY(bool isMonitoring READ isMonitoring NOTIFY isMonitoringChanged)

 public:
  using CountReader = std::function<uint32_t()>;
  // An empty reader: the core's count on a QTimer.
  // No argument-free constructor: QML (Qt 6.4) would make its own instance with it instead of
  // asking create() for the shared one.
  explicit AgentMonitor(CountReader readCount, std::unique_ptr<MonitorTimer> timer = {}, QObject* parent = nullptr);
  ~AgentMonitor() override;
  static AgentMonitor& shared();
  static AgentMonitor* create(QQmlEngine*, QJSEngine*);

  int runningCount() const override { return runningCount_; }
  bool isMonitoring() const { return isMonitoring_; }
  // Starts polling (one read at once, then one per period); a second call changes nothing.
  Q_INVOKABLE void startMonitoring(double intervalSeconds = 2.0) override;
  const MonitorTimer& timer() const { return *timer_; }
  // True from a read's start until its count has been taken on the GUI thread.
  bool isReading() const { return reading_; }

 signals:
  void runningCountChanged();
  void isMonitoringChanged();

 private:
  void scan();
  void take(int64_t count);

  CountReader readCount_;
  std::unique_ptr<MonitorTimer> timer_;
  QThreadPool reader_;
  std::atomic<bool> reading_{false};
  int runningCount_ = 0;
  bool isMonitoring_ = false;
};

}  // namespace kivo
