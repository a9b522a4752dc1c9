#pragma once
// A loopback stand-in for `opencode serve` (opencode-ai 1.19.5, the version testing/npm pins):
// sessions, the event stream, prompt_async, abort and delete, the MCP servers a turn adds and
// disconnects, with every request's Authorization header recorded. With a
// password it answers, as that server started with OPENCODE_SERVER_PASSWORD does, 401 to any
// request without "Basic opencode:<password>"; without one it lets every request in, as that server
// does then.
//
// It listens as the Bun server OpenCode runs on does: the kernel hands it a connection only once
// the connection's first bytes have come (TCP_DEFER_ACCEPT; before that the connection waits
// half-open at the listener, as `ss` shows for `opencode serve`). With `one_request_a_connection`
// it closes each connection after its answer, as that server does with a kept connection once it
// has been idle past its idle timeout (Bun.serve's `idleTimeout`, 10 s by default): a client that
// has waited that long makes a new connection for its next request.
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace testing_support {

class FakeOpenCode {
 public:
  struct Options {
    std::optional<std::string> password;
    bool one_request_a_connection = false;
  };
  explicit FakeOpenCode(std::optional<std::string> password = std::nullopt);
  explicit FakeOpenCode(Options options);
  ~FakeOpenCode();
  FakeOpenCode(const FakeOpenCode&) = delete;
  FakeOpenCode& operator=(const FakeOpenCode&) = delete;

  int port() const;
  // Each turn streams its words, then waits for its abort and ends with the "aborted" error
  // OpenCode streams for it.
  void hold();
  // The turn starts a subagent (before its first words).
  void subagent();
  // The abort is taken and never answered (until the stand-in goes, or 5 s).
  void silent_abort();
  std::set<std::string> sessions();
  std::vector<std::string> aborts();
  // When each abort reached the stand-in (its request read whole), in order.
  std::vector<std::chrono::steady_clock::time_point> abort_times();
  std::vector<std::string> prompts();
  std::vector<std::string> auth();
  // "add <body>" and "disconnect <name>", in order.
  std::vector<std::string> mcp();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testing_support
