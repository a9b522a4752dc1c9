#pragma once
// The turn transport of OpenCode servers (`opencode serve`): per turn a health check, a new session,
// the server's event stream (server-sent events) and the prompt posted asynchronously; the events
// of that session become turn events until the session goes idle or fails. The requests and tool
// calls of the subagents it starts (sessions under it) are the turn's too, named as theirs. `interrupt` aborts the
// session; `shutdown` aborts and deletes it, also when the turn has already finished, so no session
// is left on the server.
//
// Basic authentication is sent only to a loopback host, so the password never travels in clear
// over a network. With the harness manager's connections the name and password are the ones the
// manager keeps for the harness (OPENCODE_SERVER_USERNAME / OPENCODE_SERVER_PASSWORD when Kivo was
// given them, else a password of its own in the credential store), and a row with a launch command
// has its server started by the manager, with that password, when nothing answers at its port;
// without them the environment's are sent, if any. While Kivo holds a password for a loopback
// server, a server there whose health answers a request without it is refused before anything else
// is sent (no password, no session, no prompt): it lets every user of the machine in.
//
// The MCP servers of a turn's configuration (the party server with the turn's bearer token, the
// agent's loadout integrations) are added to the server before the prompt, under the names the
// configuration gives them, and disconnected when the transport shuts down. An OpenCode server's
// MCP servers belong to the whole server, not to one session.
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/http_client.hpp"
#include "core/agents/harness_link.hpp"
#include "core/agents/transport.hpp"

namespace kivo::transport {

namespace opencode_detail {
// The sessions of one turn: the seat's own and those of the subagents working for it (the `task`
// tool runs each subagent in a session whose parent is the one that called it, a subagent's own
// subagents in sessions under its), each with the subagent's name.
struct TurnSessions {
  std::string own;
  std::map<std::string, std::string> subagents;
  // OpenCode rejects every other request of a session waiting when one is rejected, and its loop
  // stops on those rejections unless its configuration says to go on
  // (experimental.continue_loop_on_deny): the seat's turn then ends with such a refusal. Known from
  // the server's configuration at the turn's start.
  bool deny_ends_turn = false;
  // The requests of these sessions that wait for an answer, each with its session; those Kivo has
  // answered (an answer is noted before it goes, so that OpenCode's word of it, which may come
  // first, is known as Kivo's); and, by session, the last of them Kivo refused. OpenCode's word of
  // any other answer is an answer it gave itself.
  std::map<std::string, std::string> waiting;
  std::set<std::string> answered;
  std::map<std::string, std::string> refused;
};
// Written by the turn's stream as it meets them, read by the transport that stops them.
struct SharedSessions {
  std::mutex mu;
  TurnSessions sessions;
};
}  // namespace opencode_detail

class OpenCodeTransport final : public Transport {
 public:
  static TransportResult<std::unique_ptr<OpenCodeTransport>> create(const db::HarnessDefinition& definition,
                                                                    TransportLimits limits = {},
                                                                    std::shared_ptr<HarnessConnections> connections = nullptr);
  ~OpenCodeTransport() override;

  TransportResult<std::unique_ptr<EventStream>> invoke(TransportRequest request, std::stop_token stop = {}) override;
  TransportResult<void> interrupt() override;
  TransportResult<void> shutdown() override;
  TransportResult<void> answer_approval(const std::string& request_id, ApprovalDecision decision) override;
  // OpenCode (1.19.5) ends the turn on its abort but lets a shell command it already started run
  // to its end.
  bool server_ended_by_kivo() override { return server_ended(); }

  const std::string& base_url() const { return base_url_; }
  const std::optional<std::string>& username() const { return username_; }
  const std::optional<std::string>& password() const { return password_; }
  bool sends_auth() const { return username_.has_value() && loopback_; }
  const std::optional<std::string>& session_id() const { return session_id_; }

