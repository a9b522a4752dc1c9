#include "App/IntegrationReconnect.h"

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
  for (const Integration& integration : connected) {
    const auto vars = integrations::sortedEnvVars(getMcpEnvVars(integration.slug).value_or(std::vector<McpEnvVar>{}));
    const ReconnectStep step = reconnectStep(integration, vars, integrations::loadStoredSecrets(integration.slug), confirmed);
    switch (step.kind) {
      case ReconnectStep::Kind::MarkMissingTransport:
        (void)markIntegrationError(integration.id, "Missing transport config");
        continue;
      case ReconnectStep::Kind::MarkDisconnected:
        (void)markIntegrationDisconnected(integration.id);
        continue;
      case ReconnectStep::Kind::MarkUnconfirmed:
        logReconnectLine("Not reconnecting " + integration.name + ": what it runs has not been confirmed");
        (void)markIntegrationDisconnected(integration.id);
        continue;
      case ReconnectStep::Kind::Connect:
        break;
    }
    if (const CommandError error = connectLaunch(integration.id, *step.launch)) {
      logReconnectLine("Auto-reconnect failed for " + integration.name + ": " + *error);
      (void)markIntegrationError(integration.id, *error);
      continue;
    }
    logReconnectLine("Auto-reconnected: " + integration.name);
  }
}

void autoReconnectIntegrations() { BackgroundJobs::shared().start([] { reconnectIntegrations(); }); }

}  // namespace kivo
