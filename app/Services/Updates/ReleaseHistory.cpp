/*
 * Fetches the list of releases, decodes it strictly and can put one of them in place of the
 * installed bundle. The fetch checks its key and address, then passes the body to decode, which
 * reads the entries one by one and sorts them. A rollback takes one such release through download,
 * verification, staging and swap, in that order, and stops at the first failure. Errors travel as
 * texts in std::expected.
 */
#include "Services/Updates/ReleaseHistory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

#include "Attic/AppcastParser.h"
#include "base/http_client.hpp"
#include "base/ids.hpp"
#include "base/time.hpp"

namespace kivo {

namespace fs = std::filesystem;

namespace release_history {

QString fetchFailed(int status) { return QStringLiteral("Failed to fetch releases (HTTP %1)").arg(status); }

namespace {

// A missing key reads as undefined and so fails the same test as a null or a number. An empty
// string passes.
std::expected<QString, QString> requiredText(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (!value.isString()) return std::unexpected(QStringLiteral("Release field \"%1\" is missing or not text").arg(key));
  return value.toString();
}

std::expected<std::optional<QString>, QString> optionalText(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  // Absent and null both mean "no value", while any other non-text type is an error, so a
  // malformed field is not mistaken for a missing one.
  if (value.isUndefined() || value.isNull()) return std::optional<QString>();
  if (!value.isString()) return std::unexpected(QStringLiteral("Release field \"%1\" is not text").arg(key));
  return std::optional<QString>(value.toString());
}

std::expected<ReleaseVersion, QString> decodeOne(const QJsonValue& value) {
  if (!value.isObject()) return std::unexpected(QStringLiteral("A release is not an object"));
  const QJsonObject o = value.toObject();
  ReleaseVersion r;
  auto id = requiredText(o, "id");
  auto version = requiredText(o, "version");
  auto channel = requiredText(o, "channel");
  auto url = requiredText(o, "download_url");
  auto created = requiredText(o, "created_at");
  auto notes = optionalText(o, "release_notes");
  auto sha = optionalText(o, "sha256");
  auto signature = optionalText(o, "signature");
  // All fields are read before any error is returned, and required ones are reported first: with
  // both version and sha256 malformed, the message names version.
  for (const auto* e : {&id, &version, &channel, &url, &created})
    if (!*e) return std::unexpected(e->error());
  for (const auto* e : {&notes, &sha, &signature})
    if (!*e) return std::unexpected(e->error());
  r.id = *id;
  r.version = *version;
  r.channel = *channel;
  r.downloadURL = QUrl(*url, QUrl::StrictMode);
  // A relative address such as "files/a.zip" can be valid even in strict mode, so a scheme is
  // required as well.
  if (!r.downloadURL.isValid() || r.downloadURL.scheme().isEmpty())
    return std::unexpected("Release field \"download_url\" is not a URL: " + *url);
  r.releaseNotes = *notes;
  r.sha256 = *sha;
  r.signature = *signature;
  // ISO 8601 internet time, with or without fractional seconds.
  const auto at = base::parse_rfc3339(created->toStdString());
  if (!at) return std::unexpected("Invalid ISO8601 date: " + *created);
  // Stored in UTC and in whole milliseconds; any finer fraction is dropped.
  r.createdAt = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(at->instant.time_since_epoch()).count(), Qt::UTC);
  return r;
}

}  // namespace

std::expected<std::vector<ReleaseVersion>, QString> decode(const QByteArray& json) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError) return std::unexpected("Invalid releases response: " + error.errorString());
  if (!doc.isArray()) return std::unexpected(QStringLiteral("Invalid releases response: not a list"));
  std::vector<ReleaseVersion> releases;
  for (const QJsonValue& value : doc.array()) {
    auto release = decodeOne(value);
    // One bad entry fails the whole list, so callers never get a partial history.
    if (!release) return std::unexpected(release.error());
    releases.push_back(std::move(*release));
  }
  // The swapped arguments put the higher version first, and the stable sort keeps equal versions
  // in the order received.
  std::stable_sort(releases.begin(), releases.end(),
                   [](const ReleaseVersion& a, const ReleaseVersion& b) { return compareVersions(b.version, a.version) < 0; });
  return releases;
}

