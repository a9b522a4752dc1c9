#pragma once
// Reconnects, at start-up, the MCP integrations that were connected when the application last ran.
// Reports through log lines and the integration state written back to the core; no interface.
// The environment and headers come from the same builder the integration card uses, and only a
// launch form the user confirmed (or described in the custom form) runs.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Attic/Sections/Integrations/Cards/IntegrationLaunch.h"

namespace kivo {

// Whether the user confirmed this launch form for the integration.
using LaunchConfirmation = std::function<bool(const GlueService::Integration& integration, const QString& digest)>;

// What reconnection does with one connected integration: mark it as an error (no transport), mark
// it disconnected (its API key is missing, or its launch form was never confirmed), or connect it.
struct ReconnectStep {
  enum class Kind { MarkMissingTransport, MarkDisconnected, MarkUnconfirmed, Connect };
  Kind kind;
  std::optional<integrations::Launch> launch;
  bool operator==(const ReconnectStep&) const = default;
};
ReconnectStep reconnectStep(const GlueService::Integration& integration, const std::vector<GlueService::McpEnvVar>& vars,
                            const integrations::StoredSecrets& secrets, const LaunchConfirmation& confirmed);

// Connects the connected integrations all at once, and returns when every one has ended (variables
// from the catalog, secrets from the keychain store, confirmations from the user defaults): a
// failure leaves the integration in the error state with the failure text; one whose API key is
// missing is marked disconnected without a line; one whose launch form is not confirmed is marked
// disconnected with a line; one whose server needs the user's browser to sign in opens no page and
// is marked disconnected with "Sign in to continue" on its card; one that connects is marked
// connected again (an earlier run's error cleared). Each connect is told to the cards
// (connects::began and ended), so one on screen shows it running and then its outcome; a failure's
// line is the card's (the facade's prefix off), and the user's Cancel there is a note.
void reconnectIntegrations();
// The same as one background job.
void autoReconnectIntegrations();

}  // namespace kivo
