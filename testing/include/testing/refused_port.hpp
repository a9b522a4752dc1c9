#pragma once
// A loopback TCP port that refuses every connection for as long as this lives: bound and never
// listening, so the kernel answers a connection with a reset. A port that was merely free a moment
// ago can meanwhile be taken by a server of a test running beside, which then answers.
#include "testing/loopback_port.hpp"

namespace testing_support {

class RefusedPort : public LoopbackPort {
 public:
  RefusedPort() : LoopbackPort(0) {}
};

}  // namespace testing_support
