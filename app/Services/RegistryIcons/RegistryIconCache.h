#pragma once
// The icons of installed registry servers, loaded ahead of time into one disk cache in the
// application's cache folder. The QML engine's network access uses a cache on the same folder, so
// an icon shown later comes from disk. Only http and https addresses are fetched, each at most once
// at a time and not when the cache holds it already; only answers with a 2xx status are stored.
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QObject>
#include <QQmlNetworkAccessManagerFactory>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace kivo {

class RegistryIconCache : public QObject {
  Q_OBJECT

 public:
  // A cache on `directory` (the application's cache folder + "/registry-icons" when empty). Lives
  // on the thread that makes it (the GUI thread).
  explicit RegistryIconCache(const QString& directory = {}, QObject* parent = nullptr);

  // The process's one cache, made on first use on the GUI thread.
  static RegistryIconCache* shared();
  static QString defaultDirectory();

  // Starts the downloads (trimmed, empty and repeated texts dropped, non-http(s) skipped, cached
  // ones skipped) and returns; each download ends with `fetched`.
  void prefetch(const QStringList& urls);
  bool isCached(const QUrl& url) const;
  QString directory() const { return directory_; }

  // Reads every installed integration's registry icon off the GUI thread, then prefetches them.
  static void warmInstalledRegistryIconCache();

 signals:
  // One download ended: whether its answer was stored.
  void fetched(const QUrl& url, bool stored);

 private:
  QString directory_;
  QNetworkAccessManager* network_;
  QNetworkDiskCache* cache_;
  QSet<QUrl> inFlight_;
};

// Network access for a QML engine that reads (and fills) the same disk cache.
class RegistryIconNetworkFactory : public QQmlNetworkAccessManagerFactory {
 public:
  explicit RegistryIconNetworkFactory(QString directory) : directory_(std::move(directory)) {}
  QNetworkAccessManager* create(QObject* parent) override;

 private:
  QString directory_;
};

}  // namespace kivo
