#pragma once
// A scripted WebSocket server on 127.0.0.1 for tests of WebSocket clients: every accepted
// connection runs the test's script on a thread of its own, which reads and writes frames one at a
// time (text, binary, ping, close, or a plain drop of the TCP connection).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class FakeWsPeer {
 public:
  virtual ~FakeWsPeer() = default;
  // The next text or binary message; none when the client closed, dropped, or `timeout` passed (a
  // read that ran out of time leaves the connection usable: the next read waits on).
  virtual std::optional<std::string> read(std::chrono::milliseconds timeout = std::chrono::seconds(5)) = 0;
  virtual bool send_text(const std::string& text) = 0;
  virtual bool send_binary(const std::string& bytes) = 0;
  virtual bool ping(const std::string& payload) = 0;
  // A close frame with this code and reason (code 0: no payload).
  virtual bool close(uint16_t code, const std::string& reason) = 0;
  // Ends the TCP connection without a close frame.
  virtual void drop() = 0;
  // Pongs received so far (payloads), and whether the client sent a close frame (and with which
  // payload size).
  virtual std::vector<std::string> pongs() = 0;
  virtual std::optional<size_t> close_payload_size() = 0;
};

class FakeWsServer {
 public:
  using Script = std::function<void(FakeWsPeer&)>;
  // Listens on 127.0.0.1 at `port` (0: any free port).
  explicit FakeWsServer(Script script, uint16_t port = 0);
  ~FakeWsServer();
  uint16_t port() const;
  // Connections accepted so far, and those whose script is still running.
  int accepted() const;
  int active() const;
  // Waits until `accepted() >= n` or the time limit.
  bool wait_accepted(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace testing_support
