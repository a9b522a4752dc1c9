#pragma once
// The relay tunnel: its one stored configuration, start, stop and state. No line written here
// holds the configuration or the token.
#include <cstdint>
#include <optional>
#include <string>

#include "Services/Glue/Core/GlueService.h"

namespace kivo::GlueService {

struct TunnelConfig {
  std::string username;     // "username"
  std::string tunnelToken;  // "tunnel_token": a secret the user pastes
  int32_t localPort = 0;    // "local_port"
  int32_t metricsPort = 0;  // "metrics_port"
  bool enabled = false;     // "enabled"

  static base::json::ReadResult<TunnelConfig> read(const base::json::Node& n);
  // The five keys as compact JSON; none when a text is not UTF-8.
  std::optional<std::string> encode() const;
};

struct TunnelStatus {
  std::string state;  // "stopped", "starting", "connected", "error" (any text is kept)
  std::optional<std::string> errorMessage;
  std::optional<std::string> username;
  std::optional<int32_t> localPort;
  std::optional<int32_t> metricsPort;
  std::optional<std::string> lastError;  // "last_error": what cloudflared last reported as an error

  static base::json::ReadResult<TunnelStatus> read(const base::json::Node& n);
};

// The current state. A NULL answer is a failure without a line (its error carried); a status that
// does not read prints "[GlueService] Failed to decode tunnel status: <why>".
Result<TunnelStatus> tunnelStatus();
// The stored configuration, none when nothing is stored (no line). A NULL with an error is a
// failure without a line; "[GlueService] Failed to decode tunnel config: <why>".
Result<std::optional<TunnelConfig>> tunnelGetConfig();
// Stores the configuration: "[GlueService] Failed to set tunnel config: <error>" on failure; a
// configuration that cannot be encoded fails without calling the core and without a line.
Result<bool> tunnelSetConfig(const TunnelConfig& config);
// "[GlueService] Failed to start tunnel: <error>", "... stop tunnel: ...", "... clear tunnel
// config: ..." on failure.
Result<bool> tunnelStart();
Result<bool> tunnelStop();
Result<bool> tunnelClearConfig();

}  // namespace kivo::GlueService
