#pragma once
// The clock of the screens' delays and polls. The application's runs on QTimer; tests step a clock
// of their own. Actions run on the GUI thread.
#include <QtGlobal>
#include <functional>

namespace kivo {

class SectionClock {
 public:
  using Token = quint64;
  virtual ~SectionClock() = default;
  // Runs `action` once after the delay, unless cancelled first.
  virtual Token after(int milliseconds, std::function<void()> action) = 0;
  // Runs `action` every `milliseconds` until cancelled.
  virtual Token every(int milliseconds, std::function<void()> action) = 0;
  virtual void cancel(Token token) = 0;
  // The application's (QTimer), shared by every screen: a screen cancels what it armed before it goes.
  static SectionClock& system();
};

}  // namespace kivo
