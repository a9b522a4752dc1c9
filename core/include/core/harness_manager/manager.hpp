#pragma once
// The harness manager: one connection record per stored harness definition, the connect,
// disconnect and status calls, sends, and the per-thread receivers that the turn transports of
// WebSocket harnesses read their answers from.
//
// A turn over a connected harness: `register_thread(id, "pending-thread-<request id>")` before
// sending the request that starts the thread, `send_message`, read the answer from the receiver,
// `register_thread(id, <thread id>)` for the rest of the turn, `deregister_thread` at the end.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "core/db/pool.hpp"
#include "core/db/sync/sync.hpp"
#include "core/error.hpp"
#include "core/harness_manager/connection.hpp"
#include "core/harness_manager/zeroclaw.hpp"

namespace kivo::credentials {
class CredentialStore;
}

namespace kivo::harness_manager {

// Time as the reconnect loop sees it; tests replace it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
  // Waits `d`; false when `stop` was requested first.
  virtual bool sleep_for(std::chrono::steady_clock::duration d, std::stop_token stop);
};

struct ConnectionSettings {
  std::chrono::milliseconds connect_timeout{10'000};    // resolve, TCP connect and upgrade
  std::chrono::milliseconds handshake_timeout{30'000};  // each wait for a handshake answer
  std::chrono::milliseconds send_timeout{10'000};
  std::chrono::milliseconds close_timeout{2'000};
  // The longest wait for a launched harness server to be ready and connected.
  std::chrono::milliseconds launch_wait{90'000};
  std::shared_ptr<Clock> clock;                  // default: the steady clock
  // Where gateway tokens referenced by a transport row's `protocol` are kept. Optional.
  std::shared_ptr<credentials::CredentialStore> credentials;
  // The agent of its program a harness's turns go to, when the person chose one. Optional.
  std::function<std::optional<std::string>(const std::string& harness_id)> agent_alias;
  // Launched harness servers are children of the manager: each runs in its own process group, is
  // reaped when it ends, and is ended with its group when the manager shuts down.
  bool stop_launched_servers = true;
  // The longest `shutdown` leaves the connections and the launched servers as they are while holds
  // taken with HarnessManager::hold_for_quit live.
  std::chrono::milliseconds quit_holds_wait{5'000};
  // The private folder (0700, made when missing) of the secrets Kivo gives the servers it launches:
  // the capability token of each Codex app server. Empty: Kivo launches no Codex app server.
  std::filesystem::path secrets_dir;
};

// Shared by the records of one manager: settings, and the background tasks (reconnect loops,
// reapers of launched servers) that end with `shutdown`.
class ConnectionServices {
 public:
  explicit ConnectionServices(ConnectionSettings settings);
  ~ConnectionServices();
  const ConnectionSettings& settings() const { return settings_; }
  Clock& clock() const { return *settings_.clock; }

  // Runs `task` on a thread of its own until it returns; `shutdown` asks it to stop and waits.
  void spawn(std::function<void(std::stop_token)> task);
  void shutdown();
  // Tasks started and not yet finished (for tests).
  size_t running_tasks();

  struct Tasks;

 private:
  ConnectionSettings settings_;
  std::unique_ptr<Tasks> tasks_;
};

// The connection routine: validates the record's endpoint, opens ws://host:port, runs the handshake
// of its transport ("websocket": initialize; "gateway-api": the OpenClaw challenge), and installs
// Connected with a new reader when the record still wants it and `generation` is still current;
// otherwise the new socket is closed and the routine still succeeds. Never records a failure. A
// stop requested on `stop` ends the connect and the handshake at once (they fail).
// `nothing_listens`, when given, tells whether the attempt failed because nothing accepted the TCP
// connection.
HvExpected<void> establish_websocket_connection(const ConnectionHandle& connection, uint64_t generation,
                                                std::stop_token stop = {}, bool* nothing_listens = nullptr);

// A launch command's words, split as a POSIX shell splits plain words ('...' literal, "..." with \"
// and \\ escapes, \ escaping one character) but never run through a shell: no expansion, no
// operators.
HvExpected<std::vector<std::string>> split_command_words(std::string_view command);
// The argument vector that starts a harness server: the command's words, its first word replaced
// by the harness's own program: the configured path, else the first `binary_name` found on this
// machine. A command that names another program is refused.
HvExpected<std::vector<std::string>> launch_argv(std::string_view command, const std::string& binary_name,
                                                 const std::optional<std::string>& configured_binary_path);

// Makes a launch command's words start the server on `port`, the one Kivo connects to: the value of
// "--port" ("--port N", "--port=N") and the port of a "ws://" or "http://" address argument
// ("--listen ws://127.0.0.1:N") become `port`; a gateway command naming no port gets "--port N".
void apply_launch_port(std::vector<std::string>& words, int32_t port, bool gateway);

// ---- The Codex app server's capability token ----
// A "websocket" record with a launch command is a Codex app server that Kivo starts itself, and it
// listens with `--ws-auth capability-token`: only a client that presents the token (as
// "Authorization: Bearer <token>" on the upgrade) gets in, so no other user of this machine can
// run anything through it. Kivo connects to such a record only where the server asks for the
// token and takes Kivo's.
bool uses_capability_token(const std::string& transport, const std::optional<db::HarnessTransportConfig>& config);

struct CapabilityToken {
  std::filesystem::path file;
  std::string token;  // 64 hex digits
};
// The token of `harness_id`'s server, in a file of its own in the private folder `dir` (0700, made
// when missing; a link, another user's folder or one open to others is refused). Made once from
// 32 random bytes in a 0600 file and kept while that file is a regular file of this user, closed
// to others, holding a token; otherwise a new one replaces it.
HvExpected<CapabilityToken> capability_token(const std::filesystem::path& dir, const std::string& harness_id);

// Makes a launch command's words admit only the holder of the token in `file`: any "--ws-*" option
// of the command goes, and "--ws-auth capability-token --ws-token-file <file>" is added.
void apply_capability_token(std::vector<std::string>& words, const std::filesystem::path& file);

// ---- OpenCode's server ----
// Starts the server of a record that Kivo reaches over HTTP with a password (OpenCode's
// `opencode serve`) when nothing answers at its address: the launch command (see launch_argv, the
// row's port applied), with `username` and `password` in its environment as
// OPENCODE_SERVER_USERNAME and OPENCODE_SERVER_PASSWORD (never in its arguments), then GET
// /global/health with that password until it answers, the server ends, or `launch_wait` has
// passed. A server that answers there already is left to the caller's requests (they tell whether
// it takes the password), unless its health answers without a password: that one is refused
// (open_password_server_text) and the record is in Error. The record is Connected while its
// server answers; Disconnect stops what was launched. A second call while one is starting waits
// for that one.
HvExpected<void> start_password_server(const ConnectionHandle& connection, const std::string& username, const std::string& password,
                                       std::stop_token stop = {});

// Connect of a "zeroclaw-gateway" record, whose turns each open a chat socket of their own: the
// record is Connected while the gateway answers GET /health where it listens (see
// zeroclaw::gateway_of). When it does not and the record has a launch command, the program is
// started (see launch_argv and zeroclaw::launch_words) with its output in
// zeroclaw::launch_log_path, and /health polled until it answers, the program exits (the error
// then ends with its last output lines), or `launch_wait` has passed.
HvExpected<void> connect_gateway(const ConnectionHandle& connection, std::stop_token stop = {});
// Connect: acts only on a "websocket" or "gateway-api" record in Idle or Error; otherwise succeeds
// with nothing changed. When nothing listens at the record's port and it has a launch command, the
// server is started (see launch_argv) and polled, its readiness check first, until it connects,
// exits, or `launch_wait` has passed. A peer that answers and refuses is never launched over. Once `stop` is
// requested nothing more is started or waited for: the attempt in progress ends and fails. With
// `may_launch` false nothing is launched: the connect succeeds only where a server runs.
HvExpected<void> connect_connection(const ConnectionHandle& connection, std::stop_token stop = {}, bool may_launch = true);
// Whether the connection is one Kivo opens without the user asking: a WebSocket or gateway
// harness whose transport row (a host and a port) came from the shipped catalog, the user or an
// accepted proposal. Takes the connection's lock.
bool opens_without_asking(const HarnessConnection& connection);
// Disconnect: Idle, reconnect off; a live socket gets a close frame, its threads see their
// channels end and its reader stops. Never fails.
void disconnect_connection(const ConnectionHandle& connection);
// Starts the reconnect loop of a record whose reader of `generation` ended.
void spawn_reconnect_task(const ConnectionHandle& connection, uint64_t generation);

class HarnessManager final : public db::sync::HarnessReload {
 public:
  // Reads every harness definition; opens nothing.
  static HvExpected<std::shared_ptr<HarnessManager>> create(db::KivoDbPool db, ConnectionSettings settings = {});
  ~HarnessManager() override;

  // Rebuilds the records from the definitions: a Connected or Connecting record (or one busy this
  // instant) is kept, every other one is replaced by a fresh Idle record (which takes over a server
  // Kivo launched at the same address), and replaced or removed records are disconnected (a server
  // Kivo launched for a removed one is stopped). A record that is open or being
  // opened while its transport row changed (a port saved, say) is replaced too, and the new one is
  // connected in the background: it moves to the new address, launching its server there.
  HvExpected<void> reload() override;

  ConnectionHandle get_connection(const std::string& harness_id) const;
  std::optional<HarnessStatus> get_status(const std::string& harness_id) const;
  // Sorted by name, then id, byte order.
  std::vector<HarnessStatus> list_statuses() const;

  // "Harness not found: {}".
  HvExpected<void> connect(const std::string& harness_id);
  HvExpected<void> disconnect(const std::string& harness_id);
  // connect, for a caller asking to open a harness's connection: only "websocket" and "gateway-api"
  // harnesses have one, so any other transport is refused ("Harness '{}' uses transport '{}',
  // which has no connection to open") rather than reported as connected. A "zeroclaw-gateway" is
  // asked whether it answers (connect_gateway), and an "opencode" one has its server started
  // (start_server).
  HvExpected<void> open_connection(const std::string& harness_id);
  // The same for a turn that finds the connection closed: only a transport row from the shipped
  // catalog, the user or an accepted proposal is connected without the user's word, as at start-up.
  HvExpected<void> open_connection_for_turn(const std::string& harness_id);
  // Connects every "websocket"/"gateway-api" record with a host, a port and a trusted transport row
  // (not made by a registry answer alone), all at once; one result each, in the records' order. A
  // server is launched only for a row the user chose (transport_chosen): a shipped row is
  // connected where its server already runs, and launched by the user's Connect or first turn.
  // Once `stop` is requested the attempts in progress end and fail.
  std::vector<std::pair<std::string, HvExpected<void>>> connect_all(std::stop_token stop = {});

  // "Harness not found: {}", "Harness {} is not connected", "JSON error: {}",
  // "Failed sending websocket message for {}: {}".
  HvExpected<void> send_message(const std::string& harness_id, const Json& message);
  HvExpected<ThreadReceiver> register_thread(const std::string& harness_id, const std::string& thread_key);
  HvExpected<void> deregister_thread(const std::string& harness_id, const std::string& thread_key);

  // The name and password of an OpenCode harness's server: $OPENCODE_SERVER_USERNAME (else
  // "opencode") and $OPENCODE_SERVER_PASSWORD when Kivo was given one, else the password Kivo keeps
  // in the credential store under db::harness::server_password_key, made (32 random bytes, hex)
  // the first time. The error is the store's.
  struct ServerCredentials {
    std::string username;
    std::string password;
  };
  HvExpected<ServerCredentials> server_credentials(const std::string& harness_id) const;
  // Starts an OpenCode harness's server with those credentials (see start_password_server).
  HvExpected<void> start_server(const std::string& harness_id, std::stop_token stop = {});

  // A gateway harness's token from the credential store (under db::harness::gateway_token_key);
  // none without a store or an item.
  HvExpected<std::optional<std::string>> gateway_token(const std::string& harness_id) const;
  std::optional<std::string> agent_alias(const std::string& harness_id) const;

  // ZeroClaw: where the record's gateway is reached (its configuration, the user's port); the
  // output of the gateway Kivo started, while it runs; and a restart of that gateway, so it reads
  // its configuration again (false when Kivo did not start one that still runs).
  std::optional<zeroclaw::Gateway> zeroclaw_gateway(const std::string& harness_id) const;
  std::optional<zeroclaw::LaunchOutput> zeroclaw_launch_output(const std::string& harness_id) const;
  bool restart_launched_gateway(const std::string& harness_id);

  // Whether Kivo ended the server it launched for the harness (see HarnessConnection::launched_ended).
  bool ended_launched_server(const std::string& harness_id) const;

  // While the returned hold lives, `shutdown` (Kivo quits) waits, up to the settings'
  // quit_holds_wait, before it closes a connection or ends a server Kivo launched: a turn the quit
  // stops has the stop's answer from its program, and a deletion that waited for that turn tells
  // the program, before they go.
  std::shared_ptr<void> hold_for_quit();

  // Disconnects every record and stops the background tasks, once the holds are let go (or their
  // bound passed). Called by the destructor.
  void shutdown();

  const std::shared_ptr<ConnectionServices>& services() const { return services_; }

 private:
  HarnessManager(db::KivoDbPool db, std::shared_ptr<ConnectionServices> services);
  HvExpected<std::map<std::string, ConnectionHandle>> build_records(const char* phase) const;

  db::KivoDbPool db_;
  std::shared_ptr<ConnectionServices> services_;
  struct QuitHolds;
  std::shared_ptr<QuitHolds> quit_holds_;
  mutable std::shared_mutex map_lock_;
  std::unordered_map<std::string, ConnectionHandle> connections_;
};

}  // namespace kivo::harness_manager
