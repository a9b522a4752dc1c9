#pragma once
// One clock for every label that shows a time relative to now: views read `tick` while they format
// such a text, so all of them are redrawn together when it changes.
#include <QObject>
#include <QTimer>
#include <chrono>
#include <qqmlintegration.h>

namespace kivo {

class TimeTickPublisher : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The time tick comes from TimeTickPublisher.shared")
  Q_PROPERTY(quint64 tick READ tick NOTIFY tickChanged)

 public:
  // The timer runs on the thread that makes the publisher (the GUI thread in the app) and keeps
  // firing while the user scrolls or drags: Qt's event loop has no modes that would hold it back.
  explicit TimeTickPublisher(std::chrono::milliseconds interval, QObject* parent = nullptr);

  // The application's publisher, ticking every 15 seconds; made on first use (GUI thread).
  static TimeTickPublisher* shared();

  quint64 tick() const { return tick_; }
  std::chrono::milliseconds interval() const { return timer_.intervalAsDuration(); }

 signals:
  void tickChanged();

 private:
  void advance();

  quint64 tick_ = 0;
  QTimer timer_{this};
};

}  // namespace kivo
