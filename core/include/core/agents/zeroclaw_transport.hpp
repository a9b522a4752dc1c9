#pragma once
// The turn transport of ZeroClaw's gateway: a chat socket per turn at
// GET /ws/chat?agent=<alias>&session_id=<seat's session> (subprotocol "zeroclaw.v1", the paired
// token as the bearer), one {"type":"message"} per turn, and the gateway's frames as events:
// "chunk" text, "thinking" reasoning, "tool_call" / "tool_result" tool events, "approval_request"
// a request `answer_approval` answers with "approval_response", and "done" (with its usage),
// "aborted" or "error" ending the turn. A seat keeps one session id, so its next turn resumes
// the gateway's conversation: when session_start says the session was resumed, the turn sends only
// what came since the seat's last turn there (TransportRequest::prompt_since_last_turn), else the
// whole of what Kivo holds. "Allow always" is answered "approve": the gateway's own "always" would
// allow the whole tool for the rest of the socket, where Kivo's grant names one command or path and
// answers the later requests itself. Interrupting asks the gateway to abort the session's turn
// (POST /api/sessions/<id>/abort); unless it answers "aborted" (it answers "no_active_response"
// until the socket's agent is built, the first seconds of a turn) the socket is closed, which the
// gateway takes as a cancel. The gateway is reached where it listens (see
// harness_manager::zeroclaw::gateway_of), over TLS (https, wss) when its `[gateway.tls]` is enabled,
// its certificate trusted by the system or as the one its configuration serves (cert_path); one
// that does not ask for pairing (its /health says so) is used without a token.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/http_client.hpp"
#include "core/agents/harness_link.hpp"
#include "core/agents/transport.hpp"

namespace kivo::transport {

class ZeroClawTransport final : public Transport {
 public:
  static TransportResult<std::unique_ptr<ZeroClawTransport>> create(const db::HarnessDefinition& definition,
                                                                    std::shared_ptr<HarnessConnections> manager,
                                                                    TransportLimits limits = {});
  ~ZeroClawTransport() override;

  TransportResult<std::unique_ptr<EventStream>> invoke(TransportRequest request, std::stop_token stop = {}) override;
  TransportResult<void> interrupt() override;
  TransportResult<void> shutdown() override;
  TransportResult<void> answer_approval(const std::string& request_id, ApprovalDecision decision) override;
  // False when the gateway keeps no sessions (`[gateway] session_persistence = false`): each
  // socket then starts without history.
  bool keeps_conversation() override;
  // With persistence on, session_start says whether the seat's session was resumed
  // ("message_count" above 0) or is new (a new gateway, a lost session store).
  bool tells_what_it_holds() override { return keeps_conversation(); }
  // The gateway keeps a turn once it stored it, as the turn ends (the "done", "aborted" or failed
  // turn's "error" frame came). A stop the gateway took ("aborted") waits, before the socket goes,
  // up to 2 s for the turn's own "aborted" frame, which the gateway sends once it has stored the
  // turn with "[interrupted by user]": the turn is held when that frame came. A stop it did not
  // take closes the socket, which the gateway takes as a cancel and stores the same way (also a
  // turn that came while it built the socket's agent): that turn is held once the gateway answered
  // the abort at all, unless Kivo ended the gateway. A turn whose gateway ended before its end (a
  // crash, a restart, Kivo ending the gateway it started as it quits: the gateway handles no
  // signal), or did not answer the abort, is kept nowhere, so the next turn sends it again; so are
  // the refusals before the turn (INVALID_CWD, NEEDS_ONBOARDING, AGENT_INIT_FAILED, a full or timed
  // out session queue).
  HeldTurn last_turn_held() override;
  // The gateway Kivo started has been ended by Kivo (it quits, or restarts the gateway): the turn
  // that ran on it ended with it.
  bool server_ended_by_kivo() override;
  // DELETE /api/sessions/gw_<seat's session>: the gateway cancels a turn of it that runs and
  // forgets its messages. Nothing to do without persistence.
  TransportResult<void> forget_conversation(const std::optional<std::string>& participant_id) override;

  // The gateway's session of the last turn (none before one).
  const std::optional<std::string>& session_id() const { return session_id_; }

  struct Socket;

 private:
  ZeroClawTransport() = default;

  // Where the gateway listens now: the manager's word, else the configuration with this row.
  harness_manager::zeroclaw::Gateway current_gateway();
  // One request to the gateway's API, with the token as the bearer, within `total` (none: the
  // limits' http_request).
  base::http::Result<base::http::FullResponse> api_request(const harness_manager::zeroclaw::Gateway& gateway,
                                                           const std::optional<std::string>& token, const std::string& method,
                                                           const std::string& path, std::optional<Millis> total = std::nullopt);

  std::string harness_id_;
  std::optional<db::HarnessTransportConfig> row_;
  harness_manager::zeroclaw::Gateway gateway_;  // of the last turn
  std::shared_ptr<HarnessConnections> manager_;
  TransportLimits limits_;
  std::optional<std::string> session_id_;
  std::optional<std::string> token_;
  std::mutex socket_mu_;
  std::shared_ptr<Socket> socket_;
  // The last turn's socket, kept past its end for last_turn_held, and where its instructions went.
  std::shared_ptr<Socket> turn_socket_;
  std::optional<uint64_t> instructions_at_;
};

// The gateway session of one party seat: "kivo-<seat>" ("kivo" without a seat), the seat's id
// lower-cased with anything but letters, digits, "-" and "_" made "-".
std::string zeroclaw_session_id(const std::optional<std::string>& participant_id);

namespace zeroclaw_detail {
// One chat frame to an event; none when it yields nothing (session_start, connected, ...).
// `text_seen` tells whether the turn streamed any text: a "done" after none gives its
// full_response as text first, so `pending` receives the Completed that follows it.
std::optional<TransportEvent> map_frame(const nlohmann::ordered_json& frame, bool text_seen, std::optional<TransportEvent>& pending);
// Whether a frame that came after the turn's message says the gateway stored the turn: the frame
// that ends it, "done", "aborted" or the error of a failed turn (AUTH_ERROR, PROVIDER_ERROR,
// AGENT_ERROR).
bool turn_stored(const nlohmann::ordered_json& frame);
// Whether the gateway's agent may no longer hold the instructions sent when the session held
// `instructions_at` messages, now that it holds `message_count` and keeps at most `history_cap`.
bool may_have_dropped(std::optional<uint64_t> instructions_at, uint64_t message_count, size_t history_cap);
// What a request is about, read from the gateway's summary of the tool's arguments ("key: value"
// pairs joined by ", ", "path" first, the rest in key order, each value cut to 80 characters and
// "…"). Values are not escaped, so a value holding ", key: " reads as two pairs.
struct RequestSubject {
  std::optional<std::string> command;
  std::optional<std::string> path;
  // Whether the summary gives the subject exactly, so a grant of "always" may name it. Not so for
  // a command or path cut short, nor for a command that is not the summary's last and only
  // "command" pair (it may run on over what reads as further pairs). Such a request names its
  // command as the summary's text from the command on, which no exact subject equals, and no path.
  bool exact = true;
};
RequestSubject request_subject(std::string_view summary);
}  // namespace zeroclaw_detail

}  // namespace kivo::transport