 private:
  OpenCodeTransport() = default;
  base::http::Request authed(base::http::Request r) const;
  TransportResult<void> abort_session(const std::string& id);
  TransportResult<void> delete_session(const std::string& id);
  bool turn_finished();
  void abort_subagents();
  // Adds the configuration's MCP servers; the names added are remembered for disconnecting.
  TransportResult<void> add_mcp_servers(const std::string& config, const std::optional<std::string>& participant_id,
                                        std::stop_token stop);
  void disconnect_mcp_servers();

  // Takes the manager's credentials, refuses a server that answers without them, and has the
  // manager start the server (see above); the failure's text.
  TransportResult<void> reach_server(std::stop_token stop);

  std::string harness_id_;
  std::shared_ptr<HarnessConnections> connections_;
  bool launchable_ = false;  // the row has a launch command
  // Whether Kivo ended the server it launched for the harness (asked once the server fails to
  // answer), and so the turn on it.
  bool server_ended();
  bool server_ended_ = false;
  std::string base_url_;
  std::string host_;
  int32_t port_ = 0;
  bool loopback_ = false;
  std::optional<std::string> username_;
  std::optional<std::string> password_;
  std::optional<std::string> session_id_;
  std::optional<base::OneShotReceiver<bool>> active_invocation_;
  // The turn's sessions as its stream has met them (the subagents' are aborted with the seat's).
  std::shared_ptr<opencode_detail::SharedSessions> sessions_;
  std::vector<std::string> mcp_servers_;
  // The turn's working folder: the server keeps one instance (its configuration, its MCP servers,
  // its sessions) per folder a request names, so every request of the turn names the same one.
  std::optional<std::string> directory_;
  TransportLimits limits_;
  std::unique_ptr<base::http::Client> client_;
  // Answers go out while the turn's requests run on `client_`, from another thread.
  std::unique_ptr<base::http::Client> answer_client_;
};

namespace opencode_detail {

// The framing of the event stream: lines end with LF (one CR before it is dropped), a blank line
// dispatches the pending "data:" lines, "event:" names the event.
class SseFramer {
 public:
  struct Payload {
    std::optional<std::string> event_name;
    std::string data;
  };
  // Feeds decoded text; returns the payloads completed by it.
  void feed(std::string_view text, std::vector<Payload>& out);
  // The end of the body: pending data lines, when any, as a last payload.
  std::optional<Payload> finish();

 private:
  void line(std::string_view l, std::vector<Payload>& out);
  std::string buffer_;
  std::optional<std::string> event_name_;
  std::vector<std::string> data_;
};

struct MapResult {
  std::optional<TransportEvent> event;
  bool turn_ended = false;
};
// One payload of the turn's sessions to an event; `started` holds the tool calls already announced
// (and, as "reasoning:<part id>", the parts known to hold reasoning). A session made under one of
// `sessions` joins them as a subagent's; a subagent's requests and tool calls are the seat's,
// named "subagent <name>", while its text, its end and its failure stay inside the turn.
MapResult map_sse_payload(std::string_view payload, const std::optional<std::string>& event_name, TurnSessions& sessions,
                          std::set<std::string>& started);

// The MCP servers of a harness MCP configuration ({"mcpServers": {name: entry}}) as OpenCode adds
// them: an "http" entry becomes a remote server with its headers (OAuth detection off), a "stdio"
// entry a local one (command and arguments, environment). Other entries are left out; text that is
// not such a document is an error.
TransportResult<std::vector<std::pair<std::string, nlohmann::ordered_json>>> mcp_servers_of(std::string_view config);

// The name under which a seat's "party" entry is added. One OpenCode server runs the turns of every
// agent seated on it, and its MCP servers are shared by name: each seat gets its own entry (its own
// token and participant), "party_" and the participant id with every character outside
// [A-Za-z0-9_] made "_"; "party" when the turn names no seat.
std::string party_server_name(const std::optional<std::string>& participant_id);

}  // namespace opencode_detail

}  // namespace kivo::transport
