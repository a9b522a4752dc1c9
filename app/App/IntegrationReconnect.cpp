#include "App/IntegrationReconnect.h"

#include <variant>

#include "App/BackgroundJobs.h"
#include "Services/Credentials/KeychainService.h"
#include "Services/Glue/Core/GlueService.h"
#include "Services/Glue/Core/Integrations.h"

namespace kivo {

namespace {
void logLine(const std::string& text) { GlueService::printLine("[Kivo] " + text); }
}  // namespace

ReconnectStep reconnectStep(const GlueService::Integration& integration, const CredentialLookup& credential) {
  using Kind = ReconnectStep::Kind;
  if (!integration.transport_config) return {Kind::MarkMissingTransport, std::nullopt};
  if (integration.auth_type != GlueService::AuthType::api_key) return {Kind::Connect, std::nullopt};
  std::optional<std::string> apiKey;
  if (integration.credential_key && credential) apiKey = credential(*integration.credential_key);
  if (!apiKey) return {Kind::MarkDisconnected, std::nullopt};
  return {Kind::Connect, apiKey};
}

void reconnectIntegrations(const CredentialLookup& credential) {
  using namespace GlueService;
  const auto all = getAllIntegrations();
  if (!all) return;
  std::vector<Integration> connected;
  for (const Integration& integration : *all)
    if (integration.isConnected()) connected.push_back(integration);
  if (connected.empty()) return;
  logLine("Auto-reconnecting " + std::to_string(connected.size()) + " integration(s)");
  for (const Integration& integration : connected) {
    const ReconnectStep step = reconnectStep(integration, credential);
    if (step.kind == ReconnectStep::Kind::MarkMissingTransport) {
      (void)markIntegrationError(integration.id, "Missing transport config");
      continue;
    }
    if (step.kind == ReconnectStep::Kind::MarkDisconnected) {
      (void)markIntegrationDisconnected(integration.id);
      continue;
    }
    const std::optional<std::string>& apiKey = step.apiKey;
    CommandError error;
    if (const auto* http = std::get_if<HttpTransport>(&integration.transport_config->value)) {
      error = connectMcpServerHttp(integration.id, http->url, injectApiKeyIntoHeaders(http->headers, apiKey));
    } else {
      const auto& stdio = std::get<StdioTransport>(integration.transport_config->value);
      error = connectMcpServer(integration.id, stdio.command, stdio.args,
                               injectApiKeyIntoEnv(stdio.env, stdio.env_meta, apiKey));
    }
    if (!error) {
      logLine("Auto-reconnected: " + integration.name);
      continue;
    }
    logLine("Auto-reconnect failed for " + integration.name + ": " + *error);
    (void)markIntegrationError(integration.id, *error);
  }
}

void autoReconnectIntegrations() {
  BackgroundJobs::shared().start(
      [] { reconnectIntegrations([](const std::string& account) { return KeychainService::getCredential(account); }); });
}

}  // namespace kivo
