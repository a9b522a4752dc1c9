#include "Attic/AppcastParser.h"

#include <QRegularExpression>
#include <QXmlStreamReader>
#include <algorithm>

#include "Services/Updates/LiveChannelUpdaterDelegate.h"
#include "app/ambrel/versions.hpp"
#include "base/http_client.hpp"

namespace kivo {

int compareVersions(const QString& a, const QString& b) {
  const auto order = app::ambrel::compareVersionText(a.toStdString(), b.toStdString());
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

QString appcast_error::parseFailed(const QString& message) { return "Failed to parse appcast: " + message; }

namespace {

// The update framework's names carry its namespace prefix as written in the feed.
const QString kVersion = QStringLiteral("sparkle:version");
const QString kShortVersion = QStringLiteral("sparkle:shortVersionString");
const QString kNotesLink = QStringLiteral("sparkle:releaseNotesLink");
const QString kMinSystem = QStringLiteral("sparkle:minimumSystemVersion");
const QString kEdSignature = QStringLiteral("sparkle:edSignature");

// The current item's texts while the reader is inside one.
struct ItemTexts {
  std::optional<QString> version, buildNumber, downloadURL, date, releaseNotes, minSystemVersion;
  QString signature;
  std::optional<qint64> length;
};

std::optional<QString> attribute(const QXmlStreamAttributes& attrs, const QString& name) {
  if (!attrs.hasAttribute(name)) return std::nullopt;
  return attrs.value(name).toString();
}

}  // namespace

std::optional<QDateTime> AppcastXMLParser::parseDate(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  if (const QDateTime rfc = QDateTime::fromString(*text, Qt::RFC2822Date); rfc.isValid()) return rfc;
  static const QRegularExpression iso(
      QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:(Z)|([+-])(\d{2}):?(\d{2}))$)"));
  if (const auto m = iso.match(*text); m.hasMatch()) {
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    int offset = 0;
    if (m.captured(7).isEmpty()) {
      offset = (m.captured(9).toInt() * 60 + m.captured(10).toInt()) * 60;
      if (m.captured(8) == u"-") offset = -offset;
    }
    const QDateTime at(day, time, Qt::OffsetFromUTC, offset);
    if (day.isValid() && time.isValid() && at.isValid()) return at.toUTC();
  }
  static const QRegularExpression dayOnly(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}$)"));
  if (dayOnly.match(*text).hasMatch()) {
    const QDate day = QDate::fromString(*text, QStringLiteral("yyyy-MM-dd"));
    if (day.isValid()) return day.startOfDay();
  }
  return std::nullopt;
}

std::expected<std::vector<AppcastVersion>, QString> AppcastXMLParser::parse() const {
  QXmlStreamReader xml(data_);
  xml.setNamespaceProcessing(false);
  std::vector<AppcastVersion> versions;
  ItemTexts item;
  bool inItem = false;
  QString buffer;
  while (!xml.atEnd()) {
    switch (xml.readNext()) {
      case QXmlStreamReader::StartElement: {
        buffer.clear();
        const QString name = xml.qualifiedName().toString();
        if (name == u"item") {
          inItem = true;
          item = {};
        } else if (name == u"enclosure" && inItem) {
          const auto attrs = xml.attributes();
          item.downloadURL = attribute(attrs, QStringLiteral("url"));
          item.signature = attribute(attrs, kEdSignature).value_or(QString());
          bool number = false;
          const qint64 length = attrs.value(QStringLiteral("length")).toLongLong(&number);
          if (number && length > 0) item.length = length;
          if (!item.version) item.version = attribute(attrs, kShortVersion);
          if (!item.buildNumber) item.buildNumber = attribute(attrs, kVersion);
        }
        break;
      }
      case QXmlStreamReader::Characters:
        if (!xml.isCDATA()) buffer += xml.text();
        break;
      case QXmlStreamReader::EndElement: {
        const QString name = xml.qualifiedName().toString();
        const QString text = buffer.trimmed();
        if (inItem) {
          if (name == u"pubDate") {
            item.date = text;
          } else if (name == kNotesLink || name == u"description") {
            if (!item.releaseNotes && !text.isEmpty()) item.releaseNotes = text;
          } else if (name == kMinSystem) {
            item.minSystemVersion = text;
          } else if (name == kShortVersion) {
            if (!item.version) item.version = text;
          } else if (name == kVersion) {
            if (!item.buildNumber) item.buildNumber = text;
          }
        }
        if (name == u"item") {
          inItem = false;
          const QUrl url(item.downloadURL.value_or(QString()), QUrl::StrictMode);
          if (item.version && item.downloadURL && url.isValid() && !url.scheme().isEmpty()) {
            versions.push_back(AppcastVersion{QUuid::createUuid(), *item.version, item.buildNumber.value_or(QStringLiteral("0")),
                                              parseDate(item.date).value_or(QDateTime::currentDateTime()), url,
                                              item.releaseNotes, item.minSystemVersion, item.signature, item.length});
          }
        }
        buffer.clear();
        break;
      }
      default: break;
    }
  }
  if (xml.hasError()) return std::unexpected(appcast_error::parseFailed(xml.errorString()));
  std::stable_sort(versions.begin(), versions.end(), [](const AppcastVersion& a, const AppcastVersion& b) { return b < a; });
  return versions;
}

AppcastParser::AppcastParser(FeedURL feedURL, std::shared_ptr<const base::http::Client> client)
    : feedURL_(feedURL ? std::move(feedURL) : FeedURL([] { return LiveChannelUpdaterDelegate::activeFeedURL(); })),
      client_(client ? std::move(client) : std::make_shared<const base::http::Client>()) {}

AppcastParser& AppcastParser::shared() {
  static AppcastParser* const parser = new AppcastParser();
  return *parser;
}

std::expected<std::vector<AppcastVersion>, QString> AppcastParser::fetchVersions(bool forceRefresh) {
  {
    std::lock_guard lock(mutex_);
    if (!forceRefresh && cachedVersions_ && lastFetch_ && std::chrono::steady_clock::now() - *lastFetch_ < kCacheTimeout)
      return *cachedVersions_;
  }
  const QString feed = feedURL_();
  const QUrl url(feed, QUrl::StrictMode);
  if (feed.isEmpty() || !url.isValid() || url.scheme().isEmpty()) return std::unexpected(QString(appcast_error::kNoFeedURL));
  // Releases are code: only https, or plain http to this machine.
  if (!base::http::https_or_loopback(feed.toStdString()))
    return std::unexpected("Refusing an update feed that is not https: " + feed);
  auto response = client_->fetch(base::http::Request{.url = feed.toStdString()});
  if (!response) return std::unexpected(QString::fromStdString(response.error().to_string()));
  if (response->status != 200) return std::unexpected(QString(appcast_error::kFetchFailed));
  auto versions = AppcastXMLParser(QByteArray::fromStdString(response->body)).parse();
  if (!versions) return versions;
  std::lock_guard lock(mutex_);
  cachedVersions_ = *versions;
  lastFetch_ = std::chrono::steady_clock::now();
  return versions;
}

}  // namespace kivo
