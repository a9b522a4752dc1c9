#pragma once
// A stand-in for ZeroClaw's gateway (on 127.0.0.1 unless its options name another host), written
// from the gateway's own source (the
// `zeroclaw` repository at tag v0.8.4: crates/zeroclaw-gateway/src/lib.rs for GET /health,
// POST /pair, the path prefix, GET /admin/paircode, POST /admin/paircode/new and POST
// /admin/reload, src/api.rs for the bearer check and POST /api/sessions/{id}/abort, src/ws.rs for
// the chat socket GET /ws/chat, crates/zeroclaw-config/src/pairing.rs for the one-time code, the
// "zc_" tokens and pairing switched off, crates/zeroclaw-runtime/src/approval/mod.rs for the
// "always" allowlist and the arguments summary), for tests of what a real gateway cannot be made
// to do on cue.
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
//
// The socket's agent (ws.rs handle_socket, crates/zeroclaw-runtime/src/agent/agent.rs and
// history_trim.rs): after the first frame the session's cwd is checked ("INVALID_CWD"), a gateway
// without a model refuses ("NEEDS_ONBOARDING"), an agent that cannot be built ends the socket
// ("AGENT_INIT_FAILED"); the stored session seeds the agent, cut to its last whole turns when it
// holds more than max_history_messages ("history_trimmed", also when a turn grows the history past
// it). A turn's messages, with their content, join the session store (persistence on) at its end
// and only then (ws.rs process_chat_message): the user's message and the reply when done; when
// aborted, the message and the words streamed before the cut with "\n\n[interrupted by user]", or
// the marker alone when none came (or they came before a tool call, whose provider call the store
// does not keep, also one whose approval request still waited); after an error, the message and the words streamed with "\n\n[stream
// interrupted]" (none before a tool call). A turn may make several shell calls; each asks for
// approval unless "shell" is on the socket's allowlist, which only "always" fills; a refused call's
// result is "Denied by user.", and so is one whose request had no answer within its timeout_secs
// (ws_approval.rs request_approval). An approval_response whose decision is not "approve", "deny"
// or "always" is no answer. The listener binds as the gateway does (zeroclaw-infra lib.rs:
// "{host}:{port}" parsed as a socket address, else 127.0.0.1). `stop` is the gateway's end as a
// signal makes it (its program handles none): a turn running then is stored nowhere.
//
// And as the gateway lives around the wire: each socket builds its agent after its first frame,
// and until the turn has begun the abort endpoint answers {"status":"no_active_response"}
// (hold_agent_build keeps a socket in that window; a socket closed in it still has its turn begin,
// cancelled at once, which stores its message and "[interrupted by user]"); one turn of a session
// runs at a time, across sockets (the session queue, after the agent was seeded: a turn that
// waited was seeded without the one before it), a turn that waits past session_lock_timeout
// refused with SESSION_QUEUE_TIMEOUT; DELETE /api/sessions/{id} (src/api.rs
// handle_api_session_delete) cancels the session's running turn and forgets the session, whose
// turn then stores nothing (ws.rs persist_conversation_messages); "always" adds the
// tool to an allowlist of that socket alone; with session persistence off a socket starts with no
// history; with pairing off every request is taken, /health says "require_pairing": false and
// /pair always answers 403; a standalone gateway answers POST /admin/reload with 503; with TLS
// enabled it speaks only TLS on its port (lib.rs run_gateway's accept loop).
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
    bool approval = false;                      // an "approval_request" for each call, answered before it runs
    std::string command = "ls";                 // the shell tool's "command" argument
    std::vector<std::string> commands;          // several shell calls, in order (instead of `tool`)
    uint64_t approval_timeout_secs = 120;       // how long each request waits for its answer (ws.rs: 120)
    std::optional<std::string> error_message;   // an "error" frame instead of "done"
    std::string error_code = "PROVIDER_ERROR";
    bool hang = false;                          // waits, after the chunks, until the turn is aborted
    uint64_t input_tokens = 12, output_tokens = 5;
    std::optional<double> cost_usd = 0.0021;
  };
  // What the turn knows: the message, the session, and how many messages the socket's agent held
  // before (its history, not counting the system prompt).
  using Script = std::function<Turn(const std::string& content, const std::string& session_id, size_t prior_messages)>;
  // A message of a session or of a socket's agent history.
  struct Message {
    std::string role;  // "user" or "assistant"
    std::string content;
    bool operator==(const Message&) const = default;
  };
  // What one "message" frame met: the session, its content, and the agent's history then.
  struct Received {
    std::string session_id;
    std::string content;
    std::vector<Message> history;
  };

  // The `[gateway]` settings it runs with.
  struct Options {
    std::string host = "127.0.0.1";
    bool require_pairing = true;
    bool session_persistence = true;
    std::string path_prefix;  // "" or "/..."
    // [gateway.tls]: when enabled every connection is TLS (tls.rs build_tls_acceptor: the PEM
    // certificate chain of cert_path and the private key of key_path, no client certificate).
    bool tls = false;
    std::string tls_cert_path, tls_key_path;
    // Where the session store lives across starts (the gateway keeps it in its data folder:
    // zeroclaw-infra session_sqlite.rs); "" keeps it in memory only. A JSON object of each
    // session's messages, [{"role", "content"}].
    std::string sessions_file;
    // The agent's history cap (the runtime profile's max_history_messages, 50 by default).
    size_t max_history_messages = 50;
    // No model configured: every socket is refused with NEEDS_ONBOARDING.
    bool needs_onboarding = false;
    // The agent cannot be built: every socket ends with AGENT_INIT_FAILED and this error.
    std::optional<std::string> agent_init_error;
    // How long a turn waits for another turn of its session (lib.rs: 30 s) before SESSION_QUEUE_TIMEOUT.
    std::chrono::milliseconds session_lock_timeout{30'000};
  };

  // `agents`: the configured agent aliases. `pairing_code`: the one-time code (none: no code, as
  // once paired). Throws when the port cannot be bound.
  FakeZeroClawGateway(std::vector<std::string> agents, std::optional<std::string> pairing_code, uint16_t port = 0);
  FakeZeroClawGateway(std::vector<std::string> agents, std::optional<std::string> pairing_code, uint16_t port, Options options);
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
  // Every turn's message, with the session and the history its agent held.
  std::vector<Received> messages() const;
  // What the session store holds for a session (empty without persistence).
  std::vector<Message> session(const std::string& session_id) const;
  // The session store is lost (a new data folder, a deleted session): every session starts empty.
  void forget_sessions();
  // Every "history_trimmed" frame sent (compact JSON).
  std::vector<std::string> trims() const;
  // Where it listens (the address it bound).
  std::string bound_address() const;
  std::vector<std::string> requests() const;
  // The "decision" of every approval_response received, in order.
  std::vector<std::string> approval_answers() const;
  // Sessions that ran an aborted turn.
  std::vector<std::string> aborted_sessions() const;
  // The "status" of every answer of the abort endpoint, in order.
  std::vector<std::string> abort_answers() const;
  // The sessions DELETE /api/sessions/{id} deleted, in order.
  std::vector<std::string> deleted_sessions() const;
  // How many turns began (their agent built and the message taken).
  size_t turns_begun() const;
  // The current one-time code, if any.
  std::optional<std::string> pairing_code() const;
  // While held, a socket's agent is not built: its turn does not begin.
  void hold_agent_build(bool hold);
  void stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace testing_support
