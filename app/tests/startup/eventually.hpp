#pragma once
// Runs the event loop until a condition holds, or a generous bound passes (a hang, not a timing).
#include "event_wait.hpp"

namespace startup_test {

template <class F>
bool eventually(F done) {
  return kivo_test::waitFor(done, 20000);
}

}  // namespace startup_test
