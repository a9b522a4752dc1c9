#pragma once
// The layout of an integration's secrets in the keychain store: the account "mcp-" followed by the
// integration's slug holds the compact UTF-8 JSON text of one object mapping the names of the
// integration's secret variables to their values. Values are stored trimmed and never empty; an
// integration without values has no item at all.
//
// The one reader and the one writer of that layout: the bridge commands, the integration card and
// the start-up reconnection all go through them.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>

namespace kivo::KeychainService {

using IntegrationSecretValues = std::map<QString, QString>;

// "mcp-" followed by the slug.
QString integrationSecretAccount(const QString& slug);

// The members of a JSON object whose members are all texts, each trimmed, blank ones left out;
// none when the text is not such an object.
std::optional<IntegrationSecretValues> parseIntegrationSecretObject(const QByteArray& text);

// The values of a stored text as the integration card reads it: nothing for a blank text; an
// object of texts gives its members; any other text is one value, trimmed, under the first secret
// variable of the integration, or under "api_key" when it has none.
IntegrationSecretValues readIntegrationSecret(const QByteArray& text, const QStringList& secretVariableNames);

// The compact JSON text of the trimmed, non-blank values; none when no value remains.
std::optional<QByteArray> encodeIntegrationSecret(const IntegrationSecretValues& values);

// The stored text; none when the store cannot be read, an empty text when there is no item.
std::optional<QByteArray> loadIntegrationSecretText(const QString& slug);

// Writes the values (trimmed, blank ones left out), or deletes the item when none remains. True
// when the store did it.
bool storeIntegrationSecret(const QString& slug, const IntegrationSecretValues& values);

}  // namespace kivo::KeychainService
