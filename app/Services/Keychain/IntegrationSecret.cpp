#include "Services/Keychain/IntegrationSecret.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "Services/Credentials/KeychainService.h"

namespace kivo::KeychainService {

QString integrationSecretAccount(const QString& slug) { return QStringLiteral("mcp-") + slug; }

std::optional<IntegrationSecretValues> parseIntegrationSecretObject(const QByteArray& text) {
  const QJsonDocument document = QJsonDocument::fromJson(text);
  if (!document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  IntegrationSecretValues out;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!it.value().isString()) return std::nullopt;
    const QString value = it.value().toString().trimmed();
    if (!value.isEmpty()) out[it.key()] = value;
  }
  return out;
}

IntegrationSecretValues readIntegrationSecret(const QByteArray& text, const QStringList& secretVariableNames) {
  const QString whole = QString::fromUtf8(text).trimmed();
  if (whole.isEmpty()) return {};
  if (auto object = parseIntegrationSecretObject(text)) return *object;
  const QString name = secretVariableNames.isEmpty() ? QStringLiteral("api_key") : secretVariableNames.first();
  return {{name, whole}};
}

std::optional<QByteArray> encodeIntegrationSecret(const IntegrationSecretValues& values) {
  QJsonObject object;
  for (const auto& [name, value] : values) {
    const QString trimmed = value.trimmed();
    if (!trimmed.isEmpty()) object.insert(name, trimmed);
  }
  if (object.isEmpty()) return std::nullopt;
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<QByteArray> loadIntegrationSecretText(const QString& slug) {
  auto stored = readCredential(integrationSecretAccount(slug).toStdString());
  if (!stored) return std::nullopt;
  return *stored ? QByteArray::fromStdString(**stored) : QByteArray();
}

bool storeIntegrationSecret(const QString& slug, const IntegrationSecretValues& values) {
  const std::string account = integrationSecretAccount(slug).toStdString();
  const auto text = encodeIntegrationSecret(values);
  return text ? setCredential(account, text->toStdString()) : deleteCredential(account);
}

}  // namespace kivo::KeychainService
