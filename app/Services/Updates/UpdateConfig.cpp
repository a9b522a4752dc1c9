/*
 * Turns the application's JSON dictionary into an UpdateConfig and keeps one for the whole
 * process. The shared one is made on the first call of current or setCurrent, under a mutex, and
 * is never freed.
 */
#include "Services/Updates/UpdateConfig.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <mutex>

namespace kivo {

namespace {

// A missing key and a value of another type, such as the number 2, both come back as an empty
// string.
QString infoText(const QJsonObject& info, const char* key) {
  const QJsonValue value = info.value(QLatin1String(key));
  return value.isString() ? value.toString() : QString();
}

std::mutex configMutex;
UpdateConfig* configured = nullptr;

}  // namespace

UpdateConfig UpdateConfig::fromInfo(const QByteArray& infoJson) {
  // Text that does not parse, or whose top level is not an object, becomes an empty object, so
  // each field below falls to its default.
  const QJsonObject info = QJsonDocument::fromJson(infoJson).object();
  UpdateConfig config;
  config.feedURL = infoText(info, "SUFeedURL");
  config.publicKey = QByteArray::fromBase64(infoText(info, "SUPublicEDKey").toLatin1());
  config.releasesHost = infoText(info, "KivoReleasesHost");
  config.anonKey = infoText(info, "SupabaseAnonKey");
  config.shortVersion = infoText(info, "CFBundleShortVersionString");
  // bundleVersion in the installer treats this word as no version at all; the two must stay the
  // same.
  if (config.shortVersion.isEmpty()) config.shortVersion = QStringLiteral("Unknown");
  config.bundleVersion = infoText(info, "CFBundleVersion");
  return config;
}

const UpdateConfig& UpdateConfig::current() {
  std::lock_guard lock(configMutex);
  if (configured == nullptr) {
    QFile info(QStringLiteral(":/kivo/AppInfo.json"));
    // If the resource cannot be opened, empty bytes go in and the defaults come out.
    configured = new UpdateConfig(fromInfo(info.open(QIODevice::ReadOnly) ? info.readAll() : QByteArray()));
  }
  return *configured;
}

// Assigns into the existing object rather than replacing it, so references handed out by current
// keep pointing at a live object and see the new values.
void UpdateConfig::setCurrent(const UpdateConfig& config) {
  std::lock_guard lock(configMutex);
  if (configured == nullptr) configured = new UpdateConfig(config);
  else *configured = config;
}

}  // namespace kivo
