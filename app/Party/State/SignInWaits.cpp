/*
 * Keeps a map of pending sign-ins by integration id, fed by two notifications whose JSON payloads
 * are parsed here. A start adds or replaces an entry, and an end or the user's cancel erases it.
 * Each such change goes through bump(), whose signal makes bindings ask forOutput() again, which
 * matches a row to its wait by address.
 */
#include "Party/State/SignInWaits.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include "Components/LinkOpener.h"
#include "Environment/AppSingleton.h"
#include "Notifications/Notifications.h"
#include "Services/Glue/Core/Integrations.h"
#include "Services/Glue/Qt/GlueEvents.h"

namespace kivo {

namespace {

// A payload that is not valid JSON, or has no "data" object, comes out as an empty object, so its
// fields read as empty strings.
QJsonObject eventData(const QString& payload) {
  return QJsonDocument::fromJson(payload.toUtf8()).object().value("data").toObject();
}

}  // namespace

SignInWaits::SignInWaits(Cancel cancel, QObject* parent) : QObject(parent), cancel_(std::move(cancel)) {
  auto* center = NotificationCenter::defaultCenter();
  observerTokens_.push_back(center->addObserver(notification::kivoMcpSignInStarted, this,
                                                [this](const Notification& n) { started(n.object.toString()); }));
  observerTokens_.push_back(center->addObserver(notification::kivoMcpSignInEnded, this,
                                                [this](const Notification& n) { ended(n.object.toString()); }));
}

SignInWaits::~SignInWaits() {
  for (int token : observerTokens_) NotificationCenter::defaultCenter()->removeObserver(token);
}

SignInWaits& SignInWaits::shared() {
  static SignInWaits* const waits =
      adoptAppSingleton(new SignInWaits([](const std::string& id) { return GlueService::cancelSignIn(id); }));
  return *waits;
}

SignInWaits* SignInWaits::create(QQmlEngine*, QJSEngine*) { return &shared(); }

void SignInWaits::started(const QString& payload) {
  const QJsonObject data = eventData(payload);
  const QString id = data.value("integration_id").toString();
  Wait wait{data.value("server").toString(), data.value("url").toString(), data.value("prompt").toString()};
  // An empty address must not get in: contains() finds an empty string in any text, so forOutput()
  // would match every output.
  if (id.isEmpty() || wait.url.isEmpty()) return;
  waits_[id] = std::move(wait);
  bump();
}

void SignInWaits::ended(const QString& payload) {
  // An end for an id not held, such as one cancel() already erased, changes nothing and emits
  // nothing.
  if (waits_.erase(eventData(payload).value("integration_id").toString()) > 0) bump();
}

void SignInWaits::bump() {
  ++revision_;
  emit changed();
}

QVariantMap SignInWaits::forOutput(const QString& outputText) const {
  if (outputText.isEmpty()) return {};
  // Runs in id order, so when a text holds several addresses the smallest id wins.
  for (const auto& [id, wait] : waits_) {
    if (outputText.contains(wait.url))
      return {{"integrationId", id}, {"server", wait.server}, {"url", wait.url}, {"prompt", wait.prompt}};
  }
  return {};
}

void SignInWaits::cancel(const QString& integrationId) {
  if (!cancel_ || integrationId.isEmpty()) return;
  // The board's "ended" event follows; the row stops showing the wait at once all the same.
  (void)cancel_(integrationId.toStdString());
  // The entry goes whatever cancel_ returned. Were ended() to run during that call, erase finds
  // nothing here and the change is still announced once.
  if (waits_.erase(integrationId) > 0) bump();
}

void SignInWaits::open(const QString& url) const {
  // An authorization address is a web page: any other scheme is refused.
  static const QStringList schemes{QStringLiteral("http"), QStringLiteral("https")};
  // StrictMode turns a malformed address into an invalid QUrl instead of repairing it.
  if (!url.isEmpty()) (void)LinkOpener::shared()->open(QUrl(url, QUrl::StrictMode), schemes, LinkOpener::Others::Refuse);
}

void SignInWaits::copy(const QString& url) const {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(url);
}

}  // namespace kivo
