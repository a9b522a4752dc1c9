#pragma once
// Integration rows, their loadout links and the core's MCP clients. Installs start nothing: adding
// an integration only writes its row, and a server runs only when a connect call is made for it.
#include <optional>
#include <string>
#include <vector>

#include "Services/Glue/Core/IntegrationRecords.h"

namespace kivo::GlueService {

// Row readers. Lines: "<core function> failed: <error>", "Failed to decode <what>: <why>".
Result<std::vector<Integration>> getAllIntegrations();
Result<std::vector<Integration>> getConnectedIntegrations();
Result<std::vector<Integration>> getLoadoutIntegrations(const std::string& loadoutId);
// One row; an empty optional when there is none (no line).
Result<std::optional<Integration>> getIntegration(const std::string& id);
Result<std::optional<Integration>> getIntegrationBySlug(const std::string& slug);

// The created row. "Failed to encode integration config" (core not called),
// "glue_add_integration failed: <error>", "Failed to decode created integration: <why>".
Result<Integration> addIntegration(const AddIntegrationConfig& config);

// Commands: none on success, else the core's error text (no line).
using CommandError = std::optional<std::string>;
CommandError deleteIntegration(const std::string& id);
CommandError markIntegrationConnected(const std::string& id, const std::optional<std::string>& credentialKey);
CommandError markIntegrationDisconnected(const std::string& id);
CommandError markIntegrationError(const std::string& id, const std::string& errorMessage);
CommandError equipIntegration(const std::string& loadoutId, const std::string& integrationId);
CommandError unequipIntegration(const std::string& loadoutId, const std::string& integrationId);
CommandError disconnectMcpServer(const std::string& integrationId);
// Starts the server with args (JSON array, "[]" when empty) and env (none: NULL, empty: "{}").
// A value that cannot be written gives "Failed to encode MCP stdio args" / "... env" (also printed).
CommandError connectMcpServer(const std::string& integrationId, const std::string& command,
                              const std::vector<std::string>& args, const std::optional<TextMap>& env);
// Unattended (nobody watching: the start-up), a server that needs the browser to sign in opens no
// page and the answer is exactly kSignInToContinue.
CommandError connectMcpServerHttp(const std::string& integrationId, const std::string& url,
                                  const std::optional<TextMap>& headers, bool attended = true);
inline constexpr const char* kSignInToContinue = "Sign in to continue";
// False also when the core fails.
bool isMcpServerConnected(const std::string& integrationId);
// Lines: "glue_mcp_client_list_tools failed: <error>", "Failed to decode MCP tools: <why>".
Result<std::vector<McpTool>> listMcpTools(const std::string& integrationId);
Result<std::vector<ConnectedMcpInfo>> listConnectedMcpServers();
// A sign-in of the integration's server waiting for the user's browser.
struct PendingSignIn {
  std::string server;
  std::string url;  // empty while the server's sign-in is still being looked up
  std::string prompt;  // "Finish signing in to <server> in your browser"
};
// None when no sign-in waits, or when the core fails.
std::optional<PendingSignIn> pendingSignIn(const std::string& integrationId);
// Ends the waiting sign-in; false when none waited.
bool cancelSignIn(const std::string& integrationId);
// Kivo quits: every sign-in under way ends as its Cancel ends it, and any that begins later.
void endSignIns();
// Whether a sign-in (tokens, a registered client) is kept for the integration.
bool hasKeptSignIn(const std::string& integrationId);
// Whether the sign-in has lost its tokens (what it signed in with is kept): calls are refused.
bool hasLostSignIn(const std::string& integrationId);
// Whether the sign-in finished (its tokens are kept), as against a registered client alone.
bool hasFinishedSignIn(const std::string& integrationId);
// Why the last renewal of the tokens failed with them kept; empty when it did not.
std::string renewalFailure(const std::string& integrationId);
// The account the kept sign-in ended on; empty when none is kept or it names none.
std::string signInAccount(const std::string& integrationId);
// Forgets the kept sign-in, so the next connect signs in afresh.
CommandError forgetSignIn(const std::string& integrationId);
// The authorization URL; "glue_start_oauth_flow failed: <error>".
Result<std::string> startOAuthFlow(const std::string& integrationId);

// The environment with the API key in every variable marked secret (none when empty). Without a
// key or without metadata the base comes back as it is.
std::optional<TextMap> injectApiKeyIntoEnv(const std::optional<TextMap>& baseEnv,
                                           const std::optional<std::map<std::string, EnvVarMeta>>& envMeta,
                                           const std::optional<std::string>& apiKey);
// The headers with "Authorization: Bearer <key>", any other spelling of that header removed.
std::optional<TextMap> injectApiKeyIntoHeaders(const std::optional<TextMap>& baseHeaders,
                                               const std::optional<std::string>& apiKey);

}  // namespace kivo::GlueService
