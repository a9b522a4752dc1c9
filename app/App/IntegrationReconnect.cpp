#include "App/IntegrationReconnect.h"

#include <thread>

#include "App/BackgroundJobs.h"
#include "Attic/Sections/Integrations/Cards/IntegrationCardState.h"
#include "Services/Glue/Core/GlueService.h"
#include "Services/Glue/Core/Integrations.h"
#include "Services/Glue/Core/Registry.h"

namespace kivo {

namespace {
void logReconnectLine(const std::string& text) { GlueService::printLine("[Kivo] " + text); }
}  // namespace

ReconnectStep reconnectStep(const GlueService::Integration& integration, const std::vector<GlueService::McpEnvVar>& vars,
                            const integrations::StoredSecrets& secrets, const LaunchConfirmation& confirmed) {
  using Kind = ReconnectStep::Kind;
  auto launch = integrations::buildLaunch(integration, vars, secrets);
  if (!launch) return {Kind::MarkMissingTransport, std::nullopt};
  if (integration.auth_type == GlueService::AuthType::api_key && !integrations::resolvedApiKey(vars, secrets))
    return {Kind::MarkDisconnected, std::nullopt};
  if (!confirmed(integration, integrations::launchFormDigest(integrations::launchForm(*launch))))
    return {Kind::MarkUnconfirmed, std::nullopt};
  return {Kind::Connect, std::move(launch)};
}

namespace {

// What reconnection does with `integration`, read one after another (the keychain and the user
// defaults are asked from one thread only).
ReconnectStep stepFor(const GlueService::Integration& integration, const LaunchConfirmation& confirmed) {
  using namespace GlueService;
  const auto vars = integrations::sortedEnvVars(getMcpEnvVars(integration.slug).value_or(std::vector<McpEnvVar>{}));
  return reconnectStep(integration, vars, integrations::loadStoredSecrets(integration.slug), confirmed);
}

void reconnectOne(const GlueService::Integration& integration, const ReconnectStep& step) {
  using namespace GlueService;
  switch (step.kind) {
    case ReconnectStep::Kind::MarkMissingTransport:
      (void)markIntegrationError(integration.id, "Missing transport config");
      return;
    case ReconnectStep::Kind::MarkDisconnected:
      (void)markIntegrationDisconnected(integration.id);
      return;
    case ReconnectStep::Kind::MarkUnconfirmed:
      logReconnectLine("Not reconnecting " + integration.name + ": what it runs has not been confirmed");
      (void)markIntegrationDisconnected(integration.id);
      return;
    case ReconnectStep::Kind::Connect:
      break;
  }
  // A card on screen shows the connect running (no Connect over it) and its outcome as it ends.
  connects::began(integration.id);
  // Nobody is watching at start-up: a server that needs the browser opens no page by itself.
  if (const CommandError error = connectLaunch(integration.id, *step.launch, false)) {
    // Kivo quits meanwhile, its Cancel ending the sign-in: the record stays as it was, connected,
    // so that the next start connects it again.
    if (BackgroundJobs::shared().stopped()) {
      logReconnectLine("Not reconnecting " + integration.name + ": Kivo quits");
      return;
    }
    if (*error == kSignInToContinue) {
      // Not connected until the user signs in from its card, which says so.
      logReconnectLine("Not reconnecting " + integration.name + ": its server waits for the user to sign in");
      (void)markIntegrationDisconnected(integration.id);
      (void)markIntegrationError(integration.id, kSignInToContinue);
      connects::ended(integration.id, std::string(kSignInToContinue), false);
      return;
    }
    const std::string line = failureLine(*error);
    if (line.ends_with(kSignInCancelled)) {
      // The user's Cancel on the card: not connected, here and at the next start, and no failure.
      (void)markIntegrationDisconnected(integration.id);
      (void)markIntegrationError(integration.id, kSignInCancelled);
      connects::ended(integration.id, std::string(kSignInCancelled), false);
      return;
    }
    logReconnectLine("Auto-reconnect failed for " + integration.name + ": " + line);
    (void)markIntegrationError(integration.id, line);
    connects::ended(integration.id, line, false);
    return;
  }
  // Connected again: what an earlier run left on the record (its error) is gone.
  (void)markIntegrationConnected(integration.id, integration.credential_key);
  logReconnectLine("Auto-reconnected: " + integration.name);
  connects::ended(integration.id, std::nullopt, true);
}

}  // namespace

void reconnectIntegrations() {
  using namespace GlueService;
  const auto all = getAllIntegrations();
  if (!all) return;
  std::vector<Integration> connected;
  for (const Integration& integration : *all)
    if (integration.isConnected()) connected.push_back(integration);
  if (connected.empty()) return;
  logReconnectLine("Auto-reconnecting " + std::to_string(connected.size()) + " integration(s)");
  const LaunchConfirmation confirmed = [](const Integration& integration, const QString& digest) {
    return integrations::isLaunchConfirmed(QString::fromStdString(integration.id), digest);
  };
  std::vector<ReconnectStep> steps;
  steps.reserve(connected.size());
  for (const Integration& integration : connected) steps.push_back(stepFor(integration, confirmed));
  // Then all at once: a slow server, or one that never answers, holds none of the others.
  std::vector<std::jthread> each;
  each.reserve(connected.size());
  for (size_t i = 0; i < connected.size(); ++i)
    each.emplace_back([&connected, &steps, i] { reconnectOne(connected[i], steps[i]); });
}

void autoReconnectIntegrations() { BackgroundJobs::shared().start([] { reconnectIntegrations(); }); }

}  // namespace kivo
