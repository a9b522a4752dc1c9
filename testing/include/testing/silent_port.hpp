#pragma once
// A loopback TCP port that takes connections and never answers: the kernel completes them into the
// listen backlog and nobody reads them, as a server that hangs does. Closing it resets them.
#include <poll.h>

#include "testing/loopback_port.hpp"

namespace testing_support {

class SilentPort : public LoopbackPort {
 public:
  SilentPort() : LoopbackPort(64) {}
  // Whether a connection came (one is taken off the backlog and closed), without waiting.
  bool anyone_connected() {
    pollfd p{fd(), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    const int c = ::accept4(fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) ::close(c);
    return c >= 0;
  }
};

}  // namespace testing_support
