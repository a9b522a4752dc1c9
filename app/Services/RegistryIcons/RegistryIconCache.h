#pragma once
// The icons of MCP servers (installed integrations, catalog and registry entries), fetched off the
// GUI thread through the screened fetch (http and https only, no loopback, private or link-local
// peer at any connection or redirect, at most 1 MiB), decoded under an allocation limit and kept
// decoded in one shared cache of the process. The cards' icons and the start-up prefetch of the
// installed integrations' icons both go through it; anything that fails leaves the placeholder.
#include <QCache>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

namespace kivo {

class RegistryIconCache : public QObject {
  Q_OBJECT

 public:
  // The body of a fetch, none when it failed or was refused.
  using Fetch = std::function<std::optional<QByteArray>(const QUrl& url)>;

  // Largest body fetched, and the most memory a decoded icon may take (by its declared size).
  static constexpr qint64 kMaxBodyBytes = 1 << 20;
  static constexpr int kDecodeLimitMiB = 32;

  // Lives on the thread that makes it (the GUI thread). `fetch` defaults to the screened fetch.
  explicit RegistryIconCache(QObject* parent, Fetch fetch = {});

  // The process's one cache, made on first use on the GUI thread.
  static RegistryIconCache* shared();

  // The address as an icon address: parsed strictly, as given (not trimmed), http or https with a
  // host; empty otherwise.
  static QUrl iconAddress(const QString& text);
  // Whether the screened fetch admits loopback and private peers (the tests' local host only).
  static void setAdmitLocalPeersForTesting(bool admit);

  // Starts the fetches (trimmed, empty and repeated texts dropped, non-http(s) skipped, cached
  // and running ones skipped) and returns; each fetch ends with `fetched`.
  void prefetch(const QStringList& urls);
  // One icon address (as iconAddress gives it).
  void request(const QUrl& url);
  bool isCached(const QUrl& url) const { return images_.contains(url); }
  QImage image(const QUrl& url) const;

  // The decoded image of a body under the allocation limit, scaled down to at most 256 px a side;
  // null when the body is no image or too large to decode.
  static QImage decodeIcon(const QByteArray& body);

  // Reads every installed integration's registry icon off the GUI thread, then prefetches them.
  static void warmInstalledRegistryIconCache();

 signals:
  // One fetch ended: whether a decoded image was stored.
  void fetched(const QUrl& url, bool stored);

 private:
  Fetch fetch_;
  QCache<QUrl, QImage> images_;
  QSet<QUrl> inFlight_;
};

}  // namespace kivo
