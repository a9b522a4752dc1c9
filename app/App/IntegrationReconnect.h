#pragma once
// Reconnects, at start-up, the MCP integrations that were connected when the application last ran.
// Reports through log lines and the integration state written back to the core; no interface.
#include <functional>
#include <optional>
#include <string>

namespace kivo {

namespace GlueService {
struct Integration;
}

// The API key stored under an account (the credential store in the application).
using CredentialLookup = std::function<std::optional<std::string>(const std::string& account)>;

// What reconnection does with one connected integration: mark it as an error (no transport), mark
// it disconnected (its API key is missing), or connect it, with the key when it uses one.
struct ReconnectStep {
  enum class Kind { MarkMissingTransport, MarkDisconnected, Connect };
  Kind kind;
  std::optional<std::string> apiKey;
  bool operator==(const ReconnectStep&) const = default;
};
ReconnectStep reconnectStep(const GlueService::Integration& integration, const CredentialLookup& credential);

// Connects the connected integrations one after another, on the calling thread: a failure leaves
// the integration in the error state with the failure text; one whose API key is missing is marked
// disconnected without a line.
void reconnectIntegrations(const CredentialLookup& credential);
// The same as one background job (the application's credential store).
void autoReconnectIntegrations();

}  // namespace kivo
