#pragma once
// A stand-in for ZeroClaw's gateway on 127.0.0.1, written from the gateway's own source (the
// `zeroclaw` repository at tag v0.8.4: crates/zeroclaw-gateway/src/lib.rs for GET /health and
// POST /pair, src/api.rs for the bearer check and POST /api/sessions/{id}/abort, src/ws.rs for
// the chat socket GET /ws/chat, crates/zeroclaw-config/src/pairing.rs for the one-time code and
// the "zc_" tokens), for tests of what a real gateway cannot be made to do on cue.
//
// As the gateway does: /pair trades the one-time code for a token (403 "Invalid pairing code"
// otherwise) and the code is spent; the chat socket checks the token first (401 with the
// gateway's text; Authorization: Bearer, a "bearer.<token>" subprotocol, or ?token=), echoes the
// "zeroclaw.v1" subprotocol, needs ?agent= naming a configured agent (400 with its text), sends
// "session_start" (resumed when the session has messages), takes an optional "connect" frame,
// and answers each {"type":"message"} with "chunk" frames, optional "thinking", "tool_call" and
// "tool_result", optional "approval_request" (waiting for its "approval_response"), and "done"
// with the usage, or "error" (message, code), or "aborted" when the turn is cancelled by the
// abort endpoint or by the socket closing.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class FakeZeroClawGateway {
 public:
  // What one turn does.
  struct Turn {
    std::vector<std::string> chunks;            // the reply, in pieces
    bool thinking = false;                      // a "thinking" frame first
    bool tool = false;                          // a "tool_call" then a "tool_result" ("shell")
    bool approval = false;                      // an "approval_request" for the tool, answered before it runs
    uint64_t approval_timeout_secs = 120;
    std::optional<std::string> error_message;   // an "error" frame instead of "done"
    std::string error_code = "PROVIDER_ERROR";
    bool hang = false;                          // waits, after the chunks, until the turn is aborted
    uint64_t input_tokens = 12, output_tokens = 5;
    std::optional<double> cost_usd = 0.0021;
  };
  // What the turn knows: the message, the session, and how many messages the session held before.
  using Script = std::function<Turn(const std::string& content, const std::string& session_id, size_t prior_messages)>;

  // `agents`: the configured agent aliases. `pairing_code`: the one-time code (none: no code, as
  // once paired).
  FakeZeroClawGateway(std::vector<std::string> agents, std::optional<std::string> pairing_code, uint16_t port = 0);
  ~FakeZeroClawGateway();
  FakeZeroClawGateway(const FakeZeroClawGateway&) = delete;
  FakeZeroClawGateway& operator=(const FakeZeroClawGateway&) = delete;

  uint16_t port() const;
  void set_script(Script script);
  // A token the gateway takes, as if paired before.
  void add_token(const std::string& token);
  // The tokens handed out by /pair so far.
  std::vector<std::string> issued_tokens() const;
  // Every chat-socket frame received (compact JSON) and every request line ("GET /ws/chat?...").
  std::vector<std::string> received() const;
  std::vector<std::string> requests() const;
  // The "decision" of every approval_response received, in order.
  std::vector<std::string> approval_answers() const;
  // Sessions that ran an aborted turn.
  std::vector<std::string> aborted_sessions() const;
  void stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace testing_support
