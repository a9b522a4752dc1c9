/*
 * Builds the launch of an integration, meaning its child process or HTTP endpoint plus the
 * environment or headers it gets, and tracks which launches the user has confirmed. Stored text is
 * first parsed into per-variable values or one bare key, then merged with the transport's
 * configured values in buildLaunch. The resulting Launch is reduced to a LaunchForm without
 * values, whose digest is compared with the one kept in the user defaults. Both sides of that
 * comparison must go through the same steps, since a change in building or serialising the form
 * makes stored confirmations stop matching.
 */
#include "Attic/Sections/Integrations/Cards/IntegrationLaunch.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>
#include <algorithm>
#include <set>

#include "Attic/UserDefaults.h"
#include "Services/Keychain/IntegrationSecret.h"

namespace kivo::integrations {

namespace {

constexpr std::string_view kReferencePrefix = "kivo-credential:";
const QString kConfirmedKey = QStringLiteral("kivo.integrations.confirmedLaunches");

// The length test comes first because std::equal reads as many characters of the literal as the
// name has. Folding covers ASCII letters only, so the result doesn't depend on the locale.
bool isAuthorizationHeader(const std::string& name) {
  return name.size() == 13 && std::equal(name.begin(), name.end(), "authorization", [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
         });
}

// An empty value counts as absent, which lets callers go on to their next fallback instead of
// passing an empty secret.
std::optional<std::string> ownValue(const std::map<std::string, std::string>& values, const std::string& name) {
  auto it = values.find(name);
  if (it == values.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

}  // namespace

bool isCredentialReference(std::string_view value) { return value.starts_with(kReferencePrefix); }

std::string trimmedText(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed().toStdString(); }

StoredSecrets readStoredSecrets(const QByteArray& text) {
  StoredSecrets out;
  const std::string whole = trimmedText(text.toStdString());
  if (whole.empty()) return out;
  // Once the text parses as an object, bareText stays unset even if the object has no entries, so
  // raw JSON is never taken for an API key.
  if (auto object = KeychainService::parseIntegrationSecretObject(text)) {
    for (const auto& [name, value] : *object) out.values[name.toStdString()] = value.toStdString();
    return out;
  }
  out.bareText = whole;
  return out;
}

StoredSecrets loadStoredSecrets(const std::string& slug) {
  const auto text = KeychainService::loadIntegrationSecretText(QString::fromStdString(slug));
  return text ? readStoredSecrets(*text) : StoredSecrets{};
}

std::vector<McpEnvVar> sortedEnvVars(std::vector<McpEnvVar> vars) {
  std::stable_sort(vars.begin(), vars.end(), [](const McpEnvVar& a, const McpEnvVar& b) {
    if (a.ordering != b.ordering) return a.ordering < b.ordering;
    // UTF-8 byte order is code-point order.
    return a.name < b.name;
  });
  return vars;
}

// The result points into `vars` and is valid only while that vector lives unchanged. "First" means
// the order given, as nothing is sorted here: with optional secret A before required secret B, B
// is chosen.
const McpEnvVar* keyVariable(const std::vector<McpEnvVar>& vars) {
  for (const McpEnvVar& v : vars)
    if (v.is_secret && v.is_required) return &v;
  for (const McpEnvVar& v : vars)
    if (v.is_secret) return &v;
  return nullptr;
}

std::optional<std::string> resolvedApiKey(const std::vector<McpEnvVar>& vars, const StoredSecrets& secrets) {
  if (const McpEnvVar* key = keyVariable(vars))
    if (auto value = ownValue(secrets.values, key->name)) return value;
  return secrets.bareText;
}

// Variables without a value are left out of the map rather than mapped to empty text;
// secretsComplete relies on this when it tests with contains().
std::map<std::string, std::string> secretFieldValues(const std::vector<McpEnvVar>& vars, const StoredSecrets& secrets) {
  std::map<std::string, std::string> out;
  const McpEnvVar* key = keyVariable(vars);
  for (const McpEnvVar& v : vars) {
    if (!v.is_secret) continue;
    // The address comparison picks out the one element keyVariable chose, so another variable of
    // the same name doesn't pass for it. Bare text "k" with secrets A (required) and B gives only
    // A = "k".
    if (auto value = ownValue(secrets.values, v.name)) out[v.name] = *value;
    else if (key == &v && secrets.bareText) out[v.name] = *secrets.bareText;
  }
  return out;
}

bool secretsComplete(const std::vector<McpEnvVar>& vars, const StoredSecrets& secrets) {
  const auto values = secretFieldValues(vars, secrets);
  return std::ranges::all_of(vars, [&](const McpEnvVar& v) { return !v.is_secret || !v.is_required || values.contains(v.name); });
}

std::optional<Launch> buildLaunch(const Integration& integration, const std::vector<McpEnvVar>& vars,
                                  const StoredSecrets& secrets) {
  if (!integration.transport_config) return std::nullopt;
  const std::optional<std::string> apiKey = resolvedApiKey(vars, secrets);
  if (const auto* http = std::get_if<GlueService::HttpTransport>(&integration.transport_config->value)) {
    TextMap headers = http->headers.value_or(TextMap{});
    // A reference under any spelling of the header keeps all headers as configured, even when an
    // API key is stored.
    const bool referenced = std::ranges::any_of(
        headers, [](const auto& h) { return isAuthorizationHeader(h.first) && isCredentialReference(h.second); });
    if (apiKey && !referenced) {
      // Other spellings such as "AUTHORIZATION" go first, so the request doesn't carry two
      // authorization headers.
      std::erase_if(headers, [](const auto& h) { return isAuthorizationHeader(h.first); });
      headers["Authorization"] = "Bearer " + *apiKey;
    }
    return HttpLaunch{http->url, headers.empty() ? std::nullopt : std::optional<TextMap>(std::move(headers))};
  }
  const auto& stdio = std::get<GlueService::StdioTransport>(integration.transport_config->value);
  TextMap env = stdio.env.value_or(TextMap{});
  // Collected as a set because a name may be marked secret in both env_meta and `vars`; each is
  // then filled once.
  std::set<std::string> secretNames;
  if (stdio.env_meta)
    for (const auto& [name, meta] : *stdio.env_meta)
      if (meta.is_secret) secretNames.insert(name);
  for (const McpEnvVar& v : vars)
    if (v.is_secret) secretNames.insert(v.name);
  const auto fieldValues = secretFieldValues(vars, secrets);
  for (const std::string& name : secretNames) {
    auto configured = env.find(name);
    if (configured != env.end() && isCredentialReference(configured->second)) continue;
    // Order matters: the variable's field value, then a stored value for a name known only from
    // env_meta, then the API key. With A as key variable, B also secret and only A = "k1" stored,
    // both A and B receive "k1". If none applies, the configured value stays, or the name stays
    // absent.
    if (auto own = ownValue(fieldValues, name)) env[name] = *own;
    else if (auto stored = ownValue(secrets.values, name)) env[name] = *stored;
    else if (apiKey) env[name] = *apiKey;
  }
  return StdioLaunch{stdio.command, stdio.args, env.empty() ? std::nullopt : std::optional<TextMap>(std::move(env))};
}

// Copies names and drops values, so replacing one stored key with another leaves the form equal. A
// secret that adds a new variable or header does change it, because the name then appears.
LaunchForm launchForm(const Launch& launch) {
  LaunchForm form;
  // Points at the optional inside `launch`, so both kinds share the loop below without copying any
  // values.
  const std::optional<TextMap>* pairs = nullptr;
  if (const auto* http = std::get_if<HttpLaunch>(&launch)) {
    form.http = true;
    form.target = http->url;
    pairs = &http->headers;
  } else {
    const auto& stdio = std::get<StdioLaunch>(launch);
    form.target = stdio.command;
    form.args = stdio.args;
    pairs = &stdio.env;
  }
  if (*pairs)
    for (const auto& [name, value] : **pairs) form.names.push_back(name);
  return form;
}

// Meant for reading only: arguments are joined with spaces, so "a b" as one argument looks the
// same as "a" and "b". Comparisons use the digest, which keeps them apart.
QString launchFormText(const LaunchForm& form) {
  QStringList lines;
  if (form.http) {
    lines << QStringLiteral("URL: ") + QString::fromStdString(form.target);
  } else {
    lines << QStringLiteral("Command: ") + QString::fromStdString(form.target);
    QStringList args;
    for (const std::string& a : form.args) args << QString::fromStdString(a);
    lines << QStringLiteral("Arguments: ") + (args.isEmpty() ? QStringLiteral("(none)") : args.join(QLatin1Char(' ')));
  }
  QStringList names;
  for (const std::string& n : form.names) names << QString::fromStdString(n);
  lines << (form.http ? QStringLiteral("Headers: ") : QStringLiteral("Environment: ")) +
               (names.isEmpty() ? QStringLiteral("(none)") : names.join(QStringLiteral(", ")));
  return lines.join(QLatin1Char('\n'));
}

// Arguments and names go in as JSON arrays, so their boundaries and order count. QJsonObject keeps
// its keys sorted and the compact format is fixed, so equal forms give equal bytes. Renaming a key
// here would invalidate every remembered confirmation.
QString launchFormDigest(const LaunchForm& form) {
  QJsonArray args, names;
  for (const std::string& a : form.args) args.append(QString::fromStdString(a));
  for (const std::string& n : form.names) names.append(QString::fromStdString(n));
  const QJsonObject object{{QStringLiteral("kind"), form.http ? QStringLiteral("http") : QStringLiteral("stdio")},
                           {QStringLiteral("target"), QString::fromStdString(form.target)},
                           {QStringLiteral("args"), args},
                           {QStringLiteral("names"), names}};
  return QString::fromLatin1(
      QCryptographicHash::hash(QJsonDocument(object).toJson(QJsonDocument::Compact), QCryptographicHash::Sha256).toHex());
}

bool isLaunchConfirmed(const QString& integrationId, const QString& digest) {
  const auto defaults = openUserDefaults();
  // An integration without an entry yields an empty string, which can't equal a 64-character
  // SHA-256 digest, so it counts as unconfirmed.
  return defaults->value(kConfirmedKey).toMap().value(integrationId).toString() == digest;
}

void rememberConfirmedLaunch(const QString& integrationId, const QString& digest) {
  const auto defaults = openUserDefaults();
  QVariantMap confirmed = defaults->value(kConfirmedKey).toMap();
  // One digest is kept per integration: confirming a new form replaces the old one, and returning
  // to the earlier form needs confirming again.
  confirmed.insert(integrationId, digest);
  defaults->setValue(kConfirmedKey, confirmed);
  defaults->sync();
}

// Reads the keychain store through loadStoredSecrets, so it blocks and belongs off the GUI thread.
// An integration without a transport records nothing.
void rememberConfirmedLaunch(const Integration& integration) {
  if (auto launch = buildLaunch(integration, {}, loadStoredSecrets(integration.slug)))
    rememberConfirmedLaunch(QString::fromStdString(integration.id), launchFormDigest(launchForm(*launch)));
}

}  // namespace kivo::integrations