std::expected<std::vector<ReleaseVersion>, QString> fetch(const base::http::Client& client, const QString& host,
                                                          const QString& anonKey, const QString& channel, bool forceRefresh) {
  if (anonKey.isEmpty()) return std::unexpected(QString(kMissingAnonKey));
  // Encoding keeps a channel with characters such as "&" or "=" inside the one query value.
  const std::string url =
      host.toStdString() + "/functions/v1/releases?channel=" + base::http::percent_encode(channel.toStdString());
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  // The host text must bring its own scheme, since only a path is appended to it. This check comes
  // before the key is put into a header, so a refused address never receives it.
  if (host.isEmpty() || !parsed.isValid() || parsed.host().isEmpty() || !base::http::https_or_loopback(url))
    return std::unexpected(QString(kInvalidURL));
  base::http::Request request{.url = url, .total_timeout = std::chrono::seconds(30)};
  request.headers.push_back({"Authorization", "Bearer " + anonKey.toStdString()});
  if (forceRefresh) request.headers.push_back({"Cache-Control", "no-cache"});
  auto response = client.fetch(std::move(request));
  if (!response) return std::unexpected(QString::fromStdString(response.error().to_string()));
  // Only a 2xx body is decoded; an error page would otherwise surface as a misleading JSON error.
  if (response->status < 200 || response->status > 299) return std::unexpected(fetchFailed(response->status));
  return decode(QByteArray::fromStdString(response->body));
}

}  // namespace release_history

std::expected<void, QString> RollbackManager::rollback(const ReleaseVersion& release, const std::function<void(double)>& progress) {
  // A second rollback is turned away at once instead of waiting, and the lock is held until this
  // one returns.
  std::unique_lock lock(running_, std::try_to_lock);
  if (!lock.owns_lock()) return std::unexpected(QString(kBusy));
  // Without a digest the release is refused before anything is downloaded.
  if (!release.sha256 || release.sha256->isEmpty()) return std::unexpected(QString(updates::kInvalidArchive));
  // The signature: the release record's, else the update feed's item of that version.
  std::optional<QString> signature = release.signature;
  // An empty signature counts as missing, and the feed lookup is optional, so both are tested
  // again after it.
  if ((!signature || signature->isEmpty()) && setup_.feedSignature) signature = setup_.feedSignature(release.version);
  if (!signature || signature->isEmpty()) return std::unexpected(QString(updates::kInvalidArchive));

  // Each run gets its own randomly named folder, so leftovers of another run cannot mix with it.
  const fs::path temp = setup_.tempRoot / base::uuid_v4();
  std::error_code ec;
  fs::create_directories(temp, ec);
  if (ec) return std::unexpected(QString::fromStdString(ec.message()));
  updates::ScopedFolder cleanup{temp};
  // Called without a test for empty, so the caller must pass a real function; the reported values
  // rise from 0.1 to 1.0.
  progress(0.1);

  const fs::path archive = temp / "Kivo.zip";
  if (auto ok = updates::downloadTo(*setup_.client, release.downloadURL.toString().toStdString(), archive); !ok)
    return std::unexpected(ok.error());
  // Must stay between download and staging, so that the archive is staged only after its signature
  // and digest have been accepted.
  if (auto ok = updates::verifyArchive(archive, setup_.publicKey, *signature, release.sha256); !ok) return std::unexpected(ok.error());
  progress(0.5);
  progress(0.6);
  auto staged = updates::stageBundle(archive, setup_.install);
  if (!staged) return std::unexpected(staged.error());
  progress(0.7);
  progress(0.8);
  // Every earlier error returns before this point, so a failed download or check never reaches the
  // swap.
  if (auto ok = updates::swapBundle(*staged, setup_.install.folder); !ok) return std::unexpected(ok.error());
  progress(1.0);
  // The swap is already done and is not undone here: this error means that the chosen release is
  // in place but was not started. Having no relaunch function counts as the same failure.
  if (!setup_.relaunch || !setup_.relaunch()) return std::unexpected(QString(kRelaunchFailed));
  return {};
}

}  // namespace kivo
