#pragma once
// How an installed integration's server is started or reached: the one place that builds the
// environment or headers of a connection (the integration card and the start-up reconnection both
// use it), the API key a connection uses, and the launch form the user confirms before a server
// runs for the first time.
//
// Secrets: the integration's item in the keychain store holds one value per secret variable (a JSON
// object of texts) or, as older items do, one bare text. A configured value that is a
// "kivo-credential:" reference is never replaced or shown: the core resolves the integration's own
// references when it starts the client, so the stored values fill only variables without one.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Services/Glue/Core/IntegrationRecords.h"
#include "Services/Glue/Core/Registry.h"

namespace kivo::integrations {

using GlueService::Integration;
using GlueService::McpEnvVar;
using GlueService::TextMap;

// "kivo-credential:" at the start of the text.
bool isCredentialReference(std::string_view value);

// Trimmed of white space and line breaks at both ends (Unicode white space included).
std::string trimmedText(std::string_view text);

// The integration's stored secrets as read back: the values of an object of texts (trimmed, blank
// ones left out), or the whole trimmed text of any other item as the bare value.
struct StoredSecrets {
  std::map<std::string, std::string> values;
  std::optional<std::string> bareText;
  bool empty() const { return values.empty() && !bareText; }
  bool operator==(const StoredSecrets&) const = default;
};
StoredSecrets readStoredSecrets(const QByteArray& text);
// The stored secrets of an integration (none stored, or an unreadable store, give none). Blocks on
// the keychain store: call it off the GUI thread.
StoredSecrets loadStoredSecrets(const std::string& slug);

// The variables in display order: ascending `ordering`, then `name` by code points; stable.
std::vector<McpEnvVar> sortedEnvVars(std::vector<McpEnvVar> vars);

// The key variable: the first secret and required variable, else the first secret one.
const McpEnvVar* keyVariable(const std::vector<McpEnvVar>& vars);

// The API key of a connection: the key variable's own stored value, else the bare stored text;
// never another variable's secret. None when neither is there.
std::optional<std::string> resolvedApiKey(const std::vector<McpEnvVar>& vars, const StoredSecrets& secrets);

// What a field shows for each secret variable: its own value, or for the key variable (the first
// secret one when the list has no key variable) the bare text.
std::map<std::string, std::string> secretFieldValues(const std::vector<McpEnvVar>& vars, const StoredSecrets& secrets);

// Whether every secret and required variable has a value of its own or, for the key variable, the
// bare text. A list without such variables is complete.
bool secretsComplete(const std::vector<McpEnvVar>& vars, const StoredSecrets& secrets);

// A server started as a child process, or one reached over HTTP, with what the connection passes.
struct StdioLaunch {
  std::string command;
  std::vector<std::string> args;
  std::optional<TextMap> env;
  bool operator==(const StdioLaunch&) const = default;
};
struct HttpLaunch {
  std::string url;
  std::optional<TextMap> headers;
  bool operator==(const HttpLaunch&) const = default;
};
using Launch = std::variant<StdioLaunch, HttpLaunch>;

// The one builder of a connection's environment and headers. Stdio: every secret variable (marked
// secret in the transport's env_meta or in `vars`) whose configured value is no reference gets its
// own stored value, or, failing that, the API key; other variables keep their configured values.
// HTTP: with an API key, the Authorization header in any spelling gives way to "Authorization:
// Bearer <key>", unless it holds a reference. None when the integration has no transport.
std::optional<Launch> buildLaunch(const Integration& integration, const std::vector<McpEnvVar>& vars,
                                  const StoredSecrets& secrets);

// What the user confirms before the first start: the command with its arguments and the names of
// the environment, or the URL with the names of the headers, never a value. Built from the
// launch as built, so the card and the start-up reconnection see the same form.
struct LaunchForm {
  bool http = false;
  std::string target;               // the command or the URL
  std::vector<std::string> args;    // stdio only
  std::vector<std::string> names;   // environment or header names, sorted
  bool operator==(const LaunchForm&) const = default;
};
LaunchForm launchForm(const Launch& launch);
// The form as lines of text for the confirmation.
QString launchFormText(const LaunchForm& form);
// A SHA-256 digest (hex) of the form.
QString launchFormDigest(const LaunchForm& form);

// The confirmed forms, per integration id, in the user defaults ("kivo.integrations.confirmedLaunches").
// Each call opens the defaults itself, so any thread may call these.
bool isLaunchConfirmed(const QString& integrationId, const QString& digest);
void rememberConfirmedLaunch(const QString& integrationId, const QString& digest);
// For an integration the user described in full themselves (the custom form counts as confirmed).
void rememberConfirmedLaunch(const Integration& integration);

}  // namespace kivo::integrations
