#pragma once
// A loopback TCP port that takes connections and never answers: the kernel completes them into the
// listen backlog and nobody reads them, as a server that hangs does. Closing it resets them.
#include "testing/loopback_port.hpp"

namespace testing_support {

class SilentPort : public LoopbackPort {
 public:
  SilentPort() : LoopbackPort(64) {}
};

}  // namespace testing_support
