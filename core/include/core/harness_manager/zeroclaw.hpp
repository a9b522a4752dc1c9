#pragma once
// ZeroClaw's gateway as Kivo meets it outside a turn: where the program keeps its configuration
// and which agents it names there, where its gateway listens, whether it answers, pairing (a
// one-time code traded for the bearer token the gateway hands out once, and keeps only as a hash),
// and the output of a gateway Kivo started.
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.hpp"
#include "core/db/records.hpp"

namespace kivo::credentials {
class CredentialStore;
}

namespace kivo::harness_manager::zeroclaw {

// The gateway's default port.
inline constexpr int kDefaultPort = 42617;

// ZeroClaw's configuration file as the program finds it: the folder ZEROCLAW_CONFIG_DIR,
// ZEROCLAW_DATA_DIR or ZEROCLAW_WORKSPACE names (see db::harness::zeroclaw_config_dir), else
// `$HOME/.zeroclaw` (with HOME unset or empty, the password database's home folder, as ZeroClaw
// finds it then); then "config.toml".
std::filesystem::path config_path();

// A variable of Kivo's environment that ZeroClaw applies over its file when it loads it: its name is
// "ZEROCLAW_" and the key's dotted path with "__" for each "." ("ZEROCLAW_gateway__port"), and only
// a name whose rest is lower-case letters, digits and "_" counts. A gateway Kivo starts has the same
// environment.
struct EnvOverride {
  std::string variable;
  std::string key;    // the dotted path, "gateway.port"
  std::string value;
  bool operator==(const EnvOverride&) const = default;
};
// The override of `key`, if the environment sets one.
std::optional<EnvOverride> env_override(std::string_view key);
// The keys Kivo writes to ZeroClaw's file (the model settings of the agent's Harness tab) that an
// override of the environment beats, with what ZeroClaw does with it: one line each, for the panel.
std::vector<std::string> overridden_written_settings();

// The aliases of the file's `[agents.<alias>]` tables, in the file's order, then those only the
// environment names ("ZEROCLAW_agents__<alias>__<field>", which creates the agent); empty when the
// file is missing, not TOML, or names none.
std::vector<std::string> agent_aliases(const std::filesystem::path& file);

// The `[gateway]` table as the program reads it at start, each value its default when the file,
// the table or the key is missing (or the file is not TOML), and the environment's override of
// each key over it. An override ZeroClaw cannot take (a port that is not a number from 0 to 65535,
// a switch that is not "true" or "false") stops the program at load; Kivo keeps the file's value
// and says so in `problems`.
struct GatewaySettings {
  std::string host = "127.0.0.1";
  int port = kDefaultPort;
  std::string path_prefix;  // "" or "/..." without a trailing "/"
  bool tls = false;         // [gateway.tls] enabled
  std::string tls_cert_path;  // [gateway.tls] cert_path: the certificate the gateway serves (PEM)
  bool require_pairing = true;
  bool session_persistence = true;
  std::vector<std::string> problems;
  bool operator==(const GatewaySettings&) const = default;
};
GatewaySettings gateway_settings(const std::filesystem::path& file);

// How many of a session's messages the gateway's agent `alias` keeps (its history cap, past which
// the oldest whole turns go): the `max_history_messages` of the agent's `[runtime_profiles.<name>]`,
// else twice its `max_tool_iterations` (10 unless more than 0) and two, at least 50; the
// environment's overrides over the file. 50 without a profile, a file or the agent.
size_t history_cap(const std::filesystem::path& file, const std::string& alias);

// Where Kivo reaches the gateway and what it knows of it.
struct Gateway {
  std::string host = "127.0.0.1";
  int port = kDefaultPort;
  std::string path_prefix;
  bool tls = false;
  // Over TLS the gateway's certificate is trusted when the system trusts it, or when it is (or
  // chains to) the certificate its configuration serves.
  std::string tls_cert_path;
  bool require_pairing = true;
  bool session_persistence = true;
  // The port is the user's choice in Kivo (the harness row's), not the configuration's: a
  // gateway Kivo starts is told it.
  bool port_from_user = false;
  // The configuration's own port and host (with the environment's overrides): what ZeroClaw's
  // commands take when no flag says otherwise.
  int config_port = kDefaultPort;
  std::string config_host = "127.0.0.1";
  // "http(s)://host:port<prefix><path>".
  std::string url(std::string_view path) const;
  // "host:port", an IPv6 host bracketed.
  std::string endpoint() const;
  // The certificate files trusted besides the system's: the configured cert_path, if any.
  std::vector<std::string> trusted_files() const;
  bool operator==(const Gateway&) const = default;
};
// Where a gateway configured with `host` listens, as ZeroClaw binds it: "host:port" parsed as a
// socket address (an IPv4 address, or an IPv6 one in brackets, nothing trimmed), and 127.0.0.1 when
// that fails ("::1", "::", "localhost" all end there). The address without brackets.
std::string bound_host(const std::string& host);
// Where Kivo reaches a gateway bound to `host`: a bind-all address on loopback ("0.0.0.0" on
// 127.0.0.1, "[::]" on ::1), any other address itself.
std::string reached_host(const std::string& host);

// The gateway of ZeroClaw's configuration (config_path()): its host (reached_host), port, path
// prefix and TLS; the port of the harness's transport row instead when the user set it there
// (`row_port_from_user`).
Gateway gateway_of(const std::optional<db::HarnessTransportConfig>& row, bool row_port_from_user);

// Why Kivo cannot use the gateway's port: port 0, with which ZeroClaw binds a port of the system's
// choosing that it tells nobody. None for a port Kivo can reach.
std::optional<std::string> unusable_port(const Gateway& gateway);

// The words that start the gateway from a launch command's words (see launch_argv): bare
// `zeroclaw gateway` becomes `zeroclaw gateway start` (only `start` takes flags), and a port the
// user chose is passed as `--port N` (replacing one the command names).
std::vector<std::string> launch_words(std::vector<std::string> words, const Gateway& gateway);

// Why the connected socket `fd` to the gateway at host:port must not be used: on this machine's
// loopback it is another user's listener (whoever listens first on a port gets the token and the
// turns sent there). None for the user's own, or a peer on another machine.
std::optional<std::string> foreign_gateway(int fd, const std::string& host, int port);

// GET /health as the gateway answers it; none when nothing answers with a 2xx status.
struct Health {
  bool paired = false;
  bool require_pairing = true;
};
// `failure`, when given, receives why nothing answered (the client's error, or the status);
// `holds_port`, whether something listens there all the same (a listener that is not the user's,
// or one that took the connection and did not answer).
std::optional<Health> health(const Gateway& gateway, std::stop_token stop = {}, std::string* failure = nullptr, bool* holds_port = nullptr);
bool gateway_answers(const Gateway& gateway, std::stop_token stop = {});

// Whether the gateway takes `token` (GET /api/status with it as the bearer): none when it does,
// else the reason in words (its refusal, or why it could not be asked).
std::optional<std::string> token_refusal(const Gateway& gateway, const std::string& token, std::stop_token stop = {});

// Trades `code` for a token at POST /pair (header X-Pairing-Code), checks that the gateway takes
// it, and stores it in `store` under `key`. The token is never logged or returned. The error is a
// text for the person pairing ("Pairing failed (HTTP 403): Invalid pairing code", ...).
std::expected<void, std::string> pair(const Gateway& gateway, const std::string& code, credentials::CredentialStore& store,
                                      const std::string& key);

// How a person gets a new code from a running gateway (it prints the code only once, at a start
// with no paired client): the program's own command, with `--port` whenever the gateway's port is
// not the one the command would ask (the configuration's, or 42617), and `--host 127.0.0.1` when the
// command could not make an address of the configuration's host. None with TLS: the command always
// asks over plain http, which a TLS gateway does not speak; none with port 0, where no port given
// to it reaches the gateway.
std::optional<std::string> paircode_command(const Gateway& gateway);
// The sentence the panel and Kivo's refusals give for a new code: the command, or with TLS why it
// cannot be used and what to do instead.
std::string new_code_hint(const Gateway& gateway);

// The one-time code the gateway holds now (GET <prefix>/admin/paircode, which answers loopback
// clients only): none when it holds none (spent, or pairing off) or did not answer.
std::optional<std::string> current_code(const Gateway& gateway, std::stop_token stop = {});
// The code a gateway printed, while it is still the one the gateway holds (a code pairs one client
// and is then gone, and a new code replaces it); none once used or replaced, or without one.
std::optional<std::string> code_to_offer(const Gateway& gateway, const std::optional<std::string>& printed);

// The output of a gateway Kivo started: the pairing code it printed (the framed six digits after
// "PAIRING REQUIRED"), and its last lines (at most `max_lines`, blank ones left out).
struct LaunchOutput {
  std::optional<std::string> pairing_code;
  std::vector<std::string> last_lines;
};
LaunchOutput read_launch_output(const std::filesystem::path& log, size_t max_lines = 6);

// A gateway Kivo started: its output goes to `log` (begun anew at each start); its reaper records
// its end, and ends it when `end` is set or the manager shuts down.
struct Launched {
  std::filesystem::path log;
  std::atomic<bool> end{false};
  std::mutex mu;
  std::optional<base::ExitStatus> exit;
  std::optional<base::ExitStatus> ended() {
    std::lock_guard lk(mu);
    return exit;
  }
};
// The file a launched gateway of `harness_id` writes its output to, in the core's cache folder.
std::filesystem::path launch_log_path(const std::string& harness_id);

// What Kivo tells after it wrote ZeroClaw's configuration: the gateway reads the file only when it
// starts (a standalone gateway answers /admin/reload with 503).
inline constexpr std::string_view kRestartNote =
    "ZeroClaw's gateway reads its configuration only when it starts: restart the gateway for the change to take effect.";

}  // namespace kivo::harness_manager::zeroclaw
