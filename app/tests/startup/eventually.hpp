#pragma once
// Spins the event loop until a condition holds, or a generous bound passes (a hang, not a timing).
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace startup_test {

template <class F>
bool eventually(F done) {
  QDeadlineTimer deadline(20000);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

}  // namespace startup_test
