#pragma once
// ZeroClaw's gateway as Kivo meets it outside a turn: where the program keeps its configuration
// and which agents it names there, whether the gateway answers, and pairing (a one-time code
// traded for the bearer token the gateway hands out once, and keeps only as a hash).
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kivo::credentials {
class CredentialStore;
}

namespace kivo::harness_manager::zeroclaw {

// The gateway's default port.
inline constexpr int kDefaultPort = 42617;

// ZeroClaw's configuration file as the program finds it: `ZEROCLAW_CONFIG_DIR` (trimmed, a
// leading "~" expanded) when set and not blank, else `$HOME/.zeroclaw`; then "config.toml".
std::filesystem::path config_path();

// The aliases of the file's `[agents.<alias>]` tables, in the file's order; empty when the file is
// missing, not TOML, or names none.
std::vector<std::string> agent_aliases(const std::filesystem::path& file);

// Why the connected socket `fd` to the gateway at host:port must not be used: on this machine's
// loopback it is another user's listener (whoever listens first on a port gets the token and the
// turns sent there). None for the user's own, or a peer on another machine.
std::optional<std::string> foreign_gateway(int fd, const std::string& host, int port);

// Whether something answers GET /health at host:port with a 2xx status.
bool gateway_answers(const std::string& host, int port, std::stop_token stop = {});

// Whether the gateway takes `token` (GET /api/status with it as the bearer): none when it does,
// else the reason in words (its refusal, or why it could not be asked).
std::optional<std::string> token_refusal(const std::string& host, int port, const std::string& token, std::stop_token stop = {});

// Trades `code` for a token at POST /pair (header X-Pairing-Code), checks that the gateway takes
// it, and stores it in `store` under `key`. The token is never logged or returned. The error is a
// text for the person pairing ("Pairing failed (HTTP 403): Invalid pairing code", ...).
std::expected<void, std::string> pair(const std::string& host, int port, const std::string& code,
                                      credentials::CredentialStore& store, const std::string& key);

}  // namespace kivo::harness_manager::zeroclaw
