/*
 * Passes the tunnel calls to the core and shapes the answers. The configuration and the state
 * arrive as JSON; setting, starting, stopping and clearing are status calls that share tunnelCall
 * and its one failure line. Nothing is cached here, so each query asks the core again.
 */
#include "Services/Glue/Core/Tunnel.h"

namespace kivo::GlueService {

base::json::ReadResult<TunnelConfig> TunnelConfig::read(const base::json::Node& n) {
  TunnelConfig r;
  auto done = readObject(n, "TunnelConfig", {"username", "tunnel_token", "local_port", "metrics_port", "enabled"},
                         {0, 1, 2, 3, 4}, r.username, r.tunnelToken, r.localPort, r.metricsPort, r.enabled);
  if (!done) return std::unexpected(done.error());
  return r;
}

std::optional<std::string> TunnelConfig::encode() const {
  // The keys are the ones `read` expects, so both lists have to change together. The text contains
  // the token and must stay out of the log.
  return JsonObjectWriter()
      .add("username", username)
      .add("tunnel_token", tunnelToken)
      .add("local_port", localPort)
      .add("metrics_port", metricsPort)
      .add("enabled", enabled)
      .finish();
}

base::json::ReadResult<TunnelStatus> TunnelStatus::read(const base::json::Node& n) {
  TunnelStatus r;
  // Only `state` is in the index list; the other five fields are optionals that start out empty.
  auto done = readObject(n, "TunnelStatus", {"state", "error_message", "username", "local_port", "metrics_port", "last_error"},
                         {0}, r.state, r.errorMessage, r.username, r.localPort, r.metricsPort, r.lastError);
  if (!done) return std::unexpected(done.error());
  return r;
}

namespace {

// A status call whose failure line is "[GlueService] <what>: <error or unknown error>".
template <class Call>
Result<bool> tunnelCall(std::string_view function, std::string_view what, Call&& call) {
  // Silent, so that a failure gives just the line below, which has its own wording.
  auto done = statusCall(function, Logging::Silent, std::forward<Call>(call));
  if (!done) log(std::string(what) + ": " + done.error().text());
  return done;
}

}  // namespace

Result<TunnelStatus> tunnelStatus() {
  return jsonCall<TunnelStatus>("glue_tunnel_status", "tunnel status", [] { return glue_tunnel_status(); }, Logging::Silent);
}

Result<std::optional<TunnelConfig>> tunnelGetConfig() {
  return jsonLookupCall<TunnelConfig>("glue_tunnel_get_config", "tunnel config", [] { return glue_tunnel_get_config(); },
                                      Logging::Silent);
}

Result<bool> tunnelSetConfig(const TunnelConfig& config) {
  // Held in a local so that the pointer from c_str() stays valid throughout the core call.
  const std::optional<std::string> json = config.encode();
  // FailureKind::Encode tells the caller that the core was never asked.
  if (!json) return std::unexpected(Failure{FailureKind::Encode, std::nullopt, 0});
  return tunnelCall("glue_tunnel_set_config", "Failed to set tunnel config",
                    [&] { return glue_tunnel_set_config(json->c_str()); });
}

Result<bool> tunnelStart() {
  return tunnelCall("glue_tunnel_start", "Failed to start tunnel", [] { return glue_tunnel_start(); });
}

Result<bool> tunnelStop() {
  return tunnelCall("glue_tunnel_stop", "Failed to stop tunnel", [] { return glue_tunnel_stop(); });
}

Result<bool> tunnelClearConfig() {
  return tunnelCall("glue_tunnel_clear_config", "Failed to clear tunnel config", [] { return glue_tunnel_clear_config(); });
}

}  // namespace kivo::GlueService
