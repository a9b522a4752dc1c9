#pragma once
// The update feed reader: downloads the appcast (an RSS document of releases) of the current update
// channel, reads its items into AppcastVersion values sorted from the highest version down, and keeps
// the result in memory for five minutes.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace base::http {
class Client;
}

namespace kivo {

// Version texts in numeric order: runs of digits compare by their value (1.9 < 1.10), every other
// character by its code, case-sensitive, no locale. Negative, zero or positive like strcmp.
int compareVersions(const QString& a, const QString& b);

// One release of the feed.
struct AppcastVersion {
  QUuid id;  // new for every value made
  QString version;
  QString buildNumber;  // "0" when the item gives none
  QDateTime date;       // the moment of reading when the item's date is missing or unreadable
  QUrl downloadURL;
  std::optional<QString> releaseNotes;
  std::optional<QString> minimumSystemVersion;
  // The enclosure's Ed25519 signature over the archive bytes, base64; empty when it has none.
  QString edSignature;
  // The archive's size in bytes as the enclosure declares it; none when absent or not a positive number.
  std::optional<qint64> length;

  bool operator==(const AppcastVersion&) const = default;
  bool operator<(const AppcastVersion& other) const { return compareVersions(version, other.version) < 0; }
};

// The reader's own error texts.
namespace appcast_error {
QString parseFailed(const QString& message);  // "Failed to parse appcast: " + message
inline constexpr const char* kNoFeedURL = "No appcast feed URL configured";
inline constexpr const char* kFetchFailed = "Failed to fetch appcast";
}  // namespace appcast_error

// Reads one downloaded feed, without namespace processing: names compare as written, prefix included.
class AppcastXMLParser {
 public:
  explicit AppcastXMLParser(QByteArray data) : data_(std::move(data)) {}
  // The items, highest version first (a stable sort), or the parse error's text.
  std::expected<std::vector<AppcastVersion>, QString> parse() const;
  // "EEE, dd MMM yyyy HH:mm:ss Z", then "yyyy-MM-ddTHH:mm:ssZ", then "yyyy-MM-dd" (local midnight).
  static std::optional<QDateTime> parseDate(const std::optional<QString>& text);

 private:
  QByteArray data_;
};

class AppcastParser {
 public:
  using FeedURL = std::function<QString()>;
  static constexpr std::chrono::seconds kCacheTimeout{300};

  // `feedURL` names the feed at every fetch (by default the current channel's); the client is the
  // shared one unless given.
  explicit AppcastParser(FeedURL feedURL = {}, std::shared_ptr<const base::http::Client> client = {});
  static AppcastParser& shared();

  // The feed's releases, highest first; from the cache when it is younger than five minutes and no
  // refresh is forced. Blocks on the download: call it off the GUI thread. A failure leaves the
  // cache as it was.
  std::expected<std::vector<AppcastVersion>, QString> fetchVersions(bool forceRefresh);

 private:
  FeedURL feedURL_;
  std::shared_ptr<const base::http::Client> client_;
  std::mutex mutex_;
  std::optional<std::vector<AppcastVersion>> cachedVersions_;
  std::optional<std::chrono::steady_clock::time_point> lastFetch_;
};

}  // namespace kivo
