#pragma once
// A stand-in for an OpenClaw gateway on 127.0.0.1, written from the gateway's published protocol
// (the `openclaw` npm package, release 2026.9.6: docs/gateway/protocol/handshake.md, auth.md and
// rpc-session-control.md, and the client id and mode lists of its dist/client-info module), for
// tests of what a real gateway cannot be made to do on cue. It checks a connect as the gateway
// does (protocol 4, a client id and mode from its lists, the shared token, and a device identity
// whose signature over the v3 payload verifies) and refuses with the gateway's own texts, closing
// with 1008; it runs "agent" requests (answered "accepted" with the idempotency key as run id,
// then the run's events under payload.data, then the final answer with usage) and stops a run on
// "sessions.abort".
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

class FakeOpenClawGateway {
 public:
  explicit FakeOpenClawGateway(std::string token);
  ~FakeOpenClawGateway();
  FakeOpenClawGateway(const FakeOpenClawGateway&) = delete;
  FakeOpenClawGateway& operator=(const FakeOpenClawGateway&) = delete;

  uint16_t port() const;
  // The reply to a run's message, streamed as `pieces` deltas with `pause` before each.
  void set_reply(std::function<std::string(const std::string& message)> reply, size_t pieces = 1,
                 std::chrono::milliseconds pause = std::chrono::milliseconds(0));
  // Every frame received (compact JSON), connect requests included, in order.
  std::vector<std::string> received() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace testing_support
