#pragma once
// Waiting in tests for something another thread or process does, always with a time limit.
#include <chrono>
#include <cstdint>
#include <thread>

namespace testing_support {

// Polls `pred` every 5 ms until it holds or `timeout` passes; its last answer.
template <class P>
bool eventually(P&& pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// A TCP port on 127.0.0.1 that was free a moment ago (for a server that a test starts itself).
uint16_t free_loopback_port();

}  // namespace testing_support
