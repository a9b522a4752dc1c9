/*
 * Gives the bridge its named commands. Each handler takes the stores and a JSON payload and
 * returns a JSON object or a GlueBridgeError; installBridgeCommands binds the stores so that only
 * the payload remains to be passed. A bad payload is answered with an error, while an operation
 * that was tried and did not succeed is mostly a normal answer with "success" or "valid" false.
 * Handlers use the settings and HUD stores without a null test, because the installer gives no
 * body to a command whose store is absent.
 */
#include "Services/Glue/Qt/BridgeCommands.h"

#include <QJsonDocument>
#include <map>
#include <optional>

#include "Attic/SettingsStorage.h"
#include "Services/Credentials/KeychainService.h"
#include "Services/Keychain/IntegrationSecret.h"
#include "Services/Glue/Core/LocalEngine.h"
#include "Services/Glue/Core/Roster.h"
#include "Widgets/Core/BuiltInWidget.h"
#include "Widgets/Core/HUDState.h"

namespace kivo::GlueService {
namespace {

using Body = std::function<BridgeResult<QJsonObject>(const BridgeStores&, const QJsonObject&)>;

std::string utf8(const QString& text) { return text.toStdString(); }

QJsonObject success(bool ok) { return {{QStringLiteral("success"), ok}}; }

BridgeResult<QJsonObject> keychainExists(const BridgeStores&, const QJsonObject& payload) {
  auto provider = requireString(payload, QStringLiteral("provider"));
  if (!provider) return std::unexpected(provider.error());
  // Answers only whether a credential is there; its value does not go back over the bridge.
  return QJsonObject{{QStringLiteral("exists"), KeychainService::getCredential(utf8(*provider)).has_value()}};
}

BridgeResult<QJsonObject> keychainSet(const BridgeStores&, const QJsonObject& payload) {
  auto provider = requireString(payload, QStringLiteral("provider"));
  // Parameters are checked one by one, so with both missing the answer names the provider. Nothing
  // is stored until both have been read.
  if (!provider) return std::unexpected(provider.error());
  auto key = requireString(payload, QStringLiteral("key"));
  if (!key) return std::unexpected(key.error());
  return success(KeychainService::setCredential(utf8(*provider), utf8(*key)));
}

BridgeResult<QJsonObject> keychainDelete(const BridgeStores&, const QJsonObject& payload) {
  auto provider = requireString(payload, QStringLiteral("provider"));
  if (!provider) return std::unexpected(provider.error());
  return success(KeychainService::deleteCredential(utf8(*provider)));
}

BridgeResult<QJsonObject> getSettingsValue(const BridgeStores& stores, const QJsonObject& payload) {
  auto name = requireString(payload, QStringLiteral("key"));
  if (!name) return std::unexpected(name.error());
  const QJsonValue value = stores.settings->valueForKey(*name);
  // Undefined is the store's mark for a name it does not know. A JSON null is a different value
  // and would be returned as the setting's value.
  if (value.isUndefined()) return std::unexpected(GlueBridgeError::unsupportedSetting(*name));
  return QJsonObject{{QStringLiteral("value"), value}};
}

BridgeResult<QJsonObject> setSettingsValue(const BridgeStores& stores, const QJsonObject& payload) {
  auto name = requireString(payload, QStringLiteral("key"));
  if (!name) return std::unexpected(name.error());
  // Tests for the key rather than the value, so an explicit null counts as given and goes on to
  // the checks below.
  if (!payload.contains(QStringLiteral("value")))
    return std::unexpected(GlueBridgeError::missingParameter(QStringLiteral("value")));
  // The current value serves twice: undefined shows that the name is unsupported, and its type
  // decides whether the new value is read as a Boolean.
  const QJsonValue current = stores.settings->valueForKey(*name);
  if (current.isUndefined()) return std::unexpected(GlueBridgeError::unsupportedSetting(*name));
  QJsonValue value = payload.value(QStringLiteral("value"));
  // A Boolean setting takes any of the bridge's Boolean words ("yes", "off", 1, ...).
  if (current.isBool()) {
    auto flag = requireBool(value, *name);
    if (!flag) return std::unexpected(flag.error());
    value = *flag;
  }
  // The store has the last word on the value; its reason for refusing becomes the text of the
  // error.
  if (auto set = stores.settings->setValueForKey(*name, value); !set)
    return std::unexpected(GlueBridgeError::invalidParameter(set.error()));
  return success(true);
}

BridgeResult<QJsonObject> ambrelStatus(const BridgeStores&, const QJsonObject&) {
  return QJsonObject{{QStringLiteral("available"), isAmbrelAvailable()}};
}
BridgeResult<QJsonObject> ambrelStart(const BridgeStores&, const QJsonObject&) { return success(connectAmbrel()); }
BridgeResult<QJsonObject> ambrelStop(const BridgeStores&, const QJsonObject&) { return success(shutdownAmbrel()); }

BridgeResult<QJsonObject> navigateWidget(const BridgeStores& stores, const QJsonObject& payload) {
  auto name = requireString(payload, QStringLiteral("widget"));
  if (!name) return std::unexpected(name.error());
  const std::optional<BuiltInWidget> widget = BuiltInWidget::fromId(*name);
  // The names in this message are written out by hand, so a change to the widget ids has to be
  // made here too.
  if (!widget)
    return std::unexpected(GlueBridgeError::invalidParameter(
        QStringLiteral("'widget' must be one of: timeline, roster, actions, command, lifeMap")));
  // Navigation and answer both use the widget's own id, not the text from the payload.
  const QString id = widget->id();
  const QJsonObject done{{QStringLiteral("navigated"), true}, {QStringLiteral("widget"), id}};
  stores.hud->navigateTo(id);
  return done;
}

BridgeResult<QJsonObject> navigateParty(const BridgeStores& stores, const QJsonObject& payload) {
  HUDState& hud = *stores.hud;
  // The attic and party panels trade places: one is collapsed, the other expanded, then the state
  // is saved. navigateAttic does the reverse.
  hud.setAtticExpanded(false);
  hud.setPartyExpanded(true);
  hud.save();
  const QJsonValue sessionValue = payload.value(QStringLiteral("session_id"));
  // The session is optional: an absent, blank or non-text "session_id" just opens the party panel.
  const QString sessionId = sessionValue.isString() ? sessionValue.toString().trimmed() : QString();
  if (!sessionId.isEmpty()) {
    bool found = false;
    if (stores.party != nullptr) {
      // Reloaded first, so that a session added since the last load is found too.
      stores.party->reloadSessions();
      for (const QString& id : stores.party->sessionIds()) {
        if (id == sessionId) {
          found = true;
          break;
        }
      }
    }
    // Without a party store `found` stays false, so a named session ends here and selectSession
    // below is reached only with a store.
    if (!found)
      return std::unexpected(
          GlueBridgeError::invalidParameter(QStringLiteral("Unknown session_id '") + sessionId + QStringLiteral("'")));
    stores.party->selectSession(sessionId);
  }
  return QJsonObject{{QStringLiteral("navigated"), true}};
}

BridgeResult<QJsonObject> navigateAttic(const BridgeStores& stores, const QJsonObject&) {
  stores.hud->setPartyExpanded(false);
  stores.hud->setAtticExpanded(true);
  stores.hud->save();
  return QJsonObject{{QStringLiteral("navigated"), true}};
}

// A provider that fails its test is still a successful command, so the reason travels in the
// answer and not as a bridge error.
QJsonObject invalid(const QString& error) { return {{QStringLiteral("valid"), false}, {QStringLiteral("error"), error}}; }

BridgeResult<QJsonObject> testProvider(const BridgeStores&, const QJsonObject& payload) {
  auto provider = requireString(payload, QStringLiteral("provider"));
  if (!provider) return std::unexpected(provider.error());
  const std::string id = utf8(*provider);
  // The local checks come first: without a credential or an API format the models are never
  // requested.
  if (!KeychainService::getCredential(id))
    return invalid(QStringLiteral("No credential configured for provider '") + *provider + QStringLiteral("'"));
  std::optional<std::string> apiFormat;
  // A failed provider query counts as an empty list and so ends in the "No API format" answer.
  for (const ProviderInfo& info : getAPIKeyProviders().value_or(std::vector<ProviderInfo>{})) {
    if (info.provider == id) {
      apiFormat = info.apiFormat;
      break;
    }
  }
  if (!apiFormat) return invalid(QStringLiteral("No API format configured for provider '") + *provider + QStringLiteral("'"));
  // The provider is valid when its models can be listed. An empty list still counts as valid, with
  // "model_count" 0.
  const ListModelsResult models = listModels(id, *apiFormat);
  if (!models) return invalid(QString::fromStdString(models.error()));
  return QJsonObject{{QStringLiteral("valid"), true}, {QStringLiteral("model_count"), static_cast<qint64>(models->size())}};
}

BridgeResult<QJsonObject> setIntegrationKey(const BridgeStores&, const QJsonObject& payload) {
  auto slug = requireString(payload, QStringLiteral("slug"));
  if (!slug) return std::unexpected(slug.error());
  auto keyName = requireString(payload, QStringLiteral("key_name"));
  if (!keyName) return std::unexpected(keyName.error());
  auto key = requireString(payload, QStringLiteral("key"));
  if (!key) return std::unexpected(key.error());
  // Trimmed before the test and before storing: " abc " is kept as "abc", and a text of blanks
  // alone is refused.
  const QString secret = key->trimmed();
  if (secret.isEmpty()) return std::unexpected(GlueBridgeError::invalidParameter(QStringLiteral("'key' must be non-empty")));
  // A keyring that cannot be read is never overwritten: the other secrets in the item would be lost.
  // An item that is not an object of texts is started afresh.
  const auto stored = KeychainService::loadIntegrationSecretText(*slug);
  // An unreadable keyring is reported as "success" false, since the payload itself was in order.
  if (!stored) return success(false);
  auto secrets = KeychainService::parseIntegrationSecretObject(*stored).value_or(KeychainService::IntegrationSecretValues());
  // One item holds all secrets of a slug, so the whole set is written back with one entry changed.
  // With "a" stored, setting "b" leaves both; setting "a" again replaces its value.
  secrets[*keyName] = secret;
  return success(KeychainService::storeIntegrationSecret(*slug, secrets));
}

BridgeResult<QJsonObject> deleteIntegrationKey(const BridgeStores&, const QJsonObject& payload) {
  auto slug = requireString(payload, QStringLiteral("slug"));
  if (!slug) return std::unexpected(slug.error());
  // Removes the slug's whole item, with every key name in it. No "key_name" is read here.
  return success(KeychainService::deleteCredential(utf8(KeychainService::integrationSecretAccount(*slug))));
}

}  // namespace

// Each command keeps its own copy of `stores`, so what the stores point to must stay alive for as
// long as the commands can be called.
void installBridgeCommands(BridgeStores stores) {
  // Only settings and HUD can hold a command back. "navigate.party" needs just the HUD, as its
  // handler copes with an absent party store.
  enum class Needs { nothing, settings, hud };
  struct Row {
    const char* name;
    Body body;
    Needs needs = Needs::nothing;
  };
  const Row commands[] = {
      {"keychain.exists", keychainExists},
      {"keychain.set", keychainSet},
      {"keychain.delete", keychainDelete},
      {"settings.get", getSettingsValue, Needs::settings},
      {"settings.set", setSettingsValue, Needs::settings},
      {"ambrel.status", ambrelStatus},
      {"ambrel.start", ambrelStart},
      {"ambrel.stop", ambrelStop},
      {"navigate.widget", navigateWidget, Needs::hud},
      {"navigate.party", navigateParty, Needs::hud},
      {"navigate.attic", navigateAttic, Needs::hud},
      {"provider.test", testProvider},
      {"integration.key.set", setIntegrationKey},
      {"integration.key.delete", deleteIntegrationKey},
  };
  for (const Row& row : commands) {
    // A command whose store was not handed over has no body (the dispatcher answers "Unknown
    // command").
    const bool missing = (row.needs == Needs::settings && stores.settings == nullptr) ||
                         (row.needs == Needs::hud && stores.hud == nullptr);
    BridgeCommand body;
    // The handler is copied into the closure because `commands` is a local table, gone by the time
    // a command runs.
    if (!missing) body = [stores, b = row.body](const QJsonObject& payload) { return b(stores, payload); };
    // Called for every row, including those left with an empty body.
    setBridgeCommand(QString::fromLatin1(row.name), std::move(body));
  }
}

}  // namespace kivo::GlueService
